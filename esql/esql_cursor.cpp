// Cursors (tamso9.h): the hold a call keeps on a cursor record while its
// request runs (esql_cursor_call.h), declaring, opening, fetching and
// closing. The other calls on an open cursor are esql_cursor_ops.cpp; the
// records themselves are esql_records.cpp, and everything a cursor holds of
// the server's state is the request layer's a_cmdseq_cursor inside them.
#include <cstring>
#include <new>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "esql/esql.h"
#include "esql/esql_cursor_call.h"
#include "utils/ut_alloc.h"

namespace {

// In the options of dbpp_open this bit makes the block_rows argument count; the fetch flags have a
// bit of their own for the same purpose, tested separately.
constexpr uint16_t kOpenBlockRows = 0x0020;
constexpr uint16_t kFetchNoPrefetch = 0x0008;
constexpr uint16_t kFetchForUpdate = 0x0010;
constexpr uint16_t kFetchBlockRows = 0x0020;

// Statuses after which nothing more may be sent on the connection for this cursor. Running out of
// memory is treated the same way as a lost link.
bool link_lost(int status) {
    return status == CS_REQ_LOST || status == CS_REQ_PROTOCOL || status == CS_REQ_ENDED ||
           status == CS_REQ_NO_MEMORY;
}

// Compares addresses only and never reads through `record`, which may already be freed by the time
// the hold asks.
bool record_alive(const a_sqlca_context* ctx, const a_db_conn_record* record) {
    for (const a_db_conn_record* r = ctx->records; r != nullptr; r = r->next)
        if (r == record) return true;
    return false;
}

// A new record named `name` over the statement, at the head of the current
// connection record's list; NULL after -876.
a_db_cursor_record* new_cursor(a_sqlca_context* ctx, const char* name, a_db_stmt_record* statement,
                               uint16_t options, int32_t declared) {
    void* block = ut_alloc_zeroed(sizeof(a_db_cursor_record));
    const size_t n = strlen(name) + 1;
    // Both allocations come before any list is touched, so a failure leaves the statement and the
    // old lists as they were. A failed block leaves `copy` null too, so one test covers both.
    char* copy = block != nullptr ? static_cast<char*>(ut_try_alloc(n)) : nullptr;
    if (copy == nullptr) {
        ut_free(block);
        db_set_sqlca_error(ctx->sqlca, CS_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* cursor = new (block) a_db_cursor_record{};
    memcpy(copy, name, n);
    cursor->name = copy;
    i_cs_BindSetInit(&cursor->receivers);
    cursor->declare_options = options;
    cursor->declared_explicitly = declared;
    cursor->protocol.statement = statement->server.handle;
    cursor->protocol.env = statement->env;
    if (statement->one_shot) {
        // The cursor owns it from now on; no statement list holds it.
        for (a_db_stmt_record** at = &ctx->current_record->statements; *at != nullptr; at = &(*at)->next) {
            if (*at == statement) {
                *at = statement->next;
                break;
            }
        }
        statement->next = nullptr;
        cursor->one_shot = statement;
    }
    cursor->next = ctx->current_record->cursors;
    ctx->current_record->cursors = cursor;
    return cursor;
}

// Shared by dbpp_declare and by a dbpp_open that brings a statement number; the caller already
// holds the guard. It returns nothing, so failure shows only in the SQLCA. The statement is looked
// up before an old cursor of that name is touched, so a bad number leaves the old declaration
// standing.
void declare_body(a_sqlca_context* ctx, const char* name, const int16_t* number, int options, int32_t declared) {
    SQLCA* ca = ctx->sqlca;
    if (name == nullptr || number == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_BAD_IDENTIFIER);
        return;
    }
    a_db_stmt_record* statement = db_named_statement(ctx, number);
    if (statement == nullptr) return;
    a_db_cursor_record* old = db_find_cursor(ctx, name);
    if (old != nullptr) {
        if (db_cursor_open(old)) {
            db_set_sqlca_error(ca, CS_ERR_CURSOR_ALREADY_OPEN);
            return;
        }
        // A closed cursor of the same name is replaced. Its owned statement must go before the
        // record is freed, because it is reached through the record.
        db_unlink_cursor(ctx, old);
        db_drop_owned_statement(ctx, old);
        db_free_cursor(ctx->current_conn, old);
    }
    (void)new_cursor(ctx, name, statement, static_cast<uint16_t>(options), declared);
}

// The row count of a fetch as the SQLDA must hold it: 0 counts as 1.
uint16_t fetch_rows(int rows) { return rows <= 0 ? 1 : static_cast<uint16_t>(rows > 65535 ? 65535 : rows); }

// Binds the cursor's receivers for `rows` rows over the SQLDA, keeping what
// earlier fetches bound. False with the error in the SQLCA.
bool bind_receivers(a_sqlca_context* ctx, a_db_cursor_record* cursor, SQLDA* sqlda, uint16_t rows) {
    SQLCA* ca = ctx->sqlca;
    // Checked in 64 bits: a product cut to 16 would let a short SQLDA
    // through and the rows land past its variables.
    const int64_t needed = int64_t{rows} * cursor->columns;
    // 70 rows of 1000 columns need 70000 variables; cut to 16 bits that would be 4464, and an
    // SQLDA of 5000 would wrongly pass.
    if (sqlda->count < needed) {
        db_set_sqlca_error(ca, CS_ERR_SQLDA_TOO_SMALL);
        return false;
    }
    if (!db_check_sqlda(ca, sqlda)) return false;
    // The bound receivers no longer match the columns. Receivers, cached rows and row buffer go
    // together, so that none is used with the layout of another.
    if (cursor->columns != cursor->receivers.count) {
        i_cs_BindSetClear(&cursor->receivers);
        i_cs_EmptyRowCache(&cursor->protocol);
        ut_free(cursor->row_buffer);
        cursor->row_buffer = nullptr;
    }
    // Receivers from an earlier fetch are reused. Cached rows survive only if the rebind reports
    // no change.
    if (cursor->receivers.count != 0) {
        int changed = 0;
        if (!db_rebind_sqlda(ctx, sqlda, &cursor->receivers, &cursor->row_buffer, rows,
                             static_cast<int32_t>(needed), &changed))
            return false;
        if (changed) i_cs_EmptyRowCache(&cursor->protocol);
        return true;
    }
    return db_bind_sqlda(ctx, sqlda, &cursor->receivers, &cursor->row_buffer, rows, static_cast<int32_t>(needed)) != 0;
}

// Body of both fetch calls: find the open cursor, bind the SQLDA, fill the request, run it under a
// hold, then finish the values and set the counters. Without an SQLDA the cursor only moves and no
// values are returned.
void fetch_body(SQLCA* ca, const char* name, int orientation, int32_t offset, SQLDA* sqlda, int block_rows,
                int flags, int row_count) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr) return;
    const uint16_t rows = fetch_rows(row_count);
    // Once the cursor is found, the indicators are adjusted on this early way out as well as at
    // the end.
    if (sqlda != nullptr && !bind_receivers(ctx, cursor, sqlda, rows)) {
        db_adjust_indicators(ctx, sqlda);
        return;
    }
    a_cmdseq_fetch_req f;
    f.cursor = &cursor->protocol;
    f.output = sqlda != nullptr ? &cursor->receivers : nullptr;
    f.offset = offset;
    // Without an SQLDA a row count below 2 is sent as 0, so 1 goes out as 0 and 5 as 5. With one,
    // at least 1 is sent.
    f.rows = sqlda != nullptr ? rows : (row_count >= 2 ? rows : 0);
    // Block rows given with this fetch win over those remembered by dbpp_open; with neither, the
    // key is not marked valid.
    if (flags & kFetchBlockRows) {
        f.position_key = static_cast<uint16_t>(block_rows);
        f.key_valid = 1;
    } else if (cursor->block_set) {
        f.position_key = cursor->block_rows;
        f.key_valid = 1;
    }
    f.refresh = (flags & kFetchForUpdate) ? 1 : 0;
    // Only orientation 1 sets the absolute bit; other values leave it clear.
    f.flags = static_cast<uint16_t>((orientation == 1 ? CS_FETCH_REQ_ABSOLUTE : 0) |
                                    ((flags & kFetchNoPrefetch) ? CS_FETCH_REQ_NO_PREFETCH : 0) |
                                    (sqlda != nullptr ? CS_FETCH_REQ_OUTPUT : 0));
    // Taken only now, so the returns above leave the cursor in its list. Declared after the guard,
    // the hold ends first and relinks the record while the context is still locked.
    DbCursorHold hold(ctx, cursor);
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    int status = i_cs_Fetch(ctx->current_conn, &ctx->status, &f);
    // Rows that ran out part way through an array are what was asked.
    if (rows >= 2 && row_count >= 2 && f.out_rows > 0 && ctx->status.code == CS_WARN_ROW_NOT_FOUND) {
        // If 10 rows were asked for and 4 came before the end, the warning is dropped and the
        // count tells the caller. With no row at all the warning stays.
        i_cs_StatusReset(&ctx->status, ctx->current_conn);
        status = CS_REQ_OK;
    }
    hold.map(status);
    const int32_t code = ca->code;
    // Every row reported fetched has its length words and indicators
    // written, whatever ended the fetch.
    if (sqlda != nullptr)
        db_finish_values(sqlda, cursor->row_buffer, static_cast<int32_t>(int64_t{rows} * cursor->columns));
    // The result value (where the move ended, past the rows) when there is
    // one, else the rows fetched. The reply's count is the server's own
    // cumulative count: it goes to the running total and nowhere else.
    if (code >= 0 || code == CS_ERR_ROW_ERROR) {
        if (f.out_position != 0) {
            ca->counters[2] = static_cast<int32_t>(f.out_position);
        } else if (sqlda != nullptr) {
            ca->counters[2] = f.out_rows;
        } else if (code == 0 || code == CS_ERR_ROW_ERROR) {
            // A move without an SQLDA reports at least 1 on success. With a warning and no result
            // position, no branch writes and the counter keeps its value.
            ca->counters[2] = f.out_rows != 0 ? f.out_rows : 1;
        }
    } else {
        // After other errors the counter still tells how many rows arrived before the failure.
        ca->counters[2] = f.out_rows;
    }
    db_add_server_count(ca, f.out_count);
    db_adjust_indicators(ctx, sqlda);
}

}  // namespace

// The record returned is still in its list. A caller that goes on to map a request's status must
// hold it, or handle its loss as dbpp_close does.
a_db_cursor_record* db_open_cursor_named(a_sqlca_context* ctx, const char* name) {
    SQLCA* ca = ctx->sqlca;
    if (name == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_BAD_IDENTIFIER);
        return nullptr;
    }
    a_db_cursor_record* cursor = db_find_cursor(ctx, name);
    if (cursor == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_CURSOR_NOT_FOUND);
        return nullptr;
    }
    if (!db_cursor_open(cursor)) {
        db_set_sqlca_error(ca, CS_ERR_CURSOR_NOT_OPEN);
        return nullptr;
    }
    return cursor;
}

// The connection record current at this moment is remembered, so the destructor can tell whether
// the cursor still has a list to return to.
DbCursorHold::DbCursorHold(a_sqlca_context* ctx, a_db_cursor_record* cursor)
    : ctx_(ctx), cursor_(cursor), record_(ctx->current_record) {
    db_unlink_cursor(ctx, cursor);
}

void DbCursorHold::map(int status) {
    // Once set, the flag stays set: a later good status does not bring the link back.
    link_gone_ = link_gone_ || link_lost(status);
    db_map_status(ctx_, status);
}

DbCursorHold::~DbCursorHold() {
    // The record goes back only if the link held, the cursor is still open, and the same
    // connection record is both current and still listed. If the server closed the cursor during
    // the request, the second test fails and the record is freed.
    const bool kept = !link_gone_ && db_cursor_open(cursor_) && ctx_->current_record == record_ &&
                      record_ != nullptr && record_alive(ctx_, record_);
    if (kept) {
        // It returns at the head, so the order of the list changes from call to call and must not
        // be relied on.
        cursor_->next = record_->cursors;
        record_->cursors = cursor_;
        return;
    }
    // With the link gone no drop is queued, and the free is given no connection to use.
    if (!link_gone_) db_drop_owned_statement(ctx_, cursor_);
    db_free_cursor(link_gone_ ? nullptr : ctx_->current_conn, cursor_);
}

void db_drop_owned_statement(a_sqlca_context* ctx, a_db_cursor_record* cursor) {
    a_db_stmt_record* statement = cursor->one_shot;
    if (statement == nullptr) return;
    // A drop is queued only with a connection and a nonzero handle. Its result is ignored, since
    // the record is freed either way.
    if (ctx->current_conn != nullptr && statement->server.handle != 0)
        (void)i_cs_DropStatement(ctx->current_conn, &statement->server.handle);
    db_free_statement(statement);
    // Clearing the pointer makes a second call on the same cursor do nothing.
    cursor->one_shot = nullptr;
}

ZRV_EXPORT void dbpp_declare(SQLCA* ca, const char* name, void*, void*, int16_t* number, int options) {
    DbGuard g(ca, 1);
    if (g) declare_body(g.context(), name, number, options, 1);
}

// Opens a cursor declared earlier or, given a statement number, declares it first. The input
// values are bound and measured before the request, and the reply's column count is kept for later
// fetches and puts.
ZRV_EXPORT void dbpp_open(SQLCA* ca, const char* name, void*, void*, int16_t* number, SQLDA* input, int block_rows,
                          int parameter, int options) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    if (number != nullptr) declare_body(ctx, name, number, options, 0);
    // The only way to learn that declare_body failed.
    if (ca->code < 0) return;
    if (name == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_BAD_IDENTIFIER);
        return;
    }
    a_db_cursor_record* cursor = db_find_cursor(ctx, name);
    if (cursor == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_CURSOR_NOT_FOUND);
        return;
    }
    if (db_cursor_open(cursor)) {
        db_set_sqlca_error(ca, CS_ERR_CURSOR_ALREADY_OPEN);
        return;
    }
    if (!db_check_sqlda(ca, input)) return;
    // Lives to the end of the call because the request points into it.
    a_db_bound in;
    if (input != nullptr &&
        (!db_bind_sqlda(ctx, input, &in.set, &in.values, 1, -1) || !db_measure_input(ctx, input, &in.set) ||
         ca->code < 0))
        return;
    const auto opts = static_cast<uint16_t>(options);
    // Options 0x0021 with block_rows 50 give block_set 1, block_rows 50 and open_options 0x0001.
    // Later fetches fall back on these block rows.
    cursor->block_set = (opts & kOpenBlockRows) ? 1 : 0;
    cursor->block_rows = cursor->block_set ? static_cast<uint16_t>(block_rows) : 0;
    cursor->open_options = static_cast<uint16_t>(opts & ~kOpenBlockRows);
    a_cmdseq_open_req r;
    r.name = cursor->name;
    r.input = input != nullptr ? &in.set : nullptr;
    r.open_word = static_cast<uint16_t>(parameter);
    r.options = static_cast<uint16_t>(cursor->declare_options | cursor->open_options);
    r.cursor = &cursor->protocol;
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    const int status = i_cs_OpenCursor(ctx->current_conn, &ctx->status, &r);
    // A connection record that goes with a lost link takes the cursor along.
    const uint32_t columns = r.result_columns;
    db_map_status(ctx, status);
    // No hold is taken here, so the old pointer may be dead after the mapping and the cursor is
    // looked up again by name.
    cursor = db_find_cursor(ctx, name);
    if (cursor != nullptr) {
        if (ca->code >= 0) cursor->columns = static_cast<uint16_t>(columns > 65535 ? 65535 : columns);
        // A cursor that did not open will see no close, so the statement it owns is dropped here.
        if (!db_cursor_open(cursor)) db_drop_owned_statement(ctx, cursor);
    }
    ca->counters[2] = static_cast<int32_t>(r.value2);
    ca->counters[3] = static_cast<int32_t>(r.value3);
    db_add_server_count(ca, r.value1);
}

ZRV_EXPORT void dbpp_fetch(SQLCA* ca, const char* name, int orientation, int32_t offset, SQLDA* output,
                           int block_rows, int flags) {
    // As a single-row fetch it never has its end-of-rows warning removed.
    fetch_body(ca, name, orientation, offset, output, block_rows, flags, 1);
}

ZRV_EXPORT void dbpp_fetch_array(SQLCA* ca, const char* name, int orientation, int32_t offset, SQLDA* output,
                                 int block_rows, int flags, int rows) {
    // A row count of 0 or less is fetched as 1 and one above 65535 as 65535.
    fetch_body(ca, name, orientation, offset, output, block_rows, flags, rows);
}

ZRV_EXPORT void dbpp_close(SQLCA* ca, const char* name) {
    DbGuard g(ca, 1);
    if (!g) return;
    a_sqlca_context* ctx = g.context();
    a_db_cursor_record* cursor = db_open_cursor_named(ctx, name);
    if (cursor == nullptr) return;
    a_cmdseq_close_req r{cursor->name, &cursor->protocol};
    i_cs_StatusReset(&ctx->status, ctx->current_conn);
    const int status = i_cs_CloseCursor(ctx->current_conn, &ctx->status, &r);
    // Read before the mapping, so nothing the mapping does to the status can change the answer.
    const bool cleaned = ctx->status.cursors_changed != 0;
    db_map_status(ctx, status);
    // The clean-up of closed cursors or a lost link may have taken the record.
    if (cleaned || ca->code < 0) return;
    // The record stays listed with its name and declare options; only what belonged to this
    // opening is cleared.
    cursor->open_options = 0;
    cursor->block_set = 0;
    cursor->block_rows = 0;
    db_drop_owned_statement(ctx, cursor);
    i_cs_BindSetClear(&cursor->receivers);
    ut_free(cursor->row_buffer);
    cursor->row_buffer = nullptr;
}
