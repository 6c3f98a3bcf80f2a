// How a reload script is split into statements, in one place for all that
// read a script or must know how it will be read: the rebuild's statement
// reader (reload_execute.h), the script runner zrv_scriptrun
// (outside/scriptrun), the writers' guard that a catalogue text comes
// back as the one statement it was written as (unload_script_guard.h), and
// the owner's insertion into a definition (unload_text.h), which must find
// the created object's name where the readers see code.
//
// A statement ends at a "go" line: "g" as the first byte of a line, "o",
// then CR or LF; the rest of that line goes with it. Nothing inside these
// ends a statement, and each is kept in it as it stands:
//   - a literal in apostrophes, where a doubled apostrophe stays inside,
//     and a backslash before any byte while the connection's backslash
//     rule (Escape_character) is On (the server's literals);
//   - a name in double quotes or back quotes (the quote doubled inside),
//     or in brackets (up to the first "]");
//   - a line comment from "--", "//" or "%" through its line feed;
//   - a block comment from "/*" to its "*/", nested ones counted.
// Bytes are read by character of the script's charset (utils/ut_charlen.h,
// the rule the writers write by): a double-byte character whose later byte
// equals a quote, a backslash, a bracket or a comment's "*" is one
// character of whatever part it is in, as the server reads it.
// The stand-in server reads its statements by the same rules.
//
// Header only: the script runner is built outside the tools library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/ut_charlen.h"

namespace reload_script {

// The settings of the backslash rule a script writes: the rule its own
// texts are written for (at its start, after each CONNECT, and after a
// text written for Off), and the rule Off, right before such a text.
constexpr char kRuleOnStatement[] = "SET TEMPORARY OPTION Escape_character = 'On'\ngo\n";
constexpr char kRuleOffStatement[] = "SET TEMPORARY OPTION Escape_character = 'Off'\ngo\n";

// The line among a script's opening comments (the "--" lines before its
// first statement) that states the charset the script is written in: this,
// the charset's label, a line feed. Every reader reads by it and runs the
// script on a connection in that charset, or not at all.
constexpr char kCharsetLine[] = "-- Character set: ";

// The label a script states (kCharsetLine), or empty when it states none:
// the opening comment lines are read up to the first other line.
template <class Text>
Text StatedCharset(const char* script, size_t length) {
    constexpr size_t prefix = sizeof kCharsetLine - 1;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && script[end] != '\n') ++end;
        size_t line = end;
        if (line > at && script[line - 1] == '\r') --line;
        size_t first = at;
        while (first < line && (script[first] == ' ' || script[first] == '\t')) ++first;
        if (first < line) {
            if (line - first < 2 || script[first] != '-' || script[first + 1] != '-') break;
            if (line - first > prefix && std::memcmp(script + first, kCharsetLine, prefix) == 0) {
                size_t a = first + prefix, b = line;
                while (b > a && (script[b - 1] == ' ' || script[b - 1] == '\t')) --b;
                return Text(script + a, b - a);
            }
        }
        at = end + 1;
    }
    return Text();
}

// What a byte of a statement belongs to.
enum class Part : unsigned char { code, comment, literal, name };

// The backslash rule a script's literals are read under: the server's
// option Escape_character of the connection that runs the statement.
enum class Escapes : unsigned char { on, off };

// What the source ended inside of.
enum class Open : unsigned char { nothing, line_comment, block_comment, literal, name };

struct ScanEnd {
    bool go;    // a "go" line ended the statement; else the source ended
    bool any;   // the statement holds at least one byte
    Open open;  // when the source ended: what was still open
};

inline bool IsScriptBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The reading of one statement. Source: int peek() and int take() (-1 at
// the end), int column() (bytes taken since the last line feed, so 1 just
// after the first byte of a line). Sink: void put(char byte, Part part).
// Lengths: the script charset's characters (null: one byte each).
template <class Source, class Sink>
class StatementScan {
public:
    StatementScan(Source& in, Sink& out, const CharLengths* lengths, Escapes escapes = Escapes::on)
        : in_(in), out_(out), lengths_(lengths), backslash_(escapes == Escapes::on) {}

    // Blanks before the statement are skipped; an empty statement between
    // two "go" lines is none and the reading goes on.
    ScanEnd next() {
        skipBlanks();
        bool any = false;
        for (;;) {
            const int c = in_.take();
            if (c < 0) return {false, any, Open::nothing};
            if (c == 'g' && in_.column() == 1 && in_.peek() == 'o') {
                (void)in_.take();
                const int after = in_.peek();
                if (after == '\r' || after == '\n') {
                    skipLine();
                    if (any) return {true, true, Open::nothing};
                    skipBlanks();
                    continue;
                }
                put('g', Part::code);
                put('o', Part::code);
                any = true;
                continue;
            }
            any = true;
            if (((c == '-' || c == '/') && in_.peek() == c) || c == '%') {
                put(c, Part::comment);
                if (!copyLine()) return {false, true, Open::line_comment};
                continue;
            }
            if (c == '/' && in_.peek() == '*') {
                put(c, Part::comment);
                put(in_.take(), Part::comment);
                if (!copyBlockComment()) return {false, true, Open::block_comment};
                continue;
            }
            if (c == '\'') {
                put(c, Part::literal);
                if (!copyQuoted('\'', true, backslash_, Part::literal)) return {false, true, Open::literal};
                continue;
            }
            if (c == '"' || c == '`' || c == '[') {
                put(c, Part::name);
                const bool closed = c == '[' ? copyQuoted(']', false, false, Part::name)
                                             : copyQuoted(static_cast<char>(c), true, false, Part::name);
                if (!closed) return {false, true, Open::name};
                continue;
            }
            putCharacter(c, Part::code);
        }
    }

private:
    void put(int c, Part part) { out_.put(static_cast<char>(c), part); }
    // The character that c begins, its later bytes taken with it.
    void putCharacter(int c, Part part) {
        put(c, part);
        if (lengths_ == nullptr) return;
        for (int more = lengths_->length[c] - 1; more > 0 && IsLaterCharacterByte(in_.peek()); --more)
            put(in_.take(), part);
    }

    void skipBlanks() {
        while (IsScriptBlank(in_.peek())) (void)in_.take();
    }
    void skipLine() {
        for (int c = in_.take(); c >= 0 && c != '\n'; c = in_.take()) {
        }
    }
    // Through the line feed; false when the source ends first.
    bool copyLine() {
        for (int c = in_.take(); c >= 0; c = in_.take()) {
            put(c, Part::comment);
            if (c == '\n') return true;
        }
        return false;
    }
    // After its "/*": through the "*/" that closes it.
    bool copyBlockComment() {
        for (int level = 1; level > 0;) {
            const int c = in_.take();
            if (c < 0) return false;
            putCharacter(c, Part::comment);
            if (c == '/' && in_.peek() == '*') {
                put(in_.take(), Part::comment);
                ++level;
            } else if (c == '*' && in_.peek() == '/') {
                put(in_.take(), Part::comment);
                --level;
            }
        }
        return true;
    }
    // After its opening quote: through the closing one.
    bool copyQuoted(char close, bool doubled, bool backslash, Part part) {
        for (int c = in_.take(); c >= 0; c = in_.take()) {
            putCharacter(c, part);
            if (backslash && c == '\\') {
                const int escaped = in_.take();
                if (escaped < 0) return false;
                putCharacter(escaped, part);
                continue;
            }
            if (c != static_cast<unsigned char>(close)) continue;
            if (!doubled || in_.peek() != static_cast<unsigned char>(close)) return true;
            put(in_.take(), part);
        }
        return false;
    }

    Source& in_;
    Sink& out_;
    const CharLengths* lengths_;
    bool backslash_;
};

// The bytes of the character at text[i] (i below length) by the lengths
// (null: one byte each): the whole character when all its later bytes are
// there and each may follow a lead byte, else the one byte.
inline size_t CharacterAt(const char* text, size_t i, size_t length, const CharLengths* lengths) {
    if (lengths == nullptr) return 1;
    const size_t n = lengths->length[static_cast<unsigned char>(text[i])];
    if (n > length - i) return 1;
    for (size_t k = 1; k < n; ++k)
        if (!IsLaterCharacterByte(static_cast<unsigned char>(text[i + k]))) return 1;
    return n;
}

// The value of the string literal whose opening apostrophe is text[*at],
// as the server reads it: a doubled apostrophe is one; while the backslash
// rule is On, a backslash before \, ', n, t, r or x and two hexadecimal
// digits is that character, before anything else it stands as it is; a
// character of the script's charset is taken whole, so a later byte that
// equals a quote or a backslash is neither. Each byte of the value goes
// to put(char). *at moves past the literal. False when there is none at
// *at or it does not end.
template <class Put>
bool ReadScriptLiteral(const char* text, size_t length, size_t* at, const CharLengths* lengths, Escapes escapes,
                       Put&& put) {
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    size_t i = *at;
    if (i >= length || text[i] != '\'') return false;
    for (++i; i < length;) {
        const char c = text[i];
        if (c == '\'') {
            if (i + 1 < length && text[i + 1] == '\'') {
                put('\'');
                i += 2;
                continue;
            }
            *at = i + 1;
            return true;
        }
        if (c == '\\' && escapes == Escapes::on && i + 1 < length) {
            const char e = text[i + 1];
            if (e == 'x' && i + 3 < length && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
                put(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
                i += 4;
                continue;
            }
            const char plain = e == '\\' || e == '\'' ? e : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : 0;
            if (plain != 0) {
                put(plain);
                i += 2;
                continue;
            }
        }
        for (size_t n = CharacterAt(text, i, length, lengths); n > 0; --n) put(text[i++]);
    }
    return false;
}

// The backslash rule in force on the connection a script runs on, followed
// statement by statement as the server follows the option: a temporary
// setting, else PUBLIC's, else On (a new database's). The script sets it
// with "SET TEMPORARY OPTION Escape_character = 'Off'" around a text that
// reads back under Off only; a CONNECT ends the temporary setting.
class EscapesInForce {
public:
    Escapes rule() const { return temporary_ >= 0 ? Escapes(temporary_) : permanent_ >= 0 ? Escapes(permanent_) : Escapes::on; }

    // A statement was sent (its text as the script holds it).
    void ran(const char* text, size_t length) {
        Words w{text, length};
        if (w.word("connect")) {
            temporary_ = -1;
            return;
        }
        if (!w.word("set")) return;
        const bool temporary = w.word("temporary");
        if (!w.word("option")) return;
        bool is_public = true;
        // An owner: the option of PUBLIC, of a user, or (none) the user's own.
        Words owner = w;
        if (owner.name() && owner.symbol('.')) {
            Words o = w;
            is_public = o.word("public") || o.word("\"public\"");
            w = owner;
        }
        if (!(w.word("escape_character") || w.word("\"escape_character\"")) || !w.symbol('=')) return;
        // The server keeps what it is given and reads "Off" alone as off.
        const bool off = w.word("'off'") || w.word("off");
        if (!off && !(w.word("'on'") || w.word("on"))) return;
        if (!w.end()) return;
        const signed char value = static_cast<signed char>(off ? Escapes::off : Escapes::on);
        if (temporary)
            temporary_ = value;
        else if (is_public)
            permanent_ = value;
    }

private:
    // Words of a statement, blanks and comments between them skipped.
    struct Words {
        const char* p;
        size_t n;
        size_t at = 0;
        void skip() {
            for (;;) {
                while (at < n && IsScriptBlank(static_cast<unsigned char>(p[at]))) ++at;
                if (at + 1 < n && ((p[at] == '-' && p[at + 1] == '-') || (p[at] == '/' && p[at + 1] == '/'))) {
                    while (at < n && p[at] != '\n') ++at;
                } else if (at < n && p[at] == '%') {
                    while (at < n && p[at] != '\n') ++at;
                } else {
                    return;
                }
            }
        }
        static bool word_byte(char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '$' || c == '#' || c == '@' || static_cast<unsigned char>(c) >= 0x80;
        }
        // The next token is `w` in any case (a quoted `w` only as written).
        bool word(const char* w) {
            skip();
            size_t i = at;
            for (const char* k = w; *k != '\0'; ++k, ++i) {
                if (i >= n) return false;
                char c = p[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != *k) return false;
            }
            if (word_byte(w[0]) && i < n && word_byte(p[i])) return false;
            at = i;
            return true;
        }
        bool symbol(char c) {
            skip();
            if (at >= n || p[at] != c) return false;
            ++at;
            return true;
        }
        // A plain or double-quoted name.
        bool name() {
            skip();
            if (at < n && p[at] == '"') {
                for (size_t i = at + 1; i < n; ++i) {
                    if (p[i] != '"') continue;
                    if (i + 1 < n && p[i + 1] == '"') {
                        ++i;
                        continue;
                    }
                    at = i + 1;
                    return true;
                }
                return false;
            }
            const size_t from = at;
            while (at < n && word_byte(p[at])) ++at;
            return at > from;
        }
        bool end() {
            while (symbol(';')) {
            }
            skip();
            return at >= n;
        }
    };
    signed char temporary_ = -1;
    signed char permanent_ = -1;
};

// A source over bytes in memory, counting lines (from 1) and columns.
class TextSource {
public:
    TextSource(const char* bytes, size_t length) : p_(bytes), n_(length) {}
    int peek() const { return at_ < n_ ? static_cast<unsigned char>(p_[at_]) : -1; }
    int take() {
        if (at_ >= n_) return -1;
        const int c = static_cast<unsigned char>(p_[at_++]);
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        return c;
    }
    int column() const { return column_; }
    size_t line() const { return line_; }
    size_t at() const { return at_; }

private:
    const char* p_;
    size_t n_;
    size_t at_ = 0;
    size_t line_ = 1;
    int column_ = 0;
};

// Where the first string literal of a statement begins (its opening
// apostrophe), the statement read as every reader reads it (so a quote in
// a comment or a name, or a character's later byte, is none); the length
// when it holds none.
inline size_t FirstLiteralAt(const char* text, size_t length, const CharLengths* lengths, Escapes escapes) {
    struct Sink {
        const TextSource& in;
        size_t found;
        void put(char, Part part) {
            if (part == Part::literal && found == SIZE_MAX) found = in.at() - 1;
        }
    };
    TextSource in(text, length);
    Sink sink{in, SIZE_MAX};
    (void)StatementScan<TextSource, Sink>(in, sink, lengths, escapes).next();
    return sink.found == SIZE_MAX ? length : sink.found;
}

}  // namespace reload_script
