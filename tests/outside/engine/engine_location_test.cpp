// UDP server location against the stand-in server: requests by name in the
// tagged form (new and old tags) and listings in the TDS form, sent to the
// loopback address and to the loopback broadcast address, and the location
// fault switches (wrong name, truncated datagram, delay, no UDP).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/engine_process.h"
#include "tests/support/wire_peer.h"

using wire::Bytes;
using wire::Location;
using wire::Read;
using wire::StandInServer;

namespace {

// read tells whether a datagram came and valid whether it could be parsed. They differ when a
// damaged answer arrives: read is ok and valid is false.
struct Answer {
    Read read = Read::error;
    Bytes bytes;
    uint16_t from_port = 0;
    Location parsed;
    bool valid = false;
};

// Sends one request and waits for one answer. The socket belongs to this call, so a late answer to
// an earlier question cannot be taken for the answer to this one. Tests that expect silence pass a
// short timeout, since they wait it out in full.
Answer ask(const StandInServer& server, const Bytes& request, const std::string& to = "127.0.0.1",
           int timeout_ms = 3000) {
    Answer a;
    wire::Fd fd = wire::udp_socket();
    // On a failed send read stays error, which a test expecting a timeout will not mistake for
    // silence.
    if (!wire::send_datagram(fd.get(), to, server.port(), request)) return a;
    a.read = wire::read_datagram(fd.get(), &a.bytes, timeout_ms, &a.from_port);
    if (a.read == Read::ok) a.valid = wire::parse_location(a.bytes, false, &a.parsed);
    return a;
}

}  // namespace

TEST(Location, AnswersItsNameOnLoopbackAndBroadcast) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    for (const char* to : {"127.0.0.1", "127.255.255.255"}) {
        const Answer a = ask(server, wire::encode_location(wire::location_request("demo")), to);
        ASSERT_EQ(a.read, Read::ok) << to;
        ASSERT_TRUE(a.valid) << to;
        EXPECT_EQ(a.from_port, server.port());
        const Location& r = a.parsed;
        EXPECT_EQ(r.kind, 2);
        EXPECT_FALSE(r.old_tags);
        EXPECT_EQ(r.version, 4);
        EXPECT_EQ(r.name, "demo");
        EXPECT_EQ(r.port, server.port());
        EXPECT_EQ(r.address, "127.0.0.1");
        EXPECT_EQ(r.item3, 1);
        EXPECT_TRUE(r.has(0) && r.has(1) && r.has(2) && r.has(3) && r.has(4));
        // The tagged response starts with its tag and the name.
        EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.begin() + 14), std::string("STRMBRESPdemo\0", 14));
    }
    // The server logs what it received, hence kind=1 for the request where the parsed answer had
    // kind 2.
    EXPECT_TRUE(server.wait_for_log("udp request kind=1 old=0 from=127.0.0.1:"));
    EXPECT_TRUE(server.wait_for_log("answered=yes name=demo"));
}

TEST(Location, OldTagsGetAnOldResponse) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    const Answer a = ask(server, wire::encode_location(wire::location_request("demo", true)));
    ASSERT_EQ(a.read, Read::ok);
    // The whole datagram is compared, so an old response ends with the name's zero byte: 14 bytes
    // of tag, 4 of name and the terminator make 19. The port and address of the newer form are
    // absent.
    EXPECT_EQ(a.bytes, wire::bytes_of(std::string("_QV60SPXBRESP_demo\0", 19)));
}

TEST(Location, ListingsGetATdsResponse) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    const Answer a = ask(server, wire::encode_location(wire::listing_request()), "127.255.255.255");
    ASSERT_EQ(a.read, Read::ok);
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.parsed.kind, 4);
    EXPECT_EQ(a.parsed.name, "demo");
    EXPECT_EQ(a.parsed.port, server.port());
    EXPECT_EQ(a.parsed.tds_value, 1u);
    // Bytes 2 and 3 hold the length, high byte first. It counts the header, so it has to equal the
    // size of the whole datagram.
    EXPECT_EQ((size_t)(a.bytes[2] << 8 | a.bytes[3]), a.bytes.size());
}

TEST(Location, NamesCompareIgnoringCase) {
    StandInServer server({"-n", "Demo"});
    ASSERT_TRUE(server.started());
    const Answer a = ask(server, wire::encode_location(wire::location_request("DEMO")));
    ASSERT_EQ(a.read, Read::ok);
    // The answer spells the name as the server was started with it, not as the request wrote it.
    EXPECT_EQ(a.parsed.name, "Demo");
}

TEST(Location, OtherNamesAndGarbageAreNotAnswered) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    // Silence is the expected result, so the wait is cut to 300 ms. Silence alone does not tell
    // why nothing came, which is what the log lines below are for: another name, an unreadable
    // datagram and the wrong kind are logged differently.
    EXPECT_EQ(ask(server, wire::encode_location(wire::location_request("other")), "127.0.0.1", 300).read,
              Read::timeout);
    EXPECT_EQ(ask(server, wire::bytes_of("STRMBRESX garbage"), "127.0.0.1", 300).read, Read::timeout);
    Location response = wire::location_request("demo");
    // Turns a valid request into a well-formed response. It parses, so the server has to drop it
    // because of its kind and not as garbage.
    response.kind = 2;
    EXPECT_EQ(ask(server, wire::encode_location(response), "127.0.0.1", 300).read, Read::timeout);
    EXPECT_TRUE(server.wait_for_log("answered=no name=other"));
    EXPECT_TRUE(server.wait_for_log("udp malformed"));
    EXPECT_TRUE(server.wait_for_log("udp ignored kind=2"));
    // Still serving.
    EXPECT_EQ(ask(server, wire::encode_location(wire::location_request("demo"))).read, Read::ok);
}

TEST(Location, WrongNameFault) {
    StandInServer server({"-n", "demo", "-zr-wrong-name", "imposter"});
    ASSERT_TRUE(server.started());
    // The request uses the server's real name and is answered. The switch changes the name in the
    // answer and not the name that requests are matched against.
    const Answer a = ask(server, wire::encode_location(wire::location_request("demo")));
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.parsed.name, "imposter");
}

TEST(Location, TruncatedDatagramFault) {
    StandInServer server({"-n", "demo", "-zr-truncate-datagram", "12"});
    ASSERT_TRUE(server.started());
    const Answer a = ask(server, wire::encode_location(wire::location_request("demo")));
    ASSERT_EQ(a.read, Read::ok);
    // Nine bytes of tag and three of the name make the twelve. The name has lost its end and its
    // terminator, so parsing must fail even though the datagram itself arrived.
    EXPECT_EQ(a.bytes, wire::bytes_of("STRMBRESPdem"));
    EXPECT_FALSE(a.valid);
}

TEST(Location, DelayFault) {
    StandInServer server({"-n", "demo", "-zr-delay", "location=400"});
    ASSERT_TRUE(server.started());
    const auto start = std::chrono::steady_clock::now();
    // The default timeout of 3000 ms leaves ample room for the 400 ms delay, so a slow answer is
    // not reported as none.
    const Answer a = ask(server, wire::encode_location(wire::location_request("demo")));
    EXPECT_EQ(a.read, Read::ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
}

TEST(Location, WithoutAnAddressItem) {
    StandInServer server({"-n", "demo", "-zr-location-address", "none"});
    ASSERT_TRUE(server.started());
    const Answer a = ask(server, wire::encode_location(wire::location_request("demo")));
    ASSERT_TRUE(a.valid);
    // Item 2 is the address. Leaving it out must not disturb the others: the answer still parses
    // and still gives the port.
    EXPECT_FALSE(a.parsed.has(2));
    EXPECT_EQ(a.parsed.port, server.port());
}

TEST(Location, NoUdpAtAll) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "demo", "-zr-no-udp"},
          std::vector<std::string>{"-n", "demo", "-x", "tcpip(UseUDP=no;port=0)"}}) {
        StandInServer server(args);
        ASSERT_TRUE(server.started());
        EXPECT_EQ(ask(server, wire::encode_location(wire::location_request("demo")), "127.0.0.1", 300).read,
                  Read::timeout);
        // TCP still serves.
        wire::Session s(wire::tcp_connect(server.port()));
        Location verified;
        EXPECT_EQ(s.verify("demo", &verified), Read::ok);
    }
}
