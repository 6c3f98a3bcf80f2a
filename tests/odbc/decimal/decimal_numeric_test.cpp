// The ODBC numeric structure against packed decimal: the fixed cases, both
// paths (64-bit integers and decimal records), values that do not fit the
// other side (reported, never cut silently), a BCD buffer shorter than the
// structure's precision asks for, and round trips for 1 to 38 digits with
// negative scales, checked with unsigned __int128 arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_numeric.h"
#include "tests/odbc/decimal/decimal_test_util.h"
#include "tests/support/test_util.h"

namespace {

using dectest::bcd_of;
using dectest::Bytes;
using dectest::show;
using u128 = unsigned __int128;

// Builds the structure by hand so the tests control each byte. val is little-endian: 12345 is
// 0x3039, so val[0] becomes 0x39, val[1] 0x30 and the rest 0. A sign of 1 stands for plus and 0
// for minus.
SQL_NUMERIC_STRUCT numeric_of(int precision, int scale, int sign, u128 val) {
    SQL_NUMERIC_STRUCT n;
    n.precision = static_cast<SQLCHAR>(precision);
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = static_cast<SQLCHAR>(sign);
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) n.val[i] = static_cast<SQLCHAR>(val >> (8 * i));
    return n;
}

// Inverse of the val loop in numeric_of. It starts at the top byte and shifts it up as lower ones
// come in, so the result does not depend on the machine's byte order.
u128 val_of(const SQL_NUMERIC_STRUCT& n) {
    u128 v = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) v = v << 8 | n.val[i];
    return v;
}

// Streams and std::to_string have no overload for unsigned __int128, so failure messages and
// comparisons go through this text. The do-while makes zero come out as "0" instead of an empty
// string.
std::string digits_of(u128 v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// Exact up to n = 38, since 10^38 is below 2^128 (about 3.4 * 10^38). From 39 on the product wraps
// modulo 2^128, which one case of FromBcd relies on. For n of 0 the result is 1, so it can serve
// as a neutral factor.
u128 pow10(int n) {
    u128 v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

TEST(NumericStruct, ToBcd) {
    // bcd is the expected output even where result is 0: the low digits are still written and the
    // 0 reports the lost leading ones. A negative scale is multiplied in first, so 1234567 at
    // scale -3 becomes the ten digits 1234567000, which precision 10 holds and precision 9 cuts to
    // 234567000.
    struct Case {
        int precision, scale, sign;
        u128 val;
        Bytes bcd;
        int result;
    } cases[] = {
        {5, 2, 1, 12345, {0x12, 0x34, 0x5C}, 1},
        {5, 2, 0, 12345, {0x12, 0x34, 0x5D}, 1},
        {3, -2, 1, 5, {0x50, 0x0C}, 1},  // the digits 500 at scale 0
        {5, 0, 1, 0, {0x00, 0x00, 0x0C}, 1},
        {5, 0, 0, 0, {0x00, 0x00, 0x0D}, 1},
        {3, 0, 1, 12345, {0x34, 0x5C}, 0},  // leading digits do not fit: reported
        {4, 0, 1, 12345, {0x12, 0x34, 0x5C}, 0},  // the fifth digit only fits the pad
        {4, 0, 1, 2345, {0x02, 0x34, 0x5C}, 1},
        {20, 0, 1, static_cast<u128>(1) << 64, bcd_of("18446744073709551616", 20, 0x0C), 1},
        {19, 0, 1, static_cast<u128>(1) << 64, bcd_of("8446744073709551616", 19, 0x0C), 0},
        {38, 0, 0, pow10(38) - 1, bcd_of(std::string(38, '9'), 38, 0x0D), 1},
        {38, 0, 1, ~static_cast<u128>(0), bcd_of("340282366920938463463374607431768211455", 38, 0x0C), 0},  // pad
        {10, -3, 1, 1234567, bcd_of("1234567000", 10, 0x0C), 1},
        {9, -3, 1, 1234567, bcd_of("234567000", 9, 0x0C), 0},
        {0, 0, 1, 0, {0x0C}, 1},
        {0, 0, 1, 1, {0x1C}, 0},
    };
    for (const auto& c : cases) {
        const SQL_NUMERIC_STRUCT n = numeric_of(c.precision, c.scale, c.sign, c.val);
        // Eight spare bytes follow the expected length and are not announced in the call, so the
        // loop below can see a write past the end.
        Bytes out(c.bcd.size() + 8, 0xEE);
        EXPECT_EQ(odbc_numeric_to_bcd(&n, out.data(), c.bcd.size()), c.result) << digits_of(c.val) << " p " << c.precision;
        EXPECT_EQ(show(Bytes(out.begin(), out.begin() + static_cast<long>(c.bcd.size()))), show(c.bcd))
            << digits_of(c.val) << " p " << c.precision;
        for (size_t i = c.bcd.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the BCD";
    }
}

TEST(NumericStruct, ToBcdWritesOnlyTheRoomItIsGiven) {
    // The precision byte is the application's: 255 would ask for 128 bytes.
    for (int precision : {5, 38, 255}) {
        const SQL_NUMERIC_STRUCT n = numeric_of(precision, 0, 1, 42);
        // The buffer has exactly the size the precision asks for. The call with one byte less
        // comes first, while the fill is still whole: it must return 0 and leave all of it
        // untouched. The second call then succeeds, and its last byte 0x2C is the final digit of
        // 42 with the plus sign nibble.
        Bytes out(decimal_bcd_size(precision), 0xEE);
        EXPECT_EQ(odbc_numeric_to_bcd(&n, out.data(), out.size() - 1), 0);
        for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
        EXPECT_EQ(odbc_numeric_to_bcd(&n, out.data(), out.size()), 1);
        EXPECT_EQ(out.back(), 0x2C);
    }
}

TEST(NumericStruct, FromBcd) {
    SQL_NUMERIC_STRUCT n;
    // Starts as true so that the check for false proves the call wrote the flag.
    bool overflow = true;
    const Bytes bcd = {0x12, 0x34, 0x5D};
    EXPECT_EQ(odbc_bcd_to_numeric(bcd.data(), 5, 2, &n, &overflow), 1);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(n.precision, 5);
    EXPECT_EQ(n.scale, 2);
    EXPECT_EQ(n.sign, 0);
    // 12345 is 0x3039, stored low byte first, and the fourteen bytes above it must be cleared, not
    // left as they were.
    EXPECT_EQ(show(Bytes(n.val, n.val + 16)), show(Bytes{0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // 25 significant digits: through a decimal record, eleven bytes of val.
    const std::string d25 = "1234567890123456789012345";
    const Bytes b25 = bcd_of(d25, 25, 0x0C);
    EXPECT_EQ(odbc_bcd_to_numeric(b25.data(), 25, 0, &n, &overflow), 1);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(digits_of(val_of(n)), d25);
    EXPECT_EQ(n.val[10], 0x01);  // 0x1056e0f36a6443de2df79
    EXPECT_EQ(n.val[11], 0);

    // result and overflow are separate answers. Malformed packed decimal gives result 0 with
    // overflow false; well-formed digits too large for val give result 1 with overflow true. So a
    // caller has to look at both. The 39 nines expect the low 128 bits of the value, which
    // pow10(38) * 10 - 1 yields by wrapping the same way, while the two longest inputs expect a
    // val of zero.
    struct Case {
        Bytes bcd;
        int p;
        int result;
        bool overflow;
        std::string digits;
        int sign;
    } cases[] = {
        {{0x12, 0x34, 0x5A}, 5, 0, false, "0", 1},  // bad sign: sign 1, val zero
        {{0x1B, 0x34, 0x5C}, 5, 0, false, "0", 1},  // a digit nibble above 9
        {{0x00, 0x00, 0x0D}, 5, 1, false, "0", 0},
        {{0x91, 0x23, 0x4C}, 4, 1, false, "1234", 1},  // the pad is not read
        {bcd_of("9999999999999999999", 19, 0x0F), 19, 1, false, "9999999999999999999", 1},
        {bcd_of("10000000000000000000", 20, 0x0C), 20, 1, false, "10000000000000000000", 1},
        {bcd_of("340282366920938463463374607431768211455", 39, 0x0C), 39, 1, false,
         "340282366920938463463374607431768211455", 1},  // 2^128 - 1
        {bcd_of("340282366920938463463374607431768211456", 39, 0x0C), 39, 1, true, "0", 1},  // 2^128: low 16 bytes
        {bcd_of(std::string(39, '9'), 39, 0x0D), 39, 1, true, digits_of(pow10(38) * 10 - 1), 0},  // wraps as val does
        {bcd_of("1" + std::string(39, '0'), 40, 0x0D), 40, 1, true, "0", 0},  // beyond what a record holds
        {bcd_of("38" + std::string(146, '0'), 255, 0x0C), 255, 1, true, "0", 1},
    };
    for (const auto& c : cases) {
        // Preset to the opposite of the expected value, so a call that leaves the flag alone fails
        // in either direction, whatever the previous case left there.
        overflow = !c.overflow;
        EXPECT_EQ(odbc_bcd_to_numeric(c.bcd.data(), c.p, 0, &n, &overflow), c.result) << show(c.bcd);
        EXPECT_EQ(overflow, c.overflow) << show(c.bcd);
        EXPECT_EQ(digits_of(val_of(n)), c.digits) << show(c.bcd);
        EXPECT_EQ(n.sign, c.sign) << show(c.bcd);
    }
    // The overflow pointer is optional: null must be accepted and the conversion still succeed.
    EXPECT_EQ(odbc_bcd_to_numeric(bcd.data(), 5, 2, &n, nullptr), 1);
}

TEST(NumericStruct, DecimalRecordsAndVal) {
    // All sixteen bytes, and the first value past them.
    uint8_t d[kDecimalMaxBytes];
    // The largest value sixteen bytes can hold, 2^128 - 1, with sign 0 for minus. The way back
    // compares val alone, because the minus sign is not part of it.
    const SQL_NUMERIC_STRUCT max = numeric_of(39, 0, 0, ~static_cast<u128>(0));
    odbc_numeric_to_decimal(&max, 39, 0, d, 16);
    EXPECT_EQ(dectest::text_of(d), "-340282366920938463463374607431768211455");
    SQL_NUMERIC_STRUCT back;
    EXPECT_EQ(odbc_decimal_to_numeric_val(d, &back), 1);
    EXPECT_EQ(show(Bytes(back.val, back.val + 16)), show(Bytes(16, 0xFF)));

    // One more than the maximum above needs a seventeenth byte, so the conversion must return 0.
    // The invalid record below also returns 0, whereas the zero record, which differs from it in
    // one byte, is a success with val 0.
    const Bytes two128 = dectest::dec("340282366920938463463374607431768211456");
    EXPECT_EQ(odbc_decimal_to_numeric_val(two128.data(), &back), 0);
    const Bytes invalid = {0, 0x80};
    EXPECT_EQ(odbc_decimal_to_numeric_val(invalid.data(), &back), 0);
    const Bytes zero = {0, 0x81};
    EXPECT_EQ(odbc_decimal_to_numeric_val(zero.data(), &back), 1);
    EXPECT_EQ(val_of(back), 0u);

    // The fraction is no part of val.
    EXPECT_EQ(odbc_decimal_to_numeric_val(dectest::dec("-1234.99").data(), &back), 1);
    EXPECT_EQ(val_of(back), 1234u);
    EXPECT_EQ(odbc_decimal_to_numeric_val(dectest::dec("0.5").data(), &back), 1);
    EXPECT_EQ(val_of(back), 0u);
    EXPECT_EQ(odbc_decimal_to_numeric_val(dectest::dec("1e30").data(), &back), 1);
    EXPECT_EQ(digits_of(val_of(back)), "1" + std::string(30, '0'));

    // A negative scale multiplies; a positive one is left to the caller.
    const SQL_NUMERIC_STRUCT n = numeric_of(10, -3, 1, 1234);
    // digits and scale are the call's arguments, and they decide the result, not the fields in n:
    // its own scale stays -3 throughout, yet an argument of -2 gives 123400 and one of 3 gives
    // 1234. With digits 1 the value 1234 is held as the base-100 pairs 12 and 34, and the second
    // is cut, leaving 1200.
    struct Case {
        int digits, scale;
        std::string text;
    } cases[] = {
        {10, -3, "1234000"}, {10, -2, "123400"}, {10, 3, "1234"}, {1, 0, "1200"},  // one pair kept
        {255, -127, "1234" + std::string(127, '0')}, {255, -128, "?"},  // beyond exponent 127
    };
    for (const auto& c : cases) {
        odbc_numeric_to_decimal(&n, c.digits, c.scale, d, 2);
        EXPECT_EQ(dectest::text_of(d), c.text) << c.scale;
    }
    // A decimal record has one zero, so the minus sign is dropped here. The packed form differs:
    // ToBcd expects the sign nibble D to survive on a zero.
    const SQL_NUMERIC_STRUCT negative_zero = numeric_of(10, 0, 0, 0);
    odbc_numeric_to_decimal(&negative_zero, 10, 0, d, 16);
    EXPECT_EQ(show(dectest::bytes_of(d)), show(Bytes{0, 0x81}));
}

TEST(NumericStruct, RoundTripsFromOneTo38Digits) {
    std::mt19937_64 rng(27);
    const int rounds = testing_util::loop_count(40, 4000);
    for (int digits = 1; digits <= 38; ++digits) {
        for (int r = 0; r < rounds; ++r) {
            u128 val = 0;
            // The first digit is drawn from 1 to 9, so val has exactly the intended number of
            // digits and the fit can be predicted from that count.
            for (int i = 0; i < digits; ++i) val = val * 10 + (i == 0 ? 1 + rng() % 9 : rng() % 10);
            // The first round takes the largest value of this length, all nines, which random
            // digits would rarely reach.
            if (r == 0) val = pow10(digits) - 1;
            // Ranges from digits to 38. At 38 digits the modulus is 1, so the precision is 38 and
            // the remainder stays defined.
            const int precision = digits + static_cast<int>(rng() % static_cast<uint64_t>(39 - digits));
            const int scale = static_cast<int>(rng() % static_cast<uint64_t>(precision + 6)) - 5;  // -5..precision
            const int sign = static_cast<int>(rng() & 1);
            const SQL_NUMERIC_STRUCT n = numeric_of(precision, scale, sign, val);

            Bytes bcd(decimal_bcd_size(precision));
            const int fits = odbc_numeric_to_bcd(&n, bcd.data(), bcd.size());
            // A negative scale is applied: the BCD holds the scaled integer at scale 0.
            const int lift = scale < 0 ? -scale : 0;
            // Scaling appends lift zeros, so 5 digits at scale -3 need a precision of at least 8.
            const bool should_fit = digits + lift <= precision;
            ASSERT_EQ(fits, should_fit ? 1 : 0) << digits_of(val) << " p " << precision << " s " << scale;
            // A value that did not fit has lost its leading digits, so there is nothing to compare
            // on the way back.
            if (!should_fit) continue;

            SQL_NUMERIC_STRUCT back;
            bool overflow = true;
            // The negative scale was already multiplied into the digits. Passing it again would
            // describe a value too large, hence 0.
            ASSERT_EQ(odbc_bcd_to_numeric(bcd.data(), precision, scale < 0 ? 0 : scale, &back, &overflow), 1);
            ASSERT_FALSE(overflow);
            ASSERT_EQ(back.precision, precision);
            ASSERT_EQ(back.scale, scale < 0 ? 0 : scale);
            ASSERT_EQ(back.sign, sign);
            // The product cannot wrap: past the check above, digits plus lift is at most 38.
            ASSERT_EQ(digits_of(val_of(back)), digits_of(val * pow10(lift))) << "p " << precision << " s " << scale;

            // The same digits through a decimal record and back.
            uint8_t d[kDecimalMaxBytes];
            ASSERT_EQ(decimal_from_bcd(bcd.data(), precision, 0, d, precision), 1);
            // The record is built with scale 0, so the text is a plain integer whatever n.scale
            // says. val is never zero here, so a minus sign is expected for each negative sign.
            ASSERT_EQ(dectest::text_of(d), (sign ? "" : "-") + digits_of(val * pow10(lift)));
        }
    }
}

}  // namespace
