// The fetch engine and long-value reads: moving an open cursor (cs_cursor.h)
// by a relative or absolute offset and delivering one row or an array of
// rows into the caller's output variables, from the cursor's row cache
// (cs_row_cache.h) when the rows wanted are there and from the server when
// they are not; and reading one column of the current row in pieces (get
// data). The client and the server keep one idea of the cursor's position:
// rows taken from the cache travel as position notices in front of the next
// message, and a fetch item starts their count again. Each fetch also lets
// the prefetch decision (cs_prefetch.h) ask for rows ahead of need, and a
// prefetch reply still arriving is read as part of the fetch that needs it.
//
// Callers: the embedded-SQL fetch and get data, the ODBC driver.
#pragma once
#include <cstdint>

struct a_cmdseq_status;
struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;
struct a_cmdseq_cursor;
struct a_cmdseq_fetch_req;
struct a_cs_list_row;
struct a_cmdseq_value;
class a_cmdseq_conn;

// What one fetch has done so far.
struct a_cs_fetch_progress {
    int32_t offset = 0;        // still to move before the next row
    uint16_t first_row = 0;    // the array row that takes the first row
    uint16_t rows_done = 0;    // rows taken (a row error or the end row included)
    uint16_t rows_wanted = 0;
    bool rows_end = false;     // the reply's row list has ended
    bool warning = false;      // a row carried a warning
    bool end_row = false;      // a row said "row not found", or the list ended with a row error
    bool cache_gap = false;    // rows of the list were given up, not cached
    bool failed_row = false;   // the last row taken failed: it is no row delivered
    bool passed = false;       // rows of the fetch's own list after a failing row were read past
    uint16_t consumed_at_entry = 0;  // the cursor's rows consumed when the fetch began
};

// The code a row skipped in a prefetch reply carries when the rows ended.
constexpr int32_t CS_ROW_CODE_END_OF_ROWS = 0x80000;
// The server's code that stops a multi-row fetch served from the cache.
constexpr int32_t CS_CODE_STOP_CACHED_FETCH = 104;

// Numbered values of a fetch reply and of a get-data reply.
constexpr int CS_SLOT_FETCH_COUNT = 1;
constexpr int CS_SLOT_FETCH_LENGTH = 2;
constexpr int CS_SLOT_FETCH_POSITION = 5;

// Fetches into request->output (array rows first_row .. first_row + rows -
// 1), or only moves the cursor when there are no output variables, rows is
// 0 or the array has no rows. out_rows: rows delivered, never a failing row
// (any error code): an array over one reports the rows before it. A row
// that did not come whole (cs_row_list.h) fails the fetch at that row; a
// row error (-197) fails it at that row too, the rows after it waiting in
// the cache for the next fetch. The rows of a prefetch reply are taken in
// whole before any of them is delivered, so that a list that proves
// damaged has handed nothing over. Rows of the array that got nothing take
// indicator -1. A request status.
[[nodiscard]] int i_cs_Fetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request);

// ---- Parts of the above ----

// The fetch that delivers no values: moves the cursor, locally when the
// cache or the end of the rows answers it.
[[nodiscard]] int i_cs_FetchPosition(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request);
// Serves what it can of the progress from the cache. 0, 4 (a cached row
// error stopped it), 5, or 3 for a cached value out of form.
[[nodiscard]] int i_cs_FetchFromCache(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                                      a_cmdseq_bind_set* output, a_cs_fetch_progress* progress, int changed);
// Skips the cached rows before `offset` (counted in *skipped) and says
// whether the first cached row can go into the output variables as they
// now are.
bool i_cs_CacheUsable(a_cmdseq_cursor* cursor, a_cmdseq_bind_set* output, int changed, int32_t offset,
                      int32_t* skipped);
// The rows of a fetch's own reply into the array. A request status.
[[nodiscard]] int i_cs_ReadFetchRows(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                                     a_cmdseq_bind_set* output, a_cs_fetch_progress* progress);
// One row of the list into array row `row` (*out says what it was).
[[nodiscard]] int i_cs_ReadFetchRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                                    a_cmdseq_bind_set* output, uint16_t row, a_cs_list_row* out);
// The header and values 1, 5 and 17 of a fetch reply.
[[nodiscard]] int i_cs_ReadFetchReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request);
// Completes a fetch that needed no fetch request.
[[nodiscard]] int i_cs_EndCachedFetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request,
                                      a_cs_fetch_progress* progress, int cache_result);
// Out rows and the indicators of the array rows that got nothing; 4 with
// -181 when such a row has no indicator.
[[nodiscard]] int i_cs_FinishFetchRows(a_cmdseq_status* status, a_cmdseq_fetch_req* request,
                                       const a_cs_fetch_progress* progress);
// The variables of array rows [from, to) told they got nothing (indicator
// -1): true when one of them has no indicator to say it with.
bool i_cs_MarkRowsEmpty(a_cmdseq_bind_set* output, uint32_t from, uint32_t to);
// 4 with -181 in the block: a variable that got nothing has no indicator.
[[nodiscard]] int i_cs_FailNoIndicator(a_cmdseq_status* status);
// The output variables attached again to the layout columns they pair with.
void i_cs_ReattachOutput(a_cmdseq_cursor* cursor, a_cmdseq_bind_set* output);
// Item 35 with the offset, the rows still wanted and the flags.
[[nodiscard]] int i_cs_PutFetchItem(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_cursor* cursor,
                                    int32_t offset, uint16_t rows, uint16_t flags);
// Sends the fetch message, with a prefetch when `may_prefetch` and the
// decision says so (*prefetching: a prefetch part follows the reply).
[[nodiscard]] int i_cs_SendFetchMessage(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request,
                                        bool may_prefetch, bool* prefetching);
// After a fetch reply's values: the end of the rows, a failed reply, the
// prefetch switched on again, the end of the message unless a prefetch
// part follows.
[[nodiscard]] int i_cs_AfterFetchReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_fetch_req* request,
                                       bool failed, bool restart, bool prefetch_again, bool drop_cache);
// Rows taken from or skipped in the cache: the next message tells the
// server (saturating at the notice's width).
void i_cs_CountConsumed(a_cmdseq_cursor* cursor, int32_t rows);
// The end of a reply message read to its end. 0, or the failure.
[[nodiscard]] int i_cs_EndFetchResponse(a_cmdseq_conn* conn, a_cmdseq_status* status);
// Whether an execute reply named the cursor's handle as stale.
bool i_cs_CursorIsStale(const a_cmdseq_conn* conn, const a_cmdseq_cursor* cursor);

// ---- Long values ----

struct a_cmdseq_get_data_req {
    a_cmdseq_cursor* cursor = nullptr;
    uint16_t column = 0;                   // from 1
    uint32_t offset = 0;                   // byte offset of the piece in the value
    a_cmdseq_bind_entry* value = nullptr;  // receives the piece in row 0
    uint32_t out_count = 0;                // reply value 1: a count the server keeps, no byte count
    uint32_t out_length = 0;               // the value's full length
    a_cmdseq_bind_entry* second = nullptr; // receives a further value first, or none
};

// A piece of one column of the cursor's current row into request->value:
// from the cache when the current row is there whole, else from the
// server; then the cursor's prefetch is fitted to the column. A request
// status; 5 with 101 for a piece cut by the variable. A piece the server
// cut short of the variable with more to come is read on from where it
// stopped until the variable is full or the value ends (out_count then
// adds up every reply's value 1). A reply whose piece disagrees with the
// value's length (value 2: the offset and what the piece says is left must
// make it), or that brings no piece under a code that says data came, is
// damaged: 3, and out_count and out_length stay 0.
[[nodiscard]] int i_cs_GetData(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_get_data_req* request);
[[nodiscard]] int i_cs_GetDataFromServer(a_cmdseq_conn* conn, a_cmdseq_status* status,
                                         a_cmdseq_get_data_req* request);
// 1 when the cache does not hold the value (nothing done).
[[nodiscard]] int i_cs_GetDataFromCache(a_cmdseq_conn* conn, a_cmdseq_status* status,
                                        a_cmdseq_get_data_req* request);
[[nodiscard]] int i_cs_WriteGetDataItems(a_cmdseq_conn* conn, a_cmdseq_status* status,
                                         const a_cmdseq_get_data_req* request);
// The second variable's value and the piece, then the end item; *piece
// (when given) receives the piece's item as it was read (tag 0: none came).
[[nodiscard]] int i_cs_ReadGetDataValues(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_entry* value,
                                         a_cmdseq_bind_entry* second, a_cmdseq_value* piece = nullptr);
