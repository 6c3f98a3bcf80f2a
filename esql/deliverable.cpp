// What only libtamso9.so carries: its version block, load-time work and the
// binding of the allocator's low-memory hook.
#include "esql/esql_memory.h"
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libtamso9.so.1", "nothr");

int ut_low_memory_hook() { return db_reclaim_memory(); }

__attribute__((constructor)) static void tamso9_loaded() { ut_version_print(version_block); }
