// The stand-in server's decoders and encoders on their own, on the edge
// cases of the formats: location packets, item framing, packet cutting, the
// app-connect reply, and the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_appconnect.h"
#include "outside/engine/engine_items.h"
#include "outside/engine/engine_location.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_packet.h"
#include "tests/support/test_alloc_hook.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Uses EXPECT_TRUE because an ASSERT macro needs a function that returns void. After a failed
// write the failure is on record, and the caller still gets whatever bytes the buffer holds.
Bytes write(const a_engine_location& p) {
    c_engine_buf out;
    EXPECT_TRUE(engine_location_write(p, &out));
    return Bytes(out.data(), out.data() + out.size());
}

// With from_stream set, the parser takes b as starting after the 8 header bytes. By default b must
// be the whole packet.
bool parse(const Bytes& b, a_engine_location* out, bool from_stream = false) {
    return engine_location_parse(b.data(), b.size(), from_stream, out);
}

// Bit n of the mask stands for the item with id n, so this request carries items 0, 1, 3 and 4,
// without the address item 2. The name is copied unchecked and has to fit p.name together with its
// NUL.
a_engine_location request(const char* name, int kind, uint16_t version) {
    a_engine_location p;
    p.kind = kind;
    p.version = version;
    p.mask = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 4;
    p.item3 = 1;
    strcpy(p.name, name);
    return p;
}

// A response item block by hand: header length 4, version, count, items.
Bytes response_with_items(uint16_t version, const std::vector<Bytes>& items, const Bytes& tail = {}) {
    // After the tag come the name "x" with its NUL, then three two-byte numbers, high byte first:
    // header length 4, version and count. Only the low byte of the version and count is filled in,
    // so both must stay below 256.
    Bytes b{'S', 'T', 'R', 'M', 'B', 'R', 'E', 'S', 'P', 'x', 0, 0, 4, 0, (uint8_t)version, 0,
            (uint8_t)items.size()};
    for (const Bytes& i : items) b.insert(b.end(), i.begin(), i.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

}  // namespace

TEST(LocationFormat, SizesOfTheTwoForms) {
    const Bytes tagged = write(request("abc", kLocRequest, 1));
    ASSERT_EQ(tagged.size(), 42u);
    const Bytes expected_head{'S', 'T', 'R', 'M', 'B', 'R', 'O', 'A', 'D', 'a', 'b', 'c', 0,
                              0, 4, 0, 1, 0, 4};
    // The 19 bytes are the tag (9), "abc" with its NUL (4), then header length, version and item
    // count (2 each). The four items take the other 23 of the 42 bytes.
    EXPECT_EQ(Bytes(tagged.begin(), tagged.begin() + 19), expected_head);

    const Bytes tds = write(request("", kLocTdsRequest, 4));
    ASSERT_EQ(tds.size(), 57u);
    // The packet's own length stands in bytes 2 and 3, high byte first, and counts the whole
    // packet including its header.
    EXPECT_EQ(tds[2] << 8 | tds[3], 57);
    a_engine_location back;
    ASSERT_TRUE(parse(tds, &back));
    EXPECT_EQ(back.kind, kLocTdsRequest);
    // Over a stream the reader has taken the 8 header bytes.
    ASSERT_TRUE(parse(Bytes(tds.begin() + 8, tds.end()), &back, true));
    EXPECT_EQ(back.kind, kLocTdsRequest);
}

TEST(LocationFormat, ItemBlockRules) {
    a_engine_location p;
    // Unknown ids are skipped and left out of the mask.
    ASSERT_TRUE(parse(response_with_items(4, {{6, 1, 9}, {7, 0}, {9, 2, 1, 2}}), &p));
    // The three ids carry 1, 0 and 2 bytes. The reader has to step over each by its length byte,
    // even a length of zero, to end exactly at the end of the packet.
    EXPECT_EQ(p.mask, 0u);
    // An old response holds two items; the rest is not read.
    ASSERT_TRUE(parse(response_with_items(1, {{3, 1, 1}, {1, 2, 0, 9}, {0, 2, 'q', 0}, {5, 2, 0, 1},
                                             {4, 8, 0, 0, 0, 0, 0, 0, 0, 0}}),
                      &p));
    // The count says five, but only the first two, ids 3 and 1, leave a bit. The name, id 0, comes
    // third and is not taken.
    EXPECT_EQ(p.mask, 1u << 3 | 1u << 1);
    EXPECT_EQ(p.port, 9);
    // Trailing bytes: an error up to version 4, allowed above.
    EXPECT_FALSE(parse(response_with_items(4, {{3, 1, 1}}, {0xEE}), &p));
    // Same bytes as the refused packet before it except for the version, so the version alone
    // decides.
    EXPECT_TRUE(parse(response_with_items(5, {{3, 1, 1}}, {0xEE}), &p));
    // An item that runs past the packet.
    EXPECT_FALSE(parse(response_with_items(4, {{0, 9, 'a'}}), &p));
    // A header length larger than what follows, or too small to hold the
    // version and count.
    EXPECT_FALSE(parse(Bytes{'S', 'T', 'R', 'M', 'B', 'R', 'O', 'A', 'D', 'a', 0, 0, 9, 0, 1, 0, 0}, &p));
    EXPECT_FALSE(parse(Bytes{'S', 'T', 'R', 'M', 'B', 'R', 'O', 'A', 'D', 'a', 0, 0, 2, 0, 1, 0, 0}, &p));
    // A name item without its NUL is taken whole; one too long for the field
    // is refused.
    ASSERT_TRUE(parse(response_with_items(4, {{0, 3, 'a', 'b', 'c'}}), &p));
    EXPECT_STREQ(p.name, "abc");
    // Id 0 with 255, the largest length one byte can state, followed by 255 letters: 257 bytes in
    // all. The item lies fully inside the packet, so it is refused for the size of the name field
    // and not for running past the end.
    Bytes long_name{0, 255};
    long_name.resize(257, 'n');
    EXPECT_FALSE(parse(response_with_items(4, {long_name}), &p));
}

TEST(LocationFormat, TagsAndTheTdsFixedPart) {
    a_engine_location p;
    EXPECT_FALSE(parse(Bytes{'S', 'T', 'R', 'M', 'B', 'R', 'E', 'S', 'X', 'a', 0}, &p));
    EXPECT_FALSE(parse(Bytes{}, &p));
    EXPECT_FALSE(parse(Bytes{'S', 'T', 'R', 'M', 'B', 'R', 'O', 'A', 'D', 'a', 'b'}, &p));  // no NUL
    // A tag with nothing after it is a valid packet without a name or an item block, which leaves
    // the version 0. Once a name has begun, as in the line before, its NUL is required.
    ASSERT_TRUE(parse(Bytes{'S', 'T', 'R', 'M', 'B', 'R', 'O', 'A', 'D'}, &p));
    EXPECT_EQ(p.version, 0);
    // Old tags never carry an item block: whatever follows is not read.
    Bytes old{'_', 'Q', 'V', '6', '0', 'S', 'P', 'X', 'B', 'R', 'O', 'A', 'D', '_', 'a', 0, 1, 2};
    ASSERT_TRUE(parse(old, &p));
    EXPECT_TRUE(p.old_tags);
    EXPECT_STREQ(p.name, "a");

    Bytes tds = write(request("", kLocTdsRequest, 4));
    // Each change starts again from the good packet, so only one byte is wrong at a time and each
    // refusal has a single cause.
    Bytes bad = tds;
    bad[31] = 2;  // direction
    EXPECT_FALSE(parse(bad, &p));
    bad = tds;
    // Turns 57 into 56, so the stated length no longer agrees with the 57 bytes handed over.
    bad[3] ^= 1;  // length
    EXPECT_FALSE(parse(bad, &p));
    bad = tds;
    bad[8] = 17;
    EXPECT_FALSE(parse(bad, &p));
    for (size_t cut = 0; cut < 32; ++cut) {
        Bytes shortened(tds.begin(), tds.begin() + (ptrdiff_t)cut);
        // Makes the stated length agree with the cut, so the refusal must come from the missing
        // fixed part and not from a length mismatch. Byte 2 is already 0, and cuts below 4 have no
        // complete length to adjust.
        if (cut >= 4) shortened[3] = (uint8_t)cut;
        EXPECT_FALSE(parse(shortened, &p)) << cut;
    }
}

TEST(LocationFormat, ResponseToARequest) {
    a_engine_location req = request("demo", kLocRequest, 1);
    a_engine_location resp;
    engine_location_response(req, "demo", 2638, "127.0.0.1", &resp);
    EXPECT_EQ(resp.kind, kLocResponse);
    // The response states version 4 although the request came with version 1.
    EXPECT_EQ(resp.version, 4);
    const Bytes b = write(resp);
    a_engine_location back;
    ASSERT_TRUE(parse(b, &back));
    EXPECT_EQ(back.kind, kLocResponse);
    EXPECT_STREQ(back.name, "demo");
    EXPECT_STREQ(back.address, "127.0.0.1");
    EXPECT_EQ(back.port, 2638);
    // The request's four items plus bit 2, the address, which the response adds.
    EXPECT_EQ(back.mask, 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4);

    // A request without an item block gets a response without one.
    req.version = 0;
    // req.mask still has its four bits set here, so it is the version of 0 that keeps the item
    // block out. The result is just tag, name and NUL.
    engine_location_response(req, "demo", 2638, "", &resp);
    EXPECT_EQ(write(resp), (Bytes{'S', 'T', 'R', 'M', 'B', 'R', 'E', 'S', 'P', 'd', 'e', 'm', 'o', 0}));
}

namespace {

// What one run of the decoder left behind: the result of the last feed, and the items as pairs of
// tag and copied bytes, which stay valid after the message is gone.
struct Decoded {
    c_engine_item_decoder::e_result result = c_engine_item_decoder::e_result::ok;
    std::vector<std::pair<int, Bytes>> items;
    bool complete = false;
    std::string why;
};

// Feeds the payloads in order to one decoder, since an item may begin in one packet and end in a
// later one. Items taken in before a failure are still listed.
Decoded decode(const std::vector<Bytes>& payloads) {
    c_engine_item_decoder d;
    c_engine_message m;
    Decoded out;
    char why[128] = {};
    for (const Bytes& p : payloads) {
        out.result = d.feed(p.data(), p.size(), &m, why, sizeof why);
        // Stops at the first failure, so that a later feed can't overwrite its result.
        if (out.result != c_engine_item_decoder::e_result::ok) break;
    }
    out.why = why;
    out.complete = d.complete();
    size_t cursor = 0;
    a_engine_item item;
    while (m.next(&cursor, &item))
        out.items.emplace_back(item.tag, Bytes(item.data, item.data + item.length));
    return out;
}

// Keeps a copy of each payload, so the test doesn't depend on how long the encoder's bytes stay
// valid. It accepts everything, so the encoder never meets a failing sink here.
class collect : public c_engine_item_encoder::i_sink {
public:
    std::vector<Bytes> payloads;
    bool payload(const uint8_t* b, size_t n) override {
        payloads.emplace_back(b, b + n);
        return true;
    }
};

}  // namespace

TEST(ItemFormat, LongItemsAcrossPackets) {
    // marker | total 3 | chunk "ab" || chunk "c" | end
    const Decoded d = decode({{252, 9, 5, 0xC0, 3, 0, 0, 0, 3, 0xC1, 'a', 'b'}, {2, 0xC1, 'c', 1, 0xC2}});
    // Each length byte counts the kind byte after it: 3 is 0xC1 plus "ab", 2 is 0xC1 plus "c", and
    // 1 is 0xC2 alone. The total is four bytes, low byte first.
    ASSERT_EQ(d.result, c_engine_item_decoder::e_result::ok) << d.why;
    EXPECT_TRUE(d.complete);
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].first, 9);
    EXPECT_EQ(d.items[0].second, (Bytes{'a', 'b', 'c'}));
    // Still open at the end of the input.
    EXPECT_FALSE(decode({{252, 9, 5, 0xC0, 3, 0, 0, 0}}).complete);
    // A normal item may not continue in the next packet.
    EXPECT_EQ(decode({{4, 1, 'a'}, {'b', 'c'}}).result, c_engine_item_decoder::e_result::malformed);
}

// Running out of memory while taking items in is told apart from a
// malformed message. The items arrive one packet each; for every packet in
// turn, a run fails the first allocation made while that packet is fed: the
// decoder then says it had no memory (or needed none) and never calls the
// input malformed.
TEST(ItemFormat, MemoryFailuresAreNotMalformedInput) {
    // One long item with tag 9 and total 0x0BB8 = 3000, sent as 12 chunks of 250 bytes. After its
    // end mark comes a short item with tag 16, so a full run yields two items.
    std::vector<Bytes> packets{{252, 9}, {5, 0xC0, 0xB8, 0x0B, 0, 0}};
    for (int i = 0; i < 12; ++i) {
        Bytes chunk{251, 0xC1};
        chunk.resize(252, (uint8_t)i);
        packets.push_back(chunk);
    }
    packets.push_back({1, 0xC2});
    packets.push_back({3, 16, 'o', 'k'});
    testing_alloc::set_hook_result(0);
    int failures_seen = 0;
    for (size_t failing = 0; failing < packets.size(); ++failing) {
        // A fresh decoder and message for each run, so a failure in one run can't affect the next.
        c_engine_item_decoder dec;
        c_engine_message m;
        char why[128] = {};
        c_engine_item_decoder::e_result r = c_engine_item_decoder::e_result::ok;
        for (size_t i = 0; i < packets.size() && r == c_engine_item_decoder::e_result::ok; ++i) {
            if (i == failing) {
                // The failing allocator lives only to the end of this block, so allocations for
                // other packets go through as usual.
                testing_alloc::FailingAllocator fail_one(1);
                r = dec.feed(packets[i].data(), packets[i].size(), &m, why, sizeof why);
            } else {
                r = dec.feed(packets[i].data(), packets[i].size(), &m, why, sizeof why);
            }
        }
        ASSERT_NE(r, c_engine_item_decoder::e_result::malformed) << failing << ": " << why;
        if (r == c_engine_item_decoder::e_result::no_memory) {
            ++failures_seen;
        } else {
            // Reached when feeding the chosen packet needed no allocation; the run must then have
            // gone through to the end.
            EXPECT_EQ(m.count(), 2u) << failing;
        }
    }
    // Without this the test would also pass if no allocation had ever been made to fail.
    EXPECT_GT(failures_seen, 0);
}

TEST(ItemFormat, EncoderSplitsAtItemBoundaries) {
    collect sink;
    c_engine_item_encoder enc(&sink, 300);
    // The two sizes sit on either side of the limit for short items. 250 bytes plus the tag give a
    // length byte of 251; 251 bytes would need 252, which is the marker of a long item. The items
    // only point into these vectors.
    Bytes v250(250, 'x'), v251(251, 'y');
    a_engine_item a{1, false, false, v250.data(), v250.size()};
    a_engine_item b{2, false, false, v251.data(), v251.size()};
    ASSERT_TRUE(enc.put(a));
    ASSERT_TRUE(enc.put(b));
    ASSERT_TRUE(enc.flush());
    // 252 bytes for the first; the long one: marker 2, total 6, chunks 252
    // and 3, end 2.
    size_t total = 0;
    for (const Bytes& p : sink.payloads) {
        EXPECT_LE(p.size(), 300u);
        total += p.size();
    }
    EXPECT_EQ(total, 252u + 2 + 6 + 252 + 3 + 2);
    // The first payload closes at 260 bytes, because the 252-byte chunk would take it past 300.
    // That chunk opens the second payload, 257 bytes long.
    EXPECT_EQ(sink.payloads[0].size(), 252u + 2 + 6);
    const Decoded d = decode(sink.payloads);
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].second, v250);
    EXPECT_EQ(d.items[1].second, v251);
}

TEST(PacketFormat, CuttingTheStream) {
    a_engine_packet p;
    char why[64];
    // Bytes 2 and 3 give the length, 6, which includes the 4-byte header. The last two bytes, 26
    // and 0, lie beyond this packet and must not be counted in its payload.
    Bytes b{24, 1, 0, 6, 2, 10, 26, 0};
    EXPECT_EQ(engine_cut_packet(b.data(), 3, &p, why, sizeof why), e_cut::need_more);
    // The header is complete here, but one of the 6 bytes is still to come.
    EXPECT_EQ(engine_cut_packet(b.data(), 5, &p, why, sizeof why), e_cut::need_more);
    ASSERT_EQ(engine_cut_packet(b.data(), b.size(), &p, why, sizeof why), e_cut::packet);
    EXPECT_EQ(p.length, 6u);
    EXPECT_EQ(p.payload_length(), 2u);
    // A length of 3, less than the header itself; a first byte of 16 in place of 24; and 0x3e81 =
    // 16001, one over the largest length. Each is refused from the header alone, without waiting
    // for more input.
    for (Bytes bad : {Bytes{24, 0, 0, 3}, Bytes{16, 0, 0, 7}, Bytes{24, 0, 0x3e, 0x81}}) {
        EXPECT_EQ(engine_cut_packet(bad.data(), bad.size(), &p, why, sizeof why), e_cut::malformed);
    }
    // 0x3e80 = 16000 is the largest length accepted.
    Bytes max(16000, 0);
    max[0] = 24;
    max[2] = 0x3e;
    max[3] = 0x80;
    EXPECT_EQ(engine_cut_packet(max.data(), max.size(), &p, why, sizeof why), e_cut::packet);
}

TEST(AppConnectFormat, ReplyLengthsAndPatches) {
    a_engine_appconnect req;
    const char* why = nullptr;
    Bytes rec(106, 0);
    rec[0] = 106;
    rec[2] = 2;
    ASSERT_TRUE(engine_appconnect_decode(rec.data(), rec.size(), &req, &why));
    EXPECT_FALSE(engine_appconnect_decode(rec.data(), 74, &req, &why));
    // The shortest record accepted is 75 bytes. This call also fills the req that the reply below
    // is made from.
    ASSERT_TRUE(engine_appconnect_decode(rec.data(), 75, &req, &why));

    a_engine_reply_settings s;
    char error[128];
    ASSERT_TRUE(engine_reply_setting(&s, "length", "120", error, sizeof error));
    ASSERT_TRUE(engine_reply_setting(&s, "fill", "7", error, sizeof error));
    ASSERT_TRUE(engine_reply_setting(&s, "at118", "0102030405", error, sizeof error));
    // The refused values are an offset out of range, half a hex byte, one more than a signed
    // 16-bit number holds, and an unknown word. They go to the same settings as the good ones, and
    // the reply must still come out as those set it.
    EXPECT_FALSE(engine_reply_setting(&s, "at16000", "01", error, sizeof error));
    EXPECT_FALSE(engine_reply_setting(&s, "at3", "0", error, sizeof error));
    EXPECT_FALSE(engine_reply_setting(&s, "liveness", "32768", error, sizeof error));
    EXPECT_FALSE(engine_reply_setting(&s, "compress", "maybe", error, sizeof error));
    c_engine_buf payload;
    a_engine_appconnect reply;
    ASSERT_TRUE(engine_appconnect_reply(req, s, &payload, &reply));
    // One leading byte and then the 120-byte record, so a record offset is found one place further
    // on in the payload.
    ASSERT_EQ(payload.size(), 121u);
    EXPECT_EQ(payload.data()[0], 106);
    EXPECT_EQ(payload.data()[107], 7);
    // The patch lands at record offset 118 and is cut at the record's end.
    EXPECT_EQ(payload.data()[119], 1);
    // Offset 119 is the last of the record, so only the first two of the five patch bytes are
    // written.
    EXPECT_EQ(payload.data()[120], 2);
}

// A -n before the database file names the server. In the second case it follows the file, so the
// server takes its name from db/x.db, which gives "x".
TEST(CommandLine, ServerNameAndSwitches) {
    struct Case {
        std::vector<const char*> args;
        int status;
        // Compared only where the status is kStartOk.
        const char* name;
    } cases[] = {
        {{"-n", "a"}, kStartOk, "a"},
        {{"db/x.db", "-n", "dbname"}, kStartOk, "x"},
        {{"-n", "srv", "-ga", "-ha", "-ek", "key", "x.db"}, kStartOk, "srv"},
        {{"-hn"}, kStartBadCommand, ""},
        {{"-n", "a", "-hn", "x"}, kStartBadCommand, "a"},
        {{"-n", "a", "-zr-delay", "data"}, kStartBadCommand, "a"},
        {{"-n", "a", "-zr-delay", "nowhere=5"}, kStartBadCommand, "a"},
        {{"-n", "a", "-zr-port", "65536"}, kStartBadCommand, "a"},
        {{"-n", "a", "-x", "tcpip(MyIP=1.2.3)"}, kStartBadCommand, "a"},
        {{"-n", "a", "-x", "tcpip(MyIP=none;Host=x;DoBroadcast=no)"}, kStartOk, "a"},
        {{"-n", "a", "-x", "tcpip(port)"}, kStartBadCommand, "a"},
        {{"-n", "a", "-x", "tcpip{port#3000}"}, kStartOk, "a"},
        {{}, kStartNoName, ""},
    };
    for (const Case& c : cases) {
        // The parser takes char**, so the const is cast away. The pointers still lead to string
        // literals, which must not be written to.
        std::vector<char*> argv{const_cast<char*>("fenro9")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        a_engine_config* cfg = new a_engine_config;
        char error[256] = {};
        // EXPECT and not ASSERT, so that a failing case still reaches the delete and the remaining
        // cases run.
        EXPECT_EQ(engine_parse_args((int)argv.size(), argv.data(), cfg, error, sizeof error), c.status)
            << (c.args.empty() ? "" : c.args.back()) << ": " << error;
        if (c.status == kStartOk) {
            EXPECT_STREQ(cfg->server_name, c.name);
        }
        delete cfg;
    }
    a_engine_config* cfg = new a_engine_config;
    char error[256] = {};
    std::vector<char*> argv{const_cast<char*>("fenro9"), const_cast<char*>("-n"),
                            const_cast<char*>("a"), const_cast<char*>("-x"),
                            const_cast<char*>("tcpip{port#3000-3005;MyIP=10.1.2.3}")};
    ASSERT_EQ(engine_parse_args((int)argv.size(), argv.data(), cfg, error, sizeof error), kStartOk);
    // Of the range 3000-3005 the configuration's port is the first.
    EXPECT_EQ(cfg->port, 3000);
    EXPECT_STREQ(cfg->bind_address, "10.1.2.3");
    delete cfg;
}
