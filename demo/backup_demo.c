/* Backup, server listing and databases through libtamso9.so, as a C tool
 * does them: connects, puts a few rows into the database, backs the
 * server's database file up block by block with db_backup into a folder and
 * says whether the copy is byte for byte the server's file, lists the
 * servers that answer a broadcast with db_locate_servers, and starts and
 * stops a second database on the server.
 *
 *   zrv_backup_demo "<connection string>" <backup folder> <second database file>
 *
 * The exit status is 0 when every step did what it must, else 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamso9.h"

static int failures = 0;

static void report(const char* call, const SQLCA* ca) {
    printf("  %-44s code %5d  state %s\n", call, (int)ca->code, ca->state);
    if (ca->code < 0) ++failures;
}

/* Reads the file whole; NULL when it cannot be read. */
static unsigned char* slurp(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* data = NULL;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)*size + 1);
        if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

static int same_files(const char* a, const char* b) {
    long na = 0, nb = 0;
    unsigned char* da = slurp(a, &na);
    unsigned char* db = slurp(b, &nb);
    const int same = da != NULL && db != NULL && na == nb && memcmp(da, db, (size_t)na) == 0;
    free(da);
    free(db);
    return same;
}

/* The server's database file into the folder; 1 when the copy is whole. */
static int backup_database(SQLCA* ca, const char* folder, char* server_file, size_t size) {
    db_backup(ca, 1, 0, 0, NULL);
    report("db_backup 1 (begin)", ca);
    if (ca->code != 0) return 0;
    const int32_t block = ca->counters[2];
    char* buffer = malloc((size_t)block + 12);
    SQLDA* area = alloc_sqlda(1);
    int16_t indicator = 0;
    int ok = buffer != NULL && area != NULL;
    if (ok) {
        sqlda_long* words = (sqlda_long*)buffer;
        words->buffer_size = block;
        words->stored_length = block;
        area->count = 1;
        area->var[0].type = SQLDA_LONGVARBINARY;
        area->var[0].data = buffer;
        area->var[0].indicator = &indicator;
        db_backup(ca, 2, 0, 0, NULL);
        report("db_backup 2 (file 0: name and pages)", ca);
        ok = ca->code == 0;
    }
    FILE* out = NULL;
    int32_t pages = 0;
    if (ok) {
        pages = ca->counters[2];
        snprintf(server_file, size, "%.*s", (int)sizeof ca->message_parms, ca->message_parms);
        const char* base = strrchr(server_file, '/');
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", folder, base != NULL ? base + 1 : server_file);
        out = fopen(path, "wb");
        ok = out != NULL;
        printf("  server file %s: %d blocks of %d bytes into %s\n", server_file, (int)pages, (int)block, path);
    }
    for (int32_t i = 0; ok && i < pages; ++i) {
        db_backup(ca, 3, 0, (uint32_t)i, area);
        const sqlda_long* words = (const sqlda_long*)buffer;
        ok = ca->code == 0 && fwrite(words->bytes, 1, (size_t)words->stored_length, out) ==
                                  (size_t)words->stored_length;
    }
    if (pages > 0) report("db_backup 3 (the blocks)", ca);
    if (out != NULL && fclose(out) != 0) ok = 0;
    db_backup(ca, 4, 0, 0, NULL);
    report("db_backup 4 (file done)", ca);
    db_backup(ca, 5, 0, 0, NULL);
    report("db_backup 5 (end)", ca);
    free_sqlda(area);
    free(buffer);
    return ok;
}

static int print_server(SQLCA* ca, const a_db_server_entry* server, void* user) {
    (void)ca;
    ++*(int*)user;
    printf("  server %s at %s port %u\n", server->name != NULL ? server->name : "?",
           server->address_text != NULL ? server->address_text : "?", (unsigned)server->port);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s <connection string> <backup folder> <second database file>\n", argv[0]);
        return 2;
    }
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (db_init(&ca) != 1) return 1;
    char text[2048];
    snprintf(text, sizeof text, "UID=DBA;PWD=sql;%s", argv[1]);
    db_string_connect(&ca, text);
    report("db_string_connect", &ca);
    if (ca.code < 0) return 1;
    dbpp_execute_imm(&ca, "CREATE TABLE IF NOT EXISTS saved(n INT, b BLOB)");
    for (int i = 0; i < 8; ++i) dbpp_execute_imm(&ca, "INSERT INTO saved VALUES (1, randomblob(3000))");
    dbpp_commit(&ca, DB_COMMIT);
    report("rows into the database, committed", &ca);

    char server_file[128] = "";
    if (backup_database(&ca, argv[2], server_file, sizeof server_file)) {
        const char* base = strrchr(server_file, '/');
        char copy[4096];
        snprintf(copy, sizeof copy, "%s/%s", argv[2], base != NULL ? base + 1 : server_file);
        const int same = same_files(server_file, copy);
        printf("  the copy is %s\n", same ? "identical to the server's file" : "DIFFERENT from the server's file");
        if (!same) ++failures;
    } else {
        printf("  the backup failed\n");
        ++failures;
    }

    int servers = 0;
    const int located = db_locate_servers(&ca, print_server, &servers);
    printf("  db_locate_servers gave %d, %d server(s) answered\n", located, servers);
    report("db_locate_servers", &ca);
    if (located != 1 || servers < 1) ++failures;

    char second[4096];
    /* Kept running when its last connection ends, so that the stop has work. */
    snprintf(second, sizeof second, "%s;ASTOP=NO;DBN=second;DBF=%s", argv[1], argv[3]);
    const int started = db_start_database(&ca, second);
    printf("  db_start_database %s gave %d\n", argv[3], started);
    report("db_start_database", &ca);
    snprintf(text, sizeof text, "UID=DBA;PWD=sql;CON=second;DBN=second;%s", argv[1]);
    db_string_connect(&ca, text);
    report("db_string_connect to the second database", &ca);
    dbpp_disconnect(&ca, "second");
    report("dbpp_disconnect second", &ca);
    dbpp_setconnect(&ca, NULL);
    const int stopped = db_stop_database(&ca, second);
    printf("  db_stop_database gave %d\n", stopped);
    report("db_stop_database", &ca);
    if (started != 1 || stopped != 1) ++failures;

    dbpp_disconnect(&ca, NULL);
    report("dbpp_disconnect", &ca);
    if (db_fini(&ca) != 1) ++failures;
    if (failures == 0) printf("every backup step gave the outcome expected\n");
    else printf("%d step(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
