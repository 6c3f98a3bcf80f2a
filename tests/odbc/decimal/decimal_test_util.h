// Helpers of the decimal tests: records written as byte lists or read from
// text, shown as byte lists in failure messages, and result buffers that
// catch a write past the bytes an operation may use.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/odbc_decimal.h"

namespace dectest {

using Bytes = std::vector<uint8_t>;

const Bytes kZero = {0, kDecimalZeroByte};
const Bytes kInvalid = {0, kDecimalInvalidByte};

inline Bytes bytes_of(const a_decimal* d) { return Bytes(d, d + decimal_size(d)); }

// "{5, 0xbe, 80, 67, 45, 23, 1}": the notation the format's examples use.
inline std::string show(const Bytes& b) {
    std::string s = "{";
    for (size_t i = 0; i < b.size(); ++i) {
        char part[16];
        snprintf(part, sizeof part, i == 1 ? "0x%02x" : "%u", b[i]);
        s += (i ? ", " : "") + std::string(part);
    }
    return s + "}";
}
inline std::string show(const a_decimal* d) { return show(bytes_of(d)); }

inline Bytes from_hex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The exact value of a text (every digit kept that the format can hold).
inline Bytes dec(const char* text) {
    uint8_t out[kDecimalMaxBytes];
    size_t used = 0;
    EXPECT_TRUE(decimal_parse_pairs(text, 0, out, kDecimalMaxPairs, &used)) << text;
    EXPECT_EQ(used, strlen(text)) << text;
    return bytes_of(out);
}

// The natural text of a record, wide enough for any value.
inline std::string text_of(const a_decimal* d) {
    char buf[1024];
    size_t n = decimal_format_natural(d, buf, 1000);
    return n ? std::string(buf, n) : std::string("<none>");
}
inline std::string text_of(const Bytes& b) { return text_of(b.data()); }

// The packed decimal of a digit string at precision p (digits right-aligned,
// the pad of an even p and any missing leading digits 0) with a sign nibble.
inline Bytes bcd_of(const std::string& digits, int p, uint8_t sign) {
    Bytes b(decimal_bcd_size(p), 0);
    const std::string nibbles = std::string(static_cast<size_t>(2 * (p / 2) + 1) - digits.size(), '0') + digits;
    for (size_t i = 0; i < nibbles.size(); ++i) b[i / 2] |= static_cast<uint8_t>((nibbles[i] - '0') << (i % 2 ? 0 : 4));
    b.back() |= sign;
    return b;
}

// A result buffer of exactly the bytes an operation may write, inside a
// larger block whose other bytes must stay untouched.
class Out {
public:
    explicit Out(size_t room) : room_(room), block_(room + kGuard, kCanary) {}
    a_decimal* get() { return block_.data(); }
    // Loads a record as the buffer's first bytes (for out aliasing an operand).
    a_decimal* load(const Bytes& b) {
        EXPECT_LE(b.size(), room_);
        memcpy(block_.data(), b.data(), b.size());
        return block_.data();
    }
    Bytes result() { return bytes_of(block_.data()); }
    bool guard_intact() const {
        for (size_t i = room_; i < block_.size(); ++i)
            if (block_[i] != kCanary) return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kCanary = 0xEE;
    size_t room_;
    Bytes block_;
};

}  // namespace dectest
