// Date records, calendar facts and the current local time (see ut_datetime.h).
#include "utils/ut_datetime.h"

#include <atomic>
#include <ctime>
#include <sys/time.h>

const uint8_t ut_dt_month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// NULL selects the system clock. The pointer is atomic, so it can be exchanged while other threads
// read the time.
std::atomic<ut_dt_clock_fn> g_clock{nullptr};

int64_t floor_div(int64_t a, int64_t b) {
    // Division in C++ truncates toward zero, so an inexact quotient of operands with different
    // signs is lowered by one: -1 / 12 gives 0 and becomes -1.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

int ut_dt_is_leap_year(int64_t year) {
    return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}

int ut_dt_days_in_month(int64_t year, int month) {
    // A month out of range has 0 days, so ut_dt_is_valid finds no day that fits it.
    if (month < 0 || month > 11) return 0;
    if (month == 1) return ut_dt_is_leap_year(year) ? 29 : 28;
    return ut_dt_month_days[month];
}

int ut_dt_is_valid(const ut_dt_record* r) {
    if (r == nullptr) return 0;
    if (r->year < 1 || r->year > 9999 || r->month > 11) return 0;
    if (r->day < 1 || r->day > ut_dt_days_in_month(r->year, r->month)) return 0;
    return r->hour <= 23 && r->minute <= 59 && r->second < 60 ? 1 : 0;
}

int64_t ut_dt_civil_day(int64_t year, int64_t month, int64_t day) {
    // Both lines divide the month as it was passed, so the year must be adjusted first. Month 14
    // becomes month 2 of the next year, month -1 month 11 of the year before.
    year += floor_div(month, 12);
    month -= floor_div(month, 12) * 12;
    // Months counted from March put the leap day at the end of the year.
    int64_t y = year, m;
    if (month < 2) {
        y = year - 1;
        m = month + 10;
    } else {
        m = month - 2;
    }
    // Whole centuries and the years within them are counted apart, as 400 years have 146097 days
    // and 4 years 1461. For 1 January 2000, y = 1999, m = 10, c = 19 and a = 99, giving 1 + 693960
    // + 36159 + 306 = 730426.
    const int64_t c = floor_div(y, 100);
    const int64_t a = y - c * 100;
    return day + floor_div(146097 * c, 4) + (1461 * a) / 4 + (153 * m + 2) / 5;
}

int ut_dt_weekday_of_day(int64_t n) {
    // Day 730426 gives 730428 % 7 = 6, a Saturday. The remainder is negative for day numbers below
    // -2 and is then lifted into 0..6.
    int64_t w = (n + 2) % 7;
    if (w < 0) w += 7;
    return static_cast<int>(w);
}

void ut_dt_fill_weekday(ut_dt_record* r) {
    const int64_t n = ut_dt_civil_day(r->year, r->month, r->day);
    r->weekday = static_cast<uint8_t>(ut_dt_weekday_of_day(n));
    // Counted from 0: 1 March 2000 is day 730486, less 730426 for 1 January, which makes 60.
    r->day_of_year = static_cast<uint16_t>(n - ut_dt_civil_day(r->year, 0, 1));
}

void ut_dt_set_clock(ut_dt_clock_fn clock) { g_clock.store(clock); }

void ut_dt_wall_clock(int64_t* seconds, uint32_t* microseconds) {
    // Loaded once, so that a change of clock between the test and the call cannot leave a NULL to
    // be called.
    const ut_dt_clock_fn clock = g_clock.load();
    if (clock != nullptr) {
        clock(seconds, microseconds);
        if (*microseconds > 999999) *microseconds = 999999;
        return;
    }
    timeval tv;
    gettimeofday(&tv, nullptr);
    *seconds = static_cast<int64_t>(tv.tv_sec);
    *microseconds = static_cast<uint32_t>(tv.tv_usec);
}

int ut_dt_local_record(int64_t seconds, uint32_t microseconds, ut_dt_record* r) {
    *r = ut_dt_record{};
    // localtime_r keeps the zone it read first; tzset takes TZ as it is now.
    tzset();
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) return 0;
    // Widened before 1900 is added, since tm_year may lie near the limit of int.
    const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
    if (year < 1 || year > 9999) return 0;
    r->year = static_cast<uint16_t>(year);
    r->month = static_cast<uint8_t>(tm.tm_mon);
    r->weekday = static_cast<uint8_t>(tm.tm_wday);
    r->day_of_year = static_cast<uint16_t>(tm.tm_yday);
    r->day = static_cast<uint8_t>(tm.tm_mday);
    r->hour = static_cast<uint8_t>(tm.tm_hour);
    r->minute = static_cast<uint8_t>(tm.tm_min);
    // A leap second reads as the last second of its minute.
    r->second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    r->microseconds = microseconds > 999999 ? 999999 : microseconds;
    return 1;
}

void ut_dt_now(ut_dt_record* r) {
    int64_t seconds = 0;
    uint32_t usec = 0;
    ut_dt_wall_clock(&seconds, &usec);
    (void)ut_dt_local_record(seconds, usec, r);
}

void ut_dt_today(ut_dt_record* r) {
    // If the local date was out of range the record is already zeroed, and year 0 still marks it
    // as no date.
    ut_dt_now(r);
    r->hour = r->minute = r->second = 0;
    r->microseconds = 0;
}
