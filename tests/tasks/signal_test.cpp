// Fatal-signal handling through the real libhorvats9.so, one forked process
// per case: the signal is raised (or sent), and the wait status, the core
// limit at the moment of the abort, the cleanup callbacks and the semaphore
// sets show what the handler did.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "horvats9.h"
#include "tests/tasks/child_process.h"

namespace {

// In the child: a plain process with the given installation choice, owning
// its semaphore sets, with core files allowed (unless the hard limit is 0).
void prepare(const char* install_choice) {
    child::default_signals();
    if (install_choice != nullptr) setenv("QERNA_INSTALL_SIG_HANDLERS", install_choice, 1);
    else unsetenv("QERNA_INSTALL_SIG_HANDLERS");
    unsetenv("QERNA_ALWAYS_GEN_CORE");
    unsetenv("QERNA_DEBUG");
    setenv("ZRV_MAX_NSEMS", "4", 1);
    UnixForkProtection_Reset();
    struct rlimit limit;
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 65536 ? 65536 : limit.rlim_max;
    setrlimit(RLIMIT_CORE, &limit);
    child::note_int("core_before", static_cast<long>(limit.rlim_cur));
}

int cleanup_callback(int sig, int32_t argument, int foreign, int saved, int cleanup, siginfo_t* info,
                     void*, int high_water) {
    child::note_int("cb_sig", sig);
    child::note_int("cb_arg", argument);
    child::note_int("cb_foreign", foreign);
    child::note_int("cb_saved", saved);
    child::note_int("cb_cleanup", cleanup);
    child::note_int("cb_info", info != nullptr);
    child::note_int("cb_will_cleanup", ut_onsig_will_do_cleanup());
    child::note_int("cb_high_water", high_water);
    return 0;
}

bool disposition_is(int sig, void (*expected)(int)) {
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_handler == expected;
}

// The application's SIGABRT handler: reports what the abort finds, then
// switches core files off so that no core is written, and returns (the
// abort then ends the process).
void abort_reporter(int) {
    struct rlimit limit;
    getrlimit(RLIMIT_CORE, &limit);
    child::note_int("core_at_abort", static_cast<long>(limit.rlim_cur));
    child::note_int("term_ignored_at_abort", disposition_is(SIGTERM, SIG_IGN));
    child::note_int("segv_ignored_at_abort", disposition_is(SIGSEGV, SIG_IGN));
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
}

void app_plain_handler(int sig) { child::note_int("app_sig", sig); }

void app_info_handler(int sig, siginfo_t* info, void*) {
    child::note_int("app_sig", sig);
    child::note_int("app_info", info != nullptr);
}

bool ours_installed(int sig) {
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

const int kNine[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGHUP, SIGINT, SIGQUIT, SIGTERM};

}  // namespace

// No other handler: the callbacks clean up, the handlers go back (ignored),
// core files are switched off for the signals that are no faults, and the
// process aborts.
TEST(FatalSignals, WithoutAnotherHandlerCleanUpAndAbort) {
    struct Case {
        int sig;
        bool keeps_core;
    } cases[] = {
        {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGQUIT, false},
        {SIGSEGV, true},  {SIGILL, true},  {SIGFPE, true},  {SIGBUS, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        auto r = child::run([&] {
            prepare(nullptr);
            signal(SIGABRT, abort_reporter);
            CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 1);
            CHILD_CHECK(ut_onsig_call_add(cleanup_callback, 42) != nullptr);
            CHILD_CHECK(ut_onsig_will_do_cleanup() == 0);
            a_sysv_semaphore s{};
            CHILD_CHECK(sysv_open_semaphore(&s, 0) == 1);
            child::note_int("set", s.set_id);
            raise(c.sig);
            child::note("survived");
        });
        EXPECT_TRUE(r.killed_by(SIGABRT)) << r.describe();
        EXPECT_EQ(r.value("cb_sig"), c.sig);
        EXPECT_EQ(r.value("cb_arg"), 42);
        EXPECT_EQ(r.value("cb_cleanup"), 1);
        EXPECT_EQ(r.value("cb_foreign"), 0);
        EXPECT_EQ(r.value("cb_saved"), 0);
        EXPECT_EQ(r.value("cb_info"), 1);
        EXPECT_EQ(r.value("cb_will_cleanup"), 1);
        EXPECT_EQ(r.value("term_ignored_at_abort"), 1);
        EXPECT_EQ(r.value("segv_ignored_at_abort"), 1);
        EXPECT_EQ(r.value("core_at_abort"), c.keeps_core ? r.value("core_before") : 0);
        EXPECT_FALSE(r.has("survived"));
        EXPECT_FALSE(child::set_exists(static_cast<int>(r.value("set"))));
    }
}

// An application handler that was there first decides: the callbacks run
// without cleaning up, the application's handler is called the way it was
// installed, and the process goes on with its sets.
TEST(FatalSignals, ApplicationHandlerInstalledFirstIsChained) {
    struct Case {
        int sig;
        bool with_info;
    } cases[] = {{SIGSEGV, false}, {SIGSEGV, true}, {SIGTERM, false}, {SIGABRT, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << strsignal(c.sig) << (c.with_info ? " siginfo" : " plain"));
        auto r = child::run([&] {
            prepare(nullptr);
            struct sigaction app {};
            if (c.with_info) {
                app.sa_sigaction = app_info_handler;
                app.sa_flags = SA_SIGINFO;
            } else {
                app.sa_handler = app_plain_handler;
            }
            sigaction(c.sig, &app, nullptr);
            CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 1);
            CHILD_CHECK(ut_onsig_call_add(cleanup_callback, 7) != nullptr);
            a_sysv_semaphore s{};
            CHILD_CHECK(sysv_open_semaphore(&s, 0) == 1);
            raise(c.sig);
            child::note("survived");
            CHILD_CHECK(ut_onsig_will_do_cleanup() == 0);
            CHILD_CHECK(child::set_exists(s.set_id));
            sysv_close_semaphore(&s);
        });
        EXPECT_TRUE(r.exited_cleanly()) << r.describe();
        EXPECT_TRUE(r.has("survived"));
        EXPECT_EQ(r.value("app_sig"), c.sig);
        if (c.with_info) {
            EXPECT_EQ(r.value("app_info"), 1);
        }
        EXPECT_EQ(r.value("cb_cleanup"), 0);
        EXPECT_EQ(r.value("cb_saved"), 1);
        EXPECT_EQ(r.value("cb_foreign"), 0);
    }
}

// A handler put on top of ours that calls ours: ours sees it is not the one
// installed and leaves the decision to it.
namespace {
struct sigaction g_ours_below;
void app_on_top(int sig, siginfo_t* info, void* context) {
    child::note_int("app_on_top", sig);
    g_ours_below.sa_sigaction(sig, info, context);
}
}  // namespace

TEST(FatalSignals, HandlerPutOnTopOfOursDecides) {
    auto r = child::run([] {
        prepare(nullptr);
        CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 1);
        CHILD_CHECK(ut_onsig_call_add(cleanup_callback, 0) != nullptr);
        struct sigaction app {};
        app.sa_sigaction = app_on_top;
        app.sa_flags = SA_SIGINFO;
        sigaction(SIGTERM, &app, &g_ours_below);
        raise(SIGTERM);
        child::note("survived");
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    EXPECT_EQ(r.value("app_on_top"), SIGTERM);
    EXPECT_EQ(r.value("cb_foreign"), 1);
    EXPECT_EQ(r.value("cb_cleanup"), 0);
    EXPECT_TRUE(r.has("survived"));
}

TEST(FatalSignals, InstallationChoiceFromTheEnvironment) {
    struct Case {
        const char* value;
        int installed;  // 0, 5 (faults only) or 9
    } cases[] = {
        {nullptr, 9}, {"", 9}, {"yes", 9}, {"A", 9}, {"C", 5}, {"S", 5}, {"c", 5},
        {"s", 5},     {"N", 0}, {"n", 0},  {"no", 0}, {"Sxxxxxxxxxxxxxxxx", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        auto r = child::run([&] {
            prepare(c.value);
            // What the application set for SIGINT stays with faults only.
            signal(SIGINT, app_plain_handler);
            int result = ut_onsig_install_signal_handlers(1);
            CHILD_CHECK(result == (c.installed ? 1 : 0));
            int count = 0;
            for (int sig : kNine) count += ours_installed(sig) && !disposition_is(sig, app_plain_handler);
            child::note_int("installed", count);
            if (c.installed == 5) CHILD_CHECK(disposition_is(SIGINT, app_plain_handler));
            // A second request, whatever it asks, changes nothing.
            setenv("QERNA_INSTALL_SIG_HANDLERS", "", 1);
            CHILD_CHECK(ut_onsig_install_signal_handlers(1) == (c.installed ? 0 : 1));
        });
        EXPECT_TRUE(r.exited_cleanly()) << r.describe();
        EXPECT_EQ(r.value("installed"), c.installed);
    }
}

TEST(FatalSignals, SecondInstallKeepsTheFirstSavedHandlers) {
    auto r = child::run([] {
        prepare(nullptr);
        signal(SIGSEGV, app_plain_handler);
        CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 1);
        CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 0);
        CHILD_CHECK(ut_onsig_install_signal_handlers(0) == 0);
        CHILD_CHECK(ut_onsig_call_add(cleanup_callback, 0) != nullptr);
        raise(SIGSEGV);  // chained to the application once, and back
        child::note("survived");
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    EXPECT_EQ(r.value("app_sig"), SIGSEGV);
    EXPECT_EQ(r.value("cb_saved"), 1);
}

// A signal the application ignores (SIGHUP under nohup) stays ignored and
// does not become fatal.
TEST(FatalSignals, IgnoredSignalStaysIgnored) {
    auto r = child::run([] {
        prepare(nullptr);
        signal(SIGHUP, SIG_IGN);
        signal(SIGINT, SIG_IGN);
        CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 1);
        CHILD_CHECK(ut_onsig_call_add(cleanup_callback, 0) != nullptr);
        CHILD_CHECK(disposition_is(SIGHUP, SIG_IGN));
        CHILD_CHECK(disposition_is(SIGINT, SIG_IGN));
        CHILD_CHECK(ours_installed(SIGTERM));
        raise(SIGHUP);
        raise(SIGINT);
        child::note("survived");
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    EXPECT_TRUE(r.has("survived"));
    EXPECT_EQ(r.value("cb_sig"), -999999) << "no callback ran";
}

TEST(FatalSignals, AlwaysGenCoreKeepsTheCoreLimit) {
    auto r = child::run([] {
        prepare(nullptr);
        setenv("QERNA_ALWAYS_GEN_CORE", "", 1);
        signal(SIGABRT, abort_reporter);
        CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 1);
        raise(SIGINT);
    });
    EXPECT_TRUE(r.killed_by(SIGABRT)) << r.describe();
    EXPECT_EQ(r.value("core_at_abort"), r.value("core_before"));
}

TEST(FatalSignals, DebugNotes) {
    auto r = child::run([] {
        prepare(nullptr);
        setenv("QERNA_DEBUG", "1", 1);
        signal(SIGSEGV, app_plain_handler);
        CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 1);
        child::note_int("pid", getpid());
        raise(SIGSEGV);  // deferred to the application
        raise(SIGTERM);  // cleaned up
    });
    EXPECT_TRUE(r.killed_by(SIGABRT)) << r.describe();
    const std::string pid = std::to_string(r.value("pid"));
    EXPECT_EQ(r.err, "***** ut_onsig_sig_handler: pid " + pid + " caught signal 11 ignoring (0,1,0,1)...\n"
                     "***** ut_onsig_sig_handler: pid " + pid + " caught signal 15 cleaning up (0,0,1,0)...\n"
                     "NOTE: ut_onsig_sig_handler( sig:15 ): calling abort\n");
    EXPECT_EQ(r.out, "NOTE: ut_want_no_core() called, ulimit set - res: 0\n");
}

TEST(CoreFiles, WantNoCore) {
    struct Case {
        bool always;
        bool debug;
        bool expect_off;
        const char* out;
        const char* err;
    } cases[] = {
        {false, false, true, "", ""},
        {false, true, true, "NOTE: ut_want_no_core() called, ulimit set - res: 0\n", ""},
        {true, false, false, "", ""},
        {true, true, false, "", "NOTE: ut_want_no_core() called, I'm ignoring it!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "always " << c.always << " debug " << c.debug);
        auto r = child::run([&] {
            prepare(nullptr);
            if (c.always) setenv("QERNA_ALWAYS_GEN_CORE", "0", 1);
            if (c.debug) setenv("QERNA_DEBUG", "", 1);
            struct rlimit before, after;
            getrlimit(RLIMIT_CORE, &before);
            ut_want_no_core();
            getrlimit(RLIMIT_CORE, &after);
            child::note_int("soft", static_cast<long>(after.rlim_cur));
            CHILD_CHECK(after.rlim_max == before.rlim_max);
        });
        EXPECT_TRUE(r.exited_cleanly()) << r.describe();
        EXPECT_EQ(r.value("soft"), c.expect_off ? 0 : r.value("core_before"));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

namespace {
int other_callback(int, int32_t, int, int, int, siginfo_t*, void*, int) { return 0; }
}  // namespace

TEST(CleanupRegistry, FourSlotsShared) {
    auto r = child::run([] {
        prepare(nullptr);
        // The semaphore sets hold one slot from the first load on.
        ut_onsig_handle handles[4] = {};
        int taken = 0;
        while (taken < 4 && (handles[taken] = ut_onsig_call_add(other_callback, taken)) != nullptr) ++taken;
        CHILD_CHECK(taken == 3);
        CHILD_CHECK(ut_onsig_call_add(cleanup_callback, 9) == nullptr);
        CHILD_CHECK(ut_onsig_call_add(nullptr, 9) == nullptr);
        ut_onsig_call_del(handles[1], cleanup_callback);  // not the callback it holds
        CHILD_CHECK(ut_onsig_call_add(cleanup_callback, 9) == nullptr);
        ut_onsig_call_del(handles[1], other_callback);
        CHILD_CHECK(ut_onsig_call_add(cleanup_callback, 9) == handles[1]);
        ut_onsig_call_del(nullptr, other_callback);  // a handle of no slot: nothing

        siginfo_t info{};
        int context = 0;
        CHILD_CHECK(ut_onsig_call_now(SIGUSR1, 1, 1, 0, &info, &context) == 0);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    EXPECT_EQ(r.value("cb_sig"), SIGUSR1);
    EXPECT_EQ(r.value("cb_arg"), 9);
    EXPECT_EQ(r.value("cb_foreign"), 1);
    EXPECT_EQ(r.value("cb_saved"), 1);
    EXPECT_EQ(r.value("cb_cleanup"), 0);
    EXPECT_EQ(r.value("cb_high_water"), 3);
}

// The cleanup as a caller may run it directly: with the cleanup flag the
// sets are gone from the system, without it they stay; afterwards the list
// is usable again.
TEST(CleanupRegistry, SemaphoreCleanupActsOnlyWithTheCleanupFlag) {
    auto r = child::run([] {
        prepare(nullptr);
        a_sysv_semaphore s[5] = {};
        for (auto& h : s) CHILD_CHECK(sysv_open_semaphore(&h, 0) == 1);
        ut_onsig_call_now(SIGTERM, 0, 0, 0, nullptr, nullptr);
        CHILD_CHECK(child::set_exists(s[0].set_id) && child::set_exists(s[4].set_id));
        ut_onsig_call_now(SIGTERM, 0, 0, 1, nullptr, nullptr);
        CHILD_CHECK(!child::set_exists(s[0].set_id) && !child::set_exists(s[4].set_id));
        CHILD_CHECK(sysv_list_is_empty() == 1);
        for (auto& h : s) sysv_close_semaphore(&h);  // their sets are gone: nothing
        a_sysv_semaphore fresh{};
        CHILD_CHECK(sysv_open_semaphore(&fresh, 2) == 1);
        CHILD_CHECK(semctl(fresh.set_id, fresh.index, GETVAL) == 2);
        sysv_close_semaphore(&fresh);
        CHILD_CHECK(!child::set_exists(fresh.set_id));
        CHILD_CHECK(sysv_list_is_empty() == 1);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}
