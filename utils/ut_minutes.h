// Compact time values: minute numbers (one unsigned 32-bit count of minutes
// on the Gregorian calendar, with a day-only form for dates from the year
// 7911 on), time stamps (a minute number and the microseconds within it),
// their conversion to and from the date record of ut_datetime.h, calendar
// arithmetic and differences. Schedules (ut_schedule.h) and the server
// directory's entry ages are computed on these.
//
// Minute form: day number x 1440 + minute of the day (values up to
// 0xF7FFFFFF). Day-only form: 0xF8000000 + day number, no time of day. A
// value below 1440 with no date is a time of day alone (a record of year 0).
#pragma once
#include <cstdint>

#include "utils/ut_datetime.h"

constexpr uint32_t UT_DT_DAY_ONLY = 0xF8000000u;
constexpr uint32_t UT_DT_DAY_MASK = 0x07FFFFFFu;
// The day number of 1 January 7911, where the day-only form starts.
constexpr int64_t UT_DT_FIRST_DAY_ONLY = 2889374;
// The minute number that is 0 on the offset scale: 29 February 1600 00:00.
constexpr uint32_t UT_DT_OFFSET_ORIGIN = 841518720u;

// ---- Conversions ----

// The record's date and time (the month may be 12: January of the next
// year); weekday and day of year are not read.
uint32_t ut_dt_to_minutes(const ut_dt_record* record);
// Every field but second and microseconds (0); a value whose day number is 0
// gives year, month, day and day of year 0.
void ut_dt_from_minutes(uint32_t minutes, ut_dt_record* record);
// Midnight of a date; the month (1 = January) is carried into the year, so
// 13 is January of the next year and 0 December of the one before. 0 when
// the year comes to 0.
uint32_t ut_dt_date_to_minutes(uint16_t year, int16_t month, int16_t day);
uint32_t ut_dt_mdy_to_minutes(int month, int day, int year);
int32_t ut_dt_days_since_1900(int month, int day, int year);
uint32_t ut_dt_now_minutes();
uint32_t ut_dt_today_minutes();
uint32_t ut_dt_day_number(uint32_t minutes);
uint32_t ut_dt_minute_of_day(uint32_t minutes);  // 0 in the day-only form
// The signed offset scale: 0 is UT_DT_OFFSET_ORIGIN; counts from -975736448
// to -841518721 stand for day-only values.
uint32_t ut_dt_minutes_from_offset(int32_t count);
int32_t ut_dt_minutes_to_offset(uint32_t minutes);

// ---- Calendar arithmetic ----

// The same date and time n years on (n modulo 2^16); 29 February becomes
// 28 February where the target year has none.
uint32_t ut_dt_add_years(uint32_t minutes, int16_t n);
// The same day and time n months on, or the target month's last day.
uint32_t ut_dt_add_months(uint32_t minutes, int32_t n);
uint32_t ut_dt_add_weeks(uint32_t minutes, int32_t n);
uint32_t ut_dt_add_days(uint32_t minutes, int32_t n);
uint32_t ut_dt_add_hours(uint32_t minutes, int32_t n);
uint32_t ut_dt_add_minutes(uint32_t minutes, int32_t n);
uint32_t ut_dt_midnight(uint32_t minutes);

// ---- Differences: b less a ----

int64_t ut_dt_minutes_between(uint32_t a, uint32_t b);
int64_t ut_dt_hours_between(uint32_t a, uint32_t b);
int32_t ut_dt_days_between(uint32_t a, uint32_t b);
int32_t ut_dt_weeks_between(uint32_t a, uint32_t b);
int32_t ut_dt_months_between(uint32_t a, uint32_t b);  // calendar months
int32_t ut_dt_years_between(uint32_t a, uint32_t b);   // calendar years
uint32_t ut_dt_week_number(uint32_t minutes);          // weeks, Sunday to Saturday

// ---- Time stamps ----

struct ut_dt_stamp {
    uint32_t minute = 0;
    uint32_t microseconds = 0;  // within the minute: 0..59,999,999
};

void ut_dt_stamp_from_record(const ut_dt_record* record, ut_dt_stamp* stamp);
void ut_dt_stamp_to_record(const ut_dt_stamp* stamp, ut_dt_record* record);
void ut_dt_stamp_now(ut_dt_stamp* stamp);
void ut_dt_stamp_now_seconds(ut_dt_stamp* stamp);
void ut_dt_stamp_add_microseconds(ut_dt_stamp* stamp, int32_t n);
void ut_dt_stamp_add_seconds(ut_dt_stamp* stamp, int32_t n);
// Whole seconds from a to b, truncated toward zero (milliseconds counted).
int64_t ut_dt_stamp_diff_seconds(const ut_dt_stamp* a, const ut_dt_stamp* b);
// The date of the minute number with the time of day of the stamp.
void ut_dt_stamp_combine(uint32_t minutes, const ut_dt_stamp* stamp, ut_dt_stamp* out);
// 1 when a is later, 2 when earlier, 0 when equal.
int ut_dt_stamp_compare(const ut_dt_stamp* a, const ut_dt_stamp* b);
// 0 equal; 1 a later by more than the tolerance, 3 within it; 2 a earlier by
// more than the tolerance, 4 within it.
int ut_dt_stamp_compare_within(const ut_dt_stamp* a, const ut_dt_stamp* b, uint32_t tolerance);
