// The client library's exported memory calls and its low-memory hook.
#include "esql/esql_memory.h"

#include "cmdseq/cs_env.h"
#include "tamso9.h"
#include "utils/ut_alloc.h"

int db_reclaim_memory() {
    // The process's client environment marks itself out of memory and has
    // the stream layer give spare buffers back.
    return i_cs_OutOfMemory(i_cs_ProcessEnv());
}

ZRV_EXPORT void* DBAlloc(size_t size) { return ut_try_alloc(size); }
ZRV_EXPORT void* DBRealloc(void* block, size_t size) { return ut_realloc(block, size); }
ZRV_EXPORT void DBFree(void* block) { ut_free(block); }
