/* The tools' way to a database, as a tool program takes it: the tools
 * library is started, the program's own SQLCA is connected through
 * StartDatabaseWithCA with the connection string it is given, the
 * database's collations are listed with the collation-name exports, and
 * the connection is ended with StopDatabase. Then the database's default
 * collation is extracted with DBCollate into a collation definition file
 * and the file's header line is printed. Links libvostra9.so and
 * libtamso9.so as a tool program does. Arguments: the connection string
 * and the definition file to write. */
#include <stdio.h>
#include <string.h>

#include "tamso9.h"
#include "vostra9.h"

static int show(const char* text) {
    printf("tools: %s\n", text ? text : "(no text)");
    return 0;
}

/* DBCollate of the database's default collation into the file, and the
 * file's first line. */
static int extract(const char* connection, const char* file) {
    DBCollateParms collate;
    memset(&collate, 0, sizeof collate);
    collate.version = VOSTRAS_INTERFACE_VERSION;
    collate.connection_string = connection;
    collate.output_file = file;
    collate.error_callback = show;
    collate.message_callback = show;
    collate.flags = DB_COLLATE_REPLACE;
    int result = DBCollate(&collate);
    printf("tools: DBCollate %d\n", result);
    FILE* in = result == TOOL_OK ? fopen(file, "r") : NULL;
    char line[512];
    if (in != NULL && fgets(line, sizeof line, in) != NULL) printf("tools: %s", line);
    if (in != NULL) fclose(in);
    return result;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    StartDatabaseParms block = {0};
    block.version = VOSTRAS_INTERFACE_VERSION;
    int result = StartDatabaseWithCA(&block, &ca, argv[1], show);
    printf("tools: StartDatabaseWithCA %d (SQLCODE %d)\n", result, (int)ca.code);
    if (result == TOOL_OK) {
        int open = SetupReadCollationNamesWithCA(&block, &ca, show);
        printf("tools: SetupReadCollationNamesWithCA %d\n", open);
        while (open == 0 && ReadCollationNameWithCA(&block, &ca, show) == 0)
            printf("tools: collation %-12s %s\n", block.collation_label, block.collation_name);
        printf("tools: FiniReadCollationNamesWithCA %d\n", FiniReadCollationNamesWithCA(&block, &ca, show));
        StopDatabase(&block);
        result = extract(argv[1], argv[2]);
    }
    VostrasFini(&parms);
    return result;
}
