/* What the C tool probes share: the error and message callbacks that print
 * "error:" and "message:" lines, "-" read as a NULL field, and a file-size
 * limit of the probe's own so that a tool's write past it fails. */
#ifndef ZRV_TESTS_TOOL_PROBE_H
#define ZRV_TESTS_TOOL_PROBE_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

static inline int print_error(const char* text) {
    printf("error: %s\n", text != NULL ? text : "(null)");
    return 0;
}

static inline int print_message(const char* text) {
    printf("message: %s\n", text != NULL ? text : "(null)");
    return 0;
}

static inline const char* field(const char* arg) { return strcmp(arg, "-") == 0 ? NULL : arg; }

/* A limit of "0" sets none. A write past the limit then fails with EFBIG
 * instead of ending the process. False when the limit cannot be set. */
static inline int set_file_limit(const char* arg) {
    const unsigned long limit = strtoul(arg, NULL, 10);
    if (limit == 0) return 1;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = {limit, limit};
    return setrlimit(RLIMIT_FSIZE, &r) == 0;
}

#endif
