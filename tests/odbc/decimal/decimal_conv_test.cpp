// Conversions of decimal records as tables and round trips: integers at their
// limits and at random, the range checks, packed decimal both ways (sign
// nibbles, odd and even scales, the pad nibble, the overflow flag) with a
// round trip over every precision to 38 and every scale, parsing and the
// checked parse, the digit counts, formatting, and doubles.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "odbc/odbc_decimal.h"
#include "tests/odbc/decimal/decimal_test_util.h"
#include "tests/support/test_util.h"

namespace {

using dectest::Bytes;
using dectest::dec;
using dectest::show;

using dectest::kInvalid;
using dectest::kZero;

// ---- Integers ----

TEST(DecimalIntegers, FromIntegersAtTheLimits) {
    uint8_t d[kDecimalMaxBytes];
    // The magnitude 2147483648 is one more than INT32_MAX, so it cannot be formed by negating
    // within the type. Its pairs 21 47 48 36 48 differ from those of INT32_MAX only in the lowest.
    decimal_from_int32(INT32_MIN, d, 10);
    EXPECT_EQ(show(d), show(Bytes{5, 0x40, 48, 36, 48, 47, 21}));
    decimal_from_int32(0, d, 10);
    EXPECT_EQ(show(d), show(kZero));
    decimal_from_int32(INT32_MAX, d, 10);
    EXPECT_EQ(show(d), show(Bytes{5, 0xC0, 47, 36, 48, 47, 21}));
    decimal_from_uint32(UINT32_MAX, d, 10);
    EXPECT_EQ(show(d), show(Bytes{5, 0xC0, 95, 72, 96, 94, 42}));
    decimal_from_int64(INT64_MIN, d, 19);
    EXPECT_EQ(show(d), show(Bytes{10, 0x40, 8, 58, 77, 54, 68, 3, 72, 33, 22, 9}));
    decimal_from_int64(INT64_MAX, d, 19);
    EXPECT_EQ(show(d), show(Bytes{10, 0xC0, 7, 58, 77, 54, 68, 3, 72, 33, 22, 9}));
    decimal_from_uint64(UINT64_MAX, d, 20);
    EXPECT_EQ(show(d), show(Bytes{10, 0xC0, 15, 16, 55, 9, 37, 7, 44, 67, 44, 18}));
    // 1000 is 10 00 in pairs. The zero pair is dropped and the exponent rises by one instead, as
    // the normaliser does it.
    decimal_from_uint32(1000, d, 10);
    EXPECT_EQ(show(d), show(Bytes{1, 0xC1, 10}));
    // A precision below the value's cuts its low pairs, toward zero.
    decimal_from_int64_pairs(-123456789, d, 2);
    // The pairs are 1 23 45 67 89 and the top two stay. The leading pair counts as a whole even
    // with one digit, so three digits survive here and not four.
    EXPECT_EQ(dectest::text_of(d), "-123000000");
    decimal_from_int32_pairs(-5, d, 0);
    EXPECT_EQ(show(d), show(kZero));
}

// Too many integer pairs give 0: more than five for 32 bits, more than ten for 64. This is a limit
// on pairs, not on the type's range, so 1e19 with its ten pairs passes and wraps to 10^19 - 2^64 =
// -8446744073709551616. A caller that needs the exact integer has to ask the matching range check
// first.
TEST(DecimalIntegers, ToIntegersTruncateTowardZero) {
    struct Case {
        const char* text;
        int32_t i32;
        int64_t i64;
    } cases[] = {
        {"-12.7", -12, -12},
        {"12.7", 12, 12},
        {"0.999", 0, 0},
        {"10000000000", 0, 10000000000},  // 1e10: six integer pairs
        {"-2147483648", INT32_MIN, INT32_MIN},
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775807.9", 0, INT64_MAX},
        {"1e20", 0, 0},  // eleven integer pairs
        {"1e19", 0, static_cast<int64_t>(10000000000000000000ULL)},  // wraps: within the pair limit, not the type
        {"1e8", 100000000, 100000000},  // implied zero pairs
    };
    for (const auto& c : cases) {
        const Bytes d = dec(c.text);
        EXPECT_EQ(decimal_to_int32(d.data()), c.i32) << c.text;
        EXPECT_EQ(decimal_to_int64(d.data()), c.i64) << c.text;
    }
    // An invalid record converts to 0 just like a real zero; the range checks, which refuse it,
    // tell the two apart.
    EXPECT_EQ(decimal_to_int32(kInvalid.data()), 0);
    EXPECT_EQ(decimal_to_int64(kZero.data()), 0);
}

// The checks look at the exact value and not at its integer part. 2147483647.5 does not fit int32
// although it truncates to INT32_MAX, and -0.5 does not fit an unsigned type although it truncates
// to 0.
TEST(DecimalIntegers, RangeChecks) {
    struct Case {
        const char* text;
        bool i32, u32, i64, u64;
    } cases[] = {
        {"0", true, true, true, true},
        {"99999999", true, true, true, true},
        {"2147483647", true, true, true, true},
        {"2147483647.5", false, true, true, true},
        {"2147483648", false, true, true, true},
        {"-2147483648", true, false, true, false},
        {"-2147483648.1", false, false, true, false},
        {"-2147483649", false, false, true, false},
        {"4294967295", false, true, true, true},
        {"4294967296", false, false, true, true},
        {"-0.5", true, false, true, false},
        {"-1", true, false, true, false},
        {"9223372036854775807", false, false, true, true},
        {"9223372036854775808", false, false, false, true},
        {"-9223372036854775808", false, false, true, false},
        {"-9223372036854775809", false, false, false, false},
        {"18446744073709551615", false, false, false, true},
        {"18446744073709551616", false, false, false, false},
        {"1e40", false, false, false, false},
    };
    for (const auto& c : cases) {
        const Bytes d = dec(c.text);
        EXPECT_EQ(decimal_fits_int32(d.data()), c.i32) << c.text;
        EXPECT_EQ(decimal_fits_uint32(d.data()), c.u32) << c.text;
        EXPECT_EQ(decimal_fits_int64(d.data()), c.i64) << c.text;
        EXPECT_EQ(decimal_fits_uint64(d.data()), c.u64) << c.text;
    }
    EXPECT_FALSE(decimal_fits_int32(kInvalid.data()));
    EXPECT_FALSE(decimal_fits_uint64(kInvalid.data()));
}

TEST(DecimalIntegers, RoundTripsAtTheLimitsAndAtRandom) {
    // The last two values are the extremes of pair use: eighteen nines fill nine pairs, while
    // 10^18 is the single pair 1 with nine implied zero pairs.
    std::vector<int64_t> values = {0, 1, -1, 99, 100, -100, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN,
                                   INT64_MAX - 1, INT64_MIN + 1, 999999999999999999, -1000000000000000000};
    // The fixed seed makes a failing run repeatable.
    std::mt19937_64 rng(27);
    const int n = testing_util::loop_count(2000, 200000);
    // Shifting by 0 to 63 bits spreads the values over all magnitudes; unshifted numbers would
    // nearly all have 18 or 19 digits.
    for (int i = 0; i < n; ++i) values.push_back(static_cast<int64_t>(rng() >> (rng() % 64)) * (rng() & 1 ? 1 : -1));
    uint8_t d[kDecimalMaxBytes];
    char want[32];
    for (int64_t v : values) {
        decimal_from_int64(v, d, 19);
        snprintf(want, sizeof want, "%" PRId64, v);
        // The expected text comes from snprintf, so the conversion and the formatter are not
        // merely checked against each other.
        ASSERT_EQ(dectest::text_of(d), want);
        ASSERT_TRUE(decimal_fits_int64(d)) << v;
        ASSERT_EQ(decimal_to_int64(d), v);
        const bool in32 = v >= INT32_MIN && v <= INT32_MAX;
        ASSERT_EQ(decimal_fits_int32(d), in32) << v;
        if (in32) {
            ASSERT_EQ(decimal_to_int32(d), v);
            uint8_t d32[kDecimalMaxBytes];
            decimal_from_int32(static_cast<int32_t>(v), d32, 10);
            // The working precisions differ, 10 and 19 digits, but both hold the value in full, so
            // the records must agree byte for byte.
            ASSERT_EQ(show(d32), show(d));
        }
        // The product wraps modulo 2^64, so negative v reach the upper half: -1 becomes 2^64 - 2
        // and then UINT64_MAX.
        const uint64_t u = static_cast<uint64_t>(v) * 2 + 1;  // all of the unsigned range
        decimal_from_uint64(u, d, 20);
        snprintf(want, sizeof want, "%" PRIu64, u);
        ASSERT_EQ(dectest::text_of(d), want);
        ASSERT_TRUE(decimal_fits_uint64(d));
        // Values above INT64_MAX come back wrapped to negative numbers, and the cast to unsigned
        // restores them.
        ASSERT_EQ(static_cast<uint64_t>(decimal_to_int64(d)), u);
        ASSERT_EQ(decimal_fits_uint32(d), u <= UINT32_MAX) << u;
    }
}

// ---- Packed decimal ----

TEST(DecimalBcd, Reading) {
    // Packed decimal holds two digits a byte, highest first, with the sign in the last low nibble:
    // C and F are plus, D is minus, and A and B are refused here. An even scale matches the
    // record's pairs, as in 1 23 . 45. An odd one shifts every digit by half a pair, so 12.345 is
    // stored as 12 . 34 50.
    struct Case {
        Bytes bcd;
        // The scale may lie outside 0 to p. It only moves the exponent, so s 200 falls below the
        // lowest exponent and reads as zero with success, while s -250 passes the highest and
        // fails.
        int p, s;
        int result;
        const char* text;  // "?" invalid
    } cases[] = {
        {{0x12, 0x34, 0x5C}, 5, 2, 1, "123.45"},
        {{0x12, 0x34, 0x5F}, 5, 2, 1, "123.45"},
        {{0x12, 0x34, 0x5D}, 5, 2, 1, "-123.45"},
        {{0x12, 0x34, 0x5A}, 5, 2, 0, "?"},
        {{0x12, 0x34, 0x5B}, 5, 2, 0, "?"},
        {{0x12, 0x34, 0x5C}, 5, 3, 1, "12.345"},
        {{0x12, 0x34, 0x5C}, 5, 0, 1, "12345"},
        {{0x12, 0x34, 0x5C}, 5, 5, 1, ".12345"},
        {{0x12, 0x34, 0x5C}, 5, -1, 1, "123450"},
        {{0x12, 0x34, 0x5C}, 5, -2, 1, "1234500"},
        {{0x01, 0x23, 0x4C}, 4, 1, 1, "123.4"},  // even p: a pad nibble first
        {{0x51, 0x23, 0x4C}, 4, 1, 1, "5123.4"},  // the pad is read as a digit like the others
        {{0x00, 0x00, 0x0D}, 5, 2, 1, "0"},  // negative zero is zero
        {{0x0C}, 0, 0, 1, "0"},
        {{0x9D}, 1, 0, 1, "-9"},
        {{0x1A, 0x3C}, 3, 0, 0, "?"},  // a digit nibble above 9
        {{0x12, 0x34, 0x5C}, 5, 200, 1, "0"},  // below exponent 1
        {{0x12, 0x34, 0x5C}, 5, -250, 0, "?"},  // beyond exponent 127
    };
    for (const auto& c : cases) {
        uint8_t d[kDecimalMaxBytes];
        EXPECT_EQ(decimal_from_bcd(c.bcd.data(), c.p, c.s, d, 38), c.result) << show(c.bcd);
        // The record is checked in the failing rows too: a result of 0 comes with an invalid
        // record, not with an untouched buffer.
        EXPECT_EQ(std::string(c.text) == "?" ? show(kInvalid) : show(dec(c.text)), show(d)) << show(c.bcd) << " s " << c.s;
    }
    uint8_t d[kDecimalMaxBytes];
    const uint8_t byte = 0x0C;
    // A number of 256 digits would take 129 bytes and only one is there, so the precision has to
    // be refused before any digit is read.
    EXPECT_EQ(decimal_from_bcd(&byte, 256, 0, d, 38), 0);
    EXPECT_EQ(decimal_from_bcd(&byte, -1, 0, d, 38), 0);
    // A precision below the digits cuts toward zero.
    const Bytes long_bcd = {0x12, 0x34, 0x56, 0x7C};
    // Losing low digits is no failure: 1 23 45 67 keeps 1 23, and the result is still 1.
    EXPECT_EQ(decimal_from_bcd_pairs(long_bcd.data(), 7, 0, d, 2), 1);
    EXPECT_EQ(dectest::text_of(d), "1230000");
}

// A result of 0 does not mean that nothing was written. 1234.5 as p 5, s 2 loses its top digit and
// leaves 234.50 in the buffer, so the caller must look at the result before using the bytes. Cut
// fraction digits are not reported, and the sign is the record's, which is why -0.001 becomes zero
// digits with a D.
TEST(DecimalBcd, Writing) {
    struct Case {
        const char* text;  // "?" invalid
        int p, s;
        Bytes bcd;
        int result;
    } cases[] = {
        {"123.456", 5, 2, {0x12, 0x34, 0x5C}, 1},
        {"1234.5", 5, 2, {0x23, 0x45, 0x0C}, 0},  // four integer digits, three allowed
        {"-123.45", 5, 2, {0x12, 0x34, 0x5D}, 1},
        {"0", 5, 2, {0x00, 0x00, 0x0C}, 1},
        {"?", 5, 2, {0x00, 0x00, 0x0C}, 0},  // invalid is no zero
        {"-0.001", 5, 2, {0x00, 0x00, 0x0D}, 1},  // cut to zero digits, sign kept
        {"12.3", 4, 1, {0x00, 0x12, 0x3C}, 1},
        {"1234.5", 4, 1, {0x12, 0x34, 0x5C}, 0},  // the extra digit lands in the pad
        {"999", 3, 0, {0x99, 0x9C}, 1},
        {"1000", 3, 0, {0x00, 0x0C}, 0},
        {"1234500", 5, -2, {0x12, 0x34, 0x5C}, 1},
        {"0.5", 0, 0, {0x0C}, 1},
        {"5", 0, 0, {0x5C}, 0},  // in the pad
        {"1e100", 38, 0, Bytes(20, 0), 0},
    };
    for (const auto& c : cases) {
        const Bytes d = std::string(c.text) == "?" ? kInvalid : dec(c.text);
        // Four bytes beyond the packed size hold a marker value that the later loop expects to
        // find unchanged.
        Bytes out(decimal_bcd_size(c.p) + 4, 0xEE);
        EXPECT_EQ(decimal_to_bcd(d.data(), out.data(), c.p, c.s), c.result) << c.text;
        Bytes want = c.bcd;
        // The row's twenty bytes are filled with one value, so the plus sign is set here. All 38
        // digits are zero because 1e100 has none below its leading 1.
        if (std::string(c.text) == "1e100") want.back() = 0x0C;
        EXPECT_EQ(show(Bytes(out.begin(), out.begin() + static_cast<long>(want.size()))), show(want)) << c.text;
        for (size_t i = want.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << c.text << ": written past p/2+1";
    }
    Bytes out(4, 0xEE);
    // Unlike an overflow, a refused precision writes nothing, which matters here because the
    // buffer has just four bytes.
    EXPECT_EQ(decimal_to_bcd(dec("1").data(), out.data(), 256, 0), 0);
    EXPECT_EQ(out[0], 0xEE);
}

// Working with p digits is enough for each scale, since p / 2 + 1 pairs hold p digits however they
// are aligned. At p 4 and s 1, for example, 1 23 . 40 needs three pairs.
TEST(DecimalBcd, RoundTripEveryPrecisionAndScale) {
    std::mt19937 rng(27);
    const int rounds = testing_util::loop_count(3, 50);
    for (int p = 1; p <= 38; ++p) {
        for (int s = 0; s <= p; ++s) {
            for (int r = 0; r < rounds; ++r) {
                // p digits (the pad of an even p stays 0), a sign, and a text of them.
                std::string digits;
                // The first round is all nines, the largest value of the precision; the others are
                // random.
                for (int i = 0; i < p; ++i) digits += static_cast<char>('0' + (r == 0 ? 9 : rng() % 10));
                const bool negative = rng() & 1;
                const Bytes bcd = dectest::bcd_of(digits, p, negative ? 0x0D : (rng() & 1 ? 0x0C : 0x0F));

                uint8_t d[kDecimalMaxBytes];
                ASSERT_EQ(decimal_from_bcd(bcd.data(), p, s, d, p), 1);
                // At s 0 the text ends in the point and at s = p it begins with it after the sign;
                // the parser takes both forms.
                std::string text = (negative ? "-" : "") + digits.substr(0, static_cast<size_t>(p - s)) + "." +
                                   digits.substr(static_cast<size_t>(p - s));
                ASSERT_EQ(show(d), show(dec(text.c_str()))) << text;

                Bytes back(bcd.size());
                ASSERT_EQ(decimal_to_bcd(d, back.data(), p, s), 1);
                Bytes want = bcd;
                const bool zero = digits.find_first_not_of('0') == std::string::npos;
                // The way back is not byte for byte. Plus is written as C even if it was read from
                // F, and a negative zero loses its sign on reading, so it also returns with C.
                want.back() = static_cast<uint8_t>((want.back() & 0xF0) | (negative && !zero ? 0x0D : 0x0C));
                ASSERT_EQ(show(back), show(want)) << "p " << p << " s " << s;
            }
        }
    }
}

// ---- Text ----

TEST(DecimalParse, Table) {
    // The return value is false only when the exponent is too high. Text without a number gives
    // zero and true, and even the used count is no proof of a digit, since a lone point counts 1.
    // An exponent mark without digits is left unread, so 1e uses one character.
    struct Case {
        std::string text;
        size_t length;  // 0: up to the NUL
        int pairs;
        bool ok;
        // The exponent limit applies to the lowest pair. 1e128 is 1 at 100^64 and would need
        // exponent 128, but 1.01e128 is 101 at 100^63, exponent 127, and fits. At the low end
        // 1.23e-125 is 12.3 at 100^-63, exponent 1, so the 3 is cut.
        std::string value;  // natural text, "?" invalid
        size_t used;
    } cases[] = {
        {"  -12.500e1 ", 12, 20, true, "-125", 11},
        {"1e", 2, 20, true, "1", 1},
        {"1e+", 0, 20, true, "1", 1},
        {"1E-2", 0, 20, true, ".01", 4},
        {"abc", 0, 20, true, "0", 0},
        {"", 0, 20, true, "0", 0},
        {"  -", 0, 20, true, "0", 3},
        {".", 0, 20, true, "0", 1},
        {"e5", 0, 20, true, "0", 0},  // no mantissa digit: no exponent either
        {"+.5", 0, 20, true, ".5", 3},
        {"-.5", 0, 20, true, "-.5", 3},
        {"12.", 0, 20, true, "12", 3},
        {"007.0100", 0, 20, true, "7.01", 8},
        {"-0.000", 0, 20, true, "0", 6},
        {"1234567", 4, 20, true, "1234", 4},  // the length ends the text
        {"12x", 0, 20, true, "12", 2},
        {"123456789", 0, 2, true, "123000000", 9},  // cut to two pairs when aligned
        {"12345678", 0, 2, true, "12340000", 8},
        {"1.99999", 0, 1, true, "1", 7},
        {"1e127", 0, 20, true, "1" + std::string(127, '0'), 5},
        {"1e128", 0, 20, false, "?", 5},  // the lowest pair would need exponent 128
        {"1.01e128", 0, 20, true, "101" + std::string(126, '0'), 8},
        {"1.5e254", 0, 20, false, "?", 7},
        {"1e-126", 0, 20, true, "." + std::string(125, '0') + "1", 6},
        {"1e-127", 0, 20, true, "0", 6},  // below exponent 1: cut
        {"1.23e-125", 0, 20, true, "." + std::string(124, '0') + "12", 9},
        {"1e99999999999999999999999999", 0, 20, false, "?", 28},  // the exponent saturates
        {"1e-99999999999999999999999999", 0, 20, true, "0", 29},
        {"0e99999999999999999999", 0, 20, true, "0", 22},
        {"5", 0, 0, true, "0", 1},  // P = 0 keeps nothing
    };
    for (const auto& c : cases) {
        uint8_t d[kDecimalMaxBytes];
        // Larger than the length of each text in the table, so a count that was never stored is
        // noticed.
        size_t used = 999;
        EXPECT_EQ(decimal_parse_pairs(c.text.c_str(), c.length, d, c.pairs, &used), c.ok) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(c.value == "?" ? show(kInvalid) : show(dec(c.value.c_str())), show(d)) << c.text;
        EXPECT_EQ(decimal_parse_pairs(c.text.c_str(), c.length, d, c.pairs, nullptr), c.ok) << c.text;
    }
}

// Stricter than the plain parse: a digit is required, and only blanks may surround the number. The
// value is rounded to s before the digit check, so 999.995 fails at p 5, s 2 as 1000.00. The
// record is written on failure as well, so callers must go by the return value and not by what d
// holds.
TEST(DecimalParse, Checked) {
    struct Case {
        const char* text;
        int p, s;
        bool ok;
        const char* value;  // natural text after the call, "?" invalid
    } cases[] = {
        {"123.45", 5, 2, true, "123.45"},
        {"  123.45  ", 5, 2, true, "123.45"},
        {"123.456", 5, 2, true, "123.46"},  // rounded to the scale
        {"-123.455", 5, 2, true, "-123.46"},
        {"999.995", 5, 2, false, "1000.00"},  // the carry needs a fourth integer digit
        {"999.995", 6, 2, true, "1000"},
        {"1234.5", 5, 2, false, "1234.5"},
        {"abc", 5, 2, false, "0"},
        {"", 5, 2, false, "0"},  // no digit: not a number
        {"-", 5, 2, false, "0"},
        {"12 x", 5, 2, false, "12"},
        {"1e3", 5, 0, true, "1000"},
        {"1e300", 38, 0, false, "?"},
        {"0.0001", 5, 2, true, "0"},
        {"0.005", 3, 2, true, ".01"},
    };
    for (const auto& c : cases) {
        uint8_t d[kDecimalMaxBytes];
        EXPECT_EQ(decimal_parse_checked(c.text, 0, d, c.p, c.s, 38), c.ok) << c.text;
        EXPECT_EQ(std::string(c.value) == "?" ? show(kInvalid) : show(dec(c.value)), show(d)) << c.text;
    }
    // Explicit length: what follows it is not looked at.
    uint8_t d[kDecimalMaxBytes];
    EXPECT_TRUE(decimal_parse_checked("42xyz", 2, d, 5, 0, 38));
    EXPECT_FALSE(decimal_parse_checked("42xyz", 3, d, 5, 0, 38));
}

// The held count covers only digits the record stores. 100 is the pair 1 with its zero pair
// dropped and counts 1, but 10 is the pair 10 and counts 2. A trailing zero after the point is not
// counted: 0.5 is stored as 50 and still has one digit and scale 1.
TEST(DecimalDigits, Counts) {
    struct Case {
        const char* text;  // "?" invalid
        int integer, integer_scale;
        int held, held_scale;
    } cases[] = {
        {"12345.678", 5, 3, 8, 3},
        {"0.05", 0, 2, 1, 2},
        {"0.5", 0, 1, 1, 1},
        {"-7", 1, 0, 1, 0},
        {"100", 3, 0, 1, 0},
        {"10", 2, 0, 2, 0},
        {"1e40", 41, 0, 1, 0},
        {"0", 0, 0, 0, 0},
        {"?", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Bytes d = std::string(c.text) == "?" ? kInvalid : dec(c.text);
        // The preset -1 shows that the scale is stored even for zero and invalid records.
        int scale = -1;
        EXPECT_EQ(decimal_integer_digits(d.data(), &scale), c.integer) << c.text;
        EXPECT_EQ(scale, c.integer_scale) << c.text;
        scale = -1;
        EXPECT_EQ(decimal_digit_count(d.data(), &scale), c.held) << c.text;
        EXPECT_EQ(scale, c.held_scale) << c.text;
    }
}

// A fraction of 0 shows the digits the value has; another number pads with zeros or cuts to that
// many. The width then shortens the fraction further, but integer digits are never dropped: if
// they do not fit, the exponent form is tried, and if that fails too the result is 0. A minus sign
// costs no digit there, as 1.23E19 and -1.23E19 at width 10 show.
TEST(DecimalFormatText, Table) {
    const std::string twenty = "12345678901234567890";
    struct Case {
        std::string value;  // "?" invalid
        int width, fraction;
        std::string text;  // "" for a result of 0
    } cases[] = {
        {"1234.5", 10, 0, "1234.5"},
        {"1234.5", 10, 3, "1234.500"},
        {"1234.5", 6, 3, "1234.5"},  // fraction cut to the width
        {"1234.5", 5, 3, "1234"},  // no room for the point and a digit
        {"1234.5", 4, 0, "1234"},
        {"1234.5", 3, 0, ""},
        {"0.05", 10, 0, ".05"},
        {"-0.5", 10, 0, "-.5"},
        {"-0.5", 2, 0, ""},  // no room for a fraction digit: only the sign
        {"0", 10, 2, "0.00"},
        {"0", 3, 2, "0.0"},
        {"0", 1, 2, "0"},
        {"0", 0, 0, ""},
        {"?", 10, 0, "?"},
        {"?", 0, 0, ""},
        {"1.999", 10, 1, "1.9"},  // cut, not rounded
        {"1e40", 50, 0, "1" + std::string(40, '0')},
        {"-1e-5", 10, 0, "-.00001"},
        {twenty, 10, 0, "1.23E19"},
        {twenty, 9, 0, "1.2E19"},
        {twenty, 8, 0, ""},
        {"-" + twenty, 10, 0, "-1.23E19"},
        {"1e20", 10, 0, "1E20"},  // one significant digit: no point
        {"1.5e120", 12, 0, "1.5E120"},
        {"123456789012", 11, 5, "1.234E11"},  // exponent form takes its own fraction digits
        {"-0.5", 1, 0, ""},  // only the sign would fit
        {"0.05", 1, 0, ""},
        {"-0.05", 2, 0, ""},
        {"-0.05", 3, 0, "-.0"},
    };
    for (const auto& c : cases) {
        const Bytes d = c.value == "?" ? kInvalid : dec(c.value.c_str());
        // The width does not count the closing NUL, hence the extra byte; the eight after it must
        // keep their marker.
        std::vector<char> buf(static_cast<size_t>(c.width) + 1 + 8, '#');
        const size_t n = decimal_format(d.data(), buf.data(), c.width, c.fraction);
        const std::string want = c.text;
        EXPECT_EQ(n, want.size()) << c.value << " width " << c.width;
        // With a result of 0 the buffer is not even terminated, so it must not be read as a
        // string.
        if (n > 0) {
            EXPECT_EQ(std::string(buf.data()), want) << c.value << " width " << c.width;
        } else {
            EXPECT_EQ(buf[0], '#') << "nothing written when nothing fits";
        }
        for (size_t i = static_cast<size_t>(c.width) + 1; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#');
    }
    char buf[16];
    EXPECT_EQ(decimal_format_natural(dec("-12.25").data(), buf, 15), 6u);
    EXPECT_STREQ(buf, "-12.25");
}

// ---- Doubles ----

TEST(DecimalDouble, FromDoubles) {
    // The double nearest to 0.1 is not exactly 0.1, yet the record is .1 even at 38 digits,
    // without the binary tail. Four digits mean 4 / 2 + 1 = 3 pairs, so 123456.789 keeps 12 34 56.
    // Too small a value becomes zero, while too large a one, NaN and the infinities become
    // invalid.
    struct Case {
        double value;
        int digits;
        const char* text;  // "?" invalid
    } cases[] = {
        {0.5, 38, ".5"},
        {-2.25, 38, "-2.25"},
        {0.1, 38, ".1"},
        {1e20, 38, "100000000000000000000"},
        {123456.789, 4, "123456"},
        {-0.0, 38, "0"},
        {1e-300, 38, "0"},
        {1e300, 38, "?"},
        {std::numeric_limits<double>::quiet_NaN(), 38, "?"},
        {std::numeric_limits<double>::infinity(), 38, "?"},
        {-std::numeric_limits<double>::infinity(), 38, "?"},
    };
    for (const auto& c : cases) {
        uint8_t d[kDecimalMaxBytes];
        decimal_from_double(c.value, d, c.digits);
        EXPECT_EQ(show(d), std::string(c.text) == "?" ? show(kInvalid) : show(dec(c.text))) << c.value;
    }
}

}  // namespace
