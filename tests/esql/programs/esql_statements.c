/* Prepared statements and SQLDAs as a C application uses them, linked
 * against libtamso9.so alone: a table with a column for every host type the
 * server takes, rows inserted through a prepared statement with an input
 * SQLDA (one of values, one of NULLs by indicator -1, then three at once as
 * an array), every row read back with dbpp_execute_into into an output SQLDA
 * that fill_sqlda gave buffers and compared with what went in; then text
 * executed at once (an update and a syntax error), statements dropped, and
 * db_connection_info for each question.
 *
 *   esql_statements "<connection string that reaches the server>"
 *
 * One line per check; the exit status is 0 when every check held, else 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamso9.h"

static int failures = 0;

static void check(const char* what, int ok, const SQLCA* ca) {
    printf("%s %s code=%d state=%s\n", ok ? "ok" : "FAILED", what, (int)ca->code, ca->state);
    if (!ok) ++failures;
}

/* The host variables of one row, in column order after the id. */
enum { COLUMNS = 19 };
static const short types[COLUMNS] = {
    SQLDA_FIXTEXT, SQLDA_TEXT, SQLDA_VARTEXT, SQLDA_LONGVARTEXT, SQLDA_DATE, SQLDA_TIME, SQLDA_TIMESTAMP,
    SQLDA_DOUBLE, SQLDA_FLOAT, SQLDA_INT, SQLDA_SMALLINT, SQLDA_VARBINARY, SQLDA_LONGVARBINARY, SQLDA_TINYINT,
    SQLDA_BIGINT, SQLDA_UINT, SQLDA_USMALLINT, SQLDA_UBIGINT, SQLDA_BIT};
/* Declared lengths before fill_sqlda (texts: their characters). */
static const short lengths[COLUMNS] = {8, 20, 20, 40, 10, 8, 26, 0, 0, 0, 0, 16, 32, 0, 0, 0, 0, 0, 0};

static const char* const create_table =
    "CREATE TABLE typed(id INT PRIMARY KEY, c_fix CHAR(8), c_text VARCHAR(20), c_var VARCHAR(20), "
    "c_long TEXT, c_date VARCHAR(10), c_time VARCHAR(8), c_stamp VARCHAR(26), c_double DOUBLE, c_float REAL, "
    "c_int INT, c_small SMALLINT, c_vbin BLOB, c_lbin BLOB, c_tiny TINYINT, c_big BIGINT, c_uint BIGINT, "
    "c_usmall INT, c_ubig BIGINT, c_bit INT)";
static const char* const insert_row =
    "INSERT INTO typed VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
static const char* const select_row =
    "SELECT c_fix, c_text, c_var, c_long, c_date, c_time, c_stamp, c_double, c_float, c_int, c_small, c_vbin, "
    "c_lbin, c_tiny, c_big, c_uint, c_usmall, c_ubig, c_bit FROM typed WHERE id = ?";

/* Gives variable `at` of the SQLDA the type and declared length of column
 * `column` (and the nullable bit). */
static void shape(SQLDA* sqlda, int at, int column) {
    sqlda->var[at].type = (short)(types[column] | SQLDA_NULLABLE);
    sqlda->var[at].length = lengths[column];
}

/* Writes the value row `row` has in column `column` into a variable that
 * fill_sqlda gave its buffer. */
static void put_value(sqlda_var* v, int column, int row) {
    char text[64];
    snprintf(text, sizeof text, "row %d col %d", row, column);
    switch (types[column]) {
        case SQLDA_FIXTEXT: memset(v->data, ' ', (size_t)v->length); memcpy(v->data, text, 8); break;
        case SQLDA_TEXT: strcpy((char*)v->data, text); break;
        case SQLDA_VARTEXT: {
            sqlda_varying* var = (sqlda_varying*)v->data;
            var->length = (unsigned short)strlen(text);
            memcpy(var->bytes, text, var->length);
            break;
        }
        case SQLDA_LONGVARTEXT: case SQLDA_LONGVARBINARY: {
            sqlda_long* l = (sqlda_long*)v->data;
            l->stored_length = (int)strlen(text);
            l->untruncated_length = l->stored_length;
            memcpy(l->bytes, text, (size_t)l->stored_length);
            break;
        }
        case SQLDA_DATE: snprintf((char*)v->data, (size_t)v->length, "2024-0%d-1%d", row % 9 + 1, column % 10); break;
        case SQLDA_TIME: snprintf((char*)v->data, (size_t)v->length, "12:3%d:56", row % 10); break;
        case SQLDA_TIMESTAMP: snprintf((char*)v->data, (size_t)v->length, "2024-01-31 12:34:5%d.000000", row % 10); break;
        case SQLDA_DOUBLE: { double d = row + 0.25; memcpy(v->data, &d, sizeof d); break; }
        case SQLDA_FLOAT: { float f = (float)row + 0.5f; memcpy(v->data, &f, sizeof f); break; }
        case SQLDA_INT: { int i = -100000 * row - column; memcpy(v->data, &i, sizeof i); break; }
        case SQLDA_SMALLINT: { short s = (short)(-300 * row); memcpy(v->data, &s, sizeof s); break; }
        case SQLDA_VARBINARY: {
            sqlda_varying* var = (sqlda_varying*)v->data;
            var->length = 5;
            memcpy(var->bytes, "\x01\x00\xff\x7f", 5);
            var->bytes[4] = (char)row;
            break;
        }
        case SQLDA_TINYINT: *(unsigned char*)v->data = (unsigned char)(200 + row); break;
        case SQLDA_BIGINT: { int64_t b = -5000000000LL * row; memcpy(v->data, &b, sizeof b); break; }
        case SQLDA_UINT: { uint32_t u = 4000000000u + (uint32_t)row; memcpy(v->data, &u, sizeof u); break; }
        case SQLDA_USMALLINT: { uint16_t u = (uint16_t)(60000 + row); memcpy(v->data, &u, sizeof u); break; }
        case SQLDA_UBIGINT: { uint64_t u = 1000000000000ULL * (uint64_t)row; memcpy(v->data, &u, sizeof u); break; }
        case SQLDA_BIT: *(unsigned char*)v->data = (unsigned char)(row & 1); break;
    }
    if (v->indicator != NULL) *v->indicator = 0;
}

/* The bytes of variable `at` that a comparison looks at: the length word
 * and the bytes of a varying value, the stored length and bytes of a long
 * one, the text of a text, the storage of the others. */
static size_t value_bytes(const SQLDA* sqlda, int at, int column, const unsigned char** p) {
    const sqlda_var* v = &sqlda->var[at];
    *p = (const unsigned char*)v->data;
    switch (types[column]) {
        case SQLDA_VARTEXT: case SQLDA_VARBINARY:
            return 2 + ((const sqlda_varying*)v->data)->length;
        case SQLDA_LONGVARTEXT: case SQLDA_LONGVARBINARY:
            *p += 4;
            return 4 + (size_t)((const sqlda_long*)v->data)->stored_length;
        case SQLDA_TEXT: case SQLDA_DATE: case SQLDA_TIME: case SQLDA_TIMESTAMP:
            return strlen((const char*)v->data) + 1;
        default:
            return sqlda_storage(sqlda, at);
    }
}

/* Whether the fetched row equals variables in_at.. of `in` (or, for the
 * NULL row, whether every indicator says NULL). */
static int same_row(const SQLDA* in, int in_at, const SQLDA* out, int nulls) {
    for (int c = 0; c < COLUMNS; ++c) {
        const int indicator = *out->var[c].indicator;
        if (indicator != (nulls ? -1 : 0)) {
            printf("column %d: indicator %d\n", c, indicator);
            return 0;
        }
        if (nulls) continue;
        const unsigned char* a;
        const unsigned char* b;
        const size_t na = value_bytes(in, in_at + c, c, &a);
        const size_t nb = value_bytes(out, c, c, &b);
        if (na != nb || memcmp(a, b, na) != 0) {
            printf("column %d differs\n", c);
            return 0;
        }
    }
    return 1;
}

/* fill_sqlda gives a long variable (456, 528) a buffer in the long layout
 * and makes it a varying one (448, 524); these programs use the long layout
 * over that buffer, so the type goes back and the buffer says its size. */
static void long_again(SQLDA* sqlda, int at, int column) {
    if (types[column] != SQLDA_LONGVARTEXT && types[column] != SQLDA_LONGVARBINARY) return;
    sqlda->var[at].type = (short)(types[column] | SQLDA_NULLABLE);
    ((sqlda_long*)sqlda->var[at].data)->buffer_size = lengths[column];
}

/* An SQLDA of `rows` rows of an id and the columns, its buffers from
 * fill_sqlda, every value of row r (ids from `first_id`). */
static SQLDA* input_rows(int rows, int first_id) {
    SQLDA* in = alloc_sqlda((unsigned)(rows * (COLUMNS + 1)));
    if (in == NULL) return NULL;
    in->count = (short)(rows * (COLUMNS + 1));
    for (int r = 0; r < rows; ++r) {
        const int base = r * (COLUMNS + 1);
        in->var[base].type = SQLDA_INT;
        for (int c = 0; c < COLUMNS; ++c) shape(in, base + 1 + c, c);
    }
    if (fill_sqlda(in) == NULL) {
        free_sqlda(in);
        return NULL;
    }
    for (int r = 0; r < rows; ++r) {
        const int base = r * (COLUMNS + 1);
        int id = first_id + r;
        memcpy(in->var[base].data, &id, sizeof id);
        for (int c = 0; c < COLUMNS; ++c) {
            long_again(in, base + 1 + c, c);
            put_value(&in->var[base + 1 + c], c, first_id + r);
        }
    }
    return in;
}

static SQLDA* output_row(void) {
    SQLDA* out = alloc_sqlda(COLUMNS);
    if (out == NULL) return NULL;
    out->count = COLUMNS;
    for (int c = 0; c < COLUMNS; ++c) shape(out, c, c);
    if (fill_sqlda(out) == NULL) {
        free_sqlda(out);
        return NULL;
    }
    for (int c = 0; c < COLUMNS; ++c) long_again(out, c, c);
    return out;
}

/* Reads row `id` back and compares it with variables in_at.. of `in`. */
static void read_back(SQLCA* ca, short* select, int id, const SQLDA* in, int in_at, int nulls) {
    SQLDA* key = alloc_sqlda(1);
    SQLDA* out = output_row();
    char what[64];
    snprintf(what, sizeof what, "row %d reads back%s", id, nulls ? " as NULLs" : "");
    if (key == NULL || out == NULL) {
        check(what, 0, ca);
        free_sqlda(key);
        free_filled_sqlda(out);
        return;
    }
    key->count = 1;
    key->var[0].type = SQLDA_INT;
    key->var[0].data = &id;
    dbpp_execute_into(ca, NULL, NULL, select, key, out);
    check(what, ca->code == 0 && same_row(in, in_at, out, nulls), ca);
    key->var[0].data = NULL;
    free_sqlda(key);
    free_filled_sqlda(out);
}

static void connection_info(SQLCA* ca, int kind, const char* want) {
    SQLDA* out = alloc_sqlda(1);
    char value[64] = "";
    out->count = 1;
    out->var[0].type = SQLDA_TEXT;
    out->var[0].length = (short)sizeof value;
    out->var[0].data = value;
    const int r = db_connection_info(ca, kind, out);
    char what[128];
    snprintf(what, sizeof what, "db_connection_info %d gives %s (%s)", kind, value, want);
    check(what, r == 1 && ca->code == 0 && strcmp(value, want) == 0, ca);
    free_sqlda(out);
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    /* argv: connection string, the server's name, the database's name */
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (db_init(&ca) != 1) return 1;
    char text[1024];
    snprintf(text, sizeof text, "UID=DBA;PWD=sql;%s", argv[1]);
    check("connect", db_string_connect(&ca, text) == 1, &ca);

    dbpp_execute_imm(&ca, create_table);
    check("create table", ca.code == 0, &ca);

    short insert = 0;
    dbpp_prepare(&ca, NULL, NULL, &insert, insert_row, NULL, 0);
    check("prepare insert", ca.code == 0 && insert > 0, &ca);
    short select = 0;
    dbpp_prepare(&ca, NULL, NULL, &select, select_row, NULL, 0);
    check("prepare select", ca.code == 0 && select == insert + 1, &ca);

    /* Row 1 with values; row 2 with NULLs by indicator. */
    SQLDA* one = input_rows(1, 1);
    dbpp_execute_into(&ca, NULL, NULL, &insert, one, NULL);
    check("insert row 1", ca.code == 0 && ca.counters[2] == 1, &ca);
    int two = 2;
    memcpy(one->var[0].data, &two, sizeof two);
    for (int c = 1; c <= COLUMNS; ++c) *one->var[c].indicator = -1;
    dbpp_execute_into(&ca, NULL, NULL, &insert, one, NULL);
    check("insert row 2 of NULLs", ca.code == 0 && ca.counters[2] == 1, &ca);

    /* Rows 3 to 5 in one execute. */
    SQLDA* three = input_rows(3, 3);
    dbpp_execute_array(&ca, NULL, NULL, &insert, three, NULL, 3);
    check("insert rows 3 to 5 as an array", ca.code == 0 && ca.counters[2] == 3, &ca);

    SQLDA* again = input_rows(1, 1);
    read_back(&ca, &select, 1, again, 1, 0);
    read_back(&ca, &select, 2, again, 1, 1);
    for (int r = 0; r < 3; ++r) read_back(&ca, &select, 3 + r, three, r * (COLUMNS + 1) + 1, 0);
    free_filled_sqlda(again);
    free_filled_sqlda(three);
    free_filled_sqlda(one);

    dbpp_execute_imm(&ca, "UPDATE typed SET c_int = c_int + 1 WHERE id >= 3");
    check("update at once counts its rows", ca.code == 0 && ca.counters[2] == 3, &ca);
    dbpp_execute_imm(&ca, "UPDATE typed SET WHERE");
    check("a syntax error at once gives its position", ca.code == -131 && ca.counters[2] > 0, &ca);

    dbpp_dropstmt(&ca, NULL, NULL, &insert);
    check("drop insert", ca.code == 0, &ca);
    dbpp_execute_into(&ca, NULL, NULL, &insert, NULL, NULL);
    check("a dropped statement is gone", ca.code == -130 && strcmp(ca.state, "07W02") == 0, &ca);
    dbpp_dropstmt(&ca, NULL, NULL, &select);
    check("drop select", ca.code == 0, &ca);

    connection_info(&ca, DB_INFO_VERSION, "9.0.2.3648");
    connection_info(&ca, DB_INFO_SERVER_NAME, argv[2]);
    connection_info(&ca, DB_INFO_DATABASE_NAME, argv[3]);
    connection_info(&ca, 4, argv[2]);
    connection_info(&ca, 5, "9.0.2.3648");

    dbpp_disconnect(&ca, NULL);
    check("disconnect", ca.code == 0, &ca);
    if (db_fini(&ca) != 1) ++failures;
    printf("%s\n", failures == 0 ? "every check held" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
