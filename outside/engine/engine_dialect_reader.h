// The token reader the dialect's passes share (engine_dialect.cpp,
// engine_dialect_catalog.cpp): words, quoted texts and names, comments,
// runs of blanks and single other characters, never past the length given.
// Literals, names and comments are read by the rules a reload script is
// split by (vostras/unload/reload_script_scan.h), so a definition the
// server keeps comes back from a script as the server read it; by
// character of the connection's charset (engine_literal_rule.h), as they
// are.
#pragma once
#include <cctype>
#include <cstddef>
#include <cstring>

#include "outside/engine/engine_literal_rule.h"
#include "utils/ut_str.h"

namespace engine_dialect {

inline bool word_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

class c_reader {
public:
    // `backslash`: inside a quoted text a backslash escapes the character
    // after it (the server's literals; statements on the catalogue).
    c_reader(const char* text, size_t length, bool backslash = false) : p_(text), n_(length), backslash_(backslash) {}
    size_t at() const { return i_; }
    bool end() const { return i_ >= n_; }
    char peek(size_t k = 0) const { return i_ + k < n_ ? p_[i_ + k] : '\0'; }

    // The length of the token starting here: a word, a quoted text or name,
    // a comment, a run of blanks, or one other character.
    size_t token() const { return scan(nullptr); }
    // Whether the token here ends as it must: a quoted text or name at its
    // closing quote, a block comment at its closing "*/", not at the end of
    // the text.
    bool token_closed() const {
        bool closed = true;
        (void)scan(&closed);
        return closed;
    }
    // The token here is a comment: "--", "//" or "%" to the line's end (the
    // server's comments and a reload script's: "%" is no operator), or a
    // block comment.
    bool comment() const {
        const char c = peek();
        return c == '%' || (c == '-' && peek(1) == '-') || (c == '/' && (peek(1) == '/' || peek(1) == '*'));
    }
    bool is_word(size_t length, const char* w) const {
        return strlen(w) == length && ut_strnicmp(p_ + i_, w, length) == 0;
    }
    void skip(size_t k) { i_ += k; }
    const char* here() const { return p_ + i_; }

    // The next character after blanks, from `from`, is `c`.
    bool next_symbol_is(size_t from, char c) const {
        size_t j = from;
        while (j < n_ && isspace(static_cast<unsigned char>(p_[j]))) ++j;
        return j < n_ && p_[j] == c;
    }

    // The next word after blanks, from `from`, without moving.
    bool next_word_is(size_t from, const char* w) const {
        size_t j = from;
        while (j < n_ && isspace(static_cast<unsigned char>(p_[j]))) ++j;
        const size_t k = strlen(w);
        return j + k <= n_ && ut_strnicmp(p_ + j, w, k) == 0 && (j + k == n_ || !word_char(p_[j + k]));
    }

    // "IF [NOT] EXISTS <name>" of data definition, from `from` (after the
    // "IF"); "IF [NOT] EXISTS (" opens a condition on a subquery instead.
    bool definition_if(size_t from) const {
        size_t j = from;
        auto word = [&](const char* w) {
            while (j < n_ && isspace(static_cast<unsigned char>(p_[j]))) ++j;
            const size_t k = strlen(w);
            if (j + k > n_ || ut_strnicmp(p_ + j, w, k) != 0 || (j + k < n_ && word_char(p_[j + k]))) return false;
            j += k;
            return true;
        };
        (void)word("not");
        if (!word("exists")) return false;
        while (j < n_ && isspace(static_cast<unsigned char>(p_[j]))) ++j;
        return j >= n_ || p_[j] != '(';
    }

    // Where "== [SYS.]SYSUSERPERMS" ends when it follows `from` (blanks
    // around "=="); 0 when it does not.
    size_t user_join_end(size_t from) const {
        size_t j = from;
        while (j < n_ && isspace(static_cast<unsigned char>(p_[j]))) ++j;
        if (j + 2 > n_ || p_[j] != '=' || p_[j + 1] != '=') return 0;
        j += 2;
        while (j < n_ && isspace(static_cast<unsigned char>(p_[j]))) ++j;
        if (j + 4 <= n_ && ut_strnicmp(p_ + j, "sys.", 4) == 0) j += 4;
        static const char kUsers[] = "sysuserperms";
        const size_t k = sizeof kUsers - 1;
        if (j + k > n_ || ut_strnicmp(p_ + j, kUsers, k) != 0 || (j + k < n_ && word_char(p_[j + k]))) return 0;
        return j + k;
    }

private:
    size_t scan(bool* closed) const {
        const char c = p_[i_];
        size_t j = i_ + 1;
        if (word_char(c)) {
            while (j < n_ && word_char(p_[j])) ++j;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            if (closed != nullptr) *closed = false;
            while (j < n_) {
                if (backslash_ && c == '\'' && p_[j] == '\\' && engine_literal_escapes()) {
                    // A backslash that ends the text escapes nothing.
                    j = j + 1 < n_ ? j + 1 + engine_char_length(p_, j + 1, n_) : n_;
                    continue;
                }
                if (p_[j] == close) {
                    // A doubled quote stays inside.
                    if (j + 1 < n_ && p_[j + 1] == close && close != ']') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    if (closed != nullptr) *closed = true;
                    break;
                }
                j += engine_char_length(p_, j, n_);
            }
        } else if (c == '%' || ((c == '-' || c == '/') && peek(1) == c)) {
            while (j < n_ && p_[j] != '\n') ++j;
        } else if (c == '/' && peek(1) == '*') {
            // Nested comments are counted, as a reload script's readers
            // count them.
            j = i_ + 2;
            int level = 1;
            while (level > 0 && j < n_) {
                if (p_[j] == '/' && j + 1 < n_ && p_[j + 1] == '*') {
                    ++level;
                    j += 2;
                } else if (p_[j] == '*' && j + 1 < n_ && p_[j + 1] == '/') {
                    --level;
                    j += 2;
                } else {
                    j += engine_char_length(p_, j, n_);
                }
            }
            if (closed != nullptr) *closed = level == 0;
        } else if (isspace(static_cast<unsigned char>(c))) {
            while (j < n_ && isspace(static_cast<unsigned char>(p_[j]))) ++j;
        } else {
            j = i_ + engine_char_length(p_, i_, n_);
        }
        return j - i_;
    }
    const char* p_;
    size_t n_;
    bool backslash_;
    size_t i_ = 0;
};

}  // namespace engine_dialect
