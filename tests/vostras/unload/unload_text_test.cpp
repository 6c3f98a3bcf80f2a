// The reload script's text writers: script literals and data-file values as
// byte tables under each charset label, read back by a decoder of the
// test's own (script literals) and by the script runner's (data files); owner insertion over a table of definitions; and the column
// writers over real rows of a fenro9 server (long values in pieces,
// hexadecimal statements, comments, data-file fields, owner switches).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outside/scriptrun/scriptrun_data.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_alloc.h"
#include "utils/ut_collation.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_text.h"

namespace unload_test {
namespace {

// The first five labels have two-byte characters; 1252 and utf8 have no lead bytes here, so their
// text is handled byte by byte.
const char* const kLabels[] = {"cp932", "sjis", "cp936", "cp950", "big5hk", "1252", "utf8"};

// The output callback the writers are given. It appends, so a writer may deliver its text in
// several calls; the handle must point to a std::string.
void to_string(const char* bytes, size_t length, void* handle) {
    static_cast<std::string*>(handle)->append(bytes, length);
}

// Returns the literal with its enclosing quotes. The label is turned into a table of character
// lengths first, which is how the writer knows where two-byte characters start.
std::string script_literal(const std::string& value, const char* label, char quote = '\'', char escape = '\\') {
    CharLengths lengths;
    CharLengthsForLabel(&lengths, label);
    std::string out;
    WriteScriptLiteral(value.data(), value.size(), quote, escape, 1, &lengths, to_string, &out);
    return out;
}

// The reader of a quoted script literal: a two-byte character as it
// stands, the quote and the backslash twice, \xHH. Empty on a malformed one.
bool read_script_literal(const std::string& literal, const char* label, std::string* value) {
    CharLengths lengths;
    CharLengthsForLabel(&lengths, label);
    value->clear();
    // The size test comes first because a single apostrophe would pass as both the opening and the
    // closing quote.
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return false;
    const std::string body = literal.substr(1, literal.size() - 2);
    for (size_t i = 0; i < body.size();) {
        const auto b = (unsigned char)body[i];
        // A two-byte character must be recognised before quotes and backslashes, since its second
        // byte can be either. Under cp932 the bytes 0x82 0x5C are one character, not a byte and a
        // backslash. A lead byte with nothing after it falls through to the branches below.
        if (lengths.length[b] == 2 && i + 1 < body.size()) {
            *value += body.substr(i, 2);
            i += 2;
        } else if (b == '\'' || (b == '\\' && i + 1 < body.size() && body[i + 1] == '\\')) {
            // Inside the body an apostrophe stands only as a pair; a single one makes the literal
            // malformed.
            if (i + 1 >= body.size() || body[i + 1] != (char)b) return false;
            *value += (char)b;
            i += 2;
        } else if (b == '\\') {
            // Four characters are needed, backslash, x and two digits, so the last index read is i
            // + 3. A backslash followed by anything but x or another backslash is refused.
            if (i + 3 >= body.size() || body[i + 1] != 'x') return false;
            *value += (char)std::stoi(body.substr(i + 2, 2), nullptr, 16);
            i += 4;
        } else if (b < 0x20) {
            // A raw control byte is malformed, because the writer has to put it out as \xHH.
            return false;
        } else {
            *value += (char)b;
            ++i;
        }
    }
    return true;
}

// The data-file field through the script runner's reader of data files.
bool read_data_field(const std::string& field, char escape, std::string* value) {
    DataFileReader reader(field.data(), field.size(), escape);
    std::vector<DataField> fields, more;
    // The field must be the only record: 1 stands for a record read and 0 for the end of the data.
    if (reader.next(&fields) != 1 || reader.next(&more) != 0) return false;
    // The kind is checked as well, so a field read back as anything other than text fails even if
    // its bytes agree.
    if (fields.size() != 1 || fields[0].kind != DataFieldKind::text) return false;
    *value = fields[0].bytes;
    return true;
}

TEST(UnloadText, LeadBytesByLabel) {
    // Lead bytes run from first to last except those from gap_first to gap_last. A range of 1 to 0
    // is empty, which expresses a label with no lead bytes or no gap.
    struct Case {
        const char* label;
        unsigned first, last, gap_first, gap_last;
    };
    const Case cases[] = {{"cp932", 0x81, 0xFC, 0xA0, 0xDF}, {"SJIS", 0x81, 0xFC, 0xA0, 0xDF},
                          {"cp936", 0x81, 0xFE, 1, 0},        {"Cp950", 0x81, 0xFE, 1, 0},
                          {"big5hk", 0x81, 0xFE, 1, 0},       {"1252", 1, 0, 1, 0},
                          {"utf8", 1, 0, 1, 0},               {"", 1, 0, 1, 0}};
    for (const Case& c : cases)
        for (unsigned b = 0; b < 256; ++b) {
            // For cp932, 0xA0 lies within 0x81 to 0xFC but also in the gap, so it is no lead byte,
            // while 0xE0 is one. The mixed-case labels in the table show that case is ignored.
            const bool lead = b >= c.first && b <= c.last && !(b >= c.gap_first && b <= c.gap_last);
            EXPECT_EQ(IsLeadByte((unsigned char)b, c.label), lead ? 1 : 0) << c.label << " " << b;
        }
    EXPECT_EQ(IsLeadByte(0x81, nullptr), 0);
}

TEST(UnloadText, ScriptLiteralEdgeCases) {
    struct Case {
        const char* label;
        std::string value, literal;
    };
    // The same bytes give different literals by label: 0x82 0x5C is one character under cp932 and
    // stays as it is, but under 1252 the 0x5C is a backslash and is doubled. Under cp936, 0x81
    // takes the apostrophe after it as its second byte, so that apostrophe is not doubled. The
    // value with a zero byte is built with an explicit length, or it would end at once.
    const Case cases[] = {
        {"1252", "it's", "'it''s'"},
        {"1252", "a\\b", "'a\\\\b'"},
        {"1252", "a\tb\n", "'a\\x09b\\x0A'"},
        {"cp932", "\x82\x5C", "'\x82\x5C'"},
        {"1252", "\x82\x5C", "'\x82\\\\'"},
        // A lead byte that ends the text goes out alone, escaped.
        {"cp932", "a\x82", "'a\\x82'"},
        {"cp936", "\x81'", "'\x81''"},
        {"cp936", "'\x81", "'''\\x81'"},
        {"1252", std::string("\x00\x1f", 2), "'\\x00\\x1F'"},
        {"1252", "", "''"},
    };
    for (const Case& c : cases) EXPECT_EQ(script_literal(c.value, c.label), c.literal) << c.label;
    // Another escape is doubled; control bytes keep the backslash.
    EXPECT_EQ(script_literal("~a\n", "1252", '\'', '~'), "'~~a\\x0A'");
}

TEST(UnloadText, EveryByteAndPairUnderEveryLabelReadsBack) {
    for (const char* label : kLabels) {
        CharLengths lengths;
        CharLengthsForLabel(&lengths, label);
        for (unsigned b = 0; b < 256; ++b) {
            // The byte alone tests a lead byte that ends the text. In the second value an
            // apostrophe follows it, which a lead byte takes as its second byte, and the final
            // backslash must then still be doubled.
            std::vector<std::string> values = {std::string(1, (char)b), "x" + std::string(1, (char)b) + "'\\"};
            // The second bytes cover a zero, a line feed, the quote, the backslash, plain
            // characters and high bytes. A lead byte followed by 0x0A cannot go out as a raw pair,
            // because the last loop refuses any byte below 0x20.
            for (unsigned t : {0x00u, 0x0Au, 0x27u, 0x5Cu, 0x40u, 0x7Eu, 0x80u, 0xFFu})
                values.push_back(std::string{(char)b, (char)t});
            for (const std::string& v : values) {
                const std::string literal = script_literal(v, label);
                std::string back;
                ASSERT_TRUE(read_script_literal(literal, label, &back)) << label << " " << b << " " << literal;
                EXPECT_EQ(back, v) << label << " " << b;
                // No plain control byte reaches the script.
                for (char c : literal) EXPECT_GE((unsigned char)c, 0x20u) << label << " " << b;
            }
        }
    }
}

TEST(UnloadText, DataValuesReadBackUnderCollationLengths) {
    // A collation whose classes make 0x81..0x9F lead two-byte characters and
    // 0xF0 a four-byte one.
    CollationTable table;
    // The default table is the base, so only the bytes changed below start longer characters.
    table.buildDefault(0);
    // The masked bits hold the number of bytes that follow, so 1 marks a two-byte character and
    // the 3 set for 0xF0 a four-byte one. The other class bits are kept.
    for (unsigned b = 0x81; b <= 0x9F; ++b) table.classes[b] = (table.classes[b] & ~UT_CLASS_TRAIL_MASK) | 1;
    table.classes[0xF0] = (table.classes[0xF0] & ~UT_CLASS_TRAIL_MASK) | 3;
    std::string controls;
    for (int b = 0; b < 0x20; ++b) controls += (char)b;
    // Lead bytes are followed by the escape, the quote, a line feed or nothing, and the four-byte
    // character comes whole, with a quote inside, and cut short as "ab". The literals are split
    // after \xF0 because a hexadecimal escape would otherwise take the letters a, b and c as
    // further digits.
    const std::vector<std::string> values = {
        "",          "plain",       "it's",         "back\\slash", "~tilde~", controls,
        "\x81\x5C",  "\x81'",       "\x81~",        "\x81\n",      "\x81",    "a\x9F",
        "\xF0" "abc", "\xF0" "a'c", "\xF0" "ab",    "\xF0\x81\x5C'"};
    // Each value goes through both escapes, with the collation and without one. With a null table
    // the high bytes have no special length.
    for (char escape : {'\\', '~'})
        for (const CollationTable* t : {(const CollationTable*)&table, (const CollationTable*)nullptr})
            for (const std::string& v : values) {
                // WriteEscapedValue writes only the inside of the field, so the enclosing quotes
                // are added here.
                std::string field = "'";
                WriteEscapedValue(v.data(), v.size(), "'", escape, 0, 1, to_string, &field, t);
                field += "'";
                std::string back;
                // The reader is told the escape but not the collation, so whatever the writer does
                // with two-byte characters must read back without knowing their lengths.
                ASSERT_TRUE(read_data_field(field, escape, &back)) << field;
                EXPECT_EQ(back, v) << field;
                for (char c : field) EXPECT_GE((unsigned char)c, 0x20u) << field;
            }
    // A two-byte character whose trail byte is the escape goes out as two
    // escapes; a whole one stays as it is.
    std::string field;
    WriteEscapedValue("\x81\\\x81x", 4, "'", '\\', 0, 1, to_string, &field, &table);
    // Left raw, the first pair's 0x5C would look like the start of an escape to the reader, so
    // both its bytes are escaped. The second pair ends in a harmless x and stays raw.
    EXPECT_EQ(field, "\\x81\\x5C\x81x");
}

// A definition, the owner to insert and the full text expected. Where expected equals definition,
// nothing may be inserted.
struct OwnerCase {
    const char* definition;
    const char* owner;
    const char* expected;
};

TEST(UnloadText, InsertOwnerName) {
    // The quoted owner goes directly before the name, after any comment that follows the keyword.
    // A name that already has an owner is left alone, even with blanks around the full stop, as
    // are CREATE TABLE, text without a CREATE and text with an unclosed quote or comment. In the
    // second case the tab and line feed between the words become blanks and the keywords change
    // case, so the text is not always kept byte for byte.
    const OwnerCase cases[] = {
        {"create procedure p1(in a int) begin end", "o", "create procedure \"o\".p1(in a int) begin end"},
        {"CREATE\tPROCEDURE\np1 (a int)", "o", "Create Procedure \"o\".p1 (a int)"},
        {"create view \"my view\" as select 1", "o", "create view \"o\".\"my view\" as select 1"},
        {"create view \"has as in\" as select 1", "dba", "create view \"dba\".\"has as in\" as select 1"},
        {"create view alias as select 1", "o", "create view \"o\".alias as select 1"},
        {"create procedure o2.p1() begin end", "o", "create procedure o2.p1() begin end"},
        {"create procedure \"o2\" . \"p1\"() begin end", "o", "create procedure \"o2\" . \"p1\"() begin end"},
        {"-- create procedure x\ncreate procedure p() begin end", "o",
         "-- create procedure x\ncreate procedure \"o\".p() begin end"},
        {"/* outer */ /* create view */ create view v as select 1", "o",
         "/* outer */ /* create view */ create view \"o\".v as select 1"},
        {"create or replace procedure p1() begin end", "o", "create or replace procedure \"o\".p1() begin end"},
        {"create function f(a int) returns int begin return a end", "o",
         "create function \"o\".f(a int) returns int begin return a end"},
        {"create procedure /* c */ p1 /* d */ (x int)", "o", "create procedure /* c */ \"o\".p1 /* d */ (x int)"},
        {"create procedure p1() begin end", "a\"b", "create procedure \"a\"\"b\".p1() begin end"},
        {"create view \"q\"\"v\" as select 1", "o", "create view \"o\".\"q\"\"v\" as select 1"},
        {"select 1", "o", "select 1"},
        {"", "o", ""},
        {"create table t (a int)", "o", "create table t (a int)"},
        {"create view \"unterminated as", "o", "create view \"unterminated as"},
        {"create view v /* unterminated", "o", "create view v /* unterminated"},
    };
    UnloadContext context{};
    for (const OwnerCase& c : cases) {
        // The result is a separate allocation even when the text is unchanged, and the caller
        // releases it with ut_free.
        char* out = InsertOwnerName(&context, c.definition, c.owner);
        EXPECT_STREQ(out, c.expected) << c.definition;
        ut_free(out);
    }
}

// The script's every form of literal, name and comment: a keyword or a name
// inside one is none, and a bracketed or back-quoted name is a name whole.
TEST(UnloadText, InsertOwnerNameReadsTheScriptsForms) {
    const OwnerCase cases[] = {
        {"create view [my view] as select 1", "o", "create view \"o\".[my view] as select 1"},
        {"create view `my view` as select 1", "o", "create view \"o\".`my view` as select 1"},
        {"create view [a.b] as select 1", "o", "create view \"o\".[a.b] as select 1"},
        {"create view `a``b` as select 1", "o", "create view \"o\".`a``b` as select 1"},
        {"create procedure [o2].[p1]() begin end", "o", "create procedure [o2].[p1]() begin end"},
        {"create procedure `o2` . p1() begin end", "o", "create procedure `o2` . p1() begin end"},
        {"create view /* [ */ v as select '['", "o", "create view /* [ */ \"o\".v as select '['"},
        // Literals and quoted names: with a doubled apostrophe and with a
        // backslash before one, both of which keep the literal open.
        {"select 'create view v as x'", "o", "select 'create view v as x'"},
        {"select 'it''s create view v as x'", "o", "select 'it''s create view v as x'"},
        {"select 'it\\'s create view v as x'", "o", "select 'it\\'s create view v as x'"},
        {"select \"create view v\" from t", "o", "select \"create view v\" from t"},
        {"select [create view v] from t", "o", "select [create view v] from t"},
        {"select `create view v` from t", "o", "select `create view v` from t"},
        // Comments: nested ones counted, and only a line feed ends a line
        // comment (the server reads the rest of a line after a CR as comment).
        {"/* a /* b */ create view v */ create view w as select 1", "o",
         "/* a /* b */ create view v */ create view \"o\".w as select 1"},
        {"/* outer /* create view */ create view v as select 1", "o",
         "/* outer /* create view */ create view v as select 1"},
        {"-- c\rcreate view v as select 1", "o", "-- c\rcreate view v as select 1"},
        {"-- it's\ncreate view v as select 1", "o", "-- it's\ncreate view \"o\".v as select 1"},
        {"% 'x\ncreate view v as select 1", "o", "% 'x\ncreate view \"o\".v as select 1"},
        {"// [x\ncreate view v as select 1", "o", "// [x\ncreate view \"o\".v as select 1"},
        // A "go" line means nothing inside one definition.
        {"create view v as\ngo\nselect 1", "o", "create view \"o\".v as\ngo\nselect 1"},
        {"go\ncreate view v as select 1", "o", "go\ncreate view \"o\".v as select 1"},
        {"\n  create view v as select 1", "o", "\n  create view \"o\".v as select 1"},
    };
    // A context of zeros is enough here too: the scan depends on the text and the owner alone.
    UnloadContext context{};
    for (const OwnerCase& c : cases) {
        char* out = InsertOwnerName(&context, c.definition, c.owner);
        EXPECT_STREQ(out, c.expected) << ::testing::PrintToString(c.definition);
        ut_free(out);
    }
}

TEST(UnloadText, NamesInListsAndFileWrites) {
    // The null pointer ends the list, as IsNameInList gets no count; a null list counts as empty.
    const char* const list[] = {"Alpha", "beta", nullptr};
    EXPECT_EQ(IsNameInList("ALPHA", list), 1);
    EXPECT_EQ(IsNameInList("gamma", list), 0);
    EXPECT_EQ(IsNameInList("alpha", nullptr), 0);
    // A null file is accepted and gives 0.
    EXPECT_EQ(WriteBytes("abc", 3, nullptr), 0u);
    GrowBuffer b{};
    AppendBytes("ab", 2, &b);
    EXPECT_EQ(std::string(b.data, (size_t)b.length), "ab");
    b.release();
}

// ---- Column writers on a real server ----

std::string contents(FILE* f) {
    // The stream was last written to, so it has to be flushed and repositioned before it can be
    // read.
    fflush(f);
    std::string out;
    rewind(f);
    char block[65536];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) out.append(block, n);
    return out;
}

// Two capital digits for each byte, high half first, the form the hexadecimal writers are expected
// to produce.
std::string hex_of(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// n bytes that run through every value.
std::string bytes_of(size_t n) {
    std::string v;
    // 7 and 256 have no common factor, so any 256 bytes in a row hold each value once; at i = 37
    // the product 259 wraps to 3.
    for (size_t i = 0; i < n; ++i) v += (char)(i * 7 % 256);
    return v;
}

// Gives the context one temporary file for each script section, so a writer's output can be read
// back with section(). A test starts the server, creates its rows with sql(), calls ready() to put
// the connection into the context, and only then calls the writers.
class UnloadTextColumns : public UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        for (auto& s : context_.sections) s.stream = tmpfile();
        // WriteCommentOn writes nothing while this is 0, so it is set for the comment tests and
        // cleared where that rule is checked.
        context_.hasGroups = 1;
    }
    void TearDown() override {
        // A stream is null if tmpfile failed, and fclose must not be given that.
        for (auto& s : context_.sections)
            if (s.stream != nullptr) fclose(s.stream);
        // The context keeps the last owner's name in its own allocation, which nothing else in the
        // fixture releases.
        ut_free(context_.lastOwner);
        UnloadTest::TearDown();
    }
    void ready() {
        connect();
        context_.source = c_;
    }
    // Opens the query on the kind and fetches its first row.
    void row(int kind, const std::string& query) {
        // The fetched row stays current on the cursor, where the writers read it by the same kind.
        // The function returns void because ASSERT_ macros need that.
        ASSERT_EQ(c_->openCursor(kind, query.c_str()), 1);
        ASSERT_EQ(c_->fetch(kind), 1);
    }
    std::string section(int s) {
        std::string out = contents(context_.sections[s].stream);
        // The file is replaced by an empty one after reading, so each check sees only what was
        // written since the previous call for that section.
        fclose(context_.sections[s].stream);
        context_.sections[s].stream = tmpfile();
        return out;
    }

    UnloadContext context_{};
};

TEST_F(UnloadTextColumns, HexColumnsBreakEveryThousandBytes) {
    start();
    sql("CREATE TABLE h (k INT PRIMARY KEY, b LONG BINARY)");
    // The lengths lie around the break at 1000 bytes, with zero and a long value added. Each one
    // is also the row's key.
    const size_t lengths[] = {0, 1, 999, 1000, 1001, 3000, 70001};
    for (size_t n : lengths)
        sql("INSERT INTO h VALUES (" + std::to_string(n) + ", x'" + hex_of(bytes_of(n)) + "')");
    sql("INSERT INTO h VALUES (-1, NULL)");
    ready();
    for (size_t n : lengths) {
        row(UNLOAD_CURSOR_LONGDEFN, "SELECT b FROM h WHERE k = " + std::to_string(n));
        WriteHexColumn(&context_, UNLOAD_SECTION_JAVA, UNLOAD_CURSOR_LONGDEFN, 0, "v");
        // The same column is written a second time from the same fetched row, so the first writer
        // must not have used the value up.
        WriteHexColumn(&context_, UNLOAD_SECTION_STATISTICS, UNLOAD_CURSOR_LONGDEFN, 0, nullptr);
        c_->closeCursor(UNLOAD_CURSOR_LONGDEFN);
        const std::string hex = hex_of(bytes_of(n));
        std::string expected = "\nset v = 0x";
        // 2000 digits are 1000 bytes. A value of 1001 bytes gives a first statement with 2000
        // digits and a second that appends the last 2; 1000 bytes need no second one, and an empty
        // value leaves "set v = 0x" alone.
        for (size_t at = 0; at < hex.size(); at += 2000) {
            if (at > 0) expected += "\ngo\nset v = v || 0x";
            expected += hex.substr(at, 2000);
        }
        expected += "\ngo\n";
        EXPECT_EQ(section(UNLOAD_SECTION_JAVA), expected) << n;
        // Without a variable name the digits come out in one run, with no statement around them
        // and no breaks.
        EXPECT_EQ(section(UNLOAD_SECTION_STATISTICS), "0x" + hex) << n;
    }
    row(UNLOAD_CURSOR_LONGDEFN, "SELECT b FROM h WHERE k = -1");
    // NULL writes no statement at all, unlike the empty value above.
    WriteHexColumn(&context_, UNLOAD_SECTION_JAVA, UNLOAD_CURSOR_LONGDEFN, 0, "v");
    EXPECT_EQ(section(UNLOAD_SECTION_JAVA), "");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(UnloadTextColumns, LongDefinitionsAndComments) {
    start();
    sql("CREATE TABLE d (k INT PRIMARY KEY, t LONG VARCHAR, u VARCHAR(20))");
    std::string body = "create procedure p1() begin ";
    while (body.size() < 100000 - 4) body += "-- x\n";
    // The cut and the four characters of " end" make the text exactly 100000 bytes.
    body.resize(100000 - 4);
    body += " end";
    std::string quoted;
    for (char c : body) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    sql("INSERT INTO d VALUES (1, '" + quoted + "', 'own')");
    sql("INSERT INTO d VALUES (2, 'it''s' || char(10) || 'two\\lines', 'own')");
    sql("INSERT INTO d VALUES (3, NULL, 'own')");
    ready();
    row(UNLOAD_CURSOR_LONGDEFN, "SELECT t, u FROM d WHERE k = 1");
    // Makes sure the value is longer than what one fetch holds; otherwise the writers below would
    // not have to read it in pieces.
    EXPECT_TRUE(c_->isTruncated(UNLOAD_CURSOR_LONGDEFN, 0));
    // The two calls differ only in the section, and the section decides: the procedure gets the
    // owner from the row's second column, while the trigger text goes out unchanged.
    WriteDefinitionColumn(&context_, UNLOAD_SECTION_PROCEDURES, UNLOAD_CURSOR_LONGDEFN, 0, 0, 0);
    WriteDefinitionColumn(&context_, UNLOAD_SECTION_TRIGGERS, UNLOAD_CURSOR_LONGDEFN, 0, 0, 0);
    GrowBuffer whole{};
    // Gathers all the pieces into the buffer with no line feed, owner or go added.
    AppendColumnText(&context_, UNLOAD_CURSOR_LONGDEFN, 0, &whole);
    EXPECT_EQ(std::string(whole.data, (size_t)whole.length), body);
    whole.release();
    c_->closeCursor(UNLOAD_CURSOR_LONGDEFN);
    std::string owned = body;
    owned.insert(strlen("create procedure "), "\"own\".");
    EXPECT_EQ(section(UNLOAD_SECTION_PROCEDURES), "\n" + owned + "\ngo\n");
    EXPECT_EQ(section(UNLOAD_SECTION_TRIGGERS), "\n" + body + "\ngo\n");

    row(UNLOAD_CURSOR_LONGDEFN, "SELECT t, u FROM d WHERE k = 2");
    // The table name's double quote is doubled, and the text becomes a script literal with its
    // line feed as \x0A. With a null column name, as in the next call, the last part of the name
    // is left out.
    WriteCommentOn(&context_, UNLOAD_SECTION_TABLES, UNLOAD_CURSOR_LONGDEFN, 0, "COLUMN", "o", "t\"q", "c");
    WriteCommentOn(&context_, UNLOAD_SECTION_VIEWS, UNLOAD_CURSOR_LONGDEFN, 0, "TABLE", "o", "t", nullptr);
    c_->closeCursor(UNLOAD_CURSOR_LONGDEFN);
    EXPECT_EQ(section(UNLOAD_SECTION_TABLES),
              "COMMENT ON COLUMN \"o\".\"t\"\"q\".\"c\" IS \n\t'it''s\\x0Atwo\\\\lines'\ngo\n");
    EXPECT_EQ(section(UNLOAD_SECTION_VIEWS), "COMMENT ON TABLE \"o\".\"t\" IS \n\t'it''s\\x0Atwo\\\\lines'\ngo\n");

    // A NULL text gives neither a comment nor a definition, not even an empty statement.
    row(UNLOAD_CURSOR_LONGDEFN, "SELECT t, u FROM d WHERE k = 3");
    WriteCommentOn(&context_, UNLOAD_SECTION_TABLES, UNLOAD_CURSOR_LONGDEFN, 0, "TABLE", "o", nullptr, nullptr);
    WriteDefinitionColumn(&context_, UNLOAD_SECTION_TABLES, UNLOAD_CURSOR_LONGDEFN, 0, 0, 0);
    c_->closeCursor(UNLOAD_CURSOR_LONGDEFN);
    EXPECT_EQ(section(UNLOAD_SECTION_TABLES), "");
    // Without SYSGROUP there are no comments.
    context_.hasGroups = 0;
    row(UNLOAD_CURSOR_LONGDEFN, "SELECT t, u FROM d WHERE k = 2");
    WriteCommentOn(&context_, UNLOAD_SECTION_TABLES, UNLOAD_CURSOR_LONGDEFN, 0, "TABLE", "o", nullptr, nullptr);
    EXPECT_EQ(section(UNLOAD_SECTION_TABLES), "");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(UnloadTextColumns, DefinitionQueriesAndOwnerSwitches) {
    start();
    sql("CREATE TABLE d (k INT PRIMARY KEY, t LONG VARCHAR, u VARCHAR(20))");
    sql("INSERT INTO d VALUES (1, 'create view v as select 1', 'own')");
    sql("CREATE TABLE hb (b BINARY(10))");
    sql("INSERT INTO hb VALUES (x'6F776E')");
    ready();
    WriteDefinitionFromQuery(&context_, UNLOAD_SECTION_VIEWS, "SELECT t, u FROM d WHERE k = 1");
    // No row has this key, so the query finds nothing and nothing is written.
    WriteDefinitionFromQuery(&context_, UNLOAD_SECTION_VIEWS, "SELECT t, u FROM d WHERE k = 2");
    // The query writers open and close the cursor themselves, which leaves it free for the next
    // one.
    EXPECT_FALSE(c_->isOpen(UNLOAD_CURSOR_LONGDEFN));
    EXPECT_EQ(section(UNLOAD_SECTION_VIEWS), "\ncreate view \"own\".v as select 1\ngo\n");
    WriteHexColumnFromQuery(&context_, UNLOAD_SECTION_JAVA, "SELECT b FROM hb", "w");
    EXPECT_EQ(section(UNLOAD_SECTION_JAVA), "\nset w = 0x6F776E\ngo\n");

    // A change goes back to dba first and then to the new owner, so this call writes two
    // statements. Asking for the same owner again writes none and returns 0, and changing to dba
    // itself needs only one. The current owner is remembered in the context between calls.
    EXPECT_EQ(SwitchOwner(&context_, UNLOAD_SECTION_TABLES, "o1", "dba"), 1);
    EXPECT_EQ(SwitchOwner(&context_, UNLOAD_SECTION_TABLES, "o1", "dba"), 0);
    EXPECT_EQ(SwitchOwner(&context_, UNLOAD_SECTION_TABLES, "dba", "dba"), 1);
    EXPECT_EQ(section(UNLOAD_SECTION_TABLES),
              "setuser \"dba\" \ngo\nsetuser \"o1\" \ngo\nsetuser \"dba\" \ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(UnloadTextColumns, DataFieldsOfARow) {
    start();
    sql("CREATE TABLE r (k INT PRIMARY KEY, n INT, t VARCHAR(10), b BINARY(10), e VARCHAR(10), l LONG VARCHAR)");
    const std::string long_text = std::string(40000, 'a') + "'\\" + std::string(30000, 'b');
    // The apostrophe and backslash at 40000 and 40001 are spelled out in SQL form, so the second
    // substr starts after them at 40002.
    sql("INSERT INTO r VALUES (1, NULL, 'it''s', x'00FF', '', '" + long_text.substr(0, 40000) + "''\\" +
        long_text.substr(40002) + "')");
    sql("INSERT INTO r VALUES (2, 7, NULL, x'', NULL, NULL)");
    ready();
    FILE* f = tmpfile();
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_TABLEDATA, "SELECT k, n, t, b, e, l FROM r ORDER BY k"), 1);
    while (c_->fetch(UNLOAD_CURSOR_TABLEDATA) == 1) {
        for (int i = 0; i < 6; ++i) {
            // The writer puts out the value alone; commas and line ends are up to the caller.
            if (i > 0) fputc(',', f);
            EXPECT_TRUE(WriteDataValue(&context_, f, UNLOAD_CURSOR_TABLEDATA, i, '\\', nullptr));
        }
        fputc('\n', f);
    }
    c_->closeCursor(UNLOAD_CURSOR_TABLEDATA);
    // NULL leaves nothing between the commas, while an empty string and an empty binary value both
    // give ''. Other binary values are hexadecimal without quotes, and numbers are quoted like
    // text.
    const std::string expected = "'1',,'it''s',0x00FF,'','" + std::string(40000, 'a') + "''\\\\" +
                                 std::string(30000, 'b') + "'\n'2','7',,'',,\n";
    EXPECT_EQ(contents(f), expected);
    fclose(f);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}


// A two-byte character that a piece boundary of a long value cuts goes out
// whole: the data file's value as the pair's escapes, the comment's literal
// as the raw pair, wherever the boundary falls.
TEST_F(UnloadTextColumns, CharactersAcrossPieces) {
    start();
    sql("CREATE TABLE p (k INT PRIMARY KEY, t LONG VARCHAR)");
    std::string pairs, sql_pairs;
    for (int i = 0; i < 40000; ++i) {
        pairs += "\x82\x5C";
        // The pair's second byte is a backslash, which the SQL literal needs twice; the stored
        // value has it once, as in pairs.
        sql_pairs += "\x82\\\\";
    }
    sql("INSERT INTO p VALUES (1, '" + sql_pairs + "')");
    // The leading letter moves each pair by one byte. A piece boundary that falls between pairs in
    // one row therefore cuts a pair in the other, whether the piece length is even or odd.
    sql("INSERT INTO p VALUES (2, 'a" + sql_pairs + "')");
    ready();
    CollationTable table;
    table.buildDefault(0);
    for (unsigned b = 0x81; b <= 0x9F; ++b) table.classes[b] = (table.classes[b] & ~UT_CLASS_TRAIL_MASK) | 1;
    // The script writer takes character lengths from this label, while WriteDataValue uses the
    // table it is passed, so both have to make 0x82 a lead byte.
    strcpy(context_.scriptCharset, "cp932");
    for (int k : {1, 2}) {
        const std::string prefix = k == 2 ? "a" : "";
        row(UNLOAD_CURSOR_TABLEDATA, "SELECT t FROM p WHERE k = " + std::to_string(k));
        ASSERT_TRUE(c_->isTruncated(UNLOAD_CURSOR_TABLEDATA, 0));
        FILE* f = tmpfile();
        EXPECT_TRUE(WriteDataValue(&context_, f, UNLOAD_CURSOR_TABLEDATA, 0, '\\', &table));
        std::string escaped;
        for (int i = 0; i < 40000; ++i) escaped += "\\x82\\x5C";
        // Comparing inside EXPECT_TRUE reports only k on a failure, not two texts of 320,000
        // bytes.
        EXPECT_TRUE(contents(f) == "'" + prefix + escaped + "'") << k;
        fclose(f);
        // With 1 for the last two arguments the section holds the text alone, without the line
        // feed, owner and go that a call with zeros adds.
        WriteDefinitionColumn(&context_, UNLOAD_SECTION_TABLES, UNLOAD_CURSOR_TABLEDATA, 0, 1, 1);
        EXPECT_TRUE(section(UNLOAD_SECTION_TABLES) == prefix + pairs) << k;
        c_->closeCursor(UNLOAD_CURSOR_TABLEDATA);
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace unload_test
