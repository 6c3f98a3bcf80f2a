// Opening a cursor (cs_cursor_requests.h): the open request alone, and the
// open that asks in the same message for a first block of rows, which the
// server sends behind the open reply and the next request takes into the
// cursor's row cache (cs_row_cache.h). Also the close by name that travels
// with the next request, which an interrupted open or close leaves behind.
//
// A cursor is listed on the connection only while the server holds it open
// for the client: a reply that opened nothing (an error, code 105) and an
// interrupted open leave it out of the list, and then it keeps nothing
// either, since no list would ever give its buffers up.
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_reply_item.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "utils/ut_reader.h"

namespace {

constexpr size_t kOpenItemSize = 8;
// Servers of protocol 2 before these minors lack the newer options and the
// close by name; from minor 8 on they take an open with first rows.
constexpr uint8_t kOldProtocolMajor = 2;
constexpr uint16_t kMinorNewerOptions = 6;
constexpr uint16_t kMinorCloseByName = 4;
constexpr uint16_t kMinorFirstRows = 8;

bool connected(const a_cmdseq_conn* conn) {
    return conn != nullptr && (conn->flags & CS_CONN_CONNECTED) && conn->session != nullptr;
}

bool older_than(const a_cmdseq_conn* conn, uint16_t minor) {
    return conn->server_streams_major == kOldProtocolMajor && conn->server_protocol_minor < minor;
}

int protocol(a_cmdseq_conn* conn) {
    i_cs_ProtocolErrorP(conn->attrib);
    return CS_REQ_PROTOCOL;
}

void zero_outputs(a_cmdseq_open_req* request) {
    request->value2 = 0;
    request->value3 = 0;
    request->value1 = 0;
    request->result_columns = 0;
    request->accepted = 0;
}

// Values per row of an open's one row of input values.
uint16_t input_values(const a_cmdseq_open_req* request) {
    if (request->input == nullptr) return 0;
    const uint32_t n = request->input->count;
    return static_cast<uint16_t>(n < CS_BIND_MAX_ENTRIES ? n : CS_BIND_MAX_ENTRIES);
}

// What an earlier open left goes before the fields start afresh: a cursor
// still listed would be listed twice, and its cache, layout, description
// and held error would leak.
void reset_cursor(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor, uint16_t options) {
    if (connected(conn)) i_cs_RemoveCursor(conn, cursor);
    i_cs_ReleaseCursorResources(conn, cursor);
    cursor->options = options;
    cursor->described_stamp = 0;
    cursor->rows_consumed = 0;
    cursor->prefetch_received = 0;
    cursor->prefetch_requested = 0;
    cursor->prefetched_columns = 0;
    cursor->described_columns = 0;
    cursor->cache_lead = 1;
    cursor->fetch_flags = CS_FETCH_PREFETCH_ON;
    if (options & CS_CURSOR_OPT_NO_PREFETCH) cursor->fetch_flags |= CS_FETCH_NO_PREFETCH;
    // Open only once the server says so.
    cursor->state_flags &= static_cast<uint8_t>(~(CS_CURSOR_PREFETCH_COMPLETE | CS_CURSOR_BOUNDED_ROWS | CS_CURSOR_OPEN));
    cursor->state_flags |= CS_CURSOR_FIRST_FETCH_PENDING | CS_CURSOR_FIRST_PREFETCH;
}

// A cursor the open left out of the list keeps nothing.
void release_unlisted(a_cmdseq_conn* conn, a_cmdseq_cursor* cursor) {
    if (cursor->state_flags & CS_CURSOR_OPEN) return;
    if (conn != nullptr && conn->streaming_cursor == cursor) conn->streaming_cursor = nullptr;
    i_cs_ReleaseCursorResources(conn, cursor);
}

// The server may hold a cursor that an interrupted open gave it: it is
// closed by name with the next request, and the client lets it go.
int interrupted(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request) {
    if (conn->streaming_cursor == request->cursor) conn->streaming_cursor = nullptr;
    (void)i_cs_QueueCloseByName(conn, status, request->name);
    i_cs_SetStatusCode(status, CS_ERR_INTERRUPTED);
    if (connected(conn)) i_cs_RemoveCursor(conn, request->cursor);
    release_unlisted(conn, request->cursor);
    return CS_REQ_INTERRUPTED;
}

bool all_bound(const a_cmdseq_bind_set* output) {
    for (const a_cmdseq_bind_entry* e = output->first; e != nullptr; e = e->next)
        if (e->row(0)->data == nullptr) return false;
    return true;
}

// Whether the open may ask for its first rows in the same message.
bool first_rows_allowed(const a_cmdseq_conn* conn, const a_cmdseq_open_req* request,
                        const a_cmdseq_bind_set* output) {
    if (!connected(conn) || conn->server_protocol_minor < kMinorFirstRows) return false;
    if (!(conn->flags & CS_CONN_MULTI_ROW_FETCH)) return false;
    if (request->options & CS_CURSOR_OPT_NO_FIRST_ROWS) return false;
    if (output == nullptr || output->count == 0 || output->count > UINT16_MAX) return false;
    // A description the connection kept of this statement must have as many
    // columns as there are variables. No attribute bit marks a column as
    // hidden here, so every entry counts.
    const a_cmdseq_cursor* cursor = request->cursor;
    if ((conn->flags & CS_CONN_DESCRIPTION_KEPT) && conn->spare_description != nullptr &&
        conn->described_statement == cursor->statement && conn->spare_description->count != output->count)
        return false;
    return all_bound(output);
}

// The message written so far goes out and the open reply alone comes
// back; the request ends.
int send_and_read(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request) {
    int r;
    const int pres = SQLPresSyncPoint(conn->session);
    if (pres != SQLPRES_OK) r = i_cs_FinishRequest(conn, i_cs_HandleSQLPresError(conn, pres, status));
    else r = i_cs_EndReply(conn, status, i_cs_ReadOpenReply(conn, status, request));
    if (r == CS_REQ_INTERRUPTED) return interrupted(conn, status, request);
    release_unlisted(conn, request->cursor);
    return r;
}

// The statement's description the connection keeps, when it is this
// cursor's: what the client was told of the result before the open.
const a_cmdseq_bind_set* kept_description(const a_cmdseq_conn* conn, const a_cmdseq_cursor* cursor) {
    if (conn->described_statement == 0 || conn->described_statement != cursor->statement) return nullptr;
    if (!(conn->flags & CS_CONN_DESCRIPTION_KEPT)) return nullptr;
    return conn->spare_description;
}

}  // namespace

bool i_cs_DescribesPastResult(const a_cmdseq_cursor* cursor, uint32_t described) {
    return described > cursor->result_columns;
}

uint32_t i_cs_DescribedOutputColumns(const a_cmdseq_bind_set* set) {
    uint32_t n = 0;
    for (const a_cmdseq_bind_entry* e = set != nullptr ? set->first : nullptr; e != nullptr; e = e->next)
        if (!(e->attributes & CS_ATTR_INPUT)) ++n;
    return n;
}

int i_cs_QueueCloseByName(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* name) {
    if (!connected(conn)) return CS_REQ_LOST;
    if (older_than(conn, kMinorCloseByName)) {
        i_cs_SetStatusCode(status, CS_ERR_CURSOR_NOT_OPEN);
        return CS_REQ_ERROR;
    }
    // Without a name nothing could find the cursor at the server.
    if (name == nullptr || name[0] == '\0') return CS_REQ_OK;
    // Travels with the next request; a failure to queue shows there.
    (void)SQLPresPutBytes(conn->session, CS_TAG_CLOSE_BY_NAME, name, strlen(name), 0);
    return CS_REQ_OK;
}

int i_cs_WriteOpenItems(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request) {
    if (older_than(conn, kMinorNewerOptions))
        request->options = static_cast<uint16_t>(request->options & ~CS_CURSOR_OPT_NEWER);
    c_strm_sconn* session = conn->session;
    uint8_t* out = nullptr;
    int pres = SQLPresPutItem(session, CS_TAG_OPEN, &out, kOpenItemSize, 0);
    if (pres == SQLPRES_OK) {
        ut_writer w(out, kOpenItemSize);
        if (!w.u32le(request->cursor->statement) || !w.u16le(request->open_word) || !w.u16le(request->options))
            pres = SQLPRES_ERROR;
    }
    if (pres == SQLPRES_OK) pres = SQLPresPutString(session, request->name != nullptr ? request->name : "", 0);
    if (pres != SQLPRES_OK) return i_cs_HandleSQLPresError(conn, pres, status);
    const uint16_t per_row = input_values(request);
    return i_cs_PutInputValues(conn, status, request->input, per_row, per_row != 0 ? 1 : 0);
}

int i_cs_ReadOpenReply(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request) {
    a_cmdseq_cursor* cursor = request->cursor;
    a_cs_reply_item it;
    int r = i_cs_GetReplyItem(conn, status, &it);
    if (r != CS_REQ_OK) return r;
    uint32_t handle = 0;
    ut_reader in = cs_item_reader(it.length, it.data);
    if (it.tag != CS_TAG_CURSOR_HANDLE || !in.u32le(&handle)) return protocol(conn);

    const int result = i_cs_ReadReplyHeader(conn, status);
    if (!cs_reply_received(result)) return result;
    uint32_t flags = 0, columns = 0, accepted = 0, no_prefetch = 0;
    uint32_t* slots[CS_NUMBERED_SLOTS] = {};
    slots[CS_SLOT_CURSOR_VALUE1] = &request->value1;
    slots[CS_SLOT_CURSOR_VALUE2] = &request->value2;
    slots[CS_SLOT_CURSOR_VALUE3] = &request->value3;
    slots[CS_SLOT_RESULT_COLUMNS] = &columns;
    slots[CS_SLOT_ACCEPTED_OPTIONS] = &accepted;
    slots[CS_SLOT_NO_PREFETCH] = &no_prefetch;
    slots[CS_SLOT_REPLY_FLAGS] = &flags;
    r = i_cs_ReadNumberedValues(conn, status, slots);
    if (r != CS_REQ_OK) return r;
    request->result_columns = columns;
    request->accepted = static_cast<uint16_t>(accepted);
    cursor->options = static_cast<uint16_t>(accepted);
    if (no_prefetch != 0) cursor->fetch_flags |= CS_FETCH_NO_PREFETCH;
    // Applied before the new cursor joins the list: what the server closed
    // is what it had before this open.
    status->cursors_changed = 0;
    if (flags != 0) i_cs_ApplyReplyFlags(conn, flags, &status->cursors_changed, nullptr);

    if (result == CS_REQ_ERROR || status->code == CS_WARN_NO_RESULT_SET) return result;
    // A handle meaning "the cursor of this request" or none could never be
    // named to the server again.
    if (handle == 0 || handle == CS_CURSOR_IN_REQUEST) return protocol(conn);
    cursor->handle = handle;
    cursor->result_columns = cursor->columns_in_use = static_cast<uint16_t>(columns > UINT16_MAX ? UINT16_MAX : columns);
    // Rows of fewer values than the statement was described with would
    // leave the variables of the columns past them as they were. The
    // server holds the cursor open: it is closed with the next request.
    if (const a_cmdseq_bind_set* told = kept_description(conn, cursor);
        told != nullptr && i_cs_DescribesPastResult(cursor, i_cs_DescribedOutputColumns(told))) {
        if (!older_than(conn, kMinorCloseByName)) (void)i_cs_QueueCloseByName(conn, status, request->name);
        return protocol(conn);
    }
    // Listed first, so that nothing is adopted by a cursor no list knows.
    if (!i_cs_AddCursor(conn, cursor)) return i_cs_FailOutOfMemory(conn, status);
    cursor->state_flags |= CS_CURSOR_OPEN;
    if (conn->described_statement != 0 && conn->described_statement == cursor->statement) {
        cursor->described_row_size = conn->described_row_size;
        if (conn->flags & CS_CONN_FIXED_ROWS) cursor->state_flags |= CS_CURSOR_BOUNDED_ROWS;
        else cursor->state_flags &= static_cast<uint8_t>(~CS_CURSOR_BOUNDED_ROWS);
        if ((conn->flags & CS_CONN_DESCRIPTION_KEPT) && conn->spare_description != nullptr) {
            // One owner at a time: the kept description moves to the cursor.
            cursor->description = conn->spare_description;
            conn->spare_description = nullptr;
            conn->flags &= static_cast<uint8_t>(~CS_CONN_DESCRIPTION_KEPT);
        }
    }
    return result;
}

int i_cs_OpenCursor(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request) {
    zero_outputs(request);
    a_cmdseq_cursor* cursor = request->cursor;
    reset_cursor(conn, cursor, request->options);
    if (!connected(conn)) return CS_REQ_LOST;
    const uint16_t per_row = input_values(request);
    // Checked before the first item: a written request cannot take items back.
    if (i_cs_CheckInputValues(request->input, per_row, per_row != 0 ? 1 : 0) != CS_REQ_OK) return protocol(conn);
    int r = i_cs_StartRequest(conn, status, 1);
    if (r != CS_REQ_OK) return r;
    r = i_cs_WriteOpenItems(conn, status, request);
    if (r != CS_REQ_OK) return i_cs_FinishFailed(conn, status, r);
    return send_and_read(conn, status, request);
}

int i_cs_OpenCursorFetch(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cmdseq_open_req* request,
                         a_cmdseq_bind_set* output, uint16_t rows_hint) {
    if (!first_rows_allowed(conn, request, output)) return i_cs_OpenCursor(conn, status, request);
    zero_outputs(request);
    a_cmdseq_cursor* cursor = request->cursor;
    reset_cursor(conn, cursor, request->options);
    cursor->handle = CS_CURSOR_IN_REQUEST;
    const auto variables = static_cast<uint16_t>(output->count);
    cursor->result_columns = cursor->columns_in_use = variables;
    const uint16_t per_row = input_values(request);
    if (i_cs_CheckInputValues(request->input, per_row, per_row != 0 ? 1 : 0) != CS_REQ_OK) return protocol(conn);
    // Status 6 means the connection went with the memory; a layout that
    // cannot be had ends it the same way.
    if (i_cs_BindColumns(cursor, output) != CS_REQ_OK) {
        i_cs_ReleaseCursorResources(conn, cursor);
        return i_cs_FailOutOfMemory(conn, status);
    }

    int r = i_cs_StartRequest(conn, status, 1);
    if (r == CS_REQ_OK) {
        r = i_cs_WriteOpenItems(conn, status, request);
        if (r == CS_REQ_OK) r = i_cs_SendOutputDescriptions(conn, status, cursor, output);
        if (r != CS_REQ_OK) r = i_cs_FinishFailed(conn, status, r);
    }
    if (r != CS_REQ_OK) {
        release_unlisted(conn, cursor);
        return r;
    }
    a_cmdseq_fetch_req fetch;
    fetch.cursor = cursor;
    fetch.output = output;
    fetch.offset = 1;
    fetch.rows = rows_hint;
    int failed = CS_REQ_OK;
    const bool prefetching = i_cs_RequestPrefetch(conn, &fetch, &failed, status, CS_PREFETCH_FOR_OPEN);
    if (!prefetching) {
        if (failed == CS_REQ_OK) return send_and_read(conn, status, request);
        release_unlisted(conn, cursor);
        return i_cs_FinishRequest(conn, failed);
    }

    // The prefetched rows follow the open reply in the same message: after
    // an error the server sends no rows, so the reply ends there.
    r = i_cs_ReadOpenReply(conn, status, request);
    const bool open = (cursor->state_flags & CS_CURSOR_OPEN) != 0;
    switch (r) {
        case CS_REQ_LOST:
        case CS_REQ_NO_MEMORY:
        case CS_REQ_ENDED:
            release_unlisted(conn, cursor);
            return r;
        case CS_REQ_ERROR:
            conn->streaming_cursor = nullptr;
            release_unlisted(conn, cursor);
            return i_cs_EndReply(conn, status, r);
        case CS_REQ_PROTOCOL:
            // The resynchronisation drops the rows with the rest of the reply.
            conn->streaming_cursor = nullptr;
            cursor->fetch_flags &= static_cast<uint8_t>(~CS_FETCH_PREFETCH_ON);
            release_unlisted(conn, cursor);
            return i_cs_FinishFailed(conn, status, r);
        default:
            break;
    }
    if (r != CS_REQ_INTERRUPTED && (!open || (cursor->fetch_flags & CS_FETCH_NO_PREFETCH))) {
        // Rows the cursor will not take: read past with the rest of the message.
        const int ended = i_cs_EndCursorResponse(cursor, conn, status);
        if (ended != CS_REQ_OK) r = ended;
        release_unlisted(conn, cursor);
        if (ended != CS_REQ_OK) return r;
    } else if (open && cursor->result_columns != variables) {
        // The rows come as the descriptions sent asked, one value per
        // variable: the layout built for them stays.
        cursor->columns_in_use = variables;
    }
    r = i_cs_FinishRequest(conn, r);
    if (r == CS_REQ_INTERRUPTED) return interrupted(conn, status, request);
    return r;
}
