// The driver's hosts of the escape translator (statement preparation and
// SQLNativeSql) and the SQLNativeSql export. The translator reaches the
// handle only through the callbacks here; its conditions become
// diagnostics on the handle, whose return code then stops it.
#include "odbc/odbc_native_sql.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "odbc/odbc_handle.h"

namespace {

constexpr uint32_t kUtf8CodePage = 65001;

odbc_handle* handle_of(void* context) { return static_cast<odbc_handle*>(context); }

int append(void* context, odbc_strbuf* output, const char* text, SQLINTEGER length) {
    return odbc_strbuf_cat(handle_of(context), output, text, length);
}

void report(void* context, const odbc_escape_condition* condition) {
    const bool syntax = condition->code == ODBC_ESCAPE_MALFORMED || condition->code == ODBC_ESCAPE_BAD_ARGUMENT;
    odbc_diag_post_state(handle_of(context), syntax ? ODBC_42000 : ODBC_HYC00);
}

SQLULEN noscan(void* context) { return odbc_attr_value(handle_of(context), SQL_ATTR_NOSCAN); }

void set_length(odbc_strbuf* output, size_t length) {
    if (output->text == nullptr || length > output->length) return;
    output->length = static_cast<uint32_t>(length);
    output->text[length] = '\0';
}

size_t get_length(const odbc_strbuf* output) { return output->text != nullptr ? output->length : 0; }

SQLRETURN retcode(void* context) { return handle_of(context)->return_code; }

uint32_t server_version(void* context) {
    const odbc_dbc* dbc = odbc_handle_dbc(handle_of(context));
    return dbc != nullptr ? dbc->server_version : 0;
}

}  // namespace

bool odbc_walks_by_characters(const odbc_handle* handle) {
    const odbc_dbc* dbc = odbc_handle_dbc(handle);
    return dbc == nullptr || dbc->client_code_page != kUtf8CodePage;
}

odbc_escape_host odbc_escape_host_for(odbc_handle* handle) {
    const bool by_characters = odbc_walks_by_characters(handle);
    return {handle,   append,      report,         report, noscan, set_length, get_length,
            retcode, server_version, by_characters ? odbc_escape_advance_char : odbc_escape_advance_byte};
}

SQLRETURN odbc_stmt_translate(odbc_stmt* stmt) {
    const odbc_escape_host host = odbc_escape_host_for(stmt);
    const char* text = stmt->sql_text.text;
    const char* end = text != nullptr ? text + stmt->sql_text.length : nullptr;
    const char* p = text;
    while (p < end && isspace(static_cast<unsigned char>(*p))) {
        const char* next = host.advance(p);
        p = next > p && next < end ? next : end;
    }
    stmt->insert_mark = end - p >= 6 && strncasecmp(p, "insert", 6) == 0 ? 1 : 0;
    // A buffer whose growth failed stays empty for good and posts nothing
    // more: the next statement would go out empty, reported as a success.
    if (stmt->translated.capacity == ODBC_STRBUF_FAILED) odbc_strbuf_free(&stmt->translated);
    set_length(&stmt->translated, 0);
    odbc_escape_translate(&host, &stmt->translated, text, end);
    return stmt->return_code;
}

void odbc_native_translate(odbc_handle* handle, odbc_strbuf* output, const char* begin, const char* end) {
    const odbc_escape_host host = odbc_escape_host_for(handle);
    odbc_escape_translate(&host, output, begin, end);
}

SQLRETURN odbc_native_sql(SQLHDBC handle, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out, SQLINTEGER buffer_length,
                          SQLINTEGER* out_length) {
    const SQLRETURN r = odbc_dbc_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* dbc = static_cast<odbc_dbc*>(handle);
    if (dbc->state < ODBC_DBC_CONNECTED) return odbc_diag_post_state(dbc, ODBC_08003);
    if (in == nullptr || out == nullptr) return odbc_diag_post_state(dbc, ODBC_HY009);
    const char* text = reinterpret_cast<const char*>(in);
    size_t length = 0;
    if (in_length == SQL_NTS) length = strlen(text);
    else if (in_length >= 0) length = static_cast<size_t>(in_length);
    else return odbc_diag_post_state(dbc, ODBC_HY090);
    odbc_strbuf translated{};
    odbc_native_translate(dbc, &translated, text, text + length);
    // Memory that ran out left no translation at all: nothing is copied.
    if (translated.capacity == ODBC_STRBUF_FAILED) {
        odbc_strbuf_free(&translated, true);
        return SQL_ERROR;
    }
    // A failed translation still hands out what it translated up to the
    // last complete clause, under the buffer's rules; the result stays
    // SQL_ERROR, as posting a warning never lowers it.
    (void)odbc_copy_out_secret_long(dbc, out, buffer_length, out_length, &translated);
    return dbc->return_code;
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                               SQLCHAR* OutStatementText, SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
    return odbc_native_sql(ConnectionHandle, InStatementText, TextLength1, OutStatementText, BufferLength,
                           TextLength2Ptr);
}
