// Connection texts built from a parameter set: the text of the connect
// request, and the masked copy of any connection text that goes to a debug
// log or a packet dump. The masking reads a text with the keyword parser's
// rules (separators "=" and "#", quoted values, bracketed blocks, START=
// lines, the positional form), so a value is hidden whole whatever its
// quoting, and every occurrence of a password keyword is found.
#include "cmdseq/cs_connparms.h"

#include <cstring>
#include <strings.h>

#include "utils/ut_alloc.h"

namespace {

// ---- The connect request's text

struct ServerItem {
    const char* name;   // with its "="
    const char* value;  // NULL: the item is left out
    enum Form { RULE, QUOTED, AS_IS } form;
    const a_cs_keyword* row;
};

size_t item_size(const ServerItem& item) {
    size_t n = strlen(item.name) + 1;  // and its ";"
    switch (item.form) {
        case ServerItem::QUOTED: return n + i_cs_QuotedSize(item.value, '"');
        case ServerItem::AS_IS: return n + strlen(item.value);
        default: return n + i_cs_WrittenValueSize(item.value, item.row);
    }
}

char* put_item(char* out, const ServerItem& item) {
    const size_t n = strlen(item.name);
    memcpy(out, item.name, n);
    out += n;
    switch (item.form) {
        case ServerItem::QUOTED: out = i_cs_PutQuoted(out, item.value, '"'); break;
        case ServerItem::AS_IS: {
            const size_t v = strlen(item.value);
            memcpy(out, item.value, v);
            out += v;
            break;
        }
        default: out = i_cs_PutValue(out, item.value, item.row); break;
    }
    *out++ = ';';
    return out;
}

const char* given_value(const a_cs_parms* parms, uint16_t row) {
    if (parms == nullptr || parms->values == nullptr || row >= parms->count) return nullptr;
    const char* v = parms->values[row];
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// ---- Masking

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_space_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_quote(char c) { return c == '"' || c == '\''; }

constexpr size_t kMaskLen = sizeof CS_MASKED_VALUE - 1;
const char kCertificatePassword[] = "certificate_password";

// Writes into a block sized for the worst case; never past its end.
struct Out {
    char* p;
    char* end;
    void put(const char* s, size_t n) {
        if (n > static_cast<size_t>(end - p)) n = static_cast<size_t>(end - p);
        memcpy(p, s, n);
        p += n;
    }
    void put(const char* from, const char* to) { put(from, static_cast<size_t>(to - from)); }
    void mask() { put(CS_MASKED_VALUE, kMaskLen); }
};

bool name_is(const char* name, const char* kw, size_t len) {
    return name != nullptr && strlen(name) == len && strncasecmp(name, kw, len) == 0;
}

int conn_row(const char* kw, size_t len) {
    for (int row = 0; row < CS_CONN_ROWS; ++row) {
        const a_cs_keyword& k = i_cs_ConnKeywords[row];
        if (name_is(k.long_name, kw, len) || name_is(k.short_name, kw, len) || name_is(k.alias, kw, len)) return row;
    }
    return -1;
}

bool secret_row(int row) {
    return row == CS_CONN_PASSWORD || row == CS_CONN_ENCRYPTED_PASSWORD || row == CS_CONN_DATABASE_KEY;
}

// Past the closing quote of the quoted value at v; the NUL when it never
// closes.
const char* skip_quoted(const char* v) {
    const char q = *v;
    const char* r = v + 1;
    while (*r != '\0') {
        if (*r == q) {
            if (r[1] != q) return r + 1;
            r += 2;
            continue;
        }
        ++r;
    }
    return r;
}

// The next ";" or the NUL.
const char* next_semicolon(const char* from) {
    const char* p = strchr(from, ';');
    return p != nullptr ? p : from + strlen(from);
}

// The next ";" or the NUL, over bracketed blocks where the row allows them.
// For a block that never closes the parser refuses the text; the value ends
// at the next ";" all the same, so that the items after it are still read.
const char* item_end(const char* from, bool blocks) {
    const char* p = from;
    while (*p != '\0' && *p != ';') {
        if (blocks && (*p == '(' || *p == '{')) {
            const char* close = strchr(p + 1, *p == '(' ? ')' : '}');
            if (close == nullptr) return next_semicolon(p);
            p = close + 1;
        } else {
            ++p;
        }
    }
    return p;
}

// The option text of one block (between its brackets): from the first
// certificate password on, nothing of it is shown. Hiding up to the block's
// end keeps every bracket and quote that the parser reads the item by.
void put_block_options(Out& out, const char* from, const char* to) {
    const size_t key_len = sizeof kCertificatePassword - 1;
    for (const char* q = from; q + key_len <= to; ++q) {
        if (strncasecmp(q, kCertificatePassword, key_len) != 0) continue;
        const char* sep = q + key_len;
        while (sep < to && is_blank(*sep)) ++sep;
        if (sep >= to || (*sep != '=' && *sep != '#')) continue;
        const char* v = sep + 1;
        while (v < to && is_blank(*v)) ++v;
        out.put(from, v);
        out.mask();
        return;
    }
    out.put(from, to);
}

// Copies part of the value of a row that takes option blocks, hiding the
// certificate passwords among a block's options. A block runs from its
// bracket to the first closing one, as the parser reads it.
void put_masking_options(Out& out, const char* from, const char* to) {
    const char* p = from;
    while (p < to) {
        if (*p != '(' && *p != '{') {
            out.put(p, 1);
            ++p;
            continue;
        }
        const char closing = *p == '(' ? ')' : '}';
        const char* close = p + 1;
        while (close < to && *close != closing) ++close;
        out.put(p, 1);
        put_block_options(out, p + 1, close);
        p = close;
    }
}

// The older form "user,password,file,name": the second field.
void mask_positional(Out& out, const char* text) {
    const char* first = strchr(text, ',');
    if (first == nullptr) {
        out.put(text, strlen(text));
        return;
    }
    out.put(text, first + 1);
    const char* second = strchr(first + 1, ',');
    out.mask();
    if (second != nullptr) out.put(second, strlen(second));
}

void mask_items(Out& out, const char* text) {
    const char* p = text;
    while (*p != '\0') {
        const char* sep = strpbrk(p, "=#");
        if (sep == nullptr) {
            out.put(p, strlen(p));
            return;
        }
        // The keyword as the parser takes it: from the item's start, leading
        // ";" and blanks skipped, trailing blanks cut. One that holds a ";"
        // is no keyword to the parser; its value is hidden all the same when
        // what follows the last ";" names a password.
        const char* kw = p;
        while (kw < sep && (*kw == ';' || is_blank(*kw))) ++kw;
        const char* kw_end = sep;
        while (kw_end > kw && is_space_tab(kw_end[-1])) --kw_end;
        const int row = conn_row(kw, static_cast<size_t>(kw_end - kw));
        const char* tail = kw;
        for (const char* q = kw; q < kw_end; ++q)
            if (*q == ';') tail = q + 1;
        while (tail < kw_end && is_blank(*tail)) ++tail;
        const bool secret = secret_row(row) || secret_row(conn_row(tail, static_cast<size_t>(kw_end - tail)));
        const bool blocks = row >= 0 && (i_cs_ConnKeywords[row].flags & CS_KW_BLOCKS);

        const char* v = sep + 1;
        while (is_blank(*v)) ++v;
        out.put(p, v);
        const char* end;
        if (is_quote(*v)) {
            end = item_end(skip_quoted(v), blocks);
        } else if (row == CS_CONN_START_LINE) {
            end = i_cs_FindStartLineEnd(v);
            if (end == nullptr) end = next_semicolon(v);
        } else {
            end = item_end(v, blocks);
        }
        if (secret) {
            out.mask();
        } else if (blocks && is_quote(*v)) {
            // Hidden text never runs past the closing quote.
            const char* r = skip_quoted(v);
            const char* close = r > v + 1 && r[-1] == *v && r <= end ? r - 1 : end;
            out.put(v, 1);
            put_masking_options(out, v + 1, close);
            put_masking_options(out, close, end);
        } else if (blocks) {
            put_masking_options(out, v, end);
        } else {
            out.put(v, end);
        }
        if (*end == '\0') return;
        out.put(end, 1);
        p = end + 1;
    }
}

}  // namespace

char* i_cs_BuildServerConnString(a_cmdseq_env* env, const a_cs_parms* parms, int verify_server_name,
                                 const char* app_info) {
    (void)env;
    if (parms == nullptr || parms->values == nullptr) return nullptr;
    const a_cs_keyword* rows = i_cs_ConnKeywords;
    const char* name = given_value(parms, CS_CONN_DATABASE_NAME);
    const char* file = given_value(parms, CS_CONN_DATABASE_FILE);
    char* database = nullptr;
    if (name != nullptr || file != nullptr) {
        const size_t n = name != nullptr ? strlen(name) : 0;
        const size_t f = file != nullptr ? strlen(file) : 0;
        database = static_cast<char*>(ut_try_alloc(n + 1 + f + 1));
        if (database == nullptr) return nullptr;
        if (n > 0) memcpy(database, name, n);
        database[n] = '@';
        if (f > 0) memcpy(database + n + 1, file, f);
        database[n + 1 + f] = '\0';
    }
    const ServerItem items[] = {
        {"DBN=", database, ServerItem::RULE, &rows[CS_CONN_DATABASE_NAME]},
        {"UID=", given_value(parms, CS_CONN_USERID), ServerItem::RULE, &rows[CS_CONN_USERID]},
        {"PWD=", given_value(parms, CS_CONN_PASSWORD), ServerItem::RULE, &rows[CS_CONN_PASSWORD]},
        {"ENG=", verify_server_name ? given_value(parms, CS_CONN_SERVER_NAME) : nullptr, ServerItem::RULE,
         &rows[CS_CONN_SERVER_NAME]},
        {"CON=", given_value(parms, CS_CONN_CONNECTION_NAME), ServerItem::RULE, &rows[CS_CONN_CONNECTION_NAME]},
        {"APP=", app_info != nullptr && app_info[0] != '\0' ? app_info : nullptr, ServerItem::AS_IS, nullptr},
        {"DBS=", given_value(parms, CS_CONN_DATABASE_SWITCHES), ServerItem::QUOTED, nullptr},
        {"AUTOSTOP=", given_value(parms, CS_CONN_AUTO_STOP), ServerItem::RULE, &rows[CS_CONN_AUTO_STOP]},
        {"DBKEY=", file != nullptr ? given_value(parms, CS_CONN_DATABASE_KEY) : nullptr, ServerItem::QUOTED,
         nullptr},
    };
    size_t size = 1;
    for (const ServerItem& item : items)
        if (item.value != nullptr) size += item_size(item);
    auto* text = static_cast<char*>(ut_try_alloc(size));
    if (text != nullptr) {
        char* p = text;
        for (const ServerItem& item : items)
            if (item.value != nullptr) p = put_item(p, item);
        if (p > text) --p;  // the last ";"
        *p = '\0';
    }
    ut_free(database);
    return text;
}

char* i_cs_MaskPasswords(const char* text) {
    if (text == nullptr) return nullptr;
    // Each masked value grows by at most eight characters, and every one
    // follows a separator ("=" or "#") or is the positional password.
    const size_t len = strlen(text);
    size_t separators = 1;
    for (const char* p = text; *p != '\0'; ++p) separators += *p == '=' || *p == '#';
    const size_t size = len + separators * kMaskLen + 1;
    auto* copy = static_cast<char*>(ut_alloc(size));
    Out out{copy, copy + size - 1};
    if (strpbrk(text, "=#") == nullptr) mask_positional(out, text);
    else mask_items(out, text);
    *out.p = '\0';
    return copy;
}
