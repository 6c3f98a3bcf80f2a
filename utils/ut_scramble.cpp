// The word scrambler (see ut_scramble.h). Word i of the buffer is bytes 2i
// and 2i+1, low byte first; with an odd length the last word is one byte.
#include "utils/ut_scramble.h"

namespace {

inline uint16_t ror(uint16_t v, unsigned n) {
    n &= 15;
    return n == 0 ? v : (uint16_t)((v >> n) | (v << (16 - n)));
}
inline uint16_t rol(uint16_t v, unsigned n) { return ror(v, 16 - (n & 15)); }

inline size_t word_count(size_t length) { return length / 2 + (length & 1); }

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The words of one buffer; the odd last byte reads and writes as one byte.
struct words {
    uint8_t* bytes;
    size_t length;
    bool is_half(size_t i) const { return 2 * i + 1 == length; }
    uint16_t get(size_t i) const {
        if (is_half(i)) return bytes[2 * i];
        return (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    void put(size_t i, uint16_t v) const {
        bytes[2 * i] = (uint8_t)v;
        if (!is_half(i)) bytes[2 * i + 1] = (uint8_t)(v >> 8);
    }
};

}  // namespace

uint64_t ut_coprime_step(uint64_t start, size_t length) {
    const uint64_t w = word_count(length);
    if (w == 0) return start;
    uint64_t v = start;
    while (gcd(v, w) != 1) ++v;
    return v;
}

void ut_scramble(uint16_t key, uint64_t stride, size_t length, void* buffer) {
    const size_t w = word_count(length);
    if (w == 0) return;
    const words buf{static_cast<uint8_t*>(buffer), length};
    if (length == 1) {
        // The chain's final value would not fit back into a single byte, so
        // the byte is only keyed; the walk below would lose its lowest bit.
        *static_cast<uint8_t*>(buffer) ^= (uint8_t)key;
        return;
    }
    const size_t step = (size_t)(stride % w);
    uint16_t chain = key;
    size_t i = 0;
    do {
        const uint16_t old = buf.get(i);
        if (buf.is_half(i)) {
            // Only the chain's low byte is stored; the high byte carries on.
            const uint8_t stored = (uint8_t)chain;
            buf.put(i, stored);
            chain = ror((uint16_t)((chain & 0xFF00) | (uint8_t)(stored ^ old)), 1);
        } else {
            buf.put(i, chain);
            chain = ror((uint16_t)(old ^ chain), 1);
        }
        i = (i + step) % w;
    } while (i != 0);
    buf.put(0, chain);
}

uint16_t ut_unscramble(uint16_t key, uint64_t stride, size_t length, void* buffer) {
    const size_t w = word_count(length);
    if (w == 0) return 0;
    const words buf{static_cast<uint8_t*>(buffer), length};
    if (length == 1) {
        const uint8_t restored = (uint8_t)(buf.bytes[0] ^ (uint8_t)key);
        buf.bytes[0] = restored;
        return ror(restored, 1);
    }
    const size_t step = (size_t)(stride % w);
    uint16_t chain = buf.get(0);
    uint16_t check = 0;
    unsigned counter = 1;
    // Backwards along the same cycle; a step of 0 visits word 0 alone.
    for (size_t i = (w - step) % w; i != 0; i = (i + w - step) % w) {
        const uint16_t stored = buf.get(i);
        uint16_t restored;
        if (buf.is_half(i)) {
            const uint16_t r = rol(chain, 1);
            restored = (uint8_t)(stored ^ r);
            chain = (uint16_t)((r & 0xFF00) | stored);
        } else {
            restored = (uint16_t)(stored ^ rol(chain, 1));
            chain = stored;
        }
        buf.put(i, restored);
        check ^= ror(restored, counter);
        counter = (counter + 1) % 16;
    }
    const uint16_t first = (uint16_t)(rol(chain, 1) ^ key);
    buf.put(0, first);
    check ^= ror(first, counter);
    counter = (counter + 1) % 16;
    check ^= ror(chain, (counter + 15) % 16);
    return check;
}
