/* Log translation as a tool program calls it: the tools library is started,
 * two connections of the client library do a little work on the stand-in's
 * database (a table made, rows inserted by one, updated and deleted by the
 * other, one transaction rolled back), and DBTranslateLog translates the
 * database's transaction log through the server into an SQL script, which
 * is printed. Links libvostra9.so and libtamso9.so. Arguments: the
 * connection string and the script's path. */
#include <stdio.h>
#include <string.h>

#include "tamso9.h"
#include "vostra9.h"

static int show(const char* text) {
    printf("translate: %s\n", text ? text : "(no text)");
    return 0;
}

static int quiet(const char* text) {
    (void)text;
    return 0;
}

static int run(SQLCA* ca, const char* sql) {
    dbpp_execute_imm(ca, sql);
    printf("translate: %s -> %d\n", sql, (int)ca->code);
    return ca->code >= 0;
}

static int work(const char* connection) {
    SQLCA a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    if (!db_init(&a) || !db_init(&b)) return 1;
    int ok = db_string_connect(&a, connection) && db_string_connect(&b, connection);
    ok = ok && run(&a, "CREATE TABLE parts (id INT PRIMARY KEY, name VARCHAR(40), qty INT)");
    ok = ok && run(&a, "INSERT INTO parts VALUES (1, 'bolt', 10)");
    ok = ok && run(&a, "INSERT INTO parts VALUES (2, 'nut''s cap', NULL)");
    if (ok) dbpp_commit(&a, DB_COMMIT);
    ok = ok && run(&b, "UPDATE parts SET qty = 12 WHERE id = 1");
    ok = ok && run(&b, "DELETE FROM parts WHERE id = 2");
    if (ok) dbpp_commit(&b, DB_COMMIT);
    ok = ok && run(&a, "INSERT INTO parts VALUES (3, 'washer', 5)");
    if (ok) dbpp_rollback(&a, 0);
    db_string_disconnect(&a, NULL);
    db_string_disconnect(&b, NULL);
    db_fini(&a);
    db_fini(&b);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    if (work(argv[1]) != 0) printf("translate: the demo's work could not be done\n");

    DBTranslateLogParms block;
    memset(&block, 0, sizeof block);
    block.version = VOSTRAS_INTERFACE_VERSION;
    block.connection_string = argv[1];
    block.output_file = argv[2];
    block.error_callback = show;
    block.message_callback = show;
    block.status_callback = quiet;
    block.options1 = DB_TRANSLATE_OVERWRITE;
    int result = DBTranslateLog(&block);
    printf("translate: DBTranslateLog %d\n", result);
    if (result == TOOL_OK) {
        FILE* script = fopen(argv[2], "r");
        char line[512];
        while (script != NULL && fgets(line, sizeof line, script) != NULL) printf("translate:   %s", line);
        if (script != NULL) fclose(script);
    }
    VostrasFini(&parms);
    return result;
}
