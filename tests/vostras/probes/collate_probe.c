/* A tool program in C that runs DBCollate through libvostra9.so under a
 * file-size limit of its own, so that a write of the output file fails:
 *     vostras_collate_probe <connection|-> <label|-> <output> <definition|-> <limit>
 * A "-" leaves that field NULL; a limit of 0 sets none. The output file is
 * replaced without asking. Errors and messages are printed as "error:" and
 * "message:" lines, then "DBCollate <result>". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool_probe.h"
#include "vostra9.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s <connection|-> <label|-> <output> <definition|-> <limit>\n", argv[0]);
        return 2;
    }
    if (!set_file_limit(argv[5])) return 3;
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;
    DBCollateParms block;
    memset(&block, 0, sizeof block);
    block.version = VOSTRAS_INTERFACE_VERSION;
    block.connection_string = field(argv[1]);
    block.collation_label = field(argv[2]);
    block.output_file = argv[3];
    block.error_callback = print_error;
    block.message_callback = print_message;
    block.flags = DB_COLLATE_REPLACE;
    block.definition_file = field(argv[4]);
    printf("DBCollate %d\n", DBCollate(&block));
    fflush(stdout);
    VostrasFini(&parms);
    return 0;
}
