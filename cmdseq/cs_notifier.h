// The client's notifiers and its wait loop. The stream layer never blocks on
// its own: to wait for a peer, or to tell the client something, it calls the
// environment notifier (one per client environment, cs_env.h) and a
// connection notifier (one per session), whose interfaces are
// strm/strm_notifier.h. A client waiting for a reply sleeps on one SysV
// semaphore, posted by the SIGIO handler when TCP/IP data arrives, by the
// peer process of a shared-memory session, and by a one-second countdown of
// 200-millisecond ticks (the first is the semaphore wait's own time limit,
// so a reply that comes within it needs no timer; the rest are SIGALRM
// ticks); after every wake-up the loop polls the stream environment, calls
// the application's wait hook and checks the session. The application's own interval timer is kept: a periodic timer of
// up to two seconds drives the countdown itself, any other is put back with
// its remaining time when the pass ends.
#pragma once
#include <atomic>
#include <csignal>
#include <cstdint>

#include "horvats9.h"
#include "strm/strm_notifier.h"
#include "utils/ut_base.h"

struct a_cmdseq_env;
class c_strm_sconn;

class c_cmdseq_env_notifier : public c_strm_env_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    // Makes the process's shared-memory client name, opens the semaphore
    // (none when it cannot be had), becomes the process's notifier and takes
    // SIGIO. The API kind is accepted for the owner's sake.
    explicit c_cmdseq_env_notifier(int32_t api_kind = 0);
    // Puts SIGIO back and closes the semaphore.
    ~c_cmdseq_env_notifier() override;

    void set_env(a_cmdseq_env* environment) { env = environment; }
    // Posts the semaphore (several posts before a wait make one wake-up).
    void signal() override;
    // The line to the connection's debug log when the connection logs.
    void log(strm_log_context* attribute, const char* text) override;
    // A connection notifier of this environment; NULL when memory is short.
    c_strm_conn_notifier* create_conn_notifier(void* first, void* second, uintptr_t third) override;
    a_sysv_semaphore* semaphore() override { return &sem; }

    a_cmdseq_env* env = nullptr;
    a_sysv_semaphore sem = {0, 0};  // set id 0: none
    // Milliseconds left in the current wait pass; 0 when none runs. The
    // SIGALRM handler counts it down.
    std::atomic<uint32_t> countdown{0};
    // Sessions whose peer process was given the semaphore to post: while
    // there are any, a pass sleeps on the semaphore and the sockets raise
    // SIGIO; without them it sleeps in poll over the sockets.
    uint32_t peers = 0;
    // Set with every post of this process (signal, the countdown's end), so
    // that a pass that sleeps in poll sees them.
    volatile sig_atomic_t posted = 0;
    // Posts the semaphore and notes it; safe in a signal handler.
    void post();
};

class c_cmdseq_conn_notifier : public c_strm_conn_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    explicit c_cmdseq_conn_notifier(c_cmdseq_env_notifier* maker) : env_notifier(maker) {}
    // A session whose peer had the semaphore no longer counts as one.
    ~c_cmdseq_conn_notifier() override;

    // Passes until the session is woken or dropped (at least one): true
    // while it lives. The time limit is not used: a silent server is ended
    // by the session's liveness.
    bool wait(uint32_t timeout_seconds) override;
    void wake() override;
    void event(uint8_t code) override;
    // The environment's semaphore for a peer process to post, or NULL when
    // there is none; handing it out marks the session as one to poll.
    const a_sysv_semaphore* wait_semaphore() override;
    void set_connection(c_strm_sconn* connection) override { session = connection; }

    c_cmdseq_env_notifier* env_notifier;
    c_strm_sconn* session = nullptr;
    uint8_t poll = 0;
};

// The environment notifier the signal handlers reach; NULL when there is
// none.
c_cmdseq_env_notifier* i_cs_CurrentEnvNotifier();

// One wait pass: until the semaphore is posted or the countdown ends; no
// waiting without a semaphore.
void i_cs_WaitTick(c_cmdseq_env_notifier* notifier);
void i_cs_OnSigIO(int sig, siginfo_t* info, void* context);
void i_cs_OnSigAlarm(int sig, siginfo_t* info, void* context);
// Takes SIGALRM for the wait loop, keeping the earlier action; and gives it
// back (SIGALRM ignored when there was no handler to give back).
void i_cs_InstallAlarmHandler(c_cmdseq_env_notifier* notifier);
void i_cs_RestoreAlarmHandler(c_cmdseq_env_notifier* notifier);

// The connection notifier's loop and wake-up with their inputs as arguments.
bool i_cs_WaitOnSession(c_cmdseq_env_notifier* notifier, c_strm_sconn* session, uint8_t poll);
void i_cs_WakeSession(void* unused, c_strm_sconn* session);

// Environment start and shutdown steps: the process record (0, or 6 when
// memory is exhausted), and the release of the data-source file (true).
[[nodiscard]] int i_cs_EnvRecordPid(a_cmdseq_env* env);
bool i_cs_EnvReleaseConfig(a_cmdseq_env* env);

// The length of one tick of the wait loop's own timer, the countdown of a
// pass, and the longest application interval that drives the countdown.
constexpr uint32_t CS_WAIT_TICK_MS = 200;
constexpr uint32_t CS_WAIT_PASS_MS = 1000;
constexpr int64_t CS_WAIT_CHAIN_MAX_US = 2000000;
