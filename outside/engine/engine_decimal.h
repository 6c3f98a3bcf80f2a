// Exact decimals in the stand-in's SQLite store. A DECIMAL or NUMERIC
// column has SQLite's NUMERIC affinity, which turns any number it is given
// into an INTEGER or a REAL: 15 significant digits at best. So a value is
// put at its column's scale on its way in (zr_decimal, into which the
// INSERT and UPDATE texts' values for such columns are wrapped), and kept
// as an INTEGER when it is whole and fits 64 bits, as a REAL when its
// digits read back from the double unchanged (15 significant digits or
// fewer), and otherwise as a BLOB holding its text ("-1234.50"), which the
// affinity leaves alone. Every value of such a column is sent, unloaded and
// logged as its text at the column's scale, whatever it is kept as.
// Comparisons, ordering and arithmetic stay SQLite's: exact for what is
// kept as a number, while a BLOB sorts after every number and reads as a
// double in arithmetic.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <string>

class c_engine_buf;

// The precision and scale a declared type gives a decimal column (30 and 6
// when it names none; the precision 1 to 127, the scale at most the
// precision); false for a type that is no DECIMAL or NUMERIC.
bool engine_decimal_type(const char* declared, unsigned* precision, unsigned* scale);

// The number a text holds (blanks around it, a sign, digits with at most
// one point, an exponent) at `scale` fraction digits, rounded half away
// from zero, as "[-]digits[.digits]"; false for a text that is no number
// or a result past `max_digits` digits.
bool engine_decimal_scaled(const char* text, size_t length, unsigned scale, std::string* out,
                           size_t max_digits = 160);

// A value of a decimal column as its text at `scale`: an integer, a
// double (its shortest text that reads back) or a text or BLOB that holds
// a number. False for NULL and for anything else.
bool engine_decimal_text(sqlite3_value* value, unsigned scale, std::string* out);

// zr_decimal(value, precision, scale): the value as a column of that type
// keeps it (above); NULL stays NULL, a value that is no number fails with
// -157 and one with more digits before the point than the type holds with
// -158.
void engine_decimal_attach(sqlite3* db);

// The statement texts of `sql` (SQLite's form, ';' between statements) with
// each value an INSERT ... VALUES or an UPDATE ... SET gives a decimal
// column of its table wrapped in zr_decimal, a plain number given as a
// quoted text so no digit is lost before it gets there. Tables are looked
// up on `db`. Anything else, a statement on a table without such columns
// among it, goes as it is.
enum class e_decimal_targets { same, rewritten, too_long };
e_decimal_targets engine_decimal_targets(sqlite3* db, const char* sql, size_t length, c_engine_buf* out);
