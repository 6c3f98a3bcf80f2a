/* The replication agent's driver in C: one DBDastrel run through
 * libvostra9.so, between VostrasInit and VostrasFini as the tool programs
 * do it, with the block filled from the command line:
 *     vostras_dastrel_probe [option value]... [-- argument...]
 * Options: -version, -flags (C notation), -c (connection string), -title,
 * -max-length, -cache, -ops, -receive-interval, -patience, -send-interval,
 * -resend-wait, -output-log, -received-log, -received-log-flags,
 * -wait-ms (real milliseconds slept per second asked; default 0),
 * -stop-at (the n-th wait of more than 0 ms answers 0), -junk 1 (every field the version has
 * not holds junk that fails loudly when read). The arguments after "--" are
 * the block's command line (element 0 the program).
 * Every callback prints one line: "error:", "message:", "log:",
 * "status:", "title:", "progress: <position> <maximum>", "wait: <ms>";
 * then "DBDastrel <result>". SIGTERM and SIGINT make the next wait answer 0. */
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tool_probe.h"
#include "vostra9.h"

static volatile sig_atomic_t g_signalled = 0;
static unsigned long g_wait_ms = 0;
static unsigned long g_stop_at = 0;
static unsigned long g_waits = 0;

static void on_signal(int signal_number) {
    (void)signal_number;
    g_signalled = 1;
}

static int print_log(const char* text) {
    printf("log: %s\n", text != NULL ? text : "(null)");
    return 0;
}
static int print_status(const char* text) {
    printf("status: %s\n", text != NULL ? text : "(null)");
    return 0;
}
static uint16_t print_title(const char* text) {
    printf("title: %s\n", text != NULL ? text : "(null)");
    return 1;
}
static int print_progress(int position, int maximum) {
    printf("progress: %d %d\n", position, maximum);
    return 0;
}
static uint16_t wait_for(uint32_t milliseconds) {
    if (milliseconds != 0) {
        ++g_waits;
        printf("wait: %u\n", milliseconds);
    }
    fflush(stdout);
    if (milliseconds != 0 && g_stop_at != 0 && g_waits == g_stop_at) return 0;
    if (milliseconds != 0 && g_wait_ms != 0 && !g_signalled) {
        const unsigned long long ns = (unsigned long long)milliseconds * g_wait_ms * 1000ull;
        struct timespec t = {(time_t)(ns / 1000000000ull), (long)(ns % 1000000000ull)};
        while (nanosleep(&t, &t) != 0 && errno == EINTR && !g_signalled) {
        }
    }
    return g_signalled ? 0 : 1;
}

/* Junk in a field the version does not have: read as a callback it ends
 * the run loudly, read as a text it is an address nothing lives at. */
static int junk_text_callback(const char* text) {
    (void)text;
    printf("JUNK callback called\n");
    fflush(stdout);
    _Exit(3);
}
static uint16_t junk_title_callback(const char* text) { return (uint16_t)junk_text_callback(text); }
static int junk_progress_callback(int a, int b) {
    (void)a;
    (void)b;
    return junk_text_callback(NULL);
}
#define JUNK_TEXT ((const char*)(uintptr_t)0x10)

static void fill_junk(AgentParms* b) {
    const int16_t v = b->version;
    if (v < 6) b->receive_cache_size = 0xDEADBEEF;
    if (v < 8 || v > 15) b->receive_interval_minutes = 0xDEADBEEF;
    if (v < 9) {
        b->reserved_2 = 0xDEADBEEF;
        b->operations_per_commit = 0xDEADBEEF;
    }
    if (v < 16) {
        b->receive_interval = 0xDEADBEEF;
        b->patience = 0xDEADBEEF;
    }
    if (v < 17) b->log_callback = junk_text_callback;
    if (v < 6020) {
        b->offset_format = (int32_t)0xDEADBEEF;
        b->send_interval = 0xDEADBEEF;
        b->resend_wait = 0xDEADBEEF;
    }
    if (v < 7000) {
        b->title_callback = junk_title_callback;
        b->title = JUNK_TEXT;
    }
    if (v < 7010) {
        b->status_text_callback = junk_text_callback;
        b->progress_callback = junk_progress_callback;
        b->arguments = (const char**)JUNK_TEXT;
    }
    if (v < 7020) b->scan_parm_3 = 0xDEADBEEF;
    if (v < 8000) b->encryption_key = JUNK_TEXT;
    if (v < 8020) {
        b->output_log_file = JUNK_TEXT;
        b->received_log_flags = (int32_t)0xDEADBEEF;
        b->received_log_file = JUNK_TEXT;
    }
    if (v < 8030) b->second_error_callback = junk_text_callback;
}

int main(int argc, char** argv) {
    AgentParms block;
    memset(&block, 0, sizeof block);
    block.version = 9022;
    block.error_callback = print_error;
    block.message_callback = print_message;
    block.wait_callback = wait_for;
    block.log_callback = print_log;
    block.title_callback = print_title;
    block.title = "probe";
    block.status_text_callback = print_status;
    block.progress_callback = print_progress;
    block.receive_cache_size = 0xA00000;
    int junk = 0;
    int i = 1;
    for (; i + 1 < argc && strcmp(argv[i], "--") != 0; i += 2) {
        const char* o = argv[i];
        const char* v = argv[i + 1];
        const unsigned long n = strtoul(v, NULL, 0);
        if (strcmp(o, "-version") == 0) block.version = (int16_t)strtol(v, NULL, 0);
        else if (strcmp(o, "-flags") == 0) block.flags = (uint16_t)n;
        else if (strcmp(o, "-c") == 0) block.connect_string = field(v);
        else if (strcmp(o, "-title") == 0) block.title = field(v);
        else if (strcmp(o, "-max-length") == 0) block.max_message_length = (uint32_t)n;
        else if (strcmp(o, "-cache") == 0) block.receive_cache_size = (uint32_t)n;
        else if (strcmp(o, "-ops") == 0) block.operations_per_commit = (uint32_t)n;
        else if (strcmp(o, "-receive-interval") == 0) block.receive_interval = (uint32_t)n;
        else if (strcmp(o, "-patience") == 0) block.patience = (uint32_t)n;
        else if (strcmp(o, "-send-interval") == 0) block.send_interval = (uint32_t)n;
        else if (strcmp(o, "-resend-wait") == 0) block.resend_wait = (uint32_t)n;
        else if (strcmp(o, "-output-log") == 0) block.output_log_file = field(v);
        else if (strcmp(o, "-received-log") == 0) block.received_log_file = field(v);
        else if (strcmp(o, "-received-log-flags") == 0) block.received_log_flags = (int32_t)n;
        else if (strcmp(o, "-wait-ms") == 0) g_wait_ms = n;
        else if (strcmp(o, "-stop-at") == 0) g_stop_at = n;
        else if (strcmp(o, "-junk") == 0) junk = (int)n;
        else {
            fprintf(stderr, "unknown option %s\n", o);
            return 2;
        }
    }
    if (i < argc && strcmp(argv[i], "--") == 0) {
        argv[i] = argv[0];
        block.arguments = (const char**)(argv + i);
    }
    if (junk) fill_junk(&block);
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;
    const int result = DBDastrel(&block);
    printf("DBDastrel %d\n", result);
    printf("flags 0x%04x\n", (unsigned)block.flags);
    printf("error callback %s\n", block.error_callback == print_error ? "restored" : "changed");
    VostrasFini(&parms);
    return 0;
}
