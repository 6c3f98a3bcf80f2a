// A model of the slot vector for its tests and the fuzz target: the items
// by index, the capacity the growth rule gives, and the failed mark, which
// stops stores but keeps what was stored.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "vostras/remote/slot_vector.h"

namespace sets_test {

// A distinct pointer that is never followed.
inline void* item(uint32_t n) { return reinterpret_cast<void*>(uintptr_t{n} * 16 + 8); }

struct VectorModel {
    std::map<uint32_t, void*> items;
    uint64_t capacity = 0;
    bool failed = false;

    bool usable(uint64_t index) const { return index < REMOTE_USER_LIMIT && index + 1 < capacity; }
    void grow(uint32_t index, bool refused) {
        if (failed || usable(index)) return;
        if (index >= REMOTE_USER_LIMIT || refused) {
            failed = true;
            return;
        }
        capacity = SlotVector::capacityFor(index);
    }
};

inline std::string differences(const SlotVector& v, const VectorModel& m) {
    std::string out;
    if (v.isFailed() != m.failed) out += "failed; ";
    if (v.capacity != m.capacity) out += "capacity " + std::to_string(v.capacity) + "; ";
    std::map<uint32_t, void*> walked;
    int32_t at = -1;
    for (void* p = v.first(&at); p != nullptr; p = v.next(&at)) {
        if (walked.count(static_cast<uint32_t>(at)) != 0) return out + "walk repeats; ";
        walked[static_cast<uint32_t>(at)] = p;
    }
    if (walked != m.items) out += "walk; ";
    for (const auto& [index, p] : m.items)
        if (v.get(index) != p) out += "get " + std::to_string(index) + "; ";
    return out;
}

}  // namespace sets_test
