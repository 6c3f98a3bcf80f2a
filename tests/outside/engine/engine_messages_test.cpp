// Request and reply messages with the stand-in server after the handshake:
// echo in plain, compressed (real zlib on both ends) and scrambled packets,
// the operation handlers, a reply script, cancel and its acknowledgement,
// the fault switches that act on messages, the item log, and the protocol
// faults that end a connection.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>
#include <string>
#include <sys/socket.h>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

using wire::AppConnect;
using wire::Bytes;
using wire::Item;
using wire::random_bytes;
using wire::Read;
using wire::StandInServer;

namespace {

// No operation has this tag, so the server echoes a request that starts
// with it.
constexpr uint8_t kEchoed = 200;

// A connection past verification and app-connect, with the reply's
// settings adopted.
struct Connected {
    // Held by pointer so that Connected can be moved out of connect while the session itself stays
    // where it is.
    std::unique_ptr<wire::Session> session;
    AppConnect reply;
};

// Carries out the handshake that most tests here start from. It returns a value, so it can use
// EXPECT but not the fatal ASSERT; after a failed step it goes on and the caller's own checks fail
// later.
Connected connect(const StandInServer& server, AppConnect request = AppConnect{}) {
    Connected c;
    c.session = std::make_unique<wire::Session>(wire::tcp_connect(server.port()));
    wire::Location verified;
    EXPECT_EQ(c.session->verify("demo", &verified), Read::ok);
    Bytes payload;
    EXPECT_EQ(c.session->app_connect(wire::appconnect_payload(request), &payload), Read::ok);
    EXPECT_TRUE(!payload.empty() &&
                AppConnect::decode(Bytes(payload.begin() + 1, payload.end()), &c.reply));
    // Takes over what the server granted, after which the session's compress, simple and threshold
    // reflect the reply. Data sent before this step would ignore those settings.
    c.session->adopt(c.reply);
    // The payload room of a packet follows the smaller of the two packet sizes. With 1460 it is
    // 1451, and the 4-byte header brings the packet to 1455, five bytes under the agreed size.
    c.session->room = std::min<size_t>(request.maxpacket, c.reply.maxpacket) - 9;
    return c;
}

// Byte i is seed + 7 * i, cut to eight bits: seed 1 gives 1, 8, 15 and so on. As 7 is odd the
// pattern repeats after 256 bytes and not sooner, so a piece that is lost or swapped shows up in a
// comparison.
Bytes filled(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(seed + i * 7);
    return b;
}


Bytes compressible(size_t n) {
    std::string text;
    while (text.size() < n) text += "select name, address from customers where id = 42; ";
    // The loop overshoots by up to one sentence, so the text is cut to exactly n bytes.
    text.resize(n);
    return wire::bytes_of(text);
}

// The sizes sit on the edges of the item format. A short item's length byte counts the tag as
// well, so 250 data bytes give 251, the largest usable value; 251 bytes would need 252, which
// marks a long item. The 3000 bytes span several packets, and the last item is long but empty. The
// tag in front makes the server echo the whole list.
std::vector<Item> mixed_items() {
    return {wire::text_item(kEchoed, "hello"), wire::item(1), wire::item(50, filled(250, 1)),
            wire::item(51, filled(251, 2)), wire::long_item(52, filled(3, 3)),
            wire::item(53, filled(3000, 4)), wire::long_item(54, {})};
}

// Sends the items as one message and expects the same items back. It returns void because ASSERT
// needs that; a fatal failure leaves this helper while the calling test goes on. Pass packets to
// look at how the reply was split.
void expect_echo(wire::Session& s, const std::vector<Item>& items,
                 std::vector<wire::Packet>* packets = nullptr) {
    ASSERT_TRUE(s.send_message(items));
    std::vector<Item> back;
    std::string why;
    ASSERT_EQ(s.read_message(&back, 5000, packets, &why), Read::ok) << why;
    // The sizes are compared before the loop, which indexes back with the positions of items.
    ASSERT_EQ(back.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_TRUE(back[i] == items[i]) << i;
}

}  // namespace

TEST(Echo, ItemsComeBackAsTheyWent) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    std::vector<wire::Packet> packets;
    expect_echo(*c.session, mixed_items(), &packets);
    ASSERT_GT(packets.size(), 2u);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].type, wire::kData);
        // The end flag belongs on the last packet alone; on an earlier one it would cut the
        // message short for the reader.
        EXPECT_EQ(packets[i].flags, i + 1 == packets.size() ? wire::kEnd : 0) << i;
        EXPECT_LE(packets[i].payload.size() + 4, 1460u - 5);
    }
    // The connection stays usable.
    expect_echo(*c.session, {wire::text_item(kEchoed, "select 1")});
}

TEST(Echo, PacketsKeepToTheSmallerPacketSize) {
    // The three values lie below, at and above the 1000 the server replies with. The limits that
    // follow are 295, 995 and 995, so both sides' sizes get their turn as the smaller one.
    for (uint16_t asked : {300, 1000, 16000}) {
        StandInServer server({"-n", "demo", "-zr-reply", "maxpacket=1000"});
        ASSERT_TRUE(server.started());
        AppConnect request;
        request.maxpacket = asked;
        Connected c = connect(server, request);
        std::vector<wire::Packet> packets;
        // With 20000 bytes the reply has to be split many times under each of the limits.
        expect_echo(*c.session, {wire::item(3, filled(20000, 9))}, &packets);
        const size_t limit = std::min<size_t>(asked, 1000) - 5;
        for (const auto& p : packets) EXPECT_LE(p.payload.size() + 4, limit) << asked;
    }
}

// Compression as the app-connect reply switched it on: both directions run
// one zlib stream each; a packet that does not shrink goes plain and both
// ends reset. Several messages in a row keep the streams in step.
TEST(Echo, CompressedBothWays) {
    StandInServer server({"-n", "demo", "-zr-reply", "threshold=100"});
    ASSERT_TRUE(server.started());
    AppConnect request;
    request.flags = 0x06;
    Connected c = connect(server, request);
    ASSERT_TRUE(c.reply.flags & 0x04);
    ASSERT_TRUE(c.session->compress);
    EXPECT_EQ(c.session->threshold, 100);

    std::vector<wire::Packet> packets;
    expect_echo(*c.session, {wire::item(kEchoed, compressible(5000))}, &packets);
    // One compressed packet is enough, because a packet that does not shrink may go plain in the
    // middle of a message.
    bool any_compressed = false;
    for (const auto& p : packets) any_compressed |= (p.flags & wire::kCompressed) != 0;
    EXPECT_TRUE(any_compressed);
    // The server logs the packets it receives, so this line covers the client's direction, while
    // the packets collected above cover the server's.
    EXPECT_TRUE(server.wait_for_log("packet type=24 flags=0x41"));

    // Random items that fill a packet to its last byte do not fit it once
    // deflated: that packet goes plain, and both ends reset their streams.
    std::vector<Item> random_items;
    // Five items of 250 bytes take 252 each with length byte and tag, 1260 in all. The next line
    // adds 1451 - 1260 - 2 = 189 data bytes and their 2 bytes of framing, which fills the 1451
    // bytes of room exactly.
    for (int i = 0; i < 5; ++i) random_items.push_back(wire::item(kEchoed, random_bytes(250, i)));
    random_items.push_back(wire::item(kEchoed + 1, random_bytes(1451 - 5 * 252 - 2, 9)));
    packets.clear();
    expect_echo(*c.session, random_items, &packets);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].flags, wire::kEnd);
    EXPECT_EQ(packets[0].payload.size(), 1451u);

    // Small messages stay below the threshold; then compressible again.
    expect_echo(*c.session, {wire::item(10)});
    // This compressible message follows the plain packet, so it can be read only if both ends did
    // reset their streams; a stream kept on one side would no longer match the other.
    expect_echo(*c.session, {wire::item(kEchoed, compressible(800)), wire::text_item(25, "x")});
}

namespace {

// User and system CPU time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    // In this file the second field is the program's name in parentheses, which may itself contain
    // blanks or parentheses. Counting therefore starts behind the last closing one.
    const std::string stat = testing_util::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Skips the parenthesis and the blank after it, so the first word read is field 3.
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields are numbered from 1 as in the proc documentation: 14 is user time and 15 is system
    // time.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

}  // namespace

// A client that does not read: the replies wait in the server, which waits
// for room without spinning, and every byte arrives once the client reads.
TEST(Echo, RepliesWaitForAClientThatDoesNotRead) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    // More than the socket buffers between the two hold.
    const int count = 200;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(c.session->send_message({wire::item(3, random_bytes(60000, (unsigned)i))}));
    // Counts the requests the server has read to their end. The whole line is compared, so other
    // lines that contain the same words do not count.
    auto ends = [&]() {
        int n = 0;
        for (const auto& line : server.log_lines()) n += line == "c1 end";
        return n;
    };
    for (int i = 0; i < 1000 && ends() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // All 200 requests, 12 million bytes, must have been taken in although none of the replies has
    // been read: blocked output must not stop the server from reading.
    ASSERT_EQ(ends(), count);
    const long before = cpu_ticks(server.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long used = cpu_ticks(server.pid()) - before;
    // At the usual 100 ticks a second, a server that spun on the full socket would use about 100
    // in this one-second sleep. The limit of 30 leaves room for some real work.
    EXPECT_LT(used, 30) << "ticks while blocked";
    for (int i = 0; i < count; ++i) {
        std::vector<Item> back;
        ASSERT_EQ(c.session->read_message(&back, 10000), Read::ok) << i;
        ASSERT_EQ(back.size(), 1u);
        // The expected bytes are made again from the same seed, so the 200 messages need not be
        // kept. The seed is the message number, which also checks the order of the replies.
        EXPECT_TRUE(back[0] == wire::item(3, random_bytes(60000, (unsigned)i))) << i;
    }
}

TEST(Echo, SimpleEncryptionScramblesEveryDataPacket) {
    StandInServer server({"-n", "demo", "-zr-reply", "encryption=1"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    // The session took this from the server's reply; from here on its own data packets have to be
    // scrambled too, or the server would refuse them.
    ASSERT_TRUE(c.session->simple);
    std::vector<wire::Packet> packets;
    expect_echo(*c.session, mixed_items(), &packets);
    for (const auto& p : packets) EXPECT_TRUE(p.flags & wire::kScrambled);
    // A plain data packet on a scrambling session is a protocol fault.
    ASSERT_TRUE(c.session->send_packet(wire::Packet{wire::kData, wire::kEnd, {6, 16, 'a', 'b', 'c', 'd', 'e'}}));
    // The packet just sent holds a valid item, length byte 6 for the tag and five letters, so the
    // close can only be due to the flag it lacks.
    EXPECT_TRUE(wire::wait_closed(c.session->fd(), 5000));
    EXPECT_TRUE(server.wait_for_log("c1 error data-packet-not-scrambled"));
}

TEST(Echo, CompressedAndScrambled) {
    StandInServer server({"-n", "demo", "-zr-reply", "encryption=1"});
    ASSERT_TRUE(server.started());
    AppConnect request;
    request.flags = 0x06;
    Connected c = connect(server, request);
    // Compression needs the request's 0x04 bit, while the encryption comes from the reply setting.
    // Both are checked first, so that the echo below really runs through the two layers together.
    ASSERT_TRUE(c.session->simple && c.session->compress);
    std::vector<wire::Packet> packets;
    expect_echo(*c.session, {wire::item(kEchoed, compressible(3000))}, &packets);
    for (const auto& p : packets) EXPECT_TRUE(p.flags & wire::kScrambled);
}

TEST(Echo, DataPacketsWithTheLongHeader) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    // The first packet has no end flag, so the two form one message. Its length byte 6 covers the
    // tag and five letters; the 1 in the second packet covers a tag with no data.
    ASSERT_TRUE(c.session->send_packet(wire::Packet{wire::kDataLong, 0, {6, kEchoed, 'h', 'e', 'l', 'l', 'o'}}));
    ASSERT_TRUE(c.session->send_packet(wire::Packet{wire::kDataLong, wire::kEnd, {1, 7}}));
    std::vector<Item> back;
    ASSERT_EQ(c.session->read_message(&back), Read::ok);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0] == wire::text_item(kEchoed, "hello"));
    EXPECT_TRUE(back[1] == wire::item(7));
}

TEST(Handlers, PingAndDisconnect) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    ASSERT_TRUE(c.session->send_message({wire::item(10)}));
    std::vector<Item> back;
    ASSERT_EQ(c.session->read_message(&back), Read::ok);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0] == wire::item(10));

    // Emptied so that the count checked next can come from the second reply alone.
    back.clear();
    ASSERT_TRUE(c.session->send_message({wire::item(19)}));
    ASSERT_EQ(c.session->read_message(&back), Read::ok);
    ASSERT_EQ(back.size(), 2u);
    // The answer to tag 19 is an item with tag 66, written here as 'B', followed by tag 0. The
    // server closes once it is sent, so the reply has to be read before the wait for the close.
    EXPECT_TRUE(back[0] == wire::item('B'));
    EXPECT_TRUE(back[1] == wire::item(0));
    EXPECT_TRUE(wire::wait_closed(c.session->fd(), 5000));
    EXPECT_TRUE(server.wait_for_log("c1 closed by=server"));
}

// The script answers requests in order, one reply each; once it is used up
// the handlers answer again.
TEST(Script, RepliesInOrderThenTheHandlersAnswer) {
    testing_util::TempDir dir;
    const std::string script = dir.file("replies");
    // A step adds to the reply being built and "send" finishes it, so there are two replies here.
    // Data for "item" and "long" is hexadecimal and may be split by blanks, "text" takes the rest
    // of the line, and "int" gives a number to be written as four bytes.
    testing_util::write_file(script,
                             "# first reply: an error record\n"
                             "item 65 9cffffff 3432533032 3432533032 3432533032\n"
                             "text 135 Table not found\n"
                             "text 134 customers\n"
                             "tag 0\n"
                             "tag 0\n"
                             "send\n"
                             "\n"
                             "int 67 5\n"
                             "long 30 0102\n"
                             "item 31 " + wire::hex(filled(400, 1)) + "\n"
                             "send\n");
    StandInServer server({"-n", "demo", "-zr-script", script});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    std::vector<Item> back;
    ASSERT_TRUE(c.session->send_message({wire::text_item(25, "select * from customers")}));
    ASSERT_EQ(c.session->read_message(&back), Read::ok);
    ASSERT_EQ(back.size(), 5u);
    // Tag 65 is 'A'. The data starts with 9c ff ff ff, which is -100 with the low byte first, and
    // goes on with the five characters 42S02 three times: 19 bytes in all.
    EXPECT_TRUE(back[0] == wire::item('A', Bytes{0x9c, 0xff, 0xff, 0xff, '4', '2', 'S', '0', '2',
                                                 '4', '2', 'S', '0', '2', '4', '2', 'S', '0', '2'}));
    EXPECT_TRUE(back[1] == wire::text_item(135, "Table not found"));
    EXPECT_TRUE(back[2] == wire::text_item(134, "customers"));

    back.clear();
    ASSERT_TRUE(c.session->send_message({wire::item(58)}));
    ASSERT_EQ(c.session->read_message(&back), Read::ok);
    ASSERT_EQ(back.size(), 3u);
    // The number 5 becomes four bytes with the low byte first.
    EXPECT_TRUE(back[0] == wire::item('C', Bytes{5, 0, 0, 0}));
    EXPECT_TRUE(back[1] == wire::long_item(30, Bytes{1, 2}));
    // 400 bytes do not fit a short item, so although the script says "item" the data has to travel
    // in the long form.
    EXPECT_TRUE(back[2] == wire::item(31, filled(400, 1)));

    back.clear();
    // Both scripted replies have been used, so this request reaches the ordinary handler, which
    // answers tag 10 with the same tag.
    ASSERT_TRUE(c.session->send_message({wire::item(10)}));
    ASSERT_EQ(c.session->read_message(&back), Read::ok);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0] == wire::item(10));
}

// Hand-made packets and stream bytes for the client's failure paths.
TEST(Script, RawPacketsStreamBytesAndClose) {
    testing_util::TempDir dir;
    const std::string script = dir.file("replies");
    testing_util::write_file(script,
                             "raw 00 41\n"
                             "send\n"
                             "packet 7 1 00\n"
                             "stream 18 00 00 03\n"
                             "close\n");
    StandInServer server({"-n", "demo", "-zr-script", script});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    ASSERT_TRUE(c.session->send_message({wire::item(10)}));
    wire::Packet p;
    // The raw bytes do not form a valid item, since a length byte of 0 is refused, so the test
    // reads the packet and does not ask for a message.
    ASSERT_EQ(c.session->read_packet(&p), Read::ok);
    EXPECT_EQ(p.flags, wire::kEnd);
    EXPECT_EQ(p.payload, (Bytes{0x00, 0x41}));

    ASSERT_TRUE(c.session->send_message({wire::item(10)}));
    Bytes raw;
    // Read as plain bytes because the stream is broken on purpose. The type 7 packet has an 8-byte
    // header and 1 byte of payload, hence the length 9 in its bytes 2 and 3. The four bytes behind
    // it are a data header whose length of 3 is smaller than the header itself.
    ASSERT_EQ(wire::read_exact(c.session->fd(), 9 + 4, &raw, 5000), Read::ok);
    EXPECT_EQ(raw, (Bytes{7, 1, 0, 9, 0, 0, 0, 0, 0, 0x18, 0, 0, 3}));
    EXPECT_TRUE(wire::wait_closed(c.session->fd(), 5000));
}

TEST(Script, DelayStepAndCloseAfterSend) {
    testing_util::TempDir dir;
    const std::string script = dir.file("replies");
    // The delay sends off what was built so far. Tag 1 therefore leaves at once in a packet
    // without the end flag, and tag 2 follows 400 ms later in the packet that ends the message.
    testing_util::write_file(script,
                             "tag 1\n"
                             "delay 400\n"
                             "tag 2\n"
                             "send\n"
                             "close\n");
    StandInServer server({"-n", "demo", "-zr-script", script});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.session->send_message({wire::item(10)}));
    wire::Packet first;
    ASSERT_EQ(c.session->read_packet(&first), Read::ok);
    EXPECT_EQ(first.payload, (Bytes{1, 1}));
    EXPECT_EQ(first.flags, 0);
    // An upper bound this time: the first packet must arrive before the delay is over, not
    // together with the second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    wire::Packet second;
    ASSERT_EQ(c.session->read_packet(&second), Read::ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    EXPECT_EQ(second.payload, (Bytes{1, 2}));
    EXPECT_EQ(second.flags, wire::kEnd);
    EXPECT_TRUE(wire::wait_closed(c.session->fd(), 5000));
}

// A cancel while a reply is held back: the reply never comes, the
// acknowledgement does (type 24, attention acknowledged and end of message),
// and the next request works, with compression streams reset on both ends.
TEST(Cancel, AnsweredWithAnAttentionAcknowledgement) {
    for (bool compressed : {false, true}) {
        // Replies are held back for a second, which leaves time for the cancel to arrive while one
        // is pending.
        StandInServer server({"-n", "demo", "-zr-delay", "data=1000"});
        ASSERT_TRUE(server.started());
        AppConnect request;
        request.flags = compressed ? 0x06 : 0x02;
        Connected c = connect(server, request);
        ASSERT_EQ(c.session->compress, compressed);
        ASSERT_TRUE(c.session->send_message({wire::item(kEchoed, compressible(3000))}));
        // The server must have read the whole request before the cancel goes out. Otherwise this
        // would test the dropping of an unfinished request, which PartialRequestIsDropped covers.
        ASSERT_TRUE(server.wait_for_log("c1 end"));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.session->send_cancel());
        wire::Packet ack;
        ASSERT_EQ(c.session->read_packet(&ack), Read::ok);
        // Well under the 1000 ms delay, so the acknowledgement cannot have waited for the reply
        // that was held back.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
        EXPECT_EQ(ack.type, wire::kData);
        EXPECT_EQ(ack.flags, wire::kEnd | wire::kAttnAck);
        EXPECT_TRUE(ack.payload.empty());
        EXPECT_TRUE(server.wait_for_log("c1 cancel"));
        // Both ends reset their streams with the acknowledgement.
        c.session->reset_compression();
        std::vector<Item> back;
        ASSERT_TRUE(c.session->send_message({wire::item(kEchoed, compressible(2000))}));
        // The new reply is delayed by a second as well, so the timeout has to be longer than that.
        // It holds 2000 bytes where the cancelled one held 3000, so the comparison below would
        // catch the old reply if it came after all.
        ASSERT_EQ(c.session->read_message(&back, 5000), Read::ok) << compressed;
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(back[0] == wire::item(kEchoed, compressible(2000)));
    }
}

TEST(Cancel, PartialRequestIsDropped) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    // A message without its end, then the cancel.
    ASSERT_TRUE(c.session->send_packet(wire::Packet{wire::kData, 0, {6, kEchoed, 'f', 'i', 'r', 's', 't'}}));
    ASSERT_TRUE(c.session->send_cancel());
    wire::Packet ack;
    ASSERT_EQ(c.session->read_packet(&ack), Read::ok);
    EXPECT_EQ(ack.flags, wire::kEnd | wire::kAttnAck);
    std::vector<Item> back;
    ASSERT_TRUE(c.session->send_message({wire::text_item(kEchoed, "second")}));
    ASSERT_EQ(c.session->read_message(&back), Read::ok);
    ASSERT_EQ(back.size(), 1u);
    // Had the server kept the first part, the reply would start with the item "first" and hold two
    // items instead of one.
    EXPECT_TRUE(back[0] == wire::text_item(kEchoed, "second"));
}

TEST(Faults, DelayedReplies) {
    StandInServer server({"-n", "demo", "-zr-delay", "data=400"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    const auto start = std::chrono::steady_clock::now();
    // Tag 10 is answered with the same tag, so the echo helper can be used for it and the delay is
    // measured on a handler's reply.
    expect_echo(*c.session, {wire::item(10)});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
}

// After the handshake the server reads nothing more: a writer that keeps
// sending is stopped by full buffers instead of being answered.
TEST(Faults, StopReadingLetsTheWriterBlock) {
    StandInServer server({"-n", "demo", "-zr-stop-reading", "appconnect"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    const Bytes chunk(65536, 0x5a);
    size_t written = 0;
    bool blocked = false;
    // Stops after 256 MiB, far more than socket buffers hold, so the test ends with a failure and
    // not in an endless loop if the server does go on reading.
    while (written < ((size_t)256 << 20)) {
        // MSG_DONTWAIT turns a full buffer into an error instead of a hang, and MSG_NOSIGNAL keeps
        // a closed connection from killing the test with SIGPIPE.
        const ssize_t n = send(c.session->fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            // Another error, such as a reset connection, leaves blocked false: the server has to
            // stay connected and simply stop taking data.
            blocked = errno == EAGAIN || errno == EWOULDBLOCK;
            break;
        }
        written += (size_t)n;
    }
    EXPECT_TRUE(blocked) << written;
    EXPECT_TRUE(wire::stays_silent(c.session->fd(), 200));
    EXPECT_EQ(testing_util::read_file(server.log_path()).find("c1 packet type=24"), std::string::npos);
}

TEST(Faults, StopReadingBeforeTheHandshake) {
    // Stopped at "accept", the server leaves even the verification unanswered. Stopped at
    // "verify", it answers that and stays silent on the app-connect request. In both cases the
    // client has to see a timeout and not a closed connection.
    for (const char* stage : {"accept", "verify"}) {
        StandInServer server({"-n", "demo", "-zr-stop-reading", stage});
        ASSERT_TRUE(server.started());
        wire::Session s(wire::tcp_connect(server.port()));
        wire::Location verified;
        Bytes reply;
        if (std::string(stage) == "accept") {
            EXPECT_EQ(s.verify("demo", &verified, 300), Read::timeout);
        } else {
            ASSERT_EQ(s.verify("demo", &verified), Read::ok);
            EXPECT_EQ(s.app_connect(wire::appconnect_payload(AppConnect{}), &reply, 300), Read::timeout);
        }
    }
}

TEST(Faults, CloseMidDataPacket) {
    // Verification reply and app-connect reply, then 3 bytes of the echo.
    StandInServer probe({"-n", "demo"});
    ASSERT_TRUE(probe.started());
    wire::Fd fd = wire::tcp_connect(probe.port());
    ASSERT_TRUE(wire::send_all(fd.get(), wire::encode_location(wire::verify_request("demo"))));
    Bytes head;
    ASSERT_EQ(wire::read_exact(fd.get(), 8, &head, 5000), Read::ok);
    // Everything the server sends before its first data packet: the verification reply, whose
    // length stands in its bytes 2 and 3 and counts its header, then the app-connect packet of 4 +
    // 1 + 106 = 111 bytes.
    const size_t before_data = (size_t)(head[2] << 8 | head[3]) + 4 + 1 + 106;

    StandInServer server({"-n", "demo", "-zr-close-after-bytes", std::to_string(before_data + 3)});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    ASSERT_TRUE(c.session->send_message({wire::text_item(kEchoed, "hello")}));
    Bytes partial;
    EXPECT_EQ(wire::read_exact(c.session->fd(), 3, &partial, 5000), Read::ok);
    // The cut falls inside the 4-byte header: type, flags and the high byte of the length have
    // arrived, the low byte has not.
    EXPECT_EQ(partial, (Bytes{wire::kData, wire::kEnd, 0}));
    EXPECT_TRUE(wire::wait_closed(c.session->fd(), 5000));
}

TEST(Faults, LivenessPackets) {
    StandInServer server({"-n", "demo", "-zr-liveness-send", "100"});
    ASSERT_TRUE(server.started());
    Connected c = connect(server);
    // Two packets in a row show that the sending repeats. The timeout of 2000 ms is long against
    // the interval of 100.
    for (int i = 0; i < 2; ++i) {
        wire::Packet p;
        ASSERT_EQ(c.session->read_packet(&p, 2000), Read::ok);
        EXPECT_EQ(p.type, wire::kLiveness);
        EXPECT_EQ(p.flags, 0);
        EXPECT_TRUE(p.payload.empty());
    }
    // Liveness from the client only refreshes; nothing comes back for it.
    ASSERT_TRUE(c.session->send_packet(wire::Packet{wire::kLiveness, 0, {}}));
    // A liveness packet is a bare header, hence the length of 4.
    EXPECT_TRUE(server.wait_for_log("c1 packet type=26 flags=0x00 length=4"));
}

TEST(ItemLog, OneLinePerItemAndEvent) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    {
        Connected c = connect(server);
        expect_echo(*c.session, {wire::text_item(kEchoed, "hello"), wire::item(2),
                                 wire::item(3, filled(300, 0))});
        ASSERT_TRUE(c.session->send_cancel());
        wire::Packet ack;
        // The acknowledgement is read before the scope ends and the session closes, so the server
        // has dealt with the cancel by then and the order of the last log lines is fixed.
        ASSERT_EQ(c.session->read_packet(&ack), Read::ok);
    }
    // This is the connection's last line, so once it is there the log can be read in one go.
    ASSERT_TRUE(server.wait_for_log("c1 closed by=peer"));
    const std::vector<std::string> lines = server.log_lines();
    std::vector<std::string> mine;
    for (const auto& l : lines)
        if (l.rfind("c1 ", 0) == 0 && l.find(" packet ") == std::string::npos) mine.push_back(l);
    ASSERT_EQ(mine.size(), 9u);
    EXPECT_EQ(mine[0], "c1 accepted");
    EXPECT_EQ(mine[1], "c1 verify name=demo");
    EXPECT_EQ(mine[2].rfind("c1 appconnect length=106 size=106 ", 0), 0u);
    // The logged length counts the data without the tag: 5 for "hello", although the item's length
    // byte on the wire is 6.
    EXPECT_EQ(mine[3], "c1 item tag=200 len=5 data=68656c6c6f");
    EXPECT_EQ(mine[4], "c1 item tag=2 len=0 data=");
    // 300 bytes are past the 250 that a short item can hold, so the item was sent, and is logged,
    // as a long one.
    EXPECT_EQ(mine[5], "c1 long tag=3 len=300 data=" + wire::hex(filled(300, 0)));
    EXPECT_EQ(mine[6], "c1 end");
    EXPECT_EQ(mine[7], "c1 cancel");
    EXPECT_EQ(mine[8], "c1 closed by=peer");
}

// Malformed input after the handshake ends the connection, with the reason
// in the log.
TEST(ProtocolFaults, EndTheConnection) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    using P = wire::Packet;
    // The at= values are offsets in the payload. In a long item, 252 and the tag take bytes 0 and
    // 1, and the part with tag 0xC0 and its four-byte total takes 2 to 7, so the next part starts
    // at 8. The total has its low byte first: 0, 0, 0, 2 is 0x02000000, or 33554432.
    struct Case {
        std::vector<P> packets;
        std::string reason;
    } cases[] = {
        {{P{wire::kData, wire::kEnd, {0, 16}}}, "bad-length-byte=0 at=0"},
        {{P{wire::kData, wire::kEnd, {1, 1, 253, 1}}}, "bad-length-byte=253 at=2"},
        {{P{wire::kData, 0, {6, 16, 'a'}}}, "item-runs-past-packet at=0"},
        {{P{wire::kData, 0, {1}}}, "item-runs-past-packet at=0"},
        {{P{wire::kData, wire::kEnd, {252, 3, 2, 0xC1, 'x'}}}, "long-item-without-total at=2"},
        {{P{wire::kData, wire::kEnd, {252, 3, 5, 0xC0, 0, 0, 0, 2, 252, 4}}}, "long-item-too-large total=33554432"},
        {{P{wire::kData, wire::kEnd, {252, 3, 5, 0xC0, 1, 0, 0, 0, 3, 0xC1, 'a', 'b'}}}, "long-item-overruns-total at=8"},
        {{P{wire::kData, wire::kEnd, {252, 3, 5, 0xC0, 2, 0, 0, 0, 2, 0xC1, 'a', 1, 0xC2}}}, "long-item-short got=1 total=2"},
        {{P{wire::kData, wire::kEnd, {252, 3, 5, 0xC0, 2, 0, 0, 0, 2, 16, 'a'}}}, "long-item-broken tag=16 at=8"},
        {{P{wire::kData, wire::kEnd, {252, 3, 252, 4}}}, "long-item-inside-long-item at=2"},
        {{P{wire::kData, wire::kEnd, {2, 0xC1, 'a'}}}, "stray-long-item-part tag=193 at=0"},
        {{P{wire::kData, wire::kEnd, {252, 3, 5, 0xC0, 9, 0, 0, 0}}}, "message-ends-inside-long-item"},
        {{P{wire::kData, wire::kEnd | wire::kCompressed, {1, 2, 3}}}, "compressed-packet-without-compression"},
        {{P{7, wire::kEnd, {}}}, "unexpected-packet type=7"},
        {{P{27, 0, {}}}, "unexpected-packet type=27"},
        {{P{wire::kAppConnect, wire::kScrambled | wire::kEnd, wire::appconnect_payload(AppConnect{})}},
         "unexpected-packet type=25"},
    };
    // Follows the server's own numbering, which counts connections from 1. The cases connect one
    // at a time, so the two stay in step. The number is needed because two cases expect the same
    // reason, and a search without it could match the earlier line.
    int id = 0;
    for (const Case& c : cases) {
        Connected conn = connect(server);
        for (const P& p : c.packets) ASSERT_TRUE(conn.session->send_packet(p));
        EXPECT_TRUE(wire::wait_closed(conn.session->fd(), 5000)) << c.reason;
        const std::string who = "c" + std::to_string(++id) + " ";
        EXPECT_TRUE(server.wait_for_log(who + "error " + c.reason)) << c.reason;
    }
}

TEST(ProtocolFaults, CorruptCompressedData) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    AppConnect request;
    request.flags = 0x06;
    Connected c = connect(server, request);
    // Compression has to be on, or the packet would be refused for its flag alone and its bytes
    // would not reach zlib.
    ASSERT_TRUE(c.session->compress);
    ASSERT_TRUE(c.session->send_packet(wire::Packet{wire::kData, wire::kEnd | wire::kCompressed,
                                                    {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3}}));
    EXPECT_TRUE(wire::wait_closed(c.session->fd(), 5000));
    EXPECT_TRUE(server.wait_for_log("c1 error inflate-failed"));
}
