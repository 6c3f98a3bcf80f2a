// The first exchanges of a connection with the stand-in server: the name
// verification over TCP, the app-connect reply with each of its fields set
// from the command line or a settings file, a server text in place of the
// record, and what the server does with a bad record or a stream that closes
// mid-packet.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

using wire::AppConnect;
using wire::Bytes;
using wire::Read;
using wire::StandInServer;

namespace {

// The reply to a request record, over a fresh connection with verification.
struct Exchange {
    // Starts as error, so a run that fails in verification, before app-connect is tried, cannot
    // pass for a good exchange.
    Read read = Read::error;
    wire::Packet packet;
    Bytes payload;  // unscrambled: lead byte, then the record
    AppConnect reply;
    // Stays false unless a payload arrived and AppConnect::decode accepted it. A reply that
    // carries a server text has read set to ok all the same, so the two have to be checked
    // separately.
    bool decoded = false;
};

// Runs verification and app-connect on a new connection and hands back what the client saw. It
// returns normally even when a step fails, so a caller has to look at read or decoded before
// trusting payload or reply.
Exchange exchange(const StandInServer& server, const AppConnect& request = AppConnect{},
                  size_t length = 0) {
    Exchange e;
    wire::Session s(wire::tcp_connect(server.port()));
    wire::Location verified;
    if (s.verify("demo", &verified) != Read::ok) return e;
    e.read = s.app_connect(wire::appconnect_payload(request, length), &e.payload, 5000, &e.packet);
    // The lead byte is not part of the record, so decoding starts at index 1. The empty check has
    // to come first, because begin() + 1 on an empty payload would run past its end.
    if (e.read == Read::ok && !e.payload.empty())
        e.decoded = AppConnect::decode(Bytes(e.payload.begin() + 1, e.payload.end()), &e.reply);
    return e;
}

// Skips the lead byte and takes the rest as text: a 15-byte payload gives the 14 characters after
// index 0. An empty payload gives an empty string instead of an iterator past the end.
std::string text_of(const Bytes& payload) {
    return payload.empty() ? "" : std::string(payload.begin() + 1, payload.end());
}

}  // namespace

TEST(Verify, RepliesWithItsNameInATdsResponse) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    // One server answers two connections in turn. The second asks for a name the server does not
    // have and still gets a full reply. The log numbers connections from 1 in the order they
    // arrive, hence c1 and c2 below.
    for (const char* asked : {"demo", "someone-else"}) {
        wire::Session s(wire::tcp_connect(server.port()));
        wire::Location reply;
        ASSERT_EQ(s.verify(asked, &reply), Read::ok) << asked;
        EXPECT_EQ(reply.kind, 4);
        // The server names itself; comparing is the client's business.
        EXPECT_EQ(reply.name, "demo");
        EXPECT_EQ(reply.port, server.port());
        EXPECT_EQ(reply.address, "127.0.0.1");
        EXPECT_EQ(reply.item3, 1);
        EXPECT_EQ(reply.tds_value, 1u);
        EXPECT_FALSE(reply.has(8));
    }
    // The log is written by another process, so the test waits for the line to turn up instead of
    // reading the file once. The line holds the name that was asked for, not the name the server
    // replied with.
    EXPECT_TRUE(server.wait_for_log("c1 verify name=demo"));
    EXPECT_TRUE(server.wait_for_log("c2 verify name=someone-else"));
}

TEST(Verify, WrongNameAndDelayFaults) {
    // Both switches act on the same reply, so one exchange checks them together. verify still
    // returns ok for the name "imposter", since it reports the name it received and leaves the
    // comparison to its caller.
    StandInServer server({"-n", "demo", "-zr-wrong-name", "imposter", "-zr-delay", "verify=400"});
    ASSERT_TRUE(server.started());
    wire::Session s(wire::tcp_connect(server.port()));
    wire::Location reply;
    // The clock starts after the connection is made, so the span measured is the verification
    // request and its reply.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(s.verify("demo", &reply), Read::ok);
    // The bound sits 50 ms under the configured 400, which leaves room for timer granularity,
    // while an undelayed reply over loopback would come far sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    EXPECT_EQ(reply.name, "imposter");
}

TEST(Verify, MalformedRequestClosesTheConnection) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    // A valid request is encoded first and then changed in a single byte. Its length and the rest
    // of its contents stay right, so the refusal can be put down to that byte.
    Bytes request = wire::encode_location(wire::verify_request("demo"));
    request[9] = 'X';  // not "CONNECTIONLESS_TDS"
    // A bare socket is used instead of a Session so that the altered bytes go out exactly as they
    // stand.
    wire::Fd fd = wire::tcp_connect(server.port());
    ASSERT_TRUE(wire::send_all(fd.get(), request));
    EXPECT_TRUE(wire::wait_closed(fd.get(), 5000));
    EXPECT_TRUE(server.wait_for_log("c1 error bad-verify-request"));
}

TEST(AppConnect, DefaultReplyFollowsTheRequest) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    // The request is given values that differ from one field to the next, so a reply field copied
    // from the wrong place shows up. Fields not set here keep the initial values of AppConnect,
    // and those appear in the log line at the end.
    AppConnect request;
    request.maxpacket = 4000;
    request.threshold = 200;
    request.flags = 0x06;
    request.echo1 = 0x11223344;
    request.echo2 = 0x55667788;
    request.liveness = 30;
    request.idle = 240;
    request.api = 2;
    request.charset = "windows-1252";
    request.language = "de";
    const Exchange e = exchange(server, request);
    ASSERT_EQ(e.read, Read::ok) << wire::to_string(e.read);
    EXPECT_EQ(e.packet.type, wire::kAppConnect);
    EXPECT_EQ(e.packet.flags, wire::kScrambled | wire::kEnd);
    // One lead byte plus a record of 106 bytes makes 107. The lead byte holds the record's length,
    // as does the size field inside the record.
    ASSERT_EQ(e.payload.size(), 107u);
    EXPECT_EQ(e.payload[0], 106);
    ASSERT_TRUE(e.decoded);
    const AppConnect& r = e.reply;
    EXPECT_EQ(r.size, 106);
    EXPECT_EQ(r.major, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.api, 2);
    EXPECT_EQ(r.dbversion, 9);
    EXPECT_EQ(r.liveness, 30);
    EXPECT_EQ(r.echo1, 0x11223344u);
    EXPECT_EQ(r.echo2, 0x55667788u);
    EXPECT_EQ(r.minor, 8);
    EXPECT_EQ(r.maxpacket, 4000);
    // The request carried 0x06 and the reply carries 0x04: the compression bit is granted and the
    // 0x02 bit is not sent back.
    EXPECT_EQ(r.flags, 0x04u);
    EXPECT_EQ(r.threshold, 200);
    EXPECT_EQ(r.idle, 240);
    EXPECT_EQ(r.build, 3648);
    EXPECT_EQ(r.patch, 2);
    EXPECT_EQ(r.charset, "windows-1252");
    EXPECT_EQ(r.language, "de");
    // The line shows the request as the server decoded it, not the reply, hence flags=0x6 here
    // against 0x04 above. The echo values are logged in decimal: 0x11223344 is 287454020 and
    // 0x55667788 is 1432778632.
    EXPECT_TRUE(server.wait_for_log(
        "c1 appconnect length=106 size=106 major=2 status=0 api=2 dbversion=9 dbminor=0 "
        "liveness=30 encryption=0 echo1=287454020 echo2=1432778632 minor=8 maxpacket=4000 "
        "flags=0x6 threshold=200 idle=240 build=3648 patch=2 charset=windows-1252 language=de"));
}

TEST(AppConnect, RequestWithoutCompressionGetsNone) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    AppConnect request;
    // Bit 0x04 is what asks for compression, and it is left out here. The check below masks the
    // reply with 0x04, so other flag bits may change without breaking this test.
    request.flags = 0x02;
    const Exchange e = exchange(server, request);
    ASSERT_TRUE(e.decoded);
    EXPECT_EQ(e.reply.flags & 0x04u, 0u);
}

// Each reply field set through "-zr-reply key=value".
TEST(AppConnect, EveryReplyFieldIsSettable) {
    using Check = std::function<void(const Exchange&)>;
    // The strings in settings become one "-zr-reply" option apiece, and check looks at the
    // exchange that results. To cover a new key, add a row; the loop below needs no change.
    struct Case {
        std::vector<std::string> settings;
        Check check;
    } cases[] = {
        {{"size=75", "minor=1"}, [](const Exchange& e) {
             // Setting size alone also moves the lead byte and the number of bytes sent: 75 gives
             // a payload of 1 + 75 = 76. A record this short does not reach the language, which
             // therefore decodes as empty.
             EXPECT_EQ(e.payload.size(), 76u);
             EXPECT_EQ(e.payload[0], 75);
             EXPECT_EQ(e.reply.size, 75);
             EXPECT_EQ(e.reply.minor, 1);
             EXPECT_EQ(e.reply.language, "");
         }},
        {{"size=75", "minor=2"}, [](const Exchange& e) { EXPECT_EQ(e.payload.size(), 76u); }},
        {{"maxpacket=299"}, [](const Exchange& e) { EXPECT_EQ(e.reply.maxpacket, 299); }},
        {{"maxpacket=16001"}, [](const Exchange& e) { EXPECT_EQ(e.reply.maxpacket, 16001); }},
        {{"maxpacket=300"}, [](const Exchange& e) { EXPECT_EQ(e.reply.maxpacket, 300); }},
        {{"maxpacket=16000"}, [](const Exchange& e) { EXPECT_EQ(e.reply.maxpacket, 16000); }},
        {{"dbversion=5"}, [](const Exchange& e) { EXPECT_EQ(e.reply.dbversion, 5); }},
        {{"dbversion=19", "dbminor=3"}, [](const Exchange& e) {
             EXPECT_EQ(e.reply.dbversion, 19);
             EXPECT_EQ(e.reply.dbminor, 3);
         }},
        {{"liveness=-1"}, [](const Exchange& e) { EXPECT_EQ(e.reply.liveness, -1); }},
        {{"liveness=0x7fff"}, [](const Exchange& e) { EXPECT_EQ(e.reply.liveness, 32767); }},
        {{"encryption=1"}, [](const Exchange& e) { EXPECT_EQ(e.reply.encryption, 1); }},
        {{"status=2"}, [](const Exchange& e) { EXPECT_EQ(e.reply.status, 2); }},
        {{"major=1"}, [](const Exchange& e) { EXPECT_EQ(e.reply.major, 1); }},
        {{"compress=off"}, [](const Exchange& e) { EXPECT_EQ(e.reply.flags, 0u); }},
        {{"flags=0x30", "compress=on"}, [](const Exchange& e) { EXPECT_EQ(e.reply.flags, 0x34u); }},
        {{"threshold=0"}, [](const Exchange& e) { EXPECT_EQ(e.reply.threshold, 0); }},
        {{"echo1=7", "echo2=0xffffffff"}, [](const Exchange& e) {
             EXPECT_EQ(e.reply.echo1, 7u);
             EXPECT_EQ(e.reply.echo2, 0xffffffffu);
         }},
        {{"charset=cp1252", "language=fr"}, [](const Exchange& e) {
             EXPECT_EQ(e.reply.charset, "cp1252");
             EXPECT_EQ(e.reply.language, "fr");
         }},
        {{"api=0", "idle=60", "build=1234", "patch=9"}, [](const Exchange& e) {
             EXPECT_EQ(e.reply.api, 0);
             EXPECT_EQ(e.reply.idle, 60);
             EXPECT_EQ(e.reply.build, 1234);
             EXPECT_EQ(e.reply.patch, 9);
         }},
        // A record longer than 106 bytes, as a faulty server might send.
        {{"length=200", "fill=0x5a"}, [](const Exchange& e) {
             // length changes how many bytes go out but leaves the size field at 106. The record
             // fills payload indexes 1 to 106, so the fill byte has to stand in indexes 107 to
             // 200. The size is asserted first because the loop indexes up to 200.
             ASSERT_EQ(e.payload.size(), 201u);
             EXPECT_EQ(e.reply.size, 106);
             for (size_t i = 107; i < 201; ++i) ASSERT_EQ(e.payload[i], 0x5a) << i;
         }},
        {{"size=200", "length=200"}, [](const Exchange& e) {
             // With size and length both at 200 the reply agrees with itself: lead byte, size
             // field and bytes sent all say 200. In the case before, the size field stayed at 106.
             EXPECT_EQ(e.payload.size(), 201u);
             EXPECT_EQ(e.payload[0], 200);
             EXPECT_EQ(e.reply.size, 200);
         }},
        {{"length=40"}, [](const Exchange& e) { EXPECT_EQ(e.payload.size(), 41u); }},
        {{"lead=0"}, [](const Exchange& e) { EXPECT_EQ(e.payload[0], 0); }},
        // A charset field with bytes after its terminator.
        {{"at44=41420043"}, [](const Exchange& e) {
             // The key names an offset in the record, and the lead byte shifts it by one, so
             // record offset 44 is payload index 45. Four bytes from there end at 49, which is why
             // at least 49 bytes are required before the iterators are formed.
             ASSERT_GE(e.payload.size(), 49u);
             EXPECT_EQ(Bytes(e.payload.begin() + 45, e.payload.begin() + 49),
                       (Bytes{0x41, 0x42, 0x00, 0x43}));
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-n", "demo"};
        std::string shown;
        for (const auto& s : c.settings) {
            args.insert(args.end(), {"-zr-reply", s});
            shown += s + " ";
        }
        // Reply settings are given on the command line, so each case needs a server process of its
        // own.
        StandInServer server(args);
        ASSERT_TRUE(server.started()) << shown;
        AppConnect request;
        // Asks for compression, so the server's default reply would carry 0x04. Without it
        // "compress=off" would prove nothing. With "flags=0x30" and "compress=on" the expected
        // value is 0x30 | 0x04 = 0x34.
        request.flags = 0x06;
        const Exchange e = exchange(server, request);
        ASSERT_EQ(e.read, Read::ok) << shown;
        // Adds the settings to failures reported inside the check, which cannot know them. A fatal
        // assertion in a check leaves that lambda and not the test, so the remaining cases still
        // run.
        SCOPED_TRACE(shown);
        c.check(e);
    }
}

TEST(AppConnect, SettingsFile) {
    testing_util::TempDir dir;
    const std::string file = dir.file("reply.ini");
    // The lines cover the forms the reader has to accept: spaces around the equals sign, a comment
    // after a value, an empty line, leading blanks, a carriage return before the newline and a
    // hexadecimal number. 0x200 must come out as 512.
    testing_util::write_file(file,
                             "# reply of an older server\n"
                             "size = 75\n"
                             "minor=1   # the short record\n"
                             "\n"
                             "  maxpacket = 0x200\r\n"
                             "charset = latin1\n");
    // The file and a "-zr-reply" option are used together, and the checks below expect settings
    // from both. No key is given in both places, so this test does not fix which one would win.
    StandInServer server({"-n", "demo", "-zr-settings", file, "-zr-reply", "status=4"});
    ASSERT_TRUE(server.started());
    const Exchange e = exchange(server);
    ASSERT_TRUE(e.decoded);
    EXPECT_EQ(e.payload.size(), 76u);
    EXPECT_EQ(e.reply.minor, 1);
    EXPECT_EQ(e.reply.maxpacket, 512);
    EXPECT_EQ(e.reply.charset, "latin1");
    EXPECT_EQ(e.reply.status, 4);

    testing_util::write_file(file, "size = 75\nthis line has no equals sign\n");
    // A line that is neither empty, a comment nor a key with a value has to stop the server from
    // starting, with status 255, instead of being passed over. The same holds below for a word
    // where a number belongs.
    EXPECT_EQ(wire::run_fenro9({"-n", "demo", "-zr-settings", file}).start_status, 255);
    testing_util::write_file(file, "minor = many\n");
    EXPECT_EQ(wire::run_fenro9({"-n", "demo", "-zr-settings", file}).start_status, 255);
}

TEST(AppConnect, ServerTextInsteadOfARecord) {
    StandInServer server({"-n", "demo", "-zr-reply-text", "Server is busy"});
    ASSERT_TRUE(server.started());
    const Exchange e = exchange(server);
    ASSERT_EQ(e.read, Read::ok);
    EXPECT_EQ(e.packet.type, wire::kAppConnect);
    EXPECT_TRUE(e.packet.flags & wire::kScrambled);
    // The text takes the place of the record behind the same lead byte: 14 characters and 1 lead
    // byte make 15. The packet type and the scrambling are those of an ordinary reply, so a client
    // has to tell the two apart by the payload.
    ASSERT_EQ(e.payload.size(), 15u);
    EXPECT_EQ(e.payload[0], 14);
    EXPECT_EQ(text_of(e.payload), "Server is busy");
}

TEST(AppConnect, WorksWithoutVerification) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    wire::Session s(wire::tcp_connect(server.port()));
    Bytes reply;
    // App-connect is the first thing sent on this connection, so the server must not insist on a
    // verification before it.
    ASSERT_EQ(s.app_connect(wire::appconnect_payload(AppConnect{}), &reply), Read::ok);
    AppConnect r;
    ASSERT_TRUE(AppConnect::decode(Bytes(reply.begin() + 1, reply.end()), &r));
    EXPECT_EQ(r.size, 106);
}

// A record the server cannot take gets a server text naming the fault, and
// the connection ends.
TEST(AppConnect, BadRecordsGetATextAndTheConnectionEnds) {
    // One server takes the bad records one after another, which also shows that refusing a record
    // ends that connection and not the process.
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    AppConnect mismatch;
    // The record claims 100 bytes while 106 are sent below, so the size field and the real length
    // disagree.
    mismatch.size = 100;
    AppConnect old_major;
    old_major.major = 1;
    Bytes wrong_lead = wire::appconnect_payload(AppConnect{});
    // The lead byte should equal the record's length; the record behind it is left intact.
    wrong_lead[0] = 0;
    struct Case {
        Bytes payload;
        std::string reason;
    } cases[] = {
        {wire::appconnect_payload(mismatch, 106), "appconnect-size-mismatch"},
        {wire::appconnect_payload(old_major), "appconnect-major-too-small"},
        {wrong_lead, "appconnect-lead-mismatch"},
        {wire::appconnect_payload(AppConnect{}, 50), "record-too-short"},
        {Bytes{}, "appconnect-empty"},
    };
    for (const Case& c : cases) {
        wire::Session s(wire::tcp_connect(server.port()));
        Bytes reply;
        // The refusal comes as an ordinary app-connect reply, so the read succeeds and the fault
        // shows in the text. The server closes after sending it, so the text has to be read before
        // the wait for the close.
        ASSERT_EQ(s.app_connect(c.payload, &reply), Read::ok) << c.reason;
        EXPECT_EQ(text_of(reply), "Invalid app-connect record: " + c.reason);
        EXPECT_TRUE(wire::wait_closed(s.fd(), 5000)) << c.reason;
        EXPECT_TRUE(server.wait_for_log("error " + c.reason));
    }
}

TEST(AppConnect, UnscrambledRecordIsRefused) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    wire::Session s(wire::tcp_connect(server.port()));
    // The record itself is valid and the packet is complete; what it lacks is kScrambled in its
    // flags.
    ASSERT_TRUE(s.send_packet(wire::Packet{wire::kAppConnect, wire::kEnd,
                                           wire::appconnect_payload(AppConnect{})}));
    EXPECT_TRUE(wire::wait_closed(s.fd(), 5000));
    EXPECT_TRUE(server.wait_for_log("c1 error appconnect-not-scrambled"));
}

TEST(AppConnect, OtherFirstPacketsAreRefused) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    // The first two streams are well-formed packets of types that may not come first. The other
    // three have a bad length: 3 is less than the 4-byte header, 0x3e81 is 16001, and 7 is less
    // than the 8-byte header that type 7 uses.
    struct Case {
        Bytes stream;
        std::string reason;
    } cases[] = {
        {wire::frame(wire::Packet{wire::kData, wire::kEnd, {2, 10}}), "unexpected-packet type=24"},
        {wire::frame(wire::Packet{wire::kCancel, 0x05, {}}), "unexpected-packet type=16"},
        {Bytes{25, 0x21, 0, 3}, "bad-length type=25 length=3"},
        {Bytes{24, 0, 0x3e, 0x81}, "bad-length type=24 length=16001"},
        {Bytes{7, 0, 0, 7}, "bad-length type=7 length=7"},
    };
    for (const Case& c : cases) {
        wire::Fd fd = wire::tcp_connect(server.port());
        ASSERT_TRUE(wire::send_all(fd.get(), c.stream));
        EXPECT_TRUE(wire::wait_closed(fd.get(), 5000)) << c.reason;
        // The connection number is left out of the search. The reasons in the table all differ, so
        // a line from an earlier case cannot satisfy a later one.
        EXPECT_TRUE(server.wait_for_log("error " + c.reason)) << c.reason;
    }
}

TEST(AppConnect, DelayFault) {
    StandInServer server({"-n", "demo", "-zr-delay", "appconnect=400"});
    ASSERT_TRUE(server.started());
    // The span covers connecting and verifying as well. Neither is delayed by this switch, so
    // nearly all of the time measured is the wait for the app-connect reply.
    const auto start = std::chrono::steady_clock::now();
    const Exchange e = exchange(server);
    EXPECT_EQ(e.read, Read::ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
}

// The server closes after exactly n bytes of its output, wherever they end:
// inside the verification reply, inside the app-connect reply, after it.
TEST(Faults, CloseAfterBytesCutsTheHandshake) {
    // The length of the verification reply is measured on a server without the fault, so the cuts
    // below follow the reply if its contents change.
    size_t verify_length = 0;
    {
        StandInServer server({"-n", "demo"});
        ASSERT_TRUE(server.started());
        wire::Fd fd = wire::tcp_connect(server.port());
        ASSERT_TRUE(wire::send_all(fd.get(), wire::encode_location(wire::verify_request("demo"))));
        Bytes head;
        ASSERT_EQ(wire::read_exact(fd.get(), 8, &head, 5000), Read::ok);
        // Bytes 2 and 3 hold the packet's length, high byte first, and that length counts the
        // header too: 0x01 0x2c would mean 300 bytes in all.
        verify_length = (size_t)(head[2] << 8 | head[3]);
    }
    // Packet header, lead byte and record: 111 bytes.
    const size_t appconnect_length = 4 + 1 + 106;
    // The cuts fall inside and at the end of the first header, one byte before, at and after the
    // end of the verification reply, behind the app-connect header, behind its lead byte, and one
    // byte short of the full handshake.
    for (size_t cut : {(size_t)1, (size_t)2, (size_t)3, (size_t)4, (size_t)8, verify_length - 1,
                       verify_length, verify_length + 1, verify_length + 4, verify_length + 5,
                       verify_length + appconnect_length - 1}) {
        StandInServer server({"-n", "demo", "-zr-close-after-bytes", std::to_string(cut)});
        ASSERT_TRUE(server.started());
        wire::Fd fd = wire::tcp_connect(server.port());
        Bytes request = wire::encode_location(wire::verify_request("demo"));
        Bytes appconnect = wire::frame(wire::Packet{wire::kAppConnect, wire::kScrambled | wire::kEnd,
                                                    wire::appconnect_payload(AppConnect{})});
        // The bytes go out on a bare socket, so the scrambling that the packet's flag announces
        // has to be applied here by hand, after framing.
        wire::scramble(&appconnect, true);
        // Both requests go out together. A client that waited for the verification reply before
        // sending the second one would get stuck at the cuts that fall inside that reply.
        request.insert(request.end(), appconnect.begin(), appconnect.end());
        ASSERT_TRUE(wire::send_all(fd.get(), request));
        size_t received = 0;
        EXPECT_TRUE(wire::wait_closed(fd.get(), 5000, &received)) << cut;
        // An exact match is needed: fewer bytes would mean output lost at the close, more would
        // mean the limit was overrun.
        EXPECT_EQ(received, cut);
        EXPECT_TRUE(server.wait_for_log("c1 closed by=server")) << cut;
    }
}
