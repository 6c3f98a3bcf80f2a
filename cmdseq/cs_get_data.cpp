// Reading long values (cs_fetch.h): a piece of one column of the cursor's
// current row, from the row cache when the current row is held there whole
// (row-through mode, cache lead 0), else from the server. Each read also
// fits the cursor's prefetch to the column: a small or fixed column comes
// with every prefetched row from now on, so that the next row's read is
// served from the cache; a column read in pieces, with a second variable
// or too long for the budget stops prefetching for the cursor. A server's
// piece is taken only as a piece of the value its reply describes: it goes
// on from the offset to the value's length the reply gives, and a reply
// that says data came brings it.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_reader.h"

namespace {

constexpr size_t kGetDataItemSize = 10;

bool connected(const a_cmdseq_conn* conn) {
    return conn != nullptr && (conn->flags & CS_CONN_CONNECTED) && conn->session != nullptr;
}

bool decimal(int16_t type) { return type == CS_HOST_NUMERIC || type == CS_HOST_DECIMAL; }
bool unbounded(int16_t type) { return type == CS_HOST_LONG_CHAR || type == CS_HOST_LONG_BINARY; }

// The layout entry of the column (from 0), or NULL.
a_cmdseq_column* layout_column(a_cmdseq_cursor* cursor, uint16_t index) {
    return index < cs_layout_columns(cursor) ? &cursor->columns[index] : nullptr;
}

// Whether the variable reads the column in the form the layout keeps.
bool agrees(const a_cmdseq_column& column, const a_cmdseq_bind_entry* v) {
    if (v->type != column.type) return false;
    if (decimal(v->type)) return v->precision == column.precision && v->scale == column.scale;
    if (v->type == CS_HOST_STRING) return v->qualifier == column.subtype;
    return true;
}

int worst(int a, int b) {
    if (a == CS_REQ_ERROR || b == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (a == CS_REQ_WARNING || b == CS_REQ_WARNING) return CS_REQ_WARNING;
    return CS_REQ_OK;
}

void mark_changed(a_cmdseq_cursor* cursor, a_cmdseq_column& column) {
    column.flags |= CS_COLUMN_CHANGED;
    cursor->fetch_flags |= CS_FETCH_DESCRIBE_PENDING;
}

// Whether the column's value may come with every prefetched row; the
// decision is kept in the column's layout entry.
bool prefetch_allowed(a_cmdseq_cursor* cursor, a_cmdseq_column* column, uint16_t index,
                      const a_cmdseq_bind_entry* v) {
    const uint32_t budget = cursor->env != nullptr ? cursor->env->prefetch_budget : 0;
    bool allowed;
    if (!i_cs_IsVariableType(v->type) || v->length < budget / 60) {
        allowed = true;
    } else if (column != nullptr && (column->flags & CS_COLUMN_LONG_DECIDED)) {
        allowed = (column->flags & CS_COLUMN_LONG_ALLOWED) != 0;
    } else {
        const a_cmdseq_bind_entry* described =
            cursor->description != nullptr ? i_cs_BindSetEntryAt(cursor->description, index + 1u) : nullptr;
        allowed = ((cursor->state_flags & CS_CURSOR_BOUNDED_ROWS) && cursor->described_row_size < budget / 10) ||
                  (described != nullptr &&
                   (!i_cs_IsVariableType(described->type) ||
                    (!unbounded(described->type) && described->length < budget / 60)));
    }
    if (column != nullptr) {
        column->flags |= CS_COLUMN_LONG_DECIDED;
        if (allowed) column->flags |= CS_COLUMN_LONG_ALLOWED;
        else column->flags &= static_cast<uint8_t>(~CS_COLUMN_LONG_ALLOWED);
    }
    return allowed;
}

// The column comes with every prefetched row from now on. 0, or 6.
int bring_column(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, uint16_t index,
                 const a_cmdseq_bind_entry* v) {
    if (cursor->columns == nullptr) {
        if (i_cs_AllocColumns(cursor) != CS_REQ_OK) return i_cs_FailOutOfMemory(conn, status);
        a_cmdseq_column* column = layout_column(cursor, index);
        if (column == nullptr) return CS_REQ_OK;
        column->length = column->prefetch_length = v->length;
        column->type = v->type;
        column->subtype = v->qualifier;
        column->precision = v->precision;
        column->scale = v->scale;
        column->prefetch_index = 0;
        mark_changed(cursor, *column);
        cursor->prefetched_columns = 1;
    } else {
        a_cmdseq_column* column = layout_column(cursor, index);
        if (column != nullptr && !(column->flags & CS_COLUMN_BOUND)) {
            if (column->prefetch_index == CS_NOT_PREFETCHED) {
                column->prefetch_index = static_cast<int16_t>(cursor->prefetched_columns++);
                mark_changed(cursor, *column);
            }
            if (v->length > column->length) {
                column->length = column->prefetch_length = v->length;
                mark_changed(cursor, *column);
            }
            if (!agrees(*column, v)) {
                column->type = v->type;
                column->subtype = v->qualifier;
                column->precision = v->precision;
                column->scale = v->scale;
                mark_changed(cursor, *column);
            }
        }
    }
    if (!(cursor->fetch_flags & CS_FETCH_ALL_COLUMNS)) {
        cursor->fetch_flags |= CS_FETCH_ALL_COLUMNS;
        const uint32_t columns = cs_layout_columns(cursor);
        for (uint32_t i = 0; i < columns; ++i)
            if (!(cursor->columns[i].flags & CS_COLUMN_BOUND)) mark_changed(cursor, cursor->columns[i]);
    }
    if (cursor->fetch_flags & CS_FETCH_DESCRIBE_PENDING) i_cs_EstimateRowSize(cursor);
    return CS_REQ_OK;
}

// The prefetch fitted to what this read showed. 0, or 6.
int adjust_prefetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_get_data_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    const auto index = static_cast<uint16_t>(request->column - 1);
    const bool allowed = prefetch_allowed(cursor, layout_column(cursor, index), index, request->value);
    if (!allowed || request->offset != 0 || request->second != nullptr) {
        cursor->fetch_flags |= CS_FETCH_NO_PREFETCH;
    } else {
        const int r = bring_column(conn, status, cursor, index, request->value);
        if (r != CS_REQ_OK) return r;
    }
    // The cache follows the new column count, a quarter smaller at a time.
    a_cmdseq_row_cache* cache = cursor->row_cache;
    if ((cursor->fetch_flags & CS_FETCH_DESCRIBE_PENDING) && cache != nullptr &&
        cache->columns != cursor->prefetched_columns) {
        i_cs_RowCacheReleaseAll(cursor);
        i_cs_FitRowCache(cursor);
    }
    return CS_REQ_OK;
}

// Whether a get-data reply read whole holds the piece its own words allow.
// A reply that says data came (no error, no "nothing beyond the offset")
// brings its piece; a piece of bytes goes on from the offset for what it
// says is left (its full-length item, else its own bytes), and that must
// make the value's length where the reply tells it (value 2). A piece that
// ends the value early, runs short or long, or is missing is no piece of
// this value: taking it would hand on bytes and lengths the server never
// meant.
bool piece_agrees(const a_cmdseq_get_data_req* request, const a_cmdseq_value& piece, int result,
                  const a_cmdseq_status* status, bool length_told, uint32_t length) {
    if (result == CS_REQ_ERROR || status->code == CS_WARN_ROW_NOT_FOUND) return true;
    if (piece.tag == CS_TAG_END) return false;
    if (piece.tag == CS_TAG_VALUE_NULL || piece.tag == CS_TAG_VALUE_MISSING) return true;
    if (!i_cs_IsVariableType(request->value->type) || !length_told) return true;
    return uint64_t{request->offset} + piece.full == length;
}

// A reply out of form: the rest of it is dropped so the next request reads
// its own reply. Other failures stand as they are.
int resync_after(a_cmdseq_conn* conn, a_cmdseq_status* status, int r) {
    if (r != CS_REQ_PROTOCOL || !connected(conn)) return r;
    const int pres = SQLPresReSync(conn->session, 1);
    return pres == SQLPRES_OK ? r : i_cs_HandleSQLPresError(conn, pres, status);
}

// What one get-data reply said: its piece as read, its count (value 1)
// and the value's length (value 2) when it gave one.
struct a_piece_reply {
    a_cmdseq_value piece;
    uint32_t count = 0;
    uint32_t length = 0;
    bool length_told = false;
};

// One get-data request and its reply, read whole and held against itself.
int exchange(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_get_data_req* request,
             a_piece_reply* out) {
    a_cmdseq_cursor* cursor = request->cursor;
    int r = i_cs_BeginRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    r = i_cs_EndCursorResponse(cursor, conn, status);
    if (r != CS_REQ_OK) return r;
    const a_cmdseq_row_cache* cache = cursor->row_cache;
    if (!(cache != nullptr && cursor->cache_lead == 0 && cache->rows_cached <= 1)) {
        // The rows after the current one go: a later fetch asks the server
        // from where the client stands.
        i_cs_EmptyRowCache(cursor);
        cursor->cache_lead = 0;
        cursor->fetch_flags |= CS_FETCH_ROW_THROUGH;
    }
    r = i_cs_WriteGetDataItems(conn, status, request);
    if (r != CS_REQ_OK) return r;
    const int pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, pres, status);
    const int values = i_cs_ReadGetDataValues(conn, status, request->value, request->second, &out->piece);
    if (!cs_reply_received(values)) return resync_after(conn, status, values);
    const int header = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(header)) return resync_after(conn, status, header);
    uint32_t flags = 0, seen = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_FETCH_COUNT] = &out->count;
    slots[CS_SLOT_FETCH_LENGTH] = &out->length;
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    r = i_cs_ReadNumberedValues(conn, status, slots, &seen);
    if (r != CS_REQ_OK) return resync_after(conn, status, r);
    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, cursor);
    const int result = values == CS_REQ_ERROR || header == CS_REQ_OK ? values : header;
    if (status->code == CS_ERR_CURSOR_NOT_OPEN) i_cs_RemoveCursor(conn, cursor);
    r = i_cs_EndFetchResponse(conn, status);
    if (r != CS_REQ_OK) return resync_after(conn, status, r);
    out->length_told = (seen & (1u << CS_SLOT_FETCH_LENGTH)) != 0;
    // Read to its end already: nothing is left to drop.
    if (!piece_agrees(request, out->piece, result, status, out->length_told, out->length)) {
        i_cs_ProtocolErrorP(conn->attrib);
        return CS_REQ_PROTOCOL;
    }
    return result;
}

// Whether a piece of bytes stops short of what its variable asked for with
// more of the value to come: a server may cut a value into pieces of any
// size up to the variable's length.
bool cut_short(const a_cmdseq_value& piece, uint32_t asked) {
    const bool bytes = piece.tag != CS_TAG_END && piece.tag != CS_TAG_VALUE_NULL && piece.tag != CS_TAG_VALUE_MISSING;
    return bytes && i_cs_IsVariableType(piece.type) && piece.full > piece.received && piece.received < asked;
}

// The rest of a piece the server cut short of its variable, asked for from
// where it stopped until the variable is full or the value ends, then the
// variable finished as one piece: its callers see what a server that fills
// the variable would have sent. Each further reply goes on with the same
// value (bytes, exactly what the one before said is left, the same length),
// else the reply is damaged.
int read_on(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_get_data_req* request,
            const a_piece_reply& first, int result, uint64_t* count) {
    a_cmdseq_bind_entry* v = request->value;
    a_cmdseq_bind_row* target = v->row(0);
    auto* base = static_cast<uint8_t*>(target->data);
    const uint32_t asked = i_cs_DescribedLength(v->type, v->length);
    const uint32_t left = first.piece.full;  // of the value from the request's offset
    uint32_t got = first.piece.received;
    while (got < asked && got < left) {
        a_cmdseq_bind_set part;
        i_cs_BindSetInit(&part);
        if (i_cs_BindSetAlloc(&part, 1, 1) != CS_BIND_OK) return i_cs_FailOutOfMemory(conn, status);
        a_cmdseq_bind_entry* e = part.first;
        e->type = v->type;
        e->qualifier = v->qualifier;
        e->precision = v->precision;
        e->scale = v->scale;
        e->length = v->length - got;
        int32_t indicator = 0;
        uint32_t length = 0;
        e->row(0)->data = base + got;
        e->row(0)->indicator = &indicator;
        e->row(0)->length = &length;
        a_cmdseq_get_data_req more;
        more.cursor = request->cursor;
        more.column = request->column;
        more.offset = request->offset + got;
        more.value = e;
        a_piece_reply next;
        const int r = exchange(conn, status, &more, &next);
        i_cs_BindSetClear(&part);
        if (!cs_reply_received(r) || r == CS_REQ_ERROR) return r;
        const a_cmdseq_value& p = next.piece;
        const bool goes_on = p.tag != CS_TAG_END && p.tag != CS_TAG_VALUE_NULL && p.tag != CS_TAG_VALUE_MISSING &&
                             p.received != 0 && p.full == left - got &&
                             (!first.length_told || !next.length_told || next.length == first.length);
        if (!goes_on) {
            i_cs_ProtocolErrorP(conn->attrib);
            return CS_REQ_PROTOCOL;
        }
        *count += next.count;
        got += p.received;
        result = worst(result, r);
    }
    const int finished = i_cs_FinishString(v->type, v->length, left, got, first.piece.padded, base, target->length);
    if (finished == CS_FINISH_DAMAGED) {
        i_cs_ProtocolErrorP(conn->attrib);
        return CS_REQ_PROTOCOL;
    }
    if (finished != 0) {
        i_cs_SetStatusCode(status, CS_WARN_TRUNCATED);
        return CS_REQ_WARNING;
    }
    return result;
}

}  // namespace

int i_cs_GetData(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_get_data_req* request) {
    request->out_count = 0;
    request->out_length = 0;
    a_cmdseq_cursor* cursor = request->cursor;
    if (cursor == nullptr || !(cursor->state_flags & CS_CURSOR_OPEN)) {
        i_cs_SetStatusCode(status, CS_ERR_CURSOR_NOT_OPEN);
        return CS_REQ_ERROR;
    }
    if (request->column == 0 || request->column > cursor->columns_in_use || request->value == nullptr) {
        i_cs_SetStatusCode(status, CS_ERR_BAD_COLUMN_NUMBER);
        return CS_REQ_ERROR;
    }
    if (!connected(conn)) return CS_REQ_LOST;
    cs_set_active(conn, 1);
    int r = CS_REQ_OK;
    const a_cmdseq_row_cache* cache = cursor->row_cache;
    if (conn->streaming_cursor == cursor && (cache == nullptr || cache->rows_cached == 0)) {
        r = i_cs_BeginRequest(conn, status, 1);
        if (r != CS_REQ_OK) return i_cs_FinishRequest(conn, r);
    }
    const auto index = static_cast<uint16_t>(request->column - 1);
    const a_cmdseq_column* column = layout_column(cursor, index);
    const bool agreed = column == nullptr || agrees(*column, request->value);
    cache = cursor->row_cache;
    if (cache != nullptr && cache->rows_cached > 0 && cursor->cache_lead == 0 && column != nullptr &&
        column->prefetch_index != CS_NOT_PREFETCHED && agreed && request->offset == 0 && request->second == nullptr)
        r = i_cs_GetDataFromCache(conn, status, request);
    else
        r = i_cs_GetDataFromServer(conn, status, request);
    if (!cs_reply_received(r)) return i_cs_FinishRequest(conn, r);
    // A cursor the server no longer has needs no prefetch.
    if (cursor->state_flags & CS_CURSOR_OPEN) {
        const int adjusted = adjust_prefetch(conn, status, request);
        if (adjusted != CS_REQ_OK) return adjusted;
    }
    return i_cs_FinishRequest(conn, r);
}

int i_cs_GetDataFromServer(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_get_data_req* request) {
    a_piece_reply first;
    int result = exchange(conn, status, request, &first);
    if (!cs_reply_received(result)) return result;
    uint64_t count = first.count;
    const a_cmdseq_bind_entry* v = request->value;
    if (result != CS_REQ_ERROR && v->row(0)->data != nullptr &&
        cut_short(first.piece, i_cs_DescribedLength(v->type, v->length))) {
        result = read_on(conn, status, request, first, result, &count);
        if (!cs_reply_received(result)) return result;
    }
    request->out_count = count < UINT32_MAX ? static_cast<uint32_t>(count) : UINT32_MAX;
    request->out_length = first.length;
    return result;
}

int i_cs_GetDataFromCache(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_get_data_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    uint32_t stored = 0, full = 0;
    const uint8_t* data = nullptr;
    uint8_t flags = 0;
    if (!i_cs_RowCacheValue(cursor, static_cast<uint16_t>(request->column - 1), &stored, &full, &data, &flags)) {
        // The current row is a row error: it has no values to give.
        const int head = i_cs_RowCacheHeadStatus(cursor, status);
        return head == CS_REQ_ERROR || head == CS_REQ_WARNING ? head : CS_REQ_FAILED;
    }
    a_cmdseq_bind_entry* v = request->value;
    a_cmdseq_bind_row* target = v->row(0);
    if (flags & CS_CACHED_NULL) {
        if (target->indicator == nullptr) {
            i_cs_SetStatusCode(status, CS_ERR_NO_INDICATOR);
            return CS_REQ_ERROR;
        }
        *target->indicator = -1;
        request->out_length = 0;
        return CS_REQ_OK;
    }
    if (flags & CS_CACHED_MISSING) {
        i_cs_SetStatusCode(status, CS_WARN_NO_VALUE);
        if (target->indicator != nullptr) *target->indicator = -2;
        return CS_REQ_WARNING;
    }
    // A value cut shorter than both the variable and itself is not all
    // there is: the server sends the rest.
    if (i_cs_IsVariableType(v->type) && stored < v->length && stored < full)
        return i_cs_GetDataFromServer(conn, status, request);
    // Never past the variable's width, whatever the cached size; a cached
    // value out of form is asked for again.
    if (target->data != nullptr && i_cs_RowCacheCopyValue(v, target->data, data, stored) != CS_REQ_OK)
        return i_cs_GetDataFromServer(conn, status, request);
    if (target->indicator != nullptr) *target->indicator = 0;
    request->out_length = full;
    if (target->data == nullptr) return CS_REQ_OK;
    const int finished = i_cs_FinishString(v->type, v->length, full, stored, (flags & CS_CACHED_PADDED) != 0,
                                           target->data, target->length);
    if (finished == CS_FINISH_DAMAGED) return i_cs_GetDataFromServer(conn, status, request);
    if (finished != 0) {
        i_cs_SetStatusCode(status, CS_WARN_TRUNCATED);
        return CS_REQ_WARNING;
    }
    return CS_REQ_OK;
}

int i_cs_WriteGetDataItems(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_get_data_req* request) {
    uint8_t* out = nullptr;
    int pres = SQLPresPutItem(conn->session, CS_TAG_GET_DATA, &out, kGetDataItemSize, 0);
    if (pres == SQLPRES_OK) {
        ut_writer w(out, kGetDataItemSize);
        if (!w.u32le(request->cursor->handle) || !w.u32le(request->offset) || !w.u16le(request->column))
            pres = SQLPRES_ERROR;
    }
    if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, pres, status);
    const a_cmdseq_bind_entry* v = request->value;
    int r = i_cs_PutDescription(conn, status, v->type, v->qualifier, v->precision, v->scale, v->length);
    if (r != CS_REQ_OK) return r;
    const a_cmdseq_bind_entry* s = request->second;
    if (s != nullptr)
        return i_cs_PutDescription(conn, status, s->type, s->qualifier, s->precision, s->scale, s->length);
    pres = SQLPresPutTag(conn->session, CS_TAG_NO_DESCRIPTION, 0);
    return pres == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, pres, status);
}

int i_cs_ReadGetDataValues(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* value,
                           a_cmdseq_bind_entry* second, a_cmdseq_value* piece) {
    if (piece != nullptr) *piece = a_cmdseq_value{};
    int result = CS_REQ_OK;
    a_cs_reply_item it;
    for (a_cmdseq_bind_entry* entry : {second, value}) {
        if (entry == nullptr) continue;
        int r = i_cs_GetReplyItem(conn, status, &it);
        if (r != CS_REQ_OK) return r;
        // The list ended early: what was read is all there is (whether a
        // reply may end so is the reply code's to say).
        if (it.tag == CS_TAG_END) return result;
        if (it.tag == CS_TAG_ROW_END) {
            i_cs_ProtocolErrorP(conn->attrib);
            return CS_REQ_PROTOCOL;
        }
        // Each was described with its own length: the server cuts at that.
        a_cmdseq_value read;
        r = i_cs_ReadValueItem(conn, status, entry, 0, i_cs_DescribedLength(entry->type, entry->length), it, &read);
        if (!cs_reply_received(r)) return r;
        if (entry == value && piece != nullptr) *piece = read;
        result = worst(result, r);
    }
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag != CS_TAG_END) {
        i_cs_ProtocolErrorP(conn->attrib);
        return CS_REQ_PROTOCOL;
    }
    return result;
}
