// A fixed wall clock for date tests: while one lives, "now" is the instant it
// was given (seconds since 1970 UTC and microseconds), whatever the machine's
// clock says. Header-only; it installs itself in the date routines' seam.
#pragma once
#include <cstdint>

#include "utils/ut_datetime.h"

namespace testing_util {

class FixedClock {
public:
    FixedClock(int64_t seconds, uint32_t microseconds = 0) { set(seconds, microseconds); }
    ~FixedClock() { ut_dt_set_clock(nullptr); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    void set(int64_t seconds, uint32_t microseconds = 0) {
        seconds_() = seconds;
        micros_() = microseconds;
        ut_dt_set_clock(&read);
    }

private:
    static int64_t& seconds_() {
        static int64_t s = 0;
        return s;
    }
    static uint32_t& micros_() {
        static uint32_t u = 0;
        return u;
    }
    static void read(int64_t* seconds, uint32_t* microseconds) {
        *seconds = seconds_();
        *microseconds = micros_();
    }
};

}  // namespace testing_util
