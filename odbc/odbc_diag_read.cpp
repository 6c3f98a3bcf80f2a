// Reading diagnostics: SQLGetDiagRec, SQLGetDiagField and SQLError with
// their cores. Reading changes nothing but SQLError's position, and posts
// nothing. Every field is written at its width in the 64-bit ODBC headers:
// SQLRETURN for the return code, SQLLEN for row counts and row numbers,
// SQLINTEGER for the other numbers.
#include <cstring>

#include "odbc/odbc_diag.h"
#include "odbc/odbc_handle.h"

namespace {

// The handle, when it is a live record of the type; else NULL.
odbc_handle* handle_of_type(SQLSMALLINT handle_type, SQLHANDLE handle) {
    // The type range is tested first, then liveness, and only then is the pointer read: h->type
    // may be touched only once the handle is known to be live. A live handle of another type is
    // turned down as well, so a connection passed as a statement gives NULL.
    if (handle_type < SQL_HANDLE_ENV || handle_type > SQL_HANDLE_DESC) return nullptr;
    if (!odbc_handle_is_live(handle)) return nullptr;
    auto* h = static_cast<odbc_handle*>(handle);
    return h->type == static_cast<uint32_t>(handle_type) ? h : nullptr;
}

// Records count from 1, and record 1 lives in the handle itself: n = 3 follows next twice. For n =
// 1 the header record comes back even when nothing was posted, so callers compare n with
// diag.count first. They use the result without a NULL test, which relies on count matching the
// length of the list.
const odbc_diag_record* nth_record(const odbc_handle* h, int n) {
    const odbc_diag_record* r = &h->diag.first;
    for (int i = 1; i < n && r != nullptr; ++i) r = r->next;
    return r;
}

// The state the application sees: the ODBC 2 one for an ODBC 2 application.
int32_t shown_state(const odbc_handle* h, const odbc_diag_record* r) {
    return odbc_env_odbc_version(h) == SQL_OV_ODBC2 ? r->odbc2 : r->odbc3;
}

// Text fields: cut to the buffer with the full length reported.
SQLRETURN text_field(const char* text, SQLPOINTER value, SQLSMALLINT buffer_length, SQLSMALLINT* out_length) {
    // The reported length leaves out the NUL and is taken before the cut: a five-character state
    // reports 5 however small the buffer is. An application can therefore size a second call from
    // it.
    const size_t length = strlen(text);
    if (out_length != nullptr) *out_length = odbc_length16(length);
    return odbc_cut_copy(text, length, static_cast<SQLCHAR*>(value), buffer_length) ? SQL_SUCCESS_WITH_INFO
                                                                                    : SQL_SUCCESS;
}

// T is the width written through the application's untyped pointer, so callers spell it out and do
// not let it follow the record's own field. A row number held in 32 bits must still fill a whole
// SQLLEN, or half of the application's variable would keep its old content. A NULL value pointer
// is accepted and still gives SQL_SUCCESS.
template <typename T>
SQLRETURN number_field(T number, SQLPOINTER value) {
    if (value != nullptr) *static_cast<T*>(value) = number;
    return SQL_SUCCESS;
}

struct dynamic_function_row {
    const char* text;
    int32_t code;
};
// Searched from the top by code. A code without a row reads as the empty text, the same as the
// last row gives.
constexpr dynamic_function_row kDynamicFunctions[] = {
    {"ALTER TABLE", SQL_DIAG_ALTER_TABLE},
    {"CREATE INDEX", SQL_DIAG_CREATE_INDEX},
    {"CREATE TABLE", SQL_DIAG_CREATE_TABLE},
    {"CREATE VIEW", SQL_DIAG_CREATE_VIEW},
    {"SELECT CURSOR", SQL_DIAG_SELECT_CURSOR},
    {"DYNAMIC DELETE CURSOR", SQL_DIAG_DYNAMIC_DELETE_CURSOR},
    {"DELETE WHERE", SQL_DIAG_DELETE_WHERE},
    {"DROP INDEX", SQL_DIAG_DROP_INDEX},
    {"DROP TABLE", SQL_DIAG_DROP_TABLE},
    {"DROP VIEW", SQL_DIAG_DROP_VIEW},
    {"GRANT", SQL_DIAG_GRANT},
    {"INSERT", SQL_DIAG_INSERT},
    {"CALL", SQL_DIAG_CALL},
    {"REVOKE", SQL_DIAG_REVOKE},
    {"DYNAMIC UPDATE CURSOR", SQL_DIAG_DYNAMIC_UPDATE_CURSOR},
    {"UPDATE WHERE", SQL_DIAG_UPDATE_WHERE},
    {"", SQL_DIAG_UNKNOWN_STATEMENT},
};

const char* dynamic_function_text(int32_t code) {
    for (const auto& row : kDynamicFunctions)
        if (row.code == code) return row.text;
    return "";
}

// "ISO 9075" for the standards' classes, "ODBC 3.0" for the others.
const char* origin(bool standard) { return standard ? "ISO 9075" : "ODBC 3.0"; }

// These fields belong to the handle and not to one record, so they can be read with no record
// posted. The type test must come before each cast to odbc_stmt, since row_count exists only
// there; other handles get SQL_ERROR.
SQLRETURN header_field(odbc_handle* h, SQLSMALLINT identifier, SQLPOINTER value, SQLSMALLINT buffer_length,
                       SQLSMALLINT* out_length) {
    const bool stmt = h->type == ODBC_HANDLE_STMT;
    switch (identifier) {
    case SQL_DIAG_RETURNCODE: return number_field<SQLRETURN>(h->return_code, value);
    case SQL_DIAG_NUMBER: return number_field<SQLINTEGER>(h->diag.count, value);
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
        if (!stmt) return SQL_ERROR;
        return number_field<SQLLEN>(static_cast<odbc_stmt*>(h)->row_count, value);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (!stmt) return SQL_ERROR;
        return number_field<SQLINTEGER>(h->diag.dynamic_function, value);
    case SQL_DIAG_DYNAMIC_FUNCTION:
        // Only the text field looks at buffer_length; the number fields ignore it, even when it is
        // negative.
        if (!stmt || buffer_length < 0) return SQL_ERROR;
        return text_field(dynamic_function_text(h->diag.dynamic_function), value, buffer_length, out_length);
    default: return SQL_ERROR;
    }
}

// Keep this list in step with the switch in header_field. An identifier added only there would
// never reach it: odbc_get_diag_field would take it for a record field and answer SQL_ERROR.
bool is_header_field(SQLSMALLINT identifier) {
    switch (identifier) {
    case SQL_DIAG_RETURNCODE:
    case SQL_DIAG_NUMBER:
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
    case SQL_DIAG_DYNAMIC_FUNCTION: return true;
    default: return false;
    }
}

// 1 for the record fields given as text, 0 for the numbers, -1 for an
// identifier that names no field.
int record_field_kind(SQLSMALLINT identifier) {
    switch (identifier) {
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: return 1;
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER: return 0;
    default: return -1;
    }
}

// The caller has already sorted the identifier with record_field_kind and found the record, so r
// must not be NULL here.
SQLRETURN record_field(odbc_handle* h, const odbc_diag_record* r, SQLSMALLINT identifier, SQLPOINTER value,
                       SQLSMALLINT buffer_length, SQLSMALLINT* out_length) {
    const odbc_dbc* dbc = odbc_handle_dbc(h);
    // Five characters of state and the NUL that text_field's strlen needs.
    char state[6];
    switch (identifier) {
    case SQL_DIAG_NATIVE: return number_field<SQLINTEGER>(r->native, value);
    case SQL_DIAG_ROW_NUMBER: return number_field<SQLLEN>(r->row, value);
    case SQL_DIAG_COLUMN_NUMBER: return number_field<SQLINTEGER>(r->column, value);
    case SQL_DIAG_SQLSTATE:
        i_cs_UnpackState(shown_state(h, r), state);
        return text_field(state, value, buffer_length, out_length);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN: {
        // Origins are judged on the ODBC 3 state even for an ODBC 2 application, unlike
        // SQL_DIAG_SQLSTATE, which shows the state of the application's version.
        i_cs_UnpackState(r->odbc3, state);
        bool standard = odbc_state_char_is_standard(state[0]);
        // The class is characters 0 and 1, the subclass starts at character 2. For 01S05 the class
        // is judged by '0' and the subclass by 'S' as well; a subclass counts as standard only
        // when its class does.
        if (identifier == SQL_DIAG_SUBCLASS_ORIGIN) standard = standard && odbc_state_char_is_standard(state[2]);
        return text_field(origin(standard), value, buffer_length, out_length);
    }
    // A handle with no connection behind it gives an empty name of length 0, not an error.
    case SQL_DIAG_CONNECTION_NAME: return text_field(dbc != nullptr ? dbc->name : "", value, buffer_length, out_length);
    case SQL_DIAG_SERVER_NAME: {
        const odbc_strbuf* dsn = dbc != nullptr ? &dbc->keywords[ODBC_KW_DSN].value : nullptr;
        const char* name = dsn != nullptr && dsn->text != nullptr ? dsn->text : "";
        return text_field(name, value, buffer_length, out_length);
    }
    // A text identifier added to record_field_kind without its own case here would come back as
    // the message text.
    default:  // SQL_DIAG_MESSAGE_TEXT
        return odbc_diag_message_text(dbc, r, static_cast<SQLCHAR*>(value), buffer_length, out_length)
                   ? SQL_SUCCESS_WITH_INFO
                   : SQL_SUCCESS;
    }
}

}  // namespace

// With two records posted, record 0 is SQL_ERROR, 2 is read and 3 is SQL_NO_DATA; on the refusals
// the output arguments stay untouched. The handle is checked before the other arguments, so a bad
// handle wins over a bad record number.
SQLRETURN odbc_get_diag_rec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                            SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT buffer_length,
                            SQLSMALLINT* out_length) {
    if (!odbc_module_usable()) return SQL_ERROR;
    odbc_handle* h = handle_of_type(handle_type, handle);
    if (h == nullptr) return SQL_INVALID_HANDLE;
    if (record < 1 || buffer_length < 0) return SQL_ERROR;
    if (record > h->diag.count) return SQL_NO_DATA;
    const odbc_diag_record* r = nth_record(h, record);
    // The state has no length argument, so the application's buffer must hold all six bytes.
    if (state != nullptr) i_cs_UnpackState(shown_state(h, r), reinterpret_cast<char*>(state));
    if (native != nullptr) *native = r->native;
    return odbc_diag_message_text(odbc_handle_dbc(h), r, message, buffer_length, out_length) ? SQL_SUCCESS_WITH_INFO
                                                                                           : SQL_SUCCESS;
}

SQLRETURN odbc_get_diag_field(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT identifier,
                              SQLPOINTER value, SQLSMALLINT buffer_length, SQLSMALLINT* out_length) {
    if (!odbc_module_usable()) return SQL_ERROR;
    odbc_handle* h = handle_of_type(handle_type, handle);
    if (h == nullptr) return SQL_INVALID_HANDLE;
    // Header fields are answered before the record number is looked at, so any number will do for
    // them.
    if (is_header_field(identifier)) return header_field(h, identifier, value, buffer_length, out_length);
    const int kind = record_field_kind(identifier);
    // These tests come before the comparison with the count: an unknown identifier is SQL_ERROR
    // even when the record does not exist either.
    if (kind < 0 || (kind == 1 && buffer_length < 0) || record < 1) return SQL_ERROR;
    if (record > h->diag.count) return SQL_NO_DATA;
    return record_field(h, nth_record(h, record), identifier, value, buffer_length, out_length);
}

SQLRETURN odbc_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                     SQLSMALLINT buffer_length, SQLSMALLINT* out_length) {
    SQLSMALLINT type;
    SQLHANDLE handle;
    // The innermost handle given decides, and there is no falling back: a dead statement gives
    // SQL_INVALID_HANDLE even when the connection beside it is good.
    if (stmt != nullptr) type = SQL_HANDLE_STMT, handle = stmt;
    else if (dbc != nullptr) type = SQL_HANDLE_DBC, handle = dbc;
    else if (env != nullptr) type = SQL_HANDLE_ENV, handle = env;
    else return SQL_INVALID_HANDLE;
    if (!odbc_module_usable()) return SQL_ERROR;
    odbc_handle* h = handle_of_type(type, handle);
    if (h == nullptr) return SQL_INVALID_HANDLE;
    // Past the last record the position stays put, so it cannot wrap round
    // to the first record again.
    if (h->diag.error_position <= h->diag.count && h->diag.error_position < INT16_MAX) ++h->diag.error_position;
    return odbc_get_diag_rec(type, handle, static_cast<SQLSMALLINT>(h->diag.error_position), state, native, message,
                             buffer_length, out_length);
}

// ---- Exports ----

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                                SQLSMALLINT* TextLength) {
    // Goes straight to the core without clearing the handle's records, so an application can walk
    // them by number until SQL_NO_DATA.
    return odbc_get_diag_rec(HandleType, Handle, RecNumber, Sqlstate, NativeError, MessageText, BufferLength,
                             TextLength);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength) {
    return odbc_get_diag_field(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
}

SQLRETURN SQL_API SQLError(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLHSTMT StatementHandle,
                           SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                           SQLSMALLINT* TextLength) {
    // Unlike the two calls above, repeating this one with the same arguments moves on to the next
    // record.
    return odbc_error(EnvironmentHandle, ConnectionHandle, StatementHandle, Sqlstate, NativeError, MessageText,
                      BufferLength, TextLength);
}
