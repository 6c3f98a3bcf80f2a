// Whole sessions over loopback TCP/IP: the stand-in server (a real fenro9
// process) answers the app-connect record and echoes requests, reached
// through the environment's TCPIP port, the session manager and the
// presentation layer, the client waiting on SIGIO; and a raw peer that
// closes after every byte of its reply in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "strm/strm_buffer.h"
#include "strm/strm_packet.h"
#include "strm/strm_pres.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/engine_process.h"

using namespace tcprig;

namespace {

// The client's app-connect record, from its layout: 106 bytes, little-endian
// fields, the charset and language texts at 44 and 75.
Bytes appconnect_record() {
    Bytes r(106, 0);
    auto le16 = [&](size_t at, uint16_t v) {
        r[at] = (uint8_t)v;
        r[at + 1] = (uint8_t)(v >> 8);
    };
    le16(0, 106);
    r[2] = 2;          // major
    le16(4, 2);        // API
    r[6] = 9;          // database version
    le16(20, 8);       // minor
    le16(22, 1460);    // largest packet
    le16(32, 3648);    // build
    r[34] = 2;         // patch
    memcpy(r.data() + 44, "utf-8", 5);
    memcpy(r.data() + 75, "en", 2);
    return r;
}

// Sends the record in a scrambled type-25 packet and waits for the answer.
bool handshake(TcpRig& rig, c_strm_sconn* s) {
    const Bytes record = appconnect_record();
    uint8_t* at = nullptr;
    if (s->reserve((uint8_t)record.size(), &at, STRM_PKT_APPCONNECT, 1) != 0) return false;
    memcpy(at, record.data(), record.size());
    if (s->end_message() != 0) return false;
    if (!rig.pump([&] { return s->state != STRM_STATE_NORMAL; }, 5000)) return false;
    return s->state == STRM_STATE_SERVER_TEXT && s->take_event() == STRM_EVENT_SERVER_TEXT;
}

struct Item {
    uint8_t tag;
    Bytes data;
};

// One item of the reply, long items joined.
bool read_item(c_strm_sconn* s, Item* out) {
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    if (SQLPresGetItem(s, &tag, &length, &data) != SQLPRES_OK) return false;
    out->tag = tag;
    out->data.clear();
    if (length != PRES_MARKER_LENGTH) {
        out->data.assign(data, data + length);
        return true;
    }
    uint32_t total = 0;
    if (SQLPresReceiveBegin(s, &total) != SQLPRES_OK) return false;
    out->data.resize(total);
    size_t got = 0;
    while (got < total) {
        const size_t n = SQLPresReceivePiece(s, out->data.data() + got, total - got);
        if (n == 0) return false;
        got += n;
    }
    return SQLPresReceiveEnd(s) == SQLPRES_OK;
}

TEST(TcpSession, EchoThroughTheStandInServer) {
    wire::StandInServer server({"-n", "tcpsrv"});
    ASSERT_TRUE(server.started());
    TcpRig rig;
    ASSERT_NE(rig.port, nullptr);
    auto c = rig.connect(server.port(), "tcpsrv");
    ASSERT_NE(c.session, nullptr);
    c_strm_sconn* s = c.session;
    ASSERT_TRUE(handshake(rig, s));
    ASSERT_EQ(s->server_text_len, 106u);
    EXPECT_EQ(s->server_text[0], 106);
    EXPECT_EQ(s->server_text[2], 2);

    for (int round = 0; round < 3; ++round) {
        const Bytes big = pattern(5000 + (size_t)round * 997, (uint32_t)round);
        ASSERT_EQ(SQLPresPutInt(s, 50, 0x0A0B0C0D + (uint32_t)round, 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresPutBytes(s, 51, big.data(), big.size(), 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresPutString(s, "hello", 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
        rig.sigio.drain();
        Item a, b, t;
        ASSERT_TRUE(read_item(s, &a)) << round;
        ASSERT_TRUE(read_item(s, &b)) << round;
        ASSERT_TRUE(read_item(s, &t)) << round;
        EXPECT_EQ(a.tag, 50);
        EXPECT_EQ(a.data, (Bytes{(uint8_t)(0x0D + round), 0x0C, 0x0B, 0x0A}));
        EXPECT_EQ(b.tag, 51);
        EXPECT_EQ(b.data, big);
        EXPECT_EQ(t.tag, PRES_TAG_STRING);
        EXPECT_EQ(std::string(t.data.begin(), t.data.end()), "hello");
    }
    // The replies came in while the client slept on SIGIO.
    EXPECT_GT(rig.sigio.taken, 0);
    EXPECT_TRUE(server.wait_for_log("c1 item tag=134"));

    s->close(0);
    rig.env->mgr.retire(s);
    (void)StrmPollEnv(rig.env);
    EXPECT_EQ(rig.env->mgr.to_drop.next, &rig.env->mgr.to_drop);
}

TEST(TcpSession, ServerClosingMidReplyFailsTheSession) {
    // The app-connect answer is 111 bytes; the connection ends inside the
    // echo that follows.
    wire::StandInServer server({"-n", "tcpsrv", "-zr-close-after-bytes", "700"});
    ASSERT_TRUE(server.started());
    TcpRig rig;
    auto c = rig.connect(server.port(), "tcpsrv");
    ASSERT_NE(c.session, nullptr);
    c_strm_sconn* s = c.session;
    ASSERT_TRUE(handshake(rig, s));
    const Bytes big = pattern(2000, 9);
    ASSERT_EQ(SQLPresPutBytes(s, 51, big.data(), big.size(), 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    Item item;
    EXPECT_FALSE(read_item(s, &item));
    EXPECT_EQ(s->state, STRM_STATE_FAILED);
    EXPECT_TRUE(c.conn->failed);
    EXPECT_TRUE(has_line(lines().log, "13794 sconn::accept_error"));
}

// A reply cut after every one of its bytes: the session fails cleanly each
// time, and takes what was whole before the cut.
TEST(TcpSession, PeerClosingAfterEveryByteOfAReply) {
    const Bytes first = packet(24, 0, pattern(20, 1));
    const Bytes second = packet(24, 1, pattern(9, 2));
    const Bytes reply = join({opener(), first, second});
    for (size_t n = 1; n <= reply.size(); ++n) {
        TcpRig rig;
        RawPeer peer;
        auto c = rig.connect(peer.port());
        ASSERT_NE(c.session, nullptr);
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(peer.send(Bytes(reply.begin(), reply.begin() + (long)n)));
        peer.close();
        ASSERT_TRUE(rig.pump([&] { return c.session->state == STRM_STATE_FAILED; })) << n;
        const auto got = take_queued(c.session);
        size_t whole = 0;
        if (n >= opener().size() + first.size()) ++whole;
        if (n == reply.size()) ++whole;
        ASSERT_EQ(got.size(), whole) << n;
        if (whole > 0) {
            EXPECT_EQ(got[0], first) << n;
        }
        if (whole > 1) {
            EXPECT_EQ(got[1], second) << n;
        }
        EXPECT_EQ(c.conn->in_buffer, nullptr) << n;
        EXPECT_EQ(c.conn->poll_receive(), STRM_FAILED) << n;
    }
}

}  // namespace
