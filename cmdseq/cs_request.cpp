// The steps every command-sequence request shares (cs_request.h): its
// start, the reply header with the server's error records, the numbered
// values, the finish with a pending cancel, and the one mapping of
// presentation failures to request statuses. Every reply item is checked
// against the layout it carries before its bytes are read.
#include "cmdseq/cs_request.h"

#include <cstring>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_msg.h"
#include "utils/unix/ut_time.h"

namespace {

// The pause between two looks at CS_REQ_CANCEL_SENDING while i_cs_FinishRequest waits for a cancel
// to be sent.
constexpr uint32_t kCancelPollMs = 10;

// The flag is the environment's, so once set it stops the requests of each connection that shares
// the environment. A missing connection or environment counts as having memory.
inline bool out_of_memory(const a_cmdseq_conn* conn) {
    return conn != nullptr && conn->env != nullptr && (conn->env->flags & CS_ENV_OUT_OF_MEMORY);
}

// CS_MSG_COMM_ERROR with the step and the number, to the connection's debug log.
void log_comm_error(const a_cmdseq_conn* conn, const char* step, int number) {
    if (conn == nullptr || !i_cs_DebugOn(conn->attrib)) return;
    UTMsgCatalog* messages = conn->env != nullptr ? conn->env->messages : nullptr;
    if (messages == nullptr) return;
    char line[UT_MSG_TEXT_SIZE] = "";
    ut_msg_format_id(messages, CS_MSG_COMM_ERROR, line, sizeof line, step, number);
    i_cs_LogMessageNl(conn->attrib, line, sizeof line);
}

// Stores a server error record into the status block: code and the three
// states; what the block held of an earlier record goes.
void store_record(a_cmdseq_status* status, const a_cs_error_record& record) {
    i_cs_StatusFreeParms(status);
    cs_store_error_record(status, record);
}

// The store rule: the block holds no code, or a warning that an error
// replaces.
bool record_wins(const a_cmdseq_status* status, const a_cs_error_record& record) {
    // With 100 in the block, a record of -5 replaces it and one of 200 does not; with -5 in the
    // block, nothing replaces it, so the first error is the one reported.
    return status->code == 0 || (status->code > 0 && record.code < 0);
}

// A new parameter node holding the text (length bytes, not terminated).
a_cmdseq_status_parm* new_parm(const uint8_t* text, size_t length) {
    // Node and text share one allocation, with one byte more for the NUL: a text of 5 bytes takes
    // the node's size plus 6.
    auto* node = static_cast<a_cmdseq_status_parm*>(ut_try_alloc(sizeof(a_cmdseq_status_parm) + length + 1));
    if (node == nullptr) return nullptr;
    node->next = nullptr;
    // An empty parameter may come without a data pointer, and memcpy must not be given a null one
    // even for zero bytes.
    if (length > 0) memcpy(node->text(), text, length);
    node->text()[length] = '\0';
    return node;
}

// Closes a long item that is not read; the stream stays in step.
int skip_long(c_strm_sconn* session) {
    // The total is not needed: ending the receive at once passes over the chunks, and the next
    // SQLPresGetItem then finds an item and not chunk data.
    uint32_t total = 0;
    int r = SQLPresReceiveBegin(session, &total);
    if (r != SQLPRES_OK) return r;
    return SQLPresReceiveEnd(session);
}

}  // namespace

// ---- Losing the connection ----

void i_cs_LoseConnection(a_cmdseq_conn* conn, int abort_session) {
    if (conn == nullptr || !(conn->flags & CS_CONN_CONNECTED)) return;
    if (conn->session != nullptr) {
        if (abort_session) (void)StrmAbortSession(conn->session);
        else (void)StrmCloseSession(conn->session);
        // The stream layer deletes the closed session at its next reap.
        conn->session = nullptr;
    }
    // Runs whether or not there was still a session to close, since the cursors cannot outlive the
    // connection's use.
    i_cs_ReleaseCursors(conn);
}

// ---- Starting ----

int i_cs_BeginRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, int keep_rows) {
    if (out_of_memory(conn)) return i_cs_FailOutOfMemory(conn, status);
    // The 0 asks only for the usual notices; the cancel path in i_cs_HandleSQLPresError passes 1
    // to send every count again. A failure here returns before the outstanding response is
    // touched.
    const int r = i_cs_FlushCursorNotices(conn, status, 0);
    if (r != CS_REQ_OK) return r;
    return i_cs_EndPendingResponse(conn, status, keep_rows);
}

// One cursor at most, conn->streaming_cursor, has a prefetch reply still unread on the stream.
// That reply has to be out of the way before a new request can read its own: either its rows go to
// the cursor's cache (keep_rows) or they are skipped.
int i_cs_EndPendingResponse(a_cmdseq_conn* conn, a_cmdseq_status* status, int keep_rows) {
    a_cmdseq_cursor* cursor = conn->streaming_cursor;
    if (cursor == nullptr) return CS_REQ_OK;
    // Cleared before the reply is read, so that a failure below cannot leave the cursor marked and
    // have the same reply read a second time.
    conn->streaming_cursor = nullptr;
    if (keep_rows) {
        const int r = i_cs_ReadPrefetchReply(conn, cursor, status);
        if (!cs_reply_received(r)) return r;
        // What the prefetch reply said is the cursor's; the new request
        // starts from an empty block.
        if (status != nullptr && status->code != 0) i_cs_StatusReset(status, conn);
        return CS_REQ_OK;
    }
    // The rows are given up, so the cursor must no longer count as having a prefetch under way.
    cursor->fetch_flags &= static_cast<uint8_t>(~CS_FETCH_PREFETCH_ON);
    const int r = SQLPresReSync(conn->session, 0);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    return CS_REQ_OK;
}

// On CS_REQ_OK the connection is marked active and the caller owes a finish, through
// i_cs_FinishRequest or one of the functions that end in it. On any other result the request is
// already finished and nothing more is owed.
int i_cs_StartRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, int keep_rows) {
    // Tested before the active mark is set, so this way out has no mark to take back.
    if (conn == nullptr || !(conn->flags & CS_CONN_CONNECTED) || conn->session == nullptr) return CS_REQ_LOST;
    cs_set_active(conn, 1);
    const int r = i_cs_BeginRequest(conn, status, keep_rows);
    if (r != CS_REQ_OK) return i_cs_FinishRequest(conn, r);
    return CS_REQ_OK;
}

// ---- The reply header and the error records ----

int i_cs_ReadReplyHeader(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag == CS_TAG_NO_ERROR) return CS_REQ_OK;
    // A whole record is 4 bytes of code and three states of 5, 19 bytes in all. An item of 18
    // bytes, or a long item, fails the read and ends as a protocol error below.
    a_cs_error_record record;
    if (it.tag == CS_TAG_ERROR_RECORD && cs_read_error_record(it.length, it.data, &record))
        return i_cs_ReadErrorRecords(conn, status, &record);
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

// Reads records until two end tags come in a row. Each record is followed by an optional message
// text, any number of string parameters and one end tag. The caller has already read the first
// record's item and passes it in; with NULL, the items that belong to it are read but not stored.
// The result comes from the code left in the block, so records of 100 and then -5 give
// CS_REQ_ERROR, and so do -5 and then 100.
int i_cs_ReadErrorRecords(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cs_error_record* record) {
    c_strm_sconn* session = conn->session;
    // Whether the text and parameters that follow go into the block. They are read off the stream
    // in either case, since the next record lies behind them.
    int keep = 0;
    // Decides whether the record just read is stored; the code-111 watch
    // applies to the first record only.
    auto take = [&](const a_cs_error_record* rec, bool first) {
        // Reset for each record; otherwise the parameters of a refused record would be added to
        // those of the stored one.
        keep = 0;
        if (rec == nullptr) return;
        // The watched warning leaves only a flag on the connection. The block is not touched, so
        // if nothing else was stored the request still counts as CS_REQ_OK.
        if (first && rec->code == CS_WARN_PREPARED_NOT_EXECUTED && (conn->flags & CS_CONN_WATCH_111)) {
            conn->flags |= CS_CONN_SEEN_111;
            return;
        }
        if (!record_wins(status, *rec)) return;
        store_record(status, *rec);
        keep = 1;
    };
    // A half-read parameter list is dropped before the failure is mapped. With keep at 0 the list
    // belongs to an earlier record that was read whole, and it stays.
    auto fail = [&](int pres) {
        if (keep) {
            i_cs_FreeParmList(status->parms);
            status->parms = nullptr;
        }
        return i_cs_HandleSQLPresError(conn, pres, status);
    };
    // Cleans up like fail, but leaves the stream where it is: the caller has to bring it back in
    // step, as i_cs_FinishFailed does for CS_REQ_PROTOCOL.
    auto protocol = [&]() {
        if (keep) {
            i_cs_FreeParmList(status->parms);
            status->parms = nullptr;
        }
        i_cs_ProtocolErrorP(conn->attrib);
        return CS_REQ_PROTOCOL;
    };

    take(record, true);
    for (;;) {
        uint8_t tag = 0;
        size_t length = 0;
        const uint8_t* data = nullptr;
        int r = SQLPresGetItem(session, &tag, &length, &data);
        if (r != SQLPRES_OK) return fail(r);
        if (tag == CS_TAG_MESSAGE_TEXT) {
            r = i_cs_ReadMessageText(conn, status, data, length, keep);
            // Returned as it is and not through fail: i_cs_ReadMessageText has already mapped the
            // failure, and mapping it again would handle it twice.
            if (r != CS_REQ_OK) return r;
            r = SQLPresGetItem(session, &tag, &length, &data);
            if (r != SQLPRES_OK) return fail(r);
        }
        // The link the next node is hung on, so parameters keep the order in which they arrived.
        // When keep is set, store_record has just emptied the list and this is its head.
        a_cmdseq_status_parm** tail = &status->parms;
        while (tag == CS_TAG_STRING) {
            const bool is_long = length == PRES_MARKER_LENGTH;
            if (is_long) {
                // Counts as an empty parameter; its chunks are read past so
                // the items after it are read as items.
                r = skip_long(session);
                if (r != SQLPRES_OK) return fail(r);
            }
            if (keep) {
                // For a long item data and length still describe the marker, so the length is
                // forced to 0 and data is not read.
                a_cmdseq_status_parm* node = new_parm(data, is_long ? 0 : length);
                if (node == nullptr) {
                    i_cs_FreeParmList(status->parms);
                    status->parms = nullptr;
                    return i_cs_FailOutOfMemory(conn, status);
                }
                *tail = node;
                tail = &node->next;
            }
            r = SQLPresGetItem(session, &tag, &length, &data);
            if (r != SQLPRES_OK) return fail(r);
        }
        // This end tag closes one record's items; the item after it tells whether another record
        // follows or the whole list is over.
        if (tag != CS_TAG_END) return protocol();
        r = SQLPresGetItem(session, &tag, &length, &data);
        if (r != SQLPRES_OK) return fail(r);
        if (tag == CS_TAG_ERROR_RECORD) {
            a_cs_error_record next;
            if (!cs_read_error_record(length, data, &next)) return protocol();
            take(&next, false);
            continue;
        }
        if (tag != CS_TAG_END) return protocol();
        if (status->code < 0) return CS_REQ_ERROR;
        return status->code > 0 ? CS_REQ_WARNING : CS_REQ_OK;
    }
}

// Reads the text in either form and stores it only when keep is set. A long text must be received
// even if unwanted, or its pieces would be taken for the next items. A failure returned from here
// is already mapped.
int i_cs_ReadMessageText(a_cmdseq_conn* conn, a_cmdseq_status* status, const uint8_t* data, size_t length,
                         int keep) {
    c_strm_sconn* session = conn->session;
    uint8_t* block = nullptr;
    const uint8_t* text = data;
    size_t n = length;
    if (length == PRES_MARKER_LENGTH) {
        uint32_t total = 0;
        int r = SQLPresReceiveBegin(session, &total);
        if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
        // Bounds the allocation by CS_MESSAGE_TEXT_MAX, whatever total the server announces.
        n = total < CS_MESSAGE_TEXT_MAX ? total : CS_MESSAGE_TEXT_MAX;
        block = static_cast<uint8_t*>(ut_try_alloc(n + 1));
        // The receive is left open here, which does no harm because i_cs_FailOutOfMemory drops the
        // connection.
        if (block == nullptr) return i_cs_FailOutOfMemory(conn, status);
        size_t got = 0;
        while (got < n) {
            const size_t piece = SQLPresReceivePiece(session, block + got, n - got);
            // A piece of 0 bytes means no more is coming; without this test the loop would never
            // end on a text that stops short.
            if (piece == 0) break;
            got += piece;
        }
        // Whatever lies beyond the kept bytes is read and dropped here.
        r = SQLPresReceiveEnd(session);
        // With 100 bytes announced and 60 received, a clean end still becomes SQLPRES_ERROR. A
        // failure reported by the end itself is kept as it is.
        if (r == SQLPRES_OK && got < n) r = SQLPRES_ERROR;
        if (r != SQLPRES_OK) {
            ut_free(block);
            return i_cs_HandleSQLPresError(conn, r, status);
        }
        text = block;
    }
    // text points into the reply's bytes or into the temporary block, neither of which the status
    // block may keep, so it gets a copy of its own.
    if (keep) {
        char* copy = static_cast<char*>(ut_try_alloc(n + 1));
        // Without memory the text alone is dropped.
        if (copy != nullptr) {
            if (n > 0) memcpy(copy, text, n);
            copy[n] = '\0';
        }
        // The old text goes even when the copy could not be made, so an earlier record's text
        // never stands beside the new record's code.
        ut_free(status->message_text);
        status->message_text = copy;
    }
    ut_free(block);
    return CS_REQ_OK;
}

// ---- Numbered values ----

int i_cs_ReadNumberedValue(a_cmdseq_conn* conn, a_cmdseq_status* status, uint8_t* slot, uint32_t* value32,
                           uint64_t* value64, int* end) {
    *end = 0;
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    if (it.tag == CS_TAG_END) {
        *end = 1;
        return CS_REQ_OK;
    }
    ut_reader in = cs_item_reader(it.length, it.data);
    // Fields are read into locals first, so an item that is too short leaves the caller's
    // variables unchanged.
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    uint8_t s = 0;
    // The value comes first and the slot number after it: the bytes 07 00 00 00 03 put 7 in slot
    // 3.
    if (it.tag == CS_TAG_VALUE32 && in.u32le(&v32) && in.u8(&s)) {
        *value32 = v32;
        *slot = s;
        return CS_REQ_OK;
    }
    // A caller that passes no value64 does not expect 64-bit values, and one that arrives is then
    // a protocol error.
    if (it.tag == CS_TAG_VALUE64 && value64 != nullptr && in.u64le(&v64) && in.u8(&s)) {
        *value64 = v64;
        *slot = s;
        return CS_REQ_OK;
    }
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

int i_cs_ReadNumberedValues(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t* const table[CS_NUMBERED_SLOTS],
                            uint32_t* seen) {
    if (seen != nullptr) *seen = 0;
    for (;;) {
        uint8_t slot = 0;
        uint32_t value = 0;
        int end = 0;
        const int r = i_cs_ReadNumberedValue(conn, status, &slot, &value, nullptr, &end);
        if (r != CS_REQ_OK || end) return r;
        // A slot number beyond the table is passed over without an error; the test also keeps the
        // table index below in range.
        if (slot >= CS_NUMBERED_SLOTS) continue;
        // Bit n stands for slot n, so values for slots 0 and 3 give 0x9. It is set even where the
        // table has no place for the value.
        if (seen != nullptr) *seen |= 1u << slot;
        // If the same slot comes twice, the later value stands.
        if (table != nullptr && table[slot] != nullptr) *table[slot] = value;
    }
}

void i_cs_ApplyReplyFlags(a_cmdseq_conn* conn, uint32_t flags, int32_t* cursors_changed, a_cmdseq_cursor* current) {
    if (conn == nullptr) return;
    if (flags & CS_REPLY_ROWS_STALE) i_cs_DiscardAllRowCaches(conn);
    // Stale rows alone end here: only closed cursors set *cursors_changed.
    if (!(flags & (CS_REPLY_CLOSED_OPTION_CURSORS | CS_REPLY_CLOSED_ALL_CURSORS))) return;
    if (cursors_changed != nullptr) *cursors_changed = 1;
    i_cs_CloseCursorsAfterReply(conn, (flags & CS_REPLY_CLOSED_ALL_CURSORS) != 0, current);
}

int i_cs_ProtocolFinish(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    // After a protocol error it is unknown how much of the reply is unread, so the stream is
    // brought back in step before the request finishes. If that fails, the failure replaces
    // CS_REQ_PROTOCOL.
    const int r = SQLPresReSync(conn->session, 1);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    return i_cs_FinishRequest(conn, CS_REQ_PROTOCOL);
}

int i_cs_FinishFailed(a_cmdseq_conn* conn, a_cmdseq_status* status, int result) {
    // Only a protocol error leaves a usable session with an unread reply; the other failures were
    // dealt with where they were met.
    if (result == CS_REQ_PROTOCOL) return i_cs_ProtocolFinish(conn, status);
    return i_cs_FinishRequest(conn, result);
}

int i_cs_EndReply(a_cmdseq_conn* conn, a_cmdseq_status* status, int result) {
    if (!cs_reply_received(result)) return i_cs_FinishFailed(conn, status, result);
    int pres = SQLPRES_OK;
    // False with pres still SQLPRES_OK means that the session works but the reply did not end
    // where it should, which is treated as a protocol error.
    if (!SQLPresEndResponse(conn->session, &pres)) {
        if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, pres, status);
        i_cs_ProtocolErrorP(conn->attrib);
        return i_cs_ProtocolFinish(conn, status);
    }
    return i_cs_FinishRequest(conn, result);
}

int i_cs_ReadReplyTail(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t* const* table,
                       a_cmdseq_cursor* current) {
    // A server error also counts as a received reply, so the numbered values behind it are still
    // read.
    int result = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(result)) return i_cs_FinishFailed(conn, status, result);

    uint32_t flags = 0;
    // A copy of the caller's table, so the flags slot can point to the local variable. The
    // caller's own entry for that slot is therefore not filled. A table passed in must have all
    // CS_NUMBERED_SLOTS entries.
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    if (table != nullptr) memcpy(slots, table, sizeof slots);
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    const int values = i_cs_ReadNumberedValues(conn, status, slots);
    // Values read without trouble keep the header's result, so a warning stays a warning; a
    // failure among them replaces it.
    if (values != CS_REQ_OK) result = values;

    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, current);
    return i_cs_EndReply(conn, status, result);
}

// ---- Finishing ----

int i_cs_FinishRequest(a_cmdseq_conn* conn, int status) {
    // Whoever produced one of these results has already dealt with the active mark and any cancel,
    // so finishing again changes nothing.
    if (status == CS_REQ_LOST || status == CS_REQ_NO_MEMORY || status == CS_REQ_INTERRUPTED ||
        status == CS_REQ_ENDED)
        return status;
    if (conn == nullptr) return status;
    if (out_of_memory(conn)) {
        // This function gets no status block, so a temporary one takes the error code and is freed
        // again.
        a_cmdseq_status temporary;
        i_cs_StatusInit(conn->env, &temporary, nullptr);
        (void)i_cs_FailOutOfMemory(conn, &temporary);
        i_cs_StatusFreeParms(&temporary);
        return CS_REQ_NO_MEMORY;
    }
    // The mark goes down before the cancel bits are read; in the opposite order, a cancel raised
    // between the two steps would go unnoticed here.
    cs_set_active(conn, 0);
    if (!(cs_load_flags(conn) & CS_REQ_CANCEL_PENDING)) return status;
    // A cancel started from a signal handler finishes before this code runs
    // again; the wait covers one started elsewhere.
    while (cs_load_flags(conn) & CS_REQ_CANCEL_SENDING) ut_sleep_ms(kCancelPollMs);
    // Read again because the pending bit may have been taken back during the wait.
    if (!(cs_load_flags(conn) & CS_REQ_CANCEL_PENDING)) return status;
    if (!(conn->flags & CS_CONN_CONNECTED) || conn->session == nullptr) {
        cs_clear_flags(conn, CS_REQ_CANCEL_PENDING);
        return CS_REQ_LOST;
    }
    a_pres_item item{};
    // The server's acknowledgement must be read now, or the next request would meet it in its own
    // reply. The result becomes CS_REQ_INTERRUPTED even if the request itself had succeeded.
    if (SQLPresGetItemRec(conn->session, &item) == SQLPRES_CANCELLED) {
        cs_clear_flags(conn, CS_REQ_CANCEL_PENDING);
        return CS_REQ_INTERRUPTED;
    }
    // Without the acknowledgement the session is out of step for good.
    cs_clear_flags(conn, CS_REQ_CANCEL_PENDING);
    i_cs_LoseConnection(conn, 1);
    return CS_REQ_LOST;
}

// ---- Failures ----

int i_cs_HandleSQLPresError(a_cmdseq_conn* conn, int pres_status, a_cmdseq_status* status) {
    if (conn == nullptr) return CS_REQ_LOST;
    // Held while the failure is handled: a failure met on the way may let go
    // of the connection's own reference.
    conn->add_ref();
    int result = CS_REQ_LOST;
    // Lack of memory outranks whatever the presentation layer reported.
    if (out_of_memory(conn)) {
        cs_set_active(conn, 0);
        i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        (void)i_cs_DropConnection(conn, status);
        conn->release();
        return CS_REQ_NO_MEMORY;
    }
    if (pres_status != SQLPRES_OK && pres_status != SQLPRES_CANCELLED)
        log_comm_error(conn, "i_cs_HandleSQLPresError", pres_status);

    switch (pres_status) {
        case SQLPRES_OK:
            // Not a failure, yet it still goes through the finish, so a pending cancel is dealt
            // with here too.
            result = i_cs_FinishRequest(conn, CS_REQ_OK);
            break;
        case SQLPRES_ERROR:
        case SQLPRES_ABANDONED:
            cs_set_active(conn, 0);
            i_cs_SetStatusCode(status, CS_ERR_CONNECTION_TERMINATED);
            i_cs_LoseConnection(conn, 0);
            result = CS_REQ_LOST;
            break;
        case SQLPRES_ENDED: {
            cs_set_active(conn, 0);
            // Must be read before i_cs_LoseConnection, which sets the session to NULL.
            const uint8_t event = conn->session != nullptr ? StrmGetSessionEvent(conn->session) : STRM_EVENT_NONE;
            log_comm_error(conn, "StrmGetInd", event);
            if (event == STRM_EVENT_FAILED) i_cs_SetStatusCode(status, CS_ERR_CONNECTION_TERMINATED);
            // A dropped session still reads what is queued; any other ends
            // at once, since nothing will use it again.
            i_cs_LoseConnection(conn, event == STRM_EVENT_DROPPED ? 0 : 1);
            result = CS_REQ_LOST;
            break;
        }
        case SQLPRES_CANCELLED: {
            cs_set_active(conn, 0);
            // Clears the pending bit with the rest, as the acknowledgement has just been read;
            // i_cs_FinishRequest would otherwise wait for a second one.
            __atomic_store_n(&conn->request_flags, 0u, __ATOMIC_SEQ_CST);
            // The server dropped what the interrupted request said of the
            // cursors' positions: every count goes again.
            a_cmdseq_status temporary;
            // The notices get a block of their own, so the caller's is changed only once the
            // outcome is known: by a merge when they fail, by CS_ERR_INTERRUPTED when they go
            // through.
            i_cs_StatusInit(conn->env, &temporary, nullptr);
            const int r = i_cs_FlushCursorNotices(conn, &temporary, 1);
            if (r != CS_REQ_OK) {
                i_cs_StatusMerge(status, &temporary);
                i_cs_StatusFreeParms(&temporary);
                result = r;
                break;
            }
            i_cs_StatusFreeParms(&temporary);
            i_cs_SetStatusCode(status, CS_ERR_INTERRUPTED);
            result = CS_REQ_INTERRUPTED;
            break;
        }
        case SQLPRES_END_OF_CONN: {
            cs_set_active(conn, 0);
            uint8_t tag = 0;
            size_t length = 0;
            const uint8_t* data = nullptr;
            // The server's reason for ending the connection, if it gives one, is the next item, so
            // it is read before the session is closed.
            const int r = conn->session != nullptr ? SQLPresGetItem(conn->session, &tag, &length, &data)
                                                   : SQLPRES_ERROR;
            a_cs_error_record record;
            if (r != SQLPRES_OK) {
                (void)i_cs_HandleSQLPresError(conn, r, status);
            } else if (tag == CS_TAG_ERROR_RECORD && cs_read_error_record(length, data, &record)) {
                (void)i_cs_ReadErrorRecords(conn, status, &record);
            } else if (tag != CS_TAG_NO_ERROR) {
                i_cs_ProtocolErrorP(conn->attrib);
            }
            i_cs_LoseConnection(conn, 0);
            // A code stored from the server's record, or by the nested failure above, is kept; the
            // general one only fills an empty block.
            if (status != nullptr && status->code == 0) i_cs_SetStatusCode(status, CS_ERR_REQUEST_INCOMPLETE);
            result = CS_REQ_ENDED;
            break;
        }
        default:
            cs_set_active(conn, 0);
            // An unknown status says nothing about the state of the stream, so the session is
            // aborted and not closed in order.
            i_cs_LoseConnection(conn, 1);
            result = CS_REQ_LOST;
            break;
    }
    // This may be the last reference, so conn is not used after it; the result is held in a local.
    conn->release();
    return result;
}

// Writes 4 bytes of handle and 2 of field, low byte first: handle 0x01020304 with field 5 gives 04
// 03 02 01 05 00. The result is a presentation status, which the caller still has to map with
// i_cs_HandleSQLPresError.
int i_cs_PutHandleItem(c_strm_sconn* session, uint8_t tag, uint32_t handle, uint16_t field) {
    constexpr size_t kSize = 6;
    uint8_t* out = nullptr;
    const int r = SQLPresPutItem(session, tag, &out, kSize, 0);
    if (r != SQLPRES_OK) return r;
    ut_writer w(out, kSize);
    return w.u32le(handle) && w.u16le(field) ? SQLPRES_OK : SQLPRES_ERROR;
}

// A failure is mapped here, with the connection possibly lost on return, so callers pass the
// result on without handling it again.
int i_cs_GetReplyItem(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cs_reply_item* item) {
    const int r = SQLPresGetItem(conn->session, &item->tag, &item->length, &item->data);
    return r == SQLPRES_OK ? CS_REQ_OK : i_cs_HandleSQLPresError(conn, r, status);
}

int i_cs_FailOutOfMemory(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    if (conn == nullptr) {
        i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
        return CS_REQ_NO_MEMORY;
    }
    // The request stops midway and cannot be resumed on this session, so the mark is cleared, the
    // code stored and the connection dropped, in that order.
    cs_set_active(conn, 0);
    i_cs_SetStatusCode(status, CS_ERR_OUT_OF_MEMORY);
    (void)i_cs_DropConnection(conn, status);
    return CS_REQ_NO_MEMORY;
}

// Only writes to the debug log. Returning CS_REQ_PROTOCOL and bringing the stream back in step are
// left to the caller.
void i_cs_ProtocolErrorP(a_cmdseq_conn_attrib* attribute) {
    if (attribute == nullptr || attribute->env == nullptr || attribute->env->messages == nullptr) return;
    if (!i_cs_DebugOn(attribute)) return;
    char line[UT_MSG_TEXT_SIZE] = "";
    ut_msg_format_id(attribute->env->messages, CS_MSG_COMM_ERROR, line, sizeof line, "i_cs_ProtocolErrorP",
                     static_cast<int>(CS_REQ_PROTOCOL));
    i_cs_LogMessageNl(attribute, line, sizeof line);
}
