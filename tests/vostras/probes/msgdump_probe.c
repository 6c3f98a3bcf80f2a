/* The message dump program in C: dumps the file link's messages at an
 * address into the working directory through libvostra9.so, with the block
 * as C lays it out:
 *     vostras_msgdump_probe <address> <block version>
 * Every text is printed as a "message:" line, then the result and the
 * block's size and the offset of its last field. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "tool_probe.h"
#include "vostra9.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <address> <block version>\n", argv[0]);
        return 2;
    }
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;
    MsgDumpParms block = {(uint32_t)strtoul(argv[2], NULL, 10), print_message, field(argv[1])};
    printf("DBMsgDmp %d\n", DBMsgDmp(&block));
    printf("sizeof MsgDumpParms %zu at %zu\n", sizeof(MsgDumpParms), offsetof(MsgDumpParms, link_address));
    VostrasFini(&parms);
    return 0;
}
