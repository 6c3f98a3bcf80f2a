// Command-sequence requests: what every request on a connected client
// connection (cs_conn.h) shares. A request is one message of presentation
// items (strm/strm_pres.h) whose first item carries the operation's tag; the
// reply is read item by item: the operation's leading items, then a header
// that is either a done mark or a list of server error records (which fill
// the status block, cs_status.h), then numbered result values closed by an
// end item. Every failure of the presentation layer becomes one request
// status here, with its consequence for the session and the connection.
// The operations' own items live with them: the connect driver
// (cs_connect.h), the small requests (cs_small_requests.h). Code above this
// layer reaches it through its facade, cs_client.h.
//
// Ownership: a connection object is made with one reference that stands for
// its being connected. That reference goes exactly once, when the connection
// changes from connected to not connected (i_cs_ReleaseCursors); a failure
// met while another failure is being handled finds the connection not
// connected any more and releases nothing. Holders that added references
// release them themselves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmdseq/cs_conn.h"
#include "utils/ut_message_ids.h"

struct a_cmdseq_status;
struct a_cmdseq_cursor;
struct a_cs_error_record;
struct a_cs_reply_item;
class a_cmdseq_conn;
class a_cmdseq_conn_attrib;
class c_strm_sconn;

// Request statuses.
enum : int {
    CS_REQ_OK = 0,
    CS_REQ_FAILED = 1,        // failure without detail
    CS_REQ_LOST = 2,          // the connection is lost (and released)
    CS_REQ_PROTOCOL = 3,      // the reply was not in the expected form
    CS_REQ_ERROR = 4,         // the server reported an error
    CS_REQ_WARNING = 5,       // the server reported a warning
    CS_REQ_NO_MEMORY = 6,     // out of memory; the connection is dropped
    CS_REQ_INTERRUPTED = 8,   // the server acknowledged a cancel
    CS_REQ_ENDED = 9,         // the server ended the connection
    CS_REQ_CLIENT_ERROR = 10, // failed on the client side, error in the status block
};

// 0, 4 and 5: a reply was received and the caller may read on.
constexpr bool cs_reply_received(int status) {
    return status == CS_REQ_OK || status == CS_REQ_ERROR || status == CS_REQ_WARNING;
}

// Item tags of the request protocol (one number space, both directions).
enum : uint8_t {
    CS_TAG_END = 0,
    CS_TAG_FIND_ENGINE = 1,
    CS_TAG_TIME_CHANGE = 3,
    CS_TAG_CHANGE_CHARSET = 4,
    CS_TAG_START_DATABASE = 7,
    CS_TAG_STOP_ENGINE = 8,
    CS_TAG_STOP_DATABASE = 9,
    CS_TAG_PING = 10,
    CS_TAG_CONNECT = 16,
    CS_TAG_DISCONNECT = 19,
    CS_TAG_PREPARE = 22,
    CS_TAG_DROP_STATEMENT = 23,
    CS_TAG_EXECUTE = 24,
    CS_TAG_EXECUTE_IMMEDIATE = 25,
    CS_TAG_DESCRIBE_INPUT = 27,
    CS_TAG_DESCRIBE_OUTPUT = 28,
    CS_TAG_STATEMENT_HANDLE = 29,
    CS_TAG_PREPARE_INFO = 30,
    CS_TAG_OPEN = 33,
    CS_TAG_CLOSE = 34,
    CS_TAG_FETCH = 35,
    CS_TAG_PREFETCH = 36,
    CS_TAG_POSITION_NOTICE = 37,
    CS_TAG_GET_DATA = 38,
    CS_TAG_PUT = 39,
    CS_TAG_UPDATE = 40,
    CS_TAG_DELETE = 41,
    CS_TAG_RESUME = 42,
    CS_TAG_EXPLAIN = 43,
    CS_TAG_CURSOR_HANDLE = 44,
    CS_TAG_DESCRIBE_CURSOR_INPUT = 45,
    CS_TAG_DESCRIBE_CURSOR_OUTPUT = 46,
    CS_TAG_CURSOR_CHECK = 47,
    CS_TAG_CLOSE_BY_NAME = 48,
    CS_TAG_SET_OPTION = 49,
    CS_TAG_GET_OPTION = 50,
    CS_TAG_BACKUP = 51,
    CS_TAG_BACKUP_CONTROL = 52,
    CS_TAG_DELETE_FILE = 53,
    CS_TAG_NEEDS_QUOTES = 56,
    CS_TAG_COMMIT = 58,
    CS_TAG_ROLLBACK = 59,
    CS_TAG_COMMIT2 = 60,
    CS_TAG_ERROR_RECORD = 'A',
    CS_TAG_NO_ERROR = 'B',
    CS_TAG_VALUE32 = 'C',
    CS_TAG_VALUE64 = 'D',
    CS_TAG_OUTPUT_HEADER = 69,
    CS_TAG_OUTPUT_INDEX = 70,
    CS_TAG_NO_DESCRIPTION = 'I',
    CS_TAG_NOT_SUPPLIED = 'e',
    CS_TAG_NULL = 'g',
    CS_TAG_BINARY = 107,
    CS_TAG_ROW_END = 132,
    CS_TAG_CONNECTION_NUMBER = 133,
    CS_TAG_STRING = 134,
    CS_TAG_MESSAGE_TEXT = 135,
    CS_TAG_PREPARE_TAIL = 136,
};

// The data each reply item must carry at least; a shorter item, or a long
// item where a short one belongs, is a protocol error.
constexpr size_t CS_ERROR_RECORD_SIZE = 19;  // code (32-bit), three 5-byte states
constexpr size_t CS_VALUE32_SIZE = 5;        // value (32-bit), slot
constexpr size_t CS_VALUE64_SIZE = 9;        // value (64-bit), slot
constexpr size_t CS_CONNECTION_NUMBER_SIZE = 4;

// The longest server message text kept; the rest of a longer one is read
// and dropped, so a total announced by the server never sizes a block alone.
constexpr size_t CS_MESSAGE_TEXT_MAX = 65535;

// The numbered-value table: one pointer per slot, null for slots not wanted.
constexpr int CS_NUMBERED_SLOTS = 24;
constexpr int CS_SLOT_REPLY_FLAGS = 17;

// Reply flags (slot 17).
constexpr uint32_t CS_REPLY_KEEP_DESCRIPTION = 0x01;
constexpr uint32_t CS_REPLY_ROWS_STALE = 0x02;
constexpr uint32_t CS_REPLY_CLOSED_OPTION_CURSORS = 0x10;
constexpr uint32_t CS_REPLY_CLOSED_ALL_CURSORS = 0x20;
constexpr uint32_t CS_REPLY_CHECK_CURSORS = 0x40;

// The request-flags word and the request-active word are also written by a
// cancel that a signal handler starts while a request waits; they are read
// and written whole, never cached.
inline uint32_t cs_load_flags(const a_cmdseq_conn* conn) {
    return __atomic_load_n(&conn->request_flags, __ATOMIC_SEQ_CST);
}
inline void cs_set_flags(a_cmdseq_conn* conn, uint32_t bits) {
    __atomic_fetch_or(&conn->request_flags, bits, __ATOMIC_SEQ_CST);
}
inline void cs_clear_flags(a_cmdseq_conn* conn, uint32_t bits) {
    __atomic_fetch_and(&conn->request_flags, ~bits, __ATOMIC_SEQ_CST);
}
inline int32_t cs_load_active(const a_cmdseq_conn* conn) {
    return __atomic_load_n(&conn->request_active, __ATOMIC_SEQ_CST);
}
inline void cs_set_active(a_cmdseq_conn* conn, int32_t value) {
    __atomic_store_n(&conn->request_active, value, __ATOMIC_SEQ_CST);
}

// ---- The steps of every request ----
//
//  1. A connection that is not connected (or has no session) ends the
//     request with 2 before anything is written.
//  2. The request-active word is set: from here on a cancel may start.
//  3. The request begins: an environment out of memory fails it (6); the
//     cursors' position notices are written (cs_cursor.h); the rest of a
//     prefetch reply still arriving is taken into its cursor's row cache
//     (cs_row_cache.h), or dropped by a request that keeps no rows.
//  4. The operation's items are written, behind any queued ones (statement
//     drops, the time change).
//  5. The message goes out (the sync point) and the operation's leading
//     reply items are read (result rows, handles, descriptions).
//  6. The reply header: a done mark, or the server's error records into the
//     status block.
//  7. The numbered values up to the end item (slot 17: the reply flags).
//  8. The reply flags are applied (cursors the server closed).
//  9. The end of the reply message.
// 10. The finish: a cancel still pending takes the server's acknowledgement
//     (8); otherwise the request's status stands.
//
// Steps 1 to 3 are i_cs_StartRequest, 6 to 10 i_cs_ReadReplyTail, and 9 and
// 10 alone i_cs_EndReply. A reply without a header (the ping's echo) goes
// from step 5 to step 9. A failure at any step is mapped once to the
// request's status (i_cs_HandleSQLPresError, or i_cs_ProtocolFinish for a
// reply out of form), which ends the request.

// Starts a request (after the request-active word was set, before the first
// item): an out-of-memory environment fails it at once; the position
// notices go; a prefetch reply still arriving is ended, its rows kept
// unless the keep-rows flag is 0 (change charset, stop engine and
// rollback; 1 otherwise). What that reply said stays with its cursor.
[[nodiscard]] int i_cs_BeginRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, int keep_rows);
[[nodiscard]] int i_cs_EndPendingResponse(a_cmdseq_conn* conn, a_cmdseq_status* status, int keep_rows);
// Steps 1 to 3 of a request: 2 when not connected; else the request-active
// word set and the request begun. A nonzero result has finished the request.
[[nodiscard]] int i_cs_StartRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, int keep_rows);

// The reply header: 'B' gives 0; 'A' the error records; anything else 3.
[[nodiscard]] int i_cs_ReadReplyHeader(a_cmdseq_conn* conn, a_cmdseq_status* status);
// The rest of an error list whose first 'A' record is given, already decoded
// (NULL for a record not to be stored).
[[nodiscard]] int i_cs_ReadErrorRecords(a_cmdseq_conn* conn, a_cmdseq_status* status,
                                        const a_cs_error_record* record);
// The message-text item of one record (its data and data length, 251 for a
// long item); kept in the status block when `keep` is set.
[[nodiscard]] int i_cs_ReadMessageText(a_cmdseq_conn* conn, a_cmdseq_status* status, const uint8_t* data,
                                       size_t length, int keep);
// One numbered-value item: 'C', 'D' (only with value64), or the end item.
[[nodiscard]] int i_cs_ReadNumberedValue(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t* slot,
                                         uint32_t* value32, uint64_t* value64, int* end);
// Every numbered value up to the end item, each stored through its slot's
// pointer when there is one; values for other slots are read and dropped.
// *seen (when given) marks the slots below 24 that came, bit n for slot n.
[[nodiscard]] int i_cs_ReadNumberedValues(a_cmdseq_conn* conn, a_cmdseq_status* status,
                                          uint32_t* const table[CS_NUMBERED_SLOTS], uint32_t* seen = nullptr);
// The reply flags: stale rows empty every cursor's cache; cursors the
// server closed leave the list (`current` excepted) and *cursors_changed
// (when given) is set.
void i_cs_ApplyReplyFlags(a_cmdseq_conn* conn, uint32_t flags, int32_t* cursors_changed, a_cmdseq_cursor* current);
// Steps 6 to 10 of a request whose message went out and whose leading items
// were read: header, numbered values (slot 17 always the reply flags; `table`
// may be NULL), the flags applied for `current`, the end of the response,
// the request's finish.
[[nodiscard]] int i_cs_ReadReplyTail(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t* const* table,
                                     a_cmdseq_cursor* current);
// After a protocol error: the rest of the reply message is dropped (a
// failure goes through i_cs_HandleSQLPresError); then the request finishes.
[[nodiscard]] int i_cs_ProtocolFinish(a_cmdseq_conn* conn, a_cmdseq_status* status);
// Ends a request whose reply stopped short with a result that is no reply
// received: i_cs_ProtocolFinish for a reply out of form, else the finish.
[[nodiscard]] int i_cs_FinishFailed(a_cmdseq_conn* conn, a_cmdseq_status* status, int result);
// Steps 9 and 10 for a reply read up to its end with `result`: the end of
// the response, then the finish with that result. A result that is no reply
// received ends the request as i_cs_FinishFailed does.
[[nodiscard]] int i_cs_EndReply(a_cmdseq_conn* conn, a_cmdseq_status* status, int result);
// The last step of every request: the final status. A cancel still pending
// takes the server's attention here (8); without it the connection is lost.
[[nodiscard]] int i_cs_FinishRequest(a_cmdseq_conn* conn, int status);

// The request status for a failure of a presentation-layer operation.
[[nodiscard]] int i_cs_HandleSQLPresError(a_cmdseq_conn* conn, int pres_status, a_cmdseq_status* status);
// Puts an item of 6 bytes: a 32-bit handle (statement or cursor) and a
// 16-bit field. A presentation status.
[[nodiscard]] int i_cs_PutHandleItem(c_strm_sconn* session, uint8_t tag, uint32_t handle, uint16_t field);
// The next item of the reply (cs_reply_item.h): 0, or the failure to read it
// as i_cs_HandleSQLPresError maps it (never 0).
[[nodiscard]] int i_cs_GetReplyItem(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cs_reply_item* item);
// Row -876, the connection dropped; 6.
[[nodiscard]] int i_cs_FailOutOfMemory(a_cmdseq_conn* conn, a_cmdseq_status* status);
// Logs a protocol error to the connection's debug log; the caller returns 3.
void i_cs_ProtocolErrorP(a_cmdseq_conn_attrib* attribute);

// The change to not connected: the session closed (orderly) or aborted and
// the connection's own reference released; nothing for a connection that is
// not connected any more.
void i_cs_LoseConnection(a_cmdseq_conn* conn, int abort_session);
