// The fetch that moves a cursor without delivering values (cs_fetch.h):
// no output variables, no rows wanted, or an array of no rows. It is
// answered where it can be without the server: beyond the end of the rows
// (known from the cache or from the last reply), or from the cached rows.
// Otherwise the server moves its cursor; in row-through mode the row it
// lands on comes into the cache, so that get data finds it there.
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

namespace {

void set_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags |= bits; }
void clear_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags &= static_cast<uint8_t>(~bits); }
bool has_fetch(const a_cmdseq_cursor* cursor, uint8_t bits) { return (cursor->fetch_flags & bits) != 0; }

uint16_t rows_cached(const a_cmdseq_cursor* cursor) {
    return cursor->row_cache != nullptr ? cursor->row_cache->rows_cached : 0;
}

// Whether the newest cached row is the one that said "row not found".
bool cache_ends_rows(const a_cmdseq_cursor* cursor) {
    const a_cmdseq_row_cache* cache = cursor->row_cache;
    if (cache == nullptr || cache->rows_cached == 0) return false;
    return cache->slot(cache->last_filled)->code == CS_WARN_ROW_NOT_FOUND;
}

// Served from the cache: the rows before the target go, the target's
// status is the result.
int serve_locally(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    const bool ends = has_fetch(cursor, CS_FETCH_END_PENDING) || cache_ends_rows(cursor);
    // The row that says "row not found" stands where the end is, not a row.
    const int32_t rows = rows_cached(cursor) - (cache_ends_rows(cursor) ? 1 : 0);
    const int32_t last = rows + cursor->cache_lead - 1;
    int32_t offset = request->offset;
    int result = CS_REQ_OK;
    bool at_end = false;
    if (ends && offset > last) {
        i_cs_SetStatusCode(status, CS_WARN_ROW_NOT_FOUND);
        result = CS_REQ_WARNING;
        request->out_position = static_cast<uint32_t>(offset - last - 1);
        set_fetch(cursor, CS_FETCH_AT_END);
        clear_fetch(cursor, CS_FETCH_END_PENDING);
        offset = last;
        i_cs_CountConsumed(cursor, 1);
        at_end = true;
    }
    if (at_end) {
        // Beyond the end nothing cached is current any more.
        i_cs_RowCacheReleaseAll(cursor);
    } else {
        for (int32_t position = cursor->cache_lead; position < offset; ++position)
            (void)i_cs_RowCacheReleaseHead(cursor);
        result = i_cs_RowCacheHeadStatus(cursor, status);
        if (result == CS_REQ_FAILED) result = CS_REQ_OK;
        // The cursor lands on a row, as a reply's row would count it.
        if (status->code == CS_WARN_ROW_NOT_FOUND) set_fetch(cursor, CS_FETCH_AT_END);
        else request->out_rows = 1;
        if (!has_fetch(cursor, CS_FETCH_ROW_THROUGH)) (void)i_cs_RowCacheReleaseHead(cursor);
    }
    if (offset > 0) i_cs_CountConsumed(cursor, offset);
    if (!has_fetch(cursor, CS_FETCH_AT_END)) {
        int failed = CS_REQ_OK;
        (void)i_cs_RequestPrefetch(conn, request, &failed, status, CS_PREFETCH_FOR_FETCH);
        if (failed != CS_REQ_OK) return failed;
    }
    return result;
}

// A row's status record into the block, unless it would hide an earlier
// error.
void keep_record(a_cmdseq_status* status, const a_cs_error_record& record) {
    if (record.code == 0) return;
    if (status->code >= 0 || record.code < 0) {
        i_cs_StatusFreeParms(status);
        cs_store_error_record(status, record);
    }
}

// The rows of the reply, read past (or, in row-through mode, the one row
// into the cache) until the list ends; *out_rows counts those that are
// rows. A request status.
int read_rows(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, bool into_cache,
              uint16_t* out_rows) {
    int result = CS_REQ_OK;
    bool ended = false;
    while (!ended) {
        a_cs_error_record record;
        bool row = false;
        bool failed = false;
        if (into_cache) {
            int end = 0, taken = 0;
            a_cs_cache_row detail;
            const int r = i_cs_RowCacheReadRow(conn, status, cursor, &end, &taken, 0, &detail);
            if (r == CS_REQ_FAILED) {
                // Given up with the rest of the list: the cursor moved onto
                // it all the same (a later get-data asks the server).
                ended = true;
                row = true;
                failed = detail.failed;
                record = detail.record;
            } else {
                if (!cs_reply_received(r)) return r;
                ended = end != 0;
                row = taken != 0;
                if (row) {
                    const a_cmdseq_cached_row* slot = cursor->row_cache->slot(cursor->row_cache->last_filled);
                    record.code = slot->code;
                    memcpy(record.states[0], slot->state, sizeof slot->state);
                }
            }
            // Only the first row is the cursor's; a server that sends more
            // is read past.
            into_cache = false;
        } else {
            cs_skip_sink past;
            a_cs_list_row read;
            const int r = i_cs_ReadListRow(conn, status, cursor, &past, true, &read);
            if (r != CS_REQ_OK) return r;
            record = read.record;
            switch (read.kind) {
                case cs_row_kind::end: ended = true; break;
                case cs_row_kind::last:
                    ended = true;
                    row = true;
                    record.code = CS_WARN_ROW_NOT_FOUND;
                    break;
                case cs_row_kind::failed:
                    ended = true;
                    row = true;
                    failed = true;
                    break;
                default: row = true; break;
            }
        }
        if (!row) continue;
        const int32_t code = record.code;
        if (code == CS_WARN_ROW_NOT_FOUND) {
            keep_record(status, record);
            set_fetch(cursor, CS_FETCH_AT_END);
            if (result == CS_REQ_OK) result = CS_REQ_WARNING;
            continue;
        }
        if (*out_rows < UINT16_MAX) ++*out_rows;
        i_cs_FreeCursorStatus(cursor);
        if (failed && code >= 0) {
            // A row that did not come whole, with no error of its own.
            i_cs_StatusFreeParms(status);
            status->code = 0;
            i_cs_SetStatusCode(status, CS_ERR_COMMUNICATION_ERROR);
            result = CS_REQ_ERROR;
            continue;
        }
        keep_record(status, record);
        if (code < 0) result = CS_REQ_ERROR;
        else if (code > 0 && result == CS_REQ_OK) result = CS_REQ_WARNING;
    }
    return result;
}

}  // namespace

int i_cs_FetchPosition(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    a_cmdseq_bind_set* output = request->output;
    const bool prefetch_was_on = has_fetch(cursor, CS_FETCH_PREFETCH_ON);
    if (output != nullptr && cursor->prefetched_columns == 0) {
        if (i_cs_BindColumns(cursor, output) != CS_REQ_OK) return i_cs_FailOutOfMemory(conn, status);
    } else if (cursor->columns != nullptr) {
        if (output == nullptr) {
            const uint32_t columns = cs_layout_columns(cursor);
            for (uint32_t i = 0; i < columns; ++i) cursor->columns[i].bound = nullptr;
            cursor->state_flags |= CS_CURSOR_REBIND;
        } else if ((output->flags & CS_BIND_ROWS_CHANGED) || (cursor->state_flags & CS_CURSOR_REBIND)) {
            i_cs_ReattachOutput(cursor, output);
        }
    }
    const bool forced = i_cs_CursorIsStale(conn, cursor) || request->refresh ||
                        (request->flags & CS_FETCH_REQ_ABSOLUTE) || request->rows > 1 ||
                        request->offset < cursor->cache_lead;
    int r;
    if (!forced && conn->streaming_cursor == cursor) {
        r = i_cs_BeginRequest(conn, status, 1);
        if (r != CS_REQ_OK) return r;
    }
    if (has_fetch(cursor, CS_FETCH_AT_END) && rows_cached(cursor) == 0 &&
        !(request->flags & (CS_FETCH_REQ_ABSOLUTE | CS_FETCH_REQ_NO_PREFETCH)) && request->offset >= 0) {
        request->out_position = static_cast<uint32_t>(request->offset);
        if (request->offset == 0) return CS_REQ_OK;
        i_cs_SetStatusCode(status, CS_WARN_ROW_NOT_FOUND);
        return CS_REQ_WARNING;
    }
    if (!forced) {
        const int32_t rows = rows_cached(cursor) - (cache_ends_rows(cursor) ? 1 : 0);
        const bool ends = has_fetch(cursor, CS_FETCH_END_PENDING) || cache_ends_rows(cursor);
        if (ends || (rows > 0 && request->offset <= rows + cursor->cache_lead - 1))
            return serve_locally(conn, status, request);
    }

    // The server moves its cursor.
    r = i_cs_EndCursorResponse(cursor, conn, status);
    if (r != CS_REQ_OK) return r;
    i_cs_EmptyRowCache(cursor);
    if (!forced && prefetch_was_on) set_fetch(cursor, CS_FETCH_PREFETCH_ON);
    r = i_cs_BeginRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    const bool one_row = request->rows <= 1;
    const bool through = has_fetch(cursor, CS_FETCH_ROW_THROUGH);
    uint16_t rows = request->rows;
    if (one_row) {
        if (output != nullptr) {
            if (i_cs_NeedsDescribe(cursor, output) || has_fetch(cursor, CS_FETCH_DESCRIBE_PENDING)) {
                if (i_cs_BindColumns(cursor, output) != CS_REQ_OK) return i_cs_FailOutOfMemory(conn, status);
                r = i_cs_SendOutputDescriptions(conn, status, cursor, output);
            }
        } else {
            r = i_cs_SendOutputDescriptions(conn, status, cursor, nullptr);
        }
        rows = through ? 1 : 0;
    } else {
        r = i_cs_DescribeUnbound(conn, status, cursor);
    }
    if (r != CS_REQ_OK) return r;
    r = i_cs_PutFetchItem(conn, status, cursor, request->offset, rows, request->flags);
    if (r != CS_REQ_OK) return r;
    cursor->rows_consumed = 0;
    bool prefetching = false;
    r = i_cs_SendFetchMessage(conn, status, request, one_row, &prefetching);
    if (r != CS_REQ_OK) return r;

    const bool into_cache = through && one_row && cursor->columns != nullptr;
    if (into_cache) {
        cursor->cache_lead = 0;
        bool made = cursor->row_cache != nullptr;
        if (!made) made = i_cs_RowCacheCreate(cursor, 1, cursor->prefetched_columns);
        else if (cursor->row_cache->columns != cursor->prefetched_columns)
            made = i_cs_RowCacheReshape(cursor, cursor->row_cache->capacity, cursor->prefetched_columns);
        if (!made) return i_cs_FailOutOfMemory(conn, status);
    }
    uint16_t out_rows = 0;
    const int rows_result = read_rows(conn, status, cursor, into_cache, &out_rows);
    if (!cs_reply_received(rows_result)) return rows_result;
    const int reply = i_cs_ReadFetchReply(conn, status, request);
    if (!cs_reply_received(reply)) return reply;
    request->out_rows = out_rows;
    int result = rows_result == CS_REQ_ERROR || reply == CS_REQ_OK ? rows_result : reply;
    const bool failed = result == CS_REQ_ERROR;
    r = i_cs_AfterFetchReply(conn, status, request, failed, forced, true, false);
    if (r != CS_REQ_OK) return r;
    if (!failed && status->code > 0) result = CS_REQ_WARNING;
    return result;
}
