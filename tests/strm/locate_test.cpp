// Server location over the CommLinks links and the server address cache
// ".zrvsrv.ini", through StrmOpenSession against real stand-in servers: the
// cache file inspected after every run (written after a search, left alone
// when its address worked, rewritten when the server moved, the server
// forgotten after a failed attempt, untouched with IgnoreCache), the order
// in which links are tried (shared memory first, through a stand-in port),
// and the link starts of a server listing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "strm/strm_locate.h"
#include "strm/strm_sconn.h"
#include "tests/strm/session_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/strm_double.h"
#include "utils/ut_serverlist.h"

using namespace tcprig;
using namespace sessrig;

namespace {

std::string at(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A broadcast search that finds the server on its port; `where` is where the
// broadcast goes (a port where nobody answers makes it fail).
std::string broadcast_links(uint16_t where) {
    return tcp_links("MyIP=127.0.0.1;Broadcast=127.255.255.255;LDAP=OFF;Timeout=1;ServerPort=" +
                     std::to_string(where));
}

void close(Opened& o) {
    if (o.session != nullptr) (void)StrmAbortSession(o.session);
    o.session = nullptr;
}

TEST(ServerCache, SearchResultIsRemembered) {
    CacheHome home;
    wire::StandInServer server({"-n", "remember"});
    ASSERT_TRUE(server.started());
    TcpRig rig;
    EXPECT_FALSE(home.exists());
    Opened o = open_session(rig, "remember", broadcast_links(server.port()));
    ASSERT_EQ(o.result, STRM_OPEN_OK) << o.message;
    close(o);
    EXPECT_EQ(home.link("remember"), "TCPIP");
    EXPECT_EQ(home.address("remember"), at(server.port()));
    EXPECT_TRUE(has_line(lines().log, "9550 .zrvsrv.ini " + at(server.port())));

    // The next open tries the remembered address first, it works, and the
    // file stays as it was.
    const std::string before = home.text();
    lines().clear();
    o = open_session(rig, "remember", broadcast_links(wire::free_port()));
    ASSERT_EQ(o.result, STRM_OPEN_OK) << o.message;
    close(o);
    EXPECT_TRUE(has_line(lines().log, "9524 TCPIP " + at(server.port()) + " .zrvsrv.ini"));
    EXPECT_TRUE(has_line(lines().log, "9526 TCPIP " + at(server.port())));
    EXPECT_FALSE(has_line(lines().log, "9550"));
    EXPECT_EQ(home.text(), before);
}

TEST(ServerCache, MovedServerIsRewrittenAndAGoneOneForgotten) {
    CacheHome home;
    wire::StandInServer server({"-n", "mover"});
    ASSERT_TRUE(server.started());
    const uint16_t stale = wire::free_port();
    home.write("[mover]\nLink=TCPIP\nAddress=" + at(stale) + "\n\n[other]\nLink=TCPIP\nAddress=10.0.0.1:5\n\n");
    TcpRig rig;
    Opened o = open_session(rig, "mover", broadcast_links(server.port()));
    ASSERT_EQ(o.result, STRM_OPEN_OK) << o.message;
    close(o);
    EXPECT_EQ(home.address("mover"), at(server.port()));
    EXPECT_EQ(home.address("other"), "10.0.0.1:5");

    // The server is gone: the attempt over the cached link forgets it.
    server.stop();
    lines().clear();
    o = open_session(rig, "mover", broadcast_links(wire::free_port()));
    EXPECT_NE(o.result, STRM_OPEN_OK);
    EXPECT_FALSE(home.has("mover"));
    EXPECT_TRUE(home.has("other"));
    EXPECT_TRUE(has_line(lines().log, "9549 .zrvsrv.ini"));
}

TEST(ServerCache, IgnoreCacheNeitherReadsNorWrites) {
    CacheHome home;
    wire::StandInServer server({"-n", "ignored"});
    ASSERT_TRUE(server.started());
    const std::string text = "[ignored]\nLink=TCPIP\nAddress=" + at(wire::free_port()) + "\n\n";
    home.write(text);
    TcpRig rig;
    Opened o = open_session(rig, "ignored", broadcast_links(server.port()), 0);
    ASSERT_EQ(o.result, STRM_OPEN_OK) << o.message;
    close(o);
    EXPECT_TRUE(has_line(lines().log, "9525 TCPIP .zrvsrv.ini"));
    EXPECT_EQ(home.text(), text);
}

TEST(ServerCache, AddressesAreCutAndUnknownLinksIgnored) {
    CacheHome home;
    TcpRig rig;
    a_strm_port_set* set = &rig.env->mgr.ports;
    const std::string longer(50, '7');
    cache_store(set, "cut", longer.c_str(), STRM_LINK_TCPIP);
    EXPECT_EQ(home.address("cut"), longer.substr(0, 40));
    char address[41];
    EXPECT_EQ(cache_lookup(set, "cut", address), STRM_LINK_TCPIP);
    EXPECT_EQ(std::string(address), longer.substr(0, 40));

    home.write("[odd]\nLink=SPX\nAddress=1.2.3.4:5\n\n[bare]\nLink=TCPIP\n\n");
    EXPECT_EQ(cache_lookup(set, "odd", address), STRM_LINK_UNKNOWN);
    EXPECT_EQ(cache_lookup(set, "bare", address), STRM_LINK_TCPIP);
    EXPECT_STREQ(address, "");
    EXPECT_EQ(cache_lookup(set, "absent", address), STRM_LINK_UNKNOWN);
    EXPECT_EQ(cache_lookup(set, nullptr, address), STRM_LINK_UNKNOWN);
    cache_store(set, "odd", "", STRM_LINK_TCPIP);
    EXPECT_FALSE(home.has("odd"));
    cache_store(set, nullptr, "1.2.3.4:5", STRM_LINK_TCPIP);
    EXPECT_TRUE(home.has("bare"));
}

// ---- The order of the links --------------------------------------------------------------

// A shared-memory port that finds nothing and records that it was asked.
std::vector<std::string> g_asked;

class ShmSpy : public strm_double::NullPort {
public:
    ShmSpy(c_strm_env_notifier* n, c_strm_env* e) : NullPort(n, e) { type = STRM_LINK_SHARED_MEMORY; }
    uint8_t connect(const char* name, c_strm_pconn** p, const char*, char* address, size_t, c_strm_conn_notifier** n,
                    char*, size_t, strm_log_context*) override {
        g_asked.push_back(std::string("shmem ") + (name != nullptr ? name : "(default)") + " " + address);
        *p = nullptr;
        *n = nullptr;
        return STRM_NOT_FOUND;
    }
};

c_strm_port* make_spy(c_strm_env_notifier* notifier, c_strm_env* env, uint8_t*) { return new ShmSpy(notifier, env); }

struct ShmScope {
    ShmScope() {
        g_asked.clear();
        strm_set_shm_port_factory(make_spy);
    }
    ~ShmScope() { strm_set_shm_port_factory(nullptr); }
};

size_t line_index(const std::vector<std::string>& list, const std::string& prefix) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].compare(0, prefix.size(), prefix) == 0) return i;
    return SIZE_MAX;
}

TEST(LinkOrder, SharedMemoryIsTriedFirst) {
    CacheHome home;
    ShmScope shm;
    wire::StandInServer server({"-n", "ordered"});
    ASSERT_TRUE(server.started());
    TcpRig rig("MyIP=NONE;LDAP=OFF;Timeout=1");
    const std::string tcp = host_links(server.port());
    for (const std::string& links : {tcp + ",shmem", "none," + tcp + ",none,sharedmemory"}) {
        g_asked.clear();
        lines().clear();
        Opened o = open_session(rig, "ordered", links);
        ASSERT_EQ(o.result, STRM_OPEN_OK) << links << ": " << o.message;
        close(o);
        EXPECT_EQ(g_asked, std::vector<std::string>{"shmem ordered "}) << links;
        const size_t shm_at = line_index(lines().log, "9525 SharedMemory");
        const size_t tcp_at = line_index(lines().log, "9526 TCPIP");
        EXPECT_LT(shm_at, tcp_at) << links;
    }
    // ALL: shared memory in the first pass, every other started port in the
    // second; the TCP/IP port was started already with its own options.
    g_asked.clear();
    Opened o = open_session(rig, "ordered", "ALL");
    EXPECT_EQ(g_asked.size(), 1u);
    close(o);
    // Without a server name only shared memory may be asked.
    g_asked.clear();
    o = open_session(rig, nullptr, "shmem");
    EXPECT_EQ(o.result, STRM_OPEN_FAILED);
    EXPECT_EQ(g_asked, std::vector<std::string>{"shmem (default) "});
}

// A pass over shared memory that finds nothing, without an address of its
// own to offer, must not make the cache forget where TCP/IP found the
// server; the cached address then works without a search.
TEST(LinkOrder, AFailedSharedMemoryPassKeepsTheCache) {
    CacheHome home;
    ShmScope shm;
    wire::StandInServer server({"-n", "kept"});
    ASSERT_TRUE(server.started());
    home.write("[kept]\nLink=TCPIP\nAddress=" + at(server.port()) + "\n\n");
    const std::string before = home.text();
    TcpRig rig;
    for (int round = 0; round < 2; ++round) {
        g_asked.clear();
        lines().clear();
        Opened o = open_session(rig, "kept", "shmem," + broadcast_links(wire::free_port()));
        ASSERT_EQ(o.result, STRM_OPEN_OK) << round << ": " << o.message;
        close(o);
        EXPECT_EQ(g_asked.size(), 1u);
        EXPECT_TRUE(has_line(lines().log, "9524 TCPIP " + at(server.port()))) << round;
        EXPECT_EQ(home.text(), before) << round;
    }
}

// ---- Starting links for a listing ----------------------------------------------------------

TEST(ServerListing, LinksStartedForAListing) {
    CacheHome home;
    wire::StandInServer server({"-n", "listme"});
    ASSERT_TRUE(server.started());
    TcpRig rig;
    // The rig's environment has its TCP/IP port already: a fresh one,
    // destroyed on every path.
    c_strm_env* env = nullptr;
    const auto destroy = [](c_strm_env* e) { (void)StrmDestroyEnv(e, 1); };
    std::unique_ptr<c_strm_env, decltype(destroy)> env_guard(nullptr, destroy);
    EnvNotifier* notifier = new EnvNotifier();
    const a_strm_callbacks table = test_callbacks();
    ASSERT_EQ(StrmCreateEnv(&env, notifier, 0, &table, 0, nullptr), 0);
    env_guard.reset(env);
    EXPECT_EQ(StrmProbeTcpServer(env, "listme", "127.0.0.1", server.port()), 0);

    struct Case {
        const char* links;
        int result;
        uint32_t count;
        const char* message;
    };
    const Case cases[] = {
        {"bogus", 0, 0, "6322"},
        {"tcpip{broken", 0, 0, "6322"},
        {"none,tcpip", 1, 0, ""},
        {"shmem", 0, 0, "5316"},
    };
    for (const Case& c : cases) {
        uint32_t count = 99;
        char message[256] = "";
        EXPECT_EQ(StrmLocateServers(c.links, env, nullptr, &count, message, sizeof message, rig.log), c.result)
            << c.links;
        EXPECT_EQ(count, c.count) << c.links;
        EXPECT_STREQ(message, c.message) << c.links;
    }
    EXPECT_FALSE(StrmHasLink(env, STRM_LINK_TCPIP));
    uint32_t count = 0;
    const std::string links = "tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;LDAP=OFF;Timeout=1;ServerPort=" +
                              std::to_string(server.port()) + "}";
    EXPECT_EQ(StrmLocateServers(links.c_str(), env, nullptr, &count, nullptr, 0, rig.log), 1);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(StrmHasLink(env, STRM_LINK_TCPIP));
    // Started already: nothing more to count; ALL starts TCP/IP (running).
    EXPECT_EQ(StrmLocateServers(links.c_str(), env, nullptr, &count, nullptr, 0, rig.log), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(StrmLocateServers("ALL", env, nullptr, &count, nullptr, 0, rig.log), 1);
    EXPECT_EQ(count, 1u);

    {
        // The broadcast also goes to the default port, where a server of
        // someone else's may answer: ours is there, by name and port.
        ServerList found;
        ASSERT_TRUE(found.made);
        EXPECT_EQ(StrmFindServers(env, &found.list, rig.log, 1), 1);
        EXPECT_GE(found.find("listme", server.port()), 0) << found.list.count;
    }
    EXPECT_EQ(StrmProbeTcpServer(env, "listme", "127.0.0.1", server.port()), 1);
    EXPECT_EQ(StrmProbeTcpServer(env, "else", "127.0.0.1", server.port()), 0);

    // A sixth session-parameter word keeps ALL from starting links.
    a_strm_session_parms parms;
    parms.no_all_links = 1;
    StrmSetSessionParms(env, &parms);
    EXPECT_EQ(start_all_links(env, nullptr, &count, nullptr, 0, rig.log), 1);
    EXPECT_EQ(count, 0u);
}

}  // namespace
