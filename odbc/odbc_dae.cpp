// The data-at-execution dialogue (odbc_dae.h): SQLParamData offers the
// awaited parameter's token, takes a value SQLPutData completed, converts
// the rest of its row and runs the rest of the parameter array the way
// SQLExecute does: warnings and rows that matched nothing go on, only a
// failure ends it. A positioned or bulk operation's dialogue (a cursor
// positioned on a rowset, or values staged for the cursor) asks for the
// columns of its current row instead and hands the complete row back to
// the operation (odbc_positioned.h).
#include "odbc/odbc_dae.h"

#include "odbc/odbc_convert.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_param_convert.h"
#include "odbc/odbc_positioned.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"

namespace {

odbc_desc* apd_of(odbc_stmt* stmt) { return stmt->descriptors[ODBC_SLOT_APD]; }

bool in_dialogue(const odbc_stmt* stmt) { return (stmt->exec_flags & ODBC_EXEC_NEED_DATA) != 0; }

void end_dialogue(odbc_stmt* stmt) { stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_NEED_DATA); }

bool positioned(const odbc_stmt* stmt) {
    return stmt->state == ODBC_STMT_POSITIONED || (stmt->exec_flags & ODBC_EXEC_POSITIONED) != 0;
}

// Where the calls stand: SQL_SUCCESS to go on; SQL_NO_DATA when every row
// ran and the call does nothing; else the posted sequence error.
SQLRETURN check_sequence(odbc_stmt* stmt) {
    if (positioned(stmt)) {
        // A positioned dialogue is open while its operation has rows left.
        const odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
        if (in_dialogue(stmt) && ard->operation_current_row < ard->operation_end_row) return SQL_SUCCESS;
        return odbc_diag_post_state(stmt, ODBC_HY010);
    }
    if (stmt->state != ODBC_STMT_EXECUTED) return odbc_diag_post_state(stmt, ODBC_HY010);
    if (in_dialogue(stmt)) return SQL_SUCCESS;
    const odbc_desc* apd = apd_of(stmt);
    // Outside a dialogue rows must not be asked for again.
    if (apd->current_row >= apd->array_size) return SQL_NO_DATA;
    return odbc_diag_post_state(stmt, ODBC_HY010);
}

// The awaited value's token: its record's data pointer with the bind
// offset; a column of a positioned operation gives its element of the
// operation's current row.
SQLRETURN offer(odbc_stmt* stmt, SQLPOINTER* value) {
    const bool columns = positioned(stmt);
    odbc_desc* app = stmt->descriptors[columns ? ODBC_SLOT_ARD : ODBC_SLOT_APD];
    const odbc_desc_record* r = odbc_desc_record_at(app, static_cast<int>(stmt->dae_index) + 1);
    if (r == nullptr) {
        end_dialogue(stmt);
        return odbc_diag_post_state(stmt, ODBC_07002);
    }
    char* token = static_cast<char*>(r->data);
    if (columns) {
        const SQLLEN element = odbc_app_element_size(r->concise_type, r->octet_length);
        token = static_cast<char*>(odbc_bound_address(r->data, static_cast<size_t>(element < 0 ? 0 : element),
                                                      app->operation_current_row,
                                                      static_cast<SQLULEN>(app->bind_type < 0 ? 0 : app->bind_type),
                                                      app->bind_offset));
    } else if (token != nullptr && app->bind_offset != nullptr) {
        token += *app->bind_offset;
    }
    *value = token;
    stmt->exec_flags |= ODBC_EXEC_NEED_DATA;
    stmt->return_code = SQL_NEED_DATA;
    return SQL_NEED_DATA;
}

// SQLParamData in a positioned dialogue once the awaited column's value
// is in: the rest of the row staged, then the operation goes on.
SQLRETURN positioned_data(odbc_stmt* stmt, SQLPOINTER* value) {
    const odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    SQLRETURN staged = SQL_SUCCESS;
    if (odbc_put_data_end(stmt) != ODBC_PARAM_OK) {
        (void)odbc_param_post_result(stmt, ODBC_PARAM_BAD_TEXT);
        staged = SQL_ERROR;
    } else {
        (void)odbc_dae_next(stmt);
        staged = odbc_pos_stage(stmt, ard->operation_current_row, odbc_positioned_slot(stmt));
        if (staged == SQL_NEED_DATA) return offer(stmt, value);
    }
    const SQLRETURN r = odbc_positioned_continue(stmt, staged);
    if (r == SQL_NEED_DATA) return offer(stmt, value);
    return r;
}

}  // namespace

SQLRETURN odbc_param_convert_row(odbc_stmt* stmt, uint32_t slot) {
    const bool by_columns = (stmt->exec_flags & ODBC_EXEC_POSITIONED) != 0;
    const SQLULEN row =
        by_columns ? stmt->descriptors[ODBC_SLOT_ARD]->operation_current_row : apd_of(stmt)->current_row;
    const int result = odbc_stage_values(stmt, by_columns, row, static_cast<uint16_t>(slot));
    if (result == ODBC_PARAM_AT_EXEC) {
        stmt->return_code = SQL_NEED_DATA;
        return SQL_NEED_DATA;
    }
    return odbc_param_post_result(stmt, result);
}

SQLRETURN odbc_param_data(odbc_stmt* stmt, SQLPOINTER* value) {
    const SQLRETURN sequence = check_sequence(stmt);
    if (sequence == SQL_NO_DATA) return stmt->return_code;
    if (sequence != SQL_SUCCESS) return sequence;
    if (value == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    // Nothing put for the awaited value: it is offered again.
    if ((stmt->exec_flags & ODBC_EXEC_PIECES) == 0) return offer(stmt, value);
    if (positioned(stmt)) return positioned_data(stmt, value);
    end_dialogue(stmt);
    if (odbc_put_data_end(stmt) != ODBC_PARAM_OK) return odbc_param_post_result(stmt, ODBC_PARAM_BAD_TEXT);
    ++stmt->dae_index;
    stmt->dae_put = 0;
    stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_PIECES);
    (void)odbc_param_convert_row(stmt, apd_of(stmt)->batch_position);
    const SQLRETURN converted = stmt->return_code;
    if (converted == SQL_NEED_DATA) return offer(stmt, value);
    if (converted != SQL_SUCCESS && converted != SQL_SUCCESS_WITH_INFO) return converted;
    const SQLRETURN r = odbc_stmt_run_array(stmt, true, false);
    if (r == SQL_NEED_DATA) return offer(stmt, value);
    return r;
}

SQLRETURN odbc_put_data_call(odbc_stmt* stmt, SQLPOINTER data, SQLLEN length) {
    const SQLRETURN sequence = check_sequence(stmt);
    if (sequence == SQL_NO_DATA) return stmt->return_code;
    if (sequence != SQL_SUCCESS) return sequence;
    const bool columns = positioned(stmt);
    odbc_desc* app = columns ? stmt->descriptors[ODBC_SLOT_ARD] : apd_of(stmt);
    odbc_desc_record* r = odbc_desc_record_at(app, static_cast<int>(stmt->dae_index) + 1);
    if (r == nullptr) return odbc_diag_post_state(stmt, ODBC_07002);
    r->flags |= ODBC_REC_DATA_AT_EXEC;
    const uint16_t slot = columns ? odbc_positioned_slot(stmt) : app->batch_position;
    return odbc_param_post_result(stmt, odbc_put_data(stmt, data, length, slot));
}

// ---- Exports ----

SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_param_data(call.stmt(), Value);
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_put_data_call(call.stmt(), Data, StrLen_or_Ind);
}
