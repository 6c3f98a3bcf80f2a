// Fuzz target for the plain framing's decoder (vostras/remote/msg_codec.h),
// which reads text that came over a message link. Input: one byte m, then
// the bytes.
// - m even: the bytes are a frame, decoded under a maximum of 64 to 16383
//   taken from m and the next byte. A result of 0 has fewer bytes than the
//   maximum minus the checksum, and the first 64 are hexadecimal digits.
// - m odd: the bytes are the data of operations written by a plain writer
//   (cut where a byte says); the frame must be text and decode to the
//   header and the operations exactly, also when broken into lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vostras/remote/msg_codec.h"

#include "fuzz/fuzz_entry.h"

namespace msg_plain_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

bool hex(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }

void decode_frame(const uint8_t* data, size_t size, size_t max) {
    std::vector<uint8_t> out(max);
    size_t length = 0;
    const int status = MsgPlainDecode(data, size, out.data(), max, &length);
    if (status != 0 && status != 8 && status != 9) fail();
    if (status != 0) return;
    if (length + 4 >= max) fail();
    for (size_t i = 0; i < length && i < MSG_HEADER_SIZE; ++i) {
        if (!hex(out[i])) fail();
    }
}

void round_trip(const uint8_t* data, size_t size) {
    constexpr uint32_t kMax = 1u << 18;  // well above what an input makes
    MsgCodec* codec = MsgCodec::createPlain(kMax, kMax);
    MsgWriter* w = codec->begin();
    std::string expected(MSG_HEADER_SIZE, '0');
    for (size_t i = 0; i < MSG_HEADER_SIZE; ++i) expected[i] = "0123456789ABCDEF"[(i * 7) % 16];
    const std::string header = expected;
    size_t at = 0;
    while (at < size) {
        const size_t n = data[at] % 64;
        const size_t take = n < size - at - 1 ? n : size - at - 1;
        const char letter = (char)("SVEPUMT"[data[at] % 7]);
        if (w->write(letter, data + at + 1, take, (data[at] & 0x80) != 0) != 0) fail();
        expected += letter;
        expected.append(reinterpret_cast<const char*>(data + at + 1), take);
        expected += '?';
        at += 1 + take;
    }
    const uint8_t* frame = nullptr;
    size_t length = 0;
    if (w->finish(header.data(), &frame, &length) != 0) fail();
    std::string text(reinterpret_cast<const char*>(frame), length);
    for (unsigned char c : text) {
        if (c < '!' || c > 0x7F) fail();
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> out(kMax);
        size_t decoded = 0;
        if (MsgPlainDecode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(), out.size(),
                           &decoded) != 0) {
            fail();
        }
        if (std::string(reinterpret_cast<char*>(out.data()), decoded) != expected) fail();
        // A transport's line breaks change nothing.
        std::string lines;
        for (size_t i = 0; i < text.size(); i += 1 + (size % 70)) lines += text.substr(i, 1 + (size % 70)) + "\r\n";
        text = lines;
    }
    delete w;
    delete codec;
}

}  // namespace

ZRV_FUZZ_ENTRY(msg_plain)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (data[0] % 2 == 0) {
        const size_t max = 64 + (((size_t)data[0] << 8 | data[1]) % 16320);
        decode_frame(data + 2, size - 2, max);
    } else {
        round_trip(data + 1, size - 1);
    }
    return 0;
}

}  // namespace msg_plain_fuzz
