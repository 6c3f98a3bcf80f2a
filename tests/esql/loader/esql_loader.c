/* Loads libtamso9 the ways a process can and reports what its load-time
 * work did to the fatal-signal handlers: the first load installs them; a
 * handler the program puts in their place afterwards survives a second
 * handle on the same library and a second copy of the library loaded from
 * another file, whose own first load finds them installed already.
 *
 *   esql_loader <libtamso9.so> <a copy of it under another name>
 *
 * Prints one line per step; the exit status is 0 when each step found what
 * it must, else the number of the first step that did not. */
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static void own_handler(int sig) { (void)sig; }

static int segv_is(void (*handler)(int)) {
    struct sigaction now;
    memset(&now, 0, sizeof now);
    sigaction(SIGSEGV, NULL, &now);
    return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == handler;
}

static int segv_default(void) { return segv_is(SIG_DFL); }

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    if (!segv_default()) return 1;
    void* first = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (first == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    printf("loaded: fatal-signal handler %s\n", segv_default() ? "not installed" : "installed");
    if (segv_default()) return 3;

    struct sigaction mine;
    memset(&mine, 0, sizeof mine);
    mine.sa_handler = own_handler;
    sigaction(SIGSEGV, &mine, NULL);
    void* second = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    printf("second handle: own handler %s\n", segv_is(own_handler) ? "kept" : "replaced");
    if (second == NULL || !segv_is(own_handler)) return 4;
    void* copy = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (copy == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 5;
    }
    if (copy == first) return 6;
    printf("second copy: own handler %s\n", segv_is(own_handler) ? "kept" : "replaced");
    if (!segv_is(own_handler)) return 7;
    dlclose(copy);
    dlclose(second);
    dlclose(first);
    return 0;
}
