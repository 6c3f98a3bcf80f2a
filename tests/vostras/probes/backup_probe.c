/* A tool program in C that runs DBBackup through libvostra9.so under a
 * file-size limit of its own, so that a write of a copy fails:
 *     vostras_backup_probe <connection> <directory> <flags> <limit>
 * A limit of 0 sets none. Errors and messages are printed as "error:" and
 * "message:" lines, then "DBBackup <result>". */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "vostra9.h"

static int print_error(const char* text) {
    printf("error: %s\n", text != NULL ? text : "(null)");
    return 0;
}

static int print_message(const char* text) {
    printf("message: %s\n", text != NULL ? text : "(null)");
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s <connection> <directory> <flags> <limit>\n", argv[0]);
        return 2;
    }
    const unsigned long limit = strtoul(argv[4], NULL, 10);
    if (limit > 0) {
        /* A write past the limit then fails with EFBIG instead of ending
         * the process. */
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 3;
    }
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;
    DBBackupParms block;
    memset(&block, 0, sizeof block);
    block.version = VOSTRAS_INTERFACE_VERSION;
    block.backup_directory = argv[2];
    block.connection_string = argv[1];
    block.error_callback = print_error;
    block.message_callback = print_message;
    block.flags = (uint8_t)strtoul(argv[3], NULL, 0);
    printf("DBBackup %d\n", DBBackup(&block));
    fflush(stdout);
    VostrasFini(&parms);
    return 0;
}
