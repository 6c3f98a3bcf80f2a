// Schedule texts: "EVERY:" intervals, "INFINITE", and lists of
// "EVERYDAY@", "WEEKDAY@", day-of-month and day-name items with clock times
// and optional end times ("EVERYDAY@09:00-17:00,Saturday@10:00"). Given "now"
// as a minute number (ut_minutes.h) they answer how many minutes remain
// until the earliest window opens and until it closes; ut_sched_next_times
// turns that into instants, with daylight-saving changes accounted for. Day
// names come from name sets (ut_dtnames.h) compared by a collation.
//
// The minutes are local wall-clock minutes: across a daylight-saving change
// they differ from elapsed minutes, which is what ut_sched_next_times is for.
#pragma once
#include <cstdint>

#include "utils/ut_dtnames.h"

class CollationTable;

// "No time": the outputs before any item, and both outputs of "INFINITE".
constexpr uint32_t UT_SCHED_NONE = 0xFFFFFFFFu;
constexpr int64_t UT_SCHED_NEVER = INT64_MAX;

// 1 when the text is a valid schedule, with repeat 1 for an interval (the
// interval in both outputs) or "INFINITE"; 0 otherwise. NULL sets: English;
// NULL collation: plain ASCII.
[[nodiscard]] int ut_sched_parse(const ut_dt_name_sets* sets, const CollationTable* collation, const char* text,
                                 uint32_t now, int* repeat, uint32_t* until_start, uint32_t* until_end);
// One item at the position and its terminator; ended is 1 when the item
// ended the text.
[[nodiscard]] int ut_sched_parse_item(const ut_dt_name_sets* sets, const CollationTable* collation,
                                      const char** position, uint32_t now, uint32_t* until_start,
                                      uint32_t* until_end, int* ended);
// "h:mm" with an optional "AM"/"PM", then one of the terminators or the end
// (handed back, NUL at the end, and passed). Digits only: no blanks or signs.
// With the clock flag: hours of 1 or 2 digits, 0..24 (24 only as 24:00),
// 1..12 with AM or PM, minutes 0..59. Without it: an interval of 1 to 4
// digits of hours and 1 or 2 of minutes, no AM or PM.
[[nodiscard]] int ut_sched_parse_time(const char** position, const char* terminators, uint32_t* minutes,
                                      int clock, char* terminator);

// Windows: start and end are minutes of the day (an end below the start runs
// over midnight); the outputs are the minutes from now until the window
// opens (0 when open) and until it closes.
void ut_sched_daily_window(uint32_t now, uint32_t start, uint32_t end, uint32_t* until_start, uint32_t* until_end);
// Monday to Friday.
void ut_sched_window(uint32_t now, uint32_t start, uint32_t end, uint32_t* until_start, uint32_t* until_end);
// Day 0 = Sunday.
void ut_sched_weekly_window(uint32_t now, int day, uint32_t start, uint32_t end, uint32_t* until_start,
                            uint32_t* until_end);
// Day 1..31 of a month; a month without that day is passed over.
void ut_sched_month_window(uint32_t now, int day, uint32_t start, uint32_t end, uint32_t* until_start,
                           uint32_t* until_end);

// The schedule at an instant (seconds since 1970 UTC) as the instants its
// earliest window opens and closes: an interval counts elapsed time from
// now; a window's local times are mapped to instants in the zone of TZ, a
// time that a change skips to the moment the change ends, a time that
// occurs twice to its first occurrence. UT_SCHED_NEVER for "INFINITE".
[[nodiscard]] int ut_sched_next_times(const ut_dt_name_sets* sets, const CollationTable* collation,
                                      const char* text, int64_t now, int* repeat, int64_t* start, int64_t* end);
// The instant at which the local clock shows the wall time given as seconds
// since 1970 as if it were UTC: a skipped time maps to the end of the skip,
// a time shown twice to its first showing not before not_before (else the
// second).
int64_t ut_sched_local_to_instant(int64_t local, int64_t not_before);
