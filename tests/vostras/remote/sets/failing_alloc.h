// A system allocator for the guarded allocation that fails chosen calls:
// every n-th, or by a caller's draw, and counts the calls and the
// failures, so a model can tell which operation lost its memory.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <functional>

#include "utils/ut_alloc.h"

namespace sets_test {

class FailingCalls {
public:
    // `fails(call)` (calls count from 1) says whether that call fails.
    explicit FailingCalls(std::function<bool(int)> fails) {
        state() = State{std::move(fails), 0, 0};
        static const ut_sys_allocator sys = {malloc_fn, realloc_fn};
        ut_alloc_set_system(&sys);
    }
    ~FailingCalls() {
        ut_alloc_set_system(nullptr);
        state() = State{};
    }
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;

    int calls() const { return state().calls; }
    int failures() const { return state().failures; }

private:
    struct State {
        std::function<bool(int)> fails;
        int calls = 0;
        int failures = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
    static bool refused() {
        State& s = state();
        ++s.calls;
        if (s.fails && s.fails(s.calls)) {
            ++s.failures;
            return true;
        }
        return false;
    }
    static void* malloc_fn(size_t size) { return refused() ? nullptr : malloc(size); }
    static void* realloc_fn(void* block, size_t size) { return refused() ? nullptr : realloc(block, size); }
};

}  // namespace sets_test
