// The low-memory hook of test programs that link the runtime directly, and an
// injectable system allocator that fails on request and counts its calls.
#pragma once
#include <cstddef>

namespace testing_alloc {

// What the hook answers (0: nothing released) and how often it ran.
void set_hook_result(int result);
int hook_calls();

// Installs a system allocator that fails the next `failures` calls (counted
// from now) and counts every call; uninstall restores malloc/realloc. With
// `recoverable_only` it serves only the calls whose failure reaches their
// caller (ut_alloc_set_system_recoverable).
struct FailingAllocator {
    explicit FailingAllocator(int failures, bool recoverable_only = false);
    ~FailingAllocator();
    int calls() const;
};

}  // namespace testing_alloc
