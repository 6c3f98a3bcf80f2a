// Statements and descriptors through unixODBC's driver manager, from this
// program linked with libodbc and from Python's pyodbc, against a real
// stand-in server: allocation, cursor names, closing with its commit in the
// server's item log, SQLCancel on idle statements of ODBC 2 (closed) and
// ODBC 3 (left alone) applications, explicit descriptors set, read, copied
// and freed, and SQLDisconnect with statements and descriptors still
// allocated.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>
#include <memory>
#include <string>

#include "tests/odbc/dm/dm_client.h"
#include "tests/support/engine_process.h"
#include "tests/support/odbc_sandbox.h"

namespace {

// The same path serves the dlopen in SetUp and the sandbox's driver entry, so the copy pinned in
// this process is the one the manager loads.
std::string driver_library() { return std::string(ZRV_LIB_DIR) + "/libcardel9_n.so"; }

// Reads record 1 only. Anything but SQL_SUCCESS gives an empty string and leaves *message as it
// was; that includes SQL_SUCCESS_WITH_INFO, which a text too long for the 512-byte buffer would
// bring.
std::string state_of(SQLSMALLINT type, SQLHANDLE handle, std::string* message = nullptr) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length) != SQL_SUCCESS) return "";
    if (message != nullptr) *message = reinterpret_cast<char*>(text);
    return reinterpret_cast<char*>(state);
}

// Text for a failed assertion, "state message". With no record to read it is a single space.
std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    std::string message;
    const std::string state = state_of(type, handle, &message);
    return state + " " + message;
}

class StatementsThroughTheManager : public testing::Test {
protected:
    // Declared before the server, so it is destroyed after it: the server's database path comes
    // from this sandbox.
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;
    // Null means there is nothing for TearDown to free. A test that frees these handles itself has
    // to set them back to null.
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;

    void SetUp() override {
        // Kept loaded: see connect_dm_test.cpp.
        static void* pinned = dlopen(driver_library().c_str(), RTLD_NOW | RTLD_NODELETE);
        // The static is initialised once per process, so later tests check the first dlopen's
        // result again. RTLD_NODELETE keeps the library mapped even after the manager closes its
        // own handle.
        ASSERT_NE(pinned, nullptr) << dlerror();
        server = std::make_unique<wire::StandInServer>(
            std::vector<std::string>{"-n", "dmstmt", "-zr-create", sandbox.file("dmstmt.db")});
        // Checked before the data sources are written, because links() puts the running server's
        // port into them.
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV", driver_library());
        sandbox.add_dsn("zrvdsn", "ZRV",
                        {{"ServerName", "dmstmt"}, {"CommLinks", links()}, {"DatabaseName", "dmstmt"}, {"UID", "DBA"}});
        // Differs from zrvdsn in LazierAutocommit alone, so a different commit count can be put
        // down to that setting.
        sandbox.add_dsn("lazier", "ZRV",
                        {{"ServerName", "dmstmt"},
                         {"CommLinks", links()},
                         {"DatabaseName", "dmstmt"},
                         {"UID", "DBA"},
                         {"LazierAutocommit", "YES"}});
        sandbox.apply();
    }
    // Connection before environment, since an environment that still has a connection cannot be
    // freed. The result of SQLDisconnect is dropped because the test may have disconnected already
    // or may never have connected.
    void TearDown() override {
        if (dbc != nullptr) {
            (void)SQLDisconnect(dbc);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        }
        if (env != nullptr) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        }
    }
    std::string links() const {
        return "tcpip{host=127.0.0.1:" + std::to_string(server->port()) + ";DoBroadcast=NONE;LDAP=OFF}";
    }
    // Fills env and dbc and connects. ASSERT_ macros need a function returning void, so the
    // handles go into the fixture rather than being returned.
    void open(SQLULEN version = SQL_OV_ODBC3, const char* dsn_name = "zrvdsn") {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // The version travels as the pointer's own value, not as an address. ODBC wants it set
        // before a connection is allocated on the environment.
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        SQLHSTMT early = nullptr;
        // The connection is not open yet, so a statement on it must be refused. This is checked on
        // every open().
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &early), SQL_ERROR);
        // SQLConnect takes non-const SQLCHAR pointers, hence the writable copies of the name, user
        // and password.
        std::string dsn = dsn_name;
        SQLCHAR user[] = "DBA", password[] = "sql";
        ASSERT_EQ(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(dsn.data()), SQL_NTS, user, SQL_NTS, password, SQL_NTS),
                  SQL_SUCCESS)
            << diagnostic(SQL_HANDLE_DBC, dbc);
    }
    // The caller owns the handle: it frees it, or leaves it to SQLDisconnect.
    SQLHSTMT statement() {
        SQLHSTMT stmt = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        return stmt;
    }
    size_t log_count(const std::string& text) const { return dm_client::log_count(*server, text); }
    odbc_sandbox::ChildResult python(const std::string& script) const { return dm_client::python(sandbox, script); }
};

TEST_F(StatementsThroughTheManager, CursorNamesAndClose) {
    open();
    SQLHSTMT stmt = statement();
    SQLHSTMT sibling = statement();
    SQLCHAR buffer[64] = {};
    SQLSMALLINT length = 0;
    // No name has been set and nothing was executed, so there is no name to report, not even a
    // generated one.
    EXPECT_EQ(SQLGetCursorName(stmt, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, stmt), "HY015");
    SQLCHAR name[] = "Orders_Cursor";
    EXPECT_EQ(SQLSetCursorName(stmt, name, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLGetCursorName(stmt, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "Orders_Cursor");
    // The length leaves out the terminating null: 6 letters, the underscore and 6 letters make 13.
    EXPECT_EQ(length, 13);
    // Differs from the name of stmt in case only. The refusal shows that names are compared
    // without regard to case across the statements of one connection.
    SQLCHAR other_case[] = "ORDERS_CURSOR";
    EXPECT_EQ(SQLSetCursorName(sibling, other_case, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, sibling), "3C000");
    // 33 characters long: after the c, each digit is the last digit of its position. The error is
    // 34000 for a bad name, not the 3C000 of a duplicate.
    SQLCHAR long_name[] = "c23456789012345678901234567890123";
    EXPECT_EQ(SQLSetCursorName(sibling, long_name, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, sibling), "34000");

    // Connecting and allocating may have logged commits already, so only the growth from here
    // counts.
    const size_t commits = log_count(" commit");
    // The close commits although the statement never ran anything. SQL_CLOSE keeps the handle,
    // which is why it can still be unbound, reset and freed below.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(log_count(" commit"), commits + 1);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    // SQL_DROP frees the handle itself, so no SQLFreeHandle follows for the sibling.
    EXPECT_EQ(SQLFreeStmt(sibling, SQL_DROP), SQL_SUCCESS);
}

// A data source with LazierAutocommit leaves the close without a commit.
TEST_F(StatementsThroughTheManager, LazierAutocommitClosesWithoutCommit) {
    open(SQL_OV_ODBC3, "lazier");
    SQLHSTMT stmt = statement();
    const size_t commits = log_count(" commit");
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(log_count(" commit"), commits);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// An idle statement: an ODBC 2 application's cancel closes it with a
// warning, an ODBC 3 application's does nothing.
TEST_F(StatementsThroughTheManager, CancelOnIdleStatements) {
    // The version belongs to the environment, so each pass opens its own environment and
    // connection. The server and its log are shared by both passes, hence a fresh baseline count
    // in each.
    for (const SQLULEN version : {SQLULEN{SQL_OV_ODBC2}, SQLULEN{SQL_OV_ODBC3}}) {
        SCOPED_TRACE(version);
        open(version);
        SQLHSTMT stmt = statement();
        const size_t commits = log_count(" commit");
        const SQLRETURN rc = SQLCancel(stmt);
        if (version == SQL_OV_ODBC2) {
            // The manager answers with a code of its own; the driver's
            // warning is shown by the direct tests.
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc;
            EXPECT_EQ(log_count(" commit"), commits + 1);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(log_count(" commit"), commits);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        // Cleared so that TearDown does not free the last pass's handles a second time.
        dbc = nullptr;
        env = nullptr;
    }
}

TEST_F(StatementsThroughTheManager, ExplicitDescriptors) {
    open();
    SQLHDESC source = nullptr, target = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &source), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &target), SQL_SUCCESS);
    struct Case {
        SQLULEN size;
        // The refused 65536 comes after the accepted 65535 on purpose: reading back 65535 below
        // also shows that a refused value leaves the stored one alone.
        SQLRETURN rc;
    } sizes[] = {{0, SQL_ERROR}, {65535, SQL_SUCCESS}, {65536, SQL_ERROR}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(SQLSetDescField(source, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(c.size), 0), c.rc);
        if (c.rc == SQL_ERROR) {
            EXPECT_EQ(state_of(SQL_HANDLE_DESC, source), "HY024");
        }
    }
    SQLULEN size = 0;
    EXPECT_EQ(SQLGetDescField(source, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 65535u);

    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    // Record 3 is set on a descriptor with no records, which raises its count from 0 to 3 without
    // records 1 and 2 being set.
    EXPECT_EQ(SQLSetDescRec(source, 3, SQL_C_LONG, 0, 4, 0, 0, &value, nullptr, &indicator), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    EXPECT_EQ(SQLGetDescField(source, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(SQLSetDescField(source, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(-1), 0), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_DESC, source), "07009");

    EXPECT_EQ(SQLCopyDesc(source, target), SQL_SUCCESS);
    // Copying a descriptor onto itself must succeed and keep its contents, which the reads of
    // record 3 below confirm.
    EXPECT_EQ(SQLCopyDesc(target, target), SQL_SUCCESS);
    SQLSMALLINT type = 0;
    SQLLEN octets = 0;
    EXPECT_EQ(SQLGetDescRec(target, 3, nullptr, 0, nullptr, &type, nullptr, &octets, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_C_LONG);
    EXPECT_EQ(octets, 4);
    SQLPOINTER data = nullptr;
    EXPECT_EQ(SQLGetDescField(target, 3, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
    // The copy carries the address of the bound variable, not the data in it, so both descriptors
    // now point at value.
    EXPECT_EQ(data, &value);
    // A null data pointer unbinds record 3. Records 1 and 2 were never bound, so the count falls
    // to 0, not to 2.
    EXPECT_EQ(SQLSetDescRec(source, 3, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDescField(source, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, source), SQL_SUCCESS);
    // The target, with a statement, is left for SQLDisconnect to free.
    (void)statement();
    (void)target;
    // Must succeed with a statement and a descriptor still allocated. TearDown then disconnects
    // again, ignores that result, and still expects the connection handle to be freed.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(log_count(" disconnect"), 1u);
}

// pyodbc's connect allocates a statement of its own and frees it, which
// commits under autocommit.
TEST_F(StatementsThroughTheManager, Pyodbc) {
    const std::string script =
        "import pyodbc\n"
        "c = pyodbc.connect('DSN=zrvdsn;PWD=sql', autocommit=True)\n"
        "print('connected')\n"
        "c.close()\n"
        "print('closed')\n";
    // Python runs as a separate process but connects to this fixture's server, so its commits and
    // its disconnect show up in the same log. open() is not called, which leaves env and dbc null.
    const auto run = python(script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "connected\nclosed\n");
    EXPECT_GE(log_count(" commit"), 1u);  // its statement's close
    EXPECT_EQ(log_count(" disconnect"), 1u);
}

}  // namespace
