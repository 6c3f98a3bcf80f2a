// Opening sessions and the app-connect handshake against real stand-in
// servers (fenro9 processes on free loopback ports): the record the server
// saw, a matrix of server replies (sizes, minor versions, packet sizes and
// database versions at their limits, liveness, echo words, compression, a
// record longer than ours, a server text), what the session adopts, the
// failures of opening, and closing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "strm/strm_compress.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "tests/strm/session_rig.h"
#include "tests/support/engine_process.h"

using namespace tcprig;
using namespace sessrig;

namespace {

// An item sent and its echo read back: the session carries data.
bool echoes(TcpRig& rig, c_strm_sconn* s, size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = (uint8_t)(i * 7 + 1);
    if (SQLPresPutBytes(s, 51, data.data(), data.size(), 0) != SQLPRES_OK) return false;
    if (SQLPresSyncPoint(s) != SQLPRES_OK) return false;
    uint8_t tag = 0;
    size_t length = 0;
    const uint8_t* got = nullptr;
    if (SQLPresGetItem(s, &tag, &length, &got) != SQLPRES_OK || tag != 51) return false;
    std::vector<uint8_t> back;
    if (length == PRES_MARKER_LENGTH) {
        uint32_t total = 0;
        if (SQLPresReceiveBegin(s, &total) != SQLPRES_OK) return false;
        back.resize(total);
        size_t at = 0;
        while (at < total) {
            const size_t k = SQLPresReceivePiece(s, back.data() + at, total - at);
            if (k == 0) return false;
            at += k;
        }
        if (SQLPresReceiveEnd(s) != SQLPRES_OK) return false;
    } else {
        back.assign(got, got + length);
    }
    rig.sigio.drain();
    return back == data;
}

TEST(SessionOpen, OpensHandshakesAndCarriesData) {
    CacheHome home;
    wire::StandInServer server({"-n", "opensrv"});
    ASSERT_TRUE(server.started());
    TcpRig rig;
    Opened o = open_session(rig, "opensrv", host_links(server.port()));
    ASSERT_EQ(o.result, STRM_OPEN_OK) << o.message;
    ASSERT_NE(o.session, nullptr);
    EXPECT_EQ(o.message, "");
    EXPECT_STREQ(StrmGetServerName(o.session), "opensrv");
    EXPECT_EQ(StrmGetPeerPort(o.session), server.port());
    char peer[64];
    StrmFormatPeerAddress(o.session, peer, sizeof peer);
    EXPECT_STREQ(peer, "127.0.0.1");
    EXPECT_EQ(StrmIsDefaultServer(o.session), 0);
    EXPECT_EQ(StrmCheckSession(o.session), 1);

    a_strm_appconnect reply;
    ASSERT_EQ(handshake(o.session, &reply), STRM_IND_OK);
    EXPECT_EQ(reply.size, 106);
    EXPECT_EQ(reply.major, 2);
    EXPECT_EQ(reply.minor, 8);
    EXPECT_EQ(reply.db_version, 9);
    EXPECT_EQ(reply.echo1, 0x01020304u);
    EXPECT_EQ(reply.echo2, 0x0A0B0C0Du);
    EXPECT_STREQ(reply.charset, "utf-8");
    EXPECT_STREQ(reply.language, "us_english");
    // The port does not watch liveness, so the record said 0.
    EXPECT_EQ(reply.liveness, 0);
    EXPECT_TRUE(server.wait_for_log("c1 appconnect length=106 size=106"));
    EXPECT_TRUE(server.wait_for_log("liveness=0"));
    EXPECT_EQ(handshake(o.session, &reply), STRM_IND_ALREADY_DONE);

    EXPECT_TRUE(echoes(rig, o.session, 40));
    EXPECT_TRUE(echoes(rig, o.session, 3000));
    EXPECT_EQ(StrmCloseSession(o.session), 0);
    EXPECT_TRUE(server.wait_for_log("c1 closed by=peer"));
}

struct ReplyCase {
    std::vector<std::string> reply;  // -zr-reply values
    int result;
    const char* logged;  // a text the log must hold, or NULL
};

TEST(SessionOpen, ReplyMatrix) {
    const std::vector<ReplyCase> cases = {
        {{"size=75", "length=75", "minor=1"}, STRM_IND_OK, nullptr},
        {{"size=75", "length=75", "minor=2"}, STRM_IND_PROTOCOL, "Major version and app connect size don't match"},
        {{"size=106", "length=106", "minor=1"}, STRM_IND_PROTOCOL, "Major version and app connect size don't match"},
        {{"size=106", "length=105"}, STRM_IND_PROTOCOL, "AppConnect size doesn't match"},
        {{"size=74", "length=74"}, STRM_IND_PROTOCOL, "AppConnect Packet too small"},
        {{"major=1"}, STRM_IND_PROTOCOL, "Streams major version too small"},
        {{"maxpacket=299"}, STRM_IND_PROTOCOL, "Max packet size invalid"},
        {{"maxpacket=16001"}, STRM_IND_PROTOCOL, "Max packet size invalid"},
        {{"maxpacket=300"}, STRM_IND_OK, nullptr},
        {{"maxpacket=16000"}, STRM_IND_OK, nullptr},
        {{"dbversion=5"}, STRM_IND_PROTOCOL, "DB Version invalid"},
        {{"dbversion=19"}, STRM_IND_PROTOCOL, "DB Version invalid"},
        {{"dbversion=6"}, STRM_IND_OK, nullptr},
        {{"dbversion=18"}, STRM_IND_OK, nullptr},
        {{"minor=6", "at50=7a7a"}, STRM_IND_PROTOCOL, "Charset corrupted"},
        {{"minor=4", "at100=7a"}, STRM_IND_PROTOCOL, "Language corrupted"},
        {{"minor=8", "at50=7a7a", "at100=7a"}, STRM_IND_OK, nullptr},
        {{"echo1=7"}, STRM_IND_PROTOCOL, "13794 StrmVerifyAppConnectPkt2"},
        // Longer than our record: the first 106 bytes are taken.
        {{"size=200", "length=200", "fill=0xEE"}, STRM_IND_OK, nullptr},
        {{"text=go away"}, STRM_IND_PROTOCOL, "13794 StrmVerifyAppConnectPkt"},
    };
    CacheHome home;
    for (const ReplyCase& c : cases) {
        std::vector<std::string> args = {"-n", "matrix"};
        for (const std::string& r : c.reply) {
            args.push_back("-zr-reply");
            args.push_back(r);
        }
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started()) << c.reply[0];
        TcpRig rig;
        Opened o = open_session(rig, "matrix", host_links(server.port()));
        ASSERT_EQ(o.result, STRM_OPEN_OK) << c.reply[0];
        a_strm_appconnect reply;
        EXPECT_EQ(handshake(o.session, &reply), c.result) << c.reply[0];
        if (c.logged != nullptr) {
            EXPECT_TRUE(has_line(lines().log, c.logged)) << c.reply[0] << ": " << c.logged;
        }
        if (c.result == STRM_IND_OK) {
            EXPECT_EQ(o.session->handshake_done & 1, 1);
            EXPECT_TRUE(echoes(rig, o.session, 600)) << c.reply[0];
        }
        (void)StrmAbortSession(o.session);
    }
}

TEST(SessionOpen, LongerRecordIsCutToOurs) {
    CacheHome home;
    wire::StandInServer server(
        {"-n", "longrec", "-zr-reply", "size=300", "-zr-reply", "length=300", "-zr-reply", "fill=0x41"});
    ASSERT_TRUE(server.started());
    TcpRig rig;
    Opened o = open_session(rig, "longrec", host_links(server.port()));
    ASSERT_EQ(o.result, STRM_OPEN_OK);
    a_strm_appconnect reply;
    ASSERT_EQ(handshake(o.session, &reply), STRM_IND_OK);
    ASSERT_EQ(o.session->server_text_len, 300u);
    EXPECT_EQ(reply.size, 300);
    EXPECT_STREQ(reply.language, "us_english");
    EXPECT_EQ(reply.build, 3648);
    (void)StrmAbortSession(o.session);
}

TEST(SessionOpen, NegotiatedSettingsAreAdopted) {
    CacheHome home;
    struct Case {
        std::vector<std::string> reply;
        uint16_t buffer_size, max_packet;
        int16_t liveness;
        bool compress;
        uint16_t threshold;
    };
    const std::vector<Case> cases = {
        // The same packet size changes nothing.
        {{"maxpacket=1460"}, 1460, STRM_MAX_PACKET, 0, false, 0},
        // A smaller one limits the packets, a larger one moves the session
        // to larger buffers.
        {{"maxpacket=700"}, 1460, 700, 0, false, 0},
        {{"maxpacket=4000"}, 4000, STRM_MAX_PACKET, 0, false, 0},
        {{"liveness=-1"}, 1460, STRM_MAX_PACKET, 120, false, 0},
        {{"liveness=45"}, 1460, STRM_MAX_PACKET, 45, false, 0},
        {{"compress=on", "threshold=0"}, 1460, STRM_MAX_PACKET, 0, true, 120},
        {{"compress=on", "threshold=300"}, 1460, STRM_MAX_PACKET, 0, true, 300},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-n", "adopt"};
        for (const std::string& r : c.reply) {
            args.push_back("-zr-reply");
            args.push_back(r);
        }
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started());
        TcpRig rig;
        Opened o = open_session(rig, "adopt", host_links(server.port()));
        ASSERT_EQ(o.result, STRM_OPEN_OK);
        a_strm_appconnect reply;
        ASSERT_EQ(handshake(o.session, &reply), STRM_IND_OK) << c.reply[0];
        EXPECT_EQ(o.session->buffer_size, c.buffer_size) << c.reply[0];
        EXPECT_EQ(o.session->max_packet, c.max_packet) << c.reply[0];
        EXPECT_EQ(reply.liveness, c.liveness) << c.reply[0];
        EXPECT_EQ(o.session->compress != nullptr, c.compress) << c.reply[0];
        if (c.compress) {
            EXPECT_EQ(o.session->compress->threshold, c.threshold);
        }
        // Both ends follow the settings: large values cross intact.
        EXPECT_TRUE(echoes(rig, o.session, 5000)) << c.reply[0];
        (void)StrmAbortSession(o.session);
    }
}

TEST(SessionOpen, ServerEndingTheHandshakeFailsIt) {
    CacheHome home;
    // The answer is 111 bytes; the connection ends inside it (the name is
    // not checked, which would take bytes of its own).
    wire::StandInServer server({"-n", "cut", "-zr-close-after-bytes", "50"});
    ASSERT_TRUE(server.started());
    TcpRig rig;
    Opened o = open_session(rig, "cut", host_links(server.port(), "VerifyServerName=NO"));
    ASSERT_EQ(o.result, STRM_OPEN_OK);
    a_strm_appconnect reply;
    EXPECT_EQ(handshake(o.session, &reply), STRM_IND_SESSION_FAILED);
    EXPECT_EQ(StrmGetSessionEvent(o.session), STRM_EVENT_FAILED);
    (void)StrmAbortSession(o.session);
}

TEST(SessionOpen, FailuresOfOpening) {
    CacheHome home;
    TcpRig rig;
    const uint16_t nobody = wire::free_port();
    // Nothing listens: not found, without a message.
    Opened o = open_session(rig, "absent", host_links(nobody));
    EXPECT_EQ(o.result, STRM_OPEN_FAILED);
    EXPECT_EQ(o.session, nullptr);
    EXPECT_EQ(o.message, "");

    // No way to look: no broadcast, no hosts, no directory.
    o = open_session(rig, "absent", tcp_links("DoBroadcast=DIRECT;LDAP=OFF"));
    EXPECT_EQ(o.result, STRM_OPEN_FAILED_MESSAGE);
    EXPECT_EQ(o.message.rfind("9530", 0), 0u) << o.message;

    // TCP/IP needs a server name.
    o = open_session(rig, nullptr, host_links(nobody));
    EXPECT_EQ(o.result, STRM_OPEN_FAILED_MESSAGE);
    EXPECT_EQ(o.message, "9534 TCPIP");

    // Bad link lists.
    o = open_session(rig, "absent", "tcpip{host=1.2.3.4");
    EXPECT_EQ(o.result, STRM_OPEN_FAILED_MESSAGE);
    EXPECT_EQ(o.message.rfind("7945", 0), 0u) << o.message;
    o = open_session(rig, "absent", "spx,tcpip");
    EXPECT_EQ(o.message, "7760 spx");
    // Bad link parameters of the connection.
    o = open_session(rig, "absent", tcp_links("Timeout=abc"));
    EXPECT_EQ(o.result, STRM_OPEN_FAILED_MESSAGE);
    EXPECT_EQ(o.message, "9033 TCPIP");
    // Without CommLinks only shared memory is tried, which this build
    // reports as not available.
    o = open_session(rig, "absent", "");
    EXPECT_EQ(o.result, STRM_OPEN_FAILED_MESSAGE);
    EXPECT_EQ(o.message, "5316");
}

// A session whose peer stops reading: the close does not wait for ever, and
// every session goes with the environment.
TEST(SessionOpen, CloseAndAbortLeaveNothingBehind) {
    CacheHome home;
    wire::StandInServer server({"-n", "closer", "-zr-stop-reading", "appconnect"});
    ASSERT_TRUE(server.started());
    {
        TcpRig rig;
        Opened a = open_session(rig, "closer", host_links(server.port()));
        Opened b = open_session(rig, "closer", host_links(server.port()));
        ASSERT_EQ(a.result, STRM_OPEN_OK);
        ASSERT_EQ(b.result, STRM_OPEN_OK);
        a_strm_appconnect reply;
        ASSERT_EQ(handshake(a.session, &reply), STRM_IND_OK);
        EXPECT_EQ(StrmSetSessionName(a.session, "first"), 1);
        EXPECT_STREQ(StrmGetSessionName(a.session), "first");
        StrmSetSessionCookie(a.session, 77);
        EXPECT_EQ(StrmGetSessionCookie(a.session), 77u);
        StrmSetConnected(a.session);
        StrmSetDisconnecting(a.session);
        EXPECT_EQ(a.session->session_flags & (STRM_SF_CONNECTED | STRM_SF_DISCONNECTING),
                  STRM_SF_CONNECTED | STRM_SF_DISCONNECTING);
        EXPECT_EQ(StrmCloseSession(a.session), 0);
        EXPECT_EQ(StrmAbortSession(b.session), 0);
        EXPECT_EQ(rig.env->mgr.active_count, 0u);
        (void)StrmPollEnv(rig.env);
    }
    EXPECT_EQ(ConnNotifier::live, 0);
    EXPECT_EQ(EnvNotifier::live, 0);
}

}  // namespace
