// Cursor requests on a connected client connection: opening a cursor on a
// prepared statement (alone, or with a first block of rows that the server
// sends behind the open reply), closing it at once or with the next request,
// putting rows through an insert cursor, the query plan, describing the
// cursor's result or input, positioned update and delete, and moving on to
// the next result set. Fetching is the fetch engine's; the cursor record,
// its list on the connection and what it owns are cs_cursor.h, its rows
// ahead cs_row_cache.h and cs_prefetch.h.
//
// Every request but open works on a cursor that is open (state flag open):
// on any other it records -180 and sends nothing. A cursor enters the
// connection's list only when an open succeeds, and leaves it by close, by
// the server's word (-180, reply flags, the cursor check) or when the
// connection is lost; whatever it owns goes with it. Each request record
// below is filled by the caller and read back after the call; out fields
// are named after the reply's numbered values they take.
#pragma once
#include <cstdint>

struct a_cmdseq_status;
struct a_cmdseq_bind_set;
struct a_cmdseq_bind_entry;
struct a_cmdseq_cursor;
class a_cmdseq_conn;

// The handle an open with first rows sends in place of the cursor's: the
// cursor this same request opens.
constexpr uint32_t CS_CURSOR_IN_REQUEST = 0xFFFFFFFFu;

// Options taken away for a server that does not know them.
constexpr uint16_t CS_CURSOR_OPT_NEWER = 0x2200;

// Numbered-value slots of cursor replies.
constexpr int CS_SLOT_CURSOR_VALUE1 = 1;
constexpr int CS_SLOT_CURSOR_VALUE2 = 2;
constexpr int CS_SLOT_CURSOR_VALUE3 = 3;
constexpr int CS_SLOT_RESULT_COLUMNS = 6;
constexpr int CS_SLOT_ACCEPTED_OPTIONS = 16;
constexpr int CS_SLOT_CURSOR_CHECK = 18;
constexpr int CS_SLOT_NO_PREFETCH = 21;
constexpr int CS_SLOT_PUT_VALUE = 23;

// Slot 18 of a cursor check: the server no longer has the cursor open.
constexpr uint32_t CS_CHECK_CURSOR_CLOSED = 0x10000;

struct a_cmdseq_open_req {
    const char* name = nullptr;                // the cursor's name, or none
    const a_cmdseq_bind_set* input = nullptr;  // one row of input values, or none
    uint16_t open_word = 0;                    // sent unchanged
    uint16_t options = 0;                      // CS_CURSOR_OPT_*; loses 0x2200 for old servers
    a_cmdseq_cursor* cursor = nullptr;
    uint32_t value2 = 0;          // results: reply values 2, 3 and 1
    uint32_t value3 = 0;
    uint32_t value1 = 0;
    uint32_t result_columns = 0;  // value 6
    uint16_t accepted = 0;        // value 16: the options the server took
};

struct a_cmdseq_close_req {
    const char* name = nullptr;  // for a close queued by name
    a_cmdseq_cursor* cursor = nullptr;
};

struct a_cmdseq_put_req {
    a_cmdseq_cursor* cursor = nullptr;
    const a_cmdseq_bind_set* input = nullptr;  // `rows` rows of values, row after row
    a_cmdseq_bind_set* output = nullptr;       // receives the rows' output values, or none
    uint16_t rows = 0;
    uint32_t value2 = 0;   // results: values 2, 1 and 23
    uint32_t value1 = 0;
    uint32_t value23 = 0;
};

struct a_cmdseq_explain_req {
    a_cmdseq_cursor* cursor = nullptr;
    a_cmdseq_bind_entry* output = nullptr;  // receives the plan
    uint32_t value3 = 0;
};

struct a_cmdseq_describe_cursor_req {
    a_cmdseq_bind_set* description = nullptr;  // result: the cursor's description set
    uint16_t describe_word = 0;                // sent unchanged
    int32_t want_result = 0;
    int32_t want_input = 0;
    int32_t usable = 0;  // result: cleared when a description came, set when it may be kept
};

struct a_cmdseq_update_req {
    a_cmdseq_cursor* cursor = nullptr;
    const a_cmdseq_bind_set* values = nullptr;  // one row of new values
    uint32_t value2 = 0;
    uint32_t value1 = 0;
};

struct a_cmdseq_delete_req {
    a_cmdseq_cursor* cursor = nullptr;
    const char* table = nullptr;   // the first and second table texts, or none
    const char* table2 = nullptr;
    uint32_t value2 = 0;
    uint32_t value1 = 0;
};

struct a_cmdseq_resume_req {
    a_cmdseq_cursor* cursor = nullptr;
    uint32_t result_columns = 0;  // value 6, only from a reply that has it
};

// Opens the cursor on its statement. An open reply with code 105 (no result
// set) or a server error leaves the cursor out of the list; an interrupted
// open queues a close by name (-299, 8), since the server may hold a cursor
// the client does not know. The cursor first gives up whatever an earlier
// open left it.
[[nodiscard]] int i_cs_OpenCursor(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request);
// The same with a first block of `rows_hint` rows asked for in the same
// message (their values in the forms the output set asks), taken into the
// cursor's row cache at the next request; a plain open when the server, the
// connection, the options or the output set do not allow it.
[[nodiscard]] int i_cs_OpenCursorFetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request,
                                       a_cmdseq_bind_set* output, uint16_t rows_hint);
// Closes the cursor: with LazyClose on, a close by name that travels with
// the next request; else at once. The cursor leaves the list whatever the
// server said.
[[nodiscard]] int i_cs_CloseCursor(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_close_req* request);
// Rows of values through an insert cursor; a row count of 0 does nothing
// (and returns 0 even without a connection).
[[nodiscard]] int i_cs_PutRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_put_req* request);
[[nodiscard]] int i_cs_Explain(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_explain_req* request);
// Describes the cursor's result and/or input into the cursor's own
// description set (the connection's spare one moves to the cursor when it
// has none); the cursor takes the result's row size.
[[nodiscard]] int i_cs_DescribeCursor(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                                      a_cmdseq_describe_cursor_req* request);
[[nodiscard]] int i_cs_UpdateRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_update_req* request);
[[nodiscard]] int i_cs_DeleteRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_delete_req* request);
// The next result set of the cursor's procedure: its cached rows, layout and
// description go first. Code 105 after the last.
[[nodiscard]] int i_cs_Resume(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_resume_req* request);

// ---- Parts of the above ----

// Item 33 with the statement, open word and options, the name (134) and one
// row of input values. A presentation status.
[[nodiscard]] int i_cs_WriteOpenItems(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request);
// The open reply: item 44, header, numbered values; registers the cursor
// when the server opened it. A request status, the request not finished.
[[nodiscard]] int i_cs_ReadOpenReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request);
// Queues item 48 with the name for the next request: 0, or -180 and 4
// (nothing written) for a server that cannot take it.
int i_cs_QueueCloseByName(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* name);
// Whether a description of `described` output columns tells of more columns
// than the open (or resume) of the cursor said its result has: no row can
// carry the columns past those, so one of the two replies is damaged. A
// description of fewer stands (a procedure's may not know its result).
bool i_cs_DescribesPastResult(const a_cmdseq_cursor* cursor, uint32_t described);
// The output columns of a description set: its entries not marked as input.
uint32_t i_cs_DescribedOutputColumns(const a_cmdseq_bind_set* set);
