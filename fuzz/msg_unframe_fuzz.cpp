// Fuzz target for the unframing of compressed messages
// (vostras/remote/msg_codec.h), which reads frames that came over a message
// link. Input: one byte m, then the frame. With bit 0 of m the harness
// first sets the frame's checksum right (bytes 68-71 as the Adler-32 of
// bytes 0-67), so the length checks and zlib are reached; bits 1-7 pick the
// maximum length. A result of 0 holds exactly the decoded length the frame
// names, within 64 and the maximum, starting with the frame's header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/ut_alloc.h"
#include "utils/ut_zlib.h"
#include "vostras/remote/msg_codec.h"

#include "fuzz/fuzz_entry.h"

namespace msg_unframe_fuzz {

namespace {
[[noreturn]] void fail() { abort(); }
}  // namespace

ZRV_FUZZ_ENTRY(msg_unframe)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t max = 64u + (uint32_t)(data[0] >> 1) * 512u;
    std::vector<uint8_t> frame(data + 1, data + size);
    if ((data[0] & 1) != 0 && frame.size() >= 72) {
        const uLong adler = ut_zlib()->adler32(1, frame.data(), 68);
        for (int i = 0; i < 4; ++i) frame[68 + i] = (uint8_t)(adler >> (8 * i));
    }
    uint8_t* content = nullptr;
    size_t length = 0;
    const int status = MsgUnframeCompressed(frame.data(), frame.size(), max, &content, &length);
    if (status != 0 && status != 2 && status != 8) fail();
    if (status == 0) {
        const uint32_t total = (uint32_t)frame[64] | (uint32_t)frame[65] << 8 | (uint32_t)frame[66] << 16 |
                               (uint32_t)frame[67] << 24;
        if (length != total || total < MSG_HEADER_SIZE || total > max) fail();
        if (memcmp(content, frame.data(), MSG_HEADER_SIZE) != 0) fail();
        ut_free(content);
    }
    return 0;
}

}  // namespace msg_unframe_fuzz
