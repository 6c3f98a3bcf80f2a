/* The replication step of the demo: two stand-in databases, "cons" and
 * "rem1", each given the replication catalogue rows (a publication of table
 * t at cons with rem1 as its remote user; cons as rem1's consolidated
 * user), both on the stand-in file link whose addresses are folders below
 * $directory. A row inserted at cons is sent by one batch run of the agent
 * at cons (DBDastrel), the message waiting at rem1 is dumped with DBMsgDmp,
 * and one batch run of the agent at rem1 applies it.
 * Arguments: cons's connection string, rem1's connection string. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamso9.h"
#include "vostra9.h"

static int show(const char* text) {
    printf("dastrel:   %s\n", text ? text : "");
    return 0;
}
static int quiet(const char* text) {
    (void)text;
    return 0;
}
static uint16_t go_on(uint32_t milliseconds) {
    (void)milliseconds;
    return 1;
}

static int run(SQLCA* ca, const char* sql) {
    dbpp_execute_imm(ca, sql);
    if (ca->code < 0) printf("dastrel: failed (SQLCODE %d): %s\n", (int)ca->code, sql);
    return ca->code >= 0;
}

/* A user, made when missing; `publisher` gives it publishauth. */
static int user(SQLCA* ca, const char* name, int publisher) {
    char sql[1024];
    snprintf(sql, sizeof sql,
             "INSERT INTO SYS.SYSUSERPERM (user_id, user_name, resourceauth, dbaauth, scheduleauth, publishauth,"
             " remotedbaauth, user_group) SELECT next_id, '%s', 'N', 'N', 'N', '%s', 'N', 'N' FROM (SELECT"
             " coalesce(max(user_id), 0) + 1 AS next_id FROM SYS.SYSUSERPERM) n WHERE NOT EXISTS (SELECT 1 FROM"
             " SYS.SYSUSERPERM WHERE user_name = '%s')",
             name, publisher ? "Y" : "N", name);
    if (!run(ca, sql)) return 0;
    snprintf(sql, sizeof sql,
             "INSERT INTO SYS.SYSUSERPERMS (user_id, user_name, resourceauth, dbaauth, scheduleauth, user_group,"
             " publishauth, remotedbaauth) SELECT user_id, user_name, resourceauth, dbaauth, scheduleauth,"
             " user_group, publishauth, remotedbaauth FROM SYS.SYSUSERPERM u WHERE user_name = '%s'",
             name);
    return run(ca, sql);
}

/* This site `self` publishes t to `other`, which is its consolidated user
 * when `consolidated`. */
static int set_up(const char* connection, const char* self, const char* other, int consolidated) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca) || !db_string_connect(&ca, connection)) {
        printf("dastrel: cannot connect to %s (SQLCODE %d)\n", self, (int)ca.code);
        return 0;
    }
    char sql[1024];
    int ok = run(&ca, "CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(200) NULL)");
    snprintf(sql, sizeof sql,
             "INSERT INTO SYS.SYSREMOTETYPE (type_id, type_name, publisher_address) VALUES (1, 'file', '%s')", self);
    ok = ok && run(&ca, sql) && user(&ca, self, 1) && user(&ca, other, 0);
    snprintf(sql, sizeof sql,
             "INSERT INTO SYS.SYSREMOTEUSER (user_id, consolidate, type_id, address, frequency) SELECT user_id,"
             " '%s', 1, '%s', 'P' FROM SYS.SYSUSERPERM WHERE user_name = '%s'",
             consolidated ? "Y" : "N", other, other);
    ok = ok && run(&ca, sql);
    ok = ok && run(&ca,
                   "INSERT INTO SYS.SYSPUBLICATION (publication_id, creator, publication_name, type) VALUES (1,"
                   " (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'DBA'), 'pub', 'R')");
    ok = ok && run(&ca,
                   "INSERT INTO SYS.SYSARTICLE (publication_id, table_id, where_expr, subscribe_by_expr, query)"
                   " VALUES (1, (SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 't'), NULL, NULL, 'N')");
    snprintf(sql, sizeof sql,
             "INSERT INTO SYS.SYSSUBSCRIPTION (publication_id, user_id, subscribe_by, created, started) VALUES"
             " (1, (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = '%s'), '', 0, 0)",
             other);
    ok = ok && run(&ca, sql);
    dbpp_commit(&ca, 0);
    dbpp_disconnect(&ca, NULL);
    db_fini(&ca);
    return ok;
}

static int agent(const char* connection, uint16_t flags) {
    AgentParms block;
    memset(&block, 0, sizeof block);
    block.version = 9022;
    block.error_callback = show;
    block.message_callback = quiet;
    block.wait_callback = go_on;
    block.connect_string = connection;
    block.flags = flags;
    block.receive_cache_size = 0xA00000;
    return DBDastrel(&block);
}

static void query(const char* connection, const char* sql) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca) || !db_string_connect(&ca, connection)) return;
    char value[256] = "";
    short statement = 0;
    dbpp_prepare(&ca, NULL, NULL, &statement, sql, NULL, 0);
    SQLDA* out = alloc_sqlda(1);
    if (out != NULL) {
        out->count = 1;
        out->var[0].type = SQLDA_TEXT;
        out->var[0].length = sizeof value;
        out->var[0].data = value;
        dbpp_select(&ca, NULL, NULL, &statement, NULL, out);
        printf("dastrel: at rem1: %s -> %s (SQLCODE %d)\n", sql, value, (int)ca.code);
        free_sqlda(out);
    }
    dbpp_dropstmt(&ca, NULL, NULL, &statement);
    dbpp_disconnect(&ca, NULL);
    db_fini(&ca);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!set_up(argv[1], "cons", "rem1", 0) || !set_up(argv[2], "rem1", "cons", 1)) return 3;
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca) || !db_string_connect(&ca, argv[1])) return 3;
    run(&ca, "INSERT INTO t VALUES (1, 'hello from cons')");
    dbpp_commit(&ca, 0);
    printf("dastrel: at cons: INSERT INTO t VALUES (1, 'hello from cons'); COMMIT\n");
    dbpp_disconnect(&ca, NULL);
    db_fini(&ca);

    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 4;
    printf("dastrel: the agent at cons, one batch run sending: DBDastrel %d\n",
           agent(argv[1], AGENT_FLAG_SEND | AGENT_FLAG_BATCH));
    MsgDumpParms dump = {1, quiet, "rem1"};
    printf("dastrel: DBMsgDmp of rem1's folder: %d\n", DBMsgDmp(&dump));
    printf("dastrel: the agent at rem1, one batch run receiving: DBDastrel %d\n",
           agent(argv[2], AGENT_FLAG_RECEIVE | AGENT_FLAG_APPLY | AGENT_FLAG_DELETE_MESSAGES | AGENT_FLAG_BATCH));
    VostrasFini(&parms);
    query(argv[2], "SELECT v FROM t WHERE id = 1");
    return 0;
}
