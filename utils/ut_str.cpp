// Bounded text routines and integer text. Everything here works on plain
// bytes; the path routines (ut_path) add the character-by-character stepping
// that multibyte charsets need.
#include "utils/ut_str.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "utils/ut_alloc.h"

char* ut_strdup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(ut_alloc(size));
    memcpy(copy, text, size);
    return copy;
}

char* ut_getenv_copy(const char* name, char* buffer, size_t size) {
    // Without a byte for the terminator nothing can be handed back.
    if (name == nullptr || buffer == nullptr || size == 0) return nullptr;
    const char* value = getenv(name);
    if (value == nullptr) return nullptr;
    strncpy(buffer, value, size);
    buffer[size - 1] = '\0';
    return buffer;
}

// ---------------------------------------------------------------------------
// Bounded copy and append

namespace {

// The end and room that describe a destination of `size` bytes whose text is
// `len` bytes long: the end is the terminator, except that a room of only the
// terminator's byte is reported as none and the end then lies just past the
// destination.
void report(char* dst, size_t size, size_t len, char** end, size_t* room) {
    size_t left = size - len;
    if (left == 1) left = 0;
    if (room != nullptr) *room = left;
    if (end != nullptr) *end = dst + (size - left);
}

}  // namespace

int ut_str_copy_n(char* dst, size_t size, const char* src, size_t len, char** end, size_t* room) {
    if (src == nullptr || size == 0) {
        // Nothing is written; the outputs describe an empty destination so a
        // caller that goes on appending never reads an unset pointer.
        report(dst, size, 0, end, room);
        return 0;
    }
    len = strnlen(src, len);
    int whole = 1;
    if (len >= size) {
        len = size - 1;
        whole = 0;
    }
    memmove(dst, src, len);
    dst[len] = '\0';
    report(dst, size, len, end, room);
    return whole;
}

int ut_str_copy(char* dst, size_t size, const char* src, char** end, size_t* room) {
    return ut_str_copy_n(dst, size, src, SIZE_MAX, end, room);
}

int ut_str_append_n(char* dst, size_t size, const char* src, size_t len, char** end, size_t* room) {
    // A destination with no terminator within its size counts as full.
    size_t used = size == 0 ? 0 : strnlen(dst, size);
    if (src == nullptr) {
        report(dst, size, used, end, room);
        return 0;
    }
    return ut_str_copy_n(dst + used, size - used, src, len, end, room);
}

int ut_str_append(char* dst, size_t size, const char* src, char** end, size_t* room) {
    return ut_str_append_n(dst, size, src, SIZE_MAX, end, room);
}

size_t ut_strnlen(const char* buffer, size_t n) {
    const void* nul = memchr(buffer, '\0', n);
    return nul == nullptr ? n : (size_t)(static_cast<const char*>(nul) - buffer);
}

// ---------------------------------------------------------------------------
// Comparison and search

namespace {

inline int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

int ut_stricmp(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        int d = fold(*p) - fold(*q);
        if (d != 0 || *p == 0) return d;
    }
}

int ut_strcmpi(const char* a, const char* b) { return ut_stricmp(a, b); }
int ut_strcasecmp(const char* a, const char* b) { return ut_stricmp(a, b); }

// Stops at a NUL in both texts as well: bytes past two equal terminators
// belong to neither text.
int ut_strnicmp(const char* a, const char* b, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i) {
        int d = fold(p[i]) - fold(q[i]);
        if (d != 0 || p[i] == 0) return d;
    }
    return 0;
}

int ut_strncasecmp(const char* a, const char* b, size_t n) { return ut_strnicmp(a, b, n); }

const char* ut_stristr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    size_t plen = strlen(pattern);
    if (plen == 0) return text;
    size_t left = strlen(text);
    for (const char* p = text; left >= plen; ++p, --left)
        if (strncasecmp(p, pattern, plen) == 0) return p;
    return nullptr;
}

int ut_is_ascii(const void* buffer, size_t n) {
    if (buffer == nullptr) return 1;
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    for (size_t i = 0; i < n; ++i)
        if (p[i] & 0x80) return 0;
    return 1;
}

size_t ut_wstrlen(const uint16_t* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Formatting and splitting

int ut_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    if (buffer == nullptr || size == 0) return -1;
    int n = vsnprintf(buffer, size, format, args);
    buffer[size - 1] = '\0';
    if (n < 0 || (size_t)n >= size) return -1;
    return n;
}

int ut_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = ut_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

namespace {


}  // namespace

int ut_split_args(char** words, int capacity, char* text) {
    // A capacity below 1 leaves no slot even for the closing NULL.
    if (words == nullptr || capacity < 1) return 0;
    int count = 0;
    char* p = text;
    while (p != nullptr && count < capacity - 1) {
        while (ut_is_blank(*p)) ++p;
        if (*p == '\0') break;
        char* word;
        if (*p == '"') {
            word = ++p;
            while (*p != '\0' && *p != '"') ++p;
        } else {
            word = p;
            while (*p != '\0' && !ut_is_blank(*p)) ++p;
        }
        words[count++] = word;
        if (*p != '\0') *p++ = '\0';
    }
    words[count] = nullptr;
    return count;
}

// ---------------------------------------------------------------------------
// Integer to text

static const char digits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

char* ut_u64_to_text(uint64_t value, char* buffer, int radix) {
    if (radix < 2 || radix > 36) {
        buffer[0] = '\0';
        return buffer;
    }
    char tmp[64];
    size_t n = 0;
    do {
        tmp[n++] = digits36[value % (unsigned)radix];
        value /= (unsigned)radix;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
    buffer[n] = '\0';
    return buffer;
}

char* ut_i64_to_text(int64_t value, char* buffer, int radix) {
    if (radix == 10 && value < 0) {
        buffer[0] = '-';
        ut_u64_to_text(0 - (uint64_t)value, buffer + 1, radix);
        return buffer;
    }
    return ut_u64_to_text((uint64_t)value, buffer, radix);
}

char* ut_utoa(uint32_t value, char* buffer, int radix) { return ut_u64_to_text(value, buffer, radix); }

char* ut_itoa(int32_t value, char* buffer, int radix) {
    if (radix == 10) return ut_i64_to_text(value, buffer, radix);
    return ut_u64_to_text((uint32_t)value, buffer, radix);
}

// ---------------------------------------------------------------------------
// Text to integer

namespace {

inline unsigned digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads the magnitude at the start of `text` (no blanks, no sign). A value
// above `limit` keeps consuming digits and comes back as `limit` with
// `*overflow` set. With no digit at all the end is `text` itself.
uint64_t read_magnitude(const char* text, int radix, uint64_t limit, const char** end, bool* overflow) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (radix == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
            radix = 16;
            p += 2;
        } else if (p[0] == '0') {
            radix = 8;
        } else {
            radix = 10;
        }
    }
    const unsigned base = (unsigned)radix;
    uint64_t value = 0;
    bool any = false;
    *overflow = false;
    for (unsigned d; (d = digit_value(*p)) < base; ++p) {
        any = true;
        if (*overflow) continue;
        if (value > (limit - d) / base) {
            *overflow = true;
            value = limit;
        } else {
            value = value * base + d;
        }
    }
    *end = any ? reinterpret_cast<const char*>(p) : text;
    return value;
}

inline bool radix_ok(int radix) { return radix == 0 || (radix >= 2 && radix <= 36); }

inline void set_end(char** end, const char* at) {
    if (end != nullptr) *end = const_cast<char*>(at);
}

// Unsigned forms: an overflowing value gives the largest value and ERANGE, as
// strtoul does, rather than a silently wrapped number.
uint64_t to_unsigned(const char* text, char** end, int radix, uint64_t limit) {
    if (text == nullptr || !radix_ok(radix)) {
        errno = EINVAL;
        set_end(end, text);
        return 0;
    }
    const char* stop;
    bool overflow;
    uint64_t v = read_magnitude(text, radix, limit, &stop, &overflow);
    if (overflow) errno = ERANGE;
    set_end(end, stop);
    return v;
}

// Signed forms: `max` is the largest positive value; a negative magnitude may
// reach max + 1.
int64_t to_signed(const char* text, char** end, int radix, uint64_t max) {
    if (text == nullptr || !radix_ok(radix)) {
        errno = EINVAL;
        set_end(end, text);
        return 0;
    }
    const bool negative = text[0] == '-';
    const char* digits = text + (negative ? 1 : 0);
    const char* stop;
    bool overflow;
    uint64_t v = read_magnitude(digits, radix, negative ? max + 1 : max, &stop, &overflow);
    if (stop == digits) {
        set_end(end, text);
        return 0;
    }
    set_end(end, stop);
    if (overflow) errno = ERANGE;
    if (negative) return v == max + 1 ? -(int64_t)max - 1 : -(int64_t)v;
    return (int64_t)v;
}

}  // namespace

uint32_t ut_text_to_u32(const char* text, char** end, int radix) {
    return (uint32_t)to_unsigned(text, end, radix, UINT32_MAX);
}

uint64_t ut_text_to_u64(const char* text, char** end, int radix) {
    return to_unsigned(text, end, radix, UINT64_MAX);
}

int32_t ut_text_to_i32(const char* text, char** end, int radix) {
    return (int32_t)to_signed(text, end, radix, INT32_MAX);
}

int64_t ut_text_to_i64(const char* text, char** end, int radix) {
    return to_signed(text, end, radix, INT64_MAX);
}
