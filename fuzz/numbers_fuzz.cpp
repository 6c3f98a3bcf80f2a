// Fuzz target for the text-to-number parsers in every radix and for the
// command-line splitter. Input: one byte choosing the radix (0, 2..36, or a
// bad one), one byte the splitter's capacity, then the text.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/ut_str.h"

#include "fuzz/fuzz_entry.h"

namespace numbers_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

void check_end(const char* text, size_t len, const char* end) {
    if (end < text || end > text + len) fail();
}

void parse_all(const char* text, size_t len, int radix) {
    const bool bad = !(radix == 0 || (radix >= 2 && radix <= 36));
    char* end;

    errno = 0;
    uint64_t u64 = ut_text_to_u64(text, &end, radix);
    check_end(text, len, end);
    if (bad && (u64 != 0 || end != text || errno != EINVAL)) fail();
    const char* u64_end = end;
    const int u64_err = errno;

    errno = 0;
    uint32_t u32 = ut_text_to_u32(text, &end, radix);
    check_end(text, len, end);
    // The 32-bit form reads the same digits and saturates where 64 bits do.
    if (!bad) {
        if (end != u64_end) fail();
        const bool over = u64_err == ERANGE || u64 > UINT32_MAX;
        if (over ? (u32 != UINT32_MAX || errno != ERANGE) : (u32 != (uint32_t)u64 || errno != 0)) fail();
    }

    errno = 0;
    int64_t i64 = ut_text_to_i64(text, &end, radix);
    check_end(text, len, end);
    const char* i64_end = end;
    const int i64_err = errno;
    errno = 0;
    int32_t i32 = ut_text_to_i32(text, &end, radix);
    check_end(text, len, end);
    if (!bad) {
        if (end != i64_end) fail();
        const bool over = i64_err == ERANGE || i64 > INT32_MAX || i64 < INT32_MIN;
        int32_t want = i64 > INT32_MAX ? INT32_MAX : i64 < INT32_MIN ? INT32_MIN : (int32_t)i64;
        if (i32 != want || errno != (over ? ERANGE : 0)) fail();
        // A value that fit reads back the same from its decimal text.
        if (i64_err == 0 && i64_end != text) {
            char buf[66];
            if (ut_text_to_i64(ut_i64_to_text(i64, buf, 10), nullptr, 10) != i64) fail();
        }
        if (u64_err == 0 && u64_end != text && radix >= 2) {
            char buf[66];
            if (ut_text_to_u64(ut_u64_to_text(u64, buf, radix), nullptr, radix) != u64) fail();
        }
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(numbers)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int radix = (int)(data[0] % 40) - 1;  // -1 .. 38
    const int capacity = (int)(data[1] % 20) - 2;  // -2 .. 17
    const size_t len = size - 2;

    // The text in an exact block with its terminator, so a read past it is
    // caught.
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');
    const size_t text_len = strlen(text.data());
    parse_all(text.data(), text_len, radix);

    std::vector<char> line(text.begin(), text.end());
    std::vector<char*> words(capacity > 0 ? (size_t)capacity : 0);
    int n = ut_split_args(words.data(), capacity, line.data());
    if (capacity < 1) {
        if (n != 0) fail();
        return 0;
    }
    if (n < 0 || n > capacity - 1 || words[(size_t)n] != nullptr) fail();
    for (int i = 0; i < n; ++i) {
        const char* w = words[(size_t)i];
        if (w < line.data() || w > line.data() + len) fail();
        if (strnlen(w, (size_t)(line.data() + line.size() - w)) == (size_t)(line.data() + line.size() - w)) fail();
    }
    return 0;
}

}  // namespace numbers_fuzz
