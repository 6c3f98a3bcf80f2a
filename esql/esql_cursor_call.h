// What every call on an open cursor shares (esql_cursor.cpp and
// esql_cursor_ops.cpp): finding the cursor and the call's hold on it while
// its request runs and its status is mapped.
#pragma once
#include "esql/esql.h"

// The open cursor a call names, or NULL after -760 (no name), -170 (no such
// cursor) or -180 (not open).
a_db_cursor_record* db_open_cursor_named(a_sqlca_context* ctx, const char* name);

// A cursor's record held out of its connection record's list from the
// request to the end of the call, so that mapping a status (which may take
// the connection record, or clean up closed cursors) never frees it under
// the caller. At the end the record goes back into the list, or is freed
// when the server closed the cursor or the connection is gone: only then,
// after the caller has read everything it needs from its slots.
class DbCursorHold {
public:
    DbCursorHold(a_sqlca_context* ctx, a_db_cursor_record* cursor);
    ~DbCursorHold();
    DbCursorHold(const DbCursorHold&) = delete;
    DbCursorHold& operator=(const DbCursorHold&) = delete;
    // Maps the request's status into the SQLCA.
    void map(int status);
    a_db_cursor_record* cursor() const { return cursor_; }

private:
    a_sqlca_context* ctx_;
    a_db_cursor_record* cursor_;
    a_db_conn_record* record_;
    bool link_gone_ = false;
};

// Queues the drop of the statement the cursor owns and frees its record.
void db_drop_owned_statement(a_sqlca_context* ctx, a_db_cursor_record* cursor);
