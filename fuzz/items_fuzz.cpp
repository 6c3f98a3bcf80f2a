// Item and long-item reading: the input after two option bytes is a run of
// items, cut into end-flagged data packets of a chosen payload size (so
// items may straddle packets, which the reader must refuse), and read with
// long items taken in pieces of a chosen size; tag-2 callbacks are served.
// Option bytes: packet payload size (times 8, 0 meaning one packet), then
// the piece size of long reads.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/session_fuzz.h"

namespace items_fuzz {

ZRV_FUZZ_ENTRY(items)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t per_packet = data[0] == 0 ? 1456 : (size_t)data[0] * 8 > 1456 ? 1456 : (size_t)data[0] * 8;
    const size_t piece = data[1] == 0 ? 1 : data[1];
    const uint8_t* items = data + 2;
    const size_t n = size - 2;
    std::vector<uint8_t> wire;
    size_t at = 0;
    do {
        size_t k = n - at < per_packet ? n - at : per_packet;
        const size_t length = k + 4;
        wire.push_back(STRM_PKT_DATA);
        wire.push_back(at + k >= n ? STRM_PF_END : 0);
        wire.push_back((uint8_t)(length >> 8));
        wire.push_back((uint8_t)length);
        wire.insert(wire.end(), items + at, items + at + k);
        at += k;
    } while (at < n);
    fuzz_session::Session fs(1460);
    fs.feed(wire.data(), wire.size());
    fs.drain(piece, 0);
    return 0;
}

}  // namespace items_fuzz
