// Minute numbers, calendar arithmetic and time stamps. Every day of the years
// 1 to 9999 is converted and back and checked against a civil-date formula
// written independently here (days counted from 1970, as the C library
// counts them).
#include <gtest/gtest.h>

#include "tests/support/fixed_clock.h"
#include "tests/support/test_util.h"
#include "utils/ut_minutes.h"

using testing_util::FixedClock;
using testing_util::ScopedEnv;

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (month 1..12), by the
// era-based formula: 400-year eras of 146097 days, years starting in March.
int64_t days_from_1970(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the previous year, which puts the leap day last: 29
    // February 2000 belongs to year 1999 here.
    y -= m <= 2;
    // Rounds down for negative years too, where plain division would round towards zero: year -1
    // gives (-1 - 399) / 400 = -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The fraction gives the days before the month, counted from March: April is month 1, and (153
    // + 2) / 5 = 31. 5 March gives 0 + 5 - 1 = 4.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    // The leap day of each 400th year is not added here; it is part of the 146097 days of an era.
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant moves the zero point from 1 March of year 0 to 1 January 1970.
    return era * 146097 + doe - 719468;
}
// 1 January 1970 is day 719469 of the minute numbers' count.
constexpr int64_t kDayOf1970 = 719469;

// Months count from 0 here, as in the record, but from 1 in days_from_1970: minutes_of(2024, 2, 5)
// is 5 March. The month is passed on unchecked, so a caller can hand in 12 to test the carry into
// the next year.
uint32_t minutes_of(int y, int mo, int d, int h = 0, int mi = 0) {
    ut_dt_record r;
    r.year = static_cast<uint16_t>(y);
    r.month = static_cast<uint8_t>(mo);
    r.day = static_cast<uint8_t>(d);
    r.hour = static_cast<uint8_t>(h);
    r.minute = static_cast<uint8_t>(mi);
    return ut_dt_to_minutes(&r);
}

// The fields are int because the record's 8-bit fields would be printed as characters in a failure
// message. The month keeps the record's count from 0.
struct Broken {
    int year, month, day, hour, minute;
};
Broken broken(uint32_t v) {
    ut_dt_record r;
    ut_dt_from_minutes(v, &r);
    return {r.year, r.month, r.day, r.hour, r.minute};
}
bool operator==(const Broken& a, const Broken& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}
// Adds 1 to the month, so a failure reads as a calendar date although the expected values in the
// code are written with months from 0.
std::ostream& operator<<(std::ostream& os, const Broken& b) {
    return os << b.year << "-" << b.month + 1 << "-" << b.day << " " << b.hour << ":" << b.minute;
}

TEST(MinuteNumbers, EveryDayOfTheCalendarConvertsBothWays) {
    // Days before each month of a common year; the leap day is added below for the months after
    // February.
    static const int kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // This count runs on through the three loops without being set again, so a day skipped or
    // counted twice would throw off the days after it.
    int64_t expected_day = days_from_1970(1, 1, 1) + kDayOf1970;
    ASSERT_EQ(expected_day, 307);
    int failures = 0;
    // The limit is tested once a year, so the year with the tenth failure is still finished and
    // can report more.
    for (int y = 1; y <= 9999 && failures < 10; ++y) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        for (int m = 0; m < 12; ++m) {
            const int days = m == 1 ? (leap ? 29 : 28) : ut_dt_month_days[m];
            for (int d = 1; d <= days; ++d, ++expected_day) {
                // The expected values below rest on this count, so a disagreement with the formula
                // ends the test at once.
                ASSERT_EQ(expected_day, days_from_1970(y, m + 1, d) + kDayOf1970);
                // Values up to the end of 7910 count minutes; from 7911 on they count days only,
                // and the time of day is zero.
                const bool minute_form = y <= 7910;
                // Varies the time with the day without a further loop: day 25 gives hour 25 % 24 =
                // 1 and minute 175 % 60 = 55.
                const int h = minute_form ? d % 24 : 0, mi = minute_form ? (d * 7) % 60 : 0;
                const uint32_t v = minutes_of(y, m, d, h, mi);
                const uint32_t want = minute_form ? static_cast<uint32_t>(expected_day * 1440 + h * 60 + mi)
                                                  : static_cast<uint32_t>(0xF8000000u + expected_day);
                ut_dt_record r;
                ut_dt_from_minutes(v, &r);
                const int64_t from_1970 = expected_day - kDayOf1970;
                // The remainder is negative for dates before 1970, so 7 is added before the last
                // division. The day before 1970 gives -1 + 7 + 4 = 10, and 10 % 7 = 3, a Wednesday
                // when Sunday is 0.
                const int weekday = static_cast<int>(((from_1970 % 7) + 7 + 4) % 7);  // 1970-01-01: Thursday
                // Counts from 0: 5 March 2024 is 59 + 1 + 5 - 1 = 64.
                const int doy = kCumulative[m] + (m > 1 && leap) + d - 1;
                // One condition covers the whole day, so a bad day gives one message instead of
                // one for each field.
                if (v != want || r.year != y || r.month != m || r.day != d || r.hour != h || r.minute != mi ||
                    r.weekday != weekday || r.day_of_year != doy || r.second != 0 || ut_dt_day_number(v) != expected_day) {
                    ADD_FAILURE() << y << "-" << m + 1 << "-" << d << ": " << v << " vs " << want;
                    ++failures;
                }
            }
        }
    }
}

TEST(MinuteNumbers, KnownValues) {
    EXPECT_EQ(ut_dt_day_number(minutes_of(2000, 0, 1)), 730426u);
    const uint32_t tue = minutes_of(2024, 2, 5, 9, 7);
    // 5 March 2024 is day 739256, and 739256 * 1440 + 9 * 60 + 7 = 1064529187.
    EXPECT_EQ(tue, 1064529187u);
    ut_dt_record r;
    ut_dt_from_minutes(tue, &r);
    EXPECT_EQ(r.weekday, 2);
    EXPECT_EQ(r.day_of_year, 64);
    // The first day-only value: 0xF8000000 plus day 2889374.
    EXPECT_EQ(minutes_of(7911, 0, 1), 0xF82C169Eu);
    EXPECT_EQ(broken(0xF82C169Eu), (Broken{7911, 0, 1, 0, 0}));
    // The last value that counts minutes. One more would still lie below 0xF8000000, in a gap that
    // belongs to neither form.
    EXPECT_EQ(minutes_of(7910, 11, 31, 23, 59), 0xF7FF38BFu);
    EXPECT_EQ(minutes_of(7910, 12, 1, 10, 0), 0xF82C169Eu);  // month 12: January of the next year
    // With year 0 the date adds nothing and the time of day is left: 10 * 60 + 30 = 630. Reading
    // it back gives a date of zeros.
    EXPECT_EQ(minutes_of(0, 0, 0, 10, 30), 630u);
    EXPECT_EQ(broken(630), (Broken{0, 0, 0, 10, 30}));
    EXPECT_EQ(ut_dt_minute_of_day(0xF82C169Eu), 0u);

    // This call counts months from 1 and carries months outside 1 to 12 into the year: 13 is the
    // next January, 0 the December before, and -12 the December before that.
    EXPECT_EQ(ut_dt_date_to_minutes(2024, 3, 5), minutes_of(2024, 2, 5));
    EXPECT_EQ(ut_dt_date_to_minutes(2023, 13, 5), minutes_of(2024, 0, 5));
    EXPECT_EQ(ut_dt_date_to_minutes(2024, 0, 5), minutes_of(2023, 11, 5));
    EXPECT_EQ(ut_dt_date_to_minutes(2024, -12, 5), minutes_of(2022, 11, 5));
    EXPECT_EQ(ut_dt_date_to_minutes(1, 0, 5), 0u);  // December of year 0
    EXPECT_EQ(ut_dt_date_to_minutes(8000, 1, 1), minutes_of(8000, 0, 1));
    EXPECT_EQ(ut_dt_mdy_to_minutes(3, 5, 2024), minutes_of(2024, 2, 5));
    EXPECT_EQ(ut_dt_mdy_to_minutes(3, 5, 0), 0u);
    // Day 0 is 1 January 1900 and earlier dates are negative. The century has 100 * 365 + 24 days
    // because 1900 is no leap year.
    EXPECT_EQ(ut_dt_days_since_1900(1, 1, 1900), 0);
    EXPECT_EQ(ut_dt_days_since_1900(12, 31, 1899), -1);
    EXPECT_EQ(ut_dt_days_since_1900(1, 1, 2000), 36524);
}

TEST(MinuteNumbers, OffsetScale) {
    // Offset 0 stands for midnight of 29 February 1600, so the offset of an ordinary value is the
    // value minus 841518720.
    EXPECT_EQ(ut_dt_minutes_from_offset(0), 841518720u);
    EXPECT_EQ(broken(841518720u), (Broken{1600, 1, 29, 0, 0}));
    EXPECT_EQ(ut_dt_minutes_from_offset(-841518720), 0u);
    // The plain sum is -134217728, which is 0xF8000000 in 32 bits, but the day-only range lies one
    // higher, at 0xF8000001. One offset lower falls outside that range and gives the plain sum
    // 0xF7FFFFFF.
    EXPECT_EQ(ut_dt_minutes_from_offset(-975736448), 0xF8000001u);
    EXPECT_EQ(ut_dt_minutes_from_offset(-841518722), 0xFFFFFFFFu);
    EXPECT_EQ(ut_dt_minutes_from_offset(-975736449), 0xF7FFFFFFu);
    // The ull suffix makes the expected sum in 64 bits, where it cannot overflow as it would in a
    // signed int.
    EXPECT_EQ(ut_dt_minutes_from_offset(INT32_MAX), static_cast<uint32_t>(INT32_MAX + 841518720ull));
    for (uint32_t v : {0u, 1u, 841518720u, 1064529187u, 0xF7FF38BFu, 0xF82C169Eu, 0xF8000001u, 0xFFFFFFFFu})
        EXPECT_EQ(ut_dt_minutes_from_offset(ut_dt_minutes_to_offset(v)), v) << v;
}

TEST(CalendarArithmetic, Table) {
    struct Case {
        const char* what;
        uint32_t got;
        // Months count from 0 here, unlike in the descriptions. Where the target month is shorter,
        // the day falls back to its last day: 31 January 2024 plus a month is 29 February, written
        // {2024, 1, 29}.
        Broken want;
    } cases[] = {
        {"29 Feb 2024 + 1 year", ut_dt_add_years(minutes_of(2024, 1, 29, 8, 30), 1), {2025, 1, 28, 8, 30}},
        {"29 Feb 2024 + 4 years", ut_dt_add_years(minutes_of(2024, 1, 29), 4), {2028, 1, 29, 0, 0}},
        {"5 Mar 2024 - 24 years", ut_dt_add_years(minutes_of(2024, 2, 5), -24), {2000, 2, 5, 0, 0}},
        {"31 Jan 2023 + 1 month", ut_dt_add_months(minutes_of(2023, 0, 31, 10, 0), 1), {2023, 1, 28, 10, 0}},
        {"31 Jan 2024 + 1 month", ut_dt_add_months(minutes_of(2024, 0, 31), 1), {2024, 1, 29, 0, 0}},
        {"15 Jan 2024 - 1 month", ut_dt_add_months(minutes_of(2024, 0, 15), -1), {2023, 11, 15, 0, 0}},
        {"15 Dec 2023 + 1 month", ut_dt_add_months(minutes_of(2023, 11, 15), 1), {2024, 0, 15, 0, 0}},
        {"31 Mar 2024 - 1 month", ut_dt_add_months(minutes_of(2024, 2, 31), -1), {2024, 1, 29, 0, 0}},
        {"31 May 2024 + 13 months", ut_dt_add_months(minutes_of(2024, 4, 31), 13), {2025, 5, 30, 0, 0}},
        {"15 Jan 2024 - 12 months", ut_dt_add_months(minutes_of(2024, 0, 15), -12), {2023, 0, 15, 0, 0}},
        {"15 Jan 2024 - 25 months", ut_dt_add_months(minutes_of(2024, 0, 15), -25), {2021, 11, 15, 0, 0}},
        {"28 Feb 2023 + 1 week", ut_dt_add_weeks(minutes_of(2023, 1, 28, 12, 0), 1), {2023, 2, 7, 12, 0}},
        {"1 Mar 2024 - 1 day", ut_dt_add_days(minutes_of(2024, 2, 1, 6, 0), -1), {2024, 1, 29, 6, 0}},
        {"01:00 - 2 hours", ut_dt_add_hours(minutes_of(2024, 2, 5, 1, 0), -2), {2024, 2, 4, 23, 0}},
        {"23:00 + 25 hours", ut_dt_add_hours(minutes_of(2023, 11, 31, 23, 0), 25), {2024, 0, 2, 0, 0}},
        {"00:10 - 11 minutes", ut_dt_add_minutes(minutes_of(2024, 0, 1, 0, 10), -11), {2023, 11, 31, 23, 59}},
        {"23:59 + 1442 minutes", ut_dt_add_minutes(minutes_of(2024, 1, 28, 23, 59), 1442), {2024, 2, 1, 0, 1}},
        {"midnight", ut_dt_midnight(minutes_of(2024, 2, 5, 9, 7)), {2024, 2, 5, 0, 0}},
        // Into and inside the day-only years: the time is dropped where the
        // conversions drop it, and a step back counts days, not minutes.
        {"31 Dec 7910 12:00 + 1 day", ut_dt_add_days(minutes_of(7910, 11, 31, 12, 0), 1), {7911, 0, 1, 0, 0}},
        {"31 Dec 7910 23:59 + 1 minute", ut_dt_add_minutes(minutes_of(7910, 11, 31, 23, 59), 1), {7911, 0, 1, 0, 0}},
        {"5 Feb 7911 - 1 hour", ut_dt_add_hours(minutes_of(7911, 1, 5), -1), {7911, 1, 4, 0, 0}},
        {"29 Feb 8000 + 1 year", ut_dt_add_years(minutes_of(8000, 1, 29), 1), {8001, 1, 28, 0, 0}},
        {"31 Dec 7910 + 2 months", ut_dt_add_months(minutes_of(7910, 11, 31, 10, 0), 2), {7911, 1, 28, 0, 0}},
        {"31 Jan 9000 + 1 month", ut_dt_add_months(minutes_of(9000, 0, 31), 1), {9000, 1, 28, 0, 0}},
        {"1 Jan 7911 - 1 day", ut_dt_add_days(minutes_of(7911, 0, 1), -1), {7910, 11, 31, 0, 0}},
        {"midnight of a day-only value", ut_dt_midnight(minutes_of(8000, 0, 1)), {8000, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(broken(c.got), c.want) << c.what;
    // Values the arithmetic makes are the values the conversions make.
    EXPECT_EQ(ut_dt_add_days(minutes_of(7910, 11, 31, 12, 0), 1), minutes_of(7911, 0, 1, 12, 0));
    // Two day-only values: 1 February less 7 days is 25 January, with no step through minutes.
    EXPECT_EQ(ut_dt_add_weeks(minutes_of(7911, 1, 1), -1), minutes_of(7911, 0, 25));
    // Nothing lands between the last minute-form value and the first
    // day-only one, where a value would decode to no date at all.
    for (int32_t n = -3000; n <= 3000; n += 7) {
        // The start is an hour before the end of the minute form, so steps of 60 minutes and more
        // cross into 7911 and smaller ones stay in 7910.
        const uint32_t v = ut_dt_add_minutes(minutes_of(7910, 11, 31, 23, 0), n);
        EXPECT_TRUE(v <= 0xF7FF38BFu || v >= 0xF82C169Eu) << n;
    }
}

TEST(CalendarArithmetic, Differences) {
    // 60 days and 45 minutes apart, with a new year and a leap day between them. The odd minutes
    // tell rounding down from rounding towards zero in the reversed calls.
    const uint32_t a = minutes_of(2023, 11, 31, 23, 30), b = minutes_of(2024, 2, 1, 0, 15);
    // Widened before the subtraction, since the reversed difference would wrap in 32 unsigned
    // bits.
    EXPECT_EQ(ut_dt_minutes_between(a, b), static_cast<int64_t>(b) - a);
    EXPECT_EQ(ut_dt_minutes_between(b, a), static_cast<int64_t>(a) - b);
    EXPECT_EQ(ut_dt_hours_between(a, b), (static_cast<int64_t>(b) - a) / 60);
    EXPECT_EQ(ut_dt_hours_between(b, a), -((static_cast<int64_t>(b) - a) / 60));
    // Counts dates, not spans of 24 hours: 31 December to 1 March is 61 days, although only 60
    // full ones have passed.
    EXPECT_EQ(ut_dt_days_between(a, b), 61);
    EXPECT_EQ(ut_dt_weeks_between(a, b), 8);
    EXPECT_EQ(ut_dt_weeks_between(b, a), -8);
    // Months and years are compared by the calendar alone. December to March is 3 whatever the
    // days, and a span over New Year is one year, while 1 January to 31 December of the same year
    // is 0.
    EXPECT_EQ(ut_dt_months_between(a, b), 3);
    EXPECT_EQ(ut_dt_months_between(b, a), -3);
    EXPECT_EQ(ut_dt_years_between(a, b), 1);
    EXPECT_EQ(ut_dt_years_between(minutes_of(2024, 0, 1), minutes_of(2024, 11, 31)), 0);
    const uint32_t far = minutes_of(8000, 0, 2);
    // The two forms cannot be subtracted from each other directly, so the expected value turns the
    // day-only side into hours by its day number.
    EXPECT_EQ(ut_dt_hours_between(minutes_of(7910, 11, 31, 12, 0), far),
              (ut_dt_day_number(far) * int64_t{24}) - minutes_of(7910, 11, 31, 12, 0) / 60);
    EXPECT_EQ(ut_dt_days_between(minutes_of(7910, 11, 31), minutes_of(7911, 0, 1)), 1);
    EXPECT_EQ(ut_dt_week_number(minutes_of(2024, 2, 3)), ut_dt_week_number(minutes_of(2024, 2, 9)));  // Sun..Sat
    EXPECT_EQ(ut_dt_week_number(minutes_of(2024, 2, 10)), ut_dt_week_number(minutes_of(2024, 2, 9)) + 1);
}

// A stamp on the fixed date 5 March 2024, so the cases differ in the time of day alone.
ut_dt_stamp stamp(int h, int mi, int s, uint32_t us) {
    ut_dt_record r;
    r.year = 2024;
    r.month = 2;
    r.day = 5;
    r.hour = static_cast<uint8_t>(h);
    r.minute = static_cast<uint8_t>(mi);
    r.second = static_cast<uint8_t>(s);
    r.microseconds = us;
    ut_dt_stamp st;
    ut_dt_stamp_from_record(&r, &st);
    return st;
}

// Compares the stored fields, not the time they stand for, so a result whose seconds were not
// carried into the minute fails even if it means the same moment.
bool same(const ut_dt_stamp& a, const ut_dt_stamp& b) { return a.minute == b.minute && a.microseconds == b.microseconds; }

TEST(TimeStamps, ArithmeticAndComparison) {
    ut_dt_stamp s = stamp(10, 0, 59, 500000);
    // 59.5 seconds and 1 make 60.5, which must be stored as the next minute and 0.5 seconds.
    ut_dt_stamp_add_seconds(&s, 1);
    EXPECT_TRUE(same(s, stamp(10, 1, 0, 500000)));
    s = stamp(10, 0, 59, 500000);
    ut_dt_stamp_add_seconds(&s, -60);
    EXPECT_TRUE(same(s, stamp(9, 59, 59, 500000)));
    ut_dt_stamp_add_seconds(&s, -3600 * 10);  // across midnight
    ut_dt_record r;
    ut_dt_stamp_to_record(&s, &r);
    EXPECT_EQ(broken(s.minute), (Broken{2024, 2, 4, 23, 59}));
    EXPECT_EQ(r.second, 59);
    EXPECT_EQ(r.microseconds, 500000u);
    s = stamp(10, 0, 0, 0);
    ut_dt_stamp_add_microseconds(&s, -1);
    EXPECT_TRUE(same(s, stamp(9, 59, 59, 999999)));
    // The largest step, 2147.483647 seconds, is 35 minutes and 47.483647 seconds, added to
    // 9:59:59.999999.
    ut_dt_stamp_add_microseconds(&s, INT32_MAX);
    EXPECT_TRUE(same(s, stamp(10, 35, 47, 483646)));

    const ut_dt_stamp a = stamp(10, 0, 59, 900000), b = stamp(10, 1, 0, 100000);
    // The stamps are 200000 microseconds apart, across a minute boundary. The results are 0 for
    // equal, 1 and 2 for a first stamp that is later or earlier, and 3 and 4 for the same two
    // cases when the gap lies within the tolerance.
    EXPECT_EQ(ut_dt_stamp_compare_within(&a, &b, 500000), 4);
    EXPECT_EQ(ut_dt_stamp_compare_within(&a, &b, 100000), 2);
    EXPECT_EQ(ut_dt_stamp_compare_within(&b, &a, 500000), 3);
    EXPECT_EQ(ut_dt_stamp_compare_within(&b, &a, 100000), 1);
    EXPECT_EQ(ut_dt_stamp_compare_within(&a, &a, 0), 0);
    const ut_dt_stamp c = stamp(10, 3, 0, 0);
    // The gap of 120.1 seconds is less than UINT32_MAX microseconds, about 4295 seconds, and yet
    // it does not count as within: stamps three minutes apart are simply later or earlier.
    EXPECT_EQ(ut_dt_stamp_compare_within(&c, &a, UINT32_MAX), 1);
    EXPECT_EQ(ut_dt_stamp_compare_within(&a, &c, UINT32_MAX), 2);
    // The widest gap between minute numbers. Taken as a signed 32-bit difference it would be -1
    // and turn the order round.
    const ut_dt_stamp last{UINT32_MAX, 0}, first{0, 0};
    EXPECT_EQ(ut_dt_stamp_compare_within(&last, &first, 0), 1);
    EXPECT_EQ(ut_dt_stamp_compare_within(&first, &last, 0), 2);
    EXPECT_EQ(ut_dt_stamp_compare(&a, &b), 2);
    EXPECT_EQ(ut_dt_stamp_compare(&b, &a), 1);
    EXPECT_EQ(ut_dt_stamp_compare(&a, &a), 0);

    const ut_dt_stamp x = stamp(10, 0, 0, 900000), y = stamp(10, 0, 2, 100000);
    // The gap is 1.2 seconds and is cut towards zero in both directions.
    EXPECT_EQ(ut_dt_stamp_diff_seconds(&x, &y), 1);
    EXPECT_EQ(ut_dt_stamp_diff_seconds(&y, &x), -1);
    // 64-bit seconds across the whole minute range.
    EXPECT_EQ(ut_dt_stamp_diff_seconds(&first, &last), int64_t{UINT32_MAX} * 60);

    ut_dt_stamp combined;
    // The date comes from the first argument, whose 23:59 is dropped, and the time of day with its
    // seconds from the stamp.
    ut_dt_stamp_combine(minutes_of(2030, 6, 1, 23, 59), &a, &combined);
    ut_dt_stamp_to_record(&combined, &r);
    EXPECT_EQ(broken(combined.minute), (Broken{2030, 6, 1, 10, 0}));
    EXPECT_EQ(r.second, 59);
    EXPECT_EQ(r.microseconds, 900000u);
}

TEST(TimeStamps, NowInTheLocalZone) {
    // The rule is written out, so the result does not depend on the zone of the machine. Summer
    // time starts on the second Sunday of March, so on 5 March the clock is still five hours
    // behind UTC.
    ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    FixedClock clock(1709629623, 250000);  // 2024-03-05 09:07:03.25 UTC, 04:07 in New York
    EXPECT_EQ(broken(ut_dt_now_minutes()), (Broken{2024, 2, 5, 4, 7}));
    EXPECT_EQ(broken(ut_dt_today_minutes()), (Broken{2024, 2, 5, 0, 0}));
    ut_dt_stamp s;
    ut_dt_stamp_now(&s);
    // The field holds the seconds of the minute as well: 3 seconds and 250000 microseconds. The
    // call for whole seconds drops the fraction and keeps the 3000000.
    EXPECT_EQ(s.microseconds, 3250000u);
    ut_dt_stamp_now_seconds(&s);
    EXPECT_EQ(s.microseconds, 3000000u);
    // Past 2038 nothing wraps.
    clock.set(4102444800 + 3600 * 5);  // 2100-01-01 05:00 UTC
    // The five hours added to the clock cancel the zone's offset, so local time is exactly
    // midnight.
    EXPECT_EQ(broken(ut_dt_now_minutes()), (Broken{2100, 0, 1, 0, 0}));
}

}  // namespace
