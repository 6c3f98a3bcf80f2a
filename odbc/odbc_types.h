// The driver's fixed maps between type codes, shared by the descriptors,
// the column descriptions, the bindings and the catalog functions: the
// server's name of a type, the default application type of an SQL type in
// ODBC 2 and in ODBC 3 codes, the SQL type that carries an application
// type's values, the application types the driver accepts, the display size
// of a described column, the sizes of dates and times (one rule for every
// function that reports them) and the code shown for the unsigned types. The
// server's unsigned integers are described inside the driver by the
// application codes of the unsigned types (-27, -18, -17), so every map
// takes those beside the SQL codes. The month names of the message
// resources close the file. The ODBC version an application declared is
// odbc_env_odbc_version (odbc_handle.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_api.h"

class UTMsgCatalog;

// The server's name of the type ("char" for codes it has no name for).
const char* odbc_type_name(SQLSMALLINT type);
// The default application type in ODBC 2 codes; an unlisted SQL type is
// character data (SQL_C_CHAR).
SQLSMALLINT odbc_default_ctype_v2(SQLSMALLINT sql_type);
// The same in ODBC 3 codes, stored through `out`; an unlisted type is
// stored unchanged. Always 1.
int odbc_default_ctype(SQLSMALLINT sql_type, SQLSMALLINT* out);
// The SQL type whose values the application type carries; an unlisted code
// is returned unchanged.
SQLSMALLINT odbc_ctype_to_sqltype(SQLSMALLINT c_type);
// 1 for the application types the driver takes, else 0. The convertible
// set is the same without the intervals; neither takes wide characters.
int odbc_is_ctype(SQLSMALLINT c_type);
int odbc_is_convertible_ctype(SQLSMALLINT c_type);
// The characters a value of the described column needs, from its concise
// type, precision and length. Full width: a long column's length is
// reported whole, never wrapped into 16 bits.
SQLLEN odbc_display_size(SQLSMALLINT concise_type, SQLSMALLINT precision, SQLULEN length);
// Dates and times as ODBC sizes them: every size follows from the kind and
// the digits of the seconds' fraction, so the describe, the column
// attributes, the parameters and the catalogue cannot disagree.
enum class odbc_datetime_kind { none, date, time, timestamp };
// The kind of an SQL type code, ODBC 2 (9, 10, 11) or ODBC 3 (91, 92, 93).
odbc_datetime_kind odbc_datetime_kind_of(SQLSMALLINT sql_type);
struct odbc_datetime_sizes {
    odbc_datetime_kind kind;
    SQLULEN column_size;     // the characters of its text; also its display size
    SQLSMALLINT digits;      // its decimal digits: those of the fraction
    SQLLEN octet_length;     // its C structure's bytes
};
// DATE 10; TIME 8, or 9 + digits; TIMESTAMP 19, or 20 + digits. The
// digits are kept to 0..9 (a date has none).
odbc_datetime_sizes odbc_datetime_sizes_of(odbc_datetime_kind kind, int digits);
// The fraction's digits of the server's own times and timestamps, which
// keep microseconds.
constexpr int ODBC_SERVER_FRACTION_DIGITS = 6;
// The fraction's digits of a time or timestamp the server describes `width`
// characters wide. A width that carries no fraction does not bound the
// values (a server may describe its times that narrowly and still send six
// digits), so it gives the server's own digits.
int odbc_fraction_of_width(odbc_datetime_kind kind, SQLULEN width);
// The code applications see: the unsigned types as the standard signed
// codes of their width (-27 as -5, -18 as 4, -17 as 5).
SQLSMALLINT odbc_reported_sqltype(SQLSMALLINT type);

// The name of month 1 to 12 (any other number: the text for a month out of
// range) from the catalogue, with the number as the text's one argument,
// into `size` bytes. The length written, as the formatter reports it.
size_t odbc_month_name(UTMsgCatalog* catalog, int month, char* buffer, size_t size);
