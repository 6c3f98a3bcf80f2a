// The fetch request (cs_fetch.h): which rows come from the cursor's row
// cache and which from the server, the fetch item itself, and how a fetch
// ends. Reading the rows of a fetch reply is cs_fetch_read.cpp; the fetch
// that only moves the cursor is cs_fetch_position.cpp.
//
// The position: the client's current row is where the server's cursor
// stood after its last fetch reply, moved by the rows consumed since (the
// count a position notice carries). Every row taken from or skipped in the
// cache is counted there, so the notice keeps the server in step, and a
// fetch item starts the count again.
//
// A step that reads from the session may lose the connection (and, with
// the last reference, the connection object): after a result that is no
// reply received nothing here touches the connection again.
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_row_list.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_reader.h"

namespace {

constexpr size_t kFetchItemSize = 12;

bool connected(const a_cmdseq_conn* conn) {
    return conn != nullptr && (conn->flags & CS_CONN_CONNECTED) && conn->session != nullptr;
}

void set_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags |= bits; }
void clear_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags &= static_cast<uint8_t>(~bits); }
bool has_fetch(const a_cmdseq_cursor* cursor, uint8_t bits) { return (cursor->fetch_flags & bits) != 0; }

uint16_t rows_cached(const a_cmdseq_cursor* cursor) {
    return cursor->row_cache != nullptr ? cursor->row_cache->rows_cached : 0;
}

// The streaming cursor, whatever it is, keeps nothing of a reply that will
// not be read.
void forget_streaming(a_cmdseq_conn* conn) {
    a_cmdseq_cursor* streaming = conn->streaming_cursor;
    if (streaming == nullptr) return;
    i_cs_RowCacheReleaseAll(streaming);
    conn->streaming_cursor = nullptr;
}

// Every way out of a fetch.
int end_fetch(a_cmdseq_conn* conn, a_cmdseq_status* status, int r) {
    if (r == CS_REQ_INTERRUPTED) {
        forget_streaming(conn);
        return r;
    }
    if (r == CS_REQ_PROTOCOL) {
        if (!connected(conn)) return r;
        conn->streaming_cursor = nullptr;
        const int pres = SQLPresReSync(conn->session, 1);
        if (pres != SQLPRES_OK) return i_cs_FinishRequest(conn, i_cs_HandleSQLPresError(conn, pres, status));
        return i_cs_FinishRequest(conn, r);
    }
    r = i_cs_FinishRequest(conn, r);
    if (r == CS_REQ_INTERRUPTED) forget_streaming(conn);
    return r;
}

}  // namespace

int i_cs_PutFetchItem(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_cursor* cursor, int32_t offset,
                      uint16_t rows, uint16_t flags) {
    uint8_t* out = nullptr;
    int pres = SQLPresPutItem(conn->session, CS_TAG_FETCH, &out, kFetchItemSize, 0);
    if (pres == SQLPRES_OK) {
        ut_writer w(out, kFetchItemSize);
        if (!w.u32le(cursor->handle) || !w.u32le(static_cast<uint32_t>(offset)) || !w.u16le(rows) || !w.u16le(flags))
            pres = SQLPRES_ERROR;
    }
    return pres == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, pres, status);
}

// The message goes out: with a prefetch when the decision says so. *prefetching
// tells whether the reply carries a prefetch part behind the fetch's.
int i_cs_SendFetchMessage(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request, bool may_prefetch,
                          bool* prefetching) {
    *prefetching = false;
    if (may_prefetch) {
        int failed = CS_REQ_OK;
        *prefetching = i_cs_RequestPrefetch(conn, request, &failed, status, CS_PREFETCH_FOR_FETCH);
        if (failed != CS_REQ_OK) return failed;
        if (*prefetching) return CS_REQ_OK;
    }
    const int pres = SQLPresSyncPoint(conn->session);
    return pres == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, pres, status);
}

// After the fetch reply: what the end of the rows and a failed reply mean
// for the cursor, and the end of the reply message unless a prefetch part
// still follows. 0, or the failure.
int i_cs_AfterFetchReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request, bool failed,
                         bool restart, bool prefetch_again, bool drop_cache) {
    a_cmdseq_cursor* cursor = request->cursor;
    // A prefetch part behind the fetch's: the message ends with it, whether
    // it is read later or dropped here.
    const bool prefetch_part = conn->streaming_cursor == cursor;
    int r = CS_REQ_OK;
    if (has_fetch(cursor, CS_FETCH_AT_END) && !failed) {
        if (request->offset <= 0) {
            clear_fetch(cursor, CS_FETCH_AT_END);
        } else {
            r = i_cs_EndCursorResponse(cursor, conn, status);
            if (r != CS_REQ_OK) return r;
            i_cs_RowCacheReleaseAll(cursor);
        }
    }
    // Rows read past after a row error leave a gap a prefetch would not
    // fill: the cache and the prefetch go, and the next fetch asks anew.
    if (drop_cache) {
        r = i_cs_EndCursorResponse(cursor, conn, status);
        if (r != CS_REQ_OK) return r;
        i_cs_EmptyRowCache(cursor);
    }
    if (failed) {
        if (status->code == CS_ERR_CURSOR_NOT_OPEN) {
            i_cs_RemoveCursor(conn, cursor);
        } else if (status->code != CS_ERR_ROW_ERROR && conn->streaming_cursor == cursor) {
            r = i_cs_EndCursorResponse(cursor, conn, status);
            if (r != CS_REQ_OK) return r;
            i_cs_EmptyRowCache(cursor);
        }
    } else if (!restart && prefetch_again) {
        set_fetch(cursor, CS_FETCH_PREFETCH_ON);
    }
    if (prefetch_part) return CS_REQ_OK;
    return i_cs_EndFetchResponse(conn, status);
}

namespace {

// The request of an array fetch: descriptions when they changed, the fetch
// item, perhaps a prefetch, then the rows and the reply.
int send_fetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request, a_cs_fetch_progress* p,
               int changed, bool restart) {
    a_cmdseq_cursor* cursor = request->cursor;
    a_cmdseq_bind_set* output = request->output;
    int r = i_cs_BeginRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    if (changed || has_fetch(cursor, CS_FETCH_DESCRIBE_PENDING)) {
        if (i_cs_BindColumns(cursor, output) != CS_REQ_OK) return i_cs_FailOutOfMemory(conn, status);
        r = i_cs_SendOutputDescriptions(conn, status, cursor, output);
        if (r != CS_REQ_OK) return r;
    }
    request->offset = p->offset;
    if (p->rows_done > 0) request->flags |= CS_FETCH_REQ_FROM_CACHE;
    r = i_cs_PutFetchItem(conn, status, cursor, p->offset, static_cast<uint16_t>(p->rows_wanted - p->rows_done),
                  request->flags);
    if (r != CS_REQ_OK) return r;
    cursor->rows_consumed = 0;
    bool prefetching = false;
    r = i_cs_SendFetchMessage(conn, status, request, true, &prefetching);
    if (r != CS_REQ_OK) return r;

    p->rows_end = false;
    p->cache_gap = false;
    const int rows = i_cs_ReadFetchRows(conn, status, cursor, output, p);
    if (!cs_reply_received(rows)) return rows;
    if (!p->rows_end) {
        // Every row asked for came: the list's end must follow.
        r = i_cs_ExpectListEnd(conn, status);
        if (r != CS_REQ_OK) return r;
    }
    const int reply = i_cs_ReadFetchReply(conn, status, request);
    if (!cs_reply_received(reply)) return reply;
    if (reply == CS_REQ_WARNING) p->warning = true;
    const bool failed = reply == CS_REQ_ERROR || rows == CS_REQ_ERROR;
    r = i_cs_AfterFetchReply(conn, status, request, failed, restart, true, p->cache_gap);
    if (r != CS_REQ_OK) return r;
    const int indicators = i_cs_FinishFetchRows(status, request, p);
    if (failed || indicators == CS_REQ_ERROR) return CS_REQ_ERROR;
    return p->warning ? CS_REQ_WARNING : reply;
}

int array_fetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request, uint16_t entry_consumed) {
    a_cmdseq_cursor* cursor = request->cursor;
    a_cmdseq_bind_set* output = request->output;
    if (static_cast<uint32_t>(request->first_row) + request->rows > output->rows) {
        i_cs_SetStatusCode(status, CS_ERR_SQLDA_TOO_SMALL);
        return CS_REQ_ERROR;
    }
    const bool key_zero = request->key_valid && request->position_key == 0;
    const bool restart = i_cs_CursorIsStale(conn, cursor) || request->refresh ||
                         (request->flags & (CS_FETCH_REQ_ABSOLUTE | CS_FETCH_REQ_NO_PREFETCH)) ||
                         request->offset < cursor->cache_lead || key_zero;
    int r;
    if (restart) {
        r = i_cs_EndCursorResponse(cursor, conn, status);
        if (r != CS_REQ_OK) return r;
        i_cs_EmptyRowCache(cursor);
        if (key_zero) {
            cursor->cache_lead = 1;
            clear_fetch(cursor, CS_FETCH_ROW_THROUGH);
        }
    }
    const int changed = i_cs_NeedsDescribe(cursor, output);
    // Several rows at a time: the unbound columns stop coming with each row.
    if (request->rows > 1 && has_fetch(cursor, CS_FETCH_ALL_COLUMNS)) {
        clear_fetch(cursor, CS_FETCH_ALL_COLUMNS);
        const uint32_t columns = cs_layout_columns(cursor);
        bool any = false;
        for (uint32_t i = 0; i < columns; ++i) {
            if (cursor->columns[i].flags & CS_COLUMN_BOUND) continue;
            cursor->columns[i].flags |= CS_COLUMN_CHANGED;
            any = true;
        }
        if (any) set_fetch(cursor, CS_FETCH_DESCRIBE_PENDING);
    }

    a_cs_fetch_progress p;
    p.offset = request->offset;
    p.first_row = request->first_row;
    p.rows_wanted = request->rows;
    p.consumed_at_entry = entry_consumed;
    int cache_result = CS_REQ_OK;
    if (rows_cached(cursor) > 0) {
        cache_result = i_cs_FetchFromCache(conn, status, cursor, output, &p, changed);
        if (!cs_reply_received(cache_result)) return cache_result;
    }
    if (p.rows_done >= p.rows_wanted || has_fetch(cursor, CS_FETCH_AT_END) || cache_result == CS_REQ_ERROR ||
        status->code == CS_CODE_STOP_CACHED_FETCH)
        return i_cs_EndCachedFetch(conn, status, request, &p, cache_result);

    int rows_result = CS_REQ_OK;
    if (changed) {
        r = i_cs_EndCursorResponse(cursor, conn, status);
        if (r != CS_REQ_OK) return r;
        i_cs_EmptyRowCache(cursor);
    } else {
        if ((output->flags & CS_BIND_ROWS_CHANGED) || (cursor->state_flags & CS_CURSOR_REBIND))
            i_cs_ReattachOutput(cursor, output);
        if (conn->streaming_cursor == cursor) {
            // The prefetch still arriving is taken in whole before any of
            // its rows is handed over: a list that proves damaged at its
            // end (a row too many) must not have placed a row already.
            r = i_cs_ReadPrefetchReply(conn, cursor, status);
            if (r != CS_REQ_OK) return r;
            if (!(cursor->state_flags & CS_CURSOR_OPEN)) {
                i_cs_SetStatusCode(status, CS_ERR_CURSOR_NOT_OPEN);
                return CS_REQ_ERROR;
            }
            if (rows_cached(cursor) > 0) {
                rows_result = i_cs_FetchFromCache(conn, status, cursor, output, &p, changed);
                if (!cs_reply_received(rows_result)) return rows_result;
                if (status->code == CS_CODE_STOP_CACHED_FETCH)
                    return i_cs_EndCachedFetch(conn, status, request, &p, rows_result);
            }
        }
    }
    // A failing row or one of a warning alone ends what the call delivers.
    if (p.rows_done < p.rows_wanted && !has_fetch(cursor, CS_FETCH_AT_END | CS_FETCH_END_PENDING) &&
        rows_result != CS_REQ_ERROR && !p.failed_row)
        return send_fetch(conn, status, request, &p, changed, restart);

    // Nothing to send: the cache and the prefetch said all there was.
    if (has_fetch(cursor, CS_FETCH_END_PENDING) && rows_result != CS_REQ_ERROR && p.rows_done == 0) {
        clear_fetch(cursor, CS_FETCH_END_PENDING);
        // A row that said "row not found" moved the cursor past the end already.
        if (!has_fetch(cursor, CS_FETCH_AT_END)) {
            set_fetch(cursor, CS_FETCH_AT_END);
            i_cs_CountConsumed(cursor, 1);
        }
    }
    return i_cs_EndCachedFetch(conn, status, request, &p, rows_result == CS_REQ_ERROR ? CS_REQ_ERROR : cache_result);
}

}  // namespace

int i_cs_Fetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request) {
    request->out_position = 0;
    request->out_rows = 0;
    request->out_count = 0;
    request->out_row_failed = 0;
    request->out_rows_passed = 0;
    a_cmdseq_cursor* cursor = request->cursor;
    if (cursor == nullptr || !(cursor->state_flags & CS_CURSOR_OPEN)) {
        i_cs_SetStatusCode(status, CS_ERR_CURSOR_NOT_OPEN);
        return CS_REQ_ERROR;
    }
    if (!connected(conn)) return CS_REQ_LOST;
    cs_set_active(conn, 1);
    const uint16_t entry_consumed = cursor->rows_consumed;
    int r;
    if ((cursor->options & CS_CURSOR_OPT_FORWARD_ONLY) &&
        ((request->flags & CS_FETCH_REQ_ABSOLUTE) || (request->offset != 0 && request->offset != 1))) {
        i_cs_SetStatusCode(status, CS_ERR_CURSOR_FORWARD_ONLY);
        r = CS_REQ_ERROR;
    } else if (request->output == nullptr || request->rows == 0 || request->output->rows == 0) {
        r = i_cs_FetchPosition(conn, status, request);
    } else {
        r = array_fetch(conn, status, request, entry_consumed);
    }
    return end_fetch(conn, status, r);
}

int i_cs_FetchFromCache(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                        a_cmdseq_bind_set* output, a_cs_fetch_progress* p, int changed) {
    if (p->rows_done >= p->rows_wanted || status->code == CS_CODE_STOP_CACHED_FETCH) return CS_REQ_OK;
    int result = CS_REQ_OK;
    do {
        int32_t skipped = 0;
        const bool usable = i_cs_CacheUsable(cursor, output, changed, p->offset, &skipped);
        // In row-through mode the first row skipped is the current one.
        const int32_t moved = skipped - (cursor->cache_lead == 0 && skipped > 0 ? 1 : 0);
        if (moved > 0) {
            p->offset -= moved;
            i_cs_CountConsumed(cursor, moved);
        }
        int r = CS_REQ_OK;
        const auto row = static_cast<uint16_t>(p->first_row + p->rows_done);
        if (usable) r = i_cs_RowCacheCopyOut(cursor, status, output, row);
        if (!usable || r == CS_REQ_FAILED || r == CS_REQ_PROTOCOL) {
            // The rows left cannot be delivered as the variables now are (or
            // a cached value is out of form): the server sends them again.
            if (rows_cached(cursor) > 0) {
                r = i_cs_EndCursorResponse(cursor, conn, status);
                if (r != CS_REQ_OK) return r;
                i_cs_EmptyRowCache(cursor);
            }
            break;
        }
        if (!has_fetch(cursor, CS_FETCH_ROW_THROUGH)) (void)i_cs_RowCacheReleaseHead(cursor);
        if (p->offset > 0) i_cs_CountConsumed(cursor, p->offset);
        if (r == CS_REQ_ERROR) {
            // A row error counts as a row taken, as one read off the wire
            // does: the rows reported are the rows before the failing one.
            ++p->rows_done;
            p->failed_row = true;
            result = CS_REQ_ERROR;
            break;
        }
        if (r == CS_REQ_WARNING) {
            result = CS_REQ_WARNING;
            p->warning = true;
            if (status->code == CS_WARN_ROW_NOT_FOUND) p->end_row = true;
        }
        p->offset = 1;
        ++p->rows_done;
    } while (p->rows_done < p->rows_wanted && status->code != CS_CODE_STOP_CACHED_FETCH);
    return result;
}

bool i_cs_CacheUsable(a_cmdseq_cursor* cursor, a_cmdseq_bind_set* output, int changed, int32_t offset,
                      int32_t* skipped) {
    *skipped = 0;
    if (rows_cached(cursor) == 0) return false;
    if (offset < cursor->cache_lead) {
        i_cs_RowCacheReleaseAll(cursor);
        return false;
    }
    for (int64_t position = cursor->cache_lead; position < offset; ++position) {
        (void)i_cs_RowCacheReleaseHead(cursor);
        ++*skipped;
        if (rows_cached(cursor) == 0) return false;
    }
    if (!changed) return true;
    // Variable i goes with column i, as far as both exist.
    const uint32_t columns = cs_layout_columns(cursor);
    uint32_t compared = 0;
    for (a_cmdseq_bind_entry* v = output != nullptr ? output->first : nullptr; v != nullptr && compared < columns;
         v = v->next, ++compared) {
        a_cmdseq_column& column = cursor->columns[compared];
        const bool bound = v->row(0)->data != nullptr;
        if (bound && column.prefetch_index == CS_NOT_PREFETCHED) return false;
        if (v->type != column.type) return false;
        if ((v->type == CS_HOST_NUMERIC || v->type == CS_HOST_DECIMAL) &&
            (v->precision != column.precision || v->scale != column.scale))
            return false;
        if (v->type == CS_HOST_STRING && v->qualifier != column.subtype) return false;
        if (bound && i_cs_IsVariableType(v->type) && v->length > column.prefetch_length) {
            // A value cut to the old length is no use to a longer variable.
            uint32_t stored = 0, full = 0;
            const uint8_t* data = nullptr;
            uint8_t flags = 0;
            if (!i_cs_RowCacheValue(cursor, static_cast<uint16_t>(compared), &stored, &full, &data, &flags))
                return false;
            if (!(flags & (CS_CACHED_NULL | CS_CACHED_MISSING)) && full > column.prefetch_length) return false;
        }
        if (column.prefetch_index != CS_NOT_PREFETCHED) column.bound = v;
    }
    if (output != nullptr) output->flags &= static_cast<uint8_t>(~CS_BIND_ROWS_CHANGED);
    cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_REBIND);
    return compared == cursor->columns_in_use;
}

int i_cs_EndCachedFetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request,
                        a_cs_fetch_progress* p, int cache_result) {
    a_cmdseq_cursor* cursor = request->cursor;
    if (cache_result != CS_REQ_ERROR && !has_fetch(cursor, CS_FETCH_AT_END)) {
        int failed = CS_REQ_OK;
        (void)i_cs_RequestPrefetch(conn, request, &failed, status, CS_PREFETCH_FOR_FETCH);
        if (failed != CS_REQ_OK) return failed;
    }
    int result = CS_REQ_OK;
    if (has_fetch(cursor, CS_FETCH_AT_END) && p->rows_done == 0) {
        // The offset left once the cache's rows (and the move past the last
        // one) were counted.
        const int64_t moved = static_cast<int64_t>(cursor->rows_consumed) - p->consumed_at_entry;
        const int64_t left = static_cast<int64_t>(request->offset) - (moved > 0 ? moved : 0);
        request->out_position = static_cast<uint32_t>(left > 0 ? left : 0);
        if (status->code == 0) i_cs_SetStatusCode(status, CS_WARN_ROW_NOT_FOUND);
        if (status->code > 0) result = CS_REQ_WARNING;
    }
    const int indicators = i_cs_FinishFetchRows(status, request, p);
    if (cache_result == CS_REQ_ERROR || indicators == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (result == CS_REQ_OK && p->warning) result = CS_REQ_WARNING;
    return result;
}

int i_cs_FinishFetchRows(a_cmdseq_status* status, a_cmdseq_fetch_req* request, const a_cs_fetch_progress* p) {
    // Never below 0: a row error met before any row gives none.
    int32_t out = p->rows_done;
    if ((p->end_row || p->failed_row || status->code == CS_ERR_ROW_ERROR) && out > 0) --out;
    request->out_rows = static_cast<uint16_t>(out);
    request->out_row_failed = p->failed_row ? 1 : 0;
    request->out_rows_passed = p->passed ? 1 : 0;
    if (p->rows_wanted <= 1 || out == 0 || out >= p->rows_wanted || request->output == nullptr) return CS_REQ_OK;
    const uint32_t from = static_cast<uint32_t>(p->first_row) + static_cast<uint32_t>(out);
    const uint32_t to = static_cast<uint32_t>(p->first_row) + p->rows_wanted;
    return i_cs_MarkRowsEmpty(request->output, from, to) ? i_cs_FailNoIndicator(status) : CS_REQ_OK;
}

bool i_cs_MarkRowsEmpty(a_cmdseq_bind_set* output, uint32_t from, uint32_t to) {
    bool missing = false;
    for (a_cmdseq_bind_entry* e = output->first; e != nullptr; e = e->next) {
        for (uint32_t row = from; row < to && row < output->rows; ++row) {
            a_cmdseq_bind_row* target = e->row(row);
            if (target->data == nullptr) continue;
            if (target->indicator != nullptr) *target->indicator = -1;
            else missing = true;
        }
    }
    return missing;
}

int i_cs_FailNoIndicator(a_cmdseq_status* status) {
    i_cs_SetStatusCode(status, CS_ERR_NO_INDICATOR);
    return CS_REQ_ERROR;
}

void i_cs_ReattachOutput(a_cmdseq_cursor* cursor, a_cmdseq_bind_set* output) {
    const uint32_t columns = cs_layout_columns(cursor);
    uint32_t i = 0;
    for (a_cmdseq_bind_entry* e = output != nullptr ? output->first : nullptr; e != nullptr && i < columns;
         e = e->next, ++i)
        if (e->row(0)->data != nullptr) cursor->columns[i].bound = e;
    if (output != nullptr) output->flags &= static_cast<uint8_t>(~CS_BIND_ROWS_CHANGED);
    cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_REBIND);
}

void i_cs_CountConsumed(a_cmdseq_cursor* cursor, int32_t rows) {
    if (rows <= 0) return;
    const uint32_t n = static_cast<uint32_t>(cursor->rows_consumed) + static_cast<uint32_t>(rows);
    cursor->rows_consumed = static_cast<uint16_t>(n > UINT16_MAX ? UINT16_MAX : n);
    set_fetch(cursor, CS_FETCH_NOTICE_PENDING);
}

int i_cs_EndFetchResponse(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    int pres = SQLPRES_OK;
    if (SQLPresEndResponse(conn->session, &pres)) return CS_REQ_OK;
    if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, pres, status);
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

bool i_cs_CursorIsStale(const a_cmdseq_conn* conn, const a_cmdseq_cursor* cursor) {
    for (const a_cmdseq_stale_cursor* node = conn->stale_cursors; node != nullptr; node = node->next)
        if (node->handle == cursor->handle) return true;
    return false;
}
