// Server-location packets: the requests a server reads (by UDP, or over a
// fresh TCP connection to verify its name) and the responses it writes, in
// their two forms. Tagged form: "STRMBROAD"/"STRMBRESP" (or the old
// "_QV60SPXBROAD_"/"_QV60SPXBRESP_"), the server name and a NUL, then (new tags
// only) the item block. TDS form: a 32-byte fixed part shaped like a type-27
// stream header, "CONNECTIONLESS_TDS", a big-endian value and a direction
// byte, then the item block. Item block numbers are big-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_bytes.h"

enum : int {
    kLocRequest = 1,
    kLocResponse = 2,
    kLocTdsRequest = 3,
    kLocTdsResponse = 4,
};

// Texts in items are at most 254 bytes (with their NUL in a one-byte length).
constexpr size_t kLocTextMax = 254;

struct a_engine_location {
    int kind = 0;
    bool old_tags = false;
    uint16_t version = 0;        // 0: no item block
    uint32_t mask = 0;           // bit i: item i present
    char name[kLocTextMax + 1] = {};     // fixed-part name, replaced by item 0
    char address[kLocTextMax + 1] = {};  // item 2
    char item8[kLocTextMax + 1] = {};    // item 8: name asked for in a verification
    uint16_t port = 0;                   // item 1
    uint8_t item3 = 0;
    uint8_t item4[8] = {};
    uint16_t item5 = 0;
    uint32_t tds_value = 0;

    bool has(int item) const { return (mask >> item) & 1u; }
};

// Parses a packet. `from_stream`: a TDS-form packet read from a TCP stream
// whose 8 header bytes the caller already consumed. False for anything that
// is not a well-formed request or response of either form.
[[nodiscard]] bool engine_location_parse(const uint8_t* data, size_t length, bool from_stream,
                                         a_engine_location* out);

// The response to a request: kind 2 for 1 and 4 for 3, the request's tag
// generation, version and item-4 value; version 4 when the request's was 1
// and it held item 3; items 0, 1 and 3 always, 4 when the request had it, 2
// when an address is given.
void engine_location_response(const a_engine_location& request, const char* name,
                              uint16_t port, const char* address, a_engine_location* out);

// Writes a packet (any kind) in its wire form. False when memory is short.
[[nodiscard]] bool engine_location_write(const a_engine_location& pkt, c_engine_buf* out);

// The name a request asks for: item 8, else the name; empty when none.
const char* engine_location_wanted(const a_engine_location& pkt);
