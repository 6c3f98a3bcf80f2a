// The task library's load counting and teardown, driven directly on the
// static library (the shared library's constructor and destructor make
// exactly these calls).
#include <gtest/gtest.h>

#include "tasks/tasks_internal.h"
#include "tests/tasks/child_process.h"

namespace {

constexpr int kPriority = 0xFFFF;

}  // namespace

TEST(TaskLifecycle, FirstLoadWorkOnceTeardownAtTheLastUnload) {
    auto r = child::run([] {
        setenv("ZRV_MAX_NSEMS", "4", 1);
        CHILD_CHECK(sysv_list_is_empty() == 0);  // no list before the first load
        CHILD_CHECK(ut_onsig_install_signal_handlers(1) == 0);  // not initialised yet
        horvats_load_unload(1, kPriority);
        horvats_load_unload(1, kPriority);
        CHILD_CHECK(sysv_list_is_empty() == 1);
        CHILD_CHECK(UnixForkProtection_IsChild() == 0);
        a_sysv_semaphore s{};
        CHILD_CHECK(sysv_open_semaphore(&s, 0) == 1);

        horvats_load_unload(0, kPriority);
        CHILD_CHECK(child::set_exists(s.set_id));
        CHILD_CHECK(sysv_list_is_empty() == 0);
        horvats_load_unload(0, kPriority);
        CHILD_CHECK(!child::set_exists(s.set_id));
        CHILD_CHECK(sysv_list_is_empty() == 0);  // the list is gone
        a_sysv_semaphore none{};
        CHILD_CHECK(sysv_open_semaphore(&none, 0) == 0);

        // An unload too many does nothing; a new first load starts afresh.
        horvats_load_unload(0, kPriority);
        horvats_load_unload(1, kPriority);
        CHILD_CHECK(sysv_list_is_empty() == 1);
        horvats_load_unload(0, kPriority);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(TaskLifecycle, OtherArgumentsDoNothing) {
    auto r = child::run([] {
        horvats_load_unload(1, 0);
        horvats_load_unload(2, kPriority);
        CHILD_CHECK(sysv_list_is_empty() == 0);
        horvats_load_unload(1, kPriority);
        a_sysv_semaphore s{};
        CHILD_CHECK(sysv_open_semaphore(&s, 0) == 1);
        horvats_load_unload(0, 0);
        horvats_load_unload(-1, kPriority);
        CHILD_CHECK(child::set_exists(s.set_id));
        horvats_load_unload(0, kPriority);
        CHILD_CHECK(!child::set_exists(s.set_id));
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// A forked child's last unload drops its copy of the list (nothing leaks)
// and removes no set; the signal cleanup is unregistered with it.
TEST(TaskLifecycle, ChildUnloadForgetsWithoutRemoving) {
    auto r = child::run([] {
        horvats_load_unload(1, kPriority);
        a_sysv_semaphore s{};
        CHILD_CHECK(sysv_open_semaphore(&s, 0) == 1);
        pid_t kid = fork();
        if (kid == 0) {
            horvats_load_unload(0, kPriority);
            ut_onsig_call_now(SIGTERM, 0, 0, 1, nullptr, nullptr);  // no cleanup left to run
            _exit(child::set_exists(s.set_id) ? 0 : 1);
        }
        int status = 0;
        waitpid(kid, &status, 0);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        CHILD_CHECK(child::set_exists(s.set_id));
        horvats_load_unload(0, kPriority);
        CHILD_CHECK(!child::set_exists(s.set_id));
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(TaskLifecycle, CompareAndSet) {
    int32_t word = 5;
    int32_t expected = 4;
    EXPECT_EQ(sysv_compare_and_set(&word, &expected, 9), 0);
    EXPECT_EQ(expected, 5);
    EXPECT_EQ(word, 5);
    EXPECT_EQ(sysv_compare_and_set(&word, &expected, 9), 1);
    EXPECT_EQ(word, 9);
}
