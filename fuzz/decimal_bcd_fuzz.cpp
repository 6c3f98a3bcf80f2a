// Fuzz target for packed decimal: decimal_from_bcd and odbc_bcd_to_numeric
// over any bytes at any precision 0..255 and any scale, never reading past
// p / 2 + 1 bytes; what they read, written back, gives the same digits. Then
// odbc_numeric_to_bcd over any numeric structure into a buffer of any size.
// Input: p, the scale (16 bits), the pairs kept, the BCD's p / 2 + 1 bytes,
// then a numeric structure (19 bytes) and a buffer size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/decimal_fuzz.h"
#include "fuzz/fuzz_entry.h"
#include "odbc/odbc_decimal_numeric.h"

namespace decimal_bcd_fuzz {

using namespace fuzz_decimal;

namespace {

// The BCD as a writer would give it back: sign 0xC or 0xD (0xC for a zero
// read through a decimal record), the pad of an even p cleared when asked.
std::vector<uint8_t> canonical(const std::vector<uint8_t>& bcd, int p, bool zero_is_positive, bool clear_pad) {
    std::vector<uint8_t> c(bcd);
    const int sign = c.back() & 0x0F;
    bool zero = true;
    for (int i = clear_pad && p % 2 == 0 ? 1 : 0; i < 2 * (p / 2) + 1; ++i)
        if (((i & 1) ? c[static_cast<size_t>(i / 2)] & 0x0F : c[static_cast<size_t>(i / 2)] >> 4) != 0) zero = false;
    const bool negative = sign == 0x0D && !(zero && zero_is_positive);
    c.back() = static_cast<uint8_t>((c.back() & 0xF0) | (negative ? 0x0D : 0x0C));
    if (clear_pad && p % 2 == 0) c[0] &= 0x0F;
    return c;
}

}  // namespace

ZRV_FUZZ_ENTRY(decimal_bcd)(const uint8_t* data, size_t size) {
    Cursor in{data, size};
    const int p = in.u8();
    const int s = in.i16();
    const int pairs = in.u8();
    const size_t n = decimal_bcd_size(p);
    if (in.size < n) return 0;
    std::vector<uint8_t> bcd = exact(n);
    memcpy(bcd.data(), in.data, n);
    in.data += n;
    in.size -= n;

    std::vector<uint8_t> d = exact(decimal_buffer_size(pairs));
    const int read = decimal_from_bcd_pairs(bcd.data(), p, s, d.data(), pairs);
    require(is_normal(d.data(), pairs));
    require(read == (decimal_is_invalid(d.data()) ? 0 : 1));
    if (read && pairs >= p / 2 + 2 && s >= 0 && s <= 126) {
        // Every digit held and none below exponent 1: written back unchanged.
        std::vector<uint8_t> back = exact(n);
        (void)decimal_to_bcd(d.data(), back.data(), p, s);
        require(back == canonical(bcd, p, true, false));
    }

    SQL_NUMERIC_STRUCT numeric;
    bool overflow = false;
    const int got = odbc_bcd_to_numeric(bcd.data(), p, s, &numeric, &overflow);
    require(got == 0 || got == 1);
    if (got == 0) require(numeric.sign == 1 && !overflow);
    if (got == 1 && !overflow && s >= 0 && s <= 127) {
        std::vector<uint8_t> back = exact(n);
        require(odbc_numeric_to_bcd(&numeric, back.data(), n) == 1);
        require(back == canonical(bcd, p, false, true));
    }

    // Any numeric structure into a buffer of any size.
    SQL_NUMERIC_STRUCT any;
    any.precision = in.u8();
    any.scale = static_cast<SQLSCHAR>(in.u8());
    any.sign = in.u8();
    for (auto& b : any.val) b = in.u8();
    const size_t room = in.u8();
    std::vector<uint8_t> out = exact(room);
    const int fits = odbc_numeric_to_bcd(&any, out.data(), room);
    require(fits == 0 || fits == 1);
    if (room < decimal_bcd_size(any.precision)) require(fits == 0);
    return 0;
}

}  // namespace decimal_bcd_fuzz
