// Connection attributes (odbc_conn_attr.h) with their exports. A refused
// value leaves the store as it was; a server-side effect that fails (the
// commit of an autocommit switch, the isolation option) is posted and
// leaves the attribute as it was too.
#include "odbc/odbc_conn_attr.h"

#include <cstring>
#include <mutex>

#include "cmdseq/cs_env.h"
#include "odbc/odbc_driver.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_transact.h"

namespace {

// Connections with a callback, across every environment: the client
// environment, and so the hook, is one for the whole process. Counted per
// connection, not per call, so that a connection that never set one cannot
// take the hook from another, and one that sets it twice gives it back once.
// Connections on other threads may change theirs at the same time.
uint32_t g_callbacks = 0;
// Held over both the count and the installing of the hook. Without it, one thread's removal could
// land after another's installation and leave a connection counted but no hook in place.
std::mutex g_callbacks_lock;

// The versioning level of ODBC 2, which the server does not offer.
constexpr SQLULEN kTxnVersioning = 16;

// The hook goes in when the count leaves 0 and comes out when it returns there. If A sets a
// callback, then B, and A clears its own, the count runs 1, 2, 1 and the hook stays; it is removed
// when B clears too. The count is unsigned, so it is tested before it is lowered.
void set_callback(odbc_dbc* dbc, SQLULEN callback) {
    const bool had = dbc->message_callback != 0;
    const bool has = callback != 0;
    dbc->message_callback = callback;
    // Exchanging one callback for another, or clearing one that was never set, leaves the count
    // alone.
    if (had == has) return;
    const std::lock_guard<std::mutex> hold(g_callbacks_lock);
    if (has) {
        if (g_callbacks++ == 0) i_cs_SetMessageHook(odbc_client_env(), odbc_message_trampoline);
    } else if (g_callbacks > 0 && --g_callbacks == 0) {
        i_cs_SetMessageHook(odbc_client_env(), nullptr);
    }
}

// Turns a store's result into an ODBC return. Success answers with the connection's return code,
// so that a warning posted earlier in the same call, such as one from the commit, still reaches
// the application.
SQLRETURN stored(odbc_dbc* dbc, int result) { return result == 0 ? dbc->return_code : SQL_ERROR; }

// The flag of work not yet committed goes only once the commit succeeded:
// a failed commit leaves the work pending and the application told so.
SQLRETURN switch_autocommit(odbc_dbc* dbc, SQLULEN value) {
    if (value > 1) return odbc_diag_post_state(dbc, ODBC_HY024);
    // Only a switch from off to off leaves pending work alone. Turning autocommit on commits
    // first, and so does any call made while it is not off.
    if (value == SQL_AUTOCOMMIT_ON || odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT) != SQL_AUTOCOMMIT_OFF) {
        if (dbc->state == ODBC_DBC_CONNECTED) {
            const int32_t code = odbc_req_commit(dbc);
            // A negative code is an error and leaves both the flag and the attribute as they were;
            // a positive one is a warning, posted before the switch goes on.
            if (code < 0) return odbc_diag_post_client(dbc);
            if (code > 0) (void)odbc_diag_post_client(dbc);
        }
        dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_UNCOMMITTED);
    }
    return stored(dbc, odbc_attr_set(dbc, SQL_ATTR_AUTOCOMMIT, value));
}

SQLRETURN set_isolation(odbc_dbc* dbc, SQLULEN value) {
    // A known level that the server lacks gets HYC00, while a value that is no level at all gets
    // HY024.
    if (value == kTxnVersioning) return odbc_diag_post_state(dbc, ODBC_HYC00);
    // Exactly one level must be given: a mask of two, such as read uncommitted with read
    // committed, matches none of these and is refused.
    if (value != SQL_TXN_READ_UNCOMMITTED && value != SQL_TXN_READ_COMMITTED && value != SQL_TXN_REPEATABLE_READ &&
        value != SQL_TXN_SERIALIZABLE)
        return odbc_diag_post_state(dbc, ODBC_HY024);
    if (dbc->state == ODBC_DBC_CONNECTED) {
        // The server takes the level as text: repeatable read becomes 2 and is sent as "2". It is
        // sent before the attribute is stored, so the store never shows a level the server
        // refused.
        const char digit[2] = {static_cast<char>('0' + odbc_isolation_level(value)), '\0'};
        const int32_t code = odbc_req_set_option(dbc, "Isolation_level", digit);
        if (code < 0) return odbc_diag_post_client(dbc);
        if (code > 0) (void)odbc_diag_post_client(dbc);
    }
    return stored(dbc, odbc_attr_set(dbc, SQL_ATTR_TXN_ISOLATION, value));
}

// A failed load gives the earlier library back, so a refused name changes
// nothing.
SQLRETURN set_translate_lib(odbc_dbc* dbc, const char* name, SQLINTEGER length) {
    if (dbc->state != ODBC_DBC_CONNECTED) return odbc_diag_post_state(dbc, ODBC_08003);
    if (name == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    if (length < 0 && length != SQL_NTS) return odbc_diag_post_state(dbc, ODBC_HY090);
    char* earlier = nullptr;
    uint32_t earlier_length = 0;
    bool had = false;
    // The earlier name is copied because storing the new one may replace the entry's text. The
    // separate flag tells an empty entry from none at all, which have to be restored differently.
    if (const odbc_attr_entry* e = odbc_attr_find(dbc, SQL_ATTR_TRANSLATE_LIB, false); e != nullptr) {
        had = true;
        earlier_length = e->length;
        if (e->length != 0) {
            earlier = static_cast<char*>(odbc_alloc(dbc, e->length));
            // Nothing has been changed yet, so running out of memory here needs no undoing.
            if (earlier == nullptr) return SQL_ERROR;
            memcpy(earlier, e->text, e->length);
        }
    }
    SQLRETURN result = dbc->return_code;
    if (odbc_attr_set_string(dbc, SQL_ATTR_TRANSLATE_LIB, name, length) != 0) {
        result = SQL_ERROR;
    } else if (odbc_load_translator(dbc) == 0) {
        result = odbc_diag_post_state(dbc, ODBC_IM009);
    }
    if (result == SQL_ERROR) {
        // With no earlier entry the attribute is removed instead of emptied, so that it reads as
        // never set. The load that follows then works from the restored state.
        if (had) {
            (void)odbc_attr_set_string(dbc, SQL_ATTR_TRANSLATE_LIB, earlier, static_cast<SQLINTEGER>(earlier_length));
        } else {
            odbc_attr_remove(dbc, SQL_ATTR_TRANSLATE_LIB);
        }
        (void)odbc_load_translator(dbc);
    }
    odbc_free(earlier);
    return result;
}

// Stores a value from 0 to most and refuses a larger one with HY024. The value is unsigned, so a
// negative number passed by the application arrives as a huge one and is refused as well.
SQLRETURN above(odbc_dbc* dbc, SQLINTEGER attribute, SQLULEN value, SQLULEN most) {
    if (value > most) return odbc_diag_post_state(dbc, ODBC_HY024);
    return stored(dbc, odbc_attr_set(dbc, attribute, value));
}

// Writes exactly the size of T through the application's untyped pointer, whatever its alignment.
// Callers name T outright, because it decides how many bytes are overwritten: a plain 0 would
// otherwise go out as an int.
template <typename T>
void put(SQLPOINTER target, T value) {
    memcpy(target, &value, sizeof value);
}

}  // namespace

// The strongest level in the mask wins, so the tests run from the top down: read committed
// together with repeatable read gives 2. An empty mask gives 0, the same as read uncommitted.
int odbc_isolation_level(SQLULEN bits) {
    if ((bits & SQL_TXN_SERIALIZABLE) != 0) return 3;
    if ((bits & SQL_TXN_REPEATABLE_READ) != 0) return 2;
    if ((bits & SQL_TXN_READ_COMMITTED) != 0) return 1;
    return 0;
}

// The value is a number or an address, depending on the attribute; the length is read only for the
// two that take a string. Each case either refuses with a posted state or stores the value, and
// those with a server-side effect carry it out first.
SQLRETURN odbc_set_connect_attr(odbc_dbc* dbc, SQLINTEGER attribute, SQLULEN value, SQLINTEGER length) {
    if (dbc->state == ODBC_DBC_CONNECTING) return odbc_diag_post_state(dbc, ODBC_HY010);
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_ANSI_APP: return stored(dbc, odbc_attr_set(dbc, attribute, value));
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_QUIET_MODE: return stored(dbc, odbc_attr_set_default(dbc, attribute, value));
    // In ODBC a 0 here means no limit; it is stored as 262144.
    case SQL_ATTR_MAX_LENGTH: return stored(dbc, odbc_attr_set_default(dbc, attribute, value == 0 ? 262144 : value));
    // These are switches that take 0 or 1.
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_TRACE:
    case ODBC_ATTR_ISOLATION_ON_OPEN: return above(dbc, attribute, value, 1);
    case SQL_ATTR_ASYNC_ENABLE:
        // Turning it on is a valid request that the driver does not support, hence HYC00; only
        // values above 1 get HY024 from the range check.
        if (value == SQL_ASYNC_ENABLE_ON) return odbc_diag_post_state(dbc, ODBC_HYC00);
        return above(dbc, attribute, value, 1);
    case SQL_ATTR_CURSOR_TYPE: return above(dbc, attribute, value, 3);
    case SQL_ATTR_CONCURRENCY:
        // The range check has no lower bound, so 0 is refused here; 1 to 4 are left.
        if (value == 0) return odbc_diag_post_state(dbc, ODBC_HY024);
        return above(dbc, attribute, value, 4);
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
        if (value < 1 || value > 65535) return odbc_diag_post_state(dbc, ODBC_HY024);
        // Both names are stored under SQL_ROWSET_SIZE, so on a connection they are one setting and
        // the later call wins.
        return stored(dbc, odbc_attr_set_default(dbc, SQL_ROWSET_SIZE, value));
    case SQL_ATTR_SIMULATE_CURSOR: return above(dbc, attribute, value, 2);
    case SQL_ATTR_AUTOCOMMIT: return switch_autocommit(dbc, value);
    case SQL_ATTR_TRACEFILE:
        if (value == 0) return odbc_diag_post_state(dbc, ODBC_HY009);
        if (length < 0 && length != SQL_NTS) return odbc_diag_post_state(dbc, ODBC_HY090);
        return stored(dbc, odbc_attr_set_string(dbc, attribute, reinterpret_cast<const char*>(value), length));
    case SQL_ATTR_TRANSLATE_LIB: return set_translate_lib(dbc, reinterpret_cast<const char*>(value), length);
    case SQL_ATTR_TRANSLATE_OPTION:
        if (dbc->state != ODBC_DBC_CONNECTED) return odbc_diag_post_state(dbc, ODBC_08003);
        // The connection's own copy of the option is changed only once the store has succeeded, so
        // the two cannot differ after a failure.
        if (odbc_attr_set(dbc, attribute, value) != 0) return SQL_ERROR;
        dbc->translation_option = static_cast<uint32_t>(value);
        return dbc->return_code;
    case SQL_ATTR_TXN_ISOLATION: return set_isolation(dbc, value);
    case ODBC_ATTR_MESSAGE_CALLBACK: set_callback(dbc, value); return dbc->return_code;
    default: return odbc_diag_post_state(dbc, ODBC_HYC00);
    }
}

// A few attributes are answered from the connection itself; all others come from the store. Each
// direct answer fixes its own width, and neither the buffer length nor the output length is used
// for it.
SQLRETURN odbc_get_connect_attr(odbc_dbc* dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                SQLINTEGER* out_length) {
    if (value == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    if (dbc->state == ODBC_DBC_CONNECTING) return odbc_diag_post_state(dbc, ODBC_HY010);
    switch (attribute) {
    case ODBC_ATTR_ALWAYS_ZERO: put<SQLUINTEGER>(value, 0); return dbc->return_code;
    case SQL_ATTR_CONNECTION_DEAD:
        // Tells whether the connection has a client connection at all; the server is not asked.
        put<SQLUINTEGER>(value, dbc->client_connection == nullptr ? SQL_CD_TRUE : SQL_CD_FALSE);
        return dbc->return_code;
    case ODBC_ATTR_CURRENT_STMT: put<SQLPOINTER>(value, dbc->current_statement); return dbc->return_code;
    case ODBC_ATTR_SELF: put<SQLPOINTER>(value, dbc); return dbc->return_code;
    case ODBC_ATTR_MESSAGE_CALLBACK: put<SQLULEN>(value, dbc->message_callback); return dbc->return_code;
    default:
        // The store's result 0 becomes SQL_NO_DATA and 2 the truncation warning 01004; anything
        // else counts as success.
        switch (odbc_attr_get(dbc, attribute, value, buffer_length, out_length)) {
        case 0: return SQL_NO_DATA;
        case 2: return odbc_diag_post_state(dbc, ODBC_01004);
        default: return dbc->return_code;
        }
    }
}

// The hook serves the whole process, so messages may arrive for owners that have no callback or
// are not connections. The owner must be found live before it is read, since the cast and the
// tests after it look inside it.
void odbc_message_trampoline(void* owner, uint8_t type, int32_t code, uint16_t length, const char* text) {
    if (!odbc_handle_is_live(owner)) return;
    auto* dbc = static_cast<odbc_dbc*>(owner);
    if (dbc->type != ODBC_HANDLE_DBC || dbc->message_callback == 0) return;
    reinterpret_cast<odbc_message_callback>(dbc->message_callback)(dbc, type, code, length, text);
}

// A connection that goes away with its callback still set would keep the count above 0 and the
// hook installed for good; this gives its share back. Without a callback it does nothing, so it
// may be called twice.
void odbc_message_callback_release(odbc_dbc* dbc) { set_callback(dbc, 0); }

uint32_t odbc_message_callback_count() {
    const std::lock_guard<std::mutex> hold(g_callbacks_lock);
    return g_callbacks;
}

// ---- Exports ----

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER StringLength) {
    const SQLRETURN r = odbc_dbc_enter(ConnectionHandle);
    if (r != SQL_SUCCESS) return r;
    // The handle is cast only after odbc_dbc_enter has accepted it.
    return odbc_set_connect_attr(static_cast<odbc_dbc*>(ConnectionHandle), Attribute, reinterpret_cast<SQLULEN>(Value),
                                 StringLength);
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLULEN Value) {
    const SQLRETURN r = odbc_dbc_enter(ConnectionHandle);
    if (r != SQL_SUCCESS) return r;
    // The ODBC 2 call has no length argument, so strings are taken as null-terminated.
    return odbc_set_connect_attr(static_cast<odbc_dbc*>(ConnectionHandle), Option, Value, SQL_NTS);
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    const SQLRETURN r = odbc_dbc_enter(ConnectionHandle);
    if (r != SQL_SUCCESS) return r;
    return odbc_get_connect_attr(static_cast<odbc_dbc*>(ConnectionHandle), Attribute, Value, BufferLength,
                                 StringLength);
}

SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option, SQLPOINTER Value) {
    const SQLRETURN r = odbc_dbc_enter(ConnectionHandle);
    if (r != SQL_SUCCESS) return r;
    // This call has no buffer length either; ODBC 2 has the application provide room for 256 bytes
    // for a string option. The length of the result cannot be handed back.
    return odbc_get_connect_attr(static_cast<odbc_dbc*>(ConnectionHandle), Option, Value, 256, nullptr);
}
