// The ODBC standard's exact numeric structure (SQL_NUMERIC_STRUCT, the
// application's SQL_C_NUMERIC buffers) to and from the client's packed-decimal
// values (odbc_decimal.h's BCD layout). Small values go through 64-bit
// integers, large ones through base-100 decimal records. Parameter conversion
// turns an application's structure into BCD; result conversion turns a BCD
// column value into a structure. A value that does not fit the target is
// reported, never passed on cut.
#pragma once
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

#include "odbc/odbc_decimal.h"

// Writes numeric->precision / 2 + 1 bytes of BCD at scale 0 (for a scale of 0
// or more the BCD holds val's digits and the caller keeps the scale; a
// negative scale is applied). 1 when every digit fit the precision; 0 when
// leading digits were dropped, or when capacity is below the size (then
// nothing is written).
int odbc_numeric_to_bcd(const SQL_NUMERIC_STRUCT* numeric, uint8_t* bcd, size_t capacity);

// Fills *numeric from p / 2 + 1 bytes of BCD: precision p, scale s. 1 on
// success; 0 for a bad sign or digit nibble (sign then 1, val zero). When the
// magnitude needs more than 16 bytes *overflow (when given) is set and val is
// not the value (its low 16 bytes up to 39 digits, zero beyond); otherwise
// *overflow is cleared.
int odbc_bcd_to_numeric(const uint8_t* bcd, int p, int s, SQL_NUMERIC_STRUCT* numeric, bool* overflow);

// out (P + 2 bytes for D digits) = the first `significant` bytes of val as an
// integer, times 10^-scale when the scale is negative, with numeric's sign
// (1 positive), cut to D digits' pairs. A positive scale is not applied: the
// caller keeps it.
void odbc_numeric_to_decimal(const SQL_NUMERIC_STRUCT* numeric, int digits, int scale, a_decimal* out,
                             int significant);

// The integer part of d's magnitude into numeric->val, low byte first;
// precision, scale and sign are the caller's. 1 when it fit; 0 when d is
// invalid or the magnitude needs more than 16 bytes (val then holds the low
// 16).
int odbc_decimal_to_numeric_val(const a_decimal* d, SQL_NUMERIC_STRUCT* numeric);
