// Statement requests (cs_statement.h): prepare, describe, execute and
// execute immediate, their items, and the prepare and execute parts of
// their replies; the cursor check that an execute's reply may ask for;
// the charset change and the queued time change. A failure inside a reply
// is returned by the reply readers unfinished; the request's own function finishes it once, through
// i_cs_FinishFailed, so a statement prepared on the way can still be dropped.
#include "cmdseq/cs_statement.h"

#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/unix/ut_time.h"

namespace {

// Servers before 8.0.0 build 1833 do not read the time-change item.
constexpr uint8_t kTimeChangeMajor = 8;
constexpr uint16_t kTimeChangeBuild = 1833;

// The handle a handle item carries.
bool handle_item(size_t length, const uint8_t* data, uint32_t* handle) {
    ut_reader in = cs_item_reader(length, data);
    return in.u32le(handle);
}

int protocol(a_cmdseq_conn* conn) {
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

bool connected(const a_cmdseq_conn* conn) {
    return conn != nullptr && (conn->flags & CS_CONN_CONNECTED) && conn->session != nullptr;
}

int pres_failed(a_cmdseq_conn* conn, a_cmdseq_status* status, int pres) {
    return i_cs_FinishRequest(conn, i_cs_HandleSQLPresError(conn, pres, status));
}

// A statement prepared by a request that failed afterwards goes back to
// the server with the next request, unless the connection went with the
// failure; the record forgets it either way.
void drop_new_statement(a_cmdseq_conn* conn, a_cmdseq_statement* statement, int result) {
    if (statement->handle == 0) return;
    if (result != CS_REQ_LOST && result != CS_REQ_NO_MEMORY && result != CS_REQ_ENDED && connected(conn))
        (void)i_cs_QueueDropStatement(conn, &statement->handle);
    statement->handle = 0;
}

// The previous statement of a record that is prepared anew.
void drop_previous(a_cmdseq_conn* conn, a_cmdseq_statement* statement) {
    if (statement->handle != 0) (void)i_cs_QueueDropStatement(conn, &statement->handle);
    statement->handle = 0;
    statement->input_count = 0;
    statement->kind = 0;
}

bool text_usable(const char* text, int32_t length) { return length >= 0 && (text != nullptr || length == 0); }

int put_text(c_strm_sconn* session, const a_cmdseq_statement_text* text) {
    int r = SQLPresPutBytes(session, CS_TAG_PREPARE, text->length != 0 ? text->text : "",
                            static_cast<size_t>(text->length), 0);
    if (r != SQLPRES_OK) return r;
    uint8_t* out = nullptr;
    constexpr size_t kSize = 2;
    r = SQLPresPutItem(session, CS_TAG_PREPARE_TAIL, &out, kSize, 0);
    if (r != SQLPRES_OK) return r;
    ut_writer w(out, kSize);
    return w.u16le(text->options) ? SQLPRES_OK : SQLPRES_ERROR;
}

int put_describe(c_strm_sconn* session, const a_cmdseq_describe* describe, uint32_t handle) {
    int r = SQLPRES_OK;
    if (describe->want_output) r = i_cs_PutHandleItem(session, CS_TAG_DESCRIBE_OUTPUT, handle, describe->options);
    if (r == SQLPRES_OK && describe->want_input)
        r = i_cs_PutHandleItem(session, CS_TAG_DESCRIBE_INPUT, handle, describe->options);
    return r;
}

// Starts a request that prepares the text, describing it when asked: the
// connection's spare description set taken, the previous statement's drop
// queued, the text and describe items written. CS_REQ_OK, or the result
// with which the request already ended.
int start_prepare(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                  const a_cmdseq_statement_text* text, a_cmdseq_describe* describe) {
    if (describe->want_output || describe->want_input) {
        describe->usable = 0;
        describe->set = i_cs_GetConnBindSet(conn);
        if (describe->set == nullptr) return i_cs_FailOutOfMemory(conn, status);
    }
    drop_previous(conn, statement);
    const int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    int pres = put_text(conn->session, text);
    if (pres == SQLPRES_OK) pres = put_describe(conn->session, describe, CS_STATEMENT_IN_REQUEST);
    return pres == SQLPRES_OK ? CS_REQ_OK : pres_failed(conn, status, pres);
}

// Whether the statement's output description tells of more columns than
// the open of a cursor on it said, before any row came: no row could carry
// them. Once rows were fetched the cursor may be on a later result set of
// a procedure, which the statement's description does not tell.
bool describes_past_open_cursor(const a_cmdseq_conn* conn, uint32_t handle, const a_cmdseq_bind_set* set) {
    const uint32_t described = i_cs_DescribedOutputColumns(set);
    for (const a_cmdseq_cursor_node* n = conn->cursors; n != nullptr; n = n->next) {
        const a_cmdseq_cursor* cursor = n->cursor;
        if (cursor == nullptr || cursor->statement != handle || !(cursor->state_flags & CS_CURSOR_OPEN)) continue;
        if ((cursor->state_flags & CS_CURSOR_FIRST_FETCH_PENDING) && i_cs_DescribesPastResult(cursor, described))
            return true;
    }
    return false;
}

// The description parts of a reply: output (kept as the connection's
// described statement when allowed), then input. A result other than 0
// and 5 ends them.
int read_descriptions(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t handle, a_cmdseq_describe* describe) {
    int result = CS_REQ_OK;
    if (describe->want_output) {
        result = i_cs_ReadDescription(conn, status, describe->set, 0, &describe->usable);
        if (result != CS_REQ_OK && result != CS_REQ_WARNING) return result;
        if (describes_past_open_cursor(conn, handle, describe->set)) return protocol(conn);
        if (describe->usable) {
            uint32_t size = 0;
            conn->described_statement = handle;
            conn->described_row_size = 0;
            if (i_cs_BindSetRowSize(describe->set, &size)) {
                conn->described_row_size = size;
                conn->flags |= CS_CONN_FIXED_ROWS;
            } else {
                conn->flags &= static_cast<uint8_t>(~CS_CONN_FIXED_ROWS);
            }
            conn->flags |= CS_CONN_DESCRIPTION_KEPT;
        } else {
            conn->flags &= static_cast<uint8_t>(~(CS_CONN_FIXED_ROWS | CS_CONN_DESCRIPTION_KEPT));
        }
    }
    if (describe->want_input) {
        const int r = i_cs_ReadDescription(conn, status, describe->set, 1, nullptr);
        if (r != CS_REQ_OK && r != CS_REQ_WARNING) return r;
        if (r == CS_REQ_WARNING) result = r;
    }
    return result;
}

// Values per row and rows of an execute's input list.
void input_shape(const a_cmdseq_statement* statement, const a_cmdseq_execute* execute, uint16_t* per_row,
                 uint16_t* rows) {
    *per_row = statement->input_count;
    *rows = execute->rows;
    if (execute->input == nullptr) {
        // Nothing to read the values from: the list goes empty.
        *per_row = 0;
        *rows = 0;
    } else if (execute->input->count < statement->input_count) {
        *per_row = static_cast<uint16_t>(execute->input->count);
        *rows = 1;
    }
    if (*per_row == 0) *rows = 0;
}

// The execute item and what follows it: the output descriptions (or an
// empty list), then the input values. 0, or a failure not yet finished.
int put_execute(a_cmdseq_conn* conn, a_cmdseq_status* status, uint32_t handle, uint16_t field,
                const a_cmdseq_execute* execute, uint16_t per_row, uint16_t rows) {
    int pres = i_cs_PutHandleItem(conn->session, CS_TAG_EXECUTE, handle, field);
    if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, pres, status);
    int r = CS_REQ_OK;
    if (execute->output != nullptr) {
        r = i_cs_PutOutputDescriptions(conn, status, execute->output);
    } else {
        pres = SQLPresPutTag(conn->session, CS_TAG_END, 0);
        if (pres != SQLPRES_OK) r = i_cs_HandleSQLPresError(conn, pres, status);
    }
    if (r == CS_REQ_OK) r = i_cs_PutInputValues(conn, status, execute->input, per_row, rows);
    return r;
}

// The cursor-handle item of an execute's reply: a cursor the server has
// given up is kept for its drop. 0, or a failure not yet finished.
int read_stale_cursor(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    a_cs_reply_item it;
    const int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    uint32_t stale = 0;
    if (it.tag != CS_TAG_CURSOR_HANDLE || !handle_item(it.length, it.data, &stale)) return protocol(conn);
    if (stale != 0 && !i_cs_AddStaleCursor(conn, stale)) return i_cs_FailOutOfMemory(conn, status);
    return CS_REQ_OK;
}

int after_check(a_cmdseq_conn* conn, a_cmdseq_status* status, int result, int check) {
    if (!check || !cs_reply_received(result)) return result;
    const int r = i_cs_CheckCursors(conn, status);
    return cs_reply_received(r) ? result : r;
}

// Item 4: the name's bytes and a NUL of our own, so the caller's buffer is
// never read past its length and no copy is needed.
int put_charset_name(c_strm_sconn* session, const char* name, size_t length) {
    if (length + 1 <= PRES_MAX_SHORT) {
        uint8_t* out = nullptr;
        const int r = SQLPresPutItem(session, CS_TAG_CHANGE_CHARSET, &out, length + 1, 0);
        if (r != SQLPRES_OK) return r;
        if (length > 0) memcpy(out, name, length);
        out[length] = 0;
        return SQLPRES_OK;
    }
    static const uint8_t nul = 0;
    int r = SQLPresPutLongBegin(session, CS_TAG_CHANGE_CHARSET, static_cast<uint32_t>(length + 1), 0);
    if (r == SQLPRES_OK) r = SQLPresPutLongData(session, name, length, 0);
    if (r == SQLPRES_OK) r = SQLPresPutLongData(session, &nul, 1, 0);
    if (r == SQLPRES_OK) r = SQLPresPutLongEnd(session, 0);
    return r;
}

}  // namespace

int i_cs_ReadPrepareReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                          uint32_t* prepare_value) {
    if (prepare_value != nullptr) *prepare_value = 0;
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    uint16_t inputs = 0;
    uint8_t kind = 0;
    if (it.tag == CS_TAG_PREPARE_INFO) {
        // Input count, a byte the client does not use, statement kind.
        ut_reader in = cs_item_reader(it.length, it.data);
        if (!in.u16le(&inputs) || !in.skip(1) || !in.u8(&kind)) return protocol(conn);
        r = i_cs_GetReplyItem(conn, status, &it);
        if (r != CS_REQ_OK) return r;
    }
    uint32_t handle = 0;
    if (it.tag != CS_TAG_STATEMENT_HANDLE || !handle_item(it.length, it.data, &handle)) return protocol(conn);

    const int result = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(result)) return result;
    uint32_t flags = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    slots[CS_SLOT_PREPARE] = prepare_value;
    r = i_cs_ReadNumberedValues(conn, status, slots);
    if (r != CS_REQ_OK) return r;
    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, nullptr);
    if (result == CS_REQ_ERROR) return result;
    // A handle the client could never name again, or one meaning "none",
    // would leave the statement unreachable or the record lying.
    if (handle == 0 || handle == CS_STATEMENT_IN_REQUEST) return protocol(conn);
    statement->handle = handle;
    statement->input_count = inputs;
    statement->kind = kind;
    return result;
}

int i_cs_ReadExecuteReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_bind_set* output,
                          uint32_t* execute_value, uint32_t* row_count, int* check, int32_t* seen_111) {
    if (execute_value != nullptr) *execute_value = 0;
    if (row_count != nullptr) *row_count = 0;
    if (check != nullptr) *check = 0;
    int rows = i_cs_ReadResultRows(conn, status, output);
    if (!cs_reply_received(rows)) return rows;
    int r = read_stale_cursor(conn, status);
    if (r != CS_REQ_OK) return r;

    if (seen_111 != nullptr) {
        conn->flags |= CS_CONN_WATCH_111;
        conn->flags &= static_cast<uint8_t>(~CS_CONN_SEEN_111);
    }
    r = i_cs_ReadReplyHeader(conn, status);
    if (seen_111 != nullptr) {
        if (cs_reply_received(r)) *seen_111 = (conn->flags & CS_CONN_SEEN_111) ? 1 : 0;
        conn->flags &= static_cast<uint8_t>(~(CS_CONN_WATCH_111 | CS_CONN_SEEN_111));
    }
    if (!cs_reply_received(r)) return r;
    uint32_t flags = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    slots[CS_SLOT_EXECUTE] = execute_value;
    slots[CS_SLOT_ROW_COUNT] = row_count;
    r = i_cs_ReadNumberedValues(conn, status, slots);
    if (r != CS_REQ_OK) return r;
    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, nullptr);
    if (check != nullptr) *check = (flags & CS_REPLY_CHECK_CURSORS) ? 1 : 0;
    if (status->code < 0) return CS_REQ_ERROR;
    if (status->code > 0) return CS_REQ_WARNING;
    return CS_REQ_OK;
}

int i_cs_Prepare(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                 a_cmdseq_statement_text* text) {
    a_cmdseq_describe none;
    return i_cs_PrepareDescribe(conn, status, statement, text, &none);
}

int i_cs_PrepareDescribe(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                         a_cmdseq_statement_text* text, a_cmdseq_describe* describe) {
    if (!connected(conn)) return CS_REQ_LOST;
    text->prepare_value = 0;
    if (!text_usable(text->text, text->length)) {
        i_cs_SetStatusCode(status, CS_ERR_BAD_STATEMENT);
        return CS_REQ_ERROR;
    }
    const bool describing = describe->want_output || describe->want_input;
    int r = start_prepare(conn, status, statement, text, describe);
    if (r != CS_REQ_OK) return r;
    const int pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) return pres_failed(conn, status, pres);

    r = i_cs_ReadPrepareReply(conn, status, statement, &text->prepare_value);
    if (r == CS_REQ_ERROR) return i_cs_EndReply(conn, status, r);
    if (!cs_reply_received(r)) return i_cs_FinishFailed(conn, status, r);
    int result = r;
    if (describing) {
        describe->usable = 1;
        r = read_descriptions(conn, status, statement->handle, describe);
        if (r != CS_REQ_OK && r != CS_REQ_WARNING) {
            r = i_cs_EndReply(conn, status, r);
            drop_new_statement(conn, statement, r);
            return r;
        }
        if (r == CS_REQ_WARNING) result = r;
    }
    r = i_cs_EndReply(conn, status, result);
    if (!cs_reply_received(r)) drop_new_statement(conn, statement, r);
    return r;
}

int i_cs_Describe(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_statement* statement,
                  a_cmdseq_describe* describe) {
    if (!connected(conn)) return CS_REQ_LOST;
    describe->usable = 0;
    // Nothing asked: nothing to send, and no reply would come.
    if (!describe->want_output && !describe->want_input) return CS_REQ_OK;
    describe->set = i_cs_GetConnBindSet(conn);
    if (describe->set == nullptr) return i_cs_FailOutOfMemory(conn, status);
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    c_strm_sconn* session = conn->session;
    int pres = put_describe(session, describe, statement->handle);
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(session);
    if (pres != SQLPRES_OK) return pres_failed(conn, status, pres);
    describe->usable = 1;
    r = read_descriptions(conn, status, statement->handle, describe);
    return i_cs_EndReply(conn, status, r);
}

int i_cs_Execute(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                 a_cmdseq_execute* execute) {
    if (!connected(conn)) return CS_REQ_LOST;
    execute->execute_value = 0;
    execute->row_count = 0;
    uint16_t per_row = 0, rows = 0;
    input_shape(statement, execute, &per_row, &rows);
    // Checked before the first item: a written request cannot take items back.
    if (i_cs_CheckInputValues(execute->input, per_row, rows) != CS_REQ_OK) return protocol(conn);
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    const uint32_t handle = statement->handle;
    r = put_execute(conn, status, handle, 0, execute, per_row, rows);
    if (r != CS_REQ_OK) return i_cs_FinishFailed(conn, status, r);
    if (execute->drop_after) {
        (void)i_cs_QueueDropStatement(conn, &statement->handle);
        statement->handle = 0;
    }
    const int pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) return pres_failed(conn, status, pres);

    int check = 0;
    r = i_cs_ReadExecuteReply(conn, status, execute->output, &execute->execute_value, &execute->row_count, &check,
                              nullptr);
    if (!cs_reply_received(r)) return i_cs_FinishFailed(conn, status, r);
    if (r == CS_REQ_ERROR && execute->drop_after) {
        // The drop went with a request that failed: once more with the next.
        (void)i_cs_QueueDropStatement(conn, &handle);
    }
    r = i_cs_EndReply(conn, status, r);
    return after_check(conn, status, r, check);
}

int i_cs_ExecuteImmediate(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_execute_immediate* execute) {
    execute->prepare_value = 0;
    execute->execute_value = 0;
    execute->row_count = 0;
    if (!connected(conn)) return CS_REQ_LOST;
    if (!text_usable(execute->text, execute->length)) {
        i_cs_SetStatusCode(status, CS_ERR_BAD_STATEMENT);
        return CS_REQ_ERROR;
    }
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    c_strm_sconn* session = conn->session;
    int pres = SQLPresPutBytes(session, CS_TAG_EXECUTE_IMMEDIATE, execute->length != 0 ? execute->text : "",
                               static_cast<size_t>(execute->length), 0);
    if (pres == SQLPRES_OK) pres = SQLPresPutTag(session, CS_TAG_END, 0);
    if (pres == SQLPRES_OK) pres = SQLPresPutTag(session, CS_TAG_END, 0);
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(session);
    if (pres != SQLPRES_OK) return pres_failed(conn, status, pres);

    r = i_cs_ReadResultRows(conn, status, nullptr);
    if (!cs_reply_received(r)) return i_cs_FinishFailed(conn, status, r);
    r = read_stale_cursor(conn, status);
    if (r != CS_REQ_OK) return i_cs_FinishFailed(conn, status, r);

    r = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(r)) return i_cs_FinishFailed(conn, status, r);
    uint32_t flags = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    slots[CS_SLOT_PREPARE] = &execute->prepare_value;
    slots[CS_SLOT_EXECUTE] = &execute->execute_value;
    slots[CS_SLOT_ROW_COUNT] = &execute->row_count;
    const int values = i_cs_ReadNumberedValues(conn, status, slots);
    if (values != CS_REQ_OK) return i_cs_FinishFailed(conn, status, values);
    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, nullptr);
    r = i_cs_EndReply(conn, status, r);
    return after_check(conn, status, r, (flags & CS_REPLY_CHECK_CURSORS) != 0);
}

int i_cs_PrepareDescribeExecute(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_statement* statement,
                                a_cmdseq_statement_text* text, a_cmdseq_describe* describe, a_cmdseq_execute* execute,
                                int32_t* seen_111) {
    if (!connected(conn)) return CS_REQ_LOST;
    text->prepare_value = 0;
    execute->execute_value = 0;
    execute->row_count = 0;
    if (seen_111 != nullptr) *seen_111 = 0;
    if (!text_usable(text->text, text->length)) {
        i_cs_SetStatusCode(status, CS_ERR_BAD_STATEMENT);
        return CS_REQ_ERROR;
    }
    const uint16_t per_row = execute->input != nullptr ? static_cast<uint16_t>(execute->input->count) : 0;
    const uint16_t rows = per_row != 0 ? execute->rows : 0;
    if (i_cs_CheckInputValues(execute->input, per_row, rows) != CS_REQ_OK) return protocol(conn);
    const bool describing = describe->want_output || describe->want_input;
    describe->set = nullptr;
    int r = start_prepare(conn, status, statement, text, describe);
    if (r != CS_REQ_OK) return r;
    r = put_execute(conn, status, CS_STATEMENT_IN_REQUEST, execute->output == nullptr ? 1 : 0, execute, per_row,
                    rows);
    if (r != CS_REQ_OK) return i_cs_FinishFailed(conn, status, r);
    const int pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) return pres_failed(conn, status, pres);

    r = i_cs_ReadPrepareReply(conn, status, statement, &text->prepare_value);
    if (r == CS_REQ_ERROR) return i_cs_EndReply(conn, status, r);
    if (!cs_reply_received(r)) return i_cs_FinishFailed(conn, status, r);
    // From here on the statement is the caller's only when everything holds.
    auto failed = [&](int result) {
        result = i_cs_EndReply(conn, status, result);
        drop_new_statement(conn, statement, result);
        return result;
    };
    if (describing) {
        describe->usable = 1;
        r = read_descriptions(conn, status, statement->handle, describe);
        if (r != CS_REQ_OK && r != CS_REQ_WARNING) return failed(r);
    }
    int check = 0;
    int32_t seen = 0;
    r = i_cs_ReadExecuteReply(conn, status, execute->output, &execute->execute_value, &execute->row_count, &check,
                              &seen);
    if (seen_111 != nullptr) *seen_111 = seen;
    if (r != CS_REQ_OK && r != CS_REQ_WARNING) return failed(r);
    r = i_cs_EndReply(conn, status, r);
    if (!cs_reply_received(r)) {
        drop_new_statement(conn, statement, r);
        return r;
    }
    if (execute->drop_after && status->code != CS_WARN_PREPARED_NOT_EXECUTED && !seen)
        drop_new_statement(conn, statement, r);
    return after_check(conn, status, r, check);
}

int i_cs_CheckCursors(a_cmdseq_conn* conn, a_cmdseq_status* status) {
    if (!connected(conn) || conn->cursors == nullptr) return CS_REQ_OK;
    cs_set_active(conn, 1);
    int pres = SQLPRES_OK;
    for (a_cmdseq_cursor_node* node = conn->cursors; node != nullptr && pres == SQLPRES_OK; node = node->next)
        pres = SQLPresPutInt(conn->session, CS_TAG_CURSOR_CHECK, node->cursor->handle, 0);
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) return pres_failed(conn, status, pres);
    // One reply per cursor, in the order the items went. Only the cursor
    // being looked at can leave the list on the way, so the next one is
    // taken before it does.
    for (a_cmdseq_cursor_node* node = conn->cursors; node != nullptr;) {
        a_cmdseq_cursor* cursor = node->cursor;
        node = node->next;
        int r = i_cs_ReadReplyHeader(conn, status);
        if (!cs_reply_received(r)) return i_cs_FinishFailed(conn, status, r);
        uint32_t check = 0;
        uint32_t* slots[CS_NUMBERED_SLOTS] = {};
        slots[CS_SLOT_CURSOR_CHECK] = &check;
        r = i_cs_ReadNumberedValues(conn, status, slots);
        if (r != CS_REQ_OK) return i_cs_FinishFailed(conn, status, r);
        if (check & CS_CHECK_CURSOR_CLOSED) {
            r = i_cs_EndCursorResponse(cursor, conn, status);
            if (r != CS_REQ_OK) return i_cs_FinishRequest(conn, r);
            i_cs_RemoveCursor(conn, cursor);
            status->cursors_changed = 1;
        }
    }
    return i_cs_EndReply(conn, status, CS_REQ_OK);
}

int i_cs_ChangeCharset(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* name, size_t length) {
    if (!connected(conn)) return CS_REQ_LOST;
    if (name == nullptr) length = 0;
    // The item's length field is 32 bits; no character set is named so long.
    if (length >= UINT32_MAX) return CS_REQ_FAILED;
    // Keep-rows 0: a prefetch reply still arriving is dropped, and rows
    // cached in the old character set are not served in the new one.
    int r = i_cs_StartRequest(conn, status, 0);
    if (r != CS_REQ_OK) return r;
    i_cs_ApplyReplyFlags(conn, CS_REPLY_ROWS_STALE, nullptr, nullptr);
    int pres = put_charset_name(conn->session, name, length);
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) return pres_failed(conn, status, pres);
    return i_cs_ReadReplyTail(conn, status, nullptr, nullptr);
}

int i_cs_TimeChange(a_cmdseq_conn* conn) {
    if (!connected(conn)) return CS_REQ_LOST;
    if (conn->server_version_major < kTimeChangeMajor) return CS_REQ_OK;
    if (conn->server_version_major == kTimeChangeMajor && conn->server_version_minor == 0 &&
        conn->server_version_patch == 0 && conn->server_build < kTimeChangeBuild)
        return CS_REQ_OK;
    // Division truncates toward zero: 90 seconds west is -1 minute, not -2.
    const int32_t minutes = ut_utc_offset() / 60;
    // Travels in front of the next request; a failure to queue shows there.
    (void)SQLPresPutInt(conn->session, CS_TAG_TIME_CHANGE, static_cast<uint32_t>(minutes), 0);
    return CS_REQ_OK;
}
