/* A log-transfer agent in C over libvostra9.so with a block of level 0:
 * word 2's output callback, the connection string of word 4 and, when
 * given, one excluded user (word 3). It delivers what the database's log
 * holds committed so far:
 *     vostras_transfer_probe <connection> [<excluded user>]
 * Each command is printed as "command <kind> <length>: <text>" (the text
 * without its line end), errors as "error:" lines, then "init <r>" and
 * "process <r>". */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vostra9.h"

static int print_error(const char* text) {
    printf("error: %s\n", text != NULL ? text : "(null)");
    return 0;
}

static int print_command(const LtlOutputRecord* record) {
    size_t n = strlen(record->text);
    if (n > 0 && record->text[n - 1] == '\n') --n;
    printf("command %u %u: %.*s\n", (unsigned)record->kind, (unsigned)record->length, (int)n, record->text);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s <connection> [<excluded user>]\n", argv[0]);
        return 2;
    }
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;
    DBTKVQUser excluded = {NULL, argc == 3 ? argv[2] : NULL};
    uintptr_t block[DBTKVQ_BLOCK_WORDS];
    memset(block, 0, sizeof block);
    block[DBTKVQ_ERROR_CALLBACK] = (uintptr_t)&print_error;
    block[DBTKVQ_OUTPUT] = (uintptr_t)&print_command;
    block[DBTKVQ_CONNECTION] = (uintptr_t)argv[1];
    if (argc == 3) block[DBTKVQ_EXCLUDED_USERS] = (uintptr_t)&excluded;
    DBTKVQHandle* handle = NULL;
    const int init = DBTKVQInit(&handle, block);
    printf("init %d\n", init);
    if (init == 0) {
        printf("process %d\n", DBTKVQProcessLog(handle, NULL, 0));
        DBTKVQFini(handle);
    }
    VostrasFini(&parms);
    return 0;
}
