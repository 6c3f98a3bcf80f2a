// The requests on an open cursor (cs_cursor_requests.h): close, put,
// explain, describe, positioned update and delete, resume. They share one
// course: a cursor not open is refused with -180 before any traffic; the
// cursor's prefetch reply still arriving is ended (and, but for close, its
// cached rows given up) before the request begins; after the reply a
// server that says it no longer knows the cursor (-180) has it dropped from
// the list. Opening is cs_cursor_open.cpp.
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_alloc.h"

namespace {

bool connected(const a_cmdseq_conn* conn) {
    return conn != nullptr && (conn->flags & CS_CONN_CONNECTED) && conn->session != nullptr;
}

int protocol(a_cmdseq_conn* conn) {
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

// What a request does with the cursor's rows ahead before it begins.
enum e_rows_ahead { kKeepRows, kEndPrefetch, kReleaseRows };

// The first step every request on an open cursor shares: -180 without
// traffic for a cursor not open, 2 when not connected, the cursor's
// outstanding prefetch ended (and its cached rows given up) as asked, the
// request begun. CS_REQ_OK, or the result with which the request ended.
int begin(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, e_rows_ahead rows) {
    if (!(cursor->state_flags & CS_CURSOR_OPEN)) {
        i_cs_SetStatusCode(status, CS_ERR_CURSOR_NOT_OPEN);
        return CS_REQ_ERROR;
    }
    if (!connected(conn)) return CS_REQ_LOST;
    cs_set_active(conn, 1);
    if (rows != kKeepRows) {
        const int r = i_cs_EndCursorResponse(cursor, conn, status);
        if (r != CS_REQ_OK) return i_cs_FinishRequest(conn, r);
        if (rows == kReleaseRows) i_cs_RowCacheReleaseAll(cursor);
    }
    const int r = i_cs_BeginRequest(conn, status, 1);
    return r == CS_REQ_OK ? CS_REQ_OK : i_cs_FinishRequest(conn, r);
}

// Sends the message written so far; a request status, finished on failure.
int send(a_cmdseq_conn* conn, a_cmdseq_status* status, int pres) {
    if (pres == SQLPRES_OK) pres = SQLPresSyncPoint(conn->session);
    return pres == SQLPRES_OK ? CS_REQ_OK : i_cs_FinishRequest(conn, i_cs_HandleSQLPresError(conn, pres, status));
}

// The tail of a reply on an open cursor: header, numbered values (slot 17
// the reply flags, applied with `cursor` kept unless the server's code says
// otherwise), the -180 drop, the end of the response and the finish. `prior`
// is what the reply's leading parts gave (0, 4 or 5); the result is 4 when
// the block holds an error, 5 for a warning, else the header's.
int finish(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, uint32_t* table[CS_NUMBERED_SLOTS],
           uint32_t* seen = nullptr) {
    int r = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(r)) return i_cs_FinishFailed(conn, status, r);
    uint32_t flags = 0;
    table[CS_SLOT_REPLY_FLAGS] = &flags;
    const int values = i_cs_ReadNumberedValues(conn, status, table, seen);
    if (values != CS_REQ_OK) return i_cs_FinishFailed(conn, status, values);
    // The server's -684 means its cursors all went, the request's own too.
    a_cmdseq_cursor* kept = status->code == CS_ERR_DATABASE_684 ? nullptr : cursor;
    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, kept);
    if (status->code == CS_ERR_CURSOR_NOT_OPEN) i_cs_RemoveCursor(conn, cursor);
    r = status->code < 0 ? CS_REQ_ERROR : status->code > 0 ? CS_REQ_WARNING : CS_REQ_OK;
    return i_cs_EndReply(conn, status, r);
}

// The tail of a positioned update or delete: values 1 and 2.
int finish_changes(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, uint32_t* value1,
                   uint32_t* value2) {
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_CURSOR_VALUE1] = value1;
    slots[CS_SLOT_CURSOR_VALUE2] = value2;
    return finish(conn, status, cursor, slots);
}

// The request's leading reply part failed: finished; -180 from the server
// drops the cursor all the same.
int failed(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor, int r) {
    r = i_cs_FinishFailed(conn, status, r);
    if (status->code == CS_ERR_CURSOR_NOT_OPEN && connected(conn)) i_cs_RemoveCursor(conn, cursor);
    return r;
}

int put_handle(a_cmdseq_conn* conn, uint8_t tag, const a_cmdseq_cursor* cursor) {
    return SQLPresPutInt(conn->session, tag, cursor->handle, 0);
}

int per_row_of(const a_cmdseq_bind_set* set, uint16_t rows) {
    if (set == nullptr || rows == 0) return 0;
    const uint32_t n = set->count / rows;
    return static_cast<uint16_t>(n < UINT16_MAX ? n : UINT16_MAX);
}

}  // namespace

int i_cs_CloseCursor(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_close_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    int r = begin(conn, status, cursor, kEndPrefetch);
    if (r != CS_REQ_OK) return r;
    if (conn->flags & CS_CONN_LAZY_CLOSE) {
        r = i_cs_QueueCloseByName(conn, status, request->name);
        i_cs_RemoveCursor(conn, cursor);
        return i_cs_FinishRequest(conn, r);
    }
    r = send(conn, status, put_handle(conn, CS_TAG_CLOSE, cursor));
    if (r == CS_REQ_OK) {
        r = i_cs_ReadReplyHeader(conn, status);
        if (cs_reply_received(r)) {
            // The server may keep a cursor it refused to close: it is told
            // again by name, and the client lets it go either way.
            if (r == CS_REQ_ERROR) (void)i_cs_QueueCloseByName(conn, status, request->name);
            i_cs_RemoveCursor(conn, cursor);
            uint32_t flags = 0;
            uint32_t* slots[CS_NUMBERED_SLOTS] = {};
            slots[CS_SLOT_REPLY_FLAGS] = &flags;
            const int values = i_cs_ReadNumberedValues(conn, status, slots);
            if (values != CS_REQ_OK) r = values;
            status->cursors_changed = 0;
            if (flags != 0 && cs_reply_received(r)) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, nullptr);
            r = i_cs_EndReply(conn, status, r);
        } else {
            r = i_cs_FinishFailed(conn, status, r);
        }
    }
    if (r == CS_REQ_INTERRUPTED) {
        (void)i_cs_QueueCloseByName(conn, status, request->name);
        i_cs_SetStatusCode(status, CS_ERR_INTERRUPTED);
        if (connected(conn)) i_cs_RemoveCursor(conn, cursor);
    }
    return r;
}

int i_cs_PutRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_put_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    if (!(cursor->state_flags & CS_CURSOR_OPEN)) {
        i_cs_SetStatusCode(status, CS_ERR_CURSOR_NOT_OPEN);
        return CS_REQ_ERROR;
    }
    if (request->rows == 0) {
        request->value2 = 0;
        request->value1 = 0;
        return CS_REQ_OK;
    }
    const auto per_row = static_cast<uint16_t>(per_row_of(request->input, request->rows));
    if (connected(conn) && i_cs_CheckInputValues(request->input, per_row, request->rows) != CS_REQ_OK)
        return protocol(conn);
    int r = begin(conn, status, cursor, kReleaseRows);
    if (r != CS_REQ_OK) return r;
    r = put_handle(conn, CS_TAG_PUT, cursor);
    if (r != SQLPRES_OK) return i_cs_FinishRequest(conn, i_cs_HandleSQLPresError(conn, r, status));
    r = i_cs_PutOutputDescriptions(conn, status, request->output);
    if (r == CS_REQ_OK) r = i_cs_PutInputValues(conn, status, request->input, per_row, request->rows);
    if (r != CS_REQ_OK) return i_cs_FinishFailed(conn, status, r);
    r = send(conn, status, SQLPRES_OK);
    if (r != CS_REQ_OK) return r;
    request->value2 = 0;
    request->value1 = 0;
    request->value23 = 0;
    r = i_cs_ReadResultRows(conn, status, request->output);
    if (!cs_reply_received(r)) return failed(conn, status, cursor, r);
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_CURSOR_VALUE1] = &request->value1;
    slots[CS_SLOT_CURSOR_VALUE2] = &request->value2;
    slots[CS_SLOT_PUT_VALUE] = &request->value23;
    return finish(conn, status, cursor, slots);
}

int i_cs_Explain(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_explain_req* request) {
    request->value3 = 0;
    a_cmdseq_cursor* cursor = request->cursor;
    int r = begin(conn, status, cursor, kKeepRows);
    if (r != CS_REQ_OK) return r;
    const a_cmdseq_bind_entry* v = request->output;
    r = put_handle(conn, CS_TAG_EXPLAIN, cursor);
    if (r != SQLPRES_OK) return i_cs_FinishRequest(conn, i_cs_HandleSQLPresError(conn, r, status));
    r = v != nullptr ? i_cs_PutDescription(conn, status, v->type, v->qualifier, v->precision, v->scale, v->length)
                     : i_cs_PutDescription(conn, status, CS_HOST_NONE, 0, 0, 0, 0);
    if (r != CS_REQ_OK) return i_cs_FinishFailed(conn, status, r);
    r = send(conn, status, SQLPRES_OK);
    if (r != CS_REQ_OK) return r;
    // The value's own outcome (a NULL without indicator, a cut plan) is kept
    // apart, so that an error of the server's header takes the block first.
    a_cmdseq_status value_status;
    i_cs_StatusInit(conn->env, &value_status, nullptr);
    value_status.messages = status->messages;
    const int value = i_cs_ReadSingleValue(conn, &value_status, request->output);
    if (value_status.messages == nullptr) i_cs_StatusDetachMessages(status);
    if (!cs_reply_received(value)) {
        i_cs_StatusMerge(status, &value_status);
        return failed(conn, status, cursor, value);
    }
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_CURSOR_VALUE3] = &request->value3;
    r = finish(conn, status, cursor, slots);
    i_cs_StatusMerge(status, &value_status);
    if (!cs_reply_received(r)) return r;
    if (r == CS_REQ_ERROR || value == CS_REQ_ERROR) return CS_REQ_ERROR;
    return value == CS_REQ_WARNING ? CS_REQ_WARNING : r;
}

int i_cs_DescribeCursor(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_cursor* cursor,
                        a_cmdseq_describe_cursor_req* request) {
    request->description = nullptr;
    if (!(cursor->state_flags & CS_CURSOR_OPEN)) {
        i_cs_SetStatusCode(status, CS_ERR_CURSOR_NOT_OPEN);
        return CS_REQ_ERROR;
    }
    if (!connected(conn)) return CS_REQ_LOST;
    // Nothing asked: nothing to send, and no reply would come.
    if (!request->want_result && !request->want_input) return CS_REQ_OK;
    a_cmdseq_bind_set* set = cursor->description;
    if (set != nullptr) {
        i_cs_BindSetClear(set);
        i_cs_BindSetInit(set);
    } else {
        set = i_cs_GetConnBindSet(conn);
        if (set == nullptr) return i_cs_FailOutOfMemory(conn, status);
        // One owner at a time: the spare set is the cursor's from now on, so
        // that freeing it after a failure, or handing it back when the
        // cursor goes, never leaves the connection pointing at it.
        conn->spare_description = nullptr;
        cursor->description = set;
    }
    request->description = set;
    int r = begin(conn, status, cursor, kKeepRows);
    if (r == CS_REQ_OK) {
        int pres = SQLPRES_OK;
        if (request->want_result)
            pres = i_cs_PutHandleItem(conn->session, CS_TAG_DESCRIBE_CURSOR_OUTPUT, cursor->handle,
                                      request->describe_word);
        if (pres == SQLPRES_OK && request->want_input)
            pres = i_cs_PutHandleItem(conn->session, CS_TAG_DESCRIBE_CURSOR_INPUT, cursor->handle,
                                      request->describe_word);
        r = send(conn, status, pres);
    }
    if (r == CS_REQ_OK) {
        request->usable = 1;
        if (request->want_result) {
            r = i_cs_ReadDescription(conn, status, set, 0, &request->usable);
            // The result of the cursor is what its open or resume told.
            if (cs_reply_received(r) && i_cs_DescribesPastResult(cursor, i_cs_DescribedOutputColumns(set)))
                r = protocol(conn);
            if (cs_reply_received(r)) {
                uint32_t size = 0;
                if (i_cs_BindSetRowSize(set, &size)) cursor->state_flags |= CS_CURSOR_BOUNDED_ROWS;
                else cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_BOUNDED_ROWS);
                cursor->described_row_size = size;
            }
        }
        if (request->want_input && cs_reply_received(r) && r != CS_REQ_ERROR) {
            const int input = i_cs_ReadDescription(conn, status, set, 1, nullptr);
            if (input != CS_REQ_OK) r = input;
        }
        if (status->code == CS_ERR_CURSOR_NOT_OPEN && connected(conn)) i_cs_RemoveCursor(conn, cursor);
        r = i_cs_EndReply(conn, status, r);
    }
    if (!cs_reply_received(r)) {
        // Whatever the failure left behind is the cursor's alone to free; a
        // lost connection has taken it already.
        if (cursor->description != nullptr) {
            i_cs_BindSetClear(cursor->description);
            ut_free(cursor->description);
            cursor->description = nullptr;
        }
        request->description = nullptr;
    }
    // A cursor the server dropped handed its set back: it is not the
    // caller's to read any more.
    if (request->description != cursor->description) request->description = nullptr;
    return r;
}

int i_cs_UpdateRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_update_req* request) {
    request->value2 = 0;
    request->value1 = 0;
    a_cmdseq_cursor* cursor = request->cursor;
    const auto per_row = static_cast<uint16_t>(per_row_of(request->values, 1));
    if ((cursor->state_flags & CS_CURSOR_OPEN) && connected(conn) &&
        i_cs_CheckInputValues(request->values, per_row, 1) != CS_REQ_OK)
        return protocol(conn);
    int r = begin(conn, status, cursor, kReleaseRows);
    if (r != CS_REQ_OK) return r;
    r = put_handle(conn, CS_TAG_UPDATE, cursor);
    if (r != SQLPRES_OK) return i_cs_FinishRequest(conn, i_cs_HandleSQLPresError(conn, r, status));
    r = i_cs_PutInputValues(conn, status, request->values, per_row, per_row != 0 ? 1 : 0);
    if (r != CS_REQ_OK) return i_cs_FinishFailed(conn, status, r);
    r = send(conn, status, SQLPRES_OK);
    if (r != CS_REQ_OK) return r;
    return finish_changes(conn, status, cursor, &request->value1, &request->value2);
}

int i_cs_DeleteRow(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_delete_req* request) {
    request->value2 = 0;
    request->value1 = 0;
    a_cmdseq_cursor* cursor = request->cursor;
    int r = begin(conn, status, cursor, kReleaseRows);
    if (r != CS_REQ_OK) return r;
    int pres = put_handle(conn, CS_TAG_DELETE, cursor);
    // A null text travels as an item without data.
    if (pres == SQLPRES_OK) pres = SQLPresPutString(conn->session, request->table, 0);
    if (pres == SQLPRES_OK) pres = SQLPresPutString(conn->session, request->table2, 0);
    r = send(conn, status, pres);
    if (r != CS_REQ_OK) return r;
    return finish_changes(conn, status, cursor, &request->value1, &request->value2);
}

int i_cs_Resume(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_resume_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    int r = begin(conn, status, cursor, kReleaseRows);
    if (r != CS_REQ_OK) return r;
    // The next result set has columns of its own: nothing of this one stays.
    i_cs_ReleaseCursorResources(conn, cursor);
    i_cs_ClearDescribedStamp(cursor);
    cursor->fetch_flags |= CS_FETCH_DESCRIBE_PENDING;
    // The next set starts before its first row, whatever the last one
    // reached: its end is not this one's.
    cursor->fetch_flags &= static_cast<uint8_t>(~(CS_FETCH_AT_END | CS_FETCH_END_PENDING | CS_FETCH_ROW_THROUGH));
    cursor->cache_lead = 1;
    cursor->state_flags |= CS_CURSOR_FIRST_PREFETCH | CS_CURSOR_FIRST_FETCH_PENDING;
    cursor->state_flags &= static_cast<uint8_t>(~(CS_CURSOR_PREFETCH_BROKEN | CS_CURSOR_PREFETCH_COMPLETE));
    cursor->prefetch_received = 0;
    cursor->prefetch_requested = 0;
    cursor->result_columns = 0;
    cursor->columns_in_use = 0;
    cursor->described_columns = 0;
    r = send(conn, status, put_handle(conn, CS_TAG_RESUME, cursor));
    if (r != CS_REQ_OK) return r;
    // The notices went ahead of the resume; the new set counts afresh.
    cursor->rows_consumed = 0;
    uint32_t columns = 0, seen = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_RESULT_COLUMNS] = &columns;
    r = finish(conn, status, cursor, slots, &seen);
    if ((seen & (1u << CS_SLOT_RESULT_COLUMNS)) && cs_reply_received(r)) {
        request->result_columns = columns;
        cursor->result_columns = cursor->columns_in_use = static_cast<uint16_t>(columns);
    }
    return r;
}
