// ToolRealloc, the resize the unload's name lists grow with: where
// ut_realloc ends the process, a failed grow answers null and leaves the
// block whole, so the caller frees what it read and fails cleanly.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vostras/nth_alloc.h"
#include "utils/ut_alloc.h"
#include "vostras/tools_memory.h"

namespace {

TEST(ToolRealloc, NullAllocatesZeroFreesGrowKeepsContent) {
    char* block = static_cast<char*>(ToolRealloc(nullptr, 16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "fifteen chars..", 16);
    block = static_cast<char*>(ToolRealloc(block, 1 << 20));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "fifteen chars..");
    EXPECT_EQ(ToolRealloc(block, 0), nullptr);  // freed: ASan sees a leak or double free otherwise
}

TEST(ToolRealloc, ExhaustedGrowAnswersNullAndKeepsTheBlock) {
    char* block = static_cast<char*>(ut_malloc(8));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "seven..", 8);
    {
        vostras_test::NthAllocation fail(1);
        EXPECT_EQ(ToolRealloc(block, 4096), nullptr);
        EXPECT_TRUE(fail.reached());
    }
    EXPECT_STREQ(block, "seven..");
    {
        vostras_test::NthAllocation fail(1);
        EXPECT_EQ(ToolRealloc(nullptr, 64), nullptr);
    }
    ut_free(block);
}

}  // namespace
