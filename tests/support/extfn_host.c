/* Plays the database server that runs the synchronisation client as an
 * external function: loads libvostra9.so in this fresh process, binds
 * extfn_use_new_api and InternalDBSynchronizeLog, refuses an interface
 * version other than 2, hands over the argument records built from its
 * command line, and prints the value the entry set:
 *
 *     extfn_host <library> [-p n] [-t k=type]... [-f k] <a1> <a2> <a3> <a4>
 *
 * -p n      a text value comes in pieces of n bytes (the first piece only
 *           is handed over with the total length)
 * -t k=type argument k (0 the result, 1 to 4) has that type (default 448)
 * -f k      reading argument k fails
 * --        ends the options
 *
 * Output: "value type <t> piece <n> total <n> text <text>" (or "no value"),
 * then "return <n>". Exit status 0, or 2 for a usage or load failure. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vostra9.h"

#define ARGUMENTS 5

struct Host {
    const char* text[ARGUMENTS];
    uint16_t type[ARGUMENTS];
    uint32_t piece;  /* 0: whole */
    int failing;     /* -1: none */
    int value_set;
    SyncExtFnValue value;
    char value_text[1024];
};

static int get_value(void* handle, uint32_t argument, SyncExtFnValue* value) {
    struct Host* h = (struct Host*)handle;
    if (argument >= ARGUMENTS || (int)argument == h->failing) return 0;
    const size_t length = strlen(h->text[argument]);
    value->data = (void*)h->text[argument];
    value->total_length = (uint32_t)length;
    value->piece_length = h->piece != 0 && h->piece < length ? h->piece : (uint32_t)length;
    value->type = h->type[argument];
    return 1;
}

static int get_piece(void* handle, uint32_t argument, SyncExtFnValue* value, uint32_t offset) {
    fprintf(stderr, "get_piece was called\n");
    exit(2);
}

static int set_value(void* handle, uint32_t argument, SyncExtFnValue* value) {
    struct Host* h = (struct Host*)handle;
    if (argument != 0) {
        fprintf(stderr, "set_value of argument %u\n", argument);
        exit(2);
    }
    h->value_set = 1;
    h->value = *value;
    size_t n = value->total_length < sizeof h->value_text - 1 ? value->total_length : sizeof h->value_text - 1;
    if (value->piece_length < n) n = value->piece_length;
    memcpy(h->value_text, value->data, n);
    h->value_text[n] = '\0';
    return 1;
}

static int usage(const char* program) {
    fprintf(stderr, "usage: %s <library> [-p n] [-t k=type]... [-f k] <a1> <a2> <a3> <a4>\n", program);
    return 2;
}

int main(int argc, char** argv) {
    static struct Host host;
    host.failing = -1;
    host.text[0] = "";
    for (int k = 0; k < ARGUMENTS; ++k) host.type[k] = SYNC_EXTFN_VARCHAR;
    if (argc < 2) return usage(argv[0]);
    int i = 2;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0' && argv[i][2] == '\0'; i += 2) {
        if (argv[i][1] == '-') {
            ++i;
            break;
        }
        if (i + 1 >= argc) return usage(argv[0]);
        const char* value = argv[i + 1];
        if (argv[i][1] == 'p') {
            host.piece = (uint32_t)strtoul(value, NULL, 10);
        } else if (argv[i][1] == 'f') {
            host.failing = atoi(value);
        } else if (argv[i][1] == 't') {
            const int k = atoi(value);
            const char* eq = strchr(value, '=');
            if (k < 0 || k >= ARGUMENTS || eq == NULL) return usage(argv[0]);
            host.type[k] = (uint16_t)strtoul(eq + 1, NULL, 10);
        } else {
            return usage(argv[0]);
        }
    }
    if (argc - i != 4) return usage(argv[0]);
    for (int k = 1; k < ARGUMENTS; ++k) host.text[k] = argv[i + k - 1];

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    int (*use_new_api)(void) = (int (*)(void))dlsym(library, "extfn_use_new_api");
    int (*entry)(const SyncExtFnApi*, void*) =
        (int (*)(const SyncExtFnApi*, void*))dlsym(library, "InternalDBSynchronizeLog");
    if (use_new_api == NULL || entry == NULL) {
        fprintf(stderr, "missing export\n");
        return 2;
    }
    const int api_version = use_new_api();
    if (api_version != 2) {
        fprintf(stderr, "interface version %d refused\n", api_version);
        return 2;
    }
    const SyncExtFnApi api = {get_value, get_piece, set_value};
    const int returned = entry(&api, &host);
    if (host.value_set) {
        printf("value type %u piece %u total %u text %s\n", (unsigned)host.value.type,
               (unsigned)host.value.piece_length, (unsigned)host.value.total_length, host.value_text);
    } else {
        printf("no value\n");
    }
    printf("return %d\n", returned);
    dlclose(library);
    return 0;
}
