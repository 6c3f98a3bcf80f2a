// Fuzz target for the server-location packet parser. Input: one byte whose low
// three bits choose how the packet is taken (any kind as a datagram or from a
// stream, a response in the new or old tags, a TDS response as a datagram or
// from a stream, a request, a TDS request), then the packet, copied into a
// block of exactly its size so that any read past it is caught. A packet that
// parses must build again, and its encoding must parse back to the same
// fields (a name before the item block may be longer than an item text);
// so must the response made to it, when the name fits its item 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "strm/strm_locate_packet.h"

#include "fuzz/fuzz_entry.h"

namespace locate_fuzz {

namespace {

using pkt = c_strm_broadcast_pkt;

[[noreturn]] void fail() { abort(); }

struct setup {
    int32_t kind;
    int32_t old_tags;
    int from_stream;
};

const setup k_setups[8] = {
    {pkt::KIND_UNSET, 0, 0},   {pkt::KIND_UNSET, 0, 1},        {pkt::KIND_RESPONSE, 0, 0},
    {pkt::KIND_RESPONSE, 1, 0}, {pkt::KIND_TDS_RESPONSE, 0, 0}, {pkt::KIND_TDS_RESPONSE, 0, 1},
    {pkt::KIND_REQUEST, 0, 0},  {pkt::KIND_TDS_REQUEST, 0, 0},
};

bool same_text(const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }

// Builds p and parses the encoding into a fresh packet of the same kind.
void check_round_trip(pkt& p) {
    const uint8_t* bytes = p.encoded();
    if (!bytes) fail();
    size_t length = p.encoded_length();
    if (length != p.total_length()) fail();
    uint8_t* exact = static_cast<uint8_t*>(malloc(length));
    memcpy(exact, bytes, length);

    pkt back(p.kind(), p.old_tags());
    if (back.parse(exact, length, 0) != strm_pkt_parse::valid) fail();
    if (back.kind() != p.kind()) fail();
    // A version-1 response stops reading after two items, so it may keep
    // fewer fields than were written.
    bool cut = p.kind() == pkt::KIND_RESPONSE && p.version() < 2;
    // Version 0 means no item block, even when the parsed packet had one; the
    // TDS form then carries no name.
    bool items = p.version() != 0 && (!p.old_tags() || p.is_tds());
    if (!cut) {
        if ((items || !p.is_tds()) && !same_text(back.server_name(), p.server_name())) fail();
        if (back.version() != p.version()) fail();
        if (items) {
            if (back.present_items() != (p.present_items() & 0x1FF)) fail();
            if (!same_text(back.address_text(), p.address_text())) fail();
            if (!same_text(back.item8_text(), p.item8_text())) fail();
            if (back.item4() != p.item4() || back.item5() != p.item5()) fail();
            if (p.has_item(pkt::ITEM_3) && back.item3() != (p.item3() & 0xFF)) fail();
            if (p.is_response() && back.port() != p.port()) fail();
        }
        if (p.is_tds() && back.tds_value() != p.tds_value()) fail();
    }
    free(exact);
}

}  // namespace

ZRV_FUZZ_ENTRY(locate)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const setup& s = k_setups[data[0] & 7];
    size_t length = size - 1;
    uint8_t* exact = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (length) memcpy(exact, data + 1, length);

    pkt p(s.kind, s.old_tags);
    strm_pkt_parse r = p.parse(exact, length, s.from_stream);
    if (r != strm_pkt_parse::valid && r != strm_pkt_parse::invalid && r != strm_pkt_parse::no_memory) fail();
    if (r == strm_pkt_parse::valid) {
        if (p.kind() < pkt::KIND_REQUEST || p.kind() > pkt::KIND_TDS_RESPONSE) fail();
        if ((p.present_items() & ~0x13Fu) != 0) fail();  // only items 0 to 5 and 8
        check_round_trip(p);
        if (p.is_request()) {
            // The answer carries the name in item 0 as well, so a received
            // name longer than an item holds cannot go back in it.
            pkt answer(pkt::response_to, p);
            const bool fits = !p.server_name() || strlen(p.server_name()) <= pkt::MAX_TEXT;
            if (answer.set_server_name(p.server_name()) != fits) fail();
            if (fits) check_round_trip(answer);
        }
    } else if (p.present_items() != 0) {
        fail();
    }
    free(exact);
    return 0;
}

}  // namespace locate_fuzz
