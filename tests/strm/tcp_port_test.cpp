// The TCP/IP port: its link parameters (parsing, checks, ServerPort, the
// merge with a connection's text, the location mode), the poll set, the
// local addresses, sockets bound to the ClientPort values (seen by a UDP
// broadcast to 127.255.255.255 on loopback), the socket buffer sizes, and
// the service pass with sockets that have no connection or no owner.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "strm/strm_buffer.h"
#include "strm/strm_packet.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/test_alloc_hook.h"
#include "utils/ut_alloc.h"

using namespace tcprig;

namespace {

// A table parsed the way the port parses it, with the debug lines kept.
struct Parsed {
    // Members are built in declaration order and destroyed in reverse, so the callbacks are in
    // place before the constructor body parses and stay until the destructor body has given back
    // the table and the log.
    CallbackScope callbacks;
    EnvNotifier notifier;
    a_strm_msg_context context;
    LogCtx* log = new LogCtx();
    a_cs_link_parm* table = nullptr;
    // Starts as a value that is neither of the statuses the tests expect (0 for accepted, 3 for
    // refused).
    uint8_t status = 0xFF;
    explicit Parsed(const char* text) {
        context.notifier = &notifier;
        status = strm_tcp_parse_parms(text, &context, log, &table);
    }
    ~Parsed() {
        // Also runs after a refused parse, when the table is still null, so the free function has
        // to accept null.
        strm_tcp_free_parms(table);
        log->release();
    }
};

// Copies the row's list so it can be compared as a whole. Nothing here checks that the row really
// holds a list of texts; the caller must pick the helper that fits the row. A count of 0 gives an
// empty vector without touching the list.
std::vector<std::string> texts(const a_cs_link_parm& row) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < row.count; ++i) out.emplace_back(row.value.texts[i]);
    return out;
}

// Gives the numbers in whatever byte order the row holds at the time: host order after a parse,
// network order for the server ports once strm_tcp_prepare_server_port has run.
std::vector<uint16_t> numbers(const a_cs_link_parm& row) {
    return std::vector<uint16_t>(row.value.numbers, row.value.numbers + row.count);
}

TEST(TcpParms, EveryRowByLongOrShortName) {
    Parsed p("IP=db1,10.0.0.9:3000;BCAST=10.0.0.255;TO=7;DoBroad=direct;Port=1234,3000-3002;CPort=5000-5001;"
             "Me=127.0.0.1;RcvBufSz=8192;SendBufferSize=16384;TDS=no;UDP=off;LO=yes;Verify=no;LDAP=dir.ini");
    // Must stop the test here: a refused parse leaves the table null, and the checks below index
    // into it.
    ASSERT_EQ(p.status, 0);
    const a_cs_link_parm* t = p.table;
    EXPECT_EQ(texts(t[TCP_PARM_HOST]), (std::vector<std::string>{"db1", "10.0.0.9:3000"}));
    EXPECT_EQ(texts(t[TCP_PARM_BROADCAST]), (std::vector<std::string>{"10.0.0.255"}));
    EXPECT_EQ(t[TCP_PARM_TIMEOUT].value.number, 7u);
    EXPECT_STREQ(t[TCP_PARM_DO_BROADCAST].value.text, "direct");
    // A range is stored number by number, so 3000-3002 takes three places after 1234. The values
    // are still in host order because the server ports have not been prepared yet.
    EXPECT_EQ(numbers(t[TCP_PARM_SERVER_PORT]), (std::vector<uint16_t>{1234, 3000, 3001, 3002}));
    EXPECT_EQ(numbers(t[TCP_PARM_CLIENT_PORT]), (std::vector<uint16_t>{5000, 5001}));
    EXPECT_EQ(texts(t[TCP_PARM_MY_IP]), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(t[TCP_PARM_RECEIVE_BUFFER].value.number, 8192u);
    EXPECT_EQ(t[TCP_PARM_SEND_BUFFER].value.number, 16384u);
    EXPECT_EQ(t[TCP_PARM_USE_UDP].value.number, 0u);
    EXPECT_EQ(t[TCP_PARM_LOCAL_ONLY].value.number, 1u);
    EXPECT_EQ(t[TCP_PARM_VERIFY].value.number, 0u);
    EXPECT_STREQ(t[TCP_PARM_LDAP].value.text, "dir.ini");
    EXPECT_EQ(t[TCP_PARM_TDS].count, 1);
}

TEST(TcpParms, BadTextsAreRefusedWithTheirMessages) {
    struct Case {
        const char* text;
        const char* second_line;  // the parser's text, after "6385 TCPIP"
    };
    // The message carries the long name even when the text used the short one: Me=host.example is
    // reported as MyIP. The cases cover too few parts, a part over 255, a host name where an
    // address is needed, an unknown name, a word where a number is needed and a name without a
    // value.
    for (const Case& c : {Case{"MyIP=1.2.3", "[8537] MyIP"}, Case{"MyIP=10.0.0.256", "[8537] MyIP"},
                          Case{"Me=host.example", "[8537] MyIP"}, Case{"Bogus=1", "[6409] Bogus"},
                          Case{"Timeout=soon", "[8537] Timeout"}, Case{"Host", "[6411] Host"}}) {
        Parsed p(c.text);
        EXPECT_EQ(p.status, 3) << c.text;
        EXPECT_EQ(p.table, nullptr) << c.text;
        ASSERT_GE(lines().debug.size(), 2u) << c.text;
        // Index 0 must be the first line of this very parse, so each case needs its own Parsed and
        // an empty list of lines to start from.
        EXPECT_EQ(lines().debug[0], "6385 TCPIP") << c.text;
        EXPECT_TRUE(has_line(lines().debug, c.second_line)) << c.text;
    }
    // NONE is accepted in either case, 255 is still a valid last part, and an empty text is a
    // valid table with nothing given.
    for (const char* fine : {"MyIP=none", "MyIP=NONE", "MyIP=10.0.0.1,192.168.1.255", ""}) {
        Parsed p(fine);
        EXPECT_EQ(p.status, 0) << fine;
    }
}

TEST(TcpParms, MessagesOnlyWhenTheContextLogs) {
    CallbackScope callbacks;
    EnvNotifier notifier;
    a_strm_msg_context context;
    context.notifier = &notifier;
    LogCtx* quiet = new LogCtx();
    quiet->on = false;
    a_cs_link_parm* table = nullptr;
    // Switching the log off silences the lines but does not change the outcome: the same text
    // still gives status 3. The table stays null, so there is nothing to free.
    EXPECT_EQ(strm_tcp_parse_parms("MyIP=1.2.3", &context, quiet, &table), 3);
    EXPECT_TRUE(lines().debug.empty());
    quiet->release();
}

TEST(TcpParms, DottedAddresses) {
    for (const char* yes : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.0.0.010", "300.1.2.3"})
        EXPECT_TRUE(strm_tcp_is_dotted(yes)) << yes;
    // Exactly four non-empty groups of digits are needed, with nothing after them, not even a
    // space. The last case does not fit in 32 bits and must not wrap round into an acceptable
    // number.
    for (const char* no : {"1.2.3", "1.2.3.4.5", "1.2.3.256", "1..2.3", "1.2.3.", ".1.2.3", "1.2.3.a", "a.b.c.d", "",
                           "1.2.3.4 ", "1.2.3.99999999999999"})
        EXPECT_FALSE(strm_tcp_is_dotted(no)) << no;
}

TEST(TcpParms, LocationMode) {
    struct Case {
        const char* text;
        int mode;
    };
    // Without either parameter the mode is broadcast. DoBroadcast=NO means direct, not none; only
    // the word none turns locating off. UseUDP=off also gives none, but an explicit DoBroadcast
    // wins over it, as the last case shows.
    for (const Case& c : {Case{"", STRM_TCP_LOCATE_BROADCAST}, Case{"DoBroadcast=ALL", STRM_TCP_LOCATE_BROADCAST},
                          Case{"DoBroadcast=yes", STRM_TCP_LOCATE_BROADCAST}, Case{"DoBroadcast=none", STRM_TCP_LOCATE_NONE},
                          Case{"DoBroadcast=Direct", STRM_TCP_LOCATE_DIRECT}, Case{"DoBroadcast=NO", STRM_TCP_LOCATE_DIRECT},
                          Case{"UseUDP=off", STRM_TCP_LOCATE_NONE}, Case{"UseUDP=on", STRM_TCP_LOCATE_BROADCAST},
                          Case{"UseUDP=off;DoBroadcast=all", STRM_TCP_LOCATE_BROADCAST}}) {
        Parsed p(c.text);
        ASSERT_EQ(p.status, 0) << c.text;
        EXPECT_EQ(strm_tcp_location_mode(p.table), c.mode) << c.text;
    }
}

TEST(TcpParms, ServerPortInNetworkOrderWithItsDefault) {
    Parsed none("");
    ASSERT_TRUE(strm_tcp_prepare_server_port(none.table));
    // With no ServerPort given, preparing the table puts in the default 2638. On a little-endian
    // host htons turns it from 0x0A4E into 0x4E0A, so the row then holds 19978.
    EXPECT_EQ(numbers(none.table[TCP_PARM_SERVER_PORT]), (std::vector<uint16_t>{htons(2638)}));
    Parsed some("ServerPort=1234,3000-3001");
    ASSERT_TRUE(strm_tcp_prepare_server_port(some.table));
    EXPECT_EQ(numbers(some.table[TCP_PARM_SERVER_PORT]),
              (std::vector<uint16_t>{htons(1234), htons(3000), htons(3001)}));
}

TEST(TcpParms, ConnectionTextMergesWithThePortsTable) {
    Parsed port("Host=a,b;ServerPort=1;Timeout=7;LDAP=dir.ini;VerifyServerName=no;ClientPort=9");
    Parsed conn("Host=b,c;Timeout=3;LocalOnly=yes");
    // Both tables are prepared before the merge, so that it compares server ports in the same byte
    // order. Preparing also fills in the default for the connection, which gave no ServerPort.
    ASSERT_TRUE(strm_tcp_prepare_server_port(port.table));
    ASSERT_TRUE(strm_tcp_prepare_server_port(conn.table));
    ASSERT_TRUE(strm_tcp_merge_parms(conn.table, port.table));
    const a_cs_link_parm* t = conn.table;
    // Lists gain what they lack; single values keep the connection's.
    EXPECT_EQ(texts(t[TCP_PARM_HOST]), (std::vector<std::string>{"b", "c", "a"}));
    // The default 2638 already counts as the connection's own value, so it stays first and the
    // port's 1 is added after it.
    EXPECT_EQ(numbers(t[TCP_PARM_SERVER_PORT]), (std::vector<uint16_t>{htons(2638), htons(1)}));
    EXPECT_EQ(t[TCP_PARM_TIMEOUT].value.number, 3u);
    // Rows the connection did not give take the port's values (copies).
    EXPECT_STREQ(t[TCP_PARM_LDAP].value.text, "dir.ini");
    // The pointers must differ because each table is freed by its own Parsed; a shared text would
    // be freed twice.
    EXPECT_NE(t[TCP_PARM_LDAP].value.text, port.table[TCP_PARM_LDAP].value.text);
    EXPECT_EQ(t[TCP_PARM_VERIFY].count, 1);
    EXPECT_EQ(t[TCP_PARM_VERIFY].value.number, 0u);
    // Client ports are not converted by the preparation, so the 9 is still in host order after the
    // merge.
    EXPECT_EQ(numbers(t[TCP_PARM_CLIENT_PORT]), (std::vector<uint16_t>{9}));
    EXPECT_EQ(t[TCP_PARM_LOCAL_ONLY].value.number, 1u);
}

TEST(TcpParms, LongPortRangesMergeEachMissingNumberOnceInThePortsOrder) {
    // The port's list is out of order and overlaps the connection's at 5, at 65535 and from 10000
    // to 20000, so both the skipping of held numbers and the order of the added ones can be seen.
    Parsed port("ServerPort=30000-65535,5,10000-25000;ClientPort=7,7");
    Parsed conn("ServerPort=1-20000,65535;ClientPort=7,8");
    ASSERT_EQ(port.status, 0);
    ASSERT_EQ(conn.status, 0);
    ASSERT_TRUE(strm_tcp_prepare_server_port(port.table));
    ASSERT_TRUE(strm_tcp_prepare_server_port(conn.table));
    // Copied before the merge, because the merge changes this row.
    const std::vector<uint16_t> own = numbers(conn.table[TCP_PARM_SERVER_PORT]);
    ASSERT_TRUE(strm_tcp_merge_parms(conn.table, port.table));

    std::vector<uint16_t> want = own;
    // One flag for each value a uint16_t can take, so any number is a valid index. The flags are
    // indexed by network-order values, which works because both lists were prepared the same way.
    std::vector<bool> held(65536);
    for (uint16_t n : own) held[n] = true;
    for (uint16_t n : numbers(port.table[TCP_PARM_SERVER_PORT]))
        if (!held[n]) {
            held[n] = true;
            want.push_back(n);
        }
    EXPECT_EQ(numbers(conn.table[TCP_PARM_SERVER_PORT]), want);
    // The connection holds 20000 + 1 = 20001 numbers. From 30000-65535 it gains 35536 less the
    // 65535 it has, so 35535; the 5 adds nothing; 10000-25000 adds 20001 to 25000, so 5000.
    // Together that is 60536.
    EXPECT_EQ(want.size(), 60536u);
    // The port's repeated 7 adds nothing, since the connection already has it.
    EXPECT_EQ(numbers(conn.table[TCP_PARM_CLIENT_PORT]), (std::vector<uint16_t>{7, 8}));
}

// ---- The poll set ----------------------------------------------------------------------------

TEST(TcpPollSet, InterestIsMergedClearedAndTheArrayGrowsBy250) {
    a_strm_poll_set* set = strm_poll_create();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->capacity, 250u);
    ASSERT_TRUE(strm_poll_add(set, 7, STRM_POLL_READ));
    // A second add for the same socket joins the new interest to the existing entry, so the count
    // stays at 1.
    ASSERT_TRUE(strm_poll_add(set, 7, STRM_POLL_WRITE));
    EXPECT_EQ(set->count, 1u);
    EXPECT_EQ(strm_poll_interest(set, 7), STRM_POLL_READ | STRM_POLL_WRITE);
    strm_poll_remove(set, 7, STRM_POLL_READ);
    EXPECT_EQ(strm_poll_interest(set, 7), STRM_POLL_WRITE);
    // Taking away the last interest drops the whole entry, so the set is empty again before the
    // growth check.
    strm_poll_remove(set, 7, STRM_POLL_WRITE);
    EXPECT_EQ(set->count, 0u);
    // Adds 251 sockets, 1000 to 1250, one more than the first 250 places, which forces a single
    // growth to 500. The set is never waited on here, so the numbers need not be open sockets.
    for (int fd = 1000; fd < 1251; ++fd) ASSERT_TRUE(strm_poll_add(set, fd, STRM_POLL_READ));
    EXPECT_EQ(set->capacity, 500u);
    EXPECT_EQ(set->count, 251u);
    // Removal moves the last entry into the freed place.
    strm_poll_remove_socket(set, 1000);
    // Socket 1000 was added first and sat in entry 0; 1250 was added last and takes its place.
    // Code that walks the entries while removing must expect this change of order.
    EXPECT_EQ(set->entries[0].fd, 1250);
    EXPECT_EQ(set->count, 250u);
    strm_poll_destroy(set);
}

TEST(TcpPollSet, ReadyOnlyForWhatWasAsked) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    a_strm_poll_set* set = strm_poll_create();
    ASSERT_TRUE(strm_poll_add(set, sv[0], STRM_POLL_READ));
    // A timeout of 0 returns at once, and nothing has been sent yet.
    EXPECT_EQ(strm_poll_wait(set, 0), 0);
    EXPECT_EQ(strm_poll_next_readable(set), -1);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(strm_poll_wait(set, 1000), 1);
    EXPECT_EQ(strm_poll_next_readable(set), sv[0]);
    // Each ready socket is handed out once per wait, although the byte is still unread.
    EXPECT_EQ(strm_poll_next_readable(set), -1);
    // Writable, but no write interest: not reported.
    EXPECT_EQ(strm_poll_next_writable(set), -1);
    ASSERT_TRUE(strm_poll_add(set, sv[0], STRM_POLL_WRITE));
    // The socket is now both readable and writable, yet the result is 1: it counts sockets, not
    // events.
    EXPECT_EQ(strm_poll_wait(set, 0), 1);
    EXPECT_EQ(strm_poll_next_writable(set), sv[0]);
    // A hang-up counts as ready, so the read meets the end.
    strm_poll_remove(set, sv[0], STRM_POLL_WRITE);
    char c;
    // The byte is read first, so that the next wait can only be ended by the peer's close and not
    // by leftover data.
    ASSERT_EQ(read(sv[0], &c, 1), 1);
    close(sv[1]);
    EXPECT_EQ(strm_poll_wait(set, 1000), 1);
    EXPECT_EQ(strm_poll_next_readable(set), sv[0]);
    strm_poll_destroy(set);
    close(sv[0]);
}

// ---- The port ----------------------------------------------------------------------------------

TEST(TcpPort, AnswersAsTheTransportOfLinkSix) {
    TcpRig rig("MyIP=NONE");
    ASSERT_EQ(rig.link_result, STRM_LINK_STARTED);
    c_strm_tcp_port* port = rig.port;
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(strm_tcp_port_exists());
    EXPECT_EQ(port->link_type(), STRM_LINK_TCPIP);
    EXPECT_EQ(port->header_offset(), 0u);
    EXPECT_EQ(port->supports_tls(), 1);
    EXPECT_EQ(port->link_flags, 2u);
    EXPECT_EQ(port->sockets->bucketCount(), 16);
    // A non-null marker, never dereferenced: it shows that next_indication itself sets the pointer
    // to null when it has nothing to report.
    c_strm_pconn* incoming = reinterpret_cast<c_strm_pconn*>(1);
    EXPECT_EQ(port->next_indication(&incoming), STRM_NOTHING);
    EXPECT_EQ(incoming, nullptr);
    // Started once only.
    EXPECT_EQ(port->start(rig.env->pool.default_list, rig.log), STRM_FAILED);
    port->shutdown();
    EXPECT_EQ(port->listening_allowed, 0);
    EXPECT_EQ(port->listening_count, 0u);
}

TEST(TcpPort, AddressTextIsCutToTheBuffer) {
    TcpRig rig;
    uint8_t* record = strm_make_peer_address(STRM_LINK_TCPIP, "127.0.0.1");
    char buffer[16];
    // The filling makes a write beyond the given size visible.
    memset(buffer, 'x', sizeof buffer);
    // The size includes the terminator: 4 bytes hold "127" and the closing zero, and buffer[4]
    // must keep its x.
    rig.port->address_text(record, buffer, 4);
    EXPECT_STREQ(buffer, "127");
    EXPECT_EQ(buffer[4], 'x');
    rig.port->address_text(record, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "127.0.0.1");
    ut_free(record);
    uint8_t* empty = strm_make_peer_address(STRM_LINK_TCPIP, "");
    rig.port->address_text(empty, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    ut_free(empty);
}

TEST(TcpPort, LocalAddresses) {
    {
        // Each case has its own block, so one rig and its port are gone before the next is made.
        TcpRig rig("MyIP=NONE");
        EXPECT_EQ(rig.port->local_addresses.count, 0);
    }
    {
        TcpRig rig("MyIP=10.1.2.3,10.1.2.4");
        EXPECT_EQ(texts(rig.port->local_addresses), (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));
        EXPECT_TRUE(has_line(lines().debug, "6418 10.1.2.3"));
        EXPECT_TRUE(has_line(lines().debug, "6418 10.1.2.4"));
    }
    {
        // The host name's addresses, then the loopback address.
        TcpRig rig("");
        auto list = texts(rig.port->local_addresses);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back(), "127.0.0.1");
        for (const auto& a : list) EXPECT_TRUE(strm_tcp_is_dotted(a.c_str())) << a;
    }
}

// Two consecutive ports free for UDP on this host.
uint16_t free_udp_pair() {
    // Each attempt lets the system choose a port p and then tries p + 1 while p is still held.
    // Both sockets are closed again so that the caller can bind the ports, so the answer only says
    // they were free at that moment. After 50 failed attempts the result is 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int a = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr = loopback(0);
        // Bound to every address instead of loopback alone, so a port in use on any local address
        // is not taken for free.
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len);
        const uint16_t p = ntohs(addr.sin_port);
        int b = socket(AF_INET, SOCK_DGRAM, 0);
        addr.sin_port = htons((uint16_t)(p + 1));
        // The check for 65535 comes before the bind: p + 1 would wrap to 0, and binding port 0
        // succeeds on some unrelated port.
        const bool ok = p < 65535 && bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(a);
        close(b);
        if (ok) return p;
    }
    return 0;
}

// Returns the bound port in host order, which is how a port chosen by the system for a bind to 0
// becomes known. If the call fails, the zeroed address gives 0.
uint16_t local_port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(TcpSockets, ClientPortsAreUsedInTurnSeenByABroadcast) {
    const uint16_t first = free_udp_pair();
    ASSERT_NE(first, 0);
    const std::string text = "MyIP=NONE;ClientPort=" + std::to_string(first) + "-" + std::to_string(first + 1);
    TcpRig rig(text.c_str());
    ASSERT_NE(rig.port, nullptr);

    // A receiver on every address of a port of its own.
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = loopback(0);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const uint16_t to = local_port_of(receiver);

    // The third socket shows that the turn goes back to the start of the range. Each socket is
    // closed at the end of its round, so the first port is free again by then.
    const uint16_t expected[] = {first, (uint16_t)(first + 1), first};
    for (uint16_t want : expected) {
        int fd = -1;
        ASSERT_EQ(strm_tcp_open_socket(rig.port, rig.port->parms, STRM_TCP_SOCKET_UDP, nullptr, rig.log, &fd),
                  STRM_DONE);
        EXPECT_EQ(local_port_of(fd), want);
        const int on = 1;
        // Without this option the system refuses to send to a broadcast address.
        ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
        sockaddr_in bcast{};
        bcast.sin_family = AF_INET;
        bcast.sin_port = htons(to);
        bcast.sin_addr.s_addr = inet_addr("127.255.255.255");
        const char hello[] = "who";
        ASSERT_EQ(sendto(fd, hello, 3, 0, reinterpret_cast<sockaddr*>(&bcast), sizeof bcast), 3);
        // Waits at most two seconds, so a lost datagram fails the test instead of blocking it in
        // recvfrom.
        pollfd p{receiver, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        char got[8];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ASSERT_EQ(recvfrom(receiver, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &len), 3);
        EXPECT_EQ(ntohs(from.sin_port), want);
        close(fd);
    }
    close(receiver);
}

TEST(TcpSockets, NoClientPortFreeIsAFailure) {
    const uint16_t first = free_udp_pair();
    ASSERT_NE(first, 0);
    int held[2];
    // Holds both ports of the range for the whole test, so whichever one the port tries first, no
    // other is left to fall back on.
    for (int i = 0; i < 2; ++i) {
        held[i] = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback((uint16_t)(first + i));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(held[i], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    const std::string text = "MyIP=NONE;ClientPort=" + std::to_string(first) + "-" + std::to_string(first + 1);
    TcpRig rig(text.c_str());
    // Drops the lines written while the rig was made, so the bind() message must come from the
    // call below.
    lines().debug.clear();
    int fd = -1;
    EXPECT_EQ(strm_tcp_open_socket(rig.port, rig.port->parms, STRM_TCP_SOCKET_UDP, nullptr, rig.log, &fd),
              STRM_FAILED);
    EXPECT_EQ(fd, -1);
    EXPECT_TRUE(has_line(lines().debug, "8633 bind() " + std::to_string(EADDRINUSE)));
    for (int h : held) close(h);
}

TEST(TcpSockets, RefusedConnectionsAreNotFound) {
    // A port that nothing listens on.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const uint16_t port = local_port_of(probe);
    close(probe);
    const uint16_t first = free_udp_pair();
    // Runs with system-chosen and with configured client ports: a refused connect must give
    // STRM_NOT_FOUND in both, unlike a range with no free port, which gives STRM_FAILED.
    for (std::string text : {std::string("MyIP=NONE"),
                             "MyIP=NONE;ClientPort=" + std::to_string(first) + "-" + std::to_string(first + 1)}) {
        TcpRig rig(text.c_str());
        lines().debug.clear();
        const sockaddr_in server = loopback(port);
        int fd = -1;
        EXPECT_EQ(strm_tcp_open_socket(rig.port, rig.port->parms, STRM_TCP_SOCKET_TCP, &server, rig.log, &fd),
                  STRM_NOT_FOUND)
            << text;
        EXPECT_EQ(fd, -1);
        EXPECT_TRUE(has_line(lines().debug, "8633 connect() " + std::to_string(ECONNREFUSED))) << text;
        // Without a log context nothing is written.
        lines().debug.clear();
        EXPECT_EQ(strm_tcp_open_socket(rig.port, rig.port->parms, STRM_TCP_SOCKET_TCP, &server, nullptr, &fd),
                  STRM_NOT_FOUND);
        EXPECT_TRUE(lines().debug.empty());
    }
}

TEST(TcpSockets, BufferSizesAndTimeoutAreApplied) {
    TcpRig rig("MyIP=NONE;RcvBufSz=65536;SndBufSz=32768;Timeout=9");
    RawPeer peer;
    auto c = rig.connect(peer.port());
    ASSERT_NE(c.conn, nullptr);
    EXPECT_EQ(c.conn->wait_timeout, 9u);
    int got = 0;
    socklen_t len = sizeof got;
    ASSERT_EQ(getsockopt(c.conn->fd, SOL_SOCKET, SO_RCVBUF, &got, &len), 0);
    // Linux doubles the requested size, so 65536 normally reads back as 131072; that is why the
    // check is for at least the requested size.
    EXPECT_GE(got, 65536);
    ASSERT_EQ(getsockopt(c.conn->fd, SOL_SOCKET, SO_SNDBUF, &got, &len), 0);
    EXPECT_GE(got, 32768);
    // The system keeps room for its own records: the values read back
    // differ, and the log says so.
    EXPECT_TRUE(has_line(lines().debug, "6414 65536"));
    EXPECT_TRUE(has_line(lines().debug, "6415 32768"));
    int nodelay = 0;
    ASSERT_EQ(getsockopt(c.conn->fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
}

TEST(TcpService, SocketsWithoutAConnectionOrOwnerStopBeingPolled) {
    TcpRig rig;
    RawPeer peer;
    // A socket in the poll set that no connection registered.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Added straight to the poll set, bypassing the port's table of sockets, so the service pass
    // finds it readable but has no connection for it.
    ASSERT_TRUE(strm_poll_add(rig.port->poll_set, sv[0], STRM_POLL_READ));
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    rig.port->service();
    // The byte is never read, so the socket would be ready again on every pass if its interest
    // were kept.
    EXPECT_EQ(strm_poll_interest(rig.port->poll_set, sv[0]), 0);
    close(sv[0]);
    close(sv[1]);

    // A registered connection without a session: its hang-up is met once.
    const sockaddr_in server = loopback(peer.port());
    int fd = -1;
    ASSERT_EQ(strm_tcp_open_socket(rig.port, rig.port->parms, STRM_TCP_SOCKET_TCP, &server, rig.log, &fd), STRM_DONE);
    // From here on the connection owns the socket: the test deletes the connection and does not
    // close fd itself.
    c_strm_tcp_socket_pconn* conn = c_strm_tcp_socket_pconn::create(fd, rig.port, &server, rig.log);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(conn->register_socket(), STRM_DONE);
    // A second registration is refused and leaves the first one in place, as the lookup below
    // shows.
    EXPECT_EQ(conn->register_socket(), STRM_FAILED);
    EXPECT_EQ(rig.port->sockets->find_socket(fd), conn);
    // The peer has to take the connection first, so that its close reaches this socket as a
    // hang-up.
    ASSERT_TRUE(peer.accept());
    peer.close();
    EXPECT_EQ(conn->poll_receive(), STRM_DONE);  // no owner: nothing read
    rig.port->service();
    EXPECT_EQ(strm_poll_interest(rig.port->poll_set, fd), 0);
    // With no session there is nobody to wake, so the hang-up must not signal the notifier.
    EXPECT_EQ(rig.env_notifier->signals, 0);
    delete conn;
    // Deleting the connection also takes it out of the port's table.
    EXPECT_EQ(rig.port->sockets->count(), 0u);
}

// ---- Memory running out -----------------------------------------------------------------------

// The system allocator with its k-th call failing.
int g_countdown = 0;
// Counts down before the test, so a countdown of 1 fails the very next call. Past zero it goes
// negative and later calls succeed, so exactly one allocation fails per run. The realloc version
// shares the counter, so k counts both kinds together.
void* fail_at_malloc(size_t n) { return --g_countdown == 0 ? nullptr : malloc(n); }
void* fail_at_realloc(void* p, size_t n) { return --g_countdown == 0 ? nullptr : realloc(p, n); }

// Installs the failing allocator for one scope and restores the normal one at its end. It must
// enclose only the calls under test, since every allocation made through the hook meanwhile is
// counted.
struct FailAt {
    explicit FailAt(int k) {
        g_countdown = k;
        // Static, so the structure outlives each scope that installs a pointer to it.
        static const ut_sys_allocator sys{fail_at_malloc, fail_at_realloc};
        ut_alloc_set_system(&sys);
    }
    ~FailAt() { ut_alloc_set_system(nullptr); }
    // Tells whether the k-th call was reached. With k = 5 and only four allocations the counter
    // ends at 1, so nothing failed and the caller's loop can stop.
    bool fired() const { return g_countdown <= 0; }
};

// Making the port and registering a connection, with the 1st, 2nd, 3rd ...
// allocation failing: each run fails with its documented status or
// succeeds, and nothing is left half made (the sanitizer build counts
// leaks).
TEST(TcpMemory, EveryAllocationMayFail) {
    testing_alloc::set_hook_result(0);
    TcpRig rig("MyIP=NONE");
    RawPeer peer;
    bool port_made_clean = false;
    int runs = 0;
    // Goes on until a run needs fewer than k allocations and so completes undisturbed. The limit
    // of 200 keeps the loop finite if that never happens.
    for (int k = 1; k < 200 && !port_made_clean; ++k, ++runs) {
        c_strm_port* port = nullptr;
        uint8_t r;
        {
            FailAt fail(k);
            // Single values: growing a list is a resize, which the runtime
            // treats as fatal when it fails.
            r = strm_tcp_create_port(rig.env_notifier, rig.env, "Host=a;ServerPort=1;Timeout=3;MyIP=NONE", rig.log,
                                     0, &port);
            // Has to be read inside the block, before the checks below run with the normal
            // allocator again.
            port_made_clean = !fail.fired();
        }
        if (r == 0) {
            ASSERT_NE(port, nullptr);
            delete port;
        } else {
            EXPECT_TRUE(r == 255 || r == 3) << k << " " << (int)r;
            EXPECT_EQ(port, nullptr);
        }
    }
    EXPECT_TRUE(port_made_clean);
    // Making the port with n allocations takes n + 1 runs, the last without a failure, so this
    // demands at least five. If the failing allocator were not in use, the first run would already
    // be clean and the count would be 1.
    EXPECT_GT(runs, 5);  // port, message context, table, texts ...
    runs = 0;

    bool registered_clean = false;
    for (int k = 1; k < 200 && !registered_clean; ++k, ++runs) {
        const sockaddr_in server = loopback(peer.port());
        int fd = -1;
        // Every run needs a new socket, because the previous one was closed with its connection.
        // It is opened before the failing allocator is installed, so only creating and registering
        // are put to the test.
        ASSERT_EQ(strm_tcp_open_socket(rig.port, rig.port->parms, STRM_TCP_SOCKET_TCP, &server, rig.log, &fd),
                  STRM_DONE);
        ASSERT_TRUE(peer.accept());
        c_strm_tcp_socket_pconn* conn = nullptr;
        uint8_t r = STRM_FAILED;
        {
            FailAt fail(k);
            conn = c_strm_tcp_socket_pconn::create(fd, rig.port, &server, rig.log);
            if (conn != nullptr) r = conn->register_socket();
            registered_clean = !fail.fired();
        }
        // Ownership of the socket passes only when create succeeds; after a failure the test still
        // has to close it.
        if (conn == nullptr) close(fd);
        else if (r != STRM_DONE) EXPECT_EQ(rig.port->sockets->find_socket(fd), nullptr) << k;
        else EXPECT_EQ(rig.port->sockets->find_socket(fd), conn) << k;
        delete conn;
        // Checked after the delete, for failed and successful runs alike: neither the table nor
        // the poll set may keep a trace of the socket. The closed fd serves only as a lookup key
        // here.
        EXPECT_EQ(rig.port->sockets->count(), 0u) << k;
        EXPECT_EQ(strm_poll_interest(rig.port->poll_set, fd), 0) << k;
        peer.close();
    }
    EXPECT_TRUE(registered_clean);
    EXPECT_GT(runs, 3);  // connection, peer record, key, entry, bucket
}

}  // namespace
