// Statements as far as the handle layer makes them: allocation is refused
// until the connection is connected (no statement can be run before that),
// and a statement is dropped with the descriptors it allocated, its cursor
// closed and its server statements given back. Preparing, executing and
// the rest of a cursor's life belong to the statement code.
#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"

namespace {

// Slots of odbc_stmt::descriptors.
enum { kApd, kArd, kIpd, kIrd, kImplicitApd, kImplicitArd };

}  // namespace

SQLRETURN odbc_stmt_alloc(SQLHDBC handle, SQLHSTMT* out) {
    const SQLRETURN r = odbc_dbc_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* dbc = static_cast<odbc_dbc*>(handle);
    if (out == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    *out = SQL_NULL_HSTMT;
    if (dbc->state < ODBC_DBC_CONNECTED) return odbc_diag_post_state(dbc, ODBC_08003);
    return odbc_diag_post_state(dbc, ODBC_HYC00);
}

// A cursor the client still lists lives in the record: it is closed before
// the record can go.
SQLRETURN odbc_stmt_close(odbc_stmt* stmt) {
    if ((stmt->cursor.state_flags & CS_CURSOR_OPEN) != 0) (void)odbc_req_close(stmt);
    stmt->result_state = 0;
    return SQL_SUCCESS;
}

SQLRETURN odbc_stmt_drop(odbc_stmt* stmt) {
    (void)odbc_stmt_close(stmt);
    // The server lets go of the prepared statements with the next request.
    if (stmt->client_statement.handle != 0) (void)odbc_req_drop_statement(stmt);
    if (stmt->aux_statement.handle != 0) (void)odbc_req_drop_aux(stmt);
    // Descriptors the application allocated stay with the connection.
    constexpr int kOwned[] = {kIpd, kIrd, kImplicitApd, kImplicitArd};
    for (int slot : kOwned) {
        odbc_desc* desc = stmt->descriptors[slot];
        if (desc != nullptr && desc->alloc_type == ODBC_DESC_IMPLICIT) odbc_handle_free(desc);
    }
    odbc_stmt_leave(stmt);
    odbc_handle_free(stmt);
    return SQL_SUCCESS;
}
