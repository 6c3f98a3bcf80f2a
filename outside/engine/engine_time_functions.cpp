// The server's time functions (engine_time_functions.h).
#include "outside/engine/engine_time_functions.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Parses SQLite text values into moments and answers SQL calls from them. Each registered callback
// reads its arguments through read_moment, gives NULL when that fails, and otherwise returns one
// field or a difference of seconds_of values.
struct a_moment {
    bool has_date = false, has_time = false;
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The text's date and time; false when it holds neither.
bool read_moment(sqlite3_value* v, a_moment* m) {
    if (v == nullptr || sqlite3_value_type(v) == SQLITE_NULL) return false;
    const unsigned char* t = sqlite3_value_text(v);
    if (t == nullptr) return false;
    const char* p = reinterpret_cast<const char*>(t);
    while (*p == ' ') ++p;
    int n = 0;
    // %n does not count towards the result, so 3 means the whole date matched; n is then the
    // characters used, 10 for "2024-03-01".
    if (sscanf(p, "%4d-%2d-%2d%n", &m->year, &m->month, &m->day, &n) == 3) {
        m->has_date = true;
        p += n;
        while (*p == ' ' || *p == 'T') ++p;
    }
    // Fractions of a second stay unread. For "12:30" the first scan fills two fields only, so the
    // second accepts it with second set to 0.
    if (sscanf(p, "%2d:%2d:%2d", &m->hour, &m->minute, &m->second) == 3 ||
        (m->second = 0, sscanf(p, "%2d:%2d", &m->hour, &m->minute) == 2))
        m->has_time = true;
    return m->has_date || m->has_time;
}

// Seconds since 1970 of the moment read as UTC (only differences count).
int64_t seconds_of(const a_moment& m) {
    struct tm parts{};
    // struct tm counts years from 1900 and months from 0; timegm applies no time zone or daylight
    // saving.
    parts.tm_year = m.year - 1900;
    parts.tm_mon = m.month - 1;
    parts.tm_mday = m.day;
    parts.tm_hour = m.hour;
    parts.tm_min = m.minute;
    parts.tm_sec = m.second;
    return static_cast<int64_t>(timegm(&parts));
}

template <int Part>
void time_part(sqlite3_context* ctx, int, sqlite3_value** args) {
    a_moment m;
    if (!read_moment(args[0], &m) || !m.has_time) return sqlite3_result_null(ctx);
    sqlite3_result_int(ctx, Part == 0 ? m.hour : Part == 1 ? m.minute : m.second);
}

void seconds(sqlite3_context* ctx, int, sqlite3_value** args) {
    a_moment a, b;
    if (!read_moment(args[0], &a) || !read_moment(args[1], &b)) return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, seconds_of(b) - seconds_of(a));
}

void days(sqlite3_context* ctx, int, sqlite3_value** args) {
    a_moment a, b;
    if (!read_moment(args[0], &a) || !read_moment(args[1], &b)) return sqlite3_result_null(ctx);
    // Without the times, calendar dates count: 2024-02-28 23:00 to 2024-03-01 01:00 gives 172800
    // seconds, so 2 days, though only 26 hours pass.
    a.hour = a.minute = a.second = b.hour = b.minute = b.second = 0;
    sqlite3_result_int64(ctx, (seconds_of(b) - seconds_of(a)) / 86400);
}

}  // namespace

void engine_time_functions_attach(sqlite3* db) {
    // SQLITE_DETERMINISTIC holds because the results depend on the arguments alone.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "hour", 1, flags, nullptr, time_part<0>, nullptr, nullptr);
    sqlite3_create_function(db, "minute", 1, flags, nullptr, time_part<1>, nullptr, nullptr);
    sqlite3_create_function(db, "second", 1, flags, nullptr, time_part<2>, nullptr, nullptr);
    sqlite3_create_function(db, "seconds", 2, flags, nullptr, seconds, nullptr, nullptr);
    sqlite3_create_function(db, "days", 2, flags, nullptr, days, nullptr, nullptr);
}
