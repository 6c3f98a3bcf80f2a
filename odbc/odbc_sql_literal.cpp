// Quoting of SQL literals (odbc_sql_literal.h).
#include "odbc/odbc_sql_literal.h"

#include <cstring>

#include "odbc/odbc_strbuf.h"
#include "utils/ut_chartab.h"

int odbc_sql_literal_append(odbc_handle* handle, odbc_strbuf* buffer, const char* value, size_t length,
                            bool by_characters) {
    const size_t n = value != nullptr ? strnlen(value, length) : 0;
    // Escaped a chunk at a time: a byte becomes at most two, a character
    // two bytes, so a chunk always has room for the next one.
    char chunk[256];
    size_t used = 0;
    chunk[used++] = '\'';
    for (size_t i = 0; i < n; ++i) {
        if (used + 2 > sizeof chunk) {
            if (odbc_strbuf_cat(handle, buffer, chunk, static_cast<SQLINTEGER>(used)) != 0) return -1;
            used = 0;
        }
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (by_characters && c >= 0x80 && ut_char_len(c) == 2) {
            if (i + 1 < n) {
                chunk[used++] = static_cast<char>(c);
                chunk[used++] = value[++i];
            }
            continue;
        }
        if (c == '\'' || c == '\\') chunk[used++] = static_cast<char>(c);
        chunk[used++] = static_cast<char>(c);
    }
    if (used + 1 > sizeof chunk) {
        if (odbc_strbuf_cat(handle, buffer, chunk, static_cast<SQLINTEGER>(used)) != 0) return -1;
        used = 0;
    }
    chunk[used++] = '\'';
    return odbc_strbuf_cat(handle, buffer, chunk, static_cast<SQLINTEGER>(used));
}
