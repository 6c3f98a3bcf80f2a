// The stand-in takes every block of its own through the memory callbacks
// registered with it and gives all of them back by the time the binding
// unloads it; its lock goes through the semaphore callbacks. Allocation
// failures, injected one after the other, end in a clear status and leak
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/outside/quorth_fixture.h"

namespace quorth_test {
namespace {

class Memory : public QuorthTest {
protected:
    // Converter and sort handles of several kinds, used and freed: what a
    // client session does before it unloads the library.
    int workload() {
        const std::u16string text = u"Gr\xfc\xdf" u"e \x65e5\x672c \xd83d\xde00";
        for (int32_t id : {1252, 6, -4, 48, 1252, 866, 6, 7, 949}) {
            quorth_conv* h = nullptr;
            int rc = lib_->HandleGet(id, &h);
            if (rc != QUORTH_OK) return rc;
            char bytes[64];
            uint16_t units[64];
            size_t count;
            rc = lib_->unistrToS(h, bytes, sizeof bytes, w(text), &count);
            if (rc == QUORTH_OK || rc == QUORTH_SUBSTITUTED)
                rc = lib_->unistrFromS(h, units, 64, bytes, &count);
            EXPECT_EQ(lib_->HandleFree(h), QUORTH_OK);
            if (rc != QUORTH_OK && rc != QUORTH_SUBSTITUTED) return rc;
        }
        std::u16string long_text;
        for (int i = 0; i < 200; ++i) long_text += u"\x65e5\x672c" u"ab";
        for (int32_t sort_id : {0, 50, 259, 260}) {
            quorth_sort* s = nullptr;
            int rc = lib_->SortGet(sort_id, nullptr, nullptr, nullptr, &s);
            if (rc != QUORTH_OK) return rc;
            uint8_t key[2048];
            size_t len;
            rc = lib_->SortKey(s, w(long_text), key, sizeof key, &len);
            EXPECT_EQ(lib_->SortFree(s), QUORTH_OK);
            if (rc != QUORTH_OK) return rc;
        }
        return QUORTH_OK;
    }
};

TEST_F(Memory, EveryBlockGoesThroughTheCallbacksAndComesBack) {
    ASSERT_EQ(workload(), QUORTH_OK);
    EXPECT_GT(memory().allocs, 10u);
    EXPECT_GT(memory().reallocs, 0u) << "growing blocks go through the realloc callback";
    EXPECT_GT(sems().creates, 0u);
    EXPECT_GT(sems().locks, 0u);
    // Released converters wait in the cache until it is cleared.
    EXPECT_GT(memory().live, 0u);
    EXPECT_EQ(lib_->CvtCacheClear(), QUORTH_OK);
    EXPECT_EQ(memory().live, 0u);
    EXPECT_EQ(memory().strays, 0u);
    EXPECT_EQ(lib_->SemCleanup(), QUORTH_OK);
    EXPECT_EQ(sems().destroys, sems().creates);
    // The fixture's end repeats the checks after its own cleanup.
}

TEST_F(Memory, CallbacksCannotChangeWhileTheirBlocksAreHeld) {
    quorth_conv* h = open(1252);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lib_->MemRegister(nullptr, nullptr, nullptr), QUORTH_BUSY);
    EXPECT_EQ(lib_->MemRegister(count_alloc, nullptr, count_free), QUORTH_BAD_ARGUMENT);
    EXPECT_EQ(lib_->SemRegister(sem_create, nullptr, sem_lock, sem_unlock, sem_trylock),
              QUORTH_BAD_ARGUMENT);
    close_all();
    EXPECT_EQ(lib_->MemRegister(count_alloc, count_realloc, count_free), QUORTH_BUSY)
        << "the cache still holds a block";
    ASSERT_EQ(lib_->CvtCacheClear(), QUORTH_OK);
    EXPECT_EQ(lib_->MemRegister(count_alloc, count_realloc, count_free), QUORTH_OK);
}

// The lock made through one set of semaphore callbacks goes back through the
// same set when others are registered.
TEST_F(Memory, ReplacedSemaphoreCallbacksDestroyTheirOwnLock) {
    ASSERT_EQ(workload(), QUORTH_OK);
    ASSERT_EQ(sems().live, 1u);
    ASSERT_EQ(lib_->SemRegister(nullptr, nullptr, nullptr, nullptr, nullptr), QUORTH_OK);
    EXPECT_EQ(sems().live, 0u);
    size_t locks = sems().locks;
    ASSERT_EQ(workload(), QUORTH_OK);
    EXPECT_EQ(sems().locks, locks) << "no callbacks, no locking";

    // A lock that cannot be made leaves the library working without one.
    ASSERT_EQ(lib_->SemRegister(sem_create, sem_destroy, sem_lock, sem_unlock, sem_trylock),
              QUORTH_OK);
    sems().fail_create = true;
    EXPECT_EQ(workload(), QUORTH_OK);
    EXPECT_EQ(sems().live, 0u);
}

// The nth allocation fails, for n = 0, 1, 2, ... until the work succeeds:
// every failure reports QUORTH_FATAL and leaves no block behind.
TEST_F(Memory, EachFailedAllocationIsReportedAndLeaksNothing) {
    int rc = QUORTH_FATAL;
    long n = 0;
    for (; rc != QUORTH_OK; ++n) {
        ASSERT_LT(n, 1000);
        reset_memory();
        memory().fail_after = n;
        rc = workload();
        ASSERT_TRUE(rc == QUORTH_OK || rc == QUORTH_FATAL) << "failing allocation " << n << ": " << rc;
        memory().fail_after = -1;
        ASSERT_EQ(lib_->CvtCacheClear(), QUORTH_OK);
        ASSERT_EQ(memory().live, 0u) << "failing allocation " << n;
        ASSERT_EQ(memory().strays, 0u);
    }
    EXPECT_GT(n, 10);
}

}  // namespace
}  // namespace quorth_test
