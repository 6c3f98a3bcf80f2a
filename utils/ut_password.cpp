// Password scrambling: each byte is chained to the previous scrambled byte and
// to a fixed 14-byte table, so equal characters scramble differently.
#include "utils/ut_password.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include "utils/ut_alloc.h"

namespace {

const uint8_t kTable[14] = {0x5a, 0x17, 0xc3, 0xe0, 0x8d, 0x2b, 0x94,
                            0xf6, 0xa1, 0x07, 0x3c, 0xe8, 0x5d, 0xb2};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair that does not begin with a hex digit reads as 0; a pair whose second
// character is not one reads as its first digit alone.
uint8_t read_pair(const char* pair) {
    int hi = hex_digit(pair[0]);
    if (hi < 0) return 0;
    int lo = hex_digit(pair[1]);
    if (lo < 0) return static_cast<uint8_t>(hi);
    return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace

char* ut_password_scramble_hex(const char* password) {
    if (password == nullptr) return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    size_t bytes = strlen(password) + 1;  // the NUL is scrambled too
    size_t size;
    if (__builtin_mul_overflow(bytes, size_t{2}, &size) || __builtin_add_overflow(size, 1, &size))
        return nullptr;
    auto* out = static_cast<char*>(ut_alloc(size));
    uint8_t c = 0;
    for (size_t i = 0; i < bytes; ++i) {
        c = static_cast<uint8_t>(c ^ kTable[i % sizeof kTable] ^ static_cast<uint8_t>(password[i]));
        out[2 * i] = kDigits[c >> 4];
        out[2 * i + 1] = kDigits[c & 15];
    }
    out[2 * bytes] = '\0';
    return out;
}

char* ut_password_unscramble_hex(const char* hex) {
    if (hex == nullptr) return nullptr;
    size_t len = strlen(hex);
    if (len % 2 != 0) return nullptr;
    size_t bytes = len / 2;
    auto* out = static_cast<char*>(ut_alloc(bytes + 1));
    uint8_t prev = 0;
    for (size_t i = 0; i < bytes; ++i) {
        uint8_t c = read_pair(hex + 2 * i);
        out[i] = static_cast<char>(c ^ prev ^ kTable[i % sizeof kTable]);
        prev = c;
    }
    out[bytes] = '\0';
    return out;
}
