/* Three named connections on one SQLCA, as a C application keeps them: each
 * made current in turn with dbpp_setconnect and pinged, a commit on the
 * second, then all ended at once with "ALL" in capitals, after which no
 * connection is current and none of the names is known any more.
 *
 *   esql_named "<connection string that reaches the server>"
 *
 * One line per call: the call, the SQLCA's code and state. The exit status
 * is 0 when each call gave the outcome it must give, else 1. */
#include <stdio.h>
#include <string.h>

#include "tamso9.h"

static int failures = 0;

static void check(const char* call, const SQLCA* ca, int want_code) {
    printf("%s code=%d state=%s\n", call, (int)ca->code, ca->state);
    if (ca->code != want_code) ++failures;
}

int main(int argc, char** argv) {
    static const char* const names[] = {"alpha", "beta", "gamma"};
    if (argc < 2) return 2;
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (db_init(&ca) != 1) return 1;

    for (int i = 0; i < 3; ++i) {
        char text[1024];
        char call[64];
        snprintf(text, sizeof text, "UID=DBA;PWD=sql;CON=%s;%s", names[i], argv[1]);
        snprintf(call, sizeof call, "connect %s", names[i]);
        if (db_string_connect(&ca, text) != 1) ++failures;
        check(call, &ca, 0);
    }
    for (int i = 0; i < 3; ++i) {
        char call[64];
        snprintf(call, sizeof call, "setconnect %s", names[i]);
        dbpp_setconnect(&ca, names[i]);
        check(call, &ca, 0);
        db_ping_server(&ca);
        check("ping", &ca, 0);
        if (i == 1) {
            dbpp_commit(&ca, DB_COMMIT);
            check("commit", &ca, 0);
        }
    }
    dbpp_disconnect(&ca, "ALL");
    check("disconnect ALL", &ca, 0);
    db_ping_server(&ca);
    check("ping", &ca, -101);
    for (int i = 0; i < 3; ++i) {
        char call[64];
        snprintf(call, sizeof call, "setconnect %s", names[i]);
        dbpp_setconnect(&ca, names[i]);
        check(call, &ca, -108);
    }
    if (db_fini(&ca) != 1) ++failures;
    printf("%s\n", failures == 0 ? "ok" : "failed");
    return failures == 0 ? 0 : 1;
}
