// The presentation layer over a real session connection and a socket pair,
// with a peer that frames and walks items on its own: items at the short and
// long boundaries both ways, packet limits, in-band server callbacks, the
// '@' item, malformed items, and waiting for room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "strm/strm_packet.h"
#include "strm/strm_pres.h"
#include "tests/strm/session_wire.h"

using wire::Bytes;

namespace {

using wire::read_value;

// Checks the SQLPres calls in both directions against a peer with its own framing and item code,
// so a mistake shared by the session's writer and reader cannot cancel itself out. Writing tests
// put items, end the message with SQLPresSyncPoint and take that message off the wire through this
// helper. Reading tests have the peer send first and then read, both on one thread. Where a call
// would block, control passes to the rig's notifier, whose wait_ms and on_wait settings decide
// whether it goes on or gives up.
std::vector<wire::RawItem> sent_items(wire::Rig& rig, std::vector<wire::Packet>* packets = nullptr) {
    std::vector<wire::Packet> local;
    auto* p = packets != nullptr ? packets : &local;
    Bytes payload;
    EXPECT_EQ(rig.peer->read_payload(p, &payload), wire::Read::ok);
    std::vector<wire::RawItem> items;
    EXPECT_TRUE(wire::split_items(payload, &items));
    return items;
}

class Pres : public ::testing::Test {
protected:
    wire::Rig rig;
    // Initialised from rig, so it has to be declared after it.
    c_strm_sconn* s = rig.session;
};

// ---- Writing ----------------------------------------------------------------------------

TEST_F(Pres, ValuesAtTheShortAndLongBoundaryOnTheWire) {
    struct Case {
        size_t size;
        std::vector<size_t> chunks;  // empty: a short item
    };
    // 250 bytes is the most a short item carries. One more makes the value long, cut into chunks
    // of at most 250: 501 gives 250, 250 and 1.
    const Case cases[] = {{0, {}}, {1, {}}, {250, {}}, {251, {250, 1}}, {500, {250, 250}}, {501, {250, 250, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes value = wire::pattern(c.size, (uint32_t)c.size);
        ASSERT_EQ(SQLPresPutBytes(s, 77, value.data(), value.size(), 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
        auto items = sent_items(rig);
        if (c.chunks.empty()) {
            ASSERT_EQ(items.size(), 1u);
            // The length byte counts the tag as well, so 250 bytes of data give 251, one below the
            // marker value 252.
            EXPECT_EQ(items[0].length_byte, c.size + 1);
            EXPECT_EQ(items[0].tag, 77);
            EXPECT_EQ(items[0].data, value);
            continue;
        }
        // A long value adds three items to its chunks: the marker, the total and the end. With 501
        // bytes that makes six.
        ASSERT_EQ(items.size(), 3 + c.chunks.size());
        EXPECT_EQ(items[0].length_byte, 252);
        EXPECT_EQ(items[0].tag, 77);
        EXPECT_EQ(items[1].tag, 0xC0);
        // The total is four bytes, low byte first: 501 is sent as 0xF5, 0x01, 0, 0.
        EXPECT_EQ(items[1].data, (Bytes{(uint8_t)c.size, (uint8_t)(c.size >> 8), 0, 0}));
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(items[2 + i].tag, 0xC1);
            EXPECT_EQ(items[2 + i].data.size(), c.chunks[i]);
        }
        EXPECT_EQ(items.back().tag, 0xC2);
        EXPECT_EQ(items.back().length_byte, 1);
        std::vector<wire::Item> values;
        ASSERT_TRUE(wire::join_items(items, &values));
        EXPECT_EQ(values[0].data, value);
    }
}

TEST_F(Pres, LongItemOf251BytesIsFramedByteForByte) {
    Bytes value = wire::pattern(251, 9);
    ASSERT_EQ(SQLPresPutBytes(s, 5, value.data(), value.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    // marker 2, total 6, chunks 252 and 3, end 2.
    EXPECT_EQ(payload.size(), 2u + 6 + 252 + 3 + 2);
    // The size alone would not notice swapped or wrong bytes, so the whole payload is compared
    // with the peer's own encoding.
    EXPECT_EQ(payload, wire::encode_item(wire::long_item(5, value)));
}

TEST_F(Pres, StringsIntsAndTags) {
    ASSERT_EQ(SQLPresPutString(s, "", 0), SQLPRES_OK);
    // A null string goes out just like an empty one, as tag 134 without data.
    ASSERT_EQ(SQLPresPutString(s, nullptr, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresPutString(s, "abc", 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresPutInt(s, 9, 0x01020304, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresPutTag(s, 10, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    Bytes expect;
    for (const Bytes& b : {wire::item_bytes(134), wire::item_bytes(134), wire::item_bytes(134, {'a', 'b', 'c'}),
                           wire::item_bytes(9, {4, 3, 2, 1}), wire::item_bytes(10)})
        expect.insert(expect.end(), b.begin(), b.end());
    std::vector<wire::Packet> packets;
    Bytes payload;
    ASSERT_EQ(rig.peer->read_payload(&packets, &payload), wire::Read::ok);
    EXPECT_EQ(payload, expect);
    // The items share one packet: nothing leaves before the sync point, which sets the end flag
    // 0x01 on it.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, 24);
    EXPECT_EQ(packets[0].flags, 0x01);
}

TEST_F(Pres, PacketsNeverUseTheirLastByteAndAnItemEndingThereMovesOn) {
    // With the 1460-byte buffers a packet holds 1460 bytes: header 4, so an
    // item may end at most at byte 1458. Five 251-byte items (1260) and one
    // item whose end would fall exactly on the limit.
    for (int i = 0; i < 5; ++i) {
        Bytes v = wire::pattern(250, (uint32_t)i);
        ASSERT_EQ(SQLPresPutBytes(s, 1, v.data(), v.size(), 0), SQLPRES_OK);
    }
    // 4 + 5 * 252 = 1264; an item of 196 bytes (194 data) would end at 1460.
    Bytes last = wire::pattern(194, 99);
    ASSERT_EQ(SQLPresPutBytes(s, 2, last.data(), last.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    auto items = sent_items(rig, &packets);
    // The item is not split to fill the first packet: that one stops at 1264 bytes without the end
    // flag, and the item opens the second, 4 + 196 = 200 bytes long.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].raw.size(), 1264u);
    EXPECT_EQ(packets[0].flags, 0);
    EXPECT_EQ(packets[1].raw.size(), 4u + 196);
    EXPECT_EQ(packets[1].flags, 0x01);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[5].data, last);

    // One byte shorter fits.
    for (int i = 0; i < 5; ++i) {
        Bytes v = wire::pattern(250, (uint32_t)i);
        ASSERT_EQ(SQLPresPutBytes(s, 1, v.data(), v.size(), 0), SQLPRES_OK);
    }
    // 193 bytes of data make an item of 195, and 1264 + 195 = 1459, which leaves just the last
    // byte of the packet unused.
    Bytes shorter = wire::pattern(193, 98);
    ASSERT_EQ(SQLPresPutBytes(s, 2, shorter.data(), shorter.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    packets.clear();
    sent_items(rig, &packets);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].raw.size(), 1459u);
}

TEST_F(Pres, MessageEndAfterFlushIsAnEmptyEndPacket) {
    ASSERT_EQ(SQLPresPutTag(s, 3, 0), SQLPRES_OK);
    // Sends the item without the end flag, because the message is still open.
    ASSERT_EQ(SQLPresFlush(s), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    wire::Packet first, second;
    ASSERT_EQ(rig.peer->read_packet(&first), wire::Read::ok);
    ASSERT_EQ(rig.peer->read_packet(&second), wire::Read::ok);
    EXPECT_EQ(first.flags, 0);
    EXPECT_EQ(first.payload, wire::item_bytes(3));
    // The end flag needs a packet to travel in even when no items are left. Its length field
    // counts the header itself, high byte first, so an empty packet says 4.
    EXPECT_EQ(second.raw, (Bytes{24, 0x01, 0, 4}));
}

TEST_F(Pres, LongDataWrittenInPiecesAndCutShortLeavesZeros) {
    Bytes value = wire::pattern(700, 1);
    ASSERT_EQ(SQLPresPutLongBegin(s, 8, 700, 0), SQLPRES_OK);
    // Pieces of 60 do not line up with chunks of 250: the fifth covers bytes 240 to 300 and has to
    // be split between two chunks.
    for (size_t at = 0; at < 600; at += 60) ASSERT_EQ(SQLPresPutLongData(s, value.data() + at, 60, 0), SQLPRES_OK);
    // 100 bytes never written: the writer gave up early.
    ASSERT_EQ(SQLPresPutLongEnd(s, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    auto items = sent_items(rig);
    std::vector<wire::Item> values;
    ASSERT_TRUE(wire::join_items(items, &values));
    // Chunks of 250, 250 and 200 make the announced 700 bytes; the 100 that
    // were never written are zeros.
    ASSERT_EQ(values.size(), 1u);
    const Bytes& got = values[0].data;
    ASSERT_EQ(got.size(), 700u);
    EXPECT_TRUE(std::equal(value.begin(), value.begin() + 600, got.begin()));
    EXPECT_EQ(Bytes(got.begin() + 600, got.end()), Bytes(100, 0));
}

// ---- Reading -----------------------------------------------------------------------------

TEST_F(Pres, ValuesReadBackAcrossTheBoundaries) {
    // The sizes sit on either side of the short limit and of the second chunk boundary; 70000 also
    // needs more than 16 bits for its total and spans many packets.
    const size_t sizes[] = {0, 1, 249, 250, 251, 252, 499, 500, 501, 5000, 70000};
    Bytes message;
    for (size_t n : sizes) {
        Bytes v = wire::item_bytes(200, wire::pattern(n, (uint32_t)n));
        message.insert(message.end(), v.begin(), v.end());
    }
    // A bare tag after the last long value shows that its end item was consumed and reading is
    // still in step.
    Bytes end = wire::item_bytes(1);
    message.insert(message.end(), end.begin(), end.end());
    ASSERT_TRUE(rig.peer->send_items(message));
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        uint8_t tag = 0;
        Bytes got;
        ASSERT_EQ(read_value(s, &tag, &got), SQLPRES_OK);
        EXPECT_EQ(tag, 200);
        EXPECT_EQ(got, wire::pattern(n, (uint32_t)n));
    }
    uint8_t tag = 0;
    // Starts at 9 so that the zero below proves the length was written.
    size_t length = 9;
    const uint8_t* data = nullptr;
    ASSERT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_OK);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(data, nullptr);
}

TEST_F(Pres, ItemRecordAndMarker) {
    Bytes m = wire::encode_item(wire::long_item(30, wire::pattern(300, 3)));
    ASSERT_TRUE(rig.peer->send_items(m));
    a_pres_item rec{};
    ASSERT_EQ(SQLPresGetItemRec(s, &rec), SQLPRES_OK);
    EXPECT_EQ(rec.tag, 30);
    // 252 marks a long value: the record gives its tag but no data, which has to be fetched with
    // the receive calls.
    EXPECT_EQ(rec.length_byte, 252);
    EXPECT_EQ(rec.data, nullptr);
    // Without a long read, a piece is nothing.
    uint8_t buf[10];
    EXPECT_EQ(SQLPresReceivePiece(s, buf, sizeof buf), 0u);
    // Drops the rest of the message, here the total, chunks and end that were not read.
    ASSERT_EQ(SQLPresReSync(s, 1), SQLPRES_OK);
}

TEST_F(Pres, MalformedItemsAreErrorsAndNeverReadPastThePacket) {
    struct Case {
        const char* what;
        Bytes payload;
    };
    // A length byte may be 1 to 251, or 252 for the marker. In the fourth case 10 promises ten
    // bytes after it and four are there, so trusting it would read beyond the packet.
    const Case cases[] = {
        {"length byte 0", {0, 5}},
        {"length byte 253", {253, 5, 1, 2}},
        {"length byte 255", {255, 5}},
        {"item longer than the rest of the packet", {10, 5, 1, 2, 3}},
        {"a lone length byte", {1}},
        {"marker without its tag", {252}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each bad payload is a complete message in its own packet, so the damage ends at a known
        // place.
        ASSERT_TRUE(rig.peer->send_packet(24, 0x01, c.payload));
        // A good message follows: the stream stays usable after the error.
        ASSERT_TRUE(rig.peer->send_items(wire::item_bytes(44, {7})));
        uint8_t tag = 0;
        size_t length = 0;
        const uint8_t* data = nullptr;
        // The error also discards what is left of the bad packet: the next call finds tag 44
        // without a SQLPresReSync in between.
        EXPECT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_ERROR);
        ASSERT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_OK);
        EXPECT_EQ(tag, 44);
        ASSERT_EQ(length, 1u);
        EXPECT_EQ(data[0], 7);
    }
}

TEST_F(Pres, BrokenLongItems) {
    struct Case {
        const char* what;
        Bytes message;
        int begin;         // status of ReceiveBegin
        int end;           // status of ReceiveEnd
    };
    // The marker is followed by an ordinary item where the total should be, so the read fails as
    // soon as it begins.
    Bytes no_total = {252, 9};
    Bytes t = wire::item_bytes(1);
    no_total.insert(no_total.end(), t.begin(), t.end());
    Bytes wrong_chunk = {252, 9};
    // The total announces 10 bytes and the first chunk brings 5. Asking for 10 then forces the
    // reader on to tag 77, where a chunk is due.
    for (const Bytes& b : {wire::item_bytes(0xC0, {10, 0, 0, 0}), wire::item_bytes(0xC1, Bytes(5, 1)), wire::item_bytes(77, Bytes(5, 2)),
                           wire::item_bytes(0xC2)})
        wrong_chunk.insert(wrong_chunk.end(), b.begin(), b.end());
    const Case cases[] = {
        {"a long item without its total item", no_total, SQLPRES_ERROR, SQLPRES_ERROR},
        {"a chunk sequence broken by another tag", wrong_chunk, SQLPRES_OK, SQLPRES_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rig.peer->send_items(c.message));
        uint8_t tag = 0;
        size_t length = 0;
        const uint8_t* data = nullptr;
        ASSERT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_OK);
        // This length stands for a long value; it is not a byte count, and the data has to be
        // fetched with the receive calls.
        ASSERT_EQ(length, PRES_MARKER_LENGTH);
        uint32_t total = 0;
        EXPECT_EQ(SQLPresReceiveBegin(s, &total), c.begin);
        if (c.begin == SQLPRES_OK) {
            uint8_t buf[10];
            // The first chunk gives 5 bytes; the next is not a chunk.
            EXPECT_EQ(SQLPresReceivePiece(s, buf, 10), 0u);
        }
        EXPECT_EQ(SQLPresReceiveEnd(s), c.end);
        // The items after the break are still unread; without this the next case would start in
        // the middle of them.
        ASSERT_EQ(SQLPresReSync(s, 1), SQLPRES_OK);
    }
}

TEST_F(Pres, EndOfConnectionItem) {
    Bytes m = wire::item_bytes(64);
    ASSERT_TRUE(rig.peer->send_items(m));
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    // Tag 64 is '@'. The status sets it apart from an ordinary item, yet the tag is still filled
    // in.
    EXPECT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_END_OF_CONN);
    EXPECT_EQ(tag, '@');
}

TEST_F(Pres, ReadWaitsThroughTheNotifierAndGivesUp) {
    rig.notifier->wait_ms = 50;
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    // Nothing was sent, so the wait runs out and the read is given up. The session survives that,
    // as the second read shows.
    EXPECT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_ABANDONED);
    EXPECT_GE(rig.notifier->waits, 1);
    // Data that arrives during a wait is read.
    ASSERT_TRUE(rig.peer->send_items(wire::item_bytes(12, {1, 2})));
    rig.notifier->wait_ms = 2000;
    ASSERT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_OK);
    EXPECT_EQ(tag, 12);
}

TEST_F(Pres, MessageReady) {
    int status = -1;
    EXPECT_EQ(SQLPresMessageReady(s, &status), 0);
    EXPECT_EQ(status, SQLPRES_OK);
    // The first packet of a message is not a whole message.
    ASSERT_TRUE(rig.peer->send_packet(24, 0, wire::item_bytes(1, {1})));
    // Gives the rig a chance to take in the packet, without blocking, before readiness is asked
    // for.
    ASSERT_TRUE(rig.notifier->wait(0));
    EXPECT_EQ(SQLPresMessageReady(s, &status), 0);
    ASSERT_TRUE(rig.peer->send_packet(24, 0x01, wire::item_bytes(2, {2})));
    ASSERT_TRUE(rig.notifier->wait(0));
    EXPECT_EQ(SQLPresMessageReady(s, &status), 1);
    int end_status = -1;
    EXPECT_EQ(SQLPresEndResponse(s, &end_status), 1);
    EXPECT_EQ(end_status, SQLPRES_OK);
    // Once the session has failed the status says so.
    s->post_event(STRM_STATE_FAILED);
    // The result is 0 both for "not yet" and for "no longer possible"; the status tells them
    // apart, SQLPRES_OK against SQLPRES_ENDED.
    EXPECT_EQ(SQLPresMessageReady(s, &status), 0);
    EXPECT_EQ(status, SQLPRES_ENDED);
}

// ---- Server callbacks ---------------------------------------------------------------------

struct CallbackLog {
    struct Call {
        uintptr_t cookie;
        uint8_t kind;
        uint32_t value;
        Bytes data;
    };
    std::vector<Call> calls;
    // Returned by the handler; a value other than 0 becomes the status of the read that met the
    // callback.
    int result = 0;
};

// The length is a uint16_t, which is where the limit of 65535 bytes for callback data comes from.
// The data is copied, so the checks made after the read do not depend on the reader's buffer.
int record_callback(void* argument, uintptr_t cookie, uint8_t kind, uint32_t value, uint16_t length,
                    const uint8_t* data, strm_log_context*) {
    auto* log = static_cast<CallbackLog*>(argument);
    log->calls.push_back({cookie, kind, value, Bytes(data, data + length)});
    return log->result;
}

// Tag 2 with five bytes: the kind, then the value with its low byte first, so 0xA1B2C3D4 is sent
// as D4 C3 B2 A1. The callback's data is not in here; it follows as the next item.
Bytes callback_item(uint8_t kind, uint32_t value) {
    return wire::item_bytes(2, Bytes{kind, (uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                               (uint8_t)(value >> 24)});
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Callbacks : public Pres {
protected:
    CallbackLog log;
    void SetUp() override {
        // The handler and its argument are set on the manager, the cookie on the session; each
        // recorded call shows that the two were brought together.
        rig.mgr.callback_handler = record_callback;
        rig.mgr.callback_arg = &log;
        s->cookie = 4242;
    }
    // The ASSERT leaves this helper, not the calling test, which goes on to its next line.
    void expect_item(uint8_t want_tag, const Bytes& want) {
        uint8_t tag = 0;
        Bytes got;
        ASSERT_EQ(read_value(s, &tag, &got), SQLPRES_OK);
        EXPECT_EQ(tag, want_tag);
        EXPECT_EQ(got, want);
    }
};

TEST_F(Callbacks, ACallbackBetweenReplyItemsIsInvisibleToTheReader) {
    ASSERT_TRUE(rig.peer->send_items(join({wire::item_bytes(20, {1}), callback_item(3, 0xA1B2C3D4), wire::item_bytes(99, {'h', 'i'}),
                                 wire::item_bytes(21, {2})})));
    expect_item(20, {1});
    // The callback and its data item lie before tag 21, so the handler runs inside this read.
    expect_item(21, {2});
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].cookie, 4242u);
    EXPECT_EQ(log.calls[0].kind, 3);
    EXPECT_EQ(log.calls[0].value, 0xA1B2C3D4u);
    EXPECT_EQ(log.calls[0].data, (Bytes{'h', 'i'}));
}

TEST_F(Callbacks, LongCallbackDataAndCallbackDataOfAnyTag) {
    Bytes big = wire::pattern(5000, 5);
    ASSERT_TRUE(rig.peer->send_items(join({callback_item(1, 7), wire::encode_item(wire::long_item(50, big)), callback_item(2, 8),
                                 callback_item(9, 9),  // the data item of the second callback
                                 callback_item(3, 10), wire::item_bytes('@'), wire::item_bytes(22, {3})})));
    expect_item(22, {3});
    // Four items with tag 2 make three calls, because the one right after the second callback is
    // taken as its data. In the same way '@' as data is not reported as the end of the connection.
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[0].data, big);
    EXPECT_EQ(log.calls[1].data, (Bytes{9, 9, 0, 0, 0}));
    EXPECT_EQ(log.calls[2].data, Bytes{});
}

TEST_F(Callbacks, ACallbackInsideALongReplyValueKeepsTheLongRead) {
    Bytes value = wire::pattern(600, 6);
    // The callback's own data is long too, 400 bytes in two chunks, so one long read has to run
    // inside another without losing the outer one's place.
    Bytes framed = wire::encode_item(wire::long_item(60, value));
    // Insert a callback with long data after the first chunk (2 + 6 + 252).
    Bytes cb = join({callback_item(4, 1), wire::encode_item(wire::long_item(7, wire::pattern(400, 7)))});
    framed.insert(framed.begin() + 260, cb.begin(), cb.end());
    ASSERT_TRUE(rig.peer->send_items(join({framed, wire::item_bytes(23, {4})})));
    expect_item(60, value);
    expect_item(23, {4});
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].data, wire::pattern(400, 7));
}

TEST_F(Callbacks, CallbackDataAbove65535BytesIsRefusedNotOverflowed) {
    // 65836 bytes would wrap to 300 in the handler's 16-bit length, so the handler must not be
    // called at all.
    Bytes big = wire::pattern(65536 + 300, 8);
    ASSERT_TRUE(rig.peer->send_items(join({callback_item(1, 1), wire::encode_item(wire::long_item(50, big)), wire::item_bytes(24, {5})})));
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    EXPECT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_ERROR);
    EXPECT_TRUE(log.calls.empty());
    // The refused item was read past: the reply goes on in step.
    expect_item(24, {5});
}

TEST_F(Callbacks, ExactlyAtTheLimitAndTheHandlersResult) {
    Bytes big = wire::pattern(65535, 9);
    log.result = 3;
    ASSERT_TRUE(rig.peer->send_items(join({callback_item(1, 1), wire::encode_item(wire::long_item(50, big)), wire::item_bytes(25, {6})})));
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    // The handler's result comes back in place of an item. Tag 25 has not been consumed and is
    // there for the next read.
    EXPECT_EQ(SQLPresGetItem(s, &tag, &length, &data), 3);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].data, big);
    log.result = 0;
    expect_item(25, {6});
}

TEST_F(Callbacks, ShortCallbackItemAndNoHandler) {
    // Two bytes cannot hold a kind and a value, which need five.
    ASSERT_TRUE(rig.peer->send_items(join({wire::item_bytes(2, {1, 2}), wire::item_bytes(26, {7})})));
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    EXPECT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_ERROR);
    // Discards the rest of this message, including tag 26, so the next read starts with the
    // message sent below.
    ASSERT_EQ(SQLPresReSync(s, 1), SQLPRES_OK);
    rig.mgr.callback_handler = nullptr;
    // Without a handler the callback and its long data still have to be read past, or their chunks
    // would turn up as reply items.
    ASSERT_TRUE(rig.peer->send_items(join({callback_item(1, 1), wire::encode_item(wire::long_item(3, wire::pattern(300, 1))), wire::item_bytes(27, {8})})));
    expect_item(27, {8});
}

// ---- Room ----------------------------------------------------------------------------------------

TEST_F(Pres, AWriterWaitsForRoomUntilTheTransportIsDone) {
    // The transport now keeps the buffer it is given, as a busy socket would. Five items of 252
    // bytes fill a packet to 1264; the sixth does not fit, so the first packet is sent and held.
    rig.conn->hold_sends = true;
    Bytes v = wire::pattern(250, 1);
    // The first packet goes to the transport and stays there.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(SQLPresPutBytes(s, 1, v.data(), v.size(), 0), SQLPRES_OK);
    ASSERT_NE(rig.conn->held, nullptr);
    // Affects later sends; the packet already held stays so until complete_held.
    rig.conn->hold_sends = false;
    int waits = 0;
    // Runs in place of the notifier's wait. Completing the held packet makes the room the writer
    // is waiting for, and true tells it to go on.
    rig.notifier->on_wait = [&] {
        ++waits;
        rig.conn->complete_held();
        return true;
    };
    // The second packet cannot leave while the transport still has the first, so this call has to
    // wait.
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    EXPECT_GE(waits, 1);
    // The room event went to the notifier.
    EXPECT_NE(std::find(rig.notifier->events.begin(), rig.notifier->events.end(), STRM_EVENT_ROOM),
              rig.notifier->events.end());
    auto items = sent_items(rig);
    EXPECT_EQ(items.size(), 6u);
}

TEST_F(Pres, AWriterThatCannotWaitGivesUp) {
    rig.conn->hold_sends = true;
    Bytes v = wire::pattern(250, 1);
    ASSERT_EQ(SQLPresPutBytes(s, 1, v.data(), v.size(), 0), SQLPRES_OK);
    // Hands the first packet to the transport, which holds it; no wait is needed because nothing
    // was under way before.
    ASSERT_EQ(SQLPresFlush(s), SQLPRES_OK);
    ASSERT_NE(rig.conn->held, nullptr);
    // Goes into a fresh packet, which stays with the session while the first is held.
    ASSERT_EQ(SQLPresPutBytes(s, 1, v.data(), v.size(), 0), SQLPRES_OK);
    rig.notifier->on_wait = [] { return false; };
    // Giving up leaves the packet queued, so neither its item nor the end of the message is lost.
    EXPECT_EQ(SQLPresSyncPoint(s), SQLPRES_ABANDONED);
    // Once the transport is done the refused packet goes out as it was.
    rig.notifier->on_wait = nullptr;
    // Cleared before the held packet completes, so that whatever is sent from then on passes
    // straight through.
    rig.conn->hold_sends = false;
    rig.conn->complete_held();
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    std::vector<wire::Packet> packets;
    auto items = sent_items(rig, &packets);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(packets.size(), 2u);  // the flushed one, then the refused one as it was
    // The second sync point must not add an end packet of its own: the refused packet already
    // carries the end of the message.
    EXPECT_FALSE(rig.peer->readable(50));
}

}  // namespace
