// Decimal text of doubles: the shortest text that fits a width, plain
// (".5", "123.25", "1000") or with an exponent ("1.235E11", "1.E-300"). The
// byte streams (ut_stream.h) write floating-point values through it.
#pragma once
#include <cstddef>

struct ut_double_digits_t {
    int count;     // significant digits, 1..17, no trailing zeros
    int exponent;  // value = 0.d1d2...dn x 10^exponent
};

// Characters written (no terminator), 0 when the value does not fit the width.
// Infinite values and NaN cannot be written: they give 0, like a value that
// does not fit. A minus sign may already stand in the buffer when 0 comes back.
[[nodiscard]] size_t ut_double_to_text(double value, char* buffer, size_t width);

// The digits of a positive finite value: the fewest (at most 17) that read
// back as exactly the value. Anything else gives count 0 and an empty text.
void ut_double_digits(ut_double_digits_t* out, double value, char digits[19]);

// The plain form of `shown` of the digits (rounded half up on the next one)
// with the decimal exponent: characters written into buffer, 0 when the text
// would not fit its size or shown is below 1.
size_t ut_double_fixed_text(char* buffer, size_t size, const char* digits, int shown, int exponent);

// The double nearest the shortest decimal that reads back as `value`: a
// float widened as it is shows its binary error (0.1f as 0.100000001490116),
// which is not the value anyone stored.
double ut_float_as_double(float value);
