// What the wire peer's files share and the tests do not see: deadlines for
// the socket reads, and the fixed-width integers of the byte layouts,
// written and read byte by byte.
#pragma once
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tests/support/wire_peer.h"

namespace wire::internal {

using clock_type = std::chrono::steady_clock;

inline int remaining_ms(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() < 0 ? 0 : (int)left.count();
}

inline clock_type::time_point after(int ms) { return clock_type::now() + std::chrono::milliseconds(ms); }

// Waits until fd has the events or the deadline passes.
inline bool wait_for(int fd, short events, clock_type::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, remaining_ms(deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

inline void put16be(Bytes& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)(v >> 8);
    b[at + 1] = (uint8_t)v;
}
inline uint16_t get16be(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
inline void append16be(Bytes& b, uint16_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
inline void append32be(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}
inline void store_le(Bytes& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline uint64_t load_le(const Bytes& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= (uint64_t)b[at + i] << (8 * i);
    return v;
}

}  // namespace wire::internal
