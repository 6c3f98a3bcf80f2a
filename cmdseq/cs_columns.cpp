// A cursor's column layout (cs_prefetch.h): which result columns the server
// sends with each row and in what form, the output descriptions that tell
// it so (only for the columns that changed), and the estimate of a cached
// row's bytes that the prefetch decision works with. The layout entry of a
// column and the output variable that receives it are paired by position;
// a walk over both stops at the shorter of the two.
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"
#include "utils/ut_reader.h"

namespace {

// A value of at most this many bytes sits in the cache slot itself.
constexpr uint32_t kInlineBytes = CS_CACHE_INLINE_MAX;
// The cap of a value's estimate when the description gives a fixed type.
constexpr uint64_t kFixedDescribedCap = 20;
// A cache given up on reshaping shrinks by a quarter a step, down to this.
constexpr uint32_t kFewestReshapeRows = 10;

bool fixed_length(int16_t type) { return !i_cs_IsVariableType(type); }
bool unbounded(int16_t type) { return type == CS_HOST_LONG_CHAR || type == CS_HOST_LONG_BINARY; }

// Clamps where a plain cast would wrap: 5,000,000,000 becomes 4,294,967,295 rather than
// 705,032,704, so a huge estimate can't pass for a small one.
uint32_t saturate32(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

// Flags the column only when the length differs. i_cs_SendOutputDescriptions tests that flag, so
// binding again with the same length does not by itself cause a new description.
void set_prefetch_length(a_cmdseq_column& column, uint32_t length) {
    if (column.prefetch_length == length) return;
    column.prefetch_length = length;
    column.flags |= CS_COLUMN_CHANGED;
}

// A column that had a nonzero length is flagged as changed by the drop to 0, so the server is told
// to stop sending it. One already at 0 raises no new flag.
void not_requested(a_cmdseq_column& column) {
    column.prefetch_index = CS_NOT_PREFETCHED;
    set_prefetch_length(column, 0);
}

// Copies the variable's form without flagging a change. For a bound column,
// i_cs_SendOutputDescriptions notices a new form through the variable's own change stamp.
void take_form(a_cmdseq_column& column, const a_cmdseq_bind_entry* variable) {
    column.type = variable->type;
    column.subtype = variable->qualifier;
    column.precision = variable->precision;
    column.scale = variable->scale;
    column.length = variable->length;
}

bool has_bookmark(const a_cmdseq_bind_set* output) {
    for (const a_cmdseq_bind_entry* e = output != nullptr ? output->first : nullptr; e != nullptr; e = e->next)
        if (e->type == CS_HOST_BOOKMARK) return true;
    return false;
}

// Whether an unbound column is worth its bytes in every cached row: a
// small or fixed-size value, by the variable's form or the description's.
bool worth_requesting(const a_cmdseq_cursor* cursor, const a_cmdseq_bind_entry* variable,
                      const a_cmdseq_bind_entry* described) {
    if (!(cursor->fetch_flags & CS_FETCH_ALL_COLUMNS)) return false;
    if (i_cs_ValueTag(variable->type, variable->qualifier) == CS_NO_VALUE_TAG) return false;
    // Without an environment the budget is 0, and no length is below 0, so only fixed-size types
    // can still qualify.
    const uint32_t budget = cursor->env != nullptr ? cursor->env->prefetch_budget : 0;
    // With a budget of 600,000 bytes, a variable shorter than 10,000 bytes qualifies here whatever
    // the description says.
    if (fixed_length(variable->type) || variable->length < budget / 60) return true;
    // A long variable is still accepted when the whole described row is small: under 60,000 bytes
    // for the same budget of 600,000.
    if ((cursor->state_flags & CS_CURSOR_BOUNDED_ROWS) && cursor->described_row_size < budget / 10) return true;
    if (described == nullptr) return false;
    // Last chance for a large buffer: the column behind it may itself be fixed-size or short, so
    // the values sent would be small.
    return fixed_length(described->type) || (!unbounded(described->type) && described->length < budget / 60);
}

// Bytes a cached value of the column is taken to hold.
uint64_t value_estimate(const a_cmdseq_column& column, const a_cmdseq_bind_entry* described) {
    // Goes by the type that take_form copied from the variable, not by the column's type on the
    // server; the description serves only to lower the estimate of the types with a length.
    switch (column.type) {
        case CS_HOST_BOOKMARK:
        case CS_HOST_UINT:
        case CS_HOST_INT:
        case CS_HOST_REAL:
        case CS_HOST_FLOAT: return 4;
        case CS_HOST_USMALLINT:
        case CS_HOST_SMALLINT: return 2;
        case CS_HOST_UBIGINT:
        case CS_HOST_BIGINT:
        case CS_HOST_DOUBLE: return 8;
        case CS_HOST_DATETIME: return CS_DATETIME_WIRE;
        case CS_HOST_BIT:
        case CS_HOST_TINYINT: return 1;
        case CS_HOST_CHARZ:
        case CS_HOST_LONG_BINARY:
        case CS_HOST_BINARY:
        case CS_HOST_LONG_CHAR:
        case CS_HOST_CHAR:
        case CS_HOST_NUMERIC:
        case CS_HOST_DECIMAL:
        case CS_HOST_STRING:
        case CS_HOST_VARBINARY: {
            uint64_t size = column.prefetch_length;
            if (described == nullptr) return size;
            // A fixed-size value needs few bytes even in a large buffer: a 200-byte variable on
            // such a column counts as 20, a 12-byte one as 12.
            if (fixed_length(described->type)) return size < kFixedDescribedCap ? size : kFixedDescribedCap;
            if (unbounded(described->type)) return size;
            // Allows two bytes for each described one, but never more than the buffer: a described
            // length of 30 with a 100-byte variable gives 60. The 64-bit factor keeps the doubling
            // from overflowing.
            const uint64_t twice = 2ull * described->length;
            return size < twice ? size : twice;
        }
        default: return 0;
    }
}

// Reserves a two-byte item on the session and then fills it in place, low byte first. The callers'
// indexes stay below 16-bit column counts, so the cast loses nothing.
int put_column_index(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t index) {
    constexpr size_t kSize = 2;
    uint8_t* out = nullptr;
    int r = SQLPresPutItem(conn->session, CS_TAG_OUTPUT_INDEX, &out, kSize, 0);
    if (r == SQLPRES_OK) {
        ut_writer w(out, kSize);
        if (!w.u16le(static_cast<uint16_t>(index))) r = SQLPRES_ERROR;
    }
    return r == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, r, status);
}

int put_tag(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t tag) {
    const int r = SQLPresPutTag(conn->session, tag, 0);
    return r == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, r, status);
}

// The index followed by the no-description tag, with no form after it, is how a column is marked
// as not to be sent.
int put_not_wanted(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t index) {
    const int r = put_column_index(conn, status, index);
    return r == CS_REQ_OK ? put_tag(conn, status, CS_TAG_NO_DESCRIPTION) : r;
}

int put_header(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_cursor* cursor) {
    const int r = i_cs_PutHandleItem(conn->session, CS_TAG_OUTPUT_HEADER, cursor->handle, 0);
    return r == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, r, status);
}

}  // namespace

// Reshapes an existing row cache to the new number of prefetched columns, giving up rows until it
// fits. A capacity of 100 is tried as 100, 75, 56, 42, 31, 23, 17 and 12; the next step, 9, is
// below the floor and ends the loop.
void i_cs_FitRowCache(a_cmdseq_cursor* cursor) {
    a_cmdseq_row_cache* cache = cursor->row_cache;
    if (cache == nullptr || cache->columns == cursor->prefetched_columns) return;
    uint32_t rows = cache->capacity;
    uint32_t tried = rows;
    for (;;) {
        // Remembers the size being tried, because rows has already been lowered when the loop ends
        // at the floor.
        tried = rows;
        if (i_cs_RowCacheSize(cursor, rows, cursor->prefetched_columns)) break;
        rows = static_cast<uint32_t>(static_cast<float>(rows) * 0.75f);
        if (rows < kFewestReshapeRows) break;
    }
    // Reads the cache from the cursor again rather than through the pointer taken before the
    // resizing. If its capacity is not the last size tried, the cache is dropped and prefetching
    // is switched off with it.
    if (cursor->row_cache == nullptr || cursor->row_cache->capacity != tried) {
        i_cs_RowCacheDiscard(cursor);
        cursor->fetch_flags &= static_cast<uint8_t>(~CS_FETCH_PREFETCH_ON);
    }
}

// Makes a fresh layout with room for the larger of the columns in use and the described ones: 3 in
// use and 5 described give 5 entries. The old layout's contents are not carried over, so
// i_cs_BindColumns has to fill it again.
int i_cs_AllocColumns(a_cmdseq_cursor* cursor) {
    uint32_t entries = cursor->columns_in_use;
    if (cursor->description != nullptr && cursor->description->count > entries)
        entries = cursor->description->count;
    // The count is kept in 16 bits; without the cap the cast below would wrap.
    if (entries > UINT16_MAX) entries = UINT16_MAX;
    ut_free(cursor->columns);
    // Cleared before the allocation, so that running out of memory leaves a cursor with no layout
    // and 0 entries, not a pointer to freed memory.
    cursor->columns = nullptr;
    cursor->column_entries = 0;
    // One entry at least, so that a layout exists for a cursor without columns.
    const size_t room = entries != 0 ? entries : 1;
    auto* layout = static_cast<a_cmdseq_column*>(ut_try_alloc(room * sizeof(a_cmdseq_column)));
    if (layout == nullptr) return CS_REQ_NO_MEMORY;
    for (size_t i = 0; i < room; ++i) {
        layout[i] = a_cmdseq_column{};
        layout[i].prefetch_index = CS_NOT_PREFETCHED;
        // Starts as changed, so the first description sent covers each column the walk reaches.
        layout[i].flags = CS_COLUMN_CHANGED;
    }
    cursor->columns = layout;
    // Stores the true count, so the lone entry made for a cursor without columns is still counted
    // as 0.
    cursor->column_entries = static_cast<uint16_t>(entries);
    return CS_REQ_OK;
}

// Rebuilds the layout from the output variables, then the row estimate, then the cache's shape.
// The order matters: the estimate reads the lengths and indexes set in the walk, and
// i_cs_FitRowCache compares the cache with the new prefetched_columns.
int i_cs_BindColumns(a_cmdseq_cursor* cursor, a_cmdseq_bind_set* output) {
    uint32_t in_use = cursor->result_columns;
    // A bookmark variable takes a column of its own, where there is room for one.
    if (has_bookmark(output) && in_use < UINT16_MAX) ++in_use;
    // A layout for another number of columns can't be kept, because entries and variables are
    // paired by position. Dropping it here makes the next step allocate a new one.
    if (cursor->columns != nullptr && in_use != cursor->columns_in_use) {
        ut_free(cursor->columns);
        cursor->columns = nullptr;
        cursor->column_entries = 0;
    }
    cursor->columns_in_use = static_cast<uint16_t>(in_use);
    if (cursor->columns == nullptr) {
        // The new entries have not been described to the server yet, so a description is due
        // before they can be relied on.
        cursor->fetch_flags |= CS_FETCH_DESCRIBE_PENDING;
        const int r = i_cs_AllocColumns(cursor);
        if (r != CS_REQ_OK) return r;
    }

    const uint32_t columns = cs_layout_columns(cursor);
    a_cmdseq_bind_entry* variable = output != nullptr ? output->first : nullptr;
    const a_cmdseq_bind_entry* described = cursor->description != nullptr ? cursor->description->first : nullptr;
    // Numbers only the requested columns, without gaps: bound, unwanted, bound gives indexes 0,
    // none, 1. The final value is thus also the number of prefetched columns.
    uint32_t next_index = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        a_cmdseq_column& column = cursor->columns[i];
        if (variable == nullptr) {
            // No variable says what to do with the column: nothing is sent.
            column.flags &= static_cast<uint8_t>(~CS_COLUMN_BOUND);
            column.bound = nullptr;
            not_requested(column);
            continue;
        }
        take_form(column, variable);
        // A variable whose first row has no data address gives the column a form but no place to
        // put the value, so the column counts as unbound.
        if (variable->row(0)->data != nullptr) {
            column.flags |= CS_COLUMN_BOUND;
            set_prefetch_length(column, variable->length);
            column.prefetch_index = static_cast<int16_t>(next_index++);
            column.bound = variable;
        } else {
            column.flags &= static_cast<uint8_t>(~CS_COLUMN_BOUND);
            column.bound = nullptr;
            // An unbound column can still be sent and cached, which lets its value be had later
            // from the cached row. It takes its index from the same sequence as the bound ones.
            if (worth_requesting(cursor, variable, described)) {
                column.prefetch_index = static_cast<int16_t>(next_index++);
                set_prefetch_length(column, variable->length);
            } else {
                not_requested(column);
            }
        }
        variable = variable->next;
        if (described != nullptr) described = described->next;
    }
    // The layout now reflects the variables, so both requests for a new binding are cleared. A
    // failed allocation returns earlier and leaves them set.
    if (output != nullptr) output->flags &= static_cast<uint8_t>(~CS_BIND_ROWS_CHANGED);
    cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_REBIND);
    cursor->prefetched_columns = static_cast<uint16_t>(next_index);

    i_cs_EstimateRowSize(cursor);
    const a_cmdseq_env* env = cursor->env;
    // Signed 64-bit arithmetic lets the result go negative when more is in use than the budget
    // allows; unsigned, it would wrap and look like plenty of room.
    const int64_t unused =
        env != nullptr ? static_cast<int64_t>(env->prefetch_budget) - static_cast<int64_t>(env->prefetch_in_use) : 0;
    // Prefetching needs room for at least three rows: an estimate of 4,000 bytes wants 12,000
    // unused, and with 11,999 the cache is given up.
    if (unused < 3 * static_cast<int64_t>(cursor->row_estimate)) {
        i_cs_RowCacheDiscard(cursor);
        cursor->fetch_flags &= static_cast<uint8_t>(~CS_FETCH_PREFETCH_ON);
    }
    i_cs_FitRowCache(cursor);
    return CS_REQ_OK;
}

// Adds up the requested columns' values and then the fixed slot part. It keeps two figures:
// row_estimate for the whole row, and overflow_per_row for the fixed-size values too large for the
// slot itself.
void i_cs_EstimateRowSize(a_cmdseq_cursor* cursor) {
    uint64_t overflow = 0;
    uint64_t row = 0;
    const uint32_t columns = cs_layout_columns(cursor);
    const a_cmdseq_bind_entry* described = cursor->description != nullptr ? cursor->description->first : nullptr;
    // The description advances in the loop header so that a skipped column moves it too; otherwise
    // later columns would be paired with the wrong description.
    for (uint32_t i = 0; i < columns; ++i, described = described != nullptr ? described->next : nullptr) {
        const a_cmdseq_column& column = cursor->columns[i];
        if (column.prefetch_index == CS_NOT_PREFETCHED) continue;
        const uint64_t size = value_estimate(column, described);
        // A value of variable type counts in the row but not in the overflow. A fixed-size one
        // that fits in its slot adds nothing, as the slot size added at the end already covers it.
        if (i_cs_IsVariableType(column.type)) {
            row += size;
        } else if (size > kInlineBytes) {
            overflow += size;
            row += size;
        }
    }
    if (cursor->state_flags & CS_CURSOR_BOUNDED_ROWS) {
        // Keeps large buffers from inflating the estimate when the row size is bounded: a
        // described size of 100 with 4 columns gives (100 + 40) * 2 + 100 = 380 bytes at most.
        const uint64_t cap = (static_cast<uint64_t>(cursor->described_row_size) + 10ull * cursor->columns_in_use) * 2 + 100;
        if (row > cap) row = cap;
    }
    cursor->overflow_per_row = saturate32(overflow);
    // The slot size is added after the cap, so the cap limits only the values and never the slots
    // they hang from.
    cursor->row_estimate = saturate32(cs_cache_slot_size(cursor->columns_in_use) + row);
}

// Writes a header naming the cursor, an index and a description or no-description tag for each
// changed column, the columns that have gone, and an end tag. A failed put returns at once,
// leaving the pending flag and the described count as they were.
int i_cs_SendOutputDescriptions(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                                a_cmdseq_bind_set* output) {
    int r = put_header(conn, status, cursor);
    if (r != CS_REQ_OK) return r;
    const uint32_t columns = cs_layout_columns(cursor);
    for (uint32_t i = 0; i < columns; ++i) {
        a_cmdseq_column& column = cursor->columns[i];
        // Two sources of change: the variable was altered after the last description, or the
        // layout entry itself was flagged. Unchanged columns are left out of the message
        // altogether.
        const bool changed = (column.bound != nullptr && column.bound->change > cursor->described_stamp) ||
                             (column.flags & CS_COLUMN_CHANGED);
        if (!changed) continue;
        r = put_column_index(conn, status, i);
        if (r != CS_REQ_OK) return r;
        const bool bound = (column.flags & CS_COLUMN_BOUND) != 0;
        // The second test covers an unbound column that got an index while all columns were being
        // fetched, after that flag has been switched off.
        if (column.prefetch_index == CS_NOT_PREFETCHED || (!bound && !(cursor->fetch_flags & CS_FETCH_ALL_COLUMNS))) {
            r = put_tag(conn, status, CS_TAG_NO_DESCRIPTION);
        } else if (bound && column.bound != nullptr) {
            const a_cmdseq_bind_entry* v = column.bound;
            // The form is taken from the variable itself, which may have changed since the layout
            // copied it; the length is the one the layout settled on.
            r = i_cs_PutDescription(conn, status, v->type, v->qualifier, v->precision, v->scale,
                                    column.prefetch_length);
        } else {
            r = i_cs_PutDescription(conn, status, column.type, column.subtype, column.precision, column.scale,
                                    column.prefetch_length);
        }
        if (r != CS_REQ_OK) return r;
        // Cleared only after the column's items were put, so a column whose put failed stays
        // flagged.
        column.flags &= static_cast<uint8_t>(~CS_COLUMN_CHANGED);
    }
    // Columns described last time that no longer exist.
    for (uint32_t i = cursor->columns_in_use; i < cursor->described_columns; ++i) {
        // If 5 columns were described last time and 3 are in use now, indexes 3 and 4 are sent as
        // not wanted.
        r = put_not_wanted(conn, status, i);
        if (r != CS_REQ_OK) return r;
    }
    cursor->described_columns = cursor->columns_in_use;
    if (output != nullptr) i_cs_NoteDescribed(cursor, output);
    cursor->fetch_flags &= static_cast<uint8_t>(~CS_FETCH_DESCRIBE_PENDING);
    return put_tag(conn, status, CS_TAG_END);
}

// Tells the server to send none of the cursor's columns, changed or not, and arranges for a full
// description to follow later. The layout's indexes and lengths are kept for that.
int i_cs_DescribeUnbound(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor) {
    int r = put_header(conn, status, cursor);
    if (r != CS_REQ_OK) return r;
    // The layout may have fewer entries than there are columns in use, so its own count guards the
    // access to the flags below.
    const uint32_t layout = cs_layout_columns(cursor);
    for (uint32_t i = 0; i < cursor->columns_in_use; ++i) {
        r = put_not_wanted(conn, status, i);
        if (r != CS_REQ_OK) return r;
        // Described as not wanted: the next description must say otherwise.
        if (i < layout && !(cursor->columns[i].flags & CS_COLUMN_BOUND)) cursor->columns[i].flags |= CS_COLUMN_CHANGED;
    }
    // Bound columns were not flagged in the loop; whether they are described again hangs on this
    // stamp, which i_cs_SendOutputDescriptions compares with each variable's change.
    i_cs_ClearDescribedStamp(cursor);
    // Stays set until i_cs_SendOutputDescriptions has put its descriptions, as what the server was
    // just told no longer matches the layout.
    cursor->fetch_flags |= CS_FETCH_DESCRIBE_PENDING;
    return put_tag(conn, status, CS_TAG_END);
}
