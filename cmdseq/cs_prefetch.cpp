// The prefetch decision (cs_prefetch.h): whether a fetch also asks the
// server for a block of rows ahead of need, how many the prefetch budget
// leaves room for, and the prefetch item that asks for them. The rows come
// back in a reply that the row cache takes in (cs_row_cache.h).
//
// Every count below comes from the server or the budget; they are worked
// in 64-bit signed arithmetic so that none wraps into a small or negative
// row count.
#include <cstdint>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_cache.h"
#include "strm/strm_pres.h"
#include "utils/ut_msg.h"
#include "utils/ut_reader.h"

namespace {

constexpr size_t kPrefetchItemSize = 16;
constexpr uint16_t kNoPositionKey = 0xFFFF;
// Fewer rows than this are not worth a prefetch.
constexpr int64_t kFewestRows = 3;

void prefetch_off(a_cmdseq_cursor* cursor) { cursor->fetch_flags &= static_cast<uint8_t>(~CS_FETCH_PREFETCH_ON); }

int64_t rows_cached(const a_cmdseq_cursor* cursor) {
    return cursor->row_cache != nullptr ? cursor->row_cache->rows_cached : 0;
}
int64_t capacity(const a_cmdseq_cursor* cursor) {
    return cursor->row_cache != nullptr ? cursor->row_cache->capacity : 0;
}

// The budget not charged yet, never below 0.
int64_t budget_free(const a_cmdseq_cursor* cursor) {
    const a_cmdseq_env* env = cursor->env;
    if (env == nullptr) return 0;
    const int64_t unused = static_cast<int64_t>(env->prefetch_budget) - env->prefetch_in_use;
    return unused > 0 ? unused : 0;
}

// Tells the connection's debug log, once per connection, that the budget
// cut a prefetch short and how to give it more room.
void log_budget_limit(a_cmdseq_conn* conn, int64_t rows) {
    if ((conn->flags2 & CS_CONN2_PREFETCH_NOTE_LOGGED) || !i_cs_DebugOn(conn->attrib)) return;
    UTMsgCatalog* messages = conn->catalog != nullptr ? conn->catalog
                             : conn->env != nullptr ? conn->env->messages
                                                    : nullptr;
    if (messages == nullptr) return;
    conn->flags2 |= CS_CONN2_PREFETCH_NOTE_LOGGED;
    char line[UT_MSG_TEXT_SIZE] = "";
    ut_msg_format_id(messages, CS_MSG_PREFETCH_LIMITED, line, sizeof line,
                     static_cast<int>(rows < kFewestRows ? 0 : rows));
    i_cs_LogMessageNl(conn->attrib, line, sizeof line);
    line[0] = '\0';
    ut_msg_format_id(messages, CS_MSG_PREFETCH_BUFFER_HINT, line, sizeof line);
    i_cs_LogMessageNl(conn->attrib, line, sizeof line);
}

// The rows the budget leaves room for, from `rows` wanted; 0 or more.
int64_t fit_budget(a_cmdseq_conn* conn, const a_cmdseq_cursor* cursor, int64_t rows) {
    const int64_t estimate = cursor->row_estimate;
    const int64_t free = budget_free(cursor);
    if (estimate == 0 || rows * estimate <= free) return rows;
    const int64_t slot_size = cursor->row_cache != nullptr ? cursor->row_cache->slot_size : 0;
    const int64_t free_slots = capacity(cursor) - rows_cached(cursor);
    const int64_t spare = free_slots * slot_size;
    const int64_t n = (spare + free) / estimate;
    if (n >= rows) return rows;
    const int64_t wanted = rows;
    rows = n;
    // Rows that land in slots already paid for cost only their long values.
    if (spare > 0 && rows < free_slots && estimate > slot_size) {
        const int64_t by_values = free / (estimate - slot_size);
        rows = by_values < wanted ? by_values : wanted;
    }
    log_budget_limit(conn, rows);
    return rows;
}

int put_prefetch(c_strm_sconn* session, const a_cmdseq_cursor* cursor, const a_cmdseq_fetch_req* request,
                 uint32_t rows, uint16_t purpose) {
    // What the budget holds beyond the rows' long values, as it stands after
    // the cache was sized.
    int64_t spare = budget_free(cursor) - static_cast<int64_t>(rows) * cursor->overflow_per_row;
    if (spare < 0) spare = 0;
    if (spare > UINT32_MAX) spare = UINT32_MAX;
    uint8_t* out = nullptr;
    const int r = SQLPresPutItem(session, CS_TAG_PREFETCH, &out, kPrefetchItemSize, 0);
    if (r != SQLPRES_OK) return r;
    ut_writer w(out, kPrefetchItemSize);
    const bool written = w.u32le(cursor->handle) && w.u32le(static_cast<uint32_t>(spare)) &&
                         w.u16le(request->key_valid ? request->position_key : kNoPositionKey) &&
                         w.u16le(static_cast<uint16_t>(rows)) && w.u16le(purpose) && w.u16le(0);
    return written ? SQLPRES_OK : SQLPRES_ERROR;
}

// Whatever about the cursor or the fetch rules a prefetch out.
bool excluded(const a_cmdseq_conn* conn, const a_cmdseq_cursor* cursor, const a_cmdseq_fetch_req* request) {
    const uint8_t fetch = cursor->fetch_flags;
    if (cursor->prefetched_columns == 0 || !(fetch & CS_FETCH_PREFETCH_ON)) return true;
    if (!(conn->flags & CS_CONN_MULTI_ROW_FETCH)) return true;
    if (fetch & (CS_FETCH_AT_END | CS_FETCH_END_PENDING)) return true;
    if (cursor->prefetched_columns < cursor->columns_in_use && (cursor->state_flags & CS_CURSOR_FIRST_FETCH_PENDING) &&
        cursor->prefetch_received == 0)
        return true;
    if (request->offset < 0 || (request->flags & CS_FETCH_REQ_NO_PREFETCH)) return true;
    if ((fetch & CS_FETCH_ALL_COLUMNS) && (fetch & CS_FETCH_DESCRIBE_PENDING)) return true;
    if (request->output != nullptr && i_cs_NeedsDescribe(cursor, request->output)) return true;
    return request->key_valid && request->position_key == 0;
}

}  // namespace

bool i_cs_RequestPrefetch(a_cmdseq_conn* conn, a_cmdseq_fetch_req* request, int* out, a_cmdseq_status* status,
                          uint16_t purpose) {
    *out = CS_REQ_OK;
    a_cmdseq_cursor* cursor = request->cursor;
    const int64_t half = conn->prefetch_rows / 2;
    if (cursor->fetch_flags & CS_FETCH_NO_PREFETCH) return false;
    if (rows_cached(cursor) > half) return false;
    if ((cursor->state_flags & CS_CURSOR_PREFETCH_COMPLETE) &&
        static_cast<int64_t>(cursor->prefetch_requested) - cursor->prefetch_received > half)
        return false;

    if (conn->streaming_cursor == cursor) {
        int ready = 0;
        if ((cursor->state_flags & CS_CURSOR_FIRST_PREFETCH) || !SQLPresMessageReady(conn->session, &ready))
            return false;
        *out = i_cs_ReadPrefetchReply(conn, cursor, status);
        if (*out != CS_REQ_OK) {
            i_cs_RowCacheReleaseAll(cursor);
            return false;
        }
        if (rows_cached(cursor) > half) return false;
    } else if (cursor->prefetch_requested != 0) {
        cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_FIRST_PREFETCH);
    }
    if (excluded(conn, cursor, request)) return false;

    int64_t rows = conn->prefetch_rows;
    if (request->rows != 0) rows *= request->rows;
    if (rows > CS_PREFETCH_MAX_ROWS) {
        if (request->rows > CS_PREFETCH_MAX_ROWS) return false;
        rows = CS_PREFETCH_MAX_ROWS;
    }
    rows = fit_budget(conn, cursor, rows);
    if (rows < kFewestRows) {
        prefetch_off(cursor);
        return false;
    }
    int64_t extra = 0;
    if (cursor->fetch_flags & CS_FETCH_ROW_THROUGH) {
        extra = 1;
        cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_FIRST_PREFETCH);
    }
    if (cursor->rows_consumed + rows + rows_cached(cursor) > CS_PREFETCH_MAX_CONSUMED) {
        prefetch_off(cursor);
        return false;
    }
    if (rows + rows_cached(cursor) + extra > CS_PREFETCH_MAX_CACHED) return false;

    if (!(cursor->state_flags & CS_CURSOR_FIRST_PREFETCH)) {
        const int64_t needed = rows + rows_cached(cursor) + extra;
        const bool reshape = cursor->row_cache != nullptr && cursor->row_cache->columns != cursor->prefetched_columns;
        if ((needed > capacity(cursor) || reshape) &&
            !i_cs_RowCacheSize(cursor, static_cast<uint32_t>(needed), cursor->prefetched_columns)) {
            rows = capacity(cursor) - rows_cached(cursor) - extra;
            if (rows < kFewestRows) return false;
        }
    }

    if (!i_cs_SetStreamingCursor(conn, cursor)) return false;
    *out = i_cs_FlushCursorNotices(conn, status, 0);
    if (*out != CS_REQ_OK) return false;
    int pres = put_prefetch(conn->session, cursor, request, static_cast<uint32_t>(rows), purpose);
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) {
        i_cs_RowCacheReleaseAll(cursor);
        conn->streaming_cursor = nullptr;
        *out = i_cs_HandleSQLPresError(conn, pres, status);
        return false;
    }
    cursor->prefetch_received = 0;
    cursor->prefetch_requested = static_cast<uint16_t>(rows);
    cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_PREFETCH_BROKEN);
    return true;
}
