/* A program elsewhere than the libraries it uses, as a user's program is:
 * it loads the client library, the ODBC driver and the tools library from
 * the folder given (a copy of an installed lib/ folder) and starts each of
 * them three times in turn: with the language resource file in place, with
 * it moved away, and with it back, so that a start that failed does not
 * keep the next one from working.
 *
 *   installed_probe <lib folder> <language resource file>
 *
 * Prints one line per start: "<round> client: <code>[ <state>: <text>]",
 * "<round> driver: env <rc> dbc <rc>[: <state> <text>]" and "<round> tools:
 * <result>[: <text>]". Exits 0 when it could load and call everything. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sql.h>

#include "tamso9.h"
#include "vostra9.h"

static void* load(const char* folder, const char* file) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, file);
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        exit(2);
    }
    return library;
}

static void* entry(void* library, const char* name) {
    void* f = dlsym(library, name);
    if (f == NULL) {
        fprintf(stderr, "no entry %s\n", name);
        exit(3);
    }
    return f;
}

static void start_client(void* library, int round) {
    int (*init)(SQLCA*) = entry(library, "db_init");
    int (*fini)(SQLCA*) = entry(library, "db_fini");
    char* (*message)(SQLCA*, char*, int) = entry(library, "sqlerror_message");
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    init(&ca);
    printf("%d client: %d", round, (int)ca.code);
    if (ca.code != 0) {
        char text[1024];
        printf(" %s: %s", ca.state, message(&ca, text, (int)sizeof text));
    }
    printf("\n");
    if (ca.code == 0) fini(&ca);
}

static void start_driver(void* library, int round) {
    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = entry(library, "SQLAllocHandle");
    SQLRETURN (*release)(SQLSMALLINT, SQLHANDLE) = entry(library, "SQLFreeHandle");
    SQLRETURN (*diag)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                      SQLSMALLINT*) = entry(library, "SQLGetDiagRec");
    SQLHANDLE env = SQL_NULL_HANDLE;
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    const SQLRETURN env_rc = alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLRETURN dbc_rc = SQL_ERROR;
    if (SQL_SUCCEEDED(env_rc)) dbc_rc = alloc(SQL_HANDLE_DBC, env, &dbc);
    printf("%d driver: env %d dbc %d", round, (int)env_rc, (int)dbc_rc);
    if (SQL_SUCCEEDED(env_rc) && !SQL_SUCCEEDED(dbc_rc)) {
        SQLCHAR state[6] = "";
        SQLCHAR text[SQL_MAX_MESSAGE_LENGTH] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(diag(SQL_HANDLE_ENV, env, 1, state, &native, text, (SQLSMALLINT)sizeof text, &length)))
            printf(": %s %s", (const char*)state, (const char*)text);
    }
    printf("\n");
    if (SQL_SUCCEEDED(dbc_rc)) release(SQL_HANDLE_DBC, dbc);
    if (SQL_SUCCEEDED(env_rc)) release(SQL_HANDLE_ENV, env);
}

static int print_text(const char* text) {
    printf(": %s", text != NULL ? text : "(null)");
    return 0;
}

static void start_tools(void* library, int round) {
    int (*init)(const ToolInitParms*) = entry(library, "VostrasInit");
    int (*fini)(const ToolInitParms*) = entry(library, "VostrasFini");
    ToolInitParms parms;
    memset(&parms, 0, sizeof parms);
    parms.error_callback = print_text;
    printf("%d tools", round);
    const int result = init(&parms);
    printf(" %d\n", result);
    if (result == TOOL_OK) fini(&parms);
}

static void round_of(void* client, void* driver, void* tools, int round) {
    start_client(client, round);
    start_driver(driver, round);
    start_tools(tools, round);
    fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: installed_probe <lib folder> <language resource file>\n");
        return 100;
    }
    void* client = load(argv[1], "libtamso9.so.1");
    void* driver = load(argv[1], "libcardel9_n.so.1");
    void* tools = load(argv[1], "libvostra9.so.1");
    char away[4096];
    snprintf(away, sizeof away, "%s.away", argv[2]);

    round_of(client, driver, tools, 1);
    if (rename(argv[2], away) != 0) return 4;
    round_of(client, driver, tools, 2);
    if (rename(away, argv[2]) != 0) return 5;
    round_of(client, driver, tools, 3);
    return 0;
}
