// A system allocator for the runtime that the tools' tests link directly:
// it records the size of every allocation and fails exactly the n-th one
// (0: none), so a test can walk an operation through each of its
// allocations failing in turn and can see how its blocks grow.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "utils/ut_alloc.h"

namespace vostras_test {

class NthAllocation {
public:
    explicit NthAllocation(int fail_at = 0) {
        state() = State{fail_at, {}, 0};
        static const ut_sys_allocator sys = {malloc_fn, realloc_fn};
        ut_alloc_set_system(&sys);
    }
    ~NthAllocation() { ut_alloc_set_system(nullptr); }
    NthAllocation(const NthAllocation&) = delete;
    NthAllocation& operator=(const NthAllocation&) = delete;

    // The sizes asked for so far, the failed one included.
    const std::vector<size_t>& sizes() const { return state().sizes; }
    // True once the n-th allocation was reached (and failed).
    bool reached() const { return state().fail_at > 0 && (int)state().sizes.size() >= state().fail_at; }

    // While one lives, allocations are neither counted nor failed: for
    // calls whose exhaustion ends the process by design.
    class Pause {
    public:
        Pause() { ++state().paused; }
        ~Pause() { --state().paused; }
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
    };

private:
    struct State {
        int fail_at = 0;
        std::vector<size_t> sizes;
        int paused = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
    static bool fails(size_t size) {
        State& s = state();
        if (s.paused > 0) return false;
        s.sizes.push_back(size);
        return (int)s.sizes.size() == s.fail_at;
    }
    static void* malloc_fn(size_t size) { return fails(size) ? nullptr : malloc(size); }
    static void* realloc_fn(void* block, size_t size) { return fails(size) ? nullptr : realloc(block, size); }
};

}  // namespace vostras_test
