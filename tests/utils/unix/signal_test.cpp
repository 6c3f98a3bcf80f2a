// Signal installation with the flags the wait loop and the fatal-signal
// handling rely on, chaining to a previous handler, and signal-driven
// descriptors, against real signals.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "utils/unix/ut_signal.h"

namespace {

// Puts a signal's disposition back as it was when the test ends.
class SavedAction {
public:
    // A null new action makes sigaction only report the current one, so the object has to be built
    // before the test installs anything of its own.
    explicit SavedAction(int sig) : sig_(sig) { sigaction(sig, nullptr, &old_); }
    ~SavedAction() { sigaction(sig_, &old_, nullptr); }

private:
    int sig_;
    struct sigaction old_;
};

// The handlers write these between any two instructions of a test, so they are volatile: the wait
// for SIGIO below would otherwise be free to keep using an old value.
volatile sig_atomic_t g_hits = 0;
volatile sig_atomic_t g_last_sig = 0;
// The pointer is volatile, not what it points to. After a real signal it refers to memory that is
// gone once the handler returns, so tests may compare it but not follow it.
siginfo_t* volatile g_last_info = nullptr;

// Leaves g_last_info alone, so a null there after reset_hits() shows that the one-argument form
// was called.
void plain_handler(int sig) {
    g_hits = g_hits + 1;
    g_last_sig = sig;
}

void info_handler(int sig, siginfo_t* info, void*) {
    g_hits = g_hits + 1;
    g_last_sig = sig;
    g_last_info = info;
}

void reset_hits() {
    g_hits = 0;
    g_last_sig = 0;
    g_last_info = nullptr;
}

struct sigaction current_action(int sig) {
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now;
}

}  // namespace

TEST(SigInstall, ReportsOnlyAFunctionAsPreviousHandler) {
    SavedAction keep(SIGUSR1);
    struct Case {
        const char* what;
        void (*before)(int);
        bool expect_function;
    } cases[] = {
        {"default", SIG_DFL, false},
        {"ignore", SIG_IGN, false},
        {"function", plain_handler, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        signal(SIGUSR1, c.before);
        // The seed is a non-null function address, so an install that never wrote its out
        // parameter would fail the null check for SIG_DFL and SIG_IGN.
        ut_sig_handler previous = reinterpret_cast<ut_sig_handler>(&reset_hits);  // must be overwritten
        ASSERT_EQ(ut_sig_install(SIGUSR1, info_handler, &previous), 1);
        if (c.expect_function) {
            EXPECT_EQ(reinterpret_cast<void*>(previous), reinterpret_cast<void*>(plain_handler));
        } else {
            EXPECT_EQ(previous, nullptr);
        }
    }
}

TEST(SigInstall, HandlerRunsWithItsSignalBlockedRestartAndSiginfo) {
    SavedAction keep(SIGUSR1);
    ASSERT_EQ(ut_sig_install(SIGUSR1, info_handler, nullptr), 1);
    struct sigaction now = current_action(SIGUSR1);
    EXPECT_EQ(now.sa_sigaction, info_handler);
    // Masking first keeps the check to these two bits, whatever other flags the installation or
    // the system adds.
    EXPECT_EQ(now.sa_flags & (SA_RESTART | SA_SIGINFO), SA_RESTART | SA_SIGINFO);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR2), 0);

    reset_hits();
    // A signal that raise() sends to its own thread is handled before raise() returns, so the
    // counters can be read without waiting.
    raise(SIGUSR1);
    EXPECT_EQ(g_hits, 1);
    EXPECT_EQ(g_last_sig, SIGUSR1);
    EXPECT_NE(g_last_info, nullptr);
}

TEST(SigInstall, RefusedInstallationChangesNothing) {
    SavedAction keep(SIGUSR2);
    signal(SIGUSR2, plain_handler);
    // 0 and -1 are no signal numbers, 65 is one past Linux's highest usual one, and the system
    // lets nobody catch SIGKILL or SIGSTOP.
    for (int sig : {0, -1, 65, SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(sig);
        ut_sig_handler previous = info_handler;
        EXPECT_EQ(ut_sig_install(sig, info_handler, &previous), 0);
        EXPECT_EQ(previous, info_handler);  // not touched
    }
    EXPECT_EQ(current_action(SIGUSR2).sa_handler, plain_handler);
}

TEST(SigInstall, KeepHandsBackTheWholeActionAndChainCallsItAsInstalled) {
    SavedAction keep(SIGUSR1);
    struct Case {
        const char* what;
        bool with_info;
    } cases[] = {{"one argument", false}, {"three arguments", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct sigaction app;
        memset(&app, 0, sizeof app);
        if (c.with_info) {
            app.sa_sigaction = info_handler;
            app.sa_flags = SA_SIGINFO;
        } else {
            app.sa_handler = plain_handler;
        }
        // SIGUSR2 serves as a marker: nothing else in this test puts it into a mask, so finding it
        // again proves that the application's own mask was carried over.
        sigaddset(&app.sa_mask, SIGUSR2);
        ASSERT_EQ(sigaction(SIGUSR1, &app, nullptr), 0);

        struct sigaction previous;
        ASSERT_EQ(ut_sig_install_keep(SIGUSR1, info_handler, &previous), 1);
        EXPECT_EQ(previous.sa_flags & SA_SIGINFO, app.sa_flags & SA_SIGINFO);
        EXPECT_EQ(sigismember(&previous.sa_mask, SIGUSR2), 1);

        reset_hits();
        siginfo_t info;
        memset(&info, 0, sizeof info);
        // Called directly, with no signal raised, so the address of the local info can be
        // compared: the three-argument handler must receive exactly that pointer, while the
        // one-argument handler leaves the null from reset_hits().
        ut_sig_chain(&previous, SIGUSR1, &info, nullptr);
        EXPECT_EQ(g_hits, 1);
        EXPECT_EQ(g_last_sig, SIGUSR1);
        EXPECT_EQ(g_last_info, c.with_info ? &info : nullptr);

        // Put back exactly: the application's flags and mask return.
        ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);
        struct sigaction now = current_action(SIGUSR1);
        EXPECT_EQ(now.sa_flags & SA_SIGINFO, app.sa_flags & SA_SIGINFO);
        EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR2), 1);
    }
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    reset_hits();
    ut_sig_chain(&dfl, SIGUSR1, nullptr, nullptr);  // nothing to call
    EXPECT_EQ(g_hits, 0);
}

TEST(SigInstall, DispositionsCanBePutBack) {
    SavedAction keep(SIGUSR1);
    ASSERT_EQ(ut_sig_install(SIGUSR1, ut_sig_disposition(SIG_IGN), nullptr), 1);
    EXPECT_EQ(current_action(SIGUSR1).sa_handler, SIG_IGN);
    raise(SIGUSR1);  // ignored, the test goes on
    // The default action of SIGUSR1 ends the process, so this time the disposition is only read
    // back and no signal is raised.
    ASSERT_EQ(ut_sig_install(SIGUSR1, ut_sig_disposition(SIG_DFL), nullptr), 1);
    EXPECT_EQ(current_action(SIGUSR1).sa_handler, SIG_DFL);
}

TEST(FdAsync, SocketRaisesSigioWhenDataArrives) {
    SavedAction keep(SIGIO);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The handler has to be in place before the descriptor turns asynchronous, because an
    // unhandled SIGIO would end the test process.
    ASSERT_EQ(ut_sig_install(SIGIO, info_handler, nullptr), 1);
    reset_hits();
    ASSERT_EQ(ut_fd_set_async(pair[0]), 0);
    EXPECT_NE(fcntl(pair[0], F_GETFL) & O_ASYNC, 0);
    EXPECT_EQ(fcntl(pair[0], F_GETOWN), getpid());

    ASSERT_EQ(write(pair[1], "x", 1), 1);
    // Waits up to 2000 sleeps of 1 ms, about two seconds. A signal cuts the sleep short and the
    // loop condition then sees the hit.
    for (int i = 0; i < 2000 && g_hits == 0; ++i) {
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    EXPECT_GE(g_hits, 1);
    EXPECT_EQ(g_last_sig, SIGIO);
    close(pair[0]);
    close(pair[1]);
}

TEST(FdAsync, StandardOutputIsLeftAloneAndBadDescriptorsFail) {
    int before = fcntl(1, F_GETFL);
    EXPECT_EQ(ut_fd_set_async(1), 0);
    EXPECT_EQ(fcntl(1, F_GETFL), before);

    // Duplicating and closing yields a number that was valid a moment ago and is closed now,
    // without guessing one.
    int fd = dup(0);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ut_fd_set_async(fd), -11);
    EXPECT_EQ(ut_fd_set_async(-1), -11);
}
