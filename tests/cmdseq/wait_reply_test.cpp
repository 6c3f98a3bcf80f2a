// The wait loop under real requests: a client started as the client library
// starts one pings stand-in servers over TCP/IP and over shared memory,
// with and without a wait callback, when the reply comes at once, when it
// comes after the first ticks of the wait, and when the server closes the
// connection while the client waits. Whatever way the wait ends, the
// process's interval timer is as the application left it and SIGALRM and
// SIGIO still reach the handlers they reached before; an application's
// periodic timer keeps reaching its own handler through a wait. A TCP/IP
// reply ends the wait when it comes, whether or not a shared-memory session
// of the same client holds its semaphore. The stand-in's two ends at once: clients in two processes ping one server
// over TCP/IP and shared memory side by side, and a shared-memory reply the
// server holds back comes when it is due though nothing else wakes the
// server's loop.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_client.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_notifier.h"
#include "cmdseq/cs_request.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"
#include "utils/unix/ipc/ut_ipc_area.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int64_t us(const struct timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; }

struct itimerval timer_now() {
    struct itimerval t;
    getitimer(ITIMER_REAL, &t);
    return t;
}

void arm(int64_t value_us, int64_t interval_us) {
    struct itimerval t;
    t.it_value = {static_cast<time_t>(value_us / 1000000), static_cast<suseconds_t>(value_us % 1000000)};
    t.it_interval = {static_cast<time_t>(interval_us / 1000000), static_cast<suseconds_t>(interval_us % 1000000)};
    ASSERT_EQ(setitimer(ITIMER_REAL, &t, nullptr), 0);
}

volatile sig_atomic_t g_hook_calls = 0;
void counting_hook(void*) { g_hook_calls = g_hook_calls + 1; }

volatile sig_atomic_t g_app_alarms = 0;
void app_alarm(int) { g_app_alarms = g_app_alarms + 1; }

void (*handler_of(int sig))(int) {
    struct sigaction a;
    sigaction(sig, nullptr, &a);
    return a.sa_handler;
}

// How the server answers a ping.
enum class e_reply { at_once, after_ticks, closes };

// Longer than the wait's first tick (the semaphore's own time limit), so the
// wait goes on with the loop's ticks before the reply comes.
constexpr int kLateMs = 450;
// The server closes the connection this long into the wait.
constexpr int kCloseMs = 300;

std::vector<std::string> server_args(const std::string& name, e_reply reply) {
    std::vector<std::string> args = {"-n", name, "-x", "tcpip,shmem"};
    if (reply == e_reply::after_ticks) args.insert(args.end(), {"-zr-reply", "ping.delay=" + std::to_string(kLateMs)});
    if (reply == e_reply::closes)
        args.insert(args.end(),
                    {"-zr-reply", "ping.delay=" + std::to_string(kCloseMs), "-zr-reply", "ping.close=0"});
    return args;
}

class WaitReply : public csrig::ClientEnvTest {
protected:
    void SetUp() override {
        // The IPC root of this test's own, for the shared-memory link.
        ut_tmp_forget_for_tests();
        csrig::ClientEnvTest::SetUp();
        g_hook_calls = 0;
        g_app_alarms = 0;
    }
    void TearDown() override {
        arm(0, 0);
        csrig::ClientEnvTest::TearDown();
        ut_tmp_forget_for_tests();
    }
    std::string text(const wire::StandInServer& server, const std::string& name, bool shm) const {
        return "UID=DBA;PWD=sql;ENG=" + name + ";" + (shm ? std::string("CommLinks=ShMem") : links(server.port()));
    }
};

TEST_F(WaitReply, EveryWayAWaitEndsOverBothLinksWithAndWithoutACallback) {
    const struct {
        e_reply reply;
        const char* name;
    } kinds[] = {{e_reply::at_once, "quick"}, {e_reply::after_ticks, "late"}, {e_reply::closes, "quitter"}};
    for (const auto& kind : kinds) {
        wire::StandInServer server(server_args(kind.name, kind.reply));
        ASSERT_TRUE(server.started()) << kind.name;
        for (const bool shm : {false, true}) {
            for (const bool hook : {false, true}) {
                SCOPED_TRACE(std::string(kind.name) + (shm ? " over shared memory" : " over TCP/IP") +
                             (hook ? " with a wait callback" : " without a wait callback"));
                a_cmdseq_conn* conn = nullptr;
                ASSERT_EQ(i_cs_ClientConnect(&client, text(server, kind.name, shm).c_str(), &conn), CS_REQ_OK);
                ASSERT_TRUE(i_cs_ClientWaitsOnSemaphore(&client));
                const auto io_before = handler_of(SIGIO);
                const auto alarm_before = handler_of(SIGALRM);
                i_cs_SetWaitHook(&env, hook ? counting_hook : nullptr);
                g_hook_calls = 0;

                const auto t0 = Clock::now();
                const int result = i_cs_ClientPing(&client, conn);
                const int64_t waited = ms_since(t0);
                i_cs_SetWaitHook(&env, nullptr);

                switch (kind.reply) {
                case e_reply::at_once:
                    EXPECT_EQ(result, CS_REQ_OK);
                    break;
                case e_reply::after_ticks:
                    EXPECT_EQ(result, CS_REQ_OK);
                    EXPECT_GE(waited, kLateMs - 20);
                    break;
                case e_reply::closes:
                    EXPECT_EQ(result, CS_REQ_LOST);
                    EXPECT_GE(waited, kCloseMs - 20);
                    break;
                }
                EXPECT_LT(waited, 10000);
                // Called after every pass of the wait, at least once.
                if (hook) EXPECT_GE(g_hook_calls, 1);
                else EXPECT_EQ(g_hook_calls, 0);
                // The loop's own ticks are stopped and the signals still
                // reach what they reached.
                const struct itimerval after = timer_now();
                EXPECT_EQ(us(after.it_value), 0);
                EXPECT_EQ(us(after.it_interval), 0);
                EXPECT_EQ(handler_of(SIGIO), io_before);
                EXPECT_EQ(handler_of(SIGALRM), alarm_before);

                if (result == CS_REQ_OK) {
                    // The connection goes on: a second request is answered
                    // the same way.
                    EXPECT_EQ(i_cs_ClientPing(&client, conn), CS_REQ_OK);
                    EXPECT_EQ(i_cs_ClientDisconnect(&client, conn), CS_REQ_OK);
                } else {
                    (void)i_cs_ClientDisconnect(&client, conn);
                }
            }
        }
    }
}

// An application that had its own SIGALRM handler before the client
// started (the client chains to it).
class WaitReplyAppTimer : public WaitReply {
protected:
    struct sigaction before {};
    void SetUp() override {
        struct sigaction app;
        memset(&app, 0, sizeof app);
        app.sa_handler = app_alarm;
        sigemptyset(&app.sa_mask);
        app.sa_flags = SA_RESTART;
        ASSERT_EQ(sigaction(SIGALRM, &app, &before), 0);
        WaitReply::SetUp();
    }
    void TearDown() override {
        WaitReply::TearDown();
        sigaction(SIGALRM, &before, nullptr);
    }
};

// The application's timers through waits: a one-shot timer far off keeps
// its time whether the reply comes at once or after some ticks, and never
// fires meanwhile; a periodic one keeps calling its handler while the
// client waits, and keeps its period.
TEST_F(WaitReplyAppTimer, ItsTimerKeepsItsTimeAndItsHandlerThroughWaits) {
    wire::StandInServer quick(server_args("quick", e_reply::at_once));
    wire::StandInServer late(server_args("late", e_reply::after_ticks));
    ASSERT_TRUE(quick.started());
    ASSERT_TRUE(late.started());
    for (const bool shm : {false, true}) {
        SCOPED_TRACE(shm ? "over shared memory" : "over TCP/IP");
        a_cmdseq_conn* at_once = nullptr;
        a_cmdseq_conn* after_ticks = nullptr;
        ASSERT_EQ(i_cs_ClientConnect(&client, text(quick, "quick", shm).c_str(), &at_once), CS_REQ_OK);
        ASSERT_EQ(i_cs_ClientConnect(&client, text(late, "late", shm).c_str(), &after_ticks), CS_REQ_OK);

        // A one-shot timer 30 seconds off.
        const int64_t far = 30LL * 1000000;
        arm(far, 0);
        g_app_alarms = 0;
        for (a_cmdseq_conn* conn : {at_once, after_ticks}) {
            const auto t0 = Clock::now();
            EXPECT_EQ(i_cs_ClientPing(&client, conn), CS_REQ_OK);
            const int64_t waited_us = ms_since(t0) * 1000;
            const struct itimerval after = timer_now();
            EXPECT_EQ(us(after.it_interval), 0);
            EXPECT_LE(us(after.it_value), far);
            // What it had left, less the wait (with a margin for a busy
            // machine), never more.
            EXPECT_GE(us(after.it_value), far - waited_us - 2000000);
            EXPECT_EQ(g_app_alarms, 0);
        }

        // A periodic timer of 100 ms: its signals go on reaching its handler
        // while the client waits out the late reply.
        arm(100000, 100000);
        g_app_alarms = 0;
        const auto t0 = Clock::now();
        EXPECT_EQ(i_cs_ClientPing(&client, after_ticks), CS_REQ_OK);
        const int64_t waited = ms_since(t0);
        EXPECT_GE(waited, kLateMs - 20);
        EXPECT_GE(g_app_alarms, 2);
        EXPECT_EQ(us(timer_now().it_interval), 100000);
        arm(0, 0);

        EXPECT_EQ(i_cs_ClientDisconnect(&client, at_once), CS_REQ_OK);
        EXPECT_EQ(i_cs_ClientDisconnect(&client, after_ticks), CS_REQ_OK);
    }
}

// One client with sessions over both links. While a shared-memory server
// holds the client's semaphore, a wait sleeps on it and TCP/IP bytes must
// post it through SIGIO; with no such server left, a wait sleeps on the
// sockets themselves. Either way a reply ends the wait when it comes, not
// at the end of the pass (a second after the wait began).
TEST_F(WaitReply, TcpRepliesWakeTheWaitWithAndWithoutASharedMemorySession) {
    wire::StandInServer quick(server_args("quick", e_reply::at_once));
    wire::StandInServer late(server_args("late", e_reply::after_ticks));
    ASSERT_TRUE(quick.started());
    ASSERT_TRUE(late.started());
    a_cmdseq_conn* tcp_quick = nullptr;
    a_cmdseq_conn* tcp_late = nullptr;
    ASSERT_EQ(i_cs_ClientConnect(&client, text(quick, "quick", false).c_str(), &tcp_quick), CS_REQ_OK);
    ASSERT_EQ(i_cs_ClientConnect(&client, text(late, "late", false).c_str(), &tcp_late), CS_REQ_OK);
    const auto io_before = handler_of(SIGIO);
    // Pings that come back at once, and one that comes after the ticks.
    const auto round = [&](a_cmdseq_conn* shm) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(i_cs_ClientPing(&client, tcp_quick), CS_REQ_OK);
            if (shm != nullptr) { EXPECT_EQ(i_cs_ClientPing(&client, shm), CS_REQ_OK); }
        }
        // Ten waits for a first tick each would take two seconds.
        EXPECT_LT(ms_since(t0), 1500);
        const auto t1 = Clock::now();
        EXPECT_EQ(i_cs_ClientPing(&client, tcp_late), CS_REQ_OK);
        const int64_t waited = ms_since(t1);
        EXPECT_GE(waited, kLateMs - 20);
        EXPECT_LT(waited, kLateMs + 400);
    };
    {
        SCOPED_TRACE("TCP/IP alone");
        round(nullptr);
    }
    a_cmdseq_conn* shm = nullptr;
    ASSERT_EQ(i_cs_ClientConnect(&client, text(quick, "quick", true).c_str(), &shm), CS_REQ_OK);
    {
        SCOPED_TRACE("beside a shared-memory session");
        round(shm);
    }
    EXPECT_EQ(i_cs_ClientDisconnect(&client, shm), CS_REQ_OK);
    {
        SCOPED_TRACE("after the shared-memory session");
        round(nullptr);
    }
    EXPECT_EQ(handler_of(SIGIO), io_before);
    EXPECT_EQ(i_cs_ClientDisconnect(&client, tcp_quick), CS_REQ_OK);
    EXPECT_EQ(i_cs_ClientDisconnect(&client, tcp_late), CS_REQ_OK);
}

// A client of its own in a forked child (started fresh: the parent has
// none), pinging `count` times over the link; its exit status is the number
// of failed requests, 100 when it could not start or connect.
pid_t pinger(const std::string& text, int count) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    a_cmdseq_client client;
    if (i_cs_ClientStart(&client) != CS_CLIENT_OK) _exit(100);
    a_cmdseq_conn* conn = nullptr;
    if (i_cs_ClientConnect(&client, text.c_str(), &conn) != CS_REQ_OK) _exit(100);
    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (i_cs_ClientPing(&client, conn) != CS_REQ_OK) ++failed;
    if (i_cs_ClientDisconnect(&client, conn) != CS_REQ_OK) ++failed;
    (void)i_cs_ClientStop(&client);
    _exit(failed > 99 ? 99 : failed);
}

int reaped(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The server's loop serves TCP/IP while its shared-memory end serves posts
// as they come; requests of both kinds in flight at once are all answered.
TEST(StandInLinks, BothLinksAtOnceFromTwoProcesses) {
    csrig::CleanEnv clean;
    ut_tmp_forget_for_tests();
    wire::StandInServer server({"-n", "both", "-x", "tcpip,shmem"});
    ASSERT_TRUE(server.started());
    const std::string tcp = "UID=DBA;PWD=sql;ENG=both;LINKS=tcpip{host=127.0.0.1:" + std::to_string(server.port()) +
                            ";DoBroadcast=NONE;LDAP=OFF}";
    const std::string shm = "UID=DBA;PWD=sql;ENG=both;CommLinks=ShMem";
    const pid_t a = pinger(tcp, 300);
    const pid_t b = pinger(shm, 300);
    const pid_t c = pinger(shm, 300);
    EXPECT_EQ(reaped(a), 0);
    EXPECT_EQ(reaped(b), 0);
    EXPECT_EQ(reaped(c), 0);
    // Every connection was served and ended; the server goes on.
    EXPECT_TRUE(server.wait_for_log("shmem layout="));
    const pid_t d = pinger(shm, 3);
    EXPECT_EQ(reaped(d), 0);
}

// A reply held back over shared memory, with no other connection and no
// parent to watch: the request came through the shared-memory end's
// waker, and the reply still goes out when it falls due.
TEST(StandInLinks, AHeldBackSharedMemoryReplyComesWhenDue) {
    csrig::CleanEnv clean;
    ut_tmp_forget_for_tests();
    wire::StandInServer::Options options;
    options.parent_watch = false;
    wire::StandInServer server({"-n", "held", "-x", "shmem", "-zr-reply", "ping.delay=300", "-zr-lifetime", "60"},
                               options);
    ASSERT_TRUE(server.started());
    struct sigaction saved_alarm {}, saved_io {};
    sigaction(SIGALRM, nullptr, &saved_alarm);
    sigaction(SIGIO, nullptr, &saved_io);
    a_cmdseq_client client;
    ASSERT_EQ(i_cs_ClientStart(&client), CS_CLIENT_OK);
    a_cmdseq_conn* conn = nullptr;
    ASSERT_EQ(i_cs_ClientConnect(&client, "UID=DBA;PWD=sql;ENG=held;CommLinks=ShMem", &conn), CS_REQ_OK);
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        EXPECT_EQ(i_cs_ClientPing(&client, conn), CS_REQ_OK);
        const int64_t waited = ms_since(t0);
        EXPECT_GE(waited, 280);
        EXPECT_LT(waited, 1500);
    }
    EXPECT_EQ(i_cs_ClientDisconnect(&client, conn), CS_REQ_OK);
    EXPECT_EQ(i_cs_ClientStop(&client), CS_CLIENT_OK);
    sigaction(SIGALRM, &saved_alarm, nullptr);
    sigaction(SIGIO, &saved_io, nullptr);
}

}  // namespace
