// The wire peer's location packets (see wire_peer.h): the tagged form and
// the TDS form, requests built and responses parsed item by item.
#include "tests/support/wire_peer.h"

#include <algorithm>
#include <cstring>

#include "tests/support/wire_peer_internal.h"

namespace wire {

using namespace internal;

namespace {

// Exactly 18 characters: encode_location writes 18 as the length byte before it, and
// parse_location compares that many.
const std::string kTds = "CONNECTIONLESS_TDS";

// Kinds 1 and 3 are requests. Only 1 and 2 get here from encode_location's tagged branch, since 3
// and up take the TDS form.
std::string tag_of(int kind, bool old_tags) {
    const bool request = kind == 1 || kind == 3;
    if (old_tags) return request ? "_QV60SPXBROAD_" : "_QV60SPXBRESP_";
    return request ? "STRMBROAD" : "STRMBRESP";
}

// Text ends with a zero byte, except that an empty text is sent as no data at all.
Bytes text_data(const std::string& s) {
    if (s.empty()) return {};
    Bytes b = bytes_of(s);
    b.push_back(0);
    return b;
}

}  // namespace

Location location_request(const std::string& name, bool old_tags) {
    Location p;
    p.kind = 1;
    p.old_tags = old_tags;
    p.version = 1;
    p.name = name;
    // Selects items 0, 1, 3 and 4. With old tags encode_location leaves the item list out whatever
    // the mask says.
    p.mask = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 4;
    return p;
}

Location listing_request() {
    Location p;
    p.kind = 3;
    p.version = 4;
    p.tds_value = 1;
    p.mask = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 4;
    return p;
}

// A listing request with tds_value 0 instead of 1 and the name added as item 8.
Location verify_request(const std::string& name) {
    Location p = listing_request();
    p.tds_value = 0;
    p.item8 = name;
    p.mask |= 1u << 8;
    return p;
}

Bytes encode_location(const Location& p) {
    const bool tds = p.kind >= 3;
    Bytes out;
    if (tds) {
        // Bytes 2 and 3 are held at zero for the packet length, filled in once the items are in
        // place; the 18 at index 8 is the length of the name that follows.
        out = {27, 0, 0, 0, 0, 0, 0, 0, 18};
        out.insert(out.end(), kTds.begin(), kTds.end());
        append32be(out, p.tds_value);
        out.push_back(p.kind == 4 ? 1 : 0);
    } else {
        out = bytes_of(tag_of(p.kind, p.old_tags));
        if (!p.name.empty()) {
            out.insert(out.end(), p.name.begin(), p.name.end());
            out.push_back(0);
        }
    }
    if (p.version != 0 && (tds || !p.old_tags)) {
        std::vector<std::pair<int, Bytes>> items;
        for (int id = 0; id <= 8; ++id) {
            if (!p.has(id)) continue;
            Bytes d;
            switch (id) {
            case 0: d = text_data(p.name); break;
            case 1: append16be(d, p.port); break;
            case 2: d = text_data(p.address); break;
            case 3: d = {p.item3}; break;
            case 4: d = p.item4; d.resize(8); break;
            case 5: append16be(d, p.item5); break;
            case 8: d = text_data(p.item8); break;
            default: break;
            }
            items.emplace_back(id, d);
        }
        // The header length counts the version and item count behind it, not itself, so it is 4.
        append16be(out, 4);
        append16be(out, p.version);
        append16be(out, (uint16_t)items.size());
        for (auto& [id, d] : items) {
            out.push_back((uint8_t)id);
            out.push_back((uint8_t)d.size());
            out.insert(out.end(), d.begin(), d.end());
        }
    }
    if (tds) put16be(out, 2, (uint16_t)out.size());
    return out;
}

// Accepts both forms and writes *out only on success. For the TDS form, from_stream means b has no
// 8-byte packet header and starts at the name's length byte.
bool parse_location(const Bytes& b, bool from_stream, Location* out) {
    Location p;
    p.mask = 0;
    p.item3 = 0;
    p.version = 0;
    size_t at = 0;
    auto starts = [&](const std::string& t) {
        return b.size() >= t.size() && memcmp(b.data(), t.data(), t.size()) == 0;
    };
    bool tds = false;
    if (starts("STRMBROAD")) p.kind = 1, at = 9;
    else if (starts("STRMBRESP")) p.kind = 2, at = 9;
    else if (starts("_QV60SPXBROAD_")) p.kind = 1, p.old_tags = true, at = 14;
    else if (starts("_QV60SPXBRESP_")) p.kind = 2, p.old_tags = true, at = 14;
    else tds = true;
    if (tds) {
        if (!from_stream) {
            if (b.size() < 8 || get16be(b.data() + 2) != b.size()) return false;
            at = 8;
        }
        // Name length, name, value and kind byte need 1 + 18 + 4 + 1 = 24 bytes; testing the size
        // first keeps the reads behind it in bounds.
        if (b.size() < at + 1 + 18 + 4 + 1 || b[at] != 18 ||
            memcmp(b.data() + at + 1, kTds.data(), 18) != 0)
            return false;
        at += 19;
        p.tds_value = (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (b[at] > 1) return false;
        p.kind = b[at] == 0 ? 3 : 4;
        ++at;
    } else if (at < b.size()) {
        // A name must end in a zero byte inside the packet; a packet that stops at its tag has no
        // name.
        const size_t nul = std::find(b.begin() + (ptrdiff_t)at, b.end(), 0) - b.begin();
        if (nul == b.size()) return false;
        p.name.assign(b.begin() + (ptrdiff_t)at, b.begin() + (ptrdiff_t)nul);
        at = nul + 1;
    }
    // Without an item list the version stays 0. With old tags, whatever is behind the name is
    // ignored.
    if (at == b.size() || p.old_tags) {
        *out = p;
        return true;
    }
    if (b.size() - at < 6) return false;
    const size_t header = get16be(b.data() + at);
    // At least 4, to cover version and count. A longer header is allowed and its extra bytes are
    // skipped: a length of 6 moves the position on by 8.
    if (header < 4 || header > b.size() - at - 2) return false;
    p.version = get16be(b.data() + at + 2);
    const size_t count = get16be(b.data() + at + 4);
    at += 2 + header;
    for (size_t i = 0; i < count; ++i) {
        // An old response holds two items; what follows is not read.
        if (p.kind == 2 && p.version < 2 && i == 2) {
            *out = p;
            return true;
        }
        if (b.size() - at < 2) return false;
        const uint8_t id = b[at], n = b[at + 1];
        if (b.size() - at - 2 < n) return false;
        const Bytes d(b.begin() + (ptrdiff_t)at + 2, b.begin() + (ptrdiff_t)at + 2 + n);
        at += 2 + n;
        auto text = [&]() {
            return std::string(d.begin(), std::find(d.begin(), d.end(), 0));
        };
        // Ids from 31 up share bit 31, which keeps the shift in range; the default case clears the
        // bit again, so only ids with a case of their own stay marked.
        p.mask |= 1u << (id < 31 ? id : 31);
        switch (id) {
        case 0: p.name = text(); break;
        case 1: p.port = n >= 2 ? get16be(d.data()) : 0; break;
        case 2: p.address = text(); break;
        case 3: p.item3 = n >= 1 ? d[0] : 0; break;
        case 4: p.item4 = d; break;
        case 5: p.item5 = n >= 2 ? get16be(d.data()) : 0; break;
        case 8: p.item8 = text(); break;
        default: p.mask &= ~(1u << (id < 31 ? id : 31)); break;
        }
    }
    // Up to version 4 the items must use up the packet exactly; higher versions may have bytes
    // behind them.
    if (at != b.size() && p.version <= 4) return false;
    *out = p;
    return true;
}

}  // namespace wire
