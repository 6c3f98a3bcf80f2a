/* The embedded-SQL interface as an application uses it: a C program linked
 * against libtamso9.so alone, that starts the client on its SQLCA, makes two
 * named connections to the server the command line names (after a wrong
 * password is refused), pings, commits and rolls back, switches between the
 * connections, creates a table, inserts rows through a prepared statement
 * with an input SQLDA, updates them with text executed at once, prints the
 * columns a select is described with and what db_connection_info says,
 * prints every row fetched through a cursor, reads a long value back in
 * pieces with dbpp_get_data, commits, prints the text of a deliberate
 * error (sqlerror_message), ends the connections and ends the client, printing the SQLCA's code and state
 * after every call. Each call's outcome is checked against what it must be;
 * the exit status is 0 when every one matched.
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

/* A table made, three rows inserted through a prepared statement whose
 * values come from an input SQLDA, an update at once, a select described
 * into an SQLDA, and the server's answers to db_connection_info. */
static void statements(SQLCA* ca) {
    static const char* const names[] = {"tea", "coffee", "cocoa"};
    dbpp_execute_imm(ca, "CREATE TABLE demo_items(id INT, name VARCHAR(20), price DOUBLE)");
    report("dbpp_execute_imm CREATE TABLE", "", ca, 0);

    short insert = 0;
    dbpp_prepare(ca, NULL, NULL, &insert, "INSERT INTO demo_items VALUES (?, ?, ?)", NULL, 0);
    report("dbpp_prepare INSERT", "", ca, 0);
    int id = 0;
    char name[21] = "";
    double price = 0;
    SQLDA* in = alloc_sqlda(3);
    in->count = 3;
    in->var[0].type = SQLDA_INT;
    in->var[0].data = &id;
    in->var[1].type = SQLDA_TEXT;
    in->var[1].length = sizeof name;
    in->var[1].data = name;
    in->var[2].type = SQLDA_DOUBLE;
    in->var[2].data = &price;
    for (int i = 0; i < 3; ++i) {
        id = i + 1;
        snprintf(name, sizeof name, "%s", names[i]);
        price = 1.25 * (i + 1);
        dbpp_execute_into(ca, NULL, NULL, &insert, in, NULL);
        char call[64];
        snprintf(call, sizeof call, "dbpp_execute_into row %d (%s)", id, name);
        report(call, "", ca, 0);
    }
    free_sqlda(in);
    dbpp_dropstmt(ca, NULL, NULL, &insert);
    report("dbpp_dropstmt INSERT", "", ca, 0);

    dbpp_execute_imm(ca, "UPDATE demo_items SET price = price * 2 WHERE id > 1");
    char rows[16];
    snprintf(rows, sizeof rows, "%d", (int)ca->counters[2]);
    report("dbpp_execute_imm UPDATE (rows)", rows, ca, 0);

    short select = 0;
    SQLDA* described = alloc_sqlda(3);
    dbpp_prepare_into(ca, NULL, NULL, &select, "SELECT id, name, price FROM demo_items", NULL, described,
                      DB_PREPARE_KIND(0, DB_DESCRIBE_OUTPUT));
    report("dbpp_prepare_into SELECT (described)", "", ca, 0);
    for (int i = 0; i < described->count && i < described->capacity; ++i)
        printf("    column %d: %-8s type %3d  length %5d\n", i + 1, described->var[i].name,
               described->var[i].type & SQLDA_TYPE_MASK, described->var[i].length);
    free_sqlda(described);
    dbpp_dropstmt(ca, NULL, NULL, &select);

    static const char* const questions[] = {"", "version", "server name", "database name"};
    for (int kind = DB_INFO_VERSION; kind <= DB_INFO_DATABASE_NAME; ++kind) {
        char value[64] = "";
        SQLDA* out = alloc_sqlda(1);
        out->count = 1;
        out->var[0].type = SQLDA_TEXT;
        out->var[0].length = sizeof value;
        out->var[0].data = value;
        const int answered = db_connection_info(ca, kind, out);
        char call[64];
        snprintf(call, sizeof call, "db_connection_info %s", questions[kind]);
        report(call, as_text(answered), ca, 0);
        printf("    %s\n", value);
        free_sqlda(out);
    }
}

/* The usual flow with a cursor: every row of the table fetched through a
 * declared cursor and printed, a long value read back in pieces with
 * dbpp_get_data, a commit, and the text of a deliberate error. */
static void cursors(SQLCA* ca) {
    short select = 0;
    dbpp_prepare(ca, NULL, NULL, &select, "SELECT id, name, price FROM demo_items ORDER BY id", NULL, 0);
    report("dbpp_prepare SELECT", "", ca, 0);
    dbpp_declare(ca, "items", NULL, NULL, &select, 0);
    report("dbpp_declare items", "", ca, 0);
    dbpp_open(ca, "items", NULL, NULL, NULL, NULL, 0, 0, 0);
    report("dbpp_open items", "", ca, 0);
    int id = 0;
    char name[21] = "";
    double price = 0;
    SQLDA* out = alloc_sqlda(3);
    out->count = 3;
    out->var[0].type = SQLDA_INT;
    out->var[0].data = &id;
    out->var[1].type = SQLDA_TEXT;
    out->var[1].length = sizeof name;
    out->var[1].data = name;
    out->var[2].type = SQLDA_DOUBLE;
    out->var[2].data = &price;
    for (;;) {
        dbpp_fetch(ca, "items", DB_FETCH_RELATIVE, 1, out, 0, 0);
        if (ca->code != 0) break;
        printf("    row %d: %-8s %6.2f\n", id, name, price);
    }
    report("dbpp_fetch past the last row", "", ca, 100);
    free_sqlda(out);
    dbpp_close(ca, "items");
    report("dbpp_close items", "", ca, 0);

    dbpp_execute_imm(ca, "CREATE TABLE demo_notes(id INT, note TEXT)");
    dbpp_execute_imm(ca, "INSERT INTO demo_notes VALUES (1, replace(hex(zeroblob(1500)), '00', 'ab'))");
    report("dbpp_execute_imm INSERT a long note", "", ca, 0);
    short notes = 0;
    dbpp_prepare(ca, NULL, NULL, &notes, "SELECT note FROM demo_notes", NULL, 0);
    dbpp_open(ca, "notes", NULL, NULL, &notes, NULL, 0, 0, 0);
    report("dbpp_open notes", "", ca, 0);
    dbpp_fetch(ca, "notes", DB_FETCH_RELATIVE, 1, NULL, 0, 0);
    report("dbpp_fetch (to the row, no values)", "", ca, 0);
    char piece_bytes[sizeof(sqlda_long) + 1000];
    sqlda_long* piece = (sqlda_long*)piece_bytes;
    SQLDA* area = alloc_sqlda(1);
    area->count = 1;
    area->var[0].type = SQLDA_LONGVARTEXT;
    area->var[0].data = piece;
    int32_t total = 0;
    int pieces = 0;
    for (;;) {
        piece->buffer_size = 1000;
        dbpp_get_data(ca, "notes", 1, total, area, 0);
        if (ca->code < 0 || ca->code == 100 || piece->stored_length <= 0) break;
        total += piece->stored_length;
        ++pieces;
        if (ca->code == 0) break;
    }
    char read[32];
    snprintf(read, sizeof read, "%d", (int)total);
    report("dbpp_get_data note (bytes in all)", read, ca, 0);
    printf("    %d pieces, the whole note %d bytes\n", pieces, (int)piece->untruncated_length);
    free_sqlda(area);
    dbpp_close(ca, "notes");
    report("dbpp_close notes", "", ca, 0);
    dbpp_commit(ca, DB_COMMIT);
    report("dbpp_commit", "", ca, 0);

    char text[256];
    dbpp_execute_imm(ca, "SELECT * FROM no_such_table");
    report("dbpp_execute_imm a missing table", "", ca, -141);
    printf("    sqlerror_message: %s\n", sqlerror_message(ca, text, (int)sizeof text));
}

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
    statements(&ca);
    cursors(&ca);
    dbpp_setconnect(&ca, "third");
    report("dbpp_setconnect third (never made)", "", &ca, -108);
    dbpp_disconnect(&ca, "ALL");
    report("dbpp_disconnect ALL", "", &ca, 0);

    report("db_fini", as_text(db_fini(&ca)), &ca, 0);
    printf("%s\n", failures == 0 ? "every call gave the outcome expected" : "some calls gave another outcome");
    return failures == 0 ? 0 : 1;
}
