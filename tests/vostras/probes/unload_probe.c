/* A tool program in C that calls DBUnload through libvostra9.so, each block
 * in an allocation exactly as long as the test says its version carries:
 *     vostras_unload_probe <connection> <case>...
 * a case being "version:size:data directory:unload type:options:flags",
 * the directory "-" for none and "=" for an empty text, flags a set of letters: s the stop request
 * set, r a new database file named, p replace_database, t the reload
 * connection string from UNLOAD_TARGET, e reload_options' server-side bit
 * (with reload options valid). The reload file is UNLOAD_RELOAD's. Errors
 * and messages are printed as "error:" and "message:" lines, then the
 * result, then "script" when the run left a reload file (which is removed
 * before the next case); last the block's size and the offsets of its late
 * fields. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool_probe.h"
#include "vostra9.h"

static int run_case(const char* connection, char* text) {
    const char* parts[6] = {0};
    int n = 0;
    for (char* save = NULL, *t = strtok_r(text, ":", &save); t != NULL && n < 6; t = strtok_r(NULL, ":", &save))
        parts[n++] = t;
    if (n != 6) return 0;
    UnloadParms full;
    memset(&full, 0, sizeof full);
    full.version = (uint16_t)strtoul(parts[0], NULL, 10);
    full.connection_string = connection;
    full.data_directory = strcmp(parts[2], "=") == 0 ? "" : field(parts[2]);
    full.reload_file_name = getenv("UNLOAD_RELOAD");
    full.error_callback = print_error;
    full.message_callback = print_message;
    full.unload_type = (uint8_t)strtoul(parts[3], NULL, 10);
    full.options = (uint8_t)strtoul(parts[4], NULL, 10);
    full.stop_request = strchr(parts[5], 's') != NULL;
    full.replace_database = strchr(parts[5], 'p') != NULL;
    if (strchr(parts[5], 'r') != NULL) full.new_database_file = "rebuilt.db";
    if (strchr(parts[5], 't') != NULL) full.reload_connection_string = getenv("UNLOAD_TARGET");
    if (strchr(parts[5], 'e') != NULL) {
        full.options |= DB_UNLOAD_RELOAD_OPTIONS_VALID;
        full.reload_options = DB_RELOAD_SERVER_SIDE;
    }
    const size_t size = strtoul(parts[1], NULL, 10);
    UnloadParms* block = (UnloadParms*)malloc(size);
    if (block == NULL) return 0;
    memcpy(block, &full, size);
    printf("block %u\n", (unsigned)full.version);
    fflush(stdout);
    const int result = DBUnload(block);
    printf("result %d\n", result);
    if (full.reload_file_name != NULL && remove(full.reload_file_name) == 0) printf("script\n");
    free(block);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <connection> <case>...\n", argv[0]);
        return 2;
    }
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;
    for (int i = 2; i < argc; ++i)
        if (!run_case(argv[1], argv[i])) return 2;
    printf("sizeof UnloadParms %zu database_info %zu table_list %zu stop_request %zu replication_state %zu "
           "engine_page_size %zu\n",
           sizeof(UnloadParms), offsetof(UnloadParms, database_info), offsetof(UnloadParms, table_list),
           offsetof(UnloadParms, stop_request), offsetof(UnloadParms, replication_state),
           offsetof(UnloadParms, engine_page_size));
    fflush(stdout);
    VostrasFini(&parms);
    return 0;
}
