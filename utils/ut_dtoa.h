// Decimal text of doubles: the shortest text that fits a width, plain or with
// an exponent, on 18 significant digits.
#pragma once
#include <cstddef>

struct ut_double_digits_t {
    int count;     // significant digits, 1..18, no trailing zeros
    int exponent;  // value = 0.d1d2...dn x 10^exponent
};

// Characters written (no terminator), 0 when the value does not fit the width.
size_t ut_double_to_text(double value, char* buffer, size_t width);
void ut_double_digits(ut_double_digits_t* out, double value, char digits[19]);
size_t ut_double_fixed_text(char* buffer, const char* digits, int shown, int exponent);
