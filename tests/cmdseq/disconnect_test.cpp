// The disconnect against a scripted peer: it ends the connection on every
// path, whatever the server answers, and releases the connection's own
// reference exactly once.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_request.h"
#include "tests/cmdseq/request_rig.h"

using namespace csrig;

namespace {

class Disconnect : public ::testing::Test {
protected:
    std::unique_ptr<Rig> rig;
    void SetUp() override { rig = std::make_unique<Rig>(); }
    a_cmdseq_conn* conn() { return rig->conn; }
    a_cmdseq_status* status() { return &rig->status; }
    void reset() { i_cs_StatusReset(status(), conn()); }
};

// Each way a disconnect can go: the connection ends, its session is
// dropped, and its own reference goes exactly once.
TEST_F(Disconnect, ADisconnectEndsTheConnectionOnEveryPath) {
    struct Case {
        const char* what;
        std::vector<Item> reply;  // empty: the peer closes instead
        int result;
    };
    const std::vector<Case> cases = {
        {"accepted", {done(), end()}, CS_REQ_OK},
        {"answered with an error", {rec(-1), end(), end(), end()}, CS_REQ_OK},
        {"bad reply header", {tag('X'), end()}, CS_REQ_PROTOCOL},
        {"missing end item", {done(), tag('X')}, CS_REQ_PROTOCOL},
        {"final item", {tag('@'), done()}, CS_REQ_ENDED},
        // The request went out; a server that closes has done what was asked.
        {"peer gone", {}, CS_REQ_OK},
    };
    rig.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        if (c.reply.empty()) ::shutdown(r.peer->fd(), SHUT_WR);
        else r.reply(c.reply);
        EXPECT_EQ(i_cs_DisconnectRequest(r.conn), c.result);
        EXPECT_FALSE(r.connected());
        EXPECT_EQ(r.others(), 0);
        if (!c.reply.empty()) {
            EXPECT_EQ(r.request(), (std::vector<Item>{tag(CS_TAG_DISCONNECT)}));
        }
        EXPECT_TRUE(r.peer_closed());
        // A second disconnect, or the caller's drop, releases nothing more.
        EXPECT_EQ(i_cs_Disconnect(r.conn, &r.status), CS_REQ_LOST);
        EXPECT_EQ(i_cs_DisconnectRequest(r.conn), CS_REQ_LOST);
        EXPECT_EQ(i_cs_DropConnection(r.conn, &r.status), 0);
        EXPECT_EQ(r.others(), 0);
    }
}

TEST_F(Disconnect, DisconnectDetachesTheStatusBlockAndGoesThroughTheRequest) {
    rig->reply({done(), end()});
    reset();
    EXPECT_NE(status()->messages, nullptr);
    EXPECT_EQ(i_cs_Disconnect(conn(), status()), CS_REQ_OK);
    EXPECT_EQ(status()->messages, nullptr);
    EXPECT_EQ(rig->others(), 0);
    EXPECT_TRUE(rig->peer_closed());
}

}  // namespace
