// SQLSetPos (odbc_positioned.h) and what SQLBulkOperations shares with it:
// the row statuses, the moves to a target row and what their answers mean,
// the staging and the runs of a row's values, the autocommit rule after
// each change.
//
// A SQLSetPos call is a loop over its target rows (one row, or every row of
// the rowset for row 0) kept in the ARD's operation rows, so that a row
// stopped for data at execution goes on where it stopped once SQLParamData
// has the value. Rows to add are staged into the next slot of the column
// set's row-major layout and sent in batches; a row that is not added (the
// row operation array says ignore, or its values could not be staged) sends
// the batch before it first, so a batch is always a run of neighbouring
// rows.
#include "odbc/odbc_positioned.h"

#include <sqlext.h>

#include <algorithm>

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
constexpr int32_t kRowChanged = 104;
constexpr int32_t kTruncated = 101;
// Connection flag (odbc_dbc::flags): the server locks rows itself, so no
// lock is asked for with the moves.
constexpr uint8_t kServerLocksItself = 0x04;

odbc_desc* ard_of(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_ARD]; }
odbc_desc* ird_of(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_IRD]; }

bool all_rows(const odbc_stmt* s) { return (s->pos_flags & ODBC_POS_ALL_ROWS) != 0; }
bool adding(const odbc_stmt* s) { return s->pos_operation == ODBC_POS_ADD || s->pos_operation == ODBC_POS_BULK_ADD; }

bool ignored(const odbc_desc* ard, SQLULEN row) {
    return ard->array_status != nullptr && ard->array_status[row] == SQL_ROW_IGNORE;
}

void count_rows(odbc_stmt* stmt, uint32_t rows) {
    const int64_t sum = int64_t{std::max(stmt->row_count, 0)} + rows;
    stmt->row_count = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

// A row that failed: its status, 01S01 when other rows go on, and the
// all-rows return code.
void row_error(odbc_stmt* stmt, SQLULEN row) {
    odbc_pos_status(stmt, row, SQL_ROW_ERROR);
    if (all_rows(stmt)) (void)odbc_diag_post_at(stmt, ODBC_01S01, ODBC_NO_ROW, static_cast<int32_t>(row));
    odbc_pos_row_failed(stmt);
}

// The staged values of the current row sent as its update, with any
// long-data variable standing in for its value.
SQLRETURN run_update(odbc_stmt* stmt) {
    odbc_aux_release(stmt);
    const SQLRETURN r =
        odbc_run_with_long_variables(stmt, ard_of(stmt), ird_of(stmt), 1, false, odbc_run_positioned);
    odbc_pos_drop_variables(stmt);
    return r;
}

// The pending batch of rows to add sent, when it holds any.
void send_batch(odbc_stmt* stmt) {
    odbc_desc* ard = ard_of(stmt);
    const uint16_t n = ard->batch_position;
    if (n == 0) return;
    odbc_aux_release(stmt);
    (void)odbc_run_with_long_variables(stmt, ard, ird_of(stmt), n, false, odbc_run_positioned);
    odbc_pos_drop_variables(stmt);
    ard->batch_position = 0;
}

// Row `row` to add has been staged (or failed to be): it joins the batch,
// which goes out when it is full or the rows end.
SQLRETURN add_staged(odbc_stmt* stmt, SQLULEN row, SQLRETURN staged) {
    odbc_desc* ard = ard_of(stmt);
    if (staged != SQL_SUCCESS) {
        send_batch(stmt);
        row_error(stmt, row);
        return SQL_ERROR;
    }
    if (ard->batch_position == 0) stmt->pos_batch_first = static_cast<uint32_t>(row);
    ++ard->batch_position;
    if (ard->batch_position >= odbc_column_set_rows(stmt) || row + 1 >= ard->operation_end_row) send_batch(stmt);
    return SQL_SUCCESS;
}

SQLRETURN add_row(odbc_stmt* stmt, SQLULEN row) {
    odbc_desc* ard = ard_of(stmt);
    if (ignored(ard, row)) {
        send_batch(stmt);
        return SQL_SUCCESS;
    }
    odbc_dae_reset(stmt);
    const SQLRETURN staged = odbc_pos_stage(stmt, row, ard->batch_position);
    if (staged == SQL_NEED_DATA) return staged;
    return add_staged(stmt, row, staged);
}

// Moves the client's cursor to row `row` of the rowset and performs the
// operation there.
SQLRETURN setpos_row(odbc_stmt* stmt, int32_t move, uint32_t options, SQLULEN row) {
    odbc_desc* ard = ard_of(stmt);
    const uint8_t op = stmt->pos_operation;
    int32_t code = 0;
    if (op == ODBC_POS_REFRESH) {
        int32_t placed = 0;
        code = odbc_req_fetch_rows(stmt, move, options, 1, &placed, static_cast<uint32_t>(row), true);
    } else {
        code = odbc_req_fetch_position(stmt, move, options, 1);
    }
    // The client's cursor stands on the target, unless the move ended
    // somewhere the driver cannot tell.
    stmt->cursor_lead = static_cast<uint16_t>(row);
    if (code == kNotFound || (code < 0 && code != kRowGone)) stmt->lead_flag = ODBC_LEAD_LOST;
    if (odbc_pos_after_move(stmt, code, row, op == ODBC_POS_UPDATE || op == ODBC_POS_DELETE) != SQL_SUCCESS)
        return SQL_ERROR;
    switch (op) {
    case ODBC_POS_REFRESH: {
        const int converted =
            odbc_convert_result_row(stmt, ard, ird_of(stmt), ard->bind_type, row, static_cast<uint16_t>(row));
        // A value out of range has marked the row already.
        if (converted < ODBC_CONVERT_OUT_OF_RANGE) odbc_pos_status(stmt, row, SQL_ROW_SUCCESS);
        return SQL_SUCCESS;
    }
    case ODBC_POS_UPDATE: {
        if (ignored(ard, row)) return SQL_SUCCESS;
        odbc_dae_reset(stmt);
        const SQLRETURN staged = odbc_pos_stage(stmt, row, 0);
        if (staged == SQL_NEED_DATA) return staged;
        if (staged != SQL_SUCCESS) {
            row_error(stmt, row);
            return SQL_ERROR;
        }
        return run_update(stmt);
    }
    case ODBC_POS_DELETE: {
        if (ignored(ard, row)) return SQL_SUCCESS;
        code = odbc_req_delete_row(stmt);
        if (code < 0) {
            (void)odbc_diag_post_client_at(stmt, static_cast<int32_t>(row));
            row_error(stmt, row);
            return SQL_ERROR;
        }
        if (code > 0) (void)odbc_diag_post_client_at(stmt, static_cast<int32_t>(row));
        odbc_pos_status(stmt, row, SQL_ROW_DELETED);
        count_rows(stmt, 1);
        odbc_stmt_end_work(stmt, true);
        return SQL_SUCCESS;
    }
    default:
        return SQL_SUCCESS;
    }
}

// The rest of a SQLSetPos call after its rows: the cursor put back where
// the rowset's first row is current (all rows), the call's return code.
SQLRETURN finish_rows(odbc_stmt* stmt) {
    odbc_desc* ard = ard_of(stmt);
    ard->operation_current_row = ard->operation_end_row;
    stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_NEED_DATA);
    if (!adding(stmt) && all_rows(stmt) && stmt->cursor_lead != 0 && stmt->lead_flag != ODBC_LEAD_LOST) {
        if (stmt->cursor_name_read) {
            // Positioned statements name the client's current row: it goes
            // back to the rowset's first.
            (void)odbc_req_fetch_position(stmt, -static_cast<int32_t>(stmt->cursor_lead), ODBC_FETCH_RELATIVE, 1);
            stmt->cursor_lead = 0;
            stmt->lead_flag = 0;
        } else {
            stmt->lead_flag = ODBC_LEAD_ON;
        }
    }
    if (all_rows(stmt) && stmt->return_code == SQL_ERROR) stmt->return_code = SQL_SUCCESS_WITH_INFO;
    return stmt->return_code;
}

// The target rows from the ARD's current operation row on; `move` and
// `options` take the client's cursor to the first of them, +1 to each
// further one.
SQLRETURN setpos_rows(odbc_stmt* stmt, int32_t move, uint32_t options) {
    odbc_desc* ard = ard_of(stmt);
    while (ard->operation_current_row < ard->operation_end_row) {
        const SQLULEN row = ard->operation_current_row;
        if (!odbc_pos_connected(stmt)) {
            // The link is gone: the rows not reached, and those of a batch
            // not sent, did not happen.
            for (SQLULEN r = row - ard->batch_position; r < ard->operation_end_row; ++r)
                odbc_pos_status(stmt, r, SQL_ROW_ERROR);
            ard->batch_position = 0;
            break;
        }
        const SQLRETURN r = adding(stmt) ? add_row(stmt, row) : setpos_row(stmt, move, options, row);
        if (r == SQL_NEED_DATA) return r;
        move = 1;
        options = stmt->pos_moves;
        ++ard->operation_current_row;
        // A failure of a single row ends the call with it.
        if (r != SQL_SUCCESS && !all_rows(stmt)) break;
    }
    return finish_rows(stmt);
}

}  // namespace

// ---- Shared with the bulk operations ----

void odbc_pos_status(odbc_stmt* stmt, SQLULEN row, SQLUSMALLINT status) {
    const bool extended_add =
        stmt->pos_operation == ODBC_POS_BULK_ADD && (stmt->fetch_kind & ODBC_FETCH_KIND_EXTENDED) != 0;
    if ((stmt->pos_flags & ODBC_POS_BULK) == 0 || extended_add) {
        odbc_set_row_status(stmt, row, status);
        return;
    }
    odbc_desc* ird = ird_of(stmt);
    if (ird->array_status != nullptr && row < std::max<SQLULEN>(ard_of(stmt)->array_size, 1))
        ird->array_status[row] = status;
}

void odbc_pos_row_failed(odbc_stmt* stmt) {
    if (all_rows(stmt) && stmt->return_code == SQL_ERROR) stmt->return_code = SQL_SUCCESS_WITH_INFO;
}

bool odbc_pos_connected(const odbc_stmt* stmt) {
    const auto* dbc = static_cast<const odbc_dbc*>(stmt->parent);
    return dbc != nullptr && dbc->client_connection != nullptr;
}

SQLRETURN odbc_pos_not_connected(odbc_stmt* stmt) {
    (void)odbc_req_not_connected(static_cast<odbc_dbc*>(stmt->parent));
    return odbc_diag_post_client(stmt);
}

void odbc_pos_drop_variables(odbc_stmt* stmt) {
    bool any = false;
    for (uint16_t i = 0; i < stmt->long_var_count && !any; ++i) any = stmt->long_vars[i].positioned != 0;
    if (!any) {
        odbc_aux_release(stmt);
        return;
    }
    // Dropping them resets the staging position, which the operation keeps.
    const uint32_t index = stmt->dae_index;
    odbc_long_vars_drop_all(stmt, ard_of(stmt));
    stmt->dae_index = index;
}

int odbc_pos_row_major(odbc_stmt* stmt, SQLULEN rows) {
    if (!odbc_build_rowset_bind_set(stmt, std::clamp<SQLULEN>(rows, 1, UINT16_MAX), ODBC_LAYOUT_ROW_MAJOR)) {
        // The allocator has posted why; the operation says it could not start.
        if (stmt->diag.count == 0) (void)odbc_diag_post_state(stmt, ODBC_HY001);
        stmt->return_code = SQL_ERROR;
        return 0;
    }
    // The rows the last fetch placed are gone from the set.
    stmt->stmt_flags |= ODBC_STMT_ROWSET_STALE;
    return 1;
}

SQLRETURN odbc_pos_stage(odbc_stmt* stmt, SQLULEN row, uint16_t slot) {
    odbc_desc* ard = ard_of(stmt);
    ard->operation_current_row = static_cast<uint16_t>(row);
    const int result = odbc_stage_values(stmt, true, row, slot);
    if (result == ODBC_PARAM_OK) return SQL_SUCCESS;
    if (result == ODBC_PARAM_AT_EXEC) {
        stmt->exec_flags |= ODBC_EXEC_NEED_DATA;
        stmt->return_code = SQL_NEED_DATA;
        return SQL_NEED_DATA;
    }
    const int32_t before = stmt->diag.count;
    (void)odbc_param_post_result(stmt, result);
    // Results the conversion leaves unposted (no entry for the value).
    if (stmt->diag.count == before && result != ODBC_PARAM_FAILED && result != ODBC_PARAM_OUT_OF_RANGE)
        (void)odbc_diag_post_state(stmt, ODBC_HY000);
    stmt->return_code = SQL_ERROR;
    return SQL_ERROR;
}

SQLRETURN odbc_run_positioned(odbc_stmt* stmt, uint32_t rows) {
    odbc_desc* ard = ard_of(stmt);
    const bool add = adding(stmt);
    const SQLULEN row = add ? stmt->pos_batch_first : ard->operation_current_row;
    const int32_t code = add ? odbc_req_put_rows(stmt, rows, static_cast<uint32_t>(row)) : odbc_req_update_row(stmt);
    if (code < 0) {
        // The insert has written its rows' statuses.
        (void)odbc_diag_post_client_at(stmt, static_cast<int32_t>(row));
        if (add) {
            if (all_rows(stmt)) (void)odbc_diag_post_at(stmt, ODBC_01S01, ODBC_NO_ROW, static_cast<int32_t>(row));
            odbc_pos_row_failed(stmt);
        } else {
            row_error(stmt, row);
        }
        return SQL_ERROR;
    }
    if (code > 0) (void)odbc_diag_post_client_at(stmt, static_cast<int32_t>(row));
    if (stmt->pos_operation == ODBC_POS_BULK_ADD &&
        (stmt->cursor_code == ODBC_CURSOR_CODE_KEYSET || stmt->cursor_code == ODBC_CURSOR_CODE_STATIC))
        odbc_write_bookmarks(stmt, ard->bind_type, row, row + rows, true);
    if (!add) odbc_pos_status(stmt, row, SQL_ROW_UPDATED);
    count_rows(stmt, rows);
    odbc_stmt_end_work(stmt, true);
    return SQL_SUCCESS;
}

SQLRETURN odbc_pos_after_move(odbc_stmt* stmt, int32_t code, SQLULEN row, bool changing) {
    const auto at = static_cast<int32_t>(row);
    if (code == kRowGone || code == kNotFound) {
        odbc_pos_status(stmt, row, SQL_ROW_NOROW);
        if (all_rows(stmt)) (void)odbc_diag_post_at(stmt, ODBC_01S01, ODBC_NO_ROW, at);
        (void)odbc_diag_post_at(stmt, ODBC_HY109, ODBC_NO_ROW, at);
        odbc_pos_row_failed(stmt);
        return SQL_ERROR;
    }
    if (code < 0) {
        // Why the move failed says more than that it did (a lost link).
        (void)odbc_diag_post_client_at(stmt, at);
        row_error(stmt, row);
        return SQL_ERROR;
    }
    if (code == kRowChanged && changing &&
        (stmt->concurrency == SQL_CONCUR_ROWVER || stmt->concurrency == SQL_CONCUR_VALUES)) {
        // Another change came between the read and this one.
        odbc_pos_status(stmt, row, SQL_ROW_ERROR);
        (void)odbc_diag_post_at(stmt, ODBC_01001, ODBC_NO_ROW, at);
        return SQL_ERROR;
    }
    if (code > 0 && code != kRowChanged && code != kTruncated) (void)odbc_diag_post_client_at(stmt, at);
    return SQL_SUCCESS;
}

// ---- The dialogue ----

uint16_t odbc_positioned_slot(const odbc_stmt* stmt) {
    return adding(stmt) ? stmt->descriptors[ODBC_SLOT_ARD]->batch_position : 0;
}

SQLRETURN odbc_update_current_row(odbc_stmt* stmt) {
    odbc_dae_reset(stmt);
    stmt->exec_flags |= ODBC_EXEC_POSITIONED;
    return run_update(stmt);
}

SQLRETURN odbc_positioned_continue(odbc_stmt* stmt, SQLRETURN staged) {
    odbc_desc* ard = ard_of(stmt);
    const SQLULEN row = ard->operation_current_row;
    stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_NEED_DATA);
    if (stmt->pos_operation == ODBC_POS_BULK_ADD) return odbc_bulk_add_continue(stmt, staged);
    if (stmt->pos_operation == ODBC_POS_ADD) {
        (void)add_staged(stmt, row, staged);
    } else if (staged == SQL_SUCCESS) {
        (void)odbc_update_current_row(stmt);
    } else {
        row_error(stmt, row);
    }
    if ((stmt->pos_flags & ODBC_POS_BULK_UPDATE) != 0) return odbc_bulk_update_rows(stmt, row + 1);
    ard->operation_current_row = static_cast<uint16_t>(row + 1);
    // A single row is done; of all rows, the next one is a row on.
    if (!all_rows(stmt)) return finish_rows(stmt);
    return setpos_rows(stmt, 1, stmt->pos_moves);
}

// ---- SQLSetPos ----

SQLRETURN odbc_set_pos(odbc_stmt* stmt, SQLSETPOSIROW row_number, SQLUSMALLINT operation, SQLUSMALLINT lock_type) {
    odbc_desc* ard = ard_of(stmt);
    odbc_desc* ird = ird_of(stmt);
    if (operation == SQL_REFRESH) {
        if (ird->rows_processed != nullptr) *ird->rows_processed = 0;
    } else if (operation != SQL_POSITION) {
        stmt->row_count = 0;
    }
    // Refusals, in this order, before any row is touched.
    if (stmt->state < ODBC_STMT_EXECUTED || (stmt->exec_flags & ODBC_EXEC_NEED_DATA) != 0)
        return odbc_diag_post_state(stmt, ODBC_HY010);
    if (stmt->result_state != ODBC_RESULT_OPEN || (stmt->state == ODBC_STMT_EXECUTED && operation != SQL_ADD))
        return odbc_diag_post_state(stmt, ODBC_24000);
    if ((stmt->cursor_code == ODBC_CURSOR_CODE_FORWARD && ard->array_size > 1) ||
        (operation == SQL_POSITION && row_number == 0) || (stmt->stmt_flags & ODBC_STMT_BULK_DONE) != 0)
        return odbc_diag_post_state(stmt, ODBC_HY109);
    if (operation > SQL_ADD || lock_type > SQL_LOCK_UNLOCK) return odbc_diag_post_state(stmt, ODBC_HY092);
    if (operation >= SQL_UPDATE && stmt->concurrency == SQL_CONCUR_READ_ONLY)
        return odbc_diag_post_state(stmt, ODBC_HY092);
    const SQLULEN rowset = std::clamp<SQLULEN>(ard->array_size, 1, UINT16_MAX);
    if (operation == SQL_ADD ? row_number > rowset : row_number > stmt->rows_fetched)
        return odbc_diag_post_state(stmt, ODBC_HY107);
    if ((operation == SQL_UPDATE || operation == SQL_ADD) && odbc_last_bound_column(ard) == 0)
        return odbc_diag_post_state(stmt, ODBC_21S02);
    // Row 0 is every row of the rowset: the rows fetched, or for an add
    // every row of the buffers.
    const SQLULEN first = row_number == 0 ? 0 : row_number - 1;
    const SQLULEN end = row_number != 0          ? row_number
                        : operation == SQL_ADD ? rowset
                                               : std::min<SQLULEN>(rowset, stmt->rows_fetched);
    if (ard->array_status != nullptr)
        for (SQLULEN r = first; r < end; ++r)
            if (ard->array_status[r] != SQL_ROW_PROCEED && ard->array_status[r] != SQL_ROW_IGNORE)
                return odbc_diag_post_state(stmt, ODBC_HY024);

    if (!odbc_pos_connected(stmt)) return odbc_pos_not_connected(stmt);

    // Set up: the moves, the rows, the column set.
    const auto* dbc = static_cast<const odbc_dbc*>(stmt->parent);
    const bool lock = lock_type == SQL_LOCK_EXCLUSIVE ||
                      (stmt->concurrency == SQL_CONCUR_LOCK && (dbc->flags & kServerLocksItself) == 0);
    stmt->pos_operation = static_cast<uint8_t>(operation);
    stmt->pos_flags = row_number == 0 ? ODBC_POS_ALL_ROWS : 0;
    stmt->pos_moves = ODBC_FETCH_RELATIVE | (lock ? ODBC_FETCH_LOCK : 0);
    ard->operation_current_row = static_cast<uint16_t>(first);
    ard->operation_end_row = static_cast<uint16_t>(end);
    ard->batch_position = 0;
    odbc_get_data_reset(stmt);
    // The first move goes from where the client's cursor stands: the
    // rowset's first row plus the lead, or, when that is not known, the
    // target's row number in the result.
    int32_t move = static_cast<int32_t>(first) - stmt->cursor_lead;
    uint32_t options = stmt->pos_moves;
    if (stmt->lead_flag == ODBC_LEAD_LOST && operation != SQL_ADD) {
        if (stmt->rowset_position < 1) return odbc_diag_post_state(stmt, ODBC_HY109);
        move = stmt->rowset_position + static_cast<int32_t>(first);
        options = (options & ~ODBC_FETCH_RELATIVE) | ODBC_FETCH_ABSOLUTE;
    }

    if (operation == SQL_REFRESH) {
        const uint64_t builds = odbc_column_set_builds();
        if (!odbc_stmt_prepare_columns(stmt, rowset)) {
            if (stmt->diag.count == 0) (void)odbc_diag_post_state(stmt, ODBC_HY001);
            stmt->return_code = SQL_ERROR;
            return SQL_ERROR;
        }
        // A set built anew holds only the rows refreshed into it.
        if (odbc_column_set_builds() != builds) stmt->stmt_flags |= ODBC_STMT_ROWSET_STALE;
    } else if ((operation == SQL_UPDATE || operation == SQL_ADD) && !odbc_pos_row_major(stmt, std::max(rowset, end))) {
        return SQL_ERROR;
    }
    // From here the current row is the one the client's cursor stands on.
    if (operation != SQL_ADD) stmt->lead_flag = 0;
    return setpos_rows(stmt, move, options);
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                            SQLUSMALLINT LockType) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_set_pos(call.stmt(), RowNumber, Operation, LockType);
}
