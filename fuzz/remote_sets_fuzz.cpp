// Fuzz target for remote-user sets and the slot vector
// (vostras/remote/remote_user_set.h, slot_vector.h) against their models
// (tests/vostras/remote/sets/): operation sequences with user numbers and
// sizes from the input, up to numbers past REMOTE_USER_LIMIT, with the
// guarded allocation failing on a pattern the first byte chooses. After
// every step every set and the vector must agree with their models, and an
// allocation refused must have put exactly the growing one in its failed
// state. Nothing may leak.
//
// Input: byte 0: bit 0 on: every (k)-th allocation fails, k = byte / 2 % 5
// + 2. Then steps of (op, argument): op's low 4 bits pick the operation,
// bits 4-5 the set, bits 6-7 the partner set; an argument byte of 0xFF
// takes two more bytes (little-endian, up to 1023) as the number, 0xFE
// takes four and lifts the number above REMOTE_USER_LIMIT.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "tests/vostras/remote/sets/failing_alloc.h"
#include "tests/vostras/remote/sets/set_model.h"
#include "tests/vostras/remote/sets/vector_model.h"

#include "fuzz/fuzz_entry.h"

namespace remote_sets_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

constexpr int kSets = 3;
constexpr int kMaxSteps = 400;

struct Run {
    RemoteUserSet sets[kSets] = {};
    sets_test::SetModel models[kSets];
    SlotVector vector = {};
    sets_test::VectorModel vector_model;
    uint32_t made = 0;
    const sets_test::FailingCalls* alloc = nullptr;

    ~Run() {
        for (RemoteUserSet& s : sets) s.release();
        vector.release();
    }

    // The sets a step touched, for the check after it.
    int touched[2] = {0, 0};

    void step(uint8_t op_byte, uint32_t arg) {
        const int op = op_byte & 15, i = (op_byte >> 4 & 3) % kSets, j = (op_byte >> 6) % kSets;
        touched[0] = i;
        touched[1] = j;
        const int before = alloc != nullptr ? alloc->failures() : 0;
        auto refused = [&] { return alloc != nullptr && alloc->failures() > before; };
        if (op < sets_test::kSetOps) {
            if (!sets_test::applySetOp(op, sets, models, i, j, arg, alloc).empty()) fail();
            return;
        }
        switch (op) {
            case 14: {
                // Store an item (or null, which empties the slot).
                void* p = (op_byte & 0x40) != 0 ? nullptr : sets_test::item(++made);
                void* previous = vector.set(arg, p);
                vector_model.grow(arg, refused());
                if (vector_model.failed) {
                    if (previous != nullptr) fail();
                    break;
                }
                auto found = vector_model.items.find(arg);
                if (previous != (found != vector_model.items.end() ? found->second : nullptr)) fail();
                if (p != nullptr) vector_model.items[arg] = p;
                else vector_model.items.erase(arg);
                break;
            }
            default: {
                auto found = vector_model.items.find(arg);
                void* want = found != vector_model.items.end() ? found->second : nullptr;
                if ((op_byte & 0x40) != 0) {
                    if (vector.take(arg) != want) fail();
                    if (found != vector_model.items.end()) vector_model.items.erase(found);
                } else if ((op_byte & 0x80) != 0) {
                    vector.grow(arg);
                    vector_model.grow(arg, refused());
                } else if (vector.get(arg) != want) {
                    fail();
                }
                break;
            }
        }
        if (alloc == nullptr && refused()) fail();
    }

    void check() const {
        for (int k : touched)
            if (!sets_test::differences(sets[k], models[k], 40).empty()) fail();
        if (!sets_test::differences(vector, vector_model).empty()) fail();
    }
};

// Numbers up to 1023 from the input (the models walk every bit), or above
// REMOTE_USER_LIMIT.
bool argument(const uint8_t* data, size_t size, size_t* at, uint32_t* out) {
    if (*at >= size) return false;
    const uint8_t b = data[(*at)++];
    if (b == 0xFF) {
        if (size - *at < 2) return false;
        *out = (uint32_t{data[*at]} | uint32_t{data[*at + 1]} << 8) & 0x03FF;
        *at += 2;
    } else if (b == 0xFE) {
        if (size - *at < 4) return false;
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | data[*at + static_cast<size_t>(k)];
        *at += 4;
        *out = v <= REMOTE_USER_LIMIT ? v + REMOTE_USER_LIMIT + 1 : v;
    } else {
        *out = b;
    }
    return true;
}

}  // namespace

ZRV_FUZZ_ENTRY(remote_sets)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const int every = mode / 2 % 5 + 2;
    Run run;
    std::optional<sets_test::FailingCalls> alloc;
    if ((mode & 1) != 0) {
        alloc.emplace([every](int call) { return call % every == 0; });
        run.alloc = &*alloc;
    }
    size_t at = 1;
    uint32_t arg = 0;
    for (int steps = 0; steps < kMaxSteps && at < size; ++steps) {
        const uint8_t op = data[at++];
        if (!argument(data, size, &at, &arg)) break;
        run.step(op, arg);
        run.check();
    }
    return 0;
}

}  // namespace remote_sets_fuzz
