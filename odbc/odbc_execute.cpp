// Executing a prepared statement over its parameter array, and one run of
// it (odbc_exec.h). An INSERT with an array and no operation array goes in
// batches: every row converted into its slot of the parameter set and the
// batch sent as one execute (which the request adapter may split into
// several requests). When a batch fails, its rows run again one by one, but
// only from the first row of the request that failed: the requests before
// it, and the batches before this one, have run already, and sending their
// rows again would insert them twice. Other statements run row by row, each
// row's outcome in the parameter status array; warnings and "no row"
// answers do not stop the array, errors do.
#include <algorithm>

#include "cmdseq/cs_error_codes.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_dae.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_param_convert.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"

namespace {

odbc_desc* apd_of(odbc_stmt* stmt) { return stmt->descriptors[ODBC_SLOT_APD]; }
odbc_desc* ipd_of(odbc_stmt* stmt) { return stmt->descriptors[ODBC_SLOT_IPD]; }

bool odbc3(const odbc_stmt* stmt) { return odbc_env_odbc_version(stmt) >= SQL_OV_ODBC3; }

bool succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

void set_status(odbc_stmt* stmt, SQLULEN row, SQLUSMALLINT status) {
    odbc_desc* ipd = ipd_of(stmt);
    if (ipd->array_status != nullptr && row < apd_of(stmt)->array_size) ipd->array_status[row] = status;
}

void set_processed(odbc_stmt* stmt, SQLULEN rows) {
    odbc_desc* ipd = ipd_of(stmt);
    if (ipd->rows_processed != nullptr) *ipd->rows_processed = rows;
}

void add_rows(odbc_stmt* stmt, uint32_t affected) {
    const int64_t sum = int64_t{std::max(stmt->row_count, 0)} + affected;
    stmt->row_count = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

}  // namespace

SQLUSMALLINT odbc_param_status(SQLRETURN r) {
    switch (r) {
    case SQL_SUCCESS:
    case SQL_NO_DATA: return SQL_PARAM_SUCCESS;
    case SQL_SUCCESS_WITH_INFO: return SQL_PARAM_SUCCESS_WITH_INFO;
    default: return SQL_PARAM_ERROR;
    }
}

bool odbc_param_row_runs(const odbc_desc* apd, SQLULEN row) {
    return apd->array_status == nullptr || apd->array_status[row] == SQL_PARAM_PROCEED;
}

SQLRETURN odbc_stmt_run_rows(odbc_stmt* stmt, uint32_t rows) {
    stmt->rows_run = 0;
    if (stmt->result_state > ODBC_RESULT_NO_SET) return odbc_stmt_open_result(stmt);
    uint32_t affected = 0;
    const int32_t code = odbc_req_execute(stmt, rows, &affected, &stmt->rows_run);
    if (affected > 0) add_rows(stmt, affected);
    if (code < 0) return odbc_diag_post_client(stmt);
    if (code > 0 && code != CS_WARN_ROW_NOT_FOUND) (void)odbc_diag_post_client(stmt);
    if (affected == 0) {
        if (code == CS_WARN_ROW_NOT_FOUND) {
            if (odbc3(stmt)) stmt->return_code = SQL_NO_DATA;
        } else {
            stmt->result_state = ODBC_RESULT_NONE_AFFECTED;
            stmt->row_count = -1;
        }
    }
    stmt->state = ODBC_STMT_EXECUTED;
    if (stmt->output_parameters != nullptr) {
        odbc_desc* apd = apd_of(stmt);
        (void)odbc_convert_result_row(stmt, apd, ipd_of(stmt), apd->bind_type, apd->current_row, 0);
    }
    odbc_stmt_autocommit(stmt);
    return stmt->return_code;
}

SQLRETURN odbc_stmt_execute(odbc_stmt* stmt) {
    stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_NEED_DATA);
    if (stmt->state == ODBC_STMT_ALLOCATED) return odbc_diag_post_state(stmt, ODBC_HY010);
    if (stmt->result_state >= ODBC_RESULT_OPEN) return odbc_diag_post_state(stmt, ODBC_24000);
    // A statement executed directly in one request is gone from the server:
    // there is nothing to execute again.
    if (stmt->client_statement.handle == 0) return odbc_diag_post_state(stmt, ODBC_HY010);
    stmt->row_count = 0;
    odbc_desc* apd = apd_of(stmt);
    const SQLULEN size = apd->array_size;
    const bool batch = stmt->insert_mark != 0 && size > 1 && apd->array_status == nullptr;
    const SQLULEN n = batch ? size : 1;
    odbc_desc* ipd = ipd_of(stmt);
    if (ipd->array_status != nullptr)
        for (SQLULEN r = 0; r < size; ++r) ipd->array_status[r] = SQL_PARAM_UNUSED;
    stmt->exec_flags &= static_cast<uint8_t>(~(ODBC_EXEC_POSITIONED | ODBC_EXEC_ARRAY));
    if (batch) stmt->exec_flags |= ODBC_EXEC_ARRAY;
    // New bindings, or a set made for another number of rows, get a new set.
    const uint32_t seen = stmt->bind_seen[0];
    const uint16_t rows_held = odbc_param_set_rows(stmt);
    if ((seen <= apd->change_counter && !(seen == 0 && apd->change_counter == 0)) ||
        (rows_held != 0 && rows_held != std::min<SQLULEN>(n, UINT16_MAX))) {
        odbc_stmt_discard_parameters(stmt);
        stmt->bind_seen[0] = apd->change_counter + 1;
    }
    if (!odbc_build_param_bind_set(stmt, n)) return stmt->return_code;
    apd->batch_position = 0;
    apd->current_row = 0;
    if (size == 0) return stmt->return_code;
    return odbc_stmt_run_array(stmt, false, true);
}

SQLRETURN odbc_stmt_run_array(odbc_stmt* stmt, bool values_ready, bool fall_back) {
    odbc_desc* apd = apd_of(stmt);
    odbc_desc* ipd = ipd_of(stmt);
    const SQLULEN size = apd->array_size;
    bool batch = (stmt->exec_flags & ODBC_EXEC_ARRAY) != 0;
    // Rows a batch holds: the set's rows; without parameters every row is
    // a request of its own.
    const uint16_t held = odbc_param_set_rows(stmt);
    SQLULEN m = !batch || held == 0 ? 1 : std::min<SQLULEN>(size, held);
    // The array's outcome so far, and the runs that matched nothing: each
    // row's status is its own, and the array is SQL_NO_DATA only when every
    // run was.
    SQLRETURN overall = stmt->return_code == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    SQLULEN runs = 0, no_data = 0;
    const auto take = [&](SQLRETURN ran) {
        ++runs;
        if (ran == SQL_NO_DATA) ++no_data;
        if (ran == SQL_SUCCESS_WITH_INFO) overall = SQL_SUCCESS_WITH_INFO;
        stmt->return_code = overall;
    };
    while (apd->current_row < size) {
        const SQLULEN row = apd->current_row;
        if (!values_ready) {
            stmt->return_code = SQL_SUCCESS;
            odbc_dae_reset(stmt);
            set_processed(stmt, row + 1);
            (void)odbc_param_convert_row(stmt, batch ? apd->batch_position : 0);
        }
        values_ready = false;
        const SQLRETURN converted = stmt->return_code;
        if (succeeded(converted)) {
            if (converted == SQL_SUCCESS_WITH_INFO) overall = SQL_SUCCESS_WITH_INFO;
            if (batch) {
                if (SQLULEN{apd->batch_position} + 1 == m || row + 1 == size) {
                    const uint32_t filled = apd->batch_position + 1u;
                    const SQLULEN first = row + 1 - filled;
                    odbc_aux_release(stmt);
                    stmt->return_code = SQL_SUCCESS;
                    const SQLRETURN ran =
                        odbc_run_with_long_variables(stmt, apd, ipd, filled, true, odbc_stmt_run_rows);
                    odbc_dae_reset(stmt);
                    apd->batch_position = 0;
                    if (!succeeded(ran) && ran != SQL_NO_DATA) {
                        // The requests before the failing one went through.
                        const SQLULEN through = stmt->rows_run;
                        for (SQLULEN r = first; r < first + through; ++r) set_status(stmt, r, SQL_PARAM_SUCCESS);
                        if (!fall_back) {
                            for (SQLULEN r = first + through; r <= row; ++r)
                                set_status(stmt, r, SQL_PARAM_DIAG_UNAVAILABLE);
                            return ran;
                        }
                        // The rest of this batch row by row, from the first
                        // row of the request that failed; its rows have not
                        // run yet.
                        for (SQLULEN r = first + through; r <= row; ++r) set_status(stmt, r, SQL_PARAM_UNUSED);
                        batch = false;
                        stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_ARRAY);
                        apd->current_row = static_cast<uint32_t>(first + through);
                        odbc_diag_clear(stmt);
                        m = 1;
                        stmt->return_code = overall;
                        continue;
                    }
                    take(ran);
                    for (SQLULEN r = first; r <= row; ++r) set_status(stmt, r, SQL_PARAM_SUCCESS);
                } else {
                    ++apd->batch_position;
                }
            } else if (odbc_param_row_runs(apd, row)) {
                odbc_aux_release(stmt);
                stmt->return_code = SQL_SUCCESS;
                const SQLRETURN ran = odbc_run_with_long_variables(stmt, apd, ipd, 1, true, odbc_stmt_run_rows);
                odbc_dae_reset(stmt);
                set_status(stmt, row, odbc_param_status(ran));
                if (!succeeded(ran) && ran != SQL_NO_DATA) return ran;
                take(ran);
                if (stmt->result_state == ODBC_RESULT_OPEN) return stmt->return_code;
            }
            ++apd->current_row;
        } else if (converted == SQL_NEED_DATA) {
            if (odbc_param_row_runs(apd, row)) {
                stmt->state = ODBC_STMT_EXECUTED;
                stmt->exec_flags |= ODBC_EXEC_NEED_DATA;
                return SQL_NEED_DATA;
            }
            ++apd->current_row;
            odbc_dae_reset(stmt);
            stmt->return_code = overall;
        } else {
            return converted;
        }
    }
    stmt->return_code = overall;
    if (runs > 0 && no_data == runs && overall == SQL_SUCCESS && odbc3(stmt)) stmt->return_code = SQL_NO_DATA;
    return stmt->return_code;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    odbc_stmt_commit_before(stmt);
    return odbc_stmt_execute(stmt);
}
