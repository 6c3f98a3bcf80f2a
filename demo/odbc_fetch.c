/* The ODBC fetch step of the demo: an application linked with unixODBC's
 * driver manager connects to a data source, opens a static cursor on a
 * table with its two columns bound in rowsets of 4, and prints every
 * rowset with its row statuses; then it scrolls (the last rowset, the one
 * before it, absolute row 3) and reads one column of the current row with
 * SQLGetData. Arguments: the data source, the user, the password and the
 * table. */
#include <stdio.h>
#include <string.h>

#include "odbc_rowset.h"

static void show(const char* how, SQLRETURN r) {
    SQLULEN k;
    printf("%s: %s, %lu row(s)\n", how, r == SQL_SUCCESS ? "SQL_SUCCESS" : r == SQL_SUCCESS_WITH_INFO ? "SQL_SUCCESS_WITH_INFO" : r == SQL_NO_DATA ? "SQL_NO_DATA" : "error", (unsigned long)fetched);
    for (k = 0; k < ROWSET && r != SQL_NO_DATA; ++k) {
        if (statuses[k] == SQL_ROW_NOROW) printf("    (no row)\n");
        else printf("    %3ld  %-20s status %u\n", (long)ids[k], (char*)names[k], (unsigned)statuses[k]);
    }
}

int main(int argc, char** argv) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    char sql[256];
    SQLRETURN r;
    SQLCHAR name[21];
    SQLLEN length = 0;
    if (argc != 5) {
        fprintf(stderr, "usage: %s <data source> <user> <password> <table>\n", argv[0]);
        return 2;
    }
    if (demo_connect("odbc fetch", argv[1], argv[2], argv[3], &env, &dbc, &stmt) != 0) return 1;
    if (demo_open_rowset("odbc fetch", stmt, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, argv[4], sql, sizeof sql) != 0)
        return 1;
    printf("%s: rowsets of %d, bound\n", sql, ROWSET);
    while ((r = SQLFetch(stmt)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(r)) {
            demo_report("odbc fetch", SQL_HANDLE_STMT, stmt, "SQLFetch");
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
        demo_report("odbc fetch", SQL_HANDLE_STMT, stmt, "SQLGetData");
        return 1;
    }
    printf("SQLGetData(column 2) of the current row: '%s', length %ld\n", (char*)name, (long)length);
    demo_disconnect(env, dbc, stmt);
    return 0;
}
