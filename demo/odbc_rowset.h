/* What the ODBC demo programs that walk a table share: rowsets of 4 rows
 * of its two columns (id, name) bound row by row with their statuses, and
 * a cursor of a given type and concurrency opened on the table in id
 * order. */
#ifndef ZRV_DEMO_ODBC_ROWSET_H
#define ZRV_DEMO_ODBC_ROWSET_H

#include <stdio.h>

#include "odbc_demo.h"

#define ROWSET 4

static SQLINTEGER ids[ROWSET];
static SQLLEN id_lengths[ROWSET];
static SQLCHAR names[ROWSET][21];
static SQLLEN name_lengths[ROWSET];
static SQLUSMALLINT statuses[ROWSET];
static SQLULEN fetched;

/* Binds the rowset and opens the cursor; the statement's text goes to
 * `sql`. 0 when it is open; else the reason is printed and 1 returned. */
static int demo_open_rowset(const char* label, SQLHSTMT stmt, SQLULEN cursor_type, SQLULEN concurrency,
                            const char* table, char* sql, size_t sql_size) {
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor_type, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)ROWSET, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_lengths);
    SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], name_lengths);
    snprintf(sql, sql_size, "SELECT id, name FROM %s ORDER BY id", table);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) {
        demo_report(label, SQL_HANDLE_STMT, stmt, sql);
        return 1;
    }
    return 0;
}

#endif
