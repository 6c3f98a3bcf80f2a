// Connection attributes as applications reach them through unixODBC's
// driver manager: this program (linked with libodbc) and Python's pyodbc
// against a real stand-in server. Refusals and read-back through both API
// forms, SQL_ATTR_ANSI_APP kept, the driver's own attributes, and pyodbc
// switching autocommit and the isolation level with what the server's item log
// saw.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"
#include "tests/support/engine_process.h"
#include "tests/support/odbc_sandbox.h"

namespace {

using dm_client::data_source;
using dm_client::driver_library;
using dm_client::pin_driver;

constexpr SQLULEN kNoCheck = ~SQLULEN{0};

class AttributesThroughTheManager : public testing::Test {
protected:
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;

    void start(const std::vector<std::string>& settings = {}) {
        pin_driver();
        server = dm_client::server(sandbox, "attrsrv", settings);
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV", driver_library());
        sandbox.add_dsn("zrvattr", "ZRV", data_source(*server, "attrsrv"));
        sandbox.apply();
    }
    size_t log_count(const std::string& text) const { return dm_client::log_count(*server, text); }
    odbc_sandbox::ChildResult python(const std::string& script) const { return dm_client::python(sandbox, script); }
};

std::string first_state(SQLHDBC dbc) {
    SQLCHAR state[6] = {};
    if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr) == SQL_NO_DATA) return "";
    return reinterpret_cast<char*>(state);
}

TEST_F(AttributesThroughTheManager, SetAndReadOnAConnection) {
    start();
    dm_client::Connection c("zrvattr");
    SQLHDBC dbc = c.dbc();
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
        SQLRETURN result;
        const char* state;
        SQLULEN read;
    };
    const Case cases[] = {
        {SQL_ATTR_QUERY_TIMEOUT, 12, SQL_SUCCESS, "", 12},
        {SQL_ATTR_MAX_LENGTH, 0, SQL_SUCCESS, "", 262144},
        {SQL_ATTR_CONCURRENCY, 9, SQL_ERROR, "HY024", 1},
        {SQL_ROWSET_SIZE, 70000, SQL_ERROR, "HY024", kNoCheck},
        {SQL_ATTR_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ, SQL_SUCCESS, "", SQL_TXN_REPEATABLE_READ},
        {SQL_ATTR_TRANSLATE_OPTION, 5, SQL_SUCCESS, "", 5},
        {1907, 1, SQL_SUCCESS, "", 1},
        {1907, 5, SQL_ERROR, "HY024", 1},
        {4321, 0, SQL_ERROR, "HYC00", kNoCheck},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.attribute << "=" << k.value);
        EXPECT_EQ(SQLSetConnectAttr(dbc, k.attribute, reinterpret_cast<SQLPOINTER>(k.value), SQL_IS_UINTEGER),
                  k.result);
        EXPECT_EQ(first_state(dbc), k.state);
        if (k.read == kNoCheck) continue;
        SQLULEN got = 0;
        EXPECT_EQ(SQLGetConnectAttr(dbc, k.attribute, &got, sizeof got, nullptr), SQL_SUCCESS);
        EXPECT_EQ(got, k.read);
    }
    // The ODBC 2 forms reach the same core.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_QUERY_TIMEOUT, 44), SQL_SUCCESS);
    SQLULEN got = 0;
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_QUERY_TIMEOUT, &got), SQL_SUCCESS);
    EXPECT_EQ(got, 44u);
    // unixODBC 2.3 tells only drivers with wide entry points the
    // application's character width; what an application sets is kept.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_TRUE), 0), SQL_SUCCESS);
    got = 99;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_ANSI_APP, &got, sizeof got, nullptr), SQL_SUCCESS) << c.state();
    EXPECT_EQ(got, SQLULEN{SQL_AA_TRUE});
    // The driver's own: the connection itself, never 0 here.
    SQLPOINTER self = nullptr;
    EXPECT_EQ(SQLGetConnectAttr(dbc, 1906, &self, sizeof self, nullptr), SQL_SUCCESS);
    EXPECT_NE(self, nullptr);
    SQLUINTEGER dead = 9;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQLUINTEGER{SQL_CD_FALSE});
}

// pyodbc with autocommit off at connect, switched both ways (each switch
// that ends with autocommit on or leaves it commits), the isolation level
// through set_attr, and a login timeout given before connecting.
TEST_F(AttributesThroughTheManager, Pyodbc) {
    start();
    const std::string script =
        "import pyodbc\n"
        "c = pyodbc.connect('DSN=zrvattr;PWD=sql', autocommit=False, timeout=7)\n"
        "print(c.autocommit)\n"
        "c.autocommit = True\n"
        "c.autocommit = False\n"
        "c.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_SERIALIZABLE)\n"
        "print('isolation set')\n"
        "c.close()\n";
    const size_t commits_before = log_count(" commit");
    const auto run = python(script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "False\nisolation set\n");
    // Off at connect while on commits once; on and then off again: two more.
    EXPECT_GE(log_count(" commit") - commits_before, 3u);
    // The set option for the level: its name and the digit 3.
    EXPECT_EQ(log_count("data=49736f6c6174696f6e5f6c6576656c"), 1u);
    EXPECT_EQ(log_count(" item tag=107 len=1 data=33"), 1u);
}

}  // namespace

namespace {

SQLULEN stmt_value(SQLHSTMT stmt, SQLINTEGER attribute) {
    SQLULEN value = 0xdeadbeef;
    EXPECT_EQ(SQLGetStmtAttr(stmt, attribute, &value, sizeof value, nullptr), SQL_SUCCESS) << attribute;
    return value;
}

std::string stmt_state(SQLHSTMT stmt) {
    SQLCHAR state[6] = {};
    if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, nullptr, nullptr, 0, nullptr) == SQL_NO_DATA) return "";
    return reinterpret_cast<char*>(state);
}

// Statement attributes through the manager: defaults from the connection,
// the cursor attributes, an explicit row descriptor in and out, and the
// ODBC 2 calls the manager hands on.
TEST_F(AttributesThroughTheManager, StatementAttributes) {
    start();
    dm_client::Connection c("zrvattr");
    SQLHDBC dbc = c.dbc();
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(21), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(22), 0), SQL_SUCCESS);
    SQLHSTMT stmt = nullptr, other = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    EXPECT_EQ(stmt_value(stmt, SQL_ATTR_MAX_ROWS), 21u);
    EXPECT_EQ(stmt_value(stmt, SQL_ATTR_QUERY_TIMEOUT), 22u);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_value(stmt, SQL_ATTR_MAX_ROWS), 5u);
    EXPECT_EQ(stmt_value(other, SQL_ATTR_MAX_ROWS), 21u);

    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, reinterpret_cast<SQLPOINTER>(SQL_INSENSITIVE), 0),
              SQL_SUCCESS);
    EXPECT_EQ(stmt_value(stmt, SQL_ATTR_CURSOR_TYPE), SQLULEN{SQL_CURSOR_STATIC});
    EXPECT_EQ(stmt_value(stmt, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_READ_ONLY});
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_value(stmt, SQL_ATTR_MAX_LENGTH), 262144u);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(0), 0), SQL_ERROR);
    EXPECT_EQ(stmt_state(stmt), "HY024");

    SQLHDESC desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS) << stmt_state(stmt);
    EXPECT_EQ(stmt_value(stmt, SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(desc));
    SQLHDESC others_implicit = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, &others_implicit, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, others_implicit, 0), SQL_ERROR);
    EXPECT_EQ(stmt_state(stmt), "HY017");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    SQLHDESC now = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &now, 0, nullptr), SQL_SUCCESS);
    EXPECT_NE(now, desc);
    EXPECT_NE(now, nullptr);

    // ODBC 2 calls.
    SQLULEN processed = 0;
    EXPECT_EQ(SQLParamOptions(other, 4, &processed), SQL_SUCCESS) << stmt_state(other);
    EXPECT_EQ(stmt_value(other, SQL_ATTR_PARAMSET_SIZE), 4u);
    EXPECT_EQ(SQLSetScrollOptions(other, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 10), SQL_SUCCESS)
        << stmt_state(other);
    EXPECT_EQ(stmt_value(other, SQL_ATTR_CURSOR_TYPE), SQLULEN{SQL_CURSOR_STATIC});
    SQLULEN option = 0;
    EXPECT_EQ(SQLGetStmtOption(other, SQL_ROWSET_SIZE, &option), SQL_SUCCESS);
    EXPECT_EQ(option, 10u);
    EXPECT_EQ(SQLSetStmtOption(other, SQL_CONCURRENCY, SQL_CONCUR_LOCK), SQL_SUCCESS);
    EXPECT_EQ(stmt_value(other, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_LOCK});
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

}  // namespace

namespace {

struct Message {
    int type;
    int32_t code;
    std::string text;
};
std::vector<Message> g_messages;
SQLHSTMT g_cancel_from_callback = nullptr;

void on_message(SQLHDBC, uint8_t type, int32_t code, uint16_t length, const char* text) {
    g_messages.push_back({type, code, std::string(text, length)});
    if (g_cancel_from_callback != nullptr) (void)SQLCancel(g_cancel_from_callback);
}

// The callback installed through the manager receives the server's messages
// during a statement's request (the commit of a close under autocommit,
// held back by the server), and a cancel from inside it ends that request
// with HY008; the connection goes on working.
TEST_F(AttributesThroughTheManager, MessageCallbackAndCancel) {
    start({"commit.message=1,3,from the server", "commit.delay=100"});
    g_messages.clear();
    dm_client::Connection c("zrvattr");
    SQLHDBC dbc = c.dbc();
    ASSERT_EQ(SQLSetConnectAttr(dbc, 1904, reinterpret_cast<SQLPOINTER>(&on_message), 0), SQL_SUCCESS);
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].type, 1);
    EXPECT_EQ(g_messages[0].code, 3);
    EXPECT_EQ(g_messages[0].text, "from the server");

    g_cancel_from_callback = stmt;
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_ERROR);
    g_cancel_from_callback = nullptr;
    EXPECT_EQ(stmt_state(stmt), "HY008");
    EXPECT_EQ(g_messages.size(), 2u);
    // Usable afterwards: the next close commits again.
    const size_t commits = log_count(" commit");
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << stmt_state(stmt);
    EXPECT_EQ(log_count(" commit"), commits + 1);
    EXPECT_EQ(SQLSetConnectAttr(dbc, 1904, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(g_messages.size(), 3u);  // nothing once removed
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

}  // namespace
