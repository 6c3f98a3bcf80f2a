// The client request adapter: the one way the driver reaches the server.
// One wrapper per client request (cmdseq's statement, cursor, transaction
// and option requests), each taking an ODBC handle, checking that its
// connection still has a client connection, resetting the connection's
// status block, issuing the request and turning the client's status into an
// SQL code: 0, the server's code (a warning or error), or one of the
// driver's own (-85 lost, -299 cancelled, -300 internal, -308 not
// connected, -876 out of memory). A lost link or exhausted memory releases
// the client connection, so every later request on it answers -308 without
// touching the network until a new connect. Nothing here posts diagnostics:
// a caller that gets a non-zero code posts the status block
// (odbc_diag_post_client). odbc_request.cpp holds the connection wrappers
// and the status rule, odbc_request_stmt.cpp the statement wrappers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_api.h"

struct odbc_dbc;
struct odbc_stmt;
struct odbc_desc;
struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;

// The driver's own codes.
constexpr int32_t ODBC_REQ_LOST = -85;
constexpr int32_t ODBC_REQ_CANCELLED = -299;
constexpr int32_t ODBC_REQ_INTERNAL = -300;
constexpr int32_t ODBC_REQ_NOT_CONNECTED = -308;
constexpr int32_t ODBC_REQ_NO_MEMORY = -876;

// The most values one execute or put request carries.
constexpr uint32_t ODBC_REQ_MAX_VALUES = 32767;

// ---- The status rule ----

// A client request status (cmdseq/cs_request.h) as an SQL code, the status
// block filled for the driver's own codes. Unless keep_connection is set, a
// lost link or exhausted memory releases the client connection.
int32_t odbc_req_status(int client_status, odbc_dbc* dbc, bool keep_connection);
// The not-connected answer: -308 with both states "08S01" in the block.
int32_t odbc_req_not_connected(odbc_dbc* dbc);

// ---- Connection wrappers ----

// The client connection made from the string; the driver keeps a reference.
int32_t odbc_req_connect(odbc_dbc* dbc, const char* connection_string);
// The client connection is released and forgotten whatever the result.
int32_t odbc_req_disconnect(odbc_dbc* dbc);
int32_t odbc_req_commit(odbc_dbc* dbc);
int32_t odbc_req_rollback(odbc_dbc* dbc);
// Nothing is returned: a cancel has no outcome of its own.
void odbc_req_cancel(odbc_dbc* dbc);
// A temporary option: the connection's own, other connections keep theirs.
int32_t odbc_req_set_option(odbc_dbc* dbc, const char* name, const char* value);
// The value's text into the buffer (size bytes with its NUL); an empty text
// on failure.
int32_t odbc_req_get_option(odbc_dbc* dbc, const char* name, char* buffer, size_t size);
// A one-off statement, prepared, described and executed in one request and
// dropped again; the output set (or none) receives the first row. length
// SQL_NTS: up to the NUL.
int32_t odbc_req_run_text(odbc_dbc* dbc, a_cmdseq_bind_set* output, const char* text, SQLINTEGER length);

// ---- Statement wrappers ----

int32_t odbc_req_prepare(odbc_stmt* stmt, const char* text, SQLINTEGER length, bool execute_now,
                         int32_t* not_executed, uint32_t* affected);
int32_t odbc_req_describe_cursor(odbc_stmt* stmt);
// The parameter rows in chunks of at most ODBC_REQ_MAX_VALUES values; every
// chunk goes out unless one fails (a negative code ends it).
// *rows_through: the rows of the chunks that went through before one failed
// (every row when none did).
int32_t odbc_req_execute(odbc_stmt* stmt, uint32_t rows, uint32_t* affected, uint32_t* rows_through = nullptr);
int32_t odbc_req_open(odbc_stmt* stmt, uint32_t isolation, uint32_t* row_count, uint16_t* granted, bool fetch_too);
// How the rows of one request ended, besides its code and count.
struct odbc_fetch_end {
    bool passed = false;       // after a failing row the server's cursor went on over rows no one took
    bool no_row = false;       // an error after the rows placed that no row of them carries
};

// Rows of the open cursor: `count` rows placed from array row `first_row`
// into the output set (none: the cursor only moves). `options` are the
// fetch engine's bits (odbc_req_fetch_bits). *result: the rows placed, or
// for 100 a negative position the reply gave; a row that failed, or that
// carried a warning alone, is the last of the rows placed, and *ended (when
// given) tells which, and whether the server went on past it. -300 without
// a request while no result set is open.
int32_t odbc_req_fetch(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count, int32_t* result,
                       bool for_update, uint32_t first_row, a_cmdseq_bind_set* output,
                       odbc_fetch_end* ended = nullptr);
// The same into the statement's column set.
int32_t odbc_req_fetch_rows(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count, int32_t* result,
                            uint32_t first_row, bool for_update, odbc_fetch_end* ended = nullptr);
// Moves the cursor for update without placing values.
int32_t odbc_req_fetch_position(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count);
// A piece of column `column` (from 1) of the current row from byte `offset`
// into row 0 of the entry; *length the value's full length.
int32_t odbc_req_get_data(odbc_stmt* stmt, uint16_t column, uint32_t offset, a_cmdseq_bind_entry* entry,
                          uint32_t* length);
int32_t odbc_req_close(odbc_stmt* stmt);
int32_t odbc_req_resume(odbc_stmt* stmt);
// The values of the column set's first row as the new values of the
// cursor's current row.
int32_t odbc_req_update_row(odbc_stmt* stmt);
int32_t odbc_req_delete_row(odbc_stmt* stmt);
// Rows through the insert cursor in chunks as odbc_req_execute; each row
// gets its row status, from rowset row `status_row` on. The statement's
// next-insert bookmark is the first new row's.
int32_t odbc_req_put_rows(odbc_stmt* stmt, uint32_t rows, uint32_t status_row = 0);
int32_t odbc_req_drop_statement(odbc_stmt* stmt);
int32_t odbc_req_prepare_aux(odbc_stmt* stmt, const char* text);
int32_t odbc_req_execute_aux(odbc_stmt* stmt, a_cmdseq_bind_set* values);
int32_t odbc_req_drop_aux(odbc_stmt* stmt);
// The rows the cursor fetched ahead are dropped (its bindings changed); a
// prefetch reply still arriving is ended. 0 without a cursor.
int32_t odbc_req_discard_prefetch(odbc_stmt* stmt);

// ---- What the statement wrappers send, as pure rules ----

// Rows per chunk for the values per row: all rows while their values do not
// pass the threshold, else as many as ODBC_REQ_MAX_VALUES holds, and never
// fewer than one.
uint32_t odbc_req_chunk_rows(uint32_t values_per_row, uint32_t rows, uint32_t threshold);
// Folds one chunk's code into the running result of a chunked request:
// a negative code wins, else the first warning, and 100 only when every
// chunk gave 100. *first tells whether this is the first chunk.
int32_t odbc_req_fold_chunk(int32_t so_far, int32_t code, bool first);

// Cursor type codes of the open flags.
enum : int {
    ODBC_CURSOR_CODE_FORWARD = 0,
    ODBC_CURSOR_CODE_DYNAMIC = 1,
    ODBC_CURSOR_CODE_KEYSET = 2,
    ODBC_CURSOR_CODE_STATIC = 3,
};
// The code of an SQL_ATTR_CURSOR_TYPE value; -1 for another value.
int odbc_cursor_code(SQLULEN cursor_type);
// The 16-bit open flags; -1 for a cursor code above 3 or a concurrency
// outside 1..4. *send_isolation tells whether the isolation goes out.
int32_t odbc_req_open_flags(int cursor_code, SQLULEN concurrency, bool newer_server, bool attr_1907,
                            bool* send_isolation);
// Fetch option bits of the fetch engine (1 absolute, 2 relative, 4
// bookmark, 8 lock, 0x10 first request of a call) as request bits.
uint16_t odbc_req_fetch_bits(uint32_t options, bool bookmark_capable);
// Whether a fetch asks for its rows for update.
bool odbc_req_for_update(bool asked, uint32_t count, bool cursor_name_read, int cursor_code);

// ---- Helpers ----

void odbc_dbc_status_init(odbc_dbc* dbc);
void odbc_stmt_clear_description(odbc_stmt* stmt);
int odbc_stmt_before_open(odbc_stmt* stmt);
// Row k's element of a bound buffer: the data pointer, plus k times the bind
// type (row-wise) or the element size (column-wise, bind type 0), plus the
// bind offset (an SQLLEN) when its pointer is given. NULL for no data.
void* odbc_bound_address(void* data, size_t element_size, SQLULEN row, SQLULEN bind_type,
                         const SQLLEN* bind_offset);
// A length or indicator word of an application's buffers. Row-wise binding
// puts it wherever the application's row layout does (pyodbc packs each
// value with its indicator), so it is read and written by bytes.
SQLLEN odbc_load_length(const void* word);
void odbc_store_length(void* word, SQLLEN value);
// A row's status (the fetch engine's writer, odbc_fetch.cpp): into
// SQLExtendedFetch's array while that function is in use, for the rows
// fetched, else into the IRD's status array, for the rowset's rows.
void odbc_set_row_status(odbc_stmt* stmt, SQLULEN row, SQLUSMALLINT status);
