// Reading and writing dates by picture, and the free-form scanners. "Today"
// is Friday 14 July 2023 from a fixed clock in UTC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixed_clock.h"
#include "tests/support/test_util.h"
#include "utils/ut_dtpicture.h"

using testing_util::FixedClock;
using testing_util::ScopedEnv;

namespace {

// Rows whose picture names no year, month or day expect the fixture's date, so these members must
// be in place before a test body reads a text. GoogleTest builds a new fixture for each TEST_F,
// and the zone is set before the clock because members are constructed in the order they are
// declared.
class Picture : public ::testing::Test {
protected:
    ScopedEnv tz{"TZ", "UTC0"};
    FixedClock clock{1689328800};  // 2023-07-14 10:00:00 UTC
};

// One text read by one picture. Months count from 0, so "2024-02-29" expects month 1. The date and
// time fields count only where ok is 1; rows that must be refused fill them with zeros that are
// not compared.
struct ParseCase {
    const char* text;
    const char* picture;
    int ok;
    int year, month, day, hour, minute, second;
    uint32_t micros;
};

TEST_F(Picture, ParseTable) {
    // Date parts the text leaves out come from today, but time parts it leaves out become zero,
    // not the clock's 10:00. "10:30" therefore gives 14 July 2023 10:30:00, and an empty text
    // gives today at midnight. A month name may be cut short: "Ma" fits both March and May and
    // expects March, month 2.
    const ParseCase cases[] = {
        {"2024-02-29", "yyyy-mm-dd", 1, 2024, 1, 29, 0, 0, 0, 0},
        {"2023-02-29", "yyyy-mm-dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"2024-04-31", "yyyy-mm-dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"2024/03.05", "yyyy-mm-dd", 1, 2024, 2, 5, 0, 0, 0, 0},
        {" 2024 - 03 - 05 ", "yyyy-mm-dd", 1, 2024, 2, 5, 0, 0, 0, 0},
        {"02-29", "mm-dd", 1, 2023, 1, 29, 0, 0, 0, 0},  // no year given: no leap check
        {"49-01-02", "yy-mm-dd", 1, 2049, 0, 2, 0, 0, 0, 0},
        {"50-01-02", "yy-mm-dd", 1, 1950, 0, 2, 0, 0, 0, 0},
        {"12:30 AM", "hh:nn AA", 1, 2023, 6, 14, 0, 30, 0, 0},
        {"13:00 AM", "hh:nn AA", 0, 0, 0, 0, 0, 0, 0, 0},
        {"13:00 PM", "hh:nn AA", 1, 2023, 6, 14, 13, 0, 0, 0},
        {"12:00 PM", "hh:nn AA", 1, 2023, 6, 14, 12, 0, 0, 0},
        {"1:05 pm", "hh:nn AA", 1, 2023, 6, 14, 13, 5, 0, 0},
        {"1:05 p", "hh:nn AA", 1, 2023, 6, 14, 13, 5, 0, 0},  // the text ends inside AA
        {"1:05 xm", "hh:nn AA", 0, 0, 0, 0, 0, 0, 0, 0},
        {"10:30:05.5", "hh:nn:ss.sss", 1, 2023, 6, 14, 10, 30, 5, 500000},
        {"10:30:05.05", "hh:nn:ss.sss", 1, 2023, 6, 14, 10, 30, 5, 50000},
        {"10:30:05.123", "hh:nn:ss.sss", 1, 2023, 6, 14, 10, 30, 5, 123000},
        {"10:30:05.5", "hh:nn:ss.sss dd", 1, 2023, 6, 14, 10, 30, 5, 500000},
        {"10:30", "hh:nn:ss", 1, 2023, 6, 14, 10, 30, 0, 0},
        {"Mar 05 2024", "MMM dd yyyy", 1, 2024, 2, 5, 0, 0, 0, 0},
        {"Ma 05 2024", "MMM dd yyyy", 1, 2024, 2, 5, 0, 0, 0, 0},
        {"dec 31 1999", "MMM dd yyyy", 1, 1999, 11, 31, 0, 0, 0, 0},
        {"Xyz 05 2024", "MMM dd yyyy", 0, 0, 0, 0, 0, 0, 0, 0},
        {"Ma", "MMM", 1, 2023, 2, 14, 0, 0, 0, 0},
        {"2024-03-05T10:20", "yyyy-mm-ddThh:nn", 1, 2024, 2, 5, 10, 20, 0, 0},
        {"2024-03-05t10:20", "yyyy-mm-ddThh:nn", 0, 0, 0, 0, 0, 0, 0, 0},  // a picture letter stands in upper case
        {"2024-03-05 x", "yyyy-mm-dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"05 06", "dd dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"2024-3-5", "yyyy-m-d", 0, 0, 0, 0, 0, 0, 0, 0},
        {"10:30:05", "hh:nn:s", 0, 0, 0, 0, 0, 0, 0, 0},
        {"0000-01-01", "yyyy-mm-dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"2024-13-01", "yyyy-mm-dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"2024-00-10", "yyyy-mm-dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"2024-01-00", "yyyy-mm-dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"45", "dd", 0, 0, 0, 0, 0, 0, 0, 0},
        {"31", "dd", 1, 2023, 6, 31, 0, 0, 0, 0},
        {"24:00", "hh:nn", 0, 0, 0, 0, 0, 0, 0, 0},
        {"23:60", "hh:nn", 0, 0, 0, 0, 0, 0, 0, 0},
        {"23:59:60", "hh:nn:ss", 0, 0, 0, 0, 0, 0, 0, 0},
        {"", "yyyy-mm-dd", 1, 2023, 6, 14, 0, 0, 0, 0},
        {"2024", "", 0, 0, 0, 0, 0, 0, 0, 0},
        {"9999-12-31 23:59:59", "yyyy-mm-dd hh:nn:ss", 1, 9999, 11, 31, 23, 59, 59, 0},
    };
    for (const ParseCase& c : cases) {
        ut_dt_record r;
        // The 50 splits two-digit years: 49 reads as 2049 and 50 as 1950. With no name set passed,
        // month names are matched in English.
        const int ok = ut_dt_parse(c.text, &r, c.picture, nullptr, 50, nullptr);
        EXPECT_EQ(ok, c.ok) << c.text << " / " << c.picture;
        // A wrong result is already reported above. The fields are compared only when the read
        // succeeded and was meant to, so a refused row does not add failures from a record that
        // was never filled.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(r.year, c.year) << c.text;
        EXPECT_EQ(r.month, c.month) << c.text;
        EXPECT_EQ(r.day, c.day) << c.text;
        EXPECT_EQ(r.hour, c.hour) << c.text;
        EXPECT_EQ(r.minute, c.minute) << c.text;
        EXPECT_EQ(r.second, c.second) << c.text;
        EXPECT_EQ(r.microseconds, c.micros) << c.text;
    }
}

// Weekday and day of year describe the date read, not today.
TEST_F(Picture, WeekdayAndDayOfYearFollowTheDateRead) {
    // Weekdays count from Sunday as 0 and days of the year from 0. 5 March 2024 is day 31 + 29 + 5
    // = 65, so 64 is expected; 31 December 2000 closes a leap year of 366 days, so 365.
    struct Case {
        const char* text;
        const char* picture;
        int weekday, day_of_year;
    } cases[] = {
        {"2024-03-05", "yyyy-mm-dd", 2, 64},
        {"2000-12-31", "yyyy-mm-dd", 0, 365},
        {"03-05", "mm-dd", 0, 63},  // 5 March 2023, a Sunday
        {"10:00", "hh:nn", 5, 194},  // today
        {"02-29", "mm-dd", 5, 194},  // no such day this year: today's stay
    };
    for (const Case& c : cases) {
        ut_dt_record r;
        // ASSERT rather than EXPECT, since the comparisons below mean nothing if the text was
        // refused.
        ASSERT_EQ(ut_dt_parse(c.text, &r, c.picture, nullptr, 50, nullptr), 1) << c.text;
        EXPECT_EQ(r.weekday, c.weekday) << c.text;
        EXPECT_EQ(r.day_of_year, c.day_of_year) << c.text;
    }
}

TEST_F(Picture, ParseRefusesMissingArguments) {
    ut_dt_record r;
    // Text, picture and record are left out in turn, and each call must answer 0 instead of
    // following the null pointer.
    EXPECT_EQ(ut_dt_parse(nullptr, &r, "yyyy", nullptr, 50, nullptr), 0);
    EXPECT_EQ(ut_dt_parse("2024", &r, nullptr, nullptr, 50, nullptr), 0);
    EXPECT_EQ(ut_dt_parse("2024", nullptr, "yyyy", nullptr, 50, nullptr), 0);
}

// The record is filled by hand, with month and day of year counted from 0, so the format tests
// depend on neither the parser nor the clock.
ut_dt_record tuesday() {
    ut_dt_record r;  // Tuesday 5 March 2024 09:07:03.250000
    r.year = 2024;
    r.month = 2;
    r.day = 5;
    r.weekday = 2;
    r.day_of_year = 64;
    r.hour = 9;
    r.minute = 7;
    r.second = 3;
    r.microseconds = 250000;
    return r;
}

// The returned length is that of the whole text and can exceed the buffer. The clamp keeps the
// string from reading past buf in that case, while the EXPECT_LE still reports it. The text is
// taken by length, so no terminator is needed.
std::string format(const ut_dt_record& r, const char* picture, const char* const* names = nullptr) {
    char buf[128];
    const size_t n = ut_dt_format(&r, buf, sizeof buf, picture, names);
    EXPECT_LE(n, sizeof buf);
    return std::string(buf, n < sizeof buf ? n : sizeof buf);
}

TEST(PictureFormat, FormatTable) {
    const ut_dt_record t = tuesday();
    ut_dt_record afternoon = t;
    afternoon.hour = 15;
    ut_dt_record midnight = t;
    midnight.hour = 0;
    ut_dt_record october = t;
    october.month = 9;
    // Weekday 9 and month 12 lie outside their names, so name pictures give ERR. The number is
    // still written as month + 1, which is why "mm" shows 13 and the single "M" has no room and
    // shows a star.
    ut_dt_record broken = t;
    broken.weekday = 9;
    broken.month = 12;
    // 50000 microseconds is .05 of a second, so the leading zero must survive: "sSS" drops only
    // the trailing zero and gives 05, while "SSS" gives 050.
    ut_dt_record fine = t;
    fine.microseconds = 50000;
    struct Case {
        const ut_dt_record* r;
        // The letters' neighbours matter. "mm" right after the hour means minutes, so "hh:mm"
        // gives 09:07, but after "nn" it is the month again, as in "09:07 03". An hour turns to
        // the 12-hour form only when the picture also holds an AM or PM mark: 15 is "15" in
        // "hh:nn" and "3" in "h:nn AA".
        const char* picture;
        // A number too wide for its letters becomes stars, one for each letter, rather than a cut
        // number: "J" cannot hold day 65 and gives one star, "yyy" cannot hold 2024 and gives
        // three. Names are cut to the letter count instead, so "Dddd" gives "Tues".
        const char* expected;
    } cases[] = {
        {&t, "Ddd Mmm dd yyyy hh:nn:ss", "Tue Mar 05 2024 09:07:03"},
        {&t, "DDD", "TUE"},
        {&t, "ddd", "tue"},
        {&t, "Dddd", "Tues"},
        {&t, "DDDDDDD", "TUESDAY"},
        {&t, "Ddddddddddd", "Tuesday"},
        {&t, "D", "3"},
        {&t, "d/m/y", "3/3/*"},
        {&t, "h:nn AA", "9:07 AM"},
        {&t, "h:nn aa", "9:07 am"},
        {&t, "h:nn a", "9:07 a"},
        {&t, "hh:nn AAA", "09:07 AM"},
        {&afternoon, "h:nn AA", "3:07 PM"},
        {&afternoon, "hh:nn", "15:07"},
        {&afternoon, "h:nnP", "3:07P"},
        {&t, "h:nnP!", "9:07!"},
        {&midnight, "hh:nn aa", "12:07 am"},
        {&midnight, "hh:nn", "00:07"},
        {&t, "hh:mm", "09:07"},
        {&t, "mm/dd/yy", "03/05/24"},
        {&t, "hh:nn mm", "09:07 03"},
        {&t, "MMMM", "MARC"},
        {&t, "MMMMMMMMMMMM", "MARCH"},
        {&t, "Mmmm", "Marc"},
        {&t, "Mmmmmmmmm", "March"},
        {&t, "Mmm", "Mar"},
        {&t, "ss.SSS", "03.250"},
        {&t, "ss.sSS", "03.25"},
        {&t, "ss.S", "03.2"},
        {&t, "ss.SSSSSS", "03.250000"},
        {&t, "ss.SSSSSSSS", "03.250000"},
        {&fine, "ss.sSS", "03.05"},
        {&fine, "ss.SSS", "03.050"},
        {&t, "J JJJ", "* 065"},
        {&t, "III UUUUUU", "250 250000"},
        {&t, "yy Y yyyy yyy", "24 * 2024 ***"},
        {&t, "EFyyyyfe", "2024"},
        {&t, "[yyyy]", "[2024]"},
        {&october, "M MM", "* 10"},
        {&broken, "DDD Mmm MMMM mm M", "ERR ERR ERR 13 *"},
        {&t, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(format(*c.r, c.picture), c.expected) << c.picture;
}

// The whole length comes back; only what fits is written.
TEST(PictureFormat, ShortBuffersGetTheStartAndTheFullLength) {
    const ut_dt_record t = tuesday();
    const char* picture = "Ddd Mmm dd yyyy hh:nn:ss";
    char buf[16];
    // The filler makes any write past the 10 bytes offered visible, a terminator included.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(ut_dt_format(&t, buf, 10, picture, nullptr), 24u);
    EXPECT_EQ(std::string(buf, 10), "Tue Mar 05");
    for (size_t i = 10; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#');
    // A null buffer of size 0 only measures, so a caller can learn the length before allocating.
    EXPECT_EQ(ut_dt_format(&t, nullptr, 0, picture, nullptr), 24u);
    EXPECT_EQ(ut_dt_format(nullptr, buf, sizeof buf, picture, nullptr), 0u);
    EXPECT_EQ(ut_dt_format(&t, buf, sizeof buf, nullptr, nullptr), 0u);
}

// A loaded set with holes formats the English names in their place.
TEST(PictureFormat, MissingNamesAreWrittenInEnglish) {
    // All slots start null, so each name not set below counts as missing.
    const char* names[UT_DT_NAME_COUNT] = {};
    // Name slots follow the record's month numbering, so + 2 is March. Only the long name is set,
    // which is why "Mmm" still gives the English "Mar" while "Mmmmm" and "Mmmmmmm" give "Maerz".
    names[UT_DT_LONG_MONTHS + 2] = "Maerz";
    names[UT_DT_SHORT_PM] = "";  // an empty text is as good as none
    ut_dt_record r = tuesday();
    r.hour = 13;
    EXPECT_EQ(format(r, "Ddd DDDDDDD Mmm Mmmmm Mmmmmmm hh:nn aa", names), "Tue TUESDAY Mar Maerz Maerz 01:07 pm");
}

TEST(PictureScan, NumbersAndTheirSeparators) {
    // What one call must leave behind: the number, the separator after it, and the text still to
    // read. Blanks around a separator are skipped, and a blank is returned when none follows, as
    // with "5 March".
    struct Step {
        int32_t value;
        char sep;
        const char* rest;
    };
    struct Case {
        const char* text;
        std::vector<Step> steps;
    } cases[] = {
        {"12/05/2024", {{12, '/', "05/2024"}, {5, '/', "2024"}, {2024, ' ', ""}}},
        {"10 : 30pm", {{10, ':', "30pm"}}},
        {"10: 30", {{10, ':', "30"}}},
        {"7 , 8", {{7, ',', "8"}}},
        {"5 March", {{5, ' ', "March"}}},
        {"x", {{0, ' ', "x"}}},
        {"99999999999999 1", {{INT32_MAX, ' ', "1"}}},
        {"3\xC3\xA4", {{3, ' ', "\xC3\xA4"}}},
    };
    for (const Case& c : cases) {
        const char* pos = c.text;
        ut_dt_number_list list;
        for (size_t k = 0; k < c.steps.size(); ++k) {
            // Starting from -1 shows that the value is written even when there are no digits: "x"
            // must give 0.
            int32_t value = -1;
            EXPECT_EQ(ut_dt_scan_number(&pos, &list, &value), c.steps[k].sep) << c.text << " step " << k;
            EXPECT_EQ(value, c.steps[k].value) << c.text;
            EXPECT_STREQ(pos, c.steps[k].rest) << c.text;
            // The same list gathers the numbers of successive calls, so step k must land in slot
            // k. Even the digitless "x" takes a slot, as the count check after the loop requires.
            EXPECT_EQ(list.values[k], c.steps[k].value);
        }
        EXPECT_EQ(list.count, static_cast<int32_t>(c.steps.size()));
    }
    // Six numbers are kept; a seventh is read and handed back only.
    const char* pos = "1-2-3-4-5-6-77";
    ut_dt_number_list list;
    int32_t value = 0;
    for (int k = 0; k < 7; ++k) (void)ut_dt_scan_number(&pos, &list, &value);
    EXPECT_EQ(list.count, 6);
    EXPECT_EQ(list.values[5], 6);
    // The digit count kept is that of the sixth number, "6"; the two digits of 77 must not replace
    // it.
    EXPECT_EQ(list.digits[5], 1);
    EXPECT_EQ(value, 77);
    EXPECT_STREQ(pos, "");
}

TEST(PictureScan, DigitsBlanksAndSeparators) {
    const char* pos = "2024x";
    // The second argument is the most digits to take, and the position moves past those taken.
    // Without a digit the result is 0 and the position stays, so only the position tells this from
    // a real zero.
    EXPECT_EQ(ut_dt_parse_digits(&pos, 2), 20);
    EXPECT_STREQ(pos, "24x");
    EXPECT_EQ(ut_dt_parse_digits(&pos, 9), 24);
    EXPECT_EQ(ut_dt_parse_digits(&pos, 2), 0);
    EXPECT_STREQ(pos, "x");
    EXPECT_STREQ(ut_dt_skip_blanks(" \t x"), "x");
    EXPECT_STREQ(ut_dt_skip_separator("  , 5"), "5");
    EXPECT_STREQ(ut_dt_skip_separator("  5"), "5");
    // Bytes of a multi-byte UTF-8 character are text, not separators, and must stay whole for name
    // matching.
    EXPECT_STREQ(ut_dt_skip_separator("  \xC3\xA4"), "\xC3\xA4");
    EXPECT_STREQ(ut_dt_skip_separator(" "), "");
}

TEST(PictureScan, TokenKinds) {
    // An index of -1 means the row does not check it. AM and PM need only their first letter, so
    // "apple" counts as AM with length 1, and a caller must look at what follows the token.
    struct Case {
        const char* text;
        int kind;
        size_t length;
        int index;
    } cases[] = {
        {"2024x", UT_DT_TOKEN_NUMBER, 4, -1},  {"March 5", UT_DT_TOKEN_MONTH, 5, 2},
        {"Tue, 5", UT_DT_TOKEN_DAY, 3, 2},     {"AM", UT_DT_TOKEN_AM, 2, -1},
        {"p.m.", UT_DT_TOKEN_PM, 1, -1},       {"apple", UT_DT_TOKEN_AM, 1, -1},
        {"hello world", UT_DT_TOKEN_OTHER, 5, -1}, {"x", UT_DT_TOKEN_OTHER, 1, -1},
        {"", UT_DT_TOKEN_OTHER, 0, -1},       {"Z\xC3\xA4", UT_DT_TOKEN_OTHER, 1, -1},
    };
    for (const Case& c : cases) {
        // 99 is no expected length, so the empty text proves that a length of 0 is really written.
        size_t length = 99;
        int index = -1;
        EXPECT_EQ(ut_dt_classify_token(c.text, nullptr, &length, &index, nullptr), c.kind) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
        if (c.index >= 0) {
            EXPECT_EQ(index, c.index) << c.text;
        }
    }
    EXPECT_EQ(ut_dt_day_index("Wednesday 5", nullptr, nullptr), 3);
    // A single letter is too short to name a day, even though no other English day starts with W.
    EXPECT_EQ(ut_dt_day_index("W", nullptr, nullptr), -1);
    EXPECT_EQ(ut_dt_day_index("xyz", nullptr, nullptr), -1);
}

}  // namespace
