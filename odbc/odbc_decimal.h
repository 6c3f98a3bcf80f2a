// Exact decimal numbers in the database's base-100 format, and their
// conversions to integers, packed decimal (BCD), text and doubles. The driver
// moves exact numeric values through it (odbc_decimal_numeric.h builds the
// application's numeric structure on it); the tools library links the same
// code to format decimal column values. Plain functions over byte records: no
// state, no heap, and no failure other than the invalid value.
//
// An a_decimal is a byte record of 2 + n bytes:
//   byte 0      n, the number of base-100 pairs (0..255)
//   byte 1      bit 7 the sign (1 positive), bits 0-6 the exponent E of the
//               lowest pair in excess 64 (E = 64: the lowest pair counts units)
//   bytes 2..   the pairs d0..d(n-1), each 0..99, least significant first
// The value is the sum of d(i) * 100^(E - 64 + i), negated when bit 7 is clear.
// Zero is {0, 0x81}; the invalid value (overflow, division by zero, a bad
// operand, a failed conversion) is any record whose exponent bits are 0,
// written as {0, 0x80}. A record with a pair above 99 is malformed and every
// operation takes it as invalid.
//
// Precision: the cores (names ending in _pairs) keep at most P pairs; each has
// a twin taking D decimal digits instead, with P = D / 2 + 1. Digits beyond the
// precision are cut toward zero, never rounded (except by decimal_round*).
// Results go to a caller's buffer of at least P + 2 bytes (P taken from 0..255);
// out may be the same buffer as any operand.
#pragma once
#include <cstddef>
#include <cstdint>

using a_decimal = uint8_t;  // a pointer to one is a pointer to byte 0 of the record

constexpr int kDecimalMaxPairs = 255;
constexpr int kDecimalBias = 64;         // exponent of the units pair
constexpr uint8_t kDecimalPositive = 0x80;
constexpr uint8_t kDecimalExponentMask = 0x7F;
constexpr uint8_t kDecimalZeroByte = 0x81;
constexpr uint8_t kDecimalInvalidByte = 0x80;
// The largest record: what a buffer needs when it may receive any result.
constexpr size_t kDecimalMaxBytes = 2 + kDecimalMaxPairs;
// A precision for decimal_truncate*/decimal_round* that never limits.
constexpr int kDecimalAnyPrecision = 1 << 20;

constexpr int decimal_pairs_for_digits(int digits) { return digits / 2 + 1; }
constexpr size_t decimal_buffer_size(int pairs) { return 2 + static_cast<size_t>(pairs < 0 ? 0 : pairs); }

inline size_t decimal_size(const a_decimal* d) { return 2 + static_cast<size_t>(d[0]); }
inline bool decimal_is_invalid(const a_decimal* d) { return (d[1] & kDecimalExponentMask) == 0; }
inline bool decimal_is_zero(const a_decimal* d) { return d[0] == 0 && !decimal_is_invalid(d); }
inline bool decimal_is_negative(const a_decimal* d) { return (d[1] & kDecimalPositive) == 0; }
inline void decimal_set_zero(a_decimal* d) { d[0] = 0; d[1] = kDecimalZeroByte; }
inline void decimal_set_invalid(a_decimal* d) { d[0] = 0; d[1] = kDecimalInvalidByte; }

// ---- Arithmetic ----

// out = in's sign and pairs, with `exponent` for in's lowest pair, in normal
// form: no zero pair at either end, at most P pairs (the lowest cut), the
// exponent within 1..127. A lowest pair below exponent 1 gives zero (even when
// upper pairs were significant), one at 128 or more the invalid value.
void decimal_normalize_pairs(a_decimal* out, const a_decimal* in, int exponent, int pairs);
void decimal_normalize(a_decimal* out, const a_decimal* in, int exponent, int digits);

void decimal_add_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs);
void decimal_add(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits);
// a - a through one object is zero without looking at the value.
void decimal_sub_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs);
void decimal_sub(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits);
void decimal_mul_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs);
void decimal_mul(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits);
// a / b truncated toward zero to P pairs; b zero or invalid gives invalid.
void decimal_div_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs);
void decimal_div(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits);

// Negative, 0 or positive as a <, = or > b, of any magnitude. The invalid
// value compares as zero.
int decimal_compare(const a_decimal* a, const a_decimal* b);

// Copies in (out holds decimal_size(in) bytes) with the sign made positive, or
// flipped unless the count is 0.
void decimal_abs(a_decimal* out, const a_decimal* in);
void decimal_negate(a_decimal* out, const a_decimal* in);

// In place (the buffer holds P + 2 bytes): cut to s fraction digits (s may be
// negative), then normalise with P. A value whose integer part has more than
// p - s digits becomes invalid; zero and invalid stay as they are.
void decimal_truncate_pairs(a_decimal* value, int p, int s, int pairs);
void decimal_truncate(a_decimal* value, int p, int s, int digits);
// As truncate, after adding half a unit of scale s with the value's sign:
// ties round away from zero.
void decimal_round_pairs(a_decimal* value, int p, int s, int pairs);
void decimal_round(a_decimal* value, int p, int s, int digits);

// ---- Integers ----

void decimal_from_uint32_pairs(uint32_t value, a_decimal* out, int pairs);
void decimal_from_uint32(uint32_t value, a_decimal* out, int digits);
void decimal_from_int32_pairs(int32_t value, a_decimal* out, int pairs);
void decimal_from_int32(int32_t value, a_decimal* out, int digits);
void decimal_from_uint64_pairs(uint64_t value, a_decimal* out, int pairs);
void decimal_from_uint64(uint64_t value, a_decimal* out, int digits);
void decimal_from_int64_pairs(int64_t value, a_decimal* out, int pairs);
void decimal_from_int64(int64_t value, a_decimal* out, int digits);

// The integer part, truncated toward zero; 0 for zero, invalid, or an integer
// part of more than 5 (10) pairs. Values within that but outside the type wrap:
// check with decimal_fits_* first.
int32_t decimal_to_int32(const a_decimal* d);
int64_t decimal_to_int64(const a_decimal* d);

// Whether the value (fraction included) lies within the type's range.
bool decimal_fits_int32(const a_decimal* d);
bool decimal_fits_uint32(const a_decimal* d);
bool decimal_fits_int64(const a_decimal* d);
bool decimal_fits_uint64(const a_decimal* d);

// ---- Packed decimal ----
// Precision p (0..255) and scale s: p / 2 + 1 bytes, the digits in nibbles
// most significant first (for an even p the first nibble is a pad digit), the
// last nibble the sign: 0xC or 0xF positive, 0xD negative.

constexpr size_t decimal_bcd_size(int p) { return static_cast<size_t>(p / 2 + 1); }

// Reads p / 2 + 1 bytes. 1 on success; 0 with out invalid for a bad sign
// nibble, a digit nibble above 9, p outside 0..255, or a value beyond the
// format's range (a scale far below 0).
int decimal_from_bcd_pairs(const uint8_t* bcd, int p, int s, a_decimal* out, int pairs);
int decimal_from_bcd(const uint8_t* bcd, int p, int s, a_decimal* out, int digits);
// Writes p / 2 + 1 bytes (sign 0xC or 0xD), fraction digits beyond s cut and
// integer digits beyond the first byte dropped. 1 when the integer part fits
// p - s digits; 0 when it does not or the value is invalid (the bytes then
// hold what fit, or zero), and when p is outside 0..255 (nothing written).
int decimal_to_bcd(const a_decimal* d, uint8_t* bcd, int p, int s);

// ---- Text ----

// Reads blanks, a sign, digits with an optional point and an optional
// exponent ("e" or "E", a sign, at least one digit) from text, which ends at
// text + length or, with length 0, at its NUL. Digits beyond P pairs or below
// exponent 1 are cut. *used (when given) gets the characters of the number.
// False only when the value overflows (out invalid); a text without digits
// gives zero.
bool decimal_parse_pairs(const char* text, size_t length, a_decimal* out, int pairs, size_t* used);
bool decimal_parse(const char* text, size_t length, a_decimal* out, int digits, size_t* used);
// Parses with D digits; true when the whole text (trailing blanks allowed) is
// a number that fits p digits with s of them after the point. More fraction
// digits than s are rounded half away from zero.
bool decimal_parse_checked(const char* text, size_t length, a_decimal* out, int p, int s, int digits);

// The number of integer digits; *scale gets the number of fraction digits.
int decimal_integer_digits(const a_decimal* d, int* scale);
// The number of digits held in the pairs; *scale as above.
int decimal_digit_count(const a_decimal* d, int* scale);

// Writes the value into buffer (width + 1 bytes: the text and a NUL) with F
// fraction digits (0: the value's own), no zero before the point, cut (never
// rounded) to the width; an integer part wider than the width takes the
// exponent form ("1.23E19") from width 9. "?" for invalid. The text length, or
// 0 when no text with a digit fits (nothing is written then).
size_t decimal_format(const a_decimal* d, char* buffer, int width, int fraction_digits);
size_t decimal_format_natural(const a_decimal* d, char* buffer, int width);

// ---- Doubles ----

// The double's shortest decimal text, parsed; NaN and the infinities give
// the invalid value.
void decimal_from_double_pairs(double value, a_decimal* out, int pairs);
void decimal_from_double(double value, a_decimal* out, int digits);
