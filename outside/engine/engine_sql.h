// Statements and transactions on the stand-in server: prepare, describe,
// execute, execute immediate, statement drops, commit and rollback, each
// run on a SQLite connection of the request's connection (one per client
// connection, opened on its database's file on first use, so that one
// client's uncommitted changes are its own). Replies are written here from
// the byte layouts, item by item; requests are picked by
// engine_handlers.cpp, and queued drops reach engine_sql_drop from there.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_engine_request;
struct a_engine_conn;
class c_engine_reply;
class c_engine_buf;

// Operation tags answered here.
enum : uint8_t {
    kOpPrepare = 22,
    kOpExecute = 24,
    kOpExecuteImmediate = 25,
    kOpDescribeInput = 27,
    kOpDescribeOutput = 28,
    kOpCommit = 58,
    kOpRollback = 59,
    kOpCommit2 = 60,
};

inline bool engine_sql_answers(int tag) {
    switch (tag) {
    case kOpPrepare:
    case kOpExecute:
    case kOpExecuteImmediate:
    case kOpDescribeInput:
    case kOpDescribeOutput:
    case kOpCommit:
    case kOpRollback:
    case kOpCommit2: return true;
    default: return false;
    }
}
// The handler of every operation above; false only when memory is short.
bool engine_sql_handle(const a_engine_request& request, c_engine_reply* reply);
// Drops a prepared statement of the connection (unknown handles are ignored).
void engine_sql_drop(a_engine_conn* conn, uint32_t handle);
// Ends the connection's statements and its SQLite connection, rolling back
// what it left uncommitted.
void engine_sql_end(a_engine_conn* conn);
// The connection's SQLite handle on its database, opened when it has none
// yet; null when the connection has no database or it cannot be opened.
struct sqlite3* engine_sql_database(a_engine_conn* conn);
// The database's own option row of the user for the option
// (engine_data_option), read on the connection's handle, which this does not
// need the catalogue set up on; false when it has none or no handle.
bool engine_sql_stored_option(a_engine_conn* conn, const char* user, size_t user_length, const char* option,
                              size_t option_length, c_engine_buf* value);
