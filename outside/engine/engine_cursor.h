// Cursors on the stand-in server. An open on a prepared statement gives a
// cursor of the connection: a handle (1, 2, ... never 0 nor 0xFFFFFFFF),
// the name the client gave, the open's input values, and the result of the
// statement's text, one result set at a time (a text of several SELECTs is
// a procedure: resume moves to the next). A result set is stepped on a
// SQLite statement of its own and its rows are kept as they are read, as
// far as a request needs them, so the cursor can go back and forth over
// them; the client's current row moves with the position notices it sends.
// Each column goes in the form the client's last output description of it
// asked for (engine_cursor_request.h reads the requests).
//
// The statement path (engine_sql.cpp) calls in when a transaction ends
// (cursors opened with option 0x0001 close) and around data definition:
// the cursors let go of their tables first (every row read in), and those
// whose tables are gone afterwards are closed, which the execute's reply
// tells the client to check (flag 0x40).
#pragma once
#include <cstdint>

struct a_engine_request;
struct a_engine_sql;
struct a_engine_bytes;
class c_engine_reply;
class c_engine_log;

// The handler of every cursor request (engine_cursor_answers); false only
// when memory is short.
bool engine_cursor_handle(const a_engine_request& request, c_engine_reply* reply);
// Items queued in front of a request: a cursor closed by name, and how many
// rows the client took from its cache since it last fetched.
void engine_cursor_close_by_name(const a_engine_request& request, const a_engine_bytes& name);
void engine_cursor_position(const a_engine_request& request, uint32_t handle, uint16_t rows);

// Every cursor reads the rest of its rows and lets go of SQLite.
void engine_cursor_park(a_engine_sql* s);
// After data definition: the cursors whose tables are gone are closed; the
// reply flag 0x40 when any was.
uint32_t engine_cursor_after_definition(a_engine_sql* s, c_engine_log* log, const char* who);
// At commit or rollback: the cursors opened with option 0x0001 are closed;
// the reply flag 0x10 when any was.
uint32_t engine_cursor_end_transaction(a_engine_sql* s, bool rollback, c_engine_log* log, const char* who);
// The connection's SQLite side ends: every cursor goes.
void engine_cursor_end_all(a_engine_sql* s);
