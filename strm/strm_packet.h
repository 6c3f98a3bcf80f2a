// Stream packets: where a packet sits in a pooled buffer (strm_buffer.h),
// its header (type, flags, big-endian total length, and four more bytes for
// the long-header types), the packet types and flag bits, and the built-in
// ("simple") payload scrambling. The session connection (strm_sconn.h) frames
// and reads every packet through these, and nothing else reaches into the
// header bytes: a header that arrives from a peer is taken through a bounded
// reader (strm_packet_header_take), and the fields of a framed packet through
// the one reader and writer of utils/ut_reader.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_reader.h"

class c_strm_buffer;

// Packet types.
constexpr uint8_t STRM_PKT_DATA_LONG = 15;  // received; handled like 24
constexpr uint8_t STRM_PKT_CANCEL = 16;
constexpr uint8_t STRM_PKT_DATA = 24;
constexpr uint8_t STRM_PKT_APPCONNECT = 25;
constexpr uint8_t STRM_PKT_LIVENESS = 26;

// Flag bits.
constexpr uint8_t STRM_PF_END = 0x01;       // last packet of a message
constexpr uint8_t STRM_PF_ATTN_ACK = 0x02;  // the answer to a cancel
constexpr uint8_t STRM_PF_ATTN = 0x04;      // set with END in a cancel
constexpr uint8_t STRM_PF_SCRAMBLED = 0x20;
constexpr uint8_t STRM_PF_COMPRESSED = 0x40;

constexpr size_t STRM_PKT_SHORT_HEADER = 4;
constexpr size_t STRM_PKT_LONG_HEADER = 8;

// 4 for types 24, 25 and 26; 8 for every other type.
size_t strm_packet_header_length(uint8_t type);

// ---- The packet in its buffer --------------------------------------------------------
// The data block: 16-bit packet length, 16-bit header offset (host order),
// the transport-held byte, then `header offset` free bytes and the packet.

uint16_t strm_block_length(c_strm_buffer* buffer);
void strm_set_block_length(c_strm_buffer* buffer, uint16_t length);
uint16_t strm_block_header_offset(c_strm_buffer* buffer);
// Sets the header offset and an empty packet.
void strm_block_reset(c_strm_buffer* buffer, uint16_t header_offset);
// The packet's first byte.
uint8_t* strm_packet(c_strm_buffer* buffer);
// Bytes the buffer can hold for its packet; 0 when the header offset leaves
// none.
size_t strm_packet_room(c_strm_buffer* buffer);

// ---- Header fields ----------------------------------------------------------------------

// A header as it arrives from a peer.
struct a_strm_packet_header {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint16_t length = 0;  // of the whole packet, its header included
};
// Takes a header from the reader: type, flags, the length, and for a
// long-header type the four bytes more, passed over. False, with the reader
// unmoved, when fewer bytes remain than the type's header. The length is
// the peer's word: the caller checks it against the type's header length
// and its own limit before it reads that much.
[[nodiscard]] bool strm_packet_header_take(ut_reader* in, a_strm_packet_header* out);

// The length field (bytes 2 and 3) of a header that lies whole in a buffer.
constexpr size_t STRM_PKT_LENGTH_AT = 2;
inline uint16_t strm_header_length(const uint8_t* header) {
    ut_reader in(header + STRM_PKT_LENGTH_AT, sizeof(uint16_t));
    uint16_t length = 0;
    (void)in.u16be(&length);
    return length;
}
inline void strm_set_header_length(uint8_t* header, uint16_t length) {
    ut_writer out(header + STRM_PKT_LENGTH_AT, sizeof(uint16_t));
    (void)out.u16be(length);
}
// Zeroes the header for the type, stores the type and flags.
void strm_header_init(uint8_t* header, uint8_t type, uint8_t flags);

// ---- Scrambling ---------------------------------------------------------------------------
// The payload of the packet whose header is given, keyed by its type, flags
// and payload length as they stand: the header must be final before
// scrambling, and the receiver unscrambles before it decompresses. Payloads
// shorter than 3 bytes, and a header whose length is below its type's header
// length, are left as they are.
constexpr int STRM_SCRAMBLE_ENCRYPT = 0;
constexpr int STRM_SCRAMBLE_DECRYPT = 1;
void StrmScramblePacket(uint8_t* header, int direction);
inline void StrmEncryptPacket(uint8_t* header) { StrmScramblePacket(header, STRM_SCRAMBLE_ENCRYPT); }
inline void StrmDecryptPacket(uint8_t* header) { StrmScramblePacket(header, STRM_SCRAMBLE_DECRYPT); }
