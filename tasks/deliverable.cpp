// What only libhorvats9.so carries: its version block, its load-time work and
// the task library's low-memory hook.
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libhorvats9.so.1", "nothr");

// The task library has nothing to give back, so a failed allocation is never
// retried.
int ut_low_memory_hook() { return 0; }

__attribute__((constructor)) static void horvats9_loaded() { ut_version_print(version_block); }
