// Multiplication and division checked against the plain limb arithmetic they
// were built from: a copy of that code serves as the reference, and random
// operands of every length, exponent and sign, together with zero and
// malformed records, must give the same bytes from both, written into
// buffers of exactly P + 2 bytes or over an operand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_internal.h"
#include "tests/odbc/decimal/decimal_test_util.h"

namespace reference {

using namespace decimal_detail;

namespace {

// Limbs of four pairs (base 10^8) and of eight (base 10^16), lowest first:
// the products and quotients work on them, so each machine multiply or
// divide does the work of many pair steps.
constexpr uint64_t kLimb8 = 100000000ull;
constexpr uint64_t kLimb16 = kLimb8 * kLimb8;
constexpr int kMaxLimbs8 = (kDecimalMaxPairs + 3) / 4;
constexpr int kMaxLimbs16 = (kWorkPairs + 7) / 8;

// The value of n (0..4) pairs, lowest first.
inline uint32_t pairs_value(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v * 100 + p[i];
    return v;
}

// Four pairs, lowest in the low byte, as their value: neighbouring pairs
// are joined in each half first, then the halves, so the steps do not wait
// on each other as a pair-at-a-time loop does. No lane can overflow into
// the next for pairs of 0..99.
inline uint32_t limb_of_word(uint32_t w) {
    const uint32_t t = (w & 0x00FF00FFu) + ((w >> 8) & 0x00FF00FFu) * 100;
    return (t & 0xFFFFu) + (t >> 16) * 10000;
}

// n pairs as limbs of four pairs; the count of limbs.
inline int to_limbs8(const uint8_t* p, int n, uint64_t* limbs) {
    int k = 0;
    for (; 4 * k + 4 <= n; ++k) {
        uint32_t w;
        memcpy(&w, p + 4 * k, sizeof w);
        limbs[k] = limb_of_word(w);
    }
    if (4 * k < n) {
        limbs[k] = pairs_value(p + 4 * k, n - 4 * k);
        ++k;
    }
    return k;
}

// A limb below 10^8 as its four pairs, lowest first. Its two halves below
// 10^4 are split into pairs side by side in 32-bit lanes: x / 100 is
// x * 5243 >> 19 for every x below 10^4.
inline void put_limb8(uint8_t* p, uint32_t v) {
    const uint32_t high = v / 10000, low = v - high * 10000;
    const uint64_t halves = low | static_cast<uint64_t>(high) << 32;
    const uint64_t hundreds = (halves * 5243 >> 19) & 0x0000007F0000007Full;
    const uint64_t bytes = (halves - hundreds * 100) | hundreds << 8;
    const uint32_t w = static_cast<uint32_t>(bytes | bytes >> 16);
    memcpy(p, &w, sizeof w);
}

// One to eight pairs, lowest first, as a word with pair i in byte i, read
// without touching a byte past the n: two overlapping reads of four for
// four and more, else the first, middle and last byte.
inline uint64_t pairs_word(const uint8_t* p, int n) {
    if (n >= 4) {
        uint32_t low, high;
        memcpy(&low, p, sizeof low);
        memcpy(&high, p + n - 4, sizeof high);
        return low | static_cast<uint64_t>(high) << (8 * (n - 4));
    }
    return p[0] | static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2)) | static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
}

// A word of eight pairs as its two limbs of four, lowest first.
inline void limbs_of_word(uint64_t w, uint64_t* limbs) {
    constexpr uint64_t kBytes = 0x00FF00FF00FF00FFull, kHalves = 0x0000FFFF0000FFFFull;
    const uint64_t t = (w & kBytes) + ((w >> 8) & kBytes) * 100;
    const uint64_t u = (t & kHalves) + ((t >> 16) & kHalves) * 10000;
    limbs[0] = static_cast<uint32_t>(u);
    limbs[1] = u >> 32;
}

// (high * 2^64 + low) / d and its remainder, for high < d: the quotient fits
// 64 bits, so the processor's one divide does it.
inline uint64_t divide_wide(uint64_t high, uint64_t low, uint64_t d, uint64_t* remainder) {
#if defined(__x86_64__)
    uint64_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(low), "d"(high), "rm"(d) : "cc");
    *remainder = r;
    return q;
#else
    const unsigned __int128 t = (static_cast<unsigned __int128>(high) << 64) | low;
    *remainder = static_cast<uint64_t>(t % d);
    return static_cast<uint64_t>(t / d);
#endif
}

// The value of the divisor's pairs when it fits 64 bits: its low eight
// pairs as one word, and what lies above them checked for overflow.
bool divisor_value(const uint8_t* p, int n, uint64_t* value) {
    if (n > 10) return false;
    uint64_t limbs[2];
    limbs_of_word(pairs_word(p, n < 8 ? n : 8), limbs);
    const uint64_t low = limbs[1] * kLimb8 + limbs[0];
    if (n <= 8) {
        *value = low;
        return true;
    }
    const uint64_t top = pairs_value(p + 8, n - 8);
    return !__builtin_mul_overflow(top, kLimb16, value) && !__builtin_add_overflow(*value, low, value);
}

// The integer quotient of u by a divisor d of 64 bits into q, both as
// `limbs` limbs of eight pairs (u's top pairs zero where it has no more).
// Short division from the top limb: each remainder is below d, so each
// step's quotient is a limb below 10^16.
void divide_by_word(const uint8_t* u, int limbs, uint64_t d, uint8_t* q) {
    uint64_t halves[2 * kMaxLimbs16];
    (void)to_limbs8(u, 8 * limbs, halves);
    uint64_t remainder = 0;
    for (int k = limbs - 1; k >= 0; --k) {
        const uint64_t limb = halves[2 * k + 1] * kLimb8 + halves[2 * k];
        // remainder * 10^16 + limb, as two 64-bit halves.
        const unsigned __int128 t = static_cast<unsigned __int128>(remainder) * kLimb16 + limb;
        const uint64_t quotient = divide_wide(static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), d, &remainder);
        const uint64_t high = quotient / kLimb8;
        put_limb8(q + 8 * k, static_cast<uint32_t>(quotient - high * kLimb8));
        put_limb8(q + 8 * k + 4, static_cast<uint32_t>(high));
    }
}

// The integer quotient of u (m pairs) by y (n pairs), both magnitudes with a
// non-zero top pair and n >= 1, into q; returns q's count. u is used as work
// space and must have room for m + 2 pairs.
int divide_magnitudes(int* u, int m, const uint8_t* divisor, int n, uint8_t* q) {
    if (m < n) return 0;
    if (n == 1) {
        const int y0 = divisor[0];
        int r = 0;
        for (int i = m - 1; i >= 0; --i) {
            int t = u[i] + 100 * r;
            q[i] = static_cast<uint8_t>(t / y0);
            r = t % y0;
        }
        return m;
    }
    if (m == 2) {
        q[0] = static_cast<uint8_t>((u[0] + 100 * u[1]) / (divisor[0] + 100 * divisor[1]));
        return 1;
    }
    // Long division in base 100. Scaling both by f brings the divisor's top
    // pair to 50 or more, so each trial quotient from three pairs over two is
    // at most one too large and one add-back corrects it.
    int y[kDecimalMaxPairs + 2];
    for (int i = 0; i < n; ++i) y[i] = divisor[i];
    const int f = y[n - 1] < 50 ? 100 / (y[n - 1] + 1) : 1;
    if (f > 1) {
        int carry = 0;
        for (int i = 0; i < m; ++i) {
            int t = u[i] * f + carry;
            u[i] = t % 100;
            carry = t / 100;
        }
        if (carry) u[m++] = carry;
        carry = 0;
        for (int i = 0; i < n; ++i) {
            int t = y[i] * f + carry;
            y[i] = t % 100;
            carry = t / 100;
        }
    }
    if (m == n) u[m++] = 0;
    y[n] = 0;
    // Without a zero pair on top of u the first quotient pair can reach 199;
    // the carry pass below folds it. With pairs of 0..99 every step stays
    // far inside int.
    int qw[kWorkPairs + 2];
    const int qn = m - n;
    const int den = 100 * y[n - 1] + y[n - 2];
    for (int j = qn - 1; j >= 0; --j) {
        int qh = (10000 * u[j + n] + 100 * u[j + n - 1] + u[j + n - 2]) / den;
        int c = 0;
        for (int i = 0; i <= n; ++i) {
            int t = u[j + i] - qh * y[i] + c;
            int quot = t / 100, rem = t % 100;
            if (rem < 0) {
                rem += 100;
                quot -= 1;
            }
            u[j + i] = rem;
            c = quot;
        }
        if (c != 0) {
            --qh;
            int carry = 0;
            for (int i = 0; i <= n; ++i) {
                int sum = u[j + i] + y[i] + carry;
                carry = sum >= 100;
                u[j + i] = carry ? sum - 100 : sum;
            }
        }
        qw[j] = qh;
    }
    int count = qn;
    int carry = 0;
    for (int i = 0; i < qn; ++i) {
        int v = qw[i] + carry;
        carry = v >= 100;
        q[i] = static_cast<uint8_t>(carry ? v - 100 : v);
    }
    if (carry) q[count++] = 1;
    return count;
}

}  // namespace

void mul(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    const Operand x = read_operand(a), y = read_operand(b);
    if (x.bad || y.bad) {
        decimal_set_invalid(out);
        return;
    }
    if (x.count == 0 || y.count == 0) {
        decimal_set_zero(out);
        return;
    }
    const long long exponent = static_cast<long long>(x.exponent) + y.exponent - kDecimalBias;
    if (x.count <= 8 && y.count <= 8 && x.count + y.count > 8) {
        // Values below 10^16 with more than eight pairs between them: two
        // limbs each, four columns, no loops.
        uint64_t u[2], v[2];
        limbs_of_word(pairs_word(x.pairs, x.count), u);
        limbs_of_word(pairs_word(y.pairs, y.count), v);
        const uint64_t c0 = u[0] * v[0];
        const uint64_t c1 = u[0] * v[1] + u[1] * v[0] + c0 / kLimb8;
        const uint64_t c2 = u[1] * v[1] + c1 / kLimb8;
        uint8_t w[16];
        put_limb8(w, static_cast<uint32_t>(c0 % kLimb8));
        put_limb8(w + 4, static_cast<uint32_t>(c1 % kLimb8));
        put_limb8(w + 8, static_cast<uint32_t>(c2 % kLimb8));
        put_limb8(w + 12, static_cast<uint32_t>(c2 / kLimb8));
        put_normalized(out, w, 16, x.negative != y.negative, exponent, pairs);
        return;
    }
    // Schoolbook on limbs of four pairs, a column at a time with the carry
    // of the one below: a column holds at most 64 products below 10^16, far
    // inside 64 bits.
    uint64_t u[kMaxLimbs8], v[kMaxLimbs8];
    const int nu = to_limbs8(x.pairs, x.count, u), nv = to_limbs8(y.pairs, y.count, v);
    const int n = nu + nv;
    uint8_t w[4 * 2 * kMaxLimbs8];
    uint64_t carry = 0;
    for (int k = 0; k < n; ++k) {
        uint64_t t = carry;
        const int first = k < nv ? 0 : k - nv + 1, last = k < nu ? k : nu - 1;
        for (int i = first; i <= last; ++i) t += u[i] * v[k - i];
        carry = t / kLimb8;
        put_limb8(w + 4 * k, static_cast<uint32_t>(t - carry * kLimb8));
    }
    put_normalized(out, w, 4 * n, x.negative != y.negative, exponent, pairs);
}


void div(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    const Operand x = read_operand(a), y = read_operand(b);
    if (x.bad || y.bad || y.count == 0) {
        decimal_set_invalid(out);
        return;
    }
    if (x.count == 0) {
        decimal_set_zero(out);
        return;
    }
    const int limit = clamp_pairs(pairs);
    // Enough pairs in the dividend for a quotient of `limit` pairs, unless
    // that would push its exponent below 1; a longer dividend loses its
    // lowest pairs instead.
    int shift = y.count + limit - x.count;
    if (shift >= x.exponent) shift = x.exponent - 1;
    // The dividend's pairs, zero above them up to whole limbs of eight.
    uint8_t dividend[8 * kMaxLimbs16];
    int m;
    if (shift >= 0) {
        m = x.count + shift;
        for (int i = 0; i < shift; ++i) dividend[i] = 0;
        for (int i = 0; i < x.count; ++i) dividend[shift + i] = x.pairs[i];
    } else {
        m = x.count + shift;
        for (int i = 0; i < m; ++i) dividend[i] = x.pairs[i - shift];
    }
    const int limbs = (m + 7) / 8;
    for (int i = m; i < 8 * limbs; ++i) dividend[i] = 0;
    uint8_t q[8 * kMaxLimbs16 + 2];
    uint64_t d;
    int qn;
    if (divisor_value(y.pairs, y.count, &d)) {
        divide_by_word(dividend, limbs, d, q);
        qn = 8 * limbs;
    } else {
        int u[kWorkPairs + 2];
        for (int i = 0; i < m; ++i) u[i] = dividend[i];
        qn = divide_magnitudes(u, m, y.pairs, y.count, q);
    }
    put_normalized(out, q, qn, x.negative != y.negative,
                   static_cast<long long>(x.exponent) - shift - y.exponent + kDecimalBias, limit);
}


}  // namespace reference

namespace {

using dectest::Bytes;
using dectest::show;

// Every case runs with the AVX-512 kernels, where the processor has them,
// and with the portable code.
class DecimalMulDivEquivalence : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !decimal_detail::vector_kernels_supported()) GTEST_SKIP() << "no AVX-512 kernels here";
        decimal_detail::g_vector_kernels.store(GetParam());
    }
    void TearDown() override { decimal_detail::g_vector_kernels.store(decimal_detail::vector_kernels_supported()); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, DecimalMulDivEquivalence, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Vector" : "Portable"; });

// Multiply and divide: the frozen reference beside ours.
using MulDivOp = void (*)(a_decimal*, const a_decimal*, const a_decimal*, int);
const struct {
    const char* name;
    MulDivOp reference, ours;
} kOps[] = {{"mul", reference::mul, decimal_mul_pairs}, {"div", reference::div, decimal_div_pairs}};

// A record of n pairs (lowest may be zero, top may be zero: read_operand
// strips both), any exponent byte and sign; now and then a malformed one.
bool same(const a_decimal* x, const a_decimal* y) { return x[0] == y[0] && memcmp(x, y, decimal_size(x)) == 0; }

Bytes random_record(std::mt19937_64& rng, int max_pairs) {
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_pairs + 1));
    Bytes d(2 + static_cast<size_t>(n));
    d[0] = static_cast<uint8_t>(n);
    const int shape = static_cast<int>(rng() % 16);
    int exponent = shape < 8 ? 64 + static_cast<int>(rng() % 21) - 10 : static_cast<int>(rng() % 128);
    if (shape == 15 && rng() % 4 == 0) exponent = 0;  // the invalid value
    d[1] = static_cast<uint8_t>(exponent | ((rng() & 1) ? kDecimalPositive : 0));
    for (int i = 0; i < n; ++i) {
        const unsigned r = static_cast<unsigned>(rng() % 100);
        // Top pairs at 99 or 0, runs of zeros, and the largest values that
        // still fit a machine word all come up often.
        d[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(shape == 9 ? 99 : shape == 10 && r < 50 ? 0 : r);
    }
    if (n > 0 && shape == 11) d[2 + static_cast<size_t>(n - 1)] = static_cast<uint8_t>(rng() % 19);
    if (n > 0 && shape == 12 && rng() % 8 == 0) d[2 + rng() % static_cast<unsigned>(n)] = 100 + rng() % 156;
    return d;
}

TEST_P(DecimalMulDivEquivalence, RandomOperandsGiveTheReferenceBytes) {
    std::mt19937_64 rng(20261214);
    const int kPairs[] = {0, 1, 5, 9, 10, 11, 19, 20, 21, 40, 128, 255};
    for (int round = 0; round < 100000; ++round) {
        // Mostly operands a machine word or two can hold, sometimes longer.
        const int max_a = round % 8 == 7 ? 40 : round % 2 ? 20 : 10;
        const int max_b = round % 8 == 6 ? 40 : round % 3 ? 11 : 20;
        const Bytes a = random_record(rng, max_a), b = random_record(rng, max_b);
        const int pairs = kPairs[rng() % std::size(kPairs)];
        // The result goes to a buffer of exactly P + 2 bytes, or, every
        // third round, over a copy of the first operand in a buffer that
        // holds both.
        const bool over_a = round % 3 == 0;
        const size_t room = std::max(decimal_buffer_size(pairs), over_a ? a.size() : 0);
        for (const auto& op : kOps) {
            uint8_t want[kDecimalMaxBytes];
            op.reference(want, a.data(), b.data(), pairs);
            dectest::Out out(room);
            a_decimal* got = over_a ? out.load(a) : out.get();
            op.ours(got, over_a ? got : a.data(), b.data(), pairs);
            if (!same(got, want) || !out.guard_intact()) {
                ASSERT_EQ(show(got), show(want)) << op.name << " " << show(a) << " , " << show(b) << " P=" << pairs;
                ASSERT_TRUE(out.guard_intact()) << op.name << " wrote past its buffer: " << show(a) << " , " << show(b)
                                                << " P=" << pairs;
            }
        }
    }
}

// Records in normal form (non-zero pairs at both ends), as every operation
// writes them: the shape the short paths read straight from the headers.
// Lengths run across the word edges (1..26 pairs against 1..12), exponents
// sit near both limits, top pairs are often 99 or a single digit, and the
// precisions put the shifted dividend on both sides of 32 pairs.
Bytes normal_record(std::mt19937_64& rng, int n, int exponent, bool negative) {
    Bytes d(2 + static_cast<size_t>(n));
    d[0] = static_cast<uint8_t>(n);
    d[1] = static_cast<uint8_t>(exponent | (negative ? 0 : kDecimalPositive));
    const int fill = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i)
        d[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(fill == 0 ? 99 : fill == 1 && rng() % 2 ? 0 : rng() % 100);
    d[2] = static_cast<uint8_t>(1 + rng() % 99);
    d[1 + static_cast<size_t>(n)] = static_cast<uint8_t>(rng() % 3 == 0 ? 1 + rng() % 9 : 1 + rng() % 99);
    return d;
}

TEST_P(DecimalMulDivEquivalence, NormalOperandsAcrossTheShortPathsEdges) {
    std::mt19937_64 rng(1214110);
    const int kExponents[] = {1, 2, 3, 20, 63, 64, 65, 100, 125, 126, 127};
    const int kPairs[] = {0, 1, 2, 9, 10, 11, 19, 20, 21, 22, 23, 31, 32, 33, 255};
    for (int round = 0; round < 60000; ++round) {
        const int na = 1 + round % 26, nb = 1 + static_cast<int>(rng() % 12);
        const Bytes a = normal_record(rng, na, kExponents[rng() % std::size(kExponents)], rng() & 1);
        const Bytes b = normal_record(rng, nb, kExponents[rng() % std::size(kExponents)], rng() & 1);
        const int pairs = kPairs[rng() % std::size(kPairs)];
        uint8_t want[kDecimalMaxBytes];
        reference::div(want, a.data(), b.data(), pairs);
        dectest::Out out(decimal_buffer_size(pairs));
        decimal_div_pairs(out.get(), a.data(), b.data(), pairs);
        ASSERT_TRUE(same(out.get(), want) && out.guard_intact())
            << "div " << show(a) << " , " << show(b) << " P=" << pairs << ": " << show(out.get()) << " want " << show(want);
        reference::mul(want, a.data(), b.data(), pairs);
        dectest::Out product(decimal_buffer_size(pairs));
        decimal_mul_pairs(product.get(), a.data(), b.data(), pairs);
        ASSERT_TRUE(same(product.get(), want) && product.guard_intact())
            << "mul " << show(a) << " , " << show(b) << " P=" << pairs << ": " << show(product.get()) << " want "
            << show(want);
    }
}

// The edges of the word paths, one table of lengths: significant pairs at
// and around the word sizes (7/8/9, 15/16/17, 23/24/25 pairs for the first
// operand, up to 17 for the second), zero pairs added below and above them,
// exponents at both limits, both signs, and precisions that cut the result
// or leave it whole. The dividend's move to the quotient's place runs over
// its whole range this way.
TEST_P(DecimalMulDivEquivalence, WordEdgesWithZeroPairsAtBothEnds) {
    std::mt19937_64 rng(110110);
    const int kSignificant[] = {1, 2, 7, 8, 9, 10, 15, 16, 17, 18, 19, 20, 23, 24, 25};
    const int kExponents[] = {1, 2, 3, 62, 64, 66, 125, 126, 127};
    const int kPairs[] = {0, 1, 2, 8, 9, 10, 16, 17, 19, 20, 21, 24, 31, 32, 33, 255};
    const auto record = [&](int significant, int zeros_below, int zeros_above) {
        Bytes d = normal_record(rng, significant, kExponents[rng() % std::size(kExponents)], rng() & 1);
        d.insert(d.begin() + 2, static_cast<size_t>(zeros_below), 0);
        d.insert(d.end(), static_cast<size_t>(zeros_above), 0);
        d[0] = static_cast<uint8_t>(d.size() - 2);
        return d;
    };
    for (int round = 0; round < 40000; ++round) {
        const int na = kSignificant[round % std::size(kSignificant)];
        const int nb = kSignificant[rng() % 9];  // 1..18 pairs
        const int za = round % 5 == 0 ? static_cast<int>(rng() % 9) : 0, zb = round % 7 == 0 ? static_cast<int>(rng() % 3) : 0;
        const Bytes a = record(na, za, round % 3 == 0 ? static_cast<int>(rng() % 3) : 0);
        const Bytes b = record(nb, zb, round % 4 == 0 ? 1 : 0);
        const int pairs = kPairs[rng() % std::size(kPairs)];
        for (const auto& op : kOps) {
            uint8_t want[kDecimalMaxBytes];
            op.reference(want, a.data(), b.data(), pairs);
            dectest::Out out(decimal_buffer_size(pairs));
            op.ours(out.get(), a.data(), b.data(), pairs);
            ASSERT_TRUE(same(out.get(), want) && out.guard_intact())
                << op.name << " " << show(a) << " , " << show(b) << " P=" << pairs << ": " << show(out.get())
                << " want " << show(want);
        }
    }
}

TEST_P(DecimalMulDivEquivalence, OperandsAtTheWordLimits) {
    // 10^19 - 1, 18446744073709551615 (2^64 - 1), 2^64 and 10^20 - 1 as
    // integers, each against the others at exponents from the top and the
    // bottom of the range.
    const char* texts[] = {"9999999999999999999", "18446744073709551615", "18446744073709551616", "99999999999999999999",
                           "99999999999999999999999999999999999999", "1", "7", "99", "100000000000000000000"};
    for (const char* ta : texts)
        for (const char* tb : texts)
            for (int ea : {1, 64, 127})
                for (int eb : {1, 64, 127})
                    for (int pairs : {10, 19, 20, 255}) {
                        Bytes a = dectest::dec(ta), b = dectest::dec(tb);
                        a[1] = static_cast<uint8_t>((a[1] & kDecimalPositive) | ea);
                        b[1] = static_cast<uint8_t>(eb);
                        uint8_t want[kDecimalMaxBytes], got[kDecimalMaxBytes];
                        reference::mul(want, a.data(), b.data(), pairs);
                        decimal_mul_pairs(got, a.data(), b.data(), pairs);
                        EXPECT_EQ(show(got), show(want)) << "mul " << ta << " " << tb << " " << ea << " " << eb;
                        reference::div(want, a.data(), b.data(), pairs);
                        decimal_div_pairs(got, a.data(), b.data(), pairs);
                        EXPECT_EQ(show(got), show(want)) << "div " << ta << " " << tb << " " << ea << " " << eb;
                    }
}

}  // namespace
