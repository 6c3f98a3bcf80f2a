/* The embedded-SQL interface as an application uses it: a C program linked
 * against libtamso9.so alone, that starts the client on its SQLCA, makes two
 * named connections to the server the command line names (after a wrong
 * password is refused), pings, commits and rolls back, switches between the
 * connections, ends them all and ends the client, printing the SQLCA's code
 * and state after every call. Each call's outcome is checked against what it
 * must be; the exit status is 0 when every one matched.
 *
 *   zrv_esql_demo "<connection string that reaches the server>"
 *
 * The string names the server and its links (ENG=...;LINKS=...); user,
 * password and connection names are added here. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamso9.h"

static int failures = 0;

/* One line per call: what was called, its result (when it has one), the
 * SQLCA's code and state, and whether that was the outcome expected. */
static void report(const char* call, const char* result, const SQLCA* ca, int want_code) {
    const int ok = ca->code == want_code;
    if (!ok) ++failures;
    printf("%-44s %-4s code %5d  state %s%s\n", call, result, (int)ca->code, ca->state,
           ok ? "" : "   <-- unexpected");
}

static const char* as_text(int value) { return value ? "1" : "0"; }

static int connect_as(SQLCA* ca, const char* base, const char* user, const char* password, const char* name,
                      int want_code) {
    char text[1024];
    char call[128];
    snprintf(text, sizeof text, "UID=%s;PWD=%s;CON=%s;%s", user, password, name, base);
    snprintf(call, sizeof call, "db_string_connect as %s (%s)", user, name);
    const int made = db_string_connect(ca, text);
    report(call, as_text(made), ca, want_code);
    return made;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <connection string that reaches the server>\n", argv[0]);
        return 2;
    }
    const char* base = argv[1];
    SQLCA ca;
    memset(&ca, 0, sizeof ca);

    report("db_init", as_text(db_init(&ca)), &ca, 0);
    db_ping_server(&ca);
    report("db_ping_server (not connected yet)", "", &ca, -101);
    connect_as(&ca, base, "DBA", "wrong", "refused", -103);

    connect_as(&ca, base, "DBA", "sql", "first", 0);
    db_ping_server(&ca);
    report("db_ping_server", "", &ca, 0);
    dbpp_commit(&ca, DB_COMMIT);
    report("dbpp_commit", "", &ca, 0);
    dbpp_rollback(&ca, 0);
    report("dbpp_rollback", "", &ca, 0);

    connect_as(&ca, base, "DBA", "sql", "second", 0);
    dbpp_setconnect(&ca, "first");
    report("dbpp_setconnect first", "", &ca, 0);
    db_ping_server(&ca);
    report("db_ping_server", "", &ca, 0);
    dbpp_setconnect(&ca, "third");
    report("dbpp_setconnect third (never made)", "", &ca, -108);
    dbpp_disconnect(&ca, "ALL");
    report("dbpp_disconnect ALL", "", &ca, 0);

    report("db_fini", as_text(db_fini(&ca)), &ca, 0);
    printf("%s\n", failures == 0 ? "every call gave the outcome expected" : "some calls gave another outcome");
    return failures == 0 ? 0 : 1;
}
