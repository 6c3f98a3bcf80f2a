// What only libcardel9_n.so carries: its version block, load-time work and the
// binding of the allocator's low-memory hook.
#include "odbc/odbc_memory.h"
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libcardel9_n.so.1", "nothr");

int ut_low_memory_hook() { return odbc_reclaim_memory(); }

__attribute__((constructor)) static void cardel9_n_loaded() { ut_version_print(version_block); }
