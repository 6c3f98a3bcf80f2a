// How the stand-in describes the result columns of a statement, and the
// values of an insert's markers, as a server does, where SQLite declares no
// type (an expression, an aggregate, a
// literal): by the expression's form first (engine_dialect_catalog.h reads
// the select list), then by what its first row holds. The same types go
// into the describe replies (engine_sql.cpp) and into the forms a cursor
// sends its values in (engine_cursor.cpp), so a later row of another kind
// is converted to the described type, never sent as another.
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

// The declared type of each result column of the prepared statement, in
// the words describe_type reads:
// - a table's column: its declared type;
// - a CAST: the cast's type; numbers and arithmetic alone: INTEGER (DOUBLE
//   with a fraction); a statement on the catalogue: VARCHAR(254) for any
//   other expression;
// - count(...), length(...) and their kin: INTEGER; avg(...): DOUBLE;
//   text functions (upper, lower, trim, substr, replace, ...): text;
// - min(x) and max(x): x's declared type, sum(x): BIGINT for an integer x,
//   else DOUBLE (x read through the statement's FROM clause);
// - else the first row's value: INTEGER (BIGINT past 32 bits), DOUBLE,
//   text or LONG BINARY; the statement is stepped once and reset for it
//   (a read-only statement that has not started only);
// - a column NULL there too: text.
std::vector<std::string> engine_result_types(sqlite3_stmt* stmt);

// The declared type of each parameter marker of the prepared statement, as
// a server describes its input: the column's type for a bare "?" that is a
// value of "INSERT INTO t [(columns)] VALUES (...)[, (...)]", empty for any
// other marker (it is then described as text) and for every marker of a
// statement that numbers or names its markers.
std::vector<std::string> engine_parameter_types(sqlite3_stmt* stmt);

// A column name as a describe reply sends it: one that holds a '.' or a
// '"' goes in double quotes (a '"' doubled), so that the client's splitting
// of qualified names at unquoted dots leaves it whole.
std::string engine_result_name(const char* name);

// The text a floating value is sent and unloaded as: SQLite's own text
// where it reads back as the same double, else the fewest digits (15 to
// 17) that do. SQLite writes 15 digits, so 0.30000000000000004 would
// arrive as 0.3 and 1.7976931348623157e308 as a text past the largest
// double. Written into `out` (NUL-terminated); its length.
size_t engine_real_text(double d, const char* sqlite_text, char* out, size_t size);
