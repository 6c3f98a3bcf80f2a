// The text buffer's growth rule (extended-precision products, cut toward
// zero), its appends and its failures when memory runs out.
#include "vostras/remote/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "../sets/failing_alloc.h"

namespace text_buffer_test {

TEST(TextBufferTest, GrowthRuleTakesTheProductsInExtendedPrecision) {
    struct Case {
        size_t capacity;
        size_t n;
        size_t grown;
    };
    // A double product would round 1000 × 1.4 and 1500 × 1.4 up to 1400 and
    // 2100; the double 1.4 lies just below 1.4, and extended precision keeps that.
    const Case cases[] = {
        {1000, 1001, 1399}, {1000, 1399, 1399}, {1000, 1400, 1959}, {1000, 1500, 2099},
        {1000, 1000, 1000}, {0, 1, 1},          {0, 10, 13},        {1399, 1400, 1958},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " for " + std::to_string(c.n));
        EXPECT_EQ(TextBuffer::grownCapacity(c.capacity, c.n), c.grown);
    }
    EXPECT_EQ(TextBuffer::grownCapacity(10, SIZE_MAX - 1), 0u);
}

TEST(TextBufferTest, AppendsGrowByTheRule) {
    TextBuffer* b = TextBuffer::create();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity(), 1000u);
    // Both cases: the grown capacity suffices, and it does not.
    ASSERT_TRUE(b->append(std::string(1001, 'a').c_str(), 1001));
    EXPECT_EQ(b->capacity(), 1399u);
    b->clear();
    EXPECT_EQ(b->length(), 0u);
    EXPECT_STREQ(b->data(), "");
    TextBuffer* c = TextBuffer::create();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->append(std::string(1500, 'b').c_str(), 1500));
    EXPECT_EQ(c->capacity(), 2099u);
    EXPECT_EQ(c->length(), 1500u);
    EXPECT_EQ(c->data()[1500], '\0');
    // Byte by byte across the first step.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(b->appendByte(static_cast<char>('0' + i % 10)));
    EXPECT_EQ(b->capacity(), 1399u);
    EXPECT_EQ(b->length(), 1000u);
    ASSERT_TRUE(b->append("xyz", SIZE_MAX));
    EXPECT_EQ(std::string(b->data()).substr(998), "89xyz");
    TextBuffer::destroy(b);
    TextBuffer::destroy(c);
}

TEST(TextBufferTest, ExactFillStillKeepsTheTerminator) {
    TextBuffer* b = TextBuffer::create();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->append(std::string(1000, 'x').c_str(), 1000));
    EXPECT_EQ(b->capacity(), 1399u);
    EXPECT_EQ(b->data()[1000], '\0');
    TextBuffer::destroy(b);
}

TEST(TextBufferTest, FailedGrowthKeepsTheText) {
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        TextBuffer* b = nullptr;
        {
            sets_test::FailingCalls calls([failing](int call) { return call == failing; });
            b = TextBuffer::create();
            if (b == nullptr) continue;  // the failure hit create
            ASSERT_TRUE(b->append("keep", 4));
            const bool grew = b->append(std::string(2000, 'z').c_str(), 2000);
            EXPECT_EQ(grew, calls.failures() == 0);
            if (!grew) {
                EXPECT_EQ(b->length(), 4u);
                EXPECT_STREQ(b->data(), "keep");
                EXPECT_EQ(b->capacity(), 1000u);
            }
        }
        TextBuffer::destroy(b);
    }
}

}  // namespace text_buffer_test
