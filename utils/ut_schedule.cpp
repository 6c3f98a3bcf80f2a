// Schedule texts and their windows (see ut_schedule.h). Times are read digit
// by digit: a schedule is typed by people and stored, and a sign, a blank or
// an hour out of range is a mistake to report, not a number to wrap.
#include "utils/ut_schedule.h"

#include <cstring>
#include <initializer_list>

#include "utils/ut_collation.h"
#include "utils/ut_minutes.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_time.h"

namespace {

constexpr int64_t kDay = 1440;
constexpr int64_t kWeek = 10080;
// Day number of 1 January 1970.
constexpr int64_t kEpochDay = 719469;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Now as one count of local minutes (day number x 1440 + minute of day).
int64_t total_minutes(uint32_t now) {
    return static_cast<int64_t>(ut_dt_day_number(now)) * kDay + ut_dt_minute_of_day(now);
}

uint32_t clamp_u32(int64_t v) {
    if (v < 0) return 0;
    return v >= UT_SCHED_NONE ? UT_SCHED_NONE - 1 : static_cast<uint32_t>(v);
}

// A window running over midnight is moved to end at midnight, and now with
// it, so that every window below lies within its day.
struct Shifted {
    int64_t now;  // total local minutes
    int64_t start, end;
};
Shifted shift(uint32_t now, uint32_t start, uint32_t end) {
    Shifted s{total_minutes(now), start, end};
    if (s.end < s.start) {
        s.start = start - end;
        s.now -= end;
        s.end = kDay;
    }
    return s;
}

// From window bounds relative to the same origin as m.
void finish(int64_t m, int64_t start, int64_t end, uint32_t* until_start, uint32_t* until_end) {
    *until_end = clamp_u32(end - m);
    *until_start = clamp_u32(start > m ? start - m : 0);
}

int weekday_of(int64_t total) { return ut_dt_weekday_of_day(floor_div(total, kDay)); }

bool day_exists(int64_t year, int month, int day) { return day >= 1 && day <= ut_dt_days_in_month(year, month); }

// Reads 1 to max digits; the count read, 0 when none or too many.
int read_digits(const char** position, int max, uint32_t* value) {
    const char* t = *position;
    int n = 0;
    uint32_t v = 0;
    while (is_digit(*t)) {
        if (++n > max) return 0;
        v = v * 10 + static_cast<uint32_t>(*t - '0');
        ++t;
    }
    if (n == 0) return 0;
    *value = v;
    *position = t;
    return n;
}

bool starts_with_nocase(const char* text, const char* word) { return ut_strnicmp(text, word, strlen(word)) == 0; }

// The day whose long or short name of any set stands at the text followed
// by "@"; names are compared whole, missing and empty ones are passed over.
int day_name_at(const ut_dt_name_sets* sets, const CollationTable* c, const char* text, size_t* length) {
    const int count = sets->count < UT_DT_MAX_SETS ? sets->count : UT_DT_MAX_SETS;
    for (int s = 0; s < count; ++s) {
        const char* const* set = sets->sets[s];
        if (set == nullptr) continue;
        for (int day = 0; day < 7; ++day) {
            for (const int first : {UT_DT_LONG_DAYS, UT_DT_SHORT_DAYS}) {
                const char* name = set[first + day];
                if (name == nullptr || name[0] == '\0') continue;
                const size_t n = strlen(name);
                // A 0 means the text has n bytes that match, none of them NUL.
                if (c->compareCounted(text, name, n, c->folded) == 0 && text[n] == '@') {
                    *length = n;
                    return day;
                }
            }
        }
    }
    return -1;
}

enum class Kind { daily, working, month_day, week_day };

}  // namespace

int ut_sched_parse_time(const char** position, const char* terminators, uint32_t* minutes, int clock,
                        char* terminator) {
    if (position == nullptr || *position == nullptr) return 0;
    const char* t = *position;
    uint32_t hour = 0, minute = 0;
    if (!read_digits(&t, clock ? 2 : 4, &hour)) return 0;
    if (*t != ':') return 0;
    ++t;
    if (!read_digits(&t, 2, &minute)) return 0;
    int ampm = 0;
    if ((t[0] == 'A' || t[0] == 'a' || t[0] == 'P' || t[0] == 'p') && (t[1] == 'M' || t[1] == 'm')) {
        ampm = (t[0] == 'A' || t[0] == 'a') ? 1 : 2;
        t += 2;
    }
    const char c = *t;
    if (c != '\0' && (terminators == nullptr || strchr(terminators, c) == nullptr)) return 0;
    if (c != '\0') ++t;
    if (clock) {
        if (minute > 59) return 0;
        if (ampm != 0) {
            if (hour < 1 || hour > 12) return 0;
            if (ampm == 1 && hour == 12) hour = 0;
            if (ampm == 2 && hour <= 11) hour += 12;
        } else if (hour > 24 || (hour == 24 && minute != 0)) {
            return 0;
        }
    } else if (ampm != 0) {
        return 0;
    }
    if (minutes) *minutes = hour * 60 + minute;
    if (terminator) *terminator = c;
    *position = t;
    return 1;
}

void ut_sched_daily_window(uint32_t now, uint32_t start, uint32_t end, uint32_t* until_start, uint32_t* until_end) {
    Shifted s = shift(now, start, end);
    const int64_t m = s.now - floor_div(s.now, kDay) * kDay;
    if (s.end < m) {
        s.start += kDay;
        s.end += kDay;
    }
    finish(m, s.start, s.end, until_start, until_end);
}

void ut_sched_window(uint32_t now, uint32_t start, uint32_t end, uint32_t* until_start, uint32_t* until_end) {
    Shifted s = shift(now, start, end);
    const int64_t m = s.now - floor_div(s.now, kDay) * kDay;
    int64_t add = 0;
    switch (weekday_of(s.now)) {
        case 0:  // Sunday: Monday's window
            add = kDay;
            break;
        case 6:  // Saturday
            add = 2 * kDay;
            break;
        case 5:  // Friday, once its window has closed: Monday's
            add = s.end < m ? 3 * kDay : 0;
            break;
        default:
            add = s.end < m ? kDay : 0;
            break;
    }
    finish(m, s.start + add, s.end + add, until_start, until_end);
}

void ut_sched_weekly_window(uint32_t now, int day, uint32_t start, uint32_t end, uint32_t* until_start,
                            uint32_t* until_end) {
    const Shifted s = shift(now, start, end);
    const int64_t m = s.now - floor_div(s.now, kDay) * kDay;
    const int64_t w = weekday_of(s.now) * kDay + m;
    int64_t ws = day * kDay + s.start, we = day * kDay + s.end;
    if (we < w) {
        ws += kWeek;
        we += kWeek;
    }
    finish(w, ws, we, until_start, until_end);
}

void ut_sched_month_window(uint32_t now, int day, uint32_t start, uint32_t end, uint32_t* until_start,
                           uint32_t* until_end) {
    const Shifted s = shift(now, start, end);
    const int64_t now_day = floor_div(s.now, kDay);
    ut_dt_record r;
    ut_dt_from_minutes(UT_DT_DAY_ONLY + static_cast<uint32_t>(now_day & UT_DT_DAY_MASK), &r);
    const int64_t m = (r.day - 1) * kDay + (s.now - now_day * kDay);  // minutes into the month
    int64_t year = r.year;
    int month = r.month;
    if (day_exists(year, month, day)) {
        const int64_t e = (day - 1) * kDay + s.end;
        if (e >= m) {
            finish(m, (day - 1) * kDay + s.start, e, until_start, until_end);
            return;
        }
    }
    // The next month that has the day; at most one is passed over.
    for (int k = 0; k < 12; ++k) {
        if (++month > 11) {
            month = 0;
            ++year;
        }
        if (!day_exists(year, month, day)) continue;
        const int64_t to_end = ut_dt_civil_day(year, month, day) * kDay + s.end - s.now;
        *until_end = clamp_u32(to_end);
        *until_start = clamp_u32(to_end - (s.end - s.start));
        return;
    }
    *until_start = *until_end = UT_SCHED_NONE;
}

int ut_sched_parse_item(const ut_dt_name_sets* sets, const CollationTable* collation, const char** position,
                        uint32_t now, uint32_t* until_start, uint32_t* until_end, int* ended) {
    if (position == nullptr || *position == nullptr) return 0;
    const CollationTable* c = collation != nullptr ? collation : ut_dt_default_collation();
    ut_dt_name_sets english;
    if (sets == nullptr) {
        english.count = 1;
        english.sets[0] = ut_dt_english_names;
        sets = &english;
    }
    const char* t = *position;
    Kind kind;
    int day = 0;
    if (starts_with_nocase(t, "EVERYDAY@")) {
        kind = Kind::daily;
        t += 9;
    } else if (starts_with_nocase(t, "WEEKDAY@")) {
        kind = Kind::working;
        t += 8;
    } else {
        const char* d = t;
        uint32_t number = 0;
        size_t length = 0;
        if (read_digits(&d, 2, &number) && *d == '@') {
            if (number > 31) return 0;
            kind = Kind::month_day;
            day = static_cast<int>(number);
            t = d + 1;
            if (day == 0) {
                // The last day of the month now lies in.
                ut_dt_record r;
                ut_dt_from_minutes(now, &r);
                day = ut_dt_days_in_month(r.year, r.month);
            }
        } else if ((day = day_name_at(sets, c, t, &length)) >= 0) {
            kind = Kind::week_day;
            t += length + 1;
        } else {
            return 0;
        }
    }

    uint32_t start = 0, end = 0;
    char term = 0;
    if (!ut_sched_parse_time(&t, "-,", &start, 1, &term)) return 0;
    end = start;
    if (term == '-' && !ut_sched_parse_time(&t, ",", &end, 1, &term)) return 0;

    uint32_t us = UT_SCHED_NONE, ue = UT_SCHED_NONE;
    switch (kind) {
        case Kind::daily:
            ut_sched_daily_window(now, start, end, &us, &ue);
            break;
        case Kind::working:
            ut_sched_window(now, start, end, &us, &ue);
            break;
        case Kind::month_day:
            ut_sched_month_window(now, day, start, end, &us, &ue);
            break;
        case Kind::week_day:
            ut_sched_weekly_window(now, day, start, end, &us, &ue);
            break;
    }
    if (until_start) *until_start = us;
    if (until_end) *until_end = ue;
    if (ended) *ended = term == '\0' ? 1 : 0;
    *position = t;
    return 1;
}

int ut_sched_parse(const ut_dt_name_sets* sets, const CollationTable* collation, const char* text, uint32_t now,
                   int* repeat, uint32_t* until_start, uint32_t* until_end) {
    int rep = 0;
    uint32_t best_start = UT_SCHED_NONE, best_end = UT_SCHED_NONE;
    int ok = 0;
    if (text == nullptr || text[0] == '\0') {
        ok = 0;
    } else if (starts_with_nocase(text, "EVERY:")) {
        rep = 1;
        const char* t = text + 6;
        uint32_t interval = 0;
        char term = 0;
        ok = ut_sched_parse_time(&t, "", &interval, 0, &term);
        if (ok) best_start = best_end = interval;
    } else if (ut_stricmp(text, "INFINITE") == 0) {
        rep = 1;
        ok = 1;
    } else {
        const char* t = text;
        int ended = 0;
        ok = 1;
        while (!ended) {
            uint32_t us = 0, ue = 0;
            if (!ut_sched_parse_item(sets, collation, &t, now, &us, &ue, &ended)) {
                ok = 0;
                break;
            }
            if (us < best_start) {
                best_start = us;
                best_end = ue;
            }
        }
    }
    if (repeat) *repeat = rep;
    if (until_start) *until_start = best_start;
    if (until_end) *until_end = best_end;
    return ok;
}

int64_t ut_sched_local_to_instant(int64_t local, int64_t not_before) {
    // The zone's offsets a day either side cover both sides of any change
    // near this time; each candidate instant must show the wall time asked.
    const int64_t before = ut_utc_offset_at(local - 86400);
    const int64_t after = ut_utc_offset_at(local + 86400);
    const int64_t t1 = local - before, t2 = local - after;
    const bool v1 = ut_utc_offset_at(t1) == before, v2 = ut_utc_offset_at(t2) == after;
    if (v1 && v2 && t1 != t2) {
        // Shown twice: the first time that is not already past.
        const int64_t first = t1 < t2 ? t1 : t2, second = t1 < t2 ? t2 : t1;
        return first >= not_before ? first : second;
    }
    if (v1) return t1;
    if (v2) return t2;
    // Skipped by a change: the change's own moment, the first instant after
    // the gap (the first that has the later offset).
    int64_t lo = t1 < t2 ? t1 : t2, hi = t1 < t2 ? t2 : t1;
    if (ut_utc_offset_at(hi) != after) return local - before;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (ut_utc_offset_at(mid) == after) hi = mid;
        else lo = mid;
    }
    return hi;
}

int ut_sched_next_times(const ut_dt_name_sets* sets, const CollationTable* collation, const char* text, int64_t now,
                        int* repeat, int64_t* start, int64_t* end) {
    ut_dt_record r;
    if (!ut_dt_local_record(now, 0, &r)) return 0;
    const uint32_t now_minutes = ut_dt_to_minutes(&r);
    int rep = 0;
    uint32_t us = 0, ue = 0;
    if (!ut_sched_parse(sets, collation, text, now_minutes, &rep, &us, &ue)) return 0;
    int64_t s = UT_SCHED_NEVER, e = UT_SCHED_NEVER;
    if (rep) {
        if (us != UT_SCHED_NONE) s = now + static_cast<int64_t>(us) * 60;
        if (ue != UT_SCHED_NONE) e = now + static_cast<int64_t>(ue) * 60;
    } else {
        // The wall time of now's minute, as seconds since 1970 as if UTC.
        const int64_t local_minute = (static_cast<int64_t>(ut_dt_civil_day(r.year, r.month, r.day)) - kEpochDay) *
                                         kDay + r.hour * 60 + r.minute;
        if (us != UT_SCHED_NONE) s = us == 0 ? now : ut_sched_local_to_instant((local_minute + us) * 60, now);
        if (ue != UT_SCHED_NONE) e = ut_sched_local_to_instant((local_minute + ue) * 60, s);
        if (e < s) e = s;
    }
    if (repeat) *repeat = rep;
    if (start) *start = s;
    if (end) *end = e;
    return 1;
}
