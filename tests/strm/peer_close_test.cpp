// A peer that closes the stream right after what it sent: what arrived
// before the close is still read, whole, and the close is met only after
// it (a packet the close cut short is a failure). Over a socket pair with
// the independent wire peer, over loopback TCP with a raw peer cutting its
// reply after every byte in turn, and against the stand-in server sending
// its final item, or a whole reply, and closing at once. Failures other
// than the close still end reading at once.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "strm/strm_packet.h"
#include "strm/strm_pres.h"
#include "strm/strm_session.h"
#include "tests/strm/session_rig.h"
#include "tests/strm/session_wire.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/engine_process.h"

using wire::Bytes;
using wire::Item;

namespace {

// Every item up to the first read that fails, long items joined; the '@'
// item is listed too (its status is where a reader of requests stops, but
// the stream goes on).
struct Drained {
    std::vector<Item> items;
    int status = SQLPRES_OK;
};

Drained read_all(c_strm_sconn* s) {
    Drained d;
    for (size_t guard = 0; guard < 10000; ++guard) {
        uint8_t tag = 0;
        Bytes data;
        bool is_long = false;
        const int r = wire::read_value(s, &tag, &data, 97, &is_long);
        if (r != SQLPRES_OK && r != SQLPRES_END_OF_CONN) {
            d.status = r;
            return d;
        }
        d.items.push_back(Item{tag, r == SQLPRES_END_OF_CONN ? Bytes{} : data, is_long});
    }
    d.status = -1;
    return d;
}

// Takes in what the peer sent, up to its close, before anything is read.
bool see_close(wire::Rig& rig) {
    for (int i = 0; i < 200 && rig.session->state != STRM_STATE_FAILED; ++i) {
        pollfd p{rig.conn->fd, POLLIN, 0};
        (void)poll(&p, 1, 20);
        (void)rig.conn->poll_receive();
    }
    return rig.session->state == STRM_STATE_FAILED;
}

std::vector<Item> final_reply() {
    return wire::final_items({wire::error_record(-308, "08003", std::string("Connection was terminated by the server"))});
}

// Short items that fill several small packets.
std::vector<Item> short_items(size_t count) {
    std::vector<Item> items;
    for (size_t i = 0; i < count; ++i) items.push_back(wire::item((uint8_t)(20 + i), wire::pattern(7 + 3 * i, (uint32_t)i)));
    return items;
}

class PeerClose : public ::testing::Test {
protected:
    wire::ScopedCallbacks callbacks;
    wire::Rig rig;
    c_strm_sconn* s = rig.session;
};

// ---- Over a socket pair ------------------------------------------------------------------------

TEST_F(PeerClose, TheFinalItemAndItsRecordAreReadBeforeTheClose) {
    StrmSetConnected(s);
    ASSERT_TRUE(rig.peer->send_message(final_reply()));
    rig.peer->close();
    ASSERT_TRUE(see_close(rig));
    // The notifier heard of the drop when it happened.
    EXPECT_EQ(rig.notifier->events.back(), STRM_EVENT_DROPPED);

    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    ASSERT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_END_OF_CONN);
    EXPECT_EQ(tag, '@');
    const Drained rest = read_all(s);
    const std::vector<Item> all = final_reply();
    EXPECT_EQ(rest.items, std::vector<Item>(all.begin() + 1, all.end()));
    EXPECT_EQ(rest.status, SQLPRES_ENDED);
    EXPECT_EQ(StrmGetSessionEvent(s), STRM_EVENT_FAILED);
    // It stays failed, and waited for nothing.
    EXPECT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_ENDED);
    EXPECT_EQ(rig.notifier->waits, 0);
}

TEST_F(PeerClose, AWholeReplyIsReadWholePlainOrCompressed) {
    const std::vector<Item> reply = {wire::item(50, {1, 2, 3, 4}), wire::long_item(51, wire::pattern(5000, 7)),
                                     wire::text_item(134, "hello"), wire::item(0)};
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        wire::Rig r;
        if (compressed) r.start_compression();
        r.peer->room = 300;  // several packets
        ASSERT_TRUE(r.peer->send_message(reply));
        r.peer->close();
        ASSERT_TRUE(see_close(r));
        int status = -1;
        EXPECT_EQ(SQLPresMessageReady(r.session, &status), 1);
        EXPECT_EQ(status, SQLPRES_OK);
        const Drained d = read_all(r.session);
        EXPECT_EQ(d.items, reply);
        EXPECT_EQ(d.status, SQLPRES_ENDED);
        EXPECT_EQ(SQLPresMessageReady(r.session, &status), 0);
        EXPECT_EQ(status, SQLPRES_ENDED);
    }
}

TEST_F(PeerClose, AMessageCutByTheCloseFailsAfterItsWholePackets) {
    // The close falls inside the second packet, or between the packets of
    // an open message.
    const Bytes first = wire::encode_items({wire::item(11, {1}), wire::item(12, {2, 2})});
    const Bytes second = wire::frame(wire::Packet(wire::kData, wire::kEnd, wire::encode_items({wire::item(13, {3})})));
    for (size_t cut : {second.size() - 1, (size_t)2, (size_t)0}) {
        SCOPED_TRACE(cut);
        wire::Rig r;
        ASSERT_TRUE(r.peer->send_packet(wire::kData, 0, first));
        ASSERT_TRUE(r.peer->send_raw(Bytes(second.begin(), second.begin() + (long)cut)));
        r.peer->close();
        ASSERT_TRUE(see_close(r));
        int status = -1;
        EXPECT_EQ(SQLPresMessageReady(r.session, &status), 0);
        EXPECT_EQ(status, SQLPRES_ENDED);
        const Drained d = read_all(r.session);
        EXPECT_EQ(d.items, (std::vector<Item>{wire::item(11, {1}), wire::item(12, {2, 2})}));
        EXPECT_EQ(d.status, SQLPRES_ENDED);
        EXPECT_EQ(r.notifier->waits, 0);
    }
}

TEST_F(PeerClose, WritingFailsAtOnceWhileTheInputIsStillRead) {
    ASSERT_TRUE(rig.peer->send_message({wire::item(9, {9})}));
    rig.peer->close();
    ASSERT_TRUE(see_close(rig));
    EXPECT_EQ(SQLPresPutTag(s, 10, 0), SQLPRES_ENDED);
    EXPECT_EQ(SQLPresSyncPoint(s), SQLPRES_ENDED);
    const Drained d = read_all(s);
    EXPECT_EQ(d.items, (std::vector<Item>{wire::item(9, {9})}));
    EXPECT_EQ(d.status, SQLPRES_ENDED);
}

TEST_F(PeerClose, ACancelLeftUnansweredByTheCloseIsAFailureNotAWait) {
    ASSERT_EQ(SQLPresCancel(s), SQLPRES_OK);
    // Reply data the server sent before it saw the cancel, then the close
    // instead of the acknowledgement.
    ASSERT_TRUE(rig.peer->send_message({wire::item(9, {9}), wire::item(0)}));
    rig.peer->close();
    ASSERT_TRUE(see_close(rig));
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    EXPECT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_ENDED);
    EXPECT_EQ(rig.notifier->waits, 0);
}

TEST_F(PeerClose, OtherFailuresStillEndReadingAtOnce) {
    // A header announcing less than itself puts the stream out of step: the
    // packet queued before it is not read, close or no close.
    ASSERT_TRUE(rig.peer->send_message({wire::item(9, {9})}));
    ASSERT_TRUE(rig.peer->send_raw({24, 0, 0, 2}));
    rig.peer->close();
    ASSERT_TRUE(see_close(rig));
    EXPECT_EQ(read_all(s).status, SQLPRES_ENDED);
    EXPECT_EQ(read_all(s).items.size(), 0u);

    // A server text ends reading: the close after it does not open the
    // messages queued before it again.
    wire::Rig t;
    ASSERT_TRUE(t.peer->send_message({wire::item(9, {9})}));
    ASSERT_TRUE(t.peer->send_packet(wire::kAppConnect, wire::kScrambled, wire::appconnect_payload(wire::AppConnect{}), true));
    t.peer->close();
    ASSERT_TRUE(see_close(t));
    EXPECT_FALSE(t.session->input_left());
    EXPECT_EQ(read_all(t.session).items.size(), 0u);

    // A compressed packet that does not inflate, met while the input after
    // a close is read, stops the reading there.
    wire::Rig r;
    r.start_compression();
    ASSERT_TRUE(r.peer->send_packet(wire::kData, 0, wire::encode_items({wire::item(1, {1})})));
    ASSERT_TRUE(r.peer->send_packet(wire::kData, wire::kCompressed, Bytes(40, 0xEE)));
    ASSERT_TRUE(r.peer->send_packet(wire::kData, wire::kEnd, wire::encode_items({wire::item(13, {3})})));
    r.peer->close();
    ASSERT_TRUE(see_close(r));
    const Drained d = read_all(r.session);
    EXPECT_EQ(d.items, (std::vector<Item>{wire::item(1, {1})}));
    EXPECT_EQ(d.status, SQLPRES_ENDED);
    EXPECT_FALSE(r.session->input_left());
    EXPECT_EQ(read_all(r.session).items.size(), 0u);
}

// ---- Over loopback TCP ---------------------------------------------------------------------------

// A reply of three packets cut after each of its bytes: the items of every
// whole packet are read, then the close, never anything of the cut packet.
TEST(PeerCloseTcp, AReplyCutAfterEveryByte) {
    const std::vector<Item> items = short_items(9);
    std::vector<Bytes> payloads;
    ASSERT_TRUE(wire::cut_items(wire::encode_items(items), 40, &payloads));
    ASSERT_GE(payloads.size(), 3u);
    Bytes reply;
    std::vector<size_t> ends;                // where each packet ends in the reply
    std::vector<size_t> items_before = {0};  // items in the packets before it
    for (size_t i = 0; i < payloads.size(); ++i) {
        const Bytes f = wire::frame(wire::Packet(wire::kData, i + 1 == payloads.size() ? wire::kEnd : 0, payloads[i]));
        reply.insert(reply.end(), f.begin(), f.end());
        ends.push_back(reply.size());
        std::vector<wire::RawItem> raw;
        ASSERT_TRUE(wire::split_items(payloads[i], &raw));
        items_before.push_back(items_before.back() + raw.size());
    }
    for (size_t n = 1; n <= reply.size(); ++n) {
        tcprig::TcpRig rig;
        tcprig::RawPeer peer;
        auto c = rig.connect(peer.port());
        ASSERT_NE(c.session, nullptr);
        ASSERT_TRUE(peer.accept());
        Bytes sent = tcprig::opener();
        sent.insert(sent.end(), reply.begin(), reply.begin() + (long)n);
        ASSERT_TRUE(peer.send(sent));
        peer.close();
        ASSERT_TRUE(rig.pump([&] { return c.session->state == STRM_STATE_FAILED; })) << n;
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= n) ++whole;
        const Drained d = read_all(c.session);
        EXPECT_EQ(d.items, std::vector<Item>(items.begin(), items.begin() + (long)items_before[whole])) << n;
        EXPECT_EQ(d.status, SQLPRES_ENDED) << n;
        EXPECT_EQ(c.notifier->waits, 0) << n;
    }
}

// The stand-in server answers the first request from its script and closes
// the connection right after.
class ScriptedServer : public ::testing::Test {
protected:
    testing_util::TempDir dir;
    sessrig::CacheHome home;
    tcprig::TcpRig rig;
    std::unique_ptr<wire::StandInServer> server;
    c_strm_sconn* s = nullptr;

    void start(const std::string& script, bool compress = false) {
        const std::string path = dir.file("reply.script");
        testing_util::write_file(path, script);
        server = std::make_unique<wire::StandInServer>(std::vector<std::string>{"-n", "closer", "-zr-script", path});
        ASSERT_TRUE(server->started());
        sessrig::Opened o = sessrig::open_session(rig, "closer", sessrig::host_links(server->port()), 0);
        ASSERT_EQ(o.result, STRM_OPEN_OK) << o.message;
        s = o.session;
        a_strm_appconnect request = sessrig::client_record();
        if (compress) request.flags |= STRM_AC_COMPRESS_ALLOWED | STRM_AC_COMPRESS;
        a_strm_appconnect reply;
        ASSERT_EQ(StrmGetInd(s, &request, &reply), STRM_IND_OK);
        ASSERT_EQ((s->session_flags & STRM_SF_COMPRESS) != 0, compress);
        StrmSetConnected(s);
        // Any request: the script answers it.
        ASSERT_EQ(SQLPresPutTag(s, 10, 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
        // The close is in before anything is read.
        ASSERT_TRUE(rig.pump([&] { return s->state == STRM_STATE_FAILED; }, 5000));
    }
    void TearDown() override {
        if (s != nullptr) (void)StrmCloseSession(s);
    }
};

std::string hex_of(const Bytes& b) { return wire::hex(b); }

TEST_F(ScriptedServer, TheFinalItemThenTheCloseIsSeenAsTheFinalItem) {
    Bytes record(19, ' ');
    const int32_t code = -308;
    for (int i = 0; i < 4; ++i) record[(size_t)i] = (uint8_t)((uint32_t)code >> (8 * i));
    for (int i = 0; i < 15; ++i) record[4 + (size_t)i] = (uint8_t)"08003"[i % 5];
    ASSERT_NO_FATAL_FAILURE(start("tag 64\nitem 65 " + hex_of(record) + "\ntag 0\ntag 0\nsend\nclose\n"));
    const Drained d = read_all(s);
    EXPECT_EQ(d.items, (std::vector<Item>{wire::item('@'), wire::item('A', record), wire::item(0), wire::item(0)}));
    EXPECT_EQ(d.status, SQLPRES_ENDED);
}

TEST_F(ScriptedServer, AWholeReplyThenTheCloseIsReadWhole) {
    const Bytes big = wire::pattern(6000, 3);
    const Bytes mid = wire::pattern(240, 4);
    std::string script = "long 51 " + hex_of(big) + "\n";
    for (int i = 0; i < 12; ++i) script += "item 52 " + hex_of(mid) + "\n";
    script += "text 134 hello\nsend\nclose\n";
    std::vector<Item> want = {wire::long_item(51, big)};
    for (int i = 0; i < 12; ++i) want.push_back(wire::item(52, mid));
    want.push_back(wire::text_item(134, "hello"));
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        if (s != nullptr) (void)StrmCloseSession(s);
        s = nullptr;
        ASSERT_NO_FATAL_FAILURE(start(script, compress));
        const Drained d = read_all(s);
        EXPECT_EQ(d.items, want);
        EXPECT_EQ(d.status, SQLPRES_ENDED);
    }
}

TEST_F(ScriptedServer, APacketCutByTheCloseIsAFailureAfterTheWholeOnes) {
    // One whole packet of an open message, then a header announcing 40
    // bytes and only 10 of them.
    const Bytes whole = wire::encode_items({wire::item(7, {7, 7}), wire::item(8, {8})});
    const Bytes cut = {24, 1, 0, 40, 3, 9, 1, 2, 3, 4};
    ASSERT_NO_FATAL_FAILURE(start("packet 24 0 " + hex_of(whole) + "\nstream " + hex_of(cut) + "\nclose\n"));
    const Drained d = read_all(s);
    EXPECT_EQ(d.items, (std::vector<Item>{wire::item(7, {7, 7}), wire::item(8, {8})}));
    EXPECT_EQ(d.status, SQLPRES_ENDED);
}

}  // namespace
