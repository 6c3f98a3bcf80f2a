// Reading a reload script for the runner (scriptrun_script.h): the split at
// "go" lines by the tools' own reading rules (vostras/unload/
// reload_script_scan.h) and a small scanner of words, names and literals
// for the two statements the runner carries out itself.
#include "outside/scriptrun/scriptrun_script.h"

#include <cctype>

#include "vostras/unload/reload_script_scan.h"

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#' || c == '@'; }

// Words, names and literals of one statement, white space and "--"
// comments between them skipped; names and literals by character of the
// script's charset, literals under the backslash rule in force.
class Scanner {
public:
    Scanner(std::string_view text, const char* charset, bool backslash) : t_(text), backslash_(backslash) {
        CharLengthsForLabel(&lengths_, charset);
    }

    void skip() {
        for (;;) {
            while (at_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[at_])) != 0) ++at_;
            if (t_.substr(at_, 2) != "--") return;
            while (at_ < t_.size() && t_[at_] != '\n') ++at_;
        }
    }
    bool done() {
        skip();
        return at_ >= t_.size();
    }
    // The next word when it is `w` (any case).
    bool word(const char* w) {
        skip();
        size_t i = at_, k = 0;
        for (; w[k] != '\0'; ++i, ++k)
            if (i >= t_.size() || std::tolower(static_cast<unsigned char>(t_[i])) != w[k]) return false;
        if (i < t_.size() && word_char(t_[i])) return false;
        at_ = i;
        return true;
    }
    bool symbol(char c) {
        skip();
        if (at_ >= t_.size() || t_[at_] != c) return false;
        ++at_;
        return true;
    }
    // A name: in double quotes (inner ones doubled) or a plain word.
    bool name(std::string* out) {
        skip();
        out->clear();
        if (at_ < t_.size() && t_[at_] == '"') {
            for (size_t i = at_ + 1; i < t_.size();) {
                if (t_[i] != '"') {
                    const size_t n = reload_script::CharacterAt(t_.data(), i, t_.size(), &lengths_);
                    out->append(t_.data() + i, n);
                    i += n;
                } else if (i + 1 < t_.size() && t_[i + 1] == '"') {
                    out->push_back('"');
                    i += 2;
                } else {
                    at_ = i + 1;
                    return true;
                }
            }
            return false;
        }
        while (at_ < t_.size() && word_char(t_[at_])) out->push_back(t_[at_++]);
        return !out->empty();
    }
    bool literal(std::string* out) {
        skip();
        out->clear();
        return reload_script::ReadScriptLiteral(t_.data(), t_.size(), &at_, &lengths_, escapes(),
                                                [&](char c) { out->push_back(c); });
    }

private:
    reload_script::Escapes escapes() const {
        return backslash_ ? reload_script::Escapes::on : reload_script::Escapes::off;
    }
    std::string_view t_;
    size_t at_ = 0;
    bool backslash_;
    CharLengths lengths_{};
};

}  // namespace

std::string ScriptCharset(std::string_view script) {
    return reload_script::StatedCharset<std::string>(script.data(), script.size());
}

std::vector<ScriptStatement> SplitScript(std::string_view script, const char* charset) {
    // The tools' own reader splits a script by these same rules.
    using reload_script::Part;
    struct Sink {
        const reload_script::TextSource& in;
        ScriptStatement current;
        void put(char byte, Part part) {
            // The line a failure names is that of the statement's first
            // byte of code, past the comments before it.
            if (current.line == 0 && part != Part::comment && !reload_script::IsScriptBlank(byte))
                current.line = in.line();
            current.text.push_back(byte);
            current.code.push_back(part == Part::comment ? ' ' : byte);
        }
    };
    std::vector<ScriptStatement> out;
    reload_script::TextSource in(script.data(), script.size());
    Sink sink{in, {}};
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    // The statements run in order, so each is read under the backslash
    // rule the ones before it leave in force on the server.
    reload_script::EscapesInForce escapes;
    for (;;) {
        const reload_script::Escapes rule = escapes.rule();
        reload_script::StatementScan<reload_script::TextSource, Sink> scan(in, sink, &lengths, rule);
        const reload_script::ScanEnd end = scan.next();
        if (!end.any) break;
        sink.current.backslash = rule == reload_script::Escapes::on;
        escapes.ran(sink.current.text.data(), sink.current.text.size());
        // Comments alone make no statement.
        if (sink.current.line != 0) out.push_back(std::move(sink.current));
        sink.current = ScriptStatement{};
        if (!end.go) break;
    }
    return out;
}

bool ReadSqlLiteral(std::string_view text, size_t* at, std::string* value, const char* charset, bool backslash) {
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    value->clear();
    return reload_script::ReadScriptLiteral(text.data(), text.size(), at, &lengths,
                                            backslash ? reload_script::Escapes::on : reload_script::Escapes::off,
                                            [&](char c) { value->push_back(c); });
}

std::string QuotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

std::string InputStatement::target() const {
    return owner.empty() ? QuotedName(table) : QuotedName(owner) + "." + QuotedName(table);
}

StatementKind KindOfStatement(std::string_view text) {
    Scanner s(text, "", true);
    if (s.word("input")) return StatementKind::input;
    if (s.word("connect")) return StatementKind::connect;
    return StatementKind::plain;
}

bool ParseInput(std::string_view text, InputStatement* out, std::string* error, const char* charset,
                bool backslash) {
    Scanner s(text, charset, backslash);
    *out = InputStatement{};
    std::string first, second;
    if (!s.word("input") || !s.word("into") || !s.name(&first)) {
        *error = "INPUT INTO must name a table";
        return false;
    }
    if (s.symbol('.')) {
        if (!s.name(&second)) {
            *error = "INPUT INTO names no table after its owner";
            return false;
        }
        out->owner = first;
        out->table = second;
    } else {
        out->table = first;
    }
    if (!s.word("from") || !s.literal(&out->file)) {
        *error = "INPUT needs FROM and the data file as a literal";
        return false;
    }
    bool ascii = false;
    while (!s.done()) {
        std::string escape;
        if (s.word("format")) {
            if (!s.word("ascii")) {
                *error = "INPUT reads only FORMAT ASCII";
                return false;
            }
            ascii = true;
        } else if (s.word("escape")) {
            if (!s.word("character") || !s.literal(&escape) || escape.size() != 1) {
                *error = "ESCAPE CHARACTER takes one character in a literal";
                return false;
            }
            out->escape = escape[0];
        } else if (s.word("by")) {
            if (!s.word("order")) {
                *error = "INPUT reads only BY ORDER";
                return false;
            }
        } else {
            *error = "INPUT has a clause the runner does not know";
            return false;
        }
    }
    if (!ascii) {
        *error = "INPUT without FORMAT ASCII";
        return false;
    }
    return true;
}

bool ParseConnectUsing(std::string_view text, std::string* connection, std::string* error, const char* charset,
                       bool backslash) {
    Scanner s(text, charset, backslash);
    if (!s.word("connect") || !s.word("using") || !s.literal(connection) || !s.done()) {
        *error = "the runner takes CONNECT only as CONNECT USING and a connection string in a literal";
        return false;
    }
    return true;
}
