/*
 * Replaces the runtime's system allocator with malloc and realloc wrappers that return null while
 * a failure budget lasts, then pass calls through. The low-memory hook returns a preset answer and
 * counts its runs. All counters are plain globals, so only one FailingAllocator should live at a
 * time.
 */
#include "tests/support/test_alloc_hook.h"

#include <cstdlib>
#include "utils/ut_alloc.h"

namespace {
int g_hook_result = 0;
int g_hook_calls = 0;
int g_fail_left = 0;
int g_sys_calls = 0;

void* failing_malloc(size_t size) {
    ++g_sys_calls;
    if (g_fail_left > 0) {
        --g_fail_left;
        return nullptr;
    }
    return malloc(size);
}

void* failing_realloc(void* block, size_t size) {
    ++g_sys_calls;
    if (g_fail_left > 0) {
        --g_fail_left;
        return nullptr;
    }
    return realloc(block, size);
}
}  // namespace

int ut_low_memory_hook() {
    ++g_hook_calls;
    return g_hook_result;
}

namespace testing_alloc {

// Also restarts the call count, so hook_calls() counts from here.
void set_hook_result(int result) {
    g_hook_result = result;
    g_hook_calls = 0;
}
int hook_calls() { return g_hook_calls; }

FailingAllocator::FailingAllocator(int failures, bool recoverable_only) {
    // Budget and count are set before the wrappers go in, so the first call already sees them.
    g_fail_left = failures;
    g_sys_calls = 0;
    static const ut_sys_allocator sys = {failing_malloc, failing_realloc};
    if (recoverable_only) ut_alloc_set_system_recoverable(&sys);
    else ut_alloc_set_system(&sys);
}
FailingAllocator::~FailingAllocator() {
    ut_alloc_set_system(nullptr);
    g_fail_left = 0;
}
int FailingAllocator::calls() const { return g_sys_calls; }

}  // namespace testing_alloc
