/* The whole-file tools as a tool program uses them: a database made with
 * DBCreate (page size 4096, a transaction log, page checksums) by the
 * private engine the library starts, read back from the file (page size,
 * log names, kind); a compressed copy (DBCompress) expanded again
 * (DBExpand) and compared with the original byte for byte; last, DBErase
 * deletes the database with its log, the compressed copy and the expanded
 * one without asking. Links libvostra9.so as a tool program does.
 * Argument: the folder to work in. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vostra9.h"

static int show(const char* text) {
    printf("files: %s\n", text ? text : "(no text)");
    return 0;
}

/* The whole file, or NULL; its length through *length. */
static unsigned char* slurp(const char* path, long* length) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    unsigned char* bytes = NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)*length + 1);
        if (bytes != NULL && fread(bytes, 1, (size_t)*length, f) != (size_t)*length) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(f);
    return bytes;
}

static int erase(const char* file) {
    DBEraseParms e = {0};
    e.version = VOSTRAS_INTERFACE_VERSION;
    e.database_file = file;
    e.error_callback = show;
    e.message_callback = show;
    e.flags = DB_ERASE_NO_CONFIRM;
    const int result = DBErase(&e);
    printf("files: DBErase %s: %d\n", file, result);
    return result;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char db[4096], packed[4096], copy[4096], log[DB_FILE_NAME_SIZE], mirror[DB_FILE_NAME_SIZE];
    snprintf(db, sizeof db, "%s/zrvfiles.db", argv[1]);
    snprintf(packed, sizeof packed, "%s/zrvfiles.cdb", argv[1]);
    snprintf(copy, sizeof copy, "%s/zrvfiles-copy.db", argv[1]);
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;

    DBCreateParms c = {0};
    c.version = VOSTRAS_INTERFACE_VERSION;
    c.database_file = db;
    c.log_file = "zrvfiles.log";
    c.page_size = 4096;
    c.error_callback = show;
    c.message_callback = show;
    c.flags2 = DB_CREATE_CHECKSUM;
    int result = DBCreate(&c);
    printf("files: DBCreate %d\n", result);
    uint16_t page_size = 0;
    if (result == TOOL_OK && GetDBPageSize(db, show, &page_size, NULL) &&
        GetLogFilenamesFromDB(log, mirror, db, show, 0, 0))
        printf("files: %s: page size %u, transaction log %s, kind %d\n", db, (unsigned)page_size, log,
               IsDBWriteFile(db, NULL));

    if (result == TOOL_OK) {
        DBCompressParms p = {0};
        p.version = VOSTRAS_INTERFACE_VERSION;
        p.input_file = db;
        p.compressed_file = packed;
        p.error_callback = show;
        p.message_callback = show;
        result = DBCompress(&p);
        printf("files: DBCompress %d, %s is of kind %d\n", result, packed, IsDBWriteFile(packed, NULL));
    }
    if (result == TOOL_OK) {
        DBExpandParms x = {0};
        x.version = VOSTRAS_INTERFACE_VERSION;
        x.compressed_file = packed;
        x.output_file = copy;
        x.error_callback = show;
        x.message_callback = show;
        result = DBExpand(&x);
        long a = 0, b = 0;
        unsigned char* original = slurp(db, &a);
        unsigned char* expanded = slurp(copy, &b);
        printf("files: DBExpand %d; the expanded copy is %s the original (%ld bytes)\n", result,
               original != NULL && expanded != NULL && a == b && memcmp(original, expanded, (size_t)a) == 0
                   ? "byte for byte"
                   : "NOT",
               a);
        free(original);
        free(expanded);
    }
    /* The original first: its log goes with it, so the copies (which name
     * the same log beside them) find none left to ask about. */
    const int erased = erase(db) | erase(packed) | erase(copy);
    VostrasFini(&parms);
    return result != TOOL_OK ? result : erased;
}
