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

// Where the closers of bracketed blocks are known to be missing: from these
// bytes on the text holds no ")" (first) or "}" (second). A reader that goes
// on after an unclosed block (the password masker) would otherwise search the
// same tail once per block it opens.
struct a_block_memo {
    const char* none_from[2] = {nullptr, nullptr};
};

// Past the bracketed block that opens at p (on its "(" or "{"); NULL when
// it never closes.
const char* skip_block(const char* p, a_block_memo* memo) {
    const int kind = *p == '(' ? 0 : 1;
    const char*& none = memo->none_from[kind];
    if (none != nullptr && p + 1 >= none) return nullptr;
    const char* close = strchr(p + 1, kind == 0 ? ')' : '}');
    if (close == nullptr) {
        none = p + 1;
        return nullptr;
    }
    return close + 1;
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

// Names the keyword of the item that begins at `begin` and is separated at
// `separator`, and its row.
void read_keyword(const char* text, size_t begin, size_t separator, const a_cs_keyword* table,
                  a_cs_scan_item* item) {
    // A blank after a leading ";" belongs to the keyword: only the blanks
    // after the ";" that ended the item before are passed over.
    size_t kw = begin;
    while (kw < separator && text[kw] == ';') ++kw;
    size_t kw_end = separator;
    while (kw_end > kw && is_space_tab(text[kw_end - 1])) --kw_end;
    item->keyword = kw;
    item->keyword_length = kw_end - kw;
    item->row = i_cs_KeywordRow(table, text + kw, kw_end - kw);
}

bool has_blocks(const a_cs_keyword* table, int row) { return row >= 0 && (table[row].flags & CS_KW_BLOCKS); }

const char* value_end(const char* value, bool blocks, a_block_memo* memo) {
    const char* p = value;
    while (p != nullptr && *p != '\0' && *p != ';')
        p = blocks && (*p == '(' || *p == '{') ? skip_block(p, memo) : p + 1;
    return p;
}

// The item that begins at `at` of the text of `length` bytes: 0 or the
// fault. `plain` reads the value to its next ";", with neither quotes nor
// blocks.
int scan_item(const char* text, size_t length, size_t at, const a_cs_keyword* table, bool plain, a_block_memo* memo,
              a_cs_scan_item* item) {
    *item = a_cs_scan_item();
    item->begin = at;
    const char* sep = strpbrk(text + at, "=#");
    if (sep == nullptr) return CS_PARSE_NO_SEPARATOR;
    item->separator = static_cast<size_t>(sep - text);
    read_keyword(text, at, item->separator, table, item);

    size_t v = item->separator + 1;
    while (ut_is_blank(text[v])) ++v;
    item->value = v;
    const char* rest = text + v;
    if (!plain && is_quote(text[v])) {
        // Only one value per quote character can run into this: the tail
        // after it holds no closing quote, and every later value opening
        // with that character finds one.
        const char* close = closing_quote(text + v);
        if (close == nullptr) {
            item->end = length;
            return CS_PARSE_OPEN_QUOTE;
        }
        item->quoted = true;
        item->close = static_cast<size_t>(close - text);
        rest = close + 1;
    }
    const char* end = value_end(rest, !plain && has_blocks(table, item->row), memo);
    if (end == nullptr) {
        item->end = length;
        return CS_PARSE_OPEN_BLOCK;
    }
    item->end = static_cast<size_t>(end - text);
    item->next = next_item(text, item->end);
    return CS_PARSE_OK;
}

// Follows, one byte at a time, how the general parse reads the text kept so
// far: the item grammar of scan_item run forward. The START= scan asks it
// whether a candidate lies inside a quoted value (a "START" in a quoted
// password is part of the password, not an item; this is what lets a writer
// protect such a value by quoting it), in constant time where reading the
// items again from the text's start for each candidate grew with the cube of
// the text's length.
class c_item_follower {
public:
    explicit c_item_follower(const a_cs_keyword* table) : table_(table) {}

    bool in_quotes() const { return state_ == QUOTED || state_ == PAIRED; }

    // `kept` holds the text as it now reads up to and with byte `at`; `next`
    // is the byte after it.
    void feed(const char* kept, size_t at, char next) {
        const char c = kept[at];
        switch (state_) {
            case BEFORE_ITEM:
                if (ut_is_blank(c)) return;
                begin_ = at;
                state_ = KEYWORD;
                [[fallthrough]];
            case KEYWORD: {
                if (c != '=' && c != '#') return;
                a_cs_scan_item item;
                read_keyword(kept, begin_, at, table_, &item);
                blocks_ = has_blocks(table_, item.row);
                state_ = BEFORE_VALUE;
                return;
            }
            case BEFORE_VALUE:
                if (ut_is_blank(c)) return;
                if (is_quote(c)) {
                    quote_ = c;
                    state_ = QUOTED;
                    return;
                }
                state_ = VALUE;
                [[fallthrough]];
            case VALUE:
                if (c == ';') {
                    state_ = BEFORE_ITEM;
                } else if (blocks_ && (c == '(' || c == '{')) {
                    closer_ = c == '(' ? ')' : '}';
                    state_ = BLOCK;
                }
                return;
            case QUOTED:
                if (c == quote_) state_ = next == quote_ ? PAIRED : VALUE;
                return;
            case PAIRED: state_ = QUOTED; return;
            case BLOCK:
                if (c == closer_) state_ = VALUE;
                return;
        }
    }

private:
    enum State { BEFORE_ITEM, KEYWORD, BEFORE_VALUE, QUOTED, PAIRED, VALUE, BLOCK };
    const a_cs_keyword* table_;
    State state_ = BEFORE_ITEM;
    size_t begin_ = 0;
    bool blocks_ = false;
    char quote_ = 0;
    char closer_ = 0;
};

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

const char* start_line_end(const char* value, a_block_memo* memo) {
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
            p = skip_block(p, memo);
            if (p == nullptr) return nullptr;
            continue;
        }
        ++p;
    }
    return p;
}

bool is_start_word(const char* text, const char* p) {
    return (p == text || p[-1] == ';' || ut_is_blank(p[-1])) && strncasecmp(p, "START", 5) == 0;
}

// The START= item at `m`, a word "START" outside quoted values: 1, 0 when
// it is none (the start-line scan then stops and leaves the rest to the
// general parse as it stands), or CS_PARSE_OPEN_BLOCK. The value is an
// engine command line: its quotes are the command line's own, so no quote
// rule applies to it.
int scan_start_item(const char* text, size_t length, size_t m, bool plain, a_block_memo* memo,
                    a_cs_scan_item* item) {
    const char* a = text + m + 5;
    while (ut_is_blank(*a)) ++a;
    if (*a != '=') return 0;
    const size_t separator = static_cast<size_t>(a - text);
    ++a;
    while (ut_is_blank(*a)) ++a;
    // An empty start line is the general parse's to store.
    if (*a == '\0' || *a == ';') return 0;
    *item = a_cs_scan_item();
    item->begin = item->keyword = m;
    item->keyword_length = 5;
    item->separator = separator;
    item->row = CS_CONN_START_LINE;
    item->value = static_cast<size_t>(a - text);
    item->start_line = true;
    const char* end = plain ? a + strcspn(a, ";") : start_line_end(a, memo);
    if (end == nullptr) {
        item->end = length;
        return CS_PARSE_OPEN_BLOCK;
    }
    item->end = static_cast<size_t>(end - text);
    // What remains is the text before "START" and the text after the ";".
    item->next = *end != '\0' ? item->end + 1 : item->end;
    return 1;
}

// Takes every START= item out of the text, in one forward pass: of several,
// the last one wins by being stored last. Taking an item out changes nothing
// before it, so the pass goes on where it stood instead of searching the
// text again from its start; the follower has read what is kept, and the
// bytes after the reading position are still as given.
int take_out_start_lines(c_cs_scan_text& text, const a_cs_keyword* table, c_cs_item_sink& sink) {
    const size_t length = text.length();
    c_item_follower follower(table);
    a_block_memo memo;
    a_cs_scan_item item;
    size_t kept = 0;
    size_t at = 0;
    while (at < length) {
        const char* t = text.text();
        // The byte before a candidate is the last one kept.
        const bool word = kept == 0 || t[kept - 1] == ';' || ut_is_blank(t[kept - 1]);
        if (word && !follower.in_quotes() && strncasecmp(t + at, "START", 5) == 0) {
            const int r = scan_start_item(t, length, at, false, &memo, &item);
            if (r == 0) break;
            if (r == CS_PARSE_OPEN_BLOCK) {
                const int code = sink.fault(r, t, item);
                if (code != CS_PARSE_OK) return code;
                (void)scan_start_item(t, length, at, true, &memo, &item);
            }
            const int code = sink.item(t, item);
            if (code != CS_PARSE_OK) return code;
            text.take_out(item.begin, item.next);
            at = item.next;
            continue;
        }
        text.keep(kept, at);
        // A cut never follows a quote character (a candidate follows a ";"
        // or a blank), so the byte after it as given is the byte after it as
        // the text now reads.
        follower.feed(t, kept, t[at + 1]);
        ++kept;
        ++at;
    }
    text.close_up(kept, at);
    return CS_PARSE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// The walked text

c_cs_scan_text::~c_cs_scan_text() {
    // The whole copy: bytes past the end that cuts left behind may be parts
    // of passwords too.
    if (text_ != nullptr) explicit_bzero(text_, size_);
    ut_free(text_);
    ut_free(origins_);
}

bool c_cs_scan_text::init(const char* text, bool origins, bool may_fail) {
    const size_t n = text != nullptr ? strlen(text) : 0;
    text_ = static_cast<char*>(ut_alloc_or_exit(n + 1, may_fail ? 1 : 0));
    if (text_ == nullptr) return false;
    if (n > 0) memcpy(text_, text, n);
    text_[n] = '\0';
    size_ = n + 1;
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
    take_out(from, to);
    close_up(from, to);
}

void c_cs_scan_text::keep(size_t at, size_t from) {
    if (at == from) return;
    text_[at] = text_[from];
    if (origins_ != nullptr) origins_[at] = origins_[from];
}

void c_cs_scan_text::take_out(size_t from, size_t to) {
    if (to == length_ && origins_ != nullptr) end_origin_ = origins_[from];
}

void c_cs_scan_text::close_up(size_t at, size_t from) {
    if (at == from) return;
    memmove(text_ + at, text_ + from, length_ - from + 1);
    if (origins_ != nullptr) memmove(origins_ + at, origins_ + from, (length_ - from) * sizeof(size_t));
    length_ -= from - at;
}

// ---------------------------------------------------------------------------
// Scanning

const char* i_cs_ValueEnd(const char* value, bool blocks) {
    a_block_memo memo;
    return value_end(value, blocks, &memo);
}

const char* i_cs_NextStartWord(const char* text, const char* from) {
    for (const char* q = from; *q != '\0'; ++q)
        if (is_start_word(text, q)) return q;
    return nullptr;
}

const char* i_cs_FindStartLineEnd(const char* value) {
    a_block_memo memo;
    return start_line_end(value, &memo);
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
    if (start_lines) {
        const int code = take_out_start_lines(text, table, sink);
        if (code != CS_PARSE_OK) return code;
    }
    size_t lead = 0;
    while (ut_is_blank(text.text()[lead])) ++lead;
    text.cut(0, lead);
    size_t length = text.length();
    while (length > 0 && is_space_tab(text.text()[length - 1])) --length;
    text.cut(length, text.length());

    // The text stands still from here on, so what the memo knows holds to
    // the end of the walk.
    a_block_memo memo;
    a_cs_scan_item item;
    for (size_t at = 0; at < text.length(); at = item.next) {
        int r = scan_item(text.text(), text.length(), at, table, false, &memo, &item);
        if (r != CS_PARSE_OK) {
            const int code = sink.fault(r, text.text(), item);
            if (code != CS_PARSE_OK || r == CS_PARSE_NO_SEPARATOR) return code;
            (void)scan_item(text.text(), text.length(), at, table, true, &memo, &item);
        }
        const int code = sink.item(text.text(), item);
        if (code != CS_PARSE_OK) return code;
    }
    return CS_PARSE_OK;
}
