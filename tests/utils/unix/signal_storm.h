// Test helper: SIGALRM from an interval timer, with a handler installed
// without SA_RESTART so that blocking system calls really fail with EINTR.
// Also small helpers for forked children.
#pragma once
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace signal_storm {

inline std::atomic<int> g_alarms{0};

inline void on_alarm(int) { g_alarms.fetch_add(1, std::memory_order_relaxed); }

class SignalStorm {
public:
    // First signal after first_us, then every interval_us (0: only once).
    explicit SignalStorm(long interval_us = 1000, long first_us = 1000) {
        g_alarms.store(0);
        struct sigaction sa = {};
        sa.sa_handler = on_alarm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGALRM, &sa, &old_action_);
        itimerval t = {};
        t.it_interval.tv_usec = interval_us % 1000000;
        t.it_interval.tv_sec = interval_us / 1000000;
        t.it_value.tv_usec = first_us % 1000000;
        t.it_value.tv_sec = first_us / 1000000;
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    ~SignalStorm() {
        itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_action_, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;
    int alarms() const { return g_alarms.load(); }

private:
    struct sigaction old_action_;
};

// Runs fn in a forked child whose exit status is fn's result.
template <typename Fn>
pid_t fork_child(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    return pid;
}

// The child's exit status, or 1000 + signal when it was killed.
inline int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return -1;
}

}  // namespace signal_storm
