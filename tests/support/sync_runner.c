/* A synchronisation run from a C program, as a tool program makes one:
 * the block of SyncParms filled from the command line, DBSynchronizeLog
 * called once through libvostra9.so, and every callback printed on its own
 * line of standard output ("error: ", "message: ", "warning: ",
 * "progress: ", "status: ", "event <code> <length> <4-byte value>",
 * "result <n>") and exiting with the result as a tool program does. The
 * tests read the lines; a run can also be cut short:
 * SIGKILL at the n-th occurrence of an event code or of a text any callback
 * shows, and a sleep callback that answers 0 (stop) at its n-th call.
 *
 * Arguments, in any order:
 *   c=<connection string>  n=<publication group> (repeatable)
 *   e=<extended options>   hir=<scan range>      uf=<upload file>
 *   bc=<file> ba=<file> bt=<text>                 ap=<auth parameters>
 *   mp=<password> mn=<new password> mv=<verify password>
 *   np (new password given) vn (verify the new password)
 *   uo do ui dc pi dp v vm variant unsupported nostream
 *   kill=event:<code>:<n>  kill=text:<substring>:<n>
 *   cancel=<n> (the n-th wait answers 0)
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vostra9.h"

#define MAX_GROUPS 8

static int kill_event = -1;
static const char* kill_text = NULL;
static int kill_at = 0;
static int kill_seen = 0;
static int cancel_at = 0;
static int sleeps = 0;

static void maybe_die(void) {
    if (++kill_seen == kill_at) {
        fflush(stdout);
        kill(getpid(), SIGKILL);
    }
}

static void check_text(const char* text) {
    if (kill_text != NULL && text != NULL && strstr(text, kill_text) != NULL) maybe_die();
}

static int print_line(const char* kind, const char* text) {
    printf("%s: %s\n", kind, text != NULL ? text : "(null)");
    fflush(stdout);
    check_text(text);
    return 1;
}

static int on_error(const char* text) { return print_line("error", text); }
static int on_message(const char* text) { return print_line("message", text); }
static int on_warning(const char* text) { return print_line("warning", text); }
static int on_progress_text(const char* text) { return print_line("progress", text); }
static int on_status(const char* text) { return print_line("status", text); }
static void on_progress(int32_t position, int32_t maximum) { (void)position, (void)maximum; }

static void on_event(int32_t code, void* data, int32_t length) {
    int32_t value = 0;
    if (data != NULL && length >= 4) memcpy(&value, data, 4);
    if (code == SYNC_EVENT_GROUP_BEGIN && data != NULL && length >= 384)
        printf("event %d %d %.128s|%.256s\n", code, length, (const char*)data, (const char*)data + 128);
    else
        printf("event %d %d %d\n", code, length, value);
    fflush(stdout);
    if (code == kill_event) maybe_die();
}

/* Counts the waits, not the cancel checks (a time of 0). */
static int on_sleep(uint32_t milliseconds) {
    if (milliseconds == 0) return 1;
    ++sleeps;
    if (cancel_at > 0 && sleeps >= cancel_at) return 0;
    return 1;
}

static const char* value_of(const char* arg, const char* key) {
    size_t n = strlen(key);
    return strncmp(arg, key, n) == 0 && arg[n] == '=' ? arg + n + 1 : NULL;
}

int main(int argc, char** argv) {
    static SyncPublicationNode nodes[MAX_GROUPS];
    int groups = 0;
    SyncParms b;
    memset(&b, 0, sizeof b);
    b.version = 9022;
    b.error_callback = on_error;
    b.message_callback = on_message;
    b.warning_callback = on_warning;
    b.stream_error_callback = on_error;
    b.status_callback = on_status;
    b.progress_message_callback = on_progress_text;
    b.progress_callback = on_progress;
    b.event_callback = on_event;
    b.sleep_callback = on_sleep;
    b.connection_flags = SYNC_CONN_USE_STREAM;
    b.upload_row_estimate = 100;

    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v;
        if ((v = value_of(a, "c")) != NULL) b.connect_string = v;
        else if ((v = value_of(a, "n")) != NULL) {
            if (groups == MAX_GROUPS) return 2;
            nodes[groups].publication = v;
            if (groups > 0) nodes[groups - 1].next = &nodes[groups];
            ++groups;
        } else if ((v = value_of(a, "e")) != NULL) b.extended_options = v;
        else if ((v = value_of(a, "hir")) != NULL) b.scan_range = v;
        else if ((v = value_of(a, "uf")) != NULL) {
            b.upload_file = v;
            b.scan_flags |= SYNC_SCAN_UPLOAD_TO_FILE;
        } else if ((v = value_of(a, "bc")) != NULL) b.create_download_file = v;
        else if ((v = value_of(a, "ba")) != NULL) b.apply_download_file = v;
        else if ((v = value_of(a, "bt")) != NULL) b.download_file_text = v;
        else if ((v = value_of(a, "ap")) != NULL) b.auth_parameters = v;
        else if ((v = value_of(a, "mp")) != NULL) b.server_password = v;
        else if ((v = value_of(a, "mn")) != NULL) b.new_server_password = v;
        else if ((v = value_of(a, "mv")) != NULL) b.verify_password = v;
        else if ((v = value_of(a, "cancel")) != NULL) cancel_at = atoi(v);
        else if ((v = value_of(a, "kill")) != NULL) {
            char kind[16];
            const char* colon = strchr(v, ':');
            const char* last = strrchr(v, ':');
            if (colon == NULL || last == colon || (size_t)(colon - v) >= sizeof kind) return 2;
            memcpy(kind, v, (size_t)(colon - v));
            kind[colon - v] = '\0';
            kill_at = atoi(last + 1);
            if (strcmp(kind, "event") == 0) kill_event = atoi(colon + 1);
            else {
                static char text[512];
                size_t n = (size_t)(last - colon - 1);
                if (n >= sizeof text) return 2;
                memcpy(text, colon + 1, n);
                text[n] = '\0';
                kill_text = text;
            }
        } else if (strcmp(a, "np") == 0) b.user_flags |= SYNC_USER_NEW_PASSWORD_GIVEN;
        else if (strcmp(a, "vn") == 0) b.user_flags |= SYNC_USER_VERIFY_NEW_PASSWORD;
        else if (strcmp(a, "uo") == 0) b.mode_flags |= SYNC_MODE_UPLOAD_ONLY;
        else if (strcmp(a, "do") == 0) b.mode_flags |= SYNC_MODE_DOWNLOAD_ONLY;
        else if (strcmp(a, "variant") == 0) b.mode_flags |= SYNC_MODE_DOWNLOAD_FILE_VARIANT;
        else if (strcmp(a, "ui") == 0) b.download_flags |= SYNC_DOWNLOAD_UNIT_INCREMENT;
        else if (strcmp(a, "dc") == 0) b.download_flags |= SYNC_DOWNLOAD_CONTINUE;
        else if (strcmp(a, "pi") == 0) b.wait_flags |= SYNC_WAIT_PING;
        else if (strcmp(a, "dp") == 0) b.wait_flags |= SYNC_WAIT_DISABLE_POLLING;
        else if (strcmp(a, "v") == 0) b.scan_flags |= SYNC_SCAN_VERBOSE;
        else if (strcmp(a, "vm") == 0) b.verbose_flags |= SYNC_VERBOSE_MINIMAL;
        else if (strcmp(a, "unsupported") == 0) b.unsupported_option = "x";
        else if (strcmp(a, "nostream") == 0) b.connection_flags &= (uint8_t)~SYNC_CONN_USE_STREAM;
        else {
            fprintf(stderr, "sync_runner: unknown argument %s\n", a);
            return 2;
        }
    }
    b.publication_list = groups > 0 ? nodes : NULL;

    ToolInitParms init;
    memset(&init, 0, sizeof init);
    init.error_callback = on_error;
    if (VostrasInit(&init) != TOOL_OK) {
        printf("init failed\n");
        return 3;
    }
    const int result = DBSynchronizeLog(&b);
    printf("result %d\nstatus_code %u\n", result, (unsigned)b.status_code);
    fflush(stdout);
    VostrasFini(&init);
    /* A tool program's exit status is the run's result (one that would
     * wrap to 0 is kept non-zero). */
    return result >= 0 && result <= 255 ? result : 255;
}
