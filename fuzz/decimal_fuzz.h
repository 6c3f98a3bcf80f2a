// What the decimal module's fuzz programs share: the normal-form check every
// result must pass, a cursor over the fuzz bytes, and buffers of exactly the
// bytes an operation may touch, so AddressSanitizer sees any read or write
// past them. Header only, like cmdseq_fuzz.h.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "odbc/odbc_decimal.h"

namespace fuzz_decimal {

[[noreturn]] inline void fail() { abort(); }
inline void require(bool ok) {
    if (!ok) fail();
}

// Zero, invalid, or at most `pairs` pairs of 0..99 with neither end pair 0
// and the exponent within 1..127.
inline bool is_normal(const a_decimal* d, int pairs) {
    const int n = d[0];
    if (n == 0) return d[1] == kDecimalZeroByte || d[1] == kDecimalInvalidByte;
    if (n > (pairs < 0 ? 0 : pairs)) return false;
    if ((d[1] & kDecimalExponentMask) == 0 || d[2] == 0 || d[1 + n] == 0) return false;
    for (int i = 0; i < n; ++i)
        if (d[2 + i] > 99) return false;
    return true;
}

// Takes bytes from the front; past the end every byte reads as 0.
struct Cursor {
    const uint8_t* data;
    size_t size;
    uint8_t u8() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    int16_t i16() { return static_cast<int16_t>(u8() | u8() << 8); }
};

// A heap block of exactly n bytes (at least 1, so data() is a real block).
inline std::vector<uint8_t> exact(size_t n, uint8_t fill = 0) { return std::vector<uint8_t>(n ? n : 1, fill); }

inline int sign_of(int v) { return (v > 0) - (v < 0); }

}  // namespace fuzz_decimal
