// Parameter sets and the parsers of keyword texts: allocating and wiping a
// set, the general name=value parse and the start-line parse, both stores of
// what the item scanner (ut_keywords_scan.h) finds, the older positional
// form, and the entries by kind. Everything written into the 256-byte
// message buffer is cut to fit. The tables, the validators and the quoting
// rule for writers are in the ut_keywords_*.cpp files beside this one.
#include "utils/ut_keywords.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_chartab.h"
#include "utils/ut_keywords_scan.h"
#include "utils/ut_str.h"

namespace {

// The server name taken from a database file name in the positional form.
constexpr size_t kServerFromFileMax = 254;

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

// Gives the slot a heap text it then owns, freeing what it held.
void put_slot(a_cs_parms* parms, uint16_t slot, char* value) {
    wipe_free(parms->values[slot]);
    parms->values[slot] = value;
}

// Stores a copy of len bytes of value in the slot, replacing what it held.
void set_slot(a_cs_parms* parms, uint16_t slot, const char* value, size_t len) {
    if (slot >= parms->count) return;
    auto* copy = static_cast<char*>(ut_alloc(len + 1));
    memcpy(copy, value, len);
    copy[len] = '\0';
    put_slot(parms, slot, copy);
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

// The value of an item as a new heap text (exhausted memory: fatal, as for
// every value the parsers store).
char* item_value(const char* text, const a_cs_scan_item& item) {
    auto* value = static_cast<char*>(ut_alloc(item.end - item.value + 1));
    value[i_cs_ItemValue(text, item, value, nullptr)] = '\0';
    return value;
}

// Stores what a walk finds into a parameter set, and names in its message
// buffer what the parse refused.
class c_parms_sink : public c_cs_item_sink {
public:
    c_parms_sink(a_cs_parms* parms, const a_cs_keyword* table, int allow_unlisted)
        : parms_(parms), table_(table), allow_unlisted_(allow_unlisted) {}

    int item(const char* text, const a_cs_scan_item& item) override {
        if (item.row < 0) {
            if (allow_unlisted_) return CS_PARSE_OK;
            set_message(parms_, text + item.keyword, item.keyword_length);
            return CS_PARSE_UNKNOWN_KEYWORD;
        }
        if (item.row >= parms_->count) return CS_PARSE_OK;
        const uint16_t row = static_cast<uint16_t>(item.row);
        char* value = item_value(text, item);
        if (item.start_line) {
            put_slot(parms_, row, value);
            return CS_PARSE_OK;
        }
        const a_cs_keyword& k = table_[row];
        if (k.validator != nullptr) {
            set_message(parms_, value);
            const char* accepted = k.validator(value);
            if (accepted == nullptr) {
                wipe_free(value);
                return CS_PARSE_BAD_VALUE;
            }
            set_message(parms_, "");
            if (accepted != value) {
                set_slot(parms_, row, accepted, strlen(accepted));
                wipe_free(value);
                return CS_PARSE_OK;
            }
        }
        if (k.short_name != nullptr && strcmp(k.short_name, "ENG") == 0)
            value[cut_chars(value, CS_SERVER_NAME_MAX)] = '\0';
        put_slot(parms_, row, value);
        return CS_PARSE_OK;
    }

    int fault(int code, const char* text, const a_cs_scan_item& item) override {
        switch (code) {
            case CS_PARSE_NO_SEPARATOR: set_message(parms_, text + item.begin); break;
            // The last character examined: the end of the text.
            case CS_PARSE_OPEN_QUOTE: set_message(parms_, text + item.end - 1); break;
            default: {
                char* value = item_value(text, item);
                set_message(parms_, value);
                wipe_free(value);
                break;
            }
        }
        return code;
    }

private:
    a_cs_parms* parms_;
    const a_cs_keyword* table_;
    int allow_unlisted_;
};

int parse(const char* text, a_cs_parms* parms, const a_cs_keyword* table, int allow_unlisted, bool start_lines) {
    if (text == nullptr) return CS_PARSE_OK;
    if (parms == nullptr || parms->values == nullptr || table == nullptr) return CS_PARSE_NO_MEMORY;
    c_cs_scan_text walked;
    if (!walked.init(text, false, true)) return CS_PARSE_NO_MEMORY;
    c_parms_sink sink(parms, table, allow_unlisted);
    return i_cs_WalkKeywordText(walked, table, start_lines, sink);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parameter sets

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
// The general parse and the start line

int i_cs_ParseKeywordText(const char* text, a_cs_parms* parms, const a_cs_keyword* table, int allow_unlisted) {
    return parse(text, parms, table, allow_unlisted, false);
}

int i_cs_ParseStartLine(const char* text, a_cs_parms* parms, const a_cs_keyword* table, int allow_unlisted) {
    const bool start_lines = parms == nullptr || parms->values == nullptr || parms->count > CS_CONN_START_LINE;
    return parse(text, parms, table, allow_unlisted, start_lines);
}

// ---------------------------------------------------------------------------
// The positional form

int i_cs_ParsePositional(const char* text, a_cs_parms* parms) {
    if (parms == nullptr || parms->values == nullptr) return CS_PARSE_NO_MEMORY;
    if (text == nullptr) return CS_PARSE_OK;
    // The form fills slots up to 8: a smaller set (TLS has 6) cannot take
    // it. An empty or all-blank text gives no field to refuse: a TLS set-up
    // without options hands over an empty text.
    if (parms->count <= CS_CONN_CONNECTION_NAME) {
        const char* s = text;
        while (ut_is_blank(*s)) ++s;
        if (*s == '\0') return CS_PARSE_OK;
        set_message(parms, text);
        return CS_PARSE_NO_SEPARATOR;
    }
    parms->flags |= CS_PARMS_POSITIONAL;
    static const uint16_t kSlots[4] = {CS_CONN_USERID, CS_CONN_PASSWORD, CS_CONN_DATABASE_FILE,
                                       CS_CONN_CONNECTION_NAME};
    size_t from, len;
    for (int field = 0; field < 4; ++field) {
        if (!i_cs_PositionalField(text, field, &from, &len)) return CS_PARSE_OK;
        const char* p = text + from;
        set_slot(parms, kSlots[field], p, len);
        if (kSlots[field] != CS_CONN_DATABASE_FILE) continue;
        // The server is named after the database file: its name part up to
        // the first ".".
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
    if (!i_cs_PositionalField(text, 4, &from, &len)) return CS_PARSE_OK;
    // The message names the rest from the comma that ends the fourth field.
    set_message(parms, text + from - 1);
    return CS_PARSE_BAD_VALUE;
}

// ---------------------------------------------------------------------------
// Entries by kind

int i_cs_ParseByKind(const char* text, a_cs_parms* parms, int kind, int allow_unlisted) {
    if (i_cs_IsPositional(text)) return i_cs_ParsePositional(text, parms);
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
    return i_cs_ParseParmsOfKind(text, parms, CS_KIND_CONNECTION_STRING, 0);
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
