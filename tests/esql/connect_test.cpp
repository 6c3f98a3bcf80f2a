// A connect with every allocation failing in turn, each in a forked child:
// whatever fails, the call reports it (a negative code and result 0, or the
// guarded allocator's fatal exit), a connection the server accepted is
// ended again when its record cannot be made (-876), the context holds no
// record without a connection, and nothing leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "esql/esql.h"
#include "tests/esql/fail_loop.h"
#include "tests/esql/rig/esql_rig.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;

TEST(ConnectFailures, EveryFailedAllocationOfAConnectIsReportedAndLeavesNothing) {
    Sandbox sandbox;
    Server server("failing");
    ASSERT_TRUE(server.started());
    const std::string text = server.dba("CON=tried");
    enum { kConnected = 10, kFailed = 11, kNoRecord = 12, kBroken = 30 };
    const std::vector<int> codes =
        esqltest::each_failed_allocation(testing_util::loop_count(4000, 20000), [&](int at) {
            SQLCA ca{};
            if (db_init(&ca) != 1) return static_cast<int>(kBroken);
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
            if (made == 1 && ca.code >= 0 && record != nullptr && record->conn == ctx->current_conn)
                code = kConnected;
            else if (made == 0 && ca.code == -876 && record == nullptr && ctx->current_conn == nullptr)
                code = kNoRecord;
            else if (made == 0 && ca.code < 0 && record == nullptr && ctx->current_conn == nullptr)
                code = kFailed;
            if (db_fini(&ca) != 1) code = kBroken;
            return reached ? code : esqltest::kNotReached;
        });
    int no_record = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_TRUE(codes[i] == esqltest::kFatalExit || codes[i] == kConnected || codes[i] == kFailed ||
                    codes[i] == kNoRecord)
            << "allocation " << i + 1 << " gave " << codes[i];
        no_record += codes[i] == kNoRecord ? 1 : 0;
    }
    EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<int>(kFailed)), codes.end());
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
