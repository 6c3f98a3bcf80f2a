/* The synchronisation step of the demo: a remote database on the stand-in
 * server with table "parts" in publication "demo_pub" subscribed for site
 * "site1", rows changed on it, then DBSynchronizeLog run through
 * libvostra9.so against syncserv: the upload's and the download's counts
 * as its messages tell them, and the remote's rows after.
 * Modes:
 *   setup <remote connection>            the table, the catalogue rows, rows
 *   change <remote connection>           more rows changed on the remote
 *   sync <remote connection> <address>   one run of DBSynchronizeLog
 *   show <remote connection>             the remote's rows */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamso9.h"
#include "vostra9.h"

/* Runs one statement and returns 1 unless SQLCODE is negative, so a warning with a positive code
   still counts as success. Callers chain the result to stop at the first failure. */
static int run(SQLCA* ca, const char* sql) {
    dbpp_execute_imm(ca, sql);
    if (ca->code < 0) printf("sync: failed (SQLCODE %d): %s\n", (int)ca->code, sql);
    return ca->code >= 0;
}

/* Returns 1 with a live connection, which the caller then has to end with done(); on 0 the callers
   return at once without calling it. */
static int connect_to(SQLCA* ca, const char* connection) {
    /* The SQLCA is cleared before db_init, so no field holds stack garbage when the library first
       uses it. */
    memset(ca, 0, sizeof *ca);
    if (!db_init(ca) || !db_string_connect(ca, connection)) {
        printf("sync: cannot connect (SQLCODE %d)\n", (int)ca->code);
        return 0;
    }
    return 1;
}

/* The commit has to come before the disconnect, while the connection that owns the work still
   exists. It also runs after a failed statement, keeping what the earlier ones did. */
static void done(SQLCA* ca) {
    dbpp_commit(ca, 0);
    dbpp_disconnect(ca, NULL);
    db_fini(ca);
}

static int setup(const char* connection) {
    SQLCA ca;
    if (!connect_to(&ca, connection)) return 1;
    /* Order matters here: the publication comes before the article and the subscription that refer
       to its id 1. The log position is stored as created, copied to progress and committed before
       the two rows are inserted, so those inserts lie later in the log than the stored progress. */
    static const char* const statements[] = {
        "CREATE TABLE parts (id INT PRIMARY KEY, name VARCHAR(40))",
        "INSERT INTO SYS.SYSPUBLICATION (publication_id, creator, publication_name, type) VALUES (1,"
        " (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'DBA'), 'demo_pub', 'R')",
        "INSERT INTO SYS.SYSARTICLE (publication_id, table_id, where_expr, subscribe_by_expr, query) VALUES (1,"
        " (SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 'parts'), NULL, NULL, 'N')",
        "INSERT INTO SYS.SYSSYNC (sync_id, type, publication_id, site_name, \"option\", created, extended_state)"
        " VALUES (1, 'D', 1, 'site1', NULL, db_property('CurrentRedoPos'), NULL)",
        "UPDATE SYS.SYSSYNC SET progress = created WHERE publication_id = 1",
        "COMMIT",
        "INSERT INTO parts VALUES (1, 'bolt')",
        "INSERT INTO parts VALUES (2, 'nut')",
        NULL};
    int ok = 1;
    /* Stops at the NULL end mark or at the first statement that fails. */
    for (int i = 0; ok && statements[i] != NULL; ++i) ok = run(&ca, statements[i]);
    done(&ca);
    printf("sync: remote set up: parts in demo_pub for site1, rows 1 and 2 inserted\n");
    return ok ? 0 : 1;
}

static int change(const char* connection) {
    SQLCA ca;
    if (!connect_to(&ca, connection)) return 1;
    /* The && chain skips the remaining statements once one fails. */
    int ok = run(&ca, "UPDATE parts SET name = 'hex bolt' WHERE id = 1") && run(&ca, "DELETE FROM parts WHERE id = 2") &&
             run(&ca, "INSERT INTO parts VALUES (3, 'washer')");
    done(&ca);
    printf("sync: remote changed: row 1 updated, row 2 deleted, row 3 inserted\n");
    return ok ? 0 : 1;
}

static int show(const char* connection) {
    SQLCA ca;
    if (!connect_to(&ca, connection)) return 1;
    int16_t n = 0;
    /* Joining id and name in the query gives a single text column, so one descriptor variable is
       enough: id 3 with 'washer' arrives as "3 washer". */
    dbpp_prepare(&ca, NULL, NULL, &n, "SELECT id || ' ' || name FROM parts ORDER BY id", NULL, 0);
    dbpp_open(&ca, "PARTS", NULL, NULL, &n, NULL, 0, 0, 0);
    SQLDA* row = alloc_sqlda(1);
    char text[128] = "";
    row->count = 1;
    row->var[0].type = SQLDA_TEXT;
    row->var[0].length = sizeof text;
    row->var[0].data = text;
    printf("sync: the remote's rows:\n");
    for (;;) {
        dbpp_fetch(&ca, "PARTS", 0, 1, row, 0, 0);
        /* Any non-zero code ends the loop, whether it is 100 for no more rows, another warning or
           an error. */
        if (ca.code != 0) break;
        printf("sync:   %s\n", text);
    }
    dbpp_close(&ca, "PARTS");
    free_sqlda(row);
    done(&ca);
    return 0;
}

/* The run's messages that tell what moved, and its result. */
static int message(const char* text) {
    if (text == NULL) return 1;
    /* The first letter is left out of each word so that both cases match: "nserted" is found in
       "Inserted" and in "inserted". */
    if (strstr(text, "nserted") || strstr(text, "pdated") || strstr(text, "eleted") || strstr(text, "ownload") ||
        strstr(text, "ynchroniz") || strstr(text, "pload"))
        printf("sync:   %s\n", text);
    return 1;
}
/* Unlike message(), this prints every text it gets, unfiltered. */
static int error(const char* text) {
    printf("sync:   %s\n", text ? text : "");
    return 1;
}
/* Returns at once without waiting, whatever the time asked for. */
static int go_on(uint32_t milliseconds) {
    (void)milliseconds;
    return 1;
}

/* The parameter block only points at options, node and the caller's strings, so they all have to
   outlive the DBSynchronizeLog call; as locals of this function they do. */
static int synchronize(const char* connection, const char* address) {
    char options[512];
    /* An address of host=localhost gives CTP=TCPIP;ADR='host=localhost'. */
    snprintf(options, sizeof options, "CTP=TCPIP;ADR='%s'", address);
    SyncPublicationNode node;
    memset(&node, 0, sizeof node);
    node.publication = "demo_pub";
    SyncParms b;
    memset(&b, 0, sizeof b);
    b.version = 9022;
    b.connect_string = connection;
    b.extended_options = options;
    b.error_callback = error;
    b.message_callback = message;
    /* Warnings pass through the same word filter as messages, so one with none of those words is
       not printed. */
    b.warning_callback = message;
    b.stream_error_callback = error;
    b.progress_message_callback = message;
    b.sleep_callback = go_on;
    b.connection_flags = SYNC_CONN_USE_STREAM;
    b.wait_flags = SYNC_WAIT_DISABLE_POLLING;
    b.verbose_flags = SYNC_VERBOSE_ROW_COUNTS;
    b.upload_row_estimate = 100;
    b.publication_list = &node;
    ToolInitParms init = {error};
    if (VostrasInit(&init) != TOOL_OK) return 1;
    printf("sync: DBSynchronizeLog:\n");
    const int result = DBSynchronizeLog(&b);
    printf("sync: DBSynchronizeLog answered %d\n", result);
    VostrasFini(&init);
    return result;
}

/* The argc test comes first in each condition, so strcmp never gets a missing argument. "sync"
   without an address matches no mode and ends in the usage text and status 2. */
int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "setup") == 0) return setup(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "change") == 0) return change(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "show") == 0) return show(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "sync") == 0) return synchronize(argv[2], argv[3]);
    fprintf(stderr, "usage: zrv_sync_demo setup|change|show <connection> | sync <connection> <address>\n");
    return 2;
}
