// Multiplication and division of base-100 decimal records (odbc_decimal.h).
// Values of up to 38 digits, the ones the driver and the tools meet, stay in
// machine registers from the record to the result: their pairs are read
// eight to a word, multiplied on limbs of 10^8 or divided on limbs of 10^16
// by a divisor of 64 bits, turned back into pairs sixteen at a time, and
// trimmed to the precision with bit scans over a mask of the non-zero pairs.
// Longer operands take the same arithmetic through arrays on the stack: a
// schoolbook product on limbs of 10^8, short division by a divisor of 64
// bits, and long division in base 100 for a wider divisor. Every path gives
// the bytes of the pair arithmetic.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_internal.h"

using namespace decimal_detail;

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kLimb8 = 100000000ull;
constexpr uint64_t kLimb16 = kLimb8 * kLimb8;
constexpr int kMaxLimbs8 = (kDecimalMaxPairs + 3) / 4;
constexpr int kMaxLimbs16 = (kWorkPairs + 7) / 8;

inline uint64_t load8(const uint8_t* p) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}
inline uint32_t load4(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return w;
}
inline void store8(uint8_t* p, uint64_t w) { memcpy(p, &w, sizeof w); }
inline void store4(uint8_t* p, uint32_t w) { memcpy(p, &w, sizeof w); }
inline void store2(uint8_t* p, uint16_t w) { memcpy(p, &w, sizeof w); }

// ---- Pairs and limbs ----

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
    for (; 4 * k + 4 <= n; ++k) limbs[k] = limb_of_word(load4(p + 4 * k));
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
inline void put_limb8(uint8_t* p, uint32_t v) { store4(p, limb8_bytes(v)); }

// A word of eight pairs as its two limbs of four, lowest first: each step
// joins neighbouring lanes, the upper one scaled from 2^8 or 2^16 down to
// 100 or 10^4. No lane borrows from the next.
inline void limbs_of_word(uint64_t w, uint64_t* limbs) {
    w -= ((w >> 8) & 0x00FF00FF00FF00FFull) * (256 - 100);
    w -= ((w >> 16) & 0x0000FFFF0000FFFFull) * (65536 - 10000);
    limbs[0] = static_cast<uint32_t>(w);
    limbs[1] = w >> 32;
}

// A word of eight pairs as its value, below 10^16.
inline uint64_t value_of_word(uint64_t w) {
    uint64_t limbs[2];
    limbs_of_word(w, limbs);
    return limbs[1] * kLimb8 + limbs[0];
}

// One to eight pairs, lowest first, as a word with pair i in byte i, read
// without touching a byte past the n: two overlapping reads of four for
// four and more, else the first, middle and last byte.
inline uint64_t pairs_word(const uint8_t* p, int n) {
    if (n >= 4) return load4(p) | static_cast<uint64_t>(load4(p + n - 4)) << (8 * (n - 4));
    return p[0] | static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2)) | static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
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
    const u128 t = (static_cast<u128>(high) << 64) | low;
    *remainder = static_cast<uint64_t>(t % d);
    return static_cast<uint64_t>(t / d);
#endif
}

// Bits [r, r + 64) of high:low, for r of 0..63.
inline uint64_t funnel(uint64_t low, uint64_t high, int r) { return low >> r | (high << 1) << (63 - r); }

// The four lowest words of the pairs x0, x1, x2 moved up by `moved` pairs
// (-31..31; down when negative, the lowest dropped), zero where they have
// none. In registers: a load that straddles two stores just made waits for
// them to reach the cache, and the division's first step waits on it.
inline void shifted_words(uint64_t x0, uint64_t x1, uint64_t x2, int moved, uint64_t* d) {
    const int from = -moved;  // where the result's byte 0 lies in x0, x1, x2
    const int r = 8 * (from & 7);
    uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0;
    switch (from >> 3) {
        case -4: w4 = x0; break;
        case -3: w3 = x0, w4 = x1; break;
        case -2: w2 = x0, w3 = x1, w4 = x2; break;
        case -1: w1 = x0, w2 = x1, w3 = x2; break;
        case 0: w0 = x0, w1 = x1, w2 = x2; break;
        case 1: w0 = x1, w1 = x2; break;
        case 2: w0 = x2; break;
        default: break;
    }
    d[0] = funnel(w0, w1, r);
    d[1] = funnel(w1, w2, r);
    d[2] = funnel(w2, w3, r);
    d[3] = funnel(w3, w4, r);
}

// ---- Values of up to 32 pairs held in words ----
// Pair i sits in byte i % 8 of word i / 8, the words lowest first: the shape
// the short products and quotients read their operands into and build their
// results in.

// Pairs [8c, 8c + 8) of a record of n pairs, zero where it has none, read
// without touching a byte outside the record: a short record is read from
// its end backwards, its two header bytes shifted out.
inline uint64_t record_word(const a_decimal* d, int n, int c) {
    const uint8_t* p = d + 2;
    const int low = 8 * c;
    if (low + 8 <= n) return load8(p + low);
    if (low >= n) return 0;
    if (n >= 8) return load8(p + n - 8) >> (8 * (low + 8 - n));
    if (n >= 6) return load8(d + n - 6) >> (8 * (8 - n));
    if (n == 5) return load4(p) | static_cast<uint64_t>(p[4]) << 32;
    if (n >= 2) return load4(d + n - 2) >> (8 * (4 - n));
    return p[0];
}

// Bit i set for each non-zero pair i of a word of pairs of 0..99: adding
// 0x7F sets a byte's top bit exactly when it is not zero, without a carry
// into the next, and the multiply gathers the eight top bits.
inline uint64_t nonzero_pairs(uint64_t w) {
    return (((w + 0x7F * kOnes) & (0x80 * kOnes)) >> 7) * 0x0102040810204080ull >> 56;
}

// Bit i set for each non-zero pair i of two words of eight pairs (the
// second's in bits 8..15); *malformed gets a non-zero bit when a pair is
// above 99.
inline uint64_t pair_mask(uint64_t first, uint64_t second, uint64_t* malformed) {
#if defined(__SSE2__)
    const __m128i v = _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    const __m128i most = _mm_set1_epi8(99);
    *malformed |= _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, most), most)) ^ 0xFFFF;
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) ^ 0xFFFF;
#else
    *malformed |= pairs_above_99(first) | pairs_above_99(second);
    return nonzero_pairs(first) | nonzero_pairs(second) << 8;
#endif
}

// Two words of eight pairs as their limbs of 10^8, lowest first: limbs[0]
// and limbs[1] of the first, limbs[2] and limbs[3] of the second. Returns
// non-zero when a pair is above 99 (a malformed record).
inline uint64_t words_to_limbs(uint64_t first, uint64_t second, uint64_t* limbs) {
#if defined(__SSE2__)
    // Pairs widened to 16-bit lanes and joined by multiply-adds: two pairs
    // into 32-bit lanes below 10^4, narrowed again, then two of those.
    const __m128i v = _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    const __m128i zero = _mm_setzero_si128(), hundred = _mm_set1_epi32(100 << 16 | 1);
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), hundred);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), hundred);
    const __m128i l = _mm_madd_epi16(_mm_packs_epi32(low, high), _mm_set1_epi32(10000 << 16 | 1));
    const uint64_t l01 = static_cast<uint64_t>(_mm_cvtsi128_si64(l));
    const uint64_t l23 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(l, l)));
    limbs[0] = static_cast<uint32_t>(l01);
    limbs[1] = l01 >> 32;
    limbs[2] = static_cast<uint32_t>(l23);
    limbs[3] = l23 >> 32;
    const __m128i most = _mm_set1_epi8(99);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, most), most)) ^ 0xFFFF;
#else
    limbs_of_word(first, limbs);
    limbs_of_word(second, limbs + 2);
    return pairs_above_99(first) | pairs_above_99(second);
#endif
}

// Four limbs of 10^8, two to a word (the lower limb in the low half), as
// their sixteen pairs into p; the mask of the non-zero pairs.
inline uint64_t limbs_to_pairs(uint64_t limbs01, uint64_t limbs23, uint8_t* p) {
#if defined(__SSE2__)
    // Each limb x into halves below 10^4: x * 109951163 >> 40 is x / 10^4
    // for every x below 10^8. The halves then side by side in 16-bit lanes,
    // each y split into its pairs: y * 41944 >> 22 is y / 100 for every y
    // below 10^4.
    const __m128i x = _mm_set_epi64x(static_cast<long long>(limbs23), static_cast<long long>(limbs01));
    const __m128i by_10000 = _mm_set1_epi32(109951163);
    const __m128i q_even = _mm_srli_epi64(_mm_mul_epu32(x, by_10000), 40);
    const __m128i q_odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), by_10000), 40);
    const __m128i q = _mm_or_si128(q_even, _mm_slli_epi64(q_odd, 32));
    const __m128i r = _mm_sub_epi32(x, _mm_madd_epi16(q, _mm_set1_epi32(10000)));
    const __m128i y = _mm_or_si128(r, _mm_slli_epi32(q, 16));
    const __m128i h = _mm_srli_epi16(_mm_mulhi_epu16(y, _mm_set1_epi16(static_cast<short>(41944))), 6);
    // y + 156 h puts h in the high byte and y - 100 h in the low one. The
    // compiler would spell the multiply as five shifts and adds; hidden, it
    // stays one instruction.
    __m128i by_156 = _mm_set1_epi16(156);
    __asm__("" : "+x"(by_156));
    const __m128i pairs = _mm_add_epi16(y, _mm_mullo_epi16(h, by_156));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pairs);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pairs, _mm_setzero_si128()))) & 0xFFFFu;
#else
    const uint64_t w0 = limb8_bytes(static_cast<uint32_t>(limbs01)) | static_cast<uint64_t>(limb8_bytes(limbs01 >> 32)) << 32;
    const uint64_t w1 = limb8_bytes(static_cast<uint32_t>(limbs23)) | static_cast<uint64_t>(limb8_bytes(limbs23 >> 32)) << 32;
    store8(p, w0);
    store8(p + 8, w1);
    return nonzero_pairs(w0) | nonzero_pairs(w1) << 8;
#endif
}

// The normaliser over up to 32 pairs p[0..32), `nonzero` marking the
// non-zero ones. The kept pairs are copied with whole-word moves that
// overlap at the end, never past them.
inline void put_pairs(a_decimal* out, const uint8_t* p, uint64_t nonzero, bool negative, long long exponent,
                      int pairs_kept) {
    int k, count;
    if (!trim_pairs(out, nonzero, negative, exponent, pairs_kept, &k, &count)) return;
    uint8_t* o = out + 2;
    const uint8_t* from = p + k;
    if (count >= 16) {
        uint64_t w[4];
        memcpy(w, from, 16);
        memcpy(w + 2, from + count - 16, 16);
        if (count > 24) memcpy(o + 16, from + 16, 8);
        memcpy(o, w, 16);
        memcpy(o + count - 16, w + 2, 16);
    } else if (count >= 8) {
        const uint64_t low = load8(from), high = load8(from + count - 8);
        store8(o, low);
        store8(o + count - 8, high);
    } else if (count >= 4) {
        const uint32_t low = load4(from), high = load4(from + count - 4);
        store4(o, low);
        store4(o + count - 4, high);
    } else if (count >= 2) {
        uint16_t low, high;
        memcpy(&low, from, 2);
        memcpy(&high, from + count - 2, 2);
        store2(o, low);
        store2(o + count - 2, high);
    } else {
        o[0] = from[0];
    }
}

// a * b for records of at most 4L pairs each: L limbs of 10^8 an operand,
// multiplied a column at a time with the carry of the one below (a column
// of at most four products below 10^16 stays far inside 64 bits), and the
// 2L limbs of the product turned into pairs. Zero pairs at either end of an
// operand only shift the product, which the normaliser undoes.
template <int L>
void mul_words(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    static_assert(L >= 1 && L <= 4);
    constexpr int kWords = (L + 1) / 2;
    uint64_t u[4], v[4], malformed;
    if constexpr (kWords == 1) {
        // One word an operand: general registers, without the trip through
        // the vector unit and back.
        const uint64_t x = record_word(a, a[0], 0), y = record_word(b, b[0], 0);
        malformed = pairs_above_99(x) | pairs_above_99(y);
        limbs_of_word(x, u);
        limbs_of_word(y, v);
    } else {
        uint64_t limbs_ab[4];
        malformed = words_to_limbs(record_word(a, a[0], 0), record_word(b, b[0], 0), limbs_ab);
        u[0] = limbs_ab[0], u[1] = limbs_ab[1], v[0] = limbs_ab[2], v[1] = limbs_ab[3];
        malformed |= words_to_limbs(record_word(a, a[0], 1), record_word(b, b[0], 1), limbs_ab);
        u[2] = limbs_ab[0], u[3] = limbs_ab[1], v[2] = limbs_ab[2], v[3] = limbs_ab[3];
    }
    if ((a[1] & kDecimalExponentMask) == 0 || (b[1] & kDecimalExponentMask) == 0 || malformed) {
        decimal_set_invalid(out);
        return;
    }
    // A zero operand gives a product without a non-zero pair, which the
    // normaliser writes as zero.
    constexpr int kGroups = (2 * L + 3) / 4;
    uint64_t limbs[4 * kGroups] = {};
    uint64_t carry = 0;
    for (int k = 0; k < 2 * L - 1; ++k) {
        uint64_t t = carry;
        for (int i = k < L ? 0 : k - L + 1; i <= (k < L ? k : L - 1); ++i) t += u[i] * v[k - i];
        carry = t / kLimb8;
        limbs[k] = t - carry * kLimb8;
    }
    limbs[2 * L - 1] = carry;
    alignas(16) uint8_t p[32];
    uint64_t nonzero = 0;
    for (int g = 0; g < kGroups; ++g)
        nonzero |= limbs_to_pairs(limbs[4 * g] | limbs[4 * g + 1] << 32, limbs[4 * g + 2] | limbs[4 * g + 3] << 32,
                                  p + 16 * g)
                   << (16 * g);
    const long long exponent =
        static_cast<long long>(a[1] & kDecimalExponentMask) + (b[1] & kDecimalExponentMask) - kDecimalBias;
    put_pairs(out, p, nonzero, ((a[1] ^ b[1]) & kDecimalPositive) != 0, exponent, pairs);
}

// a / b when the dividend has at most 24 pairs and the divisor's
// significant pairs fit 64 bits, and the dividend shifted for the quotient
// holds at most 32 pairs: long division by limbs of 10^16 from the top,
// each step's remainder below the divisor so that one machine divide gives
// a limb of the quotient, and the quotient's limbs turned into pairs. False,
// with nothing written, for operands it does not take.
bool div_words(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    if (a[0] > 24 || b[0] > 16) return false;
    const uint64_t x0 = record_word(a, a[0], 0), x1 = record_word(a, a[0], 1), x2 = record_word(a, a[0], 2);
    const uint64_t y0 = record_word(b, b[0], 0), y1 = record_word(b, b[0], 1);
    uint64_t malformed = 0;
    const uint64_t mask01 = pair_mask(x0, x1, &malformed), mask2 = pair_mask(x2, y0, &malformed);
    const uint64_t x_nonzero = mask01 | (mask2 & 0xFF) << 16;
    const uint64_t y_nonzero = mask2 >> 8 | (pair_mask(y1, 0, &malformed) & 0xFF) << 8;
    if ((a[1] & kDecimalExponentMask) == 0 || (b[1] & kDecimalExponentMask) == 0 || malformed || y_nonzero == 0) {
        decimal_set_invalid(out);
        return true;
    }
    if (x_nonzero == 0) {
        decimal_set_zero(out);
        return true;
    }
    // The operands as the pair arithmetic sees them: without zero pairs at
    // either end, which the precision's shift below counts on.
    const int y_low = __builtin_ctzll(y_nonzero), y_count = 64 - __builtin_clzll(y_nonzero) - y_low;
    if (y_count > 10) return false;
    const int x_low = __builtin_ctzll(x_nonzero), x_count = 64 - __builtin_clzll(x_nonzero) - x_low;
    const int x_exponent = (a[1] & kDecimalExponentMask) + x_low;
    const int y_exponent = (b[1] & kDecimalExponentMask) + y_low;
    const int limit = clamp_pairs(pairs);
    // Enough pairs in the dividend for a quotient of `limit` pairs, unless
    // that would push its exponent below 1; a longer dividend loses its
    // lowest pairs instead.
    int shift = y_count + limit - x_count;
    if (shift >= x_exponent) shift = x_exponent - 1;
    const int m = x_count + shift;
    if (m > 32) return false;
    // Dividend pair j is the record's pair j - moved, zero where the record
    // has none. With m of 1..32, moved lies in -23..31.
    const int moved = shift - x_low;
    uint64_t dividend[4];
    shifted_words(x0, x1, x2, moved, dividend);
    const u128 y_pairs = (static_cast<u128>(y1) << 64 | y0) >> (8 * y_low);
    uint64_t limbs[8];
    (void)words_to_limbs(static_cast<uint64_t>(y_pairs), dividend[3], limbs);
    (void)words_to_limbs(dividend[2], dividend[1], limbs + 4);
    const uint64_t y_top = static_cast<uint64_t>(y_pairs >> 64);
    uint64_t d;
    if (__builtin_mul_overflow((y_top & 0xFF) + 100 * (y_top >> 8 & 0xFF), kLimb16, &d) ||
        __builtin_add_overflow(d, limbs[1] * kLimb8 + limbs[0], &d))
        return false;
    uint64_t v[4];
    v[3] = limbs[3] * kLimb8 + limbs[2];
    v[2] = limbs[5] * kLimb8 + limbs[4];
    v[1] = limbs[7] * kLimb8 + limbs[6];
    (void)words_to_limbs(dividend[0], 0, limbs);
    v[0] = limbs[1] * kLimb8 + limbs[0];
    uint64_t q[4] = {};
    uint64_t r = 0;
    for (int c = 3; c >= 0; --c) {
        if (r == 0 && v[c] < d) {
            r = v[c];
            continue;
        }
        const u128 t = static_cast<u128>(r) * kLimb16 + v[c];
        q[c] = divide_wide(static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), d, &r);
    }
    for (int c = 0; c < 4; ++c) {
        const uint64_t high = q[c] / kLimb8;
        limbs[c] = (q[c] - high * kLimb8) | high << 32;
    }
    alignas(16) uint8_t p[32];
    const uint64_t nonzero = limbs_to_pairs(limbs[0], limbs[1], p) | limbs_to_pairs(limbs[2], limbs[3], p + 16) << 16;
    put_pairs(out, p, nonzero, ((a[1] ^ b[1]) & kDecimalPositive) != 0,
              static_cast<long long>(x_exponent) - shift - y_exponent + kDecimalBias, limit);
    return true;
}

// ---- Longer operands ----

// The value of n pairs (at most ten) when it fits 64 bits: the low eight
// pairs as one word, and what lies above them checked for overflow.
bool word_value(const uint8_t* p, int n, uint64_t* value) {
    if (n > 10) return false;
    const uint64_t low = value_of_word(pairs_word(p, n < 8 ? n : 8));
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
        const u128 t = static_cast<u128>(remainder) * kLimb16 + limb;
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

// The product of operands of any length. Kept apart from the short paths so
// that its stack arrays do not weigh on their calls.
__attribute__((noinline)) void mul_long(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    const Operand x = read_operand(a), y = read_operand(b);
    if (x.bad || y.bad) {
        decimal_set_invalid(out);
        return;
    }
    if (x.count == 0 || y.count == 0) {
        decimal_set_zero(out);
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
    put_normalized(out, w, 4 * n, x.negative != y.negative,
                   static_cast<long long>(x.exponent) + y.exponent - kDecimalBias, pairs);
}

// The quotient of operands of any length.
__attribute__((noinline)) void div_long(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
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
    int shift = y.count + limit - x.count;
    if (shift >= x.exponent) shift = x.exponent - 1;
    // The dividend's pairs, zero above them up to whole limbs of eight.
    uint8_t dividend[8 * kMaxLimbs16];
    const int m = x.count + shift;
    if (shift >= 0) {
        memset(dividend, 0, static_cast<size_t>(shift));
        memcpy(dividend + shift, x.pairs, static_cast<size_t>(x.count));
    } else {
        memcpy(dividend, x.pairs - shift, static_cast<size_t>(m));
    }
    const int limbs = (m + 7) / 8;
    memset(dividend + m, 0, static_cast<size_t>(8 * limbs - m));
    uint8_t q[8 * kMaxLimbs16 + 2];
    int qn;
    uint64_t d;
    if (word_value(y.pairs, y.count, &d)) {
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

}  // namespace

void decimal_mul_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    const int longest = a[0] > b[0] ? a[0] : b[0];
    if (longest <= 4) return mul_words<1>(out, a, b, pairs);
    if (longest <= 8) return mul_words<2>(out, a, b, pairs);
    if (longest <= 12) return mul_words<3>(out, a, b, pairs);
    if (longest <= 16) return mul_words<4>(out, a, b, pairs);
    mul_long(out, a, b, pairs);
}

void decimal_mul(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits) {
    decimal_mul_pairs(out, a, b, decimal_pairs_for_digits(digits));
}

void decimal_div_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    if (vector_kernels() && div_vector(out, a, b, pairs)) return;
    if (!div_words(out, a, b, pairs)) div_long(out, a, b, pairs);
}

void decimal_div(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits) {
    decimal_div_pairs(out, a, b, decimal_pairs_for_digits(digits));
}
