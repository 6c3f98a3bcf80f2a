// The AVX-512 kernel of decimal division (see odbc_decimal_internal.h): the
// short division of odbc_decimal_muldiv.cpp, with the work around its
// machine divides done in vector registers. Both records are read into one
// register with masked loads (never a byte past a record), checked and
// scanned for their non-zero pairs in one compare each, moved into the
// quotient's place by one byte permutation, and turned into limbs of 10^16
// with two multiply-adds and a multiply. The quotient's limbs come back to
// pairs side by side in 16-bit lanes, the normaliser's cut is taken from the
// top limb while the lower ones divide, and the kept pairs go out in one
// masked store. It takes records of up to 32 pairs whose dividend stays
// within 32 pairs once shifted, and divisors of at most 10 significant pairs
// that fit 64 bits; the portable code takes the rest.
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "odbc/odbc_decimal_internal.h"

#if defined(__x86_64__)

namespace {

// The count of pairs of x, 1 <= x < 10^16: with b bits, x lies in [2^(b-1),
// 2^b), which holds at most one power of 100, so the count is the one of
// 2^(b-1) or one more.
struct PairCounts {
    uint8_t at_bits[65];
    uint64_t power[10];
};
constexpr PairCounts make_pair_counts() {
    PairCounts t{};
    t.power[0] = 1;
    for (int i = 1; i < 10; ++i) t.power[i] = t.power[i - 1] * 100;
    for (int b = 1; b <= 64; ++b) {
        const uint64_t low = 1ull << (b - 1);
        int p = 0;
        while (p < 9 && low >= t.power[p]) ++p;
        t.at_bits[b] = static_cast<uint8_t>(p);
    }
    return t;
}
constexpr PairCounts kPairCounts = make_pair_counts();

}  // namespace

// Everything compiled for AVX-512 sits between push and pop, in the
// anonymous namespace: no copy of a shared inline function is made here
// that the linker could pick for code run on an older processor.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vnni,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt")
#ifdef __clang__
// clang (the fuzz programs' build) reads no GCC target pragma.
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt"))), apply_to = function)
#endif
// The intrinsics' headers fill unused lanes from a deliberately undefined
// register, which the compiler reports once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

constexpr uint64_t kLimb8 = 100000000ull;
constexpr uint64_t kLimb16 = kLimb8 * kLimb8;

// (high * 2^64 + low) / d and its remainder, for high < d.
inline uint64_t divide_wide(uint64_t high, uint64_t low, uint64_t d, uint64_t* remainder) {
    uint64_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(low), "d"(high), "rm"(d) : "cc");
    *remainder = r;
    return q;
}

// One step of the long division: (r * 10^16 + limb) / d, r < d.
inline uint64_t divide_step(uint64_t* r, uint64_t limb, uint64_t d) {
    const unsigned __int128 t = static_cast<unsigned __int128>(*r) * kLimb16 + limb;
    return divide_wide(static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), d, r);
}

// A limb below 10^16 as its two halves below 10^8, the lower in the low
// dword.
inline uint64_t halves(uint64_t q) {
    const uint64_t high = q / kLimb8;
    return (q - high * kLimb8) | high << 32;
}

// The count of pairs of a limb, 1 <= x < 10^16.
inline int pair_count(uint64_t x) {
    const int p = kPairCounts.at_bits[64 - _lzcnt_u64(x)];
    return p + (x >= kPairCounts.power[p]);
}

// Bytes at p + i for the bits i of mask, the others from `into`: they are
// not touched, so p may lie outside the record as long as the mask keeps to
// it.
inline __m512i load_pairs(__m512i into, const uint8_t* p, long offset, uint64_t mask) {
    return _mm512_mask_loadu_epi8(into, mask, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + offset));
}

// Pairs [k, n) of p stored at out's pairs, k bytes down, without moving
// them in the register first: the mask keeps the store to out's pairs.
inline void store_pairs(a_decimal* out, __m256i p, int k, int n) {
    const uint32_t kept = _bzhi_u32(~0u, static_cast<unsigned>(n)) & (~0u << k);
    _mm256_mask_storeu_epi8(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(out) + 2 - static_cast<unsigned>(k)), kept, p);
}

// The normaliser over the quotient's pairs, for the cases the kernel's
// guess does not cover: apart, so that the registers it needs do not weigh
// on the common path.
__attribute__((noinline)) bool put_quotient(a_decimal* out, __m256i quotient, uint64_t nonzero, bool negative,
                                            long long exponent, int limit) {
    int k, count;
    if (decimal_detail::trim_pairs(out, nonzero, negative, exponent, limit, &k, &count))
        store_pairs(out, quotient, k, k + count);
    return true;
}

// The quotient of a by b, records already checked (valid, neither zero),
// given the span of each one's non-zero pairs: [x_low, x_top) of a's,
// [y_low, y_top) of b's, with `records` holding a's pairs in bytes 0..31
// and b's in bytes 32..63. Inlined twice: the caller's fast call passes spans
// read from the headers alone, so that nothing on the way to the divides
// waits for the pairs to be scanned.
__attribute__((always_inline)) inline bool quotient(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs,
                                                   int x_low, int x_top, int y_low, int y_top, __m512i records) {
    const int y_count = y_top - y_low;
    if (y_count > 10) return false;
    const int x_count = x_top - x_low;
    const int x_exponent = (a[1] & kDecimalExponentMask) + x_low;
    const int y_exponent = (b[1] & kDecimalExponentMask) + y_low;
    const int limit = decimal_detail::clamp_pairs(pairs);
    // Enough pairs in the dividend for a quotient of `limit` pairs, unless
    // that would push its exponent below 1; a longer dividend loses its
    // lowest pairs instead.
    int shift = y_count + limit - x_count;
    if (shift >= x_exponent) shift = x_exponent - 1;
    const int m = x_count + shift;
    if (m > 32) return false;
    // What the result's header needs, read before anything is written: out
    // may be one of the records.
    const bool negative = ((a[1] ^ b[1]) & kDecimalPositive) != 0;
    const int exponent = x_exponent - shift - y_exponent + kDecimalBias;
    // One permutation of both records: dividend pair j (bytes 0..31) is a's
    // pair j - moved (moved in -31..31), the mask keeping j - moved within
    // [0, x_top); divisor pair i (bytes 32..41) is b's pair y_low + i.
    const int moved = shift - x_low;
    const uint64_t span = (_bzhi_u32(~0u, static_cast<unsigned>(m)) & (~0u << (moved > 0 ? moved : 0))) |
                          static_cast<uint64_t>(_bzhi_u32(~0u, static_cast<unsigned>(y_count))) << 32;
    const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                         43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
                                         23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                         1, 0);
    const __m512i from = _mm512_add_epi8(
        iota, _mm512_mask_set1_epi8(_mm512_set1_epi8(static_cast<char>(-moved)), ~0ull << 32, static_cast<char>(y_low)));
    const __m512i both = _mm512_maskz_permutexvar_epi8(span, from, records);
    // Pairs into 10^4 words, words into 10^8 dwords, dwords into 10^16
    // qwords: lanes 0..3 the dividend's limbs, 4 and 5 the divisor's.
    const __m512i words = _mm512_maddubs_epi16(both, _mm512_set1_epi16(100 << 8 | 1));
    const __m512i dwords = _mm512_madd_epi16(words, _mm512_set1_epi32(10000 << 16 | 1));
    const __m512i limbs = _mm512_add_epi64(_mm512_and_si512(dwords, _mm512_set1_epi64(0xFFFFFFFF)),
                                           _mm512_mul_epu32(_mm512_srli_epi64(dwords, 32), _mm512_set1_epi64(kLimb8)));
    const __m256i v_low = _mm512_castsi512_si256(limbs);
    const __m128i v01 = _mm256_castsi256_si128(v_low), v23 = _mm256_extracti128_si256(v_low, 1);
    const __m128i y_limbs = _mm512_extracti32x4_epi32(limbs, 2);
    uint64_t d;
    if (__builtin_mul_overflow(static_cast<uint64_t>(_mm_extract_epi64(y_limbs, 1)), kLimb16, &d) ||
        __builtin_add_overflow(d, static_cast<uint64_t>(_mm_cvtsi128_si64(y_limbs)), &d))
        return false;
    // Long division from the dividend's top limb, a top limb below the
    // divisor being the first remainder. Each limb of the quotient goes to
    // its lane as it comes out, as two halves below 10^8, and the highest
    // non-zero one gives the quotient's count of pairs n: the normaliser's
    // decision is taken from it while the lower limbs are still being
    // divided, on the guess that the lowest kept pair is not zero (checked
    // below; the general decision runs when it is). The dividend's limbs
    // are taken from the register as each step needs them, which keeps the
    // general registers free for the steps.
    const int top = (m - 1) >> 3;
    uint64_t r = static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm256_castsi256_si128(_mm256_permutexvar_epi64(_mm256_set1_epi64x(top), v_low))));
    int start = top;
    if (r < d)
        --start;
    else
        r = 0;
    uint64_t limb;
    int n = 0;
    __m256i q = _mm256_setzero_si256();
    switch (start) {
        case 3:
            limb = divide_step(&r, static_cast<uint64_t>(_mm_extract_epi64(v23, 1)), d);
            n = 24 + pair_count(limb);
            q = _mm256_mask_set1_epi64(q, 8, static_cast<long long>(halves(limb)));
            [[fallthrough]];
        case 2:
            limb = divide_step(&r, static_cast<uint64_t>(_mm_cvtsi128_si64(v23)), d);
            if (n == 0 && limb != 0) n = 16 + pair_count(limb);
            q = _mm256_mask_set1_epi64(q, 4, static_cast<long long>(halves(limb)));
            [[fallthrough]];
        case 1:
            limb = divide_step(&r, static_cast<uint64_t>(_mm_extract_epi64(v01, 1)), d);
            if (n == 0 && limb != 0) n = 8 + pair_count(limb);
            q = _mm256_mask_set1_epi64(q, 2, static_cast<long long>(halves(limb)));
            [[fallthrough]];
        case 0:
            limb = divide_step(&r, static_cast<uint64_t>(_mm_cvtsi128_si64(v01)), d);
            if (n == 0 && limb != 0) n = pair_count(limb);
            q = _mm256_mask_set1_epi64(q, 1, static_cast<long long>(halves(limb)));
            break;
        default:
            break;
    }
    const int cut = n > limit ? n - limit : 0;
    // The quotient's eight limbs of 10^8 split at 10^4 (x * 109951163 >> 40
    // is x / 10^4 below 10^8), the halves side by side in 16-bit lanes, each
    // y split into its pairs (y * 41944 >> 22 is y / 100 below 10^4): y +
    // 156 h puts h in the high byte and y - 100 h in the low one.
    const __m256i by_10000 = _mm256_set1_epi32(109951163);
    const __m256i high_even = _mm256_srli_epi64(_mm256_mul_epu32(q, by_10000), 40);
    const __m256i high_odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(q, 32), by_10000), 40);
    const __m256i high = _mm256_or_si256(high_even, _mm256_slli_epi64(high_odd, 32));
    const __m256i low = _mm256_sub_epi32(q, _mm256_madd_epi16(high, _mm256_set1_epi32(10000)));
    const __m256i fours = _mm256_or_si256(low, _mm256_slli_epi32(high, 16));
    const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(fours, _mm256_set1_epi16(static_cast<short>(41944))), 6);
    // Hidden from the compiler, the multiply stays one instruction instead
    // of a chain of shifts and adds.
    __m256i by_156 = _mm256_set1_epi16(156);
    __asm__("" : "+v"(by_156));
    const __m256i quotient = _mm256_add_epi16(fours, _mm256_mullo_epi16(hundreds, by_156));
    // cut reaches 32 only with a precision of 0, which keeps nothing.
    const uint64_t nonzero = _mm256_test_epi8_mask(quotient, quotient);
    const int e = exponent + cut;
    if (__builtin_expect(n == 0 || e < 1 || e > kDecimalExponentMask || !(nonzero >> cut & 1), 0))
        return put_quotient(out, quotient, nonzero, negative, exponent, limit);
    out[0] = static_cast<uint8_t>(n - cut);
    out[1] = static_cast<uint8_t>((negative ? 0 : kDecimalPositive) | e);
    store_pairs(out, quotient, cut, n);
    return true;
}

// Both records in one register, a's pairs in bytes 0..31 and b's in
// 32..63. Bytes past a record's count are not touched by the masked loads;
// the register holds zero there.
inline __m512i load_records(const a_decimal* a, const a_decimal* b) {
    const __m512i divisor = load_pairs(_mm512_setzero_si512(), b + 2, -32, static_cast<uint64_t>(_bzhi_u32(~0u, b[0])) << 32);
    return load_pairs(divisor, a + 2, 0, _bzhi_u32(~0u, a[0]));
}

// Records whose pairs do not end in non-zero pairs at both ends: their
// spans found from the scan.
__attribute__((noinline)) bool quotient_scanned(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs,
                                                uint64_t nonzero) {
    const uint32_t x_nonzero = static_cast<uint32_t>(nonzero), y_nonzero = static_cast<uint32_t>(nonzero >> 32);
    return quotient(out, a, b, pairs, static_cast<int>(_tzcnt_u32(x_nonzero)), 32 - static_cast<int>(_lzcnt_u32(x_nonzero)),
                    static_cast<int>(_tzcnt_u32(y_nonzero)), 32 - static_cast<int>(_lzcnt_u32(y_nonzero)),
                    load_records(a, b));
}

bool divide(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    const unsigned na = a[0], nb = b[0];
    if (na > 32 || nb > 32) return false;
    const __m512i records = load_records(a, b);
    const bool malformed = _mm512_cmpgt_epu8_mask(records, _mm512_set1_epi8(99)) != 0;
    const uint64_t nonzero = _mm512_test_epi8_mask(records, records);
    if ((a[1] & kDecimalExponentMask) == 0 || (b[1] & kDecimalExponentMask) == 0 || malformed || nonzero >> 32 == 0) {
        decimal_set_invalid(out);
        return true;
    }
    if (static_cast<uint32_t>(nonzero) == 0) {
        decimal_set_zero(out);
        return true;
    }
    // Records in normal form, as every operation writes them: non-zero
    // pairs at both ends, so the headers give the spans.
    const uint64_t ends = 1 | 1ull << (na - 1) | 1ull << 32 | 1ull << (31 + nb);
    if (__builtin_expect((nonzero & ends) == ends, 1))
        return quotient(out, a, b, pairs, 0, static_cast<int>(na), 0, static_cast<int>(nb), records);
    return quotient_scanned(out, a, b, pairs, nonzero);
}

}  // namespace

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC diagnostic pop
#pragma GCC pop_options

namespace decimal_detail {

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt"))) bool div_vector(
    a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    return divide(out, a, b, pairs);
}

}  // namespace decimal_detail

#else

namespace decimal_detail {

bool div_vector(a_decimal*, const a_decimal*, const a_decimal*, int) { return false; }

}  // namespace decimal_detail

#endif
