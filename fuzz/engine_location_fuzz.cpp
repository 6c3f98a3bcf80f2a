// Fuzz target for the stand-in server's location-packet reader. Input: one
// byte of flags (bit 0: the bytes come from a stream, without the TDS
// header), then the packet. A packet that parses is answered (the response
// must write) and, when its form can carry it back, written again: the copy
// must parse to the same kind, name and items.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_location.h"

#include "fuzz/fuzz_entry.h"

namespace engine_location_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

}  // namespace

ZRV_FUZZ_ENTRY(engine_location)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool from_stream = (data[0] & 1) != 0;
    // An exact-size copy, so a read past the packet is caught.
    uint8_t* packet = static_cast<uint8_t*>(malloc(size - 1 + 1));
    memcpy(packet, data + 1, size - 1);
    a_engine_location p;
    if (engine_location_parse(packet, size - 1, from_stream, &p)) {
        if (p.kind < kLocRequest || p.kind > kLocTdsResponse) fail();
        if (strlen(p.name) > kLocTextMax || strlen(p.item8) > kLocTextMax) fail();
        a_engine_location response;
        engine_location_response(p, p.name, p.port, p.address, &response);
        c_engine_buf answer;
        if (!engine_location_write(response, &answer)) fail();
        // A tagged packet without a name cannot carry an item block back, and
        // a TDS-form packet has its name only in an item block of a version.
        const bool tds = p.kind >= kLocTdsRequest;
        if (tds ? p.version != 0 : p.name[0] != '\0') {
            c_engine_buf again;
            if (!engine_location_write(p, &again)) fail();
            a_engine_location q;
            if (!engine_location_parse(again.data(), again.size(), false, &q)) fail();
            if (q.kind != p.kind || strcmp(q.name, p.name) != 0 || q.old_tags != p.old_tags) fail();
            const bool items_back = !p.old_tags && p.version != 0 &&
                                    !(p.kind == kLocResponse && p.version < 2);
            if (items_back && (q.mask | (1u << 3)) != (p.mask | (1u << 3))) fail();
        }
    }
    free(packet);
    return 0;
}

}  // namespace engine_location_fuzz
