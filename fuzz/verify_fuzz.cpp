// Fuzz target for the answer a server gives to a name verification over a
// new TCP connection. Input: one byte choosing the wanted name (bit 0 clear:
// "demo"; set: any server), then the byte stream as it arrives. The reader
// hands out exactly what is asked for while the stream lasts, so the
// answer's own length field decides how much is read, and the checks of
// that length are what keep the read inside the answer's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "strm/strm_tcp_locate.h"

#include "fuzz/fuzz_entry.h"

namespace verify_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

struct Stream {
    const uint8_t* data;
    size_t left;
    size_t asked = 0;
    int reads = 0;
};

int read_exact(void* context, uint8_t* buffer, size_t n) {
    auto* s = static_cast<Stream*>(context);
    ++s->reads;
    s->asked += n;
    if (n > STRM_VERIFY_REPLY_MAX) fail();
    if (s->left < n) return 0;
    memcpy(buffer, s->data, n);
    s->data += n;
    s->left -= n;
    return 1;
}

}  // namespace

ZRV_FUZZ_ENTRY(verify)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* wanted = (data[0] & 1) ? nullptr : "demo";
    // An exact-size copy, so a read past the input is caught too.
    const size_t n = size - 1;
    uint8_t* exact = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(exact, data + 1, n);
    Stream s{exact, n};
    const strm_verify v = strm_tcp_read_verify_reply(read_exact, &s, wanted);
    if (s.asked > STRM_VERIFY_REPLY_MAX || s.reads > 2) fail();
    if (v == strm_verify::verified || v == strm_verify::wrong_name) {
        // A whole answer was read: its header and the rest it announced.
        const size_t length = n >= 4 ? ((size_t)exact[2] << 8 | exact[3]) : 0;
        if (s.asked != length || length < 8) fail();
    }
    if (v == strm_verify::wrong_name && wanted == nullptr) fail();
    free(exact);
    return 0;
}

}  // namespace verify_fuzz
