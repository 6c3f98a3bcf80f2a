/* The usual flow of an embedded-SQL program, in C against libtamso9.so
 * alone: start, connect with a connection string, a table filled through a
 * prepared insert with an input SQLDA, a cursor declared, opened and
 * fetched until code 100 with every row printed, a long value read back in
 * pieces with dbpp_get_data, an array fetch that outruns the rows, commit,
 * the text of a deliberate error, disconnect, end.
 *
 *   esql_cursor_flow "<connection string that reaches the server>" <rows>
 *
 * Prints "row <id> <name>" per fetched row and one line per other step;
 * the exit status is 0 when every step held, else 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamso9.h"

static SQLCA ca;
static int failures = 0;

static void check(const char* what, int ok) {
    if (!ok) {
        char text[256];
        printf("FAILED %s code=%d state=%s: %s\n", what, (int)ca.code, ca.state,
               sqlerror_message(&ca, text, (int)sizeof text));
        ++failures;
    }
}

/* The long value of row `id`: `id` times 1000 bytes of a pattern. */
static size_t long_value(int id, char* out) {
    const size_t n = (size_t)id * 1000;
    for (size_t i = 0; i < n; ++i) out[i] = (char)('a' + (i * 7 + (size_t)id) % 26);
    return n;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int rows = atoi(argv[2]);
    if (db_init(&ca) != 1) return 1;
    check("connect", db_string_connect(&ca, argv[1]) == 1);
    dbpp_execute_imm(&ca, "CREATE TABLE people(id INT PRIMARY KEY, name VARCHAR(40), note TEXT)");
    check("create", ca.code == 0);

    /* The insert: three input variables, the long one in its own layout. */
    short insert = 0;
    dbpp_prepare(&ca, NULL, NULL, &insert, "INSERT INTO people VALUES (?, ?, ?)", NULL, 0);
    check("prepare insert", ca.code == 0);
    SQLDA* in = alloc_sqlda(3);
    in->count = 3;
    int id = 0;
    char name[41];
    sqlda_long* note = (sqlda_long*)malloc(sizeof(sqlda_long) + 16000);
    in->var[0].type = SQLDA_INT;
    in->var[0].length = 4;
    in->var[0].data = &id;
    in->var[1].type = SQLDA_TEXT;
    in->var[1].length = sizeof name;
    in->var[1].data = name;
    in->var[2].type = SQLDA_LONGVARTEXT;
    in->var[2].length = 0;
    in->var[2].data = note;
    for (id = 1; id <= rows; ++id) {
        snprintf(name, sizeof name, "person %d", id);
        note->buffer_size = 16000;
        note->stored_length = (int32_t)long_value(id, note->bytes);
        note->untruncated_length = note->stored_length;
        dbpp_execute_into(&ca, NULL, NULL, &insert, in, NULL);
        check("insert", ca.code == 0);
    }
    dbpp_dropstmt(&ca, NULL, NULL, &insert);
    dbpp_commit(&ca, 0);
    check("commit inserts", ca.code == 0);

    /* Every row through a cursor. */
    short select = 0;
    dbpp_prepare(&ca, NULL, NULL, &select, "SELECT id, name FROM people ORDER BY id", NULL, 0);
    check("prepare select", ca.code == 0);
    dbpp_declare(&ca, "people_cursor", NULL, NULL, &select, 0);
    check("declare", ca.code == 0);
    dbpp_open(&ca, "PEOPLE_CURSOR", NULL, NULL, NULL, NULL, 0, 0, 0);
    check("open", ca.code == 0);
    SQLDA* out = alloc_sqlda(2);
    out->count = 2;
    int got_id = 0;
    char got_name[41];
    short indicators[2];
    out->var[0].type = SQLDA_INT;
    out->var[0].length = 4;
    out->var[0].data = &got_id;
    out->var[1].type = SQLDA_TEXT;
    out->var[1].length = sizeof got_name;
    out->var[1].data = got_name;
    out->var[1].indicator = &indicators[1];
    int fetched = 0;
    for (;;) {
        dbpp_fetch(&ca, "people_cursor", DB_FETCH_RELATIVE, 1, out, 0, 0);
        if (ca.code == 100) break;
        check("fetch", ca.code == 0 && ca.counters[2] == 1);
        if (ca.code != 0) break;
        printf("row %d %s\n", got_id, got_name);
        ++fetched;
    }
    printf("fetched %d\n", fetched);
    dbpp_close(&ca, "people_cursor");
    check("close", ca.code == 0);

    /* The long value of the last row, in pieces of 700 bytes. */
    short notes = 0;
    dbpp_prepare(&ca, NULL, NULL, &notes, "SELECT note FROM people WHERE id = ?", NULL, 0);
    check("prepare notes", ca.code == 0);
    SQLDA* key = alloc_sqlda(1);
    key->count = 1;
    int wanted = rows;
    key->var[0].type = SQLDA_INT;
    key->var[0].length = 4;
    key->var[0].data = &wanted;
    dbpp_open(&ca, "notes", NULL, NULL, &notes, key, 0, 0, 0);
    check("open notes", ca.code == 0);
    dbpp_fetch(&ca, "notes", DB_FETCH_RELATIVE, 1, NULL, 0, 0);
    check("move to the row", ca.code == 0);
    SQLDA* piece = alloc_sqlda(1);
    piece->count = 1;
    sqlda_long* part = (sqlda_long*)malloc(sizeof(sqlda_long) + 700);
    piece->var[0].type = SQLDA_LONGVARTEXT;
    piece->var[0].length = 0;
    piece->var[0].data = part;
    char* whole = (char*)malloc(16000);
    size_t have = 0;
    for (int guard = 0; guard < 100; ++guard) {
        part->buffer_size = 700;
        dbpp_get_data(&ca, "notes", 1, (int32_t)have, piece, 0);
        if (ca.code < 0 || ca.code == 100) break;
        memcpy(whole + have, part->bytes, (size_t)part->stored_length);
        have += (size_t)part->stored_length;
        if (ca.code == 0 || part->stored_length == 0) break;
    }
    char* expect = (char*)malloc(16000);
    const size_t expect_n = long_value(rows, expect);
    const int same = have == expect_n && memcmp(whole, expect, have) == 0;
    printf("long value %zu bytes %s\n", have, same ? "same" : "differs");
    dbpp_close(&ca, "notes");
    check("close notes", ca.code == 0);

    /* Ten rows asked for where four are left. */
    dbpp_open(&ca, "people_cursor", NULL, NULL, NULL, NULL, 0, 0, 0);
    check("reopen", ca.code == 0);
    if (rows > 4) {
        dbpp_fetch(&ca, "people_cursor", DB_FETCH_ABSOLUTE, rows - 4, NULL, 0, 0);
        check("position", ca.code == 0);
    }
    SQLDA* array = alloc_sqlda(20);
    array->count = 20;
    int ids[10];
    char names[10][41];
    for (int r = 0; r < 10; ++r) {
        array->var[2 * r].type = SQLDA_INT;
        array->var[2 * r].length = 4;
        array->var[2 * r].data = &ids[r];
        array->var[2 * r + 1].type = SQLDA_TEXT;
        array->var[2 * r + 1].length = 41;
        array->var[2 * r + 1].data = names[r];
    }
    dbpp_fetch_array(&ca, "people_cursor", DB_FETCH_RELATIVE, 1, array, 0, 0, 10);
    printf("array code %d rows %d first %d\n", (int)ca.code, (int)ca.counters[2], ids[0]);
    dbpp_close(&ca, "people_cursor");
    dbpp_commit(&ca, 0);
    check("commit", ca.code == 0);

    /* A deliberate error and its text. */
    dbpp_execute_imm(&ca, "SELECT * FROM no_such_table");
    char text[256];
    printf("error %d %s\n", (int)ca.code, sqlerror_message(&ca, text, (int)sizeof text));

    dbpp_disconnect(&ca, NULL);
    check("disconnect", ca.code == 0);
    free_sqlda(in);
    free_sqlda(out);
    free_sqlda(key);
    free_sqlda(piece);
    free_sqlda(array);
    free(note);
    free(part);
    free(whole);
    free(expect);
    check("fini", db_fini(&ca) == 1);
    printf(failures == 0 ? "every step held\n" : "%d steps failed\n", failures);
    return failures == 0 ? 0 : 1;
}
