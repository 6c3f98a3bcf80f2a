/* The database-information and validation tools, as a tool program calls
 * them: the tools library is started, a table with an index is made in the
 * database (through the client library, as any application would), then
 * DBInfo reads the database's information with its page usage, DBInfoDump
 * prints it, DBInfoFree gives the list back, and DBValidate validates every
 * base table. Links libvostra9.so and libtamso9.so. Argument: the
 * connection string. */
#include <stdio.h>
#include <string.h>

#include "tamso9.h"
#include "vostra9.h"

static int show(const char* text) {
    printf("tools: %s\n", text ? text : "(no text)");
    return 0;
}

static int make_table(const char* connection) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca)) return 1;
    int ok = db_string_connect(&ca, connection) && ca.code >= 0;
    if (ok) {
        dbpp_execute_imm(&ca, "CREATE TABLE IF NOT EXISTS demo_parts(id INT PRIMARY KEY, name VARCHAR(40))");
        dbpp_execute_imm(&ca, "CREATE INDEX IF NOT EXISTS demo_parts_name ON demo_parts(name)");
        dbpp_execute_imm(&ca, "INSERT OR REPLACE INTO demo_parts VALUES (1, 'bolt'), (2, 'nut'), (3, 'washer')");
        ok = ca.code >= 0;
        dbpp_commit(&ca, DB_COMMIT);
        db_string_disconnect(&ca, NULL);
    }
    db_fini(&ca);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    if (make_table(argv[1]) != 0) printf("tools: the demo table could not be made\n");

    char file[256], log[256], note[64], mirror[256], collation[130], classes[16];
    DBInfoParms info;
    memset(&info, 0, sizeof info);
    info.version = VOSTRAS_INTERFACE_VERSION;
    info.error_callback = show;
    info.message_callback = show;
    info.file_name_size = sizeof file;
    info.file_name = file;
    info.log_name_size = sizeof log;
    info.log_name = log;
    info.note_size = sizeof note;
    info.note = note;
    info.connection_string = argv[1];
    info.page_usage = DB_INFO_PAGE_USAGE;
    info.mirror_name_size = sizeof mirror;
    info.mirror_name = mirror;
    info.collation_name = collation;
    info.collation_name_size = sizeof collation;
    info.classes_version = classes;
    info.classes_version_size = sizeof classes;
    int result = DBInfo(&info);
    printf("tools: DBInfo %d\n", result);
    if (result == TOOL_OK) DBInfoDump(&info);
    DBInfoFree(&info);

    DBValidateParms validate;
    memset(&validate, 0, sizeof validate);
    validate.version = VOSTRAS_INTERFACE_VERSION;
    validate.connection_string = argv[1];
    validate.error_callback = show;
    validate.message_callback = show;
    validate.kind = DB_VALIDATE_FULL;
    const int validated = DBValidate(&validate);
    printf("tools: DBValidate %d\n", validated);
    VostrasFini(&parms);
    return result != TOOL_OK ? result : validated;
}
