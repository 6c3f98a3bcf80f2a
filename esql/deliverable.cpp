// What only libtamso9.so carries: its version block, its load and unload
// hooks and the binding of the allocator's low-memory hook.
#include "esql/esql.h"
#include "esql/esql_memory.h"
#include "utils/ut_alloc.h"
#include "utils/ut_version.h"

static const char version_block[] = ZRV_VERSION_BLOCK("libtamso9.so.1", "nothr");

int ut_low_memory_hook() { return db_reclaim_memory(); }

__attribute__((constructor(65535))) static void tamso9_loaded() {
    db_library_load(&db_library_actions);
    ut_version_print(version_block);
}

__attribute__((destructor(65535))) static void tamso9_unloaded() { db_library_unload(&db_library_actions); }
