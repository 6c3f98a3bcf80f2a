/* A program of a user of the installed client library: built from an
 * installed prefix with pkg-config alone and run with no product variable
 * set. It starts the client, connects to the server the connection string
 * names, makes a table, sums its rows with a prepared select, and asks for
 * the text of an error it causes on purpose (running a dropped statement). Prints one line per step;
 * exits 0 when every step gave what it must.
 *   esql_program "<connection string>"          the whole run
 *   esql_program --init-only                     db_init alone: exits 0
 *                                                when the client started,
 *                                                else prints the SQLCA's
 *                                                code, state and text */
#include <stdio.h>
#include <string.h>

#include <tamso9.h>

static int failed(const char* step, SQLCA* ca) {
    char text[512];
    printf("%s: code %d state %s: %s\n", step, (int)ca->code, ca->state,
           sqlerror_message(ca, text, (int)sizeof text));
    return 1;
}

static int run(SQLCA* ca, const char* connection) {
    if (!db_string_connect(ca, connection) || ca->code < 0) return failed("db_string_connect", ca);
    printf("connected\n");
    dbpp_execute_imm(ca, "CREATE TABLE parts(id INT PRIMARY KEY, weight INT)");
    if (ca->code < 0) return failed("CREATE TABLE", ca);
    dbpp_execute_imm(ca, "INSERT INTO parts VALUES (1, 30), (2, 12)");
    if (ca->code < 0) return failed("INSERT", ca);

    short number = 0;
    dbpp_prepare(ca, NULL, NULL, &number, "SELECT SUM(weight) FROM parts", NULL, 0);
    if (ca->code < 0) return failed("dbpp_prepare", ca);
    int total = -1;
    SQLDA* out = alloc_sqlda(1);
    if (out == NULL) return failed("alloc_sqlda", ca);
    out->count = 1;
    out->var[0].type = SQLDA_INT;
    out->var[0].data = &total;
    dbpp_select(ca, NULL, NULL, &number, NULL, out);
    free_sqlda(out);
    if (ca->code != 0) return failed("dbpp_select", ca);
    dbpp_dropstmt(ca, NULL, NULL, &number);
    printf("sum %d\n", total);
    if (total != 42) return 1;

    /* A statement that is gone: the client's own error, whose text can come
     * from nowhere but the language resource file it found. */
    dbpp_select(ca, NULL, NULL, &number, NULL, NULL);
    char text[512];
    printf("error %d: %s\n", (int)ca->code, sqlerror_message(ca, text, (int)sizeof text));
    if (ca->code >= 0 || text[0] == '\0') return 1;

    db_string_disconnect(ca, NULL);
    return ca->code < 0 ? failed("db_string_disconnect", ca) : 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: esql_program <connection string> | --init-only\n");
        return 2;
    }
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca) || ca.code != 0) return failed("db_init", &ca);
    printf("db_init: code 0\n");
    int status = 0;
    if (status == 0 && strcmp(argv[1], "--init-only") != 0) status = run(&ca, argv[1]);
    db_fini(&ca);
    return status;
}
