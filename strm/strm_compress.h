// The compression state of a session connection: one deflate stream for the
// packets it sends and one inflate stream for those it receives, with the
// buffers between them. Only the session's own files (strm_sconn.cpp,
// strm_compress.cpp) look inside; everyone else sees an opaque pointer.
#pragma once
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

class c_strm_buffer;

// zlib settings both ends use.
constexpr int STRM_DEFLATE_LEVEL = 9;
constexpr int STRM_WINDOW_BITS = 12;
constexpr int STRM_MEMORY_LEVEL = 5;

struct a_strm_compress : public c_utils_base {
    uint16_t threshold = 0;  // smallest packet length (header included) to compress
    z_stream inflater{};
    z_stream deflater{};
    uint8_t inflate_open = 0;
    uint8_t deflate_open = 0;
    uint8_t* in_buffer = nullptr;   // inflate output: made_for + 1 bytes
    uint8_t* out_buffer = nullptr;  // deflate output: 2 x made_for + 1 bytes
    size_t made_for = 0;            // the buffer size the two buffers were made for
    size_t pending = 0;             // compressed bytes not yet sent, at the start of out_buffer
    int32_t ratio = 5000;           // compressed per payload size, hundredths of a percent
    c_strm_buffer* pending_packet = nullptr;  // to be sent after the current one
    int32_t valid = 1;              // the deflate stream may continue the current run

    // Received packets are inflated one buffer at a time as the reader takes
    // them, so a packet that inflates to a great deal never occupies more
    // than one buffer here. The packet being inflated stays at the front of
    // the input queue until its input is used up; in_kept inflated bytes of
    // it wait at the start of in_buffer for the next piece.
    c_strm_buffer* in_active = nullptr;
    size_t in_kept = 0;
    // After a cancel, the inflate stream is reset once the acknowledged
    // message has been read to its end.
    uint8_t reset_after_skip = 0;
};
