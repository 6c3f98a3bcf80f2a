// The growable buffer: its capacity rule at the sizes the tools meet,
// its edge cases, random sequences of every operation (parts of the buffer
// appended and inserted into itself among them) checked against
// std::string, and the fatal exit when memory or the 32-bit length runs out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/support/test_util.h"
#include "tests/vostras/nth_alloc.h"
#include "vostras/grow_buffer.h"

using vostras_test::NthAllocation;

namespace {

bool of_rounded_form(uint32_t capacity) { return (capacity + 2) % 16 == 0; }

std::string content(const GrowBuffer& b) { return std::string(b.data != nullptr ? b.data : "", (size_t)b.length); }

// Released at the end of every test, so ASan sees the block go back.
struct Buffer : GrowBuffer {
    Buffer() : GrowBuffer{} {}
    ~Buffer() { release(); }
};

TEST(GrowBuffer, SmallCapacitiesFollowTheRule) {
    struct Case {
        uint32_t capacity;
        size_t needed;
        uint32_t grown;
    };
    const Case cases[] = {
        {0, 1, 14}, {0, 14, 14}, {0, 15, 30}, {14, 15, 30}, {0, 30, 30}, {0, 31, 46}, {30, 31, 46},
        // A capacity set exactly by resize grows back onto the form.
        {5, 6, 14},
        // Then by half as much again, so a long buffer is not copied every
        // 16 bytes; a larger need is met at once.
        {46, 47, 78}, {100, 101, 158}, {1000, 1001, 1502}, {1000, 5000, 5006},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrowBuffer::grownCapacity(c.capacity, c.needed), c.grown) << c.capacity << " " << c.needed;
    }
    // However it grows, a capacity holds what is needed and keeps the form,
    // up to the largest the 32-bit length allows.
    for (size_t needed : {size_t{47}, size_t{1000}, size_t{1} << 20, (size_t)INT32_MAX + 1}) {
        for (uint32_t capacity : {14u, 46u, 1000u, 0x7FFFFFEEu}) {
            if (capacity >= needed) continue;
            const uint32_t grown = GrowBuffer::grownCapacity(capacity, needed);
            EXPECT_GE(grown, needed);
            EXPECT_TRUE(of_rounded_form(grown)) << grown;
        }
    }
}

TEST(GrowBuffer, EdgeCases) {
    {
        // A one-character text takes 14 bytes with its NUL; 13 more need 15.
        Buffer b;
        b.appendText("a");
        EXPECT_EQ(b.capacity, 14u);
        EXPECT_EQ(b.length, 1);
        EXPECT_EQ(b.data[1], '\0');
        b.appendText("bcdefghijklmn");
        EXPECT_EQ(b.capacity, 30u);
        EXPECT_STREQ(b.data, "abcdefghijklmn");
    }
    {
        Buffer b;
        b.terminate();
        EXPECT_EQ(b.capacity, 14u);
        EXPECT_EQ(b.length, 0);
        EXPECT_EQ(b.data[0], '\0');
    }
    {
        // Six bytes before five: eleven, and the byte after them untouched
        // (no NUL is stored).
        Buffer b;
        b.appendBytes(13, "12345ZZZZZZZZ");
        b.length = 5;
        b.insertText(0, "abcdef");
        EXPECT_EQ(content(b), "abcdef12345");
        EXPECT_EQ(b.data[11], 'Z');
        EXPECT_EQ(b.capacity, 14u);
    }
    {
        // Null texts change nothing; a position past the end appends.
        Buffer b;
        b.appendText(nullptr);
        b.insertText(0, nullptr);
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(b.capacity, 0u);
        b.appendBytes(3, "xyz");
        b.insertText(99, "!");
        b.insertText(1, "");
        EXPECT_EQ(content(b), "xyz!");
    }
    {
        // reserve hands out the end; the length is the caller's to move.
        Buffer b;
        b.appendChar('q');
        char* end = b.reserve(40);
        EXPECT_EQ(end, b.data + 1);
        EXPECT_EQ(b.length, 1);
        EXPECT_EQ(b.capacity, 46u);
        memcpy(end, "rst", 3);
        b.length += 3;
        EXPECT_EQ(content(b), "qrst");
    }
    {
        Buffer b;
        b.appendText("abcdefghij");
        b.resize(4);
        EXPECT_EQ(b.length, 4);
        EXPECT_EQ(b.capacity, 4u);
        EXPECT_EQ(content(b), "abcd");
        b.appendChar('e');
        EXPECT_EQ(b.capacity, 14u);
        EXPECT_EQ(content(b), "abcde");
        b.resize(0);
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(b.length, 0);
        EXPECT_EQ(b.capacity, 0u);
    }
}

// One random operation on the buffer and on the model; the resize that
// grows leaves bytes the model cannot know, so the test fills them.
void random_step(std::mt19937& rng, GrowBuffer& b, std::string& model, bool* exact_capacity) {
    std::uniform_int_distribution<int> pick(0, 99), small(0, 40);
    const std::string text(small(rng), (char)('a' + pick(rng) % 26));
    const int op = pick(rng);
    *exact_capacity = false;
    if (op < 25) {
        b.appendBytes(text.size(), text.data());
        model += text;
    } else if (op < 45) {
        b.appendText(text.c_str());
        model += text;
        ASSERT_EQ(b.data[b.length], '\0');
    } else if (op < 65) {
        const char c = (char)pick(rng);
        b.appendChar(c);
        model += c;
    } else if (op < 75) {
        const size_t at = std::uniform_int_distribution<size_t>(0, model.size())(rng);
        b.insertText(at, text.c_str());
        model.insert(at, text);
    } else if (op < 83) {
        b.terminate();
        ASSERT_EQ(b.data[b.length], '\0');
    } else if (op < 88) {
        char* end = b.reserve(text.size());
        ASSERT_EQ(end, b.data + b.length);
        memcpy(end, text.data(), text.size());
        b.length += (int32_t)text.size();
        model += text;
    } else if (op < 93) {
        // A part of the buffer itself, which moves when the buffer grows.
        const size_t from = std::uniform_int_distribution<size_t>(0, model.size())(rng);
        b.terminate();
        const std::string part(model.c_str() + from);
        if (op < 90) {
            b.appendBytes(model.size() - from, b.data + from);
            model += model.substr(from);
        } else if (op < 91) {
            b.appendText(b.data + from);
            model += part;
        } else {
            const size_t at = std::uniform_int_distribution<size_t>(0, model.size())(rng);
            b.insertText(at, b.data + from);
            model.insert(at, part);
        }
    } else {
        const size_t size = std::uniform_int_distribution<size_t>(0, model.size() + 20)(rng);
        b.resize(size);
        if (size > model.size()) memset(b.data + model.size(), '#', size - model.size());
        model.resize(size, '#');
        *exact_capacity = true;
    }
}

TEST(GrowBuffer, RandomSequencesMatchAString) {
    std::mt19937 rng(2024);
    const int sequences = testing_util::loop_count(200, 20000);
    for (int s = 0; s < sequences; ++s) {
        Buffer b;
        std::string model;
        for (int step = 0; step < 60; ++step) {
            bool exact = false;
            const uint32_t before = b.capacity;
            random_step(rng, b, model, &exact);
            if (HasFatalFailure()) return;
            ASSERT_EQ(content(b), model) << "sequence " << s << " step " << step;
            ASSERT_GE(b.capacity, (uint32_t)b.length);
            // Only resize leaves a capacity off the form.
            if (exact) {
                ASSERT_EQ(b.capacity, (uint32_t)b.length);
            } else if (b.capacity != before) {
                ASSERT_TRUE(of_rounded_form(b.capacity)) << b.capacity;
            }
        }
    }
}

TEST(GrowBufferDeathTest, ExhaustionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"first block",
         [] {
             NthAllocation fail(1);
             GrowBuffer b{};
             b.appendChar('x');
         }},
        {"growing block",
         [] {
             GrowBuffer b{};
             b.appendText("0123456789abc");
             NthAllocation fail(1);
             b.appendText("more than fourteen");
         }},
        {"resize",
         [] {
             NthAllocation fail(1);
             GrowBuffer b{};
             b.resize(100);
         }},
        // Past the 32-bit length no block is even asked for.
        {"length",
         [] {
             GrowBuffer b{};
             b.appendChar('x');
             static const char byte = 0;
             b.appendBytes(SIZE_MAX, &byte);
         }},
        {"insert length",
         [] {
             GrowBuffer b{};
             b.length = INT32_MAX;
             b.insertText(0, "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                c.run();
            },
            testing::ExitedWithCode(1), "Out of memory");
    }
}

}  // namespace
