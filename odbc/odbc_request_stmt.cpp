// The adapter's statement wrappers (odbc_request.h): prepare, execute in
// chunks, the cursor requests and the statement's helper statement. Each
// one works on its statement's parent connection and status block.
//
// Chunked execute and put send every chunk unless one fails: a chunk that
// matched nothing (100) or warned, or an UPDATE that changed several rows
// per parameter row, says nothing about the chunks after it, so stopping
// there would leave rows unsent and report success.
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_fetch.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_statement.h"
#include "odbc/odbc_driver.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"

namespace {

// The cast is unchecked: it relies on a statement's parent being a connection handle. The wrappers
// below get their connection through it and read client_connection afresh at each use, since
// turning a status into a code can release that connection.
odbc_dbc* dbc_of(odbc_stmt* stmt) { return static_cast<odbc_dbc*>(stmt->parent); }

// The common opening of a request. The block is reset before the connection test, so the
// not-connected answer is written into a fresh block and nothing of an earlier request stays in
// it. After false the caller returns -308 and must not pass the null connection on to a request.
bool begin(odbc_dbc* dbc) {
    i_cs_StatusReset(&dbc->status, dbc->client_connection);
    if (dbc->client_connection != nullptr) return true;
    (void)odbc_req_not_connected(dbc);
    return false;
}

// A bind set seen through a window of its block of entries: `count`
// entries from entry `first`; restored by the destructor.
class SetWindow {
public:
    // Saves the set's own count and first entry. A null set is accepted, and then show and the
    // destructor do nothing, so a statement without bound values needs no special case at the call
    // site.
    explicit SetWindow(a_cmdseq_bind_set* set) : set_(set) {
        if (set_ != nullptr) {
            count_ = set_->count;
            first_ = set_->first;
        }
    }
    // Runs on every way out of the wrapper, a break after a failing chunk included. Without it the
    // statement's set would stay narrowed to the last chunk, and the next execute or put would
    // start from the wrong entry.
    ~SetWindow() {
        if (set_ != nullptr) {
            set_->count = count_;
            set_->first = first_;
        }
    }
    // A copy would restore the same set a second time, at a moment of its own.
    SetWindow(const SetWindow&) = delete;
    SetWindow& operator=(const SetWindow&) = delete;
    // The window always counts from the saved first entry, not from the one now showing, so
    // successive calls do not add up: show(200, 100) after show(100, 100) starts at entry 200, not
    // 300.
    void show(size_t first, uint32_t count) {
        if (set_ == nullptr) return;
        set_->first = first == 0 ? first_ : i_cs_BindSetEntry(first_, first, set_->rows);
        set_->count = count;
    }
    // The set's full count as saved, whatever window is showing; 0 for a null set.
    uint32_t count() const { return count_; }

private:
    a_cmdseq_bind_set* set_;
    uint32_t count_ = 0;
    a_cmdseq_bind_entry* first_ = nullptr;
};

}  // namespace

// ---- Pure rules ----

uint32_t odbc_req_chunk_rows(uint32_t values_per_row, uint32_t rows, uint32_t threshold) {
    // The product is taken in 64 bits, since values times rows can pass 32 bits and a wrapped
    // product would look small enough for one chunk. A statement without values is never split.
    if (values_per_row == 0 || uint64_t{values_per_row} * rows <= threshold) return rows;
    // 100 values per row and 1000 rows make 100000 values, so a chunk is 32767 / 100 = 327 rows.
    // At 40000 values per row the division gives 0, and the 1 returned instead keeps the callers'
    // loops moving forward.
    const uint32_t chunk = ODBC_REQ_MAX_VALUES / values_per_row;
    return chunk == 0 ? 1 : chunk;
}

// Folding 100, 0, 100 gives 0: the second chunk did find rows, and the third cannot bring the 100
// back. Folding 0, a warning, 0 gives the warning, and a negative code replaces whatever came
// before it.
int32_t odbc_req_fold_chunk(int32_t so_far, int32_t code, bool first) {
    // The starting value of so_far is not a result. Folded as one, its 0 would turn a first 100
    // into 0.
    if (first) return code;
    if (so_far < 0) return so_far;
    if (code < 0) return code;
    // 100 stands only while every chunk gave it.
    if (so_far == CS_WARN_ROW_NOT_FOUND) return code == CS_WARN_ROW_NOT_FOUND ? so_far : code;
    // The 100 case is settled above, so this is a real warning, and the first one is kept over
    // later ones.
    if (so_far > 0) return so_far;
    return code == CS_WARN_ROW_NOT_FOUND ? 0 : code;
}

// The result can go straight into odbc_req_open_flags, which refuses the -1 of an unknown type.
int odbc_cursor_code(SQLULEN cursor_type) {
    switch (cursor_type) {
    case SQL_CURSOR_FORWARD_ONLY: return ODBC_CURSOR_CODE_FORWARD;
    case SQL_CURSOR_DYNAMIC: return ODBC_CURSOR_CODE_DYNAMIC;
    case SQL_CURSOR_KEYSET_DRIVEN: return ODBC_CURSOR_CODE_KEYSET;
    case SQL_CURSOR_STATIC: return ODBC_CURSOR_CODE_STATIC;
    default: return -1;
    }
}

// The flags are one part for the cursor type and one for the concurrency. A keyset cursor with
// concurrency 2 on a newer server gives 0x80 | 0x1200 = 0x1280, and 0x12C0 when attribute 1907 is
// set. An older server gets 0x1000 for each of the concurrencies 2 to 4, so there they are not
// told apart.
int32_t odbc_req_open_flags(int cursor_code, SQLULEN concurrency, bool newer_server, bool attr_1907,
                            bool* send_isolation) {
    *send_isolation = false;
    // This range check also guards the table below, which is indexed by concurrency - 1 and has
    // four entries.
    if (cursor_code < 0 || cursor_code > 3 || concurrency < 1 || concurrency > 4) return -1;
    int32_t flags = 0;
    switch (cursor_code) {
    case ODBC_CURSOR_CODE_FORWARD: flags = 0x4000; break;
    case ODBC_CURSOR_CODE_DYNAMIC: flags = newer_server ? 0x100 : 0; break;
    case ODBC_CURSOR_CODE_KEYSET: flags = 0x80; break;
    default: flags = 0x400; break;
    }
    if (attr_1907) {
        flags |= 0x40;
        *send_isolation = true;
    }
    static constexpr int32_t kNewer[] = {0x2, 0x1200, 0x3000, 0x3200};
    if (newer_server) flags |= kNewer[concurrency - 1];
    else flags |= concurrency == 1 ? 0x2 : 0x1000;
    return flags;
}

// The relative option 0x2 sets no bit of its own: a request without the absolute bit is how it
// goes out. A bookmark counts as absolute, and without bookmark support only that half remains:
// options 0x14 give 0x15 when capable, else 0x11.
uint16_t odbc_req_fetch_bits(uint32_t options, bool bookmark_capable) {
    uint16_t bits = 0;
    if (options & 0x8) bits |= 0x8;
    if (options & 0x1) bits |= 0x1;
    if (options & 0x4) bits |= bookmark_capable ? 0x5 : 0x1;
    if (options & 0x10) bits |= 0x10;
    return bits;
}

// An explicit request always wins. Otherwise rows must be wanted, the cursor's name must have been
// read and the cursor must not be forward-only; the code -1 counts as not forward-only.
bool odbc_req_for_update(bool asked, uint32_t count, bool cursor_name_read, int cursor_code) {
    return asked || (count != 0 && cursor_name_read && cursor_code != ODBC_CURSOR_CODE_FORWARD);
}

// ---- Helpers ----

void odbc_stmt_clear_description(odbc_stmt* stmt) { stmt->description = nullptr; }

int odbc_stmt_before_open(odbc_stmt*) { return 0; }


// ---- Wrappers ----

int32_t odbc_req_prepare(odbc_stmt* stmt, const char* text, SQLINTEGER length, bool execute_now,
                         int32_t* not_executed, uint32_t* affected) {
    odbc_dbc* dbc = dbc_of(stmt);
    // The outputs and the statement handle are cleared before the connection check, so a prepare
    // that is refused leaves no count or handle of an earlier statement behind.
    if (not_executed != nullptr) *not_executed = 0;
    if (affected != nullptr) *affected = 0;
    stmt->client_statement.handle = 0;
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_statement_text t;
    t.text = text;
    // Only SQL_NTS measures the text; with any other length it need not end in a NUL.
    t.length = length == SQL_NTS ? static_cast<int32_t>(strlen(text)) : length;
    t.options = odbc_attr_value(stmt, SQL_ATTR_CONCURRENCY) == SQL_CONCUR_READ_ONLY ? 1 : 0;
    a_cmdseq_describe describe;
    describe.want_output = 1;
    describe.want_input = 1;
    // The old description is dropped before the request, so it cannot be taken for the new
    // statement's.
    odbc_stmt_clear_description(stmt);
    int status = 0;
    a_cmdseq_execute execute;
    // Run once and forgotten: the server lets the statement go with the
    // next request, unless it kept it unexecuted (code 111).
    execute.drop_after = 1;
    // Used only by the combined request, which reports through it that code 111 was seen.
    int32_t seen_111 = 0;
    if (execute_now)
        status = i_cs_PrepareDescribeExecute(dbc->client_connection, &dbc->status, &stmt->client_statement, &t,
                                             &describe, &execute, &seen_111);
    else
        status =
            i_cs_PrepareDescribe(dbc->client_connection, &dbc->status, &stmt->client_statement, &t, &describe);
    // This may release the client connection, so the lines after it work only with the statement,
    // the local structures and the status block.
    const int32_t code = odbc_req_status(status, dbc, false);
    stmt->kind = stmt->client_statement.kind;
    // The flag follows this prepare's answer in both directions; left alone, it would still
    // describe the statement prepared before.
    if (describe.usable) stmt->result_flags |= ODBC_STMT_DESCRIPTION_FINAL;
    else stmt->result_flags &= static_cast<uint8_t>(~ODBC_STMT_DESCRIPTION_FINAL);
    stmt->description = describe.set;
    // After a failure both outputs keep the zeros set at the top.
    if (execute_now && code >= 0) {
        if (affected != nullptr) *affected = execute.execute_value;
        // Either sign is enough: the flag filled during the request, or the code now standing in
        // the status block.
        if (not_executed != nullptr)
            *not_executed = seen_111 != 0 || dbc->status.code == CS_WARN_PREPARED_NOT_EXECUTED ? 1 : 0;
    }
    return code;
}

// The old description is forgotten before the request and a new one taken only for a non-negative
// code, so after a failure the statement has none.
int32_t odbc_req_describe_cursor(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_describe_cursor_req request;
    request.want_result = 1;
    odbc_stmt_clear_description(stmt);
    const int32_t code = odbc_req_status(
        i_cs_DescribeCursor(dbc->client_connection, &dbc->status, &stmt->cursor, &request), dbc, false);
    if (code >= 0) stmt->description = request.description;
    return code;
}

// Sends the parameter rows chunk by chunk, each time showing the client only that chunk's entries
// of the parameter set. With 100 parameters and 1000 rows the chunks are 327, 327, 327 and 19
// rows; if the third fails, *rows_through is 654 and *affected covers the first two.
int32_t odbc_req_execute(odbc_stmt* stmt, uint32_t rows, uint32_t* affected, uint32_t* rows_through) {
    odbc_dbc* dbc = dbc_of(stmt);
    *affected = 0;
    if (rows_through != nullptr) *rows_through = 0;
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    SetWindow window(stmt->parameters);
    const uint32_t per_row = stmt->client_statement.input_count;
    // Zero rows count as one here and in the total, so a statement without parameter rows is still
    // executed once.
    const uint32_t chunk = odbc_req_chunk_rows(per_row, rows == 0 ? 1 : rows, ODBC_REQ_MAX_VALUES);
    const uint32_t total = rows == 0 ? 1 : rows;
    int32_t result = 0;
    // Summed in 64 bits over the chunks and capped at UINT32_MAX at the end, so a large total does
    // not wrap to a small one.
    uint64_t sum = 0;
    uint32_t sent = 0;
    while (sent < total) {
        const uint32_t now = total - sent < chunk ? total - sent : chunk;
        if (per_row != 0) window.show(size_t{sent} * per_row, now * per_row);
        a_cmdseq_execute execute;
        execute.input = stmt->parameters;
        execute.output = stmt->output_parameters;
        execute.rows = static_cast<uint16_t>(now);
        // begin has reset the block for the first chunk; each later one needs its own reset, or
        // what the chunk before left there would be read as its own.
        if (sent != 0) i_cs_StatusReset(&dbc->status, dbc->client_connection);
        const int32_t code = odbc_req_status(
            i_cs_Execute(dbc->client_connection, &dbc->status, &stmt->client_statement, &execute), dbc, false);
        result = odbc_req_fold_chunk(result, code, sent == 0);
        if (code >= 0) sum += execute.execute_value;
        // Leaving before the addition below keeps the failed chunk out of the rows that went
        // through. The connection test keeps the next round from sending on a released connection.
        if (code < 0 || dbc->client_connection == nullptr) break;
        sent += now;
    }
    if (rows_through != nullptr) *rows_through = sent;
    *affected = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    return result;
}

int32_t odbc_req_open(odbc_stmt* stmt, uint32_t isolation, uint32_t* row_count, uint16_t* granted, bool fetch_too) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (row_count != nullptr) *row_count = 0;
    if (granted != nullptr) *granted = 0;
    bool send_isolation = false;
    const int32_t flags = odbc_req_open_flags(odbc_cursor_code(odbc_attr_value(stmt, SQL_ATTR_CURSOR_TYPE)),
                                              odbc_attr_value(stmt, SQL_ATTR_CONCURRENCY),
                                              (dbc->flags & 0x02) != 0, odbc_attr_value(dbc, 1907) != 0,
                                              &send_isolation);
    // Decided before begin, so an unsupported type or concurrency answers -300 without a request
    // and without touching the status block.
    if (flags < 0) return ODBC_REQ_INTERNAL;
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    (void)odbc_stmt_before_open(stmt);
    // The cursor is tied to the prepared statement by its handle, so the prepare must come before
    // the open.
    stmt->cursor.statement = stmt->client_statement.handle;
    stmt->cursor.env = odbc_client_env();
    a_cmdseq_open_req request;
    request.name = stmt->name;
    request.input = stmt->parameters;
    request.cursor = &stmt->cursor;
    request.options = static_cast<uint16_t>(flags);
    // The isolation counts only when the flags announce it; otherwise the word is 0 and the
    // caller's value is ignored.
    request.open_word = static_cast<uint16_t>(send_isolation ? isolation : 0);
    int status = 0;
    if (fetch_too)
        status = i_cs_OpenCursorFetch(dbc->client_connection, &dbc->status, &request, stmt->columns,
                                      static_cast<uint16_t>(odbc_attr_value(stmt, SQL_ATTR_ROW_ARRAY_SIZE)));
    else
        status = i_cs_OpenCursor(dbc->client_connection, &dbc->status, &request);
    const int32_t code = odbc_req_status(status, dbc, false);
    // The open's row count is its value 2; value 1 is the server's
    // cumulative count.
    if (row_count != nullptr) *row_count = request.value2;
    // *granted stays 0 when the server accepted the flags as asked, so a non-zero value means a
    // different cursor was given, and tells which flags it has.
    if (granted != nullptr && request.accepted != request.options) *granted = request.accepted;
    return code;
}

int32_t odbc_req_fetch(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count, int32_t* result,
                       bool for_update, uint32_t first_row, a_cmdseq_bind_set* output, odbc_fetch_end* ended) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (result != nullptr) *result = 0;
    if (ended != nullptr) *ended = odbc_fetch_end{};
    // Checked before the connection, so without an open result set the answer is -300 even when
    // the connection is gone.
    if (stmt->result_state < 3) return ODBC_REQ_INTERNAL;
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_fetch_req request;
    request.cursor = &stmt->cursor;
    request.output = output;
    request.offset = offset;
    request.first_row = static_cast<uint16_t>(first_row);
    request.rows = static_cast<uint16_t>(count);
    request.flags = odbc_req_fetch_bits(options, (dbc->flags & 0x02) != 0);
    // Without an output set the bit stays off and the request only moves the cursor.
    if (output != nullptr) request.flags |= CS_FETCH_REQ_OUTPUT;
    // Rows asked for update come from the server, never from rows fetched
    // ahead.
    request.refresh = for_update ? 1 : 0;
    const int32_t code = odbc_req_status(i_cs_Fetch(dbc->client_connection, &dbc->status, &request), dbc, false);
    // With out_rows 3 and a fourth row that failed on a code other than the row error or 100,
    // *result is 4, so the caller finds the failing row last. A 100 with a negative position
    // returns that position instead of a count.
    if (result != nullptr) {
        const auto position = static_cast<int32_t>(request.out_position);
        // A failing row counts among the rows placed, the last of them; a
        // gone row does not (the rows before it are placed).
        const bool ended_at_row = request.out_row_failed != 0 && code != 0 && code != CS_ERR_ROW_ERROR &&
                                  code != CS_WARN_ROW_NOT_FOUND;
        *result = code == CS_WARN_ROW_NOT_FOUND && position < 0 ? position : request.out_rows + (ended_at_row ? 1 : 0);
        if (ended != nullptr) {
            ended->passed = request.out_rows_passed != 0;
            // Holds only when rows were placed and none of them is marked as failed: the error
            // then belongs to the request and the caller cannot pin it on a row.
            ended->no_row = code < 0 && code != CS_ERR_ROW_ERROR && request.out_row_failed == 0 && request.out_rows > 0;
        }
    }
    return code;
}

int32_t odbc_req_fetch_rows(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count, int32_t* result,
                            uint32_t first_row, bool for_update, odbc_fetch_end* ended) {
    return odbc_req_fetch(stmt, offset, options, count, result, for_update, first_row, stmt->columns, ended);
}

int32_t odbc_req_fetch_position(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count) {
    // With no output set and for_update on, the move goes to the server and not through rows
    // fetched ahead. The caller learns the outcome from the code alone, as no row count is asked
    // for.
    return odbc_req_fetch(stmt, offset, options, count, nullptr, true, 0, nullptr);
}

int32_t odbc_req_get_data(odbc_stmt* stmt, uint16_t column, uint32_t offset, a_cmdseq_bind_entry* entry,
                          uint32_t* length) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (length != nullptr) *length = 0;
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_get_data_req request;
    request.cursor = &stmt->cursor;
    request.column = column;
    request.offset = offset;
    request.value = entry;
    const int32_t code =
        odbc_req_status(i_cs_GetData(dbc->client_connection, &dbc->status, &request), dbc, false);
    // Copied whatever the code, so a warning still delivers the length.
    if (length != nullptr) *length = request.out_length;
    return code;
}

int32_t odbc_req_close(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    // The cache is released before the connection check, so it goes even when the close itself
    // answers -308. Its contents are cleared first, while the set still exists, and the pointer is
    // nulled so that a second close does not free it again.
    if (stmt->fetch_cache != nullptr) {
        i_cs_BindSetClear(stmt->fetch_cache);
        odbc_free(stmt->fetch_cache);
        stmt->fetch_cache = nullptr;
    }
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_close_req request;
    request.name = stmt->name;
    request.cursor = &stmt->cursor;
    return odbc_req_status(i_cs_CloseCursor(dbc->client_connection, &dbc->status, &request), dbc, false);
}

int32_t odbc_req_resume(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_resume_req request;
    request.cursor = &stmt->cursor;
    return odbc_req_status(i_cs_Resume(dbc->client_connection, &dbc->status, &request), dbc, false);
}

int32_t odbc_req_update_row(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    // The set holds rows of values one after another: the update sends the
    // first.
    SetWindow window(stmt->columns);
    // With 5 result columns and a set of 50 entries for 10 rows, only the first 5 entries are
    // shown. A set no larger than one row, or a cursor whose column count is 0, goes out as it is.
    if (stmt->cursor.result_columns != 0 && stmt->cursor.result_columns < window.count())
        window.show(0, stmt->cursor.result_columns);
    a_cmdseq_update_req request;
    request.cursor = &stmt->cursor;
    request.values = stmt->columns;
    return odbc_req_status(i_cs_UpdateRow(dbc->client_connection, &dbc->status, &request), dbc, false);
}

int32_t odbc_req_delete_row(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_delete_req request;
    request.cursor = &stmt->cursor;
    return odbc_req_status(i_cs_DeleteRow(dbc->client_connection, &dbc->status, &request), dbc, false);
}

int32_t odbc_req_put_rows(odbc_stmt* stmt, uint32_t rows, uint32_t status_row) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) {
        // Nothing was sent, so every row is reported as failed; the caller's status array would
        // otherwise keep its old values.
        for (uint32_t r = 0; r < rows; ++r) odbc_set_row_status(stmt, status_row + r, SQL_ROW_ERROR);
        return ODBC_REQ_NOT_CONNECTED;
    }
    SetWindow window(stmt->columns);
    // The set holds the rows' values row after row.
    const uint32_t per_row = stmt->cursor.result_columns != 0 ? stmt->cursor.result_columns
                             : rows != 0                      ? window.count() / rows
                                                              : 0;
    // Zero rows need no special case: the loop below does not run and the result is 0 without a
    // request.
    const uint32_t chunk = odbc_req_chunk_rows(per_row, rows, ODBC_REQ_MAX_VALUES - 1);
    int32_t result = 0;
    for (uint32_t sent = 0; sent < rows;) {
        const uint32_t now = rows - sent < chunk ? rows - sent : chunk;
        if (per_row != 0) window.show(size_t{sent} * per_row, now * per_row);
        a_cmdseq_put_req request;
        request.cursor = &stmt->cursor;
        request.input = stmt->columns;
        request.rows = static_cast<uint16_t>(now);
        if (sent != 0) i_cs_StatusReset(&dbc->status, dbc->client_connection);
        const int32_t code =
            odbc_req_status(i_cs_PutRow(dbc->client_connection, &dbc->status, &request), dbc, false);
        // The rows of all chunks follow the first one's: its bookmark is
        // the first of them.
        if (sent == 0) stmt->insert_position = request.value23;
        // The reply is judged per chunk, so all rows of a chunk share one status: a single failing
        // row marks its whole chunk as errors.
        const SQLUSMALLINT row_status = code < 0 ? SQL_ROW_ERROR : code > 0 ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_ADDED;
        for (uint32_t r = 0; r < now; ++r) odbc_set_row_status(stmt, status_row + sent + r, row_status);
        result = odbc_req_fold_chunk(result, code, sent == 0);
        // Unlike in the execute loop, the chunk is counted before the failure test, because its
        // rows already have their status and the marking below must start after them.
        sent += now;
        if (code < 0 || dbc->client_connection == nullptr) {
            // The rows of the chunks never sent are errors too, so each of the rows has a status
            // when the call ends.
            for (uint32_t r = sent; r < rows; ++r) odbc_set_row_status(stmt, status_row + r, SQL_ROW_ERROR);
            break;
        }
    }
    return result;
}

// The handle is zeroed whatever code the drop gave; only the not-connected answer leaves it as it
// was.
int32_t odbc_req_drop_statement(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    const int32_t code =
        odbc_req_status(i_cs_DropStatement(dbc->client_connection, &stmt->client_statement.handle), dbc, false);
    // The drop is queued: the handle is no longer the statement's to use or drop again.
    stmt->client_statement.handle = 0;
    return code;
}

// The helper statement has a handle of its own, so preparing, running or dropping it leaves the
// main statement's handle and description alone. The text must end in a NUL, as its length is
// measured here.
int32_t odbc_req_prepare_aux(odbc_stmt* stmt, const char* text) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_statement_text t;
    t.text = text;
    t.length = static_cast<int32_t>(strlen(text));
    return odbc_req_status(i_cs_Prepare(dbc->client_connection, &dbc->status, &stmt->aux_statement, &t), dbc, false);
}

// Needs a successful odbc_req_prepare_aux before it. Only input values are given, no output set,
// and no affected count is handed back.
int32_t odbc_req_execute_aux(odbc_stmt* stmt, a_cmdseq_bind_set* values) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    a_cmdseq_execute execute;
    execute.input = values;
    return odbc_req_status(i_cs_Execute(dbc->client_connection, &dbc->status, &stmt->aux_statement, &execute), dbc,
                           false);
}

int32_t odbc_req_drop_aux(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (!begin(dbc)) return ODBC_REQ_NOT_CONNECTED;
    const int32_t code =
        odbc_req_status(i_cs_DropStatement(dbc->client_connection, &stmt->aux_statement.handle), dbc, false);
    // The drop is queued: the handle is no longer the statement's to use or drop again.
    stmt->aux_statement.handle = 0;
    return code;
}

// Does not use begin, because a missing connection is no error here: the cached rows can be
// dropped without one. There is nothing to do when the cursor holds no cached rows and the
// connection is not streaming a reply for this very cursor.
int32_t odbc_req_discard_prefetch(odbc_stmt* stmt) {
    a_cmdseq_cursor* cursor = &stmt->cursor;
    odbc_dbc* dbc = dbc_of(stmt);
    if (cursor->row_cache == nullptr && (dbc->client_connection == nullptr ||
                                         dbc->client_connection->streaming_cursor != cursor))
        return 0;
    // Only the rows held on the client side are left to drop, so no connection or status block is
    // passed.
    if (dbc->client_connection == nullptr) {
        (void)i_cs_ClearPrefetch(nullptr, nullptr, cursor);
        return 0;
    }
    // Reached only when there is something to drop, so a call that finds nothing leaves the block
    // of the previous request intact for its diagnostics.
    i_cs_StatusReset(&dbc->status, dbc->client_connection);
    return odbc_req_status(i_cs_ClearPrefetch(dbc->client_connection, &dbc->status, cursor), dbc, false);
}
