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
        return s;
    }();
    return c;
}

}  // namespace script_forms
