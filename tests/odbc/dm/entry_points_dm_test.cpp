// The driver's entry points through unixODBC's driver manager, from this
// program linked with libodbc, against a real stand-in server: the manager
// asks the driver which functions it carries and reports every one of the
// 75 as supported; and null buffers and negative lengths reach every thin
// entry point, each answered SQL_INVALID_HANDLE, SQL_ERROR with a
// diagnostic, or its core's documented result, with the connection
// working on afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"
#include "tests/odbc/odbc_interface.h"

namespace {

// ODBC declares its input strings as non-const SQLCHAR*, so the cast drops the const of a literal.
// Pass the result only as an input argument: writing through it would be undefined behaviour.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// The ODBC calls are made by this process itself rather than by a child program that is handed an
// environment, so the sandbox is applied here, once serve() has registered the driver and the data
// source.
class EntryPointsThroughTheManager : public dm_client::ServedTest {
protected:
    void SetUp() override {
        dm_client::pin_driver();
        serve("dmentry");
        sandbox.apply();
    }
};

// Asks the same question in the three forms SQLGetFunctions has, the ODBC 3 bitmap, the ODBC 2
// array and one function at a time, and holds each answer against the list in kFunctions, so a
// function missing from just one form is named by the trace.
TEST_F(EntryPointsThroughTheManager, EveryFunctionIsReportedSupported) {
    dm_client::Connection c("zrvdsn");
    // One bit per function id, sixteen to an element: id 1011 is bit 3 of element 63, since 63 *
    // 16 + 3 = 1011. SQL_FUNC_EXISTS does that arithmetic.
    SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    ASSERT_EQ(SQLGetFunctions(c.dbc(), SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
    // Here the id is the index itself and the call fills 100 elements, so the array must not be
    // made smaller.
    SQLUSMALLINT array[100] = {};
    ASSERT_EQ(SQLGetFunctions(c.dbc(), SQL_API_ALL_FUNCTIONS, array), SQL_SUCCESS);
    for (const odbc_interface::Function& f : odbc_interface::kFunctions) {
        SCOPED_TRACE(f.name);
        // Starts as false so that a call that succeeds without writing an answer still fails the
        // check below.
        SQLUSMALLINT supported = SQL_FALSE;
        EXPECT_EQ(SQLGetFunctions(c.dbc(), f.id, &supported), SQL_SUCCESS);
        EXPECT_EQ(supported, SQL_TRUE);
        EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, f.id), SQL_TRUE);
        // The ODBC 3 functions have ids above 1000, which would read past the end of the array;
        // for those the bitmap and the single query are the evidence.
        if (f.id < 100) {
            EXPECT_EQ(array[f.id], SQL_TRUE);
        }
    }
}

// Runs a table of odd calls one after another on shared handles. Which answer a call gives is left
// open: it has to come back with one of the accepted codes, and an error has to leave a diagnostic
// record. A plain query at the end then shows that the connection survived them all.
TEST_F(EntryPointsThroughTheManager, NullBuffersAndNegativeLengthsReachEveryThinEntryPoint) {
    dm_client::Connection c("zrvdsn");
    SQLHENV env = c.env();
    SQLHDBC dbc = c.dbc();
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // The table that prepared() selects from; its two columns let the column calls ask for column
    // 1 and column 2.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, text("CREATE TABLE t(a INT, b VARCHAR(10))"), SQL_NTS)));
    SQLHDESC desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    // A second connection, not connected, for the connect calls.
    SQLHDBC idle = nullptr;
    // Belongs to the environment that c owns, so it has to be freed before c goes out of scope.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &idle), SQL_SUCCESS);
    // Shared by the cases and by the diagnostic read in the loop; what ends up in it is never
    // compared.
    SQLCHAR buffer[64];
    SQLSMALLINT length16 = 0;
    SQLINTEGER length32 = 0;
    // Column calls need a described statement.
    const auto prepared = [&] {
        (void)SQLFreeStmt(stmt, SQL_CLOSE);
        // The close before this matters because a case such as SQLTables may leave a cursor open,
        // and preparing on a statement with an open cursor is an error. Preparing anew also
        // replaces whatever statement the previous case left behind.
        return SQLPrepare(stmt, text("SELECT a, b FROM t"), SQL_NTS);
    };
    // A call together with where its diagnostic is to be looked for: type and handle must name the
    // handle that the call itself works on, or the loop would read the records of another one. The
    // type also decides whether the statement is prepared first.
    struct Case {
        const char* what;
        SQLSMALLINT type;
        SQLHANDLE handle;
        // The lambdas capture the test's locals by reference, so they may run only while this test
        // body is active.
        std::function<SQLRETURN()> call;
        // The diagnostic readers post no record about themselves.
        bool posts = true;
    };
    // Handles are copied into the table as it is built, so they must all be allocated above it.
    // The calls themselves run later, in this order, and settings they change on a handle stay for
    // the cases after them.
    const std::vector<Case> cases = {
        {"SQLColAttribute null", SQL_HANDLE_STMT, stmt,
         [&] { return SQLColAttribute(stmt, 1, SQL_DESC_NAME, nullptr, -5, nullptr, nullptr); }},
        {"SQLColAttribute negative", SQL_HANDLE_STMT, stmt,
         [&] { return SQLColAttribute(stmt, 2, SQL_DESC_LABEL, buffer, -1, &length16, nullptr); }},
        {"SQLColAttributes null", SQL_HANDLE_STMT, stmt,
         [&] { return SQLColAttributes(stmt, 1, SQL_COLUMN_NAME, nullptr, -5, nullptr, nullptr); }},
        {"SQLDescribeCol", SQL_HANDLE_STMT, stmt,
         [&] { return SQLDescribeCol(stmt, 1, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"SQLDescribeCol negative", SQL_HANDLE_STMT, stmt,
         [&] { return SQLDescribeCol(stmt, 2, buffer, -7, &length16, nullptr, nullptr, nullptr, nullptr); }},
        {"SQLGetCursorName", SQL_HANDLE_STMT, stmt, [&] { return SQLGetCursorName(stmt, nullptr, -1, nullptr); }},
        {"SQLGetCursorName negative", SQL_HANDLE_STMT, stmt,
         [&] { return SQLGetCursorName(stmt, buffer, -5, &length16); }},
        {"SQLSetCursorName null", SQL_HANDLE_STMT, stmt, [&] { return SQLSetCursorName(stmt, nullptr, SQL_NTS); }},
        {"SQLSetCursorName negative", SQL_HANDLE_STMT, stmt, [&] { return SQLSetCursorName(stmt, text("c"), -5); }},
        {"SQLGetStmtAttr null", SQL_HANDLE_STMT, stmt,
         [&] { return SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, nullptr, -1, nullptr); }},
        {"SQLSetStmtAttr negative", SQL_HANDLE_STMT, stmt,
         [&] { return SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, nullptr, -5); }},
        {"SQLGetDiagRec null", SQL_HANDLE_STMT, stmt,
         [&] { return SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, -1, nullptr); }, false},
        {"SQLGetDiagField null", SQL_HANDLE_STMT, stmt,
         [&] { return SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, nullptr, -1, nullptr); },
         false},
        {"SQLError null", SQL_HANDLE_STMT, stmt,
         [&] { return SQLError(env, dbc, stmt, nullptr, nullptr, nullptr, -1, nullptr); }, false},
        {"SQLExecDirect null", SQL_HANDLE_STMT, stmt, [&] { return SQLExecDirect(stmt, nullptr, SQL_NTS); }},
        {"SQLExecDirect negative", SQL_HANDLE_STMT, stmt, [&] { return SQLExecDirect(stmt, text("SELECT 1"), -5); }},
        {"SQLPrepare null", SQL_HANDLE_STMT, stmt, [&] { return SQLPrepare(stmt, nullptr, 8); }},
        {"SQLPrepare negative", SQL_HANDLE_STMT, stmt, [&] { return SQLPrepare(stmt, text("SELECT 1"), -9); }},
        {"SQLGetTypeInfo", SQL_HANDLE_STMT, stmt, [&] { return SQLGetTypeInfo(stmt, -12345); }},
        {"SQLTables", SQL_HANDLE_STMT, stmt,
         [&] { return SQLTables(stmt, nullptr, -5, nullptr, -5, nullptr, -5, nullptr, -5); }},
        {"SQLTables negative", SQL_HANDLE_STMT, stmt,
         [&] { return SQLTables(stmt, nullptr, 0, text("DBA"), -7, text("t"), SQL_NTS, nullptr, 0); }},
        {"SQLColumns", SQL_HANDLE_STMT, stmt,
         [&] { return SQLColumns(stmt, nullptr, -2, nullptr, -5, text("t"), -9, nullptr, -4); }},
        {"SQLTablePrivileges", SQL_HANDLE_STMT, stmt,
         [&] { return SQLTablePrivileges(stmt, nullptr, -5, nullptr, -5, nullptr, -5); }},
        {"SQLColumnPrivileges", SQL_HANDLE_STMT, stmt,
         [&] { return SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, -5, nullptr, -5); }},
        {"SQLSpecialColumns", SQL_HANDLE_STMT, stmt,
         [&] { return SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, -5, nullptr, -5, nullptr, -5, 0, 0); }},
        {"SQLStatistics", SQL_HANDLE_STMT, stmt,
         [&] { return SQLStatistics(stmt, nullptr, -5, nullptr, -5, nullptr, SQL_NTS, SQL_INDEX_ALL, 0); }},
        {"SQLPrimaryKeys", SQL_HANDLE_STMT, stmt,
         [&] { return SQLPrimaryKeys(stmt, nullptr, -5, nullptr, -5, text("t"), -5); }},
        {"SQLForeignKeys", SQL_HANDLE_STMT, stmt,
         [&] {
             // Three names for the primary key side and three for the foreign key side, each a
             // null pointer with a length of -5, which is not SQL_NTS (-3).
             return SQLForeignKeys(stmt, nullptr, -5, nullptr, -5, nullptr, -5, nullptr, -5, nullptr, -5, nullptr, -5);
         }},
        {"SQLProcedures", SQL_HANDLE_STMT, stmt,
         [&] { return SQLProcedures(stmt, nullptr, -5, nullptr, -5, nullptr, -5); }},
        {"SQLProcedureColumns", SQL_HANDLE_STMT, stmt,
         [&] { return SQLProcedureColumns(stmt, nullptr, -5, nullptr, -5, nullptr, -5, nullptr, -5); }},
        {"SQLGetConnectAttr null", SQL_HANDLE_DBC, dbc,
         [&] { return SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, nullptr, -1, nullptr); }},
        {"SQLGetConnectAttr negative", SQL_HANDLE_DBC, dbc,
         [&] { return SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buffer, -1, &length32); }},
        {"SQLGetConnectOption null", SQL_HANDLE_DBC, dbc,
         [&] { return SQLGetConnectOption(dbc, SQL_AUTOCOMMIT, nullptr); }},
        {"SQLSetConnectAttr null", SQL_HANDLE_DBC, dbc,
         [&] { return SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, nullptr, -5); }},
        {"SQLSetConnectAttr negative", SQL_HANDLE_DBC, dbc,
         [&] { return SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buffer, -7); }},
        {"SQLSetConnectOption null", SQL_HANDLE_DBC, dbc,
         [&] { return SQLSetConnectOption(dbc, SQL_TRANSLATE_DLL, 0); }},
        {"SQLNativeSql null", SQL_HANDLE_DBC, dbc,
         [&] { return SQLNativeSql(dbc, nullptr, SQL_NTS, nullptr, -1, nullptr); }},
        {"SQLNativeSql negative", SQL_HANDLE_DBC, dbc,
         [&] { return SQLNativeSql(dbc, text("SELECT {fn UCASE('a')}"), -5, buffer, -1, &length32); }},
        {"SQLGetInfo null", SQL_HANDLE_DBC, dbc, [&] { return SQLGetInfo(dbc, SQL_DBMS_NAME, nullptr, -1, nullptr); }},
        {"SQLGetInfo negative", SQL_HANDLE_DBC, dbc,
         [&] { return SQLGetInfo(dbc, SQL_DBMS_NAME, buffer, -5, &length16); }},
        {"SQLConnect null", SQL_HANDLE_DBC, idle,
         [&] { return SQLConnect(idle, nullptr, -5, nullptr, -5, nullptr, -5); }},
        {"SQLConnect negative", SQL_HANDLE_DBC, idle,
         [&] { return SQLConnect(idle, text("zrvdsn"), -7, text("DBA"), SQL_NTS, text("sql"), SQL_NTS); }},
        {"SQLDriverConnect null", SQL_HANDLE_DBC, idle,
         [&] { return SQLDriverConnect(idle, nullptr, nullptr, -5, nullptr, -1, nullptr, SQL_DRIVER_NOPROMPT); }},
        {"SQLDriverConnect negative", SQL_HANDLE_DBC, idle, [&] {
             // The text is properly terminated, but only SQL_NTS (-3) says so; -9 is just an
             // invalid length. The output buffer is real while its stated size is -1, so both
             // directions are tried in one call.
             return SQLDriverConnect(idle, nullptr, text("DSN=zrvdsn;PWD=sql"), -9, buffer, -1, &length16,
                                     SQL_DRIVER_NOPROMPT);
         }},
        {"SQLBrowseConnect null", SQL_HANDLE_DBC, idle,
         [&] { return SQLBrowseConnect(idle, nullptr, -5, nullptr, -1, nullptr); }},
        {"SQLDataSources null", SQL_HANDLE_ENV, env,
         [&] { return SQLDataSources(env, SQL_FETCH_FIRST, nullptr, -1, nullptr, nullptr, -1, nullptr); }},
        {"SQLSetDescField null", SQL_HANDLE_DESC, desc,
         [&] { return SQLSetDescField(desc, 1, SQL_DESC_NAME, nullptr, -5); }},
        {"SQLGetDescField null", SQL_HANDLE_DESC, desc,
         [&] { return SQLGetDescField(desc, 1, SQL_DESC_TYPE, nullptr, -1, nullptr); }},
        {"SQLGetDescRec null", SQL_HANDLE_DESC, desc, [&] {
             // A descriptor without a record 1 may answer SQL_NO_DATA, which the loop accepts.
             return SQLGetDescRec(desc, 1, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.type == SQL_HANDLE_STMT) {
            // Fatal on purpose: if an earlier case has damaged the statement or the connection,
            // the test stops here, with the trace naming the first statement case after it.
            ASSERT_EQ(prepared(), SQL_SUCCESS);
        }
        const SQLRETURN rc = k.call();
        // Success is allowed because some calls may leave out their outputs. Codes such as
        // SQL_NEED_DATA or SQL_STILL_EXECUTING are not, as they would mean that the call is still
        // unfinished and the handle not free for the next case.
        EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA || rc == SQL_ERROR ||
                    rc == SQL_INVALID_HANDLE)
            << rc;
        // SQL_INVALID_HANDLE is left out, since without a valid handle there is nothing to hold a
        // record.
        if (rc == SQL_ERROR && k.posts) {
            SQLCHAR state[6] = {};
            // Has to come before any other call on the handle, because the next ODBC function
            // clears the records. Only the presence of a first record is checked, not its state or
            // text.
            EXPECT_EQ(SQLGetDiagRec(k.type, k.handle, 1, state, nullptr, buffer, sizeof buffer, &length16),
                      SQL_SUCCESS);
        }
        // Should a connect case succeed, the handle must be idle again: the next connect case
        // needs an unconnected one, and a connected handle cannot be freed at the end.
        if (k.handle == idle && SQL_SUCCEEDED(rc)) (void)SQLDisconnect(idle);
    }
    // Still at work.
    (void)SQLFreeStmt(stmt, SQL_CLOSE);
    // The product is not in the query text, so reading 42 back takes a complete round of execute,
    // fetch and data conversion on the statement the cases used.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, text("SELECT 6 * 7"), SQL_NTS)));
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    char value[8] = {};
    // Plain SQL_SUCCESS also means that nothing was cut off: "42" and its terminator take three of
    // the eight bytes.
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(value, "42");
    // All three go before c is destroyed at the end of the scope: its destructor disconnects dbc,
    // to which stmt and desc belong, and then frees the environment, which must hold no connection
    // handle by then.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, idle), SQL_SUCCESS);
}

}  // namespace
