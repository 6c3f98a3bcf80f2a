// The constant naming tables: charsets by label, id, code page and external
// name; languages by name, code and id; collation labels and the default
// collation of a charset and language.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "utils/ut_charset.h"
#include "utils/ut_collation_label.h"
#include "utils/ut_language.h"
#include "utils/ut_str.h"

namespace {

// Turns a row pointer into its position so the tests can compare plain numbers. Failed lookups
// return row 0, so an expected 0 in the tables below means "not found".
int index_of(const ut_charset_entry* row) { return ut_charset_index(row); }

}  // namespace

TEST(CharsetTable, Shape) {
    // Rows 55 and 56 are the Unicode forms every converter relies on; row 0
    // is what failed lookups return.
    EXPECT_STREQ(ut_charset_table[UT_CHARSET_UNKNOWN].label, "unknown");
    EXPECT_STREQ(ut_charset_table[UT_CHARSET_UNSPECIFIED].label, "unspecified");
    EXPECT_STREQ(ut_charset_table[UT_CHARSET_UTF8].label, "utf8");
    EXPECT_STREQ(ut_charset_table[UT_CHARSET_UTF16].label, "utf16");
    std::set<std::string> labels;
    // Both counters grow by comparisons that add 0 or 1, so adding a charset row can change the
    // totals expected after the loop.
    int oem = 0, multibyte = 0;
    for (const auto& row : ut_charset_table) {
        std::string lower = row.label;
        for (auto& ch : lower) ch = (char)tolower((unsigned char)ch);
        // insert() reports false in .second for a repeated label. Labels are compared in lower
        // case because the lookup ignores case, so two labels differing only in case could not
        // both be found.
        EXPECT_TRUE(labels.insert(lower).second) << row.label;
        oem += row.flag == 0;
        multibyte += row.max_bytes > 1;
    }
    EXPECT_EQ(oem, 14);        // cp850, cp437 and cp852 .. cp869
    EXPECT_EQ(multibyte, 13);
    // The alias table ends with a closing row: a null name and id -3, the id that
    // ut_charset_id_by_label also returns for a miss. Loops over the names therefore stop at
    // UT_CHARSET_ALIAS_COUNT - 1.
    EXPECT_EQ(ut_charset_alias_table[UT_CHARSET_ALIAS_COUNT - 1].name, nullptr);
    EXPECT_EQ(ut_charset_alias_table[UT_CHARSET_ALIAS_COUNT - 1].id, -3);
    for (int i = 0; i + 1 < UT_CHARSET_ALIAS_COUNT; ++i) {
        ASSERT_NE(ut_charset_alias_table[i].name, nullptr) << i;
        // Every alias leads to a real charset.
        EXPECT_NE(index_of(ut_charset_by_id(ut_charset_alias_table[i].id)), 0) << ut_charset_alias_table[i].name;
    }
}

TEST(CharsetTable, LookupsByLabelIdAndIndex) {
    // The index is a row position, not a charset id. Position 0 is expected both for a miss and
    // for the label "unknown" itself, so the two cannot be told apart by the result.
    struct Case {
        const char* label;
        int index;
    } by_label[] = {
        {"CP1252", 48}, {"cp1252", 48}, {"cp-1252", 0}, {nullptr, 0}, {"", 0}, {"utf8", 55},
        {"UTF16", 56}, {"iso_1", 2}, {"unknown", 0}, {"unspecified", 1},
        {"utf-8", 0},  // a second name is not a label
    };
    for (const auto& c : by_label) {
        SCOPED_TRACE(c.label ? c.label : "(null)");
        EXPECT_EQ(index_of(ut_charset_by_label(c.label)), c.index);
    }
    // Ids and positions are different numbers: id 48 belongs to cp936 in row 43, while row 48 is
    // cp1252.
    EXPECT_EQ(index_of(ut_charset_by_id(48)), 43);
    // A negative id can be a real one: -4 finds utf8 in row 55. Code must not take "below zero" as
    // a sign of failure.
    EXPECT_EQ(index_of(ut_charset_by_id(-4)), 55);
    EXPECT_EQ(index_of(ut_charset_by_id(12345)), 0);
    EXPECT_EQ(index_of(ut_charset_by_placeholder_id(-2)), 1);
    EXPECT_EQ(index_of(ut_charset_by_placeholder_id(-1)), 0);  // shared by the real rows: the first wins
    EXPECT_EQ(index_of(ut_charset_by_placeholder_id(7)), 0);
    // Access by position answers null for row 1 and for positions outside the table, unlike the
    // lookups above, which fall back to row 0. Callers have to check before using the row.
    EXPECT_EQ(ut_charset_by_index(1), nullptr);
    EXPECT_EQ(ut_charset_by_index(57), nullptr);
    EXPECT_EQ(ut_charset_by_index(-1), nullptr);
    EXPECT_EQ(index_of(ut_charset_by_index(2)), 2);
    EXPECT_EQ(index_of(ut_charset_by_index(56)), 56);
    // Null gives -1, which keeps "no row" apart from position 0, the "unknown" row.
    EXPECT_EQ(ut_charset_index(nullptr), -1);

    EXPECT_EQ(ut_charset_id_by_label("cp936"), 48);
    EXPECT_EQ(ut_charset_id_by_label(nullptr), -3);
    EXPECT_EQ(ut_charset_id_by_label("nope"), -3);
    EXPECT_STREQ(ut_charset_label_by_id(7), "eucjis");
    // A miss yields the label of row 0, so the caller gets a printable string and not null.
    EXPECT_STREQ(ut_charset_label_by_id(999), "unknown");
    EXPECT_STREQ(ut_charset_label_by_placeholder_id(-2), "unspecified");
    EXPECT_STREQ(ut_charset_label_by_placeholder_id(3), "unknown");
}

TEST(CharsetTable, CodePagesFlagsAndNames) {
    // The last two cases fix the defaults for a label that is not found: code page -1, one byte,
    // flag 1. roman8 gives the same three values, so -1 alone does not prove that a charset is
    // unknown.
    struct Case {
        const char* label;
        int32_t codepage;
        int32_t max_bytes;
        int32_t flag;
    } cases[] = {
        {"utf8", 65001, 3, 1}, {"roman8", -1, 1, 1}, {"cp850", 850, 1, 0}, {"sjis", 932, 2, 1},
        {"eucksc", -1, 2, 1},  {"cp874", 874, 1, 1}, {"nope", -1, 1, 1},   {nullptr, -1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label ? c.label : "(null)");
        // 99 is a value no case expects, so a call that leaves the output unwritten fails, also
        // for the labels that are not found.
        int32_t max_bytes = 99;
        EXPECT_EQ(ut_charset_codepage(c.label, &max_bytes), c.codepage);
        EXPECT_EQ(max_bytes, c.max_bytes);
        EXPECT_EQ(ut_charset_flag(c.label), c.flag);
    }
    // The byte count is optional: a null pointer is accepted and the code page is still returned.
    EXPECT_EQ(ut_charset_codepage("cp1250", nullptr), 1250);

    // The external name is not simply the first alias of the charset. The notes on these lines say
    // which name is taken; cp1252 keeps its own label even though "windows-1252" is an alias that
    // leads to it.
    EXPECT_STREQ(ut_charset_external_name(ut_charset_by_label("iso_1")), "ISO-8859-1");  // third
    EXPECT_STREQ(ut_charset_external_name(ut_charset_by_label("mac")), "macintosh");     // second
    EXPECT_STREQ(ut_charset_external_name(ut_charset_by_label("cp1252")), "cp1252");     // label
    EXPECT_STREQ(ut_charset_external_name(ut_charset_by_label("koi8")), "KOI8R");

    // The words match in either case, and a null label counts as none too.
    for (const char* none : {"none", "NULL", "Unknown"}) EXPECT_EQ(ut_charset_label_is_none(none), 1) << none;
    EXPECT_EQ(ut_charset_label_is_none(nullptr), 1);
    EXPECT_EQ(ut_charset_label_is_none("utf8"), 0);
    EXPECT_EQ(ut_charset_label_is_none(""), 0);
}

TEST(CharsetTable, ExternalNames) {
    // The index is the position of the charset reached, not of the alias row. Several names may
    // share one charset: "GBK" and "gb18030" both lead to row 43. Where a name is listed twice,
    // the first listing decides.
    struct Case {
        const char* name;
        int index;
    } cases[] = {
        {"latin1", 2},        {"LATIN1", 2},     {"Big5", 28},  // the first Big5 row has id 34
        {"GBK", 43},          {"windows-1252", 48}, {"Shift_JIS", 8}, {"Windows-31J", 7},
        {"ISO-8859-8", 16},   // the later cp856 row of the same name never wins
        {"iso-ir-127", 14},   {"iso-ir-126", 15}, {"greek8", 15}, {"gb18030", 43},
        {"ks_c_5601-1987", 29}, {"cp-is", 35},  {"nothing", 0}, {nullptr, 0}, {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(index_of(ut_charset_by_alias(c.name)), c.index);
    }
    // The way back from id to name gives one fixed choice: id 48 answers "windows-936", although
    // "GBK" reaches the same charset.
    EXPECT_STREQ(ut_charset_alias_by_id(48), "windows-936");
    EXPECT_STREQ(ut_charset_alias_by_id(15), "ISO-8859-7");
    // The fallback "none" is one of the words ut_charset_label_is_none accepts, so a missing alias
    // can be recognised with it.
    EXPECT_STREQ(ut_charset_alias_by_id(999), "none");
    EXPECT_STREQ(ut_charset_alias_by_id(-3), "none");  // the closing row has no name
}

TEST(CharsetTable, EachRegistryNameBelongsToOneCharset) {
    // "iso-ir-127" (ISO 8859-6) was listed for the Greek charset as well;
    // Greek is "iso-ir-126". Names listed twice on purpose ("ISO-8859-8",
    // "Big5", "TIS-620") are the charset's own name repeated for a code page.
    int arabic = 0, greek = 0;
    // Stops before the closing row, whose null name must not reach strcmp.
    for (int i = 0; i + 1 < UT_CHARSET_ALIAS_COUNT; ++i) {
        const auto& a = ut_charset_alias_table[i];
        if (strcmp(a.name, "iso-ir-127") == 0) {
            ++arabic;
            EXPECT_EQ(a.id, 14);
        }
        if (strcmp(a.name, "iso-ir-126") == 0) {
            ++greek;
            EXPECT_EQ(a.id, 15);
        }
    }
    // Exactly one is required, so both a lost name and a second listing fail. A lookup by name
    // could not show the duplicate, since it returns a single row.
    EXPECT_EQ(arabic, 1);
    EXPECT_EQ(greek, 1);
}

TEST(LanguageTable, Lookups) {
    // Positions 0 to 25 are languages, 26 is "unspecified" and 27 "unknown". Here the fallback is
    // row 27, not row 0 as with charsets; row 0 is English. A name or a code matches in any case,
    // but only as a whole: "germa" does not find German.
    struct Case {
        const char* name;
        int index;
    } cases[] = {
        {"German", 2},     {"de", 2},          {"DE", 2},       {"tradchin", 12}, {"english", 0},
        {"us_english", 0}, {"EN", 0},          {"norweg", 9},   {"th", 25},       {"unspecified", 26},
        {"unknown", 27},   {"none", 27},       {nullptr, 27},   {"", 27},         {"germa", 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(ut_language_index(ut_language_by_name(c.name)), c.index);
    }
    // Access by position covers languages only, so the two special rows give null even though the
    // lookups by name return them.
    EXPECT_EQ(ut_language_by_index(26), nullptr);
    EXPECT_EQ(ut_language_by_index(27), nullptr);
    EXPECT_EQ(ut_language_by_index(-1), nullptr);
    EXPECT_STREQ(ut_language_by_index(13)->code, "zh");

    // -2 is an id that can be looked up, whereas -1 marks rows without one. Matching -1 would
    // return whichever such row came first, so it ends at the fallback like an id not in the
    // table.
    EXPECT_EQ(ut_language_index(ut_language_by_id(-2)), 26);
    EXPECT_EQ(ut_language_index(ut_language_by_id(-1)), 27);  // -1 rows never match
    EXPECT_EQ(ut_language_index(ut_language_by_id(0)), 27);
    EXPECT_STREQ(ut_language_name_by_id(-2), "unspecified");
    EXPECT_STREQ(ut_language_name_by_id(5), "unknown");
    EXPECT_STREQ(ut_language_code_by_id(-2), "");
    EXPECT_STREQ(ut_language_code_by_id(-1), "");
}

TEST(CollationLabels, TableRows) {
    EXPECT_STREQ(ut_collation_table[0].label, "unknown");
    EXPECT_EQ(ut_collation_table[0].languages, 0u);
    for (const auto& row : ut_collation_table) {
        // A collation refers to its charset by position in the charset table, so a value outside
        // this range would index past that table.
        ASSERT_GE(row.charset, 0);
        ASSERT_LT(row.charset, UT_CHARSET_COUNT);
        // Every collation suits English except the "unknown" row.
        if (&row != &ut_collation_table[0]) {
            // The mask has one bit per language position; bit 0 is English, row 0 of the language
            // table.
            EXPECT_TRUE(row.languages & 1u) << row.label;
        }
    }
    EXPECT_STREQ(ut_collation_binary()->label, "ISO_BINENG");
    EXPECT_EQ(ut_collation_binary()->charset, 2);
    EXPECT_STREQ(ut_collation_by_label("utf8")->label, "UTF8");
    // (1u << 26) - 1 sets bits 0 to 25, one for each real language. Rows 26 and 27 have no bit.
    EXPECT_EQ(ut_collation_by_label("UTF8")->languages, (1u << 26) - 1);
    // Compares addresses: a miss returns row 0 itself, so callers may test for it by pointer.
    EXPECT_EQ(ut_collation_by_label("nothing"), &ut_collation_table[0]);
    EXPECT_EQ(ut_collation_by_label(nullptr), &ut_collation_table[0]);
}

TEST(CollationLabels, ByPairAndDefaultLabel) {
    // Both arguments are positions: 48 is cp1252, 27 the unknown language. That language sets no
    // condition and gets a cp1252 row, while a known language that no row suits gets "unknown".
    EXPECT_STREQ(ut_collation_by_pair(48, 27)->label, "1252LATIN1");
    EXPECT_STREQ(ut_collation_by_pair(48, 4)->label, "unknown");  // ja: no cp1252 row suits it
    EXPECT_STREQ(ut_collation_by_pair(48, 3)->label, "1252SPA");
    EXPECT_STREQ(ut_collation_by_pair(3, 19)->label, "850ELL");
    EXPECT_STREQ(ut_collation_by_pair(5, 0)->label, "unknown");   // roman8 has no collation
    EXPECT_STREQ(ut_collation_by_pair(48, 99)->label, "unknown");

    // This lookup goes by names and is more lenient than the one by pair. For cp1252 and Japanese
    // the pair (48, 4) gives "unknown", but here the charset's first collation is used. Only the
    // language has such a fallback; a charset that is not found still ends at "unknown".
    struct Case {
        const char* charset;
        const char* language;
        const char* label;
    } cases[] = {
        {"cp1252", "de", "1252LATIN1"}, {"cp1252", "es", "1252SPA"},
        {"cp1252", "ja", "1252LATIN1"},  // no cp1252 row suits Japanese: the first one
        {"utf8", "th", "UTF8"},          {"utf8", "klingon", "UTF8"},
        {"cp850", "en", "850LATIN1"},    {"cp850", "greek", "850ELL"},
        {"CP1254", "turkish", "1254TRK"}, {"sjis", nullptr, "SJIS2"},
        {"roman8", "en", "unknown"},     // a charset without collations
        {"nope", "en", "unknown"},       {nullptr, nullptr, "unknown"},
        {"iso88599", "unspecified", "920TRK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.charset ? c.charset : "(null)") << "/"
                                        << (c.language ? c.language : "(null)"));
        EXPECT_STREQ(ut_collation_label_for(c.charset, c.language), c.label);
    }
}

TEST(CollationLabels, CodePageCharsetAndLanguageCodes) {
    int32_t max_bytes = 0;
    EXPECT_EQ(ut_collation_codepage("932JPN", &max_bytes), 932);
    EXPECT_EQ(max_bytes, 2);
    // max_bytes still holds 2 from the call before, so this also shows that a miss writes 1 over
    // it.
    EXPECT_EQ(ut_collation_codepage("no such", &max_bytes), -1);
    EXPECT_EQ(max_bytes, 1);
    EXPECT_STREQ(ut_collation_charset_label("EUC_KOREA"), "eucksc");
    EXPECT_STREQ(ut_collation_charset_label("no such"), "unknown");

    // Codes run from the highest language position down, so English comes last. The size includes
    // the NUL: "fi,sv,en" has 8 characters and needs 9. With 8, the last code is dropped whole
    // together with its separator, and the result is 0. A '\0' separator means none is written.
    // For a label without languages the text is "unknown", cut to fit, again with result 0.
    struct Case {
        const char* label;
        size_t size;
        char sep;
        int result;
        const char* text;
    } cases[] = {
        {"1252SWEFIN", 64, ',', 1, "fi,sv,en"},
        {"1252SWEFIN", 9, ',', 1, "fi,sv,en"},  // exactly fits
        {"1252SWEFIN", 8, ',', 0, "fi,sv"},     // the text so far stays, no dangling comma
        {"1252SWEFIN", 3, ',', 0, "fi"},
        {"1252SWEFIN", 1, ',', 0, ""},
        {"1252SWEFIN", 64, '\0', 1, "fisven"},
        {"850LATIN1", 64, ' ', 1, "nl fi sv no da it pt es de fr en"},
        {"437", 64, ',', 1, "en"},
        {"unknown", 64, ',', 0, "unknown"},
        {"bogus", 64, ',', 0, "unknown"},
        {"bogus", 4, ',', 0, "unk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " size " << c.size);
        // The block has exactly the size passed and is filled with '#', so a missing NUL leaves
        // '#' characters in the text and fails the comparison.
        std::string buf(c.size, '#');
        EXPECT_EQ(ut_collation_language_codes(buf.data(), c.size, c.sep, c.label), c.result);
        EXPECT_STREQ(buf.c_str(), c.text);
    }
    // With size 0 there is no room even for the NUL, so nothing may be written.
    char untouched = '#';
    EXPECT_EQ(ut_collation_language_codes(&untouched, 0, ',', "437"), 0);
    EXPECT_EQ(untouched, '#');
    std::string all(200, '#');
    EXPECT_EQ(ut_collation_language_codes(all.data(), all.size(), ',', "UTF8"), 1);
    // 26 codes of two letters and 25 separators make 77 characters. strlen is used because
    // all.size() stays 200.
    EXPECT_EQ(strlen(all.c_str()), 26 * 2 + 25u);
    EXPECT_EQ(std::string(all.c_str()).substr(0, 6), "th,lt,");
}
