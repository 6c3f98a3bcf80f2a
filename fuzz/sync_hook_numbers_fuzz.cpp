// Fuzz target for the numbers the synchronisation client reads back from
// its hook procedures (SyncHookReadSigned16, SyncHookReadUnsigned32 of
// vostras/sync/sync_hooks.h): any text a procedure could leave. Input: the
// text (to its first NUL). Each result must equal the value reckoned here
// with 128 bits: blanks, a sign, then hexadecimal after "0x", octal after a
// leading 0, else decimal, to the first character that is no digit.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/sync/sync_hooks.h"

namespace sync_hook_numbers_fuzz {

using tool_fuzz::fail;

namespace {

using u128 = unsigned __int128;

// The magnitude, held at 2^64 once past it.
u128 magnitude(const char* p, bool* negative) {
    *negative = false;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') *negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    const u128 cap = (u128)1 << 64;
    u128 value = 0;
    for (;; ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9') d = (unsigned)(*p - '0');
        else if (*p >= 'a' && *p <= 'f') d = (unsigned)(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F') d = (unsigned)(*p - 'A' + 10);
        else break;
        if (d >= base) break;
        value = value * base + d;
        if (value > cap) value = cap;
    }
    return value;
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_hook_numbers)(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool negative = false;
    const u128 m = magnitude(text.c_str(), &negative);

    int32_t value = 12345;
    const bool fits = SyncHookReadSigned16(text.c_str(), &value);
    const bool should_fit = negative ? m <= 32768 : m <= 32767;
    if (fits != should_fit) fail();
    if (fits && value != (negative ? -(int32_t)m : (int32_t)m)) fail();
    if (!fits && value != 0) fail();

    const uint32_t u = SyncHookReadUnsigned32(text.c_str());
    const uint32_t expected = negative ? 0 : m > UINT32_MAX ? UINT32_MAX : (uint32_t)m;
    if (u != expected) fail();
    return 0;
}

}  // namespace sync_hook_numbers_fuzz
