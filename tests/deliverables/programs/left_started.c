/* An application that starts a deliverable and leaves it started, then ends
 * the way applications do: it returns from main, it calls exit() from
 * inside a function, or it lets go of the library with dlclose and returns.
 * The library is loaded with dlopen, as a driver manager loads a driver, so
 * one program serves every deliverable.
 *
 *   left_started <library file> <start> <end> [connection string [folder]]
 *
 * start: tasks (a semaphore opened), client (db_init and a connection),
 * driver (an ODBC environment, a connection and a statement that ran),
 * tools (VostrasInit, and a connection when one is given). end: return,
 * exit or dlclose. With a folder, the program moves there once the library
 * is loaded and before it starts it, as a server or a job runner changes
 * its working directory after start-up.
 * Prints "started" once the library is started. The exit status is 7 when
 * every step worked (so that a status the sanitizers or the library's own
 * exit work put in its place shows), else the number of the failed step. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#include "horvats9.h"
#include "tamso9.h"
#include "vostra9.h"

enum { kAllDone = 7 };

static void* library;

static void* entry(const char* name) {
    void* f = dlsym(library, name);
    if (f == NULL) {
        fprintf(stderr, "no entry %s\n", name);
        exit(2);
    }
    return f;
}

static int start_tasks(void) {
    static a_sysv_semaphore semaphore;
    int (*open_semaphore)(a_sysv_semaphore*, int) = entry("sysv_open_semaphore");
    return open_semaphore(&semaphore, 0) == 1;
}

static int start_client(const char* connection) {
    static SQLCA ca;
    int (*init)(SQLCA*) = entry("db_init");
    int (*string_connect)(SQLCA*, const char*) = entry("db_string_connect");
    void (*execute_imm)(SQLCA*, const char*) = entry("dbpp_execute_imm");
    if (init(&ca) != 1 || ca.code != 0) return 0;
    if (string_connect(&ca, connection) != 1 || ca.code != 0) return 0;
    execute_imm(&ca, "select 1 from SYS.DUMMY");
    return ca.code == 0;
}

static int start_driver(const char* connection) {
    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = entry("SQLAllocHandle");
    SQLRETURN (*set_env_attr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = entry("SQLSetEnvAttr");
    SQLRETURN (*driver_connect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) = entry("SQLDriverConnect");
    SQLRETURN (*exec_direct)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = entry("SQLExecDirect");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 0;
    if (!SQL_SUCCEEDED(set_env_attr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0))) return 0;
    if (!SQL_SUCCEEDED(alloc(SQL_HANDLE_DBC, env, &dbc))) return 0;
    if (!SQL_SUCCEEDED(driver_connect(dbc, NULL, (SQLCHAR*)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
        return 0;
    if (!SQL_SUCCEEDED(alloc(SQL_HANDLE_STMT, dbc, &stmt))) return 0;
    return SQL_SUCCEEDED(exec_direct(stmt, (SQLCHAR*)"select 1 from SYS.DUMMY", SQL_NTS));
}

static int report(const char* text) {
    fprintf(stderr, "%s\n", text);
    return 0;
}

static int start_tools(const char* connection) {
    static ToolInitParms parms = {report};
    static StartDatabaseParms database;
    static SQLCA ca;
    int (*init)(const ToolInitParms*) = entry("VostrasInit");
    int (*connect)(StartDatabaseParms*, SQLCA*, const char*, ToolMessageCallback) = entry("StartDatabaseWithCA");
    if (init(&parms) != TOOL_OK) return 0;
    return connection[0] == '\0' || connect(&database, &ca, connection, report) == 0;
}

/* exit() from below main, as a program ends on an error deep in its work. */
static void leave_from_inside(void) { exit(kAllDone); }

int main(int argc, char** argv) {
    if (argc < 4) return 1;
    const char* start = argv[2];
    const char* end = argv[3];
    const char* connection = argc > 4 ? argv[4] : "";
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    if (argc > 5 && chdir(argv[5]) != 0) return 6;
    int started = 0;
    if (strcmp(start, "tasks") == 0) started = start_tasks();
    else if (strcmp(start, "client") == 0) started = start_client(connection);
    else if (strcmp(start, "driver") == 0) started = start_driver(connection);
    else if (strcmp(start, "tools") == 0) started = start_tools(connection);
    if (!started) return 4;
    printf("started\n");
    fflush(stdout);
    if (strcmp(end, "exit") == 0) leave_from_inside();
    if (strcmp(end, "dlclose") == 0 && dlclose(library) != 0) return 5;
    return kAllDone;
}
