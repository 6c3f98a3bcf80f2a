// Connection variables of the stand-in server: what the long-data protocol
// of clients keeps on the server ("create variable <name> long varchar" or
// "long binary", "set <name> = <name> || ?", "drop variable <name>"; the
// dialect turns each into a call of a function registered here) and what
// an input value of type -26 reads (the value of the variable it names).
// Each client connection has its own; they go with its SQLite side. Every
// change is logged.
#pragma once
#include <cstddef>
#include <cstdint>

struct sqlite3;
struct a_engine_variables;
class c_engine_log;

// A store for the connection's SQLite handle, with its functions
// registered; null when memory is short.
a_engine_variables* engine_variables_attach(sqlite3* db);
void engine_variables_detach(a_engine_variables* variables);
// Where the changes of the current request are logged, and under whose
// name.
void engine_variables_request(a_engine_variables* variables, c_engine_log* log, const char* who);
// The variable's value: false when there is none of that name (compared
// without regard to case).
bool engine_variable_value(const a_engine_variables* variables, const char* name, size_t length, bool* binary,
                           const uint8_t** data, size_t* size);

// The texts SQLite reports for a missing and a doubled variable, which the
// statement path turns into the server's codes.
constexpr char kEngineNoSuchVariable[] = "no such variable";
constexpr char kEngineVariableExists[] = "variable already exists";
