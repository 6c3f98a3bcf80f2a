// The notifiers and the wait loop with real signals, a real SysV semaphore
// and real processes: a pass ends after its five ticks, or at once when a
// socket's SIGIO or another process posts the semaphore; an idle pass uses
// no CPU; the application's interval timer is kept (periodic ones drive the
// countdown, others come back with their remaining time, however long);
// earlier SIGIO and SIGALRM handlers are chained and put back. The
// connection notifier's loop, wake-up and events run over a session on a
// socket pair.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_notifier.h"
#include "strm/strm_buffer.h"
#include "strm/strm_client_name.h"
#include "strm/strm_sconn.h"
#include "tests/support/strm_double.h"
#include "tests/support/test_util.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ut_signal.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int64_t cpu_us() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (int64_t)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

int64_t us(const struct timeval& t) { return (int64_t)t.tv_sec * 1000000 + t.tv_usec; }

struct itimerval timer_now() {
    struct itimerval t;
    getitimer(ITIMER_REAL, &t);
    return t;
}

void arm(int64_t value_us, int64_t interval_us) {
    struct itimerval t;
    t.it_value = {(time_t)(value_us / 1000000), (suseconds_t)(value_us % 1000000)};
    t.it_interval = {(time_t)(interval_us / 1000000), (suseconds_t)(interval_us % 1000000)};
    ASSERT_EQ(setitimer(ITIMER_REAL, &t, nullptr), 0);
}

volatile sig_atomic_t g_app_alarms = 0;
volatile sig_atomic_t g_app_ios = 0;
struct timespec g_last_app_alarm;
void app_alarm(int) {
    g_app_alarms = g_app_alarms + 1;
    clock_gettime(CLOCK_MONOTONIC, &g_last_app_alarm);
}
void app_io(int) { g_app_ios = g_app_ios + 1; }

void set_action(int sig, void (*handler)(int)) {
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(sig, &a, nullptr), 0);
}

void (*handler_of(int sig))(int) {
    struct sigaction a;
    sigaction(sig, nullptr, &a);
    return a.sa_handler;
}

// Every case under its own IPC area root, with SIGALRM, SIGIO and the timer
// put back as they were. The notifier is made by start(), after the case
// installed the application's own handlers.
class WaitLoop : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv qntmp{"QNTMP", dir.path().c_str()};
    struct sigaction saved_alarm, saved_io;
    c_cmdseq_env_notifier* notifier = nullptr;

    void SetUp() override {
        sigaction(SIGALRM, nullptr, &saved_alarm);
        sigaction(SIGIO, nullptr, &saved_io);
        set_action(SIGALRM, SIG_DFL);
        set_action(SIGIO, SIG_DFL);
        g_app_alarms = 0;
        g_app_ios = 0;
    }
    void TearDown() override {
        stop();
        arm(0, 0);
        sigaction(SIGALRM, &saved_alarm, nullptr);
        sigaction(SIGIO, &saved_io, nullptr);
        StrmFreeClientName();
    }
    void start() {
        notifier = new c_cmdseq_env_notifier(CS_API_ESQL);
        ASSERT_GT(notifier->sem.set_id, 0);
        ASSERT_EQ(i_cs_CurrentEnvNotifier(), notifier);
        i_cs_InstallAlarmHandler(notifier);
    }
    void stop() {
        if (notifier == nullptr) return;
        i_cs_RestoreAlarmHandler(notifier);
        delete notifier;
        notifier = nullptr;
    }
};

// A child that posts the semaphore after `delay_ms`, as the peer process of a
// shared-memory session does.
pid_t post_later(const a_sysv_semaphore& sem, int delay_ms) {
    pid_t pid = fork();
    if (pid == 0) {
        usleep(delay_ms * 1000);
        _exit(ut_sem_post(&sem) ? 0 : 1);
    }
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WaitLoop, AnIdlePassLastsFiveTicksUsesNoCpuAndStopsItsTimer) {
    start();
    const int64_t cpu = cpu_us();
    const auto t0 = Clock::now();
    i_cs_WaitTick(notifier);
    const int64_t took = ms_since(t0);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 5000);
    // Five wake-ups of a signal handler, no spinning.
    EXPECT_LT(cpu_us() - cpu, 100000);
    EXPECT_EQ(notifier->countdown.load(), 0u);
    const struct itimerval after = timer_now();
    EXPECT_EQ(us(after.it_value), 0);
    EXPECT_EQ(us(after.it_interval), 0);
}

TEST_F(WaitLoop, APassEndsAtOnceWhenAnotherProcessPostsTheSemaphore) {
    start();
    const auto t0 = Clock::now();
    pid_t child = post_later(notifier->sem, 100);
    i_cs_WaitTick(notifier);
    EXPECT_LT(ms_since(t0), 700);
    EXPECT_EQ(reap(child), 0);
    // Posts before a pass collapse into one wake-up.
    notifier->signal();
    notifier->signal();
    const auto t1 = Clock::now();
    i_cs_WaitTick(notifier);
    EXPECT_LT(ms_since(t1), 700);
    EXPECT_FALSE(ut_sem_is_posted(&notifier->sem));
}

TEST_F(WaitLoop, SocketDataWakesThePassThroughSigio) {
    set_action(SIGIO, app_io);  // an earlier SIGIO handler is chained
    start();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(ut_fd_set_async(sv[0]), 0);
    const auto t0 = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        usleep(100000);
        _exit(write(sv[1], "x", 1) == 1 ? 0 : 1);
    }
    i_cs_WaitTick(notifier);
    EXPECT_LT(ms_since(t0), 700);
    EXPECT_EQ(reap(child), 0);
    EXPECT_GE(g_app_ios, 1);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(WaitLoop, WithoutASemaphoreAPassDoesNotBlock) {
    start();
    sysv_close_semaphore(&notifier->sem);
    notifier->sem = {0, 0};
    notifier->signal();  // nothing to post
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) i_cs_WaitTick(notifier);
    EXPECT_LT(ms_since(t0), 300);
}

// The application's timer as getitimer reports it before and after a pass.
TEST_F(WaitLoop, ALongTimerComesBackWhole) {
    set_action(SIGALRM, app_alarm);
    start();
    // Beyond what 32 bits of microseconds hold (about 71 minutes).
    const int64_t value = 10000LL * 1000000, interval = 7200LL * 1000000;
    arm(value, interval);
    i_cs_WaitTick(notifier);
    const struct itimerval after = timer_now();
    EXPECT_EQ(us(after.it_interval), interval);
    EXPECT_LE(us(after.it_value), value - 900000);
    EXPECT_GE(us(after.it_value), value - 5000000);
    EXPECT_EQ(g_app_alarms, 0);  // the loop's own ticks never reached it
}

TEST_F(WaitLoop, AShortOneShotTimerThatFellDueInThePassFiresRightAfter) {
    set_action(SIGALRM, app_alarm);
    start();
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    arm(300000, 0);
    i_cs_WaitTick(notifier);
    const auto t0 = Clock::now();
    while (g_app_alarms == 0 && ms_since(t0) < 2000) usleep(1000);
    EXPECT_LT(ms_since(t0), 500);
    usleep(50000);
    EXPECT_EQ(g_app_alarms, 1);
    // It fired once, after the pass rather than at 300 ms inside it.
    const int64_t at_ms = (g_last_app_alarm.tv_sec - start.tv_sec) * 1000 +
                          (g_last_app_alarm.tv_nsec - start.tv_nsec) / 1000000;
    EXPECT_GE(at_ms, 900);
    EXPECT_EQ(us(timer_now().it_value), 0);
}

TEST_F(WaitLoop, ALongPeriodTimerThatFellDueInThePassFiresRightAfterAndKeepsItsPeriod) {
    set_action(SIGALRM, app_alarm);
    start();
    arm(300000, 3000000);
    i_cs_WaitTick(notifier);
    const auto t0 = Clock::now();
    while (g_app_alarms == 0 && ms_since(t0) < 2000) usleep(1000);
    EXPECT_LT(ms_since(t0), 500);
    EXPECT_EQ(g_app_alarms, 1);
    const struct itimerval after = timer_now();
    EXPECT_EQ(us(after.it_interval), 3000000);
    EXPECT_GT(us(after.it_value), 2000000);
}

TEST_F(WaitLoop, AOneShotTimerWithTimeLeftKeepsTheRest) {
    set_action(SIGALRM, app_alarm);
    start();
    arm(3000000, 0);
    i_cs_WaitTick(notifier);
    const struct itimerval after = timer_now();
    EXPECT_EQ(us(after.it_interval), 0);
    EXPECT_LE(us(after.it_value), 2100000);
    EXPECT_GE(us(after.it_value), 500000);
    EXPECT_EQ(g_app_alarms, 0);
}

TEST_F(WaitLoop, APeriodicApplicationTimerDrivesThePassAndIsLeftAlone) {
    set_action(SIGALRM, app_alarm);
    start();
    arm(500000, 500000);
    const auto t0 = Clock::now();
    i_cs_WaitTick(notifier);
    const int64_t took = ms_since(t0);
    // Five of its signals, 200 ms of countdown each.
    EXPECT_EQ(g_app_alarms, 5);
    EXPECT_GE(took, 2300);
    EXPECT_EQ(us(timer_now().it_interval), 500000);
    // Data still ends such a pass early.
    g_app_alarms = 0;
    pid_t child = post_later(notifier->sem, 100);
    const auto t1 = Clock::now();
    i_cs_WaitTick(notifier);
    EXPECT_LT(ms_since(t1), 450);
    EXPECT_EQ(reap(child), 0);
}

TEST_F(WaitLoop, ShutdownPutsTheSignalsBack) {
    start();
    EXPECT_NE(handler_of(SIGALRM), SIG_DFL);
    stop();
    // No earlier handlers: both ignored, so a late tick or a socket still
    // set to signal (another copy of the client's) cannot end the process.
    EXPECT_EQ(handler_of(SIGALRM), SIG_IGN);
    EXPECT_EQ(handler_of(SIGIO), SIG_IGN);
    raise(SIGIO);
    EXPECT_EQ(i_cs_CurrentEnvNotifier(), nullptr);

    // Earlier handlers come back, and are chained meanwhile.
    set_action(SIGALRM, app_alarm);
    set_action(SIGIO, app_io);
    start();
    raise(SIGALRM);
    raise(SIGIO);
    EXPECT_EQ(g_app_alarms, 1);
    EXPECT_EQ(g_app_ios, 1);
    EXPECT_TRUE(ut_sem_is_posted(&notifier->sem));
    stop();
    EXPECT_EQ(handler_of(SIGALRM), app_alarm);
    EXPECT_EQ(handler_of(SIGIO), app_io);
}

// A handler put on top of ours (the other copy of the client code in the
// process, loaded later) chains to ours; our shutdown leaves it in place, and
// a new notifier does not chain it to itself.
TEST_F(WaitLoop, ShutdownLeavesAHandlerPutOnTopOfOurs) {
    static struct sigaction below;
    static volatile sig_atomic_t on_top_calls = 0;
    start();
    struct sigaction top;
    memset(&top, 0, sizeof top);
    top.sa_sigaction = [](int sig, siginfo_t* info, void* context) {
        on_top_calls = on_top_calls + 1;
        ut_sig_chain(&below, sig, info, context);
    };
    top.sa_flags = SA_SIGINFO;
    sigemptyset(&top.sa_mask);
    ASSERT_EQ(sigaction(SIGIO, &top, &below), 0);
    stop();
    EXPECT_EQ(ut_sig_function_of(&top), [] {
        struct sigaction a;
        sigaction(SIGIO, nullptr, &a);
        return ut_sig_function_of(&a);
    }());
    raise(SIGIO);
    EXPECT_EQ(on_top_calls, 1);

    start();
    raise(SIGIO);  // through the top handler to ours, once
    EXPECT_EQ(on_top_calls, 2);
    EXPECT_TRUE(ut_sem_is_posted(&notifier->sem));
    stop();
    ASSERT_EQ(sigaction(SIGIO, &below, nullptr), 0);
}

// Our own handler already in place (a copy of the client code that went
// without taking it out, loaded again at the same address) is not an
// earlier handler: chained to, it would call itself without end.
TEST_F(WaitLoop, OurOwnHandlerInPlaceIsNotChainedTo) {
    for (int sig : {SIGIO, SIGALRM}) {
        struct sigaction left;
        memset(&left, 0, sizeof left);
        left.sa_sigaction = sig == SIGIO ? i_cs_OnSigIO : i_cs_OnSigAlarm;
        left.sa_flags = SA_SIGINFO;
        sigemptyset(&left.sa_mask);
        ASSERT_EQ(sigaction(sig, &left, nullptr), 0);
    }
    start();
    raise(SIGIO);
    raise(SIGALRM);
    EXPECT_TRUE(ut_sem_is_posted(&notifier->sem));
    stop();
    EXPECT_EQ(handler_of(SIGIO), SIG_IGN);
    EXPECT_EQ(handler_of(SIGALRM), SIG_IGN);
}

// ---- The connection notifier over a session --------------------------------------------

struct HookLog {
    std::vector<void*> waits;
    std::vector<std::pair<void*, std::string>> events;
    int wake_after = -1;  // calls before the hook wakes the session
    bool drop = false;    // drop instead of waking
    c_cmdseq_conn_notifier* conn = nullptr;
    c_strm_sconn* session = nullptr;
};
HookLog* g_hooks = nullptr;

void wait_hook(void* cookie) {
    HookLog& h = *g_hooks;
    h.waits.push_back(cookie);
    // Keep the next pass from sleeping out its second.
    h.conn->env_notifier->signal();
    if ((int)h.waits.size() == h.wake_after) {
        if (h.drop) h.session->drop(0);
        else h.conn->event(STRM_EVENT_DATA);
    }
}

void event_hook(void* cookie, const char* name) { g_hooks->events.push_back({cookie, name ? name : ""}); }

class ConnNotifier : public WaitLoop {
protected:
    a_cmdseq_env env;
    HookLog hooks;
    c_strm_buffer_pool pool{1460};
    a_strm_session_mgr mgr;
    strm_double::NullPort port;
    int sv[2] = {-1, -1};
    c_cmdseq_conn_notifier* conn = nullptr;
    c_strm_sconn* session = nullptr;

    void SetUp() override {
        WaitLoop::SetUp();
        start();
        notifier->set_env(&env);
        env.notifier = notifier;
        env.wait_hook = wait_hook;
        env.conn_event_hook = event_hook;
        g_hooks = &hooks;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        c_strm_conn_notifier* made = notifier->create_conn_notifier(nullptr, nullptr, 0);
        ASSERT_NE(made, nullptr);
        conn = static_cast<c_cmdseq_conn_notifier*>(made);
        EXPECT_EQ(conn->env_notifier, notifier);
        auto* pconn = new strm_double::PairConn(sv[0]);
        session = new c_strm_sconn(&mgr, pconn, &port, &pool, "srv", conn, nullptr);
        session->linkBefore(&mgr.active);
        pconn->set_owner(session);
        EXPECT_EQ(conn->session, session);
        session->cookie = reinterpret_cast<uintptr_t>(&hooks);
        session->session_name = strdup_block("conn_1");
        hooks.conn = conn;
        hooks.session = session;
    }
    void TearDown() override {
        strm_double::end_session(session);  // with its connection and notifier
        close(sv[1]);
        g_hooks = nullptr;
        WaitLoop::TearDown();
    }
    static char* strdup_block(const char* s) {
        char* p = static_cast<char*>(ut_alloc(strlen(s) + 1));
        strcpy(p, s);
        return p;
    }
};

TEST_F(ConnNotifier, WaitRunsPassesCallingTheHookUntilWoken) {
    hooks.wake_after = 3;
    notifier->signal();
    EXPECT_TRUE(conn->wait(0));
    ASSERT_EQ(hooks.waits.size(), 3u);
    for (void* c : hooks.waits) EXPECT_EQ(c, &hooks);
    EXPECT_EQ(session->wake, 0);  // cleared on the way out

    // A wake-up already set still gets one pass.
    hooks.waits.clear();
    hooks.wake_after = -1;
    conn->wake();
    notifier->signal();
    EXPECT_TRUE(conn->wait(300));
    EXPECT_EQ(hooks.waits.size(), 1u);
}

TEST_F(ConnNotifier, ADroppedSessionEndsTheWaitWithFalse) {
    hooks.wake_after = 2;
    hooks.drop = true;
    notifier->signal();
    EXPECT_FALSE(conn->wait(0));
    EXPECT_EQ(hooks.waits.size(), 2u);
    // The drop was told to the connection-event hook with the cookie and name.
    ASSERT_EQ(hooks.events.size(), 1u);
    EXPECT_EQ(hooks.events[0].first, &hooks);
    EXPECT_EQ(hooks.events[0].second, "conn_1");
}

TEST_F(ConnNotifier, EventsThatWakeAndEventsThatTell) {
    for (int code = 0; code <= 20; ++code) {
        hooks.events.clear();
        session->wake = 0;
        conn->event((uint8_t)code);
        const bool wakes = code == 2 || code == 3 || code == 4 || code == 5 || code == 7 || code == 8 ||
                           code == 15 || code == 16;
        const bool tells = code == 2 || code == 8;
        EXPECT_EQ(session->wake, wakes ? 1 : 0) << code;
        EXPECT_EQ(hooks.events.size(), tells ? 1u : 0u) << code;
    }
    env.conn_event_hook = nullptr;
    session->wake = 0;
    conn->event(STRM_EVENT_CONNECTED);
    EXPECT_EQ(session->wake, 1);
}

TEST_F(ConnNotifier, TheSemaphoreForAPeerMarksTheSessionForPolling) {
    EXPECT_EQ(conn->poll, 0);
    const a_sysv_semaphore* sem = conn->wait_semaphore();
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(sem, notifier->semaphore());
    EXPECT_EQ(conn->poll, 1);

    c_cmdseq_conn_notifier lonely(nullptr);
    EXPECT_EQ(lonely.wait_semaphore(), nullptr);
    EXPECT_EQ(lonely.poll, 0);
    EXPECT_FALSE(lonely.wait(0));  // no session: nothing to wait for
}

}  // namespace
