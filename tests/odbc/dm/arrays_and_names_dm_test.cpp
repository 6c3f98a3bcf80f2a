// Parameter arrays and cursor names through unixODBC's driver manager,
// where the driver once went wrong: an array whose request fails is run
// again row by row from that request's first row (the server undid the
// request's rows), up to the row that fails, so every row before it lands
// once, also when the array spans more than one request; and a cursor name
// with ";" and quotes is kept whole, reaches the server whole and names a
// cursor whose row is updated in place. What the server stored is read
// from its SQLite store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/odbc/dm/positioned_rig.h"

namespace {

using dm_fetch::Statement;
using dm_positioned::Table;

class ArraysAndNames : public dm_positioned::PositionedThroughTheManager {};

// Rows 1..n of (key, half the key) with keys 1..n, but row `twin` repeats
// row `twin - 1`'s key, which the primary key refuses.
struct KeyArray {
    std::vector<SQLINTEGER> keys;
    std::vector<double> halves;
    std::vector<SQLUSMALLINT> statuses;
    SQLULEN processed = 0;
    KeyArray(size_t n, size_t twin) : keys(n), halves(n), statuses(n, 0xEEEE) {
        for (size_t i = 0; i < n; ++i) keys[i] = static_cast<SQLINTEGER>(i + 1);
        keys[twin - 1] = static_cast<SQLINTEGER>(twin - 1);
        for (size_t i = 0; i < n; ++i) halves[i] = keys[i] / 2.0;
    }
    void bind(Statement& s) {
        ASSERT_EQ(s.set(SQL_ATTR_PARAMSET_SIZE, keys.size()), SQL_SUCCESS);
        ASSERT_EQ(s.set(SQL_ATTR_PARAM_STATUS_PTR, statuses.data()), SQL_SUCCESS);
        ASSERT_EQ(s.set(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys.data(), 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(s.h, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, halves.data(), 0, nullptr),
                  SQL_SUCCESS);
    }
};

TEST_F(ArraysAndNames, AFailingArrayLandsEveryRowOnce) {
    start();
    dm_client::Connection c("zrvdsn");
    const struct {
        const char* what;
        size_t rows, twin;
        std::vector<size_t> requests;  // the rows of each request of the array
    } cases[] = {
        {"ten rows in one request", 10, 7, {10}},
        {"two requests, the second failing", 16500, 16450, {16383, 117}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Statement s(c.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS keyed")));
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE keyed(k INT PRIMARY KEY, f DOUBLE)"))) << s.diagnostic();
        KeyArray a(k.rows, k.twin);
        a.bind(s);
        SQLCHAR insert[] = "INSERT INTO keyed VALUES(?, ?)";
        ASSERT_EQ(SQLPrepare(s.h, insert, SQL_NTS), SQL_SUCCESS) << s.diagnostic();
        const size_t logged = server->log_lines().size();
        const SQLRETURN rc = SQLExecute(s.h);
        EXPECT_EQ(rc, SQL_ERROR) << s.diagnostic();
        EXPECT_EQ(s.states(), std::vector<std::string>{"23W01"});
        // Every row before the twin ran, the twin failed, the rest did not run.
        EXPECT_EQ(a.processed, k.twin);
        for (size_t i = 0; i < k.rows; ++i) {
            const SQLUSMALLINT want = i + 1 < k.twin ? SQL_PARAM_SUCCESS : i + 1 == k.twin ? SQL_PARAM_ERROR
                                                                                              : SQL_PARAM_UNUSED;
            if (a.statuses[i] != want) {
                ADD_FAILURE() << "row " << i + 1 << " status " << a.statuses[i];
                break;
            }
        }
        // The array in requests of many rows (the last failing), then the
        // failed request's rows one a request up to the twin.
        const std::vector<std::string> lines = server->log_lines();
        const std::vector<size_t> rows =
            dm_client::rows_per_execute({lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end()});
        std::vector<size_t> arrays;
        for (size_t r : rows)
            if (r > 1) arrays.push_back(r);
        EXPECT_EQ(arrays, k.requests);
        EXPECT_EQ(static_cast<size_t>(std::count(rows.begin(), rows.end(), 1u)),
                  k.twin - (k.requests.size() > 1 ? k.requests.front() : 0));
        const std::string landed = std::to_string(k.twin - 1);
        EXPECT_EQ(store("SELECT COUNT(*), COUNT(DISTINCT k), MIN(k), MAX(k), SUM(f) * 2 = SUM(k) FROM keyed"),
                  (Table{{landed, landed, "1", landed, "1"}}));
    }
}

TEST_F(ArraysAndNames, ACursorNameWithSemicolonsAndQuotes) {
    start();
    dm_client::Connection c("zrvdsn");
    make_table(c.dbc(), 6);
    dm_positioned::CursorStatement s(c.dbc(), SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1);
    const std::string name = "c;u'r\"s;";
    ASSERT_EQ(SQLSetCursorName(s.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(name.c_str())), SQL_NTS),
              SQL_SUCCESS)
        << s.diagnostic();
    SQLCHAR read[32] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetCursorName(s.h, read, sizeof read, &length), SQL_SUCCESS);
    EXPECT_EQ(reinterpret_cast<char*>(read), name);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(name.size()));
    SQLINTEGER id = 0;
    char text[21] = {};
    SQLLEN text_length = 0;
    ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, text, sizeof text, &text_length), SQL_SUCCESS);
    ASSERT_EQ(s.exec("SELECT id, name FROM t6 ORDER BY id"), SQL_SUCCESS) << s.diagnostic();
    EXPECT_TRUE(server->wait_for_log(" name=" + name + " "));
    ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(id, 4);
    const std::string changed = "it's; \"four\"";
    snprintf(text, sizeof text, "%s", changed.c_str());
    text_length = SQL_NTS;
    ASSERT_EQ(SQLSetPos(s.h, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(SQLCloseCursor(s.h), SQL_SUCCESS);
    EXPECT_EQ(store("SELECT name FROM t6 WHERE id BETWEEN 3 AND 5 ORDER BY id"),
              (Table{{"row 3"}, {changed}, {"row 5"}}));
}

}  // namespace
