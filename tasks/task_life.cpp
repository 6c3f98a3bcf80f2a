// The task library's lifecycle and fork protection. The library counts its
// loads; the first starts the signal module (onsig.cpp) and the semaphore-set
// list (sysv_sets.cpp), the last tears them down again. Fork protection lets
// every library of the system recognise that it runs in a forked child of the
// process that set it up, so a child never removes its parent's resources.
#include <pthread.h>
#include <unistd.h>
#include "tasks/tasks_internal.h"

namespace {

int32_t g_load_count = 0;
int32_t g_fork_init_calls = 0;
pid_t g_owner_pid = 0;
// This process's id, kept by a fork handler: the test runs in every call
// of the driver and the client library, and getpid is a system call.
pid_t g_self_pid = 0;
bool g_handler_set = false;

constexpr int k_load_priority = 0xFFFF;

void note_forked_child() { g_self_pid = getpid(); }

}  // namespace

int UnixForkProtection_Init(void) {
    if (g_fork_init_calls++ <= 0) g_owner_pid = g_self_pid = getpid();
    // glibc takes the handler off again when the library is unloaded.
    if (!g_handler_set) g_handler_set = pthread_atfork(nullptr, nullptr, note_forked_child) == 0;
    return g_fork_init_calls;
}

int UnixForkProtection_IsChild(void) {
    // Without the handler (or before the set-up) only asking the system
    // knows.
    const pid_t self = g_handler_set ? g_self_pid : getpid();
    return self != g_owner_pid ? 1 : 0;
}

void UnixForkProtection_Reset(void) { g_owner_pid = g_self_pid = getpid(); }

void horvats_load_unload(int construct, int priority) {
    if (priority != k_load_priority) return;
    if (construct == 1) {
        if (g_load_count++ == 0) {
            UnixForkProtection_Init();
            ut_onsig_init();
            sysv_list_init();
        }
    } else if (construct == 0) {
        if (g_load_count <= 0) return;
        if (--g_load_count == 0) {
            // The sets of a forked child's list belong to its parent: the
            // child only drops its own bookkeeping of them.
            if (UnixForkProtection_IsChild()) sysv_forget_all_sets();
            else sysv_remove_all_sets();
            ut_onsig_fini();
        }
    }
}
