// The live-handle set: open addressing over record addresses with linear
// probing. A removed slot becomes a tombstone so later probes go on past it;
// the table is rebuilt (and tombstones dropped) when used and dead slots
// together pass half of it, and given back when the last record leaves.
#include "odbc/odbc_live.h"

#include <cstddef>
#include <cstdint>

#include "utils/ut_alloc.h"

namespace {

constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kDead = 1;  // never a record address: records are aligned
constexpr size_t kFirstSize = 16;

uintptr_t* g_slots = nullptr;
size_t g_size = 0;  // a power of two, or 0
size_t g_live = 0;
size_t g_dead = 0;

size_t home_of(uintptr_t key, size_t size) {
    // Records are at least 16-byte aligned: the low bits carry nothing.
    uint64_t h = static_cast<uint64_t>(key >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (size - 1);
}

// The slot that holds key, or the first free one on its probe path.
size_t probe(const uintptr_t* slots, size_t size, uintptr_t key, bool* found) {
    size_t i = home_of(key, size);
    size_t free_slot = SIZE_MAX;
    for (size_t n = 0; n < size; ++n, i = (i + 1) & (size - 1)) {
        const uintptr_t s = slots[i];
        if (s == key) {
            *found = true;
            return i;
        }
        if (s == kDead) {
            if (free_slot == SIZE_MAX) free_slot = i;
        } else if (s == kEmpty) {
            *found = false;
            return free_slot != SIZE_MAX ? free_slot : i;
        }
    }
    *found = false;
    return free_slot;
}

bool rebuild(size_t size) {
    auto* slots = static_cast<uintptr_t*>(ut_calloc(size, sizeof(uintptr_t)));
    if (slots == nullptr) return false;
    for (size_t i = 0; i < g_size; ++i) {
        const uintptr_t key = g_slots[i];
        if (key == kEmpty || key == kDead) continue;
        bool found;
        slots[probe(slots, size, key, &found)] = key;
    }
    ut_free(g_slots);
    g_slots = slots;
    g_size = size;
    g_dead = 0;
    return true;
}

}  // namespace

bool odbc_live_add(const void* record) {
    const auto key = reinterpret_cast<uintptr_t>(record);
    if (key == kEmpty || key == kDead) return false;
    if ((g_live + g_dead + 1) * 2 > g_size) {
        size_t size = g_size == 0 ? kFirstSize : g_size;
        while ((g_live + 1) * 2 > size) size *= 2;
        if (!rebuild(size)) return false;
    }
    bool found;
    const size_t i = probe(g_slots, g_size, key, &found);
    if (found) return true;
    if (g_slots[i] == kDead) --g_dead;
    g_slots[i] = key;
    ++g_live;
    return true;
}

void odbc_live_remove(const void* record) {
    if (g_size == 0) return;
    bool found;
    const size_t i = probe(g_slots, g_size, reinterpret_cast<uintptr_t>(record), &found);
    if (!found) return;
    g_slots[i] = kDead;
    --g_live;
    ++g_dead;
    if (g_live == 0) {
        ut_free(g_slots);
        g_slots = nullptr;
        g_size = 0;
        g_dead = 0;
    }
}

bool odbc_live_contains(const void* record) {
    const auto key = reinterpret_cast<uintptr_t>(record);
    if (g_size == 0 || key == kEmpty || key == kDead) return false;
    bool found;
    probe(g_slots, g_size, key, &found);
    return found;
}

unsigned long odbc_live_count() { return g_live; }
