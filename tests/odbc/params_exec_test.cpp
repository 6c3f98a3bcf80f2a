// Executing statements with parameters through the driver's exported
// functions linked directly, against a real stand-in server: values bound
// with SQLBindParameter, INSERT arrays in one request, a failed array
// falling back to single rows only from the request that failed (no row
// held twice, read back from the database file), UPDATE arrays row by row
// past warnings and rows that matched nothing, the data-at-execution
// dialogue (two parameters, pieces, NULL, the default, refusals, a long
// value gathered in a variable named after a cursor name with blanks,
// quotes and ";"), SQLPutData's lengths as a table, pieces around the
// packet and request sizes and a dialogue given up midway, and every allocation of
// an array execute failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "horvats9.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_stmt.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/fail_loop.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::states;

class Parameters : public odbc_test::ServerEnv {
protected:
    odbc_dbc* dbc = nullptr;
    odbc_stmt* stmt = nullptr;

    void open(const std::vector<std::string>& settings = {}, const std::string& options = "") {
        // A round ended before this one freed the handles with its
        // connections: a server that fails to start must not leave the
        // tear-down the old ones.
        stmt = nullptr;
        dbc = nullptr;
        start(settings);
        dbc = connected(options);
        stmt = alloc();
    }
    void TearDown() override {
        if (stmt != nullptr) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        ServerEnv::TearDown();
    }
    odbc_stmt* alloc() {
        SQLHSTMT out = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS) << describe(dbc);
        return static_cast<odbc_stmt*>(out);
    }
    // "INSERT INTO t VALUES(?, ?)" prepared with both parameters sent at
    // execution: a text of `text_type` and a long binary, `size` wide.
    void prepare_insert_at_exec(SQLSMALLINT text_type, SQLULEN size) {
        ASSERT_EQ(prepare("INSERT INTO t VALUES(?, ?)"), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, text_type, size, 0, &at_exec_token_, 0,
                                   &at_exec_),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, size, 0,
                                   &at_exec_token_, 0, &at_exec_),
                  SQL_SUCCESS);
    }
    SQLLEN at_exec_ = SQL_DATA_AT_EXEC;
    char at_exec_token_ = 0;
    void run(const std::string& sql) { run_on(dbc, sql); }
    void run_on(odbc_dbc* on, const std::string& sql) {
        ASSERT_GE(odbc_req_run_text(on, nullptr, sql.c_str(), SQL_NTS), 0) << sql << ": " << describe(on);
    }
    SQLRETURN prepare(const std::string& sql) {
        return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    void set_array(SQLULEN rows, SQLUSMALLINT* statuses, SQLULEN* processed) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0), SQL_SUCCESS);
    }
    SQLLEN row_count() {
        SQLLEN n = -99;
        EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS);
        return n;
    }
    // The execute requests a connect makes by itself, counted on a server
    // of their own: reply settings for a later execute count from there.
    size_t executes_of_a_connect() {
        start();
        connected();
        const size_t n = execute_rows().size();
        end_round();
        return n;
    }
    // Connected to a server that warns (01000) on the n-th execute request
    // after the connect's own and two statements of the test's set-up; the
    // execute requests before the first of the test's own.
    size_t open_warning_at(size_t n) {
        const size_t before = executes_of_a_connect() + 2;
        open({"execute.error=200,01000", "execute.from=" + std::to_string(before + n), "execute.count=1"});
        return before;
    }
    // The execute requests the server received, with the rows each carried.
    std::vector<size_t> execute_rows() const {
        std::vector<size_t> out;
        for (const std::string& line : server->log_lines()) {
            if (line.find(" item tag=24 ") != std::string::npos) out.push_back(0);
            else if (line.find(" item tag=132 ") != std::string::npos && !out.empty()) ++out.back();
        }
        return out;
    }
};

TEST_F(Parameters, ValuesOfEveryKindAsBound) {
    open();
    run("CREATE TABLE t(i INT, f DOUBLE, s VARCHAR(20), b BINARY(4), n INT)");
    ASSERT_EQ(prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?)"), SQL_SUCCESS) << describe(stmt);
    int32_t i = -42;
    double f = 2.5;
    char s[] = "text";
    unsigned char b[] = {0xde, 0xad, 0xbe, 0xef};
    int32_t n = 7;
    SQLLEN s_length = SQL_NTS, b_length = 4, null = SQL_NULL_DATA;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &f, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, s, sizeof s, &s_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 4, 0, b, 4, &b_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &null), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(row_count(), 1);
    // New values in the same buffers go with the next execute.
    i = 9;
    null = 0;
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(stored("SELECT i, f, s, hex(b), quote(n) FROM t ORDER BY i"), "-42|2.5|text|DEADBEEF|NULL\n9|2.5|text|DEADBEEF|7");
    // Executed directly, a statement with bound parameters is prepared and
    // executed in two requests.
    const size_t before = execute_rows().size();
    EXPECT_EQ(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("INSERT INTO t(i) VALUES(?)")),
                            SQL_NTS),
              SQL_SUCCESS)
        << describe(stmt);
    EXPECT_EQ(execute_rows().size() - before, 1u);
    EXPECT_EQ(stored("SELECT COUNT(*) FROM t WHERE i = 9"), "2");
}

// An INSERT array without an operation array is one request: every row in
// its slot, every status 0.
TEST_F(Parameters, AnInsertArrayIsOneRequest) {
    open();
    run("CREATE TABLE t(k INT, v VARCHAR(8))");
    ASSERT_EQ(prepare("INSERT INTO t VALUES(?, ?)"), SQL_SUCCESS);
    constexpr SQLULEN kRows = 10;
    int32_t keys[kRows];
    char values[kRows][8];
    SQLLEN lengths[kRows];
    for (SQLULEN r = 0; r < kRows; ++r) {
        keys[r] = static_cast<int32_t>(r);
        lengths[r] = snprintf(values[r], sizeof values[r], "v%zu", static_cast<size_t>(r));
    }
    SQLUSMALLINT statuses[kRows];
    SQLULEN processed = 0;
    set_array(kRows, statuses, &processed);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, values, 8, lengths),
              SQL_SUCCESS);
    const size_t before = execute_rows().size();
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
    const std::vector<size_t> requests = execute_rows();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(), kRows);
    EXPECT_EQ(processed, kRows);
    for (SQLULEN r = 0; r < kRows; ++r) EXPECT_EQ(statuses[r], SQL_PARAM_SUCCESS) << r;
    EXPECT_EQ(row_count(), 10);
    EXPECT_EQ(stored("SELECT COUNT(*), SUM(k), MAX(v) FROM t"), "10|45|v9");
}

// Row-wise binding whose pointers are offsets that SQL_ATTR_PARAM_BIND_OFFSET_PTR
// completes (as pyodbc binds its parameter arrays): nothing bound is read
// before the offset is added, and moving the offset sends other rows.
TEST_F(Parameters, RowWiseArraysThroughABindOffset) {
    open();
    run("CREATE TABLE t(k INT, v VARCHAR(8))");
    ASSERT_EQ(prepare("INSERT INTO t VALUES(?, ?)"), SQL_SUCCESS);
    // Nothing at offset 0: a null pointer is no binding, offset or not.
    struct Row {
        int64_t unused;
        int32_t k;
        SQLLEN k_indicator;
        char v[8];
        SQLLEN v_length;
    };
    Row first[3] = {{0, 1, 0, "a", 1}, {0, 2, SQL_NULL_DATA, "bb", 2}, {0, 3, 0, "ccc", SQL_NTS}};
    Row second[3] = {{0, 4, 0, "dddd", 4}, {0, 5, 0, "e", SQL_NULL_DATA}, {0, 6, 0, "ffffff", 6}};
    SQLLEN offset = reinterpret_cast<SQLLEN>(first);
    SQLUSMALLINT statuses[3];
    SQLULEN processed = 0;
    set_array(3, statuses, &processed);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                               reinterpret_cast<SQLPOINTER>(offsetof(Row, k)), 0,
                               reinterpret_cast<SQLLEN*>(offsetof(Row, k_indicator))),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0,
                               reinterpret_cast<SQLPOINTER>(offsetof(Row, v)), 8,
                               reinterpret_cast<SQLLEN*>(offsetof(Row, v_length))),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
    offset = reinterpret_cast<SQLLEN>(second);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(stored("SELECT group_concat(quote(k) || ':' || quote(v), ',') FROM t"),
              "1:'a',NULL:'bb',3:'ccc',4:'dddd',5:NULL,6:'ffffff'");
}

// A failing row undoes its request on the server; the driver runs the rows
// again one by one from the first row of the request that failed, so the
// rows of the requests before it (and of earlier batches) are not sent
// twice. The failing row ends the array; the rows after it stay unused.
TEST_F(Parameters, AFailedArrayFallsBackFromTheRequestThatFailed) {
    struct Case {
        const char* what;
        SQLULEN rows;
        int32_t failing;          // the row whose value the table refuses
        size_t batch_requests;    // execute requests of the batches
    };
    const Case cases[] = {
        {"in the first request", 10, 4, 1},
        {"in the second request of a batch", 40000, 32770, 2},
        {"in the second batch", 70000, 65537, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Autocommit off: no commit request between the single rows.
        open({}, "");
        ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), 0);
        run("DROP TABLE IF EXISTS t");
        run("CREATE TABLE t(k INT CHECK (k <> " + std::to_string(c.failing) + "))");
        ASSERT_EQ(prepare("INSERT INTO t VALUES(?)"), SQL_SUCCESS);
        std::vector<int32_t> keys(c.rows);
        for (SQLULEN r = 0; r < c.rows; ++r) keys[r] = static_cast<int32_t>(r);
        std::vector<SQLUSMALLINT> statuses(c.rows, 99);
        SQLULEN processed = 0;
        set_array(c.rows, statuses.data(), &processed);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys.data(), 0, nullptr),
                  SQL_SUCCESS);
        const size_t before = execute_rows().size();
        EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{"23W02"});
        const std::vector<size_t> requests = execute_rows();
        // The batches' requests, then one request a row from the first row
        // of the failing request up to the failing row.
        const size_t first_of_failed = c.failing < 32767 ? 0 : c.failing < 65535 ? 32767 : 65535;
        EXPECT_EQ(requests.size() - before, c.batch_requests + (c.failing - first_of_failed) + 1);
        EXPECT_EQ(requests.back(), 1u);
        EXPECT_EQ(processed, static_cast<SQLULEN>(c.failing) + 1);
        EXPECT_EQ(row_count(), c.failing);
        for (SQLULEN r = 0; r < c.rows; ++r) {
            const SQLUSMALLINT expected = r < static_cast<SQLULEN>(c.failing) ? SQL_PARAM_SUCCESS
                                          : r == static_cast<SQLULEN>(c.failing) ? SQL_PARAM_ERROR
                                                                                 : SQL_PARAM_UNUSED;
            if (statuses[r] != expected) {
                ADD_FAILURE() << "row " << r << " status " << statuses[r] << " expected " << expected;
                break;
            }
        }
        run("COMMIT");
        // Every row before the failing one, once.
        EXPECT_EQ(stored("SELECT COUNT(*), COUNT(DISTINCT k), MAX(k) FROM t"),
                  std::to_string(c.failing) + "|" + std::to_string(c.failing) + "|" + std::to_string(c.failing - 1));
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        stmt = nullptr;
        end_round();
    }
}

// Statements other than INSERT run row by row: a row that warns or matches
// nothing does not stop the array; each row's status is its own.
TEST_F(Parameters, AnUpdateArrayRunsRowByRowPastWarningsAndNoData) {
    // The server warns on the third row's execute.
    const size_t before_update = open_warning_at(3);
    run("CREATE TABLE t(k INT, v INT)");
    run("INSERT INTO t VALUES(1, 0), (2, 0), (3, 0), (4, 0), (4, 0)");
    ASSERT_EQ(prepare("UPDATE t SET v = ? WHERE k = ?"), SQL_SUCCESS);
    constexpr SQLULEN kRows = 5;
    int32_t values[kRows] = {10, 20, 30, 40, 50};
    int32_t keys[kRows] = {1, 99, 3, 4, 2};
    SQLUSMALLINT statuses[kRows];
    SQLULEN processed = 0;
    set_array(kRows, statuses, &processed);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << describe(stmt);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"01000"});
    EXPECT_EQ(processed, kRows);
    const SQLUSMALLINT expected[kRows] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS_WITH_INFO,
                                          SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS};
    for (SQLULEN r = 0; r < kRows; ++r) EXPECT_EQ(statuses[r], expected[r]) << r;
    EXPECT_EQ(execute_rows().size(), before_update + kRows);
    // Rows changed: 1 + 0 + 1 + 2 + 1.
    EXPECT_EQ(row_count(), 5);
    EXPECT_EQ(stored("SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY k)"), "10,50,30,40,40");

    // Every row matching nothing: SQL_NO_DATA for the array.
    keys[0] = keys[1] = keys[2] = keys[3] = keys[4] = 77;
    EXPECT_EQ(SQLExecute(stmt), SQL_NO_DATA) << describe(stmt);
    for (SQLULEN r = 0; r < kRows; ++r) EXPECT_EQ(statuses[r], SQL_PARAM_SUCCESS) << r;
    EXPECT_EQ(row_count(), 0);
}

// Two data-at-execution parameters: the execute asks for data, each
// SQLParamData offers the next token (the same one again while nothing was
// put), and the last runs the row.
TEST_F(Parameters, TwoDataAtExecutionParameters) {
    open();
    run("CREATE TABLE t(a VARCHAR(40), b VARCHAR(40), n INT)");
    ASSERT_EQ(prepare("INSERT INTO t VALUES(?, ?, ?)"), SQL_SUCCESS);
    char token_a = 'a', token_b = 'b';
    SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(100);
    SQLLEN at_exec2 = SQL_DATA_AT_EXEC;
    int32_t n = 3;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, &token_a, 0, &at_exec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, &token_b, 0, &at_exec2),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr), SQL_SUCCESS);
    const size_t executes = execute_rows().size();
    EXPECT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << describe(stmt);
    EXPECT_EQ(execute_rows().size(), executes);
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token_a);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token_a);
    char first[] = "hello, ";
    char second[] = "world";
    EXPECT_EQ(SQLPutData(stmt, first, SQL_NTS), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(SQLPutData(stmt, second, 5), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, &token_b);
    EXPECT_EQ(SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(execute_rows().size(), executes);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(execute_rows().size(), executes + 1);
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(stored("SELECT a, quote(b), n FROM t"), "hello, world|NULL|3");
    // The dialogue is over.
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(stmt, first, 1), SQL_SUCCESS);
    EXPECT_EQ(execute_rows().size(), executes + 1);
}

// SQLParamData goes on through the rest of the parameter array as
// SQLExecute does: a row that warns does not end the dialogue (the call
// that ran it tells of the warning and asks for the next row's data), and
// every row runs with its own status.
TEST_F(Parameters, TheDialogueGoesOnPastAWarningThroughTheArray) {
    // The first row's execute warns.
    (void)open_warning_at(1);
    run("CREATE TABLE t(k INT, s VARCHAR(10))");
    run("INSERT INTO t VALUES(1, ''), (2, ''), (3, '')");
    ASSERT_EQ(prepare("UPDATE t SET s = ? WHERE k = ?"), SQL_SUCCESS);
    constexpr SQLULEN kRows = 3;
    SQLLEN at_exec[kRows] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    char tokens[kRows] = {'a', 'b', 'c'};
    int32_t keys[kRows] = {1, 2, 3};
    SQLUSMALLINT statuses[kRows];
    SQLULEN processed = 0;
    set_array(kRows, statuses, &processed);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, tokens, 1, at_exec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << describe(stmt);
    const char* values[kRows] = {"one", "two", "three"};
    SQLRETURN rc = SQL_NEED_DATA;
    for (SQLULEN r = 0; r < kRows; ++r) {
        SCOPED_TRACE(r);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << describe(stmt);
        // The call that ran the first row tells of its warning and goes on.
        EXPECT_EQ(states(stmt), r == 1 ? std::vector<std::string>{"01000"} : std::vector<std::string>{});
        // The token is the bound pointer: the array's, not row r's element.
        EXPECT_EQ(token, tokens);
        EXPECT_EQ(processed, r + 1);
        ASSERT_EQ(SQLPutData(stmt, const_cast<char*>(values[r]), SQL_NTS), SQL_SUCCESS) << describe(stmt);
    }
    SQLPOINTER token = nullptr;
    rc = SQLParamData(stmt, &token);
    EXPECT_EQ(rc, SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(processed, kRows);
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS_WITH_INFO);
    EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(stored("SELECT group_concat(s, ',') FROM (SELECT s FROM t ORDER BY k)"), "one,two,three");
}

// The dialogue's refusals and the default.
TEST_F(Parameters, DataAtExecutionRefusalsAndTheDefault) {
    open();
    run("CREATE TABLE t(i INT DEFAULT 5, s VARCHAR(10))");
    SQLPOINTER token = nullptr;
    // Nothing executed: out of sequence.
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    EXPECT_EQ(SQLPutData(stmt, &token, 1), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    ASSERT_EQ(prepare("INSERT INTO t(i, s) VALUES(?, ?)"), SQL_SUCCESS);
    int32_t i = 0;
    SQLLEN at_exec = SQL_DATA_AT_EXEC;
    char s[] = "x";
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &at_exec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, s, 2, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    EXPECT_EQ(SQLParamData(stmt, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY009"});
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    int32_t value = 8;
    EXPECT_EQ(SQLPutData(stmt, &value, 4), SQL_SUCCESS) << describe(stmt);
    // An integer comes in one piece.
    EXPECT_EQ(SQLPutData(stmt, &value, 4), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY019"});
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << describe(stmt);
    // The default of the column.
    EXPECT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(SQLPutData(stmt, nullptr, SQL_DEFAULT_PARAM), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(stored("SELECT group_concat(quote(i), ',') FROM t"), "8,NULL");
    // A close ends a dialogue.
    EXPECT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
}

// SQLPutData's lengths, each with its defined outcome, nothing read past
// the bytes passed (the sanitizer sees every read).
TEST_F(Parameters, PutDataLengths) {
    open();
    run("CREATE TABLE t(s VARCHAR(40), b BLOB)");
    prepare_insert_at_exec(SQL_VARCHAR, 40);
    if (HasFatalFailure()) return;
    struct Case {
        const char* what;
        bool text;     // the piece goes to the text column, else the binary one
        const char* data;
        SQLLEN length;
        const char* state;  // "" accepted
        const char* stored;
    };
    const Case cases[] = {
        {"text, NUL-terminated", true, "abc", SQL_NTS, "", "abc|"},
        {"text, exact length", true, "abcdef", 3, "", "abc|"},
        {"text, zero length", true, "", 0, "", "|"},
        {"text, null data and zero length", true, nullptr, 0, "", "|"},
        {"text, NULL", true, nullptr, SQL_NULL_DATA, "", "NULL|"},
        {"text, null data with a length", true, nullptr, 5, "HY009", ""},
        {"text, length -2", true, "abc", -2, "HY090", ""},
        {"text, length -100", true, "abc", SQL_LEN_DATA_AT_EXEC(0), "HY090", ""},
        {"text, the lowest length", true, "abc", INT64_MIN, "HY090", ""},
        {"binary, NUL-terminated length", false, "abc", SQL_NTS, "HY090", ""},
        {"binary, exact length", false, "\x01\x02\x03", 3, "", "|010203"},
        {"binary, NULL", false, nullptr, SQL_NULL_DATA, "", "|NULL"},
        {"binary, null data with a length", false, nullptr, 1, "HY009", ""},
        {"binary, length -7", false, "abc", -7, "HY090", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run("DELETE FROM t");
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << describe(stmt);
        SQLPOINTER t = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &t), SQL_NEED_DATA);
        static const char empty[] = "";
        if (!c.text) {
            ASSERT_EQ(SQLPutData(stmt, const_cast<char*>(empty), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLParamData(stmt, &t), SQL_NEED_DATA);
        }
        // The bytes passed live exactly as long as the length says.
        std::vector<char> bytes;
        if (c.data != nullptr) bytes.assign(c.data, c.data + strlen(c.data) + (c.length == SQL_NTS ? 1 : 0));
        if (c.data != nullptr && c.length >= 0) bytes.resize(static_cast<size_t>(c.length));
        void* data = c.data != nullptr ? static_cast<void*>(bytes.data()) : nullptr;
        const SQLRETURN rc = SQLPutData(stmt, data, c.length);
        if (c.state[0] != '\0') {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(states(stmt), std::vector<std::string>{c.state});
            EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
            continue;
        }
        EXPECT_EQ(rc, SQL_SUCCESS) << describe(stmt);
        if (c.text) {
            ASSERT_EQ(SQLParamData(stmt, &t), SQL_NEED_DATA);
            ASSERT_EQ(SQLPutData(stmt, const_cast<char*>(empty), 0), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLParamData(stmt, &t), SQL_SUCCESS) << describe(stmt);
        EXPECT_EQ(stored("SELECT CASE WHEN s IS NULL THEN 'NULL' ELSE s END || '|' || "
                         "CASE WHEN b IS NULL THEN 'NULL' ELSE hex(b) END FROM t"),
                  c.stored);
    }
}

// Pieces of the sizes around a packet (1460 bytes), the 64 KiB a link sends
// at once and the largest piece one request carries (262142 bytes) reach
// the table byte for byte, text and binary; a dialogue given up after its
// pieces went into a long-data variable leaves nothing behind for the next.
TEST_F(Parameters, PutDataPiecesAroundPacketAndRequestSizes) {
    open();
    run("CREATE TABLE t(s LONG VARCHAR, b LONG BINARY)");
    prepare_insert_at_exec(SQL_LONGVARCHAR, 0);
    if (HasFatalFailure()) return;
    std::string text(300007, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    std::string bytes(200003, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    auto hex = [](const std::string& v) {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : v) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    auto put = [&](const std::string& v, size_t piece) {
        for (size_t at = 0; at < v.size(); at += piece) {
            const size_t n = std::min(piece, v.size() - at);
            if (SQLPutData(stmt, const_cast<char*>(v.data() + at), static_cast<SQLLEN>(n)) != SQL_SUCCESS)
                return false;
        }
        return true;
    };
    for (const size_t piece : {size_t{1459}, size_t{1460}, size_t{1461}, size_t{65535}, size_t{65536},
                               size_t{65537}, size_t{262142}, size_t{262143}}) {
        SCOPED_TRACE(piece);
        run("DELETE FROM t");
        SQLPOINTER t = nullptr;
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << describe(stmt);
        ASSERT_EQ(SQLParamData(stmt, &t), SQL_NEED_DATA);
        ASSERT_TRUE(put(text, piece)) << describe(stmt);
        ASSERT_EQ(SQLParamData(stmt, &t), SQL_NEED_DATA);
        ASSERT_TRUE(put(bytes, piece)) << describe(stmt);
        ASSERT_EQ(SQLParamData(stmt, &t), SQL_SUCCESS) << describe(stmt);
        EXPECT_EQ(stored("SELECT length(s), length(b) FROM t"),
                  std::to_string(text.size()) + "|" + std::to_string(bytes.size()));
        EXPECT_TRUE(stored("SELECT s FROM t") == text) << "the text differs";
        EXPECT_TRUE(stored("SELECT hex(b) FROM t") == hex(bytes)) << "the bytes differ";
    }

    // Given up after two pieces went into a variable: the next run stores
    // its own values alone.
    run("DELETE FROM t");
    SQLPOINTER t = nullptr;
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(stmt, &t), SQL_NEED_DATA);
    ASSERT_TRUE(put(text.substr(0, 2 * 262142), 262142));
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << describe(stmt);
    ASSERT_EQ(SQLParamData(stmt, &t), SQL_NEED_DATA);
    ASSERT_TRUE(put("short", 5));
    ASSERT_EQ(SQLParamData(stmt, &t), SQL_NEED_DATA);
    ASSERT_TRUE(put("\x01\x02", 2));
    ASSERT_EQ(SQLParamData(stmt, &t), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(stored("SELECT s, hex(b), (SELECT count(*) FROM t) FROM t"), "short|0102|1");
}

// A value longer than one request goes through a long-data variable named
// after the cursor name (quoted: blanks, quotes and ";" stay part of the
// name) and the parameter's position; the close drops it. With a maximum
// length of 2 or 1 every piece is one byte, never none.
TEST_F(Parameters, LongValuesGatheredInAVariable) {
    open();
    run("CREATE TABLE t(k INT, v LONG VARCHAR)");
    struct Case {
        const char* cursor;
        SQLULEN max_length;  // 0: the default
        size_t size;
    };
    const Case cases[] = {
        {"my cur;\"x' --", 0, 300000},
        {"plain two", 2, 40},
        {"plain one", 1, 25},
    };
    int32_t k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor << " " << c.max_length);
        ++k;
        ASSERT_EQ(SQLSetCursorName(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(c.cursor)), SQL_NTS),
                  SQL_SUCCESS);
        if (c.max_length != 0) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(c.max_length), 0),
                      SQL_SUCCESS);
        }
        ASSERT_EQ(prepare("INSERT INTO t VALUES(?, ?)"), SQL_SUCCESS);
        SQLLEN at_exec = SQL_DATA_AT_EXEC;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, &k, 0, &at_exec),
                  SQL_SUCCESS);
        std::string value(c.size, 'x');
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << describe(stmt);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
        // Pieces of 7 bytes, then the rest in pieces of 64 KiB.
        size_t at = 0;
        for (; at < 14 && at < value.size(); at += 7)
            ASSERT_EQ(SQLPutData(stmt, &value[at], std::min<SQLLEN>(7, value.size() - at)), SQL_SUCCESS)
                << describe(stmt);
        for (; at < value.size(); at += 65536)
            ASSERT_EQ(SQLPutData(stmt, &value[at], std::min<SQLLEN>(65536, value.size() - at)), SQL_SUCCESS)
                << describe(stmt);
        EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << describe(stmt);
        EXPECT_EQ(stored("SELECT length(v), substr(v, 1, 5), substr(v, -3) FROM t WHERE k = " + std::to_string(k)),
                  std::to_string(c.size) + "|abcde|" + value.substr(value.size() - 3));
        std::string name = std::string(c.cursor) + "_2";
        EXPECT_EQ(log_count("variable create name=" + name), 1u) << name;
        EXPECT_EQ(log_count("variable drop name=" + name), 0u);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(log_count("variable drop name=" + name), 1u);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    }
}

// Every allocation of an array execute failing in turn, each in a child
// of its own with a connection of its own: the execute fails cleanly
// (HY001, or the lost link of a client that gave its connection up) or
// succeeds, nothing leaks, and once the connection has gone the table holds
// the three rows or none.
TEST_F(Parameters, EachAllocationOfAnArrayExecuteFailing) {
    open();
    run("CREATE TABLE t(k INT, v VARCHAR(8))");
    constexpr SQLULEN kRows = 3;
    int32_t keys[kRows] = {1, 2, 3};
    char values[kRows][8] = {"a", "bb", "ccc"};
    SQLLEN lengths[kRows] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT statuses[kRows];
    SQLULEN processed = 0;
    const auto clean = [this] {
        odbc_dbc* other = connected();
        run_on(other, "DELETE FROM t");
        (void)odbc_req_commit(other);
        (void)odbc_disconnect(other);
    };
    const std::vector<int> verdicts = cmdseq_test::each_failed_allocation(1000, [&](int at) {
        // The child carries on as the driver's owner.
        UnixForkProtection_Reset();
        odbc_dbc* own = connected();
        SQLHSTMT out = nullptr;
        if (SQLAllocHandle(SQL_HANDLE_STMT, own, &out) != SQL_SUCCESS) return static_cast<int>(cmdseq_test::kRunWrong);
        stmt = static_cast<odbc_stmt*>(out);
        if (prepare("INSERT INTO t VALUES(?, ?)") != SQL_SUCCESS) return static_cast<int>(cmdseq_test::kRunWrong);
        set_array(kRows, statuses, &processed);
        (void)SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr);
        (void)SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, values, 8, lengths);
        SQLRETURN rc;
        bool reached;
        {
            cmdseq_test::FailAt fail(at);
            rc = SQLExecute(stmt);
            reached = fail.reached();
        }
        const std::vector<std::string> s = states(stmt);
        (void)SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = nullptr;
        (void)odbc_disconnect(own);
        const std::string held = stored("SELECT COUNT(*) FROM t");
        clean();
        if (!reached) return static_cast<int>(cmdseq_test::kRunNotReached);
        if (rc == SQL_SUCCESS) return held == "3" ? 0 : static_cast<int>(cmdseq_test::kRunWrong);
        if (rc != SQL_ERROR || s.empty() || (s[0] != "HY001" && s[0] != "08S01"))
            return static_cast<int>(cmdseq_test::kRunWrong);
        return held == "0" || held == "3" ? 1 : static_cast<int>(cmdseq_test::kRunWrong);
    });
    RecordProperty("allocations", static_cast<int>(verdicts.size()));
    EXPECT_FALSE(verdicts.empty());
    // Some allocation of the execute failed into an error the application sees.
    EXPECT_NE(std::count(verdicts.begin(), verdicts.end(), 1), 0);
}

}  // namespace
