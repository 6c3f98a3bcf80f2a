// The script runner's own reading, without a server: the data-file reader
// gives back every value the tools' data-file escaping writes (byte tables
// under each charset's character lengths, both escapes, whole rows), reads
// files in chunks as it reads memory, and names the line of each malformed
// record; the split at "go" lines, literals, INPUT and CONNECT USING.
#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/scriptrun/scriptrun_data.h"
#include "outside/scriptrun/scriptrun_script.h"
#include "tests/support/script_forms.h"
#include "tests/support/test_util.h"
#include "utils/ut_collation.h"
#include "vostras/tool_text.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_text.h"

namespace scriptrun_text_test {
namespace {

void append(const char* bytes, size_t length, void* handle) {
    static_cast<std::string*>(handle)->append(bytes, length);
}

// A data-file field as the unload writes a text: apostrophes around the
// escaped value.
std::string text_field(const std::string& value, char escape, const CollationTable* table) {
    std::string field = "'";
    WriteEscapedValue(value.data(), value.size(), "'", escape, 0, 1, append, &field, table);
    return field + "'";
}

std::vector<DataField> read_all_fields(const std::string& data, char escape, int* records, std::string* error) {
    DataFileReader reader(data.data(), data.size(), escape);
    std::vector<DataField> all, fields;
    *records = 0;
    int got;
    while ((got = reader.next(&fields)) == 1) {
        ++*records;
        all.insert(all.end(), fields.begin(), fields.end());
    }
    if (got < 0) *error = reader.error() + " at line " + std::to_string(reader.line());
    return all;
}

// A collation whose classes give a charset label's character lengths.
void table_for_label(CollationTable* table, const char* label) {
    CharLengths lengths;
    CharLengthsForLabel(&lengths, label);
    table->buildDefault(0);
    for (unsigned b = 0; b < 256; ++b)
        table->classes[b] = (uint8_t)((table->classes[b] & ~UT_CLASS_TRAIL_MASK) | (lengths.length[b] - 1));
}

TEST(ScriptRunData, EveryByteAndPairWrittenByTheUnloadReadsBack) {
    for (const char* label : {"cp932", "cp936", "big5hk", "1252"}) {
        CollationTable table;
        table_for_label(&table, label);
        for (char escape : {'\\', '~'}) {
            std::vector<std::string> values;
            for (unsigned b = 0; b < 256; ++b) {
                values.push_back(std::string(1, (char)b));
                // The character's trail is each byte the escaping must see.
                for (unsigned t : {0x00u, 0x0Au, 0x0Du, 0x27u, 0x22u, 0x2Cu, 0x5Cu, 0x7Eu, 0x40u, 0xFFu})
                    values.push_back(std::string{(char)b, (char)t});
                // A lead byte cut off by the end of the value.
                values.push_back("x" + std::string(1, (char)b));
            }
            // One row a value, then all of them in one row.
            std::string data, row;
            for (const std::string& v : values) {
                const std::string field = text_field(v, escape, &table);
                data += field + "\n";
                row += (row.empty() ? "" : ",") + field;
            }
            data += row + "\n";
            int records = 0;
            std::string error;
            const std::vector<DataField> fields = read_all_fields(data, escape, &records, &error);
            ASSERT_EQ(error, "") << label << " " << escape;
            ASSERT_EQ(records, (int)values.size() + 1);
            ASSERT_EQ(fields.size(), 2 * values.size());
            for (size_t i = 0; i < fields.size(); ++i) {
                const std::string& v = values[i % values.size()];
                EXPECT_EQ(fields[i].kind, DataFieldKind::text);
                EXPECT_TRUE(fields[i].bytes == v) << label << " " << escape << " value " << i % values.size();
            }
        }
    }
}

TEST(ScriptRunData, FieldsOfEveryForm) {
    struct Case {
        std::string data;
        char escape;
        std::vector<std::vector<std::pair<DataFieldKind, std::string>>> records;
    };
    using K = DataFieldKind;
    const Case cases[] = {
        // The Part's row: a quoted number, NULL, a text with its apostrophe.
        {"'1',,'it''s'\n", '\\', {{{K::text, "1"}, {K::null, ""}, {K::text, "it's"}}}},
        {"0x00FF,0x,'',0xabc\n", '\\',
         {{{K::binary, std::string("\x00\xFF", 2)}, {K::binary, ""}, {K::text, ""}, {K::binary, "\x0A\xBC"}}}},
        // One NULL column is an empty line; a last line without its line feed.
        {"\n\n'a'", '\\', {{{K::null, ""}}, {{K::null, ""}}, {{K::text, "a"}}}},
        {"'a',\r\n,'b'\r\n", '\\', {{{K::text, "a"}, {K::null, ""}}, {{K::null, ""}, {K::text, "b"}}}},
        {"12,-3.5,abc\n", '\\', {{{K::text, "12"}, {K::text, "-3.5"}, {K::text, "abc"}}}},
        {"\"dq\"\"x\",'a\\\\b\\x0A~~'\n", '\\', {{{K::text, "dq\"x"}, {K::text, "a\\b\n~~"}}}},
        {"'a~~b~x41\\\\'\n", '~', {{{K::text, "a~bA\\\\"}}}},
        // An escape before anything but x, itself, n, t, r or the quote
        // stands for itself; a raw line feed inside quotes belongs to the
        // value; blanks after the quote.
        {"'a\\qb','x\ny'  ,'z'\n", '\\', {{{K::text, "a\\qb"}, {K::text, "x\ny"}, {K::text, "z"}}}},
        {"'\\n\\t\\r\\'~n','~n~'''\n", '\\', {{{K::text, "\n\t\r'~n"}, {K::text, "~n~'"}}}},
        {"'~n~t~r~'\\n'\n", '~', {{{K::text, "\n\t\r'\\n"}}}},
        {"", '\\', {}},
    };
    for (const Case& c : cases) {
        DataFileReader reader(c.data.data(), c.data.size(), c.escape);
        std::vector<DataField> fields;
        for (const auto& expected : c.records) {
            ASSERT_EQ(reader.next(&fields), 1) << c.data << ": " << reader.error();
            ASSERT_EQ(fields.size(), expected.size()) << c.data;
            for (size_t i = 0; i < fields.size(); ++i) {
                EXPECT_EQ(fields[i].kind, expected[i].first) << c.data << " field " << i;
                EXPECT_EQ(fields[i].bytes, expected[i].second) << c.data << " field " << i;
            }
        }
        EXPECT_EQ(reader.next(&fields), 0) << c.data;
    }
}

TEST(ScriptRunData, MalformedRecordsNameTheirLine) {
    struct Case {
        std::string data;
        size_t line;
        const char* why;
    };
    const Case cases[] = {
        {"'a'\n'b\n", 2, "without its closing quote"},
        {"'a'\n'x\ny\n", 2, "without its closing quote"},
        {"'a'x\n", 1, "followed by something other"},
        {"'a'\n'b'\n'c\\x4'\n", 3, "two hexadecimal digits"},
        {"'c\\xZZ'\n", 1, "two hexadecimal digits"},
        {"'c\\", 1, "after an escape"},
        {"'a'\n0x0G\n", 2, "no hexadecimal digit"},
        {"'a\nb\nc'\n'd'q\n", 4, "followed by something other"},
    };
    for (const Case& c : cases) {
        DataFileReader reader(c.data.data(), c.data.size(), '\\');
        std::vector<DataField> fields;
        int got;
        while ((got = reader.next(&fields)) == 1) {
        }
        ASSERT_EQ(got, -1) << c.data;
        EXPECT_EQ(reader.line(), c.line) << c.data;
        EXPECT_NE(reader.error().find(c.why), std::string::npos) << c.data << ": " << reader.error();
        EXPECT_EQ(reader.next(&fields), -1);
    }
}

// Records across the reader's chunks and one longer than several chunks
// come from a file as they come from memory.
TEST(ScriptRunData, FileReadInChunksAsInMemory) {
    testing_util::TempDir dir;
    std::string data;
    for (int i = 0; i < 20000; ++i) data += "'" + std::to_string(i) + "','it''s " + std::string(i % 37, 'x') + "',0x0A0B\n";
    data += "'big','" + std::string(3 << 20, 'y') + "\\x0A',\n";
    data += "'last'";
    const std::string path = dir.file("rows.dat");
    testing_util::write_file(path, data);
    DataFileReader memory(data.data(), data.size(), '\\');
    DataFileReader file(open(path.c_str(), O_RDONLY | O_CLOEXEC), '\\');
    std::vector<DataField> a, b;
    int records = 0;
    for (;;) {
        const int x = memory.next(&a);
        ASSERT_EQ(file.next(&b), x) << file.error();
        if (x != 1) break;
        ++records;
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].kind, b[i].kind);
            EXPECT_TRUE(a[i].bytes == b[i].bytes) << records;
        }
        EXPECT_EQ(memory.line(), file.line());
    }
    EXPECT_EQ(records, 20002);
    // A file that cannot be read is a fault, not an end.
    DataFileReader bad(-1, '\\');
    EXPECT_EQ(bad.next(&a), -1);
}

TEST(ScriptRunScript, StatementsBetweenGoLines) {
    const std::string script =
        "-- header\n\nSET OPTION a = 1\ngo\n"
        "go\n"
        "   \n-- comment before\nSELECT 'go'\n  go\nFROM dummy\ngo \nGO\nx\ngo\n"
        "INSERT INTO t VALUES (1)\ngo\r\n"
        "-- only a comment\ngo\n"
        "last statement";
    const std::vector<ScriptStatement> s = SplitScript(script, "");
    ASSERT_EQ(s.size(), 4u);
    // The comment lines before a statement go with it, as the tools' reader
    // sends them; the line named is that of its first code.
    EXPECT_EQ(s[0].text, "-- header\n\nSET OPTION a = 1\n");
    EXPECT_EQ(s[0].line, 3u);
    // "go" with blanks and "GO" are no terminators.
    EXPECT_EQ(s[1].text, "-- comment before\nSELECT 'go'\n  go\nFROM dummy\ngo \nGO\nx\n");
    EXPECT_EQ(s[1].code, std::string(18, ' ') + "SELECT 'go'\n  go\nFROM dummy\ngo \nGO\nx\n");
    EXPECT_EQ(s[1].line, 8u);
    EXPECT_EQ(s[2].text, "INSERT INTO t VALUES (1)\n");
    EXPECT_EQ(s[2].line, 15u);
    // A statement of comments alone is none.
    EXPECT_EQ(s[3].text, "last statement");
    EXPECT_EQ(s[3].line, 19u);
    EXPECT_TRUE(SplitScript("", "").empty());
    // The statements the runner carries out itself are read past comments.
    const std::vector<ScriptStatement> c =
        SplitScript("/* header\n*/ % x\n// y\nINPUT INTO t FROM 'f' FORMAT ASCII\ngo\n-- z\nCONNECT USING 'a'\ngo\n", "");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(KindOfStatement(c[0].code), StatementKind::input);
    InputStatement in;
    std::string error;
    EXPECT_TRUE(ParseInput(c[0].code, &in, &error)) << error;
    EXPECT_EQ(KindOfStatement(c[1].code), StatementKind::connect);
    std::string connection;
    EXPECT_TRUE(ParseConnectUsing(c[1].code, &connection, &error)) << error;
    EXPECT_EQ(connection, "a");
}

// The runner splits the script forms every reader of scripts shares
// (tests/support/script_forms.h) as the tools' reader does.
TEST(ScriptRunScript, SplitsTheSharedFormsAsTheToolsReader) {
    for (const script_forms::Split& c : script_forms::splits()) {
        std::vector<std::string> got;
        for (const ScriptStatement& s : SplitScript(c.script, c.charset)) got.push_back(s.text);
        EXPECT_EQ(got, c.ran()) << c.name;
    }
}

// A "go" line inside a literal, a quoted name or a block comment belongs to
// its statement; quotes inside comments, doubled quotes and a literal's
// backslash before an apostrophe open nothing.
TEST(ScriptRunScript, GoLinesInsideQuotesAndComments) {
    const struct {
        std::string script;
        std::vector<std::string> statements;
    } cases[] = {
        {"CREATE TABLE \"a\ngo\nb\" (x INT)\ngo\nSELECT 1\ngo\n",
         {"CREATE TABLE \"a\ngo\nb\" (x INT)\n", "SELECT 1\n"}},
        {"SELECT 'x\ngo\n''\ngo\n'\ngo\n", {"SELECT 'x\ngo\n''\ngo\n'\n"}},
        {"SELECT 'it\\'s\ngo\n'\ngo\n", {"SELECT 'it\\'s\ngo\n'\n"}},
        {"SELECT \"back\\\"\ngo\nSELECT 2\ngo\n", {"SELECT \"back\\\"\n", "SELECT 2\n"}},
        {"-- it's\nSELECT 1 -- don't\ngo\nSELECT 2 % '\ngo\n", {"-- it's\nSELECT 1 -- don't\n", "SELECT 2 % '\n"}},
        {"/* a /* b */\ngo\n*/ SELECT 1\ngo\n", {"/* a /* b */\ngo\n*/ SELECT 1\n"}},
        {"SELECT '/*'\ngo\nSELECT \"--\"\ngo\n", {"SELECT '/*'\n", "SELECT \"--\"\n"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const ScriptStatement& s : SplitScript(c.script, "")) got.push_back(s.text);
        EXPECT_EQ(got, c.statements) << c.script;
    }
}

TEST(ScriptRunScript, LiteralsNamesAndStatements) {
    struct Literal {
        std::string text, value;
        bool ok;
    };
    for (const Literal& l : std::vector<Literal>{{"'a''b'", "a'b", true},
                                                 {"'c:\\\\d\\\\it''s.dat'", "c:\\d\\it's.dat", true},
                                                 {"'\\x41\\n\\t\\r\\'x'", "A\n\t\r'x", true},
                                                 {"'\\q\\x4'", "\\q\\x4", true},
                                                 {"'open", "", false},
                                                 {"none", "", false}}) {
        size_t at = 0;
        std::string value;
        EXPECT_EQ(ReadSqlLiteral(l.text, &at, &value), l.ok) << l.text;
        if (l.ok) {
            EXPECT_EQ(value, l.value) << l.text;
            EXPECT_EQ(at, l.text.size());
        }
    }
    EXPECT_EQ(QuotedName("a\"b c"), "\"a\"\"b c\"");

    InputStatement in;
    std::string error;
    ASSERT_TRUE(ParseInput("INPUT INTO \"DBA\".\"t\"\"x\"\n\tFROM '/d/it''s/12.dat'\n\tFORMAT ASCII\n"
                           "\tESCAPE CHARACTER '~'\n\tBY ORDER\n",
                           &in, &error))
        << error;
    EXPECT_EQ(in.owner, "DBA");
    EXPECT_EQ(in.table, "t\"x");
    EXPECT_EQ(in.file, "/d/it's/12.dat");
    EXPECT_EQ(in.escape, '~');
    EXPECT_EQ(in.target(), "\"DBA\".\"t\"\"x\"");
    ASSERT_TRUE(ParseInput("input into plain from 'f' format ascii", &in, &error)) << error;
    EXPECT_EQ(in.owner, "");
    EXPECT_EQ(in.target(), "\"plain\"");
    EXPECT_EQ(in.escape, '\\');
    for (const char* bad : {"INPUT INTO t", "INPUT INTO t FROM f FORMAT ASCII", "INPUT INTO t FROM 'f'",
                            "INPUT INTO t FROM 'f' FORMAT FIXED", "INPUT INTO t FROM 'f' FORMAT ASCII BY NAME",
                            "INPUT INTO t FROM 'f' FORMAT ASCII ESCAPE CHARACTER 'ab'",
                            "INPUT INTO o. FROM 'f' FORMAT ASCII", "INPUT INTO t FROM 'f' FORMAT ASCII DELIMITED BY ';'"})
        EXPECT_FALSE(ParseInput(bad, &in, &error)) << bad;

    EXPECT_EQ(KindOfStatement("  input into t"), StatementKind::input);
    EXPECT_EQ(KindOfStatement("CONNECT USING 'x'"), StatementKind::connect);
    EXPECT_EQ(KindOfStatement("inputs"), StatementKind::plain);
    EXPECT_EQ(KindOfStatement("SELECT 1"), StatementKind::plain);
    std::string connection;
    ASSERT_TRUE(ParseConnectUsing("CONNECT USING 'UID=DBA;PWD=KWT'\n", &connection, &error));
    EXPECT_EQ(connection, "UID=DBA;PWD=KWT");
    EXPECT_FALSE(ParseConnectUsing("CONNECT TO x", &connection, &error));
    EXPECT_FALSE(ParseConnectUsing("CONNECT USING 'a' more", &connection, &error));
}

// The runner's own literals are read as the server reads them: by
// character of the script's charset (a later byte 0x5C before the closing
// apostrophe is part of its character) and under the backslash rule the
// statement runs under (Off: a backslash is a plain character).
TEST(ScriptRunScript, LiteralsByCharacterAndRule) {
    const std::string name = "\x88\xEA\x95\x5C";
    struct Literal {
        std::string text;
        const char* charset;
        bool backslash;
        std::string value;
        bool ok;
    };
    for (const Literal& l : std::vector<Literal>{
             {"'" + name + "'", "cp932", true, name, true},
             {"'" + name + "'", "Shift_JIS", true, name, true},
             {"'" + name + "'", "", true, "", false},
             {"'\\\x95\x5C'", "cp932", true, "\\\x95\x5C", true},
             {"'a\\'", "", false, "a\\", true},
             {"'a\\\\b\\x41'", "", false, "a\\\\b\\x41", true},
             {"'\xA5\x5C'", "big5hk", true, "\xA5\x5C", true},
             // A lead byte takes the apostrophe after it into its character.
             {"'\x95'", "cp932", true, "", false},
         }) {
        size_t at = 0;
        std::string value;
        EXPECT_EQ(ReadSqlLiteral(l.text, &at, &value, l.charset, l.backslash), l.ok)
            << ::testing::PrintToString(l.text) << " " << l.charset;
        if (l.ok) {
            EXPECT_EQ(value, l.value) << ::testing::PrintToString(l.text);
            EXPECT_EQ(at, l.text.size());
        }
    }
    InputStatement in;
    std::string error, connection;
    ASSERT_TRUE(ParseInput("INPUT INTO \"" + name + "\" FROM '/d/" + name + "' FORMAT ASCII", &in, &error, "cp932"))
        << error;
    EXPECT_EQ(in.table, name);
    EXPECT_EQ(in.file, "/d/" + name);
    EXPECT_FALSE(ParseInput("INPUT INTO t FROM '/d/" + name + "' FORMAT ASCII", &in, &error, ""));
    ASSERT_TRUE(ParseConnectUsing("CONNECT USING 'UID=u;PWD=pw\x95\x5C'", &connection, &error, "cp932")) << error;
    EXPECT_EQ(connection, "UID=u;PWD=pw\x95\x5C");
    ASSERT_TRUE(ParseConnectUsing("CONNECT USING 'UID=u;PWD=a\\'", &connection, &error, "", false)) << error;
    EXPECT_EQ(connection, "UID=u;PWD=a\\");
    // Each statement knows the rule it runs under, as the script sets it.
    const std::vector<ScriptStatement> s =
        SplitScript("SET TEMPORARY OPTION Escape_character = 'Off'\ngo\nCONNECT USING 'UID=u;PWD=a\\'\ngo\n"
                    "SET TEMPORARY OPTION Escape_character = 'On'\ngo\nCONNECT USING 'UID=u;PWD=a\\\\'\ngo\n",
                    "");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FALSE(s[1].backslash);
    EXPECT_TRUE(s[3].backslash);
    for (size_t i : {size_t{1}, size_t{3}}) {
        ASSERT_TRUE(ParseConnectUsing(s[i].code, &connection, &error, "", s[i].backslash)) << error;
        EXPECT_EQ(connection, "UID=u;PWD=a\\");
    }
}

// The charset a script states is found in its opening comments alone, by
// the runner as by every reader.
TEST(ScriptRunScript, TheCharsetAScriptStates) {
    for (const script_forms::StatedCharset& c : script_forms::stated_charsets()) {
        EXPECT_EQ(ScriptCharset(c.script), c.charset) << c.name;
        EXPECT_EQ(reload_script::StatedCharset<std::string>(c.script.data(), c.script.size()), c.charset) << c.name;
    }
}

}  // namespace
}  // namespace scriptrun_text_test
