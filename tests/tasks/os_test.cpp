// The single-threaded OS_ interface and fork protection, through the real
// libhorvats9.so.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>

#include "horvats9.h"
#include "tests/tasks/child_process.h"

namespace {

int g_thread_runs = 0;
void thread_body(void*) { ++g_thread_runs; }

}  // namespace

TEST(OsInterface, RootPidIsRecordedOnceUntilReset) {
    OS_ResetRootPid();
    EXPECT_EQ(OS_GetRootPid(), getpid());
    OS_SetRootPid(4);
    OS_SetRootPid(5);
    EXPECT_EQ(OS_GetRootPid(), 4);
    OS_ResetRootPid();
    OS_SetRootPid(5);
    EXPECT_EQ(OS_GetRootPid(), 5);
    OS_ResetRootPid();

    // With none recorded a forked child answers its own id.
    auto r = child::run([] { CHILD_CHECK(OS_GetRootPid() == getpid()); });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(OsInterface, EngineName) {
    EXPECT_EQ(OS_IsEngineName("srv"), 0);  // nothing recorded yet
    OS_SetEngineName("srv");
    EXPECT_EQ(OS_IsEngineName("srv"), 1);
    EXPECT_EQ(OS_IsEngineName("srv2"), 0);
    EXPECT_EQ(OS_IsEngineName("sr"), 0);
    EXPECT_EQ(OS_IsEngineName(nullptr), 0);
    OS_SetEngineName("");
    EXPECT_EQ(OS_IsEngineName("srv"), 0);
    EXPECT_EQ(OS_IsEngineName(""), 0);

    std::string longest(OS_ENGINE_NAME_MAX, 'e');
    OS_SetEngineName(longest.c_str());
    EXPECT_EQ(OS_IsEngineName(longest.c_str()), 1);
    // Too long to record: not recorded at all, so no shorter name matches.
    std::string too_long = longest + "x";
    OS_SetEngineName(too_long.c_str());
    EXPECT_EQ(OS_IsEngineName(too_long.c_str()), 0);
    EXPECT_EQ(OS_IsEngineName(longest.c_str()), 0);
    OS_SetEngineName(nullptr);
}

TEST(OsInterface, SingleThreadedCallsAnswerConstants) {
    OS_Init();
    EXPECT_EQ(OS_Begin_Thread_Attachable(thread_body, nullptr), 0);
    EXPECT_EQ(g_thread_runs, 0);  // no thread started, the body never runs
    EXPECT_EQ(OS_Me(), 0);
    EXPECT_EQ(OS_Attach_Thread(), 0);
    EXPECT_EQ(OS_Wait(nullptr, 1000), 0);
    EXPECT_EQ(OS_WaitEx(nullptr, 1000, 0), 0);
    EXPECT_EQ(OS_WaitOnThreadTermination(1, 1000), 0);
    OS_Wakeup(nullptr);
    OS_Mutex mutex{};
    OS_MutexInit(&mutex);
    EXPECT_EQ(OS_MutexGet(&mutex), 0);
    EXPECT_EQ(OS_MutexTryGet(&mutex), 1);  // nothing is locked
    OS_MutexGive(&mutex);
    OS_MutexFini(&mutex);
    OS_GetTmpCleanerMutex();
    OS_GiveTmpCleanerMutex();
    EXPECT_EQ(OS_SetRunningAsEngine(7), 7);
    OS_Fini();
}

TEST(OsInterface, ThreadLocalSlotHoldsAWholePointer) {
    int object = 0;
    void* high = reinterpret_cast<void*>(uintptr_t{0x7ffd12345678});
    EXPECT_EQ(OS_SetTLS(3, high), high);
    EXPECT_EQ(OS_GetTLS(), high);
    EXPECT_EQ(OS_SetTLS(0, &object), &object);
    EXPECT_EQ(OS_GetTLS(), &object);
    OS_SetTLS(0, nullptr);
}

TEST(ForkProtection, ChildIsRecognisedAndReset) {
    EXPECT_EQ(UnixForkProtection_IsChild(), 0);
    auto r = child::run([] {
        CHILD_CHECK(UnixForkProtection_IsChild() == 1);
        // Another library's first load does not move the owner.
        UnixForkProtection_Init();
        CHILD_CHECK(UnixForkProtection_IsChild() == 1);
        UnixForkProtection_Reset();
        CHILD_CHECK(UnixForkProtection_IsChild() == 0);
        // And a grandchild is again a child of the new owner.
        pid_t grandchild = fork();
        if (grandchild == 0) _exit(UnixForkProtection_IsChild() == 1 ? 0 : 1);
        int status = 0;
        waitpid(grandchild, &status, 0);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    EXPECT_EQ(UnixForkProtection_IsChild(), 0);
}
