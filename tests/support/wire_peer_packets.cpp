// The wire peer's stream packets (see wire_peer.h): the header with its
// big-endian length, payload scrambling keyed by the header, and one packet
// read whole from a socket.
#include "tests/support/wire_peer.h"

#include "tests/support/wire_peer_internal.h"
#include "utils/ut_scramble.h"

namespace wire {

using namespace internal;

// Types 24 to 26 have a 4-byte header, the rest 8. Type, flags and length fill the first four
// bytes of both, and frame leaves any others zero.
size_t header_length(uint8_t type) { return type >= 24 && type <= 26 ? 4 : 8; }

Bytes frame(const Packet& packet) {
    const size_t h = header_length(packet.type);
    Bytes out(h, 0);
    out[0] = packet.type;
    out[1] = packet.flags;
    // The length counts the header too: a 10-byte payload behind an 8-byte header stores 18.
    put16be(out, 2, (uint16_t)(h + packet.payload.size()));
    out.insert(out.end(), packet.payload.begin(), packet.payload.end());
    return out;
}

void scramble(Bytes* framed, bool forward) {
    Bytes& b = *framed;
    const uint8_t type = b[0], flags = b[1];
    const size_t h = header_length(type);
    // Payloads under three bytes stay as they are, in both directions.
    if (b.size() < h + 3) return;
    const uint16_t n = (uint16_t)(b.size() - h);
    // Step and key come only from type, flags and payload size, so the receiver can derive them
    // again. Flags must therefore be final before scrambling.
    const uint64_t start = ((uint64_t)type << 24) | ((uint64_t)flags << 16) | n;
    const uint64_t stride = ut_coprime_step(start, n);
    const uint16_t key = (uint16_t)(((type << 8) | flags) ^ n);
    if (forward) ut_scramble(key, stride, n, b.data() + h);
    else (void)ut_unscramble(key, stride, n, b.data() + h);
}

Read read_packet(int fd, Packet* out, int timeout_ms) {
    const auto deadline = after(timeout_ms);
    Bytes b;
    Read r = read_exact(fd, 4, &b, timeout_ms);
    if (r != Read::ok) return r;
    const size_t length = get16be(b.data() + 2);
    // This also keeps the subtraction below from wrapping and the payload's start inside the
    // buffer.
    if (length < header_length(b[0])) return Read::error;
    r = read_exact(fd, length - 4, &b, remaining_ms(deadline));
    if (r != Read::ok) return r;
    out->type = b[0];
    out->flags = b[1];
    out->payload.assign(b.begin() + (ptrdiff_t)header_length(b[0]), b.end());
    out->raw = std::move(b);
    return Read::ok;
}

}  // namespace wire
