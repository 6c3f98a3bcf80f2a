// Transactions and the translation library (odbc_transact.h), with the
// exported SQLEndTran and SQLTransact.
//
// A rollback under autocommit commits: with lazy autocommit the statements
// already run are waiting for their commit, and the application believes
// them committed.
#include "odbc/odbc_transact.h"

#include <cstdlib>
#include <cstring>

#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"
#include "utils/ut_dl.h"

namespace {

// Expects a connection already entered through odbc_dbc_enter, as odbc_end_tran does before both
// of its calls. One that is not yet connected is turned away before the completion type is looked
// at.
SQLRETURN end_one(odbc_dbc* dbc, SQLSMALLINT completion) {
    if (dbc->state < ODBC_DBC_CONNECTED) return odbc_diag_post_state(dbc, ODBC_08003);
    int32_t code = 0;
    if (completion == SQL_COMMIT) {
        code = odbc_req_commit(dbc);
    } else if (completion == SQL_ROLLBACK) {
        code = odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT) == SQL_AUTOCOMMIT_OFF ? odbc_req_rollback(dbc)
                                                                                : odbc_req_commit(dbc);
    } else {
        return odbc_diag_post_state(dbc, ODBC_HY012);
    }
    if (code == 0) {
        // Cleared only once the request succeeded; after a failure the flag stays as it was.
        dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
        // Hands back the code held on the connection rather than a plain SQL_SUCCESS, so a result
        // other than success recorded there reaches the caller.
        return dbc->return_code;
    }
    return odbc_diag_post_client(dbc);
}

}  // namespace

SQLRETURN odbc_end_tran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
    if (handle_type != SQL_HANDLE_ENV) {
        const SQLRETURN r = odbc_dbc_enter(handle);
        if (r != SQL_SUCCESS) return r;
        return end_one(static_cast<odbc_dbc*>(handle), completion);
    }
    const SQLRETURN r = odbc_env_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* env = static_cast<odbc_env*>(handle);
    // Stands when the environment has no connections: there is nothing to end, and the call
    // succeeds. With exactly one connection, that connection's own result is returned unchanged.
    SQLRETURN result = SQL_SUCCESS;
    int handled = 0, failed = 0;
    for (odbc_handle* h = env->first_child; h != nullptr; h = h->next_sibling) {
        if (h->type != ODBC_HANDLE_DBC) continue;
        (void)odbc_dbc_enter(h);
        result = end_one(static_cast<odbc_dbc*>(h), completion);
        ++handled;
        // Counted so the mix can be judged after the loop, since a failure does not stop the
        // remaining connections from being ended. With three connections, one failure gives
        // SQL_SUCCESS_WITH_INFO and three give SQL_ERROR.
        if (result == SQL_ERROR) ++failed;
    }
    // Some failed: a warning, the records on their connections. None
    // succeeded: an error, never a warning that reads as success.
    if (handled > 1 && failed != 0) result = failed == handled ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
    return result;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
    return odbc_end_tran(HandleType, Handle, CompletionType);
}

SQLRETURN SQL_API SQLTransact(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLUSMALLINT CompletionType) {
    const auto completion = static_cast<SQLSMALLINT>(CompletionType);
    // A connection handle takes precedence: when both handles are given, the environment is
    // ignored and only that connection's transaction ends.
    if (ConnectionHandle != SQL_NULL_HDBC) return odbc_end_tran(SQL_HANDLE_DBC, ConnectionHandle, completion);
    return odbc_end_tran(SQL_HANDLE_ENV, EnvironmentHandle, completion);
}

// ---- The translation library ----

void odbc_unload_translator(odbc_dbc* dbc) {
    if (dbc->translation_library == nullptr) return;
    ut_dl_close(dbc->translation_library);
    dbc->translation_library = nullptr;
    // The conversions point into the library just closed, so they must go with it; a null
    // to_driver is also what makes odbc_translate_to_driver leave text alone.
    dbc->to_data_source = nullptr;
    dbc->to_driver = nullptr;
}

// Drops the previous library first, then fills the connection's fields only after both conversions
// are found, so a failure at any step leaves none loaded.
int odbc_load_translator(odbc_dbc* dbc) {
    odbc_unload_translator(dbc);
    char name[ODBC_TRANSLATE_LIB_MAX + 1] = "";
    // The attribute wins over the keyword even when it is empty: the name then stays empty and no
    // library is loaded.
    if (const odbc_attr_entry* e = odbc_attr_find(dbc, SQL_ATTR_TRANSLATE_LIB, false); e != nullptr) {
        // A name cut to the buffer could load another file.
        if (e->length > ODBC_TRANSLATE_LIB_MAX) return 0;
        if (e->text != nullptr) memcpy(name, e->text, e->length);
        name[e->length] = '\0';
    } else if (odbc_slot_set(dbc, ODBC_KW_TRANSLATION_DLL)) {
        const char* text = odbc_slot_text(dbc, ODBC_KW_TRANSLATION_DLL);
        if (strlen(text) > ODBC_TRANSLATE_LIB_MAX) return 0;
        strcpy(name, text);
    } else {
        return 1;
    }
    if (name[0] == '\0') return 1;
    // The keyword's option applies only if the attribute was never set. It is read as decimal up
    // to the first non-digit, so "12x" gives 12.
    if (odbc_attr_find(dbc, SQL_ATTR_TRANSLATE_OPTION, false) == nullptr &&
        odbc_slot_set(dbc, ODBC_KW_TRANSLATION_OPTION))
        dbc->translation_option =
            static_cast<uint32_t>(strtoul(odbc_slot_text(dbc, ODBC_KW_TRANSLATION_OPTION), nullptr, 10));
    void* library = ut_dl_open(name);
    if (library == nullptr) return 0;
    auto to_source = reinterpret_cast<odbc_translate_fn>(ut_dl_sym(library, "SQLDriverToDataSource"));
    auto to_driver = reinterpret_cast<odbc_translate_fn>(ut_dl_sym(library, "SQLDataSourceToDriver"));
    if (to_source == nullptr || to_driver == nullptr) {
        ut_dl_close(library);
        return 0;
    }
    dbc->translation_library = library;
    dbc->to_data_source = to_source;
    dbc->to_driver = to_driver;
    return 1;
}

int odbc_translate_to_driver(odbc_dbc* dbc, SQLSMALLINT sql_type, char* text, size_t size, char* error,
                             size_t error_size) {
    if (error_size != 0) error[0] = '\0';
    // Besides the case without a library, this keeps size - 1 below from wrapping around when size
    // is 0.
    if (dbc->to_driver == nullptr || size == 0) return 1;
    const size_t length = strnlen(text, size - 1);
    SQLINTEGER out_length = 0;
    SQLSMALLINT error_length = 0;
    const auto max = static_cast<SQLSMALLINT>(error_size > 32767 ? 32767 : error_size);
    const int ok = dbc->to_driver(dbc->translation_option, sql_type, text, static_cast<SQLINTEGER>(length), text,
                                  static_cast<SQLINTEGER>(size - 1), &out_length,
                                  reinterpret_cast<SQLCHAR*>(error), max, &error_length);
    if (!ok) {
        // Ends the message at the buffer's last byte in case the library filled it without a NUL.
        if (error_size != 0) error[error_size - 1] = '\0';
        return 0;
    }
    // The reported length is clamped before it is used as an index. With size 10, a report of 4
    // ends the text at 4, 12 ends it at 9, and -1 empties it.
    const size_t end = out_length < 0 ? 0 : static_cast<size_t>(out_length) < size - 1 ? out_length : size - 1;
    text[end] = '\0';
    return 1;
}
