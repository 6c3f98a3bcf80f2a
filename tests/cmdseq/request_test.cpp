// The steps every request shares, against a scripted peer over a socket
// pair: reply headers and server error records (the store rule, the code-111
// watch, message texts and parameters in both item forms), numbered values,
// items shorter than their layout, the out-of-memory flag, a peer that dies
// after each byte of a reply, the '@' end of a connection in the middle of
// a reply, and the one release of a connection however many failures meet
// it.
#include <gtest/gtest.h>

#include <sys/socket.h>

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

// Sends client requests against scripted replies, then checks the result, the stored record with
// its parameters, and the connection's flags and reference count. The usual path queues a reply on
// the rig, issues the request with text_request and takes the sent message off the peer, so that
// the next one is read alone. Where a fault must leave the connection alive, expect_usable pings
// over the same session, which works only if the rest of the earlier reply was passed over. Tests
// that lose connections build one rig per case and first reset the fixture's, because the debug
// log follows the newest rig and stops when any rig is destroyed.
class Request : public ::testing::Test {
protected:
    std::unique_ptr<Rig> rig;
    void SetUp() override { rig = std::make_unique<Rig>(); }
    void TearDown() override { rig.reset(); }
    a_cmdseq_conn* conn() { return rig->conn; }
    a_cmdseq_status* status() { return &rig->status; }

    // A request with the common reply: delete file.
    int text_request(const char* text = "f.db") {
        // A stored error is not replaced by a later one, so a code left from an earlier request
        // would hide this request's own.
        i_cs_StatusReset(status(), conn());
        return i_cs_DeleteFile(conn(), status(), text);
    }
    // The connection answers a ping after whatever happened before.
    void expect_usable() {
        // Queued before the ping goes out, because client and peer share one thread and nobody
        // could answer while the ping waits.
        rig->reply({tag(CS_TAG_PING)});
        i_cs_StatusReset(status(), conn());
        EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_OK);
        EXPECT_TRUE(rig->connected());
        // Zero shows that the ping read its reply to the end and closed the request.
        EXPECT_EQ(conn()->request_active, 0);
    }
    std::vector<std::string> parms() {
        std::vector<std::string> out;
        for (auto* p = status()->parms; p != nullptr; p = p->next) out.emplace_back(p->text());
        return out;
    }
};

Item text(uint8_t t, const std::string& s) { return wire::text_item(t, s); }

// All cases run over one connection, so a case that leaves the stream out of step also fails the
// ping that follows it.
TEST_F(Request, ReplyHeadersOfEveryKind) {
    struct Case {
        const char* what;
        std::vector<Item> reply;
        int result;
        int32_t code;
    };
    // One byte short of the 19 that a record needs: 4 of code and three states of 5.
    Bytes short_record(18, 0);
    // A reply opens with a done mark or with a list of records. One end item closes a record's
    // texts, a second closes the list and a third closes the numbered values, so a bare error is a
    // record followed by three ends. A negative code makes the result an error and a positive one
    // a warning. A fault found after the first record keeps that record's code, as the cases with
    // -1 show.
    const std::vector<Case> cases = {
        {"done mark", {done(), end()}, CS_REQ_OK, 0},
        {"done mark with values", {done(), c_value(7, 3), c_value(1, 40), end()}, CS_REQ_OK, 0},
        {"unknown first item", {tag('X'), end()}, CS_REQ_PROTOCOL, 0},
        {"end item first", {end()}, CS_REQ_PROTOCOL, 0},
        {"record of 18 bytes", {wire::item('A', short_record), end(), end()}, CS_REQ_PROTOCOL, 0},
        {"record as a long item", {wire::long_item('A', rec(-100).data), end(), end()}, CS_REQ_PROTOCOL, 0},
        {"error", {rec(-193, "23000", "23000", "23000"), end(), end(), end()}, CS_REQ_ERROR, -193},
        {"warning", {rec(100, "02000", "02000", "02000"), end(), end(), end()}, CS_REQ_WARNING, 100},
        // The record read before the fault stays, without its parameters.
        {"record not ended", {rec(-1), tag('X')}, CS_REQ_PROTOCOL, -1},
        {"list not ended", {rec(-1), end(), tag('X')}, CS_REQ_PROTOCOL, -1},
        {"second record of 18 bytes", {rec(-1), end(), wire::item('A', short_record), end()}, CS_REQ_PROTOCOL, -1},
        {"value of 4 bytes", {done(), wire::item('C', Bytes(4, 1)), end()}, CS_REQ_PROTOCOL, 0},
        {"64-bit value where 32 bits are read", {done(), d_value(1, 2), end()}, CS_REQ_PROTOCOL, 0},
        {"long value", {done(), wire::long_item('C', Bytes(300, 1)), end()}, CS_REQ_PROTOCOL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig->reply(c.reply);
        EXPECT_EQ(text_request(), c.result);
        EXPECT_EQ(status()->code, c.code);
        // Takes the request off the peer's socket; left there, it would be read in place of the
        // ping's and of the next case's.
        auto sent = rig->request();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].tag, CS_TAG_DELETE_FILE);
        EXPECT_EQ(sent[0].data, bytes_of("f.db"));
        // A protocol error leaves the rest of that reply behind, not the
        // connection.
        expect_usable();
        (void)rig->request();
        if (c.result == CS_REQ_PROTOCOL) {
            EXPECT_TRUE(rig->logged("i_cs_ProtocolErrorP"));
        }
        // Emptied for each case, so that the protocol line of one cannot satisfy the check of the
        // next.
        rig->log.clear();
    }
    // The connection's own reference is still held: none of the protocol errors above released it.
    EXPECT_EQ(rig->others(), 1);
}

// An error replaces a stored warning together with its text and parameters, while a stored error
// stands against both later warnings and later errors. In the first case -200 with p1 and p2 takes
// the place of 100 with wp.
TEST_F(Request, TheFirstErrorWinsWithItsOwnParametersAndText) {
    struct Case {
        const char* what;
        std::vector<Item> reply;
        int result;
        int32_t code;
        std::string state;
        std::vector<std::string> parms;
        // Null leaves the text unchecked; it does not say that there is none.
        const char* text;
    };
    // Item 135 carries a record's message text and item 134 one parameter. Parameters keep their
    // order, and one sent as a long item still takes its place as an empty string, so "after"
    // stays second.
    const std::vector<Case> cases = {
        {"warning then error",
         {rec(100, "01000", "01000", "01000"), text(135, "w"), text(134, "wp"), end(), rec(-200, "42W01"),
          text(135, "the error"), text(134, "p1"), text(134, "p2"), end(), end(), end()},
         CS_REQ_ERROR, -200, "42W01", {"p1", "p2"}, "the error"},
        {"error then warning",
         {rec(-200), text(135, "first"), text(134, "p1"), end(), rec(100), text(135, "w"), text(134, "wp"), end(),
          end(), end()},
         CS_REQ_ERROR, -200, "42000", {"p1"}, "first"},
        {"two errors",
         {rec(-200), text(134, "a"), end(), rec(-300), text(135, "second"), text(134, "b"), end(), end(), end()},
         CS_REQ_ERROR, -200, "42000", {"a"}, nullptr},
        {"a long parameter counts as empty and the rest stays readable",
         {rec(-5), wire::long_item(134, Bytes(600, 'x')), text(134, "after"), end(), end(), end()},
         CS_REQ_ERROR, -5, "42000", {"", "after"}, nullptr},
        {"a long message text",
         {rec(-6), wire::long_item(135, Bytes(700, 'm')), end(), end(), end()},
         CS_REQ_ERROR, -6, "42000", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig->reply(c.reply);
        EXPECT_EQ(text_request(), c.result);
        EXPECT_EQ(status()->code, c.code);
        EXPECT_EQ(std::string(status()->state), c.state);
        EXPECT_EQ(parms(), c.parms);
        if (c.text != nullptr) {
            ASSERT_NE(status()->message_text, nullptr);
            EXPECT_STREQ(status()->message_text, c.text);
        }
        (void)rig->request();
        // Comes after the checks because it resets the status block, and with it the text and
        // parameters just compared.
        expect_usable();
        (void)rig->request();
    }
    // The table left this text unchecked; here all 700 characters are compared, which shows that
    // the long form of a message text is kept whole below the limit.
    rig->reply({rec(-6), wire::long_item(135, Bytes(700, 'm')), end(), end(), end()});
    EXPECT_EQ(text_request(), CS_REQ_ERROR);
    ASSERT_NE(status()->message_text, nullptr);
    EXPECT_EQ(std::string(status()->message_text), std::string(700, 'm'));
}

TEST_F(Request, AMessageTextBeyondTheLimitIsCutAndTheReplyStaysInStep) {
    Bytes huge(CS_MESSAGE_TEXT_MAX + 5000, 'q');
    // Marks the last byte that may be kept. A text that ends in 'e' with the full size was cut
    // exactly at the limit; a cut one byte earlier or later would end in 'q'.
    huge[CS_MESSAGE_TEXT_MAX - 1] = 'e';
    // The parameter and the value after the oversized text are read correctly only if the 5000
    // surplus bytes are consumed too. Otherwise they would be taken for items.
    rig->reply({rec(-7), wire::long_item(135, huge), text(134, "p"), end(), end(), c_value(9, 2), end()});
    EXPECT_EQ(text_request(), CS_REQ_ERROR);
    ASSERT_NE(status()->message_text, nullptr);
    const std::string kept(status()->message_text);
    EXPECT_EQ(kept.size(), CS_MESSAGE_TEXT_MAX);
    EXPECT_EQ(kept.back(), 'e');
    EXPECT_EQ(parms(), std::vector<std::string>{"p"});
    (void)rig->request();
    expect_usable();
}

// With the watch on, record 111 only sets the seen bit: the result is OK and the code stays 0.
TEST_F(Request, AWatchedCode111IsNotStored) {
    conn()->flags |= CS_CONN_WATCH_111;
    rig->reply({rec(111, "01W08"), text(135, "plan"), end(), end(), end()});
    EXPECT_EQ(text_request(), CS_REQ_OK);
    EXPECT_EQ(status()->code, 0);
    EXPECT_TRUE(conn()->flags & CS_CONN_SEEN_111);
    (void)rig->request();

    // Cleared by hand so that the check below proves that this second reply set the bit again. The
    // cast is there because ~ yields an int and the flags are one byte wide.
    conn()->flags &= static_cast<uint8_t>(~CS_CONN_SEEN_111);
    // The skipped record must not count as the first one stored, so -141 is kept with its own
    // parameter.
    rig->reply({rec(111, "01W08"), end(), rec(-141), text(134, "t"), end(), end(), end()});
    EXPECT_EQ(text_request(), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -141);
    EXPECT_EQ(parms(), std::vector<std::string>{"t"});
    EXPECT_TRUE(conn()->flags & CS_CONN_SEEN_111);
    (void)rig->request();

    // Unwatched it is an ordinary warning.
    conn()->flags &= static_cast<uint8_t>(~(CS_CONN_WATCH_111 | CS_CONN_SEEN_111));
    rig->reply({rec(111, "01W08"), end(), end(), end()});
    EXPECT_EQ(text_request(), CS_REQ_WARNING);
    EXPECT_EQ(status()->code, 111);
    EXPECT_FALSE(conn()->flags & CS_CONN_SEEN_111);
}

TEST_F(Request, NumberedValuesReachTheirSlots) {
    rig->reply({done(), c_value(11, 1), c_value(22, 23), c_value(33, 24), c_value(44, 255), c_value(0x20, 17), end()});
    // The request is written step by step here, because the test has to hand its own slot table to
    // the reply reader.
    ASSERT_EQ(i_cs_StartRequest(conn(), status(), 1), CS_REQ_OK);
    ASSERT_EQ(SQLPresPutTag(conn()->session, CS_TAG_COMMIT, 0), SQLPRES_OK);
    ASSERT_EQ(SQLPresSyncPoint(conn()->session), SQLPRES_OK);
    uint32_t one = 0, last = 0, unused = 0xABCD;
    // Entries left null have nowhere to put a value. Slots 24 and 255 lie past the one called
    // last, and their values 33 and 44 must change neither variable.
    uint32_t* table[CS_NUMBERED_SLOTS] = {};
    table[1] = &one;
    table[23] = &last;
    (void)unused;
    // Neither 0 nor 1, so the 1 found afterwards can only have been written while the reply was
    // read.
    status()->cursors_changed = 5;
    EXPECT_EQ(i_cs_ReadReplyTail(conn(), status(), table, nullptr), CS_REQ_OK);
    EXPECT_EQ(one, 11u);
    EXPECT_EQ(last, 22u);
    // Reply flag 0x20: the server closed the cursors.
    EXPECT_EQ(status()->cursors_changed, 1);
    EXPECT_EQ(conn()->request_active, 0);

    // A 64-bit value where the operation asks for one.
    rig->reply({d_value(0x0102030405060708ull, 12), c_value(5, 7), end()});
    uint8_t slot = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    int at_end = 0;
    // Passing a place for 64 bits is what admits the 'D' item; the table of reply kinds has the
    // same item refused where only 32 bits are read. One call reads one item, and the end item
    // shows as at_end with an OK result.
    EXPECT_EQ(i_cs_ReadNumberedValue(conn(), status(), &slot, &v32, &v64, &at_end), CS_REQ_OK);
    EXPECT_EQ(slot, 12);
    EXPECT_EQ(v64, 0x0102030405060708ull);
    EXPECT_EQ(i_cs_ReadNumberedValue(conn(), status(), &slot, &v32, &v64, &at_end), CS_REQ_OK);
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(v32, 5u);
    EXPECT_EQ(i_cs_ReadNumberedValue(conn(), status(), &slot, &v32, &v64, &at_end), CS_REQ_OK);
    EXPECT_EQ(at_end, 1);
    int pres = 0;
    (void)SQLPresEndResponse(conn()->session, &pres);
    // A 'D' item of 8 bytes is short.
    rig->reply({wire::item('D', Bytes(8, 1)), end()});
    EXPECT_EQ(i_cs_ReadNumberedValue(conn(), status(), &slot, &v32, &v64, &at_end), CS_REQ_PROTOCOL);
}

TEST_F(Request, WithTheEnvironmentOutOfMemoryEveryRequestFailsBeforeWriting) {
    // The flag stands in for a failed allocation inside the client. The request then stores -876
    // and drops the connection, reference included, so the count of others falls from 1 to 0.
    rig->env.flags |= CS_ENV_OUT_OF_MEMORY;
    EXPECT_EQ(text_request(), CS_REQ_NO_MEMORY);
    EXPECT_EQ(status()->code, -876);
    EXPECT_FALSE(rig->connected());
    EXPECT_EQ(rig->others(), 0);
    // Nothing was written; the session was closed.
    EXPECT_TRUE(rig->peer_closed());
    // Later requests find the connection gone.
    EXPECT_EQ(text_request(), CS_REQ_LOST);
    // The rig's destructor still works with this environment, so it gets it back without the flag.
    rig->env.flags = 0;
}

TEST_F(Request, APeerThatDiesAfterAnyByteOfAReplyLosesTheConnectionOnce) {
    // A reply of two packets: the error list, then the values.
    const Bytes first = wire::encode_items({rec(-200), text(135, "a message"), text(134, "p"), end(), end()});
    const Bytes second = wire::encode_items({c_value(1, 2), end()});
    // Flag 0 says that more packets follow; only the second carries the end flag. Cuts thus fall
    // inside either packet and also exactly between the two.
    Bytes wire_bytes = wire::frame(wire::Packet(wire::kData, 0, first));
    const Bytes tail = wire::frame(wire::Packet(wire::kData, wire::kEnd, second));
    wire_bytes.insert(wire_bytes.end(), tail.begin(), tail.end());
    rig.reset();
    // The full length is left out, since that would be a complete reply. A cut of 0 is a peer that
    // closes without sending a byte.
    for (size_t cut = 0; cut < wire_bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        Rig r;
        send_then_close(r, Bytes(wire_bytes.begin(), wire_bytes.begin() + (long)cut));
        i_cs_StatusReset(&r.status, r.conn);
        EXPECT_EQ(i_cs_DeleteFile(r.conn, &r.status, "x"), CS_REQ_LOST);
        EXPECT_FALSE(r.connected());
        EXPECT_EQ(r.others(), 0);
        // Only the sign is checked, because the record's own -200 may or may not have been read
        // when the bytes stop.
        EXPECT_LT(r.status.code, 0);
        // The caller's drop after a loss releases nothing more.
        EXPECT_EQ(i_cs_DropConnection(r.conn, &r.status), 0);
        EXPECT_EQ(r.others(), 0);
    }
}

// After '@' the result is CS_REQ_ENDED whatever follows, even when the peer then closes. What
// follows decides only the stored code.
TEST_F(Request, TheServersFinalItemEndsTheConnectionWithItsRecord) {
    struct Case {
        const char* what;
        std::vector<Item> after;  // what follows the '@' item
        bool close;               // the peer then closes
        int32_t code;
        bool protocol_logged;
    };
    // A record gives its own code, even when its list is cut short, as with -55. A done mark or an
    // unexpected item gives -300, and only the unexpected item is logged as a protocol error. An
    // immediate close gives -308.
    const std::vector<Case> cases = {
        {"with a record", {rec(-1234, "08W00"), text(135, "bye"), end(), end()}, false, -1234, false},
        {"with a done mark", {done()}, false, -300, false},
        {"with something else", {tag('Z')}, false, -300, true},
        {"and then nothing", {}, true, -308, false},
        {"with a record cut short", {rec(-55)}, true, -55, false},
    };
    rig.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        // The reply has begun when the server's final item comes.
        std::vector<Item> items = {tag('@')};
        items.insert(items.end(), c.after.begin(), c.after.end());
        const Bytes payload = wire::encode_items(items);
        // The closing cases go out without the end flag, so the client waits for more and meets
        // the close. The others are complete in one end-flagged packet.
        if (c.close) send_then_close(r, wire::frame(wire::Packet(wire::kData, 0, payload)));
        else r.reply_bytes(payload);
        i_cs_StatusReset(&r.status, r.conn);
        EXPECT_EQ(i_cs_DeleteFile(r.conn, &r.status, "x"), CS_REQ_ENDED);
        EXPECT_EQ(r.status.code, c.code);
        EXPECT_FALSE(r.connected());
        EXPECT_EQ(r.others(), 0);
        EXPECT_EQ(r.logged("i_cs_ProtocolErrorP"), c.protocol_logged);
        // The client has closed its own end too, also in the cases where the peer stays open.
        EXPECT_TRUE(r.peer_closed());
        // Dropping again returns 0 and leaves the count alone. The rig's own reference is what
        // keeps r.conn valid for these last checks.
        EXPECT_EQ(i_cs_DropConnection(r.conn, &r.status), 0);
        EXPECT_EQ(r.others(), 0);
    }
}

// Releasing the rig's reference takes the count from 2 to 1, so the failure handling inside the
// request drops the last one.
TEST_F(Request, AConnectionHeldByNobodyElseLivesUntilTheFailureIsHandled) {
    // Only the connection's own reference: the final item followed by a
    // record that the peer's death cuts short is a failure inside a failure;
    // the object goes once, at the end, and nothing touches it afterwards.
    conn()->release();  // the rig's own
    send_then_close(*rig, wire::frame(wire::Packet(wire::kData, 0, wire::encode_items({tag('@'), rec(-1)}))));
    i_cs_StatusReset(status(), conn());
    // The pointer in the rig no longer names a live object after this call. The status block
    // belongs to the rig and can still be read.
    EXPECT_EQ(i_cs_DeleteFile(conn(), status(), "x"), CS_REQ_ENDED);
    EXPECT_EQ(status()->code, -1);
    // A stand-in for the rig to let go of.
    rig->conn = i_cs_NewConnection(nullptr, &rig->env, 0);
    // Takes the place of the rig's own reference released above, which the destructor gives back.
    rig->conn->add_ref();
}

TEST_F(Request, ANotConnectedConnectionAnswers2WithNothingSent) {
    // Does by hand what a loss does: the connection's reference goes and the object stays on the
    // rig's alone.
    i_cs_ReleaseCursors(conn());
    EXPECT_EQ(rig->others(), 0);
    EXPECT_EQ(text_request(), CS_REQ_LOST);
    // Different kinds of request follow, because each entry point has to notice the lost
    // connection before it writes.
    a_cmdseq_set_option option;
    option.name = "o";
    EXPECT_EQ(i_cs_SetOption(conn(), status(), &option), CS_REQ_LOST);
    EXPECT_EQ(i_cs_Ping(conn(), status()), CS_REQ_LOST);
    uint32_t handle = 3;
    EXPECT_EQ(i_cs_DropStatement(conn(), &handle), CS_REQ_LOST);
    EXPECT_TRUE(wire::stays_silent(rig->peer->fd(), 100));
    // Still 0 after four refused requests, so none of them released a reference again.
    EXPECT_EQ(rig->others(), 0);
}

}  // namespace
