// Executing prepared statements once or for arrays of rows, executing text
// at once, dropping statements, and the fixed queries of
// db_connection_info (tamso9.h). The records and numbers are
// esql_statement.cpp; the SQLDAs are bound through esql_bind.cpp.
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "esql/esql.h"

namespace {

// The most rows one execute carries: the request layer counts them in 16
// bits.
constexpr uint32_t kMostRows = 65535;

// The output SQLDA's indicators get their end-of-call adjustment on every
// path out of an execute.
class AdjustOnExit {
public:
    AdjustOnExit(const a_sqlca_context* ctx, SQLDA* output) : ctx_(ctx), output_(output) {}
    ~AdjustOnExit() { db_adjust_indicators(ctx_, output_); }
    AdjustOnExit(const AdjustOnExit&) = delete;
    AdjustOnExit& operator=(const AdjustOnExit&) = delete;

private:
    const a_sqlca_context* ctx_;
    SQLDA* output_;
};

// Whether the SQLDA has at least `needed` variables; -182 when not.
bool enough(SQLCA* ca, const SQLDA* sqlda, int64_t needed) {
    if (sqlda->count >= needed) return true;
    db_set_sqlca_error(ca, CS_ERR_SQLDA_TOO_SMALL);
    return false;
}

}  // namespace

void db_execute_body(a_sqlca_context* ctx, int16_t* number, SQLDA* input, SQLDA* output, uint32_t rows) {
    SQLCA* ca = ctx->sqlca;
    AdjustOnExit adjust(ctx, output);
    if (rows == 0 || rows > kMostRows) {
        db_set_sqlca_error(ca, CS_ERR_REQUEST_INCOMPLETE);
        return;
    }
    a_db_stmt_record* record = db_named_statement(ctx, number);
    if (record == nullptr) return;
    const int16_t statement_number = record->number;
    if (!db_check_sqlda(ca, output)) return;
    a_db_bound out;
    int32_t received = 0;
    if (output != nullptr) {
        const int64_t needed = record->described ? int64_t{rows} * record->described_columns : output->count;
        if (!enough(ca, output, needed)) return;
        received = static_cast<int32_t>(needed);
        if (!db_bind_sqlda(ctx, output, &out.set, &out.values, static_cast<uint16_t>(rows), received)) return;
    }
    if (!db_check_sqlda(ca, input)) return;
    a_db_bound in;
    if (input != nullptr) {
        const int64_t needed = rows > 1 ? int64_t{rows} * record->server.input_count : input->count;
        if (!enough(ca, input, needed)) return;
        // Every row's values, one row after the other, as one list.
        if (!db_bind_sqlda(ctx, input, &in.set, &in.values, 1, static_cast<int32_t>(needed)) ||
            !db_measure_input(ctx, input, &in.set) || ca->code < 0)
            return;
    }
    a_cmdseq_execute x;
    x.input = input != nullptr ? &in.set : nullptr;
    x.output = out.set.count != 0 ? &out.set : nullptr;
    x.rows = static_cast<uint16_t>(rows);
    x.drop_after = record->one_shot;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_Execute(ctx->current_conn, &ctx->status, &record->server, &x));
    if (ca->code >= 0) ca->counters[2] = static_cast<int32_t>(x.execute_value);
    db_add_server_count(ca, x.row_count);
    // A lost link took the record with its connection record; a one-shot
    // statement whose handle the request gave back is gone too, whatever
    // the server said of the execute.
    record = db_find_statement(ctx, statement_number);
    if (record != nullptr && record->one_shot && (ca->code >= 0 || record->server.handle == 0))
        db_unlink_statement(ctx, record);
    if (out.values != nullptr) db_finish_values(output, out.values, received);
}

ZRV_EXPORT void dbpp_execute_into(SQLCA* ca, void*, void*, int16_t* number, SQLDA* input, SQLDA* output) {
    DbGuard g(ca, 1);
    if (g) db_execute_body(g.context(), number, input, output, 1);
}

ZRV_EXPORT void dbpp_select(SQLCA* ca, void*, void*, int16_t* number, SQLDA* input, SQLDA* output) {
    DbGuard g(ca, 1);
    if (g) db_execute_body(g.context(), number, input, output, 1);
}

ZRV_EXPORT void dbpp_execute_array(SQLCA* ca, void*, void*, int16_t* number, SQLDA* input, SQLDA* output,
                                   unsigned rows) {
    DbGuard g(ca, 1);
    if (g) db_execute_body(g.context(), number, input, output, rows);
}

ZRV_EXPORT void dbpp_execute_imm(SQLCA* ca, const char* text) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    if (text == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_BAD_IDENTIFIER);
        return;
    }
    const size_t n = strlen(text);
    a_cmdseq_execute_immediate x{text, n > INT32_MAX ? -1 : static_cast<int32_t>(n)};
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    db_map_status(ctx, i_cs_ExecuteImmediate(ctx->current_conn, &ctx->status, &x));
    // A failed text reports where it went wrong.
    ca->counters[2] = static_cast<int32_t>(ca->code < 0 ? x.prepare_value : x.execute_value);
    db_add_server_count(ca, x.row_count);
}

ZRV_EXPORT void dbpp_dropstmt(SQLCA* ca, void*, void*, int16_t* number) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    a_db_stmt_record* record = db_named_statement(ctx, number);
    if (record == nullptr) return;
    const uint32_t handle = record->server.handle;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    const int status = handle != 0 ? i_cs_DropStatement(ctx->current_conn, &record->server.handle) : CS_REQ_OK;
    // A closed cursor over the statement goes with it; the records go before
    // the status is mapped, which may take the whole connection record.
    for (a_db_cursor_record** at = &ctx->current_record->cursors; *at != nullptr; at = &(*at)->next) {
        a_db_cursor_record* cursor = *at;
        if (handle != 0 && cursor->protocol.statement == handle && !db_cursor_open(cursor)) {
            *at = cursor->next;
            db_free_cursor(ctx->current_conn, cursor);
            break;
        }
    }
    db_unlink_statement(ctx, record);
    db_map_status(ctx, status);
}

ZRV_EXPORT int db_connection_info(SQLCA* ca, int kind, SQLDA* sqlda) {
    static const char* const kQueries[] = {nullptr,
                                           "select @@version",
                                           "select @@servername",
                                           "select db_name()",
                                           "select @@servername",
                                           "select @@version"};
    if (kind < DB_INFO_VERSION || kind > 5) return 0;
    DbGuard g(ca, 1);
    if (!g) return 0;
    a_sqlca_context* ctx = g.context();
    int16_t number = 0;
    db_prepare_body(ctx, &number, kQueries[kind], nullptr, DB_PREPARE_ONE_SHOT, 0, false);
    if (ca->code < 0) return 0;
    db_execute_body(ctx, &number, nullptr, sqlda, 1);
    // An execute refused before it reached the server leaves the one-shot
    // statement, which nobody else knows the number of.
    a_db_stmt_record* left = db_find_statement(ctx, number);
    if (left != nullptr) {
        if (left->server.handle != 0) (void)i_cs_DropStatement(ctx->current_conn, &left->server.handle);
        db_unlink_statement(ctx, left);
    }
    return ca->code >= 0 ? 1 : 0;
}
