// The page checksum, sixteen bytes a step. Shifting the register by eight
// is linear, and a byte that enters the low bits leaves them again only
// after four more bytes, so sixteen bytes w0..w3 (four big-endian words)
// advance the register R to
//   shift^16(R) ^ shift^12(w0) ^ shift^8(w1) ^ shift^4(w2) ^ w3;
// each shift is looked up per byte of its argument in tables made at
// compile time, and the five terms do not wait for one another.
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

// tables[k][j][b]: the register `b << 8j` shifted by 4 (k + 1) bytes.
using Tables = std::array<std::array<std::array<uint32_t, 256>, 4>, 4>;

constexpr Tables make_tables() {
    Tables t{};
    for (int k = 0; k < 4; ++k)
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
    for (; length >= 16; p += 16, length -= 16) {
        // The data's terms first: only the register's four lookups then
        // lie on the chain from one step to the next.
        const uint32_t data = spread(kTables[2], word_be(p)) ^ spread(kTables[1], word_be(p + 4)) ^
                              spread(kTables[0], word_be(p + 8)) ^ word_be(p + 12);
        crc = data ^ spread(kTables[3], crc);
    }
    // A byte b shifted by four is (b << 24) shifted by one: the low-byte
    // table of the four-byte shift is the one-byte table of the top byte.
    for (; length > 0; ++p, --length) crc = (crc << 8) ^ kTables[0][0][crc >> 24] ^ *p;
    return crc;
}

uint32_t ComputeCrc32(const void* data, size_t length) { return ~UpdateCrc32(CrcInitialValue, data, length); }
