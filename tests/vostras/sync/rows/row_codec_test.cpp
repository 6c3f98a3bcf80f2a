// The row codec: the image bytes of the edge cases as a table, a round trip
// over random schemas of every domain (measured length equal to the written
// one, both readers giving the values back), and the checked reader
// refusing every proper prefix of an image and every value one byte longer
// than its destination.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/sync/rows/row_values.h"
#include "utils/ut_row_scramble.h"
#include "vostras/sync/row_codec.h"

using sync_rows_test::RowCol;
using sync_rows_test::RowVal;

namespace {

// Two upper-case digits per byte, separated by single spaces; no bytes give an empty string. A
// failed encode_row, which returns no bytes, therefore differs from every expected image in the
// table.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The scrambler's byte for the k-th scrambled byte of an image.
uint8_t key_byte(int k) { return (uint8_t)(UT_ROW_SCRAMBLE_SEED + UT_ROW_SCRAMBLE_STEP * (k + 1)); }

// Only the field that the column's kind uses is set. The others stay at their defaults, which
// matters because RowVal equality compares all fields.
RowVal val_i(int64_t i) {
    RowVal v;
    v.i = i;
    return v;
}
RowVal val_u(uint64_t u) {
    RowVal v;
    v.u = u;
    return v;
}
RowVal val_text(const std::string& s) {
    RowVal v;
    v.bytes = s;
    return v;
}
RowVal val_null() {
    RowVal v;
    v.null = true;
    return v;
}
RowVal val_time(uint32_t minute) {
    RowVal v;
    v.stamp.minute = minute;
    return v;
}

struct ImageCase {
    const char* name;
    std::vector<RowCol> cols;
    std::vector<RowVal> vals;
    bool scramble;
    std::string bytes;  // the whole image, bit area first
};

TEST(RowCodec, EdgeCaseImages) {
    // An empty string is just its NUL, and 0 XOR the first key byte is the key byte itself. The
    // buffer holds two digits and the terminator.
    const std::string empty_scrambled = [] {
        char b[3];
        snprintf(b, sizeof b, "%02X", key_byte(0));
        return std::string(b);
    }();
    // Varints carry seven bits per byte, lowest first, with the top bit set while more follow: 128
    // is 80 01. Signed values store a sign bit in the bit area and the magnitude as a varint, so a
    // nullable -5 has null bit 0 and sign bit 1, giving 02, then 05. The most negative 16-bit
    // value has magnitude 32768 = 2 * 16384, hence 80 80 02. For the time, 1500 minutes leave 1500
    // % 1440 = 60, which is 3C.
    const ImageCase cases[] = {
        {"127 in one byte", {{21, false}}, {val_u(127)}, false, "7F"},
        {"128 in two", {{21, false}}, {val_u(128)}, false, "80 01"},
        {"all ones in five", {{21, false}}, {val_u(0xFFFFFFFF)}, false, "FF FF FF FF 0F"},
        {"-5 nullable 16-bit", {{1, true}}, {val_i(-5)}, false, "02 05"},
        {"NULL nullable 16-bit", {{1, true}}, {val_null()}, false, "01"},
        {"three nullable ints and a bit: B = 1",
         {{2, true}, {2, true}, {2, true}, {24, false}},
         {val_i(1), val_null(), val_i(-1), RowVal{}},
         false,
         // bits: null0 sign0 | null1 | null0 sign1 | bit 0
         "14 01 01"},
        {"empty string", {{8, false}}, {val_text("")}, false, "00"},
        {"empty string scrambled", {{8, false}}, {val_text("")}, true, empty_scrambled},
        {"abc unscrambled", {{7, false}}, {val_text("abc")}, false, "61 62 63 00"},
        {"25 hours of minutes as a time", {{14, false}}, {val_time(25 * 60)}, false, "00 3C"},
        {"most negative 64-bit value", {{20, false}}, {val_i(INT64_MIN)}, false,
         "01 80 80 80 80 80 80 80 80 80 01"},
        {"most negative 16-bit value", {{1, false}}, {val_i(INT16_MIN)}, false, "01 80 80 02"},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t measured = 0;
        const std::vector<uint8_t> image = sync_rows_test::encode_row(c.cols, c.vals, c.scramble, &measured);
        EXPECT_EQ(hex(image), c.bytes);
        EXPECT_EQ(measured, image.size());
    }
    std::vector<RowCol> four = {{2, true}, {2, true}, {2, true}, {24, false}};
    // The schema counts two bits for each nullable integer and one for the bit column, 7 in all. A
    // NULL integer writes no sign bit, so the row above uses only six of them: bits 2 and 4 are
    // set, giving 0x14.
    EXPECT_EQ(sync_rows_test::bits_of(four), 7u);
    EXPECT_EQ(RowBitAreaBytes(sync_rows_test::bits_of(four)), 1);
}

TEST(RowCodec, ScramblingCarriesOnFromValueToValue) {
    // Two strings and a UUID: one running byte over all of them, numbers
    // and the bit area untouched.
    std::vector<RowCol> cols = {{7, false}, {2, false}, {11, false}, {29, false}};
    RowVal uuid;
    uuid.bytes.assign(16, '\x11');
    std::vector<RowVal> vals = {val_text("ab"), val_i(-3), val_text("z"), uuid};
    const std::vector<uint8_t> image = sync_rows_test::encode_row(cols, vals, true);
    std::vector<uint8_t> want = {0x01};  // the sign bit of -3
    // The key index runs on across the values: 0 to 2 for the string and its NUL, 3 for the
    // binary's one byte, 4 to 19 for the UUID. The integer and the length byte in between do not
    // advance it.
    int k = 0;
    for (uint8_t b : {'a', 'b', '\0'}) want.push_back((uint8_t)(b ^ key_byte(k++)));
    want.push_back(0x03);
    want.push_back(0x01);  // the binary's length
    want.push_back((uint8_t)('z' ^ key_byte(k++)));
    for (int i = 0; i < 16; ++i) want.push_back((uint8_t)(0x11 ^ key_byte(k++)));
    EXPECT_EQ(hex(image), hex(want));
}

TEST(RowCodec, LongValueReferencesAreRecordedWithTheirOffsets) {
    uint8_t image[32];
    uint8_t list[8] = {};
    RowWriter w;
    // The image starts with one byte of bit area, and the offsets recorded in the list count from
    // the start of the image, that byte included.
    w.start(image, 1, true, nullptr, sizeof image);
    w.setReferenceList(list, 3);
    w.putString("xy", 2);
    w.putLongRefN(false, 0x01020304);
    // This value is NULL: it writes no bytes, adds no entry to the list and is not counted below.
    w.putLongRefN(true, 7);
    w.putLongRef(0xA0B0C0D0);
    EXPECT_EQ(w.referenceCount(), 2);
    // The two pointers select the vector's range constructor, so this prints four bytes. Offsets
    // are two bytes each, high byte first: 1 byte of bit area plus "xy" and its NUL puts the first
    // reference at 4, and the next follows its four bytes at 8.
    EXPECT_EQ(hex({list, list + 4}), "00 04 00 08");
    // References are stored high byte first and stay unscrambled even in a scrambled image.
    EXPECT_EQ(hex({image + 4, image + 12}), "01 02 03 04 A0 B0 C0 D0");
    // A list that is full records no more.
    w.start(image, 0, false);
    w.setReferenceList(list, 1);
    w.putLongRef(1);
    w.putLongRef(2);
    // The count started again with the new image and stops at the list's limit of one; the second
    // reference gets no entry.
    EXPECT_EQ(w.referenceCount(), 1);
}

TEST(RowCodec, NullIndicatorVector) {
    std::vector<RowCol> cols = {{2, true}, {8, true}, {20, true}};
    const std::vector<uint8_t> image = sync_rows_test::encode_row(cols, {val_null(), val_text("q"), val_null()}, true);
    // The two fillers differ from 0, so the checks below can tell a byte that start clears from
    // one it leaves alone.
    uint8_t nulls[2] = {0xFF, 0xAA};
    RowReader r;
    r.start(image.data(), RowBitAreaBytes(sync_rows_test::bits_of(cols)), true, nulls);
    EXPECT_EQ(nulls[0], 0);  // the first byte is cleared at start
    EXPECT_EQ(nulls[1], 0xAA);
    int32_t i = 99;
    char text[4];
    uint32_t n = 0;
    int64_t big = 5;
    // The index picks a bit of the vector independently of the column order: 9 is bit 1 of the
    // second byte, and 4 further down is bit 4 of the first, 0x10. Reading a NULL succeeds, sets
    // wasNull and leaves the destination as it was, here 99.
    EXPECT_TRUE(r.getInt32N(9, &i));
    EXPECT_TRUE(r.wasNull());
    EXPECT_EQ(i, 99);
    EXPECT_TRUE(r.getStringN(3, text, sizeof text, &n));
    EXPECT_FALSE(r.wasNull());
    EXPECT_STREQ(text, "q");
    EXPECT_TRUE(r.getInt64N(4, &big));
    EXPECT_EQ(nulls[0], 0x10);
    EXPECT_EQ(nulls[1], 0xAA | 0x02);
    EXPECT_FALSE(r.overrun());
}

TEST(RowCodec, KeyBoundsAndBits) {
    // The key-image bound of a 64-bit signed column holds the varint of
    // 2^63.
    EXPECT_EQ(RowKeyBound(COLUMN_DOMAIN_BIGINT), 10);
    // 2^63 needs 64 bits, and at seven bits a byte that makes ten bytes. A 16-bit magnitude of
    // 32768 needs 16 bits, hence the bound of 3 below.
    EXPECT_EQ(RowVarintSize((uint64_t)1 << 63), 10u);
    EXPECT_EQ(RowKeyBound(COLUMN_DOMAIN_SMALLINT), 3);
    EXPECT_EQ(RowKeyBound(COLUMN_DOMAIN_UNSIGNED_BIGINT), 10);
    // A domain without an upper limit answers -1, while a bit column answers 0 because its value
    // lives entirely in the bit area.
    EXPECT_EQ(RowKeyBound(COLUMN_DOMAIN_VARCHAR), -1);
    EXPECT_EQ(RowKeyBound(COLUMN_DOMAIN_BIT), 0);
    for (uint8_t d : sync_rows_test::all_domains()) {
        // These domains keep a bit of their own besides the null bit: a sign for 1, 2 and 20, the
        // value itself for 24.
        const bool own = d == 1 || d == 2 || d == 20 || d == 24;
        EXPECT_EQ(RowColumnBits(d, false), own ? 1u : 0u) << (int)d;
        EXPECT_EQ(RowColumnBits(d, true), own ? 2u : 1u) << (int)d;
        // Every value of a bounded domain fits its bound.
        const int bound = RowKeyBound(d);
        if (bound < 0) continue;
        // Seeding with the domain code makes the same values come up on every run.
        std::mt19937_64 rng(d);
        for (int k = 0; k < 50; ++k) {
            const std::vector<RowCol> cols = {{d, false}};
            const std::vector<uint8_t> image =
                sync_rows_test::encode_row(cols, {sync_rows_test::random_value(rng, cols[0], 0)}, true);
            const size_t bit_area = RowBitAreaBytes(sync_rows_test::bits_of(cols));
            // The bound covers the value's own bytes only, so the bit area is taken off first.
            EXPECT_LE(image.size() - bit_area, (size_t)bound) << (int)d;
        }
    }
}

// Decodes every column: the values, or fewer when a get failed.
std::vector<RowVal> decode(const std::vector<RowCol>& cols, const std::vector<uint8_t>& image, size_t length,
                           bool scramble, bool checked, const std::vector<size_t>& capacities) {
    const uint16_t b = RowBitAreaBytes(sync_rows_test::bits_of(cols));
    // The image alone in a block of its own, so a read past it shows.
    std::vector<uint8_t> copy(image.begin(), image.begin() + (ptrdiff_t)length);
    RowReader r;
    // Dividing by 8 and adding 1 gives room for the highest index at every column count; eight
    // columns get two bytes, of which the second stays unused.
    std::vector<uint8_t> nulls(cols.size() / 8 + 1);
    std::vector<RowVal> out;
    if (checked) {
        // A checked start can itself fail when the bytes do not even cover the bit area; no column
        // is decoded then.
        if (!r.startChecked(copy.data(), copy.data() + copy.size(), b, scramble, nulls.data())) return out;
    } else {
        r.start(copy.data(), b, scramble, nulls.data());
    }
    for (size_t k = 0; k < cols.size(); ++k) {
        RowVal v;
        // Stopping at the first failure makes the size of the result the index of the column that
        // failed, which the callers test.
        if (!sync_rows_test::get_value(r, cols[k], (uint32_t)k, &v, capacities[k])) break;
        out.push_back(v);
    }
    return out;
}

TEST(RowCodec, RoundTripOverRandomSchemas) {
    std::mt19937_64 rng(20240601);
    const int rounds = testing_util::loop_count(400, 20000);
    for (int round = 0; round < rounds; ++round) {
        const std::vector<RowCol> cols = sync_rows_test::random_schema(rng, 12);
        const bool scramble = rng() % 2 != 0;
        // Now and then values of 64 KiB.
        const size_t max_bytes = round % 10 == 0 ? 65536 : 300;
        std::vector<RowVal> vals;
        std::vector<size_t> exact;
        for (const RowCol& c : cols) {
            vals.push_back(sync_rows_test::random_value(rng, c, max_bytes));
            exact.push_back(sync_rows_test::needed_capacity(c, vals.back()));
        }
        uint32_t measured = 0;
        const std::vector<uint8_t> image = sync_rows_test::encode_row(cols, vals, scramble, &measured);
        ASSERT_EQ(measured, image.size()) << "round " << round;
        // Values read back, without and with checking, into destinations
        // of exactly their size.
        std::vector<RowVal> want = vals;
        for (size_t k = 0; k < cols.size(); ++k) {
            // The image keeps only the minute of the day, so the expected value is reduced in the
            // same way: 1500 would read back as 60.
            if (RowKindOf(cols[k].domain) == RowValueKind::TIME) want[k].stamp.minute %= 1440;
        }
        EXPECT_EQ(decode(cols, image, image.size(), scramble, false, exact), want) << "round " << round;
        EXPECT_EQ(decode(cols, image, image.size(), scramble, true, exact), want) << "round " << round;
        // The checked reader refuses every proper prefix: some value fails.
        if (image.size() <= 2000) {
            for (size_t cut = 0; cut < image.size(); ++cut) {
                EXPECT_LT(decode(cols, image, cut, scramble, true, exact).size(), cols.size())
                    << "round " << round << " cut " << cut;
            }
        }
        // Each byte value one byte longer than its destination is refused,
        // and the values before it are read.
        for (size_t k = 0; k < cols.size(); ++k) {
            // Values without a byte destination have no capacity to shorten, and a NULL writes
            // nothing into its destination.
            if (exact[k] == 0 || vals[k].null) continue;
            std::vector<size_t> tight = exact;
            tight[k] = exact[k] - 1;
            // The result holds exactly the k columns before the tight one. For a text "q", the
            // exact capacity is 2 with the NUL, and 1 must be refused.
            EXPECT_EQ(decode(cols, image, image.size(), scramble, true, tight).size(), k) << "round " << round;
        }
    }
}

TEST(RowCodec, CopyValueRescramblesAndSkips) {
    std::mt19937_64 rng(77);
    for (int round = 0; round < 200; ++round) {
        const std::vector<RowCol> cols = sync_rows_test::random_schema(rng, 10);
        std::vector<RowVal> vals;
        for (const RowCol& c : cols) vals.push_back(sync_rows_test::random_value(rng, c, 100));
        // The two flags are drawn separately, so the copy is tried in all four combinations of
        // scrambled and plain.
        const bool in_scrambled = rng() % 2 != 0, out_scrambled = rng() % 2 != 0;
        const std::vector<uint8_t> image = sync_rows_test::encode_row(cols, vals, in_scrambled);
        const std::vector<uint8_t> want = sync_rows_test::encode_row(cols, vals, out_scrambled);
        const uint16_t b = RowBitAreaBytes(sync_rows_test::bits_of(cols));
        // The 16 spare bytes let a copy that comes out too long finish and show up as a difference
        // in length, and the filler makes unwritten bytes visible.
        std::vector<uint8_t> copy(want.size() + 16, 0xEE);
        RowReader r;
        ASSERT_TRUE(r.startChecked(image.data(), image.data() + image.size(), b, in_scrambled));
        RowWriter w;
        w.start(copy.data(), b, out_scrambled, nullptr, copy.size());
        for (const RowCol& c : cols) ASSERT_TRUE(RowCopyValue(&r, &w, c.domain, c.nullable));
        // The reader must have consumed the whole image, so no value was left partly read.
        EXPECT_EQ(r.position(), image.data() + image.size());
        copy.resize(w.length());
        EXPECT_EQ(copy, want) << "round " << round;
        // Passing over the values reads the same bytes.
        ASSERT_TRUE(r.startChecked(image.data(), image.data() + image.size(), b, in_scrambled));
        for (const RowCol& c : cols) ASSERT_TRUE(RowCopyValue(&r, nullptr, c.domain, c.nullable));
        EXPECT_EQ(r.position(), image.data() + image.size());
    }
}

TEST(RowCodec, CheckedReaderRefusesMalformedValues) {
    struct Case {
        const char* name;
        RowCol col;
        std::vector<uint8_t> bytes;  // bit area included
    };
    // In the first case, 81 80 02 is 1 + 2 * 16384 = 32769, one above the largest magnitude a
    // negative 16-bit value may have; 32768 itself is allowed only with the sign bit set. 80 02 is
    // 2 * 128 = 256, too large for eight bits. The binary announces five bytes and has two; the
    // decimal announces four pairs, which take 4 + 2 = 6 bytes, and has three.
    const Case cases[] = {
        {"16-bit magnitude above 32768", {1, false}, {0x01, 0x81, 0x80, 0x02}},
        {"16-bit positive 32768", {1, false}, {0x00, 0x80, 0x80, 0x02}},
        {"32-bit varint of six bytes", {21, false}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"32-bit varint above 2^32", {21, false}, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}},
        {"64-bit varint of eleven bytes",
         {23, false},
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"64-bit tenth byte above 1", {23, false}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}},
        {"64-bit positive 2^63", {20, false}, {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"8-bit value 256", {19, false}, {0x80, 0x02}},
        {"text without NUL", {8, false}, {'a', 'b'}},
        {"binary longer than the bytes", {11, false}, {0x05, 1, 2}},
        {"decimal longer than the bytes", {3, false}, {0x04, 0x40, 1}},
        {"bit area missing", {24, false}, {}},
        {"UUID cut", {29, false}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<RowCol> cols = {c.col};
        // A capacity of 1000 is ample for each of these values, so the refusal comes from the
        // image and not from a short destination.
        EXPECT_TRUE(decode(cols, c.bytes, c.bytes.size(), false, true, {1000}).empty());
    }
}

}  // namespace
