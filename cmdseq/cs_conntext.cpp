// Connection texts built from a parameter set: the text of the connect
// request, and the masked copy of any connection text that goes to a debug
// log or a packet dump. The masking reads a text through the keyword
// parser's own walk (utils/ut_keywords_scan.h: START= lines taken out first,
// quoted values, bracketed blocks, the positional form), so a value is hidden
// exactly where the parser would read it, and every occurrence of a password
// keyword is found. Where the parser refuses a text, the masking reads on
// and hides what any reading of it would make a password.
#include "cmdseq/cs_connparms.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "utils/ut_alloc.h"
#include "utils/ut_keywords_scan.h"
#include "utils/ut_str.h"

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

constexpr size_t kMaskLen = sizeof CS_MASKED_VALUE - 1;
const char kCertificatePassword[] = "certificate_password";

bool secret_row(int row) {
    return row == CS_CONN_PASSWORD || row == CS_CONN_ENCRYPTED_PASSWORD || row == CS_CONN_DATABASE_KEY;
}

bool secret_name(const char* from, const char* to) {
    while (from < to && ut_is_blank(*from)) ++from;
    while (to > from && ut_is_blank(to[-1])) --to;
    return secret_row(i_cs_KeywordRow(i_cs_ConnKeywords, from, static_cast<size_t>(to - from)));
}

// Whether an item names a password. Wider than the parser, which refuses (or
// passes over) a keyword with a blank after its ";" or a ";" inside: the value
// is hidden all the same when what follows the last ";" names a password.
bool secret_keyword(const char* text, const a_cs_scan_item& item) {
    if (item.start_line) return false;
    if (secret_row(item.row)) return true;
    const char* kw = text + item.keyword;
    const char* end = kw + item.keyword_length;
    const char* tail = kw;
    for (const char* q = kw; q < end; ++q)
        if (*q == ';') tail = q + 1;
    return secret_name(kw, end) || secret_name(tail, end);
}

// Where the blocks holding a position of a value end, asked for positions
// in rising order: the farthest end of a block that holds position q of
// value[0, n): for each kind of bracket whose last opener before q is still
// open there, its next closer after q (or the end); SIZE_MAX when no block
// holds q. Read once from the start, however many positions are asked.
class c_block_ends {
public:
    c_block_ends(const char* value, size_t n) : value_(value), n_(n) {}

    size_t end_of_blocks_at(size_t q) {
        static const char kPairs[2][2] = {{'(', ')'}, {'{', '}'}};
        for (; read_ < q; ++read_)
            for (int k = 0; k < 2; ++k) {
                if (value_[read_] == kPairs[k][0]) open_[k] = read_;
                if (value_[read_] == kPairs[k][1]) open_[k] = SIZE_MAX;
            }
        size_t end = SIZE_MAX;
        for (int k = 0; k < 2; ++k) {
            if (open_[k] == SIZE_MAX) continue;
            if (close_[k] == SIZE_MAX || close_[k] < q) {
                const char* close = static_cast<const char*>(memchr(value_ + q, kPairs[k][1], n_ - q));
                close_[k] = close != nullptr ? static_cast<size_t>(close - value_) : n_;
            }
            if (end == SIZE_MAX || close_[k] > end) end = close_[k];
        }
        return end;
    }

private:
    const char* value_;
    size_t n_;
    size_t read_ = 0;                             // openers and closers before it are counted
    size_t open_[2] = {SIZE_MAX, SIZE_MAX};      // the last opener still open
    size_t close_[2] = {SIZE_MAX, SIZE_MAX};     // the next closer found, or n
};

// The masked copy is the text given with the bytes of every secret value
// marked hidden; a hidden run, and an empty secret value, show as eight
// asterisks.
class c_mask_sink : public c_cs_item_sink {
public:
    c_mask_sink(const c_cs_scan_text& walked, uint8_t* hidden, uint8_t* empty)
        : walked_(walked), hidden_(hidden), empty_(empty) {}

    int item(const char* text, const a_cs_scan_item& item) override {
        if (secret_keyword(text, item)) {
            hide(item.value, item.end);
        } else if (holds_blocks(item)) {
            hide_certificate_passwords(text, item);
        }
        return CS_PARSE_OK;
    }

    // The parser refuses the text here. For all it shows, the value may run
    // to the end of the text, or it may end at the next ";" (the writer
    // forgot a quote or a bracket) with more items after it: hide what is
    // secret in either reading.
    int fault(int code, const char* text, const a_cs_scan_item& item) override {
        if (code == CS_PARSE_NO_SEPARATOR) return CS_PARSE_OK;
        a_cs_scan_item rest = item;
        rest.quoted = false;
        // Within one stage of the walk (the START= items, then the others)
        // every later rest is a tail of the stage's first one, which hid all
        // that a tail read the same way could: each way is read once.
        a_rests_read& read = rests_read_[item.start_line ? 0 : 1];
        if (secret_keyword(text, rest)) {
            if (!read.secret) hide(rest.value, rest.end);
            read.secret = true;
        } else if (holds_blocks(rest)) {
            if (!read.certificates) hide_certificate_passwords(text, rest);
            read.certificates = true;
        }
        return CS_PARSE_OK;
    }

    // The positional form's password: its second field.
    void hide_positional(const char* text) {
        size_t from, length;
        if (i_cs_PositionalField(text, 1, &from, &length)) hide(from, from + length);
    }

private:
    // Hides [from, to) of the walked text where it stood in the text given;
    // an empty range still shows as a masked value.
    void hide(size_t from, size_t to) {
        if (from == to) empty_[walked_.origin(from)] = 1;
        for (size_t at = from; at < to; ++at) hidden_[walked_.origin(at)] = 1;
    }

    // A certificate password stands among the options of a block; nothing
    // of the block is shown from its value on. Which bracket opens the block
    // depends on the reader (the item scanner takes every bracket, a link
    // list only the first of each element), so the value is hidden to the
    // farthest end that any block holding it can have. The quotes the value
    // was written in stay where they were.
    void hide_certificate_passwords(const char* text, const a_cs_scan_item& item) {
        const size_t room = item.end - item.value;
        auto* value = static_cast<char*>(ut_alloc(room + 1));
        auto* at = static_cast<size_t*>(ut_alloc((room + 1) * sizeof(size_t)));
        const size_t n = i_cs_ItemValue(text, item, value, at);
        value[n] = '\0';
        c_block_ends blocks(value, n);
        size_t covered = 0;  // the value's bytes before it are hidden already
        for (size_t from = 0; (from = certificate_password_value(value, from, n)) != SIZE_MAX;) {
            const size_t end = blocks.end_of_blocks_at(from);
            if (end == from) {
                hide(end < n ? at[end] : item.end, end < n ? at[end] : item.end);
                continue;
            }
            // A later password may sit in a block that reaches farther.
            const size_t begin = from > covered ? from : covered;
            if (end == SIZE_MAX || begin >= end) continue;
            covered = end;
            // The stored bytes lie in the text with the doubled quotes
            // between them; only the closing quote stays shown.
            const size_t first = at[begin], last = at[end - 1] + 1;
            if (item.quoted && first < item.close && item.close < last) {
                hide(first, item.close);
                hide(item.close + 1, last);
            } else {
                hide(first, last);
            }
        }
        explicit_bzero(value, n);
        ut_free(value);
        ut_free(at);
    }

    // Where the value of the next certificate password in value[from, to)
    // starts, or SIZE_MAX.
    static size_t certificate_password_value(const char* value, size_t from, size_t to) {
        const size_t key_len = sizeof kCertificatePassword - 1;
        for (size_t q = from; q + key_len <= to; ++q) {
            if (strncasecmp(value + q, kCertificatePassword, key_len) != 0) continue;
            size_t sep = q + key_len;
            while (sep < to && ut_is_blank(value[sep])) ++sep;
            if (sep >= to || (value[sep] != '=' && value[sep] != '#')) continue;
            size_t v = sep + 1;
            while (v < to && ut_is_blank(value[v])) ++v;
            return v;
        }
        return SIZE_MAX;
    }

    static bool holds_blocks(const a_cs_scan_item& item) {
        return item.start_line || (item.row >= 0 && (i_cs_ConnKeywords[item.row].flags & CS_KW_BLOCKS));
    }

    struct a_rests_read {
        bool secret = false;
        bool certificates = false;
    };

    const c_cs_scan_text& walked_;
    uint8_t* hidden_;
    uint8_t* empty_;
    a_rests_read rests_read_[2];
};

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
    const size_t len = strlen(text);
    // hidden[i]: byte i is part of a secret value; empty[i]: an empty secret
    // value stands before byte i (or at the end).
    auto* hidden = static_cast<uint8_t*>(ut_alloc(len + 1));
    auto* empty = static_cast<uint8_t*>(ut_alloc(len + 1));
    memset(hidden, 0, len + 1);
    memset(empty, 0, len + 1);
    c_cs_scan_text walked;
    (void)walked.init(text, true, false);
    c_mask_sink sink(walked, hidden, empty);
    // Read as the connect step reads it: the positional form for a text
    // without "=" and "#", else START= lines first and then the items, with
    // any keyword passed over that the table lacks.
    if (i_cs_IsPositional(text)) sink.hide_positional(text);
    else (void)i_cs_WalkKeywordText(walked, i_cs_ConnKeywords, true, sink);

    size_t size = 1;
    for (size_t i = 0; i <= len; ++i) {
        const bool starts_run = i < len && hidden[i] && (i == 0 || !hidden[i - 1]);
        const bool lone_empty = empty[i] && !(i < len && hidden[i]) && !(i > 0 && hidden[i - 1]);
        size += (starts_run || lone_empty) ? kMaskLen : 0;
        size += i < len && !hidden[i] ? 1 : 0;
    }
    auto* copy = static_cast<char*>(ut_alloc(size));
    char* p = copy;
    for (size_t i = 0; i <= len; ++i) {
        const bool starts_run = i < len && hidden[i] && (i == 0 || !hidden[i - 1]);
        const bool lone_empty = empty[i] && !(i < len && hidden[i]) && !(i > 0 && hidden[i - 1]);
        if (starts_run || lone_empty) {
            memcpy(p, CS_MASKED_VALUE, kMaskLen);
            p += kMaskLen;
        }
        if (i < len && !hidden[i]) *p++ = text[i];
    }
    *p = '\0';
    ut_free(hidden);
    ut_free(empty);
    return copy;
}
