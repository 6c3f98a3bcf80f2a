// The stand-in server's answer table: statements that clients send as
// they stand and SQLite cannot run, each answered with a value of the
// server's own. engine_sql.cpp looks a statement text up here before it
// gives it to SQLite, and runs what it gets back instead: a one-column
// SELECT of the value, under the statement's own text as the column name.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_engine_config;
struct a_engine_conn;

// The server's version text in the answer to "select @@version".
constexpr const char* kEngineVersionText = "9.0.2.3648";

// When the text is a fixed statement, writes the SQLite text that answers
// it into `out` (NUL-terminated, cut to `size`) and returns true.
bool engine_fixed_statement(const uint8_t* text, size_t length, const a_engine_config& config,
                            const a_engine_conn& conn, char* out, size_t size);
