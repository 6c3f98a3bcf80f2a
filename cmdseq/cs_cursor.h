// The protocol state of one cursor, and the connection's list of open
// cursors. The caller (the embedded-SQL cursor, the ODBC statement) embeds
// an a_cmdseq_cursor zeroed in its own record and copies the statement
// handle and the environment into it; everything else belongs to the
// request layer. What a cursor owns besides itself: its row cache
// (cs_row_cache.h, rows the server sent ahead), its column layout
// (cs_prefetch.h, what the server is asked to send per column), its result
// description (a bind set, cs_bindset.h) and an error held back from the
// end of a prefetch. The connection (cs_conn.h) lists the open cursors,
// the stale ones and the one whose prefetch reply is still arriving; the
// operations here keep those lists and the cursors' resources in step, and
// write the position notices that tell the server how far the client read
// in its cache.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_cmdseq_env;
struct a_cmdseq_status;
struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;
struct a_cmdseq_row_cache;
struct a_cmdseq_column;
class a_cmdseq_conn;

// Bits of a_cmdseq_cursor::fetch_flags.
constexpr uint8_t CS_FETCH_ROW_THROUGH = 0x01;      // the current row itself stays in the cache
constexpr uint8_t CS_FETCH_ALL_COLUMNS = 0x02;      // unbound columns are requested and cached too
constexpr uint8_t CS_FETCH_PREFETCH_ON = 0x04;      // prefetching is allowed
constexpr uint8_t CS_FETCH_NO_PREFETCH = 0x08;      // never prefetched
constexpr uint8_t CS_FETCH_NOTICE_PENDING = 0x10;   // a position notice precedes the next request
constexpr uint8_t CS_FETCH_DESCRIBE_PENDING = 0x20; // the output descriptions go again
constexpr uint8_t CS_FETCH_AT_END = 0x40;           // row not found after the cached rows
constexpr uint8_t CS_FETCH_END_PENDING = 0x80;      // the last prefetch ended the rows

// Bits of a_cmdseq_cursor::state_flags.
constexpr uint8_t CS_CURSOR_PREFETCH_BROKEN = 0x01;    // the last prefetch reply was abandoned
constexpr uint8_t CS_CURSOR_OPEN = 0x02;
constexpr uint8_t CS_CURSOR_PREFETCH_COMPLETE = 0x04;  // the last prefetch brought every row asked for
constexpr uint8_t CS_CURSOR_REBIND = 0x08;             // the output variables are attached again
constexpr uint8_t CS_CURSOR_BOUNDED_ROWS = 0x10;       // described_row_size is valid
constexpr uint8_t CS_CURSOR_FIRST_FETCH_PENDING = 0x20;
constexpr uint8_t CS_CURSOR_FIRST_PREFETCH = 0x40;     // the cache is not resized before a prefetch

// Cursor options as this layer reads them.
constexpr uint16_t CS_CURSOR_OPT_CLOSED_WITH_TRANSACTION = 0x0001;
constexpr uint16_t CS_CURSOR_OPT_NO_PREFETCH = 0x0004;
constexpr uint16_t CS_CURSOR_OPT_NO_FIRST_ROWS = 0x0004 | 0x0080 | 0x0100;
constexpr uint16_t CS_CURSOR_OPT_FORWARD_ONLY = 0x4000;

// The prefetch index of a column the server does not send.
constexpr int16_t CS_NOT_PREFETCHED = -1;

struct a_cmdseq_cursor {
    uint32_t statement;    // the server's handle of the prepared statement
    a_cmdseq_env* env;     // its prefetch budget pays for the row cache
    uint32_t handle;       // the server's cursor handle
    uint16_t described_stamp;     // change number last described (0: none)
    uint32_t overflow_per_row;    // bytes of fixed-type values above 14 bytes
    uint32_t row_estimate;        // bytes of one cached row, slot included
    int16_t cache_lead;           // 1: the first cached row follows the current row
    uint8_t fetch_flags;
    uint8_t state_flags;
    uint16_t rows_consumed;       // taken from the cache, not yet told to the server
    uint16_t prefetch_received;   // rows of the outstanding prefetch read so far
    uint16_t prefetch_requested;  // rows the outstanding prefetch asked for
    uint16_t prefetched_columns;  // values per prefetched row
    uint16_t result_columns;
    uint16_t columns_in_use;      // layout entries in use
    uint16_t described_columns;   // columns described to the server last time
    uint32_t described_row_size;  // valid with CS_CURSOR_BOUNDED_ROWS
    a_cmdseq_bind_set* description;  // owned
    a_cmdseq_row_cache* row_cache;   // owned; NULL: none
    a_cmdseq_column* columns;        // owned layout; NULL: none
    uint16_t options;
    a_cmdseq_status* deferred_error;  // owned; NULL: none
    // Entries the layout block holds (at least columns_in_use): every walk
    // over the layout stops here, whatever the counts above say.
    uint16_t column_entries;
};

// The layout columns in use that the layout block holds: where variables
// meet columns, this bounds the walk.
inline uint32_t cs_layout_columns(const a_cmdseq_cursor* cursor) {
    if (cursor->columns == nullptr) return 0;
    return cursor->columns_in_use < cursor->column_entries ? cursor->columns_in_use : cursor->column_entries;
}

// What a fetch asks for; filled by the caller, read by the fetch engine and
// the prefetch decision (cs_prefetch.h).
constexpr uint16_t CS_FETCH_REQ_ABSOLUTE = 0x0001;
constexpr uint16_t CS_FETCH_REQ_FROM_CACHE = 0x0002;
constexpr uint16_t CS_FETCH_REQ_NO_PREFETCH = 0x0008;
constexpr uint16_t CS_FETCH_REQ_OUTPUT = 0x0010;

struct a_cmdseq_fetch_req {
    a_cmdseq_cursor* cursor = nullptr;
    a_cmdseq_bind_set* output = nullptr;  // NULL: no output variables
    uint16_t position_key = 0;            // sent with a prefetch when key_valid is set
    int32_t key_valid = 0;
    int32_t offset = 0;        // relative, or absolute with CS_FETCH_REQ_ABSOLUTE
    uint16_t first_row = 0;    // the array row that takes the first row
    uint16_t rows = 0;         // rows wanted
    int32_t refresh = 0;       // the rows must come from the server
    uint16_t flags = 0;        // sent with the fetch item
    uint32_t out_position = 0;
    uint16_t out_rows = 0;
    uint32_t out_count = 0;
    uint8_t out_row_failed = 0;  // the fetch ended at a failing row: the one after the out_rows rows
    // Rows of the fetch's own reply after that row were read past: the
    // server's cursor stands beyond rows no one took.
    uint8_t out_rows_passed = 0;
};

// ---- The connection's cursor list ----

// The cursor whose prefetch reply is still arriving: 1 when set (NULL
// always clears), 0 when another cursor already streams.
int i_cs_SetStreamingCursor(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor);
// Pushes the cursor at the front of the list; false when memory is short.
[[nodiscard]] bool i_cs_AddCursor(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor);
// The cursor leaves the list (its reply dropped when it streams), is marked
// not open and gives up its resources.
void i_cs_RemoveCursor(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor);
// After a failed cursor request: a streaming cursor's reply is dropped; a
// cursor the server no longer knows (-180) is removed.
void i_cs_CursorRequestFailed(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor, const a_cmdseq_status* status);
// Removes the cursors the server closed: all of them with `all`, else those
// opened with CS_CURSOR_OPT_CLOSED_WITH_TRANSACTION; `current` (or none)
// stays.
void i_cs_CloseCursorsAfterReply(a_cmdseq_conn* conn, int all, a_cmdseq_cursor* current);
// Every listed cursor with a cache empties it and leaves the stale list.
void i_cs_DiscardAllRowCaches(a_cmdseq_conn* conn);
// The cursor's cached rows go (prefetching off while it had a cache); it is
// no longer at end.
void i_cs_EmptyRowCache(a_cmdseq_cursor* cursor);
// The rows fetched ahead go, so the next fetch asks the server (the
// cursor's bindings changed): an outstanding prefetch reply is ended first.
// Nothing else of the cursor changes. A request status.
[[nodiscard]] int i_cs_ClearPrefetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor);
// Ends the cursor's outstanding prefetch: it leaves the stale list and, when
// it streams, the rest of its reply is dropped. A request status.
[[nodiscard]] int i_cs_EndCursorResponse(a_cmdseq_cursor* cursor, a_cmdseq_conn* conn, a_cmdseq_status* status);
// Frees the row cache, the layout and the held error; the description goes
// to the connection as its spare when it has none, else is freed.
void i_cs_ReleaseCursorResources(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor);
void i_cs_FreeCursorStatus(a_cmdseq_cursor* cursor);

// Writes a position notice (item 37) for every listed cursor with one
// pending, or with `all` for every cursor that consumed rows; they travel
// with the next message. A request status; a NULL block uses a local one.
[[nodiscard]] int i_cs_FlushCursorNotices(a_cmdseq_conn* conn, a_cmdseq_status* status, int all);

// ---- Described stamps ----

// The set as described to the server for this cursor.
void i_cs_NoteDescribed(a_cmdseq_cursor* cursor, a_cmdseq_bind_set* set);
// 1 when the set changed since the cursor described it.
int i_cs_NeedsDescribe(const a_cmdseq_cursor* cursor, const a_cmdseq_bind_set* set);
void i_cs_ClearDescribedStamp(a_cmdseq_cursor* cursor);
