// Clocks, the UTC offset, the signal-proof sleep, absolute paths and ASCII
// lower case.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_util.h"
#include "tests/utils/unix/signal_storm.h"
#include "utils/ut_alloc.h"
#include "utils/unix/ut_time.h"

using signal_storm::SignalStorm;
using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace {

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int64_t monotonic_ms() { return monotonic_ns() / 1000000; }

// Moves into a directory for the test and back out at the end.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) {
        if (getcwd(old_, sizeof old_) == nullptr) old_[0] = '\0';
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~ScopedCwd() {
        if (old_[0] != '\0') (void)!chdir(old_);
    }
    bool ok() const { return ok_; }

private:
    char old_[4096];
    bool ok_;
};

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : "";
}

}  // namespace

// ---- Clock ----

TEST(Clock, ExtendsThe31BitTickAcrossItsWrap) {
    struct Case {
        uint64_t last;
        int64_t tick;
        uint64_t expect;
    } cases[] = {
        {0, 3600000, 3600000},                                // first reading
        {3600000, 3600010, 3600010},                          // 10 ms later
        {0x7FFFFFF0, 0x80000005, 0x80000005},                 // the source wraps
        {0x7FFFFFF0, 5, 0x80000005},                          // only its low 31 bits count
        {0x17FFFFFF0ull, 0x10, 0x180000010ull},               // a later wrap
        {0x40000100, 0x40000000, 0x40000000},                 // small step back shows
        {(1ull << 63) | 0x100000000ull, 7, 0x100000007ull},   // bit 63 is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.last << " " << c.tick);
        EXPECT_EQ(ut_clock_ms_from_tick(c.last, c.tick), c.expect);
    }
    // A run of readings straight through the wrap keeps rising.
    uint64_t last = 0;
    for (int64_t tick = 0x7FFFFF00; tick < 0x80000100; tick += 7) {
        uint64_t next = ut_clock_ms_from_tick(last, tick);
        ASSERT_GT(next, last);
        last = next;
    }
}

TEST(Clock, ReadingsFollowElapsedTime) {
    EXPECT_GE(ut_tick_ms(), 3600000);
    uint64_t before, after;
    ut_clock_ms(&before);
    EXPECT_GE(before, 3600000u);
    ut_sleep_ms(10);
    ut_clock_ms(&after);
    EXPECT_GE(after - before, 10u);
    EXPECT_LT(after - before, 1000u);
}

// ---- Sleep ----

TEST(Sleep, SleepsOnAcrossASignal) {
    int64_t start = monotonic_ns();
    int alarms;
    {
        SignalStorm one_signal(0, 50000);
        ut_sleep_ms(300);
        alarms = one_signal.alarms();
    }
    EXPECT_EQ(alarms, 1);
    EXPECT_GE(monotonic_ns() - start, 300000000);
}

// A dense storm lands signals at every point of a sleep, including the first
// microseconds, where what the interrupted call reports left can exceed what
// was asked (the kernel's timer slack).
TEST(Sleep, SleepsTheFullTimeUnderSignalStorm) {
    SignalStorm storm(20, 20);
    for (int i = 0; i < testing_util::loop_count(40, 2000); ++i) {
        int64_t start = monotonic_ns();
        ut_sleep_ms(5);
        ASSERT_GE(monotonic_ns() - start, 5000000) << "sleep " << i;
    }
    EXPECT_GT(storm.alarms(), 100);
}

TEST(Sleep, ZeroReturnsAtOnce) {
    int64_t start = monotonic_ms();
    ut_sleep_ms(0);
    EXPECT_LT(monotonic_ms() - start, 50);
}

// ---- Absolute paths ----

TEST(AbsPath, NormalisesAgainstTheWorkingDirectory) {
    TempDir dir;
    std::string w = real_path(dir.path());
    std::string parent = w.substr(0, w.rfind('/'));
    ScopedCwd cwd(w);
    ASSERT_TRUE(cwd.ok());
    struct Case {
        const char* path;
        std::string expect;
    } cases[] = {
        {"a/./b/../c", w + "/a/c"},
        {"/x//y/", "/x/y"},
        {"/", "/"},
        {"///", "/"},
        {"/a/..", "/"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/b/../../c", "/c"},
        {"/a/.../.b/./c", "/a/.../.b/c"},
        {".", w},
        {"..", parent},
        {"x/", w + "/x"},
        {"", w},
        {nullptr, w},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        char buffer[4096];
        char* r = ut_abs_path(buffer, c.path, sizeof buffer);
        ASSERT_EQ(r, buffer);
        EXPECT_EQ(std::string(buffer), c.expect);
        // Without a buffer the result comes in a block of its own.
        char* owned = ut_abs_path(nullptr, c.path, 0);
        ASSERT_NE(owned, nullptr);
        EXPECT_EQ(std::string(owned), c.expect);
        ut_free(owned);
    }
}

TEST(AbsPath, TooSmallOrTooLongIsAnError) {
    // The result "/abc/def" has 8 characters: 9 bytes fit, 8 do not, and a
    // refused call leaves the buffer alone.
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    errno = 0;
    EXPECT_EQ(ut_abs_path(buffer, "/abc/./def", 8), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(ut_abs_path(buffer, "/abc/./def", 9), buffer);
    EXPECT_STREQ(buffer, "/abc/def");
    errno = 0;
    EXPECT_EQ(ut_abs_path(buffer, "/", 1), nullptr);
    EXPECT_EQ(errno, ERANGE);

    std::string long_abs = "/" + std::string(5000, 'a');
    char big[4096];
    errno = 0;
    EXPECT_EQ(ut_abs_path(big, long_abs.c_str(), sizeof big), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    std::string long_rel(4090, 'r');
    errno = 0;
    EXPECT_EQ(ut_abs_path(big, long_rel.c_str(), sizeof big), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The limit holds for the path as given, even where ".." would shrink it.
    std::string dots;
    for (int i = 0; i < 1000; ++i) dots += "/ab/..";
    EXPECT_EQ(ut_abs_path(big, dots.c_str(), sizeof big), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    dots.resize(3996);
    ASSERT_EQ(ut_abs_path(big, dots.c_str(), sizeof big), big);
    EXPECT_STREQ(big, "/");
}

TEST(AbsPath, RelativePathInARemovedWorkingDirectory) {
    TempDir dir;
    std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ScopedCwd cwd(gone);
    ASSERT_TRUE(cwd.ok());
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    char buffer[4096];
    errno = 0;
    EXPECT_EQ(ut_abs_path(buffer, "a/b", sizeof buffer), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ut_abs_path(nullptr, "a/b", 0), nullptr);
    ASSERT_EQ(ut_abs_path(buffer, "/still/fine", sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "/still/fine");
}

// ---- UTC offset ----

TEST(UtcOffset, FollowsTheZoneAndItsDaylightSaving) {
    const int64_t winter = 1705320000;  // 2024-01-15 12:00 UTC
    const int64_t summer = 1721044800;  // 2024-07-15 12:00 UTC
    struct Case {
        const char* tz;
        int64_t when;
        int32_t expect;
    } cases[] = {
        {"EST5EDT", winter, -18000},
        {"EST5EDT", summer, -14400},
        {"UTC0", summer, 0},
        {"JST-9", winter, 32400},
        {"<+0530>-5:30", summer, 19800},
        // A half-hour daylight step, in force in the southern summer.
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", winter, 39600},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", summer, 37800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tz << " at " << c.when);
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(ut_utc_offset_at(c.when), c.expect);
    }
    {
        ScopedEnv tz("TZ", "JST-9");
        EXPECT_EQ(ut_utc_offset(), 32400);
    }
    tzset();
}

// ---- Lower case ----

TEST(Strlwr, FoldsOnlyAsciiCapitals) {
    char text[] = "ABC xyz @[`{ Z\xc3\x84";
    ut_strlwr(text);
    EXPECT_STREQ(text, "abc xyz @[`{ z\xc3\x84");
    ut_strlwr(nullptr);
}
