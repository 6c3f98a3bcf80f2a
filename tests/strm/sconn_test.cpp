// The session connection over a socket pair, against a peer that frames,
// scrambles and inflates on its own: received packets of every kind and
// every malformed header, the simple encryption both ways, compression on
// both sides of the threshold and across packets, inflation one buffer at a
// time (no inflate bomb), cancel with its acknowledgement, liveness and the
// timer pass, and the session's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "strm/strm_compress.h"
#include "strm/strm_packet.h"
#include "strm/strm_pres.h"
#include "tests/strm/session_wire.h"
#include "resources/resfile_writer.h"
#include "tests/support/test_alloc_hook.h"
#include "tests/support/test_util.h"
#include "utils/ut_msg.h"
#include "utils/unix/ut_time.h"

using wire::Bytes;

namespace {

// Adds no framing of its own: the caller supplies finished items or raw bytes, so {24, 1, 0, 11}
// followed by an item of 7 bytes gives a whole packet of 11.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Milliseconds on the clock that the session's last_send_ms and last_recv_ms are compared with, so
// tests can add offsets to it and pass the sum as the current time.
uint64_t clock_now() {
    uint64_t now = 0;
    ut_clock_ms(&now);
    return now;
}

// Copies the item out, because the session only lends a pointer to it. The data is cleared first,
// so after a failed read it is empty and does not still hold the item before.
int read_item(c_strm_sconn* s, uint8_t* tag, Bytes* data) {
    size_t length = 0;
    const uint8_t* d = nullptr;
    int r = SQLPresGetItem(s, tag, &length, &d);
    data->clear();
    if (r == SQLPRES_OK && d != nullptr) data->assign(d, d + length);
    return r;
}

// Reads every value of one reply up to its end item (tag 1).
int read_reply(c_strm_sconn* s, std::vector<wire::Item>* values) {
    // Values are appended, not replaced, and those read before an error stay in the list. The
    // caller passes an empty list if it wants to count one reply.
    for (;;) {
        wire::Item v;
        const int r = wire::read_value(s, &v.tag, &v.data, SIZE_MAX, &v.is_long);
        if (r != SQLPRES_OK) return r;
        // The end item is consumed but not stored, so a reply of one value and an end item gives a
        // list of size 1.
        if (v.tag == 1) return SQLPRES_OK;
        values->push_back(std::move(v));
    }
}

// Member order matters here. The callbacks are installed before the rig is built and removed after
// it is destroyed, and s is borrowed from the rig, so it has to come after it.
class Session : public ::testing::Test {
protected:
    wire::ScopedCallbacks callbacks;
    wire::Rig rig;
    c_strm_sconn* s = rig.session;

    // Call this on a session that has already failed. It reads, takes the event and writes, and
    // expects each to report the end. The event parameter covers failures that are announced under
    // another number.
    void expect_failed(uint8_t event = STRM_EVENT_FAILED) {
        EXPECT_EQ(s->state, STRM_STATE_FAILED);
        uint8_t tag = 0;
        Bytes d;
        EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_ENDED);
        EXPECT_EQ(s->take_event(), event);
        // It stays failed.
        EXPECT_EQ(s->take_event(), event);
        EXPECT_EQ(SQLPresPutTag(s, 1, 0), SQLPRES_ENDED);
    }
};

// ---- Received packets -----------------------------------------------------------------------

TEST_F(Session, MalformedAndUnknownPacketsFailTheSession) {
    // The raw bytes are the type, the flags, the total length with the high byte first, and then
    // the rest. The length counts the header and matches the bytes given: the compressed type 15
    // packet says 10 and has 10. A case therefore fails on its header and not because the session
    // waits for more input.
    struct Case {
        const char* what;
        Bytes packet;
    };
    const Case cases[] = {
        {"type 7", {7, 0, 0, 8, 0, 0, 0, 0}},
        {"type 16 from the server", {16, 0x05, 0, 8, 0, 0, 0, 0}},
        {"type 27", {27, 0, 0, 8, 0, 0, 0, 0}},
        {"type 0", {0, 0, 0, 8, 0, 0, 0, 0}},
        {"type 15 shorter than its 8-byte header", {15, 0x01, 0, 6, 1, 2}},
        {"type 15 of only the short header", {15, 0x01, 0, 4}},
        {"type 25 of length 4", {25, 0x20, 0, 4}},
        {"type 25 without the scramble flag", {25, 0, 0, 6, 1, 2}},
        {"compressed type 15", {15, 0x41, 0, 10, 0, 0, 0, 0, 1, 2}},
        {"compressed while compression is off", {24, 0x41, 0, 6, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed session stays failed, so each case needs a session of its own.
        wire::Rig r;
        ASSERT_TRUE(r.peer->send_raw(c.packet));
        r.conn->poll_receive();
        EXPECT_EQ(r.session->state, STRM_STATE_FAILED);
        EXPECT_TRUE(r.session->in_flags & STRM_IN_FAILED);
        // Two of the cases are bad type 25 packets, the type that carries a server text. They must
        // not leave one behind.
        EXPECT_EQ(r.session->server_text, nullptr);
        EXPECT_EQ(r.session->take_event(), STRM_EVENT_FAILED);
        EXPECT_EQ(r.notifier->events.back(), STRM_EVENT_FAILED);
        // On failure the connection is cut loose from its session, so later input can no longer
        // reach it.
        EXPECT_EQ(r.conn->owner, nullptr);
    }
}

TEST_F(Session, ARejectedPacketIsLoggedWithItsLengths) {
    ASSERT_TRUE(rig.peer->send_raw({7, 0, 0, 8, 0, 0, 0, 0}));
    rig.conn->poll_receive();
    // The line is the message number and its arguments: type 7, packet length 8, header length 8.
    EXPECT_TRUE(callbacks.saw("13801 7 8 8"));
}

TEST_F(Session, ALongHeaderDataPacketAndALivenessPacket) {
    // Type 15 with its 8-byte header carries items like type 24.
    Bytes p = {15, 0x01, 0, 11, 0, 0, 0, 0};
    // An item is its tag, a length byte and the value, here 33, 1, 1. With the 8-byte header that
    // makes the 11 in the packet's length field.
    Bytes it = wire::item_bytes(33, {1});
    p.insert(p.end(), it.begin(), it.end());
    // The liveness packet goes first, so the read below has to pass over it to reach the item.
    ASSERT_TRUE(rig.peer->send_packet(26, 0, {}));
    ASSERT_TRUE(rig.peer->send_raw(p));
    uint8_t tag = 0;
    Bytes d;
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    EXPECT_EQ(tag, 33);
    EXPECT_EQ(s->state, STRM_STATE_NORMAL);
}

TEST_F(Session, AServerTextEndsReadingWithEvent7) {
    // The record starts with 106 itself. The payload is 106 followed by this record, and only the
    // first of the two bytes is taken off, so the stored text has 5 bytes and not 4 or 6.
    Bytes record = {106, 0, 2, 0, 9};
    // The last argument scrambles the packet. Without it the session would refuse a type 25
    // packet, as the table of malformed packets shows.
    ASSERT_TRUE(rig.peer->send_packet(25, 0, join({{106}, record}), true));
    rig.conn->poll_receive();
    EXPECT_EQ(s->state, STRM_STATE_SERVER_TEXT);
    ASSERT_EQ(s->server_text_len, record.size());
    EXPECT_EQ(Bytes(s->server_text, s->server_text + s->server_text_len), record);
    uint8_t tag = 0;
    Bytes d;
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_ENDED);
    EXPECT_EQ(s->take_event(), STRM_EVENT_SERVER_TEXT);
    EXPECT_EQ(rig.notifier->events.back(), STRM_EVENT_SERVER_TEXT);
}

TEST_F(Session, AnAppConnectPacketOfOneByteGivesAnEmptyText) {
    // The leading 106 is the whole payload, so 1 - 1 = 0 bytes of text remain. The state still
    // changes, so a reader must go by the state and not by the length.
    ASSERT_TRUE(rig.peer->send_packet(25, 0, {106}, true));
    rig.conn->poll_receive();
    EXPECT_EQ(s->state, STRM_STATE_SERVER_TEXT);
    EXPECT_EQ(s->server_text_len, 0u);
}

TEST_F(Session, SimpleEncryptionBothWays) {
    ASSERT_EQ(s->set_encryption(STRM_ENC_SIMPLE, "simple"), 1);
    Bytes v = wire::pattern(600, 3);
    ASSERT_EQ(SQLPresPutBytes(s, 70, v.data(), v.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresPutTag(s, 71, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    Bytes payload;
    // The peer unscrambles what it reads: payload holds the items in the clear, while raw in each
    // packet keeps the bytes as they were on the wire.
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    for (auto& p : packets) {
        EXPECT_TRUE(p.flags & 0x20);
        // Scrambled on the wire: the raw payload is not the items.
        EXPECT_NE(Bytes(p.raw.begin() + 4, p.raw.end()), p.payload);
    }
    std::vector<wire::RawItem> items;
    ASSERT_TRUE(wire::split_items(payload, &items));
    std::vector<wire::Item> values;
    ASSERT_TRUE(wire::join_items(items, &values));
    EXPECT_EQ(values[0].data, v);

    // The same 600 bytes go back scrambled, now in a reply closed by the end item, so both
    // directions are checked with one value.
    ASSERT_TRUE(rig.peer->send_packet(24, 0x01, join({wire::item_bytes(72, v), wire::item_bytes(1)}), true));
    std::vector<wire::Item> got;
    ASSERT_EQ(read_reply(s, &got), SQLPRES_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, v);

    // A plain data packet on a scrambling session is refused.
    ASSERT_TRUE(rig.peer->send_packet(24, 0x01, wire::item_bytes(1)));
    rig.conn->poll_receive();
    EXPECT_TRUE(callbacks.saw("7761"));
    expect_failed();
}

TEST_F(Session, TheScrambleRequestScramblesOnePacket) {
    uint8_t* data = nullptr;
    // The last argument asks for scrambling. The call hands out room for 3 bytes inside the
    // outgoing packet, and they must be filled in before the sync point sends it.
    ASSERT_EQ(SQLPresPutItem(s, 40, &data, 3, 1), SQLPRES_OK);
    memcpy(data, "xyz", 3);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    ASSERT_EQ(SQLPresPutString(s, "plain", 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    wire::Packet a, b;
    ASSERT_EQ(rig.peer->read_packet(&a), wire::Read::ok);
    ASSERT_EQ(rig.peer->read_packet(&b), wire::Read::ok);
    // 0x21 is the scramble flag 0x20 with the end-of-message flag 0x01. The request holds for this
    // packet alone, and the next one has 0x01 only.
    EXPECT_EQ(a.flags, 0x21);
    EXPECT_EQ(a.payload, wire::item_bytes(40, {'x', 'y', 'z'}));
    EXPECT_EQ(b.flags, 0x01);
    // The length 11 is 4 header bytes, 2 for the item's tag and length, and 5 letters.
    EXPECT_EQ(b.raw, join({{24, 1, 0, 11}, wire::item_bytes(134, {'p', 'l', 'a', 'i', 'n'})}));
}

TEST_F(Session, ScramblingMatchesTheLayoutForEveryPayloadLength) {
    for (size_t n = 0; n < 40; ++n) {
        for (uint8_t type : {24, 25, 15}) {
            SCOPED_TRACE(testing::Message() << "type " << (int)type << " payload " << n);
            // Type 15 has a header of 8 bytes and the others here one of 4, so the place where
            // scrambling starts depends on the type.
            const size_t h = wire::header_length(type);
            Bytes p(h, 0);
            p[0] = type;
            p[1] = 0x21;
            Bytes body = wire::random_bytes(n, (uint32_t)n);
            p.insert(p.end(), body.begin(), body.end());
            // The length must be in the header before scrambling. The function gets nothing but a
            // pointer, so the packet itself has to say where it ends.
            p[2] = (uint8_t)(p.size() >> 8);
            p[3] = (uint8_t)p.size();
            Bytes ours = p, theirs = p;
            // The session's code and the peer's separate implementation start from equal copies.
            // Comparing them catches a mistake that a mere round trip would hide, such as the same
            // wrong layout in both directions.
            StrmEncryptPacket(ours.data());
            wire::scramble(&theirs, true);
            EXPECT_EQ(ours, theirs);
            // With fewer than 3 payload bytes the test does not ask for a visible change, only for
            // agreement with the peer and a correct way back.
            if (n >= 3) {
                EXPECT_NE(ours, p);
            }
            StrmDecryptPacket(ours.data());
            EXPECT_EQ(ours, p);
        }
    }
}

// ---- Compression --------------------------------------------------------------------------------

class Compressed : public Session {
protected:
    // The threshold is measured on the whole plain packet, header included. The tests below choose
    // lengths such as 119 and 120 to land on either side of it.
    void SetUp() override { rig.start_compression(120); }
};

TEST_F(Compressed, PacketsBelowTheThresholdGoPlainFromItOnCompressed) {
    // One item per message: a packet of 4 + 2 + n bytes.
    for (size_t length : {119u, 120u, 121u}) {
        SCOPED_TRACE(length);
        // Taking off the 6 bytes of framing makes the plain packet exactly the wanted length: for
        // 120 the value has 114 bytes.
        Bytes v = wire::pattern(length - 6, (uint32_t)length);
        ASSERT_EQ(SQLPresPutBytes(s, 9, v.data(), v.size(), 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
        wire::Packet p;
        ASSERT_EQ(rig.peer->read_packet(&p), wire::Read::ok);
        // The threshold itself already counts as compressed: 119 goes plain, 120 and 121 do not.
        // The payload check below holds for both, because the peer inflates where the flag says
        // so.
        EXPECT_EQ((p.flags & 0x40) != 0, length >= 120);
        EXPECT_EQ(p.flags & 0x01, 0x01);
        EXPECT_EQ(p.payload, wire::item_bytes(9, v));
    }
}

TEST_F(Compressed, MessagesOfEveryKindArriveWhole) {
    struct Case {
        const char* what;
        std::vector<Bytes> values;
    };
    const Case cases[] = {
        {"small text", {wire::pattern(40, 1)}},
        {"many packets of text", {wire::pattern(20000, 2), wire::pattern(3000, 3)}},
        {"zeros", {Bytes(50000, 0)}},
        {"random (does not compress)", {wire::random_bytes(9000, 4)}},
        {"mixed", {wire::pattern(2000, 5), wire::random_bytes(3000, 6), Bytes(4000, 7), wire::pattern(10, 8)}},
    };
    // The second round runs on streams that already carry the history of the first, so state left
    // over from one message would show up in the next.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            for (const Bytes& v : c.values) ASSERT_EQ(SQLPresPutBytes(s, 11, v.data(), v.size(), 0), SQLPRES_OK);
            // The tag is one more value behind the case's own, hence the + 1 in the count below.
            ASSERT_EQ(SQLPresPutTag(s, 1, 0), SQLPRES_OK);
            ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
            std::vector<wire::Packet> packets;
            Bytes payload;
            ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
            // The limit also holds for the random data, which deflate cannot shrink: the bytes it
            // adds must not push a packet past the buffer size.
            for (auto& p : packets) EXPECT_LE(p.raw.size(), 1460u);
            std::vector<wire::RawItem> items;
            ASSERT_TRUE(wire::split_items(payload, &items));
            std::vector<wire::Item> values;
            ASSERT_TRUE(wire::join_items(items, &values));
            ASSERT_EQ(values.size(), c.values.size() + 1);
            for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(values[i].data, c.values[i]);
        }
    }
}

TEST_F(Compressed, CompressibleMessagesTravelInFewerPackets) {
    Bytes v = wire::pattern(30000, 9);
    ASSERT_EQ(SQLPresPutBytes(s, 11, v.data(), v.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    size_t wire_bytes = 0;
    for (auto& p : packets) wire_bytes += p.raw.size();
    EXPECT_LT(wire_bytes, v.size() / 2);
    // A packet of 1460 bytes has room for 1456 after its header, so 30000 bytes sent plain would
    // take more than 20 packets. Compressed, they must take fewer than 20.
    EXPECT_LT(packets.size(), 30000u / 1456);
}

TEST_F(Compressed, RepliesInflateAcrossPacketsAndOnePacketInflatesToSeveral) {
    // Three compressed packets sharing one deflate stream; the second
    // inflates to far more than one buffer.
    Bytes first = wire::item_bytes(30, wire::pattern(200, 1));
    Bytes second;
    for (int i = 0; i < 40; ++i) {
        // Forty items of 252 bytes are 10080 bytes inflated, about seven buffers of 1460. Only
        // three different patterns are used, so the input repeats and deflates well.
        Bytes v = wire::item_bytes(31, wire::pattern(250, (uint32_t)(i % 3)));
        second.insert(second.end(), v.begin(), v.end());
    }
    Bytes third = join({wire::item_bytes(32, wire::pattern(1000, 2)), wire::item_bytes(1)});
    ASSERT_TRUE(rig.peer->send_compressed(0, first));
    ASSERT_TRUE(rig.peer->send_compressed(0, second));
    // Only the third packet has the end flag 0x01, so the three form one message and the reader
    // has to carry the inflate stream from one to the next.
    ASSERT_TRUE(rig.peer->send_compressed(0x01, third));
    std::vector<wire::Item> values;
    ASSERT_EQ(read_reply(s, &values), SQLPRES_OK);
    // One value from the first packet, 40 from the second and one from the third. The end item is
    // not stored.
    ASSERT_EQ(values.size(), 42u);
    EXPECT_EQ(values[0].data, wire::pattern(200, 1));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(values[1 + i].data, wire::pattern(250, (uint32_t)(i % 3)));
    EXPECT_EQ(values[41].data, wire::pattern(1000, 2));
}

TEST_F(Compressed, APlainPacketAtTheThresholdResetsTheInflateStreamOneBelowDoesNot) {
    for (size_t plain_length : {119u, 120u}) {
        SCOPED_TRACE(plain_length);
        ASSERT_TRUE(rig.peer->send_compressed(0, wire::item_bytes(40, wire::pattern(200, 1))));
        // A plain packet of the given length.
        Bytes plain = wire::item_bytes(41, wire::pattern(plain_length - 6, 2));
        // For 120 the value has 114 bytes and the session must start a new inflate stream; for 119
        // it must keep the old one. The next compressed packet tells the two apart, since it
        // inflates correctly only if both ends made the same choice.
        ASSERT_TRUE(rig.peer->send_packet(24, 0, plain));
        // The peer's sender resets its deflate stream exactly when its
        // packet was at least the threshold.
        if (plain_length >= 120) rig.peer->reset_deflate();
        ASSERT_TRUE(rig.peer->send_compressed(0x01, join({wire::item_bytes(42, wire::pattern(150, 3)), wire::item_bytes(1)})));
        std::vector<wire::Item> values;
        ASSERT_EQ(read_reply(s, &values), SQLPRES_OK);
        // The compressed packets before and after the plain one and the plain one itself carry no
        // end flag until the last, so all three values arrive as one reply.
        ASSERT_EQ(values.size(), 3u);
        EXPECT_EQ(values[2].data, wire::pattern(150, 3));
    }
}

// Adds up the live counts of the blocks in the pool's heaps. Both the lists and the blocks are
// rings that end at their own head, so each loop stops when it is back at the head and an empty
// ring gives 0.
size_t live_buffers(c_strm_buffer_pool& pool) {
    size_t n = 0;
    for (c_utils_link* l = pool.lists.next; l != &pool.lists; l = l->next) {
        auto* list = static_cast<c_strm_buff_frlist*>(l);
        // A list can exist without a heap. It then has no blocks to count, and following the
        // pointer would crash.
        if (list->heap == nullptr) continue;
        for (c_utils_link* b = list->heap->blocks.next; b != &list->heap->blocks; b = b->next)
            n += static_cast<c_shared_heapblk*>(b)->live;
    }
    return n;
}

TEST(CompressedBomb, APacketThatInflatesToMegabytesNeverHoldsMoreThanABuffer) {
    // 2 MB of zero items deflated into one packet of 16000-byte buffers
    // (about 8 KB on the wire).
    wire::Rig rig(16000);
    // The session and the peer have to agree on the threshold before the first compressed packet,
    // since the session refuses one while compression is off.
    rig.start_compression(120);
    c_strm_sconn* s = rig.session;
    Bytes bomb;
    const Bytes zero_item = wire::item_bytes(50, Bytes(250, 0));
    while (bomb.size() < 2 * 1024 * 1024) bomb.insert(bomb.end(), zero_item.begin(), zero_item.end());
    Bytes end = wire::item_bytes(1);
    bomb.insert(bomb.end(), end.begin(), end.end());
    ASSERT_TRUE(rig.peer->send_compressed(0x01, bomb));
    // The packet is received before the count is taken, so the baseline already includes the
    // buffer that holds the compressed bytes.
    rig.conn->poll_receive();
    ASSERT_EQ(s->state, STRM_STATE_NORMAL);
    const size_t before = live_buffers(rig.pool);
    size_t items = 0;
    size_t most = before;
    for (;;) {
        uint8_t tag = 0;
        Bytes d;
        ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
        if (tag == 1) break;
        ASSERT_EQ(d, Bytes(250, 0));
        ++items;
        // Sampled after each item and not just at the end, because the peak is what matters.
        // Inflating it all at once would need over 130 buffers of 16000 bytes.
        most = std::max(most, live_buffers(rig.pool));
    }
    // The items are 252 bytes each and the end item 2. The loop stops at the first size of at
    // least 2097152, which is 8323 items.
    EXPECT_EQ(items, (bomb.size() - 2) / 252);
    EXPECT_LE(most, before + 2);
    EXPECT_LE(most, 16u);
}

TEST_F(Compressed, ADamagedStreamFailsTheSession) {
    // Flags 0x41 mean compressed and end of message, but five 0xFF bytes do not begin a valid
    // deflate stream. The header is in order, so the fault shows only when the data is inflated.
    ASSERT_TRUE(rig.peer->send_packet(24, 0x41, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Compressed packets are inflated as they are read.
    uint8_t tag = 0;
    Bytes d;
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_ENDED);
    expect_failed();
    EXPECT_TRUE(callbacks.saw("9712"));
}

TEST_F(Compressed, AnInflatedItemThatOverrunsItsPacketIsAPresentationError) {
    // The second item announces 5 bytes of value and only 1 follows. The deflate stream around it
    // is intact; just the items inside are wrong.
    ASSERT_TRUE(rig.peer->send_compressed(0x01, join({wire::item_bytes(5, {1}), {10, 5, 1}})));
    uint8_t tag = 0;
    Bytes d;
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    EXPECT_EQ(tag, 5);
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_ERROR);
    // Unlike a damaged stream, a bad item costs only its message. The session stays up, and the
    // next compressed packet still continues the same inflate stream.
    EXPECT_EQ(s->state, STRM_STATE_NORMAL);
    ASSERT_TRUE(rig.peer->send_compressed(0x01, wire::item_bytes(6, {2})));
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    EXPECT_EQ(tag, 6);
}

// ---- Cancel ---------------------------------------------------------------------------------------

TEST_F(Session, CancelIsAcknowledgedAndTheNextRequestRunsClean) {
    ASSERT_EQ(SQLPresPutString(s, "select 1", 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);

    ASSERT_EQ(SQLPresCancel(s), SQLPRES_OK);
    wire::Packet cancel;
    ASSERT_EQ(rig.peer->read_packet(&cancel), wire::Read::ok);
    EXPECT_EQ(cancel.raw, (Bytes{16, 0x05, 0, 8, 0, 0, 0, 0}));
    // A second cancel while one is pending is refused.
    EXPECT_EQ(SQLPresCancel(s), SQLPRES_ERROR);
    EXPECT_TRUE(callbacks.saw("13796"));

    // Reply data already on its way is discarded, up to the acknowledgement.
    ASSERT_TRUE(rig.peer->send_items(join({wire::item_bytes(20, {1}), wire::item_bytes(21, {2})})));
    ASSERT_TRUE(rig.peer->send_packet(24, 0, wire::item_bytes(22, {3})));
    // Flag 0x02 marks the acknowledgement and 0x01 ends its message. Tags 20 to 23 are all thrown
    // away within the single read below, which returns the cancelled status instead of an item.
    ASSERT_TRUE(rig.peer->send_packet(24, 0x03, wire::item_bytes(23, {4})));
    uint8_t tag = 0;
    Bytes d;
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_CANCELLED);
    // The flag stands for a cancel that is still waiting for its answer. It has to be clear before
    // new output, since output written during a pending cancel is dropped.
    EXPECT_FALSE(s->out_flags & STRM_OUT_ATTN);

    ASSERT_EQ(SQLPresPutString(s, "select 2", 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    packets.clear();
    payload.clear();
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    // The payload is the new request alone, so nothing of the cancelled one was left in the output
    // buffers.
    EXPECT_EQ(payload, wire::item_bytes(134, {'s', 'e', 'l', 'e', 'c', 't', ' ', '2'}));
    ASSERT_TRUE(rig.peer->send_items(join({wire::item_bytes(30, {9}), wire::item_bytes(1)})));
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    EXPECT_EQ(tag, 30);
}

TEST_F(Session, OutputWrittenWhileACancelIsPendingIsDropped) {
    ASSERT_EQ(SQLPresCancel(s), SQLPRES_OK);
    wire::Packet cancel;
    ASSERT_EQ(rig.peer->read_packet(&cancel), wire::Read::ok);
    ASSERT_EQ(SQLPresPutString(s, "dropped", 0), SQLPRES_OK);
    // Both calls report success even though the text goes nowhere. A caller learns of the cancel
    // from its next read, not from its writes.
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    EXPECT_FALSE(rig.peer->readable(30));
    // The acknowledgement spans two packets: the rest of its message is
    // skipped on the next read.
    ASSERT_TRUE(rig.peer->send_packet(24, 0x02, wire::item_bytes(22, {3})));
    uint8_t tag = 0;
    Bytes d;
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_CANCELLED);
    ASSERT_TRUE(rig.peer->send_packet(24, 0x01, wire::item_bytes(23, {4})));
    ASSERT_TRUE(rig.peer->send_items(wire::item_bytes(24, {5})));
    // Tag 23 still belongs to the message that carried the acknowledgement, which had no end flag
    // in its first packet. Tag 24 is the first item after it.
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    EXPECT_EQ(tag, 24);
}

TEST_F(Session, ACancelWhileAPacketWaitsForRoomSendsNothing) {
    rig.conn->hold_sends = true;
    ASSERT_EQ(SQLPresPutTag(s, 1, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresFlush(s), SQLPRES_OK);
    // Counting the sends shows that the refused cancel did not even try to write, which an
    // unreadable peer alone would not prove.
    const int sends = rig.conn->sends;
    EXPECT_EQ(s->cancel(), STRM_S_REFUSED);
    EXPECT_EQ(rig.conn->sends, sends);
    // A refused cancel must not leave the flag set. No acknowledgement would ever come for a
    // packet that was not sent, and later output would be dropped while waiting for it.
    EXPECT_FALSE(s->out_flags & STRM_OUT_ATTN);
    EXPECT_EQ(SQLPresCancel(s), SQLPRES_ERROR);
}

// A cancel that comes while the request's last packet is still being sent
// (its bytes are out, the send has not returned) is refused; once the send
// is over, the next cancel goes out. It once stayed refused for the life of
// the session.
TEST_F(Session, ACancelRefusedDuringASendCanBeRepeatedAfterIt) {
    int during = -1;
    rig.conn->after_write = [&] {
        rig.conn->after_write = nullptr;
        during = s->cancel();
    };
    ASSERT_EQ(SQLPresPutString(s, "select 1", 0), SQLPRES_OK);
    // The sync point writes the packet, and the hook then calls cancel from inside that same send,
    // before it has returned.
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    EXPECT_EQ(during, STRM_S_REFUSED);
    // Leaving the flag clear is what makes the second cancel possible: with a cancel pending, the
    // call below would be refused.
    EXPECT_FALSE(s->out_flags & STRM_OUT_ATTN);
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);

    ASSERT_EQ(SQLPresCancel(s), SQLPRES_OK);
    wire::Packet cancel;
    ASSERT_EQ(rig.peer->read_packet(&cancel), wire::Read::ok);
    EXPECT_EQ(cancel.raw, (Bytes{16, 0x05, 0, 8, 0, 0, 0, 0}));
    ASSERT_TRUE(rig.peer->send_packet(24, 0x03, wire::item_bytes(23, {4})));
    uint8_t tag = 0;
    Bytes d;
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_CANCELLED);
}

// Cancels from another thread while a long request is being sent, into a
// peer that reads slowly: the two writers never send at once, so every
// packet reaches the peer whole. The cancel that goes out goes between the
// request's packets or after its end (a refused one is tried again); at
// most the packet that was past its look at the cancel follows it, the
// rest of the request is dropped, and after the acknowledgement the
// session serves the next request.
TEST_F(Session, CancelsFromAnotherThreadWhileALongRequestIsSentNeverCutIntoIt) {
    // At 1456 payload bytes a packet, 400000 bytes need at least 275 packets, so a cancel after
    // the first 20 falls well inside the request.
    const Bytes value = wire::pattern(400000, 7);
    // A refused writer waits for room by trying again soon.
    rig.notifier->on_wait = [&] {
        pollfd p{rig.conn->fd, POLLIN, 0};
        // Waits up to 1 ms for input and takes it in before the writer tries again, so the session
        // keeps receiving while its output is stuck.
        if (poll(&p, 1, 1) > 0) rig.conn->poll_receive();
        return true;
    };
    std::atomic<int> arrived{0};
    std::atomic<bool> cancelled{false};
    // Written by the peer thread alone and read here only after it is joined, so a plain bool and
    // vector are enough. The arrived counter is an atomic because the canceller watches it while
    // the peer runs.
    std::vector<wire::Packet> seen;
    bool framed = true;
    std::thread peer([&] {
        // Slowly, so that the request's sends wait for a full socket.
        while (!cancelled) {
            wire::Packet p;
            if (rig.peer->read_packet(&p) != wire::Read::ok) {
                framed = false;
                return;
            }
            seen.push_back(p);
            ++arrived;
            // The cancel ends the slow reading. Whatever was sent behind it stays in the socket
            // and is collected after the threads are joined.
            if (p.type == STRM_PKT_CANCEL) cancelled = true;
            ut_sleep_ms(1);
        }
    });
    int refused = 0;
    int sent = 0;
    std::thread canceller([&] {
        while (arrived < 20) ut_sleep_ms(1);
        // Refusals are expected while a packet is being sent, so the cancel is repeated, for at
        // most 20 seconds.
        const uint64_t until = clock_now() + 20000;
        while (sent == 0 && clock_now() < until) {
            if (s->cancel() == STRM_S_OK)
                ++sent;
            else
                ++refused;
            std::this_thread::yield();
        }
    });
    // Both calls are expected to succeed although the cancel drops the rest of the value: dropped
    // output is not an error for the writer.
    const int put = SQLPresPutBytes(s, 10, value.data(), value.size(), 0);
    const int sync = SQLPresSyncPoint(s);
    canceller.join();
    peer.join();
    EXPECT_EQ(put, SQLPRES_OK);
    EXPECT_EQ(sync, SQLPRES_OK);
    ASSERT_TRUE(framed);
    ASSERT_EQ(sent, 1) << refused << " cancels refused";
    // The connection records the highest number of senders it had inside a send at once. A 2 here
    // would mean that the cancel and the request could mix their bytes.
    EXPECT_EQ(rig.conn->most_in_send, 1);
    // What followed the cancel.
    while (rig.peer->readable(100)) {
        wire::Packet p;
        ASSERT_EQ(rig.peer->read_packet(&p), wire::Read::ok);
        seen.push_back(p);
    }
    rig.notifier->on_wait = nullptr;
    size_t at = 0;
    while (at < seen.size() && seen[at].type != STRM_PKT_CANCEL) {
        EXPECT_EQ(seen[at].type, STRM_PKT_DATA);
        ++at;
    }
    ASSERT_LT(at, seen.size());
    EXPECT_GE(at, 20u);
    EXPECT_EQ(seen[at].raw, (Bytes{16, 0x05, 0, 8, 0, 0, 0, 0}));
    // That one packet is allowed because the sender may have checked for a cancel just before it
    // was posted. More would mean that the request went on regardless.
    EXPECT_LE(seen.size() - at - 1, 1u) << "request packets sent after the cancel";
    for (size_t i = at + 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].type, STRM_PKT_DATA);
    // Whole up to where it stops: a beginning of what the same request
    // sends on a session of its own.
    Bytes whole;
    {
        wire::Rig other;
        // The reader has to run alongside the writer. With nobody reading, a request of this size
        // would fill the socket and the puts below could not finish.
        std::thread reader([&] {
            std::vector<wire::Packet> packets;
            (void)other.peer->read_payload(&packets, &whole);
        });
        EXPECT_EQ(SQLPresPutBytes(other.session, 10, value.data(), value.size(), 0), SQLPRES_OK);
        EXPECT_EQ(SQLPresSyncPoint(other.session), SQLPRES_OK);
        reader.join();
    }
    Bytes sent_bytes;
    for (const wire::Packet& p : seen)
        if (p.type == STRM_PKT_DATA) sent_bytes.insert(sent_bytes.end(), p.payload.begin(), p.payload.end());
    ASSERT_LE(sent_bytes.size(), whole.size());
    // Packet payloads are compared without their headers. The bytes that got out, including a
    // packet behind the cancel, must be an unbroken beginning of the full request, with no gap
    // where the cancel went in.
    EXPECT_TRUE(std::equal(sent_bytes.begin(), sent_bytes.end(), whole.begin()));

    // The acknowledgement is held back until now, so everything above was checked while the cancel
    // was still pending.
    ASSERT_TRUE(rig.peer->send_packet(24, 0x03, wire::item_bytes(23, {4})));
    uint8_t tag = 0;
    Bytes d;
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_CANCELLED);
    ASSERT_EQ(SQLPresPutString(s, "select 2", 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    EXPECT_EQ(payload, wire::item_bytes(134, {'s', 'e', 'l', 'e', 'c', 't', ' ', '2'}));
}

TEST_F(Compressed, CancelResetsBothStreams) {
    Bytes v = wire::pattern(3000, 1);
    ASSERT_EQ(SQLPresPutBytes(s, 10, v.data(), v.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    ASSERT_TRUE(rig.peer->send_compressed(0, wire::item_bytes(20, wire::pattern(200, 2))));
    ASSERT_EQ(SQLPresCancel(s), SQLPRES_OK);
    wire::Packet cancel;
    ASSERT_EQ(rig.peer->read_packet(&cancel), wire::Read::ok);
    // The acknowledgement continues the peer's stream; after it both ends
    // start new ones.
    ASSERT_TRUE(rig.peer->send_compressed(0x03, wire::item_bytes(21, wire::pattern(200, 3))));
    uint8_t tag = 0;
    Bytes d;
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_CANCELLED);
    // The peer resets by hand at the point where the session does so itself, after the
    // acknowledgement. Earlier would be wrong, as the acknowledgement still belongs to the old
    // stream.
    rig.peer->reset_deflate();
    rig.peer->reset_inflate();

    ASSERT_EQ(SQLPresPutBytes(s, 10, v.data(), v.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    packets.clear();
    payload.clear();
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    std::vector<wire::RawItem> items;
    ASSERT_TRUE(wire::split_items(payload, &items));
    std::vector<wire::Item> sent;
    ASSERT_TRUE(wire::join_items(items, &sent));
    // The value comes through only if the session's deflate stream was reset too, since the peer's
    // fresh inflate stream knows nothing of the earlier history. The reply below checks the same
    // for the other direction.
    EXPECT_EQ(sent[0].data, v);
    ASSERT_TRUE(rig.peer->send_compressed(0x01, join({wire::item_bytes(22, wire::pattern(300, 4)), wire::item_bytes(1)})));
    std::vector<wire::Item> values;
    ASSERT_EQ(read_reply(s, &values), SQLPRES_OK);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].data, wire::pattern(300, 4));
}

// ---- Skipping the rest of a reply ---------------------------------------------------------------

TEST_F(Session, ReSyncDropsTheRestOfTheReply) {
    ASSERT_TRUE(rig.peer->send_packet(24, 0, join({wire::item_bytes(10, {1}), wire::item_bytes(11, {2})})));
    ASSERT_TRUE(rig.peer->send_packet(24, 0, wire::item_bytes(12, {3})));
    ASSERT_TRUE(rig.peer->send_packet(24, 0x01, wire::item_bytes(13, {4})));
    ASSERT_TRUE(rig.peer->send_items(join({wire::item_bytes(14, {5}), wire::item_bytes(1)})));
    uint8_t tag = 0;
    Bytes d;
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    EXPECT_EQ(tag, 10);
    // The rest of this message is tag 11 in the packet being read, tag 12, and tag 13 with the end
    // flag. Skipping must stop there, or the reply that starts with tag 14 would be lost as well.
    ASSERT_EQ(SQLPresReSync(s, 1), SQLPRES_OK);
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    EXPECT_EQ(tag, 14);
}

TEST_F(Session, ReSyncBeforeTheRestArrivedFinishesOnTheNextRead) {
    ASSERT_TRUE(rig.peer->send_packet(24, 0, wire::item_bytes(10, {1})));
    uint8_t tag = 0;
    Bytes d;
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    ASSERT_EQ(SQLPresReSync(s, 1), SQLPRES_OK);
    // The end of the message has not arrived, yet the call returns without waiting for it. The
    // flag records the open skip, and the next read throws away packets up to the end flag before
    // it returns an item.
    EXPECT_TRUE(s->session_flags & STRM_SF_SKIP);
    ASSERT_TRUE(rig.peer->send_packet(24, 0x01, wire::item_bytes(11, {2})));
    ASSERT_TRUE(rig.peer->send_items(wire::item_bytes(12, {3})));
    ASSERT_EQ(read_item(s, &tag, &d), SQLPRES_OK);
    EXPECT_EQ(tag, 12);
}

// ---- Liveness -------------------------------------------------------------------------------------

class Liveness : public Session {
protected:
    // The port decides whether its sessions use liveness, so it is set before a test calls
    // start_liveness.
    void SetUp() override { rig.port.liveness = 1; }
};

TEST_F(Liveness, IntervalIsAThirdOfTheTimeoutAndAtLeastOneSecond) {
    // The division is in whole seconds: 31 / 3 gives 10, while 1 / 3 gives 0 and is raised to 1.
    // Each case has its own manager, so the smallest timeout there is that of the one session.
    const struct {
        int16_t timeout;
        int16_t interval;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {30, 10}, {31, 10}, {120, 40}};
    for (auto c : cases) {
        wire::Rig r;
        r.port.liveness = 1;
        r.session->liveness_timeout = c.timeout;
        r.session->start_liveness();
        EXPECT_EQ(r.session->liveness_interval, c.interval) << c.timeout;
        EXPECT_EQ(r.mgr.min_liveness, c.timeout);
        EXPECT_TRUE(r.session->session_flags & STRM_SF_LIVENESS_ACTIVE);
    }
}

TEST_F(Liveness, SendsLivenessPacketsAndDropsAPeerThatStopsAnswering) {
    s->liveness_timeout = 3;
    s->start_liveness();
    const uint64_t t0 = clock_now();
    // Pinned to t0 so that the deadlines below are exact and do not depend on when the rig was
    // built.
    s->last_send_ms = t0;
    int worked = 0;
    // A timeout of 3 s gives an interval of 1 s. At 500 ms nothing is due, and the result is the
    // time of the next check. At 1000 ms a packet goes out, the work counter rises and the next
    // check moves on by one interval.
    EXPECT_EQ(s->check_timers(t0 + 500, &worked), t0 + 1000);
    EXPECT_EQ(worked, 0);
    EXPECT_EQ(s->check_timers(t0 + 1000, &worked), t0 + 2000);
    EXPECT_EQ(worked, 1);
    wire::Packet p;
    ASSERT_EQ(rig.peer->read_packet(&p), wire::Read::ok);
    EXPECT_EQ(p.raw, (Bytes{26, 0, 0, 4}));

    // A liveness packet from the peer refreshes the receive time.
    ASSERT_TRUE(rig.peer->send_packet(26, 0, {}));
    rig.conn->poll_receive();
    const uint64_t heard = s->last_recv_ms;
    EXPECT_GE(heard, t0);
    worked = 0;
    // Exactly 3000 ms of silence is still within the timeout; the drop comes at 3001. Time is
    // counted from the last packet received, not from the start.
    s->check_timers(heard + 3000, &worked);
    EXPECT_EQ(s->state, STRM_STATE_NORMAL);

    // Then silence for longer than the timeout.
    EXPECT_EQ(s->check_timers(heard + 3001, &worked), STRM_NO_DEADLINE);
    EXPECT_EQ(s->state, STRM_STATE_DROPPED);
    EXPECT_TRUE(s->dropped);
    // The message number with the timeout in seconds as its argument.
    EXPECT_TRUE(callbacks.saw("10362 3"));
    EXPECT_EQ(rig.notifier->events.back(), STRM_EVENT_DROPPED);
    uint8_t tag = 0;
    Bytes d;
    EXPECT_EQ(read_item(s, &tag, &d), SQLPRES_ENDED);
    EXPECT_EQ(s->take_event(), STRM_EVENT_DROPPED);
    EXPECT_EQ(s->check_peer(), 0);
}

TEST_F(Liveness, TheTimerPassWithATimeoutOfOneOrTwoSecondsDoesNotDivideByZero) {
    // Divided by three in whole seconds, both timeouts give 0, which is what makes them special.
    for (int16_t timeout : {1, 2}) {
        wire::Rig r;
        r.port.liveness = 1;
        r.session->liveness_timeout = timeout;
        r.session->start_liveness();
        // One interval after the last receipt, not after a later reading of
        // the clock: with a timeout of one second, a slow machine would make
        // that pass already past the timeout.
        const uint64_t now = r.session->last_recv_ms + 1000;
        r.mgr.timer_pass(now);
        wire::Packet p;
        ASSERT_EQ(r.peer->read_packet(&p), wire::Read::ok);
        EXPECT_EQ(p.type, 26);
        EXPECT_NE(r.mgr.deadline, STRM_NO_DEADLINE);
        // Even with such a short timeout the pass is not scheduled again in under 2 seconds.
        EXPECT_GE(r.mgr.deadline, now + 2000);
        // The peer stays silent past the timeout: the next pass drops it.
        r.mgr.timer_pass(now + 5000);
        EXPECT_TRUE(r.session->dropped);
    }
}

TEST_F(Liveness, ThePassIsSlicedByItsBudget) {
    // Declared before the rigs and so destroyed after them: their sessions are linked into this
    // manager's list, which must outlive them.
    a_strm_session_mgr mgr;
    std::vector<std::unique_ptr<wire::Rig>> rigs;
    for (int i = 0; i < 12; ++i) {
        rigs.push_back(std::make_unique<wire::Rig>());
        auto& r = *rigs.back();
        r.port.liveness = 1;
        // The session leaves its own rig's manager before it joins the shared one, as it can be in
        // one list at a time. Linking does not count, so active_count is raised by hand.
        r.session->unlink();
        r.session->mgr = &mgr;
        r.session->linkBefore(&mgr.active);
        ++mgr.active_count;
        r.session->liveness_timeout = 30;
        r.session->start_liveness();
    }
    // 12 sessions, smallest timeout 30: p = 10, f = 50 * 10 / 12 clamped to
    // 5, budget = trunc(5 * 5 * 12) / 40 = 7.5, at least 10.
    const uint64_t now = clock_now() + 20000;
    // The time is 20 s ahead: past the 10 s interval, so every session owes a packet, but short of
    // the 30 s timeout, so none is dropped. The pass stops after 10 sessions and the cursor keeps
    // the place.
    mgr.timer_pass(now);
    ASSERT_NE(mgr.cursor, nullptr);
    EXPECT_EQ(mgr.deadline, now + 5000);
    size_t sent = 0;
    // This looks without reading, so the ten packets are still there for the total below.
    for (auto& r : rigs) sent += r->peer->readable(0) ? 1 : 0;
    EXPECT_EQ(sent, 10u);
    mgr.timer_pass(now + 5000);
    EXPECT_EQ(mgr.cursor, nullptr);
    sent = 0;
    for (auto& r : rigs) {
        wire::Packet p;
        while (r->peer->readable(0) && r->peer->read_packet(&p) == wire::Read::ok) ++sent;
    }
    // The second pass serves the remaining two. The first ten sent 5 s earlier, less than their 10
    // s interval, so they add nothing and the total is 12, not 22.
    EXPECT_EQ(sent, 12u);
}

TEST_F(Session, ASharedMemoryPeerWhoseProcessIsGoneIsDropped) {
    rig.port.type = STRM_LINK_SHARED_MEMORY;
    int worked = 0;
    const uint64_t now = clock_now();
    // Without liveness packets a shared-memory session still gets a timer, every 5 s, because a
    // dead process does not close anything that the session would notice.
    EXPECT_EQ(s->check_timers(now, &worked), now + 5000);
    EXPECT_EQ(s->check_peer(), 1);
    rig.conn->peer_alive = false;
    // The call that finds the process gone still returns 1. The 0 comes from the next call, when
    // the session is already dropped.
    EXPECT_EQ(s->check_peer(), 1);
    EXPECT_TRUE(s->dropped);
    EXPECT_TRUE(s->peer_gone);
    EXPECT_TRUE(callbacks.saw("7822"));
    EXPECT_EQ(s->check_peer(), 0);
}

// ---- Events, closing ------------------------------------------------------------------------------

TEST_F(Session, EventsMapFromStates) {
    // Each row is what is posted, what the notifier is told and what take_event then returns. Both
    // 9 and 11 arrive as 3, so the mapping cannot be reversed. Every row gets a new rig, because
    // several of these events end the session.
    const struct {
        uint32_t posted;
        uint8_t notified;
        uint8_t taken;
    } cases[] = {{8, 4, 4}, {10, 2, 2}, {11, 3, 3}, {9, 3, 3}, {14, 8, 8}};
    for (auto c : cases) {
        wire::Rig r;
        r.session->post_event(c.posted);
        EXPECT_EQ(r.notifier->events.back(), c.notified) << c.posted;
        EXPECT_EQ(r.session->take_event(), c.taken) << c.posted;
    }
    // Room is only a notification: it sets a flag for the writer and leaves no event to take.
    s->post_event(12);
    EXPECT_EQ(rig.notifier->events.back(), STRM_EVENT_ROOM);
    EXPECT_TRUE(s->out_flags & STRM_OUT_ROOM);
    EXPECT_EQ(s->take_event(), STRM_EVENT_NONE);
    // Connected is taken once.
    s->post_event(10);
    EXPECT_EQ(s->take_event(), STRM_EVENT_CONNECTED);
    EXPECT_EQ(s->take_event(), STRM_EVENT_NONE);
}

TEST_F(Session, APeerThatClosesFailsAConnectedSessionWithADropReport) {
    // The rig makes no handshake, so the flag is set by hand. Destroying the peer then closes its
    // end of the socket. The state becomes failed, but the event is a drop, because the session
    // had been connected.
    s->session_flags |= STRM_SF_CONNECTED;
    rig.peer.reset();
    rig.conn->poll_receive();
    EXPECT_EQ(s->state, STRM_STATE_FAILED);
    EXPECT_EQ(rig.notifier->events.back(), STRM_EVENT_DROPPED);
    EXPECT_TRUE(callbacks.saw("13927"));
    EXPECT_TRUE(s->in_flags & STRM_IN_DROP_TOLD);
}

TEST_F(Session, CloseOnce) {
    s->close(0);
    EXPECT_TRUE(rig.conn->is_closed());
    EXPECT_TRUE(s->dropped);
    EXPECT_TRUE(s->ended);
    EXPECT_EQ(rig.conn->owner, nullptr);
    // The connection and its owner are already gone here, so a second close has to return without
    // touching them.
    s->close(0);
}

TEST_F(Session, LargerBuffersAfterTheHandshake) {
    s->set_buffer_size(4000);
    EXPECT_EQ(s->buffer_size, 4000);
    Bytes v = wire::pattern(3900, 1);
    // This makes 16 items, 15 of 250 bytes and one of 150. With 2 bytes each and the 4-byte header
    // they come to 3936, which fits one packet of the new size but not of 1460.
    for (size_t at = 0; at < v.size(); at += 250)
        ASSERT_EQ(SQLPresPutBytes(s, 1, v.data() + at, std::min<size_t>(250, v.size() - at), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    EXPECT_GT(packets[0].raw.size(), 1460u);
    EXPECT_LT(packets[0].raw.size(), 4000u);
    // A larger packet from the peer fits too.
    Bytes reply;
    // Six items of 252 bytes, the end item and the header are 1518 bytes, just over the former
    // limit of 1460.
    for (uint8_t i = 1; i <= 6; ++i) {
        Bytes it = wire::item_bytes(3, Bytes(250, i));
        reply.insert(reply.end(), it.begin(), it.end());
    }
    Bytes end = wire::item_bytes(1);
    reply.insert(reply.end(), end.begin(), end.end());
    ASSERT_TRUE(rig.peer->send_items(reply, 3900));
    std::vector<wire::Item> values;
    ASSERT_EQ(read_reply(s, &values), SQLPRES_OK);
    EXPECT_EQ(values.size(), 6u);
}

// Stands in for the environment's notifier: it counts the signals, ignores log texts and creates
// no connection notifiers.
class EnvNotifier : public c_strm_env_notifier {
public:
    int signals = 0;
    a_sysv_semaphore sem = {0, 0};
    void signal() override { ++signals; }
    void log(strm_log_context*, const char*) override {}
    c_strm_conn_notifier* create_conn_notifier(void*, void*, uintptr_t) override { return nullptr; }
    a_sysv_semaphore* semaphore() override { return &sem; }
};

TEST_F(Session, AttachQueuesTheAnnouncementOnce) {
    EnvNotifier env;
    rig.mgr.env_notifier = &env;
    // The rig has already joined the two, so the owner is cleared to show that attach sets it.
    rig.conn->clear_owner();
    EXPECT_EQ(s->attach(), 1);
    EXPECT_EQ(rig.conn->owner, s);
    ASSERT_NE(s->proxy, nullptr);
    EXPECT_EQ(rig.mgr.announce.next, s->proxy);
    EXPECT_EQ(env.signals, 1);
    EXPECT_FALSE(rig.mgr.flags & STRM_MGR_TIMER_WAKE);  // TCP/IP: no peer checks
    s->attach();
    // The entry behind the proxy is the list head again, so the second attach queued nothing more.
    EXPECT_EQ(rig.mgr.announce.next->next, &rig.mgr.announce);
    // Deleting the proxy (the manager's announcement) clears the field.
    delete s->proxy;
    EXPECT_EQ(s->proxy, nullptr);
    // Shared memory needs regular checks on the peer's process, so this attach also asks for the
    // timer. With the proxy deleted above, it starts again from a session without one.
    rig.port.type = STRM_LINK_SHARED_MEMORY;
    s->attach();
    EXPECT_TRUE(rig.mgr.flags & STRM_MGR_TIMER_WAKE);
}

TEST_F(Session, NoBuffersIsAStatusNotACrash) {
    Bytes v = wire::pattern(250, 1);
    {
        testing_alloc::FailingAllocator fail(1 << 30);
        int r = SQLPRES_OK;
        // One buffer of 1460 bytes takes several of these 252-byte items, so the first puts may
        // still succeed. Twenty of them come to 5040 bytes and are sure to need a new buffer.
        for (int i = 0; i < 20 && r == SQLPRES_OK; ++i) r = SQLPresPutBytes(s, 1, v.data(), v.size(), 0);
        EXPECT_EQ(r, SQLPRES_ERROR);
        // A cancel is a packet of its own and needs memory as well, so it reports an error too.
        EXPECT_EQ(SQLPresCancel(s), SQLPRES_ERROR);
    }
    // With memory back the session goes on.
    ASSERT_EQ(SQLPresPutBytes(s, 1, v.data(), v.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
}

TEST(StreamCallbacks, EveryRequiredSlotMustBeGiven) {
    a_strm_callbacks none{};
    // A table with empty slots is refused like a null one, with the result 1, and the table in
    // force stays as it was.
    EXPECT_EQ(StrmSetCallbacks(&none), 1);
    EXPECT_EQ(StrmSetCallbacks(nullptr), 1);
    a_strm_callbacks got{};
    StrmGetCallbacks(&got);
    EXPECT_EQ(got.log, nullptr);
    {
        wire::ScopedCallbacks installed;
        StrmGetCallbacks(&got);
        EXPECT_NE(got.log, nullptr);
        EXPECT_EQ(got.console_context, nullptr);
        StrmConsoleMessage(10954);
        StrmLogMessage(nullptr, 13800, 42);
        StrmLogMessage2(nullptr, 7822);
        // Console messages and log messages end up in the same list here, each as the number, the
        // arguments and a line end.
        EXPECT_EQ(installed.log.lines, (std::vector<std::string>{"10954\n", "13800 42\n", "7822\n"}));
    }
    // Without a table nothing is written and nothing logs.
    EXPECT_EQ(strm_is_logging(nullptr), 0);
    StrmLogText(nullptr, "x");
    EXPECT_EQ(StrmLinkName(2), std::string("SharedMemory"));
    EXPECT_EQ(StrmLinkName(6), std::string("TCPIP"));
    EXPECT_EQ(StrmLinkName(8), nullptr);
}

TEST(StreamCallbacks, MessageLinesStayWithin256Bytes) {
    wire::ScopedCallbacks installed;
    const std::string big(1000, 'q');
    StrmLogMessage(nullptr, 13794, big.c_str(), 1);
    ASSERT_EQ(installed.log.lines.size(), 1u);
    // 255 characters and the terminating zero fill 256 bytes. The text is cut to make room for the
    // line end, which is kept.
    EXPECT_EQ(installed.log.lines[0].size(), 255u);
    EXPECT_EQ(installed.log.lines[0].back(), '\n');
}

TEST(StreamMessages, TextsComeFromTheCatalogueWithTheIdAsFallback) {
    testing_util::TempDir dir;
    const std::string path = dir.file("msgs.res");
    resfile_writer::Messages texts = {{13801, "Packet rejected: type %1, length %2, header length %3"},
                                      {13794, "Stream failure in %1: %2"}};
    testing_util::write_file(path, resfile_writer::build_messages(resfile_writer::Format::native3, texts).bytes);
    UTZresResFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    UTMsgCatalog catalog(nullptr);
    ASSERT_EQ(ut_msg_add_file(&catalog, &file), 1);
    strm_set_messages(&catalog);
    {
        wire::ScopedCallbacks log(false);
        wire::Rig rig;
        ASSERT_TRUE(rig.peer->send_raw({7, 0, 0, 8, 0, 0, 0, 0}));
        rig.conn->poll_receive();
        // The same packet gave "13801 7 8 8" without a catalogue. With one, the three arguments go
        // into the places %1 to %3.
        EXPECT_TRUE(log.saw("Packet rejected: type 7, length 8, header length 8\n"));
        // An id the catalogue does not have is still reported.
        StrmLogMessage(nullptr, 13796);
        EXPECT_EQ(log.log.lines.back(), "13796\n");
    }
    // The catalogue is local to this test, so the stream code must let go of it before it is
    // destroyed. Later tests also expect the bare numbers.
    strm_set_messages(nullptr);
}

TEST_F(Session, TLSKindsWithoutASetUpFallBackToNone) {
    // The result 0 stands against the 1 that simple encryption gives. The session and its
    // connection both end at no encryption, so the two cannot disagree about how packets are sent.
    EXPECT_EQ(s->set_encryption(STRM_ENC_RSA_TLS, "trusted_certificates=x"), 0);
    EXPECT_EQ(s->encryption.enc_kind, STRM_ENC_NONE);
    EXPECT_EQ(rig.conn->encryption.enc_kind, STRM_ENC_NONE);
    EXPECT_EQ(rig.conn->encrypted, 0);
}

}  // namespace
