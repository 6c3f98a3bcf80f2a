// The date record's calendar facts and the current-time readers. "Now" comes
// from a fixed clock and the zone from TZ set per test, so nothing here reads
// the machine's clock or zone.
#include <gtest/gtest.h>

#include "tests/support/fixed_clock.h"
#include "tests/support/test_util.h"
#include "utils/ut_datetime.h"

using testing_util::FixedClock;
using testing_util::ScopedEnv;

namespace {

// Months count from 0, so rec(2024, 1, 29) is 29 February. The casts narrow silently, so arguments
// must fit their fields: year 10000 fits in 16 bits, but an hour of 256 would become 0. Weekday,
// day of year and microseconds are not set here.
ut_dt_record rec(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    ut_dt_record r;
    r.year = static_cast<uint16_t>(y);
    r.month = static_cast<uint8_t>(mo);
    r.day = static_cast<uint8_t>(d);
    r.hour = static_cast<uint8_t>(h);
    r.minute = static_cast<uint8_t>(mi);
    r.second = static_cast<uint8_t>(s);
    return r;
}

TEST(DateRecord, LeapYearsAndValidity) {
    // Century years are leap only when 400 divides them: 1900 is not, 1600 and 2000 are.
    for (auto [year, leap] : {std::pair{1900, 0}, {2000, 1}, {2023, 0}, {2024, 1}, {1600, 1}, {4, 1}, {1, 0}})
        EXPECT_EQ(ut_dt_is_leap_year(year), leap) << year;

    // The rows sit on the edges: years 1 and 9999 pass while 0 and 10000 fail, month 12 is one
    // past December, and second 60 is refused, so leap seconds are not valid.
    struct Case {
        ut_dt_record r;
        int valid;
    } cases[] = {
        {rec(2024, 1, 29), 1},          {rec(2023, 1, 29), 0},         {rec(2024, 3, 31), 0},
        {rec(2024, 11, 31, 23, 59, 59), 1}, {rec(2024, 12, 1), 0},     {rec(0, 0, 1), 0},
        {rec(10000, 0, 1), 0},          {rec(9999, 11, 31), 1},        {rec(1, 0, 1), 1},
        {rec(2024, 0, 0), 0},           {rec(2024, 0, 1, 24), 0},      {rec(2024, 0, 1, 0, 60), 0},
        {rec(2024, 0, 1, 0, 0, 60), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ut_dt_is_valid(&c.r), c.valid) << c.r.year << "-" << int(c.r.month) << "-" << int(c.r.day);
    EXPECT_EQ(ut_dt_is_valid(nullptr), 0);
}

TEST(DateRecord, DayNumbersAndWeekdays) {
    // Day 1 is 1 March of year 0: the 306 days from March through December put 1 January of year 1
    // at 307.
    EXPECT_EQ(ut_dt_civil_day(1, 0, 1), 307);
    EXPECT_EQ(ut_dt_civil_day(1600, 1, 29), 584388);
    EXPECT_EQ(ut_dt_civil_day(1900, 0, 1), 693902);
    EXPECT_EQ(ut_dt_civil_day(2000, 0, 1), 730426);
    // Months and days outside their ranges carry.
    EXPECT_EQ(ut_dt_civil_day(1999, 12, 1), 730426);
    // Month -1 of 2000 is December 1999.
    EXPECT_EQ(ut_dt_civil_day(2000, -1, 1), ut_dt_civil_day(1999, 11, 1));
    EXPECT_EQ(ut_dt_civil_day(2000, 0, 32), ut_dt_civil_day(2000, 1, 1));
    EXPECT_EQ(ut_dt_weekday_of_day(730426), 6);  // a Saturday
    ut_dt_record r = rec(2024, 2, 5);
    ut_dt_fill_weekday(&r);
    EXPECT_EQ(r.weekday, 2);
    // Zero-based as well: 31 days of January, 29 of February and 5 of March make the 65th day,
    // stored as 64.
    EXPECT_EQ(r.day_of_year, 64);
}

class Now : public ::testing::Test {
protected:
    // Set before each test body runs, so the first reading is in UTC.
    ScopedEnv tz{"TZ", "UTC0"};
};

TEST_F(Now, BreaksTheClockDownInTheZoneOfTheCall) {
    FixedClock clock(1709629623, 250000);  // 2024-03-05 09:07:03.25 UTC
    ut_dt_record r;
    ut_dt_now(&r);
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.month, 2);
    EXPECT_EQ(r.day, 5);
    EXPECT_EQ(r.weekday, 2);
    EXPECT_EQ(r.day_of_year, 64);
    EXPECT_EQ(r.hour, 9);
    EXPECT_EQ(r.minute, 7);
    EXPECT_EQ(r.second, 3);
    EXPECT_EQ(r.microseconds, 250000u);

    // A zone set after the first reading is the one the next reading uses.
    ScopedEnv eastern("TZ", "EST5EDT,M3.2.0,M11.1.0");
    // Daylight time starts on the second Sunday of March, the 10th in 2024, so standard time still
    // holds on the 5th: 9 - 5 = 4.
    ut_dt_now(&r);
    EXPECT_EQ(r.hour, 4);
    ScopedEnv kolkata("TZ", "IST-5:30");
    // POSIX offsets are positive west of Greenwich, so -5:30 lies east: 09:07 + 5:30 = 14:37.
    ut_dt_now(&r);
    EXPECT_EQ(r.hour, 14);
    EXPECT_EQ(r.minute, 37);

    ut_dt_today(&r);
    EXPECT_EQ(r.day, 5);
    // No term can be negative, so one zero sum shows that the whole time of day was cleared.
    EXPECT_EQ(r.hour + r.minute + r.second + r.microseconds, 0u);
}

// Seconds are 64-bit: no wrap in 2038, and instants past the year 9999 give
// no date instead of a wrapped year.
TEST_F(Now, InstantsBeyond2038AndBeyondTheCalendar) {
    // The rows pair the last accepted second with the first refused one at both ends of the
    // calendar. A refused instant must leave the date and hour at 0.
    struct Case {
        int64_t seconds;
        int ok;
        int year, month, day, hour;
    } cases[] = {
        {2147483647, 1, 2038, 0, 19, 3},
        {2147483648, 1, 2038, 0, 19, 3},
        {4102444800, 1, 2100, 0, 1, 0},
        {253402300799, 1, 9999, 11, 31, 23},
        {253402300800, 0, 0, 0, 0, 0},
        {-62135596800, 1, 1, 0, 1, 0},  // 0001-01-01
        {-62135596801, 0, 0, 0, 0, 0},
        {INT64_MAX, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ut_dt_record r;
        EXPECT_EQ(ut_dt_local_record(c.seconds, 0, &r), c.ok) << c.seconds;
        EXPECT_EQ(r.year, c.year) << c.seconds;
        EXPECT_EQ(r.month, c.month) << c.seconds;
        EXPECT_EQ(r.day, c.day) << c.seconds;
        EXPECT_EQ(r.hour, c.hour) << c.seconds;
    }
    // The same range check through the clock: 59 seconds into 2100.
    FixedClock clock(4102444800 + 59);
    ut_dt_record r;
    ut_dt_now(&r);
    EXPECT_EQ(r.year, 2100);
    EXPECT_EQ(r.second, 59);
}

}  // namespace
