// The character-class table: lead bytes per client charset, case forms from
// the C locale, the fill-once rule, and stepping back over two-byte
// characters.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "utils/ut_chartab.h"

namespace {

// Runs with the C locale and no locale variables, and leaves the global table
// to be rebuilt from whatever the next test sets.
class CharTab : public testing::Test {
protected:
    // Clears the locale variables because the client charset is taken from them when QNCHARSET is
    // unset. The ScopedEnv objects are members, so they last until the fixture is destroyed, after
    // TearDown.
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"}) {
            locale_env_.push_back(std::make_unique<testing_util::ScopedEnv>(name, nullptr));
        }
        const char* old = setlocale(LC_ALL, nullptr);
        // Copied at once: a later setlocale call may overwrite the string it returned.
        old_locale_ = old != nullptr ? old : "C";
        setlocale(LC_ALL, "C");
        ut_char_table_reset(&ut_char_table);
    }
    void TearDown() override {
        setlocale(LC_ALL, old_locale_.c_str());
        // Drops whatever the test filled in, since a built table would ignore the next test's
        // charset.
        ut_char_table_reset(&ut_char_table);
    }

    // A table of its own, filled for the given QNCHARSET value (NULL: unset).
    static ut_char_table_t built_for(const char* charset) {
        // The variable only has to be set while the table is filled; the returned copy keeps its
        // lengths afterwards.
        testing_util::ScopedEnv env("QNCHARSET", charset);
        ut_char_table_t t{};
        ut_char_table_init(&t);
        return t;
    }
    static int len(const ut_char_table_t& t, unsigned c) {
        // The length is a signed number in the low three bits. Shifting left by 5 puts them at the
        // top of a byte, and shifting back extends the sign: 0xAA becomes 0x40 and then 2, while
        // low bits 111 would give -1.
        return (int)(int8_t)(uint8_t)(t.entries[c].length << 5) >> 5;
    }

    std::string old_locale_;
    std::vector<std::unique_ptr<testing_util::ScopedEnv>> locale_env_;
};

}  // namespace

TEST_F(CharTab, LeadBytesPerCharset) {
    struct Case {
        const char* charset;
        int multibyte;
        std::vector<std::pair<unsigned, int>> lengths;
    } cases[] = {
        {"sjis", 1, {{0x80, 1}, {0x81, 2}, {0x9F, 2}, {0xA0, 1}, {0xDF, 1}, {0xE0, 2}, {0xEF, 2}, {0xF0, 1}, {'/', 1}}},
        {"SJIS", 1, {{0x81, 2}, {0xF0, 1}}},
        {"cp936", 1, {{0x80, 1}, {0x81, 2}, {0xC0, 2}, {0xFE, 2}, {0xFF, 1}, {'a', 1}}},
        {"iso_1", 0, {{0x81, 1}, {0xE0, 1}, {0xFE, 1}}},
        {"", 0, {{0x81, 1}}},
        {nullptr, 0, {{0x81, 1}, {0xFE, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset ? c.charset : "(unset)");
        ut_char_table_t t = built_for(c.charset);
        EXPECT_EQ(t.built, 1);
        EXPECT_EQ(t.multibyte, c.multibyte);
        for (auto [byte, want] : c.lengths) EXPECT_EQ(len(t, byte), want) << "byte " << byte;
        int leads = 0;
        for (unsigned b = 0; b < 256; ++b) leads += len(t, b) == 2;
        // sjis has 31 lead bytes from 0x81 to 0x9F and 16 from 0xE0 to 0xEF, 47 in all; cp936 has
        // 126 from 0x81 to 0xFE. The null charset is not read, because its multibyte is 0.
        EXPECT_EQ(leads, c.multibyte ? (std::string(c.charset) == "cp936" ? 126 : 47) : 0);
    }
}

TEST_F(CharTab, CaseFormsInTheCLocale) {
    ut_char_table_t t = built_for("iso_1");
    EXPECT_EQ(t.entries['a'].upper, 'A');
    EXPECT_EQ(t.entries['a'].lower, 'a');
    EXPECT_EQ(t.entries['Q'].upper, 'Q');
    EXPECT_EQ(t.entries['Q'].lower, 'q');
    // A byte that is not a letter holds 0 in both forms, not itself, so the forms cannot be used
    // directly as a mapping.
    EXPECT_EQ(t.entries['1'].upper, 0);
    EXPECT_EQ(t.entries['1'].lower, 0);
    EXPECT_EQ(t.entries['_'].upper, 0);
    EXPECT_EQ(t.entries[0xE4].upper, 0);  // no letters above 127 in "C"
    EXPECT_EQ(t.entries[0].lower, 0);
}

TEST_F(CharTab, FilledOnceUntilReset) {
    ut_char_table_t t{};
    {
        testing_util::ScopedEnv env("QNCHARSET", "sjis");
        ut_char_table_init(&t);
    }
    testing_util::ScopedEnv env("QNCHARSET", "iso_1");
    // The charset is now iso_1, but built is already 1, so this call changes nothing. Only after
    // the reset does init read the variable again.
    ut_char_table_init(&t);
    EXPECT_EQ(t.multibyte, 1);
    EXPECT_EQ(len(t, 0x81), 2);
    ut_char_table_reset(&t);
    EXPECT_EQ(t.built, 0);
    ut_char_table_init(&t);
    EXPECT_EQ(t.multibyte, 0);
    EXPECT_EQ(len(t, 0x81), 1);
    ut_char_table_fini(&t);
}

TEST_F(CharTab, OtherLengthBitsAreKept) {
    ut_char_table_t t{};
    // 0xA8 has its low three bits clear and others set. Filling may change just those three: 0xA8
    // with length 2 is 0xAA, with length 1 it is 0xA9.
    for (auto& e : t.entries) e.length = 0xA8;
    testing_util::ScopedEnv env("QNCHARSET", "sjis");
    ut_char_table_init(&t);
    EXPECT_EQ(t.entries[0x81].length, 0xAA);
    EXPECT_EQ(t.entries['a'].length, 0xA9);
}

TEST_F(CharTab, GlobalTableBuiltOnFirstUse) {
    testing_util::ScopedEnv env("QNCHARSET", "cp936");
    EXPECT_STREQ(ut_client_charset_label(), "cp936");
    // Asking for the label does not fill the table; the first ut_char_len call does.
    EXPECT_EQ(ut_char_table.built, 0);
    EXPECT_EQ(ut_char_len(0x81), 2);
    EXPECT_EQ(ut_char_len('a'), 1);
    EXPECT_EQ(ut_char_table.built, 1);
    testing_util::ScopedEnv unset("QNCHARSET", nullptr);
    // The label follows the environment at once, even though the global table is already built for
    // cp936. With no locale variables either, the default is iso_1.
    EXPECT_STREQ(ut_client_charset_label(), "iso_1");
}

TEST_F(CharTab, LabelIsTheCurrentCharsetRow) {
    struct Case {
        const char* qncharset;
        const char* lang;
        const char* label;
        int lead_81;
    } cases[] = {
        {"SJIS", nullptr, "sjis", 2},              // the table's spelling
        {"no-such-set", nullptr, "unknown", 1},
        {nullptr, "ja_JP.SJIS", "sjis", 2},       // from the locale
        {nullptr, "zh_CN.GB18030", "cp936", 2},
        {nullptr, "de_DE.UTF-8", "utf8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing_util::ScopedEnv cs("QNCHARSET", c.qncharset);
        testing_util::ScopedEnv lang("LANG", c.lang);
        EXPECT_STREQ(ut_client_charset_label(), c.label);
        // Each case needs a fresh table, since a filled one would keep the lengths of the case
        // before.
        ut_char_table_t t{};
        ut_char_table_init(&t);
        EXPECT_EQ(len(t, 0x81), c.lead_81);
    }
}

TEST_F(CharTab, PreviousCharacterStart) {
    // 'A', a two-byte character whose trail byte is "/", 'B', then a lead
    // byte cut off by the end.
    const char text[] = "A\x81/B\x82";
    const char* s = text;
    // Offsets into the text: the pointer passed in, then the expected start of the character
    // before it in each charset. At 3, just before 'B', sjis steps back two bytes to 1, while the
    // single-byte table stops at 2, on the "/" that is really a trail byte. At 0 the result stays
    // at the start, and at 5 the cut lead byte counts as a character of its own.
    struct Case {
        size_t pos;
        size_t sjis;
        size_t single;
    } cases[] = {
        {0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {3, 1, 2}, {4, 3, 3}, {5, 4, 4},
    };
    ut_char_table_t sjis = built_for("sjis");
    ut_char_table_t iso = built_for("iso_1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(ut_char_table_prev(&sjis, s, s + c.pos), s + c.sjis);
        EXPECT_EQ(ut_char_table_prev(&iso, s, s + c.pos), s + c.single);
    }
}
