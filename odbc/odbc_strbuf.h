// Driver text: the growable text buffer in which SQL text, connection
// strings and option values are assembled (odbc_strbuf), and the copy of a
// driver text into an application's buffer under ODBC's rules (cut to the
// buffer with a NUL, the full length reported, string data right truncated
// posted). Errors are posted on the handle passed (odbc_diag.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_api.h"

struct odbc_handle;

// Starts as three zero words. The text is NUL-terminated after every change;
// a capacity of ODBC_STRBUF_FAILED marks a buffer whose growth failed: it
// holds no block and ignores every later set or cat.
struct odbc_strbuf {
    char* text;
    uint32_t length;    // bytes used, the NUL not counted
    uint32_t capacity;  // bytes of the block
};
constexpr uint32_t ODBC_STRBUF_FAILED = 0xFFFFFFFFu;

// Replaces the contents (length SQL_NTS: measured). -1, -2 and other
// negative lengths post HY090 and leave it empty. 0 done, -1 with an error
// posted (HY090, or HY001 when it could not grow).
int odbc_strbuf_set(odbc_handle* handle, odbc_strbuf* buffer, const char* text, SQLINTEGER length);
// Appends; the same length rules, and a total that would not fit 32 bits
// posts HY090.
int odbc_strbuf_cat(odbc_handle* handle, odbc_strbuf* buffer, const char* text, SQLINTEGER length);
// A heap copy of the contents with a NUL (odbc_free it); NULL with HY001.
char* odbc_strbuf_dup(odbc_handle* handle, const odbc_strbuf* buffer);
// Frees the block and makes the buffer three zero words again; wipe first
// overwrites the whole block with zeros.
void odbc_strbuf_free(odbc_strbuf* buffer, bool wipe = false);

// The length as a 16-bit out-length reports it: a text of 32768 bytes or
// more reads as 32767 (and, being longer than any 16-bit buffer, as cut).
SQLSMALLINT odbc_length16(size_t length);

// Copies as much of the text as the buffer holds with a NUL: nothing for a
// NULL buffer or a length below 1. 1 when the text was cut, else 0. Posts
// nothing: the readers of diagnostics use it as it is.
int odbc_cut_copy(const char* text, size_t length, SQLCHAR* buffer, SQLLEN buffer_length);

// ODBC's copy of a driver text (length SQL_NTS: measured; a NULL text is
// empty) into the application's buffer: 0 whole, 1 cut (01004 posted), -1
// for a negative buffer length with a buffer (HY090 posted). The full length
// goes to the out-length when given.
int odbc_copy_out_string(odbc_handle* handle, SQLCHAR* buffer, SQLSMALLINT buffer_length, SQLSMALLINT* out_length,
                         const char* text, SQLINTEGER text_length);
// The same for a held text that may carry a password: afterwards the held
// block is overwritten with zeros, freed, and the buffer reset.
int odbc_copy_out_secret(odbc_handle* handle, SQLCHAR* buffer, SQLSMALLINT buffer_length, SQLSMALLINT* out_length,
                         odbc_strbuf* held);
// The same with 32-bit lengths, for calls whose ODBC signature has them
// (SQLNativeSql): a text of 32 KiB or more is copied and reported whole.
int odbc_copy_out_secret_long(odbc_handle* handle, SQLCHAR* buffer, SQLINTEGER buffer_length,
                              SQLINTEGER* out_length, odbc_strbuf* held);
