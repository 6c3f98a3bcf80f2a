// Fuzz target for schedule texts. Input: four bytes choosing "now" (a day of
// the years 1970 to 2200 and a minute of it), then the text. A valid
// schedule's window must open no later than it closes and within about three
// months; its next instants (in a zone with daylight saving) must not lie
// before now. Clock times on their own are read with both flags.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/ut_minutes.h"
#include "utils/ut_schedule.h"

#include "fuzz/fuzz_entry.h"

namespace schedule_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

constexpr uint32_t kBound = 100 * 1440;  // a window two months away, and a little

}  // namespace

ZRV_FUZZ_ENTRY(schedule)(const uint8_t* data, size_t size) {
    static const bool zone = [] { return setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1) == 0; }();
    (void)zone;
    if (size < 4) return 0;
    const uint32_t pick = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    const int64_t day = 719469 + (pick >> 11) % (230 * 366);
    const uint32_t minute = pick % 1440;
    const uint32_t now = static_cast<uint32_t>(day * 1440 + minute);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

    int repeat = -1;
    uint32_t us = 0, ue = 0;
    if (ut_sched_parse(nullptr, nullptr, text.c_str(), now, &repeat, &us, &ue) == 1) {
        if (repeat == 1) {
            if (us != ue || (us != UT_SCHED_NONE && us > 9999u * 60 + 99)) fail();
        } else {
            if (repeat != 0 || us > ue || ue > kBound) fail();
        }
        const int64_t seconds = (day - 719469) * 86400 + minute * 60 - 3600;
        int rep = -1;
        int64_t start = 0, end = 0;
        if (ut_sched_next_times(nullptr, nullptr, text.c_str(), seconds, &rep, &start, &end) == 1) {
            if (rep != repeat || start < seconds || end < start) fail();
        }
    }

    const char* pos = text.c_str();
    for (int clock = 0; clock <= 1; ++clock) {
        pos = text.c_str();
        uint32_t minutes = 0;
        char term = 0;
        if (ut_sched_parse_time(&pos, "-,", &minutes, clock, &term) == 1) {
            if (pos < text.c_str() || pos > text.c_str() + text.size()) fail();
            if (clock && minutes > 1440) fail();
            if (!clock && minutes > 9999u * 60 + 99) fail();
        } else if (pos != text.c_str()) {
            fail();
        }
    }
    return 0;
}

}  // namespace schedule_fuzz
