// The client charset and language defaults: a table of environment settings
// (QNCHARSET, QNLANG and the locale variables) and what each gives for the
// charset label, the language, its table row and the default collation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "utils/ut_locale_defaults.h"

using testing_util::ScopedEnv;

namespace {

// Environment walks this list rather than the caller's settings, so a setting whose name is not
// listed here would be dropped without notice, and that variable would keep the value of the
// machine running the test.
const char* const kVars[] = {"QNCHARSET", "QNLANG", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"};

// Sets exactly the given variables of kVars; the rest are unset.
using Settings = std::vector<std::pair<const char*, const char*>>;

// Puts the process environment into one known state for as long as the object lives. The tests
// build it before the calls under test, inside the loop body where there are several cases, so one
// case's settings don't reach the next.
class Environment {
public:
    explicit Environment(const Settings& set) {
        for (const char* name : kVars) {
            // A null value stands for a variable the case does not name. It differs from an empty
            // string: LC_ALL set to "" beside LANG=de_DE.UTF-8 gives iso_1 and english, while LANG
            // alone gives utf8 and de.
            const char* value = nullptr;
            for (const auto& [n, v] : set) {
                if (strcmp(n, name) == 0) value = v;
            }
            vars_.push_back(std::make_unique<ScopedEnv>(name, value));
        }
    }

private:
    // Held by pointer, so the vector can grow without copying or moving the guards. The names in
    // kVars are distinct, so the order in which the guards are destroyed does not matter.
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace

TEST(LocaleDefaults, FromTheEnvironment) {
    // Lives outside the table because a case keeps its c_str() pointer. The label must come back
    // shortened, and as it names no known charset its collation is "unknown".
    const std::string forty(40, 'q');
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        // A QNCHARSET label comes back as it was spelled ("CP1254" stays in capitals), while a
        // codeset taken from a locale is translated, as eucJP to eucjis.
        const char* charset;
        const char* language;
        // Row 27 is what names without a row of their own give here: "xx", "ca" and an empty
        // QNLANG. Both "en" and "english" give row 0.
        int language_row;
        const char* collation;
    } cases[] = {
        {{{"QNCHARSET", "cp1252"}, {"LANG", "ja_JP.eucJP"}}, "cp1252", "ja", 4, "1252LATIN1"},
        {{{"QNCHARSET", forty.c_str()}}, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", "english", 0, "unknown"},
        {{{"LANG", "ja_JP.eucJP"}}, "eucjis", "ja", 4, "EUC_JAPAN"},
        {{{"LANG", "de_DE.UTF-8"}}, "utf8", "de", 2, "UTF8"},
        {{{"LANG", "ja_JP.PCK"}}, "cp932", "ja", 4, "932JPN"},
        {{{"LANG", "ja_JP.SJIS"}}, "sjis", "ja", 4, "SJIS2"},
        {{{"LANG", "zh_CN.GB18030"}}, "cp936", "zh", 13, "936ZHO"},
        {{{"LANG", "zh_CN.gbk"}}, "cp936", "zh", 13, "936ZHO"},
        {{{"LANG", "zh_CN.eucCN"}}, "eucgb", "zh", 13, "EUC_CHINA"},
        {{{"LANG", "xx_XX.utf16"}}, "iso_1", "xx", 27, "ISO1LATIN1"},  // only "UTF-16" counts
        {{{"LANG", "xx_XX.UTF-16"}}, "utf16", "xx", 27, "unknown"},
        {{{"LANG", "ca_ES.UTF-8@valencia"}}, "utf8", "ca", 27, "UTF8"},
        {{{"LANG", "en_US"}}, "iso_1", "en", 0, "ISO1LATIN1"},  // aliased to en_US.ISO8859-1
        {{{"LANG", "C"}}, "iso_1", "en", 0, "ISO1LATIN1"},
        {{{"LANG", "POSIX"}}, "iso_1", "en", 0, "ISO1LATIN1"},
        {{{"LANG", "ru_RU.KOI8-R"}}, "iso_1", "ru", 15, "819RUS"},
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "ja_JP.eucJP"}}, "utf8", "de", 2, "UTF8"},
        {{{"LC_MESSAGES", "ja_JP.SJIS"}, {"LC_CTYPE", "de_DE.UTF-8"}, {"LANG", "C"}}, "sjis", "ja", 4, "SJIS2"},
        {{{"LC_CTYPE", "de_DE.UTF-8"}, {"LANG", "ja_JP.eucJP"}}, "utf8", "de", 2, "UTF8"},
        {{{"LC_ALL", ""}, {"LANG", "de_DE.UTF-8"}}, "iso_1", "english", 0, "ISO1LATIN1"},  // empty but set
        {{}, "iso_1", "english", 0, "ISO1LATIN1"},
        {{{"QNLANG", "german"}, {"LANG", "ja_JP.eucJP"}}, "eucjis", "german", 2, "EUC_JAPAN"},
        {{{"QNLANG", "Tradchin"}, {"QNCHARSET", "big5hk"}}, "big5hk", "Tradchin", 12, "950ZHO_HK"},
        {{{"QNLANG", "tr"}, {"QNCHARSET", "CP1254"}}, "CP1254", "tr", 22, "1254TRK"},
        {{{"QNLANG", ""}}, "iso_1", "", 27, "ISO1LATIN1"},
    };
    for (const auto& c : cases) {
        std::string trace;
        // Values are cut to 12 characters so the forty-letter label does not flood the trace.
        for (const auto& [n, v] : c.env) trace += std::string(n) + "=" + std::string(v).substr(0, 12) + " ";
        SCOPED_TRACE(trace);
        Environment env(c.env);
        char charset[UT_LABEL_SIZE], language[UT_LABEL_SIZE], collation[UT_LABEL_SIZE];
        EXPECT_STREQ(ut_charset_default_label(charset), c.charset);
        EXPECT_STREQ(ut_language_default_name(language), c.language);
        EXPECT_EQ(ut_language_index(ut_language_current()), c.language_row);
        // Two null arguments take both the charset and the language from the environment.
        EXPECT_STREQ(ut_collation_default_label(collation, nullptr, nullptr), c.collation);
        EXPECT_STREQ(ut_collation_default()->label, c.collation);

        // Overwrites the results of the single calls, so the checks below can pass only on what
        // the combined call writes itself.
        memset(charset, '#', sizeof charset);
        memset(language, '#', sizeof language);
        memset(collation, '#', sizeof collation);
        EXPECT_EQ(ut_locale_defaults(charset, language, collation), 1);
        EXPECT_STREQ(charset, c.charset);
        EXPECT_STREQ(language, c.language);
        EXPECT_STREQ(collation, c.collation);
    }
}

TEST(LocaleDefaults, CurrentCharsetRow) {
    struct Case {
        const char* qncharset;
        const char* lang;
        // An unknown label and an empty QNCHARSET both give row 0. The empty one still hides LANG,
        // whereas no setting at all gives row 2.
        int index;
    } cases[] = {
        {"cp1252", nullptr, 48}, {"CP1252", nullptr, 48}, {"nonsense", nullptr, 0},
        {nullptr, "ja_JP.eucJP", 9}, {nullptr, nullptr, 2}, {"", "de_DE.UTF-8", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.qncharset ? c.qncharset : "-") << " " << (c.lang ? c.lang : "-"));
        std::vector<std::pair<const char*, const char*>> set;
        if (c.qncharset) set.push_back({"QNCHARSET", c.qncharset});
        if (c.lang) set.push_back({"LANG", c.lang});
        Environment env(set);
        EXPECT_EQ(ut_charset_index(ut_charset_current()), c.index);
    }
}

TEST(LocaleDefaults, NothingIsCached) {
    Environment env(Settings{{"LANG", "de_DE.UTF-8"}});
    char label[UT_LABEL_SIZE];
    EXPECT_STREQ(ut_charset_default_label(label), "utf8");
    // Laid over the LANG that env has already set. It is declared later and so destroyed first,
    // which undoes the two changes in reverse order.
    ScopedEnv change("LANG", "ja_JP.eucJP");
    EXPECT_STREQ(ut_charset_default_label(label), "eucjis");
    EXPECT_STREQ(ut_language_current()->name, "japanese");
}

TEST(LocaleDefaults, ExplicitPairsAndBufferLimits) {
    Environment env(Settings{{"QNCHARSET", "cp1252"}, {"QNLANG", "es"}});
    char out[UT_LABEL_SIZE];
    EXPECT_STREQ(ut_collation_default_label(out, nullptr, nullptr), "1252SPA");
    // A null argument is filled from the environment on its own: cp437 is paired with es from
    // QNLANG, and in the next line de with cp1252 from QNCHARSET.
    EXPECT_STREQ(ut_collation_default_label(out, "cp437", nullptr), "437ESP");
    EXPECT_STREQ(ut_collation_default_label(out, nullptr, "de"), "1252LATIN1");
    EXPECT_STREQ(ut_collation_default_label(out, "utf8", "ja"), "UTF8");

    // Each buffer is optional.
    char language[UT_LABEL_SIZE];
    EXPECT_EQ(ut_locale_defaults(nullptr, language, nullptr), 1);
    EXPECT_STREQ(language, "es");
    EXPECT_EQ(ut_locale_defaults(nullptr, nullptr, nullptr), 1);

    struct Case {
        const char* qnlang;
        // The size counts the terminator: "es" needs 3 bytes, 2 leave room for "e", and 1 for an
        // empty string.
        size_t size;
        const char* code;
    } cases[] = {
        {"es", 8, "es"}, {"es", 3, "es"}, {"es", 2, "e"}, {"es", 1, ""},
        {"klingon", 8, "en"}, {"unspecified", 8, "en"}, {"tradchin", 8, "tw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.qnlang << " " << c.size);
        // Covers the outer "es" for one round of the loop.
        ScopedEnv lang("QNLANG", c.qnlang);
        char buf[8];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(ut_language_code_current(buf, c.size), buf);
        EXPECT_STREQ(buf, c.code);
    }
    // With size 0 not even a terminator may be written, so a single byte is enough to show it.
    char untouched = '#';
    ut_language_code_current(&untouched, 0);
    EXPECT_EQ(untouched, '#');

    // A long QNLANG is cut to 30 characters.
    const std::string long_name(60, 'n');
    ScopedEnv lang("QNLANG", long_name.c_str());
    char name[UT_LABEL_SIZE];
    EXPECT_EQ(strlen(ut_language_default_name(name)), 30u);
}
