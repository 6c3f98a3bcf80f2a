// The pool of the stand-in cursors' row blocks, in process: blocks given
// back come out again, most recent first, and the pool keeps no more than
// its cap (the rest is freed at once).
#include <gtest/gtest.h>

#include <vector>

#include "outside/engine/engine_cursor_blocks.h"
#include "utils/ut_alloc.h"

using namespace engine_cursor_parts;

TEST(EngineCursorBlocks, GivenBackBlocksServeTheNextTakesUpToTheCap) {
    const size_t before = pooled_blocks();
    void* a = take_block();
    void* b = take_block();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The whole block is the taker's.
    static_cast<char*>(a)[kRowBlock - 1] = 1;
    give_block(a);
    give_block(b);
    EXPECT_EQ(pooled_blocks(), before + 2);
    EXPECT_EQ(take_block(), b);
    EXPECT_EQ(take_block(), a);
    EXPECT_EQ(pooled_blocks(), before);
    give_block(a);
    give_block(b);

    // Far more given back than the pool keeps.
    std::vector<void*> many;
    for (int i = 0; i < 1100; ++i) many.push_back(take_block());
    for (void* p : many) give_block(p);
    const size_t kept = pooled_blocks();
    EXPECT_GE(kept, 1000u);
    EXPECT_LE(kept, 1024u);
    for (size_t i = 0; i < kept; ++i) ut_free(take_block());
    EXPECT_EQ(pooled_blocks(), 0u);
}
