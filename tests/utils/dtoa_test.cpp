// Decimal text of doubles: fixed cases, the width limit, random values read
// back with strtod, and the digits beside the C library's own choice of them.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/support/test_util.h"
#include "utils/ut_dtoa.h"

namespace {

// The text in exactly `width` bytes of heap, so ASan sees any write past it.
std::string text_of(double v, size_t width) {
    char* buf = static_cast<char*>(malloc(width == 0 ? 1 : width));
    size_t n = ut_double_to_text(v, buf, width);
    std::string s = n > 0 ? std::string(buf, n) : std::string("<0>");
    free(buf);
    EXPECT_LE(n, width);
    return s;
}

TEST(Dtoa, FixedCases) {
    struct Case {
        double value;
        size_t width;
        const char* text;
    } cases[] = {
        {1, 39, "1"},
        {0.5, 39, ".5"},
        {-0.25, 39, "-.25"},
        {0, 39, "0"},
        {-0.0, 39, "0"},
        {0, 1, "0"},
        {1e20, 10, "1.E20"},
        {1.23456789012e11, 8, "1.235E11"},
        {123456789012.0, 12, "123456789012"},
        {9.99, 3, "10"},
        {9.99, 2, "10"},
        {9.99, 4, "9.99"},
        {0.1, 39, ".1"},
        {0.3, 39, ".3"},
        {123.456, 39, "123.456"},
        {1000, 4, "1000"},
        {1000, 3, "<0>"},
        {0.001, 39, ".001"},
        {0.00012345, 5, ".0001"},  // a tie keeps the plain form
        {0.00012345, 6, ".00012"},
        {0.00012345, 9, ".00012345"},
        {0.0000012345, 7, "1.23E-6"},
        {1.5e-300, 39, "1.5E-300"},
        {-1.5e300, 39, "-1.5E300"},
        {DBL_MAX, 39, "1.7976931348623157E308"},
        {4.9406564584124654e-324, 39, "5.E-324"},
        {2.0 / 3.0, 39, ".6666666666666666"},
        {-7, 1, "<0>"},  // the sign alone would fill the width
        {-7, 2, "-7"},
        {12345, 3, "<0>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " width " << c.width);
        EXPECT_EQ(text_of(c.value, c.width), c.text);
    }
}

TEST(Dtoa, NothingToWrite) {
    char buf[40];
    EXPECT_EQ(ut_double_to_text(1.5, buf, 0), 0u);
    EXPECT_EQ(ut_double_to_text(HUGE_VAL, buf, sizeof buf), 0u);
    EXPECT_EQ(ut_double_to_text(-HUGE_VAL, buf, sizeof buf), 0u);
    EXPECT_EQ(ut_double_to_text(std::numeric_limits<double>::quiet_NaN(), buf, sizeof buf), 0u);
    EXPECT_EQ(ut_double_to_text(-std::numeric_limits<double>::quiet_NaN(), buf, sizeof buf), 0u);
    EXPECT_EQ(ut_double_to_text(1.5, nullptr, 10), 0u);
}

// Rounding that carries into one more integer digit than the width holds must
// not run past the width: it falls back to the exponent form, or gives 0.
TEST(Dtoa, CarryNeverOverrunsTheWidth) {
    EXPECT_EQ(text_of(999.7, 3), "<0>");
    EXPECT_EQ(text_of(999.7, 4), "1000");
    EXPECT_EQ(text_of(999.7, 5), "999.7");
    EXPECT_EQ(text_of(99999.7, 5), "1.E5");
    EXPECT_EQ(text_of(-99999.7, 6), "-1.E5");
    EXPECT_EQ(text_of(99.96, 3), "100");
    EXPECT_EQ(text_of(9.9999e99, 5), "<0>");
    EXPECT_EQ(text_of(9.9999e99, 6), "1.E100");
}

TEST(Dtoa, Digits) {
    struct Case {
        double value;
        const char* digits;
        int exponent;
    } cases[] = {
        {1, "1", 1},       {0.5, "5", 0},         {1234.5, "12345", 4},
        {1e-5, "1", -4},   {0.1, "1", 0},         {DBL_MAX, "17976931348623157", 309},
        {1e23, "1", 24},   {5e-324, "5", -323},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ut_double_digits_t dd;
        char d[19];
        ut_double_digits(&dd, c.value, d);
        EXPECT_STREQ(d, c.digits);
        EXPECT_EQ(dd.count, static_cast<int>(strlen(c.digits)));
        EXPECT_EQ(dd.exponent, c.exponent);
    }
    ut_double_digits_t dd;
    char d[19];
    for (double bad : {0.0, -1.0, HUGE_VAL, std::numeric_limits<double>::quiet_NaN()}) {
        ut_double_digits(&dd, bad, d);
        EXPECT_EQ(dd.count, 0);
        EXPECT_STREQ(d, "");
    }
}

// The fewest significant digits whose correctly rounded text reads back as
// the value, found by printing and reading back: digits without trailing
// zeros, and the exponent of 0.d1d2...
std::string digits_by_printing(double v, int* exponent) {
    for (int p = 1; p <= 17; ++p) {
        char text[48];
        snprintf(text, sizeof text, "%.*e", p - 1, v);
        if (strtod(text, nullptr) != v) continue;
        std::string d;
        const char* e = strchr(text, 'e');
        for (const char* c = text; c < e; ++c)
            if (*c >= '0' && *c <= '9') d += *c;
        while (d.size() > 1 && d.back() == '0') d.pop_back();
        *exponent = atoi(e + 1) + 1;
        return d;
    }
    return "";
}

// Whole numbers of sixteenths below 10^11 are taken from their exact
// decimal text; their digits are those the printing search finds, on both
// sides of the bound.
TEST(Dtoa, SixteenthsHaveTheirExactDigits) {
    std::mt19937_64 rng(11);
    const int rounds = testing_util::loop_count(20000, 2000000);
    for (int round = 0; round < rounds; ++round) {
        double v;
        switch (round % 4) {
        case 0:
            v = static_cast<double>(rng() % 1600000000000000ull) / 16;  // up to 10^14
            break;
        case 1:
            v = static_cast<double>(1 + rng() % 4096) / 16;
            break;
        case 2:  // either side of 10^11
            v = 1e11 + static_cast<double>(static_cast<int64_t>(rng() % 64) - 32) / 16;
            break;
        default:
            v = static_cast<double>(rng() % 100000000000ull);
            break;
        }
        if (v <= 0) continue;
        SCOPED_TRACE(testing::Message() << std::hexfloat << v);
        int exponent = 0;
        const std::string want = digits_by_printing(v, &exponent);
        ut_double_digits_t dd;
        char d[19];
        ut_double_digits(&dd, v, d);
        ASSERT_EQ(std::string(d), want);
        ASSERT_EQ(dd.exponent, exponent);
        ASSERT_EQ(dd.count, static_cast<int>(want.size()));
    }
}

// Sixteenths below 10^11 in every width from 16 on take their exact plain
// text, signed or not, as printing with four decimals and trimming gives
// it; beside them, values just off a sixteenth and those past the bound
// give the same text in a wide width as the digits do through the fixed
// form.
TEST(Dtoa, SixteenthsInPlainText) {
    std::mt19937_64 rng(16);
    const auto printed = [](double v) {
        char text[64];
        snprintf(text, sizeof text, "%.4f", v < 0 ? -v : v);
        std::string t = text;
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
        if (t.compare(0, 2, "0.") == 0) t.erase(0, 1);
        return (v < 0 ? "-" : "") + t;
    };
    const int rounds = testing_util::loop_count(20000, 2000000);
    for (int round = 0; round < rounds; ++round) {
        double v;
        switch (round % 3) {
        case 0:
            v = static_cast<double>(1 + rng() % 1600000000000ull) / 16;
            break;
        case 1:
            v = static_cast<double>(1 + rng() % 256) / 16;
            break;
        default:
            v = 1e11 - static_cast<double>(1 + rng() % 64) / 16;
            break;
        }
        if (rng() % 2) v = -v;
        const size_t width = 16 + rng() % 24 + (v < 0 ? 1 : 0);
        SCOPED_TRACE(testing::Message() << std::hexfloat << v << " width " << width);
        char text[64];
        const size_t n = ut_double_to_text(v, text, width);
        ASSERT_EQ(std::string(text, n), printed(v));

        // A neighbour that is no sixteenth: the general digits, plain.
        const double off = std::nextafter(v < 0 ? -v : v, HUGE_VAL);
        ut_double_digits_t dd;
        char d[19];
        ut_double_digits(&dd, off, d);
        char want[64];
        const size_t m = ut_double_fixed_text(want, sizeof want, d, dd.count, dd.exponent);
        ASSERT_GT(m, 0u);
        const size_t got = ut_double_to_text(off, text, 40);
        ASSERT_EQ(std::string(text, got), std::string(want, m));
    }
    // At the bound and past it the general conversion answers.
    char text[64];
    EXPECT_EQ(std::string(text, ut_double_to_text(1e11, text, 29)), "100000000000");
    EXPECT_EQ(std::string(text, ut_double_to_text(1e11 + 0.5, text, 29)), "100000000000.5");
    EXPECT_EQ(std::string(text, ut_double_to_text(0.0625, text, 16)), ".0625");
    EXPECT_EQ(std::string(text, ut_double_to_text(-0.0, text, 16)), "0");
    // Too narrow for the plain form of every sixteenth: the width rules.
    EXPECT_EQ(std::string(text, ut_double_to_text(99999999999.9375, text, 15)), "99999999999.938");
}

TEST(Dtoa, FixedTextIsBounded) {
    char buf[8];
    EXPECT_EQ(ut_double_fixed_text(buf, sizeof buf, "12345", 5, 2), 6u);
    EXPECT_EQ(std::string(buf, 6), "12.345");
    EXPECT_EQ(ut_double_fixed_text(buf, sizeof buf, "12345", 3, 2), 4u);
    EXPECT_EQ(std::string(buf, 4), "12.3");
    EXPECT_EQ(ut_double_fixed_text(buf, sizeof buf, "12", 2, 6), 6u);
    EXPECT_EQ(std::string(buf, 6), "120000");
    EXPECT_EQ(ut_double_fixed_text(buf, sizeof buf, "5", 1, -2), 4u);
    EXPECT_EQ(std::string(buf, 4), ".005");
    EXPECT_EQ(ut_double_fixed_text(buf, 5, "123456", 6, 1), 0u);  // "1.23456" needs 7
    EXPECT_EQ(ut_double_fixed_text(buf, sizeof buf, "1", 1, 9), 0u);
    EXPECT_EQ(ut_double_fixed_text(buf, sizeof buf, "1", 0, 1), 0u);
}

// Significant digits in a text: mantissa digits without the leading zeros,
// and without the trailing ones of a text without a point, which may only
// pad the digits out to the decimal point ("10" for 9.5 rounded to 1 digit).
int significant_digits(const std::string& text) {
    int k = 0, zeros = 0;
    bool leading = true;
    for (char c : text) {
        if (c == 'E') break;
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++k;
        zeros = c == '0' ? zeros + 1 : 0;
    }
    return text.find('.') == std::string::npos ? k - zeros : k;
}

int decimal_length(int e) { return snprintf(nullptr, 0, "%d", e); }

double random_double(std::mt19937_64& rng) {
    switch (rng() % 4) {
    case 0: {  // any finite bit pattern
        for (;;) {
            uint64_t bits = rng();
            double v;
            memcpy(&v, &bits, sizeof v);
            if (std::isfinite(v)) return v;
        }
    }
    case 1:  // short decimals
        return static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
               std::pow(10.0, static_cast<double>(rng() % 8));
    case 2:  // near powers of ten, where rounding carries
        return std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 40) - 20)) *
               (1 - std::ldexp(1.0, -static_cast<int>(rng() % 50)));
    default:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    }
}

TEST(Dtoa, RandomValuesReadBack) {
    std::mt19937_64 rng(7);
    std::string buf(64, '\0');
    const int rounds = testing_util::loop_count(20000, 2000000);
    for (int round = 0; round < rounds; ++round) {
        double v = random_double(rng);
        size_t width = 1 + rng() % 40;
        SCOPED_TRACE(testing::Message() << std::hexfloat << v << " width " << width);
        size_t n = ut_double_to_text(v, buf.data(), width);
        ASSERT_LE(n, width);
        if (v == 0) {
            ASSERT_EQ(n, 1u);
            continue;
        }
        ut_double_digits_t dd;
        char d[19];
        ut_double_digits(&dd, std::fabs(v), d);
        // The width that holds the full digits in the exponent form.
        size_t full = (v < 0 ? 1 : 0) + static_cast<size_t>(dd.count + 2 + decimal_length(dd.exponent - 1));
        if (width >= full) {
            ASSERT_GT(n, 0u);
        }
        if (n == 0) continue;
        std::string text(buf.data(), n);
        SCOPED_TRACE(text);
        char* end = nullptr;
        double back = strtod(text.c_str(), &end);
        ASSERT_EQ(*end, '\0');
        int k = significant_digits(text);
        if (k >= dd.count) {
            ASSERT_EQ(back, v);
        } else {
            // Rounded to k digits: within half a unit of the last one shown.
            // Read wider than a double: rounding up near the largest double
            // gives a text beyond it (2.E308).
            long double wide = strtold(text.c_str(), nullptr);
            long double bound = std::fabs(v) * (0.5L * std::pow(10.0L, 1 - k) + 4 * DBL_EPSILON);
            ASSERT_LE(std::fabs(wide - v), bound);
        }
    }
}

// The digits as they were first chosen: the C library's correctly rounded %e
// text at 15, 16 and 17 digits (from 1 for subnormals), the first that
// strtod reads back. The shortest-digit conversion must agree with it.
int reference_digits(double v, char* out, int* exponent) {
    char d[20] = {};
    long long exp10 = 0;
    int n = 0;
    for (int precision = v < DBL_MIN ? 1 : 15; precision <= 17; ++precision) {
        char text[64];
        snprintf(text, sizeof text, "%.*e", precision - 1, v);
        n = 0;
        const char* p = text;
        for (; *p != '\0' && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9' && n < 17) d[n++] = *p;
        d[n] = '\0';
        exp10 = *p == 'e' ? strtoll(p + 1, nullptr, 10) : 0;
        snprintf(text, sizeof text, "%se%lld", d, exp10 - (n - 1));
        if (precision == 17 || strtod(text, nullptr) == v) break;
    }
    while (n > 1 && d[n - 1] == '0') --n;
    d[n] = '\0';
    memcpy(out, d, static_cast<size_t>(n) + 1);
    *exponent = static_cast<int>(exp10 + 1);
    return n;
}

void expect_reference_digits(double v) {
    if (!(v > 0)) return;
    char want[20];
    int want_exponent = 0;
    const int want_count = reference_digits(v, want, &want_exponent);
    ut_double_digits_t dd;
    char got[19];
    ut_double_digits(&dd, v, got);
    ASSERT_STREQ(got, want) << std::hexfloat << v;
    ASSERT_EQ(dd.count, want_count) << std::hexfloat << v;
    ASSERT_EQ(dd.exponent, want_exponent) << std::hexfloat << v;
}

// Powers of two are where the gap below a double is half the gap above, so
// the shortest digits and the rounded ones can part; every one is checked,
// with its neighbours, the subnormals' edges and random bit patterns.
TEST(Dtoa, DigitsAsTheCLibraryRoundsThem) {
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        expect_reference_digits(p);
        expect_reference_digits(std::nextafter(p, 0.0));
        expect_reference_digits(std::nextafter(p, HUGE_VAL));
    }
    for (double v : {DBL_MIN, DBL_MAX, DBL_TRUE_MIN, DBL_MIN - DBL_TRUE_MIN, 9007199254740993.0, 1e23, 5e-324, 0.1,
                     1234567890123456.5, 123456789012345.5})
        expect_reference_digits(v);
    std::mt19937_64 rng(11);
    const int rounds = testing_util::loop_count(200000, 20000000);
    for (int round = 0; round < rounds; ++round) {
        const double v = std::fabs(random_double(rng));
        if (v == 0) continue;
        expect_reference_digits(v);
        // Short decimals scaled across the range, where 15 digits or fewer suffice.
        const double s = static_cast<double>(rng() % 1000000000000000ull) *
                         std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 600) - 300));
        if (s > 0 && std::isfinite(s)) expect_reference_digits(s);
    }
}

// The digits do not depend on the locale's decimal point. The comma locale is
// built into a temporary folder, so the test needs no installed locales.
TEST(Dtoa, IndependentOfTheNumericLocale) {
    testing_util::TempDir dir;
    std::string cmd = "localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef or the de_DE source is missing";
    testing_util::ScopedEnv locpath("LOCPATH", dir.path().c_str());
    const char* old = setlocale(LC_NUMERIC, nullptr);
    std::string saved = old != nullptr ? old : "C";
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the locale really has a decimal comma
    std::string a = text_of(1234.5678, 39);
    std::string b = text_of(2.5e-100, 39);
    std::string c = text_of(0.1, 39);
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(a, "1234.5678");
    EXPECT_EQ(b, "2.5E-100");
    EXPECT_EQ(c, ".1");
}

}  // namespace

// A float widened for printing keeps the decimal it was stored as.
TEST(Dtoa, FloatsAsTheirShortestDecimal) {
    const struct {
        float value;
        const char* text;
    } cases[] = {{0.1f, ".1"},         {1.5f, "1.5"},      {-3.3f, "-3.3"},        {16777216.f, "16777216"},
                 {1e-45f, "1.E-45"},  {3.4028235e38f, "340282350000000000000000000000000000000"}, {0.f, "0"}};
    for (const auto& c : cases) {
        char text[40] = {};
        const size_t n = ut_double_to_text(ut_float_as_double(c.value), text, 39);
        EXPECT_EQ(std::string(text, n), c.text) << c.value;
        EXPECT_EQ(static_cast<float>(ut_float_as_double(c.value)), c.value);
    }
    EXPECT_TRUE(std::isnan(ut_float_as_double(NAN)));
    EXPECT_EQ(ut_float_as_double(-INFINITY), -INFINITY);
}
