/* The ODBC fetch step of the demo: an application linked with unixODBC's
 * driver manager connects to a data source, opens a static cursor on a
 * table with its two columns bound in rowsets of 4, and prints every
 * rowset with its row statuses; then it scrolls (the last rowset, the one
 * before it, absolute row 3) and reads one column of the current row with
 * SQLGetData. Arguments: the data source, the user, the password and the
 * table. */
#include <stdio.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

#define ROWSET 4

static void report(SQLHSTMT stmt, const char* what) {
    SQLCHAR state[6] = "";
    SQLCHAR text[512] = "";
    SQLINTEGER native = 0;
    if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, NULL) == SQL_SUCCESS)
        fprintf(stderr, "odbc fetch: %s failed: %s %s\n", what, (char*)state, (char*)text);
    else
        fprintf(stderr, "odbc fetch: %s failed\n", what);
}

static SQLINTEGER ids[ROWSET];
static SQLLEN id_lengths[ROWSET];
static SQLCHAR names[ROWSET][21];
static SQLLEN name_lengths[ROWSET];
static SQLUSMALLINT statuses[ROWSET];
static SQLULEN fetched;

static void show(const char* how, SQLRETURN r) {
    SQLULEN k;
    printf("%s: %s, %lu row(s)\n", how, r == SQL_SUCCESS ? "SQL_SUCCESS" : r == SQL_SUCCESS_WITH_INFO ? "SQL_SUCCESS_WITH_INFO" : r == SQL_NO_DATA ? "SQL_NO_DATA" : "error", (unsigned long)fetched);
    for (k = 0; k < ROWSET && r != SQL_NO_DATA; ++k) {
        if (statuses[k] == SQL_ROW_NOROW) printf("    (no row)\n");
        else printf("    %3ld  %-20s status %u\n", (long)ids[k], (char*)names[k], (unsigned)statuses[k]);
    }
}

int main(int argc, char** argv) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    char sql[256];
    SQLRETURN r;
    SQLCHAR name[21];
    SQLLEN length = 0;
    if (argc != 5) {
        fprintf(stderr, "usage: %s <data source> <user> <password> <table>\n", argv[0]);
        return 2;
    }
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS ||
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0) != SQL_SUCCESS ||
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS)
        return 1;
    r = SQLConnect(dbc, (SQLCHAR*)argv[1], SQL_NTS, (SQLCHAR*)argv[2], SQL_NTS, (SQLCHAR*)argv[3], SQL_NTS);
    if (!SQL_SUCCEEDED(r) || SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
        fprintf(stderr, "odbc fetch: connect failed\n");
        return 1;
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)ROWSET, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_lengths);
    SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], name_lengths);
    snprintf(sql, sizeof sql, "SELECT id, name FROM %s ORDER BY id", argv[4]);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) {
        report(stmt, sql);
        return 1;
    }
    printf("%s: rowsets of %d, bound\n", sql, ROWSET);
    while ((r = SQLFetch(stmt)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(r)) {
            report(stmt, "SQLFetch");
            return 1;
        }
        show("SQLFetch", r);
    }
    show("SQLFetch", r);
    show("SQLFetchScroll(SQL_FETCH_LAST)", SQLFetchScroll(stmt, SQL_FETCH_LAST, 0));
    show("SQLFetchScroll(SQL_FETCH_PRIOR)", SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0));
    show("SQLFetchScroll(SQL_FETCH_ABSOLUTE, 3)", SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3));
    r = SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &length);
    if (!SQL_SUCCEEDED(r)) {
        report(stmt, "SQLGetData");
        return 1;
    }
    printf("SQLGetData(column 2) of the current row: '%s', length %ld\n", (char*)name, (long)length);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
