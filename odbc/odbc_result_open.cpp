// Result sets (odbc_exec.h): opening the cursor of an executed statement
// with result columns, describing it again after the open where the data
// source or the server's description asks for that, further result sets
// (SQLMoreResults), and the column set a fetch or an open with first rows
// reads into.
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_error_codes.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_conn_attr.h"
#include "odbc/odbc_dae.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_describe.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_fetch.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"
#include "odbc/odbc_stmt_attr.h"

namespace {

odbc_dbc* dbc_of(odbc_stmt* stmt) { return static_cast<odbc_dbc*>(stmt->parent); }

// Statement kinds whose description may change once the cursor is open.
constexpr uint8_t kKindCall = 5;
constexpr uint8_t kKindBatch = 13;
// Servers before this version describe a cursor only once it is open.
constexpr uint32_t kDescribesAtPrepare = 5500;

// The bits of odbc_stmt::stmt_flags that outlive an open; the others belong
// to the fetch engine.
constexpr uint8_t kKeptStatementFlags = ODBC_STMT_PREPARED_BY_APP | ODBC_STMT_NAMED | 0x04 | 0x10;

// The concurrency and cursor type of the options a server granted.
SQLULEN granted_concurrency(uint16_t flags) {
    if ((flags & 0x2) != 0) return SQL_CONCUR_READ_ONLY;
    switch (flags & 0x2200) {
    case 0x200: return SQL_CONCUR_LOCK;
    case 0x2000: return SQL_CONCUR_ROWVER;
    case 0x2200: return SQL_CONCUR_VALUES;
    default: return SQL_CONCUR_READ_ONLY;
    }
}

SQLULEN granted_cursor_type(uint16_t flags) {
    if ((flags & 0x4000) != 0) return SQL_CURSOR_FORWARD_ONLY;
    if ((flags & 0x400) != 0) return SQL_CURSOR_STATIC;
    if ((flags & 0x80) != 0) return SQL_CURSOR_KEYSET_DRIVEN;
    return SQL_CURSOR_DYNAMIC;
}

bool wants_describe(odbc_stmt* stmt) {
    const odbc_dbc* dbc = dbc_of(stmt);
    if (dbc->server_version >= kDescribesAtPrepare && stmt->kind != kKindCall && stmt->kind != kKindBatch)
        return false;
    if ((dbc->driver_options & ODBC_OPTION_DESCRIBE_NEVER) != 0) return false;
    return (dbc->driver_options & ODBC_OPTION_DESCRIBE_ALWAYS) != 0 ||
           (stmt->result_flags & ODBC_STMT_DESCRIPTION_FINAL) == 0;
}

// The open cursor's columns described anew into the IRD.
void describe_after_open(odbc_stmt* stmt) {
    if (!wants_describe(stmt)) return;
    odbc_desc_clear(stmt->descriptors[ODBC_SLOT_IRD]);
    odbc_stmt_clear_description(stmt);
    if (odbc_req_describe_cursor(stmt) < 0) (void)odbc_diag_post_client(stmt);
    else (void)odbc_describe_into_descriptors(stmt);
    odbc_stmt_clear_description(stmt);
    stmt->result_flags |= ODBC_STMT_DESCRIBED;
}

// What an open and a further result set leave alike.
void cursor_opened(odbc_stmt* stmt) {
    stmt->stmt_flags &= kKeptStatementFlags;
    stmt->result_flags &= static_cast<uint8_t>(~ODBC_STMT_DESCRIBED);
    odbc_stmt_fetch_reset(stmt);
    stmt->result_state = ODBC_RESULT_OPEN;
    stmt->state = ODBC_STMT_EXECUTED;
}

}  // namespace

void odbc_stmt_fetch_reset(odbc_stmt* stmt) { odbc_fetch_reset(stmt, -1); }

SQLRETURN odbc_stmt_open_result(odbc_stmt* stmt) {
    if (stmt->result_state == ODBC_RESULT_NOT_OPENED) stmt->result_state = ODBC_RESULT_CLOSED;
    if (stmt->result_state != ODBC_RESULT_CLOSED) return stmt->return_code;
    odbc_dbc* dbc = dbc_of(stmt);
    const uint32_t isolation =
        static_cast<uint32_t>(odbc_isolation_level(odbc_attr_value(dbc, SQL_ATTR_TXN_ISOLATION)));
    const odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    const odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    const bool fetch_too = (dbc->driver_options & ODBC_OPTION_PREFETCH_ON_OPEN) != 0 && ird->count > 0 &&
                           ird->count == ard->count && odbc_stmt_prepare_columns(stmt, ard->array_size) != 0;
    uint32_t rows = 0;
    uint16_t granted = 0;
    const int32_t code = odbc_req_open(stmt, isolation, &rows, &granted, fetch_too);
    if (code == CS_WARN_NO_RESULT_SET) {
        stmt->state = ODBC_STMT_EXECUTED;
        stmt->result_state = ODBC_RESULT_NOT_OPENED;
        odbc_desc_clear(stmt->descriptors[ODBC_SLOT_IRD]);
        (void)odbc_req_close(stmt);
        return stmt->return_code;
    }
    if (code == CS_WARN_CURSOR_OPTIONS_CHANGED) {
        (void)odbc_set_stmt_attr(stmt, SQL_ATTR_CONCURRENCY, granted_concurrency(granted));
        (void)odbc_set_stmt_attr(stmt, SQL_ATTR_CURSOR_TYPE, granted_cursor_type(granted));
        (void)odbc_diag_post_client(stmt);
    } else if (code > 0) {
        (void)odbc_diag_post_client(stmt);
    } else if (code < 0) {
        const SQLRETURN r = odbc_diag_post_client(stmt);
        (void)odbc_req_close(stmt);
        return r;
    }
    ++dbc->open_cursors;
    cursor_opened(stmt);
    // The open's row count is signed: -1 when the server does not know it.
    stmt->row_count = static_cast<int32_t>(rows);
    stmt->result_rows = stmt->row_count;
    describe_after_open(stmt);
    return stmt->return_code;
}

void odbc_stmt_describe_if_needed(odbc_stmt* stmt) {
    if (stmt->result_state == ODBC_RESULT_OPEN && (stmt->result_flags & ODBC_STMT_DESCRIBED) == 0)
        describe_after_open(stmt);
}

int odbc_stmt_prepare_columns(odbc_stmt* stmt, SQLULEN rows) {
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    if ((stmt->exec_flags & ODBC_EXEC_POSITIONED) != 0) {
        // A positioned staging may have left entries pointing nowhere
        // (ignored columns): back to the record's buffer for row 0.
        for (int c = 0; c <= ard->count; ++c) {
            odbc_desc_record* r = odbc_desc_record_at(ard, c);
            auto* e = r != nullptr ? static_cast<a_cmdseq_bind_entry*>(r->rowset_entry) : nullptr;
            if (e == nullptr || e->row(0)->data != nullptr) continue;
            e->row(0)->data = (r->flags & ODBC_REC_DIRECT) != 0
                                  ? odbc_bound_address(r->data, r->element_size, 0, ard->bind_type, ard->bind_offset)
                                  : odbc_driver_row(r, 0);
        }
        stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_POSITIONED);
    }
    return odbc_build_rowset_bind_set(stmt, rows, ODBC_LAYOUT_ROWSET);
}

SQLRETURN odbc_stmt_more_results(odbc_stmt* stmt) {
    if (stmt->state <= ODBC_STMT_PREPARED) {
        stmt->return_code = SQL_NO_DATA;
        return SQL_NO_DATA;
    }
    SQLRETURN result = SQL_NO_DATA;
    if (stmt->result_state == ODBC_RESULT_OPEN) {
        const int32_t code = odbc_req_resume(stmt);
        if (code >= 0 && code != CS_WARN_NO_RESULT_SET) {
            if (code > 0) (void)odbc_diag_post_client(stmt);
            cursor_opened(stmt);
            stmt->row_count = -1;
            describe_after_open(stmt);
            return stmt->return_code;
        }
        if (code < 0) result = odbc_diag_post_client(stmt);
    }
    // A parameter array run row by row stopped at the row whose cursor
    // opened: the next row runs now, on the statement the close keeps for
    // it even when it was executed directly.
    odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
    const SQLULEN next = SQLULEN{apd->current_row} + 1;
    const bool row_left = next < apd->array_size && odbc_param_row_runs(apd, next);
    const uint8_t by_app = stmt->stmt_flags & ODBC_STMT_PREPARED_BY_APP;
    if (row_left) stmt->stmt_flags |= ODBC_STMT_PREPARED_BY_APP;
    (void)odbc_stmt_close(stmt);
    stmt->stmt_flags = static_cast<uint8_t>((stmt->stmt_flags & ~ODBC_STMT_PREPARED_BY_APP) | by_app);
    apd->current_row = static_cast<uint32_t>(next);
    if (row_left) {
        stmt->return_code = SQL_SUCCESS;
        if (!odbc_build_param_bind_set(stmt, 1)) return stmt->return_code;
        odbc_dae_reset(stmt);
        stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_POSITIONED);
        if (odbc_param_convert_row(stmt, 0) == SQL_SUCCESS) {
            odbc_desc* ipd = stmt->descriptors[ODBC_SLOT_IPD];
            if (ipd->rows_processed != nullptr) *ipd->rows_processed = next + 1;
            const SQLRETURN ran = odbc_stmt_run_rows(stmt, 1);
            if (ipd->array_status != nullptr) ipd->array_status[next] = odbc_param_status(ran);
        }
        return stmt->return_code;
    }
    if (result == SQL_NO_DATA) stmt->return_code = SQL_NO_DATA;
    return stmt->return_code;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_stmt_more_results(call.stmt());
}
