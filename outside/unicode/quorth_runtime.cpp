// The stand-in's runtime: memory through the registered callbacks, the one
// lock through the semaphore callbacks, the version text and the small
// helpers the converter and sort files share (options, data paths).
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/unicode/quorth_internal.h"

namespace {

quorth_alloc_fn g_alloc = malloc;
quorth_realloc_fn g_realloc = realloc;
quorth_free_fn g_free = free;
// Blocks handed out and not yet given back: callbacks may only change while
// this is 0, or a block would go back to an allocator that never gave it.
size_t g_live_blocks = 0;

quorth_sem_create_fn g_sem_create = nullptr;
quorth_sem_fn g_sem_destroy = nullptr;
quorth_sem_fn g_sem_lock = nullptr;
quorth_sem_fn g_sem_unlock = nullptr;
quorth_sem_fn g_sem_trylock = nullptr;
void* g_sem = nullptr;

void destroy_lock() {
    if (g_sem != nullptr && g_sem_destroy != nullptr) g_sem_destroy(g_sem);
    g_sem = nullptr;
}

}  // namespace

void* q_alloc(size_t size) {
    void* p = g_alloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_live_blocks;
    return p;
}

void* q_realloc(void* block, size_t size) {
    if (block == nullptr) return q_alloc(size);
    return g_realloc(block, size == 0 ? 1 : size);
}

void q_free(void* block) {
    if (block == nullptr) return;
    --g_live_blocks;
    g_free(block);
}

q_lock_guard::q_lock_guard() : sem_(nullptr) {
    if (g_sem_create == nullptr) return;
    if (g_sem == nullptr) g_sem = g_sem_create();
    if (g_sem != nullptr && g_sem_lock(g_sem) == 1) sem_ = g_sem;
}

q_lock_guard::~q_lock_guard() {
    if (sem_ != nullptr) g_sem_unlock(sem_);
}

int q_options_data_flag(const int32_t* options) {
    if (options == nullptr) return 0;
    if (options[0] != 1 || options[1] != 0) return -1;
    if (options[2] != 0 && options[2] != 2) return -1;
    return options[2];
}

int q_data_path(const uint16_t* dir, const char* name, char* out, size_t size) {
    if (dir == nullptr || size == 0) return 0;
    size_t n = 0;
    // The directory arrives widened byte by byte; anything wider is not a path
    // this platform can open.
    for (; n < 4097 && dir[n] != 0; ++n) {
        if (dir[n] > 255 || n + 1 >= size) return 0;
        out[n] = static_cast<char>(dir[n]);
    }
    if (n == 4097) return 0;
    size_t name_len = strlen(name);
    bool slash = n > 0 && out[n - 1] != '/';
    if (n + (slash ? 1 : 0) + name_len + 1 > size) return 0;
    if (slash) out[n++] = '/';
    memcpy(out + n, name, name_len + 1);
    return 1;
}

size_t q_units(const uint16_t* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

extern "C" {

QUORTH_API int unimem_RegisterCallbacks(quorth_alloc_fn alloc, quorth_realloc_fn re,
                                        quorth_free_fn fr) {
    bool none = alloc == nullptr && re == nullptr && fr == nullptr;
    bool all = alloc != nullptr && re != nullptr && fr != nullptr;
    if (!none && !all) return QUORTH_BAD_ARGUMENT;
    if (g_live_blocks != 0) return QUORTH_BUSY;
    g_alloc = none ? malloc : alloc;
    g_realloc = none ? realloc : re;
    g_free = none ? free : fr;
    return QUORTH_OK;
}

QUORTH_API int unisem_RegisterCallbacks(quorth_sem_create_fn create, quorth_sem_fn destroy,
                                        quorth_sem_fn lock, quorth_sem_fn unlock,
                                        quorth_sem_fn trylock) {
    bool none = !create && !destroy && !lock && !unlock && !trylock;
    bool all = create && destroy && lock && unlock && trylock;
    if (!none && !all) return QUORTH_BAD_ARGUMENT;
    // A lock made through the old callbacks goes back through them.
    destroy_lock();
    g_sem_create = create;
    g_sem_destroy = destroy;
    g_sem_lock = lock;
    g_sem_unlock = unlock;
    g_sem_trylock = trylock;
    return QUORTH_OK;
}

QUORTH_API int unisem_Cleanup(void) {
    destroy_lock();
    return QUORTH_OK;
}

QUORTH_API int universn_GetLibVersion(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return QUORTH_BAD_ARGUMENT;
    int n = snprintf(buffer, size, "quorth 9.0 stand-in (glibc iconv, ICU %s)",
                     U_ICU_VERSION);
    return n >= 0 && static_cast<size_t>(n) < size ? QUORTH_OK : QUORTH_TOO_SMALL;
}

}  // extern "C"
