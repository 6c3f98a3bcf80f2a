// Collation definition files read through the real libvostra9.so: a corpus
// of files (the fuzz target's seeds, fuzz/seeds/collation_file/) as a table
// of what each gives (result, error and warning messages with their
// arguments, and what it put in the data block), then what a parse does
// with names it cannot read, a block of a newer version, the header alone,
// and the rule for characters a file leaves out. The library is started on
// the test resources, so messages read "ID <n>: arguments".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/vostras/callback_log.h"
#include "tests/vostras/collation_files.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

using vostras_test::id_text;
using vostras_test::Parsed;
using vostras_test::parse_collation;

namespace {

constexpr int kLetter = 0x20, kDigit = 0x40, kSpace = 0x80;

std::string corpus(const std::string& name) {
    return std::string(ZRV_SOURCE_DIR) + "/fuzz/seeds/collation_file/" + name + ".col";
}

class CollationParse : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
    }
    void TearDown() override { VostrasFini(&parms_); }

    vostras_test::ToolResources resources_;
    testing_util::TempDir dir_;
    const ToolInitParms parms_{vostras_test::record_text};
};

// The text of a field-name message as the messages carry it.
std::string field(int id) { return id_text(id); }

std::string letter_warning(int id, const char* letter) { return id_text(id, {letter}); }

struct Case {
    const char* file;
    int result;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::function<void(const Parsed&)> check;
};

void header_is(const Parsed& p, const char* label, const char* name, const char* cs = "c", const char* so = "s",
               const char* caseless = "i", const char* jdk = "j") {
    EXPECT_EQ(p.label(), label);
    EXPECT_EQ(p.name(), name);
    EXPECT_EQ(p.cs_label(), cs);
    EXPECT_EQ(p.case_label(), so);
    EXPECT_EQ(p.caseless_label(), caseless);
    EXPECT_EQ(p.jdk_label(), jdk);
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // The header line.
        {"header_capitals", 0, {}, {},
         [](const Parsed& p) { header_is(p, "MYLABEL", "A name", "cs", "case", "caseless", "jdk"); }},
        {"header_comments", 0, {}, {}, [](const Parsed& p) { header_is(p, "L", "n"); }},
        {"header_nested", 0, {}, {},
         [](const Parsed& p) { header_is(p, "NEST", "name (with (nested)) parens", "cs"); }},
        // Trailing blanks go, leading ones inside a field stay.
        {"header_blanks", 0, {}, {}, [](const Parsed& p) { header_is(p, "L2", " name", "cs"); }},
        {"label_10", 0, {}, {}, [](const Parsed& p) { EXPECT_EQ(p.label(), "ABCDEFGHIJ"); }},
        {"label_11", 2, {id_text(5394, {field(5462), "10", "1"})}, {}, nullptr},
        {"label_empty", 2, {id_text(5491, {field(5462), "1"})}, {}, nullptr},
        {"label_no_paren", 2, {id_text(5489, {"2"})}, {}, nullptr},
        {"field_no_paren", 2, {id_text(5489, {"1"})}, {}, nullptr},
        {"field_unbalanced", 2, {id_text(5588, {field(5494), "1"})}, {}, nullptr},
        {"field_unclosed", 2, {id_text(5490, {field(5498), "1"})}, {}, nullptr},
        {"field_empty", 2, {id_text(5491, {field(5495), "1"})}, {}, nullptr},
        // The header line ends at a NUL (here inside the name).
        {"header_nul", 2, {id_text(5490, {field(5494), "1"})}, {}, nullptr},
        {"field_128", 0, {}, {}, [](const Parsed& p) { EXPECT_EQ(p.name(), std::string(128, 'x')); }},
        {"field_129", 2, {id_text(5394, {field(5494), "128", "1"})}, {}, nullptr},
        {"no_header", 2, {id_text(5493)}, {}, nullptr},
        {"header_no_blank", 2, {id_text(5493)}, {}, nullptr},
        {"empty", 2, {id_text(5493)}, {}, nullptr},
        {"second_header", 2, {id_text(5555)}, {}, nullptr},
        // The sort order.
        {"sort_positions", 0, {}, {letter_warning(9559, "B"), letter_warning(9560, "B")},
         [](const Parsed& p) {
             EXPECT_EQ(p.sort('A'), 65);
             EXPECT_EQ(p.sort('B'), 65);
             EXPECT_EQ(p.sort('C'), 66);
             EXPECT_EQ(p.upper('A'), 'A');
             EXPECT_EQ(p.lower('A'), 'a');
             EXPECT_EQ(p.upper('B'), 'B');
             EXPECT_EQ(p.lower('B'), 'B');
             EXPECT_EQ(p.lower('C'), 'c');
         }},
        {"sort_implied_start", 0, {}, {},
         [](const Parsed& p) {
             EXPECT_EQ(p.sort('x'), 0);
             EXPECT_EQ(p.sort('y'), 1);
             EXPECT_EQ(p.sort('z'), 2);
             EXPECT_EQ(p.upper('z'), 'Z');
         }},
        {"sort_token_forms", 0, {}, {},
         [](const Parsed& p) {
             EXPECT_EQ(p.sort('a'), 0x41);
             EXPECT_EQ(p.upper('a'), 'A');
             EXPECT_EQ(p.sort('b'), 0x42);
             EXPECT_EQ(p.upper('b'), 'B');
             EXPECT_EQ(p.lower('b'), 'b');
             EXPECT_EQ(p.sort('c'), 67);
             EXPECT_EQ(p.sort('d'), 'D');
             EXPECT_EQ(p.sort('e'), 'E');
         }},
        // Positions above 255 warn and wrap, also when implied.
        {"sort_wrap", 0, {}, {id_text(5557, {"300", "255", "2"}), id_text(5557, {"256", "255", "5"})},
         [](const Parsed& p) {
             EXPECT_EQ(p.sort('q'), 300 % 256);
             EXPECT_EQ(p.sort('r'), 300 % 256 + 1);
             EXPECT_EQ(p.sort('s'), 255);
             EXPECT_EQ(p.sort('t'), 0);
         }},
        {"sort_no_colon", 2, {id_text(5488, {"\\d065", "2"})}, {}, nullptr},
        {"sort_bad_hex_position", 2, {id_text(5530, {"2"})}, {}, nullptr},
        {"sort_bad_decimal_position", 2, {id_text(5530, {"2"})}, {}, nullptr},
        {"sort_bad_quoted_position", 2, {id_text(5530, {"2"})}, {}, nullptr},
        {"sort_empty_entry", 2, {id_text(5487, {"2", "2"})}, {}, nullptr},
        // A character above 255 is a failed token, never an index.
        {"sort_char_256", 2, {id_text(5487, {"1", "2"})}, {}, nullptr},
        {"sort_upper_300", 2, {id_text(5458, {"1", "2"})}, {}, nullptr},
        {"sort_lower_999", 2, {id_text(5460, {"1", "2"})}, {}, nullptr},
        {"sort_short_hex", 2, {id_text(5487, {"1", "2"})}, {}, nullptr},
        {"sort_entry_junk", 2, {id_text(5592, {"1", "2"})}, {}, nullptr},
        {"sort_second_entry_junk", 2, {id_text(5592, {"2", "2"})}, {}, nullptr},
        {"sort_twice", 2, {id_text(5422, {"a", "61", "3"}), id_text(5480, {"41", "42"})}, {}, nullptr},
        {"sort_twice_same_line", 2, {id_text(5422, {"'a'", "61", "2"}), id_text(5480, {"41", "41"})}, {}, nullptr},
        {"sort_no_case_forms", 0, {},
         {letter_warning(9559, "a"), letter_warning(9560, "a"), letter_warning(9560, "B")},
         [](const Parsed& p) {
             EXPECT_EQ(p.upper('a'), 'a');
             EXPECT_EQ(p.upper('B'), 'b');
             EXPECT_EQ(p.lower('B'), 'B');
         }},
        {"sort_empty_positions", 0, {}, {}, [](const Parsed& p) { EXPECT_EQ(p.sort('k'), 12); }},
        // Encodings.
        {"encodings_two_byte", 0, {}, {},
         [](const Parsed& p) {
             for (int b : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_EQ(p.classes(b) & 3, 1) << b;
             for (int b : {0x00, 0x41, 0x80, 0xA0, 0xDF, 0xFD, 0xFF}) EXPECT_EQ(p.classes(b) & 3, 0) << b;
             // Without a properties section the default classes stay.
             EXPECT_EQ(p.classes('a'), kLetter);
         }},
        {"encodings_five_sets", 2, {id_text(5483, {"3"})}, {}, nullptr},
        {"encodings_open_range", 2, {id_text(5454, {"3"})}, {}, nullptr},
        {"encodings_byte_256", 2, {id_text(5454, {"3"})}, {}, nullptr},
        {"encodings_unclosed", 2, {id_text(5454, {"3"})}, {}, nullptr},
        {"encodings_junk", 2, {id_text(5454, {"3"})}, {}, nullptr},
        {"encodings_twice", 2, {id_text(5388, {"4", "\\x41"})}, {}, nullptr},
        {"encodings_missing", 2, {id_text(5387, {"\\x41", "4"})}, {}, nullptr},
        // Properties replace the default classes.
        {"properties", 0, {}, {},
         [](const Parsed& p) {
             EXPECT_EQ(p.classes(' '), kSpace);
             EXPECT_EQ(p.classes('\t'), kSpace);
             EXPECT_EQ(p.classes('\n'), 0);
             EXPECT_EQ(p.classes('5'), kDigit);
             EXPECT_EQ(p.classes('a'), kLetter);
             EXPECT_EQ(p.classes('M'), kLetter);
             EXPECT_EQ(p.classes(0xE9), kLetter);
             EXPECT_EQ(p.classes('_'), 0);
         }},
        {"properties_empty_sets", 0, {}, {},
         [](const Parsed& p) {
             for (int b = 0; b < 256; ++b) EXPECT_EQ(p.classes(b), 0) << b;
         }},
        {"properties_twice", 2, {id_text(5386, {"6", "\\x61"})}, {}, nullptr},
        {"properties_unknown", 2, {id_text(5455, {"5"})}, {}, nullptr},
        {"properties_no_colon", 2, {id_text(5455, {"5"})}, {}, nullptr},
        {"properties_junk", 2, {id_text(5455, {"5"})}, {}, nullptr},
        {"properties_byte_300", 2, {id_text(5455, {"5"})}, {}, nullptr},
        // A keyword with more on its line belongs to the section it is in.
        {"keyword_with_text", 2, {id_text(5488, {"e", "2"})}, {}, nullptr},
        {"properties_in_sort", 2, {id_text(5488, {"p", "2"})}, {}, nullptr},
        {"crlf", 0, {}, {},
         [](const Parsed& p) {
             header_is(p, "CR", "n");
             EXPECT_EQ(p.lower('A'), 'a');
             EXPECT_EQ(p.classes('A'), kLetter);
             EXPECT_EQ(p.classes('B'), 0);
         }},
        // A character sharing a letter's position is a letter; so is one at
        // the case-insensitive position of such a character.
        {"letters_by_position", 0, {}, {},
         [](const Parsed& p) {
             EXPECT_EQ(p.caseless('a'), 'A');
             EXPECT_EQ(p.caseless(0xE9), 0xC9);
             EXPECT_EQ(p.classes(0xE9), kLetter);
             EXPECT_EQ(p.classes(0xC9), kLetter);
             EXPECT_EQ(p.classes(0xCA), 0);
         }},
        {"long_lines", 0, {}, {},
         [](const Parsed& p) {
             for (int b = 0; b < 256; ++b) EXPECT_EQ(p.sort(b), 0) << b;
         }},
    };
    return table;
}

}  // namespace

TEST_F(CollationParse, Corpus) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.file);
        const Parsed p = parse_collation(corpus(c.file));
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.errors, c.errors);
        EXPECT_EQ(p.warnings, c.warnings);
        // The first 10 bytes of the block are the caller's.
        for (int i = 0; i < DB_COLLATION_LABEL_OFFSET; ++i) EXPECT_EQ(p.block[i], 0xA5);
        if (c.result == 0) {
            // Every character has its case-insensitive position from its
            // upper-case form, and one length and at most one property.
            for (int b = 0; b < 256; ++b) {
                EXPECT_EQ(p.caseless(b), p.sort(p.upper(b))) << b;
                const int props = p.classes(b) & 0xE0;
                EXPECT_TRUE(props == 0 || props == kLetter || props == kDigit || props == kSpace) << b;
                EXPECT_EQ(p.classes(b) & 0x1C, 0) << b;
            }
        }
        if (c.check) c.check(p);
    }
}

// Characters a file leaves out keep their own value everywhere and are
// named, unless the flag asks for quiet.
TEST_F(CollationParse, UnassignedCharacters) {
    const Parsed loud = parse_collation(corpus("unassigned"), 0);
    EXPECT_EQ(loud.result, 0);
    EXPECT_TRUE(loud.errors.empty());
    ASSERT_EQ(loud.warnings.size(), 2u);
    EXPECT_EQ(loud.warnings[0], id_text(5502, {"41", "A", "41"}));
    EXPECT_TRUE(loud.warnings[1].starts_with("ID 5502: E9|")) << loud.warnings[1];
    EXPECT_TRUE(loud.warnings[1].ends_with("|E9")) << loud.warnings[1];
    for (int b : {0x41, 0xE9}) {
        EXPECT_EQ(loud.sort(b), b);
        EXPECT_EQ(loud.caseless(b), b);
        EXPECT_EQ(loud.upper(b), b);
        EXPECT_EQ(loud.lower(b), b);
    }
    const Parsed quiet = parse_collation(corpus("unassigned"), DB_COLLATION_NO_UNASSIGNED_WARNINGS);
    EXPECT_EQ(quiet.result, 0);
    EXPECT_TRUE(quiet.warnings.empty());
    EXPECT_EQ(quiet.block, loud.block);
}

// Without an encodings and a properties section the classes are the
// character-classification table's, and every character is one byte long.
TEST_F(CollationParse, DefaultClasses) {
    const Parsed p = parse_collation(corpus("sort_positions"));
    ASSERT_EQ(p.result, 0);
    for (int b = 0; b < 256; ++b) {
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        const bool digit = b >= '0' && b <= '9';
        const bool space = b == ' ' || (b >= '\t' && b <= '\r');
        EXPECT_EQ(p.classes(b), letter ? kLetter : digit ? kDigit : space ? kSpace : 0) << b;
    }
}

TEST_F(CollationParse, FilesThatCannotBeRead) {
    // A built-in collation's label names the collation, even when a file of
    // that name exists.
    testing_util::write_file("utf8", testing_util::read_file(corpus("label_10")));
    const Parsed label = parse_collation("utf8");
    EXPECT_EQ(label.result, 3);
    ASSERT_EQ(label.errors.size(), 1u);
    EXPECT_TRUE(label.errors[0].starts_with("ID 5505: utf8|ID ")) << label.errors[0];
    const std::string missing = dir_.file("missing.col");
    const Parsed absent = parse_collation(missing);
    EXPECT_EQ(absent.result, 3);
    ASSERT_EQ(absent.errors.size(), 1u);
    EXPECT_TRUE(absent.errors[0].starts_with("ID 5505: " + missing + "|ID ")) << absent.errors[0];
    // A folder opens but cannot be read.
    const Parsed folder = parse_collation(dir_.path());
    EXPECT_EQ(folder.result, 3);
    ASSERT_EQ(folder.errors.size(), 1u);
    EXPECT_TRUE(folder.errors[0].starts_with("ID 5437: " + dir_.path() + "|ID ")) << folder.errors[0];
}

TEST_F(CollationParse, BlockVersionAndMissingFields) {
    const Parsed newer = parse_collation(corpus("label_10").c_str(), 1, false, VOSTRAS_INTERFACE_VERSION + 1);
    EXPECT_EQ(newer.result, 1);
    EXPECT_EQ(newer.errors, std::vector<std::string>{id_text(5521, {"9023"})});
    EXPECT_EQ(newer.block, std::vector<uint8_t>(DB_COLLATION_BLOCK_SIZE, 0xA5));
    EXPECT_EQ(parse_collation(static_cast<const char*>(nullptr)).result, 1);
    EXPECT_EQ(DBParseCollation(nullptr), 1);
    EXPECT_EQ(DBParseCollationLabel(nullptr), 1);
    const DBCollationParseParms no_block{VOSTRAS_INTERFACE_VERSION, corpus("label_10").c_str(), nullptr,
                                         nullptr, nullptr, 0};
    EXPECT_EQ(DBParseCollation(&no_block), 1);
}

// The label's parse stops after the header: what follows is not read.
TEST_F(CollationParse, LabelOnly) {
    const Parsed p = parse_collation(corpus("sort_char_256"), 0, true);
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(p.errors.empty());
    EXPECT_TRUE(p.warnings.empty());
    EXPECT_EQ(p.label(), "TEST");
    EXPECT_EQ(p.name(), "Test collation");
    EXPECT_EQ(p.jdk_label(), "Cp850");
    EXPECT_EQ(parse_collation(corpus("label_11"), 0, true).result, 2);
    EXPECT_EQ(parse_collation(corpus("empty"), 0, true).result, 2);
    EXPECT_EQ(parse_collation(dir_.file("missing.col"), 0, true).result, 3);
}
