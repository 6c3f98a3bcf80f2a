/* The ODBC information step of the demo: an application linked with
 * unixODBC's driver manager connects to a data source and prints what the
 * driver says about the server and itself through SQLGetInfo, and, given a
 * statement, the server's SQL the driver makes of its escape clauses
 * (SQLNativeSql). Arguments: the data source, the user, the password and
 * optionally a statement. */
#include <stdio.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

static void report(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    SQLCHAR state[6] = "";
    SQLCHAR text[512] = "";
    SQLINTEGER native = 0;
    if (SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, NULL) == SQL_SUCCESS)
        fprintf(stderr, "odbc info: %s failed: %s %s\n", what, (char*)state, (char*)text);
    else
        fprintf(stderr, "odbc info: %s failed\n", what);
}

int main(int argc, char** argv) {
    static const struct {
        SQLUSMALLINT type;
        const char* name;
    } shown[] = {
        {SQL_DBMS_NAME, "SQL_DBMS_NAME"},
        {SQL_DBMS_VER, "SQL_DBMS_VER"},
        {SQL_DRIVER_VER, "SQL_DRIVER_VER"},
        {SQL_SERVER_NAME, "SQL_SERVER_NAME"},
    };
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    int status = 0;
    size_t i;
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s <data source> <user> <password> [statement]\n", argv[0]);
        return 2;
    }
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 1;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return 1;
    }
    if (!SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)argv[1], SQL_NTS, (SQLCHAR*)argv[2], SQL_NTS, (SQLCHAR*)argv[3],
                                 SQL_NTS))) {
        report(SQL_HANDLE_DBC, dbc, "SQLConnect");
        status = 1;
    } else {
        printf("odbc info: connected to data source %s\n", argv[1]);
        for (i = 0; i < sizeof shown / sizeof shown[0]; ++i) {
            SQLCHAR value[256] = "";
            SQLSMALLINT length = 0;
            if (SQL_SUCCEEDED(SQLGetInfo(dbc, shown[i].type, value, sizeof value, &length))) {
                printf("    %-16s %s\n", shown[i].name, (char*)value);
            } else {
                report(SQL_HANDLE_DBC, dbc, shown[i].name);
                status = 1;
            }
        }
        if (argc == 5) {
            SQLCHAR native[4096] = "";
            SQLINTEGER length = 0;
            if (SQL_SUCCEEDED(SQLNativeSql(dbc, (SQLCHAR*)argv[4], SQL_NTS, native, sizeof native, &length))) {
                printf("    statement        %s\n", argv[4]);
                printf("    SQLNativeSql     %s\n", (char*)native);
            } else {
                report(SQL_HANDLE_DBC, dbc, "SQLNativeSql");
                status = 1;
            }
        }
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return status;
}
