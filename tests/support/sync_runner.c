/* A synchronisation run from a C program, as a tool program makes one:
 * the block of SyncParms filled from the command line, DBSynchronizeLog
 * called once through libvostra9.so, and every callback printed on its own
 * line of standard output ("error: ", "message: ", "warning: ",
 * "progress: ", "status: ", "event <code> <length> <4-byte value>",
 * "result <n>") and exiting with the result as a tool program does. The
 * tests read the lines; a run can also be cut short or held:
 * SIGKILL at the n-th occurrence of an event code or of a text any callback
 * shows; a pause there instead ("paused <k>" is printed, k counting the
 * pauses from 1, and the run goes on when a line arrives on standard input,
 * so the test can change the database between two synchronisations of the
 * run); a sleep callback that answers 0 (stop) at its n-th wait or at its
 * n-th cancel check; the end event of the first n synchronisations asking
 * for a restart, so one run synchronises a group several times.
 *
 * Arguments, in any order:
 *   c=<connection string>  n=<publication group> (repeatable)
 *   ne=<extended options of the group named last>
 *   e=<extended options>   hir=<scan range>      uf=<upload file>
 *   bc=<file> ba=<file> bt=<text>                 ap=<auth parameters>
 *   mp=<password> mn=<new password> mv=<verify password>
 *   ver=<block version>    dsp=<download_stream_parm>
 *   np (new password given) vn (verify the new password)
 *   uo do ui dc pi dp v vm variant unsupported nostream
 *   drop (connection_flags bit 3) release (mode_flags bit 2)
 *   behind (allow remote behind)
 *   kill=event:<code>:<n>  kill=text:<substring>:<n>
 *   pause=event:<code>:<n> pause=text:<substring>:<n> (repeatable)
 *   cancel=<n> (the n-th wait answers 0)  check=<n> (the n-th cancel check)
 *   restarts=<n>
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vostra9.h"

#define MAX_GROUPS 8
#define MAX_TRIGGERS 8

/* A point of the run: the n-th occurrence of an event code or of a text. */
struct trigger {
    int event;        /* -1: a text */
    char text[512];
    int at;
    int seen;
    int pause;        /* 0: SIGKILL */
};
static struct trigger triggers[MAX_TRIGGERS];
static int trigger_count = 0;
static int pauses = 0;
static int cancel_at = 0;
static int check_at = 0;
static int sleeps = 0;
static int checks = 0;
static int restarts = 0;

static void hold(void) {
    char line[64];
    printf("paused %d\n", ++pauses);
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL) {
        /* The test is gone: nothing would ever let the run go on. */
        kill(getpid(), SIGKILL);
    }
}

static void reached(struct trigger* t) {
    if (++t->seen != t->at) return;
    if (t->pause) {
        hold();
        return;
    }
    fflush(stdout);
    kill(getpid(), SIGKILL);
}

static void check_text(const char* text) {
    for (int i = 0; i < trigger_count; ++i)
        if (triggers[i].event < 0 && text != NULL && strstr(text, triggers[i].text) != NULL) reached(&triggers[i]);
}

static void check_event(int code) {
    for (int i = 0; i < trigger_count; ++i)
        if (triggers[i].event == code) reached(&triggers[i]);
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
    if (code == SYNC_EVENT_END && data != NULL && length >= 8 && restarts > 0) {
        --restarts;
        const int32_t again = 1;
        memcpy((char*)data + 4, &again, 4);
    }
    check_event(code);
}

/* Counts the waits and the cancel checks (a time of 0) apart. */
static int on_sleep(uint32_t milliseconds) {
    if (milliseconds == 0) return check_at > 0 && ++checks >= check_at ? 0 : 1;
    ++sleeps;
    if (cancel_at > 0 && sleeps >= cancel_at) return 0;
    return 1;
}

/* kind:<code or text>:<n> */
static int add_trigger(const char* v, int pause) {
    char kind[16];
    const char* colon = strchr(v, ':');
    const char* last = strrchr(v, ':');
    if (trigger_count == MAX_TRIGGERS || colon == NULL || last == colon || (size_t)(colon - v) >= sizeof kind) return 0;
    struct trigger* t = &triggers[trigger_count++];
    memcpy(kind, v, (size_t)(colon - v));
    kind[colon - v] = '\0';
    t->at = atoi(last + 1);
    t->pause = pause;
    if (strcmp(kind, "event") == 0) {
        t->event = atoi(colon + 1);
        return 1;
    }
    size_t n = (size_t)(last - colon - 1);
    if (n >= sizeof t->text) return 0;
    t->event = -1;
    memcpy(t->text, colon + 1, n);
    t->text[n] = '\0';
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
        else if ((v = value_of(a, "check")) != NULL) check_at = atoi(v);
        else if ((v = value_of(a, "restarts")) != NULL) restarts = atoi(v);
        else if ((v = value_of(a, "ver")) != NULL) b.version = (uint16_t)atoi(v);
        else if ((v = value_of(a, "dsp")) != NULL) b.download_stream_parm = (uint32_t)strtoul(v, NULL, 10);
        else if ((v = value_of(a, "ne")) != NULL) {
            if (groups == 0) return 2;
            nodes[groups - 1].extended_options = v;
        } else if ((v = value_of(a, "kill")) != NULL) {
            if (!add_trigger(v, 0)) return 2;
        } else if ((v = value_of(a, "pause")) != NULL) {
            if (!add_trigger(v, 1)) return 2;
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
        else if (strcmp(a, "drop") == 0) b.connection_flags |= SYNC_CONN_DROP_BLOCKING;
        else if (strcmp(a, "release") == 0) b.mode_flags |= SYNC_MODE_RELEASE_DEFINITIONS;
        else if (strcmp(a, "behind") == 0) b.connection_flags |= SYNC_CONN_ALLOW_REMOTE_BEHIND;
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
