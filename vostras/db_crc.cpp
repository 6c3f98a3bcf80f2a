// The page checksum, eight bytes a step. Shifting the register by eight is
// linear, and a byte that enters the low bits leaves them again only after
// four more bytes, so eight bytes b0..b7 advance the register R to
//   shift^8(R) ^ shift^4(b0 b1 b2 b3) ^ (b4 b5 b6 b7)
// (each group read as a big-endian word); both shifts are looked up per
// byte of their argument in tables made at compile time.
#include "vostras/db_crc.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

constexpr uint32_t shift8(uint32_t r) {
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    return r;
}

constexpr uint32_t shift_bytes(uint32_t r, int bytes) {
    for (int i = 0; i < bytes; ++i) r = shift8(r);
    return r;
}

// tables[k][j][b]: the register `b << 8j` shifted by 4 (k = 0) or 8 (k = 1) bytes.
using Tables = std::array<std::array<std::array<uint32_t, 256>, 4>, 2>;

constexpr Tables make_tables() {
    Tables t{};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j)
            for (uint32_t b = 0; b < 256; ++b) t[k][j][b] = shift_bytes(b << (8 * j), 4 * (k + 1));
    return t;
}

constexpr Tables kTables = make_tables();

inline uint32_t spread(const std::array<std::array<uint32_t, 256>, 4>& t, uint32_t w) {
    return t[3][w >> 24] ^ t[2][(w >> 16) & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[0][w & 0xFF];
}

inline uint32_t word_be(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

}  // namespace

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (; length >= 8; p += 8, length -= 8)
        crc = spread(kTables[1], crc) ^ spread(kTables[0], word_be(p)) ^ word_be(p + 4);
    // A byte b shifted by four is (b << 24) shifted by one: the low-byte
    // table of the four-byte shift is the one-byte table of the top byte.
    for (; length > 0; ++p, --length) crc = (crc << 8) ^ kTables[0][0][crc >> 24] ^ *p;
    return crc;
}

uint32_t ComputeCrc32(const void* data, size_t length) { return ~UpdateCrc32(CrcInitialValue, data, length); }
