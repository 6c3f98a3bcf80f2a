// Statement allocation, SQLFreeStmt's options, the close and the drop.
// Allocation is refused until the connection is connected (no statement
// can be run before that) and makes the record with its four implicit
// descriptors or nothing at all; a dropped statement takes its cursor and
// its server statements with it.
#include "odbc/odbc_stmt.h"

#include <strings.h>

#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt_attr.h"

namespace {

void discard(a_cmdseq_bind_set** set) {
    if (*set == nullptr) return;
    i_cs_BindSetClear(*set);
    odbc_free(*set);
    *set = nullptr;
}

odbc_dbc* dbc_of(odbc_stmt* stmt) { return static_cast<odbc_dbc*>(stmt->parent); }

// A client code that is not 0 posted on the statement.
void post_if(odbc_stmt* stmt, int32_t code) {
    if (code != 0) (void)odbc_diag_post_client(stmt);
}

}  // namespace

// The records let go of their entries with the sets (odbc_bindset.h).
void odbc_stmt_discard_parameters(odbc_stmt* stmt) { odbc_free_param_sets(stmt); }

void odbc_stmt_discard_columns(odbc_stmt* stmt) { odbc_free_column_set(stmt); }

SQLRETURN odbc_stmt_alloc(SQLHDBC handle, SQLHSTMT* out) {
    const SQLRETURN r = odbc_dbc_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* dbc = static_cast<odbc_dbc*>(handle);
    if (out == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    *out = SQL_NULL_HSTMT;
    if (dbc->state < ODBC_DBC_CONNECTED) return odbc_diag_post_state(dbc, ODBC_08003);
    auto* stmt = static_cast<odbc_stmt*>(odbc_handle_new(dbc, ODBC_HANDLE_STMT));
    if (stmt == nullptr) return SQL_ERROR;
    odbc_desc* ipd = odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT);
    odbc_desc* apd = ipd != nullptr ? odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT) : nullptr;
    odbc_desc* ird = apd != nullptr ? odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT) : nullptr;
    odbc_desc* ard = ird != nullptr ? odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT) : nullptr;
    if (ard == nullptr) {
        odbc_desc_destroy(ird);
        odbc_desc_destroy(apd);
        odbc_desc_destroy(ipd);
        odbc_handle_free(stmt);
        return SQL_ERROR;
    }
    ipd->role = ODBC_DESC_IPD;
    ird->role = ODBC_DESC_IRD;
    stmt->descriptors[ODBC_SLOT_APD] = stmt->descriptors[ODBC_SLOT_IMPLICIT_APD] = apd;
    stmt->descriptors[ODBC_SLOT_ARD] = stmt->descriptors[ODBC_SLOT_IMPLICIT_ARD] = ard;
    stmt->descriptors[ODBC_SLOT_IPD] = ipd;
    stmt->descriptors[ODBC_SLOT_IRD] = ird;
    stmt->result_state = ODBC_RESULT_NOT_OPENED;
    // A statement's lookup falls back to its connection: statement options
    // set on the connection are inherited.
    stmt->rowset_size = odbc_attr_value(stmt, SQL_ROWSET_SIZE);
    stmt->concurrency = static_cast<uint16_t>(odbc_attr_value(stmt, SQL_CONCURRENCY));
    stmt->max_length = odbc_attr_value(stmt, SQL_MAX_LENGTH);
    stmt->cursor_code = odbc_cursor_code(odbc_attr_value(stmt, SQL_CURSOR_TYPE));
    odbc_stmt_attr_inherit(stmt);
    stmt->row_count = -1;
    stmt->state = ODBC_STMT_ALLOCATED;
    *out = stmt;
    return SQL_SUCCESS;
}

SQLRETURN odbc_stmt_close(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    // A connection lost before or during the close took the server's side of
    // the statement with it: the close is done all the same, and the loss is
    // the next call's to report ("not connected"). Posted as a failed close
    // it would leave a driver manager holding the cursor open, answering
    // 24000 to every later call on the statement.
    const auto lost = [dbc] { return dbc->client_connection == nullptr; };
    // A cursor the client still lists is closed even when the statement
    // code has not counted it open: the record must not go with it listed.
    const bool listed = (stmt->cursor.state_flags & CS_CURSOR_OPEN) != 0;
    if (stmt->result_state >= ODBC_RESULT_OPEN || listed) {
        const int32_t code = odbc_req_close(stmt);
        if (!lost()) post_if(stmt, code);
        if (stmt->result_state >= ODBC_RESULT_OPEN) {
            stmt->result_state = ODBC_RESULT_CLOSED;
            if (dbc->open_cursors > 0) --dbc->open_cursors;
        }
    }
    if (!lost() && dbc->state == ODBC_DBC_CONNECTED &&
        odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT) != SQL_AUTOCOMMIT_OFF &&
        (dbc->driver_options & ODBC_OPTION_LAZIER_AUTOCOMMIT) == 0) {
        // Work deferred by lazy autocommit counts as committed only once
        // the commit succeeded.
        const int32_t code = odbc_req_commit(dbc);
        if (code >= 0) dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
        post_if(stmt, code);
    }
    if (stmt->state > ODBC_STMT_PREPARED) {
        if ((stmt->stmt_flags & ODBC_STMT_PREPARED_BY_APP) != 0) {
            stmt->state = ODBC_STMT_PREPARED;
        } else {
            if ((stmt->result_flags & ODBC_STMT_ON_SERVER) != 0 && stmt->client_statement.handle != 0) {
                if (!lost()) post_if(stmt, odbc_req_drop_statement(stmt));
                stmt->client_statement.handle = 0;  // dropped once
            }
            stmt->result_flags &= static_cast<uint8_t>(~ODBC_STMT_ON_SERVER);
            stmt->state = ODBC_STMT_ALLOCATED;
        }
    }
    // Long values gathered for the parameters or columns go with the
    // cursor, and so does a dialogue of data at execution.
    stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_NEED_DATA);
    odbc_long_vars_drop_all(stmt, stmt->descriptors[ODBC_SLOT_APD]);
    odbc_long_vars_drop_all(stmt, stmt->descriptors[ODBC_SLOT_ARD]);
    return stmt->return_code;
}

SQLRETURN odbc_stmt_free(odbc_stmt* stmt, SQLUSMALLINT option) {
    switch (option) {
    case SQL_CLOSE:
        (void)odbc_stmt_close(stmt);
        odbc_stmt_discard_parameters(stmt);
        odbc_stmt_discard_columns(stmt);
        break;
    case SQL_UNBIND: {
        odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
        odbc_desc_clear(ard);
        ++ard->change_counter;
        odbc_stmt_discard_columns(stmt);
        break;
    }
    case SQL_RESET_PARAMS: {
        odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
        odbc_long_vars_drop_all(stmt, apd);
        odbc_desc_clear(apd);
        ++apd->change_counter;
        odbc_stmt_discard_parameters(stmt);
        break;
    }
    default: return odbc_diag_post_state(stmt, ODBC_HY092);
    }
    return stmt->return_code;
}

SQLRETURN odbc_stmt_drop(odbc_stmt* stmt) {
    (void)odbc_stmt_close(stmt);
    // The server lets go of the prepared statements with the next request.
    if (stmt->client_statement.handle != 0) (void)odbc_req_drop_statement(stmt);
    if (stmt->aux_statement.handle != 0) (void)odbc_req_drop_aux(stmt);
    // The sets go first: freeing them detaches the records of descriptors
    // the application allocated, which stay with the connection.
    odbc_stmt_discard_parameters(stmt);
    odbc_stmt_discard_columns(stmt);
    constexpr int kOwned[] = {ODBC_SLOT_IPD, ODBC_SLOT_IRD, ODBC_SLOT_IMPLICIT_ARD, ODBC_SLOT_IMPLICIT_APD};
    for (int slot : kOwned) {
        odbc_desc* desc = stmt->descriptors[slot];
        if (desc != nullptr && desc->alloc_type == ODBC_DESC_IMPLICIT) odbc_desc_destroy(desc);
    }
    for (odbc_desc*& desc : stmt->descriptors) desc = nullptr;
    odbc_free_get_data_set(stmt);
    odbc_long_vars_forget(stmt);
    discard(&stmt->fetch_cache);
    // The connection must not hand out a freed statement as its current one.
    odbc_dbc* dbc = dbc_of(stmt);
    if (dbc->current_statement == stmt) dbc->current_statement = nullptr;
    odbc_stmt_leave(stmt);
    odbc_handle_free(stmt);
    return SQL_SUCCESS;
}

// ---- Cursor names ----

SQLRETURN odbc_stmt_set_cursor_name(odbc_stmt* stmt, const SQLCHAR* name, SQLSMALLINT length) {
    if (stmt->result_state >= ODBC_RESULT_OPEN) return odbc_diag_post_state(stmt, ODBC_24000);
    if (name == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    const char* text = reinterpret_cast<const char*>(name);
    size_t size;
    if (length == SQL_NTS) {
        size = strnlen(text, ODBC_CURSOR_NAME_MAX + 1);
    } else if (length < 0) {
        return odbc_diag_post_state(stmt, ODBC_HY090);
    } else {
        size = static_cast<size_t>(length);
    }
    if (size > ODBC_CURSOR_NAME_MAX) return odbc_diag_post_state(stmt, ODBC_34000);
    for (const odbc_handle* h = stmt->parent->first_child; h != nullptr; h = h->next_sibling) {
        if (h == stmt) continue;
        if (strncasecmp(h->name, text, size) == 0 && h->name[size] == '\0')
            return odbc_diag_post_state(stmt, ODBC_3C000);
    }
    memcpy(stmt->name, text, size);
    stmt->name[size] = '\0';
    stmt->stmt_flags |= ODBC_STMT_NAMED;
    return stmt->return_code;
}

SQLRETURN odbc_stmt_get_cursor_name(odbc_stmt* stmt, SQLCHAR* buffer, SQLSMALLINT buffer_length,
                                    SQLSMALLINT* out_length) {
    if ((stmt->stmt_flags & ODBC_STMT_NAMED) == 0 &&
        (stmt->state < ODBC_STMT_EXECUTED || stmt->result_state < ODBC_RESULT_NOT_OPENED))
        return odbc_diag_post_state(stmt, ODBC_HY015);
    stmt->cursor_name_read = 1;
    (void)odbc_copy_out_string(stmt, buffer, buffer_length, out_length, stmt->name, SQL_NTS);
    return stmt->return_code;
}

// ---- Exports ----

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) {
    return odbc_stmt_alloc(ConnectionHandle, StatementHandle);
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
    const SQLRETURN r = odbc_stmt_enter(StatementHandle);
    if (r != SQL_SUCCESS) return r;
    auto* stmt = static_cast<odbc_stmt*>(StatementHandle);
    // The handle is gone afterwards: nothing can be reported on it.
    if (Option == SQL_DROP) return odbc_stmt_drop(stmt);
    const SQLRETURN result = odbc_stmt_free(stmt, Option);
    odbc_stmt_leave(stmt);
    return result;
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (stmt->result_state < ODBC_RESULT_OPEN) return odbc_diag_post_state(stmt, ODBC_24000);
    return odbc_stmt_close(stmt);
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT NameLength) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_stmt_set_cursor_name(call.stmt(), CursorName, NameLength);
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* NameLength) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_stmt_get_cursor_name(call.stmt(), CursorName, BufferLength, NameLength);
}
