// The word reader of the statements the stand-in reads itself (the
// whole-file statements, the backup statement, the table-data statements):
// keywords as whole words in any case, literals by the server's rules
// (engine_read_literal), numbers, ON/OFF, name parts, and the rest of a
// text. It walks one statement text and never reads past its length.
#pragma once
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_file_statements.h"
#include "utils/ut_str.h"

class c_engine_words {
public:
    c_engine_words(const char* text, size_t length) : t_(text), n_(length) {}

    // White space and comments ("--", "//" and "%" to the line's end, block
    // comments nested): a reload script puts comment lines before a statement.
    void blanks() {
        for (;;) {
            while (at_ < n_ && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\r' || t_[at_] == '\n')) ++at_;
            if (at_ < n_ && t_[at_] == '%') {
                while (at_ < n_ && t_[at_] != '\n') ++at_;
                continue;
            }
            if (at_ + 1 >= n_) return;
            const char a = t_[at_], b = t_[at_ + 1];
            if ((a == '-' && b == '-') || (a == '/' && b == '/')) {
                while (at_ < n_ && t_[at_] != '\n') ++at_;
            } else if (a == '/' && b == '*') {
                size_t level = 0;
                do {
                    if (at_ + 1 < n_ && t_[at_] == '/' && t_[at_ + 1] == '*') {
                        ++level;
                        at_ += 2;
                    } else if (at_ + 1 < n_ && t_[at_] == '*' && t_[at_ + 1] == '/') {
                        --level;
                        at_ += 2;
                    } else {
                        ++at_;
                    }
                } while (level > 0 && at_ < n_);
            } else {
                return;
            }
        }
    }
    bool is_word_char(size_t i) const {
        return i < n_ && (isalnum((unsigned char)t_[i]) || t_[i] == '_');
    }
    // The keyword (any case) as a whole word; moves past it.
    bool word(const char* w) {
        blanks();
        const size_t len = strlen(w);
        if (n_ - at_ < len || ut_strnicmp(t_ + at_, w, len) != 0 || is_word_char(at_ + len)) return false;
        at_ += len;
        return true;
    }
    bool words(const char* a, const char* b) {
        const size_t keep = at_;
        if (word(a) && word(b)) return true;
        at_ = keep;
        return false;
    }
    // A literal into a NUL-terminated text; false for none, one that does
    // not end, one with a NUL or one too long.
    bool literal(char* out, size_t size) {
        blanks();
        c_engine_buf bytes;
        size_t at = at_;
        if (!engine_read_literal(t_, n_, &at, &bytes) || bytes.size() >= size ||
            (!bytes.empty() && memchr(bytes.data(), 0, bytes.size()) != nullptr))
            return false;
        if (bytes.size() != 0) memcpy(out, bytes.data(), bytes.size());
        out[bytes.size()] = '\0';
        at_ = at;
        return true;
    }
    // A literal's bytes as they are (a NUL among them too); false for none
    // or one that does not end.
    bool bytes(c_engine_buf* out) {
        blanks();
        out->clear();
        size_t at = at_;
        if (!engine_read_literal(t_, n_, &at, out)) return false;
        at_ = at;
        return true;
    }
    bool number(uint32_t* out) {
        blanks();
        uint64_t v = 0;
        size_t i = at_;
        while (i < n_ && t_[i] >= '0' && t_[i] <= '9' && v <= 0xFFFFFFFFu) v = v * 10 + (uint64_t)(t_[i++] - '0');
        if (i == at_ || v > 0xFFFFFFFFu || is_word_char(i)) return false;
        *out = (uint32_t)v;
        at_ = i;
        return true;
    }
    // ON or OFF.
    bool on_off(bool* out) {
        if (word("ON")) return *out = true, true;
        if (word("OFF")) return *out = false, true;
        return false;
    }
    bool at_end() {
        blanks();
        if (at_ < n_ && t_[at_] == ';') ++at_;
        blanks();
        return at_ >= n_;
    }
    bool peek_quote() {
        blanks();
        return at_ < n_ && t_[at_] == '\'';
    }
    // The rest of the text, blanks at both ends taken off.
    void rest(const char** p, size_t* len) {
        blanks();
        size_t end = n_;
        while (end > at_ && (t_[end - 1] == ' ' || t_[end - 1] == '\t' || t_[end - 1] == '\r' ||
                             t_[end - 1] == '\n' || t_[end - 1] == ';'))
            --end;
        *p = t_ + at_;
        *len = end - at_;
        at_ = n_;
    }
    size_t where() const { return at_; }
    // One character after blanks; moves past it.
    bool punct(char c) {
        blanks();
        if (at_ >= n_ || t_[at_] != c) return false;
        ++at_;
        return true;
    }
    // A name part, "quoted" (a doubled quote inside) or plain (letters,
    // digits, _ $ # @ and bytes above 127), into a NUL-terminated text;
    // false for none, an unclosed quote, a NUL or more than size - 1 bytes.
    bool name_part(char* out, size_t size) {
        blanks();
        size_t i = at_, k = 0;
        auto put = [&](char c) {
            if (c == '\0' || k + 1 >= size) return false;
            out[k++] = c;
            return true;
        };
        if (i < n_ && t_[i] == '"') {
            for (++i;; ++i) {
                if (i >= n_) return false;
                if (t_[i] == '"') {
                    if (i + 1 >= n_ || t_[i + 1] != '"') break;
                    ++i;
                }
                if (!put(t_[i])) return false;
            }
            ++i;
        } else {
            while (i < n_ && (is_word_char(i) || t_[i] == '$' || t_[i] == '#' || t_[i] == '@' ||
                              static_cast<unsigned char>(t_[i]) >= 0x80))
                if (!put(t_[i++])) return false;
        }
        if (k == 0) return false;
        out[k] = '\0';
        at_ = i;
        return true;
    }

private:
    const char* t_;
    size_t n_;
    size_t at_ = 0;
};
