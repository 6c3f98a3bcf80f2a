// Masking and clearing a connection's keyword slots.
#include "odbc/odbc_keywords.h"

#include <cstring>

#include "odbc/odbc_handle.h"

void odbc_dbc_mask_password(odbc_dbc* dbc) {
    odbc_strbuf& pwd = dbc->keywords[ODBC_KW_PWD].value;
    if (pwd.text != nullptr) memset(pwd.text, '*', pwd.length);
}

void odbc_dbc_clear_keywords(odbc_dbc* dbc) {
    odbc_dbc_mask_password(dbc);
    for (odbc_keyword_slot& slot : dbc->keywords) {
        odbc_strbuf_free(&slot.value, true);
        slot.source = ODBC_SLOT_UNSET;
    }
}
