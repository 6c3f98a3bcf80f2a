// What each byte of a script's statements belongs to, as the reload-script
// readers split them and as the stand-in server's token reader sees each
// statement: a script reloads as written only where the two agree. One
// letter a byte: c plain text, C comment, L literal, N quoted name. Both
// read by character of the charset the label names.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "outside/engine/engine_dialect_reader.h"
#include "outside/engine/engine_literal_rule.h"
#include "vostras/unload/reload_script_scan.h"

namespace script_parts {

// A blank is plain text whether or not it ends a comment.
inline char seen(char byte, reload_script::Part part) {
    if (part == reload_script::Part::comment && reload_script::IsScriptBlank(static_cast<unsigned char>(byte)))
        part = reload_script::Part::code;
    return "cCLN"[static_cast<int>(part)];
}

struct Statement {
    std::string text;
    std::string parts;
    // The backslash rule it was read under.
    reload_script::Escapes escapes = reload_script::Escapes::on;
};

// The statements of a script as the readers give them, each under the
// backslash rule the statements before it set.
inline std::vector<Statement> reader_statements(const char* script, size_t size, const char* charset) {
    struct Sink {
        Statement current;
        void put(char byte, reload_script::Part part) {
            current.text.push_back(byte);
            current.parts.push_back(seen(byte, part));
        }
    };
    reload_script::TextSource in(script, size);
    Sink sink;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    reload_script::EscapesInForce escapes;
    std::vector<Statement> out;
    for (;;) {
        sink.current.escapes = escapes.rule();
        reload_script::StatementScan<reload_script::TextSource, Sink> scan(in, sink, &lengths, escapes.rule());
        const reload_script::ScanEnd end = scan.next();
        if (!end.any) break;
        escapes.ran(sink.current.text.data(), sink.current.text.size());
        out.push_back(std::move(sink.current));
        sink.current = Statement{};
        if (!end.go) break;
    }
    return out;
}

// One statement as the server's token reader sees it on a connection of
// the charset with the backslash rule.
inline std::string server_parts(const std::string& text, const char* charset,
                                reload_script::Escapes escapes = reload_script::Escapes::on) {
    const c_engine_literal_scope scope(charset);
    std::string out;
    engine_dialect::c_reader r(text.data(), text.size(), escapes == reload_script::Escapes::on);
    while (!r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        reload_script::Part part = reload_script::Part::code;
        if (c == '\'') part = reload_script::Part::literal;
        else if (c == '"' || c == '`' || c == '[') part = reload_script::Part::name;
        else if (r.comment()) part = reload_script::Part::comment;
        for (size_t i = 0; i < k; ++i) out.push_back(seen(text[r.at() + i], part));
        r.skip(k);
    }
    return out;
}

}  // namespace script_parts
