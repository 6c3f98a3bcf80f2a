// Test helper: SIGALRM from an interval timer, with a handler installed
// without SA_RESTART so that blocking system calls really fail with EINTR;
// the alarms fed to a forked peer; small helpers for forked children.
#pragma once
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace signal_storm {

inline std::atomic<int> g_alarms{0};
inline std::atomic<int> g_feed{-1};  // an AlarmFeed's write end, or -1

inline void on_alarm(int) {
    g_alarms.fetch_add(1, std::memory_order_relaxed);
    const int feed = g_feed.load(std::memory_order_relaxed);
    if (feed >= 0) {
        const int saved = errno;  // the interrupted call's EINTR must survive
        (void)!write(feed, "a", 1);
        errno = saved;
    }
}

// This process's alarms as a forked peer sees them: made before the fork,
// it hands the peer a byte per alarm, so the peer can hold its part back
// until the call it will release has been cut short often enough, however
// slowly this process gets to run (a fixed sleep is not enough on a loaded
// machine).
class AlarmFeed {
public:
    AlarmFeed() {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0) g_feed.store(fds_[1]);
    }
    ~AlarmFeed() {
        g_feed.store(-1);
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    AlarmFeed(const AlarmFeed&) = delete;
    AlarmFeed& operator=(const AlarmFeed&) = delete;

    // In the peer: true once n alarms came; false after 30 seconds.
    bool wait(int n) const {
        for (int got = 0; got < n;) {
            pollfd p = {fds_[0], POLLIN, 0};
            const int r = poll(&p, 1, 30000);
            if (r == 0) return false;
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            char bytes[64];
            const ssize_t k = read(fds_[0], bytes, sizeof bytes < (size_t)(n - got) ? sizeof bytes : (size_t)(n - got));
            if (k > 0) got += (int)k;
        }
        return true;
    }

private:
    int fds_[2] = {-1, -1};
};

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
