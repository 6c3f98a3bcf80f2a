// The dialect's forms in statements that read the system catalogue
// (engine_catalog.h), which clients write in the server's own SQL through
// and through (the ODBC driver's catalog queries, the tools' listings):
// - a JOIN without ON or USING between two tables of the catalogue joins on
//   their key relation (a fixed table of relations, with aliases, along a
//   chain of joins: the new table with every table before it in its FROM
//   item that it relates to);
// - a name in the WHERE clause of the first select that is an alias of that
//   select's list, for an expression, is that expression (the server
//   resolves aliases before columns; SQLite the other way round);
// - the result columns of such a statement are described by the type of
//   their CAST (or of the CAST a scalar subquery selects).
// engine_dialect.cpp runs these after its own translation (literals,
// if ... endif, isnull), on text in SQLite's form.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

class c_engine_buf;

// Whether the word is the name of a table or view of the catalogue that
// these forms apply to (any case).
bool engine_catalog_name(const char* word, size_t length);
// Whether a word of the text (outside quotes and comments; literals in the
// server's form) is such a name.
bool engine_dialect_names_catalog(const char* text, size_t length);
// The key joins and aliases of the text into `out` (emptied first); false
// when memory is short.
bool engine_dialect_catalog(const char* text, size_t length, c_engine_buf* out);
// The declared type of each item of the text's first select list that is a
// CAST (its type as written, "smallint", "CHAR(128)", ...), empty for the
// other items.
std::vector<std::string> engine_dialect_cast_types(const char* text, size_t length);
