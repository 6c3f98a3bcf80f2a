// The small requests against a scripted peer: the items each one sends and
// what its reply gives, and a queued statement drop that travels with the
// next request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/request_rig.h"

using namespace csrig;
using wire::bytes_of;

namespace {

// Every test scripts the peer's reply first, resets the status, makes the call and then compares
// what the peer received. The sent items are taken with request() before the next exchange is
// compared, even where a test ignores them, so that one request's items are not mistaken for
// another's.
class SmallRequests : public ::testing::Test {
protected:
    std::unique_ptr<Rig> rig;
    void SetUp() override { rig = std::make_unique<Rig>(); }
    a_cmdseq_conn* conn() { return rig->conn; }
    a_cmdseq_status* status() { return &rig->status; }
    // Called before each request, so that a code checked afterwards comes from that request and
    // not from an earlier one.
    void reset() { i_cs_StatusReset(status(), conn()); }
};

Item text(uint8_t t, const std::string& s) { return wire::text_item(t, s); }
Item byte_item(uint8_t t, uint8_t b) { return wire::item(t, Bytes{b}); }

TEST_F(SmallRequests, SetOptionSendsTheNameTheUserAndTheValueOrNone) {
    struct Case {
        a_cmdseq_set_option option;
        std::vector<Item> expected;
    };
    // The last field of the option becomes the byte of item 49. A null user still travels, as an
    // empty text item, while a null value changes the item itself: 101 without data instead of 107
    // with the text.
    const std::vector<Case> cases = {
        {{"timeout", "dba", "30", 1},
         {byte_item(49, 1), text(134, "timeout"), text(134, "dba"), wire::item(107, bytes_of("30"))}},
        {{"timeout", nullptr, nullptr, 0}, {byte_item(49, 0), text(134, "timeout"), text(134, ""), wire::item(101)}},
    };
    for (const auto& c : cases) {
        rig->reply({done(), end()});
        reset();
        EXPECT_EQ(i_cs_SetOption(conn(), status(), &c.option), CS_REQ_OK);
        EXPECT_EQ(rig->request(), c.expected);
    }
    // A value longer than an item goes as a long item.
    const std::string value(400, 'v');
    a_cmdseq_set_option option{"long", nullptr, value.c_str(), 0};
    // The reply is an error record, so the call returns CS_REQ_ERROR and the record's code, -200,
    // lands in the status.
    rig->reply({rec(-200), text(134, "long"), end(), end(), end()});
    reset();
    EXPECT_EQ(i_cs_SetOption(conn(), status(), &option), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -200);
    const auto sent = rig->request();
    // This has to stop the test on a mismatch, because sent[3] is indexed right after it.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[3].is_long);
    EXPECT_EQ(sent[3].data, bytes_of(value));
}

TEST_F(SmallRequests, TextRequestsCarryTheirTextAndReadTheCommonReply) {
    rig->reply({done(), end()});
    reset();
    EXPECT_EQ(i_cs_DeleteFile(conn(), status(), "old.log"), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(53, bytes_of("old.log"))}));

    rig->reply({done(), end()});
    reset();
    // A null name is not refused: item 53 goes out without data.
    EXPECT_EQ(i_cs_DeleteFile(conn(), status(), nullptr), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(53)}));

    // The server's warning 200: the identifier needs quotes.
    rig->reply({rec(CS_CODE_NEEDS_QUOTES, "00000", "00000", "00000"), end(), end(), end()});
    reset();
    // The answer arrives as a warning, so a caller has to tell CS_REQ_WARNING from a failure. For
    // "plain" below the same call gives CS_REQ_OK and code 0.
    EXPECT_EQ(i_cs_NeedsQuotes(conn(), status(), "select"), CS_REQ_WARNING);
    EXPECT_EQ(status()->code, CS_CODE_NEEDS_QUOTES);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(56, bytes_of("select"))}));

    rig->reply({done(), end()});
    reset();
    EXPECT_EQ(i_cs_NeedsQuotes(conn(), status(), "plain"), CS_REQ_OK);
    EXPECT_EQ(status()->code, 0);
    (void)rig->request();
}

TEST_F(SmallRequests, PingIsAnsweredByItem10) {
    rig->reply({tag(CS_TAG_PING)});
    reset();
    EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{tag(CS_TAG_PING)}));

    // Three replies that are not a plain ping item: the common reply, an error record, and the
    // right tag in long form with 300 bytes. Even the error record gives CS_REQ_PROTOCOL here, not
    // CS_REQ_ERROR.
    for (const std::vector<Item>& odd : {std::vector<Item>{done(), end()}, std::vector<Item>{rec(-1), end(), end()},
                                         std::vector<Item>{wire::long_item(CS_TAG_PING, Bytes(300, 1))}}) {
        rig->reply(odd);
        reset();
        EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_PROTOCOL);
        (void)rig->request();
    }
    EXPECT_TRUE(rig->logged("i_cs_ProtocolErrorP"));
    // The connection stays usable after the three protocol errors.
    rig->reply({tag(CS_TAG_PING)});
    reset();
    EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_OK);
    EXPECT_EQ(rig->others(), 1);
}

TEST_F(SmallRequests, ADroppedStatementTravelsWithTheNextRequest) {
    conn()->described_statement = 9;
    conn()->flags |= CS_CONN_FIXED_ROWS | CS_CONN_DESCRIPTION_KEPT;
    uint32_t other = 4, described = 9;
    // Statement 4 is not the described one (9), so the kept description and its flags must survive
    // this drop. Queueing 9 below clears both flags.
    EXPECT_EQ(i_cs_DropStatement(conn(), &other), 0);
    EXPECT_TRUE(conn()->flags & CS_CONN_FIXED_ROWS);
    EXPECT_EQ(i_cs_QueueDropStatement(conn(), &described), 0);
    EXPECT_FALSE(conn()->flags & CS_CONN_FIXED_ROWS);
    EXPECT_FALSE(conn()->flags & CS_CONN_DESCRIPTION_KEPT);
    // Both drops are only queued so far; nothing may reach the peer until a request is sent.
    EXPECT_TRUE(wire::stays_silent(rig->peer->fd(), 50));

    rig->reply({tag(CS_TAG_PING)});
    reset();
    EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_OK);
    // Handles travel as four bytes, lowest first, in the order they were dropped and ahead of the
    // request that carries them.
    const Bytes four = {4, 0, 0, 0}, nine = {9, 0, 0, 0};
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(23, four), wire::item(23, nine), tag(CS_TAG_PING)}));
}

}  // namespace

// Items a server sends behind the end of a reply belong to that reply: the
// request that read it is a protocol error and the next request reads only
// its own reply.
TEST_F(SmallRequests, ItemsBehindTheEndOfAReplyAreNotReadByTheNextRequest) {
    rig->reply({tag(CS_TAG_PING), done(), end()});
    reset();
    EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_PROTOCOL);
    (void)rig->request();

    // Had the two extra items stayed unread, this ping would meet done() first and fail as well.
    rig->reply({tag(CS_TAG_PING)});
    reset();
    EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{tag(CS_TAG_PING)}));
}
