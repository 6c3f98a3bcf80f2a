// The environment notifier, the two signal handlers and one pass of the wait
// loop; the connection notifier's loop over the passes is in
// cs_conn_notifier.cpp.
#include "cmdseq/cs_notifier.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <time.h>
#include <sys/time.h>
#include <unistd.h>

#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "strm/strm_client_name.h"
#include "strm/strm_env.h"
#include "utils/ut_alloc.h"
#include "utils/ut_odbcini.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ut_signal.h"
#include "utils/unix/ut_time.h"

namespace {

// Process-wide state of the wait loop (one set per copy of the client code).
// The handlers reach the notifier only through g_current, which is set
// before they are installed and cleared after they are removed. Either
// handler may stay in a chain that another handler (the other copy of the
// client code, or the application) built on top of it (ut_signal.h).
c_cmdseq_env_notifier* volatile g_current = nullptr;
a_ut_sig_link g_io;
a_ut_sig_link g_alarm;
// While 0, SIGALRM belongs to the loop's own ticks and the earlier handler
// is not called.
volatile sig_atomic_t g_chain_alarm = 1;

constexpr int64_t kMicro = 1000000;

int64_t micros(const struct timeval& t) { return static_cast<int64_t>(t.tv_sec) * kMicro + t.tv_usec; }

struct timeval timeval_of(int64_t us) {
    struct timeval t;
    t.tv_sec = static_cast<time_t>(us / kMicro);
    t.tv_usec = static_cast<suseconds_t>(us % kMicro);
    return t;
}

void set_timer(int64_t value_us, int64_t interval_us) {
    struct itimerval t;
    t.it_value = timeval_of(value_us);
    t.it_interval = timeval_of(interval_us);
    (void)setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace

// ---- The environment notifier -----------------------------------------------------------

c_cmdseq_env_notifier::c_cmdseq_env_notifier(int32_t) {
    (void)StrmMakeClientName();
    if (sysv_open_semaphore(&sem, 0) == 0) sem = {0, 0};
    // One notifier per copy of the client code: a second one leaves the
    // signals with the first.
    if (g_current != nullptr) return;
    g_current = this;
    (void)ut_sig_link_take(SIGIO, i_cs_OnSigIO, &g_io);
}

c_cmdseq_env_notifier::~c_cmdseq_env_notifier() {
    if (g_current == this) {
        // Ignored rather than the default when nothing was there: a socket
        // still set to signal (the other copy's) must not end the process.
        ut_sig_link_give(SIGIO, i_cs_OnSigIO, &g_io);
        g_current = nullptr;
    }
    if (sem.set_id > 0) sysv_close_semaphore(&sem);
    sem = {0, 0};
}

void c_cmdseq_env_notifier::post() {
    posted = 1;
    if (sem.set_id > 0) (void)ut_sem_post(&sem);
}

void c_cmdseq_env_notifier::signal() { post(); }

void c_cmdseq_env_notifier::log(strm_log_context* attribute, const char* text) {
    // Every log context this client hands the stream layer is an attribute.
    a_cmdseq_conn_attrib* a = static_cast<a_cmdseq_conn_attrib*>(attribute);
    if (a != nullptr && i_cs_DebugOn(a)) i_cs_LogMessage(a, text);
}

c_strm_conn_notifier* c_cmdseq_env_notifier::create_conn_notifier(void*, void*, uintptr_t) {
    void* block = ut_try_alloc(sizeof(c_cmdseq_conn_notifier));
    return block != nullptr ? new (block) c_cmdseq_conn_notifier(this) : nullptr;
}

c_cmdseq_env_notifier* i_cs_CurrentEnvNotifier() { return g_current; }

// ---- Signals --------------------------------------------------------------------------------

void i_cs_OnSigIO(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    c_cmdseq_env_notifier* n = g_current;
    if (n != nullptr) n->signal();
    ut_sig_chain(&g_io.previous, sig, info, context);
    errno = saved;
}

void i_cs_OnSigAlarm(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    c_cmdseq_env_notifier* n = g_current;
    if (n != nullptr) {
        const uint32_t left = n->countdown.load();
        if (left > CS_WAIT_TICK_MS) {
            n->countdown.store(left - CS_WAIT_TICK_MS);
        } else if (left != 0) {
            n->countdown.store(0);
            n->post();
        }
    }
    if (g_chain_alarm) ut_sig_chain(&g_alarm.previous, sig, info, context);
    errno = saved;
}

void i_cs_InstallAlarmHandler(c_cmdseq_env_notifier* notifier) {
    if (notifier == nullptr || notifier != g_current) return;
    (void)ut_sig_link_take(SIGALRM, i_cs_OnSigAlarm, &g_alarm);
}

void i_cs_RestoreAlarmHandler(c_cmdseq_env_notifier* notifier) {
    if (notifier == nullptr || notifier != g_current || !ut_sig_link_serving(&g_alarm)) return;
    // Ignored rather than the default: a tick still on its way must not end
    // the process.
    ut_sig_link_give(SIGALRM, i_cs_OnSigAlarm, &g_alarm);
    g_chain_alarm = 1;
}

// ---- One wait pass ----------------------------------------------------------------------------

namespace {

int64_t monotonic_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What ended a wait on the sockets.
enum class e_sock_wait { ready, timeout, none };

// Sleeps in poll over the sockets until one has something for the service
// pass, a post of this process, the countdown's end, or the time limit
// (-1: none). A post or tick that lands just before poll is entered is
// seen when poll ends: at the next tick's signal, or the time limit of the
// first tick, so at most a tick late; socket events are never missed.
e_sock_wait wait_on_sockets(c_cmdseq_env_notifier* n, c_strm_env* streams, int limit_ms) {
    const int64_t end = limit_ms >= 0 ? monotonic_ns() + static_cast<int64_t>(limit_ms) * 1000000 : 0;
    int left = limit_ms;
    for (;;) {
        if (n->posted || n->countdown.load() == 0) return e_sock_wait::ready;
        const int r = StrmWaitSockets(streams, left);
        if (r > 0) return e_sock_wait::ready;
        if (r == 0) return e_sock_wait::timeout;
        if (r == -2 || errno != EINTR) return e_sock_wait::none;
        if (limit_ms >= 0) {
            const int64_t rest = end - monotonic_ns();
            if (rest <= 0) return e_sock_wait::timeout;
            left = static_cast<int>((rest + 999999) / 1000000);
        }
    }
}

}  // namespace

void i_cs_WaitTick(c_cmdseq_env_notifier* n) {
    if (n == nullptr) return;
    // Without the SIGALRM handler nothing would end the pass: it only polls.
    const bool can_block = n->sem.set_id > 0 && ut_sig_link_serving(&g_alarm) && n == g_current;
    if (!can_block) {
        if (n->sem.set_id > 0) (void)ut_sem_try_wait(&n->sem);
        n->posted = 0;
        return;
    }
    c_strm_env* streams = n->env != nullptr ? n->env->streams : nullptr;
    // The sockets raise SIGIO only while a peer may post the semaphore,
    // which is then what the pass sleeps on (telling them again is free).
    const int want_signals = n->peers > 0 ? 1 : 0;
    if (streams != nullptr) StrmSetSocketSignals(streams, want_signals);
    bool on_sockets = want_signals == 0 && streams != nullptr;
    n->countdown.store(CS_WAIT_PASS_MS);

    // The first tick is the wait's own time limit, with the process's timer
    // left as it is: most replies come within it, and then the pass has cost
    // one wait and no timer call. An application's signals that come
    // meanwhile reach its handler as they fall due; a periodic one counts
    // down the pass as it does below.
    if (on_sockets) {
        const e_sock_wait w = wait_on_sockets(n, streams, CS_WAIT_TICK_MS);
        if (w == e_sock_wait::ready) {
            n->countdown.store(0);
            // A post seen here is the semaphore's too: taken, so that it
            // does not end a later pass that sleeps on it.
            if (n->posted) {
                n->posted = 0;
                (void)ut_sem_try_wait(&n->sem);
            }
            return;
        }
        on_sockets = w == e_sock_wait::timeout;
    }
    if (!on_sockets && ut_sem_wait_ms(&n->sem, CS_WAIT_TICK_MS) != 0) {
        n->posted = 0;
        n->countdown.store(0);
        return;
    }

    // The application's timer, whole: the remaining time and the interval
    // in 64-bit microseconds.
    struct itimerval app;
    if (getitimer(ITIMER_REAL, &app) != 0) memset(&app, 0, sizeof app);
    const int64_t remaining = micros(app.it_value);
    const int64_t interval = micros(app.it_interval);

    // A periodic application timer of up to two seconds drives the
    // countdown (its signals in the first tick already have); otherwise the
    // loop ticks on its own timer for the rest of the pass.
    const bool own = interval == 0 || interval > CS_WAIT_CHAIN_MAX_US;
    uint64_t start = 0;
    if (own) {
        // A signal of the application's in the first tick counted nothing
        // towards the pass: the first tick was the time limit.
        n->countdown.store(CS_WAIT_PASS_MS - CS_WAIT_TICK_MS);
        ut_clock_ms(&start);
        g_chain_alarm = 0;
        set_timer(CS_WAIT_TICK_MS * 1000, CS_WAIT_TICK_MS * 1000);
    } else {
        g_chain_alarm = 1;
    }

    if (on_sockets && wait_on_sockets(n, streams, -1) != e_sock_wait::none) {
        if (n->posted) (void)ut_sem_try_wait(&n->sem);
    } else {
        (void)ut_sem_wait(&n->sem);
    }
    n->posted = 0;
    n->countdown.store(0);
    if (!own) return;

    // Stop the own ticks before the application's handler is chained again,
    // so none of them reaches it.
    set_timer(0, 0);
    g_chain_alarm = 1;
    if (remaining == 0) return;
    uint64_t now = 0;
    ut_clock_ms(&now);
    const int64_t elapsed = static_cast<int64_t>(now - start) * 1000;
    if (elapsed >= remaining) {
        // Overdue: the signal the application missed comes at once, and a
        // periodic timer goes on with its period.
        set_timer(1, interval);
    } else {
        set_timer(remaining - elapsed, interval);
    }
}

// ---- Environment steps -----------------------------------------------------------------------

int i_cs_EnvRecordPid(a_cmdseq_env* env) {
    if (env == nullptr) return CS_ENV_FAILED;
    env->process_record = static_cast<int32_t*>(ut_try_alloc(sizeof(int32_t)));
    if (env->process_record == nullptr) return CS_ENV_NO_MEMORY;
    *env->process_record = static_cast<int32_t>(getpid());
    return CS_ENV_OK;
}

bool i_cs_EnvReleaseConfig(a_cmdseq_env*) {
    i_cs_ReleaseOdbcIni();
    return true;
}
