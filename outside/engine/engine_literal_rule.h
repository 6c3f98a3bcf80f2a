// Whether a backslash in a quoted text starts an escape. The server reads
// every literal by one rule (engine_read_literal and the dialect's token
// reader): a doubled quote, and a backslash before \, ', n, t, r or xHH,
// unless the connection whose request is being served has the option
// Escape_character Off (its temporary setting, else the permanent one):
// then a backslash is a plain character. The request dispatch names the
// connection for the length of each request; the option is looked up the
// first time a backslash is met and kept until an option is set.
//
// A statement is read by character of the connection's charset, as a
// server of that charset reads it: a double-byte character (the rule of
// utils/ut_charlen.h) is one character, so its later byte is never a quote,
// a backslash or a comment's end. The connection's CharSet names the
// charset; a connection that sends its texts unconverted (CharSet NONE) or
// names none is read in the database's.
#pragma once
#include <cstddef>

#include "utils/ut_charlen.h"

struct a_engine_conn;

// Names the connection whose statements are read while it lives (the one
// before comes back after it).
class c_engine_literal_scope {
public:
    explicit c_engine_literal_scope(a_engine_conn* conn);
    // No connection, statements read in the charset of the label (a reader
    // under test).
    explicit c_engine_literal_scope(const char* charset);
    ~c_engine_literal_scope();
    c_engine_literal_scope(const c_engine_literal_scope&) = delete;
    c_engine_literal_scope& operator=(const c_engine_literal_scope&) = delete;

private:
    a_engine_conn* saved_conn_;
    const char* saved_charset_;
    signed char saved_known_;
};

// The rule for the current request: true (escapes) without a connection.
bool engine_literal_escapes();
// An option was set: the next backslash asks the option again.
void engine_literal_rule_forget();

// The characters of the current request's charset (one byte each without
// a connection).
const CharLengths& engine_literal_lengths();
// The bytes of the character at text[i] (i below length): the charset's
// length when all its later bytes are there and each may follow a lead
// byte, else 1.
size_t engine_char_length(const char* text, size_t i, size_t length);
