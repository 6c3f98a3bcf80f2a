// What libhorvats9.so does when it is loaded and unloaded, seen through
// dlopen/dlclose of the real library in a forked process per case (this
// program does not link the library, so every dlopen is a real first load).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/sem.h>

#include <string>

#include "horvats9.h"
#include "tests/tasks/child_process.h"

namespace {

const std::string kLibrary = std::string(ZRV_LIB_DIR) + "/libhorvats9.so";

// The library's interface, bound by name from one handle.
struct Library {
    void* handle = nullptr;
    decltype(&sysv_open_semaphore) open_semaphore = nullptr;
    decltype(&sysv_close_semaphore) close_semaphore = nullptr;
    decltype(&sysv_list_is_empty) list_is_empty = nullptr;
    decltype(&UnixForkProtection_IsChild) is_child = nullptr;
    decltype(&UnixForkProtection_Reset) reset = nullptr;
    decltype(&ut_onsig_install_signal_handlers) install_handlers = nullptr;

    bool load() {
        handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            child::note(std::string("dlopen: ") + dlerror());
            return false;
        }
        bind(open_semaphore, "sysv_open_semaphore");
        bind(close_semaphore, "sysv_close_semaphore");
        bind(list_is_empty, "sysv_list_is_empty");
        bind(is_child, "UnixForkProtection_IsChild");
        bind(reset, "UnixForkProtection_Reset");
        bind(install_handlers, "ut_onsig_install_signal_handlers");
        return true;
    }
    template <class F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        CHILD_CHECK(f != nullptr);
    }
    void unload() {
        CHILD_CHECK(dlclose(handle) == 0);
        handle = nullptr;
    }
};

bool mapped() {
    void* h = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

void app_handler(int sig) { child::note_int("app_sig", sig); }

}  // namespace

TEST(TaskLibraryLoad, LoadAndUnloadTwice) {
    auto r = child::run([] {
        setenv("ZRV_MAX_NSEMS", "4", 1);
        for (int round = 0; round < 2; ++round) {
            Library lib;
            if (!lib.load()) return;
            CHILD_CHECK(lib.list_is_empty() == 1);
            CHILD_CHECK(lib.is_child() == 0);  // the load recorded this process
            a_sysv_semaphore s{};
            CHILD_CHECK(lib.open_semaphore(&s, 0) == 1);
            CHILD_CHECK(s.index == 0);  // a fresh list each time
            CHILD_CHECK(child::set_exists(s.set_id));
            CHILD_CHECK(lib.list_is_empty() == 0);
            lib.unload();
            CHILD_CHECK(!mapped());
            // The last unload removed what was still open.
            CHILD_CHECK(!child::set_exists(s.set_id));
        }
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(TaskLibraryLoad, TeardownAtTheLastOfTwoUnloads) {
    auto r = child::run([] {
        Library first, second;
        if (!first.load() || !second.load()) return;
        a_sysv_semaphore s{};
        CHILD_CHECK(first.open_semaphore(&s, 0) == 1);
        second.unload();
        CHILD_CHECK(child::set_exists(s.set_id));
        CHILD_CHECK(first.list_is_empty() == 0);
        first.unload();
        CHILD_CHECK(!child::set_exists(s.set_id));
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// A forked child that unloads the library leaves the parent's sets alone,
// and the parent goes on using them.
TEST(TaskLibraryLoad, ChildUnloadKeepsTheParentsState) {
    auto r = child::run([] {
        Library lib;
        if (!lib.load()) return;
        a_sysv_semaphore s{};
        CHILD_CHECK(lib.open_semaphore(&s, 1) == 1);
        pid_t kid = fork();
        if (kid == 0) {
            int ok = lib.is_child() == 1;
            lib.unload();
            ok = ok && child::set_exists(s.set_id);
            child::g_report_fd = -1;
            exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(kid, &status, 0);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        CHILD_CHECK(lib.is_child() == 0);
        CHILD_CHECK(child::set_exists(s.set_id));
        CHILD_CHECK(semctl(s.set_id, s.index, GETVAL) == 1);
        lib.close_semaphore(&s);
        CHILD_CHECK(!child::set_exists(s.set_id));
        lib.unload();
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// Once the library is unloaded its handler code is gone: the handlers it
// installed are put back exactly as they were, and a signal afterwards gets
// the application's handler or its default action.
TEST(TaskLibraryLoad, UnloadPutsTheSignalHandlersBack) {
    struct Case {
        int sig;
        bool app_handler;
    } cases[] = {{SIGTERM, true}, {SIGINT, false}, {SIGSEGV, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        auto r = child::run([&] {
            child::default_signals();
            unsetenv("QERNA_INSTALL_SIG_HANDLERS");
            if (c.app_handler) signal(c.sig, app_handler);
            Library lib;
            if (!lib.load()) return;
            CHILD_CHECK(lib.install_handlers(1) == 1);
            struct sigaction now;
            sigaction(c.sig, nullptr, &now);
            CHILD_CHECK(now.sa_handler != (c.app_handler ? app_handler : SIG_DFL));
            lib.unload();
            CHILD_CHECK(!mapped());
            sigaction(c.sig, nullptr, &now);
            CHILD_CHECK(now.sa_handler == (c.app_handler ? app_handler : SIG_DFL));
            raise(c.sig);
            child::note("survived");
        });
        if (c.app_handler) {
            EXPECT_TRUE(r.exited_cleanly()) << r.describe();
            EXPECT_EQ(r.value("app_sig"), c.sig);
        } else {
            EXPECT_TRUE(r.killed_by(c.sig)) << r.describe();
        }
    }
}

// An application that put its handler on top of ours and later puts back
// what it found leaves our handler's address in place after the library is
// gone. A copy loaded again (mostly at the same address) must not take that
// address for an earlier handler of the application's and leave it behind
// at its own unload.
TEST(TaskLibraryLoad, AHandlerLeftBehindIsNotPutBackByTheNextCopy) {
    auto r = child::run([] {
        child::default_signals();
        unsetenv("QERNA_INSTALL_SIG_HANDLERS");
        Library lib;
        if (!lib.load()) return;
        CHILD_CHECK(lib.install_handlers(1) == 1);
        struct sigaction app {}, below, now;
        app.sa_handler = app_handler;
        sigaction(SIGTERM, &app, &below);
        lib.unload();
        sigaction(SIGTERM, &below, nullptr);

        if (!lib.load()) return;
        CHILD_CHECK(lib.install_handlers(1) == 1);
        sigaction(SIGTERM, nullptr, &now);
        const bool same_address = now.sa_sigaction == below.sa_sigaction;
        lib.unload();
        CHILD_CHECK(!mapped());
        sigaction(SIGTERM, nullptr, &now);
        if (same_address) CHILD_CHECK(now.sa_handler == SIG_DFL);
        child::note("checked");
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    EXPECT_TRUE(r.has("checked")) << r.describe();
}

// Loading creates no SysV set: in an IPC namespace of its own the kernel
// counts none after the load, one set after the first open, none after the
// unload.
TEST(TaskLibraryLoad, LoadingCreatesNoSet) {
    auto r = child::run([] {
        if (!child::own_ipc_namespace()) return;
        auto sets_in_use = [] {
            struct seminfo info {};
            semctl(0, 0, SEM_INFO, reinterpret_cast<struct seminfo*>(&info));
            return info.semusz;
        };
        Library lib;
        if (!lib.load()) return;
        CHILD_CHECK(sets_in_use() == 0);
        a_sysv_semaphore s{};
        CHILD_CHECK(lib.open_semaphore(&s, 0) == 1);
        CHILD_CHECK(sets_in_use() == 1);
        lib.unload();
        CHILD_CHECK(sets_in_use() == 0);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    if (r.has(child::k_no_namespace)) GTEST_SKIP() << "needs an IPC namespace";
}
