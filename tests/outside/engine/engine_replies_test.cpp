// Reply settings of the stand-in server that shape a reply rather than its
// content (in-band server messages, a delay, the '@' end of the connection
// in the middle of a reply or after it, a connection that closes mid-reply)
// and the three ways it takes a cancel (acknowledged at once, not at all, or
// after the reply), through real fenro9 processes and the wire peer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/engine_process.h"
#include "tests/support/wire_peer.h"

using wire::Bytes;
using wire::ErrorRecord;
using wire::error_record;
using wire::Item;
using wire::Read;
using wire::StandInServer;

namespace {

using clock_type = std::chrono::steady_clock;

// A connection past the handshake, connected to the database when asked.
std::unique_ptr<wire::Session> open(const StandInServer& server, bool connect = true) {
    auto s = std::make_unique<wire::Session>(wire::tcp_connect(server.port()));
    wire::AppConnect reply;
    EXPECT_EQ(s->handshake("", wire::AppConnect{}, &reply), Read::ok);
    if (connect) {
        std::vector<Item> items;
        EXPECT_EQ(s->ask(wire::connect_request("UID=DBA;PWD=sql"), &items), Read::ok);
    }
    return s;
}

const Item kPing = wire::item(wire::kOpPing);
const ErrorRecord kTerminated = error_record(-308, "08003", "Connection was terminated by the server");

std::vector<Item> connect_reply(uint32_t number) {
    return wire::concat({{wire::u32_item(wire::kConnNumber, number)}, wire::header_items(),
                         wire::numbered_items({{17, 0, false}, {19, 0, false}})});
}

}  // namespace

TEST(Replies, InBandMessagesAtTheirPlace) {
    const std::string long_text(300, 'm');
    StandInServer server({"-n", "demo", "-zr-reply", "ping.message=1,7,hello, world", "-zr-reply",
                          "connect.message=9,4294967295," + long_text, "-zr-reply",
                          "connect.message-at=1"});
    ASSERT_TRUE(server.started());
    auto s = open(server, false);
    std::vector<Item> items;
    ASSERT_EQ(s->ask({kPing}, &items), Read::ok);
    EXPECT_EQ(items, wire::concat({wire::inband_items({1, 7, wire::text_item(134, "hello, world")}), {kPing}}));

    ASSERT_EQ(s->ask(wire::connect_request("UID=DBA;PWD=sql"), &items), Read::ok);
    std::vector<Item> expected = connect_reply(1);
    const std::vector<Item> message = wire::inband_items({9, 0xFFFFFFFFu, wire::text_item(134, long_text)});
    expected.insert(expected.begin() + 1, message.begin(), message.end());
    EXPECT_EQ(items, expected);
    // The checker takes them out wherever they stand.
    wire::Reply r;
    std::string why;
    ASSERT_TRUE(wire::decode_reply(items, 1, true, &r, &why)) << why;
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].value, 0xFFFFFFFFu);
    EXPECT_EQ(r.messages[0].data, wire::long_item(134, wire::bytes_of(long_text)));
}

TEST(Replies, NumberedValuesInSlotOrderThenWideOnes) {
    StandInServer server({"-n", "demo", "-zr-reply", "setoption.value=30:5", "-zr-reply",
                          "setoption.value64=20:0x0102030405060708", "-zr-reply", "setoption.value=3:-1",
                          "-zr-reply", "setoption.flags=0x40"});
    ASSERT_TRUE(server.started());
    auto s = open(server);
    std::vector<Item> items;
    ASSERT_EQ(s->ask(wire::set_option_request(true, "o", "", std::string("v")), &items), Read::ok);
    EXPECT_EQ(items, wire::concat({wire::header_items(),
                                   wire::numbered_items({{3, 0xFFFFFFFFu, false},
                                                         {17, 0x40, false},
                                                         {30, 5, false},
                                                         {20, 0x0102030405060708u, true}})}));
}

TEST(Replies, DelayHoldsTheReplyBack) {
    StandInServer server({"-n", "demo", "-zr-reply", "ping.delay=400"});
    ASSERT_TRUE(server.started());
    auto s = open(server);
    const auto start = clock_type::now();
    std::vector<Item> items;
    ASSERT_EQ(s->ask({kPing}, &items), Read::ok);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(350));
    EXPECT_EQ(items, std::vector<Item>{kPing});
}

// With `from` and `count`, only the replies to the requests they select
// are held: here the second ping's.
TEST(Replies, DelayHoldsOnlyTheSelectedReplies) {
    StandInServer server({"-n", "demo", "-zr-reply", "ping.delay=1500", "-zr-reply", "ping.from=2", "-zr-reply",
                          "ping.count=1"});
    ASSERT_TRUE(server.started());
    auto s = open(server);
    for (int ping = 1; ping <= 3; ++ping) {
        SCOPED_TRACE(ping);
        const auto start = clock_type::now();
        std::vector<Item> items;
        ASSERT_EQ(s->ask({kPing}, &items), Read::ok);
        const auto took = clock_type::now() - start;
        if (ping == 2) EXPECT_GE(took, std::chrono::milliseconds(1400));
        else EXPECT_LT(took, std::chrono::milliseconds(1400));
        EXPECT_EQ(items, std::vector<Item>{kPing});
    }
}

// '@' cuts a reply after the given number of its items, or follows it as a
// message of its own; the record after it says why, and the connection
// ends.
TEST(Replies, EndOfTheConnection) {
    struct Case {
        std::vector<std::string> args;
        std::vector<Item> request;
        std::vector<std::vector<Item>> messages;
    } cases[] = {
        {{"-zr-reply", "ping.end=0"}, {kPing}, {wire::final_items({kTerminated})}},
        {{"-zr-reply", "connect.end=2"},
         wire::connect_request("UID=DBA;PWD=sql"),
         {wire::concat({{wire::u32_item(wire::kConnNumber, 1)}, wire::header_items(),
                        wire::final_items({kTerminated})})}},
        {{"-zr-reply", "ping.end=1", "-zr-reply", "end.error=-99,08W99", "-zr-reply", "end.text=Going down",
          "-zr-reply", "end.parm=now"},
         {kPing},
         {wire::concat({{kPing}, wire::final_items({error_record(-99, "08W99", "Going down", {"now"})})})}},
        {{"-zr-reply", "ping.end=5", "-zr-reply", "end.error=none"},
         {kPing},
         {{kPing}, wire::final_items({})}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-n", "demo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        StandInServer server(args);
        ASSERT_TRUE(server.started());
        auto s = open(server, false);
        ASSERT_TRUE(s->send_message(c.request));
        for (const auto& expected : c.messages) {
            std::vector<Item> items;
            ASSERT_EQ(s->read_message(&items), Read::ok) << c.args.back();
            EXPECT_EQ(items, expected) << c.args.back();
        }
        EXPECT_TRUE(wire::wait_closed(s->fd(), 5000)) << c.args.back();
        EXPECT_TRUE(server.wait_for_log("c1 closed by=server"));
    }
}

// A peer that dies mid-reply: what went before the cut arrives in a packet
// without the end flag, then the connection closes.
TEST(Replies, ConnectionClosesMidReply) {
    StandInServer server({"-n", "demo", "-zr-reply", "connect.close=2"});
    ASSERT_TRUE(server.started());
    auto s = open(server, false);
    ASSERT_TRUE(s->send_message(wire::connect_request("UID=DBA;PWD=sql")));
    wire::Packet p;
    ASSERT_EQ(s->read_packet(&p), Read::ok);
    EXPECT_EQ(p.type, wire::kData);
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.payload, wire::encode_items({wire::u32_item(wire::kConnNumber, 1), wire::item('B')}));
    EXPECT_TRUE(wire::wait_closed(s->fd(), 5000));
}

TEST(Replies, BadSettingsRefuseToStart) {
    for (const char* setting :
         {"nosuch.error=-1", "connect.nosuch=1", "connect.error=x", "connect.error=-1,TOOLONG",
          "connect.text=no record yet", "connect.parm=no record yet", "connect.value=17", "connect.value=256:1",
          "connect.value64=1:x", "ping.message=1,2", "ping.message=256,1,x", "ping.delay=-1", "ping.end=x",
          "cancel=sometimes", "cancel.delay=x", "user.=pw"}) {
        const wire::FinishedRun run = wire::run_fenro9({"-n", "demo", "-zr-reply", setting});
        EXPECT_EQ(run.start_status, 255) << setting;
    }
}

// Acknowledged at once: what has not gone out of the reply is dropped and
// the acknowledgement comes (after its delay, when one is set).
TEST(Cancel, AcknowledgedAtOnceDropsTheReply) {
    StandInServer server({"-n", "demo", "-zr-reply", "ping.delay=3000", "-zr-reply", "cancel.delay=300"});
    ASSERT_TRUE(server.started());
    auto s = open(server);
    ASSERT_TRUE(s->send_message({kPing}));
    ASSERT_TRUE(server.wait_for_log("c1 end"));
    const auto start = clock_type::now();
    ASSERT_TRUE(s->send_cancel());
    wire::Packet ack;
    ASSERT_EQ(s->read_packet(&ack, 2000), Read::ok);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(ack.flags, wire::kEnd | wire::kAttnAck);
    EXPECT_TRUE(ack.payload.empty());
    EXPECT_TRUE(wire::stays_silent(s->fd(), 300));
    std::vector<Item> items;
    ASSERT_EQ(s->ask(wire::set_option_request(true, "o", "", std::string("v")), &items), Read::ok);
}

// Ignored: no acknowledgement ever comes and the reply arrives whole.
TEST(Cancel, IgnoredWithoutAnAcknowledgement) {
    StandInServer server({"-n", "demo", "-zr-cancel", "none", "-zr-reply", "ping.delay=300"});
    ASSERT_TRUE(server.started());
    auto s = open(server);
    ASSERT_TRUE(s->send_message({kPing}));
    ASSERT_TRUE(server.wait_for_log("c1 end"));
    ASSERT_TRUE(s->send_cancel());
    std::vector<wire::Packet> packets;
    std::vector<Item> items;
    ASSERT_EQ(s->read_message(&items, 5000, &packets), Read::ok);
    EXPECT_EQ(items, std::vector<Item>{kPing});
    for (const auto& p : packets) EXPECT_FALSE(p.flags & wire::kAttnAck);
    EXPECT_TRUE(wire::stays_silent(s->fd(), 400));
    EXPECT_TRUE(server.wait_for_log("c1 cancel"));
}

// Late: the reply goes out whole, the acknowledgement after it; the same
// when the cancel comes only after the reply is out. Compression streams
// restart with the acknowledgement on both ends.
TEST(Cancel, LateAcknowledgementAfterTheReply) {
    for (bool compressed : {false, true}) {
        // The in-band message makes the reply large enough to be deflated.
        const std::string note(400, 'n');
        StandInServer server({"-n", "demo", "-zr-cancel", "late", "-zr-reply", "connect.delay=300",
                              "-zr-reply", "threshold=50", "-zr-reply", "connect.message=1,2," + note});
        ASSERT_TRUE(server.started());
        auto s = std::make_unique<wire::Session>(wire::tcp_connect(server.port()));
        wire::AppConnect request, reply;
        request.flags = compressed ? 0x06 : 0x02;
        ASSERT_EQ(s->handshake("", request, &reply), Read::ok);
        ASSERT_EQ(s->compress, compressed);
        const std::string text = "UID=DBA;PWD=sql;APP=\"" + std::string(400, 'a') + "\"";
        ASSERT_TRUE(s->send_message(wire::connect_request(text)));
        ASSERT_TRUE(server.wait_for_log("c1 end"));
        ASSERT_TRUE(s->send_cancel());
        std::vector<Item> items;
        std::vector<wire::Packet> packets;
        ASSERT_EQ(s->read_message(&items, 5000, &packets), Read::ok);
        EXPECT_EQ(items, wire::concat({wire::inband_items({1, 2, wire::text_item(134, note)}), connect_reply(1)}));
        EXPECT_EQ(packets.back().flags, compressed ? wire::kEnd | wire::kCompressed : wire::kEnd);
        wire::Packet ack;
        ASSERT_EQ(s->read_packet(&ack), Read::ok);
        EXPECT_EQ(ack.flags, wire::kEnd | wire::kAttnAck);
        s->reset_compression();

        // A cancel after the reply: only the acknowledgement comes.
        ASSERT_EQ(s->ask({kPing}, &items), Read::ok);
        ASSERT_TRUE(s->send_cancel());
        ASSERT_EQ(s->read_packet(&ack), Read::ok);
        EXPECT_EQ(ack.flags, wire::kEnd | wire::kAttnAck);
        s->reset_compression();
        // Both streams start afresh: a large request and a large reply.
        const std::string value(300, 'v');
        ASSERT_EQ(s->ask(wire::set_option_request(true, "o", "", value), &items), Read::ok) << compressed;
        ASSERT_EQ(s->ask(wire::get_option_request("o", "", wire::description('T', 400)), &items), Read::ok);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0], wire::long_item(114, wire::bytes_of(value))) << compressed;
    }
}
