// Fuzz target for the rebuild's statement reader over section files (files
// on disk that anything may have changed). Input: one byte whose low 6 bits
// give the read buffer's size less one and whose high 2 the charset the
// file is written in (a single-byte one, cp932, cp936, big5hk), then the
// file. The statements must
// not depend on the buffer's size, each must be non-empty and begin with no
// white space, and joined they must be the file less its terminator lines
// ("go" at the start of a line, then CR or LF, through the line's end) and
// the white space before each statement. The script runner must split the
// file into the same statements, less those of comments alone, and read
// the literals of the statements it carries out itself by character, under
// the rule each runs under (a literal read ends at an apostrophe); the
// charset a script states is one line's text. And the writers' guard must
// keep its word against the reader: the file as a definition that the
// guard passes comes back, written between two statements, as exactly
// itself; as a text inside a statement that the guard passes, it leaves
// the statement whole; each under the backslash rule the guard names, set
// right before it as the writers set it, and read by readers that follow
// the script's settings of the rule.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_file.h"
#include "fuzz/tool_fuzz.h"
#include "outside/scriptrun/scriptrun_script.h"
#include "utils/ut_str.h"
#include "vostras/unload/reload_execute.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_script_guard.h"

namespace reload_statements_fuzz {

using tool_fuzz::fail;

namespace {

int ignore(const char*) { return 1; }

std::vector<std::string> read_all(const std::string& path, size_t size, const char* charset) {
    static UnloadParms parms{};
    static UnloadContext context{};
    parms.error_callback = ignore;
    parms.message_callback = ignore;
    context.parms = &parms;
    ut_str_copy(context.scriptCharset, sizeof context.scriptCharset, charset, nullptr, nullptr);
    std::vector<char> buffer(size);
    StatementReader reader(&context, buffer.data(), size);
    if (reader.open(path.c_str()) != 1) fail();
    GrowBuffer statement{};
    std::vector<std::string> out;
    reload_script::EscapesInForce escapes;
    while (reader.next(&statement, escapes.rule()) == 1) {
        if (statement.length <= 0 || statement.data[statement.length] != '\0') fail();
        out.emplace_back(statement.data, (size_t)statement.length);
        escapes.ran(statement.data, (size_t)statement.length);
    }
    if (reader.failed()) fail();
    statement.release();
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A terminator line at `at`: its length through its line feed (or the end).
size_t go_line(const std::string& s, size_t at) {
    if (at != 0 && s[at - 1] != '\n') return 0;
    if (s.compare(at, 2, "go") != 0 || at + 2 >= s.size() || (s[at + 2] != '\r' && s[at + 2] != '\n')) return 0;
    const size_t end = s.find('\n', at + 2);
    return end == std::string::npos ? s.size() - at : end + 1 - at;
}

// Blanks and terminator lines from `at` on.
size_t skip_gaps(const std::string& s, size_t at) {
    for (;;) {
        while (at < s.size() && blank(s[at])) ++at;
        const size_t n = at < s.size() ? go_line(s, at) : 0;
        if (n == 0) return at;
        at += n;
    }
}

// Whether each statement of the file holds a byte that is neither blank
// nor comment.
std::vector<bool> has_code(const std::string& file, const char* charset) {
    struct Sink {
        bool code = false;
        std::string text;
        void put(char byte, reload_script::Part part) {
            text.push_back(byte);
            if (part != reload_script::Part::comment && !reload_script::IsScriptBlank(static_cast<unsigned char>(byte)))
                code = true;
        }
    };
    reload_script::TextSource in(file.data(), file.size());
    Sink sink;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    std::vector<bool> out;
    reload_script::EscapesInForce escapes;
    for (;;) {
        reload_script::StatementScan<reload_script::TextSource, Sink> scan(in, sink, &lengths, escapes.rule());
        const reload_script::ScanEnd end = scan.next();
        if (!end.any) break;
        out.push_back(sink.code);
        escapes.ran(sink.text.data(), sink.text.size());
        sink = Sink{};
        if (!end.go) break;
    }
    return out;
}

// The text written as a file through the reader.
std::vector<std::string> read_text(const std::string& path, const std::string& text, size_t size,
                                   const char* charset) {
    fuzz_file::write(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return read_all(path, size, charset);
}

}  // namespace

ZRV_FUZZ_ENTRY(reload_statements)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t buffer_size = (data[0] & 63u) + 1;
    static const char* const kCharsets[] = {"windows-1252", "cp932", "cp936", "big5hk"};
    const char* const charset = kCharsets[data[0] >> 6];
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string& path = fuzz_file::path("reload_statements", "section.sql");
    fuzz_file::write(path, data + 1, size - 1);
    const std::vector<std::string> small = read_all(path, buffer_size, charset);
    if (read_all(path, kReloadReadBufferSize, charset) != small) fail();
    size_t at = 0;
    for (const std::string& s : small) {
        if (s.empty() || blank(s[0])) fail();
        at = skip_gaps(file, at);
        if (file.compare(at, s.size(), s) != 0) fail();
        at += s.size();
        // A statement ends at a terminator line or at the end of the file.
        if (at < file.size() && go_line(file, at) == 0) fail();
    }
    if (skip_gaps(file, at) != file.size()) fail();

    // The runner's statements are the reader's that hold code.
    const std::vector<bool> code = has_code(file, charset);
    if (code.size() != small.size()) fail();
    std::vector<std::string> kept;
    for (size_t i = 0; i < small.size(); ++i)
        if (code[i]) kept.push_back(small[i]);
    std::vector<std::string> runner;
    for (const ScriptStatement& s : SplitScript(file, charset)) {
        runner.push_back(s.text);
        // The runner's own statements read by character, under the rule the
        // statement runs under; what a literal gives ends at its quote.
        InputStatement in;
        std::string value, why;
        (void)ParseInput(s.code, &in, &why, charset, s.backslash);
        (void)ParseConnectUsing(s.code, &value, &why, charset, s.backslash);
        CharLengths lengths;
        CharLengthsForLabel(&lengths, charset);
        const reload_script::Escapes rule = s.backslash ? reload_script::Escapes::on : reload_script::Escapes::off;
        size_t at = reload_script::FirstLiteralAt(s.text.data(), s.text.size(), &lengths, rule);
        if (at < s.text.size()) {
            if (s.text[at] != '\'') fail();
            const size_t from = at;
            if (reload_script::ReadScriptLiteral(s.text.data(), s.text.size(), &at, &lengths, rule, [](char) {}) &&
                (at <= from + 1 || s.text[at - 1] != '\''))
                fail();
        }
    }
    if (runner != kept) fail();
    // The charset a script states is what its opening comments say.
    const std::string stated = ScriptCharset(file);
    if (stated.find('\n') != std::string::npos) fail();

    // The guard's verdicts, taken at their word, under the rule it names,
    // set right before the text as the writers set it (a text both rules
    // read alike under either: On here).
    static const std::string off = reload_script::kRuleOffStatement;
    static const std::string on = reload_script::kRuleOnStatement;
    const auto framed = [&](ReadBackRule rule, const std::string& statement, std::vector<std::string>* expected) {
        *expected = {"SELECT 0\n"};
        const bool set_on = rule == ReadBackRule::on || rule == ReadBackRule::alike;
        if (rule == ReadBackRule::off) expected->push_back(off.substr(0, off.size() - 3));
        if (set_on) expected->push_back(on.substr(0, on.size() - 3));
        expected->push_back(statement);
        if (rule == ReadBackRule::off) expected->push_back(on.substr(0, on.size() - 3));
        expected->push_back("SELECT 2\n");
        return rule == ReadBackRule::off ? off : set_on ? on : std::string();
    };
    std::vector<std::string> expected;
    const ReadBackRule definition = DefinitionReadBack(file.data(), file.size(), charset);
    if (definition != ReadBackRule::none) {
        const size_t first = file.find_first_not_of(" \t\n\r\f\v");
        const std::string before = framed(definition, file.substr(first) + "\n", &expected);
        const std::string after = definition == ReadBackRule::off ? on : std::string();
        if (read_text(path, "SELECT 0\ngo\n" + before + "\n" + file + "\ngo\n" + after + "SELECT 2\ngo\n",
                      buffer_size, charset) != expected)
            fail();
    }
    const ReadBackRule fragment = FragmentReadBack(file.data(), file.size(), charset);
    if (fragment != ReadBackRule::none) {
        const std::string before = framed(fragment, "SELECT x " + file + " y\n", &expected);
        const std::string after = fragment == ReadBackRule::off ? on : std::string();
        if (read_text(path, "SELECT 0\ngo\n" + before + "SELECT x " + file + " y\ngo\n" + after + "SELECT 2\ngo\n",
                      buffer_size, charset) != expected)
            fail();
    }
    return 0;
}

}  // namespace reload_statements_fuzz
