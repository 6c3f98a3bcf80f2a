// Name sets: matching words against day, month and AM/PM names by a
// collation, and loading a language's names from real resource files (a
// German file that lacks some names, over the English one).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/resfile_writer.h"
#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_collation.h"
#include "utils/ut_dtnames.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_msg.h"

using namespace resfile_writer;
using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

ut_dt_name_sets english_only() {
    ut_dt_name_sets s;
    s.count = 1;
    s.sets[0] = ut_dt_english_names;
    return s;
}

// Matches over an exact-size copy of the word, so a read past its length
// is caught.
struct Word {
    explicit Word(const std::string& s) : bytes(s.begin(), s.end()) {}
    const char* data() const { return bytes.empty() ? "" : bytes.data(); }
    size_t size() const { return bytes.size(); }
    std::vector<char> bytes;
};

TEST(DateNames, MonthAndDayWordsMatchNamesTheyAbbreviate) {
    const ut_dt_name_sets sets = english_only();
    struct Case {
        const char* word;
        int month;  // -1: no month
        int day;    // -1: no day
        size_t length;
    } cases[] = {
        {"March", 2, -1, 5},     {"Mar", 2, -1, 3},       {"Ma", 2, -1, 2},     {"mAY", 4, -1, 3},
        {"Ju", 5, -1, 2},        {"Jul", 6, -1, 3},       {"sept", 8, -1, 4},   {"M", -1, -1, 0},
        {"Mayday", -1, -1, 0},    {"Mar,5", 2, -1, 3},     {"Marc 5", 2, -1, 4}, {"Wednesday", -1, 3, 9},
        {"Wed", -1, 3, 3},       {"We", -1, 3, 2},        {"W", -1, -1, 0},     {"thu.", -1, 4, 3},
        {"", -1, -1, 0},         {"Sundays", -1, -1, 0},
    };
    for (const Case& c : cases) {
        Word w(c.word);
        size_t n = 99;
        uint8_t index = 99;
        EXPECT_EQ(ut_dt_match_month_name(&sets, w.data(), w.size(), &n, &index, nullptr), c.month >= 0) << c.word;
        if (c.month >= 0) {
            EXPECT_EQ(index, c.month) << c.word;
            EXPECT_EQ(n, c.length) << c.word;
        }
        EXPECT_EQ(ut_dt_match_day_name(&sets, w.data(), w.size(), &n, &index, nullptr), c.day >= 0) << c.word;
        if (c.day >= 0) {
            EXPECT_EQ(index, c.day) << c.word;
            EXPECT_EQ(n, c.length) << c.word;
        }
    }
}

TEST(DateNames, DesignatorsFallBackToTheirFirstLetter) {
    const ut_dt_name_sets sets = english_only();
    struct Case {
        const char* word;
        int am, pm;
        size_t length;
    } cases[] = {
        {"AM", 1, 0, 2}, {"am", 1, 0, 2}, {"a", 1, 0, 1}, {"A.M.", 1, 0, 1}, {"PM", 0, 1, 2},
        {"p", 0, 1, 1},  {"x", 0, 0, 0},  {"", 0, 0, 0},  {"amx", 1, 0, 1},
    };
    for (const Case& c : cases) {
        Word w(c.word);
        size_t n = 0;
        EXPECT_EQ(ut_dt_match_am(&sets, w.data(), w.size(), &n, nullptr), c.am) << c.word;
        if (c.am) {
            EXPECT_EQ(n, c.length) << c.word;
        }
        EXPECT_EQ(ut_dt_match_pm(&sets, w.data(), w.size(), &n, nullptr), c.pm) << c.word;
        if (c.pm) {
            EXPECT_EQ(n, c.length) << c.word;
        }
    }
    // Without any set only the letters are left.
    ut_dt_name_sets none;
    size_t n = 0;
    EXPECT_EQ(ut_dt_match_am(&none, "am", 2, &n, nullptr), 1);
    EXPECT_EQ(n, 1u);
}

// A collation whose bytes 0xC0..0xDF lead two-byte characters: names and
// words are compared character by character, and a word cut inside a
// character matches only up to it.
class MultibyteNames : public ::testing::Test {
protected:
    void SetUp() override {
        uint8_t block[UT_COLLATION_BLOCK_WITH_CLASSES];
        for (int c = 0; c < 256; ++c) {
            const uint8_t lower = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            block[c] = static_cast<uint8_t>(c);
            block[256 + c] = lower;
            block[512 + c] = lower;
            block[768 + c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
            uint8_t cls = 0;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) cls = UT_CLASS_LETTER;
            if (c >= 0xC0 && c <= 0xDF) cls = UT_CLASS_LETTER | 1;
            if (c >= 0x80 && c <= 0xBF) cls = UT_CLASS_LETTER;
            block[1024 + c] = cls;
        }
        coll.loadTablesWithClasses(block, 0);
        for (int i = 0; i < UT_DT_NAME_COUNT; ++i) names[i] = nullptr;
        names[UT_DT_LONG_MONTHS + 0] = "Januar";
        names[UT_DT_LONG_MONTHS + 1] = "Februar";
        names[UT_DT_LONG_MONTHS + 2] = "M\xC3\xA4rz";
        names[UT_DT_LONG_MONTHS + 3] = "April";
        sets.count = 1;
        sets.sets[0] = names;
    }
    CollationTable coll;
    const char* names[UT_DT_NAME_COUNT];
    ut_dt_name_sets sets;
};

TEST_F(MultibyteNames, CharactersMatchWholeOrNotAtAll) {
    struct Case {
        std::string word;
        size_t prefix;
        int month;
    } cases[] = {
        {"M\xC3\xA4rz", 5, 2},
        {"m\xC3\xA4r", 4, 2},
        {"M\xC3\xA4", 3, 2},
        {"M\xC3", 1, -1},  // the character is cut: only "M" matches, then a letter follows
        {"M\xC3\xA5rz", 1, -1},
        {"Ma", 1, -1},
    };
    for (const Case& c : cases) {
        Word w(c.word);
        EXPECT_EQ(ut_dt_match_prefix(w.data(), w.size(), names[UT_DT_LONG_MONTHS + 2], 5, &coll), c.prefix);
        uint8_t month = 99;
        EXPECT_EQ(ut_dt_match_month_name(&sets, w.data(), w.size(), nullptr, &month, &coll), c.month >= 0)
            << c.prefix;
        if (c.month >= 0) {
            EXPECT_EQ(month, c.month);
        }
    }
    // The NULL of January ends the list: no later month is reached.
    names[UT_DT_LONG_MONTHS + 0] = nullptr;
    EXPECT_EQ(ut_dt_match_name_list(names + UT_DT_LONG_MONTHS, "April", 5, nullptr, nullptr, &coll), 0);
}

// ---- Loading from the message catalogue ----

class LoadedNames : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv qndir{"QNDIR", dir.path().c_str()};
    ScopedEnv qerna9{"QERNA9", nullptr};
    ScopedEnv qerna{"QERNA", nullptr};
    ScopedEnv palvex{"PALVEX", nullptr};
    ScopedEnv ld{"LD_LIBRARY_PATH", nullptr};
    ScopedEnv cs{"QNCHARSET", "cp1252"};
    ScopedEnv qnlang{"QNLANG", nullptr};
    ScopedEnv lc_all{"LC_ALL", "C"};
    static constexpr int kStem = 1;  // only the fixtures have these files

    void SetUp() override {
        Messages en = {{5000, "120"}, {8643, "charset=cp1252;language=us_english"}};
        for (int i = 0; i < UT_DT_NAME_COUNT; ++i)
            if (ut_dt_name_ids[i] != 0) en[ut_dt_name_ids[i]] = std::string("en-") + ut_dt_english_names[i];
        write_file(dir.file("weslgen9.res"), build_messages(Format::native2, en).bytes);
        // German, lacking Wednesday, Tuesday's short name, the long March
        // and the short designators.
        const Messages de = {
            {8643, "charset=cp1252;language=german"},
            {6638, "Sonntag"}, {6628, "Montag"}, {6642, "Dienstag"}, {6637, "So"}, {6627, "Mo"},
            {6618, "Januar"}, {6614, "Februar"}, {6608, "April"}, {6617, "Jan"}, {6623, "M\xE4r"},
            {14865, "vormittags"}, {14866, "nachmittags"},
        };
        write_file(dir.file("weslgde9_cp1252.res"), build_messages(Format::res32, de).bytes);
    }
};

TEST_F(LoadedNames, OwnNamesLoadAndMissingOnesFallBackToEnglishWithoutPrefix) {
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, "de", ut_charset_index(ut_charset_by_label("cp1252")), kStem), UT_MSG_LOADED);
    UTDateNames names(nullptr);
    names.load(&res);

    EXPECT_STREQ(names.loaded[UT_DT_LONG_DAYS + 1], "Montag");
    EXPECT_STREQ(names.loaded[UT_DT_LONG_DAYS + 2], "Dienstag");
    EXPECT_STREQ(names.loaded[UT_DT_SHORT_MONTHS + 2], "M\xE4r");
    // Only the English file has these: the loaded set leaves them out rather
    // than keep "de:en-Sunday".
    EXPECT_EQ(names.loaded[UT_DT_LONG_DAYS + 3], nullptr);
    EXPECT_EQ(names.loaded[UT_DT_SHORT_DAYS + 2], nullptr);
    EXPECT_EQ(names.loaded[UT_DT_SHORT_AM], nullptr);
    EXPECT_STREQ(names.loaded[UT_DT_LONG_AM], "vormittags");
    EXPECT_EQ(names.longest, 11);  // "nachmittags"

    // Formatting a Tuesday in March with the loaded set: German where it has
    // the names, English for the ones it lacks.
    ut_dt_record r;
    r.year = 2024;
    r.month = 2;
    r.day = 5;
    r.weekday = 2;
    r.hour = 15;
    char buf[64];
    size_t n = ut_dt_format(&r, buf, sizeof buf, "Dddddddd/Ddd/Mmm/Mmmmmmmmm/A/aaaaaaaaaaaa", names.loaded);
    EXPECT_EQ(std::string(buf, n), "Dienstag/Tue/M\xE4r/March/P/nachmittags");

    // Matching searches the German names first, then English.
    uint8_t index = 0;
    EXPECT_EQ(ut_dt_match_day_name(&names.name_sets, "Dienstag", 8, nullptr, &index, nullptr), 1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(ut_dt_match_day_name(&names.name_sets, "Tuesday", 7, nullptr, &index, nullptr), 1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(ut_dt_day_index("Mo", nullptr, &names.name_sets), 1);
    // The German list ends at its missing Wednesday, and English has no
    // "Mittwoch".
    EXPECT_EQ(ut_dt_day_index("Mittwoch", nullptr, &names.name_sets), -1);
    EXPECT_EQ(ut_dt_day_index("Wed", nullptr, &names.name_sets), 3);

    // Loading again replaces the names (nothing leaks), release empties them.
    names.load(&res);
    EXPECT_STREQ(names.loaded[UT_DT_LONG_DAYS + 1], "Montag");
    names.release();
    for (char* name : names.loaded) EXPECT_EQ(name, nullptr);
    EXPECT_EQ(ut_dt_format(&r, buf, sizeof buf, "Ddd", names.loaded), 3u);
    EXPECT_EQ(std::string(buf, 3), "Tue");
}

TEST_F(LoadedNames, EnglishCatalogueLoadsEveryName) {
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, "en", ut_charset_index(ut_charset_by_label("cp1252")), kStem), UT_MSG_LOADED);
    UTDateNames* names = new UTDateNames(nullptr);
    names->load(&res);
    for (int i = 0; i < UT_DT_NAME_COUNT; ++i) {
        if (ut_dt_name_ids[i] == 0) {
            EXPECT_EQ(names->loaded[i], nullptr) << i;
            continue;
        }
        ASSERT_NE(names->loaded[i], nullptr) << i;
        EXPECT_EQ(std::string(names->loaded[i]), std::string("en-") + ut_dt_english_names[i]) << i;
    }
    EXPECT_EQ(names->longest, static_cast<int32_t>(strlen("en-September")));
    delete names;

    // The generic copies keep what the catalogue gives.
    char* list[4];
    const int32_t ids[] = {6638, 424242, 6606, 0};
    ut_msg_dup_list(&res, list, ids);
    EXPECT_STREQ(list[0], "en-Sunday");
    EXPECT_EQ(list[1], nullptr);
    EXPECT_STREQ(list[2], "en-pm");
    EXPECT_EQ(list[3], nullptr);
    for (char* p : list) ut_free(p);
}

TEST(DateNamesObject, SetsAndEmptyObjects) {
    UTDateNames names(nullptr);
    EXPECT_EQ(names.name_sets.count, 2);
    EXPECT_EQ(names.year_pivot, 50);
    EXPECT_EQ(names.longest, 9);  // "September", "Wednesday"

    const char* mine[UT_DT_NAME_COUNT] = {};
    mine[UT_DT_LONG_MONTHS] = "Januarius-Mensis";
    const char* const* sets[] = {mine, ut_dt_english_names, mine, mine};
    names.setNameSets(4, sets);
    EXPECT_EQ(names.name_sets.count, 3);
    EXPECT_EQ(names.longest, 16);
    names.setNameSets(0, sets);
    EXPECT_EQ(names.longest, 0);

    UTDateNames* empty = new UTDateNames(nullptr);
    empty->initEmpty(nullptr);
    EXPECT_EQ(empty->name_sets.count, 0);
    empty->deleteEmpty(1);
}

}  // namespace
