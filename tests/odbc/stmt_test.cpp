// Statements on a connection to a real stand-in server, through the
// driver's exported functions linked directly: allocation (connected only,
// four implicit descriptors or nothing, options inherited from the
// connection), SQLFreeStmt's options, cursor names, the close's commit
// under autocommit seen in the server's item log and its failure reported,
// SQLCancel on idle statements, SQLDisconnect freeing what remains, and
// freed handles refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_stmt.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::states;

class Statements : public odbc_test::ServerEnv {
protected:
    odbc_stmt* alloc(odbc_dbc* dbc) {
        SQLHSTMT out = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS) << describe(dbc);
        return static_cast<odbc_stmt*>(out);
    }
    void odbc2() {
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
                  SQL_SUCCESS);
    }
    std::string cursor_name(odbc_stmt* stmt, SQLRETURN* rc = nullptr) {
        SQLCHAR buffer[64] = {};
        SQLSMALLINT length = -1;
        const SQLRETURN r = SQLGetCursorName(stmt, buffer, sizeof buffer, &length);
        if (rc != nullptr) *rc = r;
        return reinterpret_cast<char*>(buffer);
    }
};

TEST_F(Statements, AllocationNeedsAConnectionAndMakesFourDescriptors) {
    start();
    odbc_dbc* idle = connection();
    SQLHSTMT out = reinterpret_cast<SQLHSTMT>(0x1);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, idle, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(states(idle), std::vector<std::string>{"08003"});
    out = reinterpret_cast<SQLHSTMT>(0x1);
    EXPECT_EQ(SQLAllocStmt(idle, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(idle->first_child, nullptr);

    odbc_dbc* dbc = connected();
    // Statement options kept on the connection become the statement's.
    ASSERT_EQ(odbc_attr_set_default(dbc, SQL_ROWSET_SIZE, 7), 0);
    ASSERT_EQ(odbc_attr_set(dbc, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), 0);
    ASSERT_EQ(odbc_attr_set(dbc, SQL_CONCURRENCY, SQL_CONCUR_ROWVER), 0);
    odbc_stmt* stmt = alloc(dbc);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->state, ODBC_STMT_ALLOCATED);
    EXPECT_EQ(stmt->result_state, ODBC_RESULT_NOT_OPENED);
    EXPECT_EQ(stmt->rowset_size, 7u);
    EXPECT_EQ(stmt->cursor_code, ODBC_CURSOR_CODE_KEYSET);
    EXPECT_EQ(stmt->concurrency, SQL_CONCUR_ROWVER);
    EXPECT_EQ(stmt->max_length, 262144u);
    odbc_desc* const* d = stmt->descriptors;
    EXPECT_EQ(d[ODBC_SLOT_APD], d[ODBC_SLOT_IMPLICIT_APD]);
    EXPECT_EQ(d[ODBC_SLOT_ARD], d[ODBC_SLOT_IMPLICIT_ARD]);
    for (int slot = ODBC_SLOT_APD; slot <= ODBC_SLOT_IRD; ++slot) {
        ASSERT_NE(d[slot], nullptr);
        EXPECT_EQ(d[slot]->parent, dbc);
        EXPECT_EQ(d[slot]->alloc_type, ODBC_DESC_IMPLICIT);
        // The row array takes the rowset size kept on the connection.
        EXPECT_EQ(d[slot]->array_size, slot == ODBC_SLOT_ARD ? 7u : 1u);
        for (int other = slot + 1; other <= ODBC_SLOT_IRD; ++other) EXPECT_NE(d[slot], d[other]);
    }
    EXPECT_EQ(d[ODBC_SLOT_IPD]->role, ODBC_DESC_IPD);
    EXPECT_EQ(d[ODBC_SLOT_IRD]->role, ODBC_DESC_IRD);
    EXPECT_EQ(d[ODBC_SLOT_APD]->role, 0);

    // Freed, the statement and its descriptors are refused as handles.
    odbc_desc* ard = d[ODBC_SLOT_ARD];
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetCursorName(stmt, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    SQLSMALLINT count = -1;
    EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(dbc->first_child, nullptr);
}

// Each allocation of SQLAllocHandle(SQL_HANDLE_STMT) failing in turn: the
// statement with all four descriptors, or nothing and HY001.
TEST_F(Statements, AllocationFailureLeavesNothing) {
    start();
    odbc_dbc* dbc = connected();
    const unsigned long live = odbc_live_count();
    bool reached = true;
    for (int at = 1; reached; ++at) {
        SCOPED_TRACE(at);
        SQLHSTMT out = nullptr;
        SQLRETURN rc;
        {
            cmdseq_test::FailAt fail(at);
            rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out);
            reached = fail.reached();
        }
        if (rc == SQL_SUCCESS) {
            EXPECT_EQ(odbc_live_count(), live + 5);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, out), SQL_SUCCESS);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(states(dbc), std::vector<std::string>{"HY001"});
        }
        EXPECT_EQ(odbc_live_count(), live);
        EXPECT_EQ(dbc->first_child, nullptr);
    }
}

TEST_F(Statements, CursorNames) {
    start();
    odbc_dbc* dbc = connected();
    odbc_stmt* stmt = alloc(dbc);
    odbc_stmt* sibling = alloc(dbc);
    const std::string sibling_default = sibling->name;
    const std::string name32(32, 'n');
    struct Case {
        const char* what;
        const char* name;
        SQLSMALLINT length;
        SQLRETURN rc;
        const char* state;  // "" none
        const char* after;  // the name read back
    } cases[] = {
        {"plain", "first", SQL_NTS, SQL_SUCCESS, "", "first"},
        {"32 characters", name32.c_str(), SQL_NTS, SQL_SUCCESS, "", name32.c_str()},
        {"33 characters", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", SQL_NTS, SQL_ERROR, "34000", name32.c_str()},
        {"33 by length", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnxyz", 33, SQL_ERROR, "34000", name32.c_str()},
        {"counted", "abcdef", 3, SQL_SUCCESS, "", "abc"},
        {"sibling's default in other case", nullptr, SQL_NTS, SQL_ERROR, "3C000", "abc"},
        {"null", nullptr, 5, SQL_ERROR, "HY009", "abc"},
        {"negative length", "xyz", -5, SQL_ERROR, "HY090", "abc"},
        {"own name again", "ABC", SQL_NTS, SQL_SUCCESS, "", "ABC"},
    };
    std::string lowered = sibling_default;
    for (char& c : lowered) c = static_cast<char>(tolower(c));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* name = c.name;
        if (std::string(c.what).find("sibling") != std::string::npos) name = lowered.c_str();
        EXPECT_EQ(SQLSetCursorName(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(name)), c.length), c.rc);
        if (c.state[0] == '\0') {
            EXPECT_TRUE(states(stmt).empty());
        } else {
            EXPECT_EQ(states(stmt), std::vector<std::string>{c.state});
        }
        EXPECT_EQ(cursor_name(stmt), c.after);
    }
    // The sibling cannot take the name in another case either.
    EXPECT_EQ(SQLSetCursorName(sibling, reinterpret_cast<SQLCHAR*>(const_cast<char*>("abc")), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(states(sibling), std::vector<std::string>{"3C000"});
    EXPECT_EQ(std::string(sibling->name), sibling_default);
    // A short buffer: cut, warned, the full length reported.
    SQLCHAR small[3] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetCursorName(stmt, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small)), "AB");
    EXPECT_EQ(length, 3);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"01004"});
    EXPECT_EQ(stmt->cursor_name_read, 1);
    // With a cursor open the name stays.
    stmt->result_state = ODBC_RESULT_OPEN;
    EXPECT_EQ(SQLSetCursorName(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("other")), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"24000"});
    stmt->result_state = ODBC_RESULT_NOT_OPENED;
}

// No name before the application sets one or a result set exists; ODBC 2
// applications see S1015. A statement with a result set has its own name.
TEST_F(Statements, CursorNameBeforeAResultSet) {
    start();
    odbc_dbc* dbc = connected();
    for (const bool v2 : {false, true}) {
        SCOPED_TRACE(v2);
        if (v2) odbc2();
        odbc_stmt* stmt = alloc(dbc);
        SQLRETURN rc = SQL_SUCCESS;
        EXPECT_EQ(cursor_name(stmt, &rc), "");
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{v2 ? "S1015" : "HY015"});
        EXPECT_EQ(stmt->cursor_name_read, 0);
        stmt->state = ODBC_STMT_EXECUTED;  // as an execute leaves it
        char expected[40];
        snprintf(expected, sizeof expected, "SQL_CUR_%" PRIxPTR, reinterpret_cast<uintptr_t>(stmt));
        EXPECT_EQ(cursor_name(stmt, &rc), expected);
        EXPECT_EQ(rc, SQL_SUCCESS);
        EXPECT_EQ(stmt->cursor_name_read, 1);
        stmt->result_state = ODBC_RESULT_NO_SET;
        EXPECT_EQ(cursor_name(stmt, &rc), "");
        EXPECT_EQ(rc, SQL_ERROR);
        // Executed directly, the close returns it to the allocated state.
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(stmt->state, ODBC_STMT_ALLOCATED);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
}

TEST_F(Statements, FreeStmtOptions) {
    start();
    odbc_dbc* dbc = connected();
    odbc_stmt* stmt = alloc(dbc);
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    for (odbc_desc* d : {ard, apd}) {
        ASSERT_EQ(SQLSetDescRec(d, 2, SQL_C_LONG, 0, 4, 0, 0, &value, &indicator, &indicator), SQL_SUCCESS);
        ASSERT_EQ(d->count, 2);
    }
    const uint32_t ard_changes = ard->change_counter;
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(ard->count, 0);
    EXPECT_GT(ard->change_counter, ard_changes);
    EXPECT_EQ(apd->count, 2);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(apd->count, 0);
    for (const SQLUSMALLINT option : {SQLUSMALLINT{4}, SQLUSMALLINT{99}, SQLUSMALLINT{0xFFFF}}) {
        EXPECT_EQ(SQLFreeStmt(stmt, option), SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{"HY092"});
    }
    EXPECT_TRUE(odbc_handle_is_live(stmt));
    // SQLCloseCursor needs an open cursor.
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"24000"});
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    EXPECT_FALSE(odbc_handle_is_live(stmt));
    EXPECT_FALSE(odbc_handle_is_live(ard));
}

// SQLFreeStmt(SQL_CLOSE) commits under autocommit, cursor or not, unless
// the data source asks for LazierAutocommit; SQLCloseCursor without a
// cursor does nothing.
TEST_F(Statements, CloseCommitsUnderAutocommit) {
    start();
    struct Case {
        const char* more;
        SQLULEN autocommit;
        size_t commits;
    } cases[] = {
        {"", SQL_AUTOCOMMIT_ON, 1},
        {"LazyAutocommit=YES", SQL_AUTOCOMMIT_ON, 1},
        {"LazierAutocommit=YES", SQL_AUTOCOMMIT_ON, 0},
        {"", SQL_AUTOCOMMIT_OFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.more) + "/" + std::to_string(c.autocommit));
        odbc_dbc* dbc = connected(c.more);
        ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_AUTOCOMMIT, c.autocommit), 0);
        odbc_stmt* stmt = alloc(dbc);
        dbc->flags |= ODBC_DBC_UNCOMMITTED;
        const size_t before = log_count(" commit");
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
        EXPECT_EQ(log_count(" commit"), before);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << describe(stmt);
        EXPECT_EQ(log_count(" commit"), before + c.commits);
        EXPECT_EQ((dbc->flags & ODBC_DBC_UNCOMMITTED) != 0, c.commits == 0);
        dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << describe(dbc);
    }
}

// A failed commit at close is the close's result and keeps the mark of work
// not yet committed; the drop still frees the handle and answers success.
TEST_F(Statements, FailedCommitAtCloseIsReported) {
    start({"commit.error=-210,42W18", "commit.count=2"});
    odbc_dbc* dbc = connected();
    odbc_stmt* stmt = alloc(dbc);
    dbc->flags |= ODBC_DBC_UNCOMMITTED;
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_ERROR);
    auto records = odbc_test::records(stmt);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].native, -210);
    EXPECT_NE(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_NE(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    // The third commit goes through.
    stmt = alloc(dbc);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A statement the server holds: executed directly, the close drops it there
// and returns to the allocated state; prepared by the application, the
// close keeps it (state 7) and the free drops it.
TEST_F(Statements, ServerStatementsDroppedByCloseOrFree) {
    start();
    odbc_dbc* dbc = connected();
    std::vector<uint32_t> handles;
    for (const bool prepared_by_app : {false, true}) {
        SCOPED_TRACE(prepared_by_app);
        odbc_stmt* stmt = alloc(dbc);
        ASSERT_EQ(odbc_req_prepare(stmt, "SELECT 1", SQL_NTS, false, nullptr, nullptr), 0)
            << describe(dbc);
        ASSERT_NE(stmt->client_statement.handle, 0u);
        handles.push_back(stmt->client_statement.handle);
        stmt->result_flags |= ODBC_STMT_ON_SERVER;
        if (prepared_by_app) stmt->stmt_flags |= ODBC_STMT_PREPARED_BY_APP;
        stmt->state = ODBC_STMT_EXECUTED;
        stmt->result_state = ODBC_RESULT_NO_SET;
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << describe(stmt);
        EXPECT_EQ(stmt->state, prepared_by_app ? ODBC_STMT_PREPARED : ODBC_STMT_ALLOCATED);
        EXPECT_EQ((stmt->result_flags & ODBC_STMT_ON_SERVER) != 0, prepared_by_app);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
    // Drops go out in front of the next request.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << describe(dbc);
    for (const uint32_t handle : handles) {
        const std::string line = " drop statement=" + std::to_string(handle);
        size_t n = 0;
        for (const std::string& l : server->log_lines())
            if (l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0) ++n;
        EXPECT_EQ(n, 1u) << line;
    }
}

// The connection's current statement never outlives the statement.
TEST_F(Statements, CurrentStatementClearedWhenFreed) {
    start();
    odbc_dbc* dbc = connected();
    odbc_stmt* first = alloc(dbc);
    odbc_stmt* second = alloc(dbc);
    for (odbc_stmt* stmt : {first, second}) {
        (void)cursor_name(stmt);
        EXPECT_EQ(dbc->current_statement, stmt);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, first), SQL_SUCCESS);
    EXPECT_EQ(dbc->current_statement, nullptr);
    (void)cursor_name(second);
    EXPECT_EQ(SQLFreeStmt(second, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(dbc->current_statement, nullptr);
}

// SQLCancel on an idle statement: an ODBC 3 application gets nothing done,
// an ODBC 2 one a closed statement (its commit in the log) and a warning.
TEST_F(Statements, CancelOnAnIdleStatement) {
    start();
    odbc_dbc* dbc = connected();
    for (const bool v2 : {false, true}) {
        SCOPED_TRACE(v2);
        if (v2) odbc2();
        odbc_stmt* stmt = alloc(dbc);
        stmt->state = ODBC_STMT_EXECUTED;
        const size_t before = log_count(" commit");
        EXPECT_EQ(SQLCancel(stmt), v2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
        EXPECT_EQ(log_count(" commit"), before + (v2 ? 1 : 0));
        EXPECT_EQ(stmt->state, v2 ? ODBC_STMT_ALLOCATED : ODBC_STMT_EXECUTED);
        EXPECT_EQ(states(stmt), v2 ? std::vector<std::string>{"01S05"} : std::vector<std::string>{});
        stmt->state = ODBC_STMT_ALLOCATED;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
}

// SQLDisconnect frees the statements with their implicit descriptors, then
// the explicit descriptors with their records; the connection can then be
// freed and every handle is refused.
TEST_F(Statements, DisconnectFreesStatementsAndDescriptors) {
    start();
    odbc_dbc* dbc = connected();
    const unsigned long live = odbc_live_count();
    std::vector<SQLHANDLE> handles;
    for (int i = 0; i < 2; ++i) handles.push_back(alloc(dbc));
    for (int i = 0; i < 2; ++i) {
        SQLHDESC desc = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
        SQLINTEGER value = 0;
        ASSERT_EQ(SQLSetDescRec(desc, 3, SQL_C_LONG, 0, 4, 0, 0, &value, nullptr, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(desc, 1, SQL_DESC_DATA_PTR, &value, 0), SQL_SUCCESS);
        handles.push_back(desc);
    }
    // A statement using an explicit descriptor leaves it to the connection.
    static_cast<odbc_stmt*>(handles[0])->descriptors[ODBC_SLOT_ARD] = static_cast<odbc_desc*>(handles[2]);
    EXPECT_EQ(odbc_live_count(), live + 2 * 5 + 2);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << describe(dbc);
    EXPECT_EQ(dbc->first_child, nullptr);
    EXPECT_EQ(odbc_live_count(), live);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, handles[0]), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, handles[2]), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLSetCursorName(handles[1], nullptr, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(log_count(" disconnect"), 1u);
}

}  // namespace
