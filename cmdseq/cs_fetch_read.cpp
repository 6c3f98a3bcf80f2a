// Reading a fetch reply (cs_fetch.h): its rows into the caller's array,
// or, in row-through mode, one row into the row cache and from there into
// the array; the rows of a prefetch reply still arriving, read as part of
// the fetch that needs them; the header and numbered values behind the
// rows. A row's status record decides whether it counts: "row not found"
// ends the rows, a row error (-197) is a row after which the list goes on
// (those rows wait in the cache), any other error abandons the list.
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
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"

namespace {

void broken(a_cmdseq_cursor* cursor) { cursor->state_flags |= CS_CURSOR_PREFETCH_BROKEN; }
void set_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags |= bits; }
void clear_fetch(a_cmdseq_cursor* cursor, uint8_t bits) { cursor->fetch_flags &= static_cast<uint8_t>(~bits); }
bool has_fetch(const a_cmdseq_cursor* cursor, uint8_t bits) { return (cursor->fetch_flags & bits) != 0; }

int protocol(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor) {
    broken(cursor);
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

int worst(int a, int b) {
    if (a == CS_REQ_ERROR || b == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (a == CS_REQ_WARNING || b == CS_REQ_WARNING) return CS_REQ_WARNING;
    return CS_REQ_OK;
}

// The status record a row-end item announces: *code (0 when none), and
// the record into the block unless it would hide an earlier error.
int row_record(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, const a_cs_reply_item& it,
               int32_t* code) {
    *code = 0;
    ut_reader in = cs_item_reader(it.length, it.data);
    uint8_t announced = 0;
    if (!in.u8(&announced)) return protocol(conn, cursor);
    if (announced == 0) return CS_REQ_OK;
    a_cs_error_record record;
    const int r = i_cs_ReadRowEndRecord(conn, status, &record);
    if (r != CS_REQ_OK) {
        broken(cursor);
        return r;
    }
    *code = record.code;
    if (status->code >= 0 || record.code < 0) {
        i_cs_StatusFreeParms(status);
        cs_store_error_record(status, record);
    }
    return CS_REQ_OK;
}

// A row of a prefetch reply read past: *code its record's code (kept out of
// the status block: the caller moved past that row); *rows_end when the
// list ended instead.
int skip_row(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, bool* rows_end, int32_t* code) {
    *code = 0;
    for (;;) {
        a_cs_reply_item it;
        int r = i_cs_GetReplyItem(conn, status, &it);
        if (r != CS_REQ_OK) return r;
        if (it.tag == CS_TAG_END) {
            *rows_end = true;
            return CS_REQ_OK;
        }
        if (it.tag == CS_TAG_ROW_END) {
            ut_reader in = cs_item_reader(it.length, it.data);
            uint8_t announced = 0;
            if (!in.u8(&announced)) return protocol(conn, cursor);
            if (announced == 0) return CS_REQ_OK;
            a_cs_error_record record;
            const int r = i_cs_ReadRowEndRecord(conn, status, &record);
            if (r == CS_REQ_OK) *code = record.code;
            return r;
        }
        int end = 0, row_end = 0;
        r = i_cs_SkipValueItem(conn, status, it, &end, &row_end, 1);
        if (r != CS_REQ_OK) return r;
    }
}

// A row-through fetch of one row: the row into the cache, where it stays as
// the current row, and from there into the array.
int read_through_cache(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                       a_cmdseq_bind_set* output, a_cs_fetch_progress* p, int from_prefetch) {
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
    int r = i_cs_RowCacheReadRow(conn, status, cursor, &end, &taken, from_prefetch);
    if (end) p->rows_end = true;
    if (r == CS_REQ_PROTOCOL) {
        clear_fetch(cursor, CS_FETCH_PREFETCH_ON);
        return r;
    }
    if (r == CS_REQ_FAILED) {
        // The row was given up with the rest of the list. A prefetch's row
        // comes again: the fetch asks the server for it. A fetch reply's
        // row is this fetch's: its error is reported at it, and a row the
        // cache had no memory for (its one row is let past the budget) ends
        // as any allocation failure does.
        if (from_prefetch) return CS_REQ_OK;
        const int32_t code = i_cs_RowCacheGivenUpRecord(cursor, status);
        if (code < 0) {
            ++p->rows_done;
            p->failed_row = true;
            return CS_REQ_ERROR;
        }
        if (code == 0) return i_cs_FailOutOfMemory(conn, status);
        i_cs_ProtocolErrorP(conn->attrib);
        return CS_REQ_PROTOCOL;
    }
    if (!cs_reply_received(r)) return r;
    if (!taken) return r;
    if (from_prefetch) i_cs_CountConsumed(cursor, 1);
    else if (!end) ++p->whole_rows;
    const int copied = i_cs_RowCacheCopyOut(cursor, status, output, static_cast<uint16_t>(p->first_row + p->rows_done));
    ++p->rows_done;
    if (copied == CS_REQ_ERROR) p->failed_row = true;
    if (copied == CS_REQ_WARNING) {
        p->warning = true;
        if (status->code == CS_WARN_ROW_NOT_FOUND) p->end_row = true;
    }
    return copied;
}

// A list that has brought every row asked for: its end item must follow.
// *rows_end then; a protocol error when another row comes instead (any row
// of the list may be the copy or the stray, so the caller keeps none that
// it still holds).
int past_asked(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, a_cs_fetch_progress* p) {
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) {
        broken(cursor);
        return r;
    }
    if (it.tag != CS_TAG_END) return protocol(conn, cursor);
    p->rows_end = true;
    return CS_REQ_OK;
}

// The rest of a row list read past after a failing row; *passed when a row
// was among it (the server's cursor went over rows no one took).
int read_past_rest(a_cmdseq_conn* conn, a_cmdseq_status* status, bool* passed) {
    *passed = false;
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    *passed = it.tag != CS_TAG_END;
    int end = 0;
    return i_cs_SkipRowList(conn, status, &it, &end);
}

// After a row error (-197) the rest of the reply's rows wait in the cache,
// as far as it has room; the block keeps the row's status, and the result
// is the row's error.
int keep_rest(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, a_cs_fetch_progress* p,
              int from_prefetch) {
    const int32_t code = status->code;
    char states[3][sizeof status->state];
    memcpy(states[0], status->state, sizeof status->state);
    memcpy(states[1], status->state_odbc3, sizeof status->state_odbc3);
    memcpy(states[2], status->state_odbc2, sizeof status->state_odbc2);
    const uint8_t was_broken = cursor->state_flags & CS_CURSOR_PREFETCH_BROKEN;
    cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_PREFETCH_BROKEN);
    int r = CS_REQ_OK;
    // The list was asked for so many rows; one more is a reply out of form.
    int32_t room = from_prefetch ? static_cast<int32_t>(cursor->prefetch_requested) - cursor->prefetch_received
                                 : static_cast<int32_t>(p->rows_wanted) - p->rows_done;
    // A fetch's own rows may find no cache yet.
    if (cursor->row_cache == nullptr && room > 0) (void)i_cs_RowCacheCreate(cursor, room, cursor->prefetched_columns);
    while (!p->rows_end) {
        if (room <= 0) {
            r = past_asked(conn, status, cursor, p);
            if (r != CS_REQ_OK) {
                i_cs_RowCacheReleaseAll(cursor);
                return r;
            }
            break;
        }
        const a_cmdseq_row_cache* cache = cursor->row_cache;
        if (cache == nullptr || cache->first_free == cache->capacity || cache->columns != cursor->prefetched_columns)
            break;
        int end = 0, taken = 0;
        r = i_cs_RowCacheReadRow(conn, status, cursor, &end, &taken, from_prefetch);
        if (end) p->rows_end = true;
        if (taken) --room;
        // A status in place of the values ends the list.
        if (taken && !end && !from_prefetch) ++p->whole_rows;
        if (!cs_reply_received(r)) break;
        r = CS_REQ_OK;
    }
    if (r != CS_REQ_OK && r != CS_REQ_FAILED) return r;
    status->code = code;
    memcpy(status->state, states[0], sizeof status->state);
    memcpy(status->state_odbc3, states[1], sizeof status->state_odbc3);
    memcpy(status->state_odbc2, states[2], sizeof status->state_odbc2);
    if (cursor->row_cache != nullptr && cursor->row_cache->rows_cached > 0) {
        cursor->cache_lead = 1;
        clear_fetch(cursor, CS_FETCH_ROW_THROUGH);
    }
    if (!p->rows_end) {
        broken(cursor);
        bool passed = false;
        r = read_past_rest(conn, status, &passed);
        if (r != CS_REQ_OK) return r;
        p->rows_end = true;
        if (!from_prefetch) p->passed = passed;
    }
    p->cache_gap = (cursor->state_flags & CS_CURSOR_PREFETCH_BROKEN) != 0;
    // The fetch then lets go of the rows it kept: they too are passed.
    if (p->cache_gap && !from_prefetch) p->passed = true;
    cursor->state_flags |= was_broken;
    return CS_REQ_ERROR;
}

// An item 132 in place of a row's values (`no_values`) or among them: the
// row ended early.
int early_end(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, const a_cs_reply_item& it,
              bool no_values, int* rows_end, int* row_taken, int32_t* row_code) {
    int32_t code = 0;
    int r = row_record(conn, status, cursor, it, &code);
    if (r != CS_REQ_OK) return r;
    *row_code = code;
    // A row whose values stop part way is no row the server meant: none of
    // its status records says what the values left out were.
    if (!no_values) return protocol(conn, cursor);
    if (code == CS_WARN_ROW_NOT_FOUND) {
        set_fetch(cursor, CS_FETCH_AT_END);
        a_cs_reply_item next;
        r = i_cs_GetReplyItem(conn, status, &next);
        if (r != CS_REQ_OK) {
            broken(cursor);
            return r;
        }
        if (next.tag != CS_TAG_END) return protocol(conn, cursor);
        *rows_end = 1;
        *row_taken = 1;
        return CS_REQ_WARNING;
    }
    // A row without values or a reason is out of form.
    if (code == 0) return protocol(conn, cursor);
    *row_taken = 1;
    if (code == CS_ERR_ROW_ERROR) return CS_REQ_ERROR;
    // A warning alone is the row: reported at its place, no values with
    // it, and the rows after it come on.
    if (code > 0) {
        *row_taken = 2;
        return CS_REQ_WARNING;
    }
    // The failing row is the fetch's current row whether its prefetch or
    // its own reply brought it; the rest of the list is read past.
    broken(cursor);
    bool passed = false;
    r = read_past_rest(conn, status, &passed);
    if (r != CS_REQ_OK) return r;
    *rows_end = passed ? 2 : 1;
    return CS_REQ_ERROR;
}

}  // namespace

int i_cs_ReadFetchRows(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                       a_cmdseq_bind_set* output, a_cs_fetch_progress* p, int from_prefetch) {
    // Rows of the prefetch before the one wanted are passed over.
    while (from_prefetch && !p->rows_end && p->offset > 1) {
        int32_t code = 0;
        const int r = skip_row(conn, status, cursor, &p->rows_end, &code);
        if (r != CS_REQ_OK) {
            broken(cursor);
            return r;
        }
        if (p->rows_end) break;
        if (code == CS_ROW_CODE_END_OF_ROWS) {
            // The row stands where the end is: reaching it moves past the last row.
            i_cs_CountConsumed(cursor, 1);
            set_fetch(cursor, CS_FETCH_AT_END);
            p->end_row = p->warning = true;
            status->code = 0;
            i_cs_SetStatusCode(status, CS_WARN_ROW_NOT_FOUND);
            return CS_REQ_WARNING;
        }
        --p->offset;
        i_cs_CountConsumed(cursor, 1);
        if (cursor->prefetch_received < UINT16_MAX) ++cursor->prefetch_received;
        // A row past the last one: the cursor stands beyond the end.
        if (code == CS_WARN_ROW_NOT_FOUND) set_fetch(cursor, CS_FETCH_AT_END);
    }
    if (p->rows_end) return CS_REQ_OK;

    if (has_fetch(cursor, CS_FETCH_ROW_THROUGH) && cursor->row_cache == nullptr) {
        const uint32_t rows =
            cursor->prefetch_requested == 0 || has_fetch(cursor, CS_FETCH_NO_PREFETCH) ? 1 : cursor->prefetch_requested;
        (void)i_cs_RowCacheCreate(cursor, rows, cursor->prefetched_columns);
    }
    if (p->rows_wanted == 1 && has_fetch(cursor, CS_FETCH_ROW_THROUGH) && cursor->row_cache != nullptr &&
        cursor->row_cache->capacity > 0) {
        const int r = read_through_cache(conn, status, cursor, output, p, from_prefetch);
        if (r != CS_REQ_FAILED) return r;
    }

    clear_fetch(cursor, CS_FETCH_ROW_THROUGH);
    cursor->cache_lead = 1;
    int result = CS_REQ_OK;
    while (!p->rows_end && p->rows_done < p->rows_wanted) {
        if (from_prefetch && cursor->prefetch_received >= cursor->prefetch_requested) {
            const int r = past_asked(conn, status, cursor, p);
            if (r != CS_REQ_OK) return r;
            break;
        }
        int end = 0, taken = 0, whole = 0;
        int32_t code = 0;
        const int r = i_cs_ReadFetchRow(conn, status, cursor, output,
                                        static_cast<uint16_t>(p->first_row + p->rows_done), &end, &taken, &code,
                                        from_prefetch, &whole);
        if (whole && !from_prefetch) ++p->whole_rows;
        if (end) p->rows_end = true;
        // A failing row's rest of the fetch's own list read past.
        if (end == 2 && !from_prefetch) p->passed = true;
        if (taken) {
            if (from_prefetch) {
                i_cs_CountConsumed(cursor, 1);
                if (cursor->prefetch_received < UINT16_MAX) ++cursor->prefetch_received;
            }
            ++p->rows_done;
            i_cs_FreeCursorStatus(cursor);
        }
        if (r == CS_REQ_WARNING) {
            p->warning = true;
            if (code == CS_WARN_ROW_NOT_FOUND) p->end_row = true;
            result = CS_REQ_WARNING;
            // A row of a warning alone ends what this call delivers, its
            // variables told they got nothing. From a prefetch the rows
            // after it wait in the prefetch still arriving. A fetch's own
            // list ends there: only a row error lets a list go on past a
            // row without values, so a row after it is a reply out of form.
            if (taken == 2) {
                p->failed_row = true;
                if (from_prefetch) return CS_REQ_WARNING;
                if (!p->rows_end) {
                    const int ended = past_asked(conn, status, cursor, p);
                    if (ended != CS_REQ_OK) return ended;
                }
                break;
            }
        } else if (r == CS_REQ_ERROR) {
            p->failed_row = taken != 0;
            result = CS_REQ_ERROR;
            break;
        } else if (r != CS_REQ_OK) {
            broken(cursor);
            return r;
        }
    }
    if (result != CS_REQ_ERROR) return result;
    if (status->code == CS_ERR_ROW_ERROR) return keep_rest(conn, status, cursor, p, from_prefetch);
    // Any other row error abandons the rest of the list, so the reply's
    // header is still read where it lies.
    if (!p->rows_end) {
        broken(cursor);
        bool passed = false;
        const int r = read_past_rest(conn, status, &passed);
        if (r != CS_REQ_OK) return r;
        p->rows_end = true;
        p->cache_gap = true;
        if (!from_prefetch) p->passed = passed;
    }
    return CS_REQ_ERROR;
}

int i_cs_ReadFetchRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                      a_cmdseq_bind_set* output, uint16_t row, int* rows_end, int* row_taken, int32_t* row_code,
                      int from_prefetch, int* with_values) {
    *rows_end = 0;
    *row_taken = 0;
    *row_code = 0;
    *with_values = 0;
    const uint32_t columns = cs_layout_columns(cursor);
    bool first = true;
    int result = CS_REQ_OK;
    a_cs_reply_item it;
    for (uint32_t i = 0; i < columns; ++i) {
        const a_cmdseq_column& column = cursor->columns[i];
        if (column.prefetch_index == CS_NOT_PREFETCHED) continue;
        int r = i_cs_GetReplyItem(conn, status, &it);
        if (r != CS_REQ_OK) {
            broken(cursor);
            return r;
        }
        if (it.tag == CS_TAG_END) {
            if (!first) return protocol(conn, cursor);
            *rows_end = 1;
            return CS_REQ_OK;
        }
        const bool first_item = first;
        first = false;
        if (it.tag == CS_TAG_ROW_END) {
            const bool no_values = first_item;
            r = early_end(conn, status, cursor, it, no_values, rows_end, row_taken, row_code);
            // The row's variables got nothing: they say so.
            if (r == CS_REQ_WARNING && *row_code != CS_WARN_ROW_NOT_FOUND && output != nullptr &&
                i_cs_MarkRowsEmpty(output, row, row + 1))
                return i_cs_FailNoIndicator(status);
            return r;
        }
        a_cmdseq_bind_entry* entry = column.bound;
        if (entry != nullptr && output != nullptr && row < output->rows && entry->row(row)->data != nullptr) {
            // The server was asked for the column's prefetch length.
            r = i_cs_ReadValueItem(conn, status, entry, row, i_cs_DescribedLength(entry->type, column.prefetch_length),
                                   it);
        } else {
            int end = 0, row_end = 0;
            r = i_cs_SkipValueItem(conn, status, it, &end, &row_end, 1);
        }
        if (!cs_reply_received(r)) {
            broken(cursor);
            return r;
        }
        result = worst(result, r);
    }
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) {
        broken(cursor);
        return r;
    }
    if (first && it.tag == CS_TAG_END) {
        *rows_end = 1;
        return CS_REQ_OK;
    }
    if (it.tag != CS_TAG_ROW_END) return protocol(conn, cursor);
    int32_t code = 0;
    r = row_record(conn, status, cursor, it, &code);
    if (r != CS_REQ_OK) return r;
    *row_code = code;
    *with_values = 1;
    if (code < 0) {
        if (code == CS_ERR_ROW_ERROR) *row_taken = 1;
        return CS_REQ_ERROR;
    }
    *row_taken = 1;
    if (code == CS_WARN_ROW_NOT_FOUND) set_fetch(cursor, CS_FETCH_AT_END);
    if (code > 0) return result == CS_REQ_ERROR ? result : CS_REQ_WARNING;
    return result;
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
