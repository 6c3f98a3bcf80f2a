// Data at execution (odbc_dae.h): the dialogue's position and the
// long-data variables on the statement's helper statement. A variable's
// name comes from the cursor name, which an application may set to any
// text: it goes into the three variable statements as a quoted identifier,
// so blanks, quotes or a ";" in it stay part of the name.
#include "odbc/odbc_dae.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"
#include "utils/ut_keywords.h"

namespace {

// The SQL types whose variables hold binary data.
bool binary_variable(SQLSMALLINT type) { return type == SQL_BINARY || type == SQL_LONGVARBINARY || type == SQL_NUMERIC; }

// The parts with the quoted name between each two, as a heap text
// (odbc_free it); NULL with HY001.
char* variable_statement(odbc_stmt* stmt, const char* name, std::initializer_list<const char*> parts) {
    const size_t quoted = i_cs_QuotedSize(name, '"');
    size_t size = 1 + (parts.size() - 1) * quoted;
    for (const char* part : parts) size += strlen(part);
    auto* text = static_cast<char*>(odbc_alloc(stmt, size));
    if (text == nullptr) return nullptr;
    char* p = text;
    bool first = true;
    for (const char* part : parts) {
        if (!first) p = i_cs_PutQuoted(p, name, '"');
        p = stpcpy(p, part);
        first = false;
    }
    return text;
}

void forget_variable(odbc_desc_record* record) {
    odbc_free(record->name);
    record->name = nullptr;
    record->flags &= static_cast<uint8_t>(~ODBC_REC_LONG_DATA);
}

}  // namespace

void odbc_dae_reset(odbc_stmt* stmt) {
    stmt->dae_index = 0;
    stmt->dae_put = 0;
    stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_PIECES);
}

SQLRETURN odbc_param_convert_row(odbc_stmt* stmt, uint32_t slot) {
    (void)slot;
    // Statements without parameters have nothing to convert. Parameter
    // values come with the conversion of application values.
    if (stmt->descriptors[ODBC_SLOT_IPD]->count == 0) return stmt->return_code;
    return odbc_diag_post_state(stmt, ODBC_HYC00);
}

// ---- The helper statement ----

int odbc_aux_prepare_text(odbc_stmt* stmt, const char* text) {
    odbc_aux_release(stmt);
    const int32_t code = odbc_req_prepare_aux(stmt, text);
    if (code != 0) (void)odbc_diag_post_client(stmt);
    if (code < 0) return 0;
    stmt->exec_flags |= ODBC_EXEC_AUX_PREPARED;
    return 1;
}

void odbc_aux_release(odbc_stmt* stmt) {
    if ((stmt->exec_flags & ODBC_EXEC_AUX_PREPARED) == 0) return;
    (void)odbc_req_drop_aux(stmt);
    stmt->exec_flags &= static_cast<uint8_t>(~ODBC_EXEC_AUX_PREPARED);
}

// ---- Long-data variables ----

void odbc_long_var_name(const odbc_stmt* stmt, uint32_t index, char* out) {
    snprintf(out, ODBC_LONG_VAR_NAME_SIZE, "%s_%u", stmt->name, index + 1);
}

int odbc_long_var_create(odbc_stmt* stmt, odbc_desc_record* record, uint32_t index) {
    char name[ODBC_LONG_VAR_NAME_SIZE];
    odbc_long_var_name(stmt, index, name);
    const size_t length = strlen(name);
    auto* owned = static_cast<char*>(odbc_alloc(stmt, length + 1));
    if (owned == nullptr) return 0;
    memcpy(owned, name, length + 1);
    odbc_free(record->name);
    record->name = owned;
    record->flags |= ODBC_REC_LONG_DATA;

    bool ready = false;
    char* create = variable_statement(
        stmt, name, {"create variable ", binary_variable(record->bound_type) ? " long binary" : " long varchar"});
    if (create != nullptr) {
        const int prepared = odbc_aux_prepare_text(stmt, create);
        odbc_free(create);
        if (prepared) {
            const int32_t code = odbc_req_execute_aux(stmt, nullptr);
            if (code != 0) (void)odbc_diag_post_client(stmt);
            // A warning of the create does not stop the append statement.
            if (code >= 0) {
                char* text = variable_statement(stmt, name, {"set ", " = ", " || ?"});
                ready = text != nullptr && odbc_aux_prepare_text(stmt, text) != 0;
                odbc_free(text);
            }
        }
    }
    if (!ready) {
        odbc_aux_release(stmt);
        forget_variable(record);
    }
    return ready ? 1 : 0;
}

void odbc_long_var_drop(odbc_stmt* stmt, odbc_desc_record* record) {
    if ((record->flags & ODBC_REC_LONG_DATA) == 0 || record->name == nullptr) {
        forget_variable(record);
        return;
    }
    char* text = variable_statement(stmt, record->name, {"drop variable ", ""});
    odbc_aux_release(stmt);
    if (text != nullptr) {
        const int prepared = odbc_aux_prepare_text(stmt, text);
        odbc_free(text);
        if (prepared) {
            const int32_t code = odbc_req_execute_aux(stmt, nullptr);
            if (code != 0) (void)odbc_diag_post_client(stmt);
        }
    }
    odbc_aux_release(stmt);
    forget_variable(record);
}

void odbc_long_vars_drop_all(odbc_stmt* stmt, odbc_desc* desc) {
    odbc_dae_reset(stmt);
    if (desc != nullptr) {
        for (int i = 1; i <= desc->count; ++i) {
            odbc_desc_record* r = odbc_desc_record_at(desc, i);
            if (r != nullptr && (r->flags & ODBC_REC_LONG_DATA) != 0) odbc_long_var_drop(stmt, r);
        }
    }
    odbc_aux_release(stmt);
}
