// Conversions of base-100 decimal records (odbc_decimal.h) to and from
// integers, packed decimal, text and doubles, with the digit counts and range
// checks that go with them. They build every result through the module's
// normaliser (odbc_decimal.cpp), so precision cuts and exponent limits are the
// arithmetic's own.
#include <cstring>
#include <type_traits>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_internal.h"
#include "utils/ut_dtoa.h"
#include "utils/ut_str.h"

using namespace decimal_detail;

namespace {

template <typename U>
void from_magnitude(U magnitude, bool negative, a_decimal* out, int pairs) {
    uint8_t w[10];
    int n = 0;
    for (; magnitude != 0; magnitude /= 100) w[n++] = static_cast<uint8_t>(magnitude % 100);
    put_normalized(out, w, n, negative, kDecimalBias, pairs);
}

template <typename S>
void from_signed(S value, a_decimal* out, int pairs) {
    using U = std::make_unsigned_t<S>;
    // The magnitude in unsigned arithmetic, so the most negative value has one.
    const U magnitude = value < 0 ? U{0} - static_cast<U>(value) : static_cast<U>(value);
    from_magnitude(magnitude, value < 0, out, pairs);
}

// The integer part's magnitude, modulo 2^bits of U; 0 beyond `max_pairs`
// integer pairs.
template <typename U>
U integer_magnitude(const a_decimal* d, int max_pairs, bool* negative) {
    const Operand v = read_operand(d);
    *negative = v.negative;
    if (v.bad || v.count == 0) return 0;
    if (v.count + v.exponent - kDecimalBias > max_pairs) return 0;
    const int units = kDecimalBias - v.exponent;
    U value = 0;
    for (int i = v.count - 1; i >= 0 && i >= units; --i) value = static_cast<U>(value * 100 + v.pairs[i]);
    for (int e = v.exponent; e > kDecimalBias; --e) value = static_cast<U>(value * 100);
    return value;
}

// The types' limits, as the range checks compare with them.
const uint8_t kInt32Max[] = {5, 0xC0, 47, 36, 48, 47, 21};
const uint8_t kInt32Min[] = {5, 0x40, 48, 36, 48, 47, 21};
const uint8_t kUint32Max[] = {5, 0xC0, 95, 72, 96, 94, 42};
const uint8_t kInt64Max[] = {10, 0xC0, 7, 58, 77, 54, 68, 3, 72, 33, 22, 9};
const uint8_t kInt64Min[] = {10, 0x40, 8, 58, 77, 54, 68, 3, 72, 33, 22, 9};
const uint8_t kUint64Max[] = {10, 0xC0, 15, 16, 55, 9, 37, 7, 44, 67, 44, 18};

// Up to `surely` integer pairs every value fits; beyond, compare with the
// limits (a null lower limit: unsigned).
bool fits(const a_decimal* d, int surely, const uint8_t* low, const uint8_t* high) {
    const Operand v = read_operand(d);
    if (v.bad) return false;
    if (v.count == 0) return true;
    if (low == nullptr && v.negative) return false;
    if (v.count + v.exponent - kDecimalBias <= surely) return true;
    return decimal_compare(d, high) <= 0 && (low == nullptr || decimal_compare(d, low) >= 0);
}

bool bcd_precision_ok(int p) { return p >= 0 && p <= kDecimalMaxPairs; }

// The digit at decimal exponent k of a read operand (0 outside its pairs).
int digit_at(const Operand& v, long long k) {
    const long long base = 2LL * v.exponent - 2 * kDecimalBias;  // the lowest pair's units digit
    if (k < base) return 0;
    const long long index = (k - base) / 2;
    if (index >= v.count) return 0;
    const int pair = v.pairs[index];
    return ((k - base) & 1) ? pair / 10 : pair % 10;
}

struct Scan {
    size_t used = 0;      // characters of the number
    bool digits = false;  // the mantissa had at least one digit
    bool ok = true;       // false: the value overflowed
};

// The mantissa's digits as one string without the point.
struct Mantissa {
    const char* text;
    long long int_start, int_count, frac_start;
    char at(long long i) const { return i < int_count ? text[int_start + i] : text[frac_start + i - int_count]; }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Scan parse_text(const char* text, size_t length, a_decimal* out, int pairs) {
    Scan scan;
    const size_t len = length != 0 ? length : strlen(text);
    size_t pos = 0;
    while (pos < len && text[pos] == ' ') ++pos;
    bool negative = false;
    if (pos < len && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    Mantissa m{text, static_cast<long long>(pos), 0, 0};
    while (pos < len && is_digit(text[pos])) ++pos;
    m.int_count = static_cast<long long>(pos) - m.int_start;
    long long frac_count = 0;
    m.frac_start = static_cast<long long>(pos);
    if (pos < len && text[pos] == '.') {
        m.frac_start = static_cast<long long>(++pos);
        while (pos < len && is_digit(text[pos])) ++pos;
        frac_count = static_cast<long long>(pos) - m.frac_start;
    }
    const long long total = m.int_count + frac_count;
    scan.digits = total > 0;
    // The exponent belongs to the number only with a digit after the "e" and
    // its sign. Any number of digits saturates far beyond where every value
    // has underflowed or overflowed.
    constexpr long long kExponentCap = 1000000000000LL;
    long long exponent = 0;
    if (scan.digits && pos + 1 < len && (text[pos] == 'e' || text[pos] == 'E')) {
        size_t q = pos + 1;
        bool exp_negative = false;
        if (text[q] == '-' || text[q] == '+') exp_negative = text[q++] == '-';
        if (q < len && is_digit(text[q])) {
            for (; q < len && is_digit(text[q]); ++q) {
                exponent = exponent * 10 + (text[q] - '0');
                if (exponent > kExponentCap) exponent = kExponentCap;
            }
            if (exp_negative) exponent = -exponent;
            pos = q;
        }
    }
    scan.used = pos;

    long long first = 0;  // the first significant digit
    while (first < total && m.at(first) == '0') ++first;
    if (first == total) {
        decimal_set_zero(out);
        return scan;
    }
    // Decimal exponents: t of the first significant digit; the digit i
    // places after it has t - i.
    const long long t = exponent - frac_count + (total - 1 - first);
    const int limit = clamp_pairs(pairs);
    long long lowest_pair = floor_half(t) - limit + 1;  // lowest pair that P pairs reach
    if (lowest_pair < 1 - kDecimalBias) lowest_pair = 1 - kDecimalBias;
    long long kept = t - 2 * lowest_pair + 1;
    if (kept > total - first) kept = total - first;
    while (kept > 0 && m.at(first + kept - 1) == '0') --kept;
    if (kept <= 0) {
        decimal_set_zero(out);
        return scan;
    }
    const long long last = t - kept + 1;
    const long long last_pair = floor_half(last);
    if (last_pair + kDecimalBias > kDecimalExponentMask) {
        decimal_set_invalid(out);
        scan.ok = false;
        return scan;
    }
    uint8_t w[kDecimalMaxPairs + 1];
    const int n = static_cast<int>(floor_half(t) - last_pair + 1);
    memset(w, 0, static_cast<size_t>(n));
    for (long long i = 0; i < kept; ++i) {
        const long long e = t - i;
        const int digit = m.at(first + i) - '0';
        uint8_t& pair = w[floor_half(e) - last_pair];
        pair = static_cast<uint8_t>(pair + ((e & 1) ? digit * 10 : digit));
    }
    put_normalized(out, w, n, negative, last_pair + kDecimalBias, limit);
    return scan;
}

}  // namespace

void decimal_from_uint32_pairs(uint32_t value, a_decimal* out, int pairs) { from_magnitude(value, false, out, pairs); }
void decimal_from_uint32(uint32_t value, a_decimal* out, int digits) {
    from_magnitude(value, false, out, decimal_pairs_for_digits(digits));
}
void decimal_from_int32_pairs(int32_t value, a_decimal* out, int pairs) { from_signed(value, out, pairs); }
void decimal_from_int32(int32_t value, a_decimal* out, int digits) {
    from_signed(value, out, decimal_pairs_for_digits(digits));
}
void decimal_from_uint64_pairs(uint64_t value, a_decimal* out, int pairs) { from_magnitude(value, false, out, pairs); }
void decimal_from_uint64(uint64_t value, a_decimal* out, int digits) {
    from_magnitude(value, false, out, decimal_pairs_for_digits(digits));
}
void decimal_from_int64_pairs(int64_t value, a_decimal* out, int pairs) { from_signed(value, out, pairs); }
void decimal_from_int64(int64_t value, a_decimal* out, int digits) {
    from_signed(value, out, decimal_pairs_for_digits(digits));
}

int32_t decimal_to_int32(const a_decimal* d) {
    bool negative;
    const uint32_t m = integer_magnitude<uint32_t>(d, 5, &negative);
    return static_cast<int32_t>(negative ? 0u - m : m);
}

int64_t decimal_to_int64(const a_decimal* d) {
    bool negative;
    const uint64_t m = integer_magnitude<uint64_t>(d, 10, &negative);
    return static_cast<int64_t>(negative ? 0u - m : m);
}

bool decimal_fits_int32(const a_decimal* d) { return fits(d, 4, kInt32Min, kInt32Max); }
bool decimal_fits_uint32(const a_decimal* d) { return fits(d, 4, nullptr, kUint32Max); }
bool decimal_fits_int64(const a_decimal* d) { return fits(d, 9, kInt64Min, kInt64Max); }
bool decimal_fits_uint64(const a_decimal* d) { return fits(d, 9, nullptr, kUint64Max); }

int decimal_from_bcd_pairs(const uint8_t* bcd, int p, int s, a_decimal* out, int pairs) {
    if (!bcd_precision_ok(p)) {
        decimal_set_invalid(out);
        return 0;
    }
    const int last = p / 2;
    const int sign = bcd[last] & 0x0F;
    if (sign != 0x0C && sign != 0x0F && sign != 0x0D) {
        decimal_set_invalid(out);
        return 0;
    }
    s = clamp_digits(s);
    // Nibble r counted from the sign backward (r = 0 is the last digit) lands
    // in pair (r + odd) / 2: an odd scale makes the last digit a tens digit.
    const int odd = s & 1;
    const int nibbles = 2 * last + 1;
    uint8_t w[kDecimalMaxPairs / 2 + 2];
    const int n = (nibbles + odd + 1) / 2;
    memset(w, 0, static_cast<size_t>(n));
    for (int r = 0; r < nibbles; ++r) {
        const int digit = bcd_nibble(bcd, last, r);
        if (digit > 9) {
            decimal_set_invalid(out);
            return 0;
        }
        const int at = r + odd;
        w[at / 2] = static_cast<uint8_t>(w[at / 2] + ((at & 1) ? digit * 10 : digit));
    }
    put_normalized(out, w, n, sign == 0x0D, kDecimalBias - floor_half(static_cast<long long>(s) + 1), pairs);
    // Only a negative scale can lift the digits beyond the format's range.
    return decimal_is_invalid(out) ? 0 : 1;
}

int decimal_from_bcd(const uint8_t* bcd, int p, int s, a_decimal* out, int digits) {
    return decimal_from_bcd_pairs(bcd, p, s, out, decimal_pairs_for_digits(digits));
}

int decimal_to_bcd(const a_decimal* d, uint8_t* bcd, int p, int s) {
    if (!bcd_precision_ok(p)) return 0;
    const int last = p / 2;
    const Operand v = read_operand(d);
    memset(bcd, 0, static_cast<size_t>(last + 1));
    if (v.bad) {
        // Written as zero, but an overflowed value is never passed on as one.
        bcd[last] = 0x0C;
        return 0;
    }
    bcd[last] = (v.negative && v.count > 0) ? 0x0D : 0x0C;
    s = clamp_digits(s);
    const int nibbles = 2 * last + 1;
    for (int r = 0; r < nibbles; ++r) bcd_or_nibble(bcd, last, r, digit_at(v, static_cast<long long>(r) - s));
    if (v.count == 0) return 1;
    const long long integer_pairs = static_cast<long long>(v.count) + v.exponent - kDecimalBias;
    const long long integer_digits = 2 * integer_pairs - (v.pairs[v.count - 1] < 10 ? 1 : 0);
    return integer_digits <= static_cast<long long>(p) - s ? 1 : 0;
}

bool decimal_parse_pairs(const char* text, size_t length, a_decimal* out, int pairs, size_t* used) {
    const Scan scan = parse_text(text, length, out, pairs);
    if (used != nullptr) *used = scan.used;
    return scan.ok;
}

bool decimal_parse(const char* text, size_t length, a_decimal* out, int digits, size_t* used) {
    return decimal_parse_pairs(text, length, out, decimal_pairs_for_digits(digits), used);
}

bool decimal_parse_checked(const char* text, size_t length, a_decimal* out, int p, int s, int digits) {
    const int pairs = decimal_pairs_for_digits(digits);
    const Scan scan = parse_text(text, length, out, pairs);
    // A text without a digit is not a number, even though it parses as zero.
    if (!scan.ok || !scan.digits) return false;
    const size_t len = length != 0 ? length : strlen(text);
    for (size_t i = scan.used; i < len; ++i)
        if (text[i] != ' ') return false;
    int scale = 0;
    int integer_digits = decimal_integer_digits(out, &scale);
    if (scale > s) {
        // One more digit of precision than the integer part has, so that a
        // carry into a new integer digit survives the rounding.
        decimal_round_pairs(out, s + 1 + integer_digits, s, pairs);
        if (decimal_is_invalid(out)) return false;
        integer_digits = decimal_integer_digits(out, &scale);
    }
    return static_cast<long long>(s) + integer_digits <= p;
}

namespace {

// Digits held in the pairs and the fraction digits among them.
int held_digits(const Operand& v, int* scale) {
    int digits = 2 * v.count - (v.pairs[v.count - 1] < 10 ? 1 : 0);
    *scale = 0;
    if (v.exponent < kDecimalBias) {
        *scale = 2 * (kDecimalBias - v.exponent);
        if (v.pairs[0] % 10 == 0) {
            --*scale;
            --digits;
        }
    }
    return digits;
}

}  // namespace

int decimal_integer_digits(const a_decimal* d, int* scale) {
    const Operand v = read_operand(d);
    if (v.bad || v.count == 0) {
        *scale = 0;
        return 0;
    }
    const int digits = held_digits(v, scale);
    if (v.exponent < kDecimalBias) return digits > *scale ? digits - *scale : 0;
    return digits + 2 * (v.exponent - kDecimalBias);
}

int decimal_digit_count(const a_decimal* d, int* scale) {
    const Operand v = read_operand(d);
    if (v.bad || v.count == 0) {
        *scale = 0;
        return 0;
    }
    return held_digits(v, scale);
}

size_t decimal_format(const a_decimal* d, char* buffer, int width, int fraction_digits) {
    const long long w = width < 0 ? 0 : width;
    long long f = fraction_digits < 0 ? 0 : fraction_digits;
    const Operand v = read_operand(d);
    if (v.bad) {
        if (w < 1) return 0;
        memcpy(buffer, "?", 2);
        return 1;
    }
    size_t pos = 0;
    if (v.count == 0) {
        if (w < 1) return 0;
        buffer[pos++] = '0';
        if (f > 0 && w > 1) {
            if (f > w - 2) f = w - 2;
            if (f > 0) {
                buffer[pos++] = '.';
                for (long long i = 0; i < f; ++i) buffer[pos++] = '0';
            }
        }
        buffer[pos] = '\0';
        return pos;
    }
    // G significant digits, the last at decimal exponent L; I integer digits.
    long long g = 2 * v.count - (v.pairs[v.count - 1] < 10 ? 1 : 0);
    long long l = 2LL * v.exponent - 2 * kDecimalBias;
    if (v.pairs[0] % 10 == 0) {
        ++l;
        --g;
    }
    long long integer_digits = g + l;
    if (l < 0) {
        if (integer_digits < 0) integer_digits = 0;
        if (f == 0) f = -l;
    }
    const long long needed = integer_digits + (v.negative ? 1 : 0);
    bool exponent_form = false;
    if (needed > w) {
        if (w < 9) return 0;
        exponent_form = true;
        f = g - 1 < w - 8 ? g - 1 : w - 8;
    } else if (f > 0) {
        if (needed == w)
            f = 0;
        else if (needed + 1 + f > w)
            f = w - needed - 1;
    }
    // Nothing but a sign would be left: a text without a digit is no number.
    if (!exponent_form && integer_digits == 0 && f == 0) return 0;
    if (v.negative) buffer[pos++] = '-';
    const long long top = g + l - 1;  // decimal exponent of the first digit
    if (exponent_form) {
        buffer[pos++] = static_cast<char>('0' + digit_at(v, top));
        if (f > 0) {
            buffer[pos++] = '.';
            for (long long i = 1; i <= f; ++i) buffer[pos++] = static_cast<char>('0' + digit_at(v, top - i));
        }
        buffer[pos++] = 'E';
        char digits[40];
        ut_itoa(static_cast<int32_t>(top), digits, 10);
        for (const char* c = digits; *c != '\0'; ++c) buffer[pos++] = *c;
    } else {
        for (long long k = integer_digits - 1; k >= 0; --k) buffer[pos++] = static_cast<char>('0' + digit_at(v, k));
        if (f > 0) {
            buffer[pos++] = '.';
            for (long long k = -1; k >= -f; --k) buffer[pos++] = static_cast<char>('0' + digit_at(v, k));
        }
    }
    buffer[pos] = '\0';
    return pos;
}

size_t decimal_format_natural(const a_decimal* d, char* buffer, int width) { return decimal_format(d, buffer, width, 0); }

void decimal_from_double_pairs(double value, a_decimal* out, int pairs) {
    char text[40];
    const size_t n = ut_double_to_text(value, text, 32);
    // NaN and the infinities have no text; parsing nothing would give zero.
    if (n == 0) {
        decimal_set_invalid(out);
        return;
    }
    decimal_parse_pairs(text, n, out, pairs, nullptr);
}

void decimal_from_double(double value, a_decimal* out, int digits) {
    decimal_from_double_pairs(value, out, decimal_pairs_for_digits(digits));
}
