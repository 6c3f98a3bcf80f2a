// The keyword tables, the parameter set, and the parsers: the general
// name=value parser with its quoting and bracket rules, the engine start line
// (START=) taken out ahead of it, and the older positional form. Everything
// written into the 256-byte message buffer is cut to fit.
#include "utils/ut_keywords.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "utils/ut_alloc.h"
#include "utils/ut_chartab.h"
#include "utils/ut_linklist.h"
#include "utils/ut_str.h"

namespace {

// Rows that take yes/no.
#define YN i_cs_YesNoValue

inline bool is_space_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_quote(char c) { return c == '"' || c == '\''; }

// The server name taken from a database file name in the positional form.
constexpr size_t kServerFromFileMax = 254;

}  // namespace

const a_cs_keyword i_cs_ConnKeywords[CS_CONN_ROWS + 1] = {
    {"Userid", "UID", nullptr, nullptr, 0},
    {"Password", "PWD", nullptr, nullptr, 0},
    {"DatabaseName", "DBN", nullptr, nullptr, 0},
    {"DatabaseFile", "DBF", nullptr, nullptr, 0},
    {"DatabaseSwitches", "DBS", nullptr, nullptr, 0},
    {"ServerName", "ENG", "EngineName", nullptr, 0},
    {"Unconditional", "UNC", nullptr, YN, 0},
    {"StartLine", "START", nullptr, nullptr, CS_KW_BLOCKS},
    {"ConnectionName", "CON", nullptr, nullptr, 0},
    {"AutoStop", "ASTOP", nullptr, YN, 0},
    {"DataSourceName", "DSN", "Data Source", nullptr, 0},
    {"Integrated", "INT", nullptr, YN, 0},
    {"FileDataSourceName", "FILEDSN", nullptr, nullptr, 0},
    {"EncryptedPassword", "ENP", nullptr, nullptr, 0},
    {"CommBufferSize", "CBSIZE", nullptr, i_cs_CheckCommBufferSize, 0},
    {"Debug", "DBG", nullptr, YN, 0},
    {"Encryption", "ENC", nullptr, nullptr, CS_KW_BLOCKS},
    {"LivenessTimeout", "LTO", nullptr, i_cs_CheckNumber, 0},
    {"LogFile", "LOG", nullptr, nullptr, 0},
    {"DisableMultiRowFetch", "DMRF", nullptr, YN, 0},
    {"CommLinks", "LINKS", nullptr, nullptr, CS_KW_BLOCKS},
    {"AutoStart", "ASTART", nullptr, YN, 0},
    {"Charset", "CS", nullptr, nullptr, 0},
    {"ForceStart", "FORCE", nullptr, YN, 0},
    {"PktDump", "DUMP", nullptr, nullptr, 0},
    {"AppInfo", "APP", nullptr, nullptr, 0},
    {"PrefetchRows", "PROWS", nullptr, i_cs_CheckNumber, 0},
    {"PrefetchBuffer", "PBUF", nullptr, i_cs_CheckNumber, 0},
    {"DatabaseKey", "DBKEY", nullptr, nullptr, 0},
    {"Compress", "COMP", nullptr, YN, 0},
    {"CompressionThreshold", "COMPTH", nullptr, i_cs_CheckNumber, 0},
    {"IdleTimeout", "IDLE", nullptr, i_cs_CheckNumber, 0},
    {"Language", "LANG", nullptr, nullptr, 0},
    {"LazyClose", "LCLOSE", nullptr, YN, 0},
    {"DedicatedTask", "DTASK", nullptr, YN, 0},
    {"IgnoreSQLCONNECT", "IgnoreSQLCONNECT", nullptr, YN, 0},
    {"IgnoreCache", "IgnoreCache", nullptr, YN, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

const a_cs_keyword i_cs_DsnKeywords[CS_DSN_ROWS + 1] = {
    {"DSN", nullptr, nullptr, nullptr, 0},
    {"Description", nullptr, nullptr, nullptr, 0},
    {"Database", nullptr, nullptr, nullptr, 0},
    {"KeysInSQLStatistics", nullptr, nullptr, YN, 0},
    {"PreventNotCapable", nullptr, nullptr, YN, 0},
    {"TranslationName", nullptr, nullptr, nullptr, 0},
    {"TranslationDLL", nullptr, nullptr, nullptr, 0},
    {"TranslationOption", nullptr, nullptr, nullptr, 0},
    {"Driver", nullptr, nullptr, nullptr, 0},
    {"LazyAutocommit", nullptr, nullptr, YN, 0},
    {"LazierAutocommit", nullptr, nullptr, YN, 0},
    {"AutoPreCommit", nullptr, nullptr, YN, 0},
    {"VBRDO", nullptr, nullptr, YN, 0},
    {"DescribeCursor", nullptr, nullptr, nullptr, 0},
    {"IsolationLevel", nullptr, nullptr, nullptr, 0},
    {"Delphi", nullptr, nullptr, nullptr, 0},
    {"FILEDSN", nullptr, nullptr, nullptr, 0},
    {"SaveFile", nullptr, nullptr, nullptr, 0},
    {"InitString", nullptr, nullptr, nullptr, 0},
    {"GetTypeInfoChar", nullptr, nullptr, YN, 0},
    {"PrefetchOnOpen", nullptr, nullptr, YN, 0},
    {"SuppressWarnings", nullptr, nullptr, YN, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

const a_cs_keyword i_cs_SyncKeywords[CS_SYNC_ROWS + 1] = {
    {"Memory", "MEM", nullptr, nullptr, 0},
    {"FireTriggers", "FT", nullptr, YN, 0},
    {"SendTriggers", "ST", nullptr, YN, 0},
    {"SendColumnNames", "SCN", nullptr, YN, 0},
    {"Verbose", "V", nullptr, YN, 0},
    {"Debug", "DBG", nullptr, YN, 0},
    {"StreamCompression", "SC", nullptr, nullptr, 0},
    {"OfflineDirectory", "DIR", nullptr, nullptr, 0},
    {"ScriptVersion", "SV", nullptr, nullptr, 0},
    {"Schedule", "SCH", nullptr, nullptr, 0},
    {"Increment", "INC", nullptr, nullptr, 0},
    {"LockTables", "LT", nullptr, nullptr, 0},
    {"ConflictRetries", "CR", nullptr, nullptr, 0},
    {"DisablePolling", "P", nullptr, YN, 0},
    {"PollingPeriod", "PP", nullptr, nullptr, 0},
    {"IgnoreHookErrors", "EH", nullptr, YN, 0},
    {"SiteScriptName", "SN", nullptr, nullptr, 0},
    {"IgnoreScheduling", "ISC", nullptr, YN, 0},
    {"NewCorrivoxPwd", "MN", nullptr, nullptr, 0},
    {"CorrivoxPwd", "MP", nullptr, nullptr, 0},
    {"SendDownloadACK", "SA", nullptr, YN, 0},
    {"ErrorLogSendLimit", "EL", nullptr, nullptr, 0},
    {"TableOrder", "TOR", nullptr, nullptr, 0},
    {"DownloadBufferSize", "DBS", nullptr, nullptr, 0},
    {"CommunicationType", "CTP", nullptr, nullptr, 0},
    {"CommunicationAddress", "ADR", nullptr, nullptr, 0},
    {"VerboseMin", "VM", nullptr, YN, 0},
    {"VerboseRowCounts", "VN", nullptr, YN, 0},
    {"VerboseOptions", "VO", nullptr, YN, 0},
    {"VerboseRowValues", "VR", nullptr, YN, 0},
    {"VerboseHooks", "VS", nullptr, YN, 0},
    {"VerboseUpload", "VU", nullptr, YN, 0},
    {"HoverRescanThreshold", "HRT", nullptr, nullptr, 0},
    {"UploadOnly", "UO", nullptr, YN, 0},
    {"DownloadOnly", "DS", nullptr, YN, 0},
    {"VerboseDownload", "VD", nullptr, YN, 0},
    {"ContinueDownload", "CD", nullptr, YN, 0},
    {"DownloadReadSize", "DRS", nullptr, nullptr, 0},
    {"MirrorLogDirectory", "MLD", nullptr, nullptr, 0},
    {"NoSyncOnStartup", "NSS", nullptr, YN, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

const a_cs_keyword i_cs_AppInfoKeywords[CS_APPINFO_ROWS + 1] = {
    {"IP", nullptr, nullptr, nullptr, 0},      {"HOST", nullptr, nullptr, nullptr, 0},
    {"OS", nullptr, nullptr, nullptr, 0},      {"PID", nullptr, nullptr, nullptr, 0},
    {"THREAD", nullptr, nullptr, nullptr, 0},  {"EXE", nullptr, nullptr, nullptr, 0},
    {"VERSION", nullptr, nullptr, nullptr, 0}, {"APPINFO", nullptr, nullptr, nullptr, 0},
    {"API", nullptr, nullptr, nullptr, 0},     {"TIMEZONEADJUSTMENT", nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

const a_cs_keyword i_cs_TlsKeywords[CS_TLS_ROWS + 1] = {
    {"trusted_certificates", nullptr, nullptr, nullptr, 0},
    {"certificate_company", nullptr, nullptr, nullptr, 0},
    {"certificate_name", nullptr, nullptr, nullptr, 0},
    {"certificate_unit", nullptr, nullptr, nullptr, 0},
    {"certificate", nullptr, nullptr, nullptr, 0},
    {"certificate_password", nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

const a_cs_keyword i_cs_MessageKeywords[CS_MESSAGE_ROWS + 1] = {
    {"message", nullptr, nullptr, nullptr, 0},
    {"message_start", nullptr, nullptr, nullptr, 0},
    {"subject", nullptr, nullptr, nullptr, 0},
    {"content", nullptr, nullptr, nullptr, 0},
    {"sender", nullptr, nullptr, nullptr, 0},
    {"action", nullptr, nullptr, nullptr, 0},
    {"altaction", nullptr, nullptr, nullptr, 0},
    {"continue", nullptr, nullptr, YN, 0},
    {"maydial", nullptr, nullptr, YN, 0},
    {"confirm_delivery", nullptr, nullptr, YN, 0},
    {"confirm_action", nullptr, nullptr, YN, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

#undef YN

const a_cs_keyword* i_cs_KeywordTable(int kind, uint16_t* rows) {
    const a_cs_keyword* table = nullptr;
    uint16_t n = 0;
    switch (kind) {
        case CS_KIND_CONNECTION:
        case CS_KIND_CONNECTION_2: table = i_cs_ConnKeywords, n = CS_CONN_ROWS; break;
        case CS_KIND_DSN: table = i_cs_DsnKeywords, n = CS_DSN_ROWS; break;
        case CS_KIND_SYNC: table = i_cs_SyncKeywords, n = CS_SYNC_ROWS; break;
        case CS_KIND_APPINFO: table = i_cs_AppInfoKeywords, n = CS_APPINFO_ROWS; break;
        case CS_KIND_TLS: table = i_cs_TlsKeywords, n = CS_TLS_ROWS; break;
        case CS_KIND_MESSAGE: table = i_cs_MessageKeywords, n = CS_MESSAGE_ROWS; break;
        default: break;
    }
    if (rows != nullptr) *rows = n;
    return table;
}

// ---------------------------------------------------------------------------
// Validators

int i_cs_YesNoWord(const char* text, size_t len) {
    if (text == nullptr) return -1;
    auto is = [&](const char* word) { return strlen(word) == len && strncasecmp(text, word, len) == 0; };
    for (const char* yes : {"yes", "on", "1", "true"})
        if (is(yes)) return 1;
    for (const char* no : {"no", "off", "0", "false"})
        if (is(no)) return 0;
    return -1;
}

const char* i_cs_YesNoValue(const char* value) {
    if (value == nullptr) return nullptr;
    const int word = i_cs_YesNoWord(value, strlen(value));
    return word == 1 ? "YES" : word == 0 ? "NO" : nullptr;
}

const char* i_cs_CheckCommBufferSize(const char* value) {
    if (value == nullptr) return nullptr;
    unsigned long n = strtoul(value, nullptr, 10);
    return n >= 300 && n <= 16000 ? value : nullptr;
}

const char* i_cs_CheckNumber(const char* value) {
    if (value == nullptr) return nullptr;
    while (ut_is_blank(*value)) ++value;
    return *value >= '0' && *value <= '9' ? value : nullptr;
}

// ---------------------------------------------------------------------------
// Parameter sets

namespace {

void set_message(a_cs_parms* parms, const char* text, size_t len = SIZE_MAX) {
    if (parms == nullptr || parms->values == nullptr) return;
    char* msg = parms->values[parms->count];
    if (msg == nullptr) return;
    ut_str_copy_n(msg, CS_PARMS_MESSAGE_SIZE, text != nullptr ? text : "", len, nullptr, nullptr);
}

void wipe_free(char* value) {
    if (value == nullptr) return;
    // Not optimised away: the block goes to ut_free, which the compiler
    // cannot see through.
    explicit_bzero(value, strlen(value));
    ut_free(value);
}

// Stores a copy of len bytes of value in the slot, replacing what it held.
void set_slot(a_cs_parms* parms, uint16_t slot, const char* value, size_t len) {
    if (slot >= parms->count) return;
    auto* copy = static_cast<char*>(ut_alloc(len + 1));
    memcpy(copy, value, len);
    copy[len] = '\0';
    wipe_free(parms->values[slot]);
    parms->values[slot] = copy;
}

// At most max bytes of text, never ending inside a two-byte character.
size_t cut_chars(const char* text, size_t max) {
    size_t n = 0;
    while (text[n] != '\0') {
        size_t step = static_cast<size_t>(ut_char_len(static_cast<unsigned char>(text[n])));
        if (step < 1) step = 1;
        for (size_t k = 1; k < step; ++k)
            if (text[n + k] == '\0') step = k;
        if (n + step > max) break;
        n += step;
    }
    return n;
}

bool name_is(const char* name, const char* kw, size_t len) {
    return name != nullptr && strlen(name) == len && strncasecmp(name, kw, len) == 0;
}

int lookup(const a_cs_keyword* table, const char* kw, size_t len) {
    for (int row = 0; table[row].long_name != nullptr; ++row) {
        const a_cs_keyword& k = table[row];
        if (name_is(k.long_name, kw, len) || name_is(k.short_name, kw, len) || name_is(k.alias, kw, len))
            return row;
    }
    return -1;
}

// The keyword of an item from its start to its separator: leading ";" and
// blanks skipped, trailing spaces and tabs cut.
void keyword_bounds(const char* start, const char* sep, const char** kw, size_t* len) {
    while (start < sep && (*start == ';' || ut_is_blank(*start))) ++start;
    const char* end = sep;
    while (end > start && is_space_tab(end[-1])) --end;
    *kw = start;
    *len = static_cast<size_t>(end - start);
}

// Past the bracketed block that opens at p (on its "(" or "{"); NULL when
// it never closes.
const char* skip_block(const char* p) {
    const char* close = strchr(p + 1, *p == '(' ? ')' : '}');
    return close != nullptr ? close + 1 : nullptr;
}

// The end of an item's value from `from`: the next ";" (skipping bracketed
// blocks for a row that allows them), or the NUL. NULL for an open block.
const char* item_end(const char* from, bool blocks) {
    const char* p = from;
    while (p != nullptr && *p != '\0' && *p != ';')
        p = blocks && (*p == '(' || *p == '{') ? skip_block(p) : p + 1;
    return p;
}

// The closing quote of a quoted value that starts at v (on its quote
// character), a doubled quote standing for one inside; NULL when it never
// closes.
const char* closing_quote(const char* v) {
    const char q = *v;
    for (const char* r = v + 1; *r != '\0'; ++r) {
        if (*r != q) continue;
        if (r[1] != q) return r;
        ++r;
    }
    return nullptr;
}

// The next "START" (any case) from `from` on that begins an item or a word
// of `text`: where the start-line scan looks for its item.
const char* next_start_word(const char* text, const char* from) {
    for (const char* q = from; (q = ut_stristr(q, "START")) != nullptr; ++q)
        if (q == text || q[-1] == ';' || ut_is_blank(q[-1])) return q;
    return nullptr;
}

// Whether `at` lies inside a quoted value as the general parse reads the
// text: a "START" in a quoted password is part of the password, not an item.
bool inside_quoted_value(const char* text, const char* at, const a_cs_keyword* table) {
    const char* p = text;
    while (*p != '\0') {
        const char* sep = strpbrk(p, "=#");
        if (sep == nullptr || sep >= at) return false;
        const char* kw;
        size_t len;
        keyword_bounds(p, sep, &kw, &len);
        int row = lookup(table, kw, len);
        const char* v = sep + 1;
        while (ut_is_blank(*v)) ++v;
        const char* r = v;
        if (is_quote(*v)) {
            const char* close = closing_quote(v);
            r = close != nullptr ? close + 1 : v + strlen(v);
            if (at > v && at < r) return true;
            if (*r == '\0') return at > v;
        }
        const char* end = item_end(r, row >= 0 && (table[row].flags & CS_KW_BLOCKS));
        if (end == nullptr || *end == '\0') return false;
        p = end + 1;
    }
    return false;
}

// Length of an engine option that may be followed by a block: x, xs or ec.
size_t block_option_len(const char* p) {
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    char a = lower(p[0]);
    char b = a != '\0' ? lower(p[1]) : '\0';
    if (a == 'x' && b == 's') return 2;
    if (a == 'e' && b == 'c') return 2;
    if (a == 'x') return 1;
    return 0;
}

}  // namespace

int i_cs_AllocParms(a_cs_parms* parms, uint16_t n) {
    if (parms == nullptr) return 0;
    parms->count = 0;
    parms->flags = 0;
    parms->values = static_cast<char**>(ut_calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    if (parms->values == nullptr) return 0;
    auto* msg = static_cast<char*>(ut_alloc_zeroed(CS_PARMS_MESSAGE_SIZE));
    if (msg == nullptr) {
        ut_free(parms->values);
        parms->values = nullptr;
        return 0;
    }
    parms->values[n] = msg;
    parms->count = n;
    return 1;
}

void i_cs_FreeParms(a_cs_parms* parms) {
    if (parms == nullptr || parms->values == nullptr) return;
    for (uint16_t i = parms->count; i-- > 0;) {
        wipe_free(parms->values[i]);
        parms->values[i] = nullptr;
    }
    char* msg = parms->values[parms->count];
    if (msg != nullptr) explicit_bzero(msg, CS_PARMS_MESSAGE_SIZE);
    ut_free(msg);
    ut_free(parms->values);
    parms->values = nullptr;
}

const char* i_cs_ParmsMessage(const a_cs_parms* parms) {
    if (parms == nullptr || parms->values == nullptr || parms->values[parms->count] == nullptr) return "";
    return parms->values[parms->count];
}

// ---------------------------------------------------------------------------
// The general parse

int i_cs_ParseKeywordText(const char* text, a_cs_parms* parms, const a_cs_keyword* table, int allow_unlisted) {
    if (text == nullptr) return CS_PARSE_OK;
    if (parms == nullptr || parms->values == nullptr || table == nullptr) return CS_PARSE_NO_MEMORY;
    while (ut_is_blank(*text)) ++text;
    size_t len = strlen(text);
    auto* buf = static_cast<char*>(ut_try_alloc(len + 1));
    if (buf == nullptr) return CS_PARSE_NO_MEMORY;
    memcpy(buf, text, len + 1);
    while (len > 0 && is_space_tab(buf[len - 1])) buf[--len] = '\0';
    const char last[2] = {len > 0 ? buf[len - 1] : '\0', '\0'};

    int code = CS_PARSE_OK;
    char* p = buf;
    while (*p != '\0') {
        char* sep = strpbrk(p, "=#");
        if (sep == nullptr) {
            set_message(parms, p);
            code = CS_PARSE_NO_SEPARATOR;
            break;
        }
        const char* kw;
        size_t kw_len;
        keyword_bounds(p, sep, &kw, &kw_len);
        char* v = sep + 1;
        while (ut_is_blank(*v)) ++v;
        // The value is rebuilt in place: quoted text first, then the rest of
        // the item moved up behind it. `keep` marks where blanks may be cut.
        char* keep = v;
        if (is_quote(*v)) {
            const char* close = closing_quote(v);
            if (close == nullptr) {
                set_message(parms, last);
                code = CS_PARSE_OPEN_QUOTE;
                break;
            }
            // Every quote character inside is a doubled one.
            const char q = *v;
            char* w = v;
            for (const char* r = v + 1; r < close; ++r) {
                *w++ = *r;
                if (*r == q) ++r;
            }
            memmove(w, close + 1, strlen(close + 1) + 1);
            keep = w;
        }
        int row = lookup(table, kw, kw_len);
        if (row < 0 && !allow_unlisted) {
            set_message(parms, kw, kw_len);
            code = CS_PARSE_UNKNOWN_KEYWORD;
            break;
        }
        const bool blocks = row >= 0 && (table[row].flags & CS_KW_BLOCKS);
        char* end = const_cast<char*>(item_end(keep, blocks));
        if (end == nullptr) {
            set_message(parms, v);
            code = CS_PARSE_OPEN_BLOCK;
            break;
        }
        char* next = *end != '\0' ? end + 1 : end;
        // Blanks the writer put inside quotes stay.
        while (end > keep && is_space_tab(end[-1])) --end;
        *end = '\0';
        if (row >= 0 && row < parms->count) {
            const char* value = v;
            const a_cs_keyword& k = table[row];
            if (k.validator != nullptr) {
                set_message(parms, v);
                value = k.validator(v);
                if (value == nullptr) {
                    code = CS_PARSE_BAD_VALUE;
                    break;
                }
                set_message(parms, "");
            }
            size_t n = strlen(value);
            if (k.short_name != nullptr && strcmp(k.short_name, "ENG") == 0) n = cut_chars(value, CS_SERVER_NAME_MAX);
            set_slot(parms, static_cast<uint16_t>(row), value, n);
        }
        p = next;
        while (ut_is_blank(*p)) ++p;
    }
    explicit_bzero(buf, strlen(buf));
    ut_free(buf);
    return code;
}

// ---------------------------------------------------------------------------
// The engine start line

const char* i_cs_FindStartLineEnd(const char* value) {
    const char* p = value;
    bool word_start = true;
    bool armed = false;  // inside the word an option's block may open in
    while (*p != '\0' && *p != ';') {
        if (ut_is_blank(*p)) {
            armed = false;
            word_start = true;
            ++p;
            continue;
        }
        if (word_start && *p == '-') {
            size_t n = block_option_len(p + 1);
            if (n > 0) {
                p += 1 + n;
                // The block may follow the option directly or after blanks.
                while (ut_is_blank(*p)) ++p;
                armed = true;
                word_start = false;
                continue;
            }
        }
        word_start = false;
        if (armed && (*p == '{' || *p == '(')) {
            p = skip_block(p);
            if (p == nullptr) return nullptr;
            continue;
        }
        ++p;
    }
    return p;
}

int i_cs_ParseStartLine(const char* text, a_cs_parms* parms, const a_cs_keyword* table, int allow_unlisted) {
    if (text == nullptr) return CS_PARSE_OK;
    if (parms == nullptr || parms->values == nullptr || table == nullptr) return CS_PARSE_NO_MEMORY;
    if (parms->count <= CS_CONN_START_LINE) return i_cs_ParseKeywordText(text, parms, table, allow_unlisted);
    char* rest = ut_strdup(text);
    const char* from = rest;
    for (;;) {
        char* m = nullptr;
        for (const char* q = from; (q = next_start_word(rest, q)) != nullptr; ++q) {
            if (inside_quoted_value(rest, q, table)) continue;
            m = const_cast<char*>(q);
            break;
        }
        if (m == nullptr) break;
        char* a = m + 5;
        while (ut_is_blank(*a)) ++a;
        if (*a != '=') break;
        ++a;
        while (ut_is_blank(*a)) ++a;
        if (*a == '\0' || *a == ';') break;
        if (is_quote(*a)) {
            // A quoted start line is the general parse's to read.
            from = m + 5;
            continue;
        }
        const char* end = i_cs_FindStartLineEnd(a);
        if (end == nullptr) {
            set_message(parms, a);
            wipe_free(rest);
            return CS_PARSE_OPEN_BLOCK;
        }
        set_slot(parms, CS_CONN_START_LINE, a, static_cast<size_t>(end - a));
        const char* after = *end != '\0' ? end + 1 : end;
        memmove(m, after, strlen(after) + 1);
        from = rest;
    }
    const char* s = rest;
    while (ut_is_blank(*s)) ++s;
    int code = *s != '\0' ? i_cs_ParseKeywordText(s, parms, table, allow_unlisted) : CS_PARSE_OK;
    wipe_free(rest);
    return code;
}

// ---------------------------------------------------------------------------
// The positional form

int i_cs_ParsePositional(const char* text, a_cs_parms* parms) {
    if (parms == nullptr || parms->values == nullptr) return CS_PARSE_NO_MEMORY;
    if (text == nullptr) return CS_PARSE_OK;
    // The form fills slots up to 8: a smaller set (TLS has 6) cannot take it.
    if (parms->count <= CS_CONN_CONNECTION_NAME) {
        set_message(parms, text);
        return CS_PARSE_NO_SEPARATOR;
    }
    parms->flags |= CS_PARMS_POSITIONAL;
    static const uint16_t kSlots[4] = {CS_CONN_USERID, CS_CONN_PASSWORD, CS_CONN_DATABASE_FILE,
                                       CS_CONN_CONNECTION_NAME};
    const char* p = text;
    for (int field = 0;; ++field) {
        const char* comma = strchr(p, ',');
        size_t len = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
        set_slot(parms, kSlots[field], p, len);
        if (kSlots[field] == CS_CONN_DATABASE_FILE) {
            // The server is named after the database file: its name part
            // up to the first ".".
            const char* base = p;
            for (size_t i = 0; i < len;) {
                char c = p[i];
                size_t step = static_cast<size_t>(ut_char_len(static_cast<unsigned char>(c)));
                if (step < 1 || i + step > len) step = 1;
                if (step == 1 && (c == '\\' || c == '/' || c == ':' || c == '@')) base = p + i + 1;
                i += step;
            }
            size_t blen = len - static_cast<size_t>(base - p);
            const char* dot = static_cast<const char*>(memchr(base, '.', blen));
            if (dot != nullptr) blen = static_cast<size_t>(dot - base);
            if (blen > kServerFromFileMax) blen = kServerFromFileMax;
            set_slot(parms, CS_CONN_SERVER_NAME, base, blen);
        }
        if (comma == nullptr) return CS_PARSE_OK;
        if (field == 3) {
            set_message(parms, comma);
            return CS_PARSE_BAD_VALUE;
        }
        p = comma + 1;
    }
}

// ---------------------------------------------------------------------------
// Entries by kind

int i_cs_ParseByKind(const char* text, a_cs_parms* parms, int kind, int allow_unlisted) {
    // An empty text gives nothing; taken as one positional field it would
    // set an empty user id that hides one given elsewhere.
    const char* s = text;
    while (s != nullptr && ut_is_blank(*s)) ++s;
    if (s != nullptr && *s == '\0') return CS_PARSE_OK;
    if (text != nullptr && strpbrk(text, "=#") == nullptr) return i_cs_ParsePositional(text, parms);
    switch (kind) {
        case CS_KIND_DSN: return i_cs_ParseKeywordText(text, parms, i_cs_DsnKeywords, 0);
        case CS_KIND_SYNC:
        case CS_KIND_APPINFO:
        case CS_KIND_TLS:
        case CS_KIND_MESSAGE:
            return i_cs_ParseKeywordText(text, parms, i_cs_KeywordTable(kind, nullptr), allow_unlisted);
        default: return i_cs_ParseStartLine(text, parms, i_cs_ConnKeywords, allow_unlisted);
    }
}

int i_cs_ParseParmsOfKind(const char* text, a_cs_parms* parms, int kind, int allow_unlisted) {
    uint16_t rows = 0;
    if (i_cs_KeywordTable(kind, &rows) == nullptr) rows = CS_CONN_ROWS;
    if (!i_cs_AllocParms(parms, rows)) return CS_PARSE_NO_MEMORY;
    return i_cs_ParseByKind(text, parms, kind, allow_unlisted);
}

int i_cs_ParseConnString(const char* text, a_cs_parms* parms) {
    return i_cs_ParseParmsOfKind(text, parms, CS_KIND_CONNECTION_2, 0);
}

int i_cs_ParseDsnParms(const char* text, a_cs_parms* parms) {
    return i_cs_ParseParmsOfKind(text, parms, CS_KIND_DSN, 0);
}

int i_cs_ParseSyncOptions(const char* text, a_cs_parms* parms) {
    int code = i_cs_ParseParmsOfKind(text, parms, CS_KIND_SYNC, 0);
    if (parms != nullptr && parms->values != nullptr && (parms->flags & CS_PARMS_POSITIONAL)) {
        i_cs_FreeParms(parms);
        return CS_PARSE_NO_SEPARATOR;
    }
    return code;
}

int i_cs_ParseAppInfo(const char* text, a_cs_parms* parms) {
    return i_cs_ParseParmsOfKind(text, parms, CS_KIND_APPINFO, 1);
}

int i_cs_ParseTlsParms(const char* text, a_cs_parms* parms) {
    return i_cs_ParseParmsOfKind(text, parms, CS_KIND_TLS, 0);
}

int i_cs_ParseMessageParms(const char* text, a_cs_parms* parms) {
    return i_cs_ParseParmsOfKind(text, parms, CS_KIND_MESSAGE, 0);
}

int i_cs_ParseConnParmsStart(const char* text, a_cs_parms* parms) {
    if (!i_cs_AllocParms(parms, CS_CONN_ROWS)) return CS_PARSE_NO_MEMORY;
    return i_cs_ParseStartLine(text, parms, i_cs_ConnKeywords, 0);
}

// ---------------------------------------------------------------------------
// Encryption

int i_cs_CheckEncryption(const char* value, char** normalised) {
    if (normalised != nullptr) *normalised = nullptr;
    if (value == nullptr || value[0] == '\0') return CS_PARSE_OK;
    static const char* const kNames[] = {"none", "simple", "ecc_tls", "ecc", "rsa_tls", "rsa_tls_fips", "all"};
    c_utils_link list;
    int code = i_cs_ParseLinkList(value, &list);
    for (auto* e = i_cs_LinkListFirst(&list); code == CS_PARSE_OK && e != nullptr; e = i_cs_LinkListNext(&list, e)) {
        bool known = false;
        for (const char* n : kNames) known = known || strcasecmp(e->name, n) == 0;
        if (known) continue;
        const char* yn = i_cs_YesNoValue(e->name);
        if (yn == nullptr) {
            code = CS_PARSE_BAD_VALUE;
            break;
        }
        char* replacement = ut_strdup(yn[0] == 'Y' ? "simple" : "none");
        ut_free(e->name);
        e->name = replacement;
    }
    if (code == CS_PARSE_OK && normalised != nullptr) *normalised = i_cs_BuildLinkList(&list);
    i_cs_FreeLinkList(&list);
    return code;
}

// ---------------------------------------------------------------------------
// Quoting

int i_cs_ValueNeedsQuotes(const char* value, const a_cs_keyword* row) {
    if (value == nullptr || value[0] == '\0') return 0;
    if (ut_is_blank(value[0])) return 1;
    size_t len = strlen(value);
    if (is_space_tab(value[len - 1])) return 1;
    if (strpbrk(value, "\"'") != nullptr) return 1;
    // The START= scan would find an item inside the value.
    if (next_start_word(value, value) != nullptr) return 1;
    const bool blocks = row != nullptr && (row->flags & CS_KW_BLOCKS);
    // Where the parser would end the item before the value's end.
    const char* end = item_end(value, blocks);
    if (end == nullptr || *end != '\0') return 1;
    if (row != nullptr && row->short_name != nullptr && strcmp(row->short_name, "START") == 0) {
        end = i_cs_FindStartLineEnd(value);
        if (end == nullptr || *end != '\0') return 1;
    }
    return 0;
}

size_t i_cs_QuotedSize(const char* value, char quote) {
    size_t n = 2;
    for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) n += *p == quote ? 2 : 1;
    return n;
}

char* i_cs_PutQuoted(char* out, const char* value, char quote) {
    *out++ = quote;
    for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) {
        if (*p == quote) *out++ = quote;
        *out++ = *p;
    }
    *out++ = quote;
    return out;
}

size_t i_cs_WrittenValueSize(const char* value, const a_cs_keyword* row) {
    if (i_cs_ValueNeedsQuotes(value, row)) return i_cs_QuotedSize(value, '"');
    return value != nullptr ? strlen(value) : 0;
}

char* i_cs_PutValue(char* out, const char* value, const a_cs_keyword* row) {
    if (i_cs_ValueNeedsQuotes(value, row)) return i_cs_PutQuoted(out, value, '"');
    size_t n = value != nullptr ? strlen(value) : 0;
    if (n > 0) memcpy(out, value, n);
    return out + n;
}
