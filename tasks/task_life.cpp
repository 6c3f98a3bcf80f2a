// The task library's lifecycle and fork protection. The library counts its
// loads; the first starts the signal module (onsig.cpp) and the semaphore-set
// list (sysv_sets.cpp), the last tears them down again. Fork protection lets
// every library of the system recognise that it runs in a forked child of the
// process that set it up, so a child never removes its parent's resources.
#include <unistd.h>
#include "tasks/tasks_internal.h"

namespace {

int32_t g_load_count = 0;
int32_t g_fork_init_calls = 0;
pid_t g_owner_pid = 0;

constexpr int k_load_priority = 0xFFFF;

}  // namespace

int UnixForkProtection_Init(void) {
    if (g_fork_init_calls++ <= 0) g_owner_pid = getpid();
    return g_fork_init_calls;
}

int UnixForkProtection_IsChild(void) { return getpid() != g_owner_pid ? 1 : 0; }

void UnixForkProtection_Reset(void) { g_owner_pid = getpid(); }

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
