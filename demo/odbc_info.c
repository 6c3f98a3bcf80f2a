/* The ODBC information step of the demo: an application linked with
 * unixODBC's driver manager connects to a data source and prints what the
 * driver says about the server and itself through SQLGetInfo, and, given a
 * statement, the server's SQL the driver makes of its escape clauses
 * (SQLNativeSql). Arguments: the data source, the user, the password and
 * optionally a statement. */
#include <stdio.h>
#include <string.h>

#include "odbc_demo.h"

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
    SQLHENV env;
    SQLHDBC dbc;
    int status = 0;
    size_t i;
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s <data source> <user> <password> [statement]\n", argv[0]);
        return 2;
    }
    if (demo_connect("odbc info", argv[1], argv[2], argv[3], &env, &dbc, NULL) != 0) return 1;
    printf("odbc info: connected to data source %s\n", argv[1]);
    for (i = 0; i < sizeof shown / sizeof shown[0]; ++i) {
        SQLCHAR value[256] = "";
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(SQLGetInfo(dbc, shown[i].type, value, sizeof value, &length))) {
            printf("    %-16s %s\n", shown[i].name, (char*)value);
        } else {
            demo_report("odbc info", SQL_HANDLE_DBC, dbc, shown[i].name);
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
            demo_report("odbc info", SQL_HANDLE_DBC, dbc, "SQLNativeSql");
            status = 1;
        }
    }
    demo_disconnect(env, dbc, SQL_NULL_HSTMT);
    return status;
}
