// Arithmetic on base-100 decimal records (odbc_decimal.h): the normaliser,
// add, subtract, multiply, divide, compare, abs, negate, truncate and round.
// Every intermediate value lives in a stack array, so an operation reads its
// operands whole before it writes its result, which is what lets out be the
// same buffer as an operand. Products and quotients by divisors of up to 64
// bits work on limbs of four or eight pairs, so that one machine multiply or
// divide does the work of many pair steps; the results are those of the pair
// arithmetic to the byte. The conversions to and from
// other forms live beside it (odbc_decimal_conv.cpp).
#include <cstring>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_internal.h"

namespace decimal_detail {

namespace {

// Whether a byte of p[0..n) is above 99, eight at a time: adding 28 to a
// byte below 0x80 sets its top bit exactly when it is 100 or more, and a
// byte from 0x80 has it already. A carry out of such a byte can only mark
// its neighbour when the record is malformed anyway.
bool has_pair_above_99(const uint8_t* p, int n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t marks = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, sizeof w);
        marks |= w | (w + 28 * kOnes);
    }
    bool above = (marks & (0x80 * kOnes)) != 0;
    for (; i < n; ++i) above |= p[i] > 99;
    return above;
}

}  // namespace

namespace {

// The operand reader and the normaliser's core, inlined where a multiply or
// divide of short values would otherwise spend much of its time in calls.
__attribute__((always_inline)) inline Operand read_inline(const a_decimal* d) {
    Operand o;
    int n = d[0];
    const uint8_t* p = d + 2;
    o.bad = (d[1] & kDecimalExponentMask) == 0 || has_pair_above_99(p, n);
    o.negative = (d[1] & kDecimalPositive) == 0;
    while (n > 0 && p[n - 1] == 0) --n;
    int k = 0;
    while (k < n && p[k] == 0) ++k;
    o.pairs = p + k;
    o.count = n - k;
    o.exponent = (d[1] & kDecimalExponentMask) + k;
    return o;
}

}  // namespace

Operand read_operand(const a_decimal* d) { return read_inline(d); }

namespace {

__attribute__((always_inline)) inline void put_inline(a_decimal* out, const uint8_t* pairs, int n, bool negative,
                                                      long long exponent, int pairs_kept) {
    const int limit = clamp_pairs(pairs_kept);
    // Products and quotients come with many zero pairs on top: skipped eight
    // at a time.
    uint64_t word;
    while (n >= 8 && (memcpy(&word, pairs + n - 8, sizeof word), word == 0)) n -= 8;
    while (n > 0 && pairs[n - 1] == 0) --n;
    int k = n > limit ? n - limit : 0;
    while (k + 8 <= n && (memcpy(&word, pairs + k, sizeof word), word == 0)) k += 8;
    while (k < n && pairs[k] == 0) ++k;
    const long long e = exponent + k;
    // Underflow drops the whole value, not only the pairs below exponent 1.
    if (n == k || e < 1) {
        decimal_set_zero(out);
    } else if (e > kDecimalExponentMask) {
        decimal_set_invalid(out);
    } else {
        memmove(out + 2, pairs + k, static_cast<size_t>(n - k));
        out[0] = static_cast<uint8_t>(n - k);
        out[1] = static_cast<uint8_t>((negative ? 0 : kDecimalPositive) | e);
    }
}

}  // namespace

void put_normalized(a_decimal* out, const uint8_t* pairs, int n, bool negative, long long exponent, int pairs_kept) {
    put_inline(out, pairs, n, negative, exponent, pairs_kept);
}

namespace {

// Magnitudes of two pair arrays aligned on their lowest pair, both without a
// zero pair at the top.
int compare_aligned(const uint8_t* u, int nu, const uint8_t* w, int nw) {
    if (nu != nw) return nu - nw;
    for (int i = nu - 1; i >= 0; --i)
        if (u[i] != w[i]) return u[i] - w[i];
    return 0;
}

}  // namespace

void add_operands(a_decimal* out, const Operand& a, const Operand& b, int pairs_kept) {
    if (a.bad || b.bad) {
        decimal_set_invalid(out);
        return;
    }
    const int limit = clamp_pairs(pairs_kept);
    const bool a_is_x = a.exponent >= b.exponent;
    const Operand& x = a_is_x ? a : b;
    const Operand& y = a_is_x ? b : a;
    if (y.count == 0 || x.count == 0) {
        const Operand& v = y.count == 0 ? x : y;
        put_normalized(out, v.pairs, v.count, v.negative, v.exponent, limit);
        return;
    }
    const int shift = x.exponent - y.exponent;
    // y below x's lowest pair and below the kept pairs: nothing of it, not even
    // a carry or a borrow, reaches the result. With the signs apart a borrow
    // always would, so that case is added out.
    if (x.negative == y.negative && y.count <= shift && y.count + limit <= x.count + shift) {
        put_normalized(out, x.pairs, x.count, x.negative, x.exponent, limit);
        return;
    }
    // x with shift zero pairs below, aligned with y.
    uint8_t u[kWorkPairs + 1];
    const int nu = x.count + shift;
    memset(u, 0, static_cast<size_t>(shift));
    memcpy(u + shift, x.pairs, static_cast<size_t>(x.count));
    const uint8_t* w = y.pairs;
    const int nw = y.count;

    uint8_t r[kWorkPairs + 2];
    int n = 0;
    bool negative = x.negative;
    if (x.negative == y.negative) {
        const int longest = nu > nw ? nu : nw;
        int carry = 0;
        for (int i = 0; i < longest; ++i) {
            int sum = (i < nu ? u[i] : 0) + (i < nw ? w[i] : 0) + carry;
            carry = sum >= 100;
            r[i] = static_cast<uint8_t>(carry ? sum - 100 : sum);
        }
        n = longest;
        if (carry) r[n++] = 1;
    } else {
        const int c = compare_aligned(u, nu, w, nw);
        if (c == 0) {
            decimal_set_zero(out);
            return;
        }
        const uint8_t* big = c > 0 ? u : w;
        const uint8_t* small = c > 0 ? w : u;
        const int nbig = c > 0 ? nu : nw;
        const int nsmall = c > 0 ? nw : nu;
        negative = c > 0 ? x.negative : y.negative;
        int borrow = 0;
        for (int i = 0; i < nbig; ++i) {
            int diff = big[i] - (i < nsmall ? small[i] : 0) - borrow;
            borrow = diff < 0;
            r[i] = static_cast<uint8_t>(borrow ? diff + 100 : diff);
        }
        n = nbig;
    }
    put_normalized(out, r, n, negative, y.exponent, limit);
}

}  // namespace decimal_detail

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
inline uint32_t limb8_bytes(uint32_t v) {
    const uint32_t high = v / 10000, low = v - high * 10000;
    const uint64_t halves = low | static_cast<uint64_t>(high) << 32;
    const uint64_t hundreds = (halves * 5243 >> 19) & 0x0000007F0000007Full;
    const uint64_t bytes = (halves - hundreds * 100) | hundreds << 8;
    return static_cast<uint32_t>(bytes | bytes >> 16);
}
inline void put_limb8(uint8_t* p, uint32_t v) {
    const uint32_t w = limb8_bytes(v);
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

// One to twelve pairs as three limbs of four, lowest first.
inline void limbs3(const uint8_t* p, int n, uint64_t* limbs) {
    limbs_of_word(pairs_word(p, n < 8 ? n : 8), limbs);
    limbs[2] = n > 8 ? pairs_value(p + 8, n - 8) : 0;
}

// The value of n pairs (at most ten) when it fits 64 bits: the low eight
// pairs as one word, and what lies above them checked for overflow.
bool word_value(const uint8_t* p, int n, uint64_t* value) {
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

using u128 = unsigned __int128;

// One to nineteen pairs (a value below 10^38) as their value.
inline u128 wide_value(const uint8_t* p, int n) {
    uint64_t limbs[2];
    limbs_of_word(pairs_word(p, n < 8 ? n : 8), limbs);
    u128 v = limbs[1] * kLimb8 + limbs[0];
    if (n <= 8) return v;
    limbs_of_word(pairs_word(p + 8, n < 16 ? n - 8 : 8), limbs);
    v += static_cast<u128>(limbs[1] * kLimb8 + limbs[0]) * kLimb16;
    if (n <= 16) return v;
    return v + static_cast<u128>(pairs_value(p + 16, n - 16)) * kLimb16 * kLimb16;
}

// A value below 10^16 as its eight pairs, lowest first.
// One store of eight bytes, which the normaliser's reads of whole words
// then take straight from the store buffer.
inline void put_limb16(uint8_t* p, uint64_t v) {
    const uint64_t high = v / kLimb8;
    const uint64_t w = limb8_bytes(static_cast<uint32_t>(v - high * kLimb8)) |
                       static_cast<uint64_t>(limb8_bytes(static_cast<uint32_t>(high))) << 32;
    memcpy(p, &w, sizeof w);
}

// A 128-bit value as pairs, lowest first, into p (room for 24); the count
// written. Limbs of 10^16 come off with at most two machine divides, and
// none while the value fits 64 bits.
inline int put_wide(uint8_t* p, u128 v) {
    const uint64_t high = static_cast<uint64_t>(v >> 64), low = static_cast<uint64_t>(v);
    if (high == 0) {
        const uint64_t top = low / kLimb16;
        put_limb16(p, low - top * kLimb16);
        put_limb16(p + 8, top);
        return 16;
    }
    const uint64_t t = high / kLimb16;
    uint64_t l0, l1;
    const uint64_t mid = divide_wide(high - t * kLimb16, low, kLimb16, &l0);
    const uint64_t top = divide_wide(t, mid, kLimb16, &l1);
    put_limb16(p, l0);
    put_limb16(p + 8, l1);
    put_limb16(p + 16, top);
    return 24;
}

constexpr uint64_t kPow100[8] = {1, 100, 10000, 1000000, kLimb8, 10000000000ull, 1000000000000ull, 100000000000000ull};

// The integer quotient of the value of pairs p[0..n) (n of 1..19) followed
// by `zeros` zero pairs, by d, into q (room for zeros + 24 pairs); the count
// written. The value goes through 128-bit arithmetic whole; the zero pairs
// are long division by limbs of 10^16, each remainder below d.
int divide_wide_value(const uint8_t* p, int n, int zeros, uint64_t d, uint8_t* q) {
    const u128 x = wide_value(p, n);
    const uint64_t high = static_cast<uint64_t>(x >> 64);
    const uint64_t qhigh = high / d;
    uint64_t r;
    const uint64_t qlow = divide_wide(high - qhigh * d, static_cast<uint64_t>(x), d, &r);
    const int partial = zeros % 8, full = zeros / 8;
    uint64_t chunks[(kWorkPairs + 7) / 8];
    for (int j = full - 1; j >= 0; --j) {
        const u128 t = static_cast<u128>(r) * kLimb16;
        chunks[j] = divide_wide(static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), d, &r);
    }
    // Lowest first: each write's zero top bytes are overwritten by the next.
    if (partial) {
        const u128 t = static_cast<u128>(r) * kPow100[partial];
        put_limb16(q, divide_wide(static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), d, &r));
    }
    for (int j = 0; j < full; ++j) put_limb16(q + partial + 8 * j, chunks[j]);
    return zeros + put_wide(q + zeros, static_cast<u128>(qhigh) << 64 | qlow);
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

// Reads a value that truncate or round work on in place; false when there
// is nothing to do: zero and invalid stay as they are, a malformed record
// becomes the invalid value.
bool read_in_place(a_decimal* value, Operand* v) {
    if (decimal_is_invalid(value)) return false;
    *v = read_operand(value);
    if (v->bad) decimal_set_invalid(value);
    return !v->bad && v->count != 0;
}

void truncate_value(a_decimal* value, int p, int s, int pairs_kept) {
    Operand v;
    if (!read_in_place(value, &v)) return;
    const long long pc = clamp_digits(p), sc = clamp_digits(s);
    const long long allowed = pc > sc ? pc - sc : 0;
    const long long limit = (allowed + 1) / 2;
    const long long integer_pairs = static_cast<long long>(v.count) + v.exponent - kDecimalBias;
    if (integer_pairs > limit ||
        (integer_pairs == limit && integer_pairs > 0 && (allowed & 1) && v.pairs[v.count - 1] >= 10)) {
        decimal_set_invalid(value);
        return;
    }
    // k: the pair holding the last fraction digit to keep.
    const long long k = kDecimalBias - floor_half(sc + 1) - v.exponent;
    if (k >= v.count) {
        decimal_set_zero(value);
        return;
    }
    if (k < 0) return;
    uint8_t w[kDecimalMaxPairs];
    memcpy(w, v.pairs, static_cast<size_t>(v.count));
    if (sc & 1) w[k] = static_cast<uint8_t>(w[k] / 10 * 10);
    memset(w, 0, static_cast<size_t>(k));
    put_normalized(value, w, v.count, v.negative, v.exponent, pairs_kept);
}

}  // namespace

void decimal_normalize_pairs(a_decimal* out, const a_decimal* in, int exponent, int pairs) {
    for (int i = 0; i < in[0]; ++i) {
        if (in[2 + i] > 99) {
            decimal_set_invalid(out);
            return;
        }
    }
    put_normalized(out, in + 2, in[0], decimal_is_negative(in), exponent, pairs);
}

void decimal_normalize(a_decimal* out, const a_decimal* in, int exponent, int digits) {
    decimal_normalize_pairs(out, in, exponent, decimal_pairs_for_digits(digits));
}

void decimal_add_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    add_operands(out, read_operand(a), read_operand(b), pairs);
}

void decimal_add(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits) {
    decimal_add_pairs(out, a, b, decimal_pairs_for_digits(digits));
}

void decimal_sub_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    if (a == b) {
        decimal_set_zero(out);
        return;
    }
    // b's sign is flipped in the read copy, so b itself is never written.
    Operand nb = read_operand(b);
    nb.negative = !nb.negative;
    add_operands(out, read_operand(a), nb, pairs);
}

void decimal_sub(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits) {
    decimal_sub_pairs(out, a, b, decimal_pairs_for_digits(digits));
}

void decimal_mul_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    const Operand x = read_inline(a), y = read_inline(b);
    if (x.bad || y.bad) {
        decimal_set_invalid(out);
        return;
    }
    if (x.count == 0 || y.count == 0) {
        decimal_set_zero(out);
        return;
    }
    const long long exponent = static_cast<long long>(x.exponent) + y.exponent - kDecimalBias;
    if (x.count <= 12 && y.count <= 12) {
        // Three limbs each at most: nine products in five columns, no
        // loops and no divides but by the constant 10^8.
        uint64_t u[3], v[3];
        limbs3(x.pairs, x.count, u);
        limbs3(y.pairs, y.count, v);
        uint8_t w[24];
        if ((u[2] | v[2]) == 0) {
            // A product that fits 64 bits splits with two constant divides.
            const u128 p = static_cast<u128>(u[1] * kLimb8 + u[0]) * (v[1] * kLimb8 + v[0]);
            if (static_cast<uint64_t>(p >> 64) == 0) {
                put_wide(w, p);
                put_inline(out, w, 16, x.negative != y.negative, exponent, pairs);
                return;
            }
        }
        uint64_t c = u[0] * v[0];
        uint64_t carry = c / kLimb8;
        put_limb8(w, static_cast<uint32_t>(c - carry * kLimb8));
        c = u[0] * v[1] + u[1] * v[0] + carry;
        carry = c / kLimb8;
        put_limb8(w + 4, static_cast<uint32_t>(c - carry * kLimb8));
        int n = 16;
        if ((u[2] | v[2]) == 0) {
            c = u[1] * v[1] + carry;
        } else {
            c = u[0] * v[2] + u[1] * v[1] + u[2] * v[0] + carry;
            carry = c / kLimb8;
            put_limb8(w + 8, static_cast<uint32_t>(c - carry * kLimb8));
            c = u[1] * v[2] + u[2] * v[1] + carry;
            carry = c / kLimb8;
            put_limb8(w + 12, static_cast<uint32_t>(c - carry * kLimb8));
            c = u[2] * v[2] + carry;
            n = 24;
        }
        carry = c / kLimb8;
        put_limb8(w + n - 8, static_cast<uint32_t>(c - carry * kLimb8));
        put_limb8(w + n - 4, static_cast<uint32_t>(carry));
        put_inline(out, w, n, x.negative != y.negative, exponent, pairs);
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
    put_inline(out, w, 4 * n, x.negative != y.negative, exponent, pairs);
}

void decimal_mul(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits) {
    decimal_mul_pairs(out, a, b, decimal_pairs_for_digits(digits));
}

void decimal_div_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    const Operand x = read_inline(a), y = read_inline(b);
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
    uint64_t d;
    const bool word_divisor = word_value(y.pairs, y.count, &d);
    const int kept = shift >= 0 ? x.count : x.count + shift;
    if (word_divisor && kept <= 19) {
        uint8_t q[kDecimalMaxPairs + 16 + 24];
        const int qn = divide_wide_value(x.pairs + (x.count - kept), kept, shift >= 0 ? shift : 0, d, q);
        put_inline(out, q, qn, x.negative != y.negative,
                       static_cast<long long>(x.exponent) - shift - y.exponent + kDecimalBias, limit);
        return;
    }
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
    int qn;
    if (word_divisor) {
        divide_by_word(dividend, limbs, d, q);
        qn = 8 * limbs;
    } else {
        int u[kWorkPairs + 2];
        for (int i = 0; i < m; ++i) u[i] = dividend[i];
        qn = divide_magnitudes(u, m, y.pairs, y.count, q);
    }
    put_inline(out, q, qn, x.negative != y.negative,
                   static_cast<long long>(x.exponent) - shift - y.exponent + kDecimalBias, limit);
}

void decimal_div(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits) {
    decimal_div_pairs(out, a, b, decimal_pairs_for_digits(digits));
}

int decimal_compare(const a_decimal* a, const a_decimal* b) {
    const Operand x = read_operand(a), y = read_operand(b);
    const bool x_zero = x.bad || x.count == 0;
    const bool y_zero = y.bad || y.count == 0;
    if (x_zero) return y_zero ? 0 : (y.negative ? 1 : -1);
    if (y_zero) return x.negative ? -1 : 1;
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    const int sign = x.negative ? -1 : 1;
    const int top_x = x.exponent + x.count, top_y = y.exponent + y.count;
    if (top_x != top_y) return sign * (top_x - top_y);
    int i = x.count - 1, j = y.count - 1;
    for (; i >= 0 && j >= 0; --i, --j)
        if (x.pairs[i] != y.pairs[j]) return sign * (x.pairs[i] - y.pairs[j]);
    // The longer one holds more (non-zero) pairs below.
    return sign * (x.count - y.count);
}

void decimal_abs(a_decimal* out, const a_decimal* in) {
    if (out != in) memmove(out, in, decimal_size(in));
    out[1] |= kDecimalPositive;
}

void decimal_negate(a_decimal* out, const a_decimal* in) {
    if (out != in) memmove(out, in, decimal_size(in));
    if (out[0] != 0) out[1] ^= kDecimalPositive;
}

void decimal_truncate_pairs(a_decimal* value, int p, int s, int pairs) { truncate_value(value, p, s, pairs); }

void decimal_truncate(a_decimal* value, int p, int s, int digits) {
    truncate_value(value, p, s, decimal_pairs_for_digits(digits));
}

void decimal_round_pairs(a_decimal* value, int p, int s, int pairs) {
    Operand v;
    if (!read_in_place(value, &v)) return;
    const long long sc = clamp_digits(s);
    // Half a unit of the last kept digit: 50 in the pair below it for an even
    // scale, 5 in the units of its own pair for an odd one.
    const bool even = (sc & 1) == 0;
    const long long half_exponent = even ? kDecimalBias - sc / 2 - 1 : kDecimalBias - (sc + 1) / 2;
    if (v.exponent > half_exponent || v.exponent + v.count - 1 < half_exponent) {
        truncate_value(value, p, s, pairs);
        return;
    }
    const uint8_t half_pair = even ? 50 : 5;
    const Operand half{&half_pair, 1, static_cast<int>(half_exponent), v.negative, false};
    uint8_t sum[kDecimalMaxBytes];
    add_operands(sum, v, half, pairs);
    truncate_value(sum, p, s, pairs);
    memcpy(value, sum, decimal_size(sum));
}

void decimal_round(a_decimal* value, int p, int s, int digits) {
    decimal_round_pairs(value, p, s, decimal_pairs_for_digits(digits));
}
