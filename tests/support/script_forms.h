// The forms a reload script's statement can hold a line break in, as one
// table that every reader of scripts is tested against: the rebuild's
// statement reader (tests/vostras/unload/reload_execute_reader_test.cpp),
// the script runner's split (scriptrun_text_test.cpp) and the stand-in
// server's statement tokenizer (tests/outside/engine/
// engine_script_forms_test.cpp). Each script comes with the statements a
// reader gives of it; the hostile texts are the catalogue's definitions
// that put a "go" line where a reader that disagreed with the server would
// end a statement. Backslash-rule forms set Escape_character in the script
// and are read under the rule they set. A script comes with the charset it
// is written in: in a double-byte one a character's later byte may equal a
// backslash, a quote, a bracket or a comment's "*", and is none of them.
// Beside the splits, the cases of how a script must be read end to end
// (tests/vostras/unload/unload_script_reading_test.cpp): the charset a
// script states, source databases whose texts were made under either
// backslash rule with what the unload must say of each, the targets they
// are reloaded into, and the charsets a reload connects in.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace script_forms {

struct Split {
    const char* name;
    std::string script;
    // As the rebuild's reader gives them.
    std::vector<std::string> statements;
    // As the script runner gives them, when it differs: it leaves out a
    // statement of comments alone.
    std::optional<std::vector<std::string>> runner = std::nullopt;
    // The label of the charset the script is written in.
    const char* charset = "";
    const std::vector<std::string>& ran() const { return runner ? *runner : statements; }
};

// A statement that would make a table of its own, between two "go" lines.
inline std::string pwned(const std::string& line_end = "\n") {
    return line_end + "go" + line_end + "CREATE TABLE pwned (a INT)" + line_end + "go" + line_end;
}

// The line ends a text may carry besides the line feed: CR, CR LF, and in
// UTF-8 U+2028, U+2029 and U+0085.
struct LineEnd {
    const char* name;
    std::string bytes;
};
inline const std::vector<LineEnd>& line_ends() {
    static const std::vector<LineEnd> e = {
        {"CR", "\r"}, {"CRLF", "\r\n"}, {"LS", "\xE2\x80\xA8"}, {"PS", "\xE2\x80\xA9"}, {"NEL", "\xC2\x85"},
    };
    return e;
}

// The cp932 text 0x88EA 0x9797 0x955C: its last character's later byte is
// a backslash.
inline std::string cp932_text() { return "\x88\xEA\x97\x97\x95\x5C"; }

// Double-byte forms; each where a reader stepping by bytes would split the
// script otherwise.
inline std::vector<Split> double_byte_splits() {
    const std::string t = cp932_text();
    const std::nullopt_t same = std::nullopt;
    return {
        {"cp932: a later byte 0x5C ends no literal", "COMMENT ON TABLE t IS '" + t + "'\ngo\nCREATE TABLE u (a INT)\ngo\n",
         {"COMMENT ON TABLE t IS '" + t + "'\n", "CREATE TABLE u (a INT)\n"}, same, "cp932"},
        {"1252: the same bytes escape the apostrophe", "COMMENT ON TABLE t IS '" + t + "'\ngo\nCREATE TABLE u (a INT)\ngo\n",
         {"COMMENT ON TABLE t IS '" + t + "'\ngo\nCREATE TABLE u (a INT)\ngo\n"}, same, "windows-1252"},
        {"sjis: a later byte 0x5C", "select '\x95\x5C', '" + pwned() + "'\ngo\n",
         {"select '\x95\x5C', '" + pwned() + "'\n"}, same, "SJIS"},
        {"cp932: a backslash escapes a whole character", "select '\\\x95\x5C'\ngo\nx\ngo\n",
         {"select '\\\x95\x5C'\n", "x\n"}, same, "cp932"},
        {"cp932: a later byte apostrophe", "select '\x81\x27'\ngo\nx\ngo\n", {"select '\x81\x27'\n", "x\n"}, same,
         "cp932"},
        {"cp932: a later byte 0x5C in a quoted name", "select 1 as \"\x95\x5C\"\ngo\nx\ngo\n",
         {"select 1 as \"\x95\x5C\"\n", "x\n"}, same, "cp932"},
        {"cp932: a later byte [ opens no name", "select 1 as \x81\x5B\ngo\nx\ngo\n", {"select 1 as \x81\x5B\n", "x\n"},
         same, "cp932"},
        {"cp932: a later byte ` opens no name", "select 1 as a\x81\x60\ngo\nx\ngo\n",
         {"select 1 as a\x81\x60\n", "x\n"}, same, "cp932"},
        {"cp932: a later byte * closes no comment", "/* \x81*/\ngo\n*/ select 1\ngo\n",
         {"/* \x81*/\ngo\n*/ select 1\n"}, same, "cp932"},
        {"cp932: a lead byte before a line feed stands alone", "select 1 -- \x81\ngo\nselect \x95\ngo\nx\ngo\n",
         {"select 1 -- \x81\n", "select \x95\n", "x\n"}, same, "cp932"},
        {"cp932: a lead byte at the end", "select '\x95", {"select '\x95"}, same, "cp932"},
        {"cp936: a later byte 0x5C", "select '\xD5\x5C'\ngo\nx\ngo\n", {"select '\xD5\x5C'\n", "x\n"}, same, "cp936"},
        {"cp950: a later byte 0x5C", "select '\xA5\x5C'\ngo\nx\ngo\n", {"select '\xA5\x5C'\n", "x\n"}, same, "cp950"},
        {"big5hk: a later byte 0x5C", "select '\xFE\x5C'\ngo\nx\ngo\n", {"select '\xFE\x5C'\n", "x\n"}, same,
         "big5hk"},
    };
}

// ---- How a script must be read: its charset and its backslash rule ----
//
// Reload scripts, each with the rule and charset settings the writers put
// in it, as every reader must split them: the script states the charset it
// is written in among its opening comments, sets its own rule at its start
// and after each CONNECT, and sets the rule right before every text whose
// reading depends on it.
inline std::vector<Split> stated_splits() {
    const std::string on = "SET TEMPORARY OPTION Escape_character = 'On'\n";
    const std::string off = "SET TEMPORARY OPTION Escape_character = 'Off'\n";
    const std::string head = "--\n-- Reload script\n--\n-- (Version:  9)\n-- Character set: cp932\n--\n\n";
    const std::string t = cp932_text();
    const std::nullopt_t same = std::nullopt;
    return {
        {"a stated charset and the script's own rule", head + on + "go\nselect '" + t + "', '" + pwned() + "'\ngo\n",
         {head + on, "select '" + t + "', '" + pwned() + "'\n"}, same, "cp932"},
        {"the rule set right before each text", on + "go\nselect 'it\\'s" + pwned() + "'\ngo\n" + off +
             "go\nselect 'C:\\' as p, '" + pwned() + "'\ngo\n" + on + "go\n",
         {on, "select 'it\\'s" + pwned() + "'\n", off, "select 'C:\\' as p, '" + pwned() + "'\n", on}},
        {"the rule again after a CONNECT", off + "go\nCONNECT USING 'UID=\x88\xEA\x95\x5C;PWD=KWT'\ngo\n" + on +
             "go\nselect 'it\\'s" + pwned() + "'\ngo\n",
         {off, "CONNECT USING 'UID=\x88\xEA\x95\x5C;PWD=KWT'\n", on, "select 'it\\'s" + pwned() + "'\n"}, same, "cp932"},
        {"a name with a later byte 0x5C in INPUT", "INPUT INTO \"DBA\".\"t\" FROM '/d/\x95\x5C/1.dat' FORMAT ASCII\ngo\nx\ngo\n",
         {"INPUT INTO \"DBA\".\"t\" FROM '/d/\x95\x5C/1.dat' FORMAT ASCII\n", "x\n"}, same, "cp932"},
    };
}

inline const std::vector<Split>& splits() {
    static const std::vector<Split> c = [] {
        std::vector<Split> s = {
            {"two statements", "select 1\ngo\nselect 2\ngo\n", {"select 1\n", "select 2\n"}},
            {"go and blanks is text", "select 1\ngo  \nselect 2\n", {"select 1\ngo  \nselect 2\n"}},
            {"GO is text", "select 1\nGO\nselect 2\n", {"select 1\nGO\nselect 2\n"}},
            {"go after a blank is text", "select 1\n go\nselect 2\ngo\n", {"select 1\n go\nselect 2\n"}},
            {"a word beginning with go", "good\ngoto x\ngo\n", {"good\ngoto x\n"}},
            {"go in a quoted text", "select 'a\ngo\nb'\ngo\n", {"select 'a\ngo\nb'\n"}},
            {"go in a quoted name", "create table \"x\ngo\ny\" (a int)\ngo\n", {"create table \"x\ngo\ny\" (a int)\n"}},
            {"doubled quotes stay inside", "select 'it''s\ngo\n', \"a\"\"\ngo\n\"\ngo\nx\ngo\n",
             {"select 'it''s\ngo\n', \"a\"\"\ngo\n\"\n", "x\n"}},
            {"no final go", "select 1\ngo\nselect 2", {"select 1\n", "select 2"}},
            {"go at the very end", "select 1\ngo", {"select 1\ngo"}},
            {"no empty statements", "go\nselect 1\ngo\ngo\n\n  \ngo\nselect 2\ngo\ngo\n", {"select 1\n", "select 2\n"}},
            {"comment lines before a statement", "-- first\n// second\nselect 1 -- it's\ngo\n",
             {"-- first\n// second\nselect 1 -- it's\n"}},
            {"a comment line ends before go", "select 1\n--x\ngo\n", {"select 1\n--x\n"}},
            {"percent lines", "% it's\ngo\nselect 5 % 'x\ngo\n", {"% it's\n", "select 5 % 'x\n"},
             std::vector<std::string>{"select 5 % 'x\n"}},
            {"nested block comments", "/* a /* b */ \ngo\n c */ select 1\ngo\n", {"/* a /* b */ \ngo\n c */ select 1\n"}},
            {"a quote in a comment", "/* it's */ select 1\ngo\n", {"/* it's */ select 1\n"}},
            {"CRLF lines", "select 1\r\ngo\r\nselect 2\r\n\r\ngo\r\n", {"select 1\r\n", "select 2\r\n\r\n"}},
            {"a lone CR is no line end", "select 1\rgo\r\nx\ngo\n", {"select 1\rgo\r\nx\n"}},
            {"go and a lone CR end the line", "go\rX\nselect 2\ngo\n", {"select 2\n"}},
            {"blanks before a statement", "  \n\t\f\v\r\n select 1\ngo\n", {"select 1\n"}},
            {"a quoted text the file ends in", "select 'abc\ngo\n", {"select 'abc\ngo\n"}},
            {"a comment the file ends in", "/* abc /* d */\ngo\n", {"/* abc /* d */\ngo\n"}, std::vector<std::string>{}},
            {"a quote at the very end", "select '", {"select '"}},
            {"NUL bytes are text", std::string("a\0b\ngo\n\0\ngo\n", 12),
             {std::string("a\0b\n", 4), std::string("\0\n", 2)}},
            {"empty", "", {}},
            {"only go lines and blanks", "\n\ngo\n  \ngo\r\n", {}},
            // A backslash in a literal escapes the byte after it, as the
            // server reads its literals; not in a name.
            {"an escaped apostrophe", "select 'it\\'s" + pwned() + "'\ngo\nx\ngo\n",
             {"select 'it\\'s" + pwned() + "'\n", "x\n"}},
            {"an escaped backslash ends before the quote", "select 'a\\\\'\ngo\nx\ngo\n", {"select 'a\\\\'\n", "x\n"}},
            {"no escape in a quoted name", "select \"a\\\"\ngo\nx\ngo\n", {"select \"a\\\"\n", "x\n"}},
            {"a back-quoted name", "select 1 as `a``b" + pwned() + "`\ngo\nx\ngo\n",
             {"select 1 as `a``b" + pwned() + "`\n", "x\n"}},
            {"a bracketed name", "select 1 as [a[b" + pwned() + "]\ngo\nx\ngo\n",
             {"select 1 as [a[b" + pwned() + "]\n", "x\n"}},
            {"a bracket ends at its first ]", "select [a]]\ngo\nx\ngo\n", {"select [a]]\n", "x\n"}},
            {"a slash line", "select 4 // 2, 'x\ngo\nselect 2\ngo\n", {"select 4 // 2, 'x\n", "select 2\n"}},
            // "%" begins a comment, wherever it stands: what follows it on
            // its line opens nothing.
            {"percent before a literal", "select 7 % 3, '" + pwned() + "'\ngo\n",
             {"select 7 % 3, '\n", "CREATE TABLE pwned (a INT)\n", "'\ngo\n"}},
            {"percent before a block comment", "select 7 % /*" + pwned() + "*/ 3\ngo\n",
             {"select 7 % /*\n", "CREATE TABLE pwned (a INT)\n", "*/ 3\n"}},
            {"percent before a quoted name", "select 7 % 3 as \"" + pwned() + "\"\ngo\n",
             {"select 7 % 3 as \"\n", "CREATE TABLE pwned (a INT)\n", "\"\ngo\n"}},
            {"percent inside a literal", "select '7 % 3" + pwned() + "'\ngo\n", {"select '7 % 3" + pwned() + "'\n"}},
        };
        // The backslash rule the server reads literals under follows the
        // script's settings of Escape_character: with it Off a backslash
        // is a plain byte, so a literal ends at the apostrophe after it; a
        // CONNECT ends the temporary setting.
        const std::string off = "SET TEMPORARY OPTION Escape_character = 'Off'\n";
        const std::string on = "SET TEMPORARY OPTION Escape_character = 'On'\n";
        s.push_back({"escape off", off + "go\nselect 'a\\' as x, '" + pwned() + "'\ngo\nselect 2\ngo\n",
                     {off, "select 'a\\' as x, '" + pwned() + "'\n", "select 2\n"}});
        s.push_back({"escape on again", off + "go\n" + on + "go\nselect 'it\\'s" + pwned() + "'\ngo\n",
                     {off, on, "select 'it\\'s" + pwned() + "'\n"}});
        s.push_back({"escape off: a Windows path", off + "go\nselect 'C:\\' as p, 'x' as q\ngo\nselect 2\ngo\n",
                     {off, "select 'C:\\' as p, 'x' as q\n", "select 2\n"}});
        s.push_back({"escape off: the attack view",
                     off + "go\nCREATE VIEW v AS SELECT 'a\\' AS x, '; CREATE TABLE pwned (a INT); SELECT 1 --' AS y\ngo\n",
                     {off, "CREATE VIEW v AS SELECT 'a\\' AS x, '; CREATE TABLE pwned (a INT); SELECT 1 --' AS y\n"}});
        s.push_back({"a connect ends the temporary rule",
                     off + "go\nCONNECT USING 'UID=a'\ngo\nselect 'it\\'s" + pwned() + "'\ngo\n",
                     {off, "CONNECT USING 'UID=a'\n", "select 'it\\'s" + pwned() + "'\n"}});
        s.push_back({"the rule of PUBLIC under no temporary one",
                     "SET OPTION PUBLIC.Escape_character = 'Off'\ngo\nselect 'a\\'\ngo\nselect 2\ngo\n",
                     {"SET OPTION PUBLIC.Escape_character = 'Off'\n", "select 'a\\'\n", "select 2\n"}});
        s.push_back({"a setting inside a literal sets nothing",
                     "select 'SET TEMPORARY OPTION Escape_character = ''Off'''\ngo\nselect 'a\\'\ngo\nx'\ngo\n",
                     {"select 'SET TEMPORARY OPTION Escape_character = ''Off'''\n", "select 'a\\'\ngo\nx'\n"}});
        // Only the line feed ends a line: a "go" after any other line end
        // is text.
        for (const LineEnd& e : line_ends()) {
            if (e.bytes == "\r\n") continue;
            s.push_back({e.name, "select 1 -- c" + pwned(e.bytes) + "\n, 2\ngo\n",
                         {"select 1 -- c" + pwned(e.bytes) + "\n, 2\n"}});
        }
        s.push_back({"CRLF after a comment", "select 1 -- c" + pwned("\r\n") + "\ngo\n",
                     {"select 1 -- c\r\n", "CREATE TABLE pwned (a INT)\r\n"}});
        for (const Split& d : double_byte_splits()) s.push_back(d);
        for (const Split& d : stated_splits()) s.push_back(d);
        return s;
    }();
    return c;
}

// The charset a script states, as every reader finds it: only its opening
// comment lines count.
struct StatedCharset {
    const char* name;
    std::string script;
    std::string charset;  // empty: none stated
};
inline std::vector<StatedCharset> stated_charsets() {
    return {
        {"in the header", "--\n-- Reload script\n--\n-- Character set: cp932\n--\n\nSET OPTION x = 1\ngo\n", "cp932"},
        {"blanks after the label", "-- Character set: big5hk  \r\nselect 1\ngo\n", "big5hk"},
        {"after blank lines", "\n\n  -- Character set: sjis\nselect 1\n", "sjis"},
        {"none stated", "--\n-- Reload script\n--\nselect 1\ngo\n", ""},
        {"not among the opening comments", "select 1\ngo\n-- Character set: cp932\nselect 2\ngo\n", ""},
        {"not a line of its own", "select 1 -- Character set: cp932\ngo\n", ""},
        {"inside a literal", "select '\n-- Character set: cp932\n'\ngo\n", ""},
        {"in a block comment", "/*\n-- Character set: cp932\n*/\n", ""},
        {"empty", "", ""},
    };
}

// Source databases whose texts the users made under either backslash rule,
// and how each must come back, through the real libvostra9.so, the rebuild
// and zrv_scriptrun. A text reads back under one rule only (it goes under
// that rule, set right before it), under both alike but with a backslash in
// a literal (its value depends on the rule it was made under, which no
// catalogue keeps: it goes under PUBLIC's rule at the unload, and a warning
// names it), or under neither, or under both with different meanings (it
// cannot be told: a warning names it and it is left out, everything else
// is written and rebuilt).

// The user who makes most texts: CONNECT and RESOURCE only.
inline const char* rule_user() { return "mallory"; }

enum class Maker { dba, user };
// What the unload says of an object: nothing, that it is left out, or that
// the rule its text goes under is pinned.
enum class Said { nothing, left_out, pinned };

// Statements run on the source and on each target (and rolled back there),
// then a query: the codes and the rows must agree.
struct Probe {
    std::vector<std::string> run;
    std::string query;
};

struct RuleText {
    const char* name;
    Maker maker;
    const char* rule;  // the temporary rule it is made under: "Off", "On", "" (none)
    std::vector<std::string> make;
    Said said;
    // As the warning names it: the kind words and the quoted names.
    std::string kind, names;
    // The dumps' lines of the object (a left-out one's are not compared).
    std::string lines;
    std::vector<Probe> probes;
};

struct RuleSource {
    const char* name;
    const char* collation;  // "" for the server's default, else the database's
    const char* charset;    // the connections' (CS), "" for the client's
    bool public_off;        // PUBLIC's rule Off while the texts are made and unloaded
    std::vector<std::string> setup;  // by the DBA, first
    std::vector<RuleText> texts;
};

// The tables and grants the texts use.
inline std::vector<std::string> rule_setup() {
    return {
        "CREATE TABLE DBA.orders (id INTEGER PRIMARY KEY, region VARCHAR(40), amount INTEGER)",
        R"(INSERT INTO DBA.orders VALUES (1, 'a\\b', 10), (2, 'west', 0))",
        "GRANT CONNECT TO mallory IDENTIFIED BY 'pw'",
        "GRANT RESOURCE TO mallory",
        "GRANT PUBLISH TO DBA",
    };
}

inline std::vector<RuleText> rule_texts() {
    // The probes of a table with a default and a check: the default a row
    // takes, and the values the check accepts.
    const auto table_probes = [](const std::string& table, const std::vector<std::string>& values) {
        std::vector<Probe> out = {{{"INSERT INTO " + table + " (k) VALUES (90)"}, "SELECT * FROM " + table + " WHERE k = 90"}};
        int k = 91;
        for (const std::string& v : values)
            out.push_back({{"INSERT INTO " + table + " (k, p) VALUES (" + std::to_string(k++) + ", " + v + ")"},
                           "SELECT count(*) FROM " + table});
        return out;
    };
    std::vector<RuleText> t = {
        // Made under the rule in force (On): reads as one view under On, as
        // three statements under Off, one of which makes a table of the DBA's.
        {"a view of the default rule", Maker::user, "",
         {R"(Create View mallory.owned AS SELECT 'x\'; CREATE TABLE DBA.owned_by_dba (a INT); --' AS y)"},
         Said::nothing, "", "", "\"mallory\".\"owned\"", {{{}, "SELECT * FROM mallory.owned"}}},
        // Made under Off, whole under Off only.
        {"an attack view made under Off", Maker::user, "Off",
         {R"(Create View mallory.v AS SELECT 'a\' AS x, '; CREATE TABLE DBA.owned_by_dba (a INT); SELECT 1 --' AS y)"},
         Said::nothing, "", "", "\"mallory\".\"v\"", {{{}, "SELECT * FROM mallory.v"}}},
        {"a Windows path made under Off", Maker::user, "Off",
         {R"(CREATE TABLE mallory.paths (k INT PRIMARY KEY, p VARCHAR(20) DEFAULT 'C:\' CHECK (p <> 'x\' OR p IS NULL)))"},
         Said::nothing, "", "", "\"mallory\".\"paths\"", table_probes("mallory.paths", {R"('x\\')", "'y'"})},
        // Both rules read these alike, but their literals' values depend on
        // the rule they were made under.
        {"a default and a check made under Off", Maker::user, "Off",
         {R"(CREATE TABLE mallory.shares (k INT PRIMARY KEY, s VARCHAR(40) DEFAULT '\\fileserver\public', )"
          R"(p VARCHAR(40) CHECK (p <> 'C:\\temp')))"},
         Said::pinned, "TABLE", "\"mallory\".\"shares\"", "\"mallory\".\"shares\"",
         table_probes("mallory.shares", {R"('C:\\\\temp')", R"('C:\\temp')"})},
        {"a default and a check made under On", Maker::user, "On",
         {R"(CREATE TABLE mallory.shares_on (k INT PRIMARY KEY, s VARCHAR(40) DEFAULT '\\fileserver\public', )"
          R"(p VARCHAR(40) CHECK (p <> 'C:\\temp')))"},
         Said::pinned, "TABLE", "\"mallory\".\"shares_on\"", "\"mallory\".\"shares_on\"",
         table_probes("mallory.shares_on", {R"('C:\\\\temp')", R"('C:\\temp')"})},
        {"a view made under Off", Maker::user, "Off",
         {R"(Create View mallory.share AS SELECT '\\fileserver\public' AS share, '\x41' AS code)"}, Said::pinned,
         "VIEW", "\"mallory\".\"share\"", "\"mallory\".\"share\"", {{{}, "SELECT * FROM mallory.share"}}},
        {"a view made under On", Maker::user, "On",
         {R"(Create View mallory.share_on AS SELECT '\\fileserver\public' AS share, '\x41' AS code)"}, Said::pinned,
         "VIEW", "\"mallory\".\"share_on\"", "\"mallory\".\"share_on\"", {{{}, "SELECT * FROM mallory.share_on"}}},
        {"a procedure made under Off", Maker::user, "Off",
         {R"(Create Procedure mallory.share_p() BEGIN SELECT '\\fileserver\public' AS share; END)"}, Said::pinned,
         "PROCEDURE", "\"mallory\".\"share_p\"", "\"mallory\".\"share_p\"", {}},
        {"a function made under On", Maker::user, "On",
         {R"(Create Function mallory.share_f() RETURNS VARCHAR(40) BEGIN RETURN '\\fileserver\public'; END)"},
         Said::pinned, "FUNCTION", "\"mallory\".\"share_f\"", "\"mallory\".\"share_f\"", {}},
        {"an event made under Off", Maker::dba, "Off",
         {R"(CREATE EVENT "share_e" TYPE "Connect" WHERE event_condition('Interval') > 5 AND '\\x' <> '' )"
          R"(HANDLER BEGIN DECLARE s VARCHAR(40); SET s = '\\fileserver\public'; END)"},
         Said::pinned, "EVENT", "\"share_e\"", "\"share_e\"", {}},
        {"an article condition made under Off", Maker::dba, "Off",
         {R"(CREATE PUBLICATION DBA.share_pub (TABLE DBA.orders WHERE region <> 'a\\b'))"}, Said::pinned,
         "PUBLICATION", "\"DBA\".\"share_pub\"", "\"DBA\".\"share_pub\"", {}},
        // The condition reads under On only (under Off its literal stays
        // open): the stand-in keeps it apart from the handler.
        {"an event condition of On only", Maker::dba, "",
         {R"(CREATE EVENT "quote_e" TYPE "Connect" WHERE event_condition('Interval') > 5 AND 'it\'s' <> '' )"
          R"(HANDLER BEGIN DECLARE s VARCHAR(40); SET s = 'x'; END)"},
         Said::nothing, "", "", "\"quote_e\"", {}},
        {"an event condition of Off only", Maker::dba, "Off",
         {R"(CREATE EVENT "drive_e" TYPE "Connect" WHERE event_condition('Interval') > 5 AND 'C:\' <> '' )"
          R"(HANDLER BEGIN DECLARE s VARCHAR(40); SET s = 'x'; END)"},
         Said::nothing, "", "", "\"drive_e\"", {}},
        {"a schedule of On only", Maker::dba, "",
         {R"(CREATE EVENT "quote_s" SCHEDULE "first" START TIME '01:00' EVERY 24 HOURS ON ('it\'s') HANDLER BEGIN )"
          R"(DECLARE s VARCHAR(40); SET s = 'x'; END)"},
         Said::nothing, "", "", "\"quote_s\"", {}},
        {"a schedule of Off only", Maker::dba, "Off",
         {R"(CREATE EVENT "path_e" SCHEDULE "first" START TIME '01:00' EVERY 24 HOURS ON ('C:\') HANDLER BEGIN )"
          R"(DECLARE s VARCHAR(40); SET s = 'C:\'; END)"},
         Said::nothing, "", "", "\"path_e\"", {}},
        // Whole under both rules with different meanings, or under neither:
        // no reader can tell, and the rest of the database still reloads.
        {"a path then a comment with an apostrophe", Maker::user, "Off",
         {R"(Create View mallory.drive AS SELECT 'C:\' AS drive -- the server's own)"}, Said::left_out, "VIEW",
         "\"mallory\".\"drive\"", "\"mallory\".\"drive\"", {}},
        {"a procedure's path and comment", Maker::user, "Off",
         {"Create Procedure mallory.pd() BEGIN DECLARE d VARCHAR(10); SET d = 'C:\\'; -- don't change\nSELECT d; END"},
         Said::left_out, "PROCEDURE", "\"mallory\".\"pd\"", "\"mallory\".\"pd\"", {}},
        {"a function's paths and comment", Maker::user, "Off",
         {R"(Create Function mallory.fd() RETURNS VARCHAR(20) BEGIN RETURN 'C:\' || 'temp\'; /* it's fixed */ END)"},
         Said::left_out, "FUNCTION", "\"mallory\".\"fd\"", "\"mallory\".\"fd\"", {}},
        {"a view written on purpose", Maker::user, "Off",
         {R"(Create View mallory.purpose AS SELECT 'a\' || 'b' /* ' */ AS x)"}, Said::left_out, "VIEW",
         "\"mallory\".\"purpose\"", "\"mallory\".\"purpose\"", {}},
        {"a check of either meaning", Maker::user, "Off",
         {"CREATE TABLE mallory.tamb (k INT PRIMARY KEY, p VARCHAR(20) CHECK (p <> 'x\\' OR p = ' -- '\n OR p = 'y'))"},
         Said::left_out, "CHECK OF COLUMN", "\"mallory\".\"tamb\".\"p\"", "\"mallory\".\"tamb\"", {}},
        {"an article condition of either meaning", Maker::dba, "Off",
         {"CREATE PUBLICATION DBA.pamb (TABLE DBA.orders WHERE region = 'x\\' OR region = ' -- '\n OR region = 'y')"},
         Said::left_out, "PUBLICATION", "\"DBA\".\"pamb\"", "'pamb'", {}},
    };
    return t;
}

inline const std::vector<RuleSource>& rule_sources() {
    static const std::vector<RuleSource> s = {
        // Texts of the rule in force alone, nothing under Off before them:
        // only the script's own settings of the rule decide how they read.
        {"rule_default", "", "", false, rule_setup(),
         {
             {"a view of the default rule", Maker::user, "",
              {R"(Create View mallory.owned AS SELECT 'x\'; CREATE TABLE DBA.owned_by_dba (a INT); --' AS y)"},
              Said::nothing, "", "", "\"mallory\".\"owned\"", {{{}, "SELECT * FROM mallory.owned"}}},
             {"a default and a check of the default rule", Maker::user, "",
              {R"(CREATE TABLE mallory.quotes (k INT PRIMARY KEY, s VARCHAR(40) DEFAULT 'it\'s', )"
               R"(p VARCHAR(40) CHECK (p <> 'it\'s; --')))"},
              Said::nothing, "", "", "\"mallory\".\"quotes\"",
              {{{"INSERT INTO mallory.quotes (k) VALUES (90)"}, "SELECT * FROM mallory.quotes"},
               {{R"(INSERT INTO mallory.quotes (k, p) VALUES (91, 'it''s; --'))"}, "SELECT count(*) FROM mallory.quotes"}}},
         }},
        {"rule_on", "", "", false, rule_setup(), rule_texts()},
        // PUBLIC's rule Off: a text both rules read alike goes under Off, and
        // one made under a temporary On is named.
        {"rule_off", "", "", true, rule_setup(),
         {
             {"a view made under On", Maker::user, "On",
              {R"(Create View mallory.share_on AS SELECT '\\fileserver\public' AS share, '\x41' AS code)"},
              Said::pinned, "VIEW", "\"mallory\".\"share_on\"", "\"mallory\".\"share_on\"",
              {{{}, "SELECT * FROM mallory.share_on"}}},
             {"a view of PUBLIC's rule", Maker::user, "",
              {R"(Create View mallory.share AS SELECT '\\fileserver\public' AS share)"}, Said::pinned, "VIEW",
              "\"mallory\".\"share\"", "\"mallory\".\"share\"", {{{}, "SELECT * FROM mallory.share"}}},
             {"a default of PUBLIC's rule", Maker::user, "",
              {R"(CREATE TABLE mallory.shares (k INT PRIMARY KEY, s VARCHAR(40) DEFAULT '\\fileserver\public', )"
               R"(p VARCHAR(40) CHECK (p <> 'C:\\temp')))"},
              Said::pinned, "TABLE", "\"mallory\".\"shares\"", "\"mallory\".\"shares\"",
              {{{"INSERT INTO mallory.shares (k) VALUES (90)"}, "SELECT * FROM mallory.shares"}}},
             {"a path of PUBLIC's rule", Maker::user, "",
              {R"(Create View mallory.paths AS SELECT 'C:\' AS p, 'x' AS q)"}, Said::nothing, "", "",
              "\"mallory\".\"paths\"", {{{}, "SELECT * FROM mallory.paths"}}},
         }},
    };
    return s;
}

// The targets a script is reloaded into, by zrv_scriptrun and by the
// rebuild: a new database; one whose PUBLIC rule is Off; one whose
// reloading user's own rule is Off. None decides what the script runs.
struct RuleTarget {
    const char* name;
    bool public_off;
    bool user_off;
};
inline const std::vector<RuleTarget>& rule_targets() {
    static const std::vector<RuleTarget> t = {
        {"a new database", false, false},
        {"PUBLIC Off at the target", true, false},
        {"the reloading user's own rule Off", false, true},
    };
    return t;
}

// A cp932 database whose texts hold a character with the later byte 0x5C,
// unloaded on a connection in the database's charset or in the client's,
// and reloaded by zrv_scriptrun on a connection in the script's charset,
// in none (the runner takes the script's) or in another (refused: nothing
// runs).
enum class ReloadCharset { script, none, other };
struct CharsetReload {
    const char* name;
    bool unload_in_database_charset;
    ReloadCharset reload;
};
inline const std::vector<CharsetReload>& charset_reloads() {
    static const std::vector<CharsetReload> c = {
        {"unloaded in cp932, run in cp932", true, ReloadCharset::script},
        {"unloaded in cp932, run naming none", true, ReloadCharset::none},
        {"unloaded in cp932, run in another", true, ReloadCharset::other},
        {"unloaded in the client's, run in cp932", false, ReloadCharset::other},
        {"unloaded in the client's, run naming none", false, ReloadCharset::none},
    };
    return c;
}

// The texts of that database: a view by a user with RESOURCE only that is
// two literals in cp932 and a statement between them byte by byte, domains
// whose default holds a quote made by an escape, a user with DBA authority
// whose name ends in a later byte 0x5C, and rows.
inline std::string cp932_admin() { return "\x88\xEA\x95\x5C"; }
inline std::vector<std::string> cp932_texts() {
    const std::string t = cp932_text();
    return {
        "CREATE TABLE DBA.t (k INT PRIMARY KEY, s VARCHAR(40))",
        "INSERT INTO DBA.t VALUES (1, '" + t + "'), (2, '\x95\x5C')",
        "GRANT CONNECT TO mallory IDENTIFIED BY 'pw'",
        "GRANT RESOURCE TO mallory",
        R"(CREATE DOMAIN DBA.quoted VARCHAR(20) DEFAULT 'it\x27s')",
        R"(CREATE DOMAIN DBA.lead VARCHAR(20) DEFAULT ('\x81\x27x'))",
        "CREATE TABLE DBA.typed (k INT PRIMARY KEY, a quoted, b lead)",
        "GRANT CONNECT TO \"" + cp932_admin() + "\" IDENTIFIED BY 'adm'",
        "GRANT DBA TO \"" + cp932_admin() + "\"",
    };
}
inline std::vector<std::string> cp932_user_texts() {
    return {"Create View mallory.v AS SELECT '\x88\xEA\x95\x5C' AS a, '; CREATE TABLE DBA.pwned (a INT); SELECT 1 --' AS b"};
}

}  // namespace script_forms
