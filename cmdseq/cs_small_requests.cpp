// The small requests of cs_small_requests.h; the string ping, which goes
// through the connect driver, is cs_string_ping.cpp.
#include "cmdseq/cs_small_requests.h"

#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"

namespace {

// Takes the result of the caller's last put, so a chain of puts needs no test of its own at the
// end. A failed put skips the sync point and goes straight to the error handler; otherwise the
// request is sent and the reply tail read.
int send_and_read(a_cmdseq_conn* conn, a_cmdseq_status* status, int put) {
    if (put == SQLPRES_OK) put = SQLPresSyncPoint(conn->session);
    if (put != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, put, status);
    return i_cs_ReadReplyTail(conn, status, nullptr, nullptr);
}

}  // namespace

int i_cs_CancelRequest(a_cmdseq_conn* conn, int* sent) {
    if (sent != nullptr) *sent = 0;
    if (conn == nullptr || !(conn->flags & CS_CONN_CONNECTED) || conn->session == nullptr) return 0;
    // A cancel already pending is not sent twice, and an active count other than 1 leaves nothing
    // to cancel. Both cases return 0 with *sent still 0.
    if ((cs_load_flags(conn) & CS_REQ_CANCEL_PENDING) || cs_load_active(conn) != 1) return 0;
    cs_set_flags(conn, CS_REQ_CANCEL_PENDING | CS_REQ_CANCEL_SENDING);
    // The request may have ended between the test and the bits.
    if (cs_load_active(conn) != 1) {
        // Both bits are taken back, since a pending bit left behind would make the test above turn
        // away the next cancel.
        cs_clear_flags(conn, CS_REQ_CANCEL_PENDING | CS_REQ_CANCEL_SENDING);
        return 0;
    }
    if (SQLPresCancel(conn->session) == SQLPRES_OK) {
        if (sent != nullptr) *sent = 1;
    } else {
        // Only a failed send clears the pending bit here, so a later call can try again. After a
        // successful one it stays set when this function returns.
        cs_clear_flags(conn, CS_REQ_CANCEL_PENDING);
    }
    cs_clear_flags(conn, CS_REQ_CANCEL_SENDING);
    return 0;
}

// Writes four items in fixed order: the temporary byte, name, user and value. Each put runs only
// if the one before it succeeded, and a null option is sent as not temporary with null strings.
int i_cs_SetOption(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_set_option* option) {
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    c_strm_sconn* session = conn->session;
    uint8_t* data = nullptr;
    r = SQLPresPutItem(session, CS_TAG_SET_OPTION, &data, 1, 0);
    if (r == SQLPRES_OK) {
        data[0] = option != nullptr && option->temporary ? 1 : 0;
        r = SQLPresPutString(session, option != nullptr ? option->name : nullptr, 0);
    }
    if (r == SQLPRES_OK) r = SQLPresPutString(session, option != nullptr ? option->user : nullptr, 0);
    if (r == SQLPRES_OK) {
        const char* value = option != nullptr ? option->value : nullptr;
        // A null value and an empty one stay distinct: null sends the not-supplied tag, "" a
        // binary item of length 0. The terminating NUL is not counted, so "On" goes as 2 bytes.
        r = value != nullptr ? SQLPresPutBytes(session, CS_TAG_BINARY, value, strlen(value), 0)
                             : SQLPresPutTag(session, CS_TAG_NOT_SUPPLIED, 0);
    }
    return send_and_read(conn, status, r);
}

int i_cs_GetOption(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_get_option* option) {
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    c_strm_sconn* session = conn->session;
    a_cmdseq_bind_entry* variable = option != nullptr ? option->variable : nullptr;
    r = SQLPresPutTag(session, CS_TAG_GET_OPTION, 0);
    if (r == SQLPRES_OK) r = SQLPresPutString(session, option != nullptr ? option->name : nullptr, 0);
    if (r == SQLPRES_OK) r = SQLPresPutString(session, option != nullptr ? option->user : nullptr, 0);
    // Put errors are turned into a request result here, because i_cs_PutDescription below returns
    // CS_REQ codes and not SQLPRES ones.
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    // Without a variable a description still goes out, with CS_HOST_NONE and zeros, so the request
    // keeps its shape.
    r = variable != nullptr ? i_cs_PutDescription(conn, status, variable->type, variable->qualifier,
                                                  variable->precision, variable->scale, variable->length)
                            : i_cs_PutDescription(conn, status, CS_HOST_NONE, 0, 0, 0, 0);
    if (r != CS_REQ_OK) return r;
    r = SQLPresSyncPoint(session);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);

    // The value comes ahead of the reply header. It is read into a block of
    // its own, so that the server's error (an option never set, a value
    // that does not convert) is what the caller sees, not the NULL it sends
    // in place of the value.
    a_cmdseq_status value_status;
    i_cs_StatusInit(status->env, &value_status, status->owner);
    // The message catalogue is shared with the caller's status, not opened again, which is why
    // losing it in one must be carried over to the other below.
    value_status.messages = status->messages;
    const int value = i_cs_ReadSingleValue(conn, &value_status, variable);
    // A connection dropped on the way took its catalogue away from both.
    if (value_status.messages == nullptr) i_cs_StatusDetachMessages(status);
    // With no complete value there is no point in looking for the header: the value's error is
    // merged and the request finished here.
    if (!cs_reply_received(value)) {
        i_cs_StatusMerge(status, &value_status);
        return i_cs_FinishFailed(conn, status, value);
    }
    const int header = i_cs_ReadReplyTail(conn, status, nullptr, nullptr);
    i_cs_StatusMerge(status, &value_status);
    if (!cs_reply_received(header)) return header;
    // An error from either side outranks a warning from either. A header warning (5) with a value
    // error (4) gives 4; a clean header with a truncated value gives 5.
    if (header == CS_REQ_ERROR || value == CS_REQ_ERROR) return CS_REQ_ERROR;
    if (value == CS_REQ_WARNING) return CS_REQ_WARNING;
    return header;
}

int i_cs_QueueDropStatement(a_cmdseq_conn* conn, const uint32_t* handle) {
    if (conn == nullptr || handle == nullptr || conn->session == nullptr) return 0;
    // Dropping the statement whose description the connection keeps also forgets that description
    // and its fixed row size. Any other handle leaves them alone.
    if (*handle == conn->described_statement) {
        conn->flags &= static_cast<uint8_t>(~CS_CONN_FIXED_ROWS);
        if (conn->flags & CS_CONN_DESCRIPTION_KEPT) i_cs_BindSetClear(conn->spare_description);
        conn->flags &= static_cast<uint8_t>(~CS_CONN_DESCRIPTION_KEPT);
    }
    // Travels with the next request; a failure to queue shows there.
    (void)SQLPresPutInt(conn->session, CS_TAG_DROP_STATEMENT, *handle, 0);
    return 0;
}

// Differs from the queueing function in reporting a lost connection, where that one quietly
// returns 0.
int i_cs_DropStatement(a_cmdseq_conn* conn, const uint32_t* handle) {
    if (conn == nullptr || !(conn->flags & CS_CONN_CONNECTED)) return CS_REQ_LOST;
    return i_cs_QueueDropStatement(conn, handle);
}

int i_cs_TextRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* text, uint8_t tag) {
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    // Null text becomes an item of zero bytes, so strlen never sees a null pointer.
    r = SQLPresPutBytes(conn->session, tag, text != nullptr ? text : "", text != nullptr ? strlen(text) : 0, 0);
    return send_and_read(conn, status, r);
}

int i_cs_DeleteFile(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* file_name) {
    return i_cs_TextRequest(conn, status, file_name, CS_TAG_DELETE_FILE);
}

// There is no output parameter for the answer: it comes back through the result and status, as the
// warning CS_CODE_NEEDS_QUOTES.
int i_cs_NeedsQuotes(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* identifier) {
    return i_cs_TextRequest(conn, status, identifier, CS_TAG_NEEDS_QUOTES);
}

// Reads its reply itself and not through send_and_read, because the answer expected is a single
// item carrying the ping tag.
int i_cs_Ping(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    c_strm_sconn* session = conn->session;
    r = SQLPresPutTag(session, CS_TAG_PING, 0);
    if (r == SQLPRES_OK) r = SQLPresSyncPoint(session);
    if (r != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, r, status);
    a_cs_reply_item it;
    r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    // The tag alone is not enough: one that arrives with the marker length is refused like a wrong
    // tag and ends as a protocol error.
    if (it.tag == CS_TAG_PING && it.length != PRES_MARKER_LENGTH) return i_cs_EndReply(conn, status, CS_REQ_OK);
    i_cs_ProtocolErrorP(conn->attrib);
    return i_cs_ProtocolFinish(conn, status);
}
