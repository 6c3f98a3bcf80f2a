// Location packets: parsing, responses and the wire form (see
// engine_location.h).
#include "outside/engine/engine_location.h"

#include <cstring>

namespace {

// Turns location packets into a_engine_location and back, and builds the answer to a request.
// Parsing tries the four text tags, then the TDS shape; both paths hand an item block to
// parse_items. Writing picks the shape from kind and emits the items by ascending number. The mask
// joins the two sides: the parser sets a bit for each item it keeps, and the writer emits the
// items whose bits are set.
const char kNewRequest[] = "STRMBROAD";
const char kNewResponse[] = "STRMBRESP";
const char kOldRequest[] = "_QV60SPXBROAD_";
const char kOldResponse[] = "_QV60SPXBRESP_";
const char kTds[] = "CONNECTIONLESS_TDS";
// 8 header bytes, 1 length byte, 18 tag bytes, 4 value bytes and 1 direction byte make 32.
constexpr size_t kTdsFixed = 32;

// Copies an item or fixed-part text up to its NUL (or the data's end); false
// when it would not fit.
bool copy_text(const uint8_t* data, size_t n, char* out) {
    const size_t len = strnlen(reinterpret_cast<const char*>(data), n);
    // An item of 255 bytes passes only if a NUL lies in it; the buffers hold 254 bytes and the NUL
    // added here.
    if (len > kLocTextMax) return false;
    memcpy(out, data, len);
    out[len] = '\0';
    return true;
}

bool parse_items(a_engine_reader& r, a_engine_location* out) {
    uint16_t header = 0, count = 0;
    // The length counts the bytes after itself: version and count take 4 and any more are skipped,
    // so 6 skips 2 bytes before the first item.
    if (!r.u16be(&header) || header < 4 || header > r.left) return false;
    if (!r.u16be(&out->version) || !r.u16be(&count) || !r.skip(header - 4)) return false;
    for (uint16_t i = 0; i < count; ++i) {
        // An old response stops after its first two items.
        if (out->kind == kLocResponse && out->version < 2 && i == 2) return true;
        uint8_t id = 0, n = 0;
        const uint8_t* data = nullptr;
        if (!r.u8(&id) || !r.u8(&n) || !r.bytes(n, &data)) return false;
        // Ids from 31 up share bit 31, since a shift by 32 or more is undefined; the default case
        // clears the bit again. A repeated item overwrites the earlier one.
        out->mask |= 1u << (id < 31 ? id : 31);
        // d ends with this item, so a number cannot be read out of the next item when n is too
        // small.
        a_engine_reader d(data, n);
        switch (id) {
        case 0:
            out->name[0] = '\0';
            if (n != 0 && !copy_text(data, n, out->name)) return false;
            break;
        case 1:
            out->port = 0;
            (void)d.u16be(&out->port);
            break;
        case 2:
            out->address[0] = '\0';
            if (n != 0 && !copy_text(data, n, out->address)) return false;
            break;
        case 3:
            out->item3 = 0;
            (void)d.u8(&out->item3);
            break;
        case 4:
            memset(out->item4, 0, sizeof out->item4);
            if (n >= 8) memcpy(out->item4, data, 8);
            break;
        case 5:
            out->item5 = 0;
            (void)d.u16be(&out->item5);
            break;
        case 8:
            out->item8[0] = '\0';
            if (n != 0 && !copy_text(data, n, out->item8)) return false;
            break;
        default:
            // Items nobody defines are skipped and forgotten.
            out->mask &= ~(1u << (id < 31 ? id : 31));
            break;
        }
    }
    // Newer versions may append what this reader does not know.
    return r.left == 0 || out->version > 4;
}

bool parse_tds(a_engine_reader& r, bool from_stream, size_t length, a_engine_location* out) {
    if (!from_stream) {
        uint8_t head[2];
        uint16_t total = 0;
        // The total covers the whole packet with its header of 2 + 2 + 4 bytes and must match
        // exactly.
        if (!r.u8(&head[0]) || !r.u8(&head[1]) || !r.u16be(&total) || total != length ||
            !r.skip(4))
            return false;
    }
    uint8_t tag_length = 0, direction = 0;
    if (!r.u8(&tag_length) || tag_length != 18 || !r.match(kTds, 18) ||
        !r.u32be(&out->tds_value) || !r.u8(&direction))
        return false;
    if (direction > 1) return false;
    out->kind = direction == 0 ? kLocTdsRequest : kLocTdsResponse;
    if (r.left == 0) return true;
    return parse_items(r, out);
}

// The NUL is counted, so 254 characters give 255, the most a one-byte length holds; an empty text
// becomes an item of length 0.
size_t text_item_length(const char* text) { return text[0] != '\0' ? strlen(text) + 1 : 0; }

size_t item_length(const a_engine_location& p, int id) {
    switch (id) {
    case 0: return text_item_length(p.name);
    case 1: return 2;
    case 2: return text_item_length(p.address);
    case 3: return 1;
    case 4: return 8;
    case 5: return 2;
    case 8: return text_item_length(p.item8);
    default: return 0;
    }
}

// Must append exactly item_length bytes, because the writer has already put that length before the
// data.
bool write_item_data(const a_engine_location& p, int id, c_engine_buf* out) {
    switch (id) {
    case 0: return out->append(p.name, item_length(p, 0));
    case 1: return out->put_u16be(p.port);
    case 2: return out->append(p.address, item_length(p, 2));
    case 3: return out->put_u8(p.item3);
    case 4: return out->append(p.item4, 8);
    case 5: return out->put_u16be(p.item5);
    case 8: return out->append(p.item8, item_length(p, 8));
    default: return true;
    }
}

}  // namespace

bool engine_location_parse(const uint8_t* data, size_t length, bool from_stream,
                           a_engine_location* out) {
    *out = a_engine_location{};
    a_engine_reader r(data, length);
    // Each failed match must leave the reader at the start for the next one and for parse_tds.
    if (r.match(kNewRequest, 9)) out->kind = kLocRequest;
    else if (r.match(kNewResponse, 9)) out->kind = kLocResponse;
    else if (r.match(kOldRequest, 14)) out->kind = kLocRequest, out->old_tags = true;
    else if (r.match(kOldResponse, 14)) out->kind = kLocResponse, out->old_tags = true;
    else return parse_tds(r, from_stream, length, out);

    if (r.left == 0) return true;
    const size_t name_length = strnlen(reinterpret_cast<const char*>(r.at), r.left);
    if (name_length == r.left || name_length > kLocTextMax) return false;
    memcpy(out->name, r.at, name_length);
    r.skip(name_length + 1);
    if (r.left == 0 || out->old_tags) return true;
    return parse_items(r, out);
}

void engine_location_response(const a_engine_location& request, const char* name,
                              uint16_t port, const char* address, a_engine_location* out) {
    *out = a_engine_location{};
    out->kind = request.kind == kLocTdsRequest ? kLocTdsResponse : kLocResponse;
    out->old_tags = request.old_tags;
    out->version = request.version;
    // parse_items reads only two items of a response below version 2, so item 3 would go unread at
    // version 1.
    if (request.version == 1 && request.has(3)) out->version = 4;
    // Items 0, 1 and 3 give 0x0B; with item 4 and an address it becomes 0x1F.
    out->mask = (1u << 0) | (1u << 1) | (1u << 3);
    if (request.has(4)) out->mask |= 1u << 4;
    memcpy(out->item4, request.item4, sizeof out->item4);
    out->item3 = 1;
    out->tds_value = 1;
    out->port = port;
    // out was zeroed, so the last byte stays NUL even when strncpy cuts a name at 254 bytes.
    strncpy(out->name, name != nullptr ? name : "", kLocTextMax);
    if (address != nullptr && address[0] != '\0') {
        strncpy(out->address, address, kLocTextMax);
        out->mask |= 1u << 2;
    }
}

bool engine_location_write(const a_engine_location& pkt, c_engine_buf* out) {
    const bool tds = pkt.kind == kLocTdsRequest || pkt.kind == kLocTdsResponse;
    const bool response = pkt.kind == kLocResponse || pkt.kind == kLocTdsResponse;
    // out may already hold other bytes, so the total is measured from here; on failure the part
    // written so far stays in it.
    const size_t start = out->size();
    uint32_t mask = pkt.mask;
    if (response) mask |= 1u << 3;
    if (tds) {
        uint8_t fixed[kTdsFixed] = {27, 0};
        fixed[8] = 18;
        memcpy(fixed + 9, kTds, 18);
        engine_put_u32be(fixed + 27, pkt.tds_value);
        fixed[31] = response ? 1 : 0;
        if (!out->append(fixed, kTdsFixed)) return false;
    } else {
        const char* tag = response ? (pkt.old_tags ? kOldResponse : kNewResponse)
                                   : (pkt.old_tags ? kOldRequest : kNewRequest);
        if (!out->append_text(tag)) return false;
        if (pkt.name[0] != '\0' && !out->append(pkt.name, strlen(pkt.name) + 1)) return false;
    }
    if (pkt.version != 0 && (tds || !pkt.old_tags)) {
        // The parser loops by this count, so both loops here must pick the same ids; bits above 8
        // are left out of both.
        uint16_t count = 0;
        for (int id = 0; id <= 8; ++id)
            if ((mask >> id) & 1u) ++count;
        if (!out->put_u16be(4) || !out->put_u16be(pkt.version) || !out->put_u16be(count))
            return false;
        for (int id = 0; id <= 8; ++id) {
            if (!((mask >> id) & 1u)) continue;
            if (!out->put_u8((uint8_t)id) || !out->put_u8((uint8_t)item_length(pkt, id)) ||
                !write_item_data(pkt, id, out))
                return false;
        }
    }
    // The total is known only now and goes to bytes 2 and 3 of the header, where parse_tds
    // compares it with the packet's length.
    if (tds) {
        const size_t total = out->size() - start;
        if (total > 0xFFFF) return false;
        engine_put_u16be(out->data() + start + 2, (uint16_t)total);
    }
    return true;
}

const char* engine_location_wanted(const a_engine_location& pkt) {
    return pkt.item8[0] != '\0' ? pkt.item8 : pkt.name;
}
