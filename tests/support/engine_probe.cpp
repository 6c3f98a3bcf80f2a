// A stand-in engine program for the client's engine start: started by the
// client with its command line and "-hn <fd>", it behaves as its first word
// asks, so each way an engine can fail to report is a real process.
//   engine_probe [--record <file>] <mode> [<n>] ... -hn <fd>
// modes: status <n>  (writes the 16-bit start status n; for 0 it stays
//                     until SIGTERM or 60 seconds have passed, else ends),
//        exit <n>    (ends with n at once, writing nothing),
//        close       (closes the pipe and stays),
//        one-byte    (writes one byte and ends),
//        silent      (writes nothing and stays).
// --record writes what the process inherited before it acts: its open
// descriptors, the signals it has blocked or ignored, its parent
// and whether it leads its session, and its whole command line.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void record(const char* path, int argc, char** argv) {
    FILE* f = fopen(path, "w");
    if (f == nullptr) return;
    fprintf(f, "fds");
    DIR* d = opendir("/proc/self/fd");
    if (d != nullptr) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = atoi(e->d_name);
            if (fd != own && fd != fileno(f)) fprintf(f, " %d", fd);
        }
        closedir(d);
    }
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    fprintf(f, "\nblocked");
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&mask, sig) == 1) fprintf(f, " %d", sig);
    // Caught signals go back to their defaults at an exec by themselves;
    // ignored ones stay ignored.
    fprintf(f, "\nignored");
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) fprintf(f, " %d", sig);
    }
    fprintf(f, "\nparent %d\nsession-leader %d\nargs", (int)getppid(), getsid(0) == getpid() ? 1 : 0);
    for (int i = 1; i < argc; ++i) fprintf(f, "\n%s", argv[i]);
    fprintf(f, "\n");
    fclose(f);
}

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

void stay() {
    signal(SIGTERM, on_term);
    for (int i = 0; i < 600 && !g_stop; ++i) usleep(100000);
}

}  // namespace

int main(int argc, char** argv) {
    int fd = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-hn") == 0) fd = atoi(argv[i + 1]);
    int at = 1;
    if (at + 1 < argc && strcmp(argv[at], "--record") == 0) {
        record(argv[at + 1], argc, argv);
        at += 2;
    }
    const std::string mode = at < argc ? argv[at] : "";
    const int n = at + 1 < argc ? atoi(argv[at + 1]) : 0;
    if (mode == "status") {
        const int16_t status = static_cast<int16_t>(n);
        if (write(fd, &status, sizeof status) != sizeof status) return 2;
        close(fd);
        // Like an engine: one that did not start ends.
        if (status != 0) return status & 0xff;
        stay();
        return 0;
    }
    if (mode == "exit") return n;
    if (mode == "close") {
        close(fd);
        stay();
        return 0;
    }
    if (mode == "one-byte") {
        const char b = 0;
        return write(fd, &b, 1) == 1 ? 0 : 2;
    }
    stay();
    return 0;
}
