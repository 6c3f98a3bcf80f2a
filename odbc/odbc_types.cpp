// Type-code maps and month names (odbc_types.h). The maps are switches over
// the standard's codes; the internal unsigned codes sit beside them.
#include "odbc/odbc_types.h"

#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"

namespace {

// The thirteen interval codes run without a gap from SQL_C_INTERVAL_YEAR (101) to
// SQL_C_INTERVAL_MINUTE_TO_SECOND (113), so two comparisons replace thirteen cases. Both ends
// count as intervals.
bool is_interval(SQLSMALLINT type) { return type >= SQL_C_INTERVAL_YEAR && type <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }

}  // namespace

// SQL and application codes share one switch, so a code whose two names have the same value may
// appear only once: SQL_C_BIT is SQL_BIT, for instance, and a second case would not compile. The
// result is a string literal that the caller must not free.
const char* odbc_type_name(SQLSMALLINT type) {
    switch (type) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_TINYINT: return "tinyint";
    case SQL_C_UBIGINT: return "unsigned bigint";
    case SQL_C_SBIGINT:
    case SQL_BIGINT: return "bigint";
    case SQL_C_ULONG: return "unsigned int";
    case SQL_C_USHORT: return "unsigned smallint";
    case SQL_C_SLONG:
    case SQL_INTEGER: return "int";
    case SQL_C_SSHORT:
    case SQL_SMALLINT: return "smallint";
    case SQL_GUID: return "uniqueidentifier";
    case SQL_BIT: return "bit";
    case SQL_LONGVARBINARY: return "long binary";
    case SQL_VARBINARY: return "varbinary";
    case SQL_BINARY: return "binary";
    case SQL_LONGVARCHAR: return "long varchar";
    case SQL_NUMERIC: return "numeric";
    case SQL_DECIMAL: return "decimal";
    case SQL_FLOAT: return "float";
    case SQL_REAL: return "real";
    case SQL_DOUBLE: return "double";
    case SQL_DATE:
    case SQL_TYPE_DATE: return "date";
    case SQL_TIME:
    case SQL_TYPE_TIME: return "time";
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return "timestamp";
    case SQL_VARCHAR: return "varchar";
    default: return "char";
    }
}

// Types listed with `return sql_type` have a code that also serves as an application type, as
// SQL_INTEGER (4) is SQL_C_LONG. SQL_BIGINT (-5) and SQL_FLOAT (6) have no such twin and are
// translated, to -25 and 8. NUMERIC, DECIMAL and the character types reach the default and travel
// as text.
SQLSMALLINT odbc_default_ctype_v2(SQLSMALLINT sql_type) {
    switch (sql_type) {
    case SQL_C_UBIGINT:
    case SQL_C_ULONG:
    case SQL_C_USHORT:
    case SQL_GUID:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_REAL:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return sql_type;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY: return SQL_C_BINARY;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    default: return SQL_C_CHAR;
    }
}

// Unlike the ODBC 2 map, this one picks the explicitly signed integer codes and the 91 to 93 date
// codes: SQL_INTEGER (4) becomes SQL_C_SLONG (-16) and SQL_DATE (9) becomes 91. Character types
// must be listed here, because the default keeps the code instead of choosing SQL_C_CHAR.
int odbc_default_ctype(SQLSMALLINT sql_type, SQLSMALLINT* out) {
    SQLSMALLINT c_type = sql_type;
    switch (sql_type) {
    case SQL_TINYINT: c_type = SQL_C_STINYINT; break;
    case SQL_BIGINT: c_type = SQL_C_SBIGINT; break;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY: c_type = SQL_C_BINARY; break;
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_VARCHAR: c_type = SQL_C_CHAR; break;
    case SQL_INTEGER: c_type = SQL_C_SLONG; break;
    case SQL_SMALLINT: c_type = SQL_C_SSHORT; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: c_type = SQL_C_DOUBLE; break;
    case SQL_DATE: c_type = SQL_C_TYPE_DATE; break;
    case SQL_TIME: c_type = SQL_C_TYPE_TIME; break;
    case SQL_TIMESTAMP: c_type = SQL_C_TYPE_TIMESTAMP; break;
    default: break;  // the others map to themselves
    }
    // A null `out` is accepted; the answer is then dropped and the return value is still 1.
    if (out != nullptr) *out = c_type;
    return 1;
}

// This does not undo the default maps: SQL_DECIMAL defaults to SQL_C_CHAR, which comes back as
// SQL_VARCHAR. Both date code sets end in the ODBC 3 codes, so 9 and 91 each give 91.
SQLSMALLINT odbc_ctype_to_sqltype(SQLSMALLINT c_type) {
    switch (c_type) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: return SQL_TINYINT;
    case SQL_C_SBIGINT: return SQL_BIGINT;
    case SQL_C_SLONG:
    case SQL_C_LONG: return SQL_INTEGER;
    case SQL_C_SSHORT:
    case SQL_C_SHORT: return SQL_SMALLINT;
    case SQL_C_CHAR: return SQL_VARCHAR;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: return SQL_TYPE_DATE;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return SQL_TYPE_TIME;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return c_type;
    }
}

int odbc_is_convertible_ctype(SQLSMALLINT c_type) {
    switch (c_type) {
    case SQL_C_UTINYINT:
    case SQL_C_UBIGINT:
    case SQL_C_STINYINT:
    case SQL_C_SBIGINT:
    case SQL_C_ULONG:
    case SQL_C_USHORT:
    case SQL_C_SLONG:
    case SQL_C_SSHORT:
    case SQL_C_GUID:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_BINARY:
    case SQL_C_CHAR:
    case SQL_C_NUMERIC:
    case SQL_C_LONG:
    case SQL_C_SHORT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP:
    // SQL_C_DEFAULT (99) passes although it names no concrete type; odbc_ctype_to_sqltype hands it
    // back as 99.
    case SQL_C_DEFAULT: return 1;
    default: return 0;
    }
}

// The `||` binds tighter than `?:`, so the whole test is the condition and the result is exactly 1
// or 0.
int odbc_is_ctype(SQLSMALLINT c_type) { return odbc_is_convertible_ctype(c_type) || is_interval(c_type) ? 1 : 0; }

SQLLEN odbc_display_size(SQLSMALLINT concise_type, SQLSMALLINT precision, SQLULEN length) {
    switch (concise_type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_INTEGER:
    // One place for the sign: an integer of precision 10 needs 11 characters.
    case SQL_SMALLINT: return SQLLEN{precision} + 1;
    case SQL_NUMERIC:
    // A sign and a decimal point: precision 5 gives 7, as in -123.45.
    case SQL_DECIMAL: return SQLLEN{precision} + 2;
    case SQL_FLOAT:
    // Sign, point, E, the exponent's sign and three exponent digits make 7, so precision 15 gives
    // 22. SQL_REAL below needs one exponent digit less.
    case SQL_DOUBLE: return SQLLEN{precision} + 7;
    case SQL_REAL: return SQLLEN{precision} + 6;
    default: return static_cast<SQLLEN>(length);
    }
}

// Expects a concise code. In ODBC 3 the values 9 and 10 are also the verbose SQL_DATETIME and
// SQL_INTERVAL, which would be read here as a date and a time.
odbc_datetime_kind odbc_datetime_kind_of(SQLSMALLINT sql_type) {
    switch (sql_type) {
    case SQL_DATE:
    case SQL_TYPE_DATE: return odbc_datetime_kind::date;
    case SQL_TIME:
    case SQL_TYPE_TIME: return odbc_datetime_kind::time;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return odbc_datetime_kind::timestamp;
    default: return odbc_datetime_kind::none;
    }
}

namespace {

// The characters of a kind's text without a fraction.
SQLULEN whole_width(odbc_datetime_kind kind) {
    // Counted from texts such as 2001-02-03 (10), 04:05:06 (8) and both joined by a space (19).
    switch (kind) {
    case odbc_datetime_kind::date: return 10;
    case odbc_datetime_kind::time: return 8;
    case odbc_datetime_kind::timestamp: return 19;
    default: return 0;
    }
}

}  // namespace

odbc_datetime_sizes odbc_datetime_sizes_of(odbc_datetime_kind kind, int digits) {
    // Clearing the digits first keeps a date at 10 characters whatever the caller passes. A
    // timestamp with 6 digits gives 19 + 1 + 6 = 26.
    if (kind == odbc_datetime_kind::none || kind == odbc_datetime_kind::date) digits = 0;
    digits = digits < 0 ? 0 : digits > 9 ? 9 : digits;
    const SQLULEN whole = whole_width(kind);
    // The point comes with the first digit.
    const SQLULEN size = digits == 0 ? whole : whole + 1 + static_cast<SQLULEN>(digits);
    // The structure's size depends on the kind alone; the number of fraction digits never changes
    // it.
    const SQLLEN octet = kind == odbc_datetime_kind::timestamp ? static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT))
                         : kind == odbc_datetime_kind::time    ? static_cast<SQLLEN>(sizeof(SQL_TIME_STRUCT))
                         : kind == odbc_datetime_kind::date    ? static_cast<SQLLEN>(sizeof(SQL_DATE_STRUCT))
                                                               : 0;
    return {kind, size, static_cast<SQLSMALLINT>(digits), octet};
}

int odbc_fraction_of_width(odbc_datetime_kind kind, SQLULEN width) {
    if (kind != odbc_datetime_kind::time && kind != odbc_datetime_kind::timestamp) return 0;
    const SQLULEN whole = whole_width(kind);
    // Besides choosing the server's digits, this test guards the unsigned subtraction below: a
    // timestamp width of 5 less 20 would wrap to a huge number and come out as 9. Widths 19 and 20
    // both give 6.
    if (width <= whole + 1) return ODBC_SERVER_FRACTION_DIGITS;
    // The comparison is made at full width before the cast, so a very large width becomes 9 and
    // cannot overflow the int. Width 23 of a timestamp gives 3.
    return width - whole - 1 > 9 ? 9 : static_cast<int>(width - whole - 1);
}

SQLSMALLINT odbc_reported_sqltype(SQLSMALLINT type) {
    switch (type) {
    case SQL_C_UBIGINT: return SQL_BIGINT;
    case SQL_C_ULONG: return SQL_INTEGER;
    case SQL_C_USHORT: return SQL_SMALLINT;
    default: return type;
    }
}

size_t odbc_month_name(UTMsgCatalog* catalog, int month, char* buffer, size_t size) {
    // The twelve month messages must have consecutive ids in calendar order, since March is found
    // as January's id plus 2. Months such as 0 or 13 select the other message.
    const int32_t id = month >= 1 && month <= 12 ? ODBC_MSG_MONTH_JANUARY + (month - 1) : ODBC_MSG_MONTH_OUT_OF_RANGE;
    return ut_msg_format_id(catalog, id, buffer, size, month);
}
