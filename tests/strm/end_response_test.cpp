// Ending a reply: SQLPresEndResponse tells whether the reply just read ends
// its message, so that items a server sends after the end of a reply are
// dropped with it instead of being read by the next request. The end may
// come in an empty packet of its own, queued already, arriving later, or
// never (the session fails). Over a socket pair with the independent wire
// peer, plain and compressed, and against the stand-in server over
// loopback TCP.
#include <gtest/gtest.h>

#include <memory>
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

struct Ended {
    int complete = -1;
    int status = -1;
};

Ended end_response(c_strm_sconn* s) {
    Ended e;
    e.complete = SQLPresEndResponse(s, &e.status);
    return e;
}

// Reads `count` items and gives their tags.
std::vector<uint8_t> read_tags(c_strm_sconn* s, size_t count) {
    std::vector<uint8_t> tags;
    for (size_t i = 0; i < count; ++i) {
        uint8_t tag = 0;
        size_t length = 0;
        const uint8_t* data = nullptr;
        const int r = SQLPresGetItem(s, &tag, &length, &data);
        EXPECT_EQ(r, SQLPRES_OK) << "item " << i;
        if (r != SQLPRES_OK) break;
        tags.push_back(tag);
    }
    return tags;
}

// The two items of every reply below, and what a server might add to it.
const std::vector<Item> kReply = {wire::item('B'), wire::item(0)};
const std::vector<Item> kExtra = {wire::item(51, {5, 1}), wire::item(0)};

Bytes items_of(std::vector<Item> a, const std::vector<Item>& b = {}) {
    a.insert(a.end(), b.begin(), b.end());
    return wire::encode_items(a);
}

struct Sent {
    uint8_t type;
    uint8_t flags;
    Bytes payload;
};

bool send_all(wire::Rig& rig, const std::vector<Sent>& packets, bool compressed) {
    for (const Sent& p : packets) {
        const bool ok = compressed && !p.payload.empty() ? rig.peer->send_compressed(p.flags, p.payload)
                                                           : rig.peer->send_packet(p.type, p.flags, p.payload);
        if (!ok) return false;
    }
    return true;
}

// ---- Over a socket pair ------------------------------------------------------------------------

// Each reply layout is followed at once by the next reply (item 77), queued
// with it: the reply's end is judged, what it left is dropped, and the next
// reply is read from its start.
TEST(EndResponse, TheReplyEndsItsMessageOrWhatFollowsIsDropped) {
    struct Case {
        const char* name;
        std::vector<Sent> packets;
        int complete;
    };
    using wire::kData;
    using wire::kDataLong;
    using wire::kEnd;
    const Case cases[] = {
        {"one end packet", {{kData, kEnd, items_of(kReply)}}, 1},
        {"the end in an empty packet", {{kData, 0, items_of(kReply)}, {kData, kEnd, {}}}, 1},
        {"empty packets before the end",
         {{kData, 0, items_of(kReply)}, {kData, 0, {}}, {kData, 0, {}}, {kData, kEnd, {}}},
         1},
        {"the end in an empty long-header packet", {{kData, 0, items_of(kReply)}, {kDataLong, kEnd, {}}}, 1},
        {"items behind the reply in its packet", {{kData, kEnd, items_of(kReply, kExtra)}}, 0},
        {"items behind the reply in the next packet", {{kData, 0, items_of(kReply)}, {kData, kEnd, items_of(kExtra)}}, 0},
        {"items behind an empty packet",
         {{kData, 0, items_of(kReply)}, {kData, 0, {}}, {kData, kEnd, items_of(kExtra)}},
         0},
        {"items in packets past the end of the next", {{kData, 0, items_of(kReply)}, {kData, 0, items_of(kExtra)},
                                                        {kData, kEnd, items_of(kExtra)}},
         0},
    };
    for (const Case& c : cases) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (compressed ? ", compressed" : ""));
            wire::Rig rig;
            if (compressed) rig.start_compression();
            ASSERT_TRUE(send_all(rig, c.packets, compressed));
            ASSERT_TRUE(rig.peer->send_message({wire::item(77, {7}), wire::item(0)}));
            EXPECT_EQ(read_tags(rig.session, kReply.size()), (std::vector<uint8_t>{'B', 0}));
            const Ended e = end_response(rig.session);
            EXPECT_EQ(e.complete, c.complete);
            EXPECT_EQ(e.status, SQLPRES_OK);
            // The request layer drops what is left of a reply it did not end.
            if (e.complete == 0) {
                ASSERT_EQ(SQLPresReSync(rig.session, 1), SQLPRES_OK);
            }
            EXPECT_EQ(read_tags(rig.session, 2), (std::vector<uint8_t>{77, 0}));
            EXPECT_EQ(end_response(rig.session).complete, 1);
        }
    }
}

TEST(EndResponse, AnEndStillOnItsWayIsWaitedFor) {
    wire::Rig rig;
    ASSERT_TRUE(rig.peer->send_packet(wire::kData, 0, items_of(kReply)));
    EXPECT_EQ(read_tags(rig.session, kReply.size()), (std::vector<uint8_t>{'B', 0}));
    const int waits = rig.notifier->waits;
    ASSERT_TRUE(rig.peer->send_packet(wire::kData, wire::kEnd, {}));
    const Ended e = end_response(rig.session);
    EXPECT_EQ(e.complete, 1);
    EXPECT_EQ(e.status, SQLPRES_OK);
    EXPECT_GT(rig.notifier->waits, waits);
    // Nothing of the message is left for the next reply.
    ASSERT_TRUE(rig.peer->send_message({wire::item(77)}));
    EXPECT_EQ(read_tags(rig.session, 1), (std::vector<uint8_t>{77}));
}

TEST(EndResponse, AnEndThatNeverComes) {
    // The wait gives up.
    {
        wire::Rig rig;
        ASSERT_TRUE(rig.peer->send_packet(wire::kData, 0, items_of(kReply)));
        EXPECT_EQ(read_tags(rig.session, kReply.size()), (std::vector<uint8_t>{'B', 0}));
        rig.notifier->wait_ms = 50;
        const Ended e = end_response(rig.session);
        EXPECT_EQ(e.complete, 0);
        EXPECT_EQ(e.status, SQLPRES_ABANDONED);
    }
    // The peer closes instead: the message was cut.
    {
        wire::Rig rig;
        ASSERT_TRUE(rig.peer->send_packet(wire::kData, 0, items_of(kReply)));
        EXPECT_EQ(read_tags(rig.session, kReply.size()), (std::vector<uint8_t>{'B', 0}));
        rig.peer->close();
        const Ended e = end_response(rig.session);
        EXPECT_EQ(e.complete, 0);
        EXPECT_EQ(e.status, SQLPRES_ENDED);
    }
    // A session failed for another reason.
    {
        wire::Rig rig;
        ASSERT_TRUE(rig.peer->send_packet(wire::kData, 0, items_of(kReply)));
        EXPECT_EQ(read_tags(rig.session, kReply.size()), (std::vector<uint8_t>{'B', 0}));
        (void)rig.session->accept_error(104);
        const Ended e = end_response(rig.session);
        EXPECT_EQ(e.complete, 0);
        EXPECT_EQ(e.status, SQLPRES_ENDED);
    }
}

TEST(EndResponse, AWholeReplyBeforeThePeerClosedIsComplete) {
    // With and without its end in a packet of its own.
    for (bool own_end : {false, true}) {
        SCOPED_TRACE(own_end);
        wire::Rig rig;
        if (own_end) {
            ASSERT_TRUE(rig.peer->send_packet(wire::kData, 0, items_of(kReply)));
            ASSERT_TRUE(rig.peer->send_packet(wire::kData, wire::kEnd, {}));
        } else {
            ASSERT_TRUE(rig.peer->send_packet(wire::kData, wire::kEnd, items_of(kReply)));
        }
        rig.peer->close();
        EXPECT_EQ(read_tags(rig.session, kReply.size()), (std::vector<uint8_t>{'B', 0}));
        const Ended e = end_response(rig.session);
        EXPECT_EQ(e.complete, 1);
        EXPECT_EQ(e.status, SQLPRES_OK);
    }
}

TEST(EndResponse, APendingCancelIsLeftToTheNextRead) {
    // The reply is read, its end has not come, and the application cancels:
    // the acknowledgement, not the reply's end, decides what happens next.
    wire::Rig rig;
    ASSERT_TRUE(rig.peer->send_packet(wire::kData, 0, items_of(kReply)));
    EXPECT_EQ(read_tags(rig.session, kReply.size()), (std::vector<uint8_t>{'B', 0}));
    ASSERT_EQ(SQLPresCancel(rig.session), SQLPRES_OK);
    const int waits = rig.notifier->waits;
    const Ended e = end_response(rig.session);
    EXPECT_EQ(e.complete, 1);
    EXPECT_EQ(rig.notifier->waits, waits);
    ASSERT_TRUE(rig.peer->send_packet(wire::kData, wire::kEnd | wire::kAttnAck, {}));
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* data = nullptr;
    EXPECT_EQ(SQLPresGetItem(rig.session, &tag, &length, &data), SQLPRES_CANCELLED);
}

// ---- Against the stand-in server ----------------------------------------------------------

// A session to the stand-in server answering from a reply script.
class ScriptedReplies : public ::testing::Test {
protected:
    testing_util::TempDir dir;
    sessrig::CacheHome home;
    tcprig::TcpRig rig;
    std::unique_ptr<wire::StandInServer> server;
    c_strm_sconn* s = nullptr;

    void start(const std::string& script) {
        const std::string path = dir.file("reply.script");
        testing_util::write_file(path, script);
        server = std::make_unique<wire::StandInServer>(std::vector<std::string>{"-n", "ender", "-zr-script", path});
        ASSERT_TRUE(server->started());
        sessrig::Opened o = sessrig::open_session(rig, "ender", sessrig::host_links(server->port()), 0);
        ASSERT_EQ(o.result, STRM_OPEN_OK) << o.message;
        s = o.session;
        a_strm_appconnect reply;
        ASSERT_EQ(sessrig::handshake(s, &reply), STRM_IND_OK);
        StrmSetConnected(s);
    }
    // Any request: the script answers it.
    void ask() {
        ASSERT_EQ(SQLPresPutTag(s, 10, 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);
    }
    void TearDown() override {
        if (s != nullptr) (void)StrmCloseSession(s);
    }
};

TEST_F(ScriptedReplies, ItemsBehindAReplyAreNotReadByTheNextRequest) {
    ASSERT_NO_FATAL_FAILURE(start("tag 66\ntag 0\nint 51 7\ntag 0\nsend\n"
                                  "tag 66\ntag 0\nsend\n"));
    ASSERT_NO_FATAL_FAILURE(ask());
    EXPECT_EQ(read_tags(s, 2), (std::vector<uint8_t>{'B', 0}));
    Ended e = end_response(s);
    EXPECT_EQ(e.complete, 0);
    EXPECT_EQ(e.status, SQLPRES_OK);
    ASSERT_EQ(SQLPresReSync(s, 1), SQLPRES_OK);

    ASSERT_NO_FATAL_FAILURE(ask());
    EXPECT_EQ(read_tags(s, 2), (std::vector<uint8_t>{'B', 0}));
    e = end_response(s);
    EXPECT_EQ(e.complete, 1);
    EXPECT_EQ(e.status, SQLPRES_OK);
}

TEST_F(ScriptedReplies, AnEndSentLaterInAnEmptyPacketIsTakenWithTheReply) {
    // The reply's items in a packet of their own; its end follows later.
    const Bytes reply = items_of(kReply);
    ASSERT_NO_FATAL_FAILURE(start("packet 24 0 " + wire::hex(reply) + "\ndelay 150\nsend\n"
                                  "tag 77\ntag 0\nsend\n"));
    ASSERT_NO_FATAL_FAILURE(ask());
    EXPECT_EQ(read_tags(s, 2), (std::vector<uint8_t>{'B', 0}));
    const Ended e = end_response(s);
    EXPECT_EQ(e.complete, 1);
    EXPECT_EQ(e.status, SQLPRES_OK);
    ASSERT_NO_FATAL_FAILURE(ask());
    EXPECT_EQ(read_tags(s, 2), (std::vector<uint8_t>{77, 0}));
    EXPECT_EQ(end_response(s).complete, 1);
}

}  // namespace
