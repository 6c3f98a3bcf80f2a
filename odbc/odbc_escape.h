// The escape translator: rewrites the ODBC escape clauses of statement text
// (date, time, timestamp and GUID literals, scalar functions, outer joins,
// procedure calls, LIKE escape characters, in the brace form or the vendor
// comment form) into the server's own SQL, copying everything else as it
// stands. It is a text processor that knows no handles: whatever it needs of
// the statement or connection it runs for (where the output goes, how
// conditions are reported, the noscan setting, the server's version, how
// characters are walked) comes through an odbc_escape_host. The driver's two
// hosts, statement preparation and SQLNativeSql, are odbc_native_sql.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_api.h"
#include "odbc/odbc_strbuf.h"

// What a host is told when translation cannot go on: the code and where in
// the text (bytes from the start of what odbc_escape_translate was given).
struct odbc_escape_condition {
    int32_t code;
    size_t position;
};

enum : int32_t {
    ODBC_ESCAPE_MALFORMED = 1,         // an unterminated clause, comment or string; a bad vendor form; an unknown keyword
    ODBC_ESCAPE_UNKNOWN_FUNCTION = 2,  // a scalar function in neither map
    ODBC_ESCAPE_BAD_ARGUMENT = 3,      // a placeholder past the arguments; a type the CONVERT map lacks
    ODBC_ESCAPE_NO_HANDLER = 4,        // a kind without a handler (none is left unhandled)
};

// Escape kinds as the classifier gives them.
enum odbc_escape_kind : int {
    ODBC_ESCAPE_KIND_NONE = 0,  // malformed
    ODBC_ESCAPE_KIND_END = 1,   // no further clause
    ODBC_ESCAPE_KIND_ESCAPE = 2,
    ODBC_ESCAPE_KIND_DATE = 3,
    ODBC_ESCAPE_KIND_TIME = 4,
    ODBC_ESCAPE_KIND_TIMESTAMP = 5,
    ODBC_ESCAPE_KIND_FUNCTION = 6,
    ODBC_ESCAPE_KIND_OUTER_JOIN = 7,
    ODBC_ESCAPE_KIND_CALL = 8,
    ODBC_ESCAPE_KIND_GUID = 9,
};

// Clauses nest through braces, vendor forms and parentheses; each level of
// it is a level of recursion, so deeper nesting is refused as malformed
// rather than left to run the stack out.
constexpr int ODBC_ESCAPE_MAX_DEPTH = 128;
// Templates that repeat an argument (INSERT uses its first three times)
// grow exponentially with nesting; the output stops at this size, reported
// as malformed.
constexpr size_t ODBC_ESCAPE_MAX_OUTPUT = size_t{64} << 20;

struct odbc_escape_host {
    void* context;  // the statement or connection translated for
    // Appends length bytes (SQL_NTS: measured); 0, or -1 when the output
    // could not take them (the host has posted why).
    int (*append)(void* context, odbc_strbuf* output, const char* text, SQLINTEGER length);
    // Each posts the condition; the function translator uses report_error,
    // every other step report.
    void (*report)(void* context, const odbc_escape_condition* condition);
    void (*report_error)(void* context, const odbc_escape_condition* condition);
    SQLULEN (*noscan)(void* context);  // non-zero: copy the text as it stands
    void (*set_length)(odbc_strbuf* output, size_t length);
    size_t (*get_length)(const odbc_strbuf* output);
    SQLRETURN (*retcode)(void* context);
    uint32_t (*server_version)(void* context);  // major * 1000 + minor * 100 + patch
    // The position of the character after the one at `position`.
    const char* (*advance)(const char* position);
};

// Translates [begin, end) and appends the result to the output. Conditions
// go to the host; translation stops at the first one, or when the host's
// return code becomes SQL_ERROR (a warning already posted does not stop
// it), leaving what was produced so far.
void odbc_escape_translate(const odbc_escape_host* host, odbc_strbuf* output, const char* begin, const char* end);

// The two ways of walking text: byte by byte (UTF-8, where no byte of a
// multi-byte character equals an ASCII delimiter), and by the length the
// client character table gives a lead byte (double-byte sets, whose trail
// bytes include braces).
const char* odbc_escape_advance_byte(const char* position);
const char* odbc_escape_advance_char(const char* position);
