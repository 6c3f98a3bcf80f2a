// What the two halves of the escape translator share: the state of one
// translation (the host, the output, the join-merge state, the nesting
// depth, the memory of matched braces), the character walk, the output with
// its size cap, the report of a condition, and the matchers for quoted
// strings, brace groups and parenthesised groups. odbc_escape.cpp holds the
// scan, the clause finder and the clause kinds; odbc_escape_fn.cpp the
// scalar functions with their maps and templates.
#pragma once
#include <cstddef>
#include <cstdint>

#include "odbc/odbc_escape.h"

namespace odbc_escape {

inline bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
// ASCII letters compared without case; `word` is lower case.
bool starts_with_word(const char* p, const char* end, const char* word, size_t length);
bool same_text_nocase(const char* a, const char* b, size_t length);

// Where each brace that has been matched closes, so that a clause nested n
// deep is not walked again at each of the n levels that hold it. A cache:
// when it cannot grow it stops taking entries, and complete() says so.
class brace_memo {
public:
    brace_memo() = default;
    ~brace_memo();
    brace_memo(const brace_memo&) = delete;
    brace_memo& operator=(const brace_memo&) = delete;

    void start(const char* base, size_t text_length);
    const char* find(const char* open) const;
    void add(const char* open, const char* close);
    bool complete() const { return !dropped_; }

private:
    struct slot {
        uint32_t key;  // offset + 1; 0 is an empty slot
        uint32_t close;
    };
    bool grow();

    const char* base_ = nullptr;
    slot* slots_ = nullptr;
    uint32_t mask_ = 0;
    uint32_t count_ = 0;
    bool dropped_ = true;
};

enum class walk_mode { byte, table, host };

struct run_state {
    const odbc_escape_host* host;
    odbc_strbuf* output;
    const char* text;  // the start of the whole text: positions count from here
    size_t output_start;
    walk_mode mode;
    bool noscan;
    bool stopped = false;
    int depth = 0;
    // The left part of the last outer join (a view into the text) and the
    // output's length right after that join's body.
    const char* join_left = nullptr;
    size_t join_left_length = 0;
    size_t join_length = 0;
    brace_memo memo;

    // The next character's position, never beyond `end` and never the same
    // position: a lead byte at the end of the text ends the walk there.
    const char* next(const char* p, const char* end) const {
        if (mode == walk_mode::byte) return p + 1;
        const char* q = mode == walk_mode::table ? odbc_escape_advance_char(p) : host->advance(p);
        if (q <= p) q = p + 1;
        return q < end ? q : end;
    }
    const char* skip_blanks(const char* p, const char* end) const {
        while (p < end && is_blank(*p)) p = next(p, end);
        return p;
    }
    // Stopped by a condition of ours, or by an error the host posted (a
    // failed output buffer); a warning does not stop the translation.
    bool halted() const { return stopped || host->retcode(host->context) == SQL_ERROR; }
    // Appends, within the output cap; false when translation is to stop.
    bool emit(const char* text, size_t length, const char* where);
    bool emit(const char* text, const char* where);
    // Reports the first condition and stops; the function translator's go
    // through the host's second slot.
    void fail(int32_t code, const char* where, bool from_function = false);
};

// The position after the string that opens at p; NULL when it does not end.
const char* skip_quoted(run_state& run, const char* p, const char* end);
// The "}" that closes the brace at p (quoted strings inside stepped over);
// NULL when none does before end or nesting goes deeper than allowed;
// `ran_out` (when given) tells the first from the second. The braces nested
// inside are remembered, and so is this one when asked.
const char* match_brace(run_state& run, const char* open, const char* end, bool remember_open, bool* ran_out);
// A brace group inside a parenthesised walk: its "}", or NULL when it has
// none, which makes the brace an ordinary character. `unmatched` remembers
// that a brace's walk reached the end without closing: every brace after it
// that can close has been matched by then, so the rest need not be walked
// again.
const char* brace_group(run_state& run, const char* open, const char* end, bool& unmatched);
// The ")" that closes the parenthesis at p; quoted strings and brace groups
// inside are stepped over. NULL when unbalanced or nested too deep.
const char* match_paren(run_state& run, const char* open, const char* end);

// Translates [begin, end): text copied, clauses rewritten.
void scan(run_state& run, const char* begin, const char* end);
// A scalar function's body (the text after "fn"), [begin, end).
void translate_function(run_state& run, const char* begin, const char* end);

}  // namespace odbc_escape
