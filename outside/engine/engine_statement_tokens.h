// The token walk of the statements the stand-in keeps as definitions
// (stored procedures, views, triggers, events and the other code objects):
// the tokens of one text without its blanks and comments, with names plain
// or quoted and [owner.]name pairs. Built on the dialect's token reader; it
// never reads past the length given.
#pragma once
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_dialect_reader.h"
#include "utils/ut_str.h"

struct a_engine_token {
    size_t at;
    size_t n;
    char kind;  // 'w' word, 'q' quoted text, 'i' quoted name, 'p' another character
};

// The tokens of a text without its blanks and comments.
inline std::vector<a_engine_token> engine_tokens_of(const char* text, size_t length) {
    std::vector<a_engine_token> out;
    engine_dialect::c_reader r(text, length, true);
    while (!r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        char kind = 'p';
        if (engine_dialect::word_char(c)) kind = 'w';
        else if (c == '\'') kind = 'q';
        else if (c == '"' || c == '`' || c == '[') kind = 'i';
        else if (isspace(static_cast<unsigned char>(c)) || r.comment()) kind = 'b';
        if (kind != 'b') out.push_back({r.at(), k, kind});
        r.skip(k);
    }
    return out;
}

// Whether every quoted text, quoted name and block comment of the text
// ends inside it: a statement whose literal the text ends in means another
// statement than the one its words seem to make.
inline bool engine_text_closed(const char* text, size_t length) {
    engine_dialect::c_reader r(text, length, true);
    while (!r.end()) {
        if (!r.token_closed()) return false;
        r.skip(r.token());
    }
    return true;
}

// Where the text's first word starts and how long it is, past blanks and
// comments of either kind; false when the text starts with no word.
inline bool engine_first_word(const char* text, size_t length, size_t* at, size_t* n) {
    engine_dialect::c_reader r(text, length, true);
    while (!r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        if (engine_dialect::word_char(c)) {
            *at = r.at();
            *n = k;
            return true;
        }
        if (!r.comment() && !isspace(static_cast<unsigned char>(c))) return false;
        r.skip(k);
    }
    return false;
}

class c_engine_tokens {
public:
    c_engine_tokens(const char* text, size_t length)
        : t_(text), n_(length), list_(engine_tokens_of(text, length)) {}
    bool done() const { return i_ >= list_.size(); }
    const a_engine_token& tok() const { return list_[i_]; }
    bool word(const char* w) const {
        return !done() && tok().kind == 'w' && strlen(w) == tok().n && ut_strnicmp(t_ + tok().at, w, tok().n) == 0;
    }
    // The word, moving past it when it is there.
    bool take(const char* w) {
        if (!word(w)) return false;
        next();
        return true;
    }
    bool symbol(char c) const { return !done() && tok().kind == 'p' && t_[tok().at] == c; }
    void next() { ++i_; }
    size_t index() const { return i_; }
    void seek(size_t i) { i_ = i; }
    const a_engine_token& at(size_t i) const { return list_[i]; }
    size_t count() const { return list_.size(); }
    const char* text() const { return t_; }
    size_t length() const { return n_; }
    // Where the current token starts in the text (the text's length at the end).
    size_t offset() const { return done() ? n_ : tok().at; }

    // A name: a word, or a quoted one ("" inside is one ").
    bool name(std::string* out) {
        out->clear();
        if (done()) return false;
        const a_engine_token& k = tok();
        if (k.kind == 'w') {
            out->assign(t_ + k.at, k.n);
        } else if (k.kind == 'i' && t_[k.at] == '"' && k.n >= 2 && t_[k.at + k.n - 1] == '"') {
            for (size_t j = k.at + 1; j + 1 < k.at + k.n; ++j) {
                if (t_[j] == '"') ++j;
                out->push_back(t_[j]);
            }
        } else {
            return false;
        }
        next();
        return !out->empty();
    }
    // [owner.]name
    bool qualified(std::string* owner, std::string* name) {
        if (!this->name(name)) return false;
        owner->clear();
        if (!symbol('.')) return true;
        next();
        *owner = *name;
        return this->name(name);
    }
    // Only ';' left.
    bool only_end() {
        while (symbol(';')) next();
        return done();
    }
    // The text from the current token to the end, without the ';'s and
    // blanks that end it.
    std::string rest() const {
        size_t end = list_.size();
        while (end > i_ && list_[end - 1].kind == 'p' && t_[list_[end - 1].at] == ';') --end;
        if (end <= i_) return std::string();
        const a_engine_token& last = list_[end - 1];
        return std::string(t_ + list_[i_].at, last.at + last.n - list_[i_].at);
    }

private:
    const char* t_;
    size_t n_;
    std::vector<a_engine_token> list_;
    size_t i_ = 0;
};
