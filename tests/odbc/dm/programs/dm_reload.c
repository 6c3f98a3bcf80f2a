/* The driver unloaded and loaded again by unixODBC's driver manager, which
 * lets the driver go with the last connection made through it, while the
 * process keeps the signal handlers that the driver's copy of the client
 * code chained into. Built twice: alone, and linked with libtamso9.so
 * (WITH_CLIENT_LIBRARY), whose own copy of the client code connects in
 * between, so that its handlers go in on top of the driver's.
 *
 *   dm_reload <data source> <driver library> [<client connection string>]
 *
 * The driver connects, the client library connects (when linked), the
 * driver disconnects and is let go, connects again and again after that;
 * between the steps SIGIO and SIGALRM are raised while connections are open,
 * and every handler in place is checked to lie in a loaded object. One line
 * per step; the exit status is 0 when every step held, else 1. */
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

#ifdef WITH_CLIENT_LIBRARY
#include "tamso9.h"
#endif

static int failures = 0;

static void check(const char* step, int ok) {
    printf("%s %s\n", ok ? "ok" : "FAILED", step);
    fflush(stdout);
    if (!ok) ++failures;
}

struct odbc_connection {
    SQLHENV env;
    SQLHDBC dbc;
};

static int odbc_connect(struct odbc_connection* c, const char* dsn) {
    c->env = SQL_NULL_HENV;
    c->dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env))) return 0;
    (void)SQLSetEnvAttr(c->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, c->env, &c->dbc))) return 0;
    return SQL_SUCCEEDED(SQLConnect(c->dbc, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)"DBA", SQL_NTS, (SQLCHAR*)"sql", SQL_NTS));
}

/* One statement there and back, so the connection's socket is in use. */
static int odbc_query(const struct odbc_connection* c) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &stmt))) return 0;
    int ok = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(stmt));
    (void)SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return ok;
}

static int odbc_end(struct odbc_connection* c) {
    int ok = SQL_SUCCEEDED(SQLDisconnect(c->dbc));
    ok = SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, c->dbc)) && ok;
    ok = SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_ENV, c->env)) && ok;
    return ok;
}

static int driver_loaded(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle != NULL) dlclose(handle);
    return handle != NULL;
}

/* A handler whose library is gone would run unmapped code on the next
 * signal: every function in place must lie in a loaded object. */
static int handlers_mapped(void) {
    static const int signals[] = {SIGIO, SIGALRM, SIGILL, SIGABRT, SIGBUS, SIGFPE,
                                  SIGSEGV, SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    int ok = 1;
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        struct sigaction now;
        if (sigaction(signals[i], NULL, &now) != 0) continue;
        uintptr_t at = (uintptr_t)now.sa_sigaction;
        if (at <= 2 || at == UINTPTR_MAX) continue;
        Dl_info info;
        if (dladdr((void*)at, &info) == 0) {
            printf("signal %d: handler in no loaded object\n", signals[i]);
            ok = 0;
        }
    }
    return ok;
}

/* Both signals the client code handles, with a connection open: each
 * handler chains to the one before it and must come back. */
static int signals_come_back(void) {
    return raise(SIGIO) == 0 && raise(SIGALRM) == 0;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* dsn = argv[1];
    const char* driver = argv[2];
    struct odbc_connection first, second, third;

    check("driver connects", odbc_connect(&first, dsn) && odbc_query(&first));
#ifdef WITH_CLIENT_LIBRARY
    if (argc < 4) return 2;
    char text[1024];
    snprintf(text, sizeof text, "UID=DBA;PWD=sql;CON=own;%s", argv[3]);
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    check("client library starts", db_init(&ca) == 1);
    check("client library connects", db_string_connect(&ca, text) == 1);
#endif
    check("signals with both connected", signals_come_back());
    check("driver disconnects", odbc_end(&first));
    printf("driver loaded after its last connection: %s\n", driver_loaded(driver) ? "yes" : "no");
    check("handlers mapped after the driver went", handlers_mapped());
    check("signals after the driver went", signals_come_back());

    check("driver connects again", odbc_connect(&second, dsn) && odbc_query(&second));
    check("signals after the driver came back", signals_come_back());
    check("driver queries again", odbc_query(&second));
#ifdef WITH_CLIENT_LIBRARY
    db_ping_server(&ca);
    check("client library pings", ca.code == 0);
#endif
    check("driver disconnects again", odbc_end(&second));
    printf("driver loaded after its last connection: %s\n", driver_loaded(driver) ? "yes" : "no");
    check("handlers mapped after the driver went again", handlers_mapped());

    check("driver connects a third time", odbc_connect(&third, dsn) && odbc_query(&third));
    check("signals on the third load", signals_come_back());
    check("driver disconnects a third time", odbc_end(&third));
#ifdef WITH_CLIENT_LIBRARY
    dbpp_disconnect(&ca, "own");
    check("client library disconnects", ca.code == 0);
    check("client library ends", db_fini(&ca) == 1);
#endif
    check("handlers mapped at the end", handlers_mapped());
    check("signals at the end", signals_come_back());
    printf("%s\n", failures == 0 ? "every step held" : "failed");
    return failures == 0 ? 0 : 1;
}
