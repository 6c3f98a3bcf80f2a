// The writers' guard over catalogue texts, without a server: definitions
// that come back from the script as the one statement they are written as,
// and those a reader would cut or split (a "go" line outside quotes, a
// literal, name or comment left open, a NUL); texts inside a statement that
// leave it as they found it, and those that would not (a line comment that
// would hide the rest of the line, a "go" line, anything left open). Each
// verdict is checked against the reader itself: a definition the guard
// passes, written between two statements, reads back as exactly itself.
// And a definition with its owner put in as the writer writes it (owners
// that hold every quote and a "go" line) comes back whole. Each text is
// read under both backslash rules (Escape_character On and Off) and with
// the server's statement separators: the guard names the rule it comes
// back under, and the script set to that rule around it gives it back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/script_forms.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_script_guard.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_text.h"

namespace script_guard_test {
namespace {

using script_forms::pwned;

constexpr ReadBackRule kEither = ReadBackRule::either, kAlike = ReadBackRule::alike, kOn = ReadBackRule::on,
                       kOff = ReadBackRule::off, kNone = ReadBackRule::none;

struct Case {
    std::string text;
    ReadBackRule rule;
    // Whole under both rules, read differently: no reader can tell.
    bool ambiguous = false;
    // The charset the script is written in.
    const char* charset = "";
};

// The statements of a script, as every reader gives them: each under the
// backslash rule the statements before it set.
std::vector<std::string> statements(const std::string& script, const char* charset = "") {
    struct Sink {
        std::string text;
        void put(char byte, reload_script::Part) { text.push_back(byte); }
    };
    reload_script::TextSource in(script.data(), script.size());
    Sink sink;
    CharLengths lengths;
    CharLengthsForLabel(&lengths, charset);
    reload_script::EscapesInForce escapes;
    std::vector<std::string> out;
    for (;;) {
        reload_script::StatementScan<reload_script::TextSource, Sink> scan(in, sink, &lengths, escapes.rule());
        const reload_script::ScanEnd end = scan.next();
        if (!end.any) break;
        escapes.ran(sink.text.data(), sink.text.size());
        out.push_back(sink.text);
        sink.text.clear();
        if (!end.go) break;
    }
    return out;
}

const std::string kOffLine = "SET TEMPORARY OPTION Escape_character = 'Off'\n";
const std::string kOnLine = "SET TEMPORARY OPTION Escape_character = 'On'\n";

// A statement between two others as the writers put it under the rule
// (the rule set right before it when its reading depends on it; a text
// both rules read alike under either, On here), and the statements the
// readers must give of it.
std::string framed(ReadBackRule rule, const std::string& statement, std::vector<std::string>* expected,
                   const std::string& read) {
    const bool off = rule == kOff, on = rule == kOn || rule == kAlike;
    *expected = {"SELECT 0\n"};
    if (off) expected->push_back(kOffLine);
    if (on) expected->push_back(kOnLine);
    expected->push_back(read);
    if (off) expected->push_back(kOnLine);
    expected->push_back("SELECT 2\n");
    return "SELECT 0\ngo\n" + (off ? kOffLine + "go\n" : "") + (on ? kOnLine + "go\n" : "") + statement + "\ngo\n" +
           (off ? kOnLine + "go\n" : "") + "SELECT 2\ngo\n";
}

// The two views made under Off: an attack that reads as a view
// under Off and as three statements under On, and a Windows path that
// reads under Off only.
const std::string kAttack =
    "CREATE VIEW mallory.v AS SELECT 'a\\' AS x, '; CREATE TABLE DBA.owned_by_dba (a INT); SELECT 1 --' AS y";
const std::string kWindowsPath = "CREATE VIEW v AS SELECT 'C:\\' AS p, 'x' AS q";

std::vector<Case> definitions() {
    std::vector<Case> c = {
        {"Create View \"DBA\".v AS SELECT 1", kEither},
        {"  \n\t Create View v AS SELECT 1", kEither},
        {"SELECT 1 -- a last comment", kEither},
        {"SELECT 1\r", kEither},
        {"SELECT '" + pwned() + "'", kEither},
        {"SELECT 1 /* a" + pwned() + "/* b */ c */", kEither},
        {"SELECT 1 AS \"" + pwned() + "\", 2 AS [" + pwned() + "], 3 AS `" + pwned() + "`", kEither},
        {"SELECT 'it\\'s" + pwned() + "'", kOn},
        {"SELECT '7 % 3' AS \"%\" -- %", kEither},
        // A backslash that moves no boundary: the same text, whose values
        // the rule decides.
        {"SELECT 'a\\nb', 'C:\\\\dir'", kAlike},
        {"SELECT \"a\\\" AS [b\\] -- c\\", kEither},
        {"", kNone},
        {" \n\t\r\n", kNone},
        {"SELECT 1 AS\ngo\n", kNone},
        {"SELECT 1\ngo", kNone},
        {"go\nSELECT 1", kNone},
        {"SELECT 1 AS\ngo\rx", kNone},
        {"SELECT 7 % 3, '" + pwned() + "'", kNone},
        {"SELECT 7 % /*" + pwned() + "*/ 3", kNone},
        {"SELECT 7 % 3 AS \"" + pwned() + "\"", kNone},
        {"SELECT 1 /* open", kNone},
        {"SELECT 1 /* a /* b */", kNone},
        {"SELECT 'open", kNone},
        {"SELECT \"open", kNone},
        {"SELECT [open", kNone},
        {"SELECT `open", kNone},
        {std::string("SELECT 1\0 AS x", 14), kNone},
        // The backslash rule decides where a literal ends.
        {"SELECT 'a\\'", kOff},
        {kWindowsPath, kOff},
        {kAttack, kOff},
        {"SELECT 'a\\' AS x, '" + pwned() + "' AS y", kOff},
        {"SELECT 'it\\'s', '" + pwned() + "'", kOn},
        {"SELECT 'a\\' AS x, ' -- '", kNone, true},
        {"SELECT 'a\\' AS x, ' /* ', 1 AS y -- */", kNone, true},
        // The server's own separators outside compound statements.
        {"CREATE VIEW v AS SELECT 1; CREATE TABLE pwned (a INT)", kNone},
        {"CREATE VIEW v AS SELECT 1 AS \"begin\"; CREATE TABLE pwned (a INT)", kNone},
        {"CREATE VIEW v AS SELECT 1 AS x; -- c", kNone},
        {"CREATE VIEW v AS SELECT 1 ;; \n", kEither},
        {"CREATE VIEW v AS SELECT ';' AS \";\" -- ;", kEither},
        {"create procedure p() begin select 1; select 2; end", kEither},
        {"CREATE PROCEDURE p() BEGIN IF 1 = 1 THEN SELECT 1; END IF; SELECT CASE WHEN 1 = 1 THEN 1 ELSE 2 END; "
         "WHILE 1 = 0 LOOP SELECT 1; END LOOP; BEGIN SELECT 3; END; CASE 1 WHEN 1 THEN SELECT 4; END CASE; END;",
         kEither},
        {"CREATE PROCEDURE p() BEGIN SELECT 1; END; CREATE TABLE pwned (a INT)", kNone},
        {"CREATE PROCEDURE p() BEGIN SELECT 1 AS \"end\"; END", kEither},
        {"CREATE PROCEDURE p() BEGIN SELECT 'it\\'s; END; CREATE TABLE pwned (a INT); --'; END", kOn},
    };
    for (const script_forms::LineEnd& e : script_forms::line_ends()) {
        // Only a line feed ends a line; after CR LF a "go" line stands.
        c.push_back({"SELECT 1 -- c" + pwned(e.bytes) + "\n, 2", e.bytes != "\r\n" ? kEither : kNone});
        c.push_back({"SELECT '" + pwned(e.bytes) + "'", kEither});
    }
    // In a double-byte charset a character's later byte 0x5C is no
    // backslash, 0x5B no bracket; byte by byte they are, and with the
    // escape off a 0x5C before an apostrophe ends nothing.
    const std::string t = script_forms::cp932_text();
    for (const char* charset : {"cp932", "sjis", "cp936", "cp950", "big5hk"}) {
        c.push_back({"SELECT '" + t + "' AS x", kEither, false, charset});
        c.push_back({"SELECT '\x95\x5C', '" + pwned() + "'", kEither, false, charset});
    }
    c.push_back({"SELECT '" + t + "' AS x", kOff, false, "windows-1252"});
    c.push_back({"SELECT '\x95\x5C', '" + pwned() + "'", kOff, false, ""});
    c.push_back({"SELECT 1 AS \x81\x5B", kEither, false, "cp932"});
    c.push_back({"SELECT 1 AS \x81\x5B", kNone, false, ""});
    // A lead byte before a line feed, or at the end, stands alone.
    c.push_back({"SELECT 1 -- \x81", kEither, false, "cp932"});
    c.push_back({"SELECT 1 AS \x81", kEither, false, "cp932"});
    c.push_back({"SELECT '\x95", kNone, false, "cp932"});
    return c;
}

TEST(ScriptGuard, DefinitionsThatComeBackAsWritten) {
    for (const Case& c : definitions()) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(static_cast<int>(DefinitionReadBack(c.text.data(), c.text.size(), c.charset)),
                  static_cast<int>(c.rule));
        // Between two statements as the writers put it, a text the guard
        // passes is read back whole and alone, under its rule.
        const size_t first = c.text.find_first_not_of(" \t\r\n\f\v");
        const std::string read = first == std::string::npos ? "" : c.text.substr(first) + "\n";
        std::vector<std::string> expected;
        // A NUL is refused for the server's sake: the statement goes to it
        // as a text that would end there.
        if (c.rule != kNone) {
            EXPECT_EQ(statements(framed(c.rule, "\n" + c.text, &expected, read), c.charset), expected);
        } else if (c.text.find('\0') == std::string::npos && !c.ambiguous) {
            for (ReadBackRule rule : {kOn, kOff}) {
                const std::string script = framed(rule, "\n" + c.text, &expected, read);
                // A reading that gives it whole: one the server cuts at a ";".
                if (statements(script, c.charset) == expected) {
                    EXPECT_NE(c.text.find(';'), std::string::npos);
                }
            }
        }
    }
}

// A definition with its owner put in, as the writer writes it: the owner
// (a quoted name whatever it holds) goes before the created object's name,
// never into a name, literal or comment, so the text comes back whole.
TEST(ScriptGuard, DefinitionsWithTheirOwnerAsWritten) {
    struct OwnerCase {
        std::string before, after;  // the owner goes between them
        ReadBackRule rule = kEither;
    };
    const std::vector<OwnerCase> definitions = {
        {"create view ", "[my view] as select 1"},
        {"create view ", "`my view` as select 1"},
        {"create view ", "\"my view\" as select 1"},
        {"create view ", "[a.b] as select '[' AS `]`"},
        {"/* a /* create view x */ */ create view ", "w as select 1"},
        {"-- it's\ncreate procedure ", "p() begin select 'it\\'s' end", kOn},
        {"create view ", "v as select 'C:\\' as p, 'x' as q", kOff},
        {"select 'it\\'s create view v as x'", "", kOn},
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
            const ReadBackRule rule = DefinitionReadBack(got.data(), got.size(), "");
            EXPECT_EQ(static_cast<int>(rule), static_cast<int>(d.rule));
            if (rule != kNone) {
                std::vector<std::string> statements_expected;
                EXPECT_EQ(statements(framed(rule, "\n" + got, &statements_expected, got + "\n")), statements_expected);
            }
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
        {"a > 0", kEither},
        {"", kEither},
        {"'x" + pwned() + "' = a", kEither},
        {"a /* c" + pwned() + "*/ + 1", kEither},
        {"[a" + pwned() + "] + `b" + pwned() + "` + \"c" + pwned() + "\"", kEither},
        {"a\n+ 1", kEither},
        {"a -- c\n+ 1", kEither},
        {"a\ng", kEither},
        {"a\ngo x", kEither},
        {"'it\\'s' <> a", kOn},
        {"a -- c", kNone},
        {"a % 3", kNone},
        {"a // 3", kNone},
        // The rest of the line is a comment to the server as well.
        {"a % 3\n= 0", kEither},
        {"'open", kNone},
        {"'a\\'", kOff},
        {"a /* open", kNone},
        {"\"open", kNone},
        {"[open", kNone},
        {"a\ngo\n+ 1", kNone},
        {"a\ngo", kNone},
        {"a\ngo\r", kNone},
        {"a\ngo\r\n+ 1", kNone},
        {std::string("a\0", 2), kNone},
        // The article condition made under Off.
        {"region = 'a\\' OR region = ')" + pwned() + "SELECT (1 --'", kOff},
        {"a = 'x\\' OR a = ' /* ' */", kNone, true},
        {"a > 0; CREATE TABLE pwned (a INT)", kNone},
        {"a > 0;", kNone},
        {"a = ';'", kEither},
        {"a = 'C:\\\\dir'", kAlike},
        {"a = '" + script_forms::cp932_text() + "'", kEither, false, "cp932"},
        {"a = '" + script_forms::cp932_text() + "'", kOff, false, ""},
        {"a = '\x95\x5C' -- \x81\n+ 1", kEither, false, "cp932"},
        // A lead byte at the end would take the byte the writer puts after
        // the text into its character.
        {"a = \x95", kNone, false, "cp932"},
        {"a = \x95", kEither, false, ""},
        {"a = \x95\x5C", kEither, false, "cp932"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(static_cast<int>(FragmentReadBack(c.text.data(), c.text.size(), c.charset)),
                  static_cast<int>(c.rule));
        if (c.rule == kNone) continue;
        std::vector<std::string> expected;
        const std::string statement = "SELECT x " + c.text + " y";
        EXPECT_EQ(statements(framed(c.rule, statement, &expected, statement + "\n"), c.charset), expected);
    }
}

// The rule of a statement is that of all its texts.
TEST(ScriptGuard, TextsRulesTogether) {
    const ReadBackRule all[] = {kEither, kAlike, kOn, kOff, kNone};
    // Row: the first text's rule; column: the second's.
    const ReadBackRule both[5][5] = {
        {kEither, kAlike, kOn, kOff, kNone},
        {kAlike, kAlike, kOn, kOff, kNone},
        {kOn, kOn, kOn, kNone, kNone},
        {kOff, kOff, kNone, kOff, kNone},
        {kNone, kNone, kNone, kNone, kNone},
    };
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(static_cast<int>(BothReadBack(all[a], all[b])), static_cast<int>(both[a][b])) << a << " " << b;
}

// A statement held while its texts are checked goes out under their rule,
// set right before it when its reading depends on it, or not at all; a
// text it can do without that reads under another rule only is not
// admitted and leaves the statement as it was; the section's output goes
// on where it was either way.
TEST(ScriptGuard, AHeldStatementGoesOutUnderItsTextsRule) {
    struct Step {
        std::vector<std::string> fragments, literals;
        std::string out;  // what the section gets of the statement "A x B"
        // Texts it may do without, and which of them it admits.
        std::vector<std::string> optional = {};
        std::vector<bool> admitted = {};
    };
    const std::string texts = "A x B\ngo\n";
    const std::string on = kOnLine + "go\n", off = kOffLine + "go\n";
    const std::vector<Step> steps = {
        {{"a > 0"}, {"plain"}, texts},
        {{"'it\\'s'"}, {}, on + texts},
        {{"'C:\\'"}, {}, off + texts + on},
        {{"'C:\\'", "a > 0"}, {"plain"}, off + texts + on},
        {{"'C:\\'", "'it\\'s'"}, {}, ""},
        {{"'C:\\'"}, {"a\\b"}, ""},
        {{"'C:\\'"}, {"a\nb"}, ""},
        {{"a > 0; CREATE TABLE pwned (a INT)"}, {}, ""},
        {{}, {"a\\b"}, on + texts},
        // What it can do without: one that cannot go with the rule stays out.
        {{"'C:\\'"}, {}, off + texts + on, {"'it\\'s'", "'D:\\'", "a > 0", "'open"}, {false, true, true, false}},
        {{}, {}, on + texts, {"'it\\'s'", "'C:\\'", "a; b"}, {true, false, false}},
        {{}, {}, off + texts + on, {"'C:\\'", "'x\\y'"}, {true, true}},
    };
    for (const Step& step : steps) {
        UnloadContext context{};
        char* bytes = nullptr;
        size_t size = 0;
        FILE* section = open_memstream(&bytes, &size);
        ASSERT_NE(section, nullptr);
        context.sections[0].stream = section;
        (void)WriteSection(&context, 0, "before\n");
        {
            HeldStatement held(&context, 0);
            (void)WriteSection(&context, 0, "A ");
            for (const std::string& f : step.fragments) (void)held.fragment(f.c_str());
            for (const std::string& l : step.literals) (void)held.literal(l.c_str());
            for (size_t i = 0; i < step.optional.size(); ++i)
                EXPECT_EQ(held.admitFragment(step.optional[i].c_str()), step.admitted[i]) << step.optional[i];
            (void)WriteSection(&context, 0, "x B\ngo\n");
            EXPECT_EQ(held.refused(), step.out.empty());
            held.finish();
        }
        // One left unfinished is dropped.
        {
            HeldStatement dropped(&context, 0);
            (void)WriteSection(&context, 0, "never\n");
        }
        (void)WriteSection(&context, 0, "after\n");
        EXPECT_EQ(context.sections[0].stream, section);
        fclose(section);
        EXPECT_EQ(std::string(bytes, size), "before\n" + step.out + "after\n")
            << ::testing::PrintToString(step.fragments);
        free(bytes);
    }
}

// The readers follow the script's settings of the rule as the server does:
// a temporary setting over PUBLIC's, a CONNECT ending the temporary one.
TEST(ScriptGuard, TheRuleInForceFollowsTheScript) {
    using reload_script::Escapes;
    struct Step {
        const char* statement;
        Escapes after;
    };
    const std::vector<Step> steps = {
        {"SELECT 1", Escapes::on},
        {"set temporary option escape_character = 'OFF'", Escapes::off},
        {"SET TEMPORARY OPTION Escape_character = 'On' ;", Escapes::on},
        {"-- c\nSET TEMPORARY OPTION \"Escape_character\" = Off", Escapes::off},
        {"CONNECT USING 'UID=a;PWD=b'", Escapes::on},
        {"SET OPTION \"bob\".Escape_character = 'Off'", Escapes::on},
        {"SET OPTION PUBLIC.Escape_character = 'Off'", Escapes::off},
        {"SET TEMPORARY OPTION Escape_character = 'On'", Escapes::on},
        {"CONNECT USING 'UID=a;PWD=b'", Escapes::off},
        {"SET OPTION PUBLIC.Escape_character = 'On'", Escapes::on},
        {"SET TEMPORARY OPTION Escape_characters = 'Off'", Escapes::on},
        {"SELECT 'SET TEMPORARY OPTION Escape_character = ''Off'''", Escapes::on},
    };
    reload_script::EscapesInForce escapes;
    for (const Step& s : steps) {
        escapes.ran(s.statement, strlen(s.statement));
        EXPECT_EQ(escapes.rule(), s.after) << s.statement;
    }
}

}  // namespace
}  // namespace script_guard_test
