// The writers' guard over catalogue texts, without a server: definitions
// that come back from the script as the one statement they are written as,
// and those a reader would cut or split (a "go" line outside quotes, a
// literal, name or comment left open, a NUL); texts inside a statement that
// leave it as they found it, and those that would not (a line comment that
// would hide the rest of the line, a "go" line, anything left open). Each
// verdict is checked against the reader itself: a definition the guard
// passes, written between two statements, reads back as exactly itself.
// And a definition with its owner put in as the writer writes it (owners
// that hold every quote and a "go" line) comes back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/script_forms.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_script_guard.h"
#include "vostras/unload/unload_text.h"

namespace script_guard_test {
namespace {

using script_forms::pwned;

struct Case {
    std::string text;
    bool reads_back;
    // The charset the script is written in.
    const char* charset = "";
};

// The statements of a script, as every reader gives them.
std::vector<std::string> statements(const std::string& script, const char* charset = "") {
    struct Sink {
        std::string text;
        void put(char byte, reload_script::Part) { text.push_back(byte); }
    };
    reload_script::TextSource in(script.data(), script.size());
    Sink sink;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    reload_script::StatementScan<reload_script::TextSource, Sink> scan(in, sink, &lengths);
    std::vector<std::string> out;
    for (;;) {
        const reload_script::ScanEnd end = scan.next();
        if (!end.any) break;
        out.push_back(sink.text);
        sink.text.clear();
        if (!end.go) break;
    }
    return out;
}

std::vector<Case> definitions() {
    std::vector<Case> c = {
        {"Create View \"DBA\".v AS SELECT 1", true},
        {"  \n\t Create View v AS SELECT 1", true},
        {"SELECT 1 -- a last comment", true},
        {"SELECT 1\r", true},
        {"SELECT '" + pwned() + "'", true},
        {"SELECT 1 /* a" + pwned() + "/* b */ c */", true},
        {"SELECT 1 AS \"" + pwned() + "\", 2 AS [" + pwned() + "], 3 AS `" + pwned() + "`", true},
        {"SELECT 'it\\'s" + pwned() + "'", true},
        {"SELECT '7 % 3' AS \"%\" -- %", true},
        {"", false},
        {" \n\t\r\n", false},
        {"SELECT 1 AS\ngo\n", false},
        {"SELECT 1\ngo", false},
        {"go\nSELECT 1", false},
        {"SELECT 1 AS\ngo\rx", false},
        {"SELECT 7 % 3, '" + pwned() + "'", false},
        {"SELECT 7 % /*" + pwned() + "*/ 3", false},
        {"SELECT 7 % 3 AS \"" + pwned() + "\"", false},
        {"SELECT 1 /* open", false},
        {"SELECT 1 /* a /* b */", false},
        {"SELECT 'open", false},
        {"SELECT 'a\\'", false},
        {"SELECT \"open", false},
        {"SELECT [open", false},
        {"SELECT `open", false},
        {std::string("SELECT 1\0 AS x", 14), false},
    };
    for (const script_forms::LineEnd& e : script_forms::line_ends()) {
        // Only a line feed ends a line; after CR LF a "go" line stands.
        c.push_back({"SELECT 1 -- c" + pwned(e.bytes) + "\n, 2", e.bytes != "\r\n"});
        c.push_back({"SELECT '" + pwned(e.bytes) + "'", true});
    }
    // In a double-byte charset a character's later byte 0x5C is no
    // backslash, 0x5B no bracket; byte by byte they are.
    const std::string t = script_forms::cp932_text();
    for (const char* charset : {"cp932", "sjis", "cp936", "cp950", "big5hk"}) {
        c.push_back({"SELECT '" + t + "' AS x", true, charset});
        c.push_back({"SELECT '\x95\x5C', '" + pwned() + "'", true, charset});
    }
    c.push_back({"SELECT '" + t + "' AS x", false, "windows-1252"});
    c.push_back({"SELECT '\x95\x5C', '" + pwned() + "'", false, ""});
    c.push_back({"SELECT 1 AS \x81\x5B", true, "cp932"});
    c.push_back({"SELECT 1 AS \x81\x5B", false, ""});
    // A lead byte before a line feed, or at the end, stands alone.
    c.push_back({"SELECT 1 -- \x81", true, "cp932"});
    c.push_back({"SELECT 1 AS \x81", true, "cp932"});
    c.push_back({"SELECT '\x95", false, "cp932"});
    return c;
}

TEST(ScriptGuard, DefinitionsThatComeBackAsWritten) {
    for (const Case& c : definitions()) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(DefinitionReadsBack(c.text.data(), c.text.size(), c.charset), c.reads_back);
        // Between two statements as the writers put it, a text the guard
        // passes is read back whole and alone.
        const std::string script = "SELECT 0\ngo\n\n" + c.text + "\ngo\nSELECT 2\ngo\n";
        const size_t first = c.text.find_first_not_of(" \t\r\n\f\v");
        const std::vector<std::string> expected = {"SELECT 0\n",
                                                   first == std::string::npos ? "" : c.text.substr(first) + "\n",
                                                   "SELECT 2\n"};
        // A NUL is refused for the server's sake: the statement goes to it
        // as a text that would end there.
        if (c.reads_back) {
            EXPECT_EQ(statements(script, c.charset), expected);
        } else if (c.text.find('\0') == std::string::npos) {
            EXPECT_NE(statements(script, c.charset), expected);
        }
    }
}

// A definition with its owner put in, as the writer writes it: the owner
// (a quoted name whatever it holds) goes before the created object's name,
// never into a name, literal or comment, so the text comes back whole.
TEST(ScriptGuard, DefinitionsWithTheirOwnerAsWritten) {
    struct OwnerCase {
        std::string before, after;  // the owner goes between them
    };
    const std::vector<OwnerCase> definitions = {
        {"create view ", "[my view] as select 1"},
        {"create view ", "`my view` as select 1"},
        {"create view ", "\"my view\" as select 1"},
        {"create view ", "[a.b] as select '[' AS `]`"},
        {"/* a /* create view x */ */ create view ", "w as select 1"},
        {"-- it's\ncreate procedure ", "p() begin select 'it\\'s' end"},
        {"select 'it\\'s create view v as x'", ""},
        {"select `create view v` from t", ""},
    };
    const std::vector<std::string> owners = {
        "o", "o]" + pwned(), "o`" + pwned(), "o'" + pwned(), "o\"" + pwned(), "o/*" + pwned(), "o--" + pwned(),
    };
    for (const OwnerCase& d : definitions)
        for (const std::string& owner : owners) {
            const std::string text = d.before + d.after;
            SCOPED_TRACE(::testing::PrintToString(text) + " owner " + ::testing::PrintToString(owner));
            std::string expected = text;
            if (!d.after.empty()) {
                std::string qualifier = "\"";
                for (char c : owner) qualifier += c == '"' ? std::string("\"\"") : std::string(1, c);
                expected = d.before + qualifier + "\"." + d.after;
            }
            UnloadContext context{};
            GrowBuffer written{};
            AppendDefinitionAsWritten(&context, text.data(), text.size(), owner.c_str(), &written);
            const std::string got(written.data, static_cast<size_t>(written.length));
            written.release();
            EXPECT_EQ(got, expected);
            EXPECT_TRUE(DefinitionReadsBack(got.data(), got.size(), ""));
            EXPECT_EQ(statements("\n" + got + "\ngo\n"), std::vector<std::string>{got + "\n"});
        }
    // Without an owner, and past a NUL, the text stays as it is.
    const std::string nul("create view v as\0x", 18);
    for (const char* owner : {static_cast<const char*>(nullptr), "o"}) {
        UnloadContext context{};
        GrowBuffer written{};
        AppendDefinitionAsWritten(&context, nul.data(), nul.size(), owner, &written);
        const std::string got(written.data, static_cast<size_t>(written.length));
        written.release();
        EXPECT_EQ(got, owner == nullptr ? nul : "create view \"o\".v" + nul.substr(13)) << owner;
    }
}

TEST(ScriptGuard, TextsInsideAStatementThatLeaveItWhole) {
    const std::vector<Case> cases = {
        {"a > 0", true},
        {"", true},
        {"'x" + pwned() + "' = a", true},
        {"a /* c" + pwned() + "*/ + 1", true},
        {"[a" + pwned() + "] + `b" + pwned() + "` + \"c" + pwned() + "\"", true},
        {"a\n+ 1", true},
        {"a -- c\n+ 1", true},
        {"a\ng", true},
        {"a\ngo x", true},
        {"'it\\'s' <> a", true},
        {"a -- c", false},
        {"a % 3", false},
        {"a // 3", false},
        // The rest of the line is a comment to the server as well.
        {"a % 3\n= 0", true},
        {"'open", false},
        {"'a\\'", false},
        {"a /* open", false},
        {"\"open", false},
        {"[open", false},
        {"a\ngo\n+ 1", false},
        {"a\ngo", false},
        {"a\ngo\r", false},
        {"a\ngo\r\n+ 1", false},
        {std::string("a\0", 2), false},
        {"a = '" + script_forms::cp932_text() + "'", true, "cp932"},
        {"a = '" + script_forms::cp932_text() + "'", false, ""},
        {"a = '\x95\x5C' -- \x81\n+ 1", true, "cp932"},
        // A lead byte at the end would take the byte the writer puts after
        // the text into its character.
        {"a = \x95", false, "cp932"},
        {"a = \x95", true, ""},
        {"a = \x95\x5C", true, "cp932"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FragmentReadsBack(c.text.data(), c.text.size(), c.charset), c.reads_back)
            << ::testing::PrintToString(c.text) << " " << c.charset;
}

}  // namespace
}  // namespace script_guard_test
