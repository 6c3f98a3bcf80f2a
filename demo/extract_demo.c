/* A remote user's share extracted, as a tool program does it: a
 * consolidated database gets orders and customers, a table of its own, a
 * publisher, the remote user "field1" on the FILE message type and a
 * publication of some orders' columns and rows and all customers, to which
 * field1 subscribes (through the client library, as any application would);
 * then DBUnload extracts field1's share into a reload script and a data
 * folder. Called as "fresh <utility_db connection> <file> <start text>" it
 * makes an empty database on the same server and starts it; called as
 * "show <connection>" it prints the database's tables with their rows and
 * its publications, remote users and subscriptions. Links libvostra9.so and
 * libtamso9.so. Arguments otherwise: "extract", the connection string, the
 * reload script and the data folder. */
#include <stdio.h>
#include <string.h>

#include "tamso9.h"
#include "vostra9.h"

static const char* const kConsolidated[] = {
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(30))",
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER REFERENCES customers (id), "
    "amount INTEGER, margin INTEGER)",
    "CREATE TABLE ledger (n INTEGER PRIMARY KEY, note VARCHAR(30))",
    "INSERT INTO customers VALUES (1, 'Ames'), (2, 'Bree')",
    "INSERT INTO orders VALUES (10, 1, 5, 1), (11, 1, 120, 30), (12, 2, 300, 90)",
    "INSERT INTO ledger VALUES (1, 'head office only')",
    "GRANT CONNECT TO field1 IDENTIFIED BY 'f1'",
    "CREATE REMOTE TYPE \"FILE\" ADDRESS 'hq'",
    "GRANT PUBLISH TO DBA",
    "GRANT REMOTE TO field1 TYPE \"FILE\" ADDRESS 'field1' SEND EVERY '01:00:00'",
    "CREATE PUBLICATION DBA.field_sales (TABLE orders (id, customer, amount) WHERE amount > 100, TABLE customers)",
    "CREATE SUBSCRIPTION TO DBA.field_sales FOR field1",
    NULL,
};

static int show_message(const char* text) {
    printf("extract: %s\n", text ? text : "(no text)");
    return 0;
}

static int connect_to(SQLCA* ca, const char* connection) {
    memset(ca, 0, sizeof *ca);
    if (!db_init(ca)) return 0;
    if (db_string_connect(ca, connection) && ca->code >= 0) return 1;
    db_fini(ca);
    return 0;
}

static void disconnect(SQLCA* ca) {
    db_string_disconnect(ca, NULL);
    db_fini(ca);
}

static int make_consolidated(const char* connection) {
    SQLCA ca;
    if (!connect_to(&ca, connection)) return 1;
    int ok = 1;
    for (int i = 0; ok && kConsolidated[i] != NULL; ++i) {
        dbpp_execute_imm(&ca, kConsolidated[i]);
        ok = ca.code >= 0;
        if (!ok) printf("extract: %ld from %s\n", (long)ca.code, kConsolidated[i]);
    }
    if (ok) dbpp_commit(&ca, DB_COMMIT);
    disconnect(&ca);
    return ok ? 0 : 1;
}

/* Each row of a one-column query, after the label. */
static void print_rows(SQLCA* ca, const char* label, const char* query) {
    char value[512];
    int16_t indicator = 0, number = 0;
    SQLDA* row = alloc_sqlda(1);
    if (row == NULL) return;
    row->count = 1;
    row->var[0].type = SQLDA_TEXT | SQLDA_NULLABLE;
    row->var[0].length = sizeof value;
    row->var[0].data = value;
    row->var[0].indicator = &indicator;
    dbpp_prepare(ca, NULL, NULL, &number, query, NULL, 0);
    dbpp_open(ca, "ROWS", NULL, NULL, &number, NULL, 0, 0, 0);
    while (ca->code == 0) {
        dbpp_fetch(ca, "ROWS", 0, 1, row, 0, 0);
        if (ca->code != 0) break;
        printf("%-12s| %s\n", label, indicator < 0 ? "NULL" : value);
    }
    dbpp_close(ca, "ROWS");
    free_sqlda(row);
}

static int show(const char* connection) {
    SQLCA ca;
    if (!connect_to(&ca, connection)) return 1;
    print_rows(&ca, "tables",
               "SELECT table_name || ' (' || (SELECT group_concat(column_name, ', ') FROM (SELECT column_name "
               "FROM SYS.SYSCOLUMN c WHERE c.table_id = t.table_id ORDER BY column_id)) || ')' FROM SYS.SYSTABLE t "
               "WHERE creator = user_id('DBA') AND table_type <> 'VIEW' ORDER BY table_name");
    print_rows(&ca, "customers", "SELECT id || ', ' || name FROM customers ORDER BY id");
    print_rows(&ca, "orders", "SELECT id || ', ' || customer || ', ' || amount FROM orders ORDER BY id");
    print_rows(&ca, "publication", "SELECT publication_name FROM SYS.SYSPUBLICATION ORDER BY 1");
    print_rows(&ca, "remote user",
               "SELECT u.user_name || if r.consolidate = 'Y' then ' (consolidated)' else '' endif FROM "
               "SYS.SYSREMOTEUSER r, SYS.SYSUSERPERM u WHERE r.user_id = u.user_id ORDER BY 1");
    disconnect(&ca);
    return 0;
}

static int fresh(const char* utility, const char* file, const char* start) {
    SQLCA ca;
    char text[2048];
    if (!connect_to(&ca, utility)) return 1;
    snprintf(text, sizeof text, "CREATE DATABASE '%s'", file);
    dbpp_execute_imm(&ca, text);
    const int ok = ca.code >= 0 && db_start_database(&ca, start) == 1;
    disconnect(&ca);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "show") == 0) return show(argv[2]);
    if (argc == 5 && strcmp(argv[1], "fresh") == 0) return fresh(argv[2], argv[3], argv[4]);
    if (argc != 5 || strcmp(argv[1], "extract") != 0) return 2;
    ToolInitParms parms = {show_message};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    if (make_consolidated(argv[2]) != 0) printf("extract: the consolidated database could not be made\n");

    UnloadParms unload;
    memset(&unload, 0, sizeof unload);
    unload.version = VOSTRAS_INTERFACE_VERSION;
    unload.connection_string = argv[2];
    unload.reload_file_name = argv[3];
    unload.data_directory = argv[4];
    unload.error_callback = show_message;
    unload.message_callback = show_message;
    unload.unload_type = DB_UNLOAD_ALL;
    unload.options = DB_UNLOAD_NO_CONFIRM | DB_UNLOAD_EXTRACT;
    unload.remote_user_name = "field1";
    const int result = DBUnload(&unload);
    printf("extract: DBUnload of field1's share returned %d\n", result);
    VostrasFini(&parms);
    return result == 0 ? 0 : 1;
}
