/* A tool program in C that changes a database's transaction log name and
 * hides a text file through libvostra9.so, with the blocks as C lays them
 * out:
 *     vostras_lognames_probe <database> <new log> <text file> <hidden file>
 * Errors and messages are printed as "error:" and "message:" lines; then
 * each result, and the blocks' sizes and the offsets of their last fields. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tool_probe.h"
#include "vostra9.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s <database> <new log> <text file> <hidden file>\n", argv[0]);
        return 2;
    }
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;

    DBChangeLogNameParms change;
    memset(&change, 0, sizeof change);
    change.version = VOSTRAS_INTERFACE_VERSION;
    change.database_file = argv[1];
    change.new_log_name = argv[2];
    change.error_callback = print_error;
    change.message_callback = print_message;
    change.flags = DB_LOGNAME_CHANGE_LOG;
    change.log_start_offset = "4096";
    printf("DBChangeLogName %d\n", DBChangeLogName(&change));

    DBFHideParms hide = {VOSTRAS_INTERFACE_VERSION, argv[3], argv[4], NULL, print_error};
    printf("DBFHide %d\n", DBFHide(&hide));

    printf("sizeof DBChangeLogNameParms %zu at %zu\n", sizeof(DBChangeLogNameParms),
           offsetof(DBChangeLogNameParms, encryption_key));
    printf("sizeof DBFHideParms %zu at %zu\n", sizeof(DBFHideParms), offsetof(DBFHideParms, error_callback));
    VostrasFini(&parms);
    return 0;
}
