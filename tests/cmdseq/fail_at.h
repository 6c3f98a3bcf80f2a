// Fails the n-th allocation of the guarded family (counted from the moment
// the guard is made) while it lives, for loops that fail each allocation of
// an operation in turn; reached() says whether the operation got that far.
#pragma once
#include <cstdlib>

#include "tests/support/test_alloc_hook.h"
#include "utils/ut_alloc.h"

namespace cmdseq_test {

class FailAt {
public:
    explicit FailAt(int n) {
        testing_alloc::set_hook_result(0);
        at() = n;
        calls() = 0;
        static const ut_sys_allocator sys = {fail_malloc, fail_realloc};
        ut_alloc_set_system(&sys);
    }
    ~FailAt() { ut_alloc_set_system(nullptr); }
    FailAt(const FailAt&) = delete;
    FailAt& operator=(const FailAt&) = delete;
    bool reached() const { return calls() >= at(); }

private:
    static int& at() {
        static int n = 0;
        return n;
    }
    static int& calls() {
        static int n = 0;
        return n;
    }
    static void* fail_malloc(size_t size) { return ++calls() == at() ? nullptr : malloc(size); }
    static void* fail_realloc(void* block, size_t size) {
        return ++calls() == at() ? nullptr : realloc(block, size);
    }
};

}  // namespace cmdseq_test
