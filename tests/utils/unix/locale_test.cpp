// Locale name from the environment and the alias table.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_util.h"
#include "utils/unix/ut_locale.h"

using testing_util::ScopedEnv;

// Each row gives a name and the text expected back, whether an alias is translated or a name
// passes through unchanged. In the bokmål row the escape \xe5 ends before the l, which is not a
// hexadecimal digit.
TEST(Locale, AliasTable) {
    struct Case {
        const char* name;
        const char* canonical;
    } cases[] = {
        {"ja_JP.ujis", "ja_JP.eucJP"},
        {"ja_JP", "ja_JP.eucJP"},
        {"POSIX", "C"},
        {"C", "C"},
        {"de_DE.ISO8859-1", "de_DE.ISO8859-1"},  // a canonical name comes back
        {"de_DE.iso88591", "de_DE.ISO8859-1"},
        {"fr", "fr_FR.ISO8859-1"},
        {"en_US", "en_US.ISO8859-1"},
        {"C.iso88591", "en_US.ISO8859-1"},
        {"bg_BG.iso88595", "bg_BY.ISO8859-5"},  // the first of its two rows
        {"zh_CN.GB2312", "zh_CN.eucCN"},
        {"zh_CN.gb18030", "zh_CN.gb18030"},
        {"ko_KR.utf8", "ko_KR.UTF-8"},
        {"ja_JP.mscode", "ja_JP.SJIS"},
        {"hebrew", "iw_IL.ISO8859-8"},
        {"sr_YU.UTF-8@cyrillic", "sr_YU.UTF-8"},
        {"bokm\xe5l", "nb_NO.ISO8859-1"},  // the table is ISO 8859-1 text
        {"Japanese-EUC", "ja_JP.eucJP"},
        {"thai", "th_TH.TIS620"},
        {"de_DE.UTF-8", "de_DE.UTF-8"},  // in no row
        {"posix", "posix"},              // exact, case-sensitive match only
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(ut_locale_alias(c.name), c.canonical);
    }
    EXPECT_EQ(ut_locale_alias(nullptr), nullptr);
    const char* unknown = "xx_YY.none";
    // This compares pointers, not text: a name without a row comes back as the very pointer passed
    // in.
    EXPECT_EQ(ut_locale_alias(unknown), unknown);
}

// The order of precedence is LC_ALL, LC_MESSAGES, LC_CTYPE, LANG. Each row from the second to the
// fifth sets one more variable of higher rank, and the answer moves to it.
TEST(Locale, NameIsTheFirstVariableThatIsSet) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lc_ctype;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, "de_DE", "de_DE"},
        {nullptr, nullptr, "fr_FR", "de_DE", "fr_FR"},
        {nullptr, "sv_SE", "fr_FR", "de_DE", "sv_SE"},
        {"ja_JP", "sv_SE", "fr_FR", "de_DE", "ja_JP"},
        {"", nullptr, nullptr, "de_DE", ""},  // an empty value counts as set
    };
    for (const auto& c : cases) {
        // The four variables are set anew in each round. A null entry has to leave its variable
        // unset, whatever the environment of the test run holds, or the first row could not expect
        // null.
        ScopedEnv a("LC_ALL", c.lc_all), m("LC_MESSAGES", c.lc_messages), t("LC_CTYPE", c.lc_ctype),
            l("LANG", c.lang);
        const char* name = ut_locale_name();
        if (c.expected == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.expected);
        }
    }
}
