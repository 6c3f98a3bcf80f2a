// The base-100 arithmetic's edge cases as tables: the normaliser's cuts and
// limits, the carries, borrows and early-outs of add and subtract, products
// and quotients at the ends of the exponent range, the division's three
// paths, compare, and truncate and round at their boundaries. The random
// differential run against exact arithmetic is decimal_oracle_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "odbc/odbc_decimal.h"
#include "tests/odbc/decimal/decimal_test_util.h"

namespace {

using dectest::Bytes;
using dectest::dec;
using dectest::show;

using dectest::kInvalid;
using dectest::kZero;

// A record is the pair count, a byte with the sign in its top bit (set for positive) and a 7-bit
// exponent, then the base-100 pairs, lowest first. The exponent is that of the lowest pair, biased
// by 64. So 12345.678 is 1 23 45 67 80 with exponent 0xBE & 0x7F = 62, which puts the 80 at
// 100^-2.
TEST(DecimalFormat, TheRecordsOfTheFormat) {
    struct Case {
        const char* text;
        Bytes record;
        const char* back;  // its natural text
    } cases[] = {
        {"1", {1, 0xC0, 1}, "1"},
        {"100", {1, 0xC1, 1}, "100"},
        {"-0.5", {1, 0x3F, 50}, "-.5"},
        {"12345.678", {5, 0xBE, 80, 67, 45, 23, 1}, "12345.678"},
        {"2147483647", {5, 0xC0, 47, 36, 48, 47, 21}, "2147483647"},
        {"0", kZero, "0"},
        {"-0", kZero, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(dec(c.text)), show(c.record)) << c.text;
        // The text is made from the literal record, not from the parsed one, so a parser error
        // cannot hide a formatting error.
        EXPECT_EQ(dectest::text_of(c.record), c.back);
    }
}

// Dropping a low pair raises the exponent by one, which keeps the value in place: 33 22 11 cut to
// two pairs is 33 22, and 64 becomes 65 (0xC1). Results must land on exponents 1 to 127. Below
// that, low pairs are cut until the rest fits or nothing is left; above it, the result is invalid.
TEST(DecimalNormalize, CutsAndLimits) {
    struct Case {
        Bytes in;
        // The exponent argument replaces the one in the record, whose second byte then gives only
        // the sign: 0x40 with argument 10 becomes 0x0A. That is how a row can ask for 128, which
        // seven bits cannot hold.
        int exponent, pairs;
        Bytes want;
        const char* why;
    } cases[] = {
        {{3, 0xC0, 0, 5, 0}, 64, 20, {1, 0xC1, 5}, "zero pairs dropped at both ends"},
        {{3, 0xC0, 11, 22, 33}, 64, 2, {2, 0xC1, 22, 33}, "the lowest pair cut to keep P"},
        {{3, 0xC0, 11, 0, 33}, 64, 2, {1, 0xC2, 33}, "a zero pair bared by the cut goes too"},
        {{3, 0x40, 11, 22, 33}, 10, 20, {3, 0x0A, 11, 22, 33}, "sign kept, exponent replaced"},
        {{2, 0xC0, 5, 7}, 0, 20, kZero, "lowest pair below exponent 1: zero, though 7 was significant"},
        {{2, 0xC0, 0, 7}, 0, 20, {1, 0x81, 7}, "a zero lowest pair lifts the value into range"},
        {{1, 0xC0, 1}, 127, 20, {1, 0xFF, 1}, "highest exponent"},
        {{1, 0xC0, 1}, 128, 20, kInvalid, "exponent overflow"},
        {{3, 0x40, 0, 0, 0}, 64, 20, kZero, "no pair left: zero, never negative zero"},
        {{2, 0xC0, 5, 100}, 64, 20, kInvalid, "a pair above 99 is no decimal"},
        {{2, 0xC0, 5, 7}, 64, 0, kZero, "P = 0 keeps nothing"},
    };
    for (const auto& c : cases) {
        // The output has room for P pairs only, even where the input is longer, so copying first
        // and cutting afterwards would run into the guard.
        dectest::Out out(decimal_buffer_size(c.pairs));
        decimal_normalize_pairs(out.get(), c.in.data(), c.exponent, c.pairs);
        EXPECT_EQ(show(out.result()), show(c.want)) << c.why;
        EXPECT_TRUE(out.guard_intact()) << c.why;
    }
    // In place, and through the digits twin (38 digits: 20 pairs).
    Bytes v = {22, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    // Of the 22 pairs the two lowest go, the exponent rises from 64 to 66 (0xC2) and 3 becomes the
    // lowest pair. The kept pairs move down over their own source.
    decimal_normalize(v.data(), v.data(), 64, 38);
    EXPECT_EQ(v[0], 20);
    EXPECT_EQ(v[1], 0xC2);
    EXPECT_EQ(v[2], 3);
}

enum Op { kAdd, kSub, kMul, kDiv };

Bytes run(Op op, const Bytes& a, const Bytes& b, int pairs) {
    dectest::Out out(decimal_buffer_size(pairs));
    switch (op) {
        case kAdd: decimal_add_pairs(out.get(), a.data(), b.data(), pairs); break;
        case kSub: decimal_sub_pairs(out.get(), a.data(), b.data(), pairs); break;
        case kMul: decimal_mul_pairs(out.get(), a.data(), b.data(), pairs); break;
        case kDiv: decimal_div_pairs(out.get(), a.data(), b.data(), pairs); break;
    }
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(out.guard_intact());
    return out.result();
}

std::string nines(int n) { return std::string(static_cast<size_t>(n), '9'); }

TEST(DecimalArithmetic, Table) {
    // Ten to the 40 is the single pair 1 at 100^20. Twenty pairs reach down from there to 100^1,
    // so an added 1 at 100^0 is lost, while 10^40 - 1 is forty nines, exactly twenty pairs.
    const std::string e40 = "1" + std::string(40, '0');
    // Results are cut toward zero to P pairs, counted from the highest pair. 19999 + 1 at P 2 has
    // to carry through the cut pairs and gives 2 00 00, but 19999 + 0.01 keeps only 1 99 and gives
    // 19900. In the last division 560348 * 1106000 = 619744888000 exceeds the dividend, so the
    // third quotient pair is 59 and not 60.
    struct Case {
        Op op;
        std::string a, b;
        int pairs;
        std::string want;  // natural text, "?" invalid
        const char* why;
    } cases[] = {
        {kAdd, "99", "1", 20, "100", "the carry appends a pair"},
        {kAdd, "0.99", "0.01", 20, "1", "carry into the units pair"},
        {kAdd, "1", e40, 20, e40, "1 lies below the twenty kept pairs"},
        {kAdd, e40, "1", 20, e40, "the same with the operands swapped"},
        {kAdd, e40, "-1", 20, nines(40), "signs apart: the borrow reaches the kept pairs"},
        {kAdd, "-1", e40, 20, nines(40), "the same with the operands swapped"},
        {kAdd, "19999", "1", 2, "20000", "a carry out of the cut pairs reaches the kept ones"},
        {kAdd, "19999", "0.01", 2, "19900", "nothing reaches the kept pairs: cut"},
        {kAdd, "-5", "3", 20, "-2", "the larger magnitude gives the sign"},
        {kAdd, "5", "-5", 20, "0", "equal magnitudes cancel"},
        {kAdd, "0", "-7.5", 20, "-7.5", "zero operand"},
        {kSub, "5", "5", 20, "0", "distinct objects"},
        {kSub, "1", "0.0001", 20, ".9999", "borrow across pairs"},
        {kSub, e40, "1", 20, nines(40), "ten to the 40 minus 1 fits twenty pairs"},
        {kSub, "-3", "-3.5", 20, ".5", "both negative"},
        {kMul, "12", "12", 20, "144", ""},
        {kMul, "-1.5", "2", 20, "-3", "trailing zero pair dropped"},
        {kMul, "99.99", "99.99", 20, "9998.0001", "pairs reach 198 on the way"},
        {kMul, nines(40), nines(40), 20, nines(39) + "8" + std::string(40, '0'), "cut to twenty pairs"},
        {kMul, "0", "-5", 20, "0", "never negative zero"},
        {kMul, "1e120", "1e120", 20, "?", "exponent overflow"},
        {kMul, "1e-100", "1e-100", 20, "0", "underflow"},
        {kDiv, "1", "3", 20, "." + std::string(40, '3'), "forty 3s"},
        {kDiv, "2", "3", 20, "." + std::string(40, '6'), "cut, not rounded"},
        {kDiv, "-7", "2", 20, "-3.5", "short division, sign"},
        {kDiv, "1234", "5678", 20, ".2173300457907713983797111659034871433603", "long division of a shifted dividend"},
        {kDiv, "56.78", "12.34", 20, "4.60129659643435980551053484602917341977", "long division"},
        {kDiv, "99.0001", "50.01", 20, "1.97960607878424315136972605478904219156",
         "first quotient pair above 99, folded by the carry pass"},
        {kDiv, "99999999", "12345678", 1, "8", "one pair kept"},
        {kDiv, "1", "0", 20, "?", "division by zero"},
        {kDiv, "0", "7", 20, "0", "zero dividend"},
        {kDiv, "1e-100", "1e100", 20, "0", "underflow"},
        {kDiv, "1e120", "1e-100", 20, "?", "overflow"},
        {kDiv, "1e-120", "100", 20, "1e-122", "dividend shift limited by its exponent"},
        {kDiv, "4.5", "1.5", 20, "3", "exact"},
        {kDiv, "9999999999", "99999", 20, "100001", "exact, divisor scaled by 10"},
        {kDiv, "619744689411", "560348", 3, "1105900", "a trial quotient one too large: added back"},
    };
    for (const auto& c : cases) {
        Bytes got = run(c.op, dec(c.a.c_str()), dec(c.b.c_str()), c.pairs);
        Bytes want = c.want == "?" ? kInvalid : dec(c.want.c_str());
        // Both sides are compared as records, so a zero pair left at an end fails even where the
        // value is right.
        EXPECT_EQ(show(got), show(want)) << c.a << " op" << c.op << " " << c.b << " at P " << c.pairs << ": " << c.why
                                         << " (got " << dectest::text_of(got) << ")";
    }
    // A dividend at exponent 1 cannot be shifted: two pairs by two pairs.
    EXPECT_EQ(show(run(kDiv, Bytes{2, 0x81, 34, 12}, Bytes{2, 0xC0, 1, 10}, 20)), show(Bytes{1, 0x81, 1}));
    // 1234 by 5678 is below 1 at the lowest exponent, and no smaller exponent exists to hold the
    // fraction, so zero remains.
    EXPECT_EQ(show(run(kDiv, Bytes{2, 0x81, 34, 12}, Bytes{2, 0xC0, 78, 56}, 20)), show(kZero));
    // Invalid operands poison every operation.
    for (Op op : {kAdd, kSub, kMul, kDiv}) {
        EXPECT_EQ(show(run(op, kInvalid, dec("1"), 20)), show(kInvalid));
        EXPECT_EQ(show(run(op, dec("1"), kInvalid, 20)), show(kInvalid));
        EXPECT_EQ(show(run(op, dec("1"), Bytes{1, 0xC0, 100}, 20)), show(kInvalid)) << "a pair above 99";
    }
}

// The shortcut depends on the operands being one object, not on equal values. An invalid record
// minus itself is therefore zero, although an invalid operand otherwise makes the result invalid.
TEST(DecimalArithmetic, SubtractingAnObjectFromItselfNeverReadsIt) {
    for (const Bytes& x : {dec("12.5"), kInvalid, Bytes{3, 0x00, 1, 2, 3}}) {
        Bytes v = x;
        decimal_sub_pairs(v.data(), v.data(), v.data(), 20);
        // Only two bytes are compared, because v keeps the length of x, five bytes for the last
        // value.
        EXPECT_EQ(show(Bytes(v.begin(), v.begin() + 2)), show(kZero));
    }
    // A second operand is never written, even for a moment.
    const Bytes b = dec("3");
    Bytes out(22);
    // The temporary record for 5 lives until the end of this statement, long enough for the call.
    decimal_sub_pairs(out.data(), dec("5").data(), b.data(), 20);
    EXPECT_EQ(show(dec("3")), show(b));
    EXPECT_EQ(dectest::text_of(out.data()), "2");
}

// The rule is digits / 2 + 1, because an odd alignment spreads an even number of digits over one
// more pair: ten digits can lie as 1 23 45 67 89 01 with a single digit on top. The division
// rounds toward zero, so -5 gives -2 + 1 = -1.
TEST(DecimalArithmetic, DigitTwinsKeepHalfTheDigitsPlusOnePair) {
    struct Case {
        int digits, pairs;
    } cases[] = {{0, 1}, {1, 1}, {10, 6}, {19, 10}, {38, 20}, {-5, -1}};
    // One third never ends, so the quotient fills whatever pairs it is allowed and a wrong pair
    // count shows in its length.
    const Bytes third_num = dec("1"), third_den = dec("3");
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_pairs_for_digits(c.digits), c.pairs);
        Bytes a(decimal_buffer_size(kDecimalMaxPairs)), b(a.size());
        decimal_div(a.data(), third_num.data(), third_den.data(), c.digits);
        decimal_div_pairs(b.data(), third_num.data(), third_den.data(), c.pairs);
        EXPECT_EQ(show(dectest::bytes_of(a.data())), show(dectest::bytes_of(b.data()))) << c.digits;
    }
}

// Magnitude is decided by position before pair values: 100 holds the pair 1 at 100^1 and beats
// 99.99, whose top pair 99 is at 100^0. An invalid record compares equal to zero here.
TEST(DecimalCompare, Table) {
    struct Case {
        Bytes a, b;
        int sign;
    } cases[] = {
        {kZero, kInvalid, 0},         {kInvalid, kInvalid, 0},      {dec("1"), dec("0.5"), 1},
        {dec("-1"), dec("-0.5"), -1}, {kZero, dec("-3"), 1},        {dec("-3"), kZero, -1},
        {kInvalid, dec("2"), -1},     {dec("2"), dec("-2"), 1},     {dec("1.01"), dec("1.0100"), 0},
        {dec("1.0001"), dec("1"), 1}, {dec("100"), dec("99.99"), 1}, {dec("-100"), dec("-99.99"), -1},
        {dec("1e100"), dec("1e99"), 1},
    };
    for (const auto& c : cases) {
        const int got = decimal_compare(c.a.data(), c.b.data());
        // Only the sign of the result is part of the contract tested; the reversed call must give
        // the opposite sign.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << show(c.a) << " vs " << show(c.b);
        const int back = decimal_compare(c.b.data(), c.a.data());
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << show(c.b) << " vs " << show(c.a);
    }
}

// Zero has no negative form and an invalid record has no sign to change, so both come back
// unchanged.
TEST(DecimalSign, AbsAndNegate) {
    struct Case {
        Bytes in, abs, neg;
    } cases[] = {
        {dec("-2.5"), dec("2.5"), dec("2.5")},
        {dec("7"), dec("7"), dec("-7")},
        {kZero, kZero, kZero},
        {kInvalid, kInvalid, kInvalid},
    };
    for (const auto& c : cases) {
        Bytes out(c.in.size());
        decimal_abs(out.data(), c.in.data());
        EXPECT_EQ(show(out), show(c.abs));
        decimal_negate(out.data(), c.in.data());
        EXPECT_EQ(show(out), show(c.neg));
        Bytes in_place = c.in;
        decimal_negate(in_place.data(), in_place.data());
        EXPECT_EQ(show(in_place), show(c.neg));
    }
}

// At most p - s integer digits may remain, checked after rounding. 9.995 at scale 2 becomes 10.00,
// which p 4 admits and p 3 does not. Ties go away from zero, and the cut digits count as a whole:
// 0.0449 at scale 1 is below the half unit 0.05 and gives 0, not 0.045, 0.05, 0.1 in steps.
TEST(DecimalTruncateRound, Table) {
    struct Case {
        bool round;
        std::string value;
        // A negative s cuts left of the point: s -2 turns 1234.5 into 1200. An odd s cuts inside a
        // pair, as 45 becomes 40 in -123.4.
        int p, s, pairs;
        std::string want;
    } cases[] = {
        {false, "123.456", 5, 2, 20, "123.45"},
        {false, "123.456", 4, 2, 20, "?"},  // three integer digits exceed p - s = 2
        {false, "123.456", 6, 3, 20, "123.456"},
        {false, "-123.456", 5, 1, 20, "-123.4"},
        {false, "0.004", 5, 2, 20, "0"},
        {false, "99", 2, 0, 20, "99"},
        {false, "100", 2, 0, 20, "?"},
        {false, "9", 1, 0, 20, "9"},
        {false, "10", 1, 0, 20, "?"},  // odd p - s: the top pair must stay below 10
        {false, "1234.5", 3, -1, 20, "1230"},
        {false, "1234.5", 3, -2, 20, "1200"},
        {false, "1e40", kDecimalAnyPrecision, 0, 20, "1e40"},
        {false, "0.5", 0, 0, 20, "0"},
        {true, "2.5", 5, 0, 20, "3"},
        {true, "-2.5", 5, 0, 20, "-3"},
        {true, "2.4999", 5, 0, 20, "2"},
        {true, "0.125", 5, 2, 20, "0.13"},
        {true, "-0.125", 5, 2, 20, "-0.13"},
        {true, "0.004", 5, 2, 20, "0"},
        {true, "0.005", 5, 2, 20, "0.01"},
        {true, "9.995", 4, 2, 20, "10"},
        {true, "9.995", 3, 2, 20, "?"},  // the carry makes a second integer digit
        {true, "0.0449", 5, 1, 20, "0"},
        {true, "0.05", 5, 1, 20, "0.1"},
        {true, "1250", 5, -2, 20, "1300"},
        {true, "1249", 5, -2, 20, "1200"},
        {true, "0.003", 5, 0, 20, "0"},  // wholly below the half unit: truncated only
        {true, "12345678", 10, 0, 20, "12345678"},  // nothing below the scale
    };
    for (const auto& c : cases) {
        Bytes v = dec(c.value.c_str());
        // The value is rewritten in place, so v gets room for P pairs, but it never shrinks below
        // the record it already holds.
        v.resize(decimal_buffer_size(c.pairs) > v.size() ? decimal_buffer_size(c.pairs) : v.size());
        if (c.round)
            decimal_round_pairs(v.data(), c.p, c.s, c.pairs);
        else
            decimal_truncate_pairs(v.data(), c.p, c.s, c.pairs);
        Bytes want = c.want == "?" ? kInvalid : dec(c.want.c_str());
        EXPECT_EQ(show(dectest::bytes_of(v.data())), show(want))
            << (c.round ? "round " : "truncate ") << c.value << " p " << c.p << " s " << c.s;
    }
    // Zero and invalid stay as they are, whatever p and s.
    for (const Bytes& x : {kZero, kInvalid}) {
        Bytes v = x;
        // Here p - s is -5, which admits no integer digit at all, yet zero is not turned into an
        // invalid record.
        decimal_truncate_pairs(v.data(), 0, 5, 20);
        EXPECT_EQ(show(v), show(x));
        decimal_round_pairs(v.data(), 0, 5, 20);
        EXPECT_EQ(show(v), show(x));
    }
}

}  // namespace
