// Rows off the wire into a cursor's row cache (cs_row_cache.h): one row of
// a prefetch or fetch reply into the next free slot, and the whole of a
// prefetch reply that is still arriving: its rows, then its header and
// numbered values. Rows are read by the one row-list reader
// (cs_row_list.h); a row error and "row not found" take a slot of their
// own, without values. A row that cannot be stored (no slot, no budget, no
// memory) or that did not come whole is given up without failing the
// request, and with it the rest of the row list (read past): prefetching
// stops for the cursor, so that once the cached rows are taken the next
// fetch asks the server for the rows given up by their position. A list
// out of form is a protocol error: its caller resynchronises, and a
// prefetch reply keeps the rows before it, the rest coming again the same
// way. Only a failure of the connection itself is passed on.
//
// Any step below that reads from the session may lose the connection, and
// with it every listed cursor's cache: after such a step the cache is
// looked up again, never taken from a pointer held across it.
#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_list.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_value_types.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"

namespace {

// The numbered value of a reply that stops prefetching for the cursor.
constexpr uint8_t kSlotNoPrefetch = 21;

constexpr bool is_long(size_t length) { return length == PRES_MARKER_LENGTH; }

void broken(a_cmdseq_cursor* cursor) { cursor->state_flags |= CS_CURSOR_PREFETCH_BROKEN; }
void prefetch_off(a_cmdseq_cursor* cursor) {
    cursor->fetch_flags &= static_cast<uint8_t>(~CS_FETCH_PREFETCH_ON);
}

// A failure while a row was read: the partly read slot gives its values
// back and the failure stands.
int row_failed(a_cmdseq_cursor* cursor, int result) {
    broken(cursor);
    i_cs_RowCacheClearSlot(cursor);
    return result;
}

a_cmdseq_cached_row* next_slot(a_cmdseq_cursor* cursor) {
    a_cmdseq_row_cache* cache = cursor->row_cache;
    return cache->slot(cache->first_free);
}

// The status block takes the row's code when it is the only cached row, so
// a fetch that meets it reports it.
void row_status_if_alone(const a_cmdseq_cursor* cursor, a_cmdseq_status* status) {
    if (cursor->row_cache->rows_cached == 1) (void)i_cs_RowCacheHeadStatus(cursor, status);
}

// The row is given up, and the rest of the row list with it (read past
// unless the list has ended): a further prefetch would start after the rows
// the server sent, so the rows given up would never come: prefetching
// stops until a fetch item puts the server where the client is. 1, or the
// skip reader's failure.
int give_up(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, int* rows_end, bool* passed) {
    broken(cursor);
    prefetch_off(cursor);
    i_cs_RowCacheClearSlot(cursor);
    if (*rows_end) return CS_REQ_FAILED;
    *rows_end = 1;
    bool rows = false;
    const int r = i_cs_ReadPastRows(conn, status, &rows);
    if (passed != nullptr) *passed = rows;
    return r == CS_REQ_OK ? CS_REQ_FAILED : r;
}

// Bytes of a value kept in the cache: what the value reader writes for the
// column's type, a variable or decimal value cut at the length the server
// was asked for.
uint32_t kept_bytes(const cs_host_type* t, const a_cmdseq_value& value, uint32_t asked) {
    uint32_t n = value.received;
    switch (t->copy) {
        case CS_COPY_FIXED: return t->host_size;
        case CS_COPY_ONE_BYTE: return n < 1 ? n : 1;
        case CS_COPY_DECIMAL: n = n < CS_DECIMAL_HEAD ? 0 : n - static_cast<uint32_t>(CS_DECIMAL_HEAD); break;
        case CS_COPY_BYTES: break;
    }
    return asked != 0 && n > asked ? asked : n;
}

// One value of the row into value `index` of the next free slot. 0; a
// failure; or CS_REQ_FAILED when it needed a block it could not have (the
// item then closed, nothing kept).
int read_value(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, const a_cmdseq_column& column,
               const a_cs_reply_item& it, bool exception) {
    a_cmdseq_value value;
    value.tag = it.tag;
    value.item_length = it.length;
    value.data = it.data;
    value.type = column.type;
    value.qualifier = column.subtype;
    value.asked = i_cs_DescribedLength(column.type, column.prefetch_length);
    int r = i_cs_ReadValueHeader(conn, status, &value);
    if (r != CS_REQ_OK) return row_failed(cursor, r);
    const auto index = static_cast<uint16_t>(column.prefetch_index);
    a_cmdseq_cached_value& v = next_slot(cursor)->values()[index];
    if (value.tag == CS_TAG_VALUE_NULL || value.tag == CS_TAG_VALUE_MISSING) {
        v.flags = value.tag == CS_TAG_VALUE_NULL ? CS_CACHED_NULL : CS_CACHED_MISSING;
        return CS_REQ_OK;
    }
    // The header accepted the tag for the type, so the type has a row.
    const cs_host_type* t = cs_find_host_type(column.type, column.subtype);
    const uint32_t kept = kept_bytes(t, value, column.prefetch_length);
    // A text or binary value keeps its full length where it was cut, by the
    // server or here, so that its copy reports the truncation.
    const bool bytes = t->copy == CS_COPY_BYTES;
    const uint32_t full = bytes ? value.full : kept;
    const bool must_separate = column.type == CS_HOST_DATETIME || full != kept;
    uint8_t* destination = nullptr;
    if (!i_cs_RowCachePlaceValue(cursor, index, kept, full, must_separate, exception, &destination)) {
        if (is_long(value.item_length)) {
            const int e = SQLPresReceiveEnd(conn->session);
            if (e != SQLPRES_OK) return row_failed(cursor, i_cs_HandleSQLPresError(conn, e, status));
        }
        return CS_REQ_FAILED;
    }
    // A date and time's host form has pad bytes the reader leaves alone;
    // what the application is handed later must not be stale heap.
    if (t->copy == CS_COPY_FIXED && destination != nullptr) memset(destination, 0, kept);
    value.destination = destination;
    value.capacity = kept;
    r = i_cs_ReadValueData(conn, status, &value);
    if (r != CS_REQ_OK) return row_failed(cursor, r);
    if (value.padded) next_slot(cursor)->values()[index].flags |= CS_CACHED_PADDED;
    return CS_REQ_OK;
}

// A row's values into the next free slot. A value that cannot be kept (no
// budget, no memory, a column the cache has no room for) drops the row: the
// rest of its values are read past and nothing of it is kept.
class cache_sink final : public cs_row_sink {
public:
    cache_sink(a_cmdseq_cursor* cursor, bool exception) : cursor_(cursor), exception_(exception) {}
    int value(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_column& column,
              const a_cs_reply_item& it) override {
        if (!dropped_ && column.prefetch_index < cursor_->row_cache->columns) {
            const int r = read_value(conn, status, cursor_, column, it, exception_);
            // A value it could not keep was read to its end all the same.
            if (r != CS_REQ_FAILED) return r;
            drop();
            return CS_REQ_OK;
        }
        drop();
        int end = 0, row_end = 0;
        return i_cs_SkipValueItem(conn, status, it, &end, &row_end, 1);
    }
    void discard() override { i_cs_RowCacheClearSlot(cursor_); }
    bool dropped() const { return dropped_; }

private:
    void drop() {
        if (!dropped_) i_cs_RowCacheClearSlot(cursor_);
        dropped_ = true;
    }

    a_cmdseq_cursor* cursor_;
    bool exception_;
    bool dropped_ = false;
};

}  // namespace

int i_cs_RowCacheReadRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, int* rows_end,
                         int* row_taken, int of_prefetch, a_cs_cache_row* detail) {
    *row_taken = 0;
    *rows_end = 0;
    a_cs_cache_row ignored;
    if (detail == nullptr) detail = &ignored;
    *detail = a_cs_cache_row{};
    a_cmdseq_row_cache* cache = cursor->row_cache;
    const bool room = cache != nullptr && cache->first_free != cache->capacity &&
                      cache->columns == cursor->prefetched_columns;
    if (room) {
        a_cmdseq_cached_row* slot = next_slot(cursor);
        slot->code = 0;
        memset(slot->state, 0, sizeof slot->state);
    }
    const bool exception = room && (cursor->fetch_flags & CS_FETCH_ROW_THROUGH) && cursor->rows_consumed == 0 &&
                           cache->rows_cached == 0;
    cache_sink into_cache(cursor, exception);
    cs_skip_sink past;
    a_cs_list_row row;
    int r = i_cs_ReadListRow(conn, status, cursor, room ? static_cast<cs_row_sink*>(&into_cache) : &past, false,
                             &row);
    if (r != CS_REQ_OK) {
        // The connection may be gone, and every cache with it.
        broken(cursor);
        return r;
    }
    if (row.kind == cs_row_kind::end) {
        *rows_end = 1;
        return CS_REQ_OK;
    }
    detail->record = row.record;
    if (row.kind == cs_row_kind::failed) {
        // The row did not come whole; the rest of the list went with it.
        *rows_end = 1;
        detail->failed = true;
        detail->passed = row.passed;
        return give_up(conn, status, cursor, rows_end, nullptr);
    }
    const bool ended = row.kind == cs_row_kind::last;
    if (ended) *rows_end = 1;
    // Rows of a prefetch past those it asked for: any row of the list may
    // be a copy or out of place, so none still waiting is kept; they come
    // again by their position.
    const bool counted = row.kind != cs_row_kind::last;
    if (of_prefetch && counted && cursor->prefetch_received >= cursor->prefetch_requested) {
        i_cs_RowCacheReleaseAll(cursor);
        return give_up(conn, status, cursor, rows_end, &detail->passed);
    }
    if (!room || into_cache.dropped()) {
        if (cache != nullptr && cache->columns != cursor->prefetched_columns) i_cs_RowCacheDiscard(cursor);
        return give_up(conn, status, cursor, rows_end, &detail->passed);
    }
    a_cmdseq_cached_row* slot = next_slot(cursor);
    // The end mark of a prefetch says what "row not found" says.
    slot->code = ended ? CS_WARN_ROW_NOT_FOUND : row.record.code;
    memcpy(slot->state, row.record.states[0], sizeof slot->state);
    if (row.kind != cs_row_kind::row) i_cs_RowCacheClearSlot(cursor);
    (void)i_cs_RowCacheCommit(cursor);
    *row_taken = 1;
    if (of_prefetch && counted && cursor->prefetch_received < UINT16_MAX) ++cursor->prefetch_received;
    switch (row.kind) {
        case cs_row_kind::gone:
            row_status_if_alone(cursor, status);
            return CS_REQ_ERROR;
        case cs_row_kind::last:
            row_status_if_alone(cursor, status);
            cursor->fetch_flags |= CS_FETCH_AT_END;
            return CS_REQ_WARNING;
        default:
            return CS_REQ_OK;
    }
}

int i_cs_ReadPrefetchReply(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor, a_cmdseq_status* status) {
    if (cursor == nullptr) return CS_REQ_OK;
    conn->streaming_cursor = nullptr;
    // A cursor closed meanwhile keeps nothing: its rows are read past.
    if (cursor->row_cache == nullptr && (cursor->state_flags & CS_CURSOR_OPEN) &&
        (cursor->prefetch_requested != 0 || cursor->prefetched_columns != 0))
        (void)i_cs_RowCacheCreate(cursor, cursor->prefetch_requested, cursor->prefetched_columns);
    int rows_end = 0;
    int r = CS_REQ_OK;
    while (!rows_end) {
        int taken = 0;
        r = i_cs_RowCacheReadRow(conn, status, cursor, &rows_end, &taken, 1);
        // A row given up took the rest of the list with it.
        if (r == CS_REQ_FAILED) r = CS_REQ_OK;
        if (!cs_reply_received(r)) break;
    }
    switch (r) {
        case CS_REQ_LOST:
        case CS_REQ_NO_MEMORY:
        case CS_REQ_INTERRUPTED:
        case CS_REQ_ENDED:
            return r;
        case CS_REQ_PROTOCOL: {
            prefetch_off(cursor);
            const int pres = SQLPresReSync(conn->session, 1);
            return pres == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, pres, status);
        }
        default:
            break;
    }
    r = i_cs_EndPrefetchReply(conn, status, cursor);
    return cs_reply_received(r) ? CS_REQ_OK : r;
}

int i_cs_EndPrefetchReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor) {
    i_cs_FreeCursorStatus(cursor);
    a_cmdseq_status local;
    i_cs_StatusInit(conn->env, &local, nullptr);
    // A protocol error leaves the rest of the message behind; prefetching
    // stops for the cursor.
    auto out_of_form = [&]() {
        prefetch_off(cursor);
        const int pres = SQLPresReSync(conn->session, 1);
        return pres == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, pres, status);
    };
    int r = i_cs_ReadReplyHeader(conn, &local);
    if (!cs_reply_received(r)) {
        // The connection's failure is the request's to report; a header out
        // of form is dropped whole, the records read of it too.
        if (r != CS_REQ_PROTOCOL) i_cs_StatusMerge(status, &local);
        i_cs_StatusFreeParms(&local);
        return r == CS_REQ_PROTOCOL ? out_of_form() : r;
    }
    const int32_t code = local.code;
    if (code == CS_WARN_ROW_NOT_FOUND && r == CS_REQ_WARNING && !(cursor->state_flags & CS_CURSOR_PREFETCH_BROKEN))
        cursor->fetch_flags |= CS_FETCH_END_PENDING;
    if (r == CS_REQ_ERROR) {
        prefetch_off(cursor);
        // Held until the application reaches it; without memory it is lost
        // and the fetch that would have met it asks the server again.
        auto* held = static_cast<a_cmdseq_status*>(ut_try_alloc(sizeof(a_cmdseq_status)));
        if (held != nullptr) {
            i_cs_StatusInit(conn->env, held, nullptr);
            i_cs_StatusMove(&local, held);
            cursor->deferred_error = held;
        }
    }
    i_cs_StatusFreeParms(&local);

    for (;;) {
        uint8_t slot = 0;
        uint32_t value = 0;
        int end = 0;
        r = i_cs_ReadNumberedValue(conn, status, &slot, &value, nullptr, &end);
        if (r == CS_REQ_PROTOCOL) return out_of_form();
        if (r != CS_REQ_OK) return r;
        if (end) break;
        if (slot == kSlotNoPrefetch && value != 0) cursor->fetch_flags |= CS_FETCH_NO_PREFETCH;
    }
    int pres = SQLPRES_OK;
    if (!SQLPresEndResponse(conn->session, &pres)) {
        if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, pres, status);
        i_cs_ProtocolErrorP(conn->attrib);
        return out_of_form();
    }
    if (cursor->prefetch_received == 0) prefetch_off(cursor);
    if (cursor->prefetch_received == cursor->prefetch_requested) cursor->state_flags |= CS_CURSOR_PREFETCH_COMPLETE;
    else cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_PREFETCH_COMPLETE);
    if (code == CS_ERR_CURSOR_NOT_OPEN) i_cs_RemoveCursor(conn, cursor);
    return CS_REQ_OK;
}
