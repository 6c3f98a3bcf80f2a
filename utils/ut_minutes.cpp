// Minute numbers, time stamps and calendar arithmetic (see ut_minutes.h).
// Intermediate values are 64-bit; results outside the calendar wrap as
// unsigned 32-bit numbers, as stored values always have.
#include "utils/ut_minutes.h"

namespace {

// The 64-bit type widens each product: day 2889374 times 1440 is 4,160,698,560, past the signed
// 32-bit range.
constexpr int64_t kDay = 1440;
constexpr uint32_t kMicrosPerMinute = 60000000u;

// C++ division truncates toward zero, so a negative quotient with a remainder is lowered by one:
// -1 over 1440 gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A day number and a minute of the day (either may need carrying) as a
// minute number. The day-only form starts where the conversions start it,
// in 7911, so arithmetic and conversion give the same value for the same
// moment; no minute-form value can then reach the day-only band.
uint32_t compose(int64_t day, int64_t minute) {
    // The carry comes before the band test because it can move the day across the 7911 boundary.
    // Minute -1 of day d becomes minute 1439 of day d - 1.
    day += floor_div(minute, kDay);
    minute -= floor_div(minute, kDay) * kDay;
    if (day >= UT_DT_FIRST_DAY_ONLY) return static_cast<uint32_t>(UT_DT_DAY_ONLY + static_cast<uint64_t>(day));
    return static_cast<uint32_t>(static_cast<uint64_t>(day * kDay + minute));
}

bool day_only(uint32_t v) { return v >= UT_DT_DAY_ONLY; }

}  // namespace

// ---- Conversions ----

uint32_t ut_dt_to_minutes(const ut_dt_record* r) {
    if (r == nullptr) return 0;
    const int64_t time = static_cast<int64_t>(r->hour) * 60 + r->minute;
    // Year 0 marks a record without a date, so the result is the time of day alone and month and
    // day are ignored.
    if (r->year == 0) return static_cast<uint32_t>(time);
    const int64_t n = ut_dt_civil_day(r->year, r->month, r->day);
    if (n >= UT_DT_FIRST_DAY_ONLY) return static_cast<uint32_t>(UT_DT_DAY_ONLY + static_cast<uint64_t>(n));
    return static_cast<uint32_t>(static_cast<uint64_t>(n * kDay + time));
}

void ut_dt_from_minutes(uint32_t minutes, ut_dt_record* r) {
    if (r == nullptr) return;
    *r = ut_dt_record{};
    const int64_t n = ut_dt_day_number(minutes);
    const uint32_t t = ut_dt_minute_of_day(minutes);
    r->hour = static_cast<uint8_t>(t / 60);
    r->minute = static_cast<uint8_t>(t % 60);
    r->weekday = static_cast<uint8_t>(ut_dt_weekday_of_day(n));
    // Day 0 has no date, and n4 below would be negative; the date fields keep the zeros of the
    // reset.
    if (n == 0) return;
    const int64_t n4 = 4 * n - 1;
    int64_t year = 100 * (n4 / 146097);
    // Setting the two low bits makes this 4 x day of the century + 3, which the 1461-day cycle
    // needs. For day 584388 the remainder 146096 becomes 146099, giving s = 365 and 29 February
    // 1600; unadjusted, s would be 364, a day early.
    const int64_t r3 = (n4 % 146097) | 3;
    year += r3 / 1461;
    const int64_t s = (r3 % 1461) / 4;  // days since 1 March
    // Months are counted from March (k = 0), so the leap day falls last; five months from March
    // span 153 days. January and February are k = 10 and 11 and belong to the next calendar year,
    // while the stored month counts January as 0.
    const int64_t k = (5 * s + 2) / 153;
    r->day = static_cast<uint8_t>(((5 * s + 2) % 153) / 5 + 1);
    if (k > 9) {
        r->month = static_cast<uint8_t>(k - 10);
        ++year;
        r->day_of_year = static_cast<uint16_t>(s - 306);
    } else {
        r->month = static_cast<uint8_t>(k + 2);
        r->day_of_year = static_cast<uint16_t>(s + 59 + ut_dt_is_leap_year(year));
    }
    r->year = static_cast<uint16_t>(year);
}

uint32_t ut_dt_date_to_minutes(uint16_t year, int16_t month, int16_t day) {
    int64_t y = year + month / 12;
    int64_t m = month % 12;
    // Brings the month into 1..12. Month 12 first divides to one year and remainder 0, so the year
    // is taken back; month 0 becomes December of the year before.
    if (m <= 0) {
        m += 12;
        --y;
    }
    if (y == 0) return 0;
    return compose(ut_dt_civil_day(y, m - 1, day), 0);
}

uint32_t ut_dt_mdy_to_minutes(int month, int day, int year) {
    if (year == 0) return 0;
    return compose(ut_dt_civil_day(year, static_cast<int64_t>(month) - 1, day), 0);
}

int32_t ut_dt_days_since_1900(int month, int day, int year) {
    // 693902 is the day number of 1 January 1900, which gives 0; earlier dates are negative.
    return static_cast<int32_t>(ut_dt_civil_day(year, static_cast<int64_t>(month) - 1, day) - 693902);
}

uint32_t ut_dt_now_minutes() {
    ut_dt_record r;
    ut_dt_now(&r);
    return ut_dt_to_minutes(&r);
}

uint32_t ut_dt_today_minutes() {
    ut_dt_record r;
    ut_dt_today(&r);
    return ut_dt_to_minutes(&r);
}

uint32_t ut_dt_day_number(uint32_t v) { return day_only(v) ? v & UT_DT_DAY_MASK : v / kDay; }

uint32_t ut_dt_minute_of_day(uint32_t v) { return day_only(v) ? 0 : v % kDay; }

uint32_t ut_dt_minutes_from_offset(int32_t count) {
    // High minute values wrap to negative counts, the last one, 0xF7FFFFFF, landing on -975736449,
    // just below this range. Day-only day 2889374 is count -972847075 and converts back to the
    // same day.
    if (count >= -975736448 && count <= -841518721)
        return static_cast<uint32_t>(count + 975736449) | UT_DT_DAY_ONLY;
    return static_cast<uint32_t>(static_cast<int64_t>(count) + UT_DT_OFFSET_ORIGIN);
}

int32_t ut_dt_minutes_to_offset(uint32_t v) {
    if (day_only(v)) return static_cast<int32_t>(static_cast<int64_t>(v & UT_DT_DAY_MASK) - 975736449);
    return static_cast<int32_t>(static_cast<int64_t>(v) - UT_DT_OFFSET_ORIGIN);
}

// ---- Calendar arithmetic ----

uint32_t ut_dt_add_years(uint32_t minutes, int16_t n) {
    ut_dt_record r;
    ut_dt_from_minutes(minutes, &r);
    const uint8_t day = r.day;
    r.year = static_cast<uint16_t>(r.year + n);
    const uint32_t v = ut_dt_to_minutes(&r);
    ut_dt_record check;
    ut_dt_from_minutes(v, &check);
    // One day back in the value's own form: a day-only value counts days.
    return check.day != day ? ut_dt_add_days(v, -1) : v;
}

uint32_t ut_dt_add_months(uint32_t minutes, int32_t n) {
    ut_dt_record r;
    ut_dt_from_minutes(minutes, &r);
    const uint8_t day = r.day;
    const int64_t total = static_cast<int64_t>(r.month) + n;
    int64_t years = total / 12;
    int64_t month = total % 12;
    // January is expressed as month 12 of the year before, since the stored month counts from 0.
    // December (11) plus one totals 12, which becomes month 12 with no year added.
    if (month <= 0) {
        month += 12;
        --years;
    }
    r.year = static_cast<uint16_t>(r.year + years);
    r.month = static_cast<uint8_t>(month);  // 12: January of the next year
    const uint32_t v = ut_dt_to_minutes(&r);
    ut_dt_record check;
    ut_dt_from_minutes(v, &check);
    // The day read back is the overshoot into the following month: 31 January 2023 plus one month
    // reads as 3 March, and three days back is 28 February.
    return check.day != day ? ut_dt_add_days(v, -static_cast<int32_t>(check.day)) : v;
}

uint32_t ut_dt_add_weeks(uint32_t minutes, int32_t n) {
    return compose(static_cast<int64_t>(ut_dt_day_number(minutes)) + 7 * static_cast<int64_t>(n),
                   ut_dt_minute_of_day(minutes));
}

uint32_t ut_dt_add_days(uint32_t minutes, int32_t n) {
    return compose(static_cast<int64_t>(ut_dt_day_number(minutes)) + n, ut_dt_minute_of_day(minutes));
}

uint32_t ut_dt_add_hours(uint32_t minutes, int32_t n) {
    // Quotient and remainder share the sign of n, and compose borrows as needed. A day-only value
    // has minute 0, so adding 23 hours leaves it unchanged, while taking away one hour moves it to
    // the previous day.
    return compose(static_cast<int64_t>(ut_dt_day_number(minutes)) + n / 24,
                   static_cast<int64_t>(ut_dt_minute_of_day(minutes)) + static_cast<int64_t>(n % 24) * 60);
}

uint32_t ut_dt_add_minutes(uint32_t minutes, int32_t n) {
    return compose(static_cast<int64_t>(ut_dt_day_number(minutes)) + n / kDay,
                   static_cast<int64_t>(ut_dt_minute_of_day(minutes)) + n % kDay);
}

uint32_t ut_dt_midnight(uint32_t minutes) { return day_only(minutes) ? minutes : minutes - minutes % kDay; }

// ---- Differences ----

int64_t ut_dt_minutes_between(uint32_t a, uint32_t b) { return static_cast<int64_t>(b) - a; }

int64_t ut_dt_hours_between(uint32_t a, uint32_t b) {
    // Two minute-form values are subtracted before dividing, so only full hours count. Otherwise
    // each side is first cut to whole hours: from 23:59 on the last day of 7910 to 1 January 7911
    // is 1.
    if (a <= 0xF7FFFFFEu && b <= 0xF7FFFFFEu) return (static_cast<int64_t>(b) - a) / 60;
    auto hours = [](uint32_t v) -> int64_t {
        return day_only(v) ? static_cast<int64_t>(v & UT_DT_DAY_MASK) * 24 : static_cast<int64_t>(v) / 60;
    };
    return hours(b) - hours(a);
}

int32_t ut_dt_days_between(uint32_t a, uint32_t b) {
    // Counts midnights crossed, not 24-hour spans: 23:59 to 00:01 the next day is 1.
    return static_cast<int32_t>(static_cast<int64_t>(ut_dt_day_number(b)) - ut_dt_day_number(a));
}

int32_t ut_dt_weeks_between(uint32_t a, uint32_t b) { return ut_dt_days_between(a, b) / 7; }

int32_t ut_dt_months_between(uint32_t a, uint32_t b) {
    ut_dt_record ra, rb;
    ut_dt_from_minutes(a, &ra);
    ut_dt_from_minutes(b, &rb);
    return (static_cast<int32_t>(rb.year) - ra.year) * 12 + rb.month - ra.month;
}

int32_t ut_dt_years_between(uint32_t a, uint32_t b) {
    ut_dt_record ra, rb;
    ut_dt_from_minutes(a, &ra);
    ut_dt_from_minutes(b, &rb);
    return static_cast<int32_t>(rb.year) - ra.year;
}

uint32_t ut_dt_week_number(uint32_t minutes) {
    // Adding 2 makes the quotient step on Sundays: Monday 1 January 1900 is day 693902, and 693904
    // leaves remainder 1.
    return static_cast<uint32_t>((static_cast<uint64_t>(ut_dt_day_number(minutes)) + 2) / 7);
}

// ---- Time stamps ----

void ut_dt_stamp_from_record(const ut_dt_record* r, ut_dt_stamp* stamp) {
    if (r == nullptr || stamp == nullptr) return;
    stamp->minute = ut_dt_to_minutes(r);
    stamp->microseconds = static_cast<uint32_t>(r->second) * 1000000u + r->microseconds;
}

void ut_dt_stamp_to_record(const ut_dt_stamp* stamp, ut_dt_record* r) {
    if (stamp == nullptr || r == nullptr) return;
    // Must come first, since it clears the whole record, seconds included.
    ut_dt_from_minutes(stamp->minute, r);
    r->second = static_cast<uint8_t>(stamp->microseconds / 1000000u);
    r->microseconds = stamp->microseconds % 1000000u;
}

void ut_dt_stamp_now(ut_dt_stamp* stamp) {
    ut_dt_record r;
    ut_dt_now(&r);
    ut_dt_stamp_from_record(&r, stamp);
}

void ut_dt_stamp_now_seconds(ut_dt_stamp* stamp) {
    ut_dt_record r;
    ut_dt_now(&r);
    r.microseconds = 0;
    ut_dt_stamp_from_record(&r, stamp);
}

namespace {

// Adds whole minutes and microseconds, carrying the microseconds into the
// minute however far out of their range they start.
void stamp_add(ut_dt_stamp* stamp, int64_t minutes, int64_t micros) {
    int64_t total = static_cast<int64_t>(stamp->microseconds) + micros;
    // Floor division keeps the result in 0..59,999,999: taking 1 microsecond from 0 gives
    // 59,999,999 in the minute before.
    minutes += floor_div(total, kMicrosPerMinute);
    total -= floor_div(total, kMicrosPerMinute) * kMicrosPerMinute;
    stamp->microseconds = static_cast<uint32_t>(total);
    stamp->minute = static_cast<uint32_t>(static_cast<int64_t>(stamp->minute) + minutes);
}

}  // namespace

void ut_dt_stamp_add_microseconds(ut_dt_stamp* stamp, int32_t n) {
    if (stamp != nullptr) stamp_add(stamp, 0, n);
}

void ut_dt_stamp_add_seconds(ut_dt_stamp* stamp, int32_t n) {
    if (stamp != nullptr) stamp_add(stamp, n / 60, static_cast<int64_t>(n % 60) * 1000000);
}

int64_t ut_dt_stamp_diff_seconds(const ut_dt_stamp* a, const ut_dt_stamp* b) {
    // Each stamp is cut to milliseconds before subtracting, so 999 to 1,000,000 microseconds
    // counts as a full second. Both pointers must be valid.
    const int64_t ma = static_cast<int64_t>(a->minute) * 60000 + a->microseconds / 1000;
    const int64_t mb = static_cast<int64_t>(b->minute) * 60000 + b->microseconds / 1000;
    return (mb - ma) / 1000;
}

void ut_dt_stamp_combine(uint32_t minutes, const ut_dt_stamp* stamp, ut_dt_stamp* out) {
    ut_dt_record date, time;
    ut_dt_from_minutes(minutes, &date);
    // The stamp is read completely before out is written, so both may be the same object.
    ut_dt_stamp_to_record(stamp, &time);
    date.hour = time.hour;
    date.minute = time.minute;
    date.second = time.second;
    date.microseconds = time.microseconds;
    ut_dt_stamp_from_record(&date, out);
}

int ut_dt_stamp_compare(const ut_dt_stamp* a, const ut_dt_stamp* b) {
    // The results are codes, not signs, so they cannot serve directly as a sort order.
    if (a->minute != b->minute) return a->minute > b->minute ? 1 : 2;
    if (a->microseconds != b->microseconds) return a->microseconds > b->microseconds ? 1 : 2;
    return 0;
}

int ut_dt_stamp_compare_within(const ut_dt_stamp* a, const ut_dt_stamp* b, uint32_t tolerance) {
    const uint64_t am = a->minute, bm = b->minute;
    // The 64-bit copies keep the + 1 from wrapping at the highest minute number. Stamps two or
    // more minute numbers apart are decided here, whatever the tolerance.
    if (am > bm + 1) return 1;
    if (am + 1 < bm) return 2;
    uint64_t x = a->microseconds, y = b->microseconds;
    // Puts both on the earlier minute's scale. Minute 10 with 200,000 against minute 9 with
    // 59,900,000 compares 60,200,000 with 59,900,000: a tolerance of 300,000 or more returns 3, a
    // smaller one 1.
    if (am == bm + 1) x += kMicrosPerMinute;
    else if (bm == am + 1) y += kMicrosPerMinute;
    if (x == y) return 0;
    if (x > y + tolerance) return 1;
    if (x > y) return 3;
    if (x + tolerance < y) return 2;
    return 4;
}
