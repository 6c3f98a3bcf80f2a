// Connection variables of the stand-in server: "create variable <name>
// <type>" of any type, "set <name> = <expression>" (NULL, CURRENT
// TIMESTAMP, a literal, any expression, and "<name> || <value>", which
// appends the value's bytes exactly, binary ones included), "drop variable
// <name>", the value an input of type -26 reads (the variable it names),
// and a variable's name read as its value anywhere in a statement. The
// dialect turns the three statements into one-row updates that call the
// functions registered here; engine_variables_substitute puts the value
// function in place of a name. A variable starts as NULL, as the server's
// do; appending to NULL gives the value appended. Each client connection
// has its own; they go with its SQLite side, never commit and never reach
// the transaction log. Every change is logged.
#pragma once
#include <cstddef>
#include <cstdint>

struct sqlite3;
struct a_engine_variables;
class c_engine_buf;
class c_engine_log;

// A store for the connection's SQLite handle, with its functions
// registered; null when memory is short.
a_engine_variables* engine_variables_attach(sqlite3* db);
void engine_variables_detach(a_engine_variables* variables);
// Where the changes of the current request are logged, and under whose
// name.
void engine_variables_request(a_engine_variables* variables, c_engine_log* log, const char* who);
// The variable's value: false when there is none of that name (compared
// without regard to case). A NULL value has *is_null set and no bytes.
bool engine_variable_value(const a_engine_variables* variables, const char* name, size_t length, bool* binary,
                           bool* is_null, const uint8_t** data, size_t* size);

// A statement text in SQLite's form with every plain word that names one
// of the connection's variables (not qualified, not a function's or a
// table's name, not an alias after AS) replaced by a call of the value
// function. The text goes to `out` (emptied first) with *changed set when
// a name was replaced; false when memory is short.
bool engine_variables_substitute(const a_engine_variables* variables, const char* text, size_t length,
                                 c_engine_buf* out, bool* changed);

// The texts SQLite reports for a missing and a doubled variable, which the
// statement path turns into the server's codes.
constexpr char kEngineNoSuchVariable[] = "no such variable";
// DROP CONNECTION of a number no connection has (engine_catalog.cpp).
constexpr char kEngineConnectionNotFound[] = "Connection not found";
constexpr char kEngineVariableExists[] = "variable already exists";
