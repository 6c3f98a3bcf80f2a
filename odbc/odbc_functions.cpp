// SQLGetFunctions: which of the standard's function ids the driver carries,
// one at a time or as the ODBC 2 array (one word a function, ids 0 to 99)
// or the ODBC 3 bitmap (bit b of word w for id 16 w + b, ids 0 to 3999).
#include "odbc/odbc_handle.h"
#include "odbc/odbc_info.h"

bool odbc_function_supported(SQLUSMALLINT id) {
    // The ODBC 1 and 2 ids from SQLAllocConnect (1) to SQLTransact (24) and
    // from SQLColumns (40) to SQLTablePrivileges (72), and the ODBC 3 ids
    // but SQLBindParam (1002), SQLEndTran's gap (1013) and 1015.
    return (id >= 1 && id <= 24) || (id >= 40 && id <= 72) || id == 1001 || (id >= 1003 && id <= 1012) ||
           id == 1014 || (id >= 1016 && id <= 1021);
}

SQLRETURN odbc_get_functions(SQLHDBC handle, SQLUSMALLINT id, SQLUSMALLINT* supported) {
    const SQLRETURN r = odbc_dbc_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* dbc = static_cast<odbc_dbc*>(handle);
    if (supported == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
        for (int w = 0; w < ODBC_FUNCTIONS_V3_WORDS; ++w) {
            SQLUSMALLINT word = 0;
            for (int b = 0; b < 16; ++b)
                if (odbc_function_supported(static_cast<SQLUSMALLINT>(16 * w + b)))
                    word = static_cast<SQLUSMALLINT>(word | (1u << b));
            supported[w] = word;
        }
    } else if (id == SQL_API_ALL_FUNCTIONS) {
        for (int i = 0; i < ODBC_FUNCTIONS_V2_WORDS; ++i)
            supported[i] = odbc_function_supported(static_cast<SQLUSMALLINT>(i)) ? SQL_TRUE : SQL_FALSE;
    } else if (odbc_function_supported(id)) {
        *supported = SQL_TRUE;
    } else {
        return odbc_diag_post_state(dbc, ODBC_HY095);
    }
    return dbc->return_code;
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId, SQLUSMALLINT* Supported) {
    return odbc_get_functions(ConnectionHandle, FunctionId, Supported);
}
