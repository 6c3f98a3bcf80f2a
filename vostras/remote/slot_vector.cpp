// The slot vector's growth, slots and walk (see slot_vector.h).
#include "vostras/remote/slot_vector.h"

#include <cstring>

#include "utils/ut_alloc.h"

namespace {
constexpr uint64_t kLeastCapacity = 30;
}

uint64_t SlotVector::capacityFor(uint64_t index) {
    // index * 1.6 truncated, in integers: no rounding, and no 32-bit wrap for
    // the large numbers a damaged log or catalogue may hand in.
    const uint64_t c = index * 8 / 5;
    return c < kLeastCapacity ? kLeastCapacity : c;
}

void SlotVector::init(uint32_t size) {
    occupied = RemoteUserSet{};
    items = nullptr;
    capacity = 0;
    failed = 0;
    counter = 0;
    if (size > 0) grow(size);
}

void SlotVector::grow(uint32_t index) {
    if (isFailed() || usable(index)) return;
    if (index >= REMOTE_USER_LIMIT) {
        failed = 1;
        return;
    }
    const uint64_t n = capacityFor(index);
    auto* grown = static_cast<void**>(ut_try_alloc(n * sizeof(void*)));
    // The set takes room for every usable slot now, so that storing into a
    // slot the array has never fails halfway.
    const uint64_t bits = n - 1 < REMOTE_USER_LIMIT ? n - 1 : REMOTE_USER_LIMIT;
    if (grown == nullptr || !occupied.tryGrow(bits)) {
        // The old array stays, so the owner can still take back its items.
        ut_free(grown);
        failed = 1;
        return;
    }
    if (capacity > 0) memcpy(grown, items, size_t{capacity} * sizeof(void*));
    memset(grown + capacity, 0, (n - capacity) * sizeof(void*));
    ut_free(items);
    items = grown;
    capacity = static_cast<uint32_t>(n);
}

void* SlotVector::set(uint32_t index, void* item) {
    grow(index);
    if (isFailed()) return nullptr;
    void* previous = items[index];
    items[index] = item;
    if (item != nullptr) occupied.add(index);
    else occupied.remove(index);
    return previous;
}

void* SlotVector::take(uint32_t index) {
    if (!usable(index) || items == nullptr) return nullptr;
    void* item = items[index];
    items[index] = nullptr;
    occupied.remove(index);
    return item;
}

void* SlotVector::get(uint32_t index) const {
    return usable(index) && items != nullptr ? items[index] : nullptr;
}

void* SlotVector::first(int32_t* position) const {
    *position = -1;
    return next(position);
}

void* SlotVector::next(int32_t* position) const {
    if (items == nullptr) return nullptr;
    for (int32_t at = *position;;) {
        at = occupied.next(at);
        if (at < 0 || !usable(static_cast<uint32_t>(at))) return nullptr;
        if (items[at] != nullptr) {
            *position = at;
            return items[at];
        }
    }
}

void SlotVector::release() {
    occupied.release();
    ut_free(items);
    items = nullptr;
    capacity = 0;
    failed = 0;
    counter = 0;
}
