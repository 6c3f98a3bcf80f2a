// Packet headers, cutting, framing and scrambling (see engine_packet.h).
#include "outside/engine/engine_packet.h"

#include "utils/ut_scramble.h"
#include "utils/ut_str.h"

size_t engine_header_length(uint8_t type) {
    return (type == kPktData || type == kPktAppConnect || type == kPktLiveness) ? 4 : 8;
}

e_cut engine_cut_packet(uint8_t* bytes, size_t available, a_engine_packet* out, char* why,
                        size_t why_size) {
    a_engine_reader r(bytes, available);
    uint8_t type = 0, flags = 0;
    uint16_t length = 0;
    if (!r.u8(&type) || !r.u8(&flags) || !r.u16be(&length)) return e_cut::need_more;
    // The length is judged as soon as the first four bytes are there, before the check for the
    // whole packet, so a bad one ends at once instead of waiting for more bytes. A cancel packet
    // (16) needs at least 8, so length 6 is malformed; a data packet (24) of length 6 carries 2
    // payload bytes.
    if (length < engine_header_length(type) || length > kMaxStreamPacket) {
        ut_snprintf(why, why_size, "bad-length type=%u length=%u", type, length);
        return e_cut::malformed;
    }
    if (available < length) return e_cut::need_more;
    out->type = type;
    out->flags = flags;
    out->length = length;
    out->bytes = bytes;
    return e_cut::packet;
}

void engine_scramble_packet(uint8_t* packet, size_t length, bool scramble) {
    const uint8_t t = packet[0];
    const uint8_t f = packet[1];
    const size_t h = engine_header_length(t);
    if (length < h + 3) return;
    const uint16_t n = (uint16_t)(length - h);
    // Step and key come from the type, the flags and the payload length alone, so restoring needs
    // the same three values: a flag changed in between changes the key.
    const uint64_t stride = ut_coprime_step(((uint64_t)t << 24) | ((uint64_t)f << 16) | n, n);
    const uint16_t key = (uint16_t)(((t << 8) | f) ^ n);
    if (scramble) ut_scramble(key, stride, n, packet + h);
    else (void)ut_unscramble(key, stride, n, packet + h);
}

bool engine_frame_packet(c_engine_buf* out, uint8_t type, uint8_t flags, const uint8_t* payload,
                         size_t payload_length) {
    const size_t h = engine_header_length(type);
    // Subtracting from the limit keeps a huge payload_length from wrapping a sum; the most that
    // fits is 15996 or 15992 bytes, by header size.
    if (payload_length > kMaxStreamPacket - h) return false;
    uint8_t header[8] = {type, flags, 0, 0, 0, 0, 0, 0};
    engine_put_u16be(header + 2, (uint16_t)(h + payload_length));
    return out->append(header, h) && out->append(payload, payload_length);
}
