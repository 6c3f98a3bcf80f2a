// Long-data variables (odbc_long_var.h): the statement's list of them, the
// three statements on the auxiliary statement, and the one append request
// per piece.
#include "odbc/odbc_long_var.h"

#include <cstdio>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_param_convert.h"
#include "odbc/odbc_request.h"
#include "utils/ut_keywords.h"

namespace {

bool positioned(const odbc_stmt* stmt) { return (stmt->exec_flags & ODBC_EXEC_POSITIONED) != 0; }

odbc_desc* desc_of(odbc_stmt* stmt, bool columns) {
    return stmt->descriptors[columns ? ODBC_SLOT_ARD : ODBC_SLOT_APD];
}

// "<verb> <quoted name><tail>" in a block of the guarded allocator; NULL
// with HY001 posted.
char* statement_text(odbc_stmt* stmt, const char* verb, const char* name, const char* middle,
                     const char* tail) {
    const size_t quoted = i_cs_QuotedSize(name, '"');
    const size_t size = strlen(verb) + quoted * 2 + strlen(middle) + strlen(tail) + 1;
    auto* text = static_cast<char*>(odbc_alloc(stmt, size));
    if (text == nullptr) return nullptr;
    char* p = text;
    memcpy(p, verb, strlen(verb));
    p += strlen(verb);
    p = i_cs_PutQuoted(p, name, '"');
    memcpy(p, middle, strlen(middle));
    p += strlen(middle);
    if (*middle != '\0') p = i_cs_PutQuoted(p, name, '"');
    memcpy(p, tail, strlen(tail) + 1);
    return text;
}

// Prepares `text` on the auxiliary statement and frees it (NULL: nothing).
int prepare_owned(odbc_stmt* stmt, char* text) {
    if (text == nullptr) return 0;
    const int ok = odbc_aux_prepare_text(stmt, text);
    odbc_free(text);
    return ok;
}

// Executes the prepared auxiliary statement with the values given (none:
// NULL). 1, or 0 with the client's error posted.
int run_aux(odbc_stmt* stmt, a_cmdseq_bind_set* values) {
    const int32_t code = odbc_req_execute_aux(stmt, values);
    if (code < 0) {
        (void)odbc_diag_post_client(stmt);
        return 0;
    }
    return 1;
}

size_t number_of(const odbc_stmt* stmt, const odbc_long_var* var) {
    return static_cast<size_t>(var - stmt->long_vars);
}

// Takes the variable out of the list; the record keeps its mark while it
// has another.
void forget(odbc_stmt* stmt, odbc_long_var* var) {
    const size_t n = number_of(stmt, var);
    const int32_t index = var->index;
    const bool columns = var->positioned != 0;
    odbc_free(var->name);
    if (stmt->aux_append == n + 1) stmt->aux_append = 0;
    else if (stmt->aux_append > n + 1) --stmt->aux_append;
    memmove(var, var + 1, (stmt->long_var_count - n - 1) * sizeof *var);
    --stmt->long_var_count;
    bool more = false;
    for (uint16_t i = 0; i < stmt->long_var_count; ++i)
        more = more || (stmt->long_vars[i].index == index && (stmt->long_vars[i].positioned != 0) == columns);
    odbc_desc* desc = desc_of(stmt, columns);
    odbc_desc_record* record = desc != nullptr ? odbc_desc_record_at(desc, index + 1) : nullptr;
    if (!more && record != nullptr) record->flags = static_cast<uint8_t>(record->flags & ~ODBC_REC_LONG_DATA);
}

}  // namespace

void odbc_long_var_name(const odbc_stmt* stmt, int index, uint16_t slot, char* out, size_t size) {
    // Columns of a positioned operation are told apart from parameters: both
    // may hold variables while a cursor is open.
    const char* kind = positioned(stmt) ? "col" : "";
    if (slot == 0)
        snprintf(out, size, "%s_%s%d", stmt->name, kind, index + 1);
    else
        snprintf(out, size, "%s_%s%d_%u", stmt->name, kind, index + 1, static_cast<unsigned>(slot) + 1);
}

odbc_long_var* odbc_long_var_find(odbc_stmt* stmt, int index, uint16_t slot) {
    const uint8_t columns = positioned(stmt) ? 1 : 0;
    for (uint16_t i = 0; i < stmt->long_var_count; ++i) {
        odbc_long_var* v = &stmt->long_vars[i];
        if (v->index == index && v->slot == slot && v->positioned == columns) return v;
    }
    return nullptr;
}

void odbc_long_var_release(odbc_stmt* stmt, int index, uint16_t slot) {
    if (odbc_long_var* v = odbc_long_var_find(stmt, index, slot)) v->in_use = 0;
}

int odbc_aux_prepare_text(odbc_stmt* stmt, const char* text) {
    odbc_aux_release(stmt);
    if (odbc_req_prepare_aux(stmt, text) < 0) {
        (void)odbc_diag_post_client(stmt);
        return 0;
    }
    stmt->exec_flags |= ODBC_EXEC_AUX_PREPARED;
    return 1;
}

void odbc_aux_release(odbc_stmt* stmt) {
    stmt->aux_append = 0;
    if ((stmt->exec_flags & ODBC_EXEC_AUX_PREPARED) == 0) return;
    stmt->exec_flags = static_cast<uint8_t>(stmt->exec_flags & ~ODBC_EXEC_AUX_PREPARED);
    if (stmt->aux_statement.handle != 0) (void)odbc_req_drop_aux(stmt);
}

void odbc_dae_reset(odbc_stmt* stmt) {
    stmt->dae_index = 0;
    stmt->dae_put = 0;
    stmt->dae_nibble = 0;
    stmt->exec_flags = static_cast<uint8_t>(stmt->exec_flags & ~(ODBC_EXEC_PIECES | ODBC_EXEC_IN_VARIABLE));
}

int odbc_dae_next(odbc_stmt* stmt) {
    if (stmt->dae_nibble != 0) return ODBC_PARAM_BAD_TEXT;
    const uint32_t next = stmt->dae_index + 1;
    odbc_dae_reset(stmt);
    stmt->dae_index = next;
    return ODBC_PARAM_OK;
}

int odbc_long_var_ready(odbc_stmt* stmt, odbc_long_var* var) {
    const size_t n = number_of(stmt, var);
    if (stmt->aux_append == n + 1 && (stmt->exec_flags & ODBC_EXEC_AUX_PREPARED) != 0) return 1;
    if (!prepare_owned(stmt, statement_text(stmt, "set ", var->name, " = ", " || ?"))) return 0;
    stmt->aux_append = static_cast<uint16_t>(n + 1);
    return 1;
}

odbc_long_var* odbc_long_var_create(odbc_stmt* stmt, odbc_desc_record* record, int index, uint16_t slot) {
    // Every value starts empty: what a variable held for an earlier value
    // must not be appended to.
    if (odbc_long_var* old = odbc_long_var_find(stmt, index, slot)) odbc_long_var_drop(stmt, old);
    char name[ODBC_LONG_VAR_NAME_SIZE];
    odbc_long_var_name(stmt, index, slot, name, sizeof name);
    const SQLSMALLINT working = record->bound_type;
    const bool binary = working == SQL_BINARY || working == SQL_LONGVARBINARY || working == SQL_NUMERIC;

    // The list's room and the name come first, so that nothing fails once
    // the server holds the variable.
    char* owned = static_cast<char*>(odbc_alloc(stmt, strlen(name) + 1));
    if (owned == nullptr) return nullptr;
    memcpy(owned, name, strlen(name) + 1);
    auto* list = static_cast<odbc_long_var*>(odbc_alloc(stmt, (stmt->long_var_count + 1u) * sizeof(odbc_long_var)));
    if (list == nullptr) {
        odbc_free(owned);
        return nullptr;
    }
    if (stmt->long_var_count != 0) memcpy(list, stmt->long_vars, stmt->long_var_count * sizeof(odbc_long_var));
    odbc_free(stmt->long_vars);
    stmt->long_vars = list;

    if (!prepare_owned(stmt, statement_text(stmt, "create variable ", name, "", binary ? " long binary" : " long varchar")) ||
        !run_aux(stmt, nullptr)) {
        odbc_aux_release(stmt);
        odbc_free(owned);
        return nullptr;
    }
    odbc_long_var* var = &stmt->long_vars[stmt->long_var_count++];
    var->name = owned;
    var->index = index;
    var->slot = slot;
    var->positioned = positioned(stmt) ? 1 : 0;
    var->binary = binary ? 1 : 0;
    var->in_use = 1;
    record->flags |= ODBC_REC_LONG_DATA;
    if (!odbc_long_var_ready(stmt, var)) {
        // The server holds the variable: it goes again, so the next value
        // can make it anew.
        odbc_long_var_drop(stmt, var);
        return nullptr;
    }
    return var;
}

int odbc_long_var_append(odbc_stmt* stmt, odbc_long_var* var, int16_t type, const void* data, uint32_t length) {
    if (!odbc_long_var_ready(stmt, var)) return 0;
    a_cmdseq_bind_set set;
    i_cs_BindSetInit(&set);
    // One value of one row lives in the set itself: nothing is allocated.
    if (i_cs_BindSetAlloc(&set, 1, 1) != CS_BIND_OK) {
        i_cs_BindSetClear(&set);
        (void)odbc_diag_post_state(stmt, ODBC_HY001);
        return 0;
    }
    int32_t indicator = 0;
    uint32_t actual = length;
    a_cmdseq_bind_entry* e = set.first;
    e->type = type;
    e->length = length;
    e->row(0)->data = const_cast<void*>(data);
    e->row(0)->indicator = &indicator;
    e->row(0)->length = &actual;
    const int ok = run_aux(stmt, &set);
    i_cs_BindSetClear(&set);
    return ok;
}

void odbc_long_var_drop(odbc_stmt* stmt, odbc_long_var* var) {
    odbc_aux_release(stmt);
    if (prepare_owned(stmt, statement_text(stmt, "drop variable ", var->name, "", ""))) (void)run_aux(stmt, nullptr);
    odbc_aux_release(stmt);
    forget(stmt, var);
}

void odbc_long_vars_drop_all(odbc_stmt* stmt, odbc_desc* desc) {
    odbc_dae_reset(stmt);
    const uint8_t columns = desc != nullptr && desc == stmt->descriptors[ODBC_SLOT_ARD] ? 1 : 0;
    for (uint16_t i = stmt->long_var_count; i-- > 0;)
        if (stmt->long_vars[i].positioned == columns) odbc_long_var_drop(stmt, &stmt->long_vars[i]);
    odbc_aux_release(stmt);
}

void odbc_long_vars_forget(odbc_stmt* stmt) {
    for (uint16_t i = 0; i < stmt->long_var_count; ++i) odbc_free(stmt->long_vars[i].name);
    odbc_free(stmt->long_vars);
    stmt->long_vars = nullptr;
    stmt->long_var_count = 0;
    stmt->aux_append = 0;
}
