// Runs a test body in a forked child, the way the task library's behaviour
// has to be seen: signals that end the process, state that is fixed once per
// process (the semaphore set size, the installed handlers), forked children.
// The child reports through a pipe (CHILD_CHECK, child_note), its standard
// output and error are captured, and the parent gets the wait status.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "tests/support/test_util.h"

namespace child {

inline int g_report_fd = -1;
inline int g_failures = 0;

// Async-signal-safe: usable from signal handlers and cleanup callbacks.
inline void note_raw(const char* text) {
    if (g_report_fd >= 0) (void)!write(g_report_fd, text, strlen(text));
}

inline void note_int(const char* key, long value) {
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    bool negative = value < 0;
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) *--p = '-';
    note_raw(key);
    note_raw("=");
    note_raw(p);
    note_raw("\n");
}

inline void note(const std::string& line) { note_raw((line + "\n").c_str()); }

inline void check(bool ok, const char* what, const char* file, int line) {
    if (ok) return;
    ++g_failures;
    std::ostringstream s;
    s << "FAIL " << file << ":" << line << ": " << what;
    note(s.str());
}

#define CHILD_CHECK(cond) ::child::check(static_cast<bool>(cond), #cond, __FILE__, __LINE__)

struct Result {
    int status = -1;
    std::string notes;
    std::string out;
    std::string err;

    bool exited_cleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    bool killed_by(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
    // The value of the first "key=value" note, or fallback.
    long value(const std::string& key, long fallback = -999999) const {
        std::istringstream in(notes);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key + "=", 0) == 0) return std::stol(line.substr(key.size() + 1));
        return fallback;
    }
    bool has(const std::string& line) const { return ("\n" + notes).find("\n" + line + "\n") != std::string::npos; }
    std::string describe() const {
        std::ostringstream s;
        s << "status " << status << "\nnotes:\n" << notes << "stdout:\n" << out << "stderr:\n" << err;
        return s.str();
    }
};

// Forks; the child runs body and ends with exit() (so the libraries'
// destructors run, as in a real process), status 1 after a failed check.
// A child that hangs is ended by SIGALRM after 30 seconds.
inline Result run(const std::function<void()>& body) {
    testing_util::TempDir dir;
    std::string out_path = dir.file("stdout");
    std::string err_path = dir.file("stderr");
    int report[2];
    Result result;
    if (pipe(report) != 0) return result;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        g_report_fd = report[1];
        g_failures = 0;
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        alarm(30);
        body();
        exit(g_failures ? 1 : 0);
    }
    close(report[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.notes.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    result.out = testing_util::read_file(out_path);
    result.err = testing_util::read_file(err_path);
    return result;
}

// SysV set state as the kernel reports it.
inline bool set_exists(int id) {
    struct semid_ds ds;
    return semctl(id, 0, IPC_STAT, &ds) == 0;
}

inline long set_size(int id) {
    struct semid_ds ds;
    if (semctl(id, 0, IPC_STAT, &ds) != 0) return -1;
    return static_cast<long>(ds.sem_nsems);
}

// Whether `ipcs -s` lists the set.
inline bool ipcs_lists(int id) {
    FILE* p = popen("ipcs -s", "r");
    if (p == nullptr) return false;
    char line[512];
    bool found = false;
    while (fgets(line, sizeof line, p) != nullptr) {
        char key[64];
        int semid = -1;
        if (sscanf(line, "%63s %d", key, &semid) == 2 && semid == id) found = true;
    }
    pclose(p);
    return found;
}

// In the child: an IPC namespace of its own, where the kernel counts only
// this child's sets and the first set made gets id 0. False, with the note
// k_no_namespace, where the system allows none.
inline const char k_no_namespace[] = "skip: no IPC namespace";
inline bool own_ipc_namespace() {
    if (unshare(CLONE_NEWIPC) == 0) return true;
    note(k_no_namespace);
    return false;
}

// In the child's own IPC namespace: allow only this many sets (the fourth
// field of kernel.sem), keeping the other limits.
inline bool set_namespace_set_limit(long sets) {
    FILE* f = fopen("/proc/sys/kernel/sem", "r+");
    if (f == nullptr) return false;
    long semmsl = 0, semmns = 0, semopm = 0, semmni = 0;
    bool ok = fscanf(f, "%ld %ld %ld %ld", &semmsl, &semmns, &semopm, &semmni) == 4 && fseek(f, 0, SEEK_SET) == 0 &&
              fprintf(f, "%ld %ld %ld %ld\n", semmsl, semmns, semopm, sets) > 0;
    return fclose(f) == 0 && ok;
}

// The nine fatal signals back to their default, dropping what the test
// runtime (a sanitizer) may have installed, so a case starts from a plain
// process.
inline void default_signals() {
    for (int sig : {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) signal(sig, SIG_DFL);
}

}  // namespace child
