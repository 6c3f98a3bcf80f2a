// Server-location packets: building the tagged and TDS forms and parsing what
// a server (or a client, on the server's side) sends. Received bytes are read
// only through ut_reader: a name or item text without its NUL inside the
// packet, an item running past the end, or a fixed-width item of another
// width makes the packet invalid.
#include "strm/strm_locate_packet.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

const char k_request_tag[] = "STRMBROAD";
const char k_response_tag[] = "STRMBRESP";
const char k_old_request_tag[] = "_QV60SPXBROAD_";
const char k_old_response_tag[] = "_QV60SPXBRESP_";
const size_t k_tag_length = sizeof(k_request_tag) - 1;
const size_t k_old_tag_length = sizeof(k_old_request_tag) - 1;

// The TDS head: the marker with its length byte in front.
const char k_tds_marker[] = "CONNECTIONLESS_TDS";
const size_t k_tds_marker_length = sizeof(k_tds_marker) - 1;
const uint8_t k_tds_packet_type = 27;

const uint16_t k_item_header_length = 4;
// Items 0 to 8 are the ones a packet writes; later ids are never written.
const uint32_t k_writable_items = 0x1FF;
const uint32_t k_new_packet_items = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4);

// A copy of the first n characters of text, or NULL for an empty text.
bool copy_text(const char* text, size_t n, char** out) {
    *out = nullptr;
    if (n == 0) return true;
    char* copy = static_cast<char*>(ut_try_alloc(n + 1));
    if (!copy) return false;
    memcpy(copy, text, n);
    copy[n] = '\0';
    *out = copy;
    return true;
}

// Replaces an owned text by a copy of text (NULL or empty: none).
bool replace_text(char** field, const char* text, size_t n) {
    char* copy;
    if (!copy_text(text, n, &copy)) return false;
    ut_free(*field);
    *field = copy;
    return true;
}

// A number item: empty (the number 0), or exactly the number's width; any
// other length makes the packet invalid.
template <typename T>
bool number_item(ut_reader& data, uint8_t n, bool (ut_reader::*get)(T*), T* value) {
    *value = 0;
    return n == 0 || (n == sizeof(T) && (data.*get)(value));
}

size_t text_item_length(const char* text) { return text ? strlen(text) + 1 : 0; }

uint32_t count_bits(uint32_t mask) {
    uint32_t n = 0;
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

}  // namespace

// ---- c_strm_pkt ------------------------------------------------------------

c_strm_pkt::~c_strm_pkt() { discard_encoded(); }

size_t c_strm_pkt::encoded_length() {
    if (encoded_length_ == 0) encoded_length_ = total_length();
    return encoded_length_;
}

const uint8_t* c_strm_pkt::encoded() {
    if (encoded_) return encoded_;
    size_t length = encoded_length();
    if (length == 0) return nullptr;
    auto* bytes = static_cast<uint8_t*>(ut_try_alloc(length));
    if (!bytes) return nullptr;
    ut_writer out(bytes, length);
    if (!write_items(out) || out.written() != length) {
        ut_free(bytes);
        return nullptr;
    }
    encoded_ = bytes;
    return encoded_;
}

void c_strm_pkt::discard_encoded() {
    ut_free(encoded_);
    encoded_ = nullptr;
    encoded_length_ = 0;
}

// ---- c_strm_broadcast_pkt: making ----------------------------------------

c_strm_broadcast_pkt::c_strm_broadcast_pkt(int32_t kind, int32_t old_tags)
    : kind_(kind), version_(kind == KIND_REQUEST ? 1 : 4), old_tags_(old_tags ? 1 : 0),
      present_(kind != KIND_UNSET ? k_new_packet_items : 0) {}

c_strm_broadcast_pkt::c_strm_broadcast_pkt(response_to_t, const c_strm_broadcast_pkt& request)
    : item3_(1),
      item4_(request.item4_),
      kind_(request.is_tds() ? KIND_TDS_RESPONSE : KIND_RESPONSE),
      tds_value_(1),
      version_(request.version_),
      old_tags_(request.old_tags_),
      tds_direction_(request.tds_direction_ == 0 ? 1 : request.tds_direction_),
      present_(request.present_) {
    // A version-1 requester understands the version-4 answer it asked for
    // by sending item 3.
    if (request.version_ == 1 && request.has_item(ITEM_3)) version_ = 4;
}

c_strm_broadcast_pkt::~c_strm_broadcast_pkt() {
    ut_free(server_name_);
    ut_free(item8_text_);
    ut_free(address_text_);
}

c_strm_broadcast_pkt* c_strm_broadcast_pkt::create(int32_t kind, const char* server_name, int32_t old_tags) {
    void* block = ut_try_alloc(sizeof(c_strm_broadcast_pkt));
    if (!block) return nullptr;
    auto* pkt = new (block) c_strm_broadcast_pkt(kind, old_tags);
    if (!pkt->set_server_name(server_name)) {
        delete pkt;
        return nullptr;
    }
    return pkt;
}

bool c_strm_broadcast_pkt::set_server_name(const char* name) {
    size_t n = name ? ut_strnlen(name, MAX_TEXT + 1) : 0;
    if (n > MAX_TEXT || !replace_text(&server_name_, name, n)) return false;
    // The TDS form carries the name only as item 0.
    if (server_name_) present_ |= 1u << ITEM_NAME;
    discard_encoded();
    return true;
}

bool c_strm_broadcast_pkt::set_item8_text(const char* text, ptrdiff_t length) {
    size_t limit = length < 0 ? MAX_TEXT + 1 : static_cast<size_t>(length);
    size_t n = text ? ut_strnlen(text, limit) : 0;
    if (n > MAX_TEXT || !replace_text(&item8_text_, text, n)) return false;
    if (item8_text_)
        present_ |= 1u << ITEM_TEXT8;
    else
        present_ &= ~(1u << ITEM_TEXT8);
    discard_encoded();
    return true;
}

bool c_strm_broadcast_pkt::set_address(const char* text, uint16_t port) {
    size_t n = text ? ut_strnlen(text, MAX_TEXT + 1) : 0;
    if (n > MAX_TEXT || !replace_text(&address_text_, text, n)) return false;
    port_ = port;
    present_ |= 1u << ITEM_PORT;
    if (address_text_)
        present_ |= 1u << ITEM_ADDRESS;
    else
        present_ &= ~(1u << ITEM_ADDRESS);
    discard_encoded();
    return true;
}

void c_strm_broadcast_pkt::set_kind(int32_t kind) {
    kind_ = kind;
    discard_encoded();
}

void c_strm_broadcast_pkt::set_port(uint16_t port) {
    port_ = port;
    present_ |= 1u << ITEM_PORT;
    discard_encoded();
}

void c_strm_broadcast_pkt::set_tds_value(uint32_t value) {
    tds_value_ = value;
    discard_encoded();
}

// ---- c_strm_broadcast_pkt: writing ---------------------------------------

const char* c_strm_broadcast_pkt::tag() const {
    if (kind_ == KIND_REQUEST) return old_tags_ ? k_old_request_tag : k_request_tag;
    if (kind_ == KIND_RESPONSE) return old_tags_ ? k_old_response_tag : k_response_tag;
    return nullptr;
}

size_t c_strm_broadcast_pkt::tag_length() const { return old_tags_ ? k_old_tag_length : k_tag_length; }

size_t c_strm_broadcast_pkt::fixed_length() const {
    if (is_tds()) return TDS_HEAD;
    if (!tag()) return 0;
    // The parser takes the text up to the first NUL after the tag as the name,
    // so a nameless packet with an item block carries an empty name.
    if (server_name_) return tag_length() + strlen(server_name_) + 1;
    return tag_length() + (has_item_block() ? 1 : 0);
}

size_t c_strm_broadcast_pkt::item_length(int id) const {
    switch (id) {
        case ITEM_NAME: return text_item_length(server_name_);
        case ITEM_PORT: return 2;
        case ITEM_ADDRESS: return text_item_length(address_text_);
        case ITEM_3: return 1;
        case ITEM_4: return 8;
        case ITEM_5: return 2;
        case ITEM_TEXT8: return text_item_length(item8_text_);
        default: return 0;
    }
}

size_t c_strm_broadcast_pkt::total_length() {
    if (is_response()) present_ |= 1u << ITEM_3;
    size_t fixed = fixed_length();
    if (fixed == 0) return 0;
    size_t total = fixed;
    if (has_item_block()) {
        total += 2 + k_item_header_length;
        for (int id = 0; id <= 8; ++id)
            if (has_item(id)) total += 2 + item_length(id);
    }
    return total;
}

bool c_strm_broadcast_pkt::build(ut_writer& out) {
    if (is_tds()) {
        size_t total = total_length();
        // Texts are capped, so a packet always fits its 16-bit length.
        if (total > 0xFFFF) return false;
        return out.u8(k_tds_packet_type) && out.u8(0) && out.u16be(static_cast<uint16_t>(total)) &&
               out.u32be(0) && out.u8(static_cast<uint8_t>(k_tds_marker_length)) &&
               out.bytes(k_tds_marker, k_tds_marker_length) && out.u32be(tds_value_) &&
               out.u8(is_response() ? 1 : 0);
    }
    const char* t = tag();
    if (!t || !out.bytes(t, tag_length())) return false;
    if (server_name_) return out.cstring(server_name_, strlen(server_name_));
    return has_item_block() ? out.u8(0) : true;
}

bool c_strm_broadcast_pkt::write_item(int id, ut_writer& out) const {
    switch (id) {
        case ITEM_NAME: return !server_name_ || out.cstring(server_name_, strlen(server_name_));
        case ITEM_PORT: return out.u16be(is_response() ? port_ : 0);
        case ITEM_ADDRESS: return !address_text_ || out.cstring(address_text_, strlen(address_text_));
        case ITEM_3: return out.u8(static_cast<uint8_t>(item3_));
        // The 64-bit value goes out as its high and then its low 32-bit
        // half, each big-endian: the whole number big-endian.
        case ITEM_4: return out.u64be(item4_);
        case ITEM_5: return out.u16be(item5_);
        case ITEM_TEXT8: return !item8_text_ || out.cstring(item8_text_, strlen(item8_text_));
        default: return true;
    }
}

bool c_strm_broadcast_pkt::write_items(ut_writer& out) {
    if (!build(out)) return false;
    if (!has_item_block()) return true;
    uint32_t items = present_ & k_writable_items;
    if (!out.u16be(k_item_header_length) || !out.u16be(version_) ||
        !out.u16be(static_cast<uint16_t>(count_bits(items))))
        return false;
    for (int id = 0; id <= 8; ++id) {
        if (!has_item(id)) continue;
        size_t n = item_length(id);
        if (n > 0xFF) return false;
        if (!out.u8(static_cast<uint8_t>(id)) || !out.u8(static_cast<uint8_t>(n)) || !write_item(id, out))
            return false;
    }
    return true;
}

// ---- c_strm_broadcast_pkt: parsing ---------------------------------------

// Everything a packet can carry is cleared, so that an object parsing one
// datagram after another never shows a field of an earlier one.
void c_strm_broadcast_pkt::clear_received() {
    present_ = 0;
    item3_ = 0;
    ut_free(server_name_);
    ut_free(item8_text_);
    ut_free(address_text_);
    server_name_ = item8_text_ = address_text_ = nullptr;
    port_ = 0;
    item4_ = 0;
    item5_ = 0;
    tds_value_ = 0;
}

strm_pkt_parse c_strm_broadcast_pkt::parse_tds_head(ut_reader& in, int from_stream) {
    size_t length = in.left();
    uint16_t stated;
    uint8_t marker_length, direction;
    uint32_t value;
    if (!from_stream) {
        if (!in.skip(2) || !in.u16be(&stated) || stated != length || !in.skip(4))
            return strm_pkt_parse::invalid;
    }
    if (!in.u8(&marker_length) || marker_length != k_tds_marker_length ||
        !in.expect(k_tds_marker, k_tds_marker_length) || !in.u32be(&value) || !in.u8(&direction))
        return strm_pkt_parse::invalid;
    if (direction > 1) return strm_pkt_parse::invalid;
    tds_value_ = value;
    tds_direction_ = direction;
    kind_ = direction == 0 ? KIND_TDS_REQUEST : KIND_TDS_RESPONSE;
    return strm_pkt_parse::valid;
}

strm_pkt_parse c_strm_broadcast_pkt::parse_items(ut_reader& in) {
    uint16_t header_length, version, count;
    if (in.left() < 2u + k_item_header_length || !in.u16be(&header_length) || header_length > in.left())
        return strm_pkt_parse::invalid;
    // Version and count are read where they belong, whatever the stated
    // header length; the six bytes are known to be there.
    ut_reader header = in;
    if (!header.u16be(&version) || !header.u16be(&count) || !in.skip(header_length))
        return strm_pkt_parse::invalid;
    version_ = version;

    for (uint32_t i = 0; i < count; ++i) {
        // Only the first two items of a version-1 response are read.
        if (kind_ == KIND_RESPONSE && version_ < 2 && i == 2) return strm_pkt_parse::valid;
        uint8_t id, n;
        ut_reader data;
        if (!in.u8(&id) || !in.u8(&n) || !in.sub(n, &data)) return strm_pkt_parse::invalid;

        char** text = nullptr;
        switch (id) {
            case ITEM_NAME: text = &server_name_; break;
            case ITEM_ADDRESS: text = &address_text_; break;
            case ITEM_TEXT8: text = &item8_text_; break;
            case ITEM_PORT: {
                uint16_t port = 0;
                if (!number_item(data, n, &ut_reader::u16be, &port)) return strm_pkt_parse::invalid;
                if (version_ != 0) port_ = port;
                break;
            }
            case ITEM_3: {
                uint8_t value = 0;
                if (!number_item(data, n, &ut_reader::u8, &value)) return strm_pkt_parse::invalid;
                item3_ = value;
                break;
            }
            case ITEM_4: {
                uint64_t value = 0;
                if (!number_item(data, n, &ut_reader::u64be, &value)) return strm_pkt_parse::invalid;
                item4_ = value;
                break;
            }
            case ITEM_5: {
                uint16_t value = 0;
                if (!number_item(data, n, &ut_reader::u16be, &value)) return strm_pkt_parse::invalid;
                item5_ = value;
                break;
            }
            default:
                continue;  // skipped, and never in the mask
        }
        if (text) {
            const char* s = nullptr;
            size_t s_length = 0;
            if (n != 0 && !data.cstring(MAX_TEXT, &s, &s_length)) return strm_pkt_parse::invalid;
            if (!replace_text(text, s, s_length)) return strm_pkt_parse::no_memory;
        }
        present_ |= 1u << id;
    }
    return in.empty() || version_ > 4 ? strm_pkt_parse::valid : strm_pkt_parse::invalid;
}

strm_pkt_parse c_strm_broadcast_pkt::parse(const uint8_t* data, size_t length, int from_stream) {
    discard_encoded();
    clear_received();
    const int32_t kind_before = kind_, old_tags_before = old_tags_;
    ut_reader in(data, length);

    if (kind_ == KIND_UNSET) {
        ut_reader probe = in;
        if (probe.expect(k_request_tag, k_tag_length)) {
            kind_ = KIND_REQUEST;
            old_tags_ = 0;
        } else if (probe.expect(k_response_tag, k_tag_length)) {
            kind_ = KIND_RESPONSE;
            old_tags_ = 0;
        } else if (probe.expect(k_old_request_tag, k_old_tag_length)) {
            kind_ = KIND_REQUEST;
            old_tags_ = 1;
        } else if (probe.expect(k_old_response_tag, k_old_tag_length)) {
            kind_ = KIND_RESPONSE;
            old_tags_ = 1;
        } else {
            // The TDS form is recognised by its marker compared together with
            // the NUL of the text, so the top byte of the TDS value that
            // follows must be 0 (it is checked again below).
            uint16_t stated;
            uint8_t marker_length;
            bool tds = (from_stream || (probe.skip(2) && probe.u16be(&stated) && stated == length && probe.skip(4))) &&
                       probe.u8(&marker_length) && marker_length == k_tds_marker_length &&
                       probe.expect(k_tds_marker, k_tds_marker_length + 1);
            if (!tds) return strm_pkt_parse::invalid;
            kind_ = KIND_TDS_REQUEST;
        }
    }

    strm_pkt_parse result = strm_pkt_parse::valid;
    if (is_tds()) {
        result = parse_tds_head(in, from_stream);
    } else if (tag()) {
        if (!in.expect(tag(), tag_length())) {
            result = strm_pkt_parse::invalid;
        } else if (!in.empty()) {
            const char* name;
            size_t name_length;
            // Only item texts are held to what a length byte counts; the name
            // before the block may take the whole packet, which the receive
            // buffer bounds. Its NUL must lie inside the packet all the same.
            if (!in.cstring(in.left(), &name, &name_length))
                result = strm_pkt_parse::invalid;
            else if (!replace_text(&server_name_, name, name_length))
                result = strm_pkt_parse::no_memory;
        }
    } else {
        result = strm_pkt_parse::invalid;
    }

    if (result == strm_pkt_parse::valid) {
        // Old-tag packets never carry an item block; anything after the name
        // is not read.
        if (in.empty() || (old_tags_ && !is_tds()))
            version_ = 0;
        else
            result = parse_items(in);
    }
    if (result != strm_pkt_parse::valid) {
        // A packet made to take any kind stays open for the next one.
        if (kind_before == KIND_UNSET) {
            kind_ = KIND_UNSET;
            old_tags_ = old_tags_before;
        }
        present_ = 0;
    }
    return result;
}
