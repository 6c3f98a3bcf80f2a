// What only libhorvats9.so carries: its version block, the load and unload
// hooks that run the task library's load-time work (tasks/task_life.cpp) and
// its low-memory hook.
#include "tasks/tasks_internal.h"
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libhorvats9.so.1", "nothr");

// The task library has nothing to give back, so a failed allocation is never
// retried.
int ut_low_memory_hook() { return 0; }

__attribute__((constructor)) static void horvats9_loaded() {
    horvats_load_unload(1, 0xFFFF);
    ut_version_print(version_block);
}

__attribute__((destructor)) static void horvats9_unloaded() { horvats_load_unload(0, 0xFFFF); }
