// Connection strings over the keyword slots: the item parser (connection
// strings with ";", ConfigDSN's lists with NUL), the parse that then reads
// the data source and derives the database names, the output and client
// strings, and the browse request.
//
// The client string is read by the client code's own keyword parser, which
// understands quotes; the driver's parser does not, since an application's
// string never needs them here. So the client form goes through the one
// quoting rule of that parser (utils/ut_keywords.h), and before anything is
// sent the text is parsed back to prove that every value arrives as the
// slot holds it: a password "x;DBF=other.db" from SQLConnect must stay a
// password.
#include <cstring>

#include "odbc/odbc_dsn.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_keywords.h"
#include "odbc/odbc_driver.h"
#include "utils/ut_chartab.h"
#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"

namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t'; }

// Rows whose value may hold the separator inside a bracketed part.
bool bracket_row(int row) {
    return row == ODBC_KW_START || row == ODBC_KW_ENCRYPTION || row == ODBC_KW_COMM_LINKS ||
           row == ODBC_KW_INIT_STRING;
}

const char* past_separator(const char* p, const char* end, char separator) {
    while (p < end && *p != separator) ++p;
    return p < end ? p + 1 : end;
}

// DSN and Driver exclude each other: the one the application gave keeps
// the other out.
bool counts_as_set(const odbc_dbc* dbc, int row) {
    if (odbc_slot_set(dbc, row)) return true;
    if (row == ODBC_KW_DRIVER) return dbc->keywords[ODBC_KW_DSN].source == ODBC_SLOT_FROM_APPLICATION;
    if (row == ODBC_KW_DSN) return dbc->keywords[ODBC_KW_DRIVER].source == ODBC_SLOT_FROM_APPLICATION;
    return false;
}

bool seen_in_string(const odbc_seen* seen, int row) {
    if (row == ODBC_KW_DSN || row == ODBC_KW_DRIVER) return seen->row[ODBC_KW_DSN] || seen->row[ODBC_KW_DRIVER];
    return seen->row[row];
}

// The end of a NUL-separated list: its empty item.
const char* list_end(const char* text) {
    const char* p = text;
    while (*p != '\0') p += strlen(p) + 1;
    return p;
}

// Letters of the client character set and their case.
bool letter(unsigned char c) { return ut_char_table.entries[c].upper != 0; }
bool upper(unsigned char c) {
    const ut_char_entry& e = ut_char_table.entries[c];
    return letter(c) && e.upper == c && e.lower != c;
}
bool lower(unsigned char c) {
    const ut_char_entry& e = ut_char_table.entries[c];
    return letter(c) && e.lower == c && e.upper != c;
}

constexpr size_t kDerivedNameMax = 39;

// The database name a Database value stands for: a path's base name (whole
// characters, at most 39 bytes), capitalised when it is single-byte text in
// one case; any other value as it is. *path says whether it was a path.
size_t derived_name(const char* value, char* out, bool* path) {
    ut_char_table_init(&ut_char_table);
    const char* base = value;
    for (const char* p = value; *p != '\0';) {
        const int n = ut_char_len(static_cast<unsigned char>(*p));
        if (n == 1 && (*p == '\\' || *p == '/' || *p == ':')) base = p + 1;
        p += n == 2 && p[1] != '\0' ? 2 : 1;
    }
    const char* dot = nullptr;
    bool single_byte = true;
    for (const char* p = base; *p != '\0';) {
        const int n = ut_char_len(static_cast<unsigned char>(*p));
        if (n == 1 && *p == '.') dot = p;
        if (n != 1) single_byte = false;
        p += n == 2 && p[1] != '\0' ? 2 : 1;
    }
    *path = base != value || dot != nullptr;
    if (!*path) return 0;
    const char* stop = dot != nullptr ? dot : base + strlen(base);
    size_t length = 0;
    for (const char* p = base; p < stop;) {
        const size_t n = ut_char_len(static_cast<unsigned char>(*p)) == 2 && p + 1 < stop ? 2 : 1;
        if (length + n > kDerivedNameMax) break;
        memcpy(out + length, p, n);
        length += n;
        p += n;
    }
    out[length] = '\0';
    if (!single_byte) return length;
    bool any_upper = false, any_lower = false;
    for (size_t i = 0; i < length; ++i) {
        any_upper |= upper(static_cast<unsigned char>(out[i]));
        any_lower |= lower(static_cast<unsigned char>(out[i]));
    }
    if (any_upper && any_lower) return length;
    for (size_t i = 0; i < length; ++i) {
        const ut_char_entry& e = ut_char_table.entries[static_cast<unsigned char>(out[i])];
        if (e.upper != 0) out[i] = static_cast<char>(i == 0 ? e.upper : e.lower);
    }
    return length;
}

bool in_build(const odbc_dbc* dbc, int row, int mode) {
    const uint32_t source = dbc->keywords[row].source;
    if (mode == ODBC_CONNSTR_OUTPUT) return source == ODBC_SLOT_FROM_APPLICATION;
    return source != ODBC_SLOT_UNSET && odbc_keyword_table[row].to_client;
}

// The client's own row for a row it is passed: the first 37 rows agree.
const a_cs_keyword* client_row(int row) {
    static_assert(CS_CONN_ROWS == ODBC_KW_DESCRIPTION, "the client's rows come first");
    return row < CS_CONN_ROWS ? &i_cs_ConnKeywords[row] : nullptr;
}

// The keyword the client string uses: the table's, except a start line
// that the client's start-line scan cannot carry, which goes under the
// name the general parse reads with its quotes.
const char* client_keyword(int row, const char* value) {
    const a_cs_keyword* c = client_row(row);
    if (row == ODBC_KW_START && i_cs_WrittenName(c, value) == c->long_name) return odbc_keyword_table[row].alternate;
    return odbc_keyword_table[row].keyword;
}

int cat(odbc_dbc* dbc, odbc_strbuf* out, const char* text) { return odbc_strbuf_cat(dbc, out, text, SQL_NTS); }

// Appends the value as the client's parser reads it back.
int cat_client_value(odbc_dbc* dbc, odbc_strbuf* out, int row, const char* value) {
    const a_cs_keyword* c = client_row(row);
    const size_t n = i_cs_WrittenValueSize(value, c);
    if (n == 0) return 0;
    auto* written = static_cast<char*>(odbc_alloc(dbc, n));
    if (written == nullptr) return -1;
    i_cs_PutValue(written, value, c);
    const int r = odbc_strbuf_cat(dbc, out, written, static_cast<SQLINTEGER>(n));
    explicit_bzero(written, n);  // it may be the password
    odbc_free(written);
    return r;
}

// The client's rows without their value checks: what the check below
// compares is where each value ends, not whether the client accepts it.
const a_cs_keyword* unchecked_client_rows() {
    static a_cs_keyword rows[CS_CONN_ROWS + 1];
    static bool made = false;
    if (!made) {
        for (uint16_t i = 0; i <= CS_CONN_ROWS; ++i) {
            rows[i] = i_cs_ConnKeywords[i];
            rows[i].validator = nullptr;
        }
        made = true;
    }
    return rows;
}

// A client string the check cannot make: memory ran out.
constexpr int kMisreadNoMemory = -2;

}  // namespace

void odbc_connstr_scan(const char* cursor, const char* end, char separator, odbc_connstr_span* span) {
    *span = odbc_connstr_span{-1, nullptr, 0, end};
    const char* p = cursor;
    while (p < end && is_space(*p)) ++p;
    if (p >= end) return;
    // Empty items (";;", a list's closing NUL) name nothing.
    if (*p == separator) {
        span->next = p + 1;
        return;
    }
    const char* keyword = p;
    while (p < end && *p != '=' && *p != separator) ++p;
    const char* keyword_end = p;
    while (keyword_end > keyword && is_space(keyword_end[-1])) --keyword_end;
    const size_t keyword_length = static_cast<size_t>(keyword_end - keyword);
    span->row = ODBC_KW_REFUSED;
    if (p >= end || *p != '=' || keyword_length == 0 || keyword_length >= ODBC_KEYWORD_MAX) {
        span->next = past_separator(p, end, separator);
        return;
    }
    ++p;
    while (p < end && is_space(*p)) ++p;
    span->row = odbc_keyword_lookup(keyword, keyword_length);
    if (span->row == ODBC_KW_REFUSED) {
        span->next = past_separator(p, end, separator);
        return;
    }
    // No counting of brackets: the latest one decides.
    const char* value = p;
    bool nested = false;
    for (; p < end && (nested || *p != separator); ++p) {
        if (!bracket_row(span->row)) continue;
        if (*p == '{' || *p == '(') nested = true;
        else if (*p == '}' || *p == ')') nested = false;
    }
    const char* value_end = p;
    while (value_end > value && is_space(value_end[-1])) --value_end;
    span->value = value;
    span->value_length = static_cast<size_t>(value_end - value);
    span->next = p < end ? p + 1 : end;
}

const char* odbc_connstr_item(odbc_dbc* dbc, const char* cursor, const char* end, char separator, odbc_seen* seen,
                              int* index) {
    odbc_connstr_span span;
    odbc_connstr_scan(cursor, end, separator, &span);
    *index = span.row;
    const int row = span.row;
    if (row == ODBC_KW_REFUSED) {
        odbc_diag_post_state(dbc, ODBC_01S00);
        return span.next;
    }
    if (row < 0) return span.next;
    if (!counts_as_set(dbc, row)) {
        // An empty password is a password; other empty values set nothing.
        if ((span.value_length != 0 || row == ODBC_KW_PWD) &&
            odbc_slot_store(dbc, row, span.value, span.value_length, ODBC_SLOT_FROM_APPLICATION) == 0 &&
            seen != nullptr)
            seen->row[row] = true;
        return span.next;
    }
    if (seen == nullptr || seen_in_string(seen, row)) return span.next;
    odbc_diag_post_state(dbc, ODBC_01S00);
    *index = ODBC_KW_REFUSED;
    return span.next;
}

int odbc_connstr_parse(odbc_dbc* dbc, const char* text, SQLINTEGER length, char separator, odbc_seen* seen) {
    bool every_item_taken = true;
    if (text != nullptr) {
        const char* end = nullptr;
        if (length == SQL_NTS) {
            end = separator == '\0' ? list_end(text) : text + strlen(text);
        } else if (length < 0) {
            odbc_diag_post_state(dbc, ODBC_HY090);
            return 0;
        } else {
            end = text + length;
        }
        for (const char* cursor = text; cursor < end;) {
            int index = -1;
            cursor = odbc_connstr_item(dbc, cursor, end, separator, seen, &index);
            if (index == ODBC_KW_REFUSED) every_item_taken = false;
        }
    }
    if (!odbc_slot_set(dbc, ODBC_KW_DRIVER)) odbc_read_dsn(dbc);
    if (odbc_slot_set(dbc, ODBC_KW_DATABASE)) odbc_derive_database(dbc);
    return every_item_taken ? 1 : 0;
}

void odbc_derive_database(odbc_dbc* dbc) {
    odbc_strbuf& start = dbc->keywords[ODBC_KW_START].value;
    if (odbc_slot_set(dbc, ODBC_KW_START) && start.text != nullptr) {
        if (char* at = strstr(start.text, " %d"); at != nullptr) {
            memmove(at, at + 3, strlen(at + 3) + 1);
            start.length -= 3;
        }
    }
    if (odbc_slot_set(dbc, ODBC_KW_ENGINE_NAME) && odbc_slot_set(dbc, ODBC_KW_DATABASE_NAME) &&
        odbc_slot_set(dbc, ODBC_KW_DATABASE_FILE))
        return;
    const char* database = odbc_slot_text(dbc, ODBC_KW_DATABASE);
    if (!odbc_slot_set(dbc, ODBC_KW_DATABASE) || database[0] == '\0') return;
    const uint32_t source = dbc->keywords[ODBC_KW_DATABASE].source;
    char base[kDerivedNameMax + 1];
    bool path = false;
    const size_t base_length = derived_name(database, base, &path);
    const char* name = path ? base : database;
    const size_t name_length = path ? base_length : strlen(database);
    if (path && !odbc_slot_set(dbc, ODBC_KW_DATABASE_FILE))
        (void)odbc_slot_store(dbc, ODBC_KW_DATABASE_FILE, database, strlen(database), source);
    if (name_length != 0 && !odbc_slot_set(dbc, ODBC_KW_DATABASE_NAME))
        (void)odbc_slot_store(dbc, ODBC_KW_DATABASE_NAME, name, name_length, source);
}

int odbc_connstr_build(odbc_dbc* dbc, int mode, odbc_strbuf* out) {
    odbc_strbuf_free(out, true);
    int rows[ODBC_KEYWORD_SLOTS];
    int n = 0;
    rows[n++] = ODBC_KW_DSN;
    rows[n++] = ODBC_KW_DRIVER;
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row)
        if (row != ODBC_KW_DSN && row != ODBC_KW_DRIVER) rows[n++] = row;
    int failed = 0;
    for (const int row : rows) {
        if (!in_build(dbc, row, mode)) continue;
        const char* value = odbc_slot_text(dbc, row);
        if (out->length != 0) failed |= cat(dbc, out, ";");
        if (mode == ODBC_CONNSTR_OUTPUT) {
            failed |= cat(dbc, out, odbc_keyword_table[row].keyword);
            failed |= cat(dbc, out, "=");
            failed |= cat(dbc, out, value);
        } else {
            failed |= cat(dbc, out, client_keyword(row, value));
            failed |= cat(dbc, out, "=");
            failed |= cat_client_value(dbc, out, row, value);
        }
    }
    if (failed == 0) return 0;
    odbc_strbuf_free(out, true);
    return -1;
}

int odbc_client_connstr_misread(const odbc_dbc* dbc, const char* text) {
    a_cs_parms parsed{};
    if (!i_cs_AllocParms(&parsed, CS_CONN_ROWS)) return kMisreadNoMemory;
    // A refused text leaves the values read so far; what is missing or
    // different then names the keyword.
    const int code = i_cs_ParseStartLine(text, &parsed, unchecked_client_rows(), 0);
    int misread = -1;
    int last_sent = ODBC_KW_CONNECTION_NAME;
    for (int row = 0; row < CS_CONN_ROWS && misread < 0; ++row) {
        const char* want = nullptr;
        if (in_build(dbc, row, ODBC_CONNSTR_CLIENT)) want = odbc_slot_text(dbc, row);
        else if (row == ODBC_KW_CONNECTION_NAME) want = dbc->name;
        if (want != nullptr) last_sent = row;
        const char* got = parsed.values[row];
        if (want == nullptr && got == nullptr) continue;
        if (want == nullptr || got == nullptr) {
            misread = row;
            continue;
        }
        // Every parse cuts a server name to its 40 bytes.
        const size_t length = row == ODBC_KW_ENGINE_NAME ? strnlen(want, CS_SERVER_NAME_MAX) : strlen(want);
        if (strncmp(want, got, length) != 0 || got[length] != '\0') misread = row;
    }
    // Every value arrived, yet the parser refused something: the last one
    // is the suspect.
    if (misread < 0 && code != CS_PARSE_OK) misread = code == CS_PARSE_NO_MEMORY ? kMisreadNoMemory : last_sent;
    i_cs_FreeParms(&parsed);
    return misread;
}

int odbc_client_connstr(odbc_dbc* dbc, odbc_strbuf* out) {
    if (odbc_connstr_build(dbc, ODBC_CONNSTR_CLIENT, out) != 0) return -1;
    if (!odbc_slot_set(dbc, ODBC_KW_CONNECTION_NAME)) {
        int failed = out->length != 0 ? cat(dbc, out, ";") : 0;
        failed |= cat(dbc, out, "ConnectionName=");
        failed |= cat(dbc, out, dbc->name);
        if (failed != 0) {
            odbc_strbuf_free(out, true);
            return -1;
        }
    }
    const int misread = odbc_client_connstr_misread(dbc, out->text != nullptr ? out->text : "");
    if (misread == -1) return 0;
    odbc_strbuf_free(out, true);
    if (misread == kMisreadNoMemory) {
        odbc_diag_post_state(dbc, ODBC_HY001);
        return -1;
    }
    char text[ODBC_MESSAGE_MAX];
    odbc_message_text(ODBC_MSG_VALUE_NOT_PASSED, text, sizeof text, odbc_keyword_table[misread].keyword);
    odbc_diag_post_text(dbc, ODBC_08001, text, SQL_NTS);
    return -1;
}

SQLRETURN odbc_browse_request(odbc_dbc* dbc, SQLCHAR* buffer, SQLSMALLINT buffer_length, SQLSMALLINT* out_length) {
    odbc_strbuf request{};
    int failed = 0;
    if (!odbc_slot_set(dbc, ODBC_KW_ENGINE_NAME) && !odbc_slot_set(dbc, ODBC_KW_DATABASE_FILE) &&
        !odbc_slot_set(dbc, ODBC_KW_DATABASE_NAME)) {
        failed |= cat(dbc, &request, odbc_keyword_table[ODBC_KW_DATABASE_NAME].keyword);
        failed |= cat(dbc, &request, ":");
        failed |= cat(dbc, &request, odbc_keyword_table[ODBC_KW_DATABASE_FILE].label);
        failed |= cat(dbc, &request, "=?");
    }
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row) {
        if (!odbc_keyword_table[row].browse_required || odbc_slot_set(dbc, row)) continue;
        if (request.length != 0) failed |= cat(dbc, &request, ";");
        failed |= cat(dbc, &request, odbc_keyword_table[row].keyword);
        failed |= cat(dbc, &request, ":");
        failed |= cat(dbc, &request, odbc_keyword_table[row].label);
        failed |= cat(dbc, &request, "=?");
    }
    if (failed != 0 || request.length == 0) {
        odbc_strbuf_free(&request, true);
        return dbc->return_code;
    }
    dbc->return_code = SQL_NEED_DATA;
    (void)odbc_copy_out_secret(dbc, buffer, buffer_length, out_length, &request);
    return dbc->return_code;
}
