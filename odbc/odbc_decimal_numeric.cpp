// The exact numeric structure to and from packed decimal (see
// odbc_decimal_numeric.h). Up to 8 bytes of val or 19 BCD digits the value
// passes through a 64-bit integer; beyond, through a decimal record whose
// precision is the BCD's, so no digit is lost on the way and a value that
// does not fit the other side is seen as such.
#include <cstring>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_numeric.h"

namespace {

constexpr int kValBytes = SQL_MAX_NUMERIC_LEN;

// The count of val's bytes up to its highest non-zero one.
int significant_bytes(const SQL_NUMERIC_STRUCT* numeric) {
    int n = kValBytes;
    while (n > 0 && numeric->val[n - 1] == 0) --n;
    return n;
}

int decimal_digits_of(uint64_t v) {
    int n = 0;
    for (; v != 0; v /= 10) ++n;
    return n;
}

}  // namespace

int odbc_numeric_to_bcd(const SQL_NUMERIC_STRUCT* numeric, uint8_t* bcd, size_t capacity) {
    const int p = numeric->precision;
    const int last = p / 2;
    if (capacity < decimal_bcd_size(p)) return 0;
    const int n = significant_bytes(numeric);
    if (n <= 8 && numeric->scale >= 0) {
        memset(bcd, 0, decimal_bcd_size(p));
        bcd[last] = numeric->sign == 1 ? 0x0C : 0x0D;
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | numeric->val[i];
        const bool fits = decimal_digits_of(v) <= p;
        // Nibble r counted back from the sign: even r a high nibble.
        for (int r = 0; r < 2 * last + 1 && v != 0; ++r, v /= 10) {
            const int digit = static_cast<int>(v % 10);
            uint8_t& byte = bcd[last - (r + 1) / 2];
            byte = static_cast<uint8_t>(byte | ((r & 1) ? digit : digit << 4));
        }
        return fits ? 1 : 0;
    }
    uint8_t value[decimal_buffer_size(decimal_pairs_for_digits(UINT8_MAX))];
    odbc_numeric_to_decimal(numeric, p, numeric->scale, value, n);
    return decimal_to_bcd(value, bcd, p, 0);
}

int odbc_bcd_to_numeric(const uint8_t* bcd, int p, int s, SQL_NUMERIC_STRUCT* numeric, bool* overflow) {
    if (overflow != nullptr) *overflow = false;
    numeric->precision = static_cast<SQLCHAR>(p);
    numeric->scale = static_cast<SQLSCHAR>(s);
    numeric->sign = 1;
    memset(numeric->val, 0, kValBytes);
    if (p < 0 || p > UINT8_MAX) return 0;
    const int last = p / 2;
    const int sign = bcd[last] & 0x0F;
    if (sign != 0x0C && sign != 0x0F && sign != 0x0D) return 0;
    // Nibble i counted from the front; an even precision's first one is the
    // pad and not read.
    const int nibbles = 2 * last + 1;
    int first = -1;
    for (int i = p % 2 == 0 ? 1 : 0; i < nibbles; ++i) {
        const int digit = (i & 1) ? bcd[i / 2] & 0x0F : bcd[i / 2] >> 4;
        if (digit > 9) return 0;
        if (digit != 0 && first < 0) first = i;
    }
    numeric->sign = sign == 0x0D ? 0 : 1;
    if (first < 0) return 1;
    if (nibbles - first <= 19) {
        uint64_t v = 0;
        for (int i = first; i < nibbles; ++i) v = v * 10 + static_cast<uint64_t>((i & 1) ? bcd[i / 2] & 0x0F : bcd[i / 2] >> 4);
        for (int i = 0; v != 0; ++i, v >>= 8) numeric->val[i] = static_cast<SQLCHAR>(v & 0xFF);
        return 1;
    }
    uint8_t copy[UINT8_MAX / 2 + 1];
    memcpy(copy, bcd, static_cast<size_t>(last + 1));
    if (p % 2 == 0) copy[0] &= 0x0F;
    uint8_t value[decimal_buffer_size(decimal_pairs_for_digits(UINT8_MAX))];
    if (decimal_from_bcd(copy, p, 0, value, p) != 1) return 0;
    if (!odbc_decimal_to_numeric_val(value, p, numeric) && overflow != nullptr) *overflow = true;
    return 1;
}

void odbc_numeric_to_decimal(const SQL_NUMERIC_STRUCT* numeric, int digits, int scale, a_decimal* out,
                             int significant) {
    uint8_t k256[4], byte_value[4];
    decimal_from_uint32_pairs(256, k256, 2);
    decimal_set_zero(out);
    if (significant > kValBytes) significant = kValBytes;
    for (int i = significant - 1; i >= 0; --i) {
        decimal_mul(out, out, k256, digits);
        if (numeric->val[i] != 0) {
            decimal_from_uint32_pairs(numeric->val[i], byte_value, 2);
            decimal_add(out, out, byte_value, digits);
        }
    }
    if (scale < 0) {
        uint8_t k10[3];
        decimal_from_uint32_pairs(10, k10, 2);
        for (int i = 0; i < -scale; ++i) decimal_mul(out, out, k10, digits);
    }
    if (numeric->sign != 1) decimal_negate(out, out);
}

int odbc_decimal_to_numeric_val(const a_decimal* d, int digits, SQL_NUMERIC_STRUCT* numeric) {
    memset(numeric->val, 0, kValBytes);
    if (decimal_is_invalid(d)) return 0;
    uint8_t k256[4];
    decimal_from_uint32_pairs(256, k256, 2);
    uint8_t rest[kDecimalMaxBytes], before[kDecimalMaxBytes], part[kDecimalMaxBytes];
    decimal_abs(rest, d);
    for (int i = 0; i < kValBytes && !decimal_is_zero(rest); ++i) {
        memcpy(before, rest, decimal_size(rest));
        decimal_div(rest, rest, k256, digits);
        decimal_truncate(rest, kDecimalAnyPrecision, 0, digits);
        decimal_mul(part, rest, k256, digits);
        decimal_sub(part, before, part, digits);
        numeric->val[i] = static_cast<SQLCHAR>(decimal_to_int32(part));
    }
    return decimal_is_zero(rest) ? 1 : 0;
}
