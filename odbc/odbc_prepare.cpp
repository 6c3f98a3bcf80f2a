// Preparation and direct execution (odbc_exec.h): SQLPrepare, SQLExecDirect
// and their cores, the commits around an execute, and the posting of a
// commit that failed there. A prepare clears what the statement held (its
// descriptions, bind sets and server statement), translates the text, passes
// it through the translation library and sends it with a request for its
// description, or for its description and its execution at once.
#include <cstring>

#include "cmdseq/cs_error_codes.h"
#include "odbc/odbc_describe.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_native_sql.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"

namespace {

odbc_dbc* dbc_of(odbc_stmt* stmt) { return static_cast<odbc_dbc*>(stmt->parent); }

bool odbc3(const odbc_stmt* stmt) { return odbc_env_odbc_version(stmt) >= SQL_OV_ODBC3; }

// The translation library's driver-to-data-source pass over the translated
// text, in place. Its refusal is the connection's diagnostic; the text goes
// to the server as the library left it.
void pass_translation_library(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    odbc_strbuf& text = stmt->translated;
    if (dbc->to_data_source == nullptr || text.text == nullptr) return;
    SQLCHAR message[32] = {};
    SQLSMALLINT message_length = 0;
    SQLINTEGER out_length = 0;
    const auto length = static_cast<SQLINTEGER>(text.length);
    if (dbc->to_data_source(dbc->translation_option, SQL_CHAR, text.text, length, text.text, length, &out_length,
                            message, sizeof message, &message_length) == 0) {
        const size_t n = strnlen(reinterpret_cast<char*>(message), sizeof message);
        (void)odbc_diag_post_text(dbc, ODBC_HY000, reinterpret_cast<char*>(message), static_cast<SQLINTEGER>(n));
        return;
    }
    // A library that says it wrote more than the text holds wrote no more
    // than that.
    if (out_length >= 0 && out_length < length) {
        text.length = static_cast<uint32_t>(out_length);
        text.text[text.length] = '\0';
    }
}

}  // namespace

void odbc_stmt_commit_before(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    if ((dbc->driver_options & ODBC_OPTION_AUTO_PRE_COMMIT) == 0) return;
    const int32_t code = odbc_req_commit(dbc);
    if (code >= 0) dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
    if (code != 0) odbc_stmt_post_commit_failure(stmt);
}

void odbc_stmt_post_commit_failure(odbc_stmt* stmt) {
    const SQLRETURN own = stmt->return_code;
    (void)odbc_diag_post_client(stmt);
    stmt->return_code = own == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : own;
}

void odbc_stmt_autocommit(odbc_stmt* stmt) {
    odbc_dbc* dbc = dbc_of(stmt);
    dbc->flags |= ODBC_DBC_UNCOMMITTED;
    if (odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT) == SQL_AUTOCOMMIT_OFF ||
        (dbc->driver_options & ODBC_OPTION_LAZY_AUTOCOMMIT) != 0)
        return;
    const int32_t code = odbc_req_commit(dbc);
    // The work counts as committed only once the commit went through.
    if (code >= 0) dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
    if (code != 0) odbc_stmt_post_commit_failure(stmt);
}

void odbc_stmt_end_work(odbc_stmt* stmt, bool modified) {
    odbc_dbc* dbc = dbc_of(stmt);
    if (modified) dbc->flags |= ODBC_DBC_UNCOMMITTED;
    if (odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT) == SQL_AUTOCOMMIT_OFF) return;
    if (modified && (dbc->driver_options & ODBC_OPTION_LAZY_AUTOCOMMIT) != 0) return;
    if (!modified && (dbc->driver_options & ODBC_OPTION_LAZIER_AUTOCOMMIT) == ODBC_OPTION_LAZIER_AUTOCOMMIT) return;
    const int32_t code = odbc_req_commit(dbc);
    if (code >= 0) dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
    if (code != 0) (void)odbc_diag_post_client(stmt);
}

SQLRETURN odbc_stmt_prepare(odbc_stmt* stmt, const SQLCHAR* text, SQLINTEGER length, bool execute_now) {
    if (stmt->result_state >= ODBC_RESULT_OPEN) return odbc_diag_post_state(stmt, ODBC_24000);
    const char* sql = reinterpret_cast<const char*>(text);
    if (length == SQL_NTS) length = static_cast<SQLINTEGER>(strnlen(sql, INT32_MAX));
    if (length <= 0) return odbc_diag_post_state(stmt, ODBC_HY090);

    stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_NEED_DATA);
    odbc_desc_clear(stmt->descriptors[ODBC_SLOT_IPD]);
    odbc_desc_clear(stmt->descriptors[ODBC_SLOT_IRD]);
    odbc_stmt_discard_parameters(stmt);
    odbc_stmt_discard_columns(stmt);
    if (stmt->state > ODBC_STMT_ALLOCATED) {
        if ((stmt->result_flags & ODBC_STMT_ON_SERVER) != 0 && stmt->client_statement.handle != 0 &&
            odbc_req_drop_statement(stmt) != 0)
            (void)odbc_diag_post_client(stmt);
        stmt->result_flags &= static_cast<uint8_t>(~ODBC_STMT_ON_SERVER);
        stmt->state = ODBC_STMT_ALLOCATED;
        if (stmt->result_state == ODBC_RESULT_CLOSED) stmt->result_state = ODBC_RESULT_NOT_OPENED;
    }
    // Only a failure of the text's own steps keeps it from the server: a
    // warning posted before (a pre-commit's) must not.
    if (odbc_strbuf_set(stmt, &stmt->sql_text, sql, length) != 0) return stmt->return_code;
    stmt->result_flags &= static_cast<uint8_t>(~ODBC_STMT_DESCRIBED);
    if (odbc_stmt_translate(stmt) == SQL_ERROR) return SQL_ERROR;

    if (stmt->descriptors[ODBC_SLOT_APD]->array_size != 1) execute_now = false;
    odbc_stmt_clear_description(stmt);
    pass_translation_library(stmt);

    int32_t not_executed = 0;
    uint32_t affected = 0;
    const int32_t code = odbc_req_prepare(stmt, stmt->translated.text, static_cast<SQLINTEGER>(stmt->translated.length),
                                          execute_now, &not_executed, &affected);
    const bool executed = execute_now && code >= 0 && not_executed == 0;
    if (executed) {
        stmt->state = ODBC_STMT_EXECUTED;
        stmt->row_count = affected > INT32_MAX ? INT32_MAX : static_cast<int32_t>(affected);
        if (affected == 0) {
            if (code == CS_WARN_ROW_NOT_FOUND) {
                if (odbc3(stmt)) stmt->return_code = SQL_NO_DATA;
            } else {
                stmt->row_count = -1;
            }
        }
    }
    if (code < 0) {
        (void)odbc_diag_post_client(stmt);
    } else {
        if (code > 0) (void)odbc_diag_post_client(stmt);
        (void)odbc_describe_into_descriptors(stmt);
    }
    odbc_stmt_clear_description(stmt);
    if (stmt->return_code != SQL_SUCCESS && stmt->return_code != SQL_SUCCESS_WITH_INFO &&
        stmt->return_code != SQL_NO_DATA)
        return stmt->return_code;

    if (stmt->state == ODBC_STMT_EXECUTED) {
        stmt->result_state = ODBC_RESULT_NO_SET;
        stmt->result_flags &= static_cast<uint8_t>(~ODBC_STMT_ON_SERVER);
    } else {
        stmt->result_state = stmt->descriptors[ODBC_SLOT_IRD]->count > 0 ? ODBC_RESULT_NOT_OPENED : ODBC_RESULT_NO_SET;
        stmt->state = ODBC_STMT_PREPARED;
        stmt->result_flags |= ODBC_STMT_ON_SERVER;
    }
    return stmt->return_code;
}

SQLRETURN odbc_stmt_exec_direct(odbc_stmt* stmt, const SQLCHAR* text, SQLINTEGER length) {
    odbc_stmt_commit_before(stmt);
    stmt->stmt_flags &= static_cast<uint8_t>(~ODBC_STMT_PREPARED_BY_APP);
    const bool execute_now = stmt->descriptors[ODBC_SLOT_APD]->count == 0;
    const SQLRETURN r = odbc_stmt_prepare(stmt, text, length, execute_now);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) return r;
    if (execute_now && stmt->state == ODBC_STMT_EXECUTED) {
        odbc_stmt_autocommit(stmt);
        return stmt->return_code;
    }
    return odbc_stmt_execute(stmt);
}

// ---- Exports ----

SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (StatementText == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    // Refused over an open cursor, the call must not turn a statement
    // executed directly into a prepared one.
    if (stmt->result_state >= ODBC_RESULT_OPEN) return odbc_diag_post_state(stmt, ODBC_24000);
    stmt->stmt_flags |= ODBC_STMT_PREPARED_BY_APP;
    return odbc_stmt_prepare(stmt, StatementText, TextLength, false);
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (StatementText == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    return odbc_stmt_exec_direct(stmt, StatementText, TextLength);
}
