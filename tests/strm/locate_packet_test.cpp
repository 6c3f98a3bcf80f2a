// Server-location packets: every form built and checked byte for byte against
// packets written out here from the wire layout, parsed back, cut at every
// length and damaged at every byte in heap blocks of exactly the packet's size,
// parsed while allocations fail, and sent over UDP on loopback (to 127.0.0.1
// and by broadcast to 127.255.255.255) to a responder that answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "strm/strm_locate_packet.h"
#include "tests/support/test_alloc_hook.h"
#include "utils/ut_alloc.h"

namespace {

using pkt = c_strm_broadcast_pkt;
using Parse = strm_pkt_parse;

// Packet bytes written from the layout, independently of the code under test.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& text(const std::string& s) {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    // A text with its closing NUL, which counts towards an item's length: "abc" takes 4 bytes.
    Bytes& cstr(const std::string& s) { return text(s).u8(0); }
    // Keeps only the low 8 bits, which lets the wider writers below pass shifted values without
    // masking them. It also means an item longer than 255 bytes would get a wrong length byte.
    Bytes& u8(int x) {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    // High byte first: port 2638 is 0x0A4E and is written as 0A 4E.
    Bytes& be16(int x) { return u8(x >> 8).u8(x); }
    Bytes& be32(uint32_t x) { return be16(x >> 16).be16(x & 0xFFFF); }
    Bytes& be64(uint64_t x) { return be32(static_cast<uint32_t>(x >> 32)).be32(static_cast<uint32_t>(x)); }
    Bytes& raw(const Bytes& b) {
        v.insert(v.end(), b.v.begin(), b.v.end());
        return *this;
    }
    // One item: id, data length, data.
    Bytes& item(int id, const Bytes& data) { return u8(id).u8(static_cast<int>(data.v.size())).raw(data); }
    // The first number is the header's length without its own two bytes: version and count make 4.
    // The whole block header therefore takes 6 bytes before the first item.
    Bytes& block(int version, int count) { return be16(4).be16(version).be16(count); }
    // The 32-byte TDS head.
    Bytes& tds_head(int total, uint32_t value, int direction) {
        // The first 8 bytes (27, 0, the packet's total length, four zeros) are the part a stream
        // reader takes off beforehand. The marker with its length byte takes 19, the value 4 and
        // the direction 1, which makes 32 together.
        return u8(27).u8(0).be16(total).be32(0).u8(18).text("CONNECTIONLESS_TDS").be32(value).u8(direction);
    }
};

Bytes B() { return Bytes(); }
// The data of item 4 as a new packet carries it: eight zero bytes.
Bytes zeros8() { return B().be64(0); }

// One bit for each item id, in the form present_items() returns. M({0, 1, 3, 4}) is 1 + 2 + 8 + 16
// = 27.
constexpr uint32_t M(std::initializer_list<int> ids) {
    uint32_t m = 0;
    for (int id : ids) m |= 1u << id;
    return m;
}
// The items a new request holds before a setter is called. An address (2) or an item-8 text adds
// its own bit to these.
constexpr uint32_t k_new_items = M({0, 1, 3, 4});

// Bytes in a heap block of exactly their size.
class ExactBlock {
public:
    // The copy ends where its heap block ends, so a memory checker can see a read of even one byte
    // too many. Size 0 still allocates one byte, which gives the parser a real pointer for an
    // empty packet.
    ExactBlock(const uint8_t* bytes, size_t size) : size_(size) {
        data_ = static_cast<uint8_t*>(malloc(size ? size : 1));
        if (size) memcpy(data_, bytes, size);
    }
    explicit ExactBlock(const std::vector<uint8_t>& bytes) : ExactBlock(bytes.data(), bytes.size()) {}
    ~ExactBlock() { free(data_); }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_;
    size_t size_;
};

// The block is freed on return, yet the tests read names and addresses from the packet afterwards.
// The parser must therefore keep its own copies and no pointers into its input. A from_stream of 1
// means the first 8 bytes of a TDS head are already gone.
Parse parse_exact(pkt& p, const std::vector<uint8_t>& bytes, int from_stream = 0) {
    ExactBlock block(bytes);
    return p.parse(block.data(), block.size(), from_stream);
}

// Lets a null text be compared and printed, and keeps it distinct from an empty one.
std::string text_or_none(const char* s) { return s ? std::string(s) : std::string("<none>"); }

// What a parse of a packet must find.
struct Fields {
    int32_t kind;
    // 1 for the 14-byte _QV60SPX tags, 0 for the 9-byte STRMB tags and for TDS packets.
    int32_t old_tags;
    const char* name;
    const char* address;
    const char* text8;
    uint16_t port;
    // The version stated in the item block, or 0 when the packet has no block, as with old tags.
    uint16_t version;
    uint32_t mask;
    uint32_t tds_value;
};

void expect_fields(const pkt& p, const Fields& f) {
    EXPECT_EQ(p.kind(), f.kind);
    EXPECT_EQ(p.old_tags(), f.old_tags);
    EXPECT_EQ(text_or_none(p.server_name()), text_or_none(f.name));
    EXPECT_EQ(text_or_none(p.address_text()), text_or_none(f.address));
    EXPECT_EQ(text_or_none(p.item8_text()), text_or_none(f.text8));
    EXPECT_EQ(p.port(), f.port);
    EXPECT_EQ(p.version(), f.version);
    EXPECT_EQ(p.present_items(), f.mask);
    EXPECT_EQ(p.tds_value(), f.tds_value);
}

// ---- every form, byte for byte ---------------------------------------------

struct FormCase {
    const char* name;
    // A factory rather than a finished packet, so each test builds its own and none sees bytes
    // another has already encoded.
    std::function<std::unique_ptr<pkt>()> make;
    std::vector<uint8_t> wire;
    Fields parsed;                 // parsing the wire as any kind
    std::set<size_t> valid_cuts;   // shorter lengths that still parse
};

// Takes ownership of the created packet. It reports a null with EXPECT because ASSERT cannot be
// used in a function that returns a value; the building test checks for null again.
std::unique_ptr<pkt> request(int32_t kind, const char* name, int32_t old_tags) {
    std::unique_ptr<pkt> p(pkt::create(kind, name, old_tags));
    EXPECT_TRUE(p);
    return p;
}

// The request is destroyed when this call is over, while the response is encoded later, so the
// response must not refer back to it. Without an address only the port is set, and the packet then
// carries no item 2.
std::unique_ptr<pkt> answer(std::unique_ptr<pkt> req, const char* name, const char* address, uint16_t port) {
    auto p = std::make_unique<pkt>(pkt::response_to, *req);
    EXPECT_TRUE(p->set_server_name(name));
    if (address) {
        EXPECT_TRUE(p->set_address(address, port));
    } else if (port) {
        p->set_port(port);
    }
    return p;
}

// The name is sent twice in a new-tag packet, after the tag and in item 0. The block takes 6 + 6 +
// 4 + 3 + 10 = 29 bytes; with the 9-byte tag and the 4-byte name the request has 42. These
// constants must stay above k_forms, which copies them when it is initialised.
const Bytes k_items_abc_request = B().block(1, 4).item(0, B().cstr("abc")).item(1, B().be16(0))
                                      .item(3, B().u8(1)).item(4, zeros8());
// A TDS request has no name field before the block and leaves item 0 empty: 6 + 2 + 4 + 3 + 10 =
// 25 bytes, or 57 with the head.
const Bytes k_items_tds_request = B().block(4, 4).item(0, B()).item(1, B().be16(0)).item(3, B().u8(1))
                                      .item(4, zeros8());

// The valid cuts are those that end exactly after a field. For "abc" with new tags these are 9,
// the bare tag, and 13, the tag and the name with its NUL. TDS forms have none, because the head
// states the full length and a shorter datagram contradicts it.
const FormCase k_forms[] = {
    {"request, new tags (42 bytes)", [] { return request(pkt::KIND_REQUEST, "abc", 0); },
     B().text("STRMBROAD").cstr("abc").raw(k_items_abc_request).v,
     {pkt::KIND_REQUEST, 0, "abc", nullptr, nullptr, 0, 1, k_new_items, 0},
     {9, 13}},
    {"request, old tags", [] { return request(pkt::KIND_REQUEST, "abc", 1); },
     B().text("_QV60SPXBROAD_").cstr("abc").v,
     {pkt::KIND_REQUEST, 1, "abc", nullptr, nullptr, 0, 0, 0, 0},
     {14}},
    {"request without a name, new tags", [] { return request(pkt::KIND_REQUEST, nullptr, 0); },
     B().text("STRMBROAD").u8(0).block(1, 4).item(0, B()).item(1, B().be16(0)).item(3, B().u8(1))
         .item(4, zeros8()).v,
     {pkt::KIND_REQUEST, 0, nullptr, nullptr, nullptr, 0, 1, k_new_items, 0},
     {9, 10}},
    {"TDS request without a name (57 bytes)", [] { return request(pkt::KIND_TDS_REQUEST, nullptr, 0); },
     B().tds_head(57, 0, 0).raw(k_items_tds_request).v,
     {pkt::KIND_TDS_REQUEST, 0, nullptr, nullptr, nullptr, 0, 4, k_new_items, 0},
     {}},
    {"TDS listing request (value 1)",
     [] {
         auto p = request(pkt::KIND_TDS_REQUEST, nullptr, 0);
         // The value is stored in the head only, so the items and the total length stay those of
         // the plain TDS request.
         p->set_tds_value(1);
         return p;
     },
     B().tds_head(57, 1, 0).raw(k_items_tds_request).v,
     {pkt::KIND_TDS_REQUEST, 0, nullptr, nullptr, nullptr, 0, 4, k_new_items, 1},
     {}},
    {"TDS verification request with item 8",
     [] {
         auto p = request(pkt::KIND_TDS_REQUEST, nullptr, 0);
         // A length of -1 takes the whole text. The item adds an id, a length byte and "srv" with
         // its NUL, so the packet grows from 57 to 63 bytes and the item count from 4 to 5.
         EXPECT_TRUE(p->set_item8_text("srv", -1));
         return p;
     },
     B().tds_head(63, 0, 0).block(4, 5).item(0, B()).item(1, B().be16(0)).item(3, B().u8(1))
         .item(4, zeros8()).item(8, B().cstr("srv")).v,
     {pkt::KIND_TDS_REQUEST, 0, nullptr, nullptr, "srv", 0, 4, k_new_items | M({8}), 0},
     {}},
    {"response, new tags, with address",
     [] { return answer(request(pkt::KIND_REQUEST, "abc", 0), "srv", "127.0.0.1", 2638); },
     B().text("STRMBRESP").cstr("srv").block(4, 5).item(0, B().cstr("srv")).item(1, B().be16(2638))
         .item(2, B().cstr("127.0.0.1")).item(3, B().u8(1)).item(4, zeros8()).v,
     {pkt::KIND_RESPONSE, 0, "srv", "127.0.0.1", nullptr, 2638, 4, k_new_items | M({2}), 0},
     {9, 13}},
    {"response, old tags", [] { return answer(request(pkt::KIND_REQUEST, "abc", 1), "srv", nullptr, 0); },
     B().text("_QV60SPXBRESP_").cstr("srv").v,
     {pkt::KIND_RESPONSE, 1, "srv", nullptr, nullptr, 0, 0, 0, 0},
     {14}},
    {"TDS response", [] { return answer(request(pkt::KIND_TDS_REQUEST, nullptr, 0), "srv", nullptr, 2638); },
     B().tds_head(61, 1, 1).block(4, 4).item(0, B().cstr("srv")).item(1, B().be16(2638)).item(3, B().u8(1))
         .item(4, zeros8()).v,
     {pkt::KIND_TDS_RESPONSE, 0, "srv", nullptr, nullptr, 2638, 4, k_new_items, 1},
     {}},
};

// GoogleTest finds this function through the type of its argument and prints the case's name in
// place of a dump of the object's bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class Forms : public ::testing::TestWithParam<FormCase> {};

// Compares the encoder with bytes it had no part in writing, so an error made alike in encoder and
// parser cannot hide. The length is asserted before the contents are compared.
TEST_P(Forms, BuildsTheExactBytes) {
    const FormCase& c = GetParam();
    auto p = c.make();
    ASSERT_TRUE(p);
    const uint8_t* bytes = p->encoded();
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(p->encoded_length(), c.wire.size());
    EXPECT_EQ(p->total_length(), c.wire.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + p->encoded_length()), c.wire);
    EXPECT_EQ(p->encoded(), bytes);  // built once
}

// A packet object made with KIND_UNSET finds the kind from the bytes, while one made with a kind
// accepts only matching tags. Both must arrive at the same fields.
TEST_P(Forms, ParsesBackAsAnyKindAndAsItsOwn) {
    const FormCase& c = GetParam();
    pkt any(pkt::KIND_UNSET, 0);
    ASSERT_EQ(parse_exact(any, c.wire), Parse::valid);
    expect_fields(any, c.parsed);

    pkt own(c.parsed.kind, c.parsed.old_tags);
    ASSERT_EQ(parse_exact(own, c.wire), Parse::valid);
    expect_fields(own, c.parsed);

    if (any.is_tds()) {
        // Over a stream the reader has taken the first 8 bytes already.
        std::vector<uint8_t> body(c.wire.begin() + 8, c.wire.end());
        // The body starts at the marker's length byte, as the type and total length went with the
        // first 8 bytes. No length is left to check, so the size passed in is the only bound.
        pkt streamed(pkt::KIND_UNSET, 0);
        ASSERT_EQ(parse_exact(streamed, body, 1), Parse::valid);
        expect_fields(streamed, c.parsed);
        // A datagram's length must be the one its head states; a stream's
        // body is never taken for a datagram.
        pkt datagram(pkt::KIND_UNSET, 0);
        EXPECT_EQ(parse_exact(datagram, body, 0), Parse::invalid);
    }
}

// The full length is left out of the loop, as the test above covers it. Each shorter length gets
// its own heap block, so that a read into the part cut off shows up as a read past the block.
TEST_P(Forms, EveryCutIsInvalidExceptAtAFieldEnd) {
    const FormCase& c = GetParam();
    for (size_t n = 0; n < c.wire.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        pkt p(pkt::KIND_UNSET, 0);
        ExactBlock block(c.wire.data(), n);
        EXPECT_EQ(p.parse(block.data(), block.size(), 0), c.valid_cuts.count(n) ? Parse::valid : Parse::invalid);
    }
    if (c.parsed.kind == pkt::KIND_TDS_REQUEST || c.parsed.kind == pkt::KIND_TDS_RESPONSE) {
        // From a stream the head alone (without items) is a version-0 packet.
        for (size_t n = 8; n < c.wire.size(); ++n) {
            SCOPED_TRACE("stream cut at " + std::to_string(n));
            pkt p(pkt::KIND_UNSET, 0);
            // n still counts from the start of the datagram, so n - 8 bytes are passed. At n = 32
            // these are the 24 bytes of marker, value and direction, a complete head. As a
            // datagram the same cut fails, since its head states a greater length.
            ExactBlock block(c.wire.data() + 8, n - 8);
            EXPECT_EQ(p.parse(block.data(), block.size(), 1), n == pkt::TDS_HEAD ? Parse::valid : Parse::invalid);
        }
    }
}

// The result may be valid or invalid, because some damage only changes a character of a name or
// leaves the byte as it was. What must not happen is a read outside the block, or a third result
// such as no_memory.
TEST_P(Forms, NoDamageReadsPastThePacket) {
    const FormCase& c = GetParam();
    // The byte is set to 0, set to 0xFF, changed in its lowest bit or changed in its highest. On a
    // length or count this gives none, the greatest, one more or less, and a jump of 128.
    const std::function<uint8_t(uint8_t)> damages[] = {
        [](uint8_t) { return uint8_t{0}; },      [](uint8_t) { return uint8_t{0xFF}; },
        [](uint8_t b) { return uint8_t(b ^ 1); }, [](uint8_t b) { return uint8_t(b + 0x80); },
    };
    // The stream setup gets the whole packet, not a body with its first 8 bytes removed, so the
    // parser also meets input that does not fit the mode it was told.
    const struct {
        int32_t kind;
        int32_t old_tags;
        int from_stream;
    } setups[] = {{pkt::KIND_UNSET, 0, 0}, {pkt::KIND_UNSET, 0, 1}, {c.parsed.kind, c.parsed.old_tags, 0}};
    for (size_t at = 0; at < c.wire.size(); ++at) {
        for (const auto& damage : damages) {
            std::vector<uint8_t> bad = c.wire;
            bad[at] = damage(bad[at]);
            for (const auto& s : setups) {
                pkt p(s.kind, s.old_tags);
                Parse r = parse_exact(p, bad, s.from_stream);
                ASSERT_TRUE(r == Parse::valid || r == Parse::invalid) << "byte " << at;
                if (r == Parse::valid) {
                    // A damaged packet that is accepted must leave fields the encoder can handle,
                    // whatever the values have become.
                    ASSERT_NE(p.encoded(), nullptr) << "byte " << at;  // what parses builds again
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LocatePacket, Forms, ::testing::ValuesIn(k_forms),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique within the suite. "old tags" becomes
                             // old_tags, so two names that differ only in punctuation would
                             // collide. The cast keeps isalnum away from negative characters.
                             std::string s;
                             for (const char* p = info.param.name; *p; ++p)
                                 s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

// ---- parsing: received packets --------------------------------------------

struct ParseCase {
    const char* name;
    int32_t kind;  // the kind expected in advance
    int32_t old_tags;
    // 1 when the bytes start at the TDS marker, with the 8-byte stream header already removed.
    int from_stream;
    std::vector<uint8_t> wire;
    Parse result;
};

// One character more than an item text may hold; substr(1) gives the longest that fits. It must be
// defined before k_parses, which uses it during initialisation.
const std::string k_long_name(255, 'n');

// How the item count is used depends on version and kind. A tagged version-1 response stops after
// two items, so the stray byte 4 at its end is never reached. The TDS one reads on and finds item
// 3 claiming 5 bytes where none are left. Bytes after the last item are damage in version 4 but
// are allowed in version 5.
const ParseCase k_parses[] = {
    // Items the client does not know are skipped and never reported.
    {"items 6, 7 and 9 are skipped", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(4, 3).item(6, B().u8(1)).item(7, B()).item(9, B().be32(7)).v,
     Parse::valid},
    {"a version-1 response stops after 2 items", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(1, 5).item(0, B().cstr("srv")).item(1, B().be16(2638))
         .item(3, B().u8(1)).u8(4).v,
     Parse::valid},
    {"a version-1 TDS response reads all its items", pkt::KIND_TDS_RESPONSE, 0, 0,
     B().tds_head(32 + 6 + 6 + 4 + 2, 0, 1).block(1, 5).item(0, B().cstr("srv")).item(1, B().be16(2638))
         .u8(3).u8(5).v,
     Parse::invalid},
    {"trailing bytes after version 4", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(4, 1).item(3, B().u8(1)).u8(0xAA).v, Parse::invalid},
    {"trailing bytes after version 5", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(5, 1).item(3, B().u8(1)).u8(0xAA).v, Parse::valid},
    {"a longer item header is skipped", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").be16(6).be16(4).be16(1).be16(0xFFFF).item(3, B().u8(1)).v, Parse::valid},
    {"STRMBRES and not P", pkt::KIND_UNSET, 0, 0, B().text("STRMBRESX").cstr("srv").v, Parse::invalid},
    {"a request where a response is expected", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBROAD").cstr("srv").v, Parse::invalid},
    {"old tags where new ones are expected", pkt::KIND_RESPONSE, 0, 0,
     B().text("_QV60SPXBRESP_").cstr("srv").v, Parse::invalid},
    {"new tags where old ones are expected", pkt::KIND_RESPONSE, 1, 0,
     B().text("STRMBRESP").cstr("srv").v, Parse::invalid},
    {"a tagged packet where a TDS one is expected", pkt::KIND_TDS_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").v, Parse::invalid},
    {"an old-tag packet's tail is not read", pkt::KIND_RESPONSE, 1, 0,
     B().text("_QV60SPXBRESP_").cstr("srv").u8(0xFF).u8(0xFF).v, Parse::valid},
    // Only item texts are held to 254 characters, not the name before them.
    {"a name of 254 characters", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr(k_long_name.substr(1)).v, Parse::valid},
    {"a name of 255 characters", pkt::KIND_RESPONSE, 0, 0, B().text("STRMBRESP").cstr(k_long_name).v,
     Parse::valid},
    {"an item-0 text of 255 characters", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("").block(4, 1).u8(0).u8(255).text(k_long_name).v, Parse::invalid},
    // Names and texts end inside the packet.
    {"an old-tag name without its NUL", pkt::KIND_UNSET, 0, 0, B().text("_QV60SPXBRESP_").text("srv").v,
     Parse::invalid},
    {"a new-tag name without its NUL", pkt::KIND_UNSET, 0, 0, B().text("STRMBROAD").text("abc").v,
     Parse::invalid},
    {"an item text without its NUL", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(4, 1).item(0, B().text("srv")).v, Parse::invalid},
    {"an address item without its NUL", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(4, 1).item(2, B().text("127.0.0.1")).v, Parse::invalid},
    {"an item-8 text without its NUL, last in a TDS packet", pkt::KIND_TDS_RESPONSE, 0, 1,
     B().u8(18).text("CONNECTIONLESS_TDS").be32(1).u8(1).block(4, 1).item(8, B().text("x")).v, Parse::invalid},
    {"an item running past the end", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(4, 1).u8(0).u8(10).cstr("srv").v, Parse::invalid},
    {"an item header cut in two", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(4, 1).u8(0).v, Parse::invalid},
    {"fewer items than counted", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").block(4, 2).item(3, B().u8(1)).v, Parse::invalid},
    {"a header length beyond the packet", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").be16(100).be16(4).be16(0).v, Parse::invalid},
    {"an item block shorter than its header", pkt::KIND_RESPONSE, 0, 0,
     B().text("STRMBRESP").cstr("srv").be16(4).be16(4).u8(0).v, Parse::invalid},
    // TDS heads.
    {"a TDS direction other than 0 and 1", pkt::KIND_UNSET, 0, 0, B().tds_head(32, 0, 2).v, Parse::invalid},
    {"a TDS length that is not the datagram's", pkt::KIND_UNSET, 0, 0, B().tds_head(33, 0, 1).v,
     Parse::invalid},
    {"a TDS marker of another length", pkt::KIND_TDS_RESPONSE, 0, 1,
     B().u8(17).text("CONNECTIONLESS_TD").be32(0).u8(1).v, Parse::invalid},
    {"a misspelt TDS marker", pkt::KIND_TDS_RESPONSE, 0, 1,
     B().u8(18).text("CONNECTIONLESS_TDX").be32(0).u8(1).v, Parse::invalid},
    {"a TDS head without its direction", pkt::KIND_TDS_RESPONSE, 0, 1,
     B().u8(18).text("CONNECTIONLESS_TDS").be32(0).v, Parse::invalid},
    {"a TDS datagram shorter than its stream header", pkt::KIND_TDS_RESPONSE, 0, 0, B().u8(27).u8(0).be16(4).v,
     Parse::invalid},
    // Any kind is taken only when the marker is followed by a 0 byte (the
    // TDS value's top byte); a TDS response expected in advance is not.
    {"a TDS value with its top byte set, any kind", pkt::KIND_UNSET, 0, 0, B().tds_head(32, 0x01000000, 1).v,
     Parse::invalid},
    {"a TDS value with its top byte set, TDS expected", pkt::KIND_TDS_RESPONSE, 0, 0,
     B().tds_head(32, 0x01000000, 1).v, Parse::valid},
    {"nothing", pkt::KIND_UNSET, 0, 0, {}, Parse::invalid},
    {"nothing, as a TDS body", pkt::KIND_TDS_RESPONSE, 0, 1, {}, Parse::invalid},
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class Parses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parses, GiveTheirResult) {
    const ParseCase& c = GetParam();
    pkt p(c.kind, c.old_tags);
    EXPECT_EQ(parse_exact(p, c.wire, c.from_stream), c.result);
    if (c.result == Parse::invalid) {
        // A refused packet must not leave some of its items behind, even where several were read
        // before the damage was met.
        EXPECT_EQ(p.present_items(), 0u);
    } else {
        // Items 6, 7 and 9 are passed over by their length byte and must not appear in the mask,
        // even in a packet that carried them.
        EXPECT_EQ(p.present_items() & M({6, 7, 9}), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(LocatePacket, Parses, ::testing::ValuesIn(k_parses),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             std::string s;
                             for (const char* p = info.param.name; *p; ++p)
                                 s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

// Tries each fixed-width item at lengths on both sides of its width. The item's length byte always
// matches the data here, so a refusal comes from the width and not from data running out.
TEST(LocatePacket, FixedWidthItemsMustHaveTheirWidth) {
    struct Case {
        int id;
        int width;
    };
    for (Case c : {Case{1, 2}, Case{3, 1}, Case{4, 8}, Case{5, 2}}) {
        // 10 goes beyond the widest item, the 8 bytes of item 4, so each item is tried both too
        // short and too long.
        for (int n = 0; n <= 10; ++n) {
            SCOPED_TRACE("item " + std::to_string(c.id) + " of " + std::to_string(n) + " bytes");
            Bytes data;
            for (int i = 0; i < n; ++i) data.u8(0x10 + i);
            auto wire = B().text("STRMBRESP").cstr("srv").block(4, 1).item(c.id, data).v;
            pkt p(pkt::KIND_RESPONSE, 0);
            // Length 0 leaves the field cleared; any other width is damage.
            Parse expected = n == 0 || n == c.width ? Parse::valid : Parse::invalid;
            ASSERT_EQ(parse_exact(p, wire), expected);
            if (n == 0) {
                // An item of length 0 is still recorded as present. One sum checks that all four
                // number fields are 0.
                EXPECT_TRUE(p.has_item(c.id));
                EXPECT_EQ(p.port() + p.item3() + p.item4() + p.item5(), 0u);
            }
        }
    }
}

TEST(LocatePacket, ItemValuesAreBigEndianAndKeptAsGiven) {
    // The name after the tag is left empty, so the "srv" read below can only come from item 0.
    // Each number has distinct bytes, which would expose a wrong byte order.
    auto wire = B().text("STRMBRESP").cstr("").block(4, 6).item(0, B().cstr("srv")).item(1, B().be16(0x1234))
                    .item(2, B().cstr("10.0.0.7")).item(3, B().u8(0xC3)).item(4, B().be32(0x01020304).be32(0x05060708))
                    .item(5, B().be16(0xABCD)).v;
    pkt p(pkt::KIND_UNSET, 0);
    ASSERT_EQ(parse_exact(p, wire), Parse::valid);
    EXPECT_STREQ(p.server_name(), "srv");
    EXPECT_STREQ(p.address_text(), "10.0.0.7");
    EXPECT_EQ(p.port(), 0x1234);
    EXPECT_EQ(p.item3(), 0xC3u);
    EXPECT_EQ(p.item4(), 0x0102030405060708ull);
    EXPECT_EQ(p.item5(), 0xABCD);
    EXPECT_EQ(p.present_items(), M({0, 1, 2, 3, 4, 5}));

    // Written back unchanged (the port too, being a response's).
    const uint8_t* bytes = p.encoded();
    ASSERT_NE(bytes, nullptr);
    // This differs from the packet received in one place: the name after the tag was empty there
    // and is now "srv", because the encoder writes the current name in both places.
    auto expected = B().text("STRMBRESP").cstr("srv").block(4, 6).item(0, B().cstr("srv"))
                        .item(1, B().be16(0x1234)).item(2, B().cstr("10.0.0.7")).item(3, B().u8(0xC3))
                        .item(4, B().be64(0x0102030405060708ull)).item(5, B().be16(0xABCD)).v;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + p.encoded_length()), expected);
}

TEST(LocatePacket, TextItemsEndAtTheirFirstNulAndTheLastCopyWins) {
    // The second item 0 holds six bytes, "ab", NUL, "cd", NUL. The name ends at the first NUL, but
    // the parser must still skip all six bytes to find item 8.
    auto wire = B().text("STRMBRESP").cstr("fixed").block(4, 3).item(0, B().cstr("first"))
                    .item(0, B().cstr("ab").text("cd").u8(0)).item(8, B().cstr("")).v;
    pkt p(pkt::KIND_RESPONSE, 0);
    ASSERT_EQ(parse_exact(p, wire), Parse::valid);
    EXPECT_STREQ(p.server_name(), "ab");
    EXPECT_EQ(p.item8_text(), nullptr);  // an empty text is no text
    // Presence and text are separate facts: the item was in the packet, so its bit is set although
    // its text reads as null.
    EXPECT_TRUE(p.has_item(8));

    // An empty item 0 clears the name the tag part gave.
    wire = B().text("STRMBRESP").cstr("fixed").block(4, 1).item(0, B()).v;
    ASSERT_EQ(parse_exact(p, wire), Parse::valid);
    // The name after the tag is stored first and item 0 is applied after it, so an item 0 without
    // data takes "fixed" away again.
    EXPECT_EQ(p.server_name(), nullptr);
}

// Only item texts are held to what their length byte counts; the name
// before the item block runs to its NUL anywhere inside the packet.
TEST(LocatePacket, TheNameBeforeTheItemBlockIsBoundedOnlyByThePacket) {
    const std::string n255(255, 'n'), n1000(1000, 'm');
    struct Case {
        const char* what;
        int32_t kind;
        int32_t old_tags;
        std::vector<uint8_t> wire;
        Parse result;
        std::string name;
    } cases[] = {
        {"a response with a long name and a port", pkt::KIND_UNSET, 0,
         B().text("STRMBRESP").cstr(n1000).block(4, 1).item(1, B().be16(2638)).v, Parse::valid, n1000},
        {"a request with a 255-character name", pkt::KIND_REQUEST, 0,
         B().text("STRMBROAD").cstr(n255).block(1, 1).item(3, B().u8(1)).v, Parse::valid, n255},
        {"an old-tag response whose NUL ends the packet", pkt::KIND_UNSET, 0,
         B().text("_QV60SPXBRESP_").cstr(n1000).v, Parse::valid, n1000},
        {"item 0 still replaces it", pkt::KIND_RESPONSE, 0,
         B().text("STRMBRESP").cstr(n1000).block(4, 1).item(0, B().cstr("short")).v, Parse::valid, "short"},
        {"a name without its NUL", pkt::KIND_RESPONSE, 0, B().text("STRMBRESP").text(n1000).v, Parse::invalid,
         "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pkt p(c.kind, c.old_tags);
        ASSERT_EQ(parse_exact(p, c.wire), c.result);
        EXPECT_EQ(text_or_none(p.server_name()), c.name);
        if (c.result != Parse::valid) continue;
        // Built again, it reads back the same.
        const uint8_t* bytes = p.encoded();
        ASSERT_NE(bytes, nullptr);
        pkt back(p.kind(), p.old_tags());
        // A name of 255 characters or more does not fit an item with its NUL, so the rebuilt
        // packet can only carry it after the tag. That it reads back the same shows that the
        // encoder neither cuts nor drops it.
        ASSERT_EQ(parse_exact(back, std::vector<uint8_t>(bytes, bytes + p.encoded_length())), Parse::valid);
        EXPECT_EQ(text_or_none(back.server_name()), c.name);
        // Cut anywhere inside the name before the block, the packet loses
        // the name's NUL and is refused.
        const size_t tag = p.old_tags() ? 14 : 9;
        // The index of the NUL that ends the name: for 1000 characters after the 9-byte tag it is
        // 1009. The search starts behind the tag.
        const size_t nul = static_cast<size_t>(std::find(c.wire.begin() + tag, c.wire.end(), 0) - c.wire.begin());
        // Starts one past the tag, since a bare tag is a valid packet. A cut at nul itself keeps
        // every character but not the NUL, so it must fail too. Steps of 61 sample a long name
        // without parsing it a thousand times.
        for (size_t cut = tag + 1; cut <= nul; cut += 61) {
            pkt q(c.kind, c.old_tags);
            EXPECT_EQ(parse_exact(q, std::vector<uint8_t>(c.wire.begin(), c.wire.begin() + cut)), Parse::invalid)
                << cut;
        }
    }
    // A name that is sent travels in item 0 too: it is still held to 254.
    pkt answer(pkt::KIND_RESPONSE, 0);
    EXPECT_FALSE(answer.set_server_name(n255.c_str()));
}

TEST(LocatePacket, APacketParsedAgainKeepsNothingOfTheLastOne) {
    pkt p(pkt::KIND_TDS_RESPONSE, 0);
    // The total must match the bytes exactly: 32 for the head, 6 for the block header, 6 for the
    // name, 4 for the port and 12 for the address, 60 together.
    auto named = B().tds_head(32 + 6 + 6 + 4 + 12, 1, 1).block(4, 3).item(0, B().cstr("srv"))
                     .item(1, B().be16(2638)).item(2, B().cstr("127.0.0.1")).v;
    ASSERT_EQ(parse_exact(p, named), Parse::valid);
    EXPECT_STREQ(p.server_name(), "srv");
    EXPECT_STREQ(p.address_text(), "127.0.0.1");

    auto nameless = B().tds_head(32 + 6 + 3, 0, 1).block(4, 1).item(3, B().u8(1)).v;
    // The second packet has only item 3, so a name, address, port or TDS value still found now
    // would be left over from the first.
    ASSERT_EQ(parse_exact(p, nameless), Parse::valid);
    EXPECT_EQ(p.server_name(), nullptr);
    EXPECT_EQ(p.address_text(), nullptr);
    EXPECT_EQ(p.port(), 0);
    EXPECT_EQ(p.tds_value(), 0u);
    EXPECT_EQ(p.present_items(), M({3}));

    // A packet made to take any kind is not tied to the kind of a damaged one.
    pkt any(pkt::KIND_UNSET, 0);
    EXPECT_EQ(parse_exact(any, B().text("STRMBROAD").text("no end").v), Parse::invalid);
    // The tag was recognised before the missing NUL was met, yet the kind must be unset again.
    // Otherwise the next packet, a response with old tags, would be refused as the wrong kind.
    EXPECT_EQ(any.kind(), pkt::KIND_UNSET);
    ASSERT_EQ(parse_exact(any, B().text("_QV60SPXBRESP_").cstr("srv").v), Parse::valid);
    EXPECT_EQ(any.kind(), pkt::KIND_RESPONSE);
    EXPECT_EQ(any.old_tags(), 1);
}

TEST(LocatePacket, ATdsResponseIsToldFromARequestByItsDirection) {
    // The kind expected in advance does not override the direction byte;
    // callers check is_response.
    pkt p(pkt::KIND_TDS_RESPONSE, 0);
    // An expected kind of response still accepts direction 0, and the packet then reports itself
    // as a request. A bare 32-byte head is complete, with version 0 because it has no item block.
    ASSERT_EQ(parse_exact(p, B().tds_head(32, 0, 0).v), Parse::valid);
    EXPECT_TRUE(p.is_request());
    EXPECT_EQ(p.tds_direction(), 0);
    ASSERT_EQ(parse_exact(p, B().tds_head(32, 0, 1).v), Parse::valid);
    EXPECT_TRUE(p.is_response());
    EXPECT_EQ(p.version(), 0);
}

// ---- making -----------------------------------------------------------------

TEST(LocatePacket, NewPacketsAndResponses) {
    pkt request(pkt::KIND_REQUEST, 0);
    EXPECT_EQ(request.version(), 1);
    EXPECT_EQ(request.item3(), 1u);
    EXPECT_EQ(request.present_items(), k_new_items);
    EXPECT_EQ(pkt(pkt::KIND_TDS_REQUEST, 0).version(), 4);
    EXPECT_EQ(pkt(pkt::KIND_UNSET, 0).present_items(), 0u);
    // Without a kind the encoder cannot choose a tag or head, so callers must be ready for a null
    // here.
    EXPECT_EQ(pkt(pkt::KIND_UNSET, 0).encoded(), nullptr);  // no kind, no bytes

    pkt response(pkt::response_to, request);
    EXPECT_EQ(response.kind(), pkt::KIND_RESPONSE);
    EXPECT_EQ(response.version(), 4);  // a version-1 request holding item 3
    // The value 1 and direction 1 are set in every response made from a request here, though this
    // one is tagged and has no TDS head to carry them.
    EXPECT_EQ(response.tds_value(), 1u);
    EXPECT_EQ(response.tds_direction(), 1);
    EXPECT_EQ(response.port(), 0);
    EXPECT_EQ(response.server_name(), nullptr);

    // A parsed version-1 request without item 3 gets a version-1 answer.
    pkt parsed(pkt::KIND_UNSET, 0);
    ASSERT_EQ(parse_exact(parsed, B().text("STRMBROAD").cstr("a").block(1, 1).item(0, B().cstr("a")).v),
              Parse::valid);
    pkt old_answer(pkt::response_to, parsed);
    // The answer's version follows what the request showed: version 1 without item 3 stays at 1,
    // whereas the version-1 request above that held item 3 was answered with version 4.
    EXPECT_EQ(old_answer.version(), 1);
    EXPECT_EQ(old_answer.present_items(), M({0}));

    pkt tds(pkt::KIND_TDS_REQUEST, 0);
    EXPECT_EQ(pkt(pkt::response_to, tds).kind(), pkt::KIND_TDS_RESPONSE);
}

// An item's length is a single byte and counts the NUL, so 254 characters make 255 and fit, while
// 255 would need 256. The setters refuse the longer text whole and do not shorten it.
TEST(LocatePacket, TextsLongerThanAnItemCanHoldAreRefused) {
    std::string fits(254, 'x'), too_long(255, 'x');
    pkt p(pkt::KIND_RESPONSE, 0);
    ASSERT_TRUE(p.set_server_name("srv"));
    EXPECT_FALSE(p.set_server_name(too_long.c_str()));
    EXPECT_STREQ(p.server_name(), "srv");  // unchanged
    EXPECT_FALSE(p.set_address(too_long.c_str(), 1));
    EXPECT_FALSE(p.set_item8_text(too_long.c_str(), -1));
    EXPECT_EQ(pkt::create(pkt::KIND_REQUEST, too_long.c_str(), 0), nullptr);

    ASSERT_TRUE(p.set_server_name(fits.c_str()));
    // The limit applies to the characters taken and not to the source text, so 254 of the 255 are
    // accepted.
    ASSERT_TRUE(p.set_item8_text(too_long.c_str(), 254));  // as many as asked
    EXPECT_EQ(strlen(p.item8_text()), 254u);
    ASSERT_TRUE(p.set_address(fits.c_str(), 1));
    const uint8_t* bytes = p.encoded();
    ASSERT_NE(bytes, nullptr);
    pkt back(pkt::KIND_RESPONSE, 0);
    // All three texts are at their greatest length here, so each length byte is 255 and the parser
    // must read it as unsigned.
    ASSERT_EQ(back.parse(bytes, p.encoded_length(), 0), Parse::valid);
    EXPECT_EQ(back.server_name(), fits);
    EXPECT_EQ(back.address_text(), fits);
    EXPECT_EQ(std::string(back.item8_text()), fits);
}

TEST(LocatePacket, SettersTakeAsManyCharactersAsAskedAndRebuildTheBytes) {
    auto p = std::unique_ptr<pkt>(pkt::create(pkt::KIND_TDS_REQUEST, nullptr, 0));
    ASSERT_TRUE(p);
    size_t before = p->encoded_length();
    // The bytes are built before the setter runs, so the checks below fail if a change of text
    // leaves the earlier encoding in use.
    ASSERT_NE(p->encoded(), nullptr);
    ASSERT_TRUE(p->set_item8_text("server-two", 6));
    EXPECT_STREQ(p->item8_text(), "server");
    // An id byte, a length byte and "server" with its NUL: 2 + 7, which takes the packet from 57
    // to 66 bytes.
    EXPECT_EQ(p->encoded_length(), before + 2 + 7);
    ASSERT_NE(p->encoded(), nullptr);
    // Byte 3 is the low half of the big-endian total length. It is enough by itself while the
    // packet stays below 256 bytes.
    EXPECT_EQ(p->encoded()[3], before + 2 + 7);  // the head's length follows

    // A null text removes the item altogether and does not leave an empty one, so the length
    // returns to its first value.
    ASSERT_TRUE(p->set_item8_text(nullptr, -1));
    EXPECT_FALSE(p->has_item(8));
    EXPECT_EQ(p->encoded_length(), before);
}

// ---- allocation failures ------------------------------------------------------

// Fails exactly the nth call of the system allocator from now.
class FailNth {
public:
    // Only one of these can be in use at a time, since the count is shared by the whole class. The
    // table is static so that its address stays valid however long the allocator holds it.
    explicit FailNth(int n) {
        countdown_ = n;
        static const ut_sys_allocator sys = {fail_malloc, fail_realloc};
        ut_alloc_set_system(&sys);
    }
    ~FailNth() { ut_alloc_set_system(nullptr); }
    // True once the nth call has come. The count is 0 at that call and negative after it, and
    // calls made later succeed again.
    static bool failed() { return countdown_ <= 0; }

private:
    // With n = 2 the count goes 2, 1, 0: the second call fails. The third takes it to -1 and is
    // let through. Allocations and reallocations share the one count.
    static bool fail_now() { return --countdown_ == 0; }
    static void* fail_malloc(size_t size) { return fail_now() ? nullptr : malloc(size); }
    static void* fail_realloc(void* block, size_t size) { return fail_now() ? nullptr : realloc(block, size); }
    // Static because the allocator takes plain functions, which have no object to keep the count
    // in.
    static inline int countdown_ = 0;
};

TEST(LocatePacket, AFailedCopyIsReportedApartFromDamage) {
    auto wire = B().text("STRMBRESP").cstr("srv").block(4, 3).item(0, B().cstr("srv"))
                    .item(2, B().cstr("127.0.0.1")).item(8, B().cstr("eight")).v;
    testing_alloc::set_hook_result(0);
    int n = 1;
    // Moves the failure one allocation further on each round, until the parse ends before the nth
    // call is reached. This covers each allocation without the test knowing where they are made.
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        pkt p(pkt::KIND_RESPONSE, 0);
        Parse r;
        bool failed;
        {
            // The scope ends before the packet is parsed again, which puts the normal allocator
            // back. ExactBlock calls malloc directly, so its block is not counted; the packet
            // object is made before the counting starts.
            FailNth fail(n);
            r = parse_exact(p, wire);
            failed = FailNth::failed();
        }
        if (!failed) {
            EXPECT_EQ(r, Parse::valid);
            break;
        }
        // A caller must be able to tell a lack of memory from a bad packet, since the same bytes
        // may well parse later.
        EXPECT_EQ(r, Parse::no_memory);
        EXPECT_EQ(p.present_items(), 0u);
        // The object is still good for the next packet.
        ASSERT_EQ(parse_exact(p, wire), Parse::valid);
        EXPECT_STREQ(p.item8_text(), "eight");
    }
    // Four texts are copied, so at n = 5 the count only falls to 1, nothing fails and the loop
    // ends. Another allocation in the parser would change this number.
    EXPECT_EQ(n, 5);  // the name, item 0, the address and item 8 were each refused once
}

TEST(LocatePacket, EncodingUnderExhaustedMemoryGivesNullAndLaterSucceeds) {
    testing_alloc::set_hook_result(0);
    pkt p(pkt::KIND_REQUEST, 0);
    {
        FailNth fail(1);
        EXPECT_EQ(p.encoded(), nullptr);
    }
    // The failure must not be remembered: the next call tries again and builds the bytes.
    EXPECT_NE(p.encoded(), nullptr);
    {
        FailNth fail(1);
        EXPECT_EQ(pkt::create(pkt::KIND_REQUEST, "abc", 0), nullptr);
    }
    {
        FailNth fail(2);  // the object is made, its name is not
        EXPECT_EQ(pkt::create(pkt::KIND_REQUEST, "abc", 0), nullptr);
    }
}

// ---- over UDP on loopback ---------------------------------------------------

class UdpSocket {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads back which.
    // Tests running side by side then do not compete for a fixed port. Failures are kept in bound_
    // for the test to check.
    explicit UdpSocket(in_addr_t bind_address) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = bind_address;
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        if (bound_ && getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
    }
    ~UdpSocket() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }

    // One datagram within the time, with its sender; empty on time-out.
    std::vector<uint8_t> receive(int timeout_ms, sockaddr_in* from) {
        pollfd pfd = {fd_, POLLIN, 0};
        // A time-out gives 0 and an error -1; both return an empty result, which callers treat as
        // a failure.
        if (poll(&pfd, 1, timeout_ms) != 1) return {};
        // A datagram longer than 1024 bytes is cut to the buffer and the rest is lost, which the
        // long-name test below relies on.
        std::vector<uint8_t> buffer(1024);
        socklen_t len = sizeof *from;
        ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(from), &len);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

sockaddr_in address_of(const char* dotted, uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // inet_addr already returns network byte order, so only the port is converted.
    a.sin_addr.s_addr = inet_addr(dotted);
    return a;
}

// The responder's side: answer a request with this server's name and address.
bool answer_one(UdpSocket& responder, const char* server, uint16_t server_port) {
    sockaddr_in from = {};
    auto datagram = responder.receive(2000, &from);
    if (datagram.empty()) return false;
    // No kind is set in advance, so one responder serves both tagged and TDS requests. The
    // direction is checked separately, because a valid packet may also be a response.
    pkt req(pkt::KIND_UNSET, 0);
    if (parse_exact(req, datagram) != Parse::valid || !req.is_request()) return false;
    pkt resp(pkt::response_to, req);
    if (!resp.set_server_name(server) || !resp.set_address("127.0.0.1", server_port)) return false;
    const uint8_t* bytes = resp.encoded();
    // The reply goes to the sender's address as received, which carries the port the system chose
    // for the client. A partly sent datagram counts as a failure.
    return bytes && sendto(responder.fd(), bytes, resp.encoded_length(), 0, reinterpret_cast<sockaddr*>(&from),
                           sizeof from) == static_cast<ssize_t>(resp.encoded_length());
}

TEST(LocatePacketUdp, RequestsToTheHostAndByBroadcastAreAnswered) {
    UdpSocket responder(htonl(INADDR_ANY));
    UdpSocket client(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(responder.bound());
    ASSERT_TRUE(client.bound());
    int on = 1;
    ASSERT_EQ(setsockopt(client.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);

    struct Case {
        const char* to;
        int32_t kind;
    };
    for (Case c : {Case{"127.0.0.1", pkt::KIND_REQUEST}, Case{"127.255.255.255", pkt::KIND_REQUEST},
                   Case{"127.0.0.1", pkt::KIND_TDS_REQUEST}, Case{"127.255.255.255", pkt::KIND_TDS_REQUEST}}) {
        SCOPED_TRACE(std::string(c.to) + (c.kind == pkt::KIND_REQUEST ? " tagged" : " TDS"));
        // A tagged request names the server in its name field. A TDS request leaves that empty and
        // carries the name as item 8, set below.
        std::unique_ptr<pkt> req(pkt::create(c.kind, c.kind == pkt::KIND_REQUEST ? "zrvsrv" : nullptr, 0));
        ASSERT_TRUE(req);
        if (c.kind == pkt::KIND_TDS_REQUEST) {
            ASSERT_TRUE(req->set_item8_text("zrvsrv", -1));
        }
        sockaddr_in to = address_of(c.to, responder.port());
        ASSERT_EQ(sendto(client.fd(), req->encoded(), req->encoded_length(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to),
                  static_cast<ssize_t>(req->encoded_length()))
            << strerror(errno);

        // No second thread is needed: the request waits in the responder's socket until it is read
        // here, and the reply waits in the client's in the same way.
        ASSERT_TRUE(answer_one(responder, "zrvsrv", 2638));

        sockaddr_in from = {};
        auto datagram = client.receive(2000, &from);
        ASSERT_FALSE(datagram.empty());
        EXPECT_EQ(ntohs(from.sin_port), responder.port());
        pkt resp(c.kind == pkt::KIND_REQUEST ? pkt::KIND_RESPONSE : pkt::KIND_TDS_RESPONSE, 0);
        ASSERT_EQ(parse_exact(resp, datagram), Parse::valid);
        // Needed for TDS, where a request would also have parsed as valid with a response
        // expected.
        EXPECT_TRUE(resp.is_response());
        EXPECT_STREQ(resp.server_name(), "zrvsrv");
        EXPECT_STREQ(resp.address_text(), "127.0.0.1");
        EXPECT_EQ(resp.port(), 2638);
    }
}

// The receive buffer bounds a name as much as the packet does: a datagram
// cut to the buffer loses its name's NUL and is refused, never read past.
TEST(LocatePacketUdp, ALongNameArrivesWholeWithinTheReceiveBuffer) {
    UdpSocket server(htonl(INADDR_LOOPBACK));
    UdpSocket client(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(server.bound());
    ASSERT_TRUE(client.bound());
    const sockaddr_in to = address_of("127.0.0.1", client.port());
    // The tag, the NUL, the block header and the port item add 20 bytes to the name. The packets
    // are therefore 920 bytes, which fits the 1024-byte buffer, and 1120, which does not.
    for (size_t length : {size_t{900}, size_t{1100}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'w');
        auto wire = B().text("STRMBRESP").cstr(name).block(4, 1).item(1, B().be16(2638)).v;
        ASSERT_EQ(sendto(server.fd(), wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(wire.size()));
        sockaddr_in from = {};
        auto datagram = client.receive(2000, &from);  // a 1024-byte buffer
        ASSERT_FALSE(datagram.empty());
        pkt p(pkt::KIND_RESPONSE, 0);
        if (wire.size() <= 1024) {
            ASSERT_EQ(parse_exact(p, datagram), Parse::valid);
            EXPECT_EQ(text_or_none(p.server_name()), name);
            EXPECT_EQ(p.port(), 2638);
        } else {
            // What arrives is the 9-byte tag and 1015 characters of the name. The NUL was in the
            // part cut off, so the parse must fail and leave no name.
            EXPECT_EQ(datagram.size(), 1024u);
            EXPECT_EQ(parse_exact(p, datagram), Parse::invalid);
            EXPECT_EQ(p.server_name(), nullptr);
        }
    }
}

// The counterpart of the test that sets SO_BROADCAST: without the flag the system refuses the send
// itself with EACCES, so no listener is needed on the port.
TEST(LocatePacketUdp, ABroadcastNeedsTheSocketFlag) {
    UdpSocket client(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(client.bound());
    pkt req(pkt::KIND_REQUEST, 0);
    sockaddr_in to = address_of("127.255.255.255", 2638);
    // Cleared first, so the value checked afterwards comes from this send and not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(sendto(client.fd(), req.encoded(), req.encoded_length(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              -1);
    EXPECT_EQ(errno, EACCES);
}

}  // namespace
