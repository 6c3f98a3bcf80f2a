// The process's pool of row blocks (engine_cursor_blocks.h): a stack of
// given-back blocks under a mutex (the shared-memory end serves from a
// thread of its own). Blocks waiting in the pool are poisoned under
// AddressSanitizer, so a cursor that still reads a block it gave back is
// caught as a use after free would be.
#include "outside/engine/engine_cursor_blocks.h"

#include <pthread.h>

#include "utils/ut_alloc.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZRV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZRV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZRV_POISON(p, n) ((void)(p), (void)(n))
#define ZRV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace engine_cursor_parts {

namespace {

// 64 MiB kept idle at most: the rows of a few large results, far less than
// a server that reads them needs anyway.
constexpr size_t kPoolCap = 1024;

struct a_free_block {
    a_free_block* next;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
a_free_block* g_first = nullptr;
size_t g_count = 0;

}  // namespace

void* take_block() {
    pthread_mutex_lock(&g_lock);
    a_free_block* b = g_first;
    if (b != nullptr) {
        ZRV_UNPOISON(b, kRowBlock);
        g_first = b->next;
        --g_count;
    }
    pthread_mutex_unlock(&g_lock);
    return b != nullptr ? static_cast<void*>(b) : ut_try_alloc(kRowBlock);
}

void give_block(void* block) {
    if (block == nullptr) return;
    pthread_mutex_lock(&g_lock);
    const bool keep = g_count < kPoolCap;
    if (keep) {
        auto* b = static_cast<a_free_block*>(block);
        b->next = g_first;
        g_first = b;
        ++g_count;
        ZRV_POISON(b, kRowBlock);
    }
    pthread_mutex_unlock(&g_lock);
    if (!keep) ut_free(block);
}

size_t pooled_blocks() {
    pthread_mutex_lock(&g_lock);
    const size_t n = g_count;
    pthread_mutex_unlock(&g_lock);
    return n;
}

}  // namespace engine_cursor_parts
