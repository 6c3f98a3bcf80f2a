// Temporary file names. The random part comes from the kernel's generator,
// so names are not guessed ahead by another user of a shared directory;
// when it cannot answer, a mix of the process id, the clock and a counter
// stands in, which is still unique within the process.
#include "utils/unix/ut_tmpfile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/random.h>

#include "utils/ut_str.h"
#include "utils/unix/ut_fatal.h"
#include "utils/unix/ut_sys.h"

namespace {

constexpr size_t kRandomChars = 8;
// A directory where every one of these names exists is not worth searching
// further.
constexpr int kNameAttempts = 100;
constexpr size_t kDirMax = 4096;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t random_bits() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == (ssize_t)sizeof bits) return bits;
    static uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return mix(((uint64_t)ut_getpid() << 32) ^ (uint64_t)now.tv_nsec ^ ((uint64_t)now.tv_sec << 20) ^ ++counter);
}

}  // namespace

size_t ut_tmp_file_name(char* buffer, size_t size, const char* prefix) {
    if (size == 0) return 0;
    buffer[0] = '\0';
    char dir[kDirMax];
    if (ut_tmp_dir_from_env(dir, sizeof dir) == 0) ut_str_copy(dir, sizeof dir, "/tmp", nullptr, nullptr);
    const size_t dir_len = strlen(dir);
    const bool slash = dir[dir_len - 1] != '/';
    if (prefix == nullptr) prefix = UT_TMP_DEFAULT_PREFIX;
    const size_t prefix_len = strlen(prefix);
    const size_t length = dir_len + (slash ? 1 : 0) + prefix_len + kRandomChars;
    if (length >= size) return 0;

    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const int saved_errno = errno;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char* at = buffer;
        memcpy(at, dir, dir_len);
        at += dir_len;
        if (slash) *at++ = '/';
        memcpy(at, prefix, prefix_len);
        at += prefix_len;
        uint64_t bits = random_bits();
        for (size_t i = 0; i < kRandomChars; ++i) {
            *at++ = alphabet[bits % (sizeof alphabet - 1)];
            bits /= sizeof alphabet - 1;
        }
        *at = '\0';
        // Only a name known to be taken is passed over; any other answer
        // (the directory missing or closed to us) is for the open to report.
        a_file_info info;
        if (ut_lstat(buffer, &info) != 0) {
            errno = saved_errno;
            return length;
        }
    }
    buffer[0] = '\0';
    errno = EEXIST;
    return 0;
}
