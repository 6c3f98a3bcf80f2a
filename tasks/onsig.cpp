// Fatal signals: handlers that run the registered cleanup callbacks (the
// semaphore sets register theirs, sysv_sets.cpp) and abort, while staying out
// of the way of an application that has handlers of its own: when one was
// there before ours, or was put on top of ours, it decides and nothing is
// cleaned up. Also the switch that turns core files off. Installation goes
// through ut_sig_install_keep (utils/unix/ut_signal.h).
//
// Everything the handler reaches is async-signal-safe: notes are built on the
// stack and written with write(2); nothing allocates or locks.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include "tasks/tasks_internal.h"
#include "utils/unix/ut_signal.h"
#include "utils/unix/ut_sys.h"
#include "utils/ut_str.h"

namespace {

// The order in which signals are installed and put back. The first five are
// synchronous faults (and abort), which keep their core file.
constexpr int k_signals[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int k_signal_count = 9;
constexpr int k_fault_signals = 5;
constexpr int k_registry_slots = 4;

struct a_saved_action {
    struct sigaction action;  // what was there before ours, to put back exactly
    ut_sig_handler handler;   // its function; null for default or ignore
    bool ours;                // our handler went in over it
};

struct a_registry_slot {
    ut_onsig_callback volatile callback;  // null: empty
    int32_t volatile argument;
};

a_saved_action g_saved[k_signal_count];
volatile sig_atomic_t g_installed = 0;
volatile sig_atomic_t g_initialised = 0;
volatile sig_atomic_t g_will_cleanup = 0;
a_registry_slot g_registry[k_registry_slots];
volatile sig_atomic_t g_high_water = 0;

void barrier() { std::atomic_signal_fence(std::memory_order_seq_cst); }

int slot_of(int sig) {
    for (int i = 0; i < k_signal_count; ++i)
        if (k_signals[i] == sig) return i;
    return -1;
}

bool debugging() { return getenv("QERNA_DEBUG") != nullptr; }

// A line assembled on the stack for write(2); cut when it does not fit.
class c_sig_text {
public:
    c_sig_text& add(const char* text) {
        while (*text != '\0' && length_ < sizeof buffer_) buffer_[length_++] = *text++;
        return *this;
    }
    c_sig_text& add(int value) {
        char digits[24];
        return add(ut_i64_to_text(value, digits, 10));
    }
    void write_to(int fd) const { (void)ut_write_all(fd, buffer_, length_); }

private:
    char buffer_[256];
    size_t length_ = 0;
};

bool ignored_now(int sig) {
    struct sigaction current;
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void install_one(int slot) {
    int sig = k_signals[slot];
    // An asynchronous signal that the application ignores (SIGHUP under
    // nohup, SIGINT in a background job) stays ignored: taking it over would
    // turn it into a fatal one.
    if (slot >= k_fault_signals && ignored_now(sig)) return;
    struct sigaction previous;
    if (!ut_sig_install_keep(sig, ut_onsig_sig_handler, &previous)) return;
    a_saved_action& saved = g_saved[slot];
    saved.handler = ut_sig_function_of(&previous);
    if (saved.handler == ut_onsig_sig_handler) {
        // Ours from before (an unload that could not take it out): putting it
        // back would leave it behind once this copy is gone too.
        memset(&previous, 0, sizeof previous);
        previous.sa_handler = SIG_DFL;
        saved.handler = nullptr;
    }
    saved.action = previous;
    barrier();
    saved.ours = true;
}

}  // namespace

void ut_onsig_init() { g_initialised = 1; }

// Puts back what was there before, for every signal that still has our
// handler: once the library is unloaded its handler is no longer mapped.
void ut_onsig_fini() {
    if (g_installed) {
        for (int i = 0; i < k_signal_count; ++i) {
            a_saved_action& saved = g_saved[i];
            if (!saved.ours) continue;
            struct sigaction current;
            if (sigaction(k_signals[i], nullptr, &current) == 0 &&
                current.sa_sigaction == ut_onsig_sig_handler)
                (void)sigaction(k_signals[i], &saved.action, nullptr);
            saved.ours = false;
            saved.handler = nullptr;
        }
        g_installed = 0;
    }
    g_initialised = 0;
}

int ut_onsig_install_signal_handlers(int wait_for_init) {
    if ((wait_for_init && !g_initialised) || g_installed) return 0;
    char choice[8];
    char first = '\0';
    if (ut_getenv_copy("QERNA_INSTALL_SIG_HANDLERS", choice, sizeof choice) != nullptr) first = choice[0];
    if (first == 'N' || first == 'n') return 0;
    bool faults_only = first == 'C' || first == 'S' || first == 'c' || first == 's';
    g_installed = 1;
    int count = faults_only ? k_fault_signals : k_signal_count;
    for (int i = 0; i < count; ++i) install_one(i);
    return 1;
}

// Before the abort: the previous handlers go back, and a signal that had
// none is ignored, so that nothing else interrupts the abort.
void ut_onsig_restore_handlers() {
    if (!g_installed) return;
    g_installed = 0;
    for (int i = 0; i < k_signal_count; ++i) {
        a_saved_action& saved = g_saved[i];
        if (!saved.ours) continue;
        if (saved.handler != nullptr) {
            (void)sigaction(k_signals[i], &saved.action, nullptr);
            saved.handler = nullptr;
        } else {
            (void)ut_sig_install(k_signals[i], ut_sig_disposition(SIG_IGN), nullptr);
        }
        saved.ours = false;
    }
}

ut_onsig_handle ut_onsig_call_add(ut_onsig_callback callback, int32_t argument) {
    if (callback == nullptr) return nullptr;
    for (int i = 0; i < k_registry_slots; ++i) {
        a_registry_slot& slot = g_registry[i];
        if (slot.callback != nullptr) continue;
        // The argument first: the handler may read the slot at any moment.
        slot.argument = argument;
        barrier();
        slot.callback = callback;
        if (i > g_high_water) g_high_water = i;
        return &slot;
    }
    return nullptr;
}

void ut_onsig_call_del(ut_onsig_handle handle, ut_onsig_callback callback) {
    for (a_registry_slot& slot : g_registry) {
        if (handle == &slot && slot.callback == callback) {
            slot.callback = nullptr;
            return;
        }
    }
}

int ut_onsig_call_now(int sig, int foreign, int saved, int cleanup, siginfo_t* info, void* context) {
    // The high-water index is read again after every call: a callback may
    // register another.
    for (int i = 0; i <= g_high_water && i < k_registry_slots; ++i) {
        ut_onsig_callback callback = g_registry[i].callback;
        if (callback != nullptr)
            callback(sig, g_registry[i].argument, foreign, saved, cleanup, info, context, g_high_water);
    }
    return 0;
}

int ut_onsig_will_do_cleanup(void) { return g_will_cleanup ? 1 : 0; }

void ut_want_no_core(void) {
    bool debug = debugging();
    if (getenv("QERNA_ALWAYS_GEN_CORE") != nullptr) {
        if (debug) c_sig_text().add("NOTE: ut_want_no_core() called, I'm ignoring it!\n").write_to(2);
        return;
    }
    struct rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) != 0) return;
    limit.rlim_cur = 0;
    int result = setrlimit(RLIMIT_CORE, &limit);
    if (debug) c_sig_text().add("NOTE: ut_want_no_core() called, ulimit set - res: ").add(result).add("\n").write_to(1);
}

void ut_onsig_sig_handler(int sig, siginfo_t* info, void* context) {
    int saved_errno = errno;
    int slot = slot_of(sig);
    int foreign = 0;
    int saved = 0;
    int cleanup = 1;
    int abort_now = 1;
    int keep_core = slot >= k_fault_signals ? 0 : 1;

    // Another handler was put on top of ours and called us: it decides.
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_sigaction != ut_onsig_sig_handler) foreign = 1;
    if (slot >= 0 && g_saved[slot].ours && g_saved[slot].handler != nullptr) saved = 1;
    if (foreign || saved) cleanup = abort_now = 0;

    if (debugging()) {
        c_sig_text()
            .add("***** ut_onsig_sig_handler: pid ").add(static_cast<int>(getpid()))
            .add(" caught signal ").add(sig).add(" ").add(cleanup ? "cleaning up" : "ignoring")
            .add(" (").add(foreign).add(",").add(saved).add(",").add(abort_now).add(",").add(keep_core)
            .add(")...\n")
            .write_to(2);
    }
    if (cleanup) g_will_cleanup = 1;
    ut_onsig_call_now(sig, foreign, saved, cleanup, info, context);
    if (saved) ut_sig_chain(&g_saved[slot].action, sig, info, context);
    if (abort_now) {
        ut_onsig_restore_handlers();
        if (!keep_core) ut_want_no_core();
        if (debugging()) c_sig_text().add("NOTE: ut_onsig_sig_handler( sig:").add(sig).add(" ): calling abort\n").write_to(2);
        abort();
    }
    errno = saved_errno;
}
