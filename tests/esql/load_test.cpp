// The library's load-time work with its actions counted instead of run, and
// its low-memory hook and memory calls with the allocator's failures under
// the test's control: the first load records the owner, runs the load hook
// and installs the signal handlers once; only the last unload runs the
// unload hook, never in a forked child; DBAlloc(0) asks nothing of the hook.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "esql/esql.h"
#include "tests/support/test_alloc_hook.h"

namespace {

struct Counts {
    int owner = 0, load = 0, install = 0, unload = 0, install_flag = -1;
    bool child = false;
};
Counts g_counts;

const a_db_load_actions kCounted = {
    [] { return ++g_counts.owner; },
    [] { ++g_counts.load; },
    [](int flag) {
        g_counts.install_flag = flag;
        return ++g_counts.install;
    },
    [] { return g_counts.child ? 1 : 0; },
    [] { ++g_counts.unload; },
};

TEST(LoadHooks, TheFirstLoadAndTheLastUnloadActOnce) {
    g_counts = Counts{};
    const int base = db_library_loads();  // this program links no library that loads it
    ASSERT_EQ(base, 0);
    db_library_load(&kCounted);
    db_library_load(&kCounted);
    EXPECT_EQ(db_library_loads(), 2);
    EXPECT_EQ(g_counts.owner, 1);
    EXPECT_EQ(g_counts.load, 1);
    EXPECT_EQ(g_counts.install, 1);
    EXPECT_EQ(g_counts.install_flag, 1);
    db_library_unload(&kCounted);
    EXPECT_EQ(g_counts.unload, 0);
    db_library_unload(&kCounted);
    EXPECT_EQ(g_counts.unload, 1);
    db_library_unload(&kCounted);  // more unloads than loads change nothing
    EXPECT_EQ(g_counts.unload, 1);
    EXPECT_EQ(db_library_loads(), 0);
    // Loaded again after the last unload: a first load again.
    db_library_load(&kCounted);
    EXPECT_EQ(g_counts.load, 2);
    db_library_unload(&kCounted);
}

TEST(LoadHooks, AForkedChildSkipsTheUnloadHook) {
    g_counts = Counts{};
    db_library_load(&kCounted);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        g_counts.child = true;
        db_library_unload(&kCounted);
        _exit(g_counts.unload == 0 && db_library_loads() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    db_library_unload(&kCounted);
    EXPECT_EQ(g_counts.unload, 1);
}

TEST(Memory, ZeroBytesAskNothingOfTheHookAndAFailureAsksItOnce) {
    testing_alloc::set_hook_result(0);
    {
        testing_alloc::FailingAllocator failing(100);
        EXPECT_EQ(DBAlloc(0), nullptr);
        EXPECT_EQ(DBRealloc(nullptr, 0), nullptr);
        EXPECT_EQ(failing.calls(), 0);
        EXPECT_EQ(testing_alloc::hook_calls(), 0);
        // A failure with memory nobody can give back: NULL after one hook call.
        EXPECT_EQ(DBAlloc(32), nullptr);
        EXPECT_EQ(testing_alloc::hook_calls(), 1);
        EXPECT_EQ(DBRealloc(nullptr, 32), nullptr);
        EXPECT_EQ(testing_alloc::hook_calls(), 2);
    }
    {
        // The hook gives memory back: the second try succeeds.
        testing_alloc::set_hook_result(1);
        testing_alloc::FailingAllocator failing(1);
        void* block = DBAlloc(32);
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(testing_alloc::hook_calls(), 1);
        EXPECT_EQ(failing.calls(), 2);
        DBFree(block);
    }
    testing_alloc::set_hook_result(0);
}

}  // namespace
