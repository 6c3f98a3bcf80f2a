// SQLite's allocator on the stand-in server (engine_sql_memory.h): size
// classes of a quarter power of two between 16 bytes and 1 MiB, each a list
// of freed blocks behind one lock (the server has two threads, and SQLite
// is told to take no locks of its own around its allocations). A block
// carries a 16-byte header before the part SQLite sees: the link while it
// waits in its class, its class and the size SQLite asked for.
#include "outside/engine/engine_sql_memory.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ENGINE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ENGINE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ENGINE_POISON(p, n) ((void)(p), (void)(n))
#define ENGINE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

struct a_block {
    a_block* next;
    uint32_t cls;
    uint32_t size;  // what SQLite asked for, rounded up to 8
};
static_assert(sizeof(a_block) == 16, "the part SQLite sees stays 16-byte aligned");

constexpr uint32_t kClasses = 60;
constexpr uint32_t kDirect = kClasses;  // larger than every class: the process allocator's alone
constexpr size_t kLargest = size_t{1} << 20;

std::mutex g_lock;
a_block* g_free[kClasses] = {};
size_t g_kept = 0;

// The class of a request of n bytes (n <= kLargest), and its capacity.
uint32_t class_of(size_t n, size_t* capacity) {
    if (n <= 64) {
        const size_t c = n <= 16 ? 16 : (n + 15) & ~size_t{15};
        *capacity = c;
        return static_cast<uint32_t>(c / 16 - 1);
    }
    // 2^b < n <= 2^(b+1), in four steps of 2^(b-2).
    const int b = 63 - __builtin_clzll(static_cast<unsigned long long>(n - 1));
    const size_t step = size_t{1} << (b - 2);
    const size_t k = (n - (size_t{1} << b) + step - 1) / step;
    *capacity = (size_t{1} << b) + k * step;
    return static_cast<uint32_t>(4 + (b - 6) * 4 + (k - 1));
}

void* user_of(a_block* b) { return b + 1; }
a_block* block_of(void* p) { return static_cast<a_block*>(p) - 1; }

size_t capacity_of(uint32_t cls) {
    size_t c = 0;
    if (cls < 4) return (cls + 1) * 16;
    const int b = static_cast<int>((cls - 4) / 4) + 6;
    const size_t k = (cls - 4) % 4 + 1;
    c = (size_t{1} << b) + k * (size_t{1} << (b - 2));
    return c;
}

int rounded(int n) { return (n + 7) & ~7; }

void* take(int asked) {
    if (asked <= 0) return nullptr;
    const size_t n = static_cast<size_t>(rounded(asked));
    size_t capacity = n;
    const uint32_t cls = n <= kLargest ? class_of(n, &capacity) : kDirect;
    a_block* b = nullptr;
    if (cls != kDirect) {
        std::lock_guard<std::mutex> hold(g_lock);
        b = g_free[cls];
        if (b != nullptr) {
            g_free[cls] = b->next;
            g_kept -= capacity + sizeof(a_block);
        }
    }
    if (b == nullptr) {
        b = static_cast<a_block*>(malloc(sizeof(a_block) + capacity));
        if (b == nullptr) return nullptr;
        ENGINE_POISON(user_of(b), capacity);
    }
    b->next = nullptr;
    b->cls = cls;
    b->size = static_cast<uint32_t>(n);
    ENGINE_UNPOISON(user_of(b), n);
    return user_of(b);
}

void give(void* p) {
    if (p == nullptr) return;
    a_block* b = block_of(p);
    if (b->cls != kDirect) {
        const size_t capacity = capacity_of(b->cls);
        ENGINE_POISON(p, capacity);
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_kept + capacity + sizeof(a_block) <= kEngineSqlMemoryKept) {
            b->next = g_free[b->cls];
            g_free[b->cls] = b;
            g_kept += capacity + sizeof(a_block);
            return;
        }
        ENGINE_UNPOISON(p, capacity);
    }
    free(b);
}

int size_of(void* p) { return p == nullptr ? 0 : static_cast<int>(block_of(p)->size); }

void* resize(void* p, int asked) {
    if (p == nullptr) return take(asked);
    if (asked <= 0) return nullptr;
    a_block* b = block_of(p);
    const size_t n = static_cast<size_t>(rounded(asked));
    if (b->cls != kDirect && n <= capacity_of(b->cls)) {
        // Grown or shrunk in place: what lies past the new size is poisoned.
        ENGINE_POISON(p, capacity_of(b->cls));
        ENGINE_UNPOISON(p, n);
        b->size = static_cast<uint32_t>(n);
        return p;
    }
    void* q = take(asked);
    if (q == nullptr) return nullptr;
    memcpy(q, p, b->size < n ? b->size : n);
    give(p);
    return q;
}

int roundup(int n) { return rounded(n); }
int init(void*) { return SQLITE_OK; }
void shutdown(void*) {}

const sqlite3_mem_methods kMethods = {take, give, resize, size_of, roundup, init, shutdown, nullptr};

}  // namespace

bool engine_sql_memory_install() { return sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) == SQLITE_OK; }

const sqlite3_mem_methods* engine_sql_memory_methods() { return &kMethods; }

size_t engine_sql_memory_kept() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_kept;
}
