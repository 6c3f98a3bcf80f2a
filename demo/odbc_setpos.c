/* The positioned-update step of the demo: an application linked with
 * unixODBC's driver manager opens a keyset-driven cursor that may change
 * rows on a table, fetches its first rowset of 4 with both columns bound,
 * puts a new name into the third row's buffer and sends it with
 * SQLSetPos(3, SQL_UPDATE), printing the rowset before and the row statuses
 * and row count after. Arguments: the data source, the user, the password,
 * the table and the new name. */
#include <stdio.h>
#include <string.h>

#include "odbc_rowset.h"

static void show(void) {
    SQLULEN k;
    for (k = 0; k < fetched; ++k)
        printf("    %3ld  %-20s status %u\n", (long)ids[k], (char*)names[k], (unsigned)statuses[k]);
}

int main(int argc, char** argv) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    char sql[256];
    SQLRETURN r;
    SQLLEN count = 0;
    if (argc != 6) {
        fprintf(stderr, "usage: %s <data source> <user> <password> <table> <new name>\n", argv[0]);
        return 2;
    }
    if (demo_connect("odbc setpos", argv[1], argv[2], argv[3], &env, &dbc, &stmt) != 0) return 1;
    if (demo_open_rowset("odbc setpos", stmt, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, argv[4], sql, sizeof sql) != 0)
        return 1;
    if (!SQL_SUCCEEDED(SQLFetch(stmt))) {
        demo_report("odbc setpos", SQL_HANDLE_STMT, stmt, "SQLFetch");
        return 1;
    }
    printf("%s: the first rowset, keyset-driven, rows locked on change\n", sql);
    show();
    snprintf((char*)names[2], sizeof names[2], "%s", argv[5]);
    name_lengths[2] = SQL_NTS;
    r = SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    if (!SQL_SUCCEEDED(r)) {
        demo_report("odbc setpos", SQL_HANDLE_STMT, stmt, "SQLSetPos");
        return 1;
    }
    SQLRowCount(stmt, &count);
    printf("SQLSetPos(3, SQL_UPDATE) with the name '%s': %s, %ld row(s) changed\n", argv[5],
           r == SQL_SUCCESS ? "SQL_SUCCESS" : "SQL_SUCCESS_WITH_INFO", (long)count);
    show();
    demo_disconnect(env, dbc, stmt);
    return 0;
}
