// Clocks, the UTC offset, the signal-proof sleep, absolute paths and ASCII
// lower case. The tick runs on the monotonic clock: it times time-outs, and a
// wall clock set back or forward would stretch or cut every wait.
#include "utils/unix/ut_time.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "utils/ut_alloc.h"

namespace {

constexpr size_t kPathArea = 4096;
constexpr uint64_t kLow31 = 0x7FFFFFFFull;

bool g_tick_base_set = false;
int64_t g_tick_base_sec = 0;
int64_t g_tick_base_usec = 0;
uint64_t g_last_clock = 0;

// Appends "/" and the component of len bytes; false when it does not fit.
bool append_component(char* out, size_t& used, const char* comp, size_t len) {
    if (used + 1 + len >= kPathArea) return false;
    out[used++] = '/';
    memcpy(out + used, comp, len);
    used += len;
    out[used] = '\0';
    return true;
}

char* abs_path_into(char* buffer, const char* path, size_t size) {
    if (path == nullptr || path[0] == '\0') return getcwd(buffer, size);

    char work[kPathArea];
    size_t path_len = strnlen(path, kPathArea);
    if (path[0] == '/') {
        if (path_len >= kPathArea) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        memcpy(work, path, path_len + 1);
    } else {
        if (getcwd(work, sizeof work) == nullptr) return nullptr;
        size_t cwd_len = strlen(work);
        if (cwd_len + 1 + path_len >= kPathArea) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        work[cwd_len] = '/';
        memcpy(work + cwd_len + 1, path, path_len + 1);
    }

    // The output is never longer than the work path, which fits.
    char out[kPathArea];
    size_t used = 0;
    out[0] = '\0';
    const char* p = work + 1;
    while (*p != '\0') {
        while (*p == '/') ++p;
        const char* comp = p;
        while (*p != '\0' && *p != '/') ++p;
        size_t len = (size_t)(p - comp);
        if (len == 0 || (len == 1 && comp[0] == '.')) continue;
        if (len == 2 && comp[0] == '.' && comp[1] == '.') {
            // ".." above the root stays at the root, as the kernel does.
            while (used > 0 && out[used - 1] != '/') --used;
            if (used > 0) --used;
            out[used] = '\0';
            continue;
        }
        if (!append_component(out, used, comp, len)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
    }
    if (used == 0) {
        out[used++] = '/';
        out[used] = '\0';
    }
    if (used >= size) {
        errno = ERANGE;
        return nullptr;
    }
    memcpy(buffer, out, used + 1);
    return buffer;
}

}  // namespace

int64_t ut_tick_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t sec = (int64_t)now.tv_sec;
    int64_t usec = (int64_t)now.tv_nsec / 1000;
    if (!g_tick_base_set) {
        g_tick_base_sec = sec - 3600;
        g_tick_base_usec = usec;
        g_tick_base_set = true;
    }
    int64_t ms = (sec - g_tick_base_sec) * 1000 + (usec - g_tick_base_usec) / 1000;
    return ms < 0 ? 0 : ms;
}

uint64_t ut_clock_ms_from_tick(uint64_t last, int64_t tick) {
    uint64_t candidate = (last & ~kLow31 & ~(1ull << 63)) | ((uint64_t)tick & kLow31);
    if ((int64_t)(candidate + 0x40000000ull) < (int64_t)last) candidate += 0x80000000ull;
    return candidate;
}

void ut_clock_ms(uint64_t* result) {
    g_last_clock = ut_clock_ms_from_tick(g_last_clock, ut_tick_ms());
    *result = g_last_clock;
}

int32_t ut_utc_offset_at(int64_t when) {
    // tm_gmtoff is the zone's real offset at that moment, whatever the size of
    // its daylight-saving step and whatever its standard offset was then.
    tzset();
    time_t t = (time_t)when;
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return 0;
    return (int32_t)local.tm_gmtoff;
}

int32_t ut_utc_offset() { return ut_utc_offset_at((int64_t)time(nullptr)); }

void ut_sleep_ms(uint32_t ms) {
    if (ms == 0) return;
    // An absolute deadline: the time left after a signal is measured, never
    // taken from the interrupted call, whose remainder includes the kernel's
    // timer slack and so can look like no progress at all.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)(ms / 1000);
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

char* ut_abs_path(char* buffer, const char* path, size_t size) {
    char* owned = nullptr;
    if (buffer == nullptr) {
        owned = static_cast<char*>(ut_try_alloc(kPathArea));
        if (owned == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        buffer = owned;
        size = kPathArea;
    }
    char* result = abs_path_into(buffer, path, size);
    if (result == nullptr && owned != nullptr) {
        int saved = errno;
        ut_free(owned);
        errno = saved;
    }
    return result;
}

void ut_strlwr(char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = (char)(*text - 'A' + 'a');
    }
}
