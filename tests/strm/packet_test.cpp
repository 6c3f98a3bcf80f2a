// The packet-header code: a header taken from a reader needs exactly its
// type's header, never a byte more, and leaves the reader where it was when
// the bytes run short; the length field sits big-endian in bytes 2 and 3
// whatever the type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "strm/strm_packet.h"

namespace {

// A header of the type with the length 0x0123, followed by `more` bytes.
std::vector<uint8_t> header_bytes(uint8_t type, size_t more) {
    std::vector<uint8_t> b = {type, STRM_PF_END, 0x01, 0x23, 0xA1, 0xA2, 0xA3, 0xA4};
    b.resize(STRM_PKT_SHORT_HEADER + more);
    return b;
}

TEST(PacketHeader, TakesExactlyTheTypesHeaderAtEveryLength) {
    struct Case {
        uint8_t type;
        size_t header;
    };
    const Case cases[] = {
        {STRM_PKT_DATA, STRM_PKT_SHORT_HEADER},     {STRM_PKT_APPCONNECT, STRM_PKT_SHORT_HEADER},
        {STRM_PKT_LIVENESS, STRM_PKT_SHORT_HEADER}, {STRM_PKT_DATA_LONG, STRM_PKT_LONG_HEADER},
        {STRM_PKT_CANCEL, STRM_PKT_LONG_HEADER},    {4, STRM_PKT_LONG_HEADER},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> whole = header_bytes(c.type, STRM_PKT_LONG_HEADER - STRM_PKT_SHORT_HEADER);
        for (size_t n = 0; n <= STRM_PKT_LONG_HEADER; ++n) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " over " + std::to_string(n) + " bytes");
            // A block of exactly n bytes, so a read past it is the sanitizer's.
            std::unique_ptr<uint8_t[]> block(new uint8_t[n ? n : 1]);
            std::copy(whole.begin(), whole.begin() + n, block.get());
            ut_reader in(block.get(), n);
            a_strm_packet_header h;
            h.type = 0xEE;
            const bool ok = strm_packet_header_take(&in, &h);
            ASSERT_EQ(ok, n >= c.header);
            if (!ok) {
                EXPECT_EQ(in.offset(), 0u);
                EXPECT_EQ(h.type, 0xEE);
                continue;
            }
            EXPECT_EQ(in.offset(), c.header);
            EXPECT_EQ(h.type, c.type);
            EXPECT_EQ(h.flags, STRM_PF_END);
            EXPECT_EQ(h.length, 0x0123);
        }
    }
}

TEST(PacketHeader, TheLengthFieldIsBigEndianInBytesTwoAndThree) {
    uint8_t header[STRM_PKT_LONG_HEADER];
    memset(header, 0xEE, sizeof header);
    strm_header_init(header, STRM_PKT_CANCEL, STRM_PF_END | STRM_PF_ATTN);
    strm_set_header_length(header, 0xBEEF);
    const uint8_t expected[STRM_PKT_LONG_HEADER] = {STRM_PKT_CANCEL, STRM_PF_END | STRM_PF_ATTN, 0xBE, 0xEF, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(header, expected, sizeof header), 0);
    EXPECT_EQ(strm_header_length(header), 0xBEEF);
    ut_reader in(header, sizeof header);
    a_strm_packet_header taken;
    ASSERT_TRUE(strm_packet_header_take(&in, &taken));
    EXPECT_EQ(taken.length, strm_header_length(header));
}

}  // namespace
