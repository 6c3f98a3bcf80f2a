// What stands between every call on an SQLCA and the request layer (esql.h):
// the entry and exit guard, the mapping of a request's status into the
// SQLCA, and the disconnect of one connection record.
//
// A status that says the link is gone (2, 3, 9) or that memory ran out (6)
// concerns the connection the request ran on, and only that one: its record
// is taken away exactly once, and the current connection changes only when
// it was that record's. A reply out of form (3) leaves the session open in
// the request layer, so the connection is dropped before its record goes.
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_request.h"
#include "esql/esql.h"

namespace {

// Takes the record away after its link failed. `on_current`: the request
// ran on the current connection, which then goes whether or not a record
// holds it.
void drop_failed_link(a_sqlca_context* ctx, a_db_conn_record* record, bool on_current) {
    if (on_current) ctx->current_conn = nullptr;
    if (record == nullptr) return;
    if (record->conn != nullptr) (void)i_cs_DropConnection(record->conn, &ctx->status);
    db_drop_record(ctx, record);
}

// The server's answer (4, 5, 10, or a lost link with a server code): its
// code and state under the first-error rule, its parameters in any case.
void write_server_outcome(a_sqlca_context* ctx) {
    db_set_sqlca_code(ctx->sqlca, ctx->status.code, ctx->status.state);
    db_copy_message_parms(ctx->sqlca, ctx->status.parms);
    i_cs_FreeParmList(ctx->status.parms);
    ctx->status.parms = nullptr;
}

void map(a_sqlca_context* ctx, int status, a_db_conn_record* record, bool on_current) {
    if (ctx == nullptr) return;
    if (ctx->status.cursors_changed) db_cleanup_closed_cursors(ctx);
    SQLCA* ca = ctx->sqlca;
    switch (status) {
        case CS_REQ_FAILED:
            db_set_sqlca_error(ca, CS_ERR_REQUEST_INCOMPLETE);
            break;
        case CS_REQ_LOST:
        case CS_REQ_PROTOCOL:
        case CS_REQ_ENDED:
            drop_failed_link(ctx, record, on_current);
            // A warning or "row not found" read before a reply turned out of
            // form must not make the failure look like a success or the end
            // of the rows.
            if (ctx->status.code == 0 || (status == CS_REQ_PROTOCOL && ctx->status.code > 0))
                db_set_sqlca_error(ca, CS_ERR_COMMUNICATION_ERROR);
            else write_server_outcome(ctx);
            break;
        case CS_REQ_ERROR:
        case CS_REQ_WARNING:
        case CS_REQ_CLIENT_ERROR:
            write_server_outcome(ctx);
            break;
        case CS_REQ_NO_MEMORY:
            drop_failed_link(ctx, record, on_current);
            db_set_sqlca_error(ca, CS_ERR_OUT_OF_MEMORY);
            break;
        case CS_REQ_INTERRUPTED:
            db_set_sqlca_error(ca, CS_ERR_INTERRUPTED);
            break;
        default:  // 0, 7 and anything above 10
            break;
    }
}

}  // namespace

a_sqlca_context* db_entry_guard(SQLCA* ca, int need_connection) {
    if (ca == nullptr) return nullptr;
    a_sqlca_context* ctx = db_enter_context(ca);
    if (ctx == nullptr) return nullptr;
    memcpy(ca->state, "00000", sizeof ca->state);
    ca->counters[2] = 0;
    ca->counters[3] = 0;
    ca->code = 0;
    if (need_connection && ctx->current_conn == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_NOT_CONNECTED);
        ctx->busy = 0;
        return nullptr;
    }
    return ctx;
}

void db_exit_guard(a_sqlca_context* ctx) {
    if (ctx != nullptr) ctx->busy = 0;
}

void db_map_status(a_sqlca_context* ctx, int status) {
    if (ctx != nullptr) map(ctx, status, ctx->current_record, true);
}

void db_map_status_for(a_sqlca_context* ctx, int status, a_db_conn_record* record) {
    if (ctx != nullptr) map(ctx, status, record, record != nullptr && record == ctx->current_record);
}

void db_disconnect_record_at(a_sqlca_context* ctx, a_db_conn_record* record) {
    if (ctx == nullptr || record == nullptr) return;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    a_cmdseq_conn* conn = record->conn;
    record->conn = nullptr;
    const int status = i_cs_Disconnect(conn, &ctx->status);
    if (conn != nullptr) conn->release();
    // The current connection was this record's object, gone now.
    if (ctx->current_record == record) ctx->current_conn = nullptr;
    const bool link_gone = status == CS_REQ_LOST || status == CS_REQ_PROTOCOL || status == CS_REQ_ENDED ||
                           status == CS_REQ_NO_MEMORY;
    db_map_status_for(ctx, status, record);
    if (link_gone) return;  // the mapping took the record away
    const int32_t code = ctx->sqlca->code;
    if (code >= 0 || code == CS_ERR_COMMUNICATION_ERROR) db_drop_record(ctx, record);
}

void db_disconnect_record(a_sqlca_context* ctx, const char* name) {
    if (ctx == nullptr) return;
    a_db_conn_record* record = db_find_connection(ctx, name);
    if (record == nullptr) {
        db_set_sqlca_error(ctx->sqlca, CS_ERR_CONNECTION_NOT_FOUND);
        return;
    }
    db_disconnect_record_at(ctx, record);
}
