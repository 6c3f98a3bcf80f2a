// The guarded allocation family: retry policy with the low-memory hook and the
// fatal "Out of memory" exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "tests/support/test_alloc_hook.h"
#include "utils/ut_alloc.h"

using testing_alloc::FailingAllocator;

TEST(Alloc, SizeZeroNeverReachesTheSystemAllocator) {
    // Zero failures means this allocator only counts calls. A null below can therefore come only
    // from the size check, and the final count of 0 confirms it.
    FailingAllocator sys(0);
    EXPECT_EQ(ut_alloc(0), nullptr);
    EXPECT_EQ(ut_try_alloc(0), nullptr);
    EXPECT_EQ(ut_alloc_zeroed(0), nullptr);
    EXPECT_EQ(ut_malloc(0), nullptr);
    EXPECT_EQ(ut_calloc(0, 8), nullptr);
    EXPECT_EQ(ut_calloc(8, 0), nullptr);
    EXPECT_EQ(ut_realloc(nullptr, 0), nullptr);
    char c = 'x';
    EXPECT_EQ(ut_memdup(&c, 0), nullptr);
    // A null source is refused for any size, before a block is asked for.
    EXPECT_EQ(ut_memdup(nullptr, 4), nullptr);
    EXPECT_EQ(sys.calls(), 0);
}

// One call when the hook releases nothing, two when it does; never a third.
TEST(Alloc, HookDecidesTheSingleRetry) {
    // With hook result 1 and one failure, the first call fails, the hook reports memory released,
    // and the second call succeeds: two calls and a block. With two failures the retry fails too,
    // and the answer is null after those same two calls.
    struct Case {
        int hook_result;
        int failures;
        bool expect_block;
        int expect_calls;
    } cases[] = {
        {0, 1, false, 1},
        {1, 1, true, 2},
        {1, 2, false, 2},
        {0, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hook " << c.hook_result << " failures " << c.failures);
        testing_alloc::set_hook_result(c.hook_result);
        FailingAllocator sys(c.failures);
        void* p = ut_try_alloc(64);
        EXPECT_EQ(p != nullptr, c.expect_block);
        EXPECT_EQ(sys.calls(), c.expect_calls);
        // The hook runs only after a failure, and just once even when the retry fails as well.
        EXPECT_EQ(testing_alloc::hook_calls(), c.failures > 0 ? 1 : 0);
        ut_free(p);
    }
    // The hook result outlives this test, so it is put back for whatever runs next in the same
    // process.
    testing_alloc::set_hook_result(0);
}

TEST(Alloc, NullPolicyMembersReturnNullWhenExhausted) {
    testing_alloc::set_hook_result(0);
    char src[4] = {1, 2, 3, 4};
    {
        // Far more failures than there are calls below, so none of them can succeed.
        FailingAllocator sys(100);
        EXPECT_EQ(ut_try_alloc(8), nullptr);
        EXPECT_EQ(ut_malloc(8), nullptr);
        EXPECT_EQ(ut_alloc_zeroed(8), nullptr);
        EXPECT_EQ(ut_calloc(2, 4), nullptr);
        EXPECT_EQ(ut_memdup(src, 4), nullptr);
        // A nonzero second argument asks for null on exhaustion; with 0 the same function ends the
        // process.
        EXPECT_EQ(ut_alloc_or_exit(8, 1), nullptr);
        EXPECT_EQ(ut_realloc(nullptr, 8), nullptr);
    }
}

// A test that fails allocations in turn through an operation replaces only
// the allocator of the calls that may fail: those whose exhaustion ends the
// process never reach it, whatever the build inlines or lays out.
TEST(Alloc, TheRecoverableSeamSeesOnlyTheCallsThatMayFail) {
    testing_alloc::set_hook_result(0);
    char src[4] = {1, 2, 3, 4};
    void* held = ut_alloc(16);
    ASSERT_NE(held, nullptr);
    {
        // The second argument limits the replacement to the calls that may fail. Without it the
        // three fatal calls further down would end the test process.
        FailingAllocator sys(100, true);
        EXPECT_EQ(ut_try_alloc(8), nullptr);
        EXPECT_EQ(ut_malloc(8), nullptr);
        EXPECT_EQ(ut_alloc_zeroed(8), nullptr);
        EXPECT_EQ(ut_calloc(2, 4), nullptr);
        EXPECT_EQ(ut_memdup(src, 4), nullptr);
        EXPECT_EQ(ut_alloc_or_exit(8, 1), nullptr);
        EXPECT_EQ(ut_realloc(nullptr, 8), nullptr);
        // A failed resize must leave the old block valid and still owned by the caller; held is
        // resized again below.
        EXPECT_EQ(ut_try_realloc(held, 1 << 20), nullptr);
        // One system call for each of the eight lines above. The hook releases nothing, so there
        // are no retries in the count.
        EXPECT_EQ(sys.calls(), 8);

        // 92 failures are still pending here. These calls succeed only because they go round the
        // replaced allocator, which is why the count stays at 8.
        void* a = ut_alloc(8);
        void* b = ut_alloc_or_exit(8, 0);
        held = ut_realloc(held, 1 << 20);
        EXPECT_NE(a, nullptr);
        EXPECT_NE(b, nullptr);
        EXPECT_NE(held, nullptr);
        EXPECT_EQ(sys.calls(), 8);
        ut_free(a);
        ut_free(b);
    }
    // Restored: every call reaches a replaced allocator again.
    {
        FailingAllocator sys(0);
        void* c = ut_alloc(8);
        EXPECT_EQ(sys.calls(), 1);
        ut_free(c);
    }
    ut_free(held);
}

TEST(Alloc, ZeroedCallocAndMemdupFillTheBlock) {
    auto* z = static_cast<unsigned char*>(ut_alloc_zeroed(33));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(z[i], 0);
    ut_free(z);
    auto* c = static_cast<uint32_t*>(ut_calloc(5, sizeof(uint32_t)));
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], 0u);
    ut_free(c);
    const char text[] = "abcdef";
    auto* d = static_cast<char*>(ut_memdup(text, 4));
    ASSERT_NE(d, nullptr);
    // Only four bytes are copied and no terminator is added, so the block must not be read as a
    // string.
    EXPECT_EQ(memcmp(d, "abcd", 4), 0);
    ut_free(d);
}

TEST(Alloc, CallocRefusesAnOverflowingProduct) {
    FailingAllocator sys(0);
    // The product is SIZE_MAX + 1, which wraps to 0. The next one wraps to 1, so without the
    // overflow check the caller would get a one-byte block for a huge request.
    EXPECT_EQ(ut_calloc(SIZE_MAX / 2 + 1, 2), nullptr);
    EXPECT_EQ(ut_calloc(SIZE_MAX, SIZE_MAX), nullptr);
    EXPECT_EQ(sys.calls(), 0);
}

TEST(Alloc, ReallocResizesFreesAndAllocates) {
    auto* p = static_cast<char*>(ut_realloc(nullptr, 4));
    ASSERT_NE(p, nullptr);
    // Four bytes include the terminator, so the string compare after the resize also shows that
    // the old contents were carried over in full.
    memcpy(p, "abc", 4);
    p = static_cast<char*>(ut_realloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(ut_realloc(p, 0), nullptr);  // freed: ASan reports a leak otherwise
    ut_free(nullptr);
    ut_mem_free(nullptr);
}

TEST(AllocDeathTest, ExhaustedFatalMembersEndTheProcess) {
    // This style runs the test binary anew for the child instead of carrying on from a plain fork,
    // so the dying code starts in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing_alloc::set_hook_result(0);
    // The empty pattern accepts any output; only exit code 1 counts here.
    EXPECT_EXIT(
        {
            FailingAllocator sys(100);
            ut_alloc(16);
        },
        testing::ExitedWithCode(1), "");
    // The block is taken before the allocator is replaced, so the resize is the call that runs out
    // of memory.
    EXPECT_EXIT(
        {
            void* held = ut_alloc(16);
            FailingAllocator sys(100);
            ut_realloc(held, 1 << 20);
        },
        testing::ExitedWithCode(1), "");
}

TEST(AllocDeathTest, FatalExitPrintsOutOfMemoryOnStdout) {
    EXPECT_EXIT(
        {
            // Send stdout to stderr so the death test can read it.
            dup2(2, 1);
            FailingAllocator sys(100);
            ut_alloc_or_exit(16, 0);
        },
        testing::ExitedWithCode(1), "Out of memory");
}
