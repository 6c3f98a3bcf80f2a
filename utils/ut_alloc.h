// Guarded allocation: the one family through which every heap block of the
// libraries is taken and given back. On failure the deliverable's low-memory
// hook runs once and, when it released something, the call is tried once more;
// what happens when memory stays exhausted is fixed per member (NULL or the
// fatal "Out of memory" exit).
#pragma once
#include <cstddef>

void* ut_alloc_or_exit(size_t size, int allow_failure);
void* ut_alloc(size_t size);          // exhausted: fatal exit
void* ut_try_alloc(size_t size);      // exhausted: NULL
void* ut_malloc(size_t size);         // exhausted: NULL
void* ut_alloc_zeroed(size_t size);   // exhausted: NULL
void* ut_calloc(size_t count, size_t size);  // overflowing product: NULL
void* ut_memdup(const void* src, size_t size);
void* ut_realloc(void* block, size_t size);  // NULL block: as ut_try_alloc
// Exhausted: NULL, and the block stays as it was. Size 0 frees (NULL).
void* ut_try_realloc(void* block, size_t size);
void* ut_mem_realloc(void* block, size_t size);
void ut_free(void* block);
void ut_mem_free(void* block);
void ut_mem_hook(int);

// Each deliverable (and each test program that links the runtime directly)
// defines this exactly once: nonzero when memory was released and one more
// attempt is worthwhile.
int ut_low_memory_hook();

// Test seam: replaces the system allocator the family calls (NULL restores
// malloc/realloc), so tests can inject failures and count calls.
struct ut_sys_allocator {
    void* (*malloc_fn)(size_t);
    void* (*realloc_fn)(void*, size_t);
};
void ut_alloc_set_system(const ut_sys_allocator* sys);
// The same for the calls whose failure their caller is told of (NULL): the
// calls whose exhaustion ends the process by design (ut_alloc,
// ut_alloc_or_exit without allow_failure, ut_realloc of a block) keep
// malloc/realloc and never reach `sys`. Lets a test fail in turn each
// allocation that an operation has to survive.
void ut_alloc_set_system_recoverable(const ut_sys_allocator* sys);
