// Every allocation of the first environment failing in turn, each in a
// forked child with a leak check of its own (a program of its own: see
// zrv_test_apart in tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "cmdseq/cs_env.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/odbc_fixture.h"
#include "tests/support/test_util.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

// Every allocation of a first environment (the client environment's start
// included) failing in turn, each in a forked child, since the client's
// start may end the process through the allocator's fatal exit: the call
// fails and leaves nothing running, or succeeds; either way a new
// environment can then be made and freed, and nothing leaked.
TEST(OdbcFirstEnv, EveryFailedAllocation) {
    odbc_test::DriverSettings settings;
    enum { kNotReached = 30, kLeftRunning = 31, kNoSecond = 32, kLeaked = 33, kFailed = 34, kMade = 35 };
    int failed = 0;
    int at = 1;
    testing_util::prepare_forked_leak_checks();
    // Every allocation in the soak; every third in an ordinary run.
    const int stride = testing_util::loop_count(3, 1);
    for (; at < 3000; at += stride) {
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            atexit([] { _exit(1); });
            odbc_env* env = nullptr;
            char message[80] = "";
            SQLRETURN rc;
            bool reached;
            {
                cmdseq_test::FailAt fail(at);
                rc = odbc_env_alloc(&env, message, sizeof message);
                reached = fail.reached();
            }
            int code = rc == SQL_SUCCESS ? kMade : kFailed;
            if (!reached) code = kNotReached;
            if (rc != SQL_SUCCESS && (odbc_client_env() != nullptr || odbc_live_count() != 0 || env != nullptr ||
                                      message[0] == '\0'))
                code = kLeftRunning;
            if (rc == SQL_SUCCESS) (void)odbc_env_free(env);
            odbc_env* again = nullptr;
            if (odbc_env_alloc(&again, message, sizeof message) != SQL_SUCCESS || odbc_env_free(again) != SQL_SUCCESS)
                code = kNoSecond;
            if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) code = kLeaked;
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << at;
        const int code = WEXITSTATUS(status);
        if (code == kNotReached) break;
        ASSERT_TRUE(code == 1 || code == kFailed || code == kMade) << "allocation " << at << " gave " << code;
        if (code == kFailed) ++failed;
    }
    EXPECT_LT(at, 3000);
    EXPECT_GT(failed, 0);
}
