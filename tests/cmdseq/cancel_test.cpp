// Cancelling a running request against a scripted peer: started from the
// wait hook and from a real signal handler, acknowledged at once, after the
// reply (late), after the request completed, or never; a second cancel
// while one is pending, and one with no request running.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/request_rig.h"

using namespace csrig;

namespace {

// Each test gets its own rig, so a connection that one test loses on purpose cannot affect the
// next. Client and peer run in the same thread, so a test lets the peer act either from the wait
// hook or between two client calls.
class Cancel : public ::testing::Test {
protected:
    std::unique_ptr<Rig> rig;
    void SetUp() override { rig = std::make_unique<Rig>(); }
    a_cmdseq_conn* conn() { return rig->conn; }
    a_cmdseq_status* status() { return &rig->status; }

    // The peer takes the request and the cancel packet that follows it.
    bool peer_sees_cancel() {
        // The request comes first in the stream and has to be taken off before the next packet can
        // be the cancel.
        if (rig->request().empty()) return false;
        wire::Packet p;
        return rig->peer->read_packet(&p, 2000) == wire::Read::ok && p.type == wire::kCancel;
    }
    // The acknowledgement carries no data; it is an empty data packet marked by its status bits.
    bool acknowledge() { return rig->peer->send_packet(wire::kData, wire::kEnd | wire::kAttnAck, {}); }
    int ping() {
        // Clearing the status first means that a code checked after a ping comes from that ping.
        i_cs_StatusReset(status(), conn());
        return i_cs_Ping(conn(), status());
    }
};

TEST_F(Cancel, WithNoRequestRunningNothingIsSent) {
    // Starts at 7 so that the 0 expected below proves the call wrote it.
    int sent = 7;
    EXPECT_EQ(i_cs_CancelRequest(conn(), &sent), 0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(conn()->request_flags, 0u);
    EXPECT_TRUE(wire::stays_silent(rig->peer->fd(), 100));
}

TEST_F(Cancel, FromTheWaitHookTheAcknowledgementInterruptsTheRequest) {
    // A negative first also marks that the hook has not cancelled yet; the cancel sets it to 1, so
    // later waits skip the block.
    int first = -1, second = -1;
    bool acked = false;
    rig->on_wait([&]() {
        if (first < 0) {
            EXPECT_EQ(i_cs_CancelRequest(conn(), &first), 0);
            // A second cancel while the first is pending does nothing.
            EXPECT_EQ(i_cs_CancelRequest(conn(), &second), 0);
            acked = peer_sees_cancel() && acknowledge();
        }
        return true;
    });
    // No reply was queued, so the acknowledgement alone has to end the wait.
    EXPECT_EQ(ping(), CS_REQ_INTERRUPTED);
    EXPECT_TRUE(acked);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(status()->code, -299);
    EXPECT_EQ(conn()->request_flags, 0u);
    EXPECT_EQ(conn()->request_active, 0);
    EXPECT_TRUE(wire::stays_silent(rig->peer->fd(), 50));  // one cancel packet only

    rig->on_wait(nullptr);
    // A normal ping on the same connection shows that the cancel left nothing behind in the
    // stream.
    rig->reply({tag(CS_TAG_PING)});
    EXPECT_EQ(ping(), CS_REQ_OK);
}

TEST_F(Cancel, ALateAcknowledgementSkipsTheReplyThatCameFirst) {
    bool done = false;
    rig->on_wait([&]() {
        if (!done) {
            int sent = 0;
            EXPECT_EQ(i_cs_CancelRequest(conn(), &sent), 0);
            EXPECT_EQ(sent, 1);
            EXPECT_TRUE(peer_sees_cancel());
            // The whole reply is on its way before the server sees the cancel.
            rig->reply({tag(CS_TAG_PING)});
            EXPECT_TRUE(acknowledge());
            done = true;
        }
        return true;
    });
    // The complete reply arrives ahead of the acknowledgement, yet the request must read on to the
    // acknowledgement and not report success.
    EXPECT_EQ(ping(), CS_REQ_INTERRUPTED);
    EXPECT_EQ(status()->code, -299);
    rig->on_wait(nullptr);
    rig->reply({tag(CS_TAG_PING)});
    EXPECT_EQ(ping(), CS_REQ_OK);
    EXPECT_EQ(rig->others(), 1);
}

TEST_F(Cancel, AnAcknowledgementAfterTheReplyWasReadEndsTheRequestWithoutARow) {
    // Queued before the request starts, because no wait hook is set here to send it later.
    rig->reply({done(), end()});
    // The request is driven step by step instead of through a ping, which leaves room to cancel
    // between the end of the reply and the finish.
    ASSERT_EQ(i_cs_StartRequest(conn(), status(), 1), CS_REQ_OK);
    ASSERT_EQ(SQLPresPutTag(conn()->session, CS_TAG_COMMIT, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(conn()->session), SQLPRES_OK);
    EXPECT_EQ(i_cs_ReadReplyHeader(conn(), status()), CS_REQ_OK);
    uint32_t* table[CS_NUMBERED_SLOTS] = {};
    EXPECT_EQ(i_cs_ReadNumberedValues(conn(), status(), table), CS_REQ_OK);
    int pres = 0;
    EXPECT_TRUE(SQLPresEndResponse(conn()->session, &pres));
    // The application cancels just before the request finishes.
    int sent = 0;
    EXPECT_EQ(i_cs_CancelRequest(conn(), &sent), 0);
    // The reply is fully read, but the request counts as running until it is finished, so a cancel
    // packet still goes out.
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(peer_sees_cancel());
    EXPECT_TRUE(acknowledge());
    // Finishing takes in the pending acknowledgement and turns the OK passed in into an
    // interruption. The status code stays 0 here, unlike the -299 of a cancel during the wait.
    EXPECT_EQ(i_cs_FinishRequest(conn(), CS_REQ_OK), CS_REQ_INTERRUPTED);
    EXPECT_EQ(status()->code, 0);
    EXPECT_EQ(conn()->request_flags, 0u);
    rig->reply({tag(CS_TAG_PING)});
    EXPECT_EQ(ping(), CS_REQ_OK);
}

TEST_F(Cancel, AMissingAcknowledgementLosesTheConnectionOnce) {
    // While the reply is awaited.
    rig->notifier->wait_ms = 200;
    // The hook can run again during the wait, and this flag keeps it to one cancel.
    bool sent_once = false;
    rig->on_wait([&]() {
        if (!sent_once) {
            int sent = 0;
            EXPECT_EQ(i_cs_CancelRequest(conn(), &sent), 0);
            EXPECT_EQ(sent, 1);
            sent_once = true;
        }
        return true;
    });
    // The peer neither replies nor acknowledges, so the wait runs out and the connection is given
    // up.
    EXPECT_EQ(ping(), CS_REQ_LOST);
    EXPECT_EQ(status()->code, -308);
    EXPECT_FALSE(rig->connected());
    EXPECT_EQ(rig->others(), 0);
    EXPECT_TRUE(rig->peer_closed());
}

TEST_F(Cancel, AMissingAcknowledgementAfterTheReplyLosesTheConnectionOnce) {
    rig->notifier->wait_ms = 200;
    rig->reply({done(), end()});
    ASSERT_EQ(i_cs_StartRequest(conn(), status(), 1), CS_REQ_OK);
    ASSERT_EQ(SQLPresPutTag(conn()->session, CS_TAG_COMMIT, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(conn()->session), SQLPRES_OK);
    EXPECT_EQ(i_cs_ReadReplyHeader(conn(), status()), CS_REQ_OK);
    uint32_t* table[CS_NUMBERED_SLOTS] = {};
    EXPECT_EQ(i_cs_ReadNumberedValues(conn(), status(), table), CS_REQ_OK);
    int sent = 0;
    EXPECT_EQ(i_cs_CancelRequest(conn(), &sent), 0);
    // The reply was read successfully, but without an acknowledgement the finish cannot return the
    // OK it was given.
    EXPECT_EQ(i_cs_FinishRequest(conn(), CS_REQ_OK), CS_REQ_LOST);
    EXPECT_FALSE(rig->connected());
    EXPECT_EQ(rig->others(), 0);
    EXPECT_EQ(conn()->request_flags, 0u);
    EXPECT_TRUE(rig->peer_closed());
}

// A signal handler receives just the signal number, so the connection and the result pass through
// globals.
a_cmdseq_conn* g_signal_conn = nullptr;
int g_signal_sent = -1;
void cancel_on_signal(int) { (void)i_cs_CancelRequest(g_signal_conn, &g_signal_sent); }

TEST_F(Cancel, FromASignalHandler) {
    struct sigaction action {}, old {};
    action.sa_handler = cancel_on_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    g_signal_conn = conn();
    g_signal_sent = -1;
    bool raised = false;
    rig->on_wait([&]() {
        if (!raised) {
            raised = true;
            // raise returns after the handler has run in this thread, so the cancel has been sent
            // before the peer looks for it.
            raise(SIGUSR1);
            EXPECT_TRUE(peer_sees_cancel());
            EXPECT_TRUE(acknowledge());
        }
        return true;
    });
    EXPECT_EQ(ping(), CS_REQ_INTERRUPTED);
    EXPECT_EQ(g_signal_sent, 1);
    EXPECT_EQ(status()->code, -299);
    // The old handler comes back before the pointer is cleared, so the test's handler cannot run
    // with a null connection.
    sigaction(SIGUSR1, &old, nullptr);
    g_signal_conn = nullptr;
    // A signal between requests sends nothing.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    g_signal_conn = conn();
    raise(SIGUSR1);
    // The value was still 1 from the first cancel, so 0 shows that the handler ran and the call
    // reported nothing sent.
    EXPECT_EQ(g_signal_sent, 0);
    sigaction(SIGUSR1, &old, nullptr);
    g_signal_conn = nullptr;
}

}  // namespace
