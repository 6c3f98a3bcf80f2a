// Guarded allocation. Every member makes one call to the system allocator; on
// failure the deliverable's low-memory hook runs once and, when it released
// something, exactly one more call is made. There is no header and no
// bookkeeping: blocks are plain malloc blocks.
#include "utils/ut_alloc.h"

#include <cstdlib>
#include <cstring>
#include "utils/unix/ut_fatal.h"

namespace {

constexpr ut_sys_allocator kSystem = {malloc, realloc};
// The calls whose failure reaches their caller, and those whose exhaustion
// ends the process; apart only while a test replaces the first alone.
ut_sys_allocator g_sys = kSystem;
ut_sys_allocator g_sys_fatal = kSystem;

void* sys_malloc_retry(const ut_sys_allocator& sys, size_t size) {
    void* p = sys.malloc_fn(size);
    if (p == nullptr && ut_low_memory_hook() != 0) p = sys.malloc_fn(size);
    return p;
}
void* sys_malloc_retry(size_t size) { return sys_malloc_retry(g_sys, size); }

void* sys_realloc_retry(const ut_sys_allocator& sys, void* block, size_t size) {
    void* p = sys.realloc_fn(block, size);
    if (p == nullptr && ut_low_memory_hook() != 0) p = sys.realloc_fn(block, size);
    return p;
}

[[noreturn]] void out_of_memory() { ut_fatal_exit("Out of memory"); }

}  // namespace

void ut_alloc_set_system(const ut_sys_allocator* sys) {
    g_sys = sys != nullptr ? *sys : kSystem;
    g_sys_fatal = g_sys;
}

void ut_alloc_set_system_recoverable(const ut_sys_allocator* sys) {
    g_sys = sys != nullptr ? *sys : kSystem;
    g_sys_fatal = kSystem;
}

void* ut_alloc_or_exit(size_t size, int allow_failure) {
    if (size == 0) return nullptr;
    void* p = sys_malloc_retry(allow_failure ? g_sys : g_sys_fatal, size);
    if (p == nullptr && !allow_failure) out_of_memory();
    return p;
}

void* ut_alloc(size_t size) { return ut_alloc_or_exit(size, 0); }
void* ut_try_alloc(size_t size) { return ut_alloc_or_exit(size, 1); }

void* ut_malloc(size_t size) {
    if (size == 0) return nullptr;
    return sys_malloc_retry(size);
}

void* ut_alloc_zeroed(size_t size) {
    if (size == 0) return nullptr;
    void* p = sys_malloc_retry(size);
    if (p != nullptr) memset(p, 0, size);
    return p;
}

void* ut_calloc(size_t count, size_t size) {
    size_t total;
    // An overflowing product would hand out a block smaller than asked for.
    if (__builtin_mul_overflow(count, size, &total) || total == 0) return nullptr;
    return ut_alloc_zeroed(total);
}

void* ut_memdup(const void* src, size_t size) {
    if (src == nullptr || size == 0) return nullptr;
    void* p = sys_malloc_retry(size);
    if (p != nullptr) memcpy(p, src, size);
    return p;
}

void* ut_realloc(void* block, size_t size) {
    if (size == 0) {
        ut_free(block);
        return nullptr;
    }
    if (block == nullptr) return sys_malloc_retry(size);
    // A failed resize ends the process: the caller has no way to keep going
    // with a block it believed was resized.
    void* p = sys_realloc_retry(g_sys_fatal, block, size);
    if (p == nullptr) out_of_memory();
    return p;
}

void* ut_try_realloc(void* block, size_t size) {
    if (size == 0) {
        ut_free(block);
        return nullptr;
    }
    if (block == nullptr) return sys_malloc_retry(size);
    return sys_realloc_retry(g_sys, block, size);
}

void* ut_mem_realloc(void* block, size_t size) { return ut_realloc(block, size); }

void ut_free(void* block) {
    if (block != nullptr) free(block);
}

void ut_mem_free(void* block) { ut_free(block); }

void ut_mem_hook(int) {}
