// The escape translator's two hosts in the driver: statement preparation,
// which translates a statement's text before it goes to the server, and
// SQLNativeSql, which shows an application what its text becomes. Each
// posts the translator's conditions on its handle (42000 for malformed
// clauses and bad arguments, HYC00 for functions the driver does not know),
// reads noscan through the attribute store and the server version and code
// page from the connection. The translator itself is odbc_escape.h.
#pragma once
#include "odbc/odbc_api.h"
#include "odbc/odbc_escape.h"

struct odbc_handle;
struct odbc_stmt;

// The host for a connection or statement (a statement reaches its
// connection's server version and code page).
odbc_escape_host odbc_escape_host_for(odbc_handle* handle);
// Whether text of the handle's connection is walked by characters (a
// client charset other than UTF-8, whose lead bytes the client character
// table knows) rather than byte by byte.
bool odbc_walks_by_characters(const odbc_handle* handle);

// Sets the statement's INSERT mark from the first word of its text and
// translates the text into its translated text. The result is the
// statement's return code: SQL_ERROR when a condition was posted.
SQLRETURN odbc_stmt_translate(odbc_stmt* stmt);
// Translates [begin, end) for SQLNativeSql, on behalf of the handle.
void odbc_native_translate(odbc_handle* handle, odbc_strbuf* output, const char* begin, const char* end);
// The core of SQLNativeSql.
SQLRETURN odbc_native_sql(SQLHDBC handle, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out, SQLINTEGER buffer_length,
                          SQLINTEGER* out_length);
