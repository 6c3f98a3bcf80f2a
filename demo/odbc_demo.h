/* What the ODBC demo programs share: a connection to a data source through
 * unixODBC's driver manager as an ODBC 3 application, perhaps with a
 * statement on it, and a failing call's first diagnostic printed after the
 * program's label. */
#ifndef ZRV_DEMO_ODBC_DEMO_H
#define ZRV_DEMO_ODBC_DEMO_H

#include <stdio.h>

#include <sql.h>
#include <sqlext.h>

static void demo_report(const char* label, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    SQLCHAR state[6] = "";
    SQLCHAR text[512] = "";
    SQLINTEGER native = 0;
    if (SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, NULL) == SQL_SUCCESS)
        fprintf(stderr, "%s: %s failed: %s %s\n", label, what, (char*)state, (char*)text);
    else
        fprintf(stderr, "%s: %s failed\n", label, what);
}

static void demo_disconnect(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc != SQL_NULL_HDBC) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
}

/* Connects to the data source as the user and, when `stmt` is given,
 * allocates a statement. 0 when all is done; else the reason is printed,
 * whatever was made is freed, and 1 is returned. */
static int demo_connect(const char* label, const char* dsn, const char* user, const char* password, SQLHENV* env,
                        SQLHDBC* dbc, SQLHSTMT* stmt) {
    *env = SQL_NULL_HENV;
    *dbc = SQL_NULL_HDBC;
    if (stmt != NULL) *stmt = SQL_NULL_HSTMT;
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env) != SQL_SUCCESS ||
        SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0) != SQL_SUCCESS ||
        SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc) != SQL_SUCCESS) {
        fprintf(stderr, "%s: no ODBC environment\n", label);
        demo_disconnect(*env, SQL_NULL_HDBC, SQL_NULL_HSTMT);
        return 1;
    }
    if (!SQL_SUCCEEDED(SQLConnect(*dbc, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)user, SQL_NTS, (SQLCHAR*)password,
                                  SQL_NTS))) {
        demo_report(label, SQL_HANDLE_DBC, *dbc, "SQLConnect");
        SQLFreeHandle(SQL_HANDLE_DBC, *dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, *env);
        return 1;
    }
    if (stmt != NULL && SQLAllocHandle(SQL_HANDLE_STMT, *dbc, stmt) != SQL_SUCCESS) {
        demo_report(label, SQL_HANDLE_DBC, *dbc, "SQLAllocHandle(SQL_HANDLE_STMT)");
        demo_disconnect(*env, *dbc, SQL_NULL_HSTMT);
        return 1;
    }
    return 0;
}

#endif
