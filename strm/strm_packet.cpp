// Packet layout in buffers, header fields and payload scrambling; see
// strm_packet.h.
#include "strm/strm_packet.h"

#include <cstring>

#include "strm/strm_buffer.h"
#include "utils/ut_scramble.h"

size_t strm_packet_header_length(uint8_t type) {
    return type >= STRM_PKT_DATA && type <= STRM_PKT_LIVENESS ? STRM_PKT_SHORT_HEADER : STRM_PKT_LONG_HEADER;
}

namespace {

// The block's leading record: packet length, header offset, the
// transport-held byte.
ut_reader block_record(c_strm_buffer* buffer) { return ut_reader(buffer->data(), STRM_BUFFER_RECORD_HEADER); }
ut_writer block_writer(c_strm_buffer* buffer) { return ut_writer(buffer->data(), STRM_BUFFER_RECORD_HEADER); }

}  // namespace

uint16_t strm_block_length(c_strm_buffer* buffer) {
    ut_reader in = block_record(buffer);
    uint16_t length = 0;
    (void)in.u16le(&length);
    return length;
}

void strm_set_block_length(c_strm_buffer* buffer, uint16_t length) {
    ut_writer out = block_writer(buffer);
    (void)out.u16le(length);
}

uint16_t strm_block_header_offset(c_strm_buffer* buffer) {
    // The offset sits behind the 16-bit packet length, so those two bytes are passed over first; a
    // failed read would leave 0.
    ut_reader in = block_record(buffer);
    uint16_t offset = 0;
    (void)(in.skip(2) && in.u16le(&offset));
    return offset;
}

// Writes just the first four bytes of the record, so the transport-held byte after them keeps its
// value.
void strm_block_reset(c_strm_buffer* buffer, uint16_t header_offset) {
    ut_writer out = block_writer(buffer);
    (void)(out.u16le(0) && out.u16le(header_offset));
}

uint8_t* strm_packet(c_strm_buffer* buffer) {
    return buffer->data() + STRM_BUFFER_RECORD_HEADER + strm_block_header_offset(buffer);
}

size_t strm_packet_room(c_strm_buffer* buffer) {
    size_t used = STRM_BUFFER_RECORD_HEADER + (size_t)strm_block_header_offset(buffer);
    // Comparing before subtracting keeps the unsigned difference from wrapping to a huge room.
    return buffer->capacity > used ? buffer->capacity - used : 0;
}

bool strm_packet_header_take(ut_reader* in, a_strm_packet_header* out) {
    // Reading goes through a copy that is stored back only after the last step succeeds, which is
    // what leaves the caller's reader unmoved on failure.
    ut_reader r = *in;
    a_strm_packet_header header;
    if (!r.u8(&header.type) || !r.u8(&header.flags) || !r.u16be(&header.length) ||
        !r.skip(strm_packet_header_length(header.type) - STRM_PKT_SHORT_HEADER))
        return false;
    *in = r;
    *out = header;
    return true;
}

void strm_header_init(uint8_t* header, uint8_t type, uint8_t flags) {
    // This also zeroes the length field, so the length must be set before scrambling: at 0 it is
    // below the header length and StrmScramblePacket returns at once.
    memset(header, 0, strm_packet_header_length(type));
    header[0] = type;
    header[1] = flags;
}

// Works in place on as many bytes as the header states, so the whole packet must already lie in
// memory behind the header.
void StrmScramblePacket(uint8_t* header, int direction) {
    const uint8_t type = header[0];
    const uint8_t flags = header[1];
    const size_t h = strm_packet_header_length(type);
    const size_t length = strm_header_length(header);
    // Without this check a length of 3 with a 4-byte header would turn n into 65535.
    if (length < h) return;
    const uint16_t n = (uint16_t)(length - h);
    if (n < 3) return;
    // Stride and key come from header bytes that stay unscrambled, so both directions derive the
    // same pair. Type 24, flags 1 and 100 payload bytes give the seed 0x18010064 and the key
    // 0x1801 ^ 0x0064 = 0x1865.
    const uint64_t stride = ut_coprime_step((uint64_t)type << 24 | (uint64_t)flags << 16 | n, n);
    const uint16_t key = (uint16_t)(((type << 8) | flags) ^ n);
    if (direction == STRM_SCRAMBLE_DECRYPT)
        (void)ut_unscramble(key, stride, n, header + h);
    else
        ut_scramble(key, stride, n, header + h);
}
