// Fuzz target for log-offset text with any options. Input: the value (8
// bytes), the base offset (8 bytes), the divisor (4 bytes) and a flag byte
// (bit 0 hexadecimal, bit 1 relative, bit 2 split), little-endian. The text
// lands in an exact field of 22 characters and a terminator; it must hold 10
// to 22 digits of the base (and at most one ':'), and read back to the value:
// as plain digits, or as quotient ':' remainder of the divisor.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/tool_text.h"

namespace tool_logoffset_fuzz {

using tool_fuzz::fail;

namespace {

uint64_t le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The digits' value; false on a character outside the base or an overflow.
bool read_digits(const char* text, size_t length, unsigned base, uint64_t* value) {
    unsigned __int128 v = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        if (d >= (int)base) return false;
        v = v * base + (unsigned)d;
        if (v > UINT64_MAX) return false;
    }
    *value = (uint64_t)v;
    return true;
}

}  // namespace

ZRV_FUZZ_ENTRY(tool_logoffset)(const uint8_t* data, size_t size) {
    if (size < 21) return 0;
    LogOffsetFormat format;
    uint64_t value = le(data, 8);
    format.base = le(data + 8, 8);
    format.divisor = (uint32_t)le(data + 16, 4);
    format.hexadecimal = data[20] & 1;
    format.relative = (data[20] >> 1) & 1;
    format.split = (data[20] >> 2) & 1;
    const unsigned base = format.hexadecimal ? 16 : 10;

    auto text = std::make_unique<char[]>(LOG_OFFSET_TEXT_SIZE);
    FormatLogOffset(value, text.get(), &format);
    const size_t length = strnlen(text.get(), LOG_OFFSET_TEXT_SIZE);
    if (length < 10 || length > LOG_OFFSET_FIELD) fail();

    if (format.relative && format.base != UINT64_MAX) value -= format.base;
    const char* colon = static_cast<const char*>(memchr(text.get(), ':', length));
    uint64_t got;
    if (colon == nullptr) {
        if (!read_digits(text.get(), length, base, &got) || got != value) fail();
        return 0;
    }
    if (!format.split || format.divisor == 0) fail();
    const size_t q_length = (size_t)(colon - text.get());
    uint64_t q, r;
    if (!read_digits(text.get(), q_length, base, &q) || !read_digits(colon + 1, length - q_length - 1, base, &r)) fail();
    if (length - q_length - 1 < 4 || r >= format.divisor || q != value / format.divisor || r != value % format.divisor)
        fail();
    return 0;
}

}  // namespace tool_logoffset_fuzz
