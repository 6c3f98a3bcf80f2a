// The connect step, the three connect calls, SQLDisconnect and their
// exported forwarders (odbc_connect.h). The password never outlives a
// connect in clear: the client string is zeroed, the output string is wiped
// once copied out, and the PWD slot is masked.
#include "odbc/odbc_connect.h"

#include <cstdlib>
#include <cstring>

#include "cmdseq/cs_error_codes.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_transact.h"

namespace {

// Gates each strtol call here, so a sign, a leading blank or an empty text never reaches it as a
// number: "-1" and "" both answer false.
bool begins_with_digit(const char* text) { return text[0] >= '0' && text[0] <= '9'; }

// Must run before odbc_connect_setup, which reads SQL_ATTR_TXN_ISOLATION back to fill in the digit
// of its session batch. A slot holding "2" becomes SQL_TXN_REPEATABLE_READ here and the digit '2'
// there.
void apply_isolation_level(odbc_dbc* dbc) {
    const char* text = odbc_slot_text(dbc, ODBC_KW_ISOLATION_LEVEL);
    if (!begins_with_digit(text)) return;
    static constexpr SQLULEN kLevels[] = {SQL_TXN_READ_UNCOMMITTED, SQL_TXN_READ_COMMITTED, SQL_TXN_REPEATABLE_READ,
                                          SQL_TXN_SERIALIZABLE};
    const long level = strtol(text, nullptr, 10);
    // A number past 3, such as "7", leaves the attribute at the value it already had.
    if (level >= 0 && level <= 3) (void)odbc_attr_set(dbc, SQL_ATTR_TXN_ISOLATION, kLevels[level]);
}

void apply_driver_options(odbc_dbc* dbc) {
    // Rebuilt from zero on each connect, so no option bit of an earlier connection on this handle
    // carries over.
    dbc->driver_options = 0;
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row) {
        const uint32_t bit = odbc_keyword_table[row].option_bit;
        // Rows without an option bit are not on/off switches and are passed over.
        if (bit == 0 || !odbc_slot_set(dbc, row)) continue;
        const char* text = odbc_slot_text(dbc, row);
        // "yes", "Y", "1" and "12" switch the option on; "0", "no" and an empty text leave its bit
        // clear.
        if (text[0] == 'y' || text[0] == 'Y' || (begins_with_digit(text) && strtol(text, nullptr, 10) >= 1))
            dbc->driver_options |= bit;
    }
    // This keyword has several values, so it gets one of three bits instead of a single on/off
    // bit. An empty slot sets none of the three.
    const char* describe = odbc_slot_text(dbc, ODBC_KW_DESCRIBE_CURSOR);
    if (describe[0] == '\0') return;
    long value = -1;
    if (begins_with_digit(describe)) {
        value = strtol(describe, nullptr, 10);
        // Numbers from 3 up count as unrecognised and end in the same default as an unknown word.
        if (value >= 3) value = -1;
    } else if (describe[0] == 'n' || describe[0] == 'N') {
        value = 0;
    } else if (describe[0] == 'y' || describe[0] == 'Y') {
        value = 1;
    } else if (describe[0] == 'a' || describe[0] == 'A') {
        value = 2;
    }
    // Exactly one bit is added: 0 or "no" gives 0x40, 2 or "a..." gives 0x100, and everything else
    // gives 0x80, including 1, "yes" and the unrecognised -1. So "5" and "1" have the same effect.
    dbc->driver_options |= value == 0 ? 0x40u : value == 2 ? 0x100u : 0x80u;
}

// Runs after odbc_connect_setup, so the application's statements find the session options already
// set and can override them.
void run_init_string(odbc_dbc* dbc) {
    const char* text = odbc_slot_text(dbc, ODBC_KW_INIT_STRING);
    size_t length = strlen(text);
    if (length == 0) return;
    // "{...}" loses its braces.
    if (text[0] == '{') {
        ++text;
        // The slot text itself is not changed, so the closing brace is cut off through the length
        // alone: "{SET x}" is 7 bytes and 5 are sent. A lone "{" comes to 0 instead of wrapping
        // around.
        length = length >= 2 ? length - 2 : 0;
    }
    if (odbc_req_run_text(dbc, nullptr, text, static_cast<SQLINTEGER>(length)) < 0) {
        (void)odbc_diag_post_client(dbc);
        // A failing initial string does not undo the connect. The callers take SQL_ERROR to mean
        // there is no connection and clear the keywords, so the result is lowered to a warning and
        // the diagnostic stays.
        if (dbc->return_code == SQL_ERROR) dbc->return_code = SQL_SUCCESS_WITH_INFO;
    }
}

// An application's text into a slot: its length under ODBC's rules, a bad
// one posting HY090 (the slot left alone).
void store_argument(odbc_dbc* dbc, int row, const SQLCHAR* text, SQLSMALLINT length, bool always_set) {
    // A null text counts as empty whatever length came with it.
    size_t n = 0;
    if (text != nullptr) {
        if (length == SQL_NTS) n = strlen(reinterpret_cast<const char*>(text));
        else if (length < 0) {
            (void)odbc_diag_post_state(dbc, ODBC_HY090);
            return;
        } else n = static_cast<size_t>(length);
    }
    // An empty DSN or user leaves its slot unset, while the password is stored with always_set, so
    // an empty password still counts as given.
    if (n == 0 && !always_set) {
        odbc_slot_reset(dbc, row);
        return;
    }
    (void)odbc_slot_store(dbc, row, text != nullptr ? reinterpret_cast<const char*>(text) : "", n,
                          ODBC_SLOT_FROM_APPLICATION);
}

// The output connection string handed out (and wiped).
void hand_out(odbc_dbc* dbc, SQLCHAR* out, SQLSMALLINT out_max, SQLSMALLINT* out_length) {
    // With nowhere to put a result, no string holding the password is built at all. Callers must
    // come here before masking the password, because the output is made from the slots.
    if (out == nullptr && out_length == nullptr) return;
    odbc_strbuf built{};
    if (odbc_connstr_build(dbc, ODBC_CONNSTR_OUTPUT, &built) != 0) {
        odbc_strbuf_free(&built, true);
        return;
    }
    (void)odbc_copy_out_secret(dbc, out, out_max, out_length, &built);
}

// Takes back what this one string stored. A slot left set would make odbc_connstr_item refuse the
// same keyword with 01S00 when the application sends it again. DSN and Driver stay, so the next
// round keeps its data source.
void reset_given(odbc_dbc* dbc, const odbc_seen& seen) {
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row)
        if (seen.row[row] && row != ODBC_KW_DSN && row != ODBC_KW_DRIVER) odbc_slot_reset(dbc, row);
}

// Turns SQL_NTS into a real byte count; text must not be null. The count is capped at 32767
// because a longer one would wrap in SQLSMALLINT: 40000 would turn into -25536 and be reported as
// a bad length.
SQLRETURN measure(odbc_dbc* dbc, const SQLCHAR* text, SQLSMALLINT* length) {
    if (*length == SQL_NTS) {
        const size_t n = strlen(reinterpret_cast<const char*>(text));
        *length = static_cast<SQLSMALLINT>(n > 32767 ? 32767 : n);
    }
    if (*length < 0) return odbc_diag_post_state(dbc, ODBC_HY090);
    return SQL_SUCCESS;
}

}  // namespace

// Expects the slots to be filled and parsed. It leaves clearing or masking them to the caller,
// since a browse may want to keep them for another round.
SQLRETURN odbc_connect(odbc_dbc* dbc, int* need_more) {
    odbc_strbuf text{};
    if (odbc_client_connstr(dbc, &text) != 0) {
        odbc_strbuf_free(&text, true);
        return dbc->return_code;
    }
    const int32_t code = odbc_req_connect(dbc, text.text != nullptr ? text.text : "");
    // Freed before the result is looked at, so the success and failure paths both drop the clear
    // password.
    odbc_strbuf_free(&text, true);
    if (code < 0) {
        (void)odbc_diag_post_client(dbc);
        // Only a refused login can be cured by sending more data; other failures leave *need_more
        // as it was.
        if (code == CS_ERR_INVALID_LOGIN && need_more != nullptr) *need_more = 1;
        return dbc->return_code;
    }
    dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
    dbc->state = ODBC_DBC_CONNECTED;
    // The order matters from here: isolation is read by the set-up, and the initial string runs in
    // the session that the set-up has prepared.
    apply_isolation_level(dbc);
    apply_driver_options(dbc);
    odbc_connect_setup(dbc);
    run_init_string(dbc);
    if (odbc_load_translator(dbc) == 0) return odbc_diag_post_state(dbc, ODBC_IM009);
    (void)odbc_load_charset_info(dbc);
    // Returns the accumulated code, so a warning from the initial string reaches the application.
    return dbc->return_code;
}

SQLRETURN odbc_sql_connect(odbc_dbc* dbc, const SQLCHAR* dsn, SQLSMALLINT dsn_length, const SQLCHAR* user,
                           SQLSMALLINT user_length, const SQLCHAR* password, SQLSMALLINT password_length) {
    // Also refuses a handle in the middle of a browse, whose state is ODBC_DBC_CONNECTING.
    if (dbc->state >= ODBC_DBC_CONNECTING) return odbc_diag_post_state(dbc, ODBC_08002);
    store_argument(dbc, ODBC_KW_DSN, dsn, dsn_length, false);
    store_argument(dbc, ODBC_KW_UID, user, user_length, false);
    // Without a text, the parse below reads no items but still reads the data source and derives
    // the database names.
    store_argument(dbc, ODBC_KW_PWD, password, password_length, true);
    (void)odbc_connstr_parse(dbc, nullptr, SQL_NTS, ';', nullptr);
    // One test covers the three arguments and the parse, since store_argument reports a bad length
    // only through the return code.
    if (dbc->return_code == SQL_ERROR) {
        odbc_dbc_clear_keywords(dbc);
        return SQL_ERROR;
    }
    const SQLRETURN r = odbc_connect(dbc, nullptr);
    if (r == SQL_ERROR) odbc_dbc_clear_keywords(dbc);
    else odbc_dbc_mask_password(dbc);
    return r;
}

SQLRETURN odbc_driver_connect(odbc_dbc* dbc, SQLHWND, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                              SQLSMALLINT out_max, SQLSMALLINT* out_length, SQLUSMALLINT completion) {
    if (dbc->state >= ODBC_DBC_CONNECTING) return odbc_diag_post_state(dbc, ODBC_08002);
    if (in == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    if (measure(dbc, in, &in_length) != SQL_SUCCESS) return SQL_ERROR;
    if (out_max < 0) return odbc_diag_post_state(dbc, ODBC_HY090);
    odbc_seen seen{};
    (void)odbc_connstr_parse(dbc, reinterpret_cast<const char*>(in), in_length, ';', &seen);
    if (dbc->return_code != SQL_ERROR) {
        bool prompt = false;
        switch (completion) {
        case SQL_DRIVER_NOPROMPT:
        case SQL_DRIVER_COMPLETE:
        case SQL_DRIVER_COMPLETE_REQUIRED:
            // When a completing mode fails to connect, the error is dropped and the call goes the
            // way of a cancelled dialog, ending in SQL_NO_DATA. SQL_DRIVER_NOPROMPT keeps the
            // error and its diagnostics.
            if (odbc_connect(dbc, nullptr) == SQL_ERROR && completion != SQL_DRIVER_NOPROMPT) {
                odbc_diag_clear(dbc);
                dbc->return_code = SQL_SUCCESS;
                prompt = true;
            }
            break;
        case SQL_DRIVER_PROMPT: prompt = true; break;
        default: (void)odbc_diag_post_state(dbc, ODBC_HY110); break;
        }
        // The driver has no dialog: the user is taken to have cancelled it.
        if (prompt) dbc->return_code = SQL_NO_DATA;
    }
    const SQLRETURN r = dbc->return_code;
    if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
        // The output string takes only slots whose source is the application, so unsetting these
        // two keeps them out of it.
        if (odbc_slot_set(dbc, ODBC_KW_SAVEFILE)) {
            dbc->keywords[ODBC_KW_DSN].source = ODBC_SLOT_UNSET;
            dbc->keywords[ODBC_KW_FILEDSN].source = ODBC_SLOT_UNSET;
        }
        // The output must carry the real password, so masking comes second. The return code is
        // read again at the end to pass on whatever handing out the string posted.
        hand_out(dbc, out, out_max, out_length);
        odbc_dbc_mask_password(dbc);
    } else {
        odbc_dbc_clear_keywords(dbc);
    }
    return dbc->return_code;
}

SQLRETURN odbc_browse_connect(odbc_dbc* dbc, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                              SQLSMALLINT out_max, SQLSMALLINT* out_length) {
    // Unlike the other connect calls, this one accepts ODBC_DBC_CONNECTING: a browse is a series
    // of calls, each adding to the slots kept from the last.
    if (dbc->state >= ODBC_DBC_CONNECTED) return odbc_diag_post_state(dbc, ODBC_08002);
    if (in == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    if (measure(dbc, in, &in_length) != SQL_SUCCESS) return SQL_ERROR;
    dbc->state = ODBC_DBC_CONNECTING;
    odbc_seen seen{};
    const int all_taken = odbc_connstr_parse(dbc, reinterpret_cast<const char*>(in), in_length, ';', &seen);
    // One refused item rejects the whole string: its other values are taken back too, and the
    // application is asked again.
    if (!all_taken) {
        reset_given(dbc, seen);
        dbc->return_code = SQL_NEED_DATA;
        return SQL_NEED_DATA;
    }
    if (dbc->return_code == SQL_ERROR) return SQL_ERROR;
    // Anything but SQL_SUCCESS ends this round. When keywords are missing, they have been written
    // to out and the slots stay filled for the next call.
    const SQLRETURN request = odbc_browse_request(dbc, out, out_max, out_length);
    if (request != SQL_SUCCESS) return request;
    int need_more = 0;
    if (odbc_connect(dbc, &need_more) != SQL_ERROR) {
        hand_out(dbc, out, out_max, out_length);
        odbc_dbc_mask_password(dbc);
        return dbc->return_code;
    }
    if (need_more) {
        // The application may send the user and password again.
        reset_given(dbc, seen);
        dbc->return_code = SQL_NEED_DATA;
        return SQL_NEED_DATA;
    }
    // Other connect failures discard the keywords gathered in earlier rounds as well.
    odbc_dbc_clear_keywords(dbc);
    return SQL_ERROR;
}

SQLRETURN odbc_disconnect(odbc_dbc* dbc) {
    if (dbc->state < ODBC_DBC_CONNECTING) return odbc_diag_post_state(dbc, ODBC_08003);
    // An unfinished browse has no server session, so it skips straight to clearing the slots.
    if (dbc->state == ODBC_DBC_CONNECTED) {
        if ((dbc->flags & ODBC_DBC_UNCOMMITTED) != 0) {
            // With autocommit off, pending work belongs to a transaction the application never
            // ended, so it is rolled back; otherwise it is committed.
            const int32_t code = odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT) == SQL_AUTOCOMMIT_OFF
                                     ? odbc_req_rollback(dbc)
                                     : odbc_req_commit(dbc);
            // A connection that is already gone does not stop the clean-up. Any other failure
            // returns here with the handle still connected and its statements intact.
            if (code < 0 && code != ODBC_REQ_NOT_CONNECTED && code != ODBC_REQ_LOST)
                return odbc_diag_post_client(dbc);
            if (code == 0) dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
        }
        odbc_unload_translator(dbc);
        for (odbc_handle* h = dbc->first_child; h != nullptr;) {
            // Read before the drop, which may take h with it.
            odbc_handle* next = h->next_sibling;
            if (h->type == ODBC_HANDLE_STMT) (void)odbc_stmt_drop(static_cast<odbc_stmt*>(h));
            h = next;
        }
        // Descriptors go after the statements. The loop restarts from the first child each time,
        // so it relies on odbc_desc_destroy unlinking the descriptor; a child of another type ends
        // it with HY000 instead of looping forever.
        while (odbc_handle* h = dbc->first_child) {
            if (h->type != ODBC_HANDLE_DESC) return odbc_diag_post_state(dbc, ODBC_HY000);
            odbc_desc_destroy(static_cast<odbc_desc*>(h));
        }
        const int32_t code = odbc_req_disconnect(dbc);
        // A session that was already lost still counts as disconnected, with warning 01002, and
        // the handle is released below.
        if (code == ODBC_REQ_NOT_CONNECTED || code == ODBC_REQ_LOST) {
            (void)odbc_diag_post_state(dbc, ODBC_01002);
        } else if (code < 0) {
            return odbc_diag_post_client(dbc);
        }
    }
    odbc_dbc_clear_keywords(dbc);
    dbc->state = ODBC_DBC_ALLOCATED;
    return dbc->return_code;
}

// ---- Exported forwarders ----

SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                             SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                             SQLSMALLINT NameLength3) {
    // The check has to pass before the handle is cast. The core tests dbc->return_code without
    // setting it first, so it depends on being entered this way.
    const SQLRETURN r = odbc_dbc_enter(ConnectionHandle);
    if (r != SQL_SUCCESS) return r;
    return odbc_sql_connect(static_cast<odbc_dbc*>(ConnectionHandle), ServerName, NameLength1, UserName, NameLength2,
                            Authentication, NameLength3);
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                   SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                   SQLUSMALLINT fDriverCompletion) {
    const SQLRETURN r = odbc_dbc_enter(hdbc);
    if (r != SQL_SUCCESS) return r;
    // The window handle is passed along, but the core leaves it unused.
    return odbc_driver_connect(static_cast<odbc_dbc*>(hdbc), hwnd, szConnStrIn, cbConnStrIn, szConnStrOut,
                               cbConnStrOutMax, pcbConnStrOut, fDriverCompletion);
}

SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                   SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut) {
    const SQLRETURN r = odbc_dbc_enter(hdbc);
    if (r != SQL_SUCCESS) return r;
    return odbc_browse_connect(static_cast<odbc_dbc*>(hdbc), szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                               pcbConnStrOut);
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
    const SQLRETURN r = odbc_dbc_enter(ConnectionHandle);
    if (r != SQL_SUCCESS) return r;
    // On success the handle is back in ODBC_DBC_ALLOCATED and can be connected again.
    return odbc_disconnect(static_cast<odbc_dbc*>(ConnectionHandle));
}
