// Fetching narrow rows through a cursor allocates nothing per row: once the
// first fetches have bound the receivers and the row cache has grown to
// the size its prefetches settle at, every later row, one at a time or as
// arrays, comes through what is already there (the guarded family's
// system allocator counts the calls).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>
#include <string>

#include "esql/esql.h"
#include "tests/esql/fail_loop.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "utils/ut_alloc.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

// Shared by the two counting functions and Counting, which sets it back to 0 at the start of each
// scope.
int g_calls = 0;
void* counting_malloc(size_t size) {
    ++g_calls;
    return malloc(size);
}
// A realloc counts as one call even when the block stays in place, so growth of an existing buffer
// shows up as well.
void* counting_realloc(void* block, size_t size) {
    ++g_calls;
    return realloc(block, size);
}

// Counts the guarded family's calls to the system allocator in its scope.
struct Counting {
    Counting() {
        // Static because its address is handed to ut_alloc_set_system and has to stay valid after
        // the constructor returns.
        static const ut_sys_allocator sys = {counting_malloc, counting_realloc};
        g_calls = 0;
        ut_alloc_set_system(&sys);
    }
    ~Counting() { ut_alloc_set_system(nullptr); }
};

// Both cases run the same way: prepare and open, warm up with 20 fetches, count allocations over
// 150 more, then close the cursor and drop the statement, so that the next case can use the cursor
// name again.
TEST(CursorAllocations, NarrowRowsAfterTheFirstFetchAllocateNothing) {
    Sandbox sandbox;
    Server server("cursor_alloc");
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
    dbpp_execute_imm(&ca, "CREATE TABLE narrow(id INT)");
    // The recursion starts at 1 and stops adding at 2000, so the ids are 1 to 2000 without gaps
    // and an id is also the row's position in the ordered result.
    dbpp_execute_imm(&ca, "INSERT INTO narrow WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                          "WHERE x < 2000) SELECT x FROM n");
    ASSERT_EQ(ca.code, 0);
    struct Case {
        const char* what;
        int rows;  // per fetch
    };
    for (const Case& t : {Case{"one at a time", 1}, Case{"arrays of 10", 10}}) {
        // The statement has no name; n identifies it to the open and to the drop at the end of the
        // case.
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, "SELECT id FROM narrow ORDER BY id", nullptr, 0);
        dbpp_open(&ca, "narrow_rows", nullptr, nullptr, &n, nullptr, 0, 0, 0);
        ASSERT_EQ(ca.code, 0);
        int values[10] = {};
        Sqlda out = sqlda(t.rows);
        // One variable for each row, since the query has a single column: arrays of 10 use ten
        // variables pointing at values[0] to values[9].
        for (int i = 0; i < t.rows; ++i) set_var(out.get(), i, SQLDA_INT, 4, &values[i]);
        auto fetch = [&]() {
            if (t.rows == 1) dbpp_fetch(&ca, "narrow_rows", 0, 1, out.get(), 0, 0);
            else dbpp_fetch_array(&ca, "narrow_rows", 0, 1, out.get(), 0, 0, t.rows);
        };
        // The cache is made at the first prefetch and grows once after it.
        for (int i = 0; i < 20; ++i) fetch();
        ASSERT_EQ(ca.code, 0);
        int calls = 0;
        // After the warm-up this is 20 for single rows and 200 for arrays of 10.
        int last = values[t.rows - 1];
        {
            Counting counting;
            // Stops at the first code other than 0, so that the check after the loop sees that
            // code and not the result of a later fetch.
            for (int i = 0; i < 150 && ca.code == 0; ++i) {
                fetch();
                last = values[t.rows - 1];
            }
            calls = g_calls;
        }
        EXPECT_EQ(ca.code, 0) << t.what;
        // 20 warm-up and 150 counted fetches make 170, so the last id is 170 for single rows and
        // 1700 for arrays of 10. Both stay below the 2000 rows of the table; a skipped row or a
        // short array would give another id.
        EXPECT_EQ(last, 170 * t.rows) << t.what;
        EXPECT_EQ(calls, 0) << t.what;
        dbpp_close(&ca, "narrow_rows");
        dbpp_dropstmt(&ca, nullptr, nullptr, &n);
    }
    dbpp_disconnect(&ca, nullptr);
    EXPECT_EQ(db_fini(&ca), 1);
}

// Declare, open, fetch (rows, an array, a long value in a piece) and close
// with each allocation failing in turn: every call gives 0, 100 or -876,
// nothing leaks (the loop's leak check) and the client still ends cleanly.
TEST(CursorAllocations, EachFailingAllocationEndsTheFlowCleanly) {
    Sandbox sandbox;
    Server server("cursor_failing");
    ASSERT_TRUE(server.started());
    const std::string text = server.dba();
    {
        // The table is made once, through a connection that is gone before the loop starts; each
        // round then opens its own.
        SQLCA ca{};
        ASSERT_EQ(db_init(&ca), 1);
        ASSERT_EQ(db_string_connect(&ca, text.c_str()), 1);
        dbpp_execute_imm(&ca, "CREATE TABLE t(id INT, note TEXT)");
        // zeroblob(200) gives 400 hex digits, and each 00 pair becomes ab, so every note has 400
        // characters: more than the 16-byte receivers or the 64-byte piece below can hold.
        dbpp_execute_imm(&ca, "INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                              "WHERE x < 30) SELECT x, replace(hex(zeroblob(200)), '00', 'ab') FROM n");
        ASSERT_EQ(ca.code, 0);
        // The rounds read through other connections, so the rows have to be committed before this
        // one ends.
        dbpp_commit(&ca, 0);
        dbpp_disconnect(&ca, nullptr);
        EXPECT_EQ(db_fini(&ca), 1);
    }
    enum { kDone = 10, kNoMemory = 11, kBroken = 30 };
    const std::vector<int> codes =
        esqltest::each_failed_allocation(testing_util::loop_count(300, 2000), [&](int at) {
            SQLCA ca{};
            if (db_init(&ca) != 1 || db_string_connect(&ca, text.c_str()) != 1) return static_cast<int>(kBroken);
            int16_t n = 0;
            dbpp_prepare(&ca, nullptr, nullptr, &n, "SELECT id, note FROM t ORDER BY id", nullptr, 0);
            // The prepare runs before FailAt, so its allocations are not among those failed, and
            // an error here means that the round itself is broken.
            if (ca.code != 0) return static_cast<int>(kBroken);
            int ids[4] = {};
            char notes[4][16] = {};
            // Four rows of two columns, row after row: row r has its id in variable 2r and its
            // note in 2r + 1, so row 3 uses variables 6 and 7.
            Sqlda out = sqlda(8);
            for (int r = 0; r < 4; ++r) {
                set_var(out.get(), 2 * r, SQLDA_INT, 4, &ids[r]);
                set_var(out.get(), 2 * r + 1, SQLDA_TEXT, sizeof notes[r], notes[r]);
            }
            char piece_bytes[12 + 64];
            auto* piece = reinterpret_cast<sqlda_long*>(piece_bytes);
            Sqlda long_area = sqlda(1);
            set_var(long_area.get(), 0, SQLDA_LONGVARTEXT, 0, piece);
            int code = kDone;
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                auto step = [&](const std::function<void()>& call) {
                    // The first step that fails ends the flow and the later ones are skipped, the
                    // close among them. A cursor that is open by then is left for db_fini to deal
                    // with, which is part of what the leak check covers.
                    if (code != kDone) return;
                    call();
                    if (ca.code == -876) code = kNoMemory;
                    else if (ca.code != 0 && ca.code != 100 && ca.code != 101) code = kBroken;
                };
                step([&] { dbpp_declare(&ca, "failing", nullptr, nullptr, &n, 0); });
                // No statement is passed here, because the declare has already tied the cursor to
                // n.
                step([&] { dbpp_open(&ca, "failing", nullptr, nullptr, nullptr, nullptr, 0, 0, 0); });
                // With a count of 2 only the first row's pair of variables takes part; the array
                // fetch raises it to 8 for four rows of two columns.
                step([&] { out->count = 2; dbpp_fetch(&ca, "failing", 0, 1, out.get(), 0, 0); });
                step([&] { out->count = 8; dbpp_fetch_array(&ca, "failing", 0, 1, out.get(), 0, 0, 4); });
                step([&] {
                    piece->buffer_size = 64;
                    dbpp_get_data(&ca, "failing", 2, 10, long_area.get(), 0);
                });
                step([&] { dbpp_close(&ca, "failing"); });
                // Has to be read while fail still exists; db_fini follows outside its scope.
                reached = fail.reached();
            }
            if (db_fini(&ca) != 1) code = kBroken;
            // A flow with fewer than "at" allocations had no failure to test, so its own code is
            // dropped in favour of kNotReached.
            return reached ? code : static_cast<int>(esqltest::kNotReached);
        });
    ASSERT_FALSE(codes.empty());
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_TRUE(codes[i] == kDone || codes[i] == kNoMemory || codes[i] == esqltest::kFatalExit)
            << "allocation " << i + 1 << " gave " << codes[i];
    // At least one failure must have come back through the SQLCA; fatal exits and completed flows
    // alone would satisfy the loop above.
    EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<int>(kNoMemory)), codes.end());
}

}  // namespace
