// Stream packets as the server sees them on a TCP connection: the header
// (type, flags, big-endian length), cutting the received byte stream into
// whole packets, and the payload scrambling of the built-in encryption. The
// session (engine_session.h) decides what each packet means; the items inside
// data packets are engine_items.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_bytes.h"

enum : uint8_t {
    kPktDataLong = 15,   // data with the 8-byte header
    kPktCancel = 16,
    kPktData = 24,
    kPktAppConnect = 25,
    kPktLiveness = 26,
    kPktLocation = 27,   // the TDS-form location packet sent over a stream
};

enum : uint8_t {
    kFlagEnd = 0x01,
    kFlagAttnAck = 0x02,
    kFlagAttn = 0x04,
    kFlagScrambled = 0x20,
    kFlagCompressed = 0x40,
};

// The largest packet either side may put on a stream, header included.
constexpr size_t kMaxStreamPacket = 16000;

// 4 for the data, app-connect and liveness types, 8 for every other type.
size_t engine_header_length(uint8_t type);

// A whole packet cut from the stream; the bytes stay in the caller's buffer.
struct a_engine_packet {
    uint8_t type = 0;
    uint8_t flags = 0;
    size_t length = 0;         // header included
    uint8_t* bytes = nullptr;  // header first
    uint8_t* payload() const { return bytes + engine_header_length(type); }
    size_t payload_length() const { return length - engine_header_length(type); }
};

enum class e_cut { need_more, packet, malformed };

// Looks for the first whole packet at the start of the bytes. A header whose
// length is below its own header size or above kMaxStreamPacket is malformed
// (`why` says how); otherwise a packet is handed out once all of it is there.
e_cut engine_cut_packet(uint8_t* bytes, size_t available, a_engine_packet* out,
                        char* why, size_t why_size);

// Scrambles (or restores) the payload of a framed packet in place, keyed by
// its final header; payloads shorter than 3 bytes stay as they are.
void engine_scramble_packet(uint8_t* packet, size_t length, bool scramble);

// Appends a framed packet: header for the type, the flags, the payload.
[[nodiscard]] bool engine_frame_packet(c_engine_buf* out, uint8_t type, uint8_t flags,
                                       const uint8_t* payload, size_t payload_length);
