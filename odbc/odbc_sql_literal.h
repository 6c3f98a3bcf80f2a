// SQL string literals the driver writes into statement text of its own
// (the catalog queries' search patterns and names): the one routine that
// quotes a value for the server. The server's dialect reads a doubled quote
// as a quote and a backslash as the escape of the character after it, so
// both are doubled: whatever the application passes stays inside its
// literal and reads back as it was given.
#pragma once
#include <cstddef>

struct odbc_handle;
struct odbc_strbuf;

// Appends the value as one literal, between single quotes. The value ends at
// its length or at its first NUL, whichever comes first. With
// `by_characters` (a client charset of double-byte characters) the byte
// after a lead byte belongs to its character and is copied as it is; a lead
// byte without its second byte is left out, so it cannot take the closing
// quote with it. 0, or -1 with HY001 posted on the handle (the buffer is
// then failed, odbc_strbuf.h).
int odbc_sql_literal_append(odbc_handle* handle, odbc_strbuf* buffer, const char* value, size_t length,
                            bool by_characters);
