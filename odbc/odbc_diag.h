// Diagnostics: every handle's diagnostic area, the posting of records (which
// also decides the call's return code), and their reading through
// SQLGetDiagRec, SQLGetDiagField and SQLError. Records come from the
// driver's own conditions (a state pair of odbc_states.h and perhaps a text)
// and from a connection's client status block (cmdseq/cs_status.h), whose
// text is the server's or the client's message for the code. Clearing the
// area is part of every entry check (odbc_handle.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_api.h"
#include "odbc/odbc_states.h"

struct odbc_handle;
struct odbc_dbc;
struct a_cmdseq_status;
class UTMsgCatalog;

constexpr int32_t ODBC_NO_ROW = -2;     // a record's row or column when none is given
constexpr size_t ODBC_MESSAGE_MAX = 512;     // a record's whole text, prefixes and NUL included
constexpr size_t ODBC_CLIENT_TEXT_SIZE = 256;  // a client error's text with its NUL

struct odbc_diag_record {
    odbc_diag_record* next;
    int32_t column;
    char* text;      // owned, without prefixes; NULL: the state's default text
    int32_t native;  // the client's code for a client error, else 0
    int32_t row;
    int32_t odbc3;   // packed states
    int32_t odbc2;
};

// In the handle header. The first record lives here; the others are heap
// nodes chained from it, kept in row order, and `tail` is the last one so
// that records posted in row order are appended without walking the list.
struct odbc_diag_area {
    int32_t dynamic_function;  // nothing sets it: always 0
    int32_t count;
    uint16_t error_position;   // the record SQLError returned last
    odbc_diag_record first;
    odbc_diag_record* tail;    // NULL while empty
};

// ---- Posting ----
// Each returns the handle's return code after the post. A NULL handle gives
// SQL_ERROR; a zero ODBC 3 state posts nothing.

// The general form: text of `length` bytes (SQL_NTS: measured), or, with a
// client source, the source connection's current client error (its code as
// the native code, its message as the text).
SQLRETURN odbc_diag_post(odbc_handle* handle, odbc_state_pair states, odbc_dbc* client_source, const char* text,
                         SQLINTEGER length, int32_t row, int32_t column);
SQLRETURN odbc_diag_post_state(odbc_handle* handle, odbc_state_pair states);
SQLRETURN odbc_diag_post_text(odbc_handle* handle, odbc_state_pair states, const char* text, SQLINTEGER length);
// A refused application type (SQL_C_WCHAR among them): the state with its
// default text followed by which type is not supported.
SQLRETURN odbc_diag_post_ctype(odbc_handle* handle, odbc_state_pair states, SQLSMALLINT type);
// Row index counted from 0; the record shows it counted from 1.
SQLRETURN odbc_diag_post_at(odbc_handle* handle, odbc_state_pair states, int32_t column, int32_t row_index);
// The error in the status block of the handle's connection (the handle or
// the one above it); an environment gives SQL_ERROR with nothing posted.
SQLRETURN odbc_diag_post_client(odbc_handle* handle);
// The same for a row of a rowset, counted from 0 (a row's own error).
SQLRETURN odbc_diag_post_client_at(odbc_handle* handle, int32_t row_index);
inline SQLRETURN odbc_diag_post_client_rc(odbc_handle* handle) { return odbc_diag_post_client(handle); }

// The clearing step of the entry checks: no records, header fields 0, the
// connection's client code 0. The return code is left alone.
void odbc_diag_clear(odbc_handle* handle);
// Frees every record's text and node (handle teardown).
void odbc_diag_free(odbc_diag_area* area);

// ---- Texts ----

// A status block's error as text into size bytes: the server's text, else
// the error table's message for the code (or, without a code, for the SQL
// state) filled with the block's parameters, else message 8250 with the
// code; empty when the table has no row. Messages come from the block's
// catalogue, else its environment's, else `fallback`.
void odbc_status_message_text(const a_cmdseq_status* status, UTMsgCatalog* fallback, char* buffer, size_t size);
// The same for the connection's status block.
void odbc_client_message_text(const odbc_dbc* dbc, char* buffer, size_t size);
// A record's text as the application reads it: the prefixes, then its text
// or its state's default text, cut at ODBC_MESSAGE_MAX bytes. The full
// length goes to the out-length; 1 when the buffer cut it, else 0.
int odbc_diag_message_text(const odbc_dbc* dbc, const odbc_diag_record* record, SQLCHAR* buffer,
                           SQLLEN buffer_length, SQLSMALLINT* out_length);

// ---- Reading: the cores of SQLGetDiagRec, SQLGetDiagField and SQLError ----

SQLRETURN odbc_get_diag_rec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                            SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT buffer_length,
                            SQLSMALLINT* out_length);
SQLRETURN odbc_get_diag_field(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT identifier,
                              SQLPOINTER value, SQLSMALLINT buffer_length, SQLSMALLINT* out_length);
SQLRETURN odbc_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                     SQLSMALLINT buffer_length, SQLSMALLINT* out_length);
