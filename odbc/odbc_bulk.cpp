// SQLBulkOperations (odbc_positioned.h): rows added from the application's
// arrays in one run through the cursor, and rows updated, deleted or
// fetched by the bookmarks in the bound bookmark column. Every row of the
// array starts as an error and gets its own status; the call says
// SQL_SUCCESS_WITH_INFO when some rows may have gone through and others
// not. Afterwards the client's cursor stands wherever the last bookmark
// took it, so the next fetch moves it absolutely, and SQLSetPos waits for
// that fetch.
#include "odbc/odbc_positioned.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "cmdseq/cs_error_codes.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_fetch.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_param_convert.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"

namespace {

constexpr int32_t kNotFound = CS_WARN_ROW_NOT_FOUND;
constexpr int32_t kRowGone = CS_ERR_ROW_ERROR;
constexpr uint8_t kServerLocksItself = 0x04;

odbc_desc* ard_of(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_ARD]; }
odbc_desc* ird_of(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_IRD]; }

void set_processed(odbc_stmt* stmt, SQLULEN rows) {
    odbc_desc* ird = ird_of(stmt);
    if (ird->rows_processed != nullptr) *ird->rows_processed = rows;
}

bool bookmarks_on(odbc_stmt* stmt) { return odbc_attr_value(stmt, SQL_ATTR_USE_BOOKMARKS) != SQL_UB_OFF; }

// The bound bookmark column, or NULL.
odbc_desc_record* bookmark_column(odbc_stmt* stmt) {
    odbc_desc_record* mark = odbc_desc_record_at(ard_of(stmt), 0);
    if (mark == nullptr || (mark->flags & ODBC_REC_BOUND) == 0 || mark->data == nullptr) return nullptr;
    return mark;
}

// The bookmark of application row `row`, read at the width the column was
// bound with: 8 bytes for the 64-bit types, else 4 (a variable-length
// bookmark's first 4 of its buffer). Bookmarks are row numbers below 2^31:
// false for a value no row can have.
bool row_bookmark(odbc_stmt* stmt, SQLULEN row, int32_t* mark) {
    odbc_desc* ard = ard_of(stmt);
    const odbc_desc_record* column = bookmark_column(stmt);
    const bool wide = column->concise_type == SQL_C_UBIGINT || column->concise_type == SQL_C_SBIGINT;
    const bool variable = column->concise_type == SQL_C_BINARY;
    const size_t width = wide ? 8 : 4;
    const size_t element = variable ? static_cast<size_t>(column->octet_length) : width;
    const auto* p = static_cast<const uint8_t*>(odbc_bound_address(
        column->data, element, row, static_cast<SQLULEN>(std::max(ard->bind_type, 0)), ard->bind_offset));
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    if (value == 0 || value > INT32_MAX) return false;
    *mark = static_cast<int32_t>(value);
    return true;
}

// The option bits of a move by bookmark.
uint32_t bookmark_moves(odbc_stmt* stmt) {
    const auto* dbc = static_cast<const odbc_dbc*>(stmt->parent);
    const bool lock = stmt->concurrency == SQL_CONCUR_LOCK && (dbc->flags & kServerLocksItself) == 0;
    return ODBC_FETCH_BOOKMARK | (lock ? ODBC_FETCH_LOCK : 0);
}

// A row whose bookmark names no row: no row, and no current row.
void no_row(odbc_stmt* stmt, SQLULEN row) {
    odbc_pos_status(stmt, row, SQL_ROW_NOROW);
    (void)odbc_diag_post_at(stmt, ODBC_HY109, ODBC_NO_ROW, static_cast<int32_t>(row));
    odbc_pos_row_failed(stmt);
}

// The move to row `row`'s bookmark, then what its answer means: true when
// the row is there to change.
bool move_to_bookmark(odbc_stmt* stmt, SQLULEN row) {
    int32_t mark = 0;
    if (!row_bookmark(stmt, row, &mark)) {
        no_row(stmt, row);
        return false;
    }
    const int32_t code = odbc_req_fetch_position(stmt, mark, bookmark_moves(stmt), 1);
    return odbc_pos_after_move(stmt, code, row, true) == SQL_SUCCESS;
}

// The rows were staged up to `row`, whose staging failed: none is added.
SQLRETURN add_failed(odbc_stmt* stmt, SQLULEN row) {
    odbc_desc* ard = ard_of(stmt);
    set_processed(stmt, row);
    ard->operation_current_row = ard->operation_end_row;
    if (ard->operation_end_row > 1 && stmt->return_code == SQL_ERROR) stmt->return_code = SQL_SUCCESS_WITH_INFO;
    return stmt->return_code;
}

// Rows from `first` on staged, each into its own slot, then all rows
// inserted in one run (which the request adapter sends in chunks).
SQLRETURN add_rows(odbc_stmt* stmt, SQLULEN first) {
    odbc_desc* ard = ard_of(stmt);
    const SQLULEN rows = ard->operation_end_row;
    for (SQLULEN row = first; row < rows; ++row) {
        ard->batch_position = static_cast<uint16_t>(row);
        odbc_dae_reset(stmt);
        const SQLRETURN staged = odbc_pos_stage(stmt, row, static_cast<uint16_t>(row));
        if (staged == SQL_NEED_DATA) return staged;
        if (staged != SQL_SUCCESS) return add_failed(stmt, row);
    }
    set_processed(stmt, rows);
    ard->operation_current_row = ard->operation_end_row;
    stmt->pos_batch_first = 0;
    odbc_aux_release(stmt);
    (void)odbc_run_with_long_variables(stmt, ard, ird_of(stmt), static_cast<uint32_t>(rows), false,
                                       odbc_run_positioned);
    odbc_pos_drop_variables(stmt);
    if (rows > 1 && stmt->return_code == SQL_ERROR) stmt->return_code = SQL_SUCCESS_WITH_INFO;
    return stmt->return_code;
}

// ---- The four operations ----

SQLRETURN bulk_add(odbc_stmt* stmt, SQLULEN rows) {
    odbc_desc* ard = ard_of(stmt);
    ard->operation_current_row = 0;
    ard->operation_end_row = static_cast<uint16_t>(rows);
    ard->batch_position = 0;
    odbc_get_data_reset(stmt);
    return add_rows(stmt, 0);
}

SQLRETURN bulk_delete(odbc_stmt* stmt, SQLULEN rows) {
    for (SQLULEN row = 0; row < rows && odbc_pos_connected(stmt); ++row) {
        set_processed(stmt, row + 1);
        if (!move_to_bookmark(stmt, row)) continue;
        const int32_t code = odbc_req_delete_row(stmt);
        if (code < 0) {
            (void)odbc_diag_post_client_at(stmt, static_cast<int32_t>(row));
            odbc_pos_status(stmt, row, SQL_ROW_ERROR);
            odbc_pos_row_failed(stmt);
            continue;
        }
        if (code > 0) (void)odbc_diag_post_client_at(stmt, static_cast<int32_t>(row));
        odbc_pos_status(stmt, row, SQL_ROW_DELETED);
        stmt->row_count = std::min(std::max(stmt->row_count, 0) + 1, INT32_MAX);
        odbc_stmt_end_work(stmt, true);
    }
    return stmt->return_code;
}

SQLRETURN bulk_fetch(odbc_stmt* stmt, SQLULEN rows) {
    odbc_desc* ard = ard_of(stmt);
    odbc_desc* ird = ird_of(stmt);
    // Only the rows fetched here are in the set now.
    stmt->stmt_flags |= ODBC_STMT_ROWSET_STALE;
    for (SQLULEN row = 0; row < rows && odbc_pos_connected(stmt); ++row) {
        const auto at = static_cast<int32_t>(row);
        ard->operation_current_row = static_cast<uint16_t>(row);
        set_processed(stmt, row + 1);
        int32_t mark = 0;
        if (!row_bookmark(stmt, row, &mark)) {
            odbc_pos_status(stmt, row, SQL_ROW_NOROW);
            stmt->state = ODBC_STMT_EXECUTED;
            continue;
        }
        int32_t placed = 0;
        const int32_t code = odbc_req_fetch_rows(stmt, mark, ODBC_FETCH_BOOKMARK, 1, &placed,
                                                 static_cast<uint32_t>(row), false);
        if (code == kNotFound || code == kRowGone) {
            // A bookmark whose row is gone (or never was) has no row.
            odbc_pos_status(stmt, row, SQL_ROW_NOROW);
            (void)odbc_diag_post_client_at(stmt, at);
            stmt->state = ODBC_STMT_EXECUTED;
            continue;
        }
        if (code < 0) {
            odbc_pos_status(stmt, row, SQL_ROW_ERROR);
            (void)odbc_diag_post_client_at(stmt, at);
            odbc_pos_row_failed(stmt);
            stmt->state = ODBC_STMT_EXECUTED;
            continue;
        }
        odbc_pos_status(stmt, row, SQL_ROW_SUCCESS);
        stmt->state = ODBC_STMT_POSITIONED;
        for (int c = 1; c <= ird->count; ++c) {
            odbc_desc_record* app = odbc_desc_record_at(ard, c);
            if (app == nullptr || (app->flags & ODBC_REC_BOUND) == 0 || app->rowset_entry == nullptr) continue;
            const int converted = odbc_convert_result_value(stmt, app, app, odbc_desc_record_at(ird, c),
                                                            ard->bind_type, row, static_cast<uint16_t>(row), nullptr,
                                                            ard->bind_offset);
            if (converted == ODBC_CONVERT_OK) continue;
            odbc_pos_status(stmt, row, SQL_ROW_ERROR);
            if (converted == ODBC_CONVERT_TRUNCATED || converted == ODBC_CONVERT_MORE) {
                // Text and bytes are cut at their end; other values lose
                // their fraction.
                const SQLSMALLINT type = app->concise_type;
                const bool cut = type == SQL_C_CHAR || type == SQL_C_BINARY || type == SQL_C_WCHAR;
                (void)odbc_diag_post_at(stmt, cut ? ODBC_01004 : ODBC_01S07, c, at);
            } else if (converted == ODBC_CONVERT_OUT_OF_RANGE) {
                (void)odbc_diag_post_at(stmt, ODBC_22003, c, at);
            } else if (converted == ODBC_CONVERT_NO_ENTRY) {
                (void)odbc_diag_post_at(stmt, ODBC_07006, c, at);
            }
            // A translation failure has posted the library's message.
            odbc_pos_row_failed(stmt);
        }
    }
    return stmt->return_code;
}

}  // namespace

SQLRETURN odbc_bulk_add_continue(odbc_stmt* stmt, SQLRETURN staged) {
    const SQLULEN row = ard_of(stmt)->operation_current_row;
    if (staged != SQL_SUCCESS) return add_failed(stmt, row);
    return add_rows(stmt, row + 1);
}

SQLRETURN odbc_bulk_update_rows(odbc_stmt* stmt, SQLULEN first) {
    odbc_desc* ard = ard_of(stmt);
    const SQLULEN rows = ard->operation_end_row;
    stmt->pos_flags |= ODBC_POS_BULK_UPDATE;
    for (SQLULEN row = first; row < rows && odbc_pos_connected(stmt); ++row) {
        ard->operation_current_row = static_cast<uint16_t>(row);
        set_processed(stmt, row + 1);
        if (!move_to_bookmark(stmt, row)) continue;
        odbc_dae_reset(stmt);
        const SQLRETURN staged = odbc_pos_stage(stmt, row, 0);
        if (staged == SQL_NEED_DATA) return staged;
        if (staged != SQL_SUCCESS) {
            odbc_pos_status(stmt, row, SQL_ROW_ERROR);
            odbc_pos_row_failed(stmt);
            continue;
        }
        (void)odbc_update_current_row(stmt);
    }
    stmt->pos_flags &= static_cast<uint8_t>(~ODBC_POS_BULK_UPDATE);
    ard->operation_current_row = ard->operation_end_row;
    if (ard->operation_end_row > 1 && stmt->return_code == SQL_ERROR) stmt->return_code = SQL_SUCCESS_WITH_INFO;
    return stmt->return_code;
}

SQLRETURN odbc_bulk_operations(odbc_stmt* stmt, SQLSMALLINT operation) {
    odbc_desc* ard = ard_of(stmt);
    const bool add = operation == SQL_ADD;
    const bool by_bookmark = operation == SQL_UPDATE_BY_BOOKMARK || operation == SQL_DELETE_BY_BOOKMARK ||
                             operation == SQL_FETCH_BY_BOOKMARK;
    // Under SQLExtendedFetch an add takes the rows that function fetched.
    const SQLULEN rows = std::clamp<SQLULEN>(
        add && (stmt->fetch_kind & ODBC_FETCH_KIND_EXTENDED) != 0 ? stmt->rows_fetched : ard->array_size, 1,
        UINT16_MAX);
    stmt->pos_operation = add                                    ? ODBC_POS_BULK_ADD
                          : operation == SQL_UPDATE_BY_BOOKMARK ? ODBC_POS_UPDATE
                          : operation == SQL_DELETE_BY_BOOKMARK ? ODBC_POS_DELETE
                                                                 : ODBC_POS_REFRESH;
    stmt->pos_flags = ODBC_POS_ALL_ROWS | ODBC_POS_BULK;
    for (SQLULEN r = 0; r < rows; ++r) odbc_pos_status(stmt, r, SQL_ROW_ERROR);
    set_processed(stmt, 0);

    // Refusals before any row is touched.
    if (stmt->state < ODBC_STMT_EXECUTED || (stmt->exec_flags & ODBC_EXEC_NEED_DATA) != 0)
        return odbc_diag_post_state(stmt, ODBC_HY010);
    if (!add && !by_bookmark) return odbc_diag_post_state(stmt, ODBC_HY092);
    if (stmt->result_state != ODBC_RESULT_OPEN) return odbc_diag_post_state(stmt, ODBC_24000);
    if (operation != SQL_FETCH_BY_BOOKMARK) {
        if (stmt->concurrency == SQL_CONCUR_READ_ONLY) return odbc_diag_post_state(stmt, ODBC_HY092);
        if (operation != SQL_DELETE_BY_BOOKMARK && odbc_last_bound_column(ard) == 0)
            return odbc_diag_post_state(stmt, ODBC_21S02);
        stmt->row_count = 0;
    }
    if (by_bookmark) {
        // Bookmarks off, or no column to read them from.
        const odbc_desc_record* mark = bookmark_column(stmt);
        if (!bookmarks_on(stmt) || mark == nullptr) return odbc_diag_post_state(stmt, ODBC_HY092);
        // A variable-length bookmark is read as 4 bytes of its buffer.
        if (mark->concise_type == SQL_C_BINARY && mark->octet_length < 4)
            return odbc_diag_post_state(stmt, ODBC_HY090);
    }
    // Here, not in the operations: a refusal is an error however many rows
    // the call was for.
    if (operation == SQL_DELETE_BY_BOOKMARK && stmt->cursor_code == ODBC_CURSOR_CODE_FORWARD && ard->array_size > 1)
        return odbc_diag_post_state(stmt, ODBC_HY109);
    if (operation == SQL_FETCH_BY_BOOKMARK && stmt->cursor_code == ODBC_CURSOR_CODE_DYNAMIC)
        return odbc_diag_post_state(stmt, ODBC_HYC00);
    if (!odbc_pos_connected(stmt)) return odbc_pos_not_connected(stmt);
    stmt->stmt_flags |= ODBC_STMT_BULK_DONE;
    if (by_bookmark) {
        // The bookmarks take the client's cursor anywhere in the result.
        stmt->lead_flag = ODBC_LEAD_LOST;
        stmt->cursor_lead = 0;
        ard->operation_current_row = 0;
        ard->operation_end_row = static_cast<uint16_t>(rows);
        odbc_get_data_reset(stmt);
    }
    // The sets are made before any row is touched: one that cannot be made
    // fails the whole call, however many rows it was for.
    if (operation == SQL_FETCH_BY_BOOKMARK) {
        if (!odbc_stmt_prepare_columns(stmt, rows)) {
            if (stmt->diag.count == 0) (void)odbc_diag_post_state(stmt, ODBC_HY001);
            stmt->return_code = SQL_ERROR;
            return SQL_ERROR;
        }
    } else if (operation != SQL_DELETE_BY_BOOKMARK && !odbc_pos_row_major(stmt, add ? rows : ard->array_size)) {
        return SQL_ERROR;
    }
    SQLRETURN r = SQL_SUCCESS;
    switch (operation) {
    case SQL_ADD: r = bulk_add(stmt, rows); break;
    case SQL_UPDATE_BY_BOOKMARK: r = odbc_bulk_update_rows(stmt, 0); break;
    case SQL_DELETE_BY_BOOKMARK: r = bulk_delete(stmt, rows); break;
    default: r = bulk_fetch(stmt, rows); break;
    }
    if (r == SQL_NEED_DATA) return r;
    ard->operation_current_row = ard->operation_end_row;
    if (rows > 1 && stmt->return_code == SQL_ERROR) stmt->return_code = SQL_SUCCESS_WITH_INFO;
    return stmt->return_code;
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_bulk_operations(call.stmt(), Operation);
}
