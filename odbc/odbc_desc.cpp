// Descriptors the application allocates on a connection, as far as the
// handle layer makes them: a record of its own under the connection, and on
// freeing, every statement that used it as its APD or ARD goes back to the
// one allocated with the statement. The descriptor fields belong to the
// descriptor code.
#include "odbc/odbc_handle.h"

SQLRETURN odbc_desc_alloc_explicit(SQLHDBC handle, SQLHDESC* out) {
    const SQLRETURN r = odbc_dbc_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* dbc = static_cast<odbc_dbc*>(handle);
    if (out == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    *out = SQL_NULL_HDESC;
    auto* desc = static_cast<odbc_desc*>(odbc_handle_new(dbc, ODBC_HANDLE_DESC));
    if (desc == nullptr) return SQL_ERROR;
    desc->alloc_type = ODBC_DESC_EXPLICIT;
    *out = desc;
    return SQL_SUCCESS;
}

SQLRETURN odbc_desc_free_explicit(odbc_desc* desc) {
    if (desc->alloc_type != ODBC_DESC_EXPLICIT) return odbc_diag_post_state(desc, ODBC_HY017);
    for (odbc_handle* h = desc->parent->first_child; h != nullptr; h = h->next_sibling) {
        if (h->type != ODBC_HANDLE_STMT) continue;
        auto* stmt = static_cast<odbc_stmt*>(h);
        if (stmt->descriptors[0] == desc) stmt->descriptors[0] = stmt->descriptors[4];
        if (stmt->descriptors[1] == desc) stmt->descriptors[1] = stmt->descriptors[5];
    }
    odbc_handle_free(desc);
    return SQL_SUCCESS;
}
