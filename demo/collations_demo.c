/* The tools' way to a database, as a tool program takes it: the tools
 * library is started, the program's own SQLCA is connected through
 * StartDatabaseWithCA with the connection string it is given, the
 * database's collations are listed with the collation-name exports, and
 * the connection is ended with StopDatabase. Links libvostra9.so and
 * libtamso9.so as a tool program does. Argument: the connection string. */
#include <stdio.h>

#include "tamso9.h"
#include "vostra9.h"

static int show(const char* text) {
    printf("tools: %s\n", text ? text : "(no text)");
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    SQLCA ca = {{0}};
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
    }
    VostrasFini(&parms);
    return result;
}
