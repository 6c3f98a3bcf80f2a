// Decimal text of doubles (see ut_dtoa.h). The digits come from the C++
// library's shortest round-trip conversion (std::to_chars), which neither
// prints nor parses back, so a text that shows all the digits always reads
// back as the same double. Choosing between the plain and the exponent form,
// and rounding the digits to the room the width leaves, is done here on the
// digit string.
#include "utils/ut_dtoa.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Widths beyond this all behave alike: no text is longer than about 350.
constexpr long long kWidthCap = 1024;

// Characters of the decimal text of e, sign included.
long long decimal_length(long long e) {
    long long len = e < 0 ? 2 : 1;
    for (long long a = e < 0 ? -e : e; a >= 10; a /= 10) ++len;
    return len;
}

// Rounds the n digits of d to keep digits, half up on the next digit; a carry
// through all "9"s gives "1" and raises exp. Trailing zeros are dropped.
void round_digits(char* d, int* n, int keep, long long* exp) {
    if (keep < *n) {
        bool up = d[keep] >= '5';
        *n = keep;
        if (up) {
            int i = keep - 1;
            while (i >= 0 && d[i] == '9') d[i--] = '0';
            if (i >= 0) {
                ++d[i];
            } else {
                d[0] = '1';
                *n = 1;
                ++*exp;
            }
        }
    }
    while (*n > 1 && d[*n - 1] == '0') --*n;
    d[*n] = '\0';
}

// The mantissa digits (at most 17, no point) and the decimal exponent of
// std::to_chars' scientific text of v: the shortest round-trip digits, or
// with a precision the correctly rounded ones. Returns the digit count.
int scientific_digits(double v, const int* precision, char* out, long long* exp10) {
    char text[40];
    const std::to_chars_result r = precision != nullptr
                                       ? std::to_chars(text, text + sizeof text, v, std::chars_format::scientific,
                                                       *precision - 1)
                                       : std::to_chars(text, text + sizeof text, v, std::chars_format::scientific);
    int n = 0;
    const char* p = text;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.' && n < 17) out[n++] = *p;
    out[n] = '\0';
    long long e = 0;
    if (p < r.ptr) {
        ++p;  // 'e'
        const bool minus = *p == '-';
        ++p;  // the sign is always there
        for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
        if (minus) e = -e;
    }
    *exp10 = e;
    return n;
}

// A whole number of sixteenths below 10^11 (the integers and simple
// fractions that fill most columns) has an exact decimal text of at most 15
// significant digits, and such a text is the value's shortest round-trip
// text: another text of as few digits lies at least a unit of the 15th
// digit away, more than half the gap between neighbouring doubles. Its
// digits and scientific exponent as scientific_digits gives them, without
// the general conversion; false for any other value.
bool exact_digits(double v, char* out, int* count, long long* exp10) {
    if (!(v < 1e11)) return false;
    const double sixteenths = v * 16;  // exact: a power of two
    const auto k = static_cast<uint64_t>(sixteenths);
    if (static_cast<double>(k) != sixteenths) return false;
    const uint64_t scaled = k * 625;  // v * 10^4, below 10^15
    char text[24];
    const int length = static_cast<int>(std::to_chars(text, text + sizeof text, scaled).ptr - text);
    memcpy(out, text, static_cast<size_t>(length));
    *count = length;
    *exp10 = length - 5;
    return true;
}

// The plain text of a positive whole number of sixteenths below 10^11
// (".5", "1.0625", "1000"): its exact digits are its shortest ones, and in
// kSixteenthsWidth characters the plain form shows them all, so it is the
// form the width rules choose. 0 for any other value.
constexpr long long kSixteenthsWidth = 16;  // 11 integer digits, the point, 4 more

size_t sixteenths_text(double v, char* out) {
    if (!(v < 1e11)) return 0;
    const double sixteenths = v * 16;  // exact: a power of two
    const auto k = static_cast<uint64_t>(sixteenths);
    if (static_cast<double>(k) != sixteenths) return 0;
    size_t length = 0;
    if (k >> 4 != 0) length = static_cast<size_t>(std::to_chars(out, out + 12, k >> 4).ptr - out);
    unsigned fraction = static_cast<unsigned>(k & 15) * 625;  // ten-thousandths
    if (fraction != 0) {
        out[length++] = '.';
        for (unsigned scale = 1000; fraction != 0; scale /= 10) {
            out[length++] = static_cast<char>('0' + fraction / scale);
            fraction %= scale;
        }
    }
    return length;
}

// d1.d2...dnEe, with the digits rounded until the text fits the width.
size_t exponent_text(char* buffer, long long width, char* d, int n, long long e) {
    for (;;) {
        long long room = width - decimal_length(e) - 1;
        if (room < 2) return 0;
        if (n + 1 <= room) break;
        round_digits(d, &n, static_cast<int>(room - 1), &e);
    }
    size_t pos = 0;
    buffer[pos++] = d[0];
    buffer[pos++] = '.';
    memcpy(buffer + pos, d + 1, static_cast<size_t>(n - 1));
    pos += static_cast<size_t>(n - 1);
    buffer[pos++] = 'E';
    // Through a scratch area: the caller's buffer has no room for a terminator.
    char etext[24];
    const char* eend = std::to_chars(etext, etext + sizeof etext, e).ptr;
    const size_t elen = static_cast<size_t>(eend - etext);
    memcpy(buffer + pos, etext, elen);
    return pos + elen;
}

}  // namespace

void ut_double_digits(ut_double_digits_t* out, double value, char digits[19]) {
    out->count = 0;
    out->exponent = 0;
    digits[0] = '\0';
    if (!(value > 0) || !std::isfinite(value)) return;

    char d[20];
    long long exp10 = 0;
    int n = 0;
    if (!exact_digits(value, d, &n, &exp10)) {
        n = scientific_digits(value, nullptr, d, &exp10);
        // Up to 15 digits, and at 17, the shortest digits are the correctly
        // rounded ones of that length. At 16 they can differ only where the gap to
        // the next double below is half the gap above (a normal power of two):
        // then the text must be the 16-digit rounding when that reads back, else
        // the 17-digit one, as the digits have always been chosen.
        if (n == 16 && value > DBL_MIN) {
            uint64_t bits;
            memcpy(&bits, &value, sizeof bits);
            if ((bits & ((uint64_t{1} << 52) - 1)) == 0) {
                char r16[20];
                long long e16 = 0;
                const int sixteen = 16, seventeen = 17;
                const int n16 = scientific_digits(value, &sixteen, r16, &e16);
                if (n16 != n || e16 != exp10 || memcmp(r16, d, static_cast<size_t>(n)) != 0)
                    n = scientific_digits(value, &seventeen, d, &exp10);
            }
        }
    }
    while (n > 1 && d[n - 1] == '0') --n;
    d[n] = '\0';
    memcpy(digits, d, static_cast<size_t>(n) + 1);
    out->count = n;
    out->exponent = static_cast<int>(exp10 + 1);
}

size_t ut_double_fixed_text(char* buffer, size_t size, const char* digits, int shown, int exponent) {
    if (buffer == nullptr || digits == nullptr || shown < 1) return 0;
    char d[20];
    int n = static_cast<int>(strnlen(digits, 18));
    if (n == 0) return 0;
    memcpy(d, digits, static_cast<size_t>(n));
    d[n] = '\0';
    long long e = exponent;
    round_digits(d, &n, shown < n ? shown : n, &e);

    long long len;
    if (e > 0) len = (n > e ? n + 1 : e);
    else len = 1 - e + n;
    if (len > static_cast<long long>(size)) return 0;

    size_t pos = 0;
    if (e > 0) {
        for (long long i = 0; i < e; ++i) buffer[pos++] = i < n ? d[i] : '0';
        if (n > e) {
            buffer[pos++] = '.';
            for (long long i = e; i < n; ++i) buffer[pos++] = d[i];
        }
    } else {
        buffer[pos++] = '.';
        for (long long i = 0; i < -e; ++i) buffer[pos++] = '0';
        for (int i = 0; i < n; ++i) buffer[pos++] = d[i];
    }
    return pos;
}

size_t ut_double_to_text(double value, char* buffer, size_t width) {
    if (width == 0 || buffer == nullptr) return 0;
    // NaN has no decimal text; it is reported like a value that does not fit.
    if (std::isnan(value)) return 0;
    if (value == 0) {
        buffer[0] = '0';
        return 1;
    }
    long long w = width > static_cast<size_t>(kWidthCap) ? kWidthCap : static_cast<long long>(width);
    size_t pos = 0;
    if (value < 0) {
        if (w == 1) return 0;
        buffer[pos++] = '-';
        --w;
        value = -value;
    }
    if (std::isinf(value)) return 0;
    // Integers and simple fractions fill most columns.
    if (w >= kSixteenthsWidth) {
        const size_t length = sixteenths_text(value, buffer + pos);
        if (length > 0) return pos + length;
    }

    ut_double_digits_t dd;
    char d[19];
    ut_double_digits(&dd, value, d);
    int n = dd.count;
    long long e10 = dd.exponent;

    // Significant digits each form can show.
    long long plain;
    if (e10 > w) plain = 0;
    else if (e10 < 0) plain = w - 1 + e10 < 0 ? 0 : w - 1 + e10;
    else if (e10 < w) plain = w - 1;
    else plain = w;
    if (plain > n) plain = n;

    long long e = e10 - 1;
    long long expo = w - (1 + decimal_length(e)) - 1;
    if (expo > n) expo = n;
    if (expo >= 1 && expo < n) {
        // Digits that rounding would turn into trailing zeros do not count.
        char pad = d[expo] >= '5' ? '9' : '0';
        while (expo > 1 && d[expo - 1] == pad) --expo;
    }
    if (expo < 1) expo = 0;

    if (plain >= expo) {
        if (plain == 0) return 0;
        size_t len = ut_double_fixed_text(buffer + pos, static_cast<size_t>(w), d, static_cast<int>(plain),
                                          static_cast<int>(e10));
        if (len > 0) return pos + len;
        // Rounding carried into one more integer digit than the width holds
        // (999.7 in width 3): the exponent form may still fit.
    }
    size_t len = exponent_text(buffer + pos, w, d, n, e);
    return len > 0 ? pos + len : 0;
}

double ut_float_as_double(float value) {
    if (!std::isfinite(value)) return value;
    char text[32];
    const std::to_chars_result shortest = std::to_chars(text, text + sizeof text, value);
    double out = value;
    if (shortest.ec == std::errc()) (void)std::from_chars(text, shortest.ptr, out);
    return out;
}
