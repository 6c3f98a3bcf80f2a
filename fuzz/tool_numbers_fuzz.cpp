// Fuzz target for the tools' number parsers (64-bit values, durations and
// byte sizes with their units), whose texts come from tool options and
// replication settings. Input: the text. Each result must equal the value
// reckoned here with 128 bits: 0 for a 64-bit overflow, 0xFFFFFFFF for a
// duration or size beyond 32 bits; a 64-bit value reads back from its
// decimal text.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/tool_text.h"

namespace tool_numbers_fuzz {

using tool_fuzz::fail;

namespace {

using u128 = unsigned __int128;

// The leading digits as a 128-bit value held at 2^64 once past it (so that
// every unit still fits 128 bits), and the character after them.
u128 leading(const char* text, char* after) {
    u128 value = 0;
    const u128 cap = (u128)1 << 64;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (u128)(*p - '0');
        if (value > cap) value = cap;
    }
    *after = *p;
    return value;
}

uint32_t capped(u128 value) { return value > UINT32_MAX ? UINT32_MAX : (uint32_t)value; }

}  // namespace

ZRV_FUZZ_ENTRY(tool_numbers)(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* t = text.c_str();
    char unit;
    const u128 n = leading(t, &unit);

    const uint64_t u64 = ParseUInt64(t);
    if (u64 != (n >= ((u128)1 << 64) ? 0 : (uint64_t)n)) fail();
    if (u64 != 0) {
        char digits[UINT64_TEXT_SIZE];
        FormatUInt64(u64, digits);
        if (ParseUInt64(digits) != u64) fail();
    }

    u128 seconds = n;
    if (unit == '\0' || unit == 'm' || unit == 'M') seconds = n * 60;
    else if (unit == 'h' || unit == 'H') seconds = n * 3600;
    else if (unit == 'd' || unit == 'D') seconds = n * 86400;
    if (ParseDurationSeconds(t) != capped(seconds)) fail();

    u128 bytes = n;
    if (unit == 'k' || unit == 'K') bytes = n << 10;
    else if (unit == 'm' || unit == 'M') bytes = n << 20;
    else if (unit == 'g' || unit == 'G') bytes = n << 30;
    if (ParseByteSize(t) != capped(bytes)) fail();
    return 0;
}

}  // namespace tool_numbers_fuzz
