// Fuzz target for the ODBC driver's connection-string item parser: any
// keyword and value bytes, items separated by ";" or by NUL (ConfigDSN's
// lists), with and without the per-string seen flags, some slots set before.
// Input: a flag byte (bit 0: NUL separators, bit 1: seen flags, bit 2: a
// user and a password set ahead), then the text. Every item must move the
// cursor forward and stay inside the text, every index be a row, "nothing"
// or refused; stored values carry no separator outside a bracketed value
// and no blanks at either end (a value may hold a NUL of a ";" string, which
// the strings built later end at). The database names are derived, both strings
// built, and the client string must either read back whole through the
// client's own keyword parser or be refused with 08001.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "odbc/odbc_handle.h"
#include "odbc/odbc_keywords.h"

#include "fuzz/fuzz_entry.h"

namespace odbc_connstr_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

bool blank(char c) { return c == ' ' || c == '\t'; }

bool bracket_row(int row) {
    return row == ODBC_KW_START || row == ODBC_KW_ENCRYPTION || row == ODBC_KW_COMM_LINKS ||
           row == ODBC_KW_INIT_STRING;
}

}  // namespace

ZRV_FUZZ_ENTRY(odbc_connstr)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char separator = (flags & 1) != 0 ? '\0' : ';';

    auto* env = odbc_handle_new(nullptr, ODBC_HANDLE_ENV);
    auto* dbc = static_cast<odbc_dbc*>(odbc_handle_new(env, ODBC_HANDLE_DBC));
    if (env == nullptr || dbc == nullptr) fail();
    if ((flags & 4) != 0) {
        (void)odbc_slot_store(dbc, ODBC_KW_UID, "ahead", 5, ODBC_SLOT_FROM_APPLICATION);
        (void)odbc_slot_store(dbc, ODBC_KW_PWD, "x;y", 3, ODBC_SLOT_FROM_APPLICATION);
    }
    odbc_seen seen{};
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    while (cursor < end) {
        int index = -2;
        const char* next = odbc_connstr_item(dbc, cursor, end, separator, (flags & 2) != 0 ? &seen : nullptr, &index);
        if (next <= cursor || next > end) fail();
        if (index < -1 || index > ODBC_KW_REFUSED) fail();
        cursor = next;
    }
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row) {
        if (!odbc_slot_set(dbc, row)) continue;
        if ((flags & 4) != 0 && (row == ODBC_KW_UID || row == ODBC_KW_PWD)) continue;
        const odbc_strbuf& v = dbc->keywords[row].value;
        const size_t n = v.text != nullptr ? v.length : 0;
        if (n == 0 && row != ODBC_KW_PWD) fail();
        if (n != 0 && (blank(v.text[0]) || blank(v.text[n - 1]))) fail();
        if (n != 0 && !bracket_row(row) && memchr(v.text, separator, n) != nullptr) fail();
    }
    odbc_derive_database(dbc);

    odbc_strbuf out{};
    if (odbc_connstr_build(dbc, ODBC_CONNSTR_OUTPUT, &out) != 0) fail();
    odbc_strbuf_free(&out, true);
    const int r = odbc_client_connstr(dbc, &out);
    if (r == 0) {
        if (out.text == nullptr || odbc_client_connstr_misread(dbc, out.text) != -1) fail();
    } else if (out.text != nullptr || dbc->diag.count == 0) {
        fail();
    }
    odbc_strbuf_free(&out, true);

    odbc_dbc_clear_keywords(dbc);
    odbc_handle_free(dbc);
    odbc_handle_free(env);
    return 0;
}

}  // namespace odbc_connstr_fuzz
