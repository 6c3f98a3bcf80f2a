// Packet arrival: types, lengths, flags, scrambled and deflated payloads as
// a session connection receives them, then every item read out of them.
// Input: an options byte (bit 0 compression, bit 1 simple encryption, bit 2
// large buffers, bit 3 connected, bit 4 a cancel is pending, bit 5 re-sync
// now and then), a threshold byte, then the wire bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entry.h"
#include "fuzz/session_fuzz.h"
#include "strm/strm_env.h"

namespace packet_fuzz {

ZRV_FUZZ_ENTRY(packet)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[0];
    const uint8_t threshold = data[1];
    fuzz_session::Session fs((options & 0x04) ? 16000 : 1460);
    c_strm_sconn* s = fs.s;
    if ((options & 0x01) && !s->start_compression(threshold)) return 0;
    if (options & 0x02) (void)s->set_encryption(STRM_ENC_SIMPLE, nullptr);
    if (options & 0x08) s->session_flags |= STRM_SF_CONNECTED;
    if (options & 0x10) (void)s->cancel();
    fs.feed(data + 2, size - 2);
    int status = 0;
    (void)SQLPresMessageReady(s, &status);
    fs.drain(97, (options & 0x20) ? 3 : 0);
    (void)s->take_event();
    return 0;
}

}  // namespace packet_fuzz
