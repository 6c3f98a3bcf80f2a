// Fetching narrow rows through a cursor allocates nothing per row: once the
// first fetches have bound the receivers and the row cache has grown to
// the size its prefetches settle at, every later row, one at a time or as
// arrays, comes through what is already there (the guarded family's
// system allocator counts the calls).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "esql/esql.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "utils/ut_alloc.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

int g_calls = 0;
void* counting_malloc(size_t size) {
    ++g_calls;
    return malloc(size);
}
void* counting_realloc(void* block, size_t size) {
    ++g_calls;
    return realloc(block, size);
}

// Counts the guarded family's calls to the system allocator in its scope.
struct Counting {
    Counting() {
        static const ut_sys_allocator sys = {counting_malloc, counting_realloc};
        g_calls = 0;
        ut_alloc_set_system(&sys);
    }
    ~Counting() { ut_alloc_set_system(nullptr); }
};

TEST(CursorAllocations, NarrowRowsAfterTheFirstFetchAllocateNothing) {
    Sandbox sandbox;
    Server server("cursor_alloc");
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
    dbpp_execute_imm(&ca, "CREATE TABLE narrow(id INT)");
    dbpp_execute_imm(&ca, "INSERT INTO narrow WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                          "WHERE x < 2000) SELECT x FROM n");
    ASSERT_EQ(ca.code, 0);
    struct Case {
        const char* what;
        int rows;  // per fetch
    };
    for (const Case& t : {Case{"one at a time", 1}, Case{"arrays of 10", 10}}) {
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, "SELECT id FROM narrow ORDER BY id", nullptr, 0);
        dbpp_open(&ca, "narrow_rows", nullptr, nullptr, &n, nullptr, 0, 0, 0);
        ASSERT_EQ(ca.code, 0);
        int values[10] = {};
        Sqlda out = sqlda(t.rows);
        for (int i = 0; i < t.rows; ++i) set_var(out.get(), i, SQLDA_INT, 4, &values[i]);
        auto fetch = [&]() {
            if (t.rows == 1) dbpp_fetch(&ca, "narrow_rows", 0, 1, out.get(), 0, 0);
            else dbpp_fetch_array(&ca, "narrow_rows", 0, 1, out.get(), 0, 0, t.rows);
        };
        // The cache is made at the first prefetch and grows once after it.
        for (int i = 0; i < 20; ++i) fetch();
        ASSERT_EQ(ca.code, 0);
        int calls = 0;
        int last = values[t.rows - 1];
        {
            Counting counting;
            for (int i = 0; i < 150 && ca.code == 0; ++i) {
                fetch();
                last = values[t.rows - 1];
            }
            calls = g_calls;
        }
        EXPECT_EQ(ca.code, 0) << t.what;
        EXPECT_EQ(last, 170 * t.rows) << t.what;
        EXPECT_EQ(calls, 0) << t.what;
        dbpp_close(&ca, "narrow_rows");
        dbpp_dropstmt(&ca, nullptr, nullptr, &n);
    }
    dbpp_disconnect(&ca, nullptr);
    EXPECT_EQ(db_fini(&ca), 1);
}

}  // namespace
