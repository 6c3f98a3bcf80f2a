// What the decimal module's own files share and nothing outside them uses: an
// operand read into a clean shape, and the normaliser over a pair array. The
// arithmetic (odbc_decimal.cpp) and the conversions (odbc_decimal_conv.cpp)
// both build on these.
#pragma once
#include <atomic>
#include <cstdint>

#include "odbc/odbc_decimal.h"

namespace decimal_detail {

// A record as the operations see it: its pairs without zero pairs at either
// end, the exponent of the lowest one (above 127 when bottom zeros were
// skipped), and whether it is to be taken as invalid (exponent bits 0, or a
// pair above 99).
struct Operand {
    const uint8_t* pairs;
    int count;
    int exponent;
    bool negative;
    bool bad;
};

Operand read_operand(const a_decimal* d);

// P taken into 0..255: a record cannot count more pairs.
inline int clamp_pairs(int pairs) {
    return pairs < 0 ? 0 : pairs > kDecimalMaxPairs ? kDecimalMaxPairs : pairs;
}

// Precisions and scales from callers are taken into +-kDecimalAnyPrecision,
// so that no sum of them overflows.
inline int clamp_digits(int v) {
    return v < -kDecimalAnyPrecision ? -kDecimalAnyPrecision : v > kDecimalAnyPrecision ? kDecimalAnyPrecision : v;
}

// Packed decimal nibble r counted back from the sign: r = 0 is the last
// digit, the high nibble of the sign's byte `last`; odd r are low nibbles,
// one byte further to the front each two.
inline int bcd_nibble(const uint8_t* bcd, int last, int r) {
    const uint8_t byte = bcd[last - (r + 1) / 2];
    return (r & 1) ? byte & 0x0F : byte >> 4;
}
inline void bcd_or_nibble(uint8_t* bcd, int last, int r, int digit) {
    uint8_t& byte = bcd[last - (r + 1) / 2];
    byte = static_cast<uint8_t>(byte | ((r & 1) ? digit : digit << 4));
}

// Eight pairs, one to a byte: the top bit of each byte that is above 99
// (a malformed record). Adding 28 to a byte below 0x80 sets its top bit
// exactly when it is 100 or more, and a byte from 0x80 has it already; a
// carry out of such a byte can only mark its neighbour when the record is
// malformed anyway.
inline uint64_t pairs_above_99(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    return (w | (w + 28 * kOnes)) & (0x80 * kOnes);
}

// x / 2 rounded down, for negative x too.
inline long long floor_half(long long x) { return x >= 0 ? x / 2 : -((1 - x) / 2); }

// The normaliser's core: pairs[0..n) (lowest first; they may lie inside out)
// with `exponent` for pairs[0], written to out in normal form with at most P
// pairs.
void put_normalized(a_decimal* out, const uint8_t* pairs, int n, bool negative, long long exponent, int pairs_kept);

// The normaliser's decision for up to 64 pairs given as a mask of the
// non-zero ones, the lowest at `exponent`: true when pairs k .. k + count - 1
// are to be kept, with out's two header bytes written (its pairs are the
// caller's to copy); false when out was set to zero or invalid.
inline bool trim_pairs(a_decimal* out, uint64_t nonzero, bool negative, long long exponent, int pairs_kept, int* k,
                       int* count) {
    const int limit = clamp_pairs(pairs_kept);
    if (nonzero == 0) {
        decimal_set_zero(out);
        return false;
    }
    const int n = 64 - __builtin_clzll(nonzero);
    const int cut = n > limit ? n - limit : 0;
    const uint64_t kept = cut < 64 ? nonzero >> cut : 0;
    if (kept == 0) {
        decimal_set_zero(out);
        return false;
    }
    *k = cut + __builtin_ctzll(kept);
    const long long e = exponent + *k;
    // Underflow drops the whole value, not only the pairs below exponent 1.
    if (e < 1) {
        decimal_set_zero(out);
        return false;
    }
    if (e > kDecimalExponentMask) {
        decimal_set_invalid(out);
        return false;
    }
    *count = n - *k;
    out[0] = static_cast<uint8_t>(*count);
    out[1] = static_cast<uint8_t>((negative ? 0 : kDecimalPositive) | e);
    return true;
}

// Enough pairs for any intermediate value: a product of two 255-pair
// records, or a dividend shifted by 255 pairs, with room for carries.
constexpr int kWorkPairs = 2 * kDecimalMaxPairs + 8;

// a + b of two read operands (any exponents, not only 1..127).
void add_operands(a_decimal* out, const Operand& a, const Operand& b, int pairs_kept);

// The AVX-512 kernel of division, run where the processor has it
// (odbc_decimal_div512.cpp): it gives the bytes of the portable code, and
// returns false with nothing written for operands it does not take.
bool vector_kernels_supported();
bool div_vector(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs);

// Whether division calls it. Zero before the module's start-up runs,
// so a caller that early takes the portable code; tests turn it off to check
// the portable code on the same machine.
inline std::atomic<bool> g_vector_kernels{vector_kernels_supported()};
inline bool vector_kernels() { return g_vector_kernels.load(std::memory_order_relaxed); }

}  // namespace decimal_detail
