// The allocator's low-memory hook of a program that runs the client code in
// its own process (the demo, the benchmarks): the one the client library
// binds, so a failed allocation is retried after the client environment has
// given memory back.
#include "esql/esql_memory.h"
#include "utils/ut_alloc.h"

int ut_low_memory_hook() { return db_reclaim_memory(); }
