// Preparation, execution and result sets through the driver's exported
// functions linked directly, against a real stand-in server whose item log
// shows every request: direct execution as one request and the commits
// around it (AutoPreCommit, autocommit, LazyAutocommit), row counts and
// SQL_NO_DATA, a prepared statement run twice on one server statement, a
// query executed directly opening its cursor, the procedure and
// cursor-option answers of an open (105, 121), the describe after an open,
// two result sets and SQLMoreResults, a lost server, and the refusals of
// each call.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_stmt.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::states;

class Execution : public odbc_test::ServerEnv {
protected:
    odbc_stmt* alloc(odbc_dbc* dbc) {
        SQLHSTMT out = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS) << describe(dbc);
        return static_cast<odbc_stmt*>(out);
    }
    static SQLCHAR* text(const std::string& sql) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())); }
    static SQLRETURN direct(odbc_stmt* stmt, const std::string& sql) { return SQLExecDirect(stmt, text(sql), SQL_NTS); }
    static SQLRETURN prepare(odbc_stmt* stmt, const std::string& sql) { return SQLPrepare(stmt, text(sql), SQL_NTS); }
    void run(odbc_dbc* dbc, const std::string& sql) {
        ASSERT_GE(odbc_req_run_text(dbc, nullptr, sql.c_str(), SQL_NTS), 0) << sql << ": " << describe(dbc);
    }
    void odbc2() {
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
                  SQL_SUCCESS);
    }

    // The requests the server received from line `from` of its log on, each
    // named by its operation: "prepare", "prepare+execute", "execute",
    // "commit", "open", "close", "describe", "resume", "rollback", ... (drops
    // queued in front are left out).
    std::vector<std::string> requests(size_t from) const {
        std::vector<std::string> out;
        std::string current;
        const std::vector<std::string> lines = server->log_lines();
        for (size_t i = from; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            const size_t at = l.find(" item tag=");
            if (at != std::string::npos) {
                const int tag = atoi(l.c_str() + at + 10);
                const char* name = nullptr;
                switch (tag) {
                case 22: name = "prepare"; break;
                case 24: name = current.empty() ? "execute" : "+execute"; break;
                case 25: name = "immediate"; break;
                case 33: name = "open"; break;
                case 34: name = "close"; break;
                case 42: name = "resume"; break;
                case 46: name = "describe"; break;
                case 58:
                case 60: name = "commit"; break;
                case 59: name = "rollback"; break;
                default: break;
                }
                if (name != nullptr && (current.empty() || name[0] == '+')) current += name;
            } else if (l.size() > 4 && l.compare(l.size() - 4, 4, " end") == 0) {
                if (!current.empty()) out.push_back(current);
                current.clear();
            }
        }
        return out;
    }
    size_t mark() const { return server->log_lines().size(); }
    SQLLEN row_count(odbc_stmt* stmt) {
        SQLLEN n = -99;
        EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS) << describe(stmt);
        return n;
    }
};

using Requests = std::vector<std::string>;

// Direct execution without parameters is one request; AutoPreCommit puts a
// commit in front of it, autocommit one behind it unless LazyAutocommit
// leaves that to the close.
TEST_F(Execution, DirectExecutionIsOneRequestWithItsCommits) {
    start();
    struct Case {
        const char* options;
        SQLULEN autocommit;
        Requests expected;
        bool pending;  // work left uncommitted
    };
    const Case cases[] = {
        {"", SQL_AUTOCOMMIT_ON, {"prepare+execute", "commit"}, false},
        {"", SQL_AUTOCOMMIT_OFF, {"prepare+execute"}, true},
        {"AutoPreCommit=yes", SQL_AUTOCOMMIT_ON, {"commit", "prepare+execute", "commit"}, false},
        {"AutoPreCommit=yes", SQL_AUTOCOMMIT_OFF, {"commit", "prepare+execute"}, true},
        {"LazyAutocommit=yes", SQL_AUTOCOMMIT_ON, {"prepare+execute"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        odbc_dbc* dbc = connected(c.options);
        run(dbc, "CREATE TABLE IF NOT EXISTS t(a INT)");
        ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_AUTOCOMMIT, c.autocommit), 0);
        odbc_stmt* stmt = alloc(dbc);
        const size_t from = mark();
        EXPECT_EQ(direct(stmt, "INSERT INTO t VALUES(1)"), SQL_SUCCESS) << describe(stmt);
        EXPECT_EQ(requests(from), c.expected);
        EXPECT_EQ((dbc->flags & ODBC_DBC_UNCOMMITTED) != 0, c.pending);
        EXPECT_EQ(row_count(stmt), 1);
        EXPECT_EQ(stmt->state, ODBC_STMT_EXECUTED);
        // The server statement went with the request: nothing is kept.
        EXPECT_EQ(stmt->client_statement.handle, 0u);
        // Lazy work is committed by the close.
        const size_t closing = mark();
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(requests(closing), c.autocommit == SQL_AUTOCOMMIT_ON ? Requests{"commit"} : Requests{});
        EXPECT_EQ(stmt->state, ODBC_STMT_ALLOCATED);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        if (c.autocommit == SQL_AUTOCOMMIT_OFF) run(dbc, "ROLLBACK");
    }
}

// LazyAutocommit leaves the commit of an execute's work to whatever ends
// the statement or the connection: the close, SQLEndTran, the disconnect.
// Until then another connection does not see the row.
TEST_F(Execution, LazyAutocommitLeavesTheCommitToTheEnd) {
    start();
    odbc_dbc* observer = connected();
    run(observer, "CREATE TABLE t(a INT)");
    enum Ending { kClose, kEndTran, kDisconnect };
    for (const Ending ending : {kClose, kEndTran, kDisconnect}) {
        SCOPED_TRACE(ending);
        odbc_dbc* dbc = connected("LazyAutocommit=yes");
        odbc_stmt* stmt = alloc(dbc);
        const std::string before = value(observer, "SELECT COUNT(*) FROM t");
        ASSERT_EQ(direct(stmt, "INSERT INTO t VALUES(1)"), SQL_SUCCESS) << describe(stmt);
        EXPECT_NE(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
        const size_t from = mark();
        switch (ending) {
        case kClose: EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS); break;
        case kEndTran: EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS); break;
        case kDisconnect:
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
            stmt = nullptr;
            EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS);
            break;
        }
        EXPECT_EQ(requests(from).empty() ? "" : requests(from).front(), "commit");
        EXPECT_EQ(std::stoi(value(observer, "SELECT COUNT(*) FROM t")), std::stoi(before) + 1);
        if (stmt != nullptr) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
    }
}

// What a statement executed directly reports: its row count, -1 for data
// definition, SQL_NO_DATA (ODBC 3) for a searched change that matched
// nothing, with the server's "no row" posted and no commit behind it.
TEST_F(Execution, RowCountsAndNoData) {
    start();
    odbc_dbc* dbc = connected();
    odbc_stmt* stmt = alloc(dbc);
    EXPECT_EQ(direct(stmt, "CREATE TABLE t(a INT)"), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(row_count(stmt), -1);
    EXPECT_EQ(stmt->result_state, ODBC_RESULT_NO_SET);
    EXPECT_EQ(direct(stmt, "INSERT INTO t VALUES(1),(2),(3)"), SQL_SUCCESS);
    EXPECT_EQ(row_count(stmt), 3);
    EXPECT_EQ(direct(stmt, "UPDATE t SET a = a + 1 WHERE a > 1"), SQL_SUCCESS);
    EXPECT_EQ(row_count(stmt), 2);
    size_t from = mark();
    EXPECT_EQ(direct(stmt, "UPDATE t SET a = 0 WHERE a > 100"), SQL_NO_DATA);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"02000"});
    EXPECT_EQ(row_count(stmt), 0);
    EXPECT_EQ(requests(from), Requests{"prepare+execute"});
    EXPECT_EQ(direct(stmt, "DELETE FROM t WHERE a = 3"), SQL_SUCCESS);
    EXPECT_EQ(row_count(stmt), 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(Execution, NoDataForAnOdbc2ApplicationIsAWarning) {
    start();
    odbc2();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE t(a INT)");
    odbc_stmt* stmt = alloc(dbc);
    const size_t from = mark();
    EXPECT_EQ(direct(stmt, "DELETE FROM t"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"02000"});
    EXPECT_EQ(row_count(stmt), 0);
    EXPECT_EQ(requests(from), (Requests{"prepare+execute", "commit"}));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A prepared statement runs on its one server statement every time; a
// close keeps it prepared, a close after direct execution leaves nothing.
TEST_F(Execution, APreparedStatementRunsTwiceOnOneServerStatement) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE t(a INT)");
    odbc_stmt* stmt = alloc(dbc);
    size_t from = mark();
    ASSERT_EQ(prepare(stmt, "INSERT INTO t VALUES(7)"), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(stmt->state, ODBC_STMT_PREPARED);
    EXPECT_EQ(stmt->result_state, ODBC_RESULT_NO_SET);
    const uint32_t handle = stmt->client_statement.handle;
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(stmt->state, ODBC_STMT_PREPARED);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(stmt->client_statement.handle, handle);
    EXPECT_EQ(requests(from), (Requests{"prepare", "execute", "commit", "commit", "execute", "commit"}));
    EXPECT_EQ(value(dbc, "SELECT COUNT(*) FROM t WHERE a = 7"), "2");
    EXPECT_EQ(row_count(stmt), 1);

    // A new text drops the old statement.
    ASSERT_EQ(prepare(stmt, "DELETE FROM t"), SQL_SUCCESS);
    EXPECT_TRUE(server->wait_for_log("drop statement=" + std::to_string(handle)));
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    EXPECT_EQ(row_count(stmt), 2);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A query executed directly is prepared (the server does not run it
// without receiving variables) and opened; its close drops it.
TEST_F(Execution, AQueryExecutedDirectlyOpensItsCursor) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE t(a INT, b VARCHAR(10))");
    run(dbc, "INSERT INTO t VALUES(1, 'x')");
    odbc_stmt* stmt = alloc(dbc);
    const size_t from = mark();
    EXPECT_EQ(direct(stmt, "SELECT a, b FROM t"), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(requests(from), (Requests{"prepare+execute", "open"}));
    EXPECT_EQ(stmt->state, ODBC_STMT_EXECUTED);
    EXPECT_EQ(stmt->result_state, ODBC_RESULT_OPEN);
    EXPECT_EQ(dbc->open_cursors, 1);
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 2);
    // No second execute while the cursor is open.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"24000"});
    EXPECT_EQ(prepare(stmt, "SELECT 1"), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"24000"});
    const uint32_t handle = stmt->client_statement.handle;
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(stmt->state, ODBC_STMT_ALLOCATED);
    EXPECT_EQ(dbc->open_cursors, 0);
    // The drop travels with the next request.
    EXPECT_EQ(value(dbc, "SELECT 1"), "1");
    EXPECT_TRUE(server->wait_for_log("drop statement=" + std::to_string(handle)));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A procedure that finished without a result set (105) opens nothing; a
// server that changed the cursor's options (121) says so and the
// statement's attributes take what it granted.
TEST_F(Execution, OpenAnswersNoResultSetAndChangedOptions) {
    start({"open.error=105,01W11"});
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE t(a INT)");
    odbc_stmt* stmt = alloc(dbc);
    ASSERT_EQ(prepare(stmt, "SELECT a FROM t"), SQL_SUCCESS);
    const size_t from = mark();
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
    // Nothing opened, so nothing is left to close on the server.
    EXPECT_EQ(requests(from), Requests{"open"});
    EXPECT_EQ(stmt->state, ODBC_STMT_EXECUTED);
    EXPECT_EQ(stmt->result_state, ODBC_RESULT_NOT_OPENED);
    EXPECT_EQ(dbc->open_cursors, 0);
    SQLSMALLINT columns = -1;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    end_round();

    // Asked for a keyset cursor that locks; granted a static read-only one.
    start({"open.error=121,01W16,01S02,01S02", "open.value=16:0x402"});
    dbc = connected();
    odbc_stmt* other = alloc(dbc);
    ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0),
              SQL_SUCCESS);
    ASSERT_EQ(prepare(other, "SELECT a FROM t"), SQL_SUCCESS);
    // Once prepared, the cursor attributes are refused.
    EXPECT_EQ(SQLSetStmtAttr(other, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0),
              SQL_ERROR);
    EXPECT_EQ(states(other), std::vector<std::string>{"HY011"});
    EXPECT_EQ(SQLExecute(other), SQL_SUCCESS_WITH_INFO) << describe(other);
    EXPECT_EQ(states(other), std::vector<std::string>{"01S02"});
    SQLULEN type = 99, concurrency = 99;
    EXPECT_EQ(SQLGetStmtAttr(other, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLGetStmtAttr(other, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_CURSOR_STATIC);
    EXPECT_EQ(concurrency, SQL_CONCUR_READ_ONLY);
    // With the cursor open they are refused for another reason.
    EXPECT_EQ(SQLSetStmtAttr(other, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_DYNAMIC), 0),
              SQL_ERROR);
    EXPECT_EQ(states(other), std::vector<std::string>{"24000"});
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

// When the open cursor is described again: servers before 5.5 always,
// later ones for statement kinds 5 and 13; DescribeCursor never stops it,
// always forces it, and if-required (or unset) asks for it when the
// prepare's description was not final.
TEST_F(Execution, DescribeAfterOpen) {
    struct Case {
        const char* version;
        int kind;  // -1: the server's own
        bool final;
        const char* option;
        bool described;
    };
    const Case cases[] = {
        {"9.0.2.3648", -1, true, "", false},
        {"9.0.2.3648", -1, false, "", false},
        {"9.0.2.3648", 5, true, "", false},
        {"9.0.2.3648", 5, false, "", true},
        {"9.0.2.3648", 13, false, "DescribeCursor=yes", true},
        {"9.0.2.3648", 5, true, "DescribeCursor=always", true},
        {"9.0.2.3648", 5, false, "DescribeCursor=never", false},
        {"5.0.0.1", -1, true, "", false},
        {"5.0.0.1", -1, false, "", true},
        {"5.0.0.1", -1, true, "DescribeCursor=always", true},
        {"5.0.0.1", -1, false, "DescribeCursor=never", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " kind " << c.kind << " final " << c.final << " "
                                        << c.option);
        std::vector<std::string> settings{std::string("fixed.setup=") + c.version};
        if (c.kind >= 0) settings.push_back("prepare.kind=" + std::to_string(c.kind));
        if (!c.final) settings.push_back("prepare.final=0");
        start(settings);
        odbc_dbc* dbc = connected(c.option);
        run(dbc, "CREATE TABLE IF NOT EXISTS t(a INT, b CHAR(4))");
        odbc_stmt* stmt = alloc(dbc);
        ASSERT_EQ(prepare(stmt, "SELECT a, b FROM t"), SQL_SUCCESS) << describe(stmt);
        const size_t from = mark();
        EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
        EXPECT_EQ(requests(from), c.described ? (Requests{"open", "describe"}) : Requests{"open"});
        // Described or not, the columns are there, and asking again sends
        // nothing more.
        SQLSMALLINT columns = 0;
        const size_t asked = mark();
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 2);
        SQLCHAR name[8] = {};
        EXPECT_EQ(SQLDescribeCol(stmt, 2, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(name), "b");
        EXPECT_EQ(requests(asked), Requests{});
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        end_round();
    }
}

// A text of two queries has two result sets: SQLMoreResults moves to the
// second, then answers SQL_NO_DATA with the statement closed.
TEST_F(Execution, TwoResultSetsThenNoData) {
    start();
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE t(a INT)");
    run(dbc, "CREATE TABLE u(b VARCHAR(5), c INT)");
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        odbc_stmt* stmt = alloc(dbc);
        const std::string sql = "SELECT a FROM t; SELECT b, c FROM u";
        if (prepared) {
            ASSERT_EQ(prepare(stmt, sql), SQL_SUCCESS) << describe(stmt);
            ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(stmt);
        } else {
            ASSERT_EQ(direct(stmt, sql), SQL_SUCCESS) << describe(stmt);
        }
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 1);
        size_t from = mark();
        EXPECT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << describe(stmt);
        EXPECT_EQ(stmt->result_state, ODBC_RESULT_OPEN);
        EXPECT_EQ(row_count(stmt), -1);
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 2);
        EXPECT_EQ(requests(from), (Requests{"resume", "describe"}));
        from = mark();
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << describe(stmt);
        EXPECT_EQ(requests(from), (Requests{"resume", "close", "commit"}));
        EXPECT_EQ(stmt->state, prepared ? ODBC_STMT_PREPARED : ODBC_STMT_ALLOCATED);
        EXPECT_EQ(dbc->open_cursors, 0);
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
}

// The calls' refusals.
TEST_F(Execution, Refusals) {
    start();
    odbc_dbc* dbc = connected();
    odbc_stmt* stmt = alloc(dbc);
    struct Case {
        const char* what;
        SQLRETURN rc;
        const char* state;
    };
    SQLLEN count = 0;
    const Case cases[] = {
        {"execute before prepare", SQLExecute(stmt), "HY010"},
        {"row count before execute", SQLRowCount(stmt, &count), "HY010"},
        {"null text", SQLPrepare(stmt, nullptr, SQL_NTS), "HY009"},
        {"null direct text", SQLExecDirect(stmt, nullptr, SQL_NTS), "HY009"},
        {"length 0", SQLPrepare(stmt, text("SELECT 1"), 0), "HY090"},
        {"length -5", SQLPrepare(stmt, text("SELECT 1"), -5), "HY090"},
        {"more results before execute", SQLMoreResults(stmt), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.state[0] == '\0') {
            EXPECT_EQ(c.rc, SQL_NO_DATA);
        } else {
            EXPECT_EQ(c.rc, SQL_ERROR);
        }
    }
    EXPECT_EQ(SQLPrepare(stmt, text("SELECT 1 garbage here"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"42W04"});
    EXPECT_EQ(stmt->state, ODBC_STMT_ALLOCATED);
    // An escape the translator refuses never reaches the server.
    const size_t from = mark();
    EXPECT_EQ(direct(stmt, "SELECT {fn nosuchfunction(1)}"), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HYC00"});
    EXPECT_EQ(requests(from), Requests{});
    // A length shorter than the text takes only that much.
    run(dbc, "CREATE TABLE t(a INT)");
    EXPECT_EQ(SQLExecDirect(stmt, text("INSERT INTO t VALUES(5)garbage"), 23), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(value(dbc, "SELECT a FROM t"), "5");
    // Executed directly in one request, the statement is not kept to be
    // executed again.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A warning posted before the text's own steps (the pre-commit's) does not
// keep the statement from the server; a pre-commit that fails is posted and
// the statement runs all the same.
TEST_F(Execution, APreCommitsWarningOrFailureLetsTheStatementRun) {
    struct Case {
        const char* commit;
        SQLRETURN rc;
        std::vector<std::string> states;
    };
    const Case cases[] = {
        {"commit.error=200,01000", SQL_SUCCESS_WITH_INFO, {"01000"}},
        {"commit.error=-210,42W18", SQL_SUCCESS_WITH_INFO, {"42W18"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commit);
        // Only the pre-commit gets the record: the connect sends none.
        start({c.commit, "commit.count=1"});
        odbc_dbc* dbc = connected("AutoPreCommit=yes;LazyAutocommit=yes");
        run(dbc, "CREATE TABLE IF NOT EXISTS t(a INT)");
        run(dbc, "DELETE FROM t");
        odbc_stmt* stmt = alloc(dbc);
        EXPECT_EQ(direct(stmt, "INSERT INTO t VALUES(1)"), c.rc) << describe(stmt);
        EXPECT_EQ(states(stmt), c.states);
        EXPECT_EQ(value(dbc, "SELECT COUNT(*) FROM t"), "1");
        EXPECT_EQ(stmt->state, ODBC_STMT_EXECUTED);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        end_round();
    }
}

// The commit after an execute that fails leaves the work marked
// uncommitted; the execute's result stands with the commit's error posted.
TEST_F(Execution, AFailedAutocommitKeepsThePendingMark) {
    start({"commit.error=-210,42W18", "commit.from=2", "commit.count=1"});
    odbc_dbc* dbc = connected();
    run(dbc, "CREATE TABLE t(a INT)");
    odbc_stmt* stmt = alloc(dbc);
    // The first commit (after the table) goes through, the second fails.
    EXPECT_EQ(direct(stmt, "INSERT INTO t VALUES(1)"), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(direct(stmt, "INSERT INTO t VALUES(2)"), SQL_SUCCESS_WITH_INFO) << describe(stmt);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"42W18"});
    EXPECT_NE(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(direct(stmt, "INSERT INTO t VALUES(3)"), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// The server goes away in the middle of an execute, killed or closing the
// link part way through its reply: the call fails with the link's loss as
// the client recorded it (-308, "08S01"; the driver's own -85 stands only
// for a loss the client left unrecorded), the client connection is
// released, and the next call is refused the same way without a request.
TEST_F(Execution, TheServerGoingAwayMidExecute) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "link closed");
        start({killed ? "execute.delay=3000" : "execute.close=2"});
        odbc_dbc* dbc = connected();
        odbc_stmt* stmt = alloc(dbc);
        const pid_t pid = server->pid();
        std::thread killer([pid, killed, this] {
            if (killed && server->wait_for_log("statement text=CREATE")) kill(pid, SIGKILL);
        });
        EXPECT_EQ(direct(stmt, "CREATE TABLE t(a INT)"), SQL_ERROR);
        killer.join();
        std::vector<odbc_test::DiagRecord> first = odbc_test::records(stmt);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first[0].state, "08S01");
        EXPECT_EQ(first[0].native, -308);
        EXPECT_EQ(dbc->client_connection, nullptr);
        EXPECT_EQ(direct(stmt, "CREATE TABLE t(a INT)"), SQL_ERROR);
        std::vector<odbc_test::DiagRecord> second = odbc_test::records(stmt);
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(second[0].state, "08S01");
        EXPECT_EQ(second[0].native, -308);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        end_round();
    }
}

}  // namespace
