// Semaphores handed out from shared SysV sets, checked against the kernel
// (IPC_STAT, GETVAL, `ipcs -s`). The set size is fixed once per process, so
// every case runs in a forked child that first takes the ownership over (as
// the client library does in a child without client state).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "horvats9.h"
#include "tests/tasks/child_process.h"

namespace {

long system_semmsl() {
    struct seminfo info {};
    if (semctl(0, 0, SEM_INFO, reinterpret_cast<struct seminfo*>(&info)) < 0) return 1;
    return info.semmsl;
}

long default_set_size() {
    long semmsl = system_semmsl();
    return semmsl < 256 ? semmsl : 256;
}

// In the child: start as the owner of a process with the given ZRV_MAX_NSEMS.
void start(const char* max_nsems) {
    if (max_nsems != nullptr) setenv("ZRV_MAX_NSEMS", max_nsems, 1);
    else unsetenv("ZRV_MAX_NSEMS");
    UnixForkProtection_Reset();
}

a_sysv_semaphore open_one(int initial = 0) {
    a_sysv_semaphore s{};
    CHILD_CHECK(sysv_open_semaphore(&s, initial) == 1);
    CHILD_CHECK(s.set_id > 0);
    return s;
}

int getval(const a_sysv_semaphore& s) { return semctl(s.set_id, s.index, GETVAL); }

}  // namespace

TEST(SysvSemaphores, SetSizeFromTheEnvironment) {
    const long fallback = default_set_size();
    const long semmsl = system_semmsl();
    const std::string above_limit = std::to_string(semmsl + 1);
    struct Case {
        const char* value;
        long expected;
    } cases[] = {
        {nullptr, fallback},            // the system's limit, capped
        {"", fallback},
        {"0", fallback},
        {"-3", fallback},
        {"abc", fallback},
        {"12abc", fallback},
        {"1", 1},
        {"4", 4},
        {"300", semmsl >= 300 ? 300 : 1},  // asks for more than the cap
        {above_limit.c_str(), 1},          // more than the system allows in one set
        {"99999999999", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        auto r = child::run([&] {
            start(c.value);
            a_sysv_semaphore s = open_one();
            child::note_int("id", s.set_id);
            child::note_int("size", child::set_size(s.set_id));
            sysv_close_semaphore(&s);
        });
        EXPECT_TRUE(r.exited_cleanly()) << r.describe();
        EXPECT_EQ(r.value("size"), c.expected);
        EXPECT_FALSE(child::set_exists(static_cast<int>(r.value("id"))));
    }
}

// The first set made in an IPC namespace gets id 0, a valid id that only a
// handle cannot carry. When that set is the size probe, it still proves the
// size: the process must not fall back to one semaphore per set for its life.
TEST(SysvSemaphores, AProbeSetWithIdZeroStillProvesTheSize) {
    struct Case {
        const char* value;
        long expected;  // -1: the system's limit, capped
    } cases[] = {{nullptr, -1}, {"4", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        auto r = child::run([&] {
            if (!child::own_ipc_namespace()) return;
            start(c.value);
            a_sysv_semaphore s = open_one();
            child::note_int("size", child::set_size(s.set_id));
            child::note_int("expected", c.expected > 0 ? c.expected : default_set_size());
            sysv_close_semaphore(&s);
        });
        if (r.has(child::k_no_namespace)) GTEST_SKIP() << "needs an IPC namespace";
        EXPECT_TRUE(r.exited_cleanly()) << r.describe();
        EXPECT_EQ(r.value("size"), r.value("expected"));
    }
}

// A system whose sets are all taken for the moment refuses the probe for a
// reason that has nothing to do with the size: that open fails (the caller
// polls instead), and the next one, with room again, gets full-sized sets.
TEST(SysvSemaphores, ASystemFullForTheMomentLeavesTheSizeOpen) {
    auto r = child::run([] {
        if (!child::own_ipc_namespace()) return;
        if (!child::set_namespace_set_limit(1)) {
            child::note(child::k_no_namespace);
            return;
        }
        int filler = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        CHILD_CHECK(filler >= 0);
        start(nullptr);
        a_sysv_semaphore s{};
        CHILD_CHECK(sysv_open_semaphore(&s, 0) == 0);
        CHILD_CHECK(semctl(filler, 0, IPC_RMID) == 0);
        s = open_one();
        CHILD_CHECK(child::set_size(s.set_id) == default_set_size());
        sysv_close_semaphore(&s);
    });
    if (r.has(child::k_no_namespace)) GTEST_SKIP() << "needs an IPC namespace whose limits can be set";
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// Four to a set: first fit in the first set, full sets move to the back and
// come to the front again when one of theirs is closed.
TEST(SysvSemaphores, SetsFillInOrderAndGoAwayWithTheirLastUser) {
    auto r = child::run([] {
        start("4");
        CHILD_CHECK(sysv_list_is_empty() == 1);
        std::vector<a_sysv_semaphore> first;
        for (int i = 0; i < 4; ++i) first.push_back(open_one());
        for (int i = 0; i < 4; ++i) {
            CHILD_CHECK(first[i].set_id == first[0].set_id);
            CHILD_CHECK(first[i].index == i);
        }
        a_sysv_semaphore fifth = open_one();
        CHILD_CHECK(fifth.set_id != first[0].set_id);
        CHILD_CHECK(fifth.index == 0);
        CHILD_CHECK(sysv_list_is_empty() == 0);

        sysv_close_semaphore(&first[2]);
        a_sysv_semaphore again = open_one();
        CHILD_CHECK(again.set_id == first[0].set_id);
        CHILD_CHECK(again.index == 2);
        first[2] = again;

        child::note_int("set1", first[0].set_id);
        child::note_int("set2", fifth.set_id);
        sysv_close_semaphore(&fifth);
        CHILD_CHECK(!child::set_exists(fifth.set_id));  // at once
        for (auto& s : first) {
            CHILD_CHECK(child::set_exists(first[0].set_id));
            sysv_close_semaphore(&s);
        }
        CHILD_CHECK(!child::set_exists(first[0].set_id));
        CHILD_CHECK(sysv_list_is_empty() == 1);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    for (const char* key : {"set1", "set2"}) {
        int id = static_cast<int>(r.value(key));
        EXPECT_FALSE(child::set_exists(id)) << key;
        EXPECT_FALSE(child::ipcs_lists(id)) << key;
    }
}

TEST(SysvSemaphores, SetSizeOneGivesEverySemaphoreItsOwnSet) {
    auto r = child::run([] {
        start("1");
        a_sysv_semaphore a = open_one();
        a_sysv_semaphore b = open_one();
        CHILD_CHECK(a.set_id != b.set_id);
        CHILD_CHECK(a.index == 0 && b.index == 0);
        CHILD_CHECK(child::set_size(a.set_id) == 1);
        sysv_close_semaphore(&a);
        CHILD_CHECK(!child::set_exists(a.set_id));
        CHILD_CHECK(child::set_exists(b.set_id));
        sysv_close_semaphore(&a);  // again: nothing
        CHILD_CHECK(child::set_exists(b.set_id));
        sysv_close_semaphore(&b);
        CHILD_CHECK(!child::set_exists(b.set_id));
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(SysvSemaphores, InitialValueIsSetAndABadOneGivesNothing) {
    auto r = child::run([] {
        start("4");
        a_sysv_semaphore s = open_one(3);
        CHILD_CHECK(getval(s) == 3);
        sysv_close_semaphore(&s);
        for (int bad : {-1, 32768}) {
            a_sysv_semaphore untouched = {-7, -7};
            CHILD_CHECK(sysv_open_semaphore(&untouched, bad) == 0);
            CHILD_CHECK(untouched.set_id == -7 && untouched.index == -7);
            CHILD_CHECK(sysv_list_is_empty() == 1);  // the set made for it is gone
        }
        CHILD_CHECK(sysv_open_semaphore(nullptr, 0) == 0);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// A second close of the same semaphore must not count a user again: the set
// is still in use by the other semaphore and must stay.
TEST(SysvSemaphores, SecondCloseDoesNotRemoveASetStillInUse) {
    auto r = child::run([] {
        start("4");
        a_sysv_semaphore a = open_one();
        a_sysv_semaphore b = open_one(5);
        sysv_close_semaphore(&a);
        sysv_close_semaphore(&a);
        CHILD_CHECK(child::set_exists(b.set_id));
        CHILD_CHECK(getval(b) == 5);
        a_sysv_semaphore c = open_one();  // takes a's index back
        CHILD_CHECK(c.set_id == b.set_id && c.index == a.index);
        sysv_close_semaphore(&b);
        CHILD_CHECK(child::set_exists(c.set_id));
        sysv_close_semaphore(&c);
        CHILD_CHECK(!child::set_exists(c.set_id));
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(SysvSemaphores, CloseIgnoresHandlesItDidNotGiveOut) {
    auto r = child::run([] {
        start("4");
        a_sysv_semaphore s = open_one();
        sysv_close_semaphore(nullptr);
        a_sysv_semaphore bogus[] = {
            {0, 0}, {-5, 0}, {0x7ffffff0, 0}, {s.set_id, 99}, {s.set_id, -1}, {s.set_id, 1}, {s.set_id, 4},
        };
        for (auto& h : bogus) sysv_close_semaphore(&h);
        CHILD_CHECK(child::set_exists(s.set_id));
        sysv_close_semaphore(&s);
        CHILD_CHECK(!child::set_exists(s.set_id));
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// What the shared-memory transport relies on: another process posts the
// semaphore by its {set id, index}, and the waiter wakes.
TEST(SysvSemaphores, AnotherProcessPostsTheSemaphore) {
    auto r = child::run([] {
        start(nullptr);
        a_sysv_semaphore s = open_one(0);
        pid_t poster = fork();
        if (poster == 0) {
            struct sembuf up = {static_cast<unsigned short>(s.index), 1, 0};
            _exit(semop(s.set_id, &up, 1) == 0 ? 0 : 1);
        }
        struct sembuf down = {static_cast<unsigned short>(s.index), -1, 0};
        struct timespec limit = {10, 0};
        CHILD_CHECK(semtimedop(s.set_id, &down, 1, &limit) == 0);
        int status = 0;
        waitpid(poster, &status, 0);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        sysv_close_semaphore(&s);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// A forked child that ends (its unload runs as it exits) leaves its parent's
// sets alone.
TEST(SysvSemaphores, ChildExitLeavesTheParentsSets) {
    auto r = child::run([] {
        start("4");
        a_sysv_semaphore s = open_one();
        pid_t kid = fork();
        if (kid == 0) {
            child::g_report_fd = -1;
            exit(UnixForkProtection_IsChild() == 1 && sysv_list_is_empty() == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(kid, &status, 0);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        CHILD_CHECK(child::set_exists(s.set_id));
        CHILD_CHECK(getval(s) == 0);
        sysv_close_semaphore(&s);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// The last unload of the owning process removes what is still open.
TEST(SysvSemaphores, OwnerExitRemovesTheSetsLeftOpen) {
    auto r = child::run([] {
        start("2");
        for (int i = 0; i < 3; ++i) child::note_int("id", open_one().set_id);
        a_sysv_semaphore last = open_one();
        child::note_int("last", last.set_id);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    for (const char* key : {"id", "last"}) {
        int id = static_cast<int>(r.value(key));
        EXPECT_GT(id, 0);
        EXPECT_FALSE(child::set_exists(id)) << key;
    }
}

// A process killed by a fatal signal leaves no set behind, whether the
// signal comes from a fault of its own or from another process.
TEST(SysvSemaphores, FatalSignalLeavesNoSetBehind) {
    struct Case {
        const char* what;
        int sig;
        bool from_outside;
    } cases[] = {
        {"SIGSEGV raised", SIGSEGV, false},
        {"SIGTERM from another process", SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = child::run([&] {
            child::default_signals();
            unsetenv("QERNA_INSTALL_SIG_HANDLERS");
            start("4");
            CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 1);
            std::vector<a_sysv_semaphore> open;
            for (int i = 0; i < 5; ++i) open.push_back(open_one());
            child::note_int("set1", open[0].set_id);
            child::note_int("set2", open[4].set_id);
            if (!c.from_outside) raise(c.sig);
            pid_t sender = fork();
            if (sender == 0) {
                kill(getppid(), c.sig);
                _exit(0);
            }
            for (;;) pause();
        });
        EXPECT_TRUE(r.killed_by(SIGABRT)) << r.describe();
        for (const char* key : {"set1", "set2"}) {
            int id = static_cast<int>(r.value(key));
            EXPECT_GT(id, 0);
            EXPECT_FALSE(child::set_exists(id)) << key;
            EXPECT_FALSE(child::ipcs_lists(id)) << key;
        }
    }
}

// The cleanup runs on top of whatever the process is doing, here in the
// middle of opening and closing semaphores. In an IPC namespace of its own
// the kernel's count of sets shows any set left behind.
TEST(SysvSemaphores, FatalSignalInTheMiddleOfChangesLeavesNoSet) {
    auto r = child::run([] {
        if (!child::own_ipc_namespace()) return;
        const int rounds = testing_util::loop_count(100, 1500);
        for (int round = 0; round < rounds; ++round) {
            int ready[2];
            CHILD_CHECK(pipe(ready) == 0);
            pid_t worker = fork();
            if (worker == 0) {
                child::g_report_fd = -1;
                child::default_signals();
                unsetenv("QERNA_INSTALL_SIG_HANDLERS");
                start(round % 2 ? "2" : "1");
                (void)ut_onsig_install_signal_handlers(1);
                (void)!write(ready[1], "r", 1);
                a_sysv_semaphore held[3] = {};
                for (unsigned i = 0;; ++i) {
                    a_sysv_semaphore& s = held[i % 3];
                    sysv_close_semaphore(&s);
                    s = a_sysv_semaphore{};
                    (void)sysv_open_semaphore(&s, 0);
                }
            }
            close(ready[1]);
            char byte;
            CHILD_CHECK(read(ready[0], &byte, 1) == 1);
            close(ready[0]);
            struct timespec pause_for = {0, 100000L + 97000L * (round % 13)};
            nanosleep(&pause_for, nullptr);
            kill(worker, SIGTERM);
            int status = 0;
            waitpid(worker, &status, 0);
            CHILD_CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
            struct seminfo info {};
            CHILD_CHECK(semctl(0, 0, SEM_INFO, reinterpret_cast<struct seminfo*>(&info)) >= 0);
            if (info.semusz != 0) child::note_int("left_after_round", round);
            CHILD_CHECK(info.semusz == 0);
            if (info.semusz != 0) return;
        }
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    if (r.has(child::k_no_namespace)) GTEST_SKIP() << "needs an IPC namespace";
}
