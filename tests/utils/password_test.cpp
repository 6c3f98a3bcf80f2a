// Password scrambling to and from the hexadecimal EncryptedPassword text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "utils/ut_alloc.h"
#include "utils/ut_password.h"

namespace {

std::string take(char* text) {
    std::string s = text != nullptr ? text : "<null>";
    ut_free(text);
    return s;
}

// The restored block as bytes: half the digits, plus the terminator the
// unscrambler always adds.
std::string block(const char* hex) {
    char* out = ut_password_unscramble_hex(hex);
    if (out == nullptr) return "<null>";
    std::string s(out, strlen(hex) / 2 + 1);
    ut_free(out);
    return s;
}

TEST(Password, KnownTexts) {
    struct Case {
        const char* password;
        const char* hex;
    } cases[] = {
        {"", "5a"},
        {"a", "3b2c"},
        {"secret", "295bfb6981de4a"},
        // Equal bytes scramble differently, and the table wraps after 14.
        {"aaaaaaaaaaaaaaa", "3b4def6e82c83daa6a0c51d8e4370c1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(take(ut_password_scramble_hex(c.password)), c.hex);
        EXPECT_EQ(take(ut_password_unscramble_hex(c.hex)), c.password);
    }
}

TEST(Password, EmptyPasswordIsOneScrambledNul) {
    char* hex = ut_password_scramble_hex("");
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(strlen(hex), 2u);
    EXPECT_EQ(block(hex), std::string(2, '\0'));
    ut_free(hex);
}

TEST(Password, NullOddAndEmptyTexts) {
    EXPECT_EQ(ut_password_scramble_hex(nullptr), nullptr);
    EXPECT_EQ(ut_password_unscramble_hex(nullptr), nullptr);
    EXPECT_EQ(ut_password_unscramble_hex("5"), nullptr);
    EXPECT_EQ(ut_password_unscramble_hex("3b2c5"), nullptr);
    EXPECT_EQ(block(""), std::string(1, '\0'));  // no digits: just the terminator
}

// A text that does not end in a scrambled NUL still gives a terminated
// string: cut the last pair off, or append pairs after it.
TEST(Password, ResultIsAlwaysTerminated) {
    char* hex = ut_password_scramble_hex("hunter2");
    std::string full = hex;
    ut_free(hex);
    std::string cut = full.substr(0, full.size() - 2);
    EXPECT_EQ(take(ut_password_unscramble_hex(cut.c_str())), "hunter2");
    std::string one = full.substr(0, 2);
    EXPECT_EQ(take(ut_password_unscramble_hex(one.c_str())), "h");
    // "ff" pairs restore to non-zero bytes: the result ends only at our NUL.
    char* garbage = ut_password_unscramble_hex("ffffffffffffffff");
    ASSERT_NE(garbage, nullptr);
    EXPECT_LE(strlen(garbage), 8u);
    ut_free(garbage);
}

TEST(Password, PairsAreReadLikeStrtoul) {
    // Upper-case digits read as lower-case ones.
    EXPECT_EQ(take(ut_password_unscramble_hex("3B2C")), "a");
    struct Case {
        const char* pair;
        unsigned char byte;  // the scrambled byte the pair reads as
    } cases[] = {
        {"zz", 0x00}, {"-1", 0x00}, {" 5", 0x00},  // no leading hex digit: 0
        {"5z", 0x05}, {"a-", 0x0a},                // a lone first digit
        {"0f", 0x0f}, {"Ff", 0xff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair);
        std::string b = block(c.pair);
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(b[0]), c.byte ^ 0x5a);
        EXPECT_EQ(b[1], '\0');
    }
}

TEST(Password, RandomRoundTrips) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 2000; ++round) {
        size_t len = rng() % 64;
        std::string pw;
        for (size_t i = 0; i < len; ++i) pw.push_back(static_cast<char>(1 + rng() % 255));
        char* hex = ut_password_scramble_hex(pw.c_str());
        ASSERT_NE(hex, nullptr);
        ASSERT_EQ(strlen(hex), 2 * (len + 1));
        for (const char* p = hex; *p; ++p) ASSERT_TRUE(isdigit(*p) || (*p >= 'a' && *p <= 'f'));
        std::string b = block(hex);
        ut_free(hex);
        // The password, its scrambled NUL, and the added terminator.
        ASSERT_EQ(b, pw + std::string(2, '\0'));
    }
}

}  // namespace
