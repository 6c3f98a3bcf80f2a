// The client library's exported memory calls and its low-memory hook.
#include "esql/esql_memory.h"

#include "tamso9.h"
#include "utils/ut_alloc.h"

int db_reclaim_memory() {
    // Nothing to give back until the client environment keeps spare buffers.
    return 0;
}

ZRV_EXPORT void* DBAlloc(size_t size) { return ut_try_alloc(size); }
ZRV_EXPORT void* DBRealloc(void* block, size_t size) { return ut_realloc(block, size); }
ZRV_EXPORT void DBFree(void* block) { ut_free(block); }
