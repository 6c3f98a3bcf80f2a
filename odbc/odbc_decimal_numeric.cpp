// The exact numeric structure to and from packed decimal (see
// odbc_decimal_numeric.h). Up to 8 bytes of val or 19 BCD digits the value
// passes through a 64-bit integer; beyond, through a decimal record whose
// precision is the BCD's, so no digit is lost on the way and a value that
// does not fit the other side is seen as such. Between val's bytes and a
// record's pairs the radix is changed directly (division of the byte string
// by 100 one way, times 100 plus a pair the other), which is exact at any
// precision and far cheaper than sixteen rounds of decimal arithmetic.
#include <cstring>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_internal.h"
#include "odbc/odbc_decimal_numeric.h"

using decimal_detail::bcd_nibble;
using decimal_detail::bcd_or_nibble;

namespace {

constexpr int kValBytes = SQL_MAX_NUMERIC_LEN;
constexpr int kValPairs = 20;   // 2^128 < 100^20
constexpr int kValDigits = 39;  // 2^128 < 10^39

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
        for (int r = 0; r < 2 * last + 1 && v != 0; ++r, v /= 10) bcd_or_nibble(bcd, last, r, static_cast<int>(v % 10));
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
    // Digits r = 0 .. p - 1 counted back from the sign: an even precision's
    // pad nibble (r = p) is not read.
    int top = -1;  // the first significant digit
    for (int r = 0; r < p; ++r) {
        const int digit = bcd_nibble(bcd, last, r);
        if (digit > 9) return 0;
        if (digit != 0) top = r;
    }
    numeric->sign = sign == 0x0D ? 0 : 1;
    if (top < 0) return 1;
    if (top < 19) {
        uint64_t v = 0;
        for (int r = top; r >= 0; --r) v = v * 10 + static_cast<uint64_t>(bcd_nibble(bcd, last, r));
        for (int i = 0; v != 0; ++i, v >>= 8) numeric->val[i] = static_cast<SQLCHAR>(v & 0xFF);
        return 1;
    }
    // Forty digits and more lie beyond 2^128, and beyond what a record holds
    // at scale 0: no value to give.
    if (top >= kValDigits) {
        if (overflow != nullptr) *overflow = true;
        return 1;
    }
    uint8_t copy[UINT8_MAX / 2 + 1];
    memcpy(copy, bcd, static_cast<size_t>(last + 1));
    if (p % 2 == 0) copy[0] &= 0x0F;
    uint8_t value[decimal_buffer_size(decimal_pairs_for_digits(UINT8_MAX))];
    (void)decimal_from_bcd(copy, p, 0, value, p);  // checked above: sign, digits, range
    if (!odbc_decimal_to_numeric_val(value, numeric) && overflow != nullptr) *overflow = true;
    return 1;
}

void odbc_numeric_to_decimal(const SQL_NUMERIC_STRUCT* numeric, int digits, int scale, a_decimal* out,
                             int significant) {
    // val's bytes to base-100 pairs by repeated division of the byte string
    // by 100: exact whatever the precision, which only the final cut applies.
    if (significant > kValBytes) significant = kValBytes;
    uint8_t bytes[kValBytes];
    int top = significant < 0 ? 0 : significant;
    memcpy(bytes, numeric->val, static_cast<size_t>(top));
    uint8_t record[2 + kValPairs + 1];
    uint8_t* pairs = record + 2;
    int count = 0;
    while (top > 0) {
        int rest = 0;
        for (int i = top - 1; i >= 0; --i) {
            const int cur = rest * 256 + bytes[i];
            bytes[i] = static_cast<uint8_t>(cur / 100);
            rest = cur % 100;
        }
        pairs[count++] = static_cast<uint8_t>(rest);
        while (top > 0 && bytes[top - 1] == 0) --top;
    }
    // A negative scale multiplies by 10^-scale: whole pairs through the
    // exponent, an odd digit by one pass times 10.
    const int lift = scale < 0 ? -scale : 0;
    if (lift % 2 == 1) {
        int carry = 0;
        for (int i = 0; i < count; ++i) {
            const int t = pairs[i] * 10 + carry;
            pairs[i] = static_cast<uint8_t>(t % 100);
            carry = t / 100;
        }
        if (carry) pairs[count++] = static_cast<uint8_t>(carry);
    }
    record[0] = static_cast<uint8_t>(count);
    record[1] = numeric->sign == 1 ? kDecimalPositive : 0;
    decimal_normalize(out, record, kDecimalBias + lift / 2, digits);
}

namespace {

// val = val * 100 + add over all sixteen bytes; false when a carry leaves
// the top byte (val then holds the value modulo 2^128).
bool val_times_100_plus(SQLCHAR* val, int add) {
    int carry = add;
    for (int i = 0; i < kValBytes; ++i) {
        const int t = val[i] * 100 + carry;
        val[i] = static_cast<SQLCHAR>(t & 0xFF);
        carry = t >> 8;
    }
    return carry == 0;
}

}  // namespace

int odbc_decimal_to_numeric_val(const a_decimal* d, SQL_NUMERIC_STRUCT* numeric) {
    memset(numeric->val, 0, kValBytes);
    // Read pair by pair from the top into val's bytes; the fraction pairs
    // below the units pair are left out.
    const int count = d[0];
    const int exponent = d[1] & kDecimalExponentMask;
    if (exponent == 0) return 0;
    for (int i = 0; i < count; ++i)
        if (d[2 + i] > 99) return 0;
    bool fits = true;
    for (int i = count - 1; i >= 0 && i >= kDecimalBias - exponent; --i) fits &= val_times_100_plus(numeric->val, d[2 + i]);
    for (int e = exponent; e > kDecimalBias && count > 0; --e) fits &= val_times_100_plus(numeric->val, 0);
    return fits ? 1 : 0;
}
