// Running out of memory while a semaphore is opened: the n-th allocation of
// the open fails, for n = 1, 2, ... until the open succeeds. The set entry
// itself is fatal (the guarded allocator's exit); the bitmap fails the open
// cleanly, with no SysV set left behind.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/sem.h>

#include "tasks/tasks_internal.h"
#include "tests/support/test_alloc_hook.h"
#include "tests/tasks/child_process.h"
#include "utils/ut_alloc.h"

namespace {

int g_fail_at = 0;
int g_calls = 0;

void* nth_fails(size_t size) { return ++g_calls == g_fail_at ? nullptr : malloc(size); }
void* realloc_ok(void* block, size_t size) { return realloc(block, size); }

int sets_in_use() {
    struct seminfo info {};
    semctl(0, 0, SEM_INFO, reinterpret_cast<struct seminfo*>(&info));
    return info.semusz;
}

}  // namespace

TEST(TaskAllocation, OpenFailsCleanlyWhenTheBitmapCannotBeHad) {
    bool succeeded = false;
    for (int n = 1; n <= 8 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        auto r = child::run([n] {
            if (!child::own_ipc_namespace()) return;
            testing_alloc::set_hook_result(0);
            setenv("ZRV_MAX_NSEMS", "64", 1);
            horvats_load_unload(1, 0xFFFF);
            static const ut_sys_allocator sys = {nth_fails, realloc_ok};
            g_fail_at = n;
            g_calls = 0;
            ut_alloc_set_system(&sys);
            a_sysv_semaphore s = {-1, -1};
            int opened = sysv_open_semaphore(&s, 0);
            ut_alloc_set_system(nullptr);
            child::note_int("opened", opened);
            if (opened) {
                CHILD_CHECK(sets_in_use() == 1);
                sysv_close_semaphore(&s);
            } else {
                CHILD_CHECK(s.set_id == -1 && s.index == -1);
                CHILD_CHECK(sysv_list_is_empty() == 1);
            }
            CHILD_CHECK(sets_in_use() == 0);
            horvats_load_unload(0, 0xFFFF);
        });
        if (r.has(child::k_no_namespace)) GTEST_SKIP() << "needs an IPC namespace";
        if (n == 1) {
            // The set entry: the process ends with the fatal report.
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.describe();
            EXPECT_EQ(r.out, "Out of memory\n");
            continue;
        }
        EXPECT_TRUE(r.exited_cleanly()) << r.describe();
        succeeded = r.value("opened") == 1;
    }
    EXPECT_TRUE(succeeded);
}
