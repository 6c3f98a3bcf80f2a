// The row cache block without the wire: its size and charge for each shape
// (server-chosen counts that would wrap a 32-bit size included), the
// prefetch budget shared by several cursors with its one-row exceptions,
// the order rows come out in across releases, commits and growth, resizing
// and reshaping with and without rows, and every allocation of making,
// growing, reshaping and storing failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_row_cache.h"
#include "tests/cmdseq/cursor_rig.h"
#include "tests/cmdseq/fail_at.h"

using namespace csrig;

namespace {

Bytes number(uint32_t n) { return le(n, 4); }

// The rows in the cache from the oldest, each by its first value; the
// cache is emptied on the way.
std::vector<uint32_t> drain(TestCursor& t) {
    std::vector<uint32_t> order;
    TestCursor::Value v;
    while (t.head_value(0, &v)) {
        uint32_t n = 0;
        memcpy(&n, v.bytes.data(), std::min<size_t>(4, v.bytes.size()));
        order.push_back(n);
        EXPECT_TRUE(i_cs_RowCacheReleaseHead(&t.c));
    }
    EXPECT_FALSE(i_cs_RowCacheReleaseHead(&t.c));
    return order;
}

class RowCache : public ::testing::Test {
protected:
    a_cmdseq_env env;
};

TEST_F(RowCache, BlockSizeAndChargeOfEachShape) {
    env.prefetch_budget = 1u << 23;
    struct Case {
        uint32_t rows;
        uint16_t columns;
        uint64_t bytes;
    };
    // A slot is 16 bytes of row header and 24 per value on this machine.
    const Case cases[] = {
        {1, 0, 32}, {1, 1, 56}, {10, 3, 896}, {100, 10, 25616}, {2, 65535, 3145728}, {65535, 1, 2621416},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rows << " x " << k.columns);
        EXPECT_EQ(cs_cache_block_size(k.rows, k.columns), k.bytes);
        TestCursor t(&env);
        ASSERT_TRUE(i_cs_RowCacheCreate(&t.c, k.rows, k.columns));
        EXPECT_EQ(env.prefetch_in_use, k.bytes);
        EXPECT_EQ(t.c.row_cache->capacity, k.rows);
        EXPECT_EQ(t.c.row_cache->slot_size, cs_cache_slot_size(k.columns));
        i_cs_RowCacheDiscard(&t.c);
        EXPECT_EQ(env.prefetch_in_use, 0u);
        EXPECT_EQ(t.c.row_cache, nullptr);
    }
    // Counts whose product wraps 32 bits to a 16-byte block are refused,
    // as are no rows and more slots than a 16-bit index names.
    EXPECT_EQ(cs_cache_block_size(16384, 10922), 4294967312ull);
    TestCursor t(&env);
    t.c.fetch_flags |= CS_FETCH_ROW_THROUGH;
    EXPECT_FALSE(i_cs_RowCacheCreate(&t.c, 16384, 10922));
    EXPECT_FALSE(i_cs_RowCacheCreate(&t.c, 0, 1));
    EXPECT_FALSE(i_cs_RowCacheCreate(&t.c, 65536, 1));
    EXPECT_EQ(t.c.row_cache, nullptr);
    EXPECT_EQ(env.prefetch_in_use, 0u);
}

TEST_F(RowCache, TheBudgetIsSharedAndMayBeOverrunByHalf) {
    ASSERT_EQ(env.prefetch_budget, 65536u);
    // Two caches of 49152 bytes fill the 98304 bytes the budget allows.
    TestCursor a(&env), b(&env), c(&env);
    ASSERT_TRUE(i_cs_RowCacheCreate(&a.c, 3071, 0));
    ASSERT_TRUE(i_cs_RowCacheCreate(&b.c, 3071, 0));
    EXPECT_EQ(env.prefetch_in_use, 98304u);
    EXPECT_FALSE(i_cs_RowCacheCreate(&c.c, 1, 0));
    // A one-row cache in row-through-cache mode is made all the same, and
    // reshaped; a second row is refused: growth has no exception.
    c.c.fetch_flags |= CS_FETCH_ROW_THROUGH;
    EXPECT_FALSE(i_cs_RowCacheCreate(&c.c, 2, 0));
    ASSERT_TRUE(i_cs_RowCacheCreate(&c.c, 1, 0));
    EXPECT_EQ(env.prefetch_in_use, 98304u + 32);
    EXPECT_TRUE(i_cs_RowCacheReshape(&c.c, 1, 2));
    EXPECT_EQ(env.prefetch_in_use, 98304u + cs_cache_block_size(1, 2));
    EXPECT_FALSE(i_cs_RowCacheResize(&c.c, 2));
    EXPECT_EQ(c.c.row_cache->capacity, 1);

    // A value of its own block passes the same rule, with the exception of
    // the first row of row-through-cache mode.
    uint8_t* to = nullptr;
    EXPECT_TRUE(i_cs_RowCachePlaceValue(&c.c, 0, 14, 14, false, false, &to));  // inline: no charge
    EXPECT_FALSE(i_cs_RowCachePlaceValue(&c.c, 1, 15, 15, false, false, &to));
    const uint32_t before = env.prefetch_in_use;
    EXPECT_TRUE(i_cs_RowCachePlaceValue(&c.c, 1, 15, 15, false, true, &to));
    EXPECT_EQ(env.prefetch_in_use, before + 15);
    i_cs_RowCacheClearSlot(&c.c);
    EXPECT_EQ(env.prefetch_in_use, before);

    for (TestCursor* t : {&a, &b, &c}) i_cs_RowCacheDiscard(&t->c);
    EXPECT_EQ(env.prefetch_in_use, 0u);
}

TEST_F(RowCache, RowsComeOutInTheOrderTheyWentIn) {
    TestCursor t(&env);
    t.layout({{CS_HOST_INT}});
    ASSERT_TRUE(t.cache(3));
    for (uint32_t n : {1, 2, 3}) ASSERT_TRUE(t.store({number(n)}));
    EXPECT_FALSE(t.store({number(9)}));  // no free slot
    ASSERT_TRUE(i_cs_RowCacheReleaseHead(&t.c));
    ASSERT_TRUE(t.store({number(4)}));
    EXPECT_EQ(t.cached(), 3);
    EXPECT_EQ(drain(t), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(i_cs_RowCacheHeadStatus(&t.c, nullptr), CS_REQ_FAILED);  // no row
}

TEST_F(RowCache, GrowingKeepsTheRowsAndOnlyAnEmptyCacheShrinks) {
    TestCursor t(&env);
    t.layout({{CS_HOST_INT}, {CS_HOST_CHAR, 40}});
    ASSERT_TRUE(t.cache(3));
    // Full, so every link to no slot names the old capacity.
    for (uint32_t n : {1, 2, 3}) ASSERT_TRUE(t.store({number(n), Bytes(20, static_cast<uint8_t>(n))}));
    ASSERT_TRUE(i_cs_RowCacheResize(&t.c, 5));
    EXPECT_EQ(env.prefetch_in_use, cs_cache_block_size(5, 2) + 3 * 20);
    for (uint32_t n : {4, 5}) ASSERT_TRUE(t.store({number(n), Bytes(20, static_cast<uint8_t>(n))}));
    EXPECT_FALSE(t.store({number(6), Bytes(20, 6)}));
    EXPECT_TRUE(i_cs_RowCacheResize(&t.c, 5));  // the same size
    EXPECT_FALSE(i_cs_RowCacheResize(&t.c, 2));
    TestCursor::Value v;
    ASSERT_TRUE(t.head_value(1, &v));
    EXPECT_EQ(v.bytes, Bytes(20, 1));
    EXPECT_EQ(v.flags, CS_CACHED_SEPARATE);
    EXPECT_EQ(drain(t), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(env.prefetch_in_use, cs_cache_block_size(5, 2));
    ASSERT_TRUE(i_cs_RowCacheResize(&t.c, 2));
    EXPECT_EQ(env.prefetch_in_use, cs_cache_block_size(2, 2));
    for (uint32_t n : {7, 8}) ASSERT_TRUE(t.store({number(n), Bytes(2, 0)}));
    EXPECT_EQ(drain(t), (std::vector<uint32_t>{7, 8}));
}

TEST_F(RowCache, ReshapingACacheWithRowsDiscardsIt) {
    TestCursor t(&env);
    t.layout({{CS_HOST_INT}});
    ASSERT_TRUE(t.cache(4));
    ASSERT_TRUE(t.store({number(1)}));
    EXPECT_FALSE(i_cs_RowCacheReshape(&t.c, 4, 2));
    EXPECT_EQ(t.c.row_cache, nullptr);
    EXPECT_EQ(env.prefetch_in_use, 0u);
    // Sizing makes, resizes, reshapes and discards as each case needs.
    EXPECT_TRUE(i_cs_RowCacheSize(&t.c, 4, 1));
    EXPECT_TRUE(i_cs_RowCacheSize(&t.c, 6, 1));
    EXPECT_EQ(t.c.row_cache->capacity, 6);
    EXPECT_TRUE(i_cs_RowCacheSize(&t.c, 3, 2));
    EXPECT_EQ(t.c.row_cache->columns, 2);
    EXPECT_EQ(env.prefetch_in_use, cs_cache_block_size(3, 2));
    EXPECT_TRUE(i_cs_RowCacheSize(&t.c, 0, 0));
    EXPECT_EQ(t.c.row_cache, nullptr);
    EXPECT_EQ(env.prefetch_in_use, 0u);
}

TEST_F(RowCache, EveryAllocationOfTheCacheFailingInTurn) {
    // Each operation with its n-th allocation failing: it reports failure,
    // a cache that could not change stays as it was with its rows, and the
    // charges match what is held.
    for (int at = 1;; ++at) {
        SCOPED_TRACE(at);
        a_cmdseq_env e;
        bool reached = false;
        {
            TestCursor t(&e);
            t.layout({{CS_HOST_INT}, {CS_HOST_CHAR, 40}});
            cmdseq_test::FailAt fail(at);
            bool made = t.cache(2);
            if (made && t.store({number(1), Bytes(30, 1)})) {
                const bool grown = i_cs_RowCacheResize(&t.c, 4);
                EXPECT_EQ(t.c.row_cache->capacity, grown ? 4 : 2);
                EXPECT_EQ(t.cached(), 1);
                const bool second = t.store({number(2), Bytes(30, 2)});
                EXPECT_EQ(e.prefetch_in_use,
                          cs_cache_block_size(t.c.row_cache->capacity, 2) + 30 * t.cached());
                (void)second;
                EXPECT_EQ(drain(t).front(), 1u);
                const bool reshaped = i_cs_RowCacheReshape(&t.c, 3, 1);
                ASSERT_NE(t.c.row_cache, nullptr);
                EXPECT_EQ(t.c.row_cache->columns, reshaped ? 1 : 2);
            }
            reached = fail.reached();
            i_cs_RowCacheDiscard(&t.c);
            EXPECT_EQ(e.prefetch_in_use, 0u);
        }
        if (!reached) break;
        ASSERT_LT(at, 100);
    }
}

}  // namespace
