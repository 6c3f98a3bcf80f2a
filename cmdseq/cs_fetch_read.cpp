// Reading a fetch reply (cs_fetch.h): its rows into the caller's array,
// or, in row-through mode, one row into the row cache and from there into
// the array; the header and numbered values behind the rows. Every row is
// read by the one row-list reader (cs_row_list.h): a row error (-197) is a
// row after which the list goes on (those rows wait in the cache), "row
// not found" ends the rows, and a row that did not come whole fails the
// fetch at that row.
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

void broken(a_cmdseq_cursor* cursor) { cursor->state_flags |= CS_CURSOR_PREFETCH_BROKEN; }
void set_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags |= bits; }
void clear_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags &= static_cast<uint8_t>(~bits); }
bool has_fetch(const a_cmdseq_cursor* cursor, uint8_t bits) { return (cursor->fetch_flags & bits) != 0; }

int worst(int a, int b) {
    if (a == CS_REQ_ERROR || b == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (a == CS_REQ_WARNING || b == CS_REQ_WARNING) return CS_REQ_WARNING;
    return CS_REQ_OK;
}

// A row's status record into the block, unless it would hide an earlier
// error.
void keep_record(a_cmdseq_status* status, const a_cs_error_record& record) {
    if (status->code >= 0 || record.code < 0) {
        i_cs_StatusFreeParms(status);
        cs_store_error_record(status, record);
    }
}

// A row that did not come whole is an error at that row: its own error
// when the server gave one, else the reply failed there (a warning or no
// reason in place of values says nothing of the values left out).
void failed_row_status(a_cmdseq_status* status, const a_cs_error_record& record) {
    if (record.code < 0) {
        keep_record(status, record);
        return;
    }
    i_cs_StatusFreeParms(status);
    status->code = 0;
    i_cs_SetStatusCode(status, CS_ERR_COMMUNICATION_ERROR);
}

// The fetch's row ended on a row that did not come whole.
int row_failed(a_cmdseq_status* status, a_cs_fetch_progress* p, const a_cs_error_record& record, bool passed) {
    ++p->rows_done;
    p->failed_row = true;
    p->rows_end = true;
    p->cache_gap = true;
    p->passed = passed;
    failed_row_status(status, record);
    return CS_REQ_ERROR;
}

// A row-through fetch of one row: the row into the cache, where it stays as
// the current row, and from there into the array. CS_REQ_FAILED when the
// cache cannot take it (the caller reads it into the array instead).
int read_through_cache(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                       a_cmdseq_bind_set* output, a_cs_fetch_progress* p) {
    cursor->cache_lead = 0;
    // The row read must be the oldest, the one copied out.
    i_cs_RowCacheReleaseAll(cursor);
    if (cursor->row_cache->columns != cursor->prefetched_columns &&
        !i_cs_RowCacheReshape(cursor, cursor->row_cache->capacity, cursor->prefetched_columns)) {
        clear_fetch(cursor, CS_FETCH_ROW_THROUGH);
        cursor->cache_lead = 1;
        return CS_REQ_FAILED;
    }
    int end = 0, taken = 0;
    a_cs_cache_row detail;
    const int r = i_cs_RowCacheReadRow(conn, status, cursor, &end, &taken, 0, &detail);
    if (end) p->rows_end = true;
    if (r == CS_REQ_PROTOCOL) clear_fetch(cursor, CS_FETCH_PREFETCH_ON);
    if (r == CS_REQ_FAILED) {
        if (detail.failed) return row_failed(status, p, detail.record, detail.passed);
        // The one row is let past the budget: a row the cache had no
        // memory for ends as any allocation failure does.
        return i_cs_FailOutOfMemory(conn, status);
    }
    if (!cs_reply_received(r) || !taken) return r;
    const int copied = i_cs_RowCacheCopyOut(cursor, status, output, static_cast<uint16_t>(p->first_row + p->rows_done));
    ++p->rows_done;
    if (copied == CS_REQ_ERROR) p->failed_row = true;
    if (copied == CS_REQ_WARNING) {
        p->warning = true;
        if (status->code == CS_WARN_ROW_NOT_FOUND) p->end_row = true;
    }
    return copied;
}

// After a row error (-197) the rest of the reply's rows wait in the cache,
// as far as it has room (it is grown to the rows the list may still hold);
// rows that find none are dropped, and come again by their position: the
// server stands on the row error, with the rows after it sent ahead. The
// block keeps the row's status, and the result is the row's error.
int keep_rest(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, a_cs_fetch_progress* p) {
    const int32_t code = status->code;
    char states[3][sizeof status->state];
    memcpy(states[0], status->state, sizeof status->state);
    memcpy(states[1], status->state_odbc3, sizeof status->state_odbc3);
    memcpy(states[2], status->state_odbc2, sizeof status->state_odbc2);
    const uint8_t was_broken = cursor->state_flags & CS_CURSOR_PREFETCH_BROKEN;
    cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_PREFETCH_BROKEN);
    // The list was asked for so many rows; one more is a reply out of form.
    int32_t room = static_cast<int32_t>(p->rows_wanted) - p->rows_done;
    if (room > 0) {
        const uint32_t cached = cursor->row_cache != nullptr ? cursor->row_cache->rows_cached : 0;
        const uint32_t capacity = cursor->row_cache != nullptr ? cursor->row_cache->capacity : 0;
        if (capacity - cached < static_cast<uint32_t>(room))
            (void)i_cs_RowCacheSize(cursor, cached + static_cast<uint32_t>(room), cursor->prefetched_columns);
    }
    int r = CS_REQ_OK;
    while (!p->rows_end) {
        if (room <= 0) {
            r = i_cs_ExpectListEnd(conn, status);
            if (r != CS_REQ_OK) {
                broken(cursor);
                i_cs_RowCacheReleaseAll(cursor);
                return r;
            }
            p->rows_end = true;
            break;
        }
        int end = 0, taken = 0;
        r = i_cs_RowCacheReadRow(conn, status, cursor, &end, &taken, 0);
        if (end) p->rows_end = true;
        if (taken) --room;
        if (r == CS_REQ_FAILED) break;
        if (!cs_reply_received(r)) return r;
    }
    status->code = code;
    memcpy(status->state, states[0], sizeof status->state);
    memcpy(status->state_odbc3, states[1], sizeof status->state_odbc3);
    memcpy(status->state_odbc2, states[2], sizeof status->state_odbc2);
    if (cursor->row_cache != nullptr && cursor->row_cache->rows_cached > 0) {
        cursor->cache_lead = 1;
        clear_fetch(cursor, CS_FETCH_ROW_THROUGH);
    }
    // Rows given up: a prefetch in the same reply would start past them.
    p->cache_gap = (cursor->state_flags & CS_CURSOR_PREFETCH_BROKEN) != 0;
    cursor->state_flags |= was_broken;
    return CS_REQ_ERROR;
}

}  // namespace

int i_cs_ReadFetchRows(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                       a_cmdseq_bind_set* output, a_cs_fetch_progress* p) {
    if (has_fetch(cursor, CS_FETCH_ROW_THROUGH) && cursor->row_cache == nullptr) {
        const uint32_t rows =
            cursor->prefetch_requested == 0 || has_fetch(cursor, CS_FETCH_NO_PREFETCH) ? 1 : cursor->prefetch_requested;
        (void)i_cs_RowCacheCreate(cursor, rows, cursor->prefetched_columns);
    }
    if (p->rows_wanted == 1 && has_fetch(cursor, CS_FETCH_ROW_THROUGH) && cursor->row_cache != nullptr &&
        cursor->row_cache->capacity > 0) {
        const int r = read_through_cache(conn, status, cursor, output, p);
        if (r != CS_REQ_FAILED) return r;
    }

    clear_fetch(cursor, CS_FETCH_ROW_THROUGH);
    cursor->cache_lead = 1;
    int result = CS_REQ_OK;
    while (!p->rows_end && p->rows_done < p->rows_wanted) {
        a_cs_list_row row;
        const int r =
            i_cs_ReadFetchRow(conn, status, cursor, output, static_cast<uint16_t>(p->first_row + p->rows_done), &row);
        if (r != CS_REQ_OK) {
            broken(cursor);
            return r;
        }
        switch (row.kind) {
            case cs_row_kind::end:
                p->rows_end = true;
                break;
            case cs_row_kind::row:
                ++p->rows_done;
                i_cs_FreeCursorStatus(cursor);
                if (row.record.code > 0) {
                    keep_record(status, row.record);
                    p->warning = true;
                    result = worst(result, CS_REQ_WARNING);
                }
                result = worst(result, row.values);
                if (row.values == CS_REQ_WARNING) p->warning = true;
                // A value the row could not be given (NULL without an
                // indicator) fails the row, and the fetch ends at it.
                if (row.values == CS_REQ_ERROR) {
                    p->failed_row = true;
                    broken(cursor);
                    bool passed = false;
                    const int past = i_cs_ReadPastRows(conn, status, &passed);
                    if (past != CS_REQ_OK) return past;
                    p->rows_end = true;
                    p->cache_gap = true;
                    p->passed = passed;
                    return CS_REQ_ERROR;
                }
                break;
            case cs_row_kind::gone:
                ++p->rows_done;
                keep_record(status, row.record);
                return keep_rest(conn, status, cursor, p);
            case cs_row_kind::last:
                ++p->rows_done;
                p->rows_end = true;
                p->end_row = true;
                p->warning = true;
                set_fetch(cursor, CS_FETCH_AT_END);
                // The end mark says what "row not found" says.
                row.record.code = CS_WARN_ROW_NOT_FOUND;
                keep_record(status, row.record);
                result = worst(result, CS_REQ_WARNING);
                break;
            case cs_row_kind::failed:
                broken(cursor);
                return row_failed(status, p, row.record, row.passed);
        }
    }
    return result;
}

int i_cs_ReadFetchRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                      a_cmdseq_bind_set* output, uint16_t row, a_cs_list_row* out) {
    cs_array_sink sink(output, row);
    return i_cs_ReadListRow(conn, status, cursor, &sink, false, out);
}

int i_cs_ReadFetchReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    int r = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(r)) return r;
    if (status->code == CS_ERR_DEFERRED_ERROR && cursor->deferred_error != nullptr) {
        // The error the last prefetch ended with is the one the caller sees.
        void* owner = status->owner;
        a_cmdseq_env* env = status->env;
        UTMsgCatalog* messages = status->messages;
        i_cs_StatusMove(cursor->deferred_error, status);
        status->owner = owner;
        status->env = env;
        status->messages = messages;
        r = CS_REQ_ERROR;
    }
    i_cs_FreeCursorStatus(cursor);
    cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_FIRST_FETCH_PENDING);
    uint32_t count = 0, position = 0, flags = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_FETCH_COUNT] = &count;
    slots[CS_SLOT_FETCH_POSITION] = &position;
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    const int values = i_cs_ReadNumberedValues(conn, status, slots);
    if (values != CS_REQ_OK) return values;
    request->out_count = count;
    request->out_position = position;
    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, cursor);
    return r;
}
