// A connect with every allocation failing in turn, each in a forked child:
// whatever fails, the call reports it (a negative code and result 0, or the
// guarded allocator's fatal exit), a connection the server accepted is
// ended again when its record cannot be made (-876), the context holds no
// record without a connection, and nothing leaks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "esql/esql.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/esql/rig/esql_rig.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using esqltest::Sandbox;
using esqltest::Server;

TEST(ConnectFailures, EveryFailedAllocationOfAConnectIsReportedAndLeavesNothing) {
    Sandbox sandbox;
    Server server("failing");
    ASSERT_TRUE(server.started());
    const std::string text = server.dba("CON=tried");
    enum { kConnected = 10, kFailed = 11, kNoRecord = 12, kNotReached = 40, kBroken = 41, kLeaked = 42 };
    int no_record = 0;
    bool saw_failed = false;
    const int limit = testing_util::loop_count(4000, 20000);
    int at = 1;
    for (; at < limit; ++at) {
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            atexit([] { _exit(1); });
            SQLCA ca{};
            if (db_init(&ca) != 1) _exit(kBroken);
            a_sqlca_context* ctx = db_lookup_context(&ca);
            int made = 0;
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                made = db_string_connect(&ca, text.c_str());
                reached = fail.reached();
            }
            int code = kBroken;
            a_db_conn_record* record = db_find_connection(ctx, "tried");
            if (!reached) code = kNotReached;
            else if (made == 1 && ca.code >= 0 && record != nullptr && record->conn == ctx->current_conn)
                code = kConnected;
            else if (made == 0 && ca.code == -876 && record == nullptr && ctx->current_conn == nullptr)
                code = kNoRecord;
            else if (made == 0 && ca.code < 0 && record == nullptr && ctx->current_conn == nullptr)
                code = kFailed;
            if (db_fini(&ca) != 1) code = kBroken;
            if (code < kNotReached && __lsan_do_recoverable_leak_check != nullptr &&
                __lsan_do_recoverable_leak_check() != 0)
                code = kLeaked;
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << at;
        const int code = WEXITSTATUS(status);
        if (code == kNotReached) break;
        ASSERT_TRUE(code == 1 || code == kConnected || code == kFailed || code == kNoRecord)
            << "allocation " << at << " gave " << code;
        no_record += code == kNoRecord ? 1 : 0;
        saw_failed |= code == kFailed;
    }
    EXPECT_LT(at, limit);
    EXPECT_TRUE(saw_failed);
    EXPECT_GT(no_record, 0);
    // Among the -876 outcomes, those where the server had accepted the
    // connection and only its record could not be made ended it with a
    // disconnect (connections with a record were dropped by db_fini,
    // without one).
    const int disconnects = server.count_log(" disconnect");
    EXPECT_GT(disconnects, 0);
    EXPECT_LE(disconnects, no_record);
}

}  // namespace
