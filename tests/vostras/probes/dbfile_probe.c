/* A tool program in C that asks libvostra9.so about one file with each of
 * the exports that read database files, one line per export:
 *     vostras_dbfile_probe <path>
 * It starts the library first, so texts come from the language resource
 * file the search finds; every text a callback receives is printed on its
 * own line. The last line gives the size of the offsets record as C lays
 * it out. */
#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>

#include "vostra9.h"

static int print_text(const char* text) {
    printf("callback: %s\n", text != NULL ? text : "(null)");
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <path>\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    ToolInitParms parms = {print_text};
    if (VostrasInit(&parms) != 0) return 1;

    printf("IsDBWriteFile %d\n", IsDBWriteFile(path, print_text));
    printf("IsDBLogFile %d\n", IsDBLogFile(path, print_text));

    DBOffsetInfo info;
    int ok = GetDBOffsetInfo(path, &info, print_text);
    if (ok) {
        printf("GetDBOffsetInfo 1 %u %" PRIx64 " %" PRIx64 " %" PRIx64 " %" PRIx64 " %" PRIx64 "\n",
               (unsigned)info.agent_value, info.transfer_truncation, info.replication_truncation,
               info.sync_truncation, info.log_start, info.transfer_truncation2);
    } else {
        printf("GetDBOffsetInfo 0\n");
    }

    uint16_t page_size = 0;
    ok = GetDBPageSize(path, print_text, &page_size, NULL);
    printf("GetDBPageSize %d %u\n", ok, (unsigned)page_size);

    static char log_name[DB_FILE_NAME_SIZE], mirror_name[DB_FILE_NAME_SIZE];
    ok = GetLogFilenamesFromDB(log_name, mirror_name, path, print_text, 1, 1);
    printf("GetLogFilenamesFromDB %d [%s] [%s]\n", ok, log_name, mirror_name);

    static char database[DB_FILE_NAME_SIZE];
    ok = GetDBNameFromWriteFile(database, path, print_text);
    printf("GetDBNameFromWriteFile %d [%s]\n", ok, database);

    printf("sizeof DBOffsetInfo %zu at %zu %zu\n", sizeof(DBOffsetInfo), offsetof(DBOffsetInfo, transfer_truncation),
           offsetof(DBOffsetInfo, transfer_truncation2));
    VostrasFini(&parms);
    return 0;
}
