/* A tool program in C that runs the synchronisation client through
 * libvostra9.so once for each block named on its command line, each block
 * in a heap block of exactly the bytes given, filled field by field, with
 * no sleep callback:
 *     vostras_sync_probe <version>:<bytes>...
 * For each: "block <version>", the "error:" and "message:" lines, "event"
 * lines, "result <n>", whether the library's sleep callback was installed
 * (and what it answers), and whether anything else of the caller's block
 * changed. Last, the block's size and the offset of its last field as C
 * lays them out. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool_probe.h"
#include "vostra9.h"

static void print_event(int32_t code, void* data, int32_t length) {
    int32_t value = 0;
    if (data != NULL && length == 4) memcpy(&value, data, 4);
    printf("event %d length %d value %d\n", code, length, value);
}

static int never_called(const char* text) {
    printf("unexpected: %s\n", text != NULL ? text : "(null)");
    return 0;
}

/* The run's final line and its 100 per cent. */
static int print_progress(const char* text) {
    printf("progress: %s\n", text != NULL ? text : "(null)");
    return 1;
}
static void print_position(int32_t position, int32_t maximum) { printf("position %d %d\n", position, maximum); }

static char* old_arguments[] = {"prog", "-c", "uid=dba;pwd=sql", NULL};
static char* new_arguments[] = {"prog", "-ek", "key", NULL};
static const char* publications[] = {"p2", "p3"};

static void fill(SyncParms* b, uint16_t version) {
    memset(b, 0, sizeof *b);
    b->version = version;
    b->connect_string = "connect_string";
    b->publication = "p1";
    b->offline_dir = "offline_dir";
    b->extended_options = "extended_options";
    b->scan_range = "scan_range";
    b->upload_file = "upload_file";
    b->reserved_1 = 9;
    b->error_callback = print_error;
    b->message_callback = print_message;
    b->warning_callback = never_called;
    b->scan_debug_size = 13;
    b->download_batch_rows = 14;
    b->scan_flags = SYNC_SCAN_VERBOSE;
    b->connection_flags = SYNC_CONN_USE_STREAM;
    b->status_callback = never_called;
    b->title = "title";
    b->sleep_callback = NULL;
    b->progress_message_callback = print_progress;
    b->progress_callback = print_position;
    b->old_arguments = old_arguments;
    b->mask_flags = SYNC_MASK_CONNECT_STRING;
    b->server_password = "server_password";
    b->publication_count = 2;
    b->publications = publications;
    b->scan_extra = 33;
    b->polling_period = 34;
    b->encryption_key = "encryption_key";
    b->output_log_file = "no_such_output_log";
    b->upload_row_estimate = 41;
    b->event_callback = print_event;
    b->stream_error_callback = never_called;
    b->arguments = new_arguments;
    b->download_flags = 0xFF;
    b->upload_byte_limit = 54;
    b->scan_extra_2 = 55;
}

int main(int argc, char** argv) {
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;
    for (int i = 1; i < argc; ++i) {
        unsigned version = 0;
        size_t bytes = 0;
        if (sscanf(argv[i], "%u:%zu", &version, &bytes) != 2 || bytes < sizeof(uint16_t) ||
            bytes > sizeof(SyncParms)) {
            fprintf(stderr, "bad block %s\n", argv[i]);
            return 2;
        }
        SyncParms full;
        fill(&full, (uint16_t)version);
        unsigned char* caller = malloc(bytes);
        unsigned char* before = malloc(bytes);
        if (caller == NULL || before == NULL) return 1;
        memcpy(caller, &full, bytes);
        memcpy(before, caller, bytes);
        printf("block %u\n", version);
        const int result = DBSynchronizeLog((SyncParms*)caller);
        printf("result %d\n", result);
        SyncSleepCallback sleep;
        memcpy(&sleep, caller + offsetof(SyncParms, sleep_callback), sizeof sleep);
        printf("sleep installed %d answers %d\n", sleep != NULL, sleep != NULL ? sleep(0) : -1);
        memcpy(caller + offsetof(SyncParms, sleep_callback), before + offsetof(SyncParms, sleep_callback),
               sizeof sleep);
        printf("caller unchanged %d\n", memcmp(caller, before, bytes) == 0);
        free(before);
        free(caller);
    }
    printf("sizeof SyncParms %zu at %zu\n", sizeof(SyncParms), offsetof(SyncParms, scan_extra_2));
    printf("sizeof SyncExtFnValue %zu at %zu\n", sizeof(SyncExtFnValue), offsetof(SyncExtFnValue, type));
    VostrasFini(&parms);
    return 0;
}
