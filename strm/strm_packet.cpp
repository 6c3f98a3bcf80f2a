// Packet layout in buffers, header fields and payload scrambling; see
// strm_packet.h.
#include "strm/strm_packet.h"

#include <cstring>

#include "strm/strm_buffer.h"
#include "utils/ut_scramble.h"

size_t strm_packet_header_length(uint8_t type) {
    return type >= STRM_PKT_DATA && type <= STRM_PKT_LIVENESS ? STRM_PKT_SHORT_HEADER : STRM_PKT_LONG_HEADER;
}

uint16_t strm_block_length(c_strm_buffer* buffer) {
    const uint8_t* d = buffer->data();
    return (uint16_t)(d[0] | d[1] << 8);
}

void strm_set_block_length(c_strm_buffer* buffer, uint16_t length) {
    uint8_t* d = buffer->data();
    d[0] = (uint8_t)length;
    d[1] = (uint8_t)(length >> 8);
}

uint16_t strm_block_header_offset(c_strm_buffer* buffer) {
    const uint8_t* d = buffer->data();
    return (uint16_t)(d[2] | d[3] << 8);
}

void strm_block_reset(c_strm_buffer* buffer, uint16_t header_offset) {
    uint8_t* d = buffer->data();
    d[0] = d[1] = 0;
    d[2] = (uint8_t)header_offset;
    d[3] = (uint8_t)(header_offset >> 8);
}

uint8_t* strm_packet(c_strm_buffer* buffer) {
    return buffer->data() + STRM_BUFFER_RECORD_HEADER + strm_block_header_offset(buffer);
}

size_t strm_packet_room(c_strm_buffer* buffer) {
    size_t used = STRM_BUFFER_RECORD_HEADER + (size_t)strm_block_header_offset(buffer);
    return buffer->capacity > used ? buffer->capacity - used : 0;
}

void strm_header_init(uint8_t* header, uint8_t type, uint8_t flags) {
    memset(header, 0, strm_packet_header_length(type));
    header[0] = type;
    header[1] = flags;
}

void StrmScramblePacket(uint8_t* header, int direction) {
    const uint8_t type = header[0];
    const uint8_t flags = header[1];
    const size_t h = strm_packet_header_length(type);
    const size_t length = strm_header_length(header);
    if (length < h) return;
    const uint16_t n = (uint16_t)(length - h);
    if (n < 3) return;
    const uint64_t stride = ut_coprime_step((uint64_t)type << 24 | (uint64_t)flags << 16 | n, n);
    const uint16_t key = (uint16_t)(((type << 8) | flags) ^ n);
    if (direction == STRM_SCRAMBLE_DECRYPT)
        (void)ut_unscramble(key, stride, n, header + h);
    else
        ut_scramble(key, stride, n, header + h);
}
