// The dialect's forms in statements that read the system catalogue
// (engine_catalog.h), which clients write in the server's own SQL through
// and through (the ODBC driver's catalog queries, the tools' listings):
// - a JOIN without ON or USING (or a KEY JOIN) between two tables of the
//   catalogue joins on their key relation (a fixed table of relations, with
//   aliases, along a chain of joins: the new table with every table before
//   it in its FROM item that it relates to);
// - a name in the WHERE clause of the first select that is an alias of that
//   select's list, for an expression, is that expression (the server
//   resolves aliases before columns; SQLite the other way round);
// - the result columns of such a statement are described by the type of
//   their CAST (or of the CAST a scalar subquery selects), and a column
//   selected by a bare name is named as the statement writes it.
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
// when memory is short. What they add stays within `budget` bytes: past it
// a join keeps no condition and an alias stays a name (a text made to grow
// without end is a client's, never the driver's).
bool engine_dialect_catalog(const char* text, size_t length, size_t budget, c_engine_buf* out);
// What the items of the text's first select list tell of their columns:
// the type of an item that is a CAST (as written, "smallint", "CHAR(128)",
// ...; INTEGER for a number), and the name of an item that is a bare name (as written: the
// server names such a column so, SQLite by the column's own name). Empty
// when the item tells nothing.
// For an item that is a call as a whole (before any alias), `function`
// holds the function's name in lower case and `argument` the text between
// its parentheses; an item of numbers and arithmetic alone has the type
// INTEGER, or DOUBLE when a number has a fraction.
struct a_select_item {
    std::string type;
    std::string name;
    std::string function;
    std::string argument;
};
std::vector<a_select_item> engine_dialect_select_items(const char* text, size_t length);
// The text of the first select from its FROM on; empty when it has none.
std::string engine_dialect_select_from(const char* text, size_t length);
