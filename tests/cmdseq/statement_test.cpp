// Statement and transaction requests against a scripted peer: the items
// each request sends, what each kind of reply gives (input count and kind,
// handles the client must refuse, result rows, stale cursors, the numbered
// values), a statement prepared by a failing request dropped exactly once,
// a peer that dies after any byte of a reply, a failure of each
// allocation of a prepare-describe and an execute, the charset change and
// the queued time change.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/request_rig.h"

using namespace csrig;
using wire::bytes_of;

namespace {

// Shortens the calls below. Tag 134 carries a column's name in the descriptions and tag 135 goes
// with a syntax error's record.
Item text(uint8_t t, const std::string& s) { return wire::text_item(t, s); }
// Handles and counts travel with the lowest byte first, whatever the host's order: 0x0102 becomes
// 02 01 00 00. The casts keep only the low eight bits of each shift.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// A four-byte handle and a two-byte field, six bytes in all, as the describe and execute items
// carry them. handle_field(10, 0) is 0A 00 00 00 00 00.
Bytes handle_field(uint32_t handle, uint16_t field) {
    Bytes b = le32(handle);
    b.push_back(uint8_t(field));
    b.push_back(uint8_t(field >> 8));
    return b;
}
Item handle_item(uint32_t handle) { return wire::item(29, le32(handle)); }
// The input count is split into two bytes, low byte first, and the kind sits in the fourth.
// info(3, 2) is 03 00 00 02, which a prepare must read back as input_count 3 and kind 2.
Item info(uint16_t inputs, uint8_t kind) { return wire::item(30, {uint8_t(inputs), uint8_t(inputs >> 8), 0, kind}); }
Item stale(uint32_t handle) { return wire::item(44, le32(handle)); }

// Host variables of one type in one block, each over a buffer of its own.
struct Hosts {
    // The set's entries point into the three vectors below. Those get their full size in the
    // constructor and must not grow afterwards, since a reallocation would leave the entries
    // pointing at freed memory.
    a_cmdseq_bind_set set{};
    std::vector<Bytes> buffers;
    std::vector<int32_t> indicators;
    std::vector<uint32_t> lengths;
    // The vectors are filled with zeros first, so a variable the test leaves alone is sent as the
    // value 0 and not as a null, which takes an indicator of -1.
    Hosts(size_t n, int16_t type, uint32_t size) : buffers(n, Bytes(size, 0)), indicators(n, 0), lengths(n, 0) {
        i_cs_BindSetInit(&set);
        EXPECT_EQ(i_cs_BindSetAlloc(&set, static_cast<uint32_t>(n), 1), CS_BIND_OK);
        size_t i = 0;
        // The entries form a linked list while the buffers are indexed, so i has to advance in
        // step with e to give an entry storage of its own.
        for (a_cmdseq_bind_entry* e = set.first; e != nullptr; e = e->next, ++i) {
            e->type = type;
            e->length = size;
            e->row(0)->data = buffers[i].data();
            e->row(0)->indicator = &indicators[i];
            e->row(0)->length = &lengths[i];
        }
    }
    // The set is cleared before the vectors go, because members are destroyed only after this body
    // has run. Its entries therefore never outlive the buffers they point to.
    ~Hosts() { i_cs_BindSetClear(&set); }
};

class Statements : public ::testing::Test {
protected:
    // Held by pointer so that a test can give up this peer and build its own in a loop. After
    // rig.reset() the helpers conn(), status(), reset() and prepare() must not be used, as they
    // all go through it.
    std::unique_ptr<Rig> rig;
    void SetUp() override { rig = std::make_unique<Rig>(); }
    a_cmdseq_conn* conn() { return rig->conn; }
    a_cmdseq_status* status() { return &rig->status; }
    // Goes before a request so that the code checked afterwards comes from that request and not
    // from an earlier failure on the same status.
    void reset() { i_cs_StatusReset(status(), conn()); }

    // The text structure only borrows sql's characters, which is enough because the string
    // outlives the call. The length is passed separately, so the client need not look for a NUL.
    int prepare(a_cmdseq_statement* st, const std::string& sql, uint16_t options = 0) {
        a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, options};
        reset();
        return i_cs_Prepare(conn(), status(), st, &t);
    }
};

// The prepare part of a successful reply.
std::vector<Item> prepared(uint32_t handle, uint16_t inputs = 0) {
    return {info(inputs, 1), handle_item(handle), done(), c_value(9, 4), end()};
}
// An execute part with no rows.
std::vector<Item> executed(uint32_t count) { return {end(), stale(0), done(), c_value(count, 1), c_value(count, 2), end()}; }

TEST_F(Statements, EachRequestSendsItsItems) {
    // Prepare, with options, into a record that already holds a statement.
    a_cmdseq_statement st;
    // The record still owns statement 7, so preparing into it must first send item 23 with that
    // handle. Otherwise the server would keep a statement that the client can no longer name.
    st.handle = 7;
    rig->reply(prepared(8));
    EXPECT_EQ(prepare(&st, "SELECT 1", 0x0102), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(23, le32(7)), wire::item(22, bytes_of("SELECT 1")),
                                                 wire::item(136, {2, 1})}));
    EXPECT_EQ(st.handle, 8u);

    // A text longer than an item goes long.
    const std::string wide = "SELECT '" + std::string(300, 'w') + "'";
    rig->reply(prepared(9));
    EXPECT_EQ(prepare(&st, wide), CS_REQ_OK);
    auto sent = rig->request();
    ASSERT_EQ(sent.size(), 3u);
    // Handle 8 came from the prepare just before, so the drop follows what the server last gave
    // and not the 7 set by hand.
    EXPECT_EQ(sent[0], wire::item(23, le32(8)));
    EXPECT_TRUE(sent[1].is_long);
    EXPECT_EQ(sent[1].data, bytes_of(wide));

    // Prepare and describe both ways, for the statement of the request.
    std::vector<Item> reply = prepared(10);
    for (const Item& i : std::vector<Item>{wire::item('R', {0, 0}), text(134, "a"), end(), done(), c_value(1, 17),
                                           end(), end(), done(), end()})
        reply.push_back(i);
    rig->reply(reply);
    a_cmdseq_statement st2;
    const std::string sql = "SELECT a FROM t";
    a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
    a_cmdseq_describe d;
    d.options = 5;
    d.want_output = d.want_input = 1;
    reset();
    EXPECT_EQ(i_cs_PrepareDescribe(conn(), status(), &st2, &t, &d), CS_REQ_OK);
    // The server's handle is unknown while the request is being built, so 0xFFFFFFFF stands for
    // the statement prepared in the same request. Item 28 asks for the output description and item
    // 27 for the input one. No item 23 leads, because st2 held nothing to drop.
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(22, bytes_of(sql)), wire::item(136, {0, 0}),
                                                 wire::item(28, handle_field(0xFFFFFFFF, 5)),
                                                 wire::item(27, handle_field(0xFFFFFFFF, 5))}));
    ASSERT_NE(d.set, nullptr);
    EXPECT_EQ(d.set->count, 1u);
    EXPECT_EQ(d.usable, 1);
    // The connection remembers the handle from the reply, 10, and not the 0xFFFFFFFF that was
    // sent.
    EXPECT_EQ(conn()->described_statement, 10u);
    EXPECT_TRUE(conn()->flags & CS_CONN_DESCRIPTION_KEPT);

    // Describe of a prepared statement.
    rig->reply({end(), done(), end()});
    a_cmdseq_describe out;
    out.want_output = 1;
    reset();
    EXPECT_EQ(i_cs_Describe(conn(), status(), &st2, &out), CS_REQ_OK);
    // Once the prepare has been answered, a separate describe uses the real handle, 10. Only
    // output was asked for, so there is no item 27.
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(28, handle_field(10, 0))}));

    // Execute: no receiving variables, two values of one row.
    st2.input_count = 2;
    Hosts in(2, CS_HOST_INT, 4);
    memcpy(in.buffers[0].data(), "\x05\0\0\0", 4);
    in.indicators[1] = -1;
    a_cmdseq_execute x;
    x.input = &in.set;
    rig->reply(executed(3));
    reset();
    EXPECT_EQ(i_cs_Execute(conn(), status(), &st2, &x), CS_REQ_OK);
    // The first end closes the empty list of receiving variables. Then come the integer 5 as item
    // 112, the null from indicator -1 as item 103 with no data, item 132 to end the row, and the
    // end of the value list.
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(24, handle_field(10, 0)), end(),
                                                 wire::item(112, {5, 0, 0, 0}), wire::item(103), wire::item(132),
                                                 end()}));
    EXPECT_EQ(x.row_count, 3u);
    EXPECT_EQ(x.execute_value, 3u);

    // Execute immediate: the text and two empty lists.
    a_cmdseq_execute_immediate im{"DELETE FROM t", 13};
    // Slots 1 and 4 hold different numbers, 4 and 6, so a mix-up between row_count and
    // prepare_value would show.
    rig->reply({end(), stale(0), done(), c_value(4, 1), c_value(6, 4), end()});
    reset();
    EXPECT_EQ(i_cs_ExecuteImmediate(conn(), status(), &im), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(25, bytes_of("DELETE FROM t")), end(), end()}));
    EXPECT_EQ(im.row_count, 4u);
    EXPECT_EQ(im.prepare_value, 6u);

    // The transactions: one item each, the count from slot 1.
    uint32_t count = 99;
    rig->reply({done(), c_value(2, 1), end()});
    reset();
    EXPECT_EQ(i_cs_Commit(conn(), status(), &count), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(58)}));
    EXPECT_EQ(count, 2u);
    rig->reply({done(), end()});
    reset();
    EXPECT_EQ(i_cs_CommitMode2(conn(), status()), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(60)}));
    // An error record does not end the reply. A slot value and a closing end still follow it, and
    // the client has to read past them while reporting -210.
    rig->reply({rec(-210), end(), end(), c_value(1, 1), end()});
    reset();
    EXPECT_EQ(i_cs_Rollback(conn(), status(), &count), CS_REQ_ERROR);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(59)}));
    EXPECT_EQ(status()->code, -210);
}

TEST_F(Statements, InputValuesFollowTheStatementsCountAndTheHostVariables) {
    struct Case {
        const char* what;
        uint16_t input_count;
        size_t hosts;
        uint16_t rows;
        size_t values_sent;
        size_t row_ends;
    };
    // input_count is the number of values in one row, and rows take the variables one after
    // another. With 2 inputs, 4 variables and 2 rows, that is 4 values and 2 row ends. With 5
    // inputs but only 3 variables, one short row of 3 goes out and the 4 rows asked for do not
    // matter.
    const std::vector<Case> cases = {
        {"no count from the prepare: nothing sent", 0, 3, 1, 0, 0},
        {"fewer variables than the count: one row of them", 5, 3, 4, 3, 1},
        {"as many as the count", 2, 2, 1, 2, 1},
        {"two rows of two", 2, 4, 2, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        a_cmdseq_statement st;
        st.handle = 3;
        st.input_count = c.input_count;
        Hosts in(c.hosts, CS_HOST_SMALLINT, 2);
        a_cmdseq_execute x;
        x.input = &in.set;
        x.rows = c.rows;
        rig->reply(executed(0));
        reset();
        EXPECT_EQ(i_cs_Execute(conn(), status(), &st, &x), CS_REQ_OK);
        const auto sent = rig->request();
        size_t values = 0, row_ends = 0;
        for (const Item& i : sent) {
            // A SMALLINT value travels as item 117, and item 132 ends a row. The comparisons add 1
            // or 0, so these are plain counts over the whole request.
            values += i.tag == 117;
            row_ends += i.tag == 132;
        }
        EXPECT_EQ(values, c.values_sent);
        EXPECT_EQ(row_ends, c.row_ends);
    }
}

TEST_F(Statements, PrepareRepliesAndTheHandlesTheyGive) {
    struct Case {
        const char* what;
        std::vector<Item> reply;
        int result;
        uint32_t handle;
        uint16_t inputs;
        uint8_t kind;
        int32_t code;
    };
    // Handle 0 is acceptable only together with an error record. Alone it is a protocol error, and
    // so is 0xFFFFFFFF, which is reserved for the statement of the running request. A warning
    // keeps its handle. The short info item is followed by a good handle 4, yet the record must
    // still end up with handle 0.
    const std::vector<Case> cases = {
        {"with the input count", {info(3, 2), handle_item(4), done(), c_value(11, 4), end()}, CS_REQ_OK, 4, 3, 2, 0},
        {"without it", {handle_item(5), done(), end()}, CS_REQ_OK, 5, 0, 0, 0},
        {"a warning", {handle_item(6), rec(105), end(), end(), end()}, CS_REQ_WARNING, 6, 0, 0, 105},
        {"a syntax error", {handle_item(0), rec(-131), text(135, "bad"), end(), end(), end()}, CS_REQ_ERROR, 0, 0, 0,
         -131},
        {"handle 0 without an error", {handle_item(0), done(), end()}, CS_REQ_PROTOCOL, 0, 0, 0, 0},
        {"the in-request handle", {handle_item(0xFFFFFFFF), done(), end()}, CS_REQ_PROTOCOL, 0, 0, 0, 0},
        {"no handle item", {wire::item(31, le32(1)), done(), end()}, CS_REQ_PROTOCOL, 0, 0, 0, 0},
        {"a short handle item", {wire::item(29, {1, 0}), done(), end()}, CS_REQ_PROTOCOL, 0, 0, 0, 0},
        {"a short info item", {wire::item(30, {1}), handle_item(4), done(), end()}, CS_REQ_PROTOCOL, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        a_cmdseq_statement st;
        rig->reply(c.reply);
        EXPECT_EQ(prepare(&st, "SELECT x"), c.result);
        EXPECT_EQ(st.handle, c.handle);
        EXPECT_EQ(st.input_count, c.inputs);
        EXPECT_EQ(st.kind, c.kind);
        EXPECT_EQ(status()->code, c.code);
        // Even a protocol error leaves the connection open here. The fault lies inside a complete
        // reply, so the client can discard the rest and carry on.
        EXPECT_TRUE(rig->connected());
        (void)rig->request();
    }
    // The connection stays in step after each of them.
    rig->reply(prepared(12));
    a_cmdseq_statement st;
    EXPECT_EQ(prepare(&st, "SELECT y"), CS_REQ_OK);
    EXPECT_EQ(st.handle, 12u);
}

TEST_F(Statements, ANegativeOrMissingTextIsRefusedWithNothingSent) {
    a_cmdseq_statement st;
    st.handle = 4;
    // The length is checked before the old statement is given up. That is why handle 4 survives
    // here, while a valid prepare into a record in use begins by dropping what it holds.
    a_cmdseq_statement_text bad{"SELECT 1", -1, 0, 0};
    reset();
    EXPECT_EQ(i_cs_Prepare(conn(), status(), &st, &bad), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -132);
    EXPECT_EQ(st.handle, 4u);  // nothing happened to the statement it holds
    a_cmdseq_statement_text none{nullptr, 5, 0, 0};
    reset();
    EXPECT_EQ(i_cs_Prepare(conn(), status(), &st, &none), CS_REQ_ERROR);
    a_cmdseq_execute_immediate im{"x", -3};
    reset();
    EXPECT_EQ(i_cs_ExecuteImmediate(conn(), status(), &im), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -132);
    // One look at the peer after all three calls is enough: anything that any of them had sent
    // would turn up here.
    EXPECT_TRUE(rig->request(200).empty());
}

TEST_F(Statements, ExecuteRepliesFillVariablesAndNoteStaleCursors) {
    a_cmdseq_statement st;
    st.handle = 2;
    Hosts out(2, CS_HOST_INT, 4);
    a_cmdseq_execute x;
    x.output = &out.set;
    // One row of an integer 7 and a null, followed by a cursor handle the server reports as stale.
    // The null must reach the second variable as indicator -1.
    rig->reply({wire::item(112, {7, 0, 0, 0}), wire::item(103), wire::item(132, {0}), end(), stale(21), done(),
                c_value(1, 1), c_value(1, 2), end()});
    reset();
    EXPECT_EQ(i_cs_Execute(conn(), status(), &st, &x), CS_REQ_OK);
    const auto sent = rig->request();
    // Guards the index below. With two receiving variables the request has the execute item, two
    // descriptions and at least the end of that list.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[1], wire::item('R', {0, 0}));  // the receiving variables described
    EXPECT_EQ(out.buffers[0], (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(out.indicators[1], -1);
    ASSERT_NE(conn()->stale_cursors, nullptr);
    EXPECT_EQ(conn()->stale_cursors->handle, 21u);
    // Listed once however often it comes.
    rig->reply({end(), stale(21), done(), end()});
    reset();
    EXPECT_EQ(i_cs_Execute(conn(), status(), &st, &x), CS_REQ_OK);
    // The second reply names cursor 21 again, so the list must still have a single entry.
    EXPECT_EQ(conn()->stale_cursors->next, nullptr);
    (void)rig->request();

    struct Case {
        const char* what;
        std::vector<Item> reply;
        int result;
        int32_t code;
    };
    // A missing or short stale-cursor item is a protocol error, but the connection survives it. In
    // the last case the bit 0x40 in slot 17 asks for a check that has no open cursors to work on,
    // and it must pass quietly.
    const std::vector<Case> cases = {
        {"an error", {end(), stale(0), rec(-193), end(), end(), end()}, CS_REQ_ERROR, -193},
        {"no stale-cursor item", {end(), done(), end()}, CS_REQ_PROTOCOL, 0},
        {"a short stale-cursor item", {end(), wire::item(44, {1}), done(), end()}, CS_REQ_PROTOCOL, 0},
        {"a cursor check asked with no cursors open", {end(), stale(0), done(), c_value(0x40, 17), end()},
         CS_REQ_OK, 0},
    };
    a_cmdseq_execute plain;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig->reply(c.reply);
        reset();
        EXPECT_EQ(i_cs_Execute(conn(), status(), &st, &plain), c.result);
        EXPECT_EQ(status()->code, c.code);
        EXPECT_TRUE(rig->connected());
        (void)rig->request();
    }
}

TEST_F(Statements, ExecuteWithDropAfterDropsOnceMoreAfterAServerError) {
    a_cmdseq_statement st;
    st.handle = 6;
    a_cmdseq_execute x;
    // The drop is put at the end of the same request as an item 23, after the execute and its
    // lists.
    x.drop_after = 1;
    rig->reply({end(), stale(0), rec(-193), end(), end(), end()});
    reset();
    EXPECT_EQ(i_cs_Execute(conn(), status(), &st, &x), CS_REQ_ERROR);
    auto sent = rig->request();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), wire::item(23, le32(6)));
    // The record gives up its handle although the execute failed. From here on only the connection
    // knows that statement 6 still has to be dropped, and it sends that with whatever request
    // comes next.
    EXPECT_EQ(st.handle, 0u);
    // The second drop travels in front of the next request.
    rig->reply({done(), end()});
    reset();
    EXPECT_EQ(i_cs_CommitMode2(conn(), status()), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(23, le32(6)), wire::item(60)}));
}

TEST_F(Statements, AStatementPreparedByAFailingRequestIsDroppedOnce) {
    // The prepare part succeeds, the description that follows is malformed.
    a_cmdseq_statement st;
    std::vector<Item> reply = prepared(31);
    // The prepare part before it is complete, so the server does hold statement 31 when the client
    // gives up on the reply.
    reply.push_back(wire::item('R', {0}));  // too short for its type
    rig->reply(reply);
    const std::string sql = "SELECT a";
    a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
    a_cmdseq_describe d;
    d.want_output = 1;
    reset();
    EXPECT_EQ(i_cs_PrepareDescribe(conn(), status(), &st, &t, &d), CS_REQ_PROTOCOL);
    // The caller never sees handle 31. The client has to remember it for the drop, or the
    // statement would stay on the server.
    EXPECT_EQ(st.handle, 0u);
    (void)rig->request();
    // Its drop goes with the next request, and only once.
    rig->reply(prepared(32));
    EXPECT_EQ(prepare(&st, "SELECT b"), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(23, le32(31)), wire::item(22, bytes_of("SELECT b")),
                                                 wire::item(136, {0, 0})}));
    rig->reply(prepared(33));
    EXPECT_EQ(prepare(&st, "SELECT c"), CS_REQ_OK);
    // The leading drop names 32, the statement st held until now. A second drop of 31 would have
    // come first and failed this check.
    EXPECT_EQ(rig->request()[0], wire::item(23, le32(32)));
}

TEST_F(Statements, APeerThatDiesAfterAnyByteOfAPrepareDescribeReplyLeavesNoHandle) {
    // Handle 40 arrives early in the reply, so many of the later cuts fall after the client has
    // read it. It must be withheld from the caller in those cases too.
    std::vector<Item> items = prepared(40, 1);
    for (const Item& i : std::vector<Item>{wire::item('O', {20, 0, 0, 0, 0, 0}), text(134, "name"), end(), done(),
                                           c_value(1, 17), end()})
        items.push_back(i);
    // All items go into one framed packet, and the cuts are made in its raw bytes, so they can
    // also fall inside the frame's own header.
    const Bytes wire_bytes = wire::frame(wire::Packet(wire::kData, wire::kEnd, wire::encode_items(items)));
    rig.reset();
    // Runs from nothing sent at all up to one byte short of the packet. The full length is left
    // out because that reply would succeed.
    for (size_t cut = 0; cut < wire_bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        Rig r;
        send_then_close(r, Bytes(wire_bytes.begin(), wire_bytes.begin() + (long)cut));
        a_cmdseq_statement st;
        // A statement held from before is lost with the connection as well, so this 3 must also
        // turn into 0.
        st.handle = 3;
        const std::string sql = "SELECT name FROM t";
        a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
        a_cmdseq_describe d;
        d.want_output = 1;
        i_cs_StatusReset(&r.status, r.conn);
        EXPECT_EQ(i_cs_PrepareDescribe(r.conn, &r.status, &st, &t, &d), CS_REQ_LOST);
        EXPECT_EQ(st.handle, 0u);
        EXPECT_FALSE(r.connected());
        EXPECT_EQ(r.others(), 0);
        // Nothing more to drop, nor to release, after the loss.
        a_cmdseq_execute x;
        EXPECT_EQ(i_cs_Execute(r.conn, &r.status, &st, &x), CS_REQ_LOST);
        EXPECT_EQ(i_cs_DropConnection(r.conn, &r.status), 0);
        EXPECT_EQ(r.others(), 0);
    }
}

TEST_F(Statements, EachAllocationOfAPrepareDescribeAndAnExecuteMayFail) {
    // Two columns of different types and a stale cursor give the client more to store, so the loop
    // below has more allocations to make fail.
    std::vector<Item> reply = prepared(50, 2);
    for (const Item& i : std::vector<Item>{wire::item('R', {0, 0}), text(134, "a"), wire::item('O', {9, 0, 0, 0, 0, 0}),
                                           text(134, "b"), end(), done(), c_value(1, 17), end()})
        reply.push_back(i);
    const std::vector<Item> execute_reply = {end(), stale(77), done(), c_value(1, 1), end()};
    rig.reset();
    // Makes the first allocation fail, then the second, and so on, with a new peer and connection
    // for each turn. The loop ends at the first n that neither call reaches, and that run must
    // succeed in full.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        Rig r;
        r.reply(reply);
        r.reply(execute_reply);
        a_cmdseq_statement st;
        const std::string sql = "SELECT a, b FROM t";
        a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
        a_cmdseq_describe d;
        d.want_output = 1;
        a_cmdseq_execute x;
        int prep = 0, exec = 0;
        bool reached = false;
        {
            // Kept in a block of its own so that only the two requests run with the failure armed.
            // The rig, the strings and the test's own checks allocate outside it.
            cmdseq_test::FailAt fail(n);
            i_cs_StatusReset(&r.status, r.conn);
            prep = i_cs_PrepareDescribe(r.conn, &r.status, &st, &t, &d);
            if (prep == CS_REQ_OK) exec = i_cs_Execute(r.conn, &r.status, &st, &x);
            reached = fail.reached();
        }
        if (!reached) {
            EXPECT_EQ(prep, CS_REQ_OK);
            EXPECT_EQ(exec, CS_REQ_OK);
            EXPECT_EQ(st.handle, 50u);
            break;
        }
        // A failure is out of memory and drops the connection, once.
        const int result = prep != CS_REQ_OK ? prep : exec;
        // OK is allowed too: a failed allocation need not fail the request. Only the other two
        // results must leave the connection closed, which is checked below.
        EXPECT_TRUE(result == CS_REQ_NO_MEMORY || result == CS_REQ_LOST || result == CS_REQ_OK) << result;
        if (prep != CS_REQ_OK) {
            EXPECT_EQ(st.handle, 0u);
        }
        if (result != CS_REQ_OK) {
            EXPECT_FALSE(r.connected());
            EXPECT_EQ(r.others(), 0);
            EXPECT_EQ(i_cs_DropConnection(r.conn, &r.status), 0);
            EXPECT_EQ(r.others(), 0);
        }
        // Keeps the test from running for ever should the failure be reached at every n.
        ASSERT_LT(n, 200);
    }
}

}  // namespace

namespace {

class PrepareDescribeExecute : public Statements {
protected:
    // The text is static, but the description lives only for this call, so tests see its effect
    // through st, x and seen and cannot look at the columns.
    int run(a_cmdseq_statement* st, a_cmdseq_execute* x, int32_t* seen, int want_output = 0) {
        static const std::string sql = "UPDATE t SET a = ?";
        a_cmdseq_statement_text t{sql.c_str(), static_cast<int32_t>(sql.size()), 0, 0};
        a_cmdseq_describe d;
        d.want_output = want_output;
        reset();
        return i_cs_PrepareDescribeExecute(conn(), status(), st, &t, &d, x, seen);
    }
};

TEST_F(PrepareDescribeExecute, OneRequestCarriesEveryPart) {
    a_cmdseq_statement st;
    Hosts in(1, CS_HOST_INT, 4);
    a_cmdseq_execute x;
    x.input = &in.set;
    // The three parts follow one another in the order they were asked for: prepare, a description
    // without columns, execute.
    std::vector<Item> reply = prepared(60, 1);
    for (const Item& i : std::vector<Item>{end(), done(), c_value(1, 17), end()}) reply.push_back(i);
    for (const Item& i : executed(5)) reply.push_back(i);
    rig->reply(reply);
    // Set to 9 so that the 0 expected below proves the call writes it.
    int32_t seen = 9;
    EXPECT_EQ(run(&st, &x, &seen, 1), CS_REQ_OK);
    // The value goes out before the prepare's answer can give an input count, so the number of
    // values comes from the bound variables here and not from st.input_count. The field after the
    // handle in item 24 is 1, where an execute on its own sends 0.
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(22, bytes_of("UPDATE t SET a = ?")), wire::item(136, {0, 0}),
                                                 wire::item(28, handle_field(0xFFFFFFFF, 0)),
                                                 wire::item(24, handle_field(0xFFFFFFFF, 1)), end(),
                                                 wire::item(112, {0, 0, 0, 0}), wire::item(132), end()}));
    EXPECT_EQ(st.handle, 60u);
    EXPECT_EQ(x.row_count, 5u);
    EXPECT_EQ(seen, 0);
}

TEST_F(PrepareDescribeExecute, TheNewStatementStaysOnlyWhenItMay) {
    struct Case {
        const char* what;
        std::vector<Item> execute_part;
        int drop_after;
        int result;
        bool kept;
        int32_t seen;
    };
    // The statement stays after a success without drop_after. An error or a malformed part gives
    // it up even though no drop was asked for. Code 111 is the exception: it counts as OK, sets
    // seen to 1 and keeps the statement in spite of drop_after.
    const std::vector<Case> cases = {
        {"success", executed(1), 0, CS_REQ_OK, true, 0},
        {"success, dropped after", executed(1), 1, CS_REQ_OK, false, 0},
        {"a server error", {end(), stale(0), rec(-193), end(), end(), end()}, 0, CS_REQ_ERROR, false, 0},
        {"code 111 with drop after", {end(), stale(0), rec(111), end(), end(), end()}, 1, CS_REQ_OK, true, 1},
        {"a malformed execute part", {end(), done(), end()}, 0, CS_REQ_PROTOCOL, false, 0},
    };
    uint32_t handle = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new handle for each case, from 71 on, so a drop left over from an earlier case could
        // not pass for the expected one.
        std::vector<Item> reply = prepared(++handle);
        reply.insert(reply.end(), c.execute_part.begin(), c.execute_part.end());
        rig->reply(reply);
        a_cmdseq_statement st;
        a_cmdseq_execute x;
        x.drop_after = c.drop_after;
        int32_t seen = 9;
        EXPECT_EQ(run(&st, &x, &seen), c.result);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(st.handle, c.kept ? handle : 0u);
        (void)rig->request();
        // A statement given up goes back with the next request, once.
        rig->reply({done(), end()});
        reset();
        EXPECT_EQ(i_cs_CommitMode2(conn(), status()), CS_REQ_OK);
        const auto next = rig->request();
        if (c.kept) {
            EXPECT_EQ(next, (std::vector<Item>{wire::item(60)}));
        } else {
            // Unlike a plain execute with drop_after, this request could not carry the drop, as
            // the handle was known only from its reply. So even the successful case drops it here.
            EXPECT_EQ(next, (std::vector<Item>{wire::item(23, le32(handle)), wire::item(60)}));
        }
    }
}

}  // namespace

namespace {

TEST_F(Statements, ACharsetChangeSendsTheNameAndANulOfItsOwn) {
    struct Case {
        const char* what;
        std::string buffer;  // the caller's bytes, exactly; nothing lies past them
        size_t length;
        bool null_name;
        Bytes sent;
        bool is_long;
    };
    const std::string wide(300, 'c');
    Bytes wide_sent = bytes_of(wide);
    wide_sent.push_back(0);
    // The length decides what is sent, and the client adds the NUL itself. Five bytes of iso_1XYZ
    // go out as iso_1 and a NUL, and cp1252 has no NUL in its buffer to read. The 249-byte name
    // makes 250 bytes and still fits a short item, while 300 make 301 and go long. An empty list
    // of expected bytes means they are worked out in the loop.
    const std::vector<Case> cases = {
        {"a name ending in a NUL", std::string("utf8\0", 5), 4, false, {'u', 't', 'f', '8', 0}, false},
        {"a name with more bytes after it", "iso_1XYZ", 5, false, {'i', 's', 'o', '_', '1', 0}, false},
        {"a name that fills its buffer", "cp1252", 6, false, {'c', 'p', '1', '2', '5', '2', 0}, false},
        {"no name", "", 0, true, {0}, false},
        {"a name of 249 bytes", std::string(249, 'n'), 249, false, {}, false},
        {"a name too long for one item", wide, wide.size(), false, wide_sent, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On the heap at its exact size, so a read past the length shows.
        std::unique_ptr<char[]> name(new char[c.buffer.size()]);
        memcpy(name.get(), c.buffer.data(), c.buffer.size());
        Bytes expected = c.sent;
        if (expected.empty()) {
            expected = bytes_of(c.buffer);
            expected.push_back(0);
        }
        const char* at = c.null_name ? nullptr : name.get();
        rig->reply({done(), end()});
        reset();
        EXPECT_EQ(i_cs_ChangeCharset(conn(), status(), at, c.length), CS_REQ_OK);
        const auto sent = rig->request();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].tag, 4);
        EXPECT_EQ(sent[0].data, expected);
        EXPECT_EQ(sent[0].is_long, c.is_long);
    }

    // A server error is reported, and the next request is read in step.
    rig->reply({rec(-867, "2C000", "2C000", "S1000"), end(), end(), end()});
    reset();
    EXPECT_EQ(i_cs_ChangeCharset(conn(), status(), "nosuch", 6), CS_REQ_ERROR);
    EXPECT_EQ(status()->code, -867);
    EXPECT_TRUE(rig->connected());
    (void)rig->request();
    rig->reply({done(), end()});
    reset();
    EXPECT_EQ(i_cs_CommitMode2(conn(), status()), CS_REQ_OK);
    EXPECT_EQ(rig->request(), (std::vector<Item>{wire::item(60)}));
}

// The local offset from UTC for the scope of a test.
class LocalZone {
public:
    // env_ is set up before this body runs, so tzset() already reads the new TZ.
    explicit LocalZone(const char* tz) : env_("TZ", tz) { tzset(); }
    ~LocalZone() { tzset(); }

private:
    testing_util::ScopedEnv env_;
};

TEST_F(Statements, ATimeChangeIsQueuedOnlyForServersThatReadIt) {
    struct Case {
        const char* what;
        uint8_t major, minor, patch;
        uint16_t build;
        const char* tz;
        bool queued;
        int32_t minutes;
    };
    // The build number matters only for 8.0.0, where 1833 is the first to qualify; 7.9.9 fails
    // with any build and 8.0.1 passes with a low one. In a TZ string a plus sign means west of
    // UTC, so +1:30 gives -90 minutes and -5:30 gives 330. Ninety seconds west is -1 and not -2,
    // because the division drops the fraction.
    const std::vector<Case> cases = {
        {"8.0.0 build 1832", 8, 0, 0, 1832, "XXX+1:30", false, 0},
        {"8.0.0 build 1833, 90 minutes west", 8, 0, 0, 1833, "XXX+1:30", true, -90},
        {"7.9.9, any build", 7, 9, 9, 9999, "XXX+1:30", false, 0},
        {"8.0.1, an early build", 8, 0, 1, 1000, "XXX-5:30", true, 330},
        {"8.1.0, an early build", 8, 1, 0, 1000, "UTC0", true, 0},
        {"9.0.2, east", 9, 0, 2, 3648, "XXX-10", true, 600},
        {"90 seconds west: toward zero", 9, 0, 2, 3648, "XXX+0:01:30", true, -1},
        {"90 seconds east: toward zero", 9, 0, 2, 3648, "XXX-0:01:30", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        conn()->server_version_major = c.major;
        conn()->server_version_minor = c.minor;
        conn()->server_version_patch = c.patch;
        conn()->server_build = c.build;
        {
            LocalZone zone(c.tz);
            // OK in the cases that queue nothing too: an older server is no error for the caller.
            EXPECT_EQ(i_cs_TimeChange(conn()), CS_REQ_OK);
        }
        // Nothing goes out until the next request, which carries it first.
        EXPECT_TRUE(rig->request(50).empty());
        rig->reply({done(), end()});
        reset();
        EXPECT_EQ(i_cs_CommitMode2(conn(), status()), CS_REQ_OK);
        std::vector<Item> expected;
        // A negative offset travels in two's complement, so -90 is sent as A6 FF FF FF. An offset
        // of 0 is still queued, since only the server's version decides.
        if (c.queued) expected.push_back(wire::item(3, le32(static_cast<uint32_t>(c.minutes))));
        expected.push_back(wire::item(60));
        EXPECT_EQ(rig->request(), expected);
    }
}

TEST_F(Statements, CharsetAndTimeChangesNeedAConnection) {
    EXPECT_EQ(i_cs_TimeChange(nullptr), CS_REQ_LOST);
    EXPECT_EQ(i_cs_ChangeCharset(nullptr, status(), "utf8", 4), CS_REQ_LOST);
    // Version 9 would let the time change be queued, so the refusal below can only come from the
    // lost connection.
    conn()->server_version_major = 9;
    i_cs_LoseConnection(conn(), 1);
    ASSERT_FALSE(rig->connected());
    EXPECT_EQ(i_cs_TimeChange(conn()), CS_REQ_LOST);
    reset();
    EXPECT_EQ(i_cs_ChangeCharset(conn(), status(), "utf8", 4), CS_REQ_LOST);
    EXPECT_TRUE(rig->request(100).empty());
    EXPECT_EQ(rig->others(), 0);
}

}  // namespace
