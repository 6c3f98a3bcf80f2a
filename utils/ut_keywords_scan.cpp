// The item scanner of keyword texts (ut_keywords_scan.h): the walked copy of a
// text with the origin of each byte, the scan of one item (keyword,
// separator, quoted value, bracketed blocks), the start-line scan that takes
// START= items out first, and the walk that drives both for the parser and
// the password masker alike.
#include "utils/ut_keywords_scan.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

inline bool is_space_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_quote(char c) { return c == '"' || c == '\''; }

// Past the bracketed block that opens at p (on its "(" or "{"); NULL when
// it never closes.
const char* skip_block(const char* p) {
    const char* close = strchr(p + 1, *p == '(' ? ')' : '}');
    return close != nullptr ? close + 1 : nullptr;
}

// The closing quote of the quoted value that starts at v (on its quote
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

size_t next_item(const char* text, size_t end) {
    size_t next = text[end] != '\0' ? end + 1 : end;
    while (ut_is_blank(text[next])) ++next;
    return next;
}

// The item that begins at `at`: 0 or the fault. `plain` reads the value to
// its next ";", with neither quotes nor blocks.
int scan_item(const char* text, size_t at, const a_cs_keyword* table, bool plain, a_cs_scan_item* item) {
    *item = a_cs_scan_item();
    item->begin = at;
    const char* sep = strpbrk(text + at, "=#");
    if (sep == nullptr) return CS_PARSE_NO_SEPARATOR;
    item->separator = static_cast<size_t>(sep - text);
    // A blank after a leading ";" belongs to the keyword: only the blanks
    // after the ";" that ended the item before are passed over.
    size_t kw = at;
    while (kw < item->separator && text[kw] == ';') ++kw;
    size_t kw_end = item->separator;
    while (kw_end > kw && is_space_tab(text[kw_end - 1])) --kw_end;
    item->keyword = kw;
    item->keyword_length = kw_end - kw;
    item->row = i_cs_KeywordRow(table, text + kw, kw_end - kw);

    size_t v = item->separator + 1;
    while (ut_is_blank(text[v])) ++v;
    item->value = v;
    const size_t length = strlen(text);
    const char* rest = text + v;
    if (!plain && is_quote(text[v])) {
        const char* close = closing_quote(text + v);
        if (close == nullptr) {
            item->end = length;
            return CS_PARSE_OPEN_QUOTE;
        }
        item->quoted = true;
        item->close = static_cast<size_t>(close - text);
        rest = close + 1;
    }
    const bool blocks = !plain && item->row >= 0 && (table[item->row].flags & CS_KW_BLOCKS);
    const char* end = i_cs_ValueEnd(rest, blocks);
    if (end == nullptr) {
        item->end = length;
        return CS_PARSE_OPEN_BLOCK;
    }
    item->end = static_cast<size_t>(end - text);
    item->next = next_item(text, item->end);
    return CS_PARSE_OK;
}

// Whether `at` lies inside a quoted value as the general parse reads the
// text: a "START" in a quoted password is part of the password, not an item.
// This is what lets a writer protect such a value by quoting it.
bool inside_quoted_value(const char* text, size_t at, const a_cs_keyword* table) {
    size_t p = 0;
    while (ut_is_blank(text[p])) ++p;
    while (text[p] != '\0') {
        a_cs_scan_item item;
        const int r = scan_item(text, p, table, false, &item);
        if (r == CS_PARSE_NO_SEPARATOR || item.separator >= at) return false;
        if (r == CS_PARSE_OPEN_QUOTE) return at > item.value;
        if (item.quoted && at > item.value && at <= item.close) return true;
        if (r != CS_PARSE_OK || text[item.end] == '\0') return false;
        p = item.next;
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

// The next START= item the start-line scan takes out: 1, 0 when there is
// none left (the rest goes to the general parse as it stands), or
// CS_PARSE_OPEN_BLOCK. The value is an engine command line: its quotes are
// the command line's own, so no quote rule applies to it.
int scan_start_item(const char* text, const a_cs_keyword* table, bool plain, a_cs_scan_item* item) {
    const char* m = nullptr;
    for (const char* q = text; (q = i_cs_NextStartWord(text, q)) != nullptr; ++q) {
        if (inside_quoted_value(text, static_cast<size_t>(q - text), table)) continue;
        m = q;
        break;
    }
    if (m == nullptr) return 0;
    const char* a = m + 5;
    while (ut_is_blank(*a)) ++a;
    if (*a != '=') return 0;
    const size_t separator = static_cast<size_t>(a - text);
    ++a;
    while (ut_is_blank(*a)) ++a;
    // An empty start line is the general parse's to store.
    if (*a == '\0' || *a == ';') return 0;
    *item = a_cs_scan_item();
    item->begin = item->keyword = static_cast<size_t>(m - text);
    item->keyword_length = 5;
    item->separator = separator;
    item->row = CS_CONN_START_LINE;
    item->value = static_cast<size_t>(a - text);
    item->start_line = true;
    const char* end = plain ? a + strcspn(a, ";") : i_cs_FindStartLineEnd(a);
    if (end == nullptr) {
        item->end = strlen(text);
        return CS_PARSE_OPEN_BLOCK;
    }
    item->end = static_cast<size_t>(end - text);
    // What remains is the text before "START" and the text after the ";".
    item->next = *end != '\0' ? item->end + 1 : item->end;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The walked text

c_cs_scan_text::~c_cs_scan_text() {
    if (text_ != nullptr) explicit_bzero(text_, length_);
    ut_free(text_);
    ut_free(origins_);
}

bool c_cs_scan_text::init(const char* text, bool origins, bool may_fail) {
    const size_t n = text != nullptr ? strlen(text) : 0;
    text_ = static_cast<char*>(ut_alloc_or_exit(n + 1, may_fail ? 1 : 0));
    if (text_ == nullptr) return false;
    if (n > 0) memcpy(text_, text, n);
    text_[n] = '\0';
    length_ = n;
    end_origin_ = n;
    if (!origins) return true;
    origins_ = static_cast<size_t*>(ut_alloc_or_exit((n + 1) * sizeof(size_t), may_fail ? 1 : 0));
    if (origins_ == nullptr) return false;
    for (size_t i = 0; i < n; ++i) origins_[i] = i;
    return true;
}

size_t c_cs_scan_text::origin(size_t at) const {
    if (origins_ == nullptr) return at;
    return at < length_ ? origins_[at] : end_origin_;
}

void c_cs_scan_text::cut(size_t from, size_t to) {
    if (to > length_) to = length_;
    if (from >= to) return;
    if (to == length_ && origins_ != nullptr) end_origin_ = origins_[from];
    memmove(text_ + from, text_ + to, length_ - to + 1);
    if (origins_ != nullptr) memmove(origins_ + from, origins_ + to, (length_ - to) * sizeof(size_t));
    length_ -= to - from;
}

// ---------------------------------------------------------------------------
// Scanning

const char* i_cs_ValueEnd(const char* value, bool blocks) {
    const char* p = value;
    while (p != nullptr && *p != '\0' && *p != ';') p = blocks && (*p == '(' || *p == '{') ? skip_block(p) : p + 1;
    return p;
}

const char* i_cs_NextStartWord(const char* text, const char* from) {
    for (const char* q = from; (q = ut_stristr(q, "START")) != nullptr; ++q)
        if (q == text || q[-1] == ';' || ut_is_blank(q[-1])) return q;
    return nullptr;
}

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

// An empty or all-blank text names nothing: read as positional it would give an
// empty user id, which counts as given and would shut out SQLCONNECT's
// credentials and withhold its database file.
bool i_cs_IsPositional(const char* text) {
    if (text == nullptr || strpbrk(text, "=#") != nullptr) return false;
    while (ut_is_blank(*text)) ++text;
    return *text != '\0';
}

bool i_cs_PositionalField(const char* text, int n, size_t* from, size_t* length) {
    const char* p = text;
    for (int field = 0; field < n; ++field) {
        p = strchr(p, ',');
        if (p == nullptr) return false;
        ++p;
    }
    *from = static_cast<size_t>(p - text);
    *length = strcspn(p, ",");
    return true;
}

size_t i_cs_ItemValue(const char* text, const a_cs_scan_item& item, char* out, size_t* positions) {
    size_t n = 0;
    auto put = [&](size_t at) {
        out[n] = text[at];
        if (positions != nullptr) positions[n] = at;
        ++n;
    };
    size_t tail = item.value;
    if (item.quoted) {
        const char q = text[item.value];
        for (size_t r = item.value + 1; r < item.close; ++r) {
            put(r);
            if (text[r] == q) ++r;  // every quote inside is a doubled one
        }
        tail = item.close + 1;
    }
    size_t end = item.end;
    // Start lines keep what the scan found; other values lose trailing
    // spaces and tabs, but never blanks inside their quotes.
    if (!item.start_line)
        while (end > tail && is_space_tab(text[end - 1])) --end;
    for (size_t r = tail; r < end; ++r) put(r);
    return n;
}

// ---------------------------------------------------------------------------
// The walk

int i_cs_WalkKeywordText(c_cs_scan_text& text, const a_cs_keyword* table, bool start_lines, c_cs_item_sink& sink) {
    a_cs_scan_item item;
    while (start_lines) {
        int r = scan_start_item(text.text(), table, false, &item);
        if (r == 0) break;
        if (r == CS_PARSE_OPEN_BLOCK) {
            const int code = sink.fault(r, text.text(), item);
            if (code != CS_PARSE_OK) return code;
            (void)scan_start_item(text.text(), table, true, &item);
        }
        const int code = sink.item(text.text(), item);
        if (code != CS_PARSE_OK) return code;
        text.cut(item.begin, item.next);
    }
    size_t lead = 0;
    while (ut_is_blank(text.text()[lead])) ++lead;
    text.cut(0, lead);
    size_t length = text.length();
    while (length > 0 && is_space_tab(text.text()[length - 1])) --length;
    text.cut(length, text.length());

    for (size_t at = 0; at < text.length(); at = item.next) {
        int r = scan_item(text.text(), at, table, false, &item);
        if (r != CS_PARSE_OK) {
            const int code = sink.fault(r, text.text(), item);
            if (code != CS_PARSE_OK || r == CS_PARSE_NO_SEPARATOR) return code;
            (void)scan_item(text.text(), at, table, true, &item);
        }
        const int code = sink.item(text.text(), item);
        if (code != CS_PARSE_OK) return code;
    }
    return CS_PARSE_OK;
}
