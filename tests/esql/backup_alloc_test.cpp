// A block read of db_backup with each of its allocations failing in turn:
// the call ends with -876 (the connection dropped) or reads the block, and
// leaves nothing allocated behind (the leak check of each run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "esql/esql.h"
#include "tests/esql/fail_loop.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

// Each round starts its own client and connection, reads one block while allocation number "at"
// fails, and sorts the outcome into a code; the assertions after the loop judge the collected
// codes.
TEST(FailingAllocations, ABlockReadEndsCleanly) {
    Sandbox sandbox;
    Server server("failblock", {"-zr-backup-block", "2048"});
    ASSERT_TRUE(server.started());
    const std::string text = server.dba();
    enum { kRead = 10, kNoMemory = 11, kBroken = 30 };
    const std::vector<int> codes =
        esqltest::each_failed_allocation(testing_util::loop_count(400, 2000), [&](int at) {
            SQLCA ca{};
            // Starting and connecting come before FailAt, so the allocations that are counted and
            // failed belong to db_backup and not to the connect.
            if (db_init(&ca) != 1 || db_string_connect(&ca, text.c_str()) != 1) return static_cast<int>(kBroken);
            // The 12 extra bytes hold the fields of sqlda_long ahead of the data, which leaves
            // room for a full block of 2048.
            std::vector<char> buffer(2048 + 12);
            auto* words = reinterpret_cast<sqlda_long*>(buffer.data());
            words->buffer_size = words->stored_length = 2048;
            // Starts at 9 so that the check for 0 below shows that the call wrote the indicator.
            int16_t indicator = 9;
            Sqlda area = sqlda(1);
            set_var(area.get(), 0, SQLDA_LONGVARBINARY, 0, buffer.data());
            area->var[0].indicator = &indicator;
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                db_backup(&ca, 3, 0, 0, area.get());
                reached = fail.reached();
            }
            int code = kBroken;
            if (ca.code == 0 && indicator == 0 && words->stored_length > 0) code = kRead;
            else if (ca.code == -876) code = kNoMemory;
            // A client that does not end properly overrides even a good read.
            if (db_fini(&ca) != 1) code = kBroken;
            return reached ? code : static_cast<int>(esqltest::kNotReached);
        });
    ASSERT_FALSE(codes.empty());
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_TRUE(codes[i] == kRead || codes[i] == kNoMemory || codes[i] == esqltest::kFatalExit)
            << "allocation " << i + 1 << " gave " << codes[i];
    // Without this, a run in which no failure ever came back as -876 would pass too.
    EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<int>(kNoMemory)), codes.end());
}

}  // namespace
