// The word scrambler: fixed vectors that pin the byte layout both ends of a
// link must share, the stride search, and round trips over many lengths,
// keys and strides.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "utils/ut_scramble.h"

TEST(Scramble, KnownVectors) {
    // Worked by hand from the chain rule: words 0x0201, 0x0403, key 0x1234,
    // stride 1.
    uint8_t even[] = {0x01, 0x02, 0x03, 0x04};
    ut_scramble(0x1234, 1, sizeof even, even);
    EXPECT_EQ(std::vector<uint8_t>(even, even + 4), (std::vector<uint8_t>{0x0C, 0xC6, 0x1A, 0x88}));
    ut_unscramble(0x1234, 1, sizeof even, even);
    EXPECT_EQ(std::vector<uint8_t>(even, even + 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));

    // Odd length: only the chain's low byte lands in the last byte.
    uint8_t odd[] = {0x01, 0x02, 0x03};
    ut_scramble(0x1234, 1, sizeof odd, odd);
    EXPECT_EQ(std::vector<uint8_t>(odd, odd + 3), (std::vector<uint8_t>{0x0C, 0xC4, 0x1A}));
    ut_unscramble(0x1234, 1, sizeof odd, odd);
    EXPECT_EQ(std::vector<uint8_t>(odd, odd + 3), (std::vector<uint8_t>{0x01, 0x02, 0x03}));
}

TEST(Scramble, CoprimeStep) {
    struct Case {
        uint64_t start;
        size_t length;
        uint64_t step;
    } cases[] = {
        {1, 8, 1},   {2, 8, 3},   {4, 8, 5},     {6, 12, 7},   {0, 12, 1},
        {0, 2, 0},   {5, 1, 5},   {10, 0, 10},   {9, 17, 10},  {15, 30, 16},
        {(25u << 24) | (0x21u << 16) | 100u, 100, (25u << 24) | (0x21u << 16) | 101u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ", " << c.length);
        EXPECT_EQ(ut_coprime_step(c.start, c.length), c.step);
    }
}

TEST(Scramble, RoundTripsForEveryLengthKeyAndStride) {
    std::mt19937 rng(99);
    for (size_t len = 1; len <= 70; ++len) {
        const size_t words = (len + 1) / 2;
        for (int round = 0; round < 30; ++round) {
            const uint16_t key = (uint16_t)rng();
            // Coprime strides from the search, and raw ones that are not
            // (multiples of the word count included).
            uint64_t stride = round % 3 == 0 ? ut_coprime_step(rng(), len)
                            : round % 3 == 1 ? (uint64_t)rng() % (3 * words + 1)
                                             : words * (uint64_t)(rng() % 4);
            SCOPED_TRACE(testing::Message() << "length " << len << " key " << key << " stride " << stride);
            std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);  // exact, for ASan
            std::vector<uint8_t> plain(len);
            for (auto& b : plain) b = (uint8_t)rng();
            memcpy(buf.get(), plain.data(), len);
            ut_scramble(key, stride, len, buf.get());
            if (len >= 4 && stride % words != 0) {
                EXPECT_NE(memcmp(buf.get(), plain.data(), len), 0);
            }
            uint16_t check = ut_unscramble(key, stride, len, buf.get());
            ASSERT_EQ(memcmp(buf.get(), plain.data(), len), 0);
            // The check value depends only on what was restored.
            ut_scramble(key, stride, len, buf.get());
            EXPECT_EQ(ut_unscramble(key, stride, len, buf.get()), check);
        }
    }
}

TEST(Scramble, CoprimeStrideVisitsEveryWord) {
    // Every word changes under a full walk when the data is all zeros and the
    // key is not: no word is skipped.
    for (size_t len = 4; len <= 64; len += 2) {
        std::vector<uint8_t> buf(len, 0);
        uint64_t stride = ut_coprime_step(len / 3 + 1, len);
        ut_scramble(0xFFFF, stride, len, buf.data());
        size_t zero_words = 0;
        for (size_t i = 0; i < len; i += 2) zero_words += buf[i] == 0 && buf[i + 1] == 0;
        EXPECT_EQ(zero_words, 0u) << "length " << len;
    }
}

TEST(Scramble, EmptyBufferIsLeftAlone) {
    uint8_t guard = 0x5A;
    ut_scramble(0x1234, 3, 0, &guard);
    EXPECT_EQ(ut_unscramble(0x1234, 3, 0, &guard), 0);
    EXPECT_EQ(guard, 0x5A);
}
