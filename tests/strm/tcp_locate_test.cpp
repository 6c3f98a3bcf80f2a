// Finding servers over TCP/IP through the TCP/IP port: host texts and
// broadcast addresses, the verification answer read with its length checked
// first (a table of answers written by the independent wire peer), and the
// port's connect, listing and probe against real stand-in servers on free
// loopback ports: by host, by broadcast to 127.255.255.255, by cached
// address, through a directory, and servers that answer with the wrong name,
// late, cut short or not at all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "strm/strm_directory.h"
#include "strm/strm_tcp_locate.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/wire_peer.h"
#include "utils/ut_serverlist.h"

using namespace tcprig;

namespace {

// ---- Addresses ---------------------------------------------------------------------------------

TEST(TcpLocateAddress, HostTexts) {
    // Port 0 stands for a text that names no port. The port part may be written in hex (0x10 gives
    // 16) and may have blanks behind it; a host text that is no address gives false, and its NULL
    // address is then not looked at.
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1", 0},
        {"127.0.0.1:3000", true, "127.0.0.1", 3000},
        {"127.0.0.1:0x10", true, "127.0.0.1", 16},
        {"127.0.0.1:4000  ", true, "127.0.0.1", 4000},
        {"localhost:2638", true, "127.0.0.1", 2638},
        {"255.255.255.255", true, "255.255.255.255", 0},
        {"255.255.255.255:99", true, "255.255.255.255", 99},
        {"999.1.1.1", false, nullptr, 0},
    };
    TcpRig rig;
    for (const Case& c : cases) {
        lines().clear();
        sockaddr_in a{};
        EXPECT_EQ(strm_tcp_host_address(c.text, &a, rig.port->msgs, rig.log), c.ok) << c.text;
        // Leaves before the comparisons: a refused row has a NULL address, which must not reach
        // them.
        if (!c.ok) continue;
        EXPECT_EQ(a.sin_family, AF_INET);
        // The address and the port in a sockaddr_in are in network order: dotted takes the address
        // as it stands, while the port needs ntohs before it can be compared.
        EXPECT_EQ(dotted(a.sin_addr.s_addr), c.address) << c.text;
        EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
    }
    // The table's last row was this same bad text, so the collected lines are emptied first; the
    // line found below then comes from this call.
    lines().clear();
    sockaddr_in a{};
    EXPECT_FALSE(strm_tcp_host_address("999.1.1.1", &a, rig.port->msgs, rig.log));
    EXPECT_TRUE(has_line(lines().debug, "9708 999.1.1.1"));
    // Longer than any host: refused, not cut.
    EXPECT_FALSE(strm_tcp_host_address(std::string(300, '1').c_str(), &a, rig.port->msgs, rig.log));
    char text[8];
    sockaddr_in b{};
    b.sin_addr.s_addr = htonl(0x7F000001);
    b.sin_port = htons(2638);
    strm_tcp_address_text(&b, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0");
}

TEST(TcpLocateAddress, BroadcastAddresses) {
    TcpRig rig;
    struct Case {
        const char* local;
        const char* broadcast;
        const char* logged;  // NULL when an interface gave it
    };
    const Case cases[] = {
        {"127.0.0.1", "127.255.255.255", nullptr},
        {"10.123.234.45", "10.255.255.255", "6362"},
        {"172.31.250.251", "172.31.255.255", "6363"},
        {"192.0.2.77", "192.0.2.255", "6364"},
        {"240.1.1.1", "255.255.255.255", "6365"},
    };
    for (const Case& c : cases) {
        lines().clear();
        // Both the argument and the result are in network order, as inet_addr makes them and
        // dotted prints them.
        const uint32_t b = strm_tcp_broadcast_of(inet_addr(c.local), rig.port->msgs, rig.log);
        EXPECT_EQ(dotted(b), c.broadcast) << c.local;
        if (c.logged != nullptr) {
            EXPECT_TRUE(has_line(lines().debug, c.logged)) << c.local;
        }
    }
}

// ---- The verification answer ------------------------------------------------------------------

struct Feed {
    // An answer in memory, served to the reader under test through feed_read. The size of each
    // read is kept in asked, in order, so a case can prove how far the reader went before it gave
    // its verdict.
    Bytes bytes;
    size_t at = 0;
    std::vector<size_t> asked;
};

// All or nothing: either exactly n bytes are copied and 1 comes back, or 0 comes back and the
// position stays. The request is recorded before the check, so a read that fails counts too. The
// subtraction cannot wrap, because at only grows by amounts that were there.
int feed_read(void* context, uint8_t* buffer, size_t n) {
    auto* f = static_cast<Feed*>(context);
    f->asked.push_back(n);
    if (f->bytes.size() - f->at < n) return 0;
    memcpy(buffer, f->bytes.data() + f->at, n);
    f->at += n;
    return 1;
}

// Encodes a well-formed answer that the cases below then damage. Mask bit 1 is set only when there
// is a name, so an empty name makes an answer that carries none, which the reader accepts for
// whatever name was wanted.
Bytes tds_response(const std::string& name) {
    wire::Location r;
    r.kind = 4;
    r.version = 4;
    r.tds_value = 1;
    r.name = name;
    r.port = 2638;
    r.mask = (name.empty() ? 0u : 1u) | 2u | 8u | 16u;
    return wire::encode_location(r);
}

TEST(TcpLocateVerify, AnswersAreReadByTheirCheckedLength) {
    // The reads column matters as much as the verdict: 1 means the reader stopped at the header
    // and never asked for a body of the claimed length, 2 means it took the length and asked for
    // the rest.
    struct Case {
        const char* what;
        Bytes bytes;
        std::string wanted;  // "*": any server
        strm_verify verdict;
        size_t reads;  // how many reads were asked for
    };
    std::vector<Case> cases;
    cases.push_back({"its own name", tds_response("alpha"), "alpha", strm_verify::verified, 2});
    cases.push_back({"no name", tds_response(""), "alpha", strm_verify::verified, 2});
    cases.push_back({"any name wanted", tds_response("beta"), "*", strm_verify::verified, 2});
    cases.push_back({"another name", tds_response("beta"), "alpha", strm_verify::wrong_name, 2});
    // Names compare in their first 40 characters.
    cases.push_back(
        {"same first 40", tds_response(std::string(40, 'n') + "x"), std::string(40, 'n') + "y", strm_verify::verified,
         2});
    {
        Bytes b = tds_response("alpha");
        // Bytes 2 and 3 are the length, high byte first, so this claims 7. The rest of the answer
        // stays intact here and in the next two cases, which leaves the length as the sole ground
        // for refusal.
        b[2] = 0;
        b[3] = 7;  // shorter than its own header
        cases.push_back({"length below the header", b, "alpha", strm_verify::malformed, 1});
        b[2] = 0x04;
        b[3] = 0x01;  // 1025: larger than the buffer
        cases.push_back({"length beyond the buffer", b, "alpha", strm_verify::malformed, 1});
        b[2] = 0xFF;
        b[3] = 0xFF;
        cases.push_back({"length 65535", b, "alpha", strm_verify::malformed, 1});
    }
    {
        Bytes b = tds_response("alpha");
        const size_t whole = b.size();
        // The length field still claims the whole answer, so the second read asks for three bytes
        // more than are left and fails. That is no_reply, not malformed: what did arrive was not
        // wrong. With no bytes at all, the header read already fails.
        b.resize(whole - 3);  // the stream ends inside the answer
        cases.push_back({"cut short", b, "alpha", strm_verify::no_reply, 2});
        cases.push_back({"nothing", Bytes{}, "alpha", strm_verify::no_reply, 1});
    }
    {
        // A request back is no answer.
        wire::Location q = wire::verify_request("alpha");
        cases.push_back({"a request", wire::encode_location(q), "alpha", strm_verify::malformed, 2});
    }
    {
        Bytes b = tds_response("alpha");
        // Byte 9 lies behind the 8-byte header, so the damage shows only after the second read.
        b[9] = 'X';  // the marker text
        cases.push_back({"bad marker", b, "alpha", strm_verify::malformed, 2});
        // A length of 8 is consistent with what is there but leaves no body, so it is refused
        // after the first read without asking for zero bytes more.
        Bytes h = {27, 0, 0, 8, 0, 0, 0, 0};  // a header and nothing else
        cases.push_back({"header only", h, "alpha", strm_verify::malformed, 1});
    }
    for (Case& c : cases) {
        Feed f;
        f.bytes = c.bytes;
        // The star belongs to this table only; the reader is told that every name will do by a
        // NULL.
        const char* wanted = c.wanted == "*" ? nullptr : c.wanted.c_str();
        EXPECT_EQ(strm_tcp_read_verify_reply(feed_read, &f, wanted), c.verdict) << c.what;
        EXPECT_EQ(f.asked.size(), c.reads) << c.what;
        if (!f.asked.empty()) {
            // The header alone must be asked for first: its length has to be checked before it may
            // size the second read.
            EXPECT_EQ(f.asked[0], 8u) << c.what;
        }
    }
}

// ---- The port against stand-in servers -----------------------------------------------------------------

struct PortResult {
    uint8_t result = 0xFF;
    std::string cached;
    std::string message;
};

// The port's connect as server location calls it; a connection made is
// dropped again at once.
PortResult port_connect(TcpRig& rig, const char* name, const std::string& link_text, const std::string& cached = "") {
    PortResult r;
    // Goes in holding the cached address and comes back holding the address that connect leaves
    // there, so one buffer serves both ways.
    char address[41];
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
    strncpy(address, cached.c_str(), sizeof address - 1);
    address[sizeof address - 1] = '\0';
    char message[256] = "";
    c_strm_pconn* pconn = nullptr;
    c_strm_conn_notifier* notifier = nullptr;
    r.result = rig.port->connect(name, &pconn, link_text.c_str(), address, sizeof address, &notifier, message,
                                 sizeof message, rig.log);
    r.cached = address;
    r.message = message;
    // The connection and its notifier come together or not at all; on a result other than
    // STRM_DONE both pointers must still be NULL.
    if (r.result == STRM_DONE) {
        EXPECT_NE(pconn, nullptr);
        EXPECT_NE(notifier, nullptr);
    } else {
        EXPECT_EQ(pconn, nullptr);
        EXPECT_EQ(notifier, nullptr);
    }
    // Deleting NULL does nothing, so these two lines serve success and failure alike.
    delete pconn;
    delete notifier;
    return r;
}

// The form used for host= and also the form connect writes back as the cached address, so the two
// can be compared as text.
std::string at(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(TcpLocateConnect, ByHost) {
    wire::StandInServer server({"-n", "hosted"});
    ASSERT_TRUE(server.started());
    // Broadcasts and the directory are switched off, which leaves the host given in the link text
    // as the one way to the server.
    TcpRig rig("MyIP=NONE;DoBroadcast=NONE;LDAP=OFF");
    PortResult r = port_connect(rig, "hosted", "host=" + at(server.port()));
    EXPECT_EQ(r.result, STRM_DONE);
    EXPECT_EQ(r.cached, at(server.port()));
    // The server keeps its own log and may write it a little later, hence a wait and not a plain
    // look.
    EXPECT_TRUE(server.wait_for_log("c1 verify name=hosted"));
    EXPECT_TRUE(has_line(lines().debug, "6370 " + at(server.port())));
    EXPECT_TRUE(has_line(lines().debug, "6341 " + at(server.port())));
    EXPECT_TRUE(has_line(lines().debug, "6837 hosted TCPIP"));
    EXPECT_TRUE(has_line(lines().debug, "15175 127.0.0.1"));

    // A host without a port takes the ServerPort values.
    r = port_connect(rig, "hosted", "host=127.0.0.1;ServerPort=" + std::to_string(wire::free_port()) + "," +
                                        std::to_string(server.port()));
    // The first ServerPort value has no listener, so success here, with the second port in the
    // cached address, shows that a refused port does not end the attempt.
    EXPECT_EQ(r.result, STRM_DONE);
    EXPECT_EQ(r.cached, at(server.port()));
    // LocalOnly takes it: the connection's local address is the server's.
    r = port_connect(rig, "hosted", "host=" + at(server.port()) + ";LocalOnly=YES");
    EXPECT_EQ(r.result, STRM_DONE);
}

TEST(TcpLocateConnect, ServersThatDoNotConfirmTheirName) {
    TcpRig rig("MyIP=NONE;DoBroadcast=NONE;LDAP=OFF;Timeout=1");
    {
        wire::StandInServer server({"-n", "named", "-zr-wrong-name", "other"});
        ASSERT_TRUE(server.started());
        lines().clear();
        PortResult r = port_connect(rig, "named", "host=" + at(server.port()));
        EXPECT_EQ(r.result, STRM_NOT_FOUND);
        // A server that failed the name check must not be remembered, or the next connect would
        // try it first.
        EXPECT_EQ(r.cached, "");
        EXPECT_TRUE(has_line(lines().debug, "10325 " + at(server.port())));
        // Without the check any server that accepts is taken.
        lines().clear();
        r = port_connect(rig, "named", "host=" + at(server.port()) + ";VerifyServerName=NO");
        EXPECT_EQ(r.result, STRM_DONE);
        EXPECT_TRUE(has_line(lines().debug, "10324 " + at(server.port())));
    }
    {
        // An answer later than Timeout is no answer.
        wire::StandInServer server({"-n", "late", "-zr-delay", "verify=4000"});
        ASSERT_TRUE(server.started());
        lines().clear();
        // The bound lies between the Timeout of one second and the server's delay of 4000: a
        // connect that returns before 3500 cannot have sat out the late answer.
        const int64_t started = now_ms();
        PortResult r = port_connect(rig, "late", "host=" + at(server.port()));
        EXPECT_EQ(r.result, STRM_NOT_FOUND);
        EXPECT_LT(now_ms() - started, 3500);
        EXPECT_TRUE(has_line(lines().debug, "10325 " + at(server.port())));
    }
    {
        // A server that closes inside its answer.
        wire::StandInServer server({"-n", "cut", "-zr-close-after-bytes", "20"});
        ASSERT_TRUE(server.started());
        lines().clear();
        PortResult r = port_connect(rig, "cut", "host=" + at(server.port()));
        EXPECT_EQ(r.result, STRM_NOT_FOUND);
        // recv giving 0 is the end of the stream, so this line tells a server that closed from one
        // that stayed silent until the timeout.
        EXPECT_TRUE(has_line(lines().debug, "8633 recv() 0"));
    }
    // Nothing listening at all.
    PortResult r = port_connect(rig, "nobody", "host=" + at(wire::free_port()));
    EXPECT_EQ(r.result, STRM_NOT_FOUND);
}

// Location by broadcast to the loopback broadcast address, given as a
// Broadcast value or found from the local address 127.0.0.1.
TEST(TcpLocateConnect, ByBroadcast) {
    wire::StandInServer server({"-n", "loud"});
    ASSERT_TRUE(server.started());
    const std::string port = std::to_string(server.port());
    for (const std::string& text : {"MyIP=127.0.0.1;Broadcast=127.255.255.255;LDAP=OFF;Timeout=2;ServerPort=" + port,
                                   "MyIP=127.0.0.1;LDAP=OFF;Timeout=2;ServerPort=" + port}) {
        // A port takes these options when it is made, so each text needs a rig of its own. The
        // link text passed to connect below is empty and adds nothing to them.
        TcpRig rig(text.c_str());
        ASSERT_NE(rig.port, nullptr);
        lines().clear();
        PortResult r = port_connect(rig, "loud", "");
        EXPECT_EQ(r.result, STRM_DONE) << text;
        EXPECT_EQ(r.cached, at(server.port())) << text;
        EXPECT_TRUE(has_line(lines().debug, "6369 127.255.255.255:" + port)) << text;
        EXPECT_TRUE(server.wait_for_log("answered=yes name=loud"));
    }
}

TEST(TcpLocateConnect, BroadcastsNobodyAnswers) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{"-zr-no-udp"}, "no UDP"},
        {{"-zr-wrong-name", "other"}, "wrong name"},
        {{"-zr-truncate-datagram", "12"}, "cut datagram"},
        {{"-zr-location-address", "10.9.8.7"}, "not local, with LocalOnly"},
    };
    for (const Case& c : cases) {
        // The server does run under the name that is looked for, so only the extra option of each
        // row can make the search fail.
        std::vector<std::string> args = {"-n", "quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started());
        std::string text = "MyIP=127.0.0.1;Broadcast=127.255.255.255;LDAP=OFF;Timeout=1;ServerPort=" +
                           std::to_string(server.port());
        if (c.args[0] == "-zr-location-address") text += ";LocalOnly=YES";
        TcpRig rig(text.c_str());
        lines().clear();
        const int64_t started = now_ms();
        PortResult r = port_connect(rig, "quiet", "");
        EXPECT_EQ(r.result, STRM_NOT_FOUND) << c.why;
        // The search has one second; the looser bound leaves room for a slow machine but still
        // catches a search that waits much longer than its Timeout.
        EXPECT_LT(now_ms() - started, 3000) << c.why;
        EXPECT_TRUE(has_line(lines().debug, "6373 quiet")) << c.why;
    }
}

// Without a port, location packets to a listed host go to every ServerPort
// value and then to 2638.
TEST(TcpLocateConnect, DirectPacketsGoToEveryServerPort) {
    // Two bare sockets that receive but never answer: the search must therefore run out, and what
    // it sent can be examined afterwards.
    wire::Fd a = wire::udp_socket(), b = wire::udp_socket();
    // Asks the system which port the socket is bound to; n has to hold the size of s before the
    // call.
    auto port_of = [](int fd) {
        sockaddr_in s{};
        socklen_t n = sizeof s;
        getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n);
        return ntohs(s.sin_port);
    };
    const std::string ports = std::to_string(port_of(a.get())) + "," + std::to_string(port_of(b.get()));
    TcpRig rig(("MyIP=NONE;LDAP=OFF;Timeout=1;DoBroadcast=DIRECT;Host=127.0.0.1;ServerPort=" + ports).c_str());
    lines().clear();
    PortResult r = port_connect(rig, "direct", "");
    EXPECT_EQ(r.result, STRM_NOT_FOUND);
    EXPECT_TRUE(has_line(lines().debug, "6368"));
    // The packets were sent while connect ran and have been waiting in the sockets since. Kind 1
    // asks for one server by name, unlike the kind 3 that a listing sends.
    for (int fd : {a.get(), b.get()}) {
        Bytes got;
        ASSERT_EQ(wire::read_datagram(fd, &got, 1000), wire::Read::ok);
        wire::Location q;
        ASSERT_TRUE(wire::parse_location(got, false, &q));
        EXPECT_EQ(q.kind, 1);
        EXPECT_EQ(q.name, "direct");
    }
}

TEST(TcpLocateConnect, CachedAddressComesFirst) {
    wire::StandInServer server({"-n", "cached"});
    ASSERT_TRUE(server.started());
    // The broadcast goes to a port where nobody answers: only the cached
    // address can find the server.
    const std::string nobody = std::to_string(wire::free_port());
    TcpRig rig(("MyIP=127.0.0.1;Broadcast=127.255.255.255;LDAP=OFF;Timeout=1;ServerPort=" + nobody).c_str());
    lines().clear();
    PortResult r = port_connect(rig, "cached", "", at(server.port()));
    EXPECT_EQ(r.result, STRM_DONE);
    EXPECT_EQ(r.cached, at(server.port()));
    EXPECT_TRUE(has_line(lines().debug, "9529 " + at(server.port())));
    EXPECT_FALSE(has_line(lines().debug, "6350"));  // no search

    // A stale cached address falls back to the search.
    lines().clear();
    // Nothing listens at the cached address, so the search starts, and its broadcast reaches
    // nobody either. The 6350 line, absent above, is the proof that the search ran.
    r = port_connect(rig, "cached", "", at(wire::free_port()));
    EXPECT_EQ(r.result, STRM_NOT_FOUND);
    EXPECT_TRUE(has_line(lines().debug, "6350 cached"));

    // Without UDP the cache is not used.
    lines().clear();
    // The cached address is good here and the given host is dead, so STRM_NOT_FOUND can only mean
    // that the cached address was not tried.
    r = port_connect(rig, "cached", "DoBroadcast=NONE;Host=" + at(wire::free_port()), at(server.port()));
    EXPECT_EQ(r.result, STRM_NOT_FOUND);
    EXPECT_TRUE(has_line(lines().debug, "10031"));
}

// A directory that knows the server, and directories that fail.
class FakeDirectory : public c_strm_directory {
public:
    // Static because the port makes its directory through the factory during connect: the test
    // never holds the object and can only set it up, and look at it, through the class.
    static int check_result;
    static uint16_t port;
    static std::string settings;
    int check(int* entries_set_up) override {
        *entries_set_up = 1;
        return check_result;
    }
    int lookup(const char* name, a_cs_server_list* list) override {
        return i_cs_ServerListAdd(list, STRM_LINK_TCPIP, port, name, nullptr, inet_addr("127.0.0.1")) ? 0 : 1;
    }
    int enumerate(a_cs_server_list* list) override { return lookup("listed", list); }
    const char* settings_file() override { return settings.c_str(); }
    // These texts reappear in the log lines the failure cases expect, so a change here needs the
    // same change there.
    const char* directory_name() override { return "OU=NemtriagoZRV,dc=test"; }
    const char* error_text() override { return "busy"; }
    const char* last_operation() override { return "ldap_search_s"; }
};
int FakeDirectory::check_result = 0;
uint16_t FakeDirectory::port = 0;
std::string FakeDirectory::settings;

// Keeps the file name it was given so the test can check it; NULL, meaning that no file was named,
// is kept as (default).
c_strm_directory* make_fake(const char* file) {
    FakeDirectory::settings = file != nullptr ? file : "(default)";
    return new FakeDirectory();
}

// The factory is one setting for the whole process. Resetting it in the destructor also covers a
// test that leaves early through a failed ASSERT, so later tests do not get the fake.
struct DirectoryScope {
    DirectoryScope() { strm_set_directory_factory(make_fake); }
    ~DirectoryScope() { strm_set_directory_factory(nullptr); }
};

TEST(TcpLocateConnect, Directory) {
    wire::StandInServer server({"-n", "listed"});
    ASSERT_TRUE(server.started());
    // No host is given and the mode is DIRECT, so the directory is the only source of an address.
    // It is asked even without an LDAP option.
    TcpRig rig("MyIP=NONE;DoBroadcast=DIRECT;Timeout=1");
    {
        // Without a directory library the directory answers 8.
        strm_set_directory_factory(nullptr);
        lines().clear();
        PortResult r = port_connect(rig, "listed", "");
        EXPECT_TRUE(has_line(lines().debug, "10875 8"));
        // STRM_FAILED with a message, not the STRM_NOT_FOUND of a search that ran and found
        // nothing: there was nowhere left to look.
        EXPECT_EQ(r.result, STRM_FAILED);
        EXPECT_EQ(r.message, "9530 TCPIP");
    }
    DirectoryScope scope;
    FakeDirectory::port = server.port();
    FakeDirectory::check_result = 0;
    lines().clear();
    PortResult r = port_connect(rig, "listed", "LDAP=mine.ini");
    EXPECT_EQ(r.result, STRM_DONE);
    EXPECT_EQ(r.cached, at(server.port()));
    EXPECT_EQ(FakeDirectory::settings, "mine.ini");
    EXPECT_TRUE(has_line(lines().debug, "10890"));
    // A yes only turns the directory on and is not taken for a file name, so the factory gets
    // NULL.
    r = port_connect(rig, "listed", "LDAP=yes");
    EXPECT_EQ(FakeDirectory::settings, "(default)");

    struct Case {
        int code;
        const char* logged;
    };
    // Each code logs what helps with it: 9 the directory's name, 12 the settings file, 15 the
    // error text and the operation. The row for 12 expects (default) because the connects below
    // name no file.
    const Case failures[] = {
        {9, "10869 OU=NemtriagoZRV,dc=test"}, {12, "10672 (default)"}, {15, "10667 busy ldap_search_s"}};
    for (const Case& c : failures) {
        FakeDirectory::check_result = c.code;
        lines().clear();
        r = port_connect(rig, "listed", "");
        EXPECT_NE(r.result, STRM_DONE);
        EXPECT_TRUE(has_line(lines().debug, c.logged)) << c.code;
    }
    // LDAP=OFF does not ask it.
    FakeDirectory::check_result = 0;
    lines().clear();
    r = port_connect(rig, "listed", "LDAP=OFF");
    EXPECT_FALSE(has_line(lines().debug, "10890"));
    EXPECT_EQ(r.result, STRM_FAILED);
}

// A listing is in order of server name, ignoring case.
void expect_sorted(const a_cs_server_list& list) {
    // Starts at the second entry, so a list of none or one passes. Equal names are allowed, since
    // several servers may share one.
    for (uint32_t i = 1; i < list.count; ++i)
        EXPECT_LE(strcasecmp(list.entries[i - 1]->name, list.entries[i]->name), 0)
            << list.entries[i - 1]->name << " before " << list.entries[i]->name;
}

TEST(TcpLocateListing, ServersThatAnswerABroadcast) {
    // Started in reverse order of name, so a list that merely kept this order would fail the check
    // for sorting.
    wire::StandInServer one({"-n", "zeta"});
    wire::StandInServer two({"-n", "alpha"});
    ASSERT_TRUE(one.started());
    ASSERT_TRUE(two.started());
    const std::string text = "MyIP=127.0.0.1;Broadcast=127.255.255.255;Timeout=1;ServerPort=" +
                             std::to_string(one.port()) + "," + std::to_string(two.port());
    TcpRig rig(text.c_str());
    {
        // The broadcast also goes to the default port, where a server of
        // someone else's may answer: ours are there, by name and port, in
        // the list's order.
        ServerList found;
        ASSERT_TRUE(found.made);
        const int64_t started = now_ms();
        // The last argument 1 leaves addresses as numbers, so the text can be compared exactly;
        // the second listing passes 0 and gets host names.
        EXPECT_EQ(rig.port->locate_servers(&found.list, rig.log, 1), 1);
        // A listing cannot know how many servers will answer, so it has to collect for the full
        // Timeout of one second and not stop at the first reply; 900 allows for clock rounding.
        EXPECT_GE(now_ms() - started, 900);
        const int alpha = found.find("alpha", two.port());
        const int zeta = found.find("zeta", one.port());
        // These must be ASSERTs: a negative result means not found, and both values are used as
        // indexes below.
        ASSERT_GE(alpha, 0) << found.list.count;
        ASSERT_GE(zeta, 0) << found.list.count;
        expect_sorted(found.list);
        for (const int i : {alpha, zeta}) {
            EXPECT_EQ(found.list.entries[i]->link, STRM_LINK_TCPIP);
            EXPECT_EQ(dotted(found.list.entries[i]->address), "127.0.0.1");
            EXPECT_STREQ(found.list.entries[i]->address_text, "127.0.0.1");
        }
        EXPECT_TRUE(one.wait_for_log("udp request kind=3"));
    }

    // Host names resolved (loopback has one), and a directory's servers too.
    DirectoryScope scope;
    FakeDirectory::check_result = 0;
    // No server was started on this port: a directory's entry is listed on the directory's word,
    // without a connection to it.
    FakeDirectory::port = 4444;
    {
        ServerList found;
        ASSERT_TRUE(found.made);
        EXPECT_EQ(rig.port->locate_servers(&found.list, rig.log, 0), 1);
        EXPECT_GE(found.find("alpha", two.port()), 0);
        EXPECT_GE(found.find("listed", 4444), 0);
        EXPECT_GE(found.find("zeta", one.port()), 0);
        expect_sorted(found.list);
        for (uint32_t i = 0; i < found.list.count; ++i) EXPECT_NE(found.list.entries[i]->address_text, nullptr);
    }

    // Without broadcasts the listing does not run.
    TcpRig quiet("MyIP=127.0.0.1;DoBroadcast=NONE;LDAP=OFF");
    ServerList none;
    ASSERT_TRUE(none.made);
    EXPECT_EQ(quiet.port->locate_servers(&none.list, quiet.log, 1), 0);
    EXPECT_EQ(none.list.count, 0u);
}

TEST(TcpLocateProbe, AnswersForTheNamedServer) {
    wire::StandInServer server({"-n", "probed"});
    ASSERT_TRUE(server.started());
    TcpRig rig("MyIP=NONE;Timeout=1");
    // The probe answers 1 only if a server replies and its name fits, NULL fitting every name.
    // Another name, a port without a listener and a text that is no address all give 0.
    EXPECT_EQ(rig.port->probe_address("probed", "127.0.0.1", server.port()), 1);
    EXPECT_EQ(rig.port->probe_address(nullptr, "127.0.0.1", server.port()), 1);
    EXPECT_EQ(rig.port->probe_address("other", "127.0.0.1", server.port()), 0);
    EXPECT_EQ(rig.port->probe_address("probed", "127.0.0.1", wire::free_port()), 0);
    EXPECT_EQ(rig.port->probe_address("probed", "999.0.0.1", server.port()), 0);
}

}  // namespace
