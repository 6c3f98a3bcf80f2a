// The wire peer's presentation items (see wire_peer.h): short and long
// items as values and as the bytes they travel in, cut into payloads and
// read back with every length checked; and the test data they carry.
#include "tests/support/wire_peer.h"

#include <algorithm>
#include <random>

#include "tests/support/wire_peer_internal.h"

namespace wire {

using namespace internal;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hex(const Bytes& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// The cast makes the tag print as a number; a plain uint8_t would go out as a character.
void PrintTo(const Item& it, std::ostream* os) {
    *os << "{tag " << (int)it.tag << (it.is_long ? " long" : "") << " data " << hex(it.data) << "}";
}

// Data over 250 bytes makes the item long. A short item's length byte counts the tag too, so 250
// bytes give 251, one below the 252 that marks a long item.
Item item(uint8_t tag, const Bytes& data) { return Item{tag, data, data.size() > 250}; }
Item text_item(uint8_t tag, const std::string& text) { return item(tag, bytes_of(text)); }
// Forces the long form whatever the size, even for data that would fit a short item.
Item long_item(uint8_t tag, const Bytes& data) { return Item{tag, data, true}; }

namespace {

void append_short(Bytes* out, uint8_t tag, const uint8_t* data, size_t n) {
    out->push_back((uint8_t)(n + 1));
    out->push_back(tag);
    out->insert(out->end(), data, data + n);
}

// The bytes an item takes on the wire, from its length byte.
size_t item_span(uint8_t length_byte) { return length_byte == 252 ? 2 : (size_t)length_byte + 1; }

}  // namespace

// A long item is a 252 marker with the tag, the total in a 0xC0 item (four bytes, little-endian),
// the data in 0xC1 items of up to 250 bytes, and an empty 0xC2 item. For 600 bytes the parts carry
// 250, 250 and 100, and the whole takes 2 + 6 + 606 + 2 = 616 bytes. Data over 250 bytes goes this
// way even when is_long is not set.
Bytes encode_item(const Item& it) {
    Bytes out;
    if (!it.is_long && it.data.size() <= 250) {
        append_short(&out, it.tag, it.data.data(), it.data.size());
        return out;
    }
    out = {252, it.tag};
    uint8_t total[4];
    for (int i = 0; i < 4; ++i) total[i] = (uint8_t)(it.data.size() >> (8 * i));
    append_short(&out, 0xC0, total, 4);
    for (size_t at = 0; at < it.data.size(); at += 250)
        append_short(&out, 0xC1, it.data.data() + at, std::min<size_t>(250, it.data.size() - at));
    append_short(&out, 0xC2, nullptr, 0);
    return out;
}

Bytes encode_items(const std::vector<Item>& items) {
    Bytes out;
    for (const Item& it : items) {
        const Bytes b = encode_item(it);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes item_bytes(uint8_t tag, const Bytes& data) { return encode_item(item(tag, data)); }

// Fills payloads up to room bytes without splitting an item: with room 10, spans of 6, 4 and 5
// bytes give payloads of 10 and 5. A long item may be cut between its parts. Empty input still
// gives one empty payload, and false means a bad length byte or an item cut short.
bool cut_items(const Bytes& items, size_t room, std::vector<Bytes>* payloads) {
    payloads->assign(1, Bytes());
    size_t at = 0;
    while (at < items.size()) {
        const uint8_t len = items[at];
        if (len == 0 || len > 252) return false;
        const size_t span = item_span(len);
        if (span > items.size() - at) return false;
        Bytes& last = payloads->back();
        // An item larger than room gets a payload to itself; the empty test keeps a blank one from
        // being left before it. Adding a payload can move the others, so last is not used after
        // this.
        if (!last.empty() && last.size() + span > room) payloads->emplace_back();
        payloads->back().insert(payloads->back().end(), items.begin() + (ptrdiff_t)at,
                                items.begin() + (ptrdiff_t)(at + span));
        at += span;
    }
    return true;
}

bool split_items(const Bytes& p, std::vector<RawItem>* out, std::string* why) {
    size_t at = 0;
    while (at < p.size()) {
        const uint8_t len = p[at];
        if (len == 0 || len > 252) {
            if (why != nullptr) *why = "length byte " + std::to_string(len);
            return false;
        }
        const size_t span = item_span(len);
        if (span > p.size() - at) {
            if (why != nullptr) *why = "item runs past its packet";
            return false;
        }
        // A span is at least 2, so the tag byte is in range here. The 252 marker carries no data
        // of its own.
        RawItem it{len, p[at + 1], {}};
        if (len != 252) it.data.assign(p.begin() + (ptrdiff_t)at + 2, p.begin() + (ptrdiff_t)(at + span));
        out->push_back(std::move(it));
        at += span;
    }
    return true;
}

// Walks the parts in order: marker, total, data parts, end. Finished items are appended to *out,
// and short ones pass straight through as long as no long item is open.
bool join_items(const std::vector<RawItem>& raw, std::vector<Item>* out, std::string* why) {
    bool in_long = false, have_total = false;
    Item current;
    uint32_t total = 0;
    auto bad = [&](const std::string& w) {
        if (why != nullptr) *why = w;
        return false;
    };
    for (const RawItem& it : raw) {
        if (it.length_byte == 252) {
            if (in_long) return bad("long item inside a long item");
            in_long = true;
            have_total = false;
            current = Item{it.tag, {}, true};
        } else if (!in_long) {
            if (it.tag >= 0xC0 && it.tag <= 0xC2) return bad("long-item part outside a long item");
            out->push_back(Item{it.tag, it.data, false});
        } else if (!have_total) {
            if (it.tag != 0xC0 || it.data.size() != 4) return bad("long item without its total");
            total = (uint32_t)load_le(it.data, 0, 4);
            have_total = true;
        } else if (it.tag == 0xC1) {
            if (current.data.size() + it.data.size() > total) return bad("long item overruns its total");
            current.data.insert(current.data.end(), it.data.begin(), it.data.end());
        } else if (it.tag == 0xC2 && it.data.empty()) {
            if (current.data.size() != total) return bad("long item shorter than its total");
            out->push_back(current);
            in_long = false;
        } else {
            return bad("long item broken by tag " + std::to_string(it.tag));
        }
    }
    if (in_long) return bad("message ends inside a long item");
    return true;
}

bool decode_items(const std::vector<Bytes>& payloads, std::vector<Item>* out, std::string* why) {
    std::vector<RawItem> raw;
    // The payloads are all split before anything is joined, so a long item may run across payloads
    // while each of its parts must lie whole in one.
    for (const Bytes& p : payloads)
        if (!split_items(p, &raw, why)) return false;
    return join_items(raw, out, why);
}

// The same n and seed give the same bytes. Words repeat often, and after roughly one word in seven
// a random byte is mixed in; the last word is cut to end at exactly n.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes out(n);
    const char* words[] = {"select ", "from ", "where ", "row ", "value ", "0000", "    ", "alpha", "beta"};
    std::mt19937 gen(seed);
    size_t at = 0;
    while (at < n) {
        const char* w = words[gen() % 9];
        for (size_t k = 0; w[k] != '\0' && at < n; ++k) out[at++] = (uint8_t)w[k];
        if (at < n && gen() % 7 == 0) out[at++] = (uint8_t)gen();
    }
    return out;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    Bytes out(n);
    std::mt19937 gen(seed);
    for (auto& b : out) b = (uint8_t)gen();
    return out;
}

}  // namespace wire
