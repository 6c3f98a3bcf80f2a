// The ODBC driver's interface as its users see it: the 75 ODBC functions
// it exports, each with its function id (the id SQLGetFunctions answers
// for) and the kind of handle it takes first, and the two setup entry
// points the installer calls. unixODBC's headers, included here, declare
// every one of them: a name they do not declare does not compile.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>
#include <odbcinstext.h>

#include <iterator>

// X(name, function id, first handle): Env, Dbc, Stmt, Desc, or Other for
// the functions that take a handle type, several handles or none first.
#define ZRV_ODBC_FUNCTIONS(X)                                        \
    X(SQLAllocConnect, SQL_API_SQLALLOCCONNECT, Env)                 \
    X(SQLAllocEnv, SQL_API_SQLALLOCENV, Other)                       \
    X(SQLAllocHandle, SQL_API_SQLALLOCHANDLE, Other)                 \
    X(SQLAllocStmt, SQL_API_SQLALLOCSTMT, Dbc)                       \
    X(SQLBindCol, SQL_API_SQLBINDCOL, Stmt)                          \
    X(SQLBindParameter, SQL_API_SQLBINDPARAMETER, Stmt)              \
    X(SQLBrowseConnect, SQL_API_SQLBROWSECONNECT, Dbc)               \
    X(SQLBulkOperations, SQL_API_SQLBULKOPERATIONS, Stmt)            \
    X(SQLCancel, SQL_API_SQLCANCEL, Stmt)                            \
    X(SQLCloseCursor, SQL_API_SQLCLOSECURSOR, Stmt)                  \
    X(SQLColAttribute, SQL_API_SQLCOLATTRIBUTE, Stmt)                \
    X(SQLColAttributes, SQL_API_SQLCOLATTRIBUTES, Stmt)              \
    X(SQLColumnPrivileges, SQL_API_SQLCOLUMNPRIVILEGES, Stmt)        \
    X(SQLColumns, SQL_API_SQLCOLUMNS, Stmt)                          \
    X(SQLConnect, SQL_API_SQLCONNECT, Dbc)                           \
    X(SQLCopyDesc, SQL_API_SQLCOPYDESC, Desc)                        \
    X(SQLDataSources, SQL_API_SQLDATASOURCES, Env)                   \
    X(SQLDescribeCol, SQL_API_SQLDESCRIBECOL, Stmt)                  \
    X(SQLDescribeParam, SQL_API_SQLDESCRIBEPARAM, Stmt)              \
    X(SQLDisconnect, SQL_API_SQLDISCONNECT, Dbc)                     \
    X(SQLDriverConnect, SQL_API_SQLDRIVERCONNECT, Dbc)               \
    X(SQLEndTran, SQL_API_SQLENDTRAN, Other)                         \
    X(SQLError, SQL_API_SQLERROR, Other)                             \
    X(SQLExecDirect, SQL_API_SQLEXECDIRECT, Stmt)                    \
    X(SQLExecute, SQL_API_SQLEXECUTE, Stmt)                          \
    X(SQLExtendedFetch, SQL_API_SQLEXTENDEDFETCH, Stmt)              \
    X(SQLFetch, SQL_API_SQLFETCH, Stmt)                              \
    X(SQLFetchScroll, SQL_API_SQLFETCHSCROLL, Stmt)                  \
    X(SQLForeignKeys, SQL_API_SQLFOREIGNKEYS, Stmt)                  \
    X(SQLFreeConnect, SQL_API_SQLFREECONNECT, Dbc)                   \
    X(SQLFreeEnv, SQL_API_SQLFREEENV, Env)                           \
    X(SQLFreeHandle, SQL_API_SQLFREEHANDLE, Other)                   \
    X(SQLFreeStmt, SQL_API_SQLFREESTMT, Stmt)                        \
    X(SQLGetConnectAttr, SQL_API_SQLGETCONNECTATTR, Dbc)             \
    X(SQLGetConnectOption, SQL_API_SQLGETCONNECTOPTION, Dbc)         \
    X(SQLGetCursorName, SQL_API_SQLGETCURSORNAME, Stmt)              \
    X(SQLGetData, SQL_API_SQLGETDATA, Stmt)                          \
    X(SQLGetDescField, SQL_API_SQLGETDESCFIELD, Desc)                \
    X(SQLGetDescRec, SQL_API_SQLGETDESCREC, Desc)                    \
    X(SQLGetDiagField, SQL_API_SQLGETDIAGFIELD, Other)               \
    X(SQLGetDiagRec, SQL_API_SQLGETDIAGREC, Other)                   \
    X(SQLGetEnvAttr, SQL_API_SQLGETENVATTR, Env)                     \
    X(SQLGetFunctions, SQL_API_SQLGETFUNCTIONS, Dbc)                 \
    X(SQLGetInfo, SQL_API_SQLGETINFO, Dbc)                           \
    X(SQLGetStmtAttr, SQL_API_SQLGETSTMTATTR, Stmt)                  \
    X(SQLGetStmtOption, SQL_API_SQLGETSTMTOPTION, Stmt)              \
    X(SQLGetTypeInfo, SQL_API_SQLGETTYPEINFO, Stmt)                  \
    X(SQLMoreResults, SQL_API_SQLMORERESULTS, Stmt)                  \
    X(SQLNativeSql, SQL_API_SQLNATIVESQL, Dbc)                       \
    X(SQLNumParams, SQL_API_SQLNUMPARAMS, Stmt)                      \
    X(SQLNumResultCols, SQL_API_SQLNUMRESULTCOLS, Stmt)              \
    X(SQLParamData, SQL_API_SQLPARAMDATA, Stmt)                      \
    X(SQLParamOptions, SQL_API_SQLPARAMOPTIONS, Stmt)                \
    X(SQLPrepare, SQL_API_SQLPREPARE, Stmt)                          \
    X(SQLPrimaryKeys, SQL_API_SQLPRIMARYKEYS, Stmt)                  \
    X(SQLProcedureColumns, SQL_API_SQLPROCEDURECOLUMNS, Stmt)        \
    X(SQLProcedures, SQL_API_SQLPROCEDURES, Stmt)                    \
    X(SQLPutData, SQL_API_SQLPUTDATA, Stmt)                          \
    X(SQLRowCount, SQL_API_SQLROWCOUNT, Stmt)                        \
    X(SQLSetConnectAttr, SQL_API_SQLSETCONNECTATTR, Dbc)             \
    X(SQLSetConnectOption, SQL_API_SQLSETCONNECTOPTION, Dbc)         \
    X(SQLSetCursorName, SQL_API_SQLSETCURSORNAME, Stmt)              \
    X(SQLSetDescField, SQL_API_SQLSETDESCFIELD, Desc)                \
    X(SQLSetDescRec, SQL_API_SQLSETDESCREC, Desc)                    \
    X(SQLSetEnvAttr, SQL_API_SQLSETENVATTR, Env)                     \
    X(SQLSetParam, SQL_API_SQLSETPARAM, Stmt)                        \
    X(SQLSetPos, SQL_API_SQLSETPOS, Stmt)                            \
    X(SQLSetScrollOptions, SQL_API_SQLSETSCROLLOPTIONS, Stmt)        \
    X(SQLSetStmtAttr, SQL_API_SQLSETSTMTATTR, Stmt)                  \
    X(SQLSetStmtOption, SQL_API_SQLSETSTMTOPTION, Stmt)              \
    X(SQLSpecialColumns, SQL_API_SQLSPECIALCOLUMNS, Stmt)            \
    X(SQLStatistics, SQL_API_SQLSTATISTICS, Stmt)                    \
    X(SQLTablePrivileges, SQL_API_SQLTABLEPRIVILEGES, Stmt)          \
    X(SQLTables, SQL_API_SQLTABLES, Stmt)                            \
    X(SQLTransact, SQL_API_SQLTRANSACT, Other)

// These two have no function id and no handle, so this list passes a single argument to X where
// the one above passes three. A row macro written for one list does not fit the other unless it is
// variadic, as the prototype check below is. A name added here reaches kSetupEntryPoints and the
// prototype check, and leaves the count of 75 alone.
#define ZRV_ODBC_SETUP_ENTRY_POINTS(X) \
    X(ConfigDSN)                       \
    X(ODBCINSTGetProperties)

namespace odbc_interface {

// The enumerators are spelled exactly as the third column of ZRV_ODBC_FUNCTIONS, because the row
// macro writes that column after First::. A new kind in the list has to be added here too, or the
// table does not compile.
enum class First { Env, Dbc, Stmt, Desc, Other };

// An aggregate filled by position: the members stand in the order in which ZRV_ODBC_ROW writes its
// braces, so the two change together.
struct Function {
    // Points at a string literal, which lives as long as the program, so the name can be kept
    // without a copy.
    const char* name;
    // The braces of the row macro refuse a narrowing conversion, so an id constant that does not
    // fit this type stops the build.
    SQLUSMALLINT id;
    // Code that makes a call from this table can pass a handle of the named kind first. For Other
    // the first argument has to be worked out function by function.
    First first;
};

// The # takes the name as it is spelled in the list, while the id is expanded to its number.
// X(SQLFetch, SQL_API_SQLFETCH, Stmt) becomes {"SQLFetch", SQL_API_SQLFETCH, First::Stmt}, and the
// trailing comma joins it to the next row.
#define ZRV_ODBC_ROW(name, id, first) {#name, id, First::first},
// Being inline, the table is one object however many test sources include this header. Its rows
// keep the order of the list, and its size is deduced from them.
inline constexpr Function kFunctions[] = {ZRV_ODBC_FUNCTIONS(ZRV_ODBC_ROW)};
#undef ZRV_ODBC_ROW
// The size comes from the rows, so a function dropped from the list or added to it stops the build
// until this number is changed on purpose. It counts rows and does not compare names.
static_assert(std::size(kFunctions) == 75);

// The one-argument counterpart of ZRV_ODBC_ROW, leaving just the quoted name and a comma.
#define ZRV_ODBC_NAME(name) #name,
// Becomes {"ConfigDSN", "ODBCINSTGetProperties",}, in the order of the list.
inline constexpr const char* kSetupEntryPoints[] = {ZRV_ODBC_SETUP_ENTRY_POINTS(ZRV_ODBC_NAME)};
#undef ZRV_ODBC_NAME

// Every name has a prototype in the headers.
#define ZRV_ODBC_DECLARED(name, ...) static_assert(sizeof(decltype(&::name)) == sizeof(void*));
// Each row turns into a static_assert with its own semicolon. Taking &::name needs a declaration,
// but decltype and sizeof evaluate nothing, so no reference to the function is made and a program
// including this header need not link the driver. The id and handle columns fall into the macro's
// variadic part.
ZRV_ODBC_FUNCTIONS(ZRV_ODBC_DECLARED)
ZRV_ODBC_SETUP_ENTRY_POINTS(ZRV_ODBC_DECLARED)
#undef ZRV_ODBC_DECLARED

}  // namespace odbc_interface
