// The page checksum against the writer's bit-by-bit form of it (eight shifts
// per byte, the byte entering the low bits afterwards), over every length
// the eight-byte steps can end on, long buffers, pieces, and against zlib's
// reflected CRC, which it must not be.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "tests/support/dbfile_fixture.h"
#include "vostras/db_crc.h"

using dbfile_fixture::Bytes;

TEST(PageChecksum, MatchesTheBitwiseForm) {
    const Bytes data = dbfile_fixture::noise(70000, 11);
    for (size_t n = 0; n <= 80; ++n)
        for (size_t at : {0, 1, 3, 7})
            EXPECT_EQ(ComputeCrc32(data.data() + at, n), dbfile_crc32(data.data() + at, n)) << n;
    for (size_t n : {4092u, 4096u, 65532u, 70000u})
        EXPECT_EQ(ComputeCrc32(data.data(), n), dbfile_crc32(data.data(), n)) << n;
    // Runs of ones and zeros drive the register's top bit both ways.
    for (uint8_t fill : {0x00, 0xFF, 0x80, 0x01}) {
        const Bytes same(1000, fill);
        EXPECT_EQ(ComputeCrc32(same.data(), same.size()), dbfile_crc32(same.data(), same.size())) << (int)fill;
    }
}

TEST(PageChecksum, ContinuesAcrossPieces) {
    const Bytes data = dbfile_fixture::noise(5000, 12);
    std::mt19937 rng(3);
    for (int round = 0; round < 50; ++round) {
        uint32_t r = CrcInitialValue;
        size_t at = 0;
        while (at < data.size()) {
            const size_t n = std::min<size_t>(rng() % 40, data.size() - at);
            r = UpdateCrc32(r, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(~r, dbfile_crc32(data.data(), data.size()));
    }
}

TEST(PageChecksum, IsNotTheReflectedCrc) {
    const Bytes data = dbfile_fixture::noise(4092, 13);
    EXPECT_NE(ComputeCrc32(data.data(), data.size()), (uint32_t)crc32(0, data.data(), (uInt)data.size()));
    EXPECT_EQ(ComputeCrc32(nullptr, 0), 0u);
}
