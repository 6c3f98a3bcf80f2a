/* The unload tool, as a tool program calls it: the tools library is
 * started, a table is made in the database (through the client library, as
 * any application would), then DBUnload unloads the database into a reload
 * script and a data folder, and the script's header and the titles of its
 * sections are printed. With three more arguments a second database is made
 * on the same server for the reload (CREATE DATABASE on utility_db, started
 * by request) and given the demo table, empty. Links libvostra9.so and
 * libtamso9.so. Arguments: the connection string, the reload script and the
 * data folder; then the utility_db connection string, the second database's
 * file and the connection text that starts it. */
#include <stdio.h>
#include <string.h>

#include "tamso9.h"
#include "vostra9.h"

static int show(const char* text) {
    printf("unload: %s\n", text ? text : "(no text)");
    return 0;
}

static int make_table(const char* connection, int with_rows) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca)) return 1;
    int ok = db_string_connect(&ca, connection) && ca.code >= 0;
    if (ok) {
        dbpp_execute_imm(&ca, "CREATE TABLE IF NOT EXISTS demo_parts(id INT PRIMARY KEY, name VARCHAR(40))");
        if (with_rows) dbpp_execute_imm(&ca, "INSERT OR REPLACE INTO demo_parts VALUES (1, 'bolt'), (2, 'it''s a nut')");
        ok = ca.code >= 0;
        dbpp_commit(&ca, DB_COMMIT);
        db_string_disconnect(&ca, NULL);
    }
    db_fini(&ca);
    return ok ? 0 : 1;
}

/* The second database: made on utility_db, started, and given the table. */
static int make_second_database(const char* utility, const char* file, const char* start) {
    SQLCA ca;
    char text[2048];
    int ok;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca)) return 1;
    ok = db_string_connect(&ca, utility) && ca.code >= 0;
    if (ok) {
        snprintf(text, sizeof text, "CREATE DATABASE '%s'", file);
        dbpp_execute_imm(&ca, text);
        ok = ca.code >= 0 && db_start_database(&ca, start) == 1;
        db_string_disconnect(&ca, NULL);
    }
    db_fini(&ca);
    snprintf(text, sizeof text, "UID=DBA;PWD=sql;%s", start);
    return ok ? make_table(text, 0) : 1;
}

/* The header (up to the first section's separator) and every section's
 * title line. */
static void print_outline(const char* script) {
    FILE* f = fopen(script, "r");
    if (f == NULL) {
        printf("unload: the reload script cannot be read\n");
        return;
    }
    char line[512];
    int in_header = 1, sections = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        if (in_header && strncmp(line, "-----", 5) == 0) in_header = 0;
        if (in_header) {
            if (line[0] != '\n') printf("header  | %s", line);
        } else if (strncmp(line, "--   ", 5) == 0) {
            printf("section | %s", line + 5);
            ++sections;
        }
    }
    fclose(f);
    printf("unload: %d sections\n", sections);
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 7) return 2;
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    if (make_table(argv[1], 1) != 0) printf("unload: the demo table could not be made\n");

    UnloadParms unload;
    memset(&unload, 0, sizeof unload);
    unload.version = VOSTRAS_INTERFACE_VERSION;
    unload.connection_string = argv[1];
    unload.reload_file_name = argv[2];
    unload.data_directory = argv[3];
    unload.error_callback = show;
    unload.message_callback = show;
    unload.unload_type = DB_UNLOAD_ALL;
    unload.options = DB_UNLOAD_NO_CONFIRM;
    unload.replication_state = DB_UNLOAD_KEEP_REPLICATION;
    int result = DBUnload(&unload);
    printf("unload: DBUnload returned %d\n", result);
    if (result == 0) print_outline(argv[2]);
    if (result == 0 && argc == 7) {
        if (make_second_database(argv[4], argv[5], argv[6]) != 0) {
            printf("unload: the second database could not be made\n");
            result = 1;
        } else {
            printf("unload: second database %s made for the reload\n", argv[5]);
        }
    }
    VostrasFini(&parms);
    return result == 0 ? 0 : 1;
}
