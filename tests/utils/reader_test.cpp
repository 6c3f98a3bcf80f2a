// The bounded reader and writer: every getter and putter at every length of a
// heap block of exactly the record's size, so that a read or write past it is
// caught by the sanitizer; a failure leaves the cursor where it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "utils/ut_reader.h"

namespace {

// Bytes in a heap block of exactly their size.
class ExactBlock {
public:
    // The block is a copy, so the vector may be a temporary. An empty vector still gets one byte
    // of heap, which gives data() an address to return while size() stays 0; null data has its own
    // test further down.
    explicit ExactBlock(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
        data_ = static_cast<uint8_t*>(malloc(size_ ? size_ : 1));
        if (size_) memcpy(data_, bytes.data(), size_);
    }
    ~ExactBlock() { free(data_); }
    // The destructor frees the block, so a reader, writer or view made from this pointer must not
    // be used after the ExactBlock is gone.
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_;
    size_t size_;
};

// One byte longer than the widest number, and no two bytes are equal, so a swapped or shifted byte
// changes the value.
const std::vector<uint8_t> k_bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

struct NumberCase {
    const char* name;
    size_t width;
    // Wraps one getter and widens its result to 64 bits, so that a single loop can compare numbers
    // of every width.
    std::function<bool(ut_reader&, uint64_t*)> get;
    uint64_t expected;  // of the bytes 01 02 03 ...
};

// The narrow rows read into a local of the getter's own type first. The i32le row goes through
// uint32_t because a negative int32_t widened directly would fill the upper half with ones.
const NumberCase k_numbers[] = {
    {"u8", 1, [](ut_reader& r, uint64_t* v) { uint8_t x = 0; bool ok = r.u8(&x); *v = x; return ok; }, 0x01},
    {"u16be", 2, [](ut_reader& r, uint64_t* v) { uint16_t x = 0; bool ok = r.u16be(&x); *v = x; return ok; }, 0x0102},
    {"u16le", 2, [](ut_reader& r, uint64_t* v) { uint16_t x = 0; bool ok = r.u16le(&x); *v = x; return ok; }, 0x0201},
    {"u32be", 4, [](ut_reader& r, uint64_t* v) { uint32_t x = 0; bool ok = r.u32be(&x); *v = x; return ok; },
     0x01020304},
    {"u32le", 4, [](ut_reader& r, uint64_t* v) { uint32_t x = 0; bool ok = r.u32le(&x); *v = x; return ok; },
     0x04030201},
    {"u64be", 8, [](ut_reader& r, uint64_t* v) { return r.u64be(v); }, 0x0102030405060708ull},
    {"u64le", 8, [](ut_reader& r, uint64_t* v) { return r.u64le(v); }, 0x0807060504030201ull},
    {"i32le", 4, [](ut_reader& r, uint64_t* v) { int32_t x = 0; bool ok = r.i32le(&x); *v = (uint32_t)x; return ok; },
     0x04030201},
};

// Each getter runs over 0 bytes up to its full width. For u32be, lengths 0 to 3 must fail and
// length 4 must give 0x01020304.
TEST(Reader, NumbersNeedTheirWholeWidthAtEveryLength) {
    for (const auto& c : k_numbers) {
        for (size_t n = 0; n <= c.width; ++n) {
            SCOPED_TRACE(std::string(c.name) + " over " + std::to_string(n) + " bytes");
            ExactBlock block(std::vector<uint8_t>(k_bytes.begin(), k_bytes.begin() + n));
            ut_reader r(block.data(), block.size());
            uint64_t value = 0xDEAD;
            bool ok = c.get(r, &value);
            EXPECT_EQ(ok, n == c.width);
            // The value is checked only after success: most of the wrappers store their local into
            // it even when the getter failed.
            if (ok) {
                EXPECT_EQ(value, c.expected);
                EXPECT_TRUE(r.empty());
                EXPECT_EQ(r.offset(), c.width);
            } else {
                // A failed getter takes nothing, not even the bytes that were there, so a caller
                // can still try a shorter read.
                EXPECT_EQ(r.left(), n);
                EXPECT_EQ(r.offset(), 0u);
            }
        }
    }
}

// Nine bytes less the two skipped leave seven, so each request for eight must fail and leave all
// seven. The rest is then handed out in turn: 03 04 as a view, 05 06 07 as a sub-reader, 08 09 as
// a copy.
TEST(Reader, SpansFailWithoutMovingWhenTooFewBytesRemain) {
    ExactBlock block(k_bytes);
    ut_reader r(block.data(), block.size());
    ASSERT_TRUE(r.skip(2));
    const uint8_t* view = nullptr;
    EXPECT_FALSE(r.bytes(8, &view));
    EXPECT_FALSE(r.skip(8));
    uint8_t copy[9];
    EXPECT_FALSE(r.copy(copy, 8));
    ut_reader part;
    EXPECT_FALSE(r.sub(8, &part));
    EXPECT_EQ(r.left(), 7u);
    EXPECT_FALSE(r.skip(SIZE_MAX));  // a huge outside length is only compared

    ASSERT_TRUE(r.bytes(2, &view));
    // The view points into the block itself and is not a copy, so it lives only as long as the
    // block.
    EXPECT_EQ(view, block.data() + 2);
    ASSERT_TRUE(r.sub(3, &part));
    EXPECT_EQ(part.left(), 3u);
    // The sub-reader starts where its parent stood, at offset 4, and the parent has moved past all
    // three bytes.
    EXPECT_EQ(part.position(), block.data() + 4);
    ASSERT_TRUE(r.copy(copy, 2));
    EXPECT_EQ(copy[0], 0x08);
    EXPECT_TRUE(r.empty());
    // Skipping nothing succeeds even at the end; only a length greater than what is left is
    // refused.
    EXPECT_TRUE(r.skip(0));

    uint8_t x;
    ASSERT_TRUE(part.skip(3));
    EXPECT_FALSE(part.u8(&x));  // the part ends before its parent does
}

// The first try fails on length (five bytes wanted, four there), the second on its last character.
// Neither moves the cursor, so the same bytes can then be matched in two pieces.
TEST(Reader, ExpectTakesOnlyAnExactMatch) {
    ExactBlock block(std::vector<uint8_t>{'S', 'T', 'R', 'M'});
    ut_reader r(block.data(), block.size());
    EXPECT_FALSE(r.expect("STRMB", 5));
    EXPECT_FALSE(r.expect("STRX", 4));
    EXPECT_EQ(r.offset(), 0u);
    EXPECT_TRUE(r.expect("ST", 2));
    EXPECT_TRUE(r.expect("RM", 2));
    EXPECT_TRUE(r.empty());
}

TEST(Reader, TextsEndAtTheirNulWithinBoundsAndLimit) {
    // The limit counts the characters without the NUL: "abc" passes with a max of 3, "abcd" does
    // not. Sources with a NUL inside are built with an explicit length, as a plain literal would
    // be cut at the first one.
    struct Case {
        std::string bytes;
        size_t max;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {std::string("abc\0", 4), 10, true, "abc"},
        {std::string("abc\0xyz", 7), 3, true, "abc"},
        {std::string("abcd\0", 5), 3, false, ""},  // longer than max
        {"abc", 10, false, ""},                     // no NUL before the end
        {std::string("\0", 1), 0, true, ""},
        {"", 5, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        ExactBlock block(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        ut_reader r(block.data(), block.size());
        const char* text = nullptr;
        size_t length = 99;
        bool ok = r.cstring(c.max, &text, &length);
        ASSERT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(std::string(text, length), c.text);
            // The cursor ends behind the NUL, one more than the text length: after "abc" it stands
            // at 4, and in the second case "xyz" is still unread.
            EXPECT_EQ(r.offset(), c.text.size() + 1);
        } else {
            EXPECT_EQ(r.offset(), 0u);
        }
    }
}

// Codes and process ids are signed on the wire: all-ones bytes are -1, and a
// value written reads back with its sign.
TEST(Reader, SignedFieldsKeepTheirSign) {
    // The second group is little-endian, so 94 FE FF FF is 0xFFFFFE94, which is 0x16C below 2^32
    // and therefore -364.
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x94, 0xFE, 0xFF, 0xFF};
    ExactBlock block(bytes);
    ut_reader r(block.data(), block.size());
    int32_t a = 0, b = 0;
    ASSERT_TRUE(r.i32le(&a) && r.i32le(&b));
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -364);

    uint8_t out[4];
    // The buffer has room for one number. The second put must fail and leave the first one whole,
    // which the read back shows.
    ut_writer w(out, sizeof out);
    ASSERT_TRUE(w.i32le(-308));
    EXPECT_FALSE(w.i32le(1));
    ut_reader back(out, sizeof out);
    int32_t c = 0;
    ASSERT_TRUE(back.i32le(&c));
    EXPECT_EQ(c, -308);
}

TEST(Reader, NullDataIsEmpty) {
    // The length given with a null pointer is ignored; otherwise the reader would count ten bytes
    // that do not exist.
    ut_reader r(nullptr, 10);
    uint8_t x;
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.u8(&x));
}

TEST(Writer, PuttersFailWithoutWritingWhenTheBufferIsFull) {
    struct Case {
        const char* name;
        size_t width;
        std::function<bool(ut_writer&)> put;
        std::vector<uint8_t> expected;
    };
    // The width is what the putter writes in total. The cstring row takes two of the six
    // characters and adds the NUL, so it needs three bytes.
    const Case cases[] = {
        {"u8", 1, [](ut_writer& w) { return w.u8(0x01); }, {0x01}},
        {"u16be", 2, [](ut_writer& w) { return w.u16be(0x0102); }, {0x01, 0x02}},
        {"u16le", 2, [](ut_writer& w) { return w.u16le(0x0102); }, {0x02, 0x01}},
        {"u32be", 4, [](ut_writer& w) { return w.u32be(0x01020304); }, {1, 2, 3, 4}},
        {"u32le", 4, [](ut_writer& w) { return w.u32le(0x01020304); }, {4, 3, 2, 1}},
        {"u64be", 8, [](ut_writer& w) { return w.u64be(0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"u64le", 8, [](ut_writer& w) { return w.u64le(0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"i32le", 4, [](ut_writer& w) { return w.i32le(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"bytes", 3, [](ut_writer& w) { return w.bytes("xyz", 3); }, {'x', 'y', 'z'}},
        {"zeros", 2, [](ut_writer& w) { return w.zeros(2); }, {0, 0}},
        {"cstring", 3, [](ut_writer& w) { return w.cstring("abcdef", 2); }, {'a', 'b', 0}},
    };
    for (const auto& c : cases) {
        for (size_t n = 0; n <= c.width; ++n) {
            SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(n) + " bytes");
            // The 0xEE filling differs from every expected byte value, so even a partial write by
            // a failing putter shows up.
            ExactBlock block(std::vector<uint8_t>(n, 0xEE));
            ut_writer w(block.data(), block.size());
            bool ok = c.put(w);
            ASSERT_EQ(ok, n == c.width);
            if (ok) {
                EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + n), c.expected);
                EXPECT_EQ(w.left(), 0u);
            } else {
                EXPECT_EQ(w.written(), 0u);
                EXPECT_EQ(std::vector<uint8_t>(block.data(), block.data() + n), std::vector<uint8_t>(n, 0xEE));
            }
        }
    }
}

TEST(Writer, WhatIsWrittenReadsBack) {
    // The values take 1 + 2 + 4 + 8 bytes and the text 3 + 1, which is 19 of the 32. The && chain
    // runs from left to right, so the reads below must keep the same order.
    uint8_t buffer[32];
    ut_writer w(buffer, sizeof buffer);
    ASSERT_TRUE(w.u8(27) && w.u16be(0xBEEF) && w.u32le(0xCAFEF00D) && w.u64be(0x1122334455667788ull) &&
                w.cstring("srv", 3));
    // The reader gets only the written part and not the whole buffer, so that empty() at the end
    // proves both sides agree on every width.
    ut_reader r(buffer, w.written());
    uint8_t a;
    uint16_t b;
    uint32_t c;
    uint64_t d;
    const char* text;
    size_t length;
    ASSERT_TRUE(r.u8(&a) && r.u16be(&b) && r.u32le(&c) && r.u64be(&d) && r.cstring(10, &text, &length));
    EXPECT_EQ(a, 27);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0xCAFEF00Du);
    EXPECT_EQ(d, 0x1122334455667788ull);
    EXPECT_STREQ(text, "srv");
    EXPECT_TRUE(r.empty());
}

}  // namespace
