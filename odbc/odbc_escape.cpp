// The escape translator's scan: the walk through statement text that copies
// it, the finder of the next clause (stepping over comments and quoted
// strings), the vendor comment form, the classification of a clause body
// into its kind, and the clauses other than scalar functions (literals,
// escape and call clauses, outer joins with their merging). Scalar
// functions are odbc_escape_fn.cpp.
//
// One pass: the finder walks each stretch once, and a brace matched while
// walking an enclosing clause is remembered (brace_memo), so the clauses
// nested inside it are not walked again at every level.
#include "odbc/odbc_escape.h"

#include <cstring>

#include "odbc/odbc_escape_internal.h"
#include "utils/ut_alloc.h"
#include "utils/ut_chartab.h"

namespace odbc_escape {

bool starts_with_word(const char* p, const char* end, const char* word, size_t length) {
    if (static_cast<size_t>(end - p) < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (ascii_lower(p[i]) != word[i]) return false;
    return true;
}

bool same_text_nocase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// ---- Memory of matched braces ----

namespace {

constexpr uint32_t kFirstSlots = 64;
// At most half full: 2^18 entries, 2 MiB of slots.
constexpr uint32_t kMostSlots = uint32_t{1} << 19;

inline uint32_t hash_of(uint32_t key) { return key * 0x9E3779B1u; }

}  // namespace

brace_memo::~brace_memo() { ut_free(slots_); }

void brace_memo::start(const char* base, size_t text_length) {
    base_ = base;
    // Offsets are kept in 32 bits.
    dropped_ = text_length >= UINT32_MAX;
}

const char* brace_memo::find(const char* open) const {
    if (slots_ == nullptr) return nullptr;
    const uint32_t key = static_cast<uint32_t>(open - base_) + 1;
    for (uint32_t i = hash_of(key) & mask_;; i = (i + 1) & mask_) {
        if (slots_[i].key == key) return base_ + slots_[i].close;
        if (slots_[i].key == 0) return nullptr;
    }
}

bool brace_memo::grow() {
    const uint32_t size = slots_ == nullptr ? kFirstSlots : (mask_ + 1) * 2;
    if (size > kMostSlots) return false;
    auto* slots = static_cast<slot*>(ut_calloc(size, sizeof(slot)));
    if (slots == nullptr) return false;
    if (slots_ != nullptr) {
        for (uint32_t i = 0; i <= mask_; ++i) {
            if (slots_[i].key == 0) continue;
            uint32_t j = hash_of(slots_[i].key) & (size - 1);
            while (slots[j].key != 0) j = (j + 1) & (size - 1);
            slots[j] = slots_[i];
        }
        ut_free(slots_);
    }
    slots_ = slots;
    mask_ = size - 1;
    return true;
}

void brace_memo::add(const char* open, const char* close) {
    if (dropped_) return;
    if ((slots_ == nullptr || (count_ + 1) * 2 > mask_ + 1) && !grow()) {
        dropped_ = true;
        return;
    }
    const uint32_t key = static_cast<uint32_t>(open - base_) + 1;
    uint32_t i = hash_of(key) & mask_;
    while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask_;
    if (slots_[i].key == 0) ++count_;
    slots_[i] = {key, static_cast<uint32_t>(close - base_)};
}

// ---- Output and conditions ----

bool run_state::emit(const char* piece, size_t length, const char* where) {
    if (stopped) return false;
    if (length == 0) return true;
    const size_t produced = host->get_length(output) - output_start;
    if (produced > ODBC_ESCAPE_MAX_OUTPUT || length > ODBC_ESCAPE_MAX_OUTPUT - produced) {
        fail(ODBC_ESCAPE_MALFORMED, where);
        return false;
    }
    if (host->append(host->context, output, piece, static_cast<SQLINTEGER>(length)) != 0) {
        stopped = true;
        return false;
    }
    return true;
}

bool run_state::emit(const char* piece, const char* where) { return emit(piece, strlen(piece), where); }

void run_state::fail(int32_t code, const char* where, bool from_function) {
    if (stopped) return;
    stopped = true;
    const odbc_escape_condition condition{code, static_cast<size_t>(where - text)};
    (from_function ? host->report_error : host->report)(host->context, &condition);
}

// ---- Matchers ----

const char* skip_quoted(run_state& run, const char* p, const char* end) {
    const char quote = *p;
    if (run.mode == walk_mode::byte) {
        const void* close = memchr(p + 1, quote, static_cast<size_t>(end - p - 1));
        return close != nullptr ? static_cast<const char*>(close) + 1 : nullptr;
    }
    for (p = run.next(p, end); p < end; p = run.next(p, end))
        if (*p == quote) return p + 1;
    return nullptr;
}

const char* match_brace(run_state& run, const char* open, const char* end, bool remember_open, bool* ran_out) {
    if (ran_out != nullptr) *ran_out = false;
    if (const char* known = run.memo.find(open); known != nullptr) return known < end ? known : nullptr;
    const char* opens[ODBC_ESCAPE_MAX_DEPTH];
    int depth = 0;
    opens[depth++] = open;
    const char* p = run.next(open, end);
    while (p < end) {
        const char c = *p;
        if (c == '\'' || c == '"') {
            p = skip_quoted(run, p, end);
            if (p == nullptr) break;  // the string ran to the end
            continue;
        }
        if (c == '{') {
            if (const char* known = run.memo.find(p); known != nullptr && known < end) {
                p = run.next(known, end);
                continue;
            }
            if (depth == ODBC_ESCAPE_MAX_DEPTH) return nullptr;
            opens[depth++] = p;
        } else if (c == '}') {
            if (--depth == 0) {
                if (remember_open) run.memo.add(open, p);
                return p;
            }
            run.memo.add(opens[depth], p);
        }
        p = run.next(p, end);
    }
    if (ran_out != nullptr) *ran_out = true;
    return nullptr;
}

const char* brace_group(run_state& run, const char* open, const char* end, bool& unmatched) {
    if (const char* known = run.memo.find(open); known != nullptr) return known < end ? known : nullptr;
    if (unmatched && run.memo.complete()) return nullptr;
    // Only a walk that reached the end has seen every brace after this one.
    bool ran_out = false;
    const char* close = match_brace(run, open, end, true, &ran_out);
    if (close == nullptr && ran_out) unmatched = true;
    return close;
}

const char* match_paren(run_state& run, const char* open, const char* end) {
    int depth = 1;
    bool unmatched = false;
    const char* p = run.next(open, end);
    while (p < end) {
        switch (*p) {
        case '\'':
        case '"':
            p = skip_quoted(run, p, end);
            if (p == nullptr) return nullptr;
            continue;
        case '{':
            if (const char* close = brace_group(run, p, end, unmatched); close != nullptr) {
                p = run.next(close, end);
                continue;
            }
            break;
        case '(':
            if (++depth > ODBC_ESCAPE_MAX_DEPTH) return nullptr;
            break;
        case ')':
            if (--depth == 0) return p;
            break;
        default: break;
        }
        p = run.next(p, end);
    }
    return nullptr;
}

namespace {

// ---- Finding clauses ----

struct clause {
    odbc_escape_kind kind;
    const char* start;  // where it begins (for kind 0: where the malformed text begins)
    const char* end;    // just after it
    const char* body;
    const char* body_end;
};

clause malformed(const char* at) { return {ODBC_ESCAPE_KIND_NONE, at, at, at, at}; }

// The kind of a clause body [b, e) and the part its handler works on.
clause classify(run_state& run, const char* b, const char* e) {
    b = run.skip_blanks(b, e);
    // Blanks are single bytes, never the trail of a multi-byte character, so
    // the end is trimmed backwards.
    while (e > b && is_blank(e[-1])) --e;
    clause c{ODBC_ESCAPE_KIND_NONE, b, e, b, e};
    if (b == e) return c;
    auto keyword_then = [&](size_t length, odbc_escape_kind kind) {
        c.kind = kind;
        c.body = run.skip_blanks(b + length, e);
    };
    switch (ascii_lower(*b)) {
    case '?': {
        const char* p = run.skip_blanks(b + 1, e);
        if (p < e && *p == '=') {
            p = run.skip_blanks(p + 1, e);
            if (starts_with_word(p, e, "call", 4)) c.kind = ODBC_ESCAPE_KIND_CALL;
        }
        break;
    }
    case 'c':
        if (starts_with_word(b, e, "call", 4)) c.kind = ODBC_ESCAPE_KIND_CALL;
        break;
    case 'd': keyword_then(1, ODBC_ESCAPE_KIND_DATE); break;
    case 'e':
        if (starts_with_word(b, e, "escape", 6) && e - b > 6 && is_blank(b[6])) c.kind = ODBC_ESCAPE_KIND_ESCAPE;
        break;
    case 'f':
        if (e - b >= 2 && ascii_lower(b[1]) == 'n') keyword_then(2, ODBC_ESCAPE_KIND_FUNCTION);
        break;
    case 'g':
        if (starts_with_word(b, e, "guid", 4) && e - b > 4 && is_blank(b[4])) keyword_then(4, ODBC_ESCAPE_KIND_GUID);
        break;
    case 'o':
        if (e - b >= 2 && ascii_lower(b[1]) == 'j') keyword_then(2, ODBC_ESCAPE_KIND_OUTER_JOIN);
        break;
    case 't':
        if (e - b >= 2 && ascii_lower(b[1]) == 's') keyword_then(2, ODBC_ESCAPE_KIND_TIMESTAMP);
        else keyword_then(1, ODBC_ESCAPE_KIND_TIME);
        break;
    default: break;
    }
    return c;
}

// An optional parenthesised group after a vendor-form keyword; NULL when
// one opens and does not close before end.
const char* after_optional_group(run_state& run, const char* p, const char* end) {
    p = run.skip_blanks(p, end);
    if (p >= end || *p != '(') return p;
    const char* close = match_paren(run, p, end);
    return close != nullptr ? run.skip_blanks(close + 1, end) : nullptr;
}

// "--(*vendor(...),product(...) body *)--" starting at p.
clause vendor_clause(run_state& run, const char* p, const char* end) {
    const char* close = match_paren(run, p + 2, end);
    // The closer is read from the byte before the parenthesis; a clause cut
    // off after its ")" leaves fewer than four bytes to read.
    if (close == nullptr || close - 1 < p + 4 || end - (close - 1) < 4 || memcmp(close - 1, "*)--", 4) != 0)
        return malformed(p);
    const char* body_end = close - 1;
    const char* q = run.skip_blanks(p + 4, body_end);
    if (!starts_with_word(q, body_end, "vendor", 6)) return malformed(p);
    q = after_optional_group(run, q + 6, body_end);
    if (q == nullptr || q >= body_end || *q != ',') return malformed(p);
    q = run.skip_blanks(q + 1, body_end);
    if (!starts_with_word(q, body_end, "product", 7)) return malformed(p);
    q = after_optional_group(run, q + 7, body_end);
    if (q == nullptr) return malformed(p);
    clause c = classify(run, q, body_end);
    if (c.kind == ODBC_ESCAPE_KIND_NONE) return malformed(p);
    c.start = p;
    c.end = close + 3;
    return c;
}

// The next clause in [p, end): comments and quoted strings are stepped over
// (they stay in the output); kind 1 at the end.
clause next_clause(run_state& run, const char* p, const char* end) {
    while (p < end) {
        const char c = *p;
        switch (c) {
        case '-':
        case '/':
            if (p + 1 < end && p[1] == c) {
                if (c == '-' && end - p >= 4 && p[2] == '(' && p[3] == '*') return vendor_clause(run, p, end);
                // A line comment, through its new line.
                for (p += 2; p < end; p = run.next(p, end)) {
                    if (*p == '\n') {
                        ++p;
                        break;
                    }
                }
                continue;
            }
            if (c == '/' && p + 1 < end && p[1] == '*') {
                const char* q = p + 2;
                while (q < end && !(*q == '*' && q + 1 < end && q[1] == '/')) q = run.next(q, end);
                if (q >= end) return malformed(p);
                p = q + 2;
                continue;
            }
            break;
        case '\'':
        case '"': {
            const char* after = skip_quoted(run, p, end);
            if (after == nullptr) return malformed(p);
            p = after;
            continue;
        }
        case '{': {
            // Nothing asks for this brace again: the scan goes on after it.
            const char* close = match_brace(run, p, end, false, nullptr);
            if (close == nullptr) return malformed(p);
            clause k = classify(run, p + 1, close);
            if (k.kind == ODBC_ESCAPE_KIND_NONE) return malformed(p);
            k.start = p;
            k.end = close + 1;
            return k;
        }
        default: break;
        }
        p = run.next(p, end);
    }
    return {ODBC_ESCAPE_KIND_END, end, end, end, end};
}

// ---- Clause kinds ----

void literal(run_state& run, const clause& c, const char* type) {
    const char* b = c.body;
    const char* e = c.body_end;
    if (e - b >= 2 && *b == '\'' && e[-1] == '\'') {
        ++b;
        --e;
    }
    const char* at = c.start;
    if (!run.emit("cast('", at) || !run.emit(b, static_cast<size_t>(e - b), at) || !run.emit("' AS ", at)) return;
    if (run.emit(type, at)) run.emit(")", at);
}

// " on " (any case) at the body's top level, before its last four bytes;
// `unbalanced` is where a group or string opens that does not close.
const char* find_on(run_state& run, const char* b, const char* e, const char** unbalanced) {
    bool unmatched_brace = false;
    const char* p = b;
    while (e - p >= 4) {
        const char c = *p;
        if (c == ' ' && ascii_lower(p[1]) == 'o' && ascii_lower(p[2]) == 'n' && p[3] == ' ') return p;
        const char* after = nullptr;
        if (c == '\'' || c == '"') {
            after = skip_quoted(run, p, e);
        } else if (c == '{') {
            after = brace_group(run, p, e, unmatched_brace);
            if (after != nullptr) after = run.next(after, e);
        } else if (c == '(') {
            after = match_paren(run, p, e);
            if (after != nullptr) after = run.next(after, e);
        } else {
            p = run.next(p, e);
            continue;
        }
        if (after == nullptr) {
            *unbalanced = p;
            return nullptr;
        }
        p = after;
    }
    return nullptr;
}

void outer_join(run_state& run, const clause& c) {
    const char* b = c.body;
    const char* e = c.body_end;
    if (!run.emit("( ", c.start)) return;
    const char* unbalanced = nullptr;
    const char* on = find_on(run, b, e, &unbalanced);
    if (unbalanced != nullptr) {
        // Left out, the join's text would vanish from a statement that still
        // reports success.
        run.fail(ODBC_ESCAPE_MALFORMED, unbalanced);
        return;
    }
    if (on == nullptr) {
        scan(run, b, e);
        run.join_left = nullptr;
        run.join_left_length = 0;
        if (!run.halted()) run.emit(" )", c.start);
        return;
    }
    const size_t left_length = static_cast<size_t>(on - b);
    const size_t now = run.host->get_length(run.output);
    const bool merge = run.join_left != nullptr && run.join_left_length == left_length &&
                       same_text_nocase(run.join_left, b, left_length) && now >= run.join_length &&
                       now - run.join_length < 10;
    if (merge) {
        run.host->set_length(run.output, run.join_length);
        // The condition is translated like any other text: copied as it
        // stands, an escape inside it would reach the server.
        if (run.emit(" and ", c.start)) scan(run, on + 4, e);
    } else {
        scan(run, b, e);
    }
    if (run.halted()) return;
    run.join_left = b;
    run.join_left_length = left_length;
    run.join_length = run.host->get_length(run.output);
    run.emit(" )", c.start);
}

void handle(run_state& run, const clause& c) {
    switch (c.kind) {
    case ODBC_ESCAPE_KIND_DATE: literal(run, c, "DATE"); break;
    case ODBC_ESCAPE_KIND_TIME: literal(run, c, "TIME"); break;
    case ODBC_ESCAPE_KIND_TIMESTAMP: literal(run, c, "TIMESTAMP"); break;
    case ODBC_ESCAPE_KIND_GUID: literal(run, c, "UNIQUEIDENTIFIERSTR"); break;
    // The keyword stays: {escape '\'} becomes escape '\'.
    case ODBC_ESCAPE_KIND_ESCAPE:
    case ODBC_ESCAPE_KIND_CALL: scan(run, c.body, c.body_end); break;
    case ODBC_ESCAPE_KIND_FUNCTION: translate_function(run, c.body, c.body_end); break;
    case ODBC_ESCAPE_KIND_OUTER_JOIN: outer_join(run, c); break;
    default: run.fail(ODBC_ESCAPE_NO_HANDLER, c.start); break;
    }
}

}  // namespace

void scan(run_state& run, const char* begin, const char* end) {
    if (run.halted()) return;
    if (run.noscan) {
        run.emit(begin, static_cast<size_t>(end - begin), begin);
        return;
    }
    if (run.depth == ODBC_ESCAPE_MAX_DEPTH) {
        run.fail(ODBC_ESCAPE_MALFORMED, begin);
        return;
    }
    ++run.depth;
    const char* p = begin;
    while (!run.halted()) {
        const clause c = next_clause(run, p, end);
        // Nothing after the previous clause is copied when this one is
        // malformed.
        if (c.kind == ODBC_ESCAPE_KIND_NONE) {
            run.fail(ODBC_ESCAPE_MALFORMED, c.start);
            break;
        }
        if (!run.emit(p, static_cast<size_t>(c.start - p), p) || c.kind == ODBC_ESCAPE_KIND_END) break;
        handle(run, c);
        p = c.end;
        if (p >= end) break;
    }
    --run.depth;
}

}  // namespace odbc_escape

using odbc_escape::run_state;
using odbc_escape::walk_mode;

const char* odbc_escape_advance_byte(const char* position) { return position + 1; }

const char* odbc_escape_advance_char(const char* position) {
    return position + ut_char_len(static_cast<unsigned char>(*position));
}

void odbc_escape_translate(const odbc_escape_host* host, odbc_strbuf* output, const char* begin, const char* end) {
    run_state run{};
    run.host = host;
    run.output = output;
    run.text = begin;
    run.output_start = host->get_length(output);
    // The two walks the driver uses are run inline; any other goes through
    // the host.
    if (host->advance == nullptr || host->advance == odbc_escape_advance_byte) {
        run.mode = walk_mode::byte;
    } else if (host->advance == odbc_escape_advance_char) {
        run.mode = walk_mode::table;
    } else {
        run.mode = walk_mode::host;
    }
    run.noscan = host->noscan(host->context) != 0;
    run.memo.start(begin, static_cast<size_t>(end - begin));
    odbc_escape::scan(run, begin, end);
}
