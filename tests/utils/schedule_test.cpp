// Schedule texts: their grammar, their windows at a fixed "now" across
// weekends, month ends and leap days, and their next instants across
// daylight-saving changes (a POSIX TZ rule set per test, so no zone files and
// no wall clock are involved).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_util.h"
#include "utils/ut_collation.h"
#include "utils/ut_minutes.h"
#include "utils/ut_schedule.h"

using testing_util::ScopedEnv;

namespace {

// Checks schedule parsing by pairing a text with a chosen moment and comparing the reported
// distances or instants with values worked out beforehand. Calendar dates become minute numbers
// through at, which counts months from 0, so at(2024, 2, 6) is 6 March. The run helper hands such
// a number to the parser and gathers the answers as minutes from that moment. The NextTimes
// fixture instead pins a time zone and gathers absolute instants in seconds, so its tests can tell
// elapsed time from time on the clock.
uint32_t at(int y, int mo, int d, int h = 0, int mi = 0) {
    ut_dt_record r;
    r.year = static_cast<uint16_t>(y);
    r.month = static_cast<uint8_t>(mo);
    r.day = static_cast<uint8_t>(d);
    r.hour = static_cast<uint8_t>(h);
    r.minute = static_cast<uint8_t>(mi);
    return ut_dt_to_minutes(&r);
}

// Minutes from one moment to another, counted by the minute numbers alone.
uint32_t span(uint32_t from, uint32_t to) { return to - from; }

struct Result {
    int ok;
    int repeat;
    // Distances in minutes from the now given to run, not moments; a start of 0 means the window
    // is open or the time is exactly now.
    uint32_t until_start, until_end;
};
Result run(const char* text, uint32_t now, const ut_dt_name_sets* sets = nullptr,
           const CollationTable* coll = nullptr) {
    // repeat starts at -1, a value no test expects, so a check for 0 or 1 also proves that the
    // parser wrote it.
    Result r{0, -1, 0, 0};
    r.ok = ut_sched_parse(sets, coll, text, now, &r.repeat, &r.until_start, &r.until_end);
    return r;
}

const uint32_t kWednesday = at(2024, 2, 6, 10, 0);  // Wednesday 6 March 2024 10:00

TEST(Schedule, WindowsAtAFixedNow) {
    // Friday 8 March 2024, 18:00. The next working window opens on Monday at 09:00: 6 + 48 + 9
    // hours, or 3780 minutes, and closes 480 minutes later at 4260.
    const uint32_t friday = at(2024, 2, 8, 18, 0);
    // A time without a range gives equal start and end. One already past moves to its next turn:
    // Monday 09:00 seen from Wednesday 10:00 is five days less an hour, 7140. A range whose end is
    // before its start runs past midnight, so at 01:00 the 22:00-02:00 window of the day before is
    // still open with 60 minutes left. In a list the item that opens soonest wins, wherever it
    // stands.
    struct Case {
        const char* text;
        uint32_t now;
        uint32_t until_start, until_end;
    } cases[] = {
        {"EVERYDAY@09:00-17:00", kWednesday, 0, 420},
        {"EVERYDAY@18:00", kWednesday, 480, 480},
        {"EVERYDAY@08:00", kWednesday, 1320, 1320},
        {"everyday@10:00", kWednesday, 0, 0},
        {"EVERYDAY@24:00", kWednesday, 840, 840},
        {"EVERYDAY@12:00AM", kWednesday, 840, 840},
        {"EVERYDAY@12:30pm", kWednesday, 150, 150},
        {"EVERYDAY@9:05", kWednesday, 1385, 1385},
        {"WEEKDAY@09:00-17:00", friday, 3780, 4260},
        {"WEEKDAY@09:00-17:00", kWednesday, 0, 420},
        {"WEEKDAY@09:00-17:00", at(2024, 2, 6, 18, 0), 900, 1380},   // Wednesday evening: Thursday
        {"WEEKDAY@09:00-17:00", at(2024, 2, 9, 12, 0), 2700, 3180},  // Saturday noon
        {"WEEKDAY@09:00-17:00", at(2024, 2, 10, 12, 0), 1260, 1740}, // Sunday noon
        {"WEEKDAY@22:00-02:00", at(2024, 2, 8, 23, 0), 0, 180},       // Friday night runs on
        {"Monday@09:00", kWednesday, 7140, 7140},
        {"Mon@09:00", kWednesday, 7140, 7140},
        {"monday@9:00", kWednesday, 7140, 7140},
        {"Wednesday@09:00-11:00", kWednesday, 0, 60},
        {"Wed@08:00-09:00", kWednesday, 9960, 10020},
        {"Sat@10:00", kWednesday, 4320, 4320},
        {"EVERYDAY@22:00-02:00", at(2024, 2, 6, 23, 0), 0, 180},
        {"EVERYDAY@22:00-02:00", at(2024, 2, 6, 1, 0), 0, 60},
        {"EVERYDAY@22:00-02:00", at(2024, 2, 6, 12, 0), 600, 840},
        {"EVERYDAY@22:00-00:00", at(2024, 2, 6, 23, 0), 0, 60},
        {"31@12:00", at(2024, 3, 15, 12, 0), span(at(2024, 3, 15, 12, 0), at(2024, 4, 31, 12, 0)),
         span(at(2024, 3, 15, 12, 0), at(2024, 4, 31, 12, 0))},
        {"EVERYDAY@10:00,EVERYDAY@09:00", at(2024, 2, 6, 8, 0), 60, 60},
        {"EVERYDAY@09:00-10:00,EVERYDAY@09:00-12:00", at(2024, 2, 6, 8, 0), 60, 120},
        {"Sun@10:00,WEEKDAY@11:00,6@09:00", kWednesday, 60, 60},
    };
    for (const Case& c : cases) {
        const Result r = run(c.text, c.now);
        EXPECT_EQ(r.ok, 1) << c.text;
        // Calendar texts report 0 here; EVERY and INFINITE report 1.
        EXPECT_EQ(r.repeat, 0) << c.text;
        EXPECT_EQ(r.until_start, c.until_start) << c.text;
        EXPECT_EQ(r.until_end, c.until_end) << c.text;
    }
}

// Month ends, leap days and the last day of the month.
TEST(Schedule, MonthEndsAndLeapDays) {
    struct Case {
        const char* text;
        uint32_t now;
        // For a window that is already open, opens is the row's own now, because the parser then
        // reports a start of 0. A day the month lacks is passed over, not moved: 29 seen from
        // February 2023 lands on 29 March. A window belongs to the day it opens on, so
        // 1@23:00-01:00 is still closed at 00:30 on the 1st.
        uint32_t opens, closes;  // moments
    } cases[] = {
        {"0@12:00", at(2024, 1, 15, 10, 0), at(2024, 1, 29, 12, 0), at(2024, 1, 29, 12, 0)},
        {"0@12:00", at(2023, 1, 15, 10, 0), at(2023, 1, 28, 12, 0), at(2023, 1, 28, 12, 0)},
        {"0@12:00", at(2024, 3, 30, 13, 0), at(2024, 4, 30, 12, 0), at(2024, 4, 30, 12, 0)},  // day 30 in May
        {"29@12:00", at(2024, 1, 15, 10, 0), at(2024, 1, 29, 12, 0), at(2024, 1, 29, 12, 0)},
        {"29@12:00", at(2023, 1, 15, 10, 0), at(2023, 2, 29, 12, 0), at(2023, 2, 29, 12, 0)},
        {"31@12:00", at(2023, 11, 31, 13, 0), at(2024, 0, 31, 12, 0), at(2024, 0, 31, 12, 0)},
        {"31@08:00-09:00", at(2024, 0, 31, 10, 0), at(2024, 2, 31, 8, 0), at(2024, 2, 31, 9, 0)},
        {"30@12:00", at(2023, 0, 30, 13, 0), at(2023, 2, 30, 12, 0), at(2023, 2, 30, 12, 0)},
        {"15@09:00-17:00", at(2024, 2, 15, 10, 0), at(2024, 2, 15, 10, 0), at(2024, 2, 15, 17, 0)},
        {"1@23:00-01:00", at(2024, 2, 1, 0, 30), at(2024, 2, 1, 23, 0), at(2024, 2, 2, 1, 0)},
        {"1@23:00-01:00", at(2024, 2, 1, 23, 30), at(2024, 2, 1, 23, 30), at(2024, 2, 2, 1, 0)},
        {"EVERYDAY@01:00", at(2024, 1, 28, 23, 0), at(2024, 1, 29, 1, 0), at(2024, 1, 29, 1, 0)},
        {"EVERYDAY@01:00", at(2023, 11, 31, 23, 0), at(2024, 0, 1, 1, 0), at(2024, 0, 1, 1, 0)},
        {"WEEKDAY@09:00", at(2024, 4, 31, 18, 0), at(2024, 5, 3, 9, 0), at(2024, 5, 3, 9, 0)},
        {"Thu@09:00", at(2024, 1, 28, 10, 0), at(2024, 1, 29, 9, 0), at(2024, 1, 29, 9, 0)},
    };
    for (const Case& c : cases) {
        const Result r = run(c.text, c.now);
        // A refused text stops the test here, since the distances after it would mean nothing.
        ASSERT_EQ(r.ok, 1) << c.text;
        EXPECT_EQ(r.until_start, span(c.now, c.opens)) << c.text;
        EXPECT_EQ(r.until_end, span(c.now, c.closes)) << c.text;
    }
}

TEST(Schedule, IntervalsAndInfinite) {
    struct Case {
        const char* text;
        int ok;
        // Hours times 60 plus minutes, and the minutes may pass 59: 1:90 is 60 + 90 = 150, and
        // 9999:99 is 599940 + 99 = 600039. Five hour digits or three minute digits are refused, as
        // are an AM/PM mark and a trailing comma.
        uint32_t interval;
    } cases[] = {
        {"EVERY:1:30", 1, 90},     {"every:1:90", 1, 150},    {"EVERY:0:05", 1, 5},
        {"EVERY:9999:99", 1, 600039}, {"EVERY:1:30PM", 0, 0}, {"EVERY:12345:00", 0, 0},
        {"EVERY:1:000", 0, 0},     {"EVERY:1:30,", 0, 0},     {"EVERY:-1:00", 0, 0},
        {"EVERY:+1:00", 0, 0},     {"EVERY: 1:00", 0, 0},     {"EVERY:1:-5", 0, 0},
        {"EVERY:1", 0, 0},         {"EVERY:", 0, 0},
    };
    for (const Case& c : cases) {
        const Result r = run(c.text, kWednesday);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.repeat, 1) << c.text;
            // The interval counts from now, so start and end are both one whole interval away
            // whatever the time of day.
            EXPECT_EQ(r.until_start, c.interval) << c.text;
            EXPECT_EQ(r.until_end, c.interval) << c.text;
        }
    }
    // The keyword matches in any mix of case, and both distances carry the UT_SCHED_NONE marker
    // instead of a number of minutes.
    for (const char* text : {"INFINITE", "infinite", "InFiNiTe"}) {
        const Result r = run(text, kWednesday);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.repeat, 1);
        EXPECT_EQ(r.until_start, UT_SCHED_NONE);
        EXPECT_EQ(r.until_end, UT_SCHED_NONE);
    }
}

// Signs, blanks and fields out of range are refused, not wrapped.
TEST(Schedule, MalformedTextsFail) {
    // The two huge hours catch narrowing: 4294967297 is 2^32 + 1 and would pass as 1:00 if cut to
    // 32 bits. 24:00 is a valid time but 24:30 is not, and with AM or PM the hour runs from 1 to
    // 12, so 0:30AM fails. The last text shows that one bad item spoils a list whose first item is
    // good.
    const char* texts[] = {
        "",
        "INFINITE ",
        "EVERYDAY09:00",
        "EVERYDAY@0900",
        "EVERYDAY@09:00-",
        "EVERYDAY@09:00-10:00-11:00",
        "EVERYDAY@9:00,",
        "EVERYDAY@13:00PM",
        "EVERYDAY@0:30AM",
        "EVERYDAY@-1:00",
        "EVERYDAY@+9:00",
        "EVERYDAY@ 9:00",
        "EVERYDAY@9: 00",
        "EVERYDAY@9:-5",
        "EVERYDAY@24:30",
        "EVERYDAY@25:00",
        "EVERYDAY@9:60",
        "EVERYDAY@009:00",
        "EVERYDAY@18446744073709551615:00",
        "EVERYDAY@4294967297:00",
        "WEEKDAY@1:00X",
        "WEEKDAY@1:00;",
        "-5@09:00",
        "32@09:00",
        "123@09:00",
        "5 @09:00",
        "5",
        "Mo@09:00",
        "Monday09:00",
        "Monday @09:00",
        "Someday@09:00",
        "@09:00",
        "EVERYDAY@09:00,bogus",
    };
    for (const char* text : texts) EXPECT_EQ(run(text, kWednesday).ok, 0) << text;
    int repeat = 0;
    uint32_t s = 0, e = 0;
    // The outputs are real variables here, so the null text alone accounts for the refusal.
    EXPECT_EQ(ut_sched_parse(nullptr, nullptr, nullptr, kWednesday, &repeat, &s, &e), 0);
}

TEST(Schedule, ClockTimes) {
    struct Case {
        const char* text;
        // Nonzero holds the value to a time of day, at most 24:00. With 0 the hours may go beyond
        // that, so 100:00 gives 6000 minutes in one row and is refused in the next.
        int clock;
        int ok;
        uint32_t minutes;
        char terminator;
        // What is left after the terminator, which is itself consumed: 9:05-x leaves x. At the end
        // of the text the position stays on the closing NUL, so the rest is empty.
        const char* rest;
    } cases[] = {
        {"9:05-x", 1, 1, 545, '-', "x"},   {"12:00AM", 1, 1, 0, '\0', ""},
        {"12:00pm,y", 1, 1, 720, ',', "y"}, {"1:00PM", 1, 1, 780, '\0', ""},
        {"24:00", 1, 1, 1440, '\0', ""},    {"0:00", 1, 1, 0, '\0', ""},
        {"0:00AM", 1, 0, 0, 0, nullptr},    {"13:00AM", 1, 0, 0, 0, nullptr},
        {"100:00", 0, 1, 6000, '\0', ""},   {"100:00", 1, 0, 0, 0, nullptr},
        {"1:5", 1, 1, 65, '\0', ""},        {"1:00am-", 1, 1, 60, '-', ""},
        {"1:00a", 1, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        const char* pos = c.text;
        // Neither 99 nor the 'z' below is an expected result, so a success that forgot to write
        // its outputs would show.
        uint32_t minutes = 99;
        char term = 'z';
        EXPECT_EQ(ut_sched_parse_time(&pos, "-,", &minutes, c.clock, &term), c.ok) << c.text;
        if (!c.ok) {
            // Compares the pointers, not the characters: a failed parse must leave the caller's
            // position where it was.
            EXPECT_EQ(pos, c.text);
            continue;
        }
        EXPECT_EQ(minutes, c.minutes) << c.text;
        EXPECT_EQ(term, c.terminator) << c.text;
        EXPECT_STREQ(pos, c.rest) << c.text;
    }
}

// Day names come from every name set; a set's missing or empty names are
// passed over, and names compare by folded weights even under a
// case-sensitive collation.
TEST(Schedule, DayNamesOfLoadedSets) {
    // Unset entries stay null, which makes this a set with gaps. Day 0 is Sunday, so + 1 is
    // Monday.
    const char* german[UT_DT_NAME_COUNT] = {};
    german[UT_DT_LONG_DAYS + 0] = "";  // an empty text must not match "@..."
    german[UT_DT_LONG_DAYS + 1] = "Montag";
    german[UT_DT_SHORT_DAYS + 3] = "Mi";
    german[UT_DT_LONG_DAYS + 5] = "Freitag";
    ut_dt_name_sets sets;
    sets.count = 2;
    sets.sets[0] = german;
    sets.sets[1] = ut_dt_english_names;
    // MONTAG must match Montag under this table too, and the expected results are the same with it
    // and with no table.
    CollationTable sensitive;
    sensitive.buildDefault(1);

    struct Case {
        const char* text;
        int ok;
        // From Wednesday 10:00, Mi@11:00 is 60 minutes away and Freitag@10:00 two days, 2880.
        // Monday is found in the second set. Mitt is refused although it begins with the loaded
        // name Mi, so the whole name has to match.
        uint32_t until_start;
    } cases[] = {
        {"Montag@09:00", 1, 7140},  {"MONTAG@09:00", 1, 7140}, {"Mi@11:00", 1, 60},
        {"Monday@09:00", 1, 7140},  {"Freitag@10:00", 1, 2880}, {"@09:00", 0, 0},
        {"Dienstag@09:00", 0, 0},   {"Mitt@09:00", 0, 0},
    };
    // The casts give both list elements one type; a bare nullptr beside a pointer would not let
    // the list's type be deduced.
    for (const CollationTable* coll : {static_cast<const CollationTable*>(nullptr),
                                       static_cast<const CollationTable*>(&sensitive)}) {
        for (const Case& c : cases) {
            const Result r = run(c.text, kWednesday, &sets, coll);
            EXPECT_EQ(r.ok, c.ok) << c.text;
            if (c.ok) {
                EXPECT_EQ(r.until_start, c.until_start) << c.text;
            }
        }
    }
    // A set list left as constructed offers no names, so even an English day fails. Passing no
    // list at all, as the earlier tests do, still accepts English names.
    ut_dt_name_sets none;
    EXPECT_EQ(run("Monday@09:00", kWednesday, &none).ok, 0);
}

TEST(Schedule, WorkingDayWindowOnEveryWeekday) {
    // 09:00-17:00 seen at 12:00 and at 18:00 of each day of one week,
    // Sunday 3 March 2024 first.
    const uint32_t noon_open[7] = {1260, 0, 0, 0, 0, 0, 2700};
    // Sunday to Thursday at 18:00 are 15 hours, 900 minutes, from the next 09:00. Friday has 63
    // hours to wait, 3780, and Saturday 39, 2340.
    const uint32_t evening_open[7] = {900, 900, 900, 900, 900, 3780, 2340};
    for (int d = 0; d < 7; ++d) {
        uint32_t us = 0, ue = 0;
        // The window is given in minutes of the day: 540 is 09:00 and 1020 is 17:00.
        ut_sched_window(at(2024, 2, 3 + d, 12, 0), 540, 1020, &us, &ue);
        EXPECT_EQ(us, noon_open[d]) << d;
        // A nonzero start means a closed window with its full 480 minutes ahead; on a working day
        // at noon it is open and 300 minutes remain until 17:00.
        EXPECT_EQ(ue - us, noon_open[d] ? 480u : 300u) << d;
        ut_sched_window(at(2024, 2, 3 + d, 18, 0), 540, 1020, &us, &ue);
        EXPECT_EQ(us, evening_open[d]) << d;
        EXPECT_EQ(ue, evening_open[d] + 480) << d;
    }
}

// ---- Next instants in a zone with daylight saving ----

class NextTimes : public ::testing::Test {
protected:
    // POSIX offsets count westward, so CET-1 is UTC+1. Summer time begins on the last Sunday of
    // March at the default 02:00 and ends on the last Sunday of October at 03:00 summer time.
    ScopedEnv tz{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};

    struct Next {
        int ok;
        int repeat;
        int64_t start, end;
    };
    static Next next(const char* text, int64_t now) {
        Next n{0, -1, 0, 0};
        n.ok = ut_sched_next_times(nullptr, nullptr, text, now, &n.repeat, &n.start, &n.end);
        return n;
    }
};

TEST_F(NextTimes, AcrossTheSpringChange) {
    const int64_t saturday_noon = 1711796400;  // 30 March 2024 12:00 CET
    // One minute past noon, so that Saturday's own 12:00 is gone; the check below still measures
    // from noon itself.
    Next n = next("EVERYDAY@12:00", saturday_noon + 60);
    ASSERT_EQ(n.ok, 1);
    EXPECT_EQ(n.start - saturday_noon, 23 * 3600);  // Sunday 12:00 CEST: a 23-hour day
    EXPECT_EQ(n.end, n.start);

    const int64_t night = 1711845000;  // 31 March 01:30 CET; 02:00 to 03:00 does not occur
    n = next("EVERYDAY@02:30", night);
    ASSERT_EQ(n.ok, 1);
    EXPECT_EQ(n.start - night, 30 * 60);  // the clock's jump at 03:00 CEST
    n = next("EVERYDAY@02:00-04:00", night);
    EXPECT_EQ(n.start - night, 30 * 60);
    // The window opens at the jump and closes at 04:00 CEST, which is 02:00 UTC. That is 90
    // minutes after 00:30 UTC, although the clock moves on by two and a half hours.
    EXPECT_EQ(n.end - night, 90 * 60);
    n = next("EVERYDAY@03:00", night);
    EXPECT_EQ(n.start - night, 30 * 60);
    // An interval is elapsed time, so the skipped hour does not shorten it.
    n = next("EVERY:1:30", night);
    EXPECT_EQ(n.repeat, 1);
    EXPECT_EQ(n.start - night, 90 * 60);
}

TEST_F(NextTimes, AcrossTheAutumnChange) {
    const int64_t night = 1729985400;  // 27 October 2024 01:30 CEST; 02:00 to 03:00 occurs twice
    Next n = next("EVERYDAY@02:30", night);
    ASSERT_EQ(n.ok, 1);
    EXPECT_EQ(n.start - night, 60 * 60);  // the first 02:30
    n = next("EVERYDAY@02:00-03:30", night);
    EXPECT_EQ(n.start - night, 30 * 60);
    // The opening is the first 02:00, in CEST, but 03:30 occurs once, in CET, so the repeated hour
    // falls inside the window.
    EXPECT_EQ(n.end - night, 3 * 3600);  // 120 minutes on the clock, 180 elapsed
    // A minute after 01:30 that day's time has passed, and the next 01:30 is already in CET.
    n = next("EVERYDAY@01:30", night + 60);
    EXPECT_EQ(n.start - night, 25 * 3600);  // a 25-hour day
    n = next("EVERYDAY@01:00-02:00", night);
    EXPECT_EQ(n.start, night);  // open already
    // 02:00 comes twice this night and the window closes at the first.
    EXPECT_EQ(n.end - night, 30 * 60);

    // In the repeated hour, a time shown already is shown again ahead.
    const int64_t second_pass = night + 2 * 3600;  // 02:30 CET
    // The first 02:45 was 45 minutes ago, in CEST; the second, in CET, is still to come and is the
    // one reported.
    n = next("EVERYDAY@02:45", second_pass);
    EXPECT_EQ(n.start - second_pass, 15 * 60);
    n = next("EVERYDAY@02:00-02:50", second_pass);
    EXPECT_EQ(n.start, second_pass);
    EXPECT_EQ(n.end - second_pass, 20 * 60);
}

TEST_F(NextTimes, InfiniteBadTextsAndFarFuture) {
    Next n = next("INFINITE", 1729985400);
    EXPECT_EQ(n.ok, 1);
    EXPECT_EQ(n.start, UT_SCHED_NEVER);
    EXPECT_EQ(n.end, UT_SCHED_NEVER);
    EXPECT_EQ(next("EVERYDAY@25:00", 1729985400).ok, 0);
    // A now at the very top of the range has no room for a later instant, so the call must report
    // failure.
    EXPECT_EQ(next("EVERYDAY@12:00", INT64_MAX).ok, 0);
    // Past 2038: 1 July 2040 10:00 CEST.
    const int64_t later = 2224713600 + 8 * 3600;
    // The instant is beyond the 32-bit signed range, and the two hours to noon hold only if the
    // summer offset is still applied in 2040.
    n = next("EVERYDAY@12:00", later);
    ASSERT_EQ(n.ok, 1);
    EXPECT_EQ(n.start - later, 2 * 3600);
}

TEST_F(NextTimes, LocalTimesToInstants) {
    // 31 March 2024 02:30 (skipped) and 27 October 2024 02:30 (twice), as
    // wall times in seconds.
    EXPECT_EQ(ut_sched_local_to_instant(1711852200, 0), 1711846800);  // 01:00 UTC
    // The second argument is a lower bound on the answer. With 0 the earlier reading wins, 02:30
    // CEST, two hours behind the wall value; a bound one second past that instant selects 02:30
    // CET, 3600 seconds later.
    EXPECT_EQ(ut_sched_local_to_instant(1729996200, 0), 1729989000);  // 00:30 UTC, the first
    EXPECT_EQ(ut_sched_local_to_instant(1729996200, 1729989001), 1729992600);  // the second
    // An ordinary winter time on 5 March 2024, where the instant is just the wall value less the
    // one hour of CET.
    EXPECT_EQ(ut_sched_local_to_instant(1709629620, 0), 1709629620 - 3600);
}

}  // namespace
