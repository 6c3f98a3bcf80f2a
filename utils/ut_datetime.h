// The broken-down date and time record, the calendar facts every date routine
// shares (leap years, month lengths, day numbers), and the readers of the
// current local time. Name sets and matching are ut_dtnames.h, pictures and
// free-form scanning ut_dtpicture.h, minute numbers and time stamps
// ut_minutes.h, schedules ut_schedule.h.
//
// The wall clock is read through one seam (ut_dt_set_clock), so tests and
// fuzz targets fix "now"; seconds are 64-bit throughout.
#pragma once
#include <cstddef>
#include <cstdint>

struct ut_dt_record {
    uint16_t year = 0;         // 1..9999 in a valid date; 0: no date
    uint8_t month = 0;         // 0 = January
    uint8_t weekday = 0;       // 0 = Sunday
    uint16_t day_of_year = 0;  // 0 = 1 January
    uint8_t day = 0;           // 1..31
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint32_t microseconds = 0;
};

// Days of the months, January first; February has 29 here and is checked
// against the year where it matters.
extern const uint8_t ut_dt_month_days[12];

int ut_dt_is_leap_year(int64_t year);
// The days of a month (0 = January) in a year: 28 or 29 for February.
int ut_dt_days_in_month(int64_t year, int month);
// 1 when year 1..9999, month 0..11, the day exists in that month (29 February
// only in a leap year), hour <= 23, minute <= 59, second <= 59.
int ut_dt_is_valid(const ut_dt_record* record);

// The day number of a date: 1 January of year 1 is day 307, 1 January 2000
// day 730426. The month may lie outside 0..11 (carried into the year) and
// the day outside the month (counted on from the month's start).
int64_t ut_dt_civil_day(int64_t year, int64_t month, int64_t day);
// 0 = Sunday.
int ut_dt_weekday_of_day(int64_t day_number);
// Fills weekday and day of year from year, month and day (which must form a
// valid date).
void ut_dt_fill_weekday(ut_dt_record* record);

// The current local time with microseconds; today at midnight. Local time
// follows TZ as it is at the call.
void ut_dt_now(ut_dt_record* record);
void ut_dt_today(ut_dt_record* record);

// An instant (seconds since 1970 UTC, any 64-bit value) broken down in local
// time. 0 and a zeroed record when the local date falls outside the years
// 1..9999.
int ut_dt_local_record(int64_t seconds, uint32_t microseconds, ut_dt_record* record);

// The wall clock's seam: what ut_dt_now reads. NULL restores the system clock.
using ut_dt_clock_fn = void (*)(int64_t* seconds, uint32_t* microseconds);
void ut_dt_set_clock(ut_dt_clock_fn clock);
void ut_dt_wall_clock(int64_t* seconds, uint32_t* microseconds);
