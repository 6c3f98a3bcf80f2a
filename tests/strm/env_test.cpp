// The stream environment: creation with the callback table, links started
// by name and number (TCP/IP for real, shared memory through the seam the
// transport installs), the link summary and its messages, the session
// parameters, the session manager's pass (announcing, incoming connections,
// bounded reaping), memory release, the wait time, and a teardown that
// leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "strm/strm_buffer.h"
#include "strm/strm_packet.h"
#include "strm/strm_pres.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/test_alloc_hook.h"
#include "utils/unix/ut_time.h"

using namespace tcprig;

namespace {

// A connection that does no I/O: polls and sends report done at once and flushes report failure,
// so a session over it changes only through the calls a test makes. `live` counts the objects,
// which shows whether the code that took a connection over also deleted it.
class FakeConn : public c_strm_pconn {
public:
    static int live;
    int polls = 0;
    FakeConn() {
        ++live;
        peer_address = strm_make_peer_address(STRM_LINK_SHARED_MEMORY, nullptr);
    }
    ~FakeConn() override { --live; }
    uint8_t poll_receive() override {
        ++polls;
        return STRM_DONE;
    }
    uint8_t send(c_strm_buffer*) override { return STRM_DONE; }
    uint8_t flush(c_strm_buffer*) override { return STRM_FAILED; }
    // Closing only marks the connection; the object stays counted in `live` until it is deleted.
    // The reaping test relies on this difference.
    void close() override { state |= STRM_PCONN_CLOSED; }
};
int FakeConn::live = 0;

// A port steered by hand: tests set what starting it returns and when it wants to wake, and queue
// connections on `incoming` for the environment's poll to pick up.
class FakePort : public c_strm_port {
public:
    static int live;
    // Counted apart from `live`, so that a test can tell a port that was shut down and then
    // deleted from one that was only deleted.
    static int shutdowns;
    using c_strm_port::c_strm_port;
    FakePort(c_strm_env_notifier* n, c_strm_env* e, uint8_t type) : c_strm_port(n, e), kind(type) { ++live; }
    // Deletes connections that were queued but never handed out. The loop ends only because
    // deleting a connection also takes it off the list.
    ~FakePort() override {
        while (incoming.next != &incoming) delete static_cast<c_strm_pconn*>(incoming.next);
        --live;
    }
    uint8_t kind = STRM_LINK_SHARED_MEMORY;
    uint8_t start_result = STRM_DONE;
    // The largest time stands for no timer, so a port left alone does not become the earliest
    // wake-up.
    int64_t wake_at = INT64_MAX;
    int services = 0;
    c_utils_link incoming;
    uint8_t start(c_strm_buff_frlist*, strm_log_context*) override { return start_result; }
    uint32_t header_offset() override { return 0; }
    int is_local() override { return 1; }
    uint8_t link_type() override { return kind; }
    void shutdown() override { ++shutdowns; }
    // Outgoing connections are always refused, with both outputs cleared; sessions over this port
    // come from `incoming` alone.
    uint8_t connect(const char*, c_strm_pconn** p, const char*, char*, size_t, c_strm_conn_notifier** n, char*,
                    size_t, strm_log_context*) override {
        *p = nullptr;
        *n = nullptr;
        return STRM_NOT_FOUND;
    }
    int64_t next_timeout() override { return wake_at; }
    // Hands out the oldest queued connection and unlinks it first, so the port's destructor no
    // longer deletes it and the caller has to. An empty queue gives null and STRM_NOTHING.
    uint8_t next_indication(c_strm_pconn** p) override {
        if (incoming.next == &incoming) {
            *p = nullptr;
            return STRM_NOTHING;
        }
        *p = static_cast<c_strm_pconn*>(incoming.next);
        (*p)->unlink();
        return STRM_DONE;
    }
    void service() override { ++services; }
};
int FakePort::live = 0;
int FakePort::shutdowns = 0;

// What the shared-memory seam makes.
uint8_t g_shm_reason = 1;
uint8_t g_shm_start = STRM_DONE;
// Offers two separate ways to fail: a non-zero reason yields no port at all, while reason 0 yields
// a port whose own start then returns `g_shm_start`.
c_strm_port* make_shm(c_strm_env_notifier* n, c_strm_env* e, uint8_t* reason) {
    *reason = g_shm_reason;
    if (g_shm_reason != 0) return nullptr;
    auto* p = new FakePort(n, e, STRM_LINK_SHARED_MEMORY);
    p->start_result = g_shm_start;
    return p;
}

// Gives each test a fresh environment with recording callbacks. The environment takes the notifier
// over and deletes it in its teardown, so the fixture does not; the log context is released here,
// after the environment is gone.
struct Env : public ::testing::Test {
    CallbackScope callbacks;
    LogCtx* log = new LogCtx();
    EnvNotifier* notifier = new EnvNotifier();
    c_strm_env* env = nullptr;
    void SetUp() override {
        // The counters are static and outlive a test, so leftovers of a failed one would otherwise
        // spoil the next.
        FakeConn::live = FakePort::live = FakePort::shutdowns = 0;
        const a_strm_callbacks table = test_callbacks();
        ASSERT_EQ(StrmCreateEnv(&env, notifier, 0, &table, 0, nullptr), 0);
        // The notifier has to exist before the environment it points to, so the link back can only
        // be set now.
        notifier->env = env;
    }
    // The factory and its two results are globals and go back to their defaults for the next test.
    // The environment is destroyed before the counts are checked, since it still holds sessions
    // and ports until then.
    void TearDown() override {
        strm_set_shm_port_factory(nullptr);
        g_shm_reason = 1;
        g_shm_start = STRM_DONE;
        // Null when the test has destroyed the environment itself.
        if (env != nullptr) (void)StrmDestroyEnv(env, 1);
        log->release();
        EXPECT_EQ(FakeConn::live, 0);
        EXPECT_EQ(FakePort::live, 0);
    }
    // Adds a session over a new fake connection, bypassing any port. `conn` is optional and gives
    // a borrowed pointer, valid only while the session lives.
    c_strm_sconn* add_fake(FakeConn** conn = nullptr) {
        auto* c = new FakeConn();
        if (conn != nullptr) *conn = c;
        return env->mgr.add_session(c, nullptr, "fake", new ConnNotifier(notifier), log);
    }
};

TEST(EnvLinks, NamesAndNumbers) {
    struct Case {
        const char* name;
        uint8_t number;
    };
    // Case does not matter, but the whole text must match: "TCP " with its trailing blank is
    // unknown, which is 8, just as the empty name is.
    for (const Case& c : {Case{"tcp", 6}, Case{"TCPIP", 6}, Case{"shmem", 2}, Case{"SharedMemory", 2}, Case{"all", 0},
                          Case{"None", 1}, Case{"SPX", 8}, Case{"", 8}, Case{"TCP ", 8}})
        EXPECT_EQ(StrmLinkNumber(c.name), c.number) << c.name;
    EXPECT_EQ(StrmLinkNumber(nullptr), 8);
    EXPECT_STREQ(StrmLinkName(2), "SharedMemory");
    EXPECT_STREQ(StrmLinkName(6), "TCPIP");
    // 0 and 1 are accepted as names above but have no name in the other direction, as they stand
    // for no single link.
    for (uint8_t n : {0, 1, 8, 255}) EXPECT_EQ(StrmLinkName(n), nullptr);
}

TEST(EnvCreate, NeedsTheRequiredCallbacks) {
    CallbackScope callbacks;
    a_strm_callbacks table = test_callbacks();
    table.is_logging = nullptr;
    // A marker that is never dereferenced: finding it unchanged shows that a failed creation
    // leaves the caller's pointer alone.
    c_strm_env* env = reinterpret_cast<c_strm_env*>(0x1);
    EXPECT_EQ(StrmCreateEnv(&env, nullptr, 0, &table, 0, nullptr), 1);
    EXPECT_EQ(env, reinterpret_cast<c_strm_env*>(0x1));
    table = test_callbacks();
    // Unlike `is_logging`, this entry may be null, and so may the notifier.
    table.console_context = nullptr;
    env = nullptr;
    ASSERT_EQ(StrmCreateEnv(&env, nullptr, 0, &table, 0, nullptr), 0);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->pool.default_size, STRM_BUFFER_DEFAULT_SIZE);
    a_strm_callbacks back{};
    StrmGetCallbacks(&back);
    EXPECT_EQ(back.is_logging, table.is_logging);
    EXPECT_EQ(StrmDestroyEnv(env, 0), 0);
}

TEST_F(Env, StartsTheTcpLinkOnce) {
    EXPECT_EQ(StrmStartLink(env, STRM_LINK_TCPIP, "MyIP=NONE", nullptr, log), STRM_LINK_STARTED);
    EXPECT_EQ(lines().log, (std::vector<std::string>{"6389 TCPIP", "6344 TCPIP"}));
    EXPECT_TRUE(StrmHasLink(env, STRM_LINK_TCPIP));
    EXPECT_FALSE(StrmHasLink(env, STRM_LINK_SHARED_MEMORY));
    lines().clear();
    // Starting a running link again counts as success, but logs 7759 instead of the usual pair and
    // adds no second port.
    EXPECT_EQ(StrmStartLink(env, StrmLinkNumber("tcp"), "MyIP=NONE", nullptr, log), STRM_LINK_STARTED);
    EXPECT_EQ(lines().log, (std::vector<std::string>{"7759 TCPIP"}));
    size_t ports = 0;
    // The list is circular with its head as the end mark, so the walk stops on coming back to the
    // head.
    for (c_utils_link* at = env->mgr.ports.ports.next; at != &env->mgr.ports.ports; at = at->next) ++ports;
    EXPECT_EQ(ports, 1u);
}

TEST_F(Env, LinkStartResults) {
    struct Case {
        const char* what;
        uint8_t link;
        const char* text;
        uint8_t result;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"shared memory not available", 2, nullptr, 9, {"6389 SharedMemory", "6345 SharedMemory"}},
        {"unknown", 8, nullptr, 8, {"6389 ", "7760"}},
        {"ALL is no port", 0, nullptr, 8, {"6389 "}},
        {"bad TCP/IP text", 6, "Nonsense=1", 10, {"6389 TCPIP", "6345 TCPIP"}},
        {"bad DoBroadcast", 6, "DoBroadcast=maybe", 10, {"6389 TCPIP", "6345 TCPIP"}},
    };
    for (const Case& c : cases) {
        lines().clear();
        EXPECT_EQ(StrmStartLink(env, c.link, c.text, nullptr, log), c.result) << c.what;
        EXPECT_EQ(lines().log, c.lines) << c.what;
        EXPECT_FALSE(StrmHasLink(env, c.link)) << c.what;
    }
    // The port's own debug lines say why DoBroadcast was refused.
    EXPECT_TRUE(has_line(lines().debug, "8537 DoBroadcast"));
    // A context that does not log hears nothing.
    lines().clear();
    // Switching the context off silences the lines without changing the result.
    log->on = false;
    EXPECT_EQ(StrmStartLink(env, 2, nullptr, nullptr, log), 9);
    EXPECT_TRUE(lines().log.empty());
}

TEST_F(Env, TdsModeKeepsNoTcpPort) {
    a_strm_session_parms parms;
    parms.tds_mode = 1;
    // The mode has to be set before the link is started; it also changes the name in the messages
    // from TCPIP to TDS (TCPIP).
    StrmSetSessionParms(env, &parms);
    EXPECT_EQ(StrmStartLink(env, STRM_LINK_TCPIP, "", nullptr, log), STRM_LINK_FAILED);
    EXPECT_EQ(lines().log, (std::vector<std::string>{"6389 TDS (TCPIP)", "6345 TDS (TCPIP)"}));
    EXPECT_FALSE(StrmHasLink(env, STRM_LINK_TCPIP));
}

TEST_F(Env, SharedMemoryThroughTheTransportsSeam) {
    strm_set_shm_port_factory(make_shm);
    // With a non-zero reason there is no port to start, and the reason alone decides the result.
    g_shm_reason = 3;
    EXPECT_EQ(StrmStartLink(env, 2, nullptr, nullptr, log), STRM_LINK_BAD_PARMS);
    // From here the factory delivers a port, so the result comes from the port's start.
    g_shm_reason = 0;
    g_shm_start = STRM_UNSUPPORTED;
    EXPECT_EQ(StrmStartLink(env, 2, nullptr, nullptr, log), STRM_LINK_NOT_AVAILABLE);
    EXPECT_EQ(FakePort::live, 0);  // shut down and deleted
    // One, not two: the first attempt never had a port to shut down.
    EXPECT_EQ(FakePort::shutdowns, 1);
    g_shm_start = STRM_FAILED;
    EXPECT_EQ(StrmStartLink(env, 2, nullptr, nullptr, log), STRM_LINK_FAILED);
    g_shm_start = STRM_DONE;
    lines().clear();
    EXPECT_EQ(StrmStartLink(env, 2, nullptr, nullptr, log), STRM_LINK_STARTED);
    EXPECT_EQ(lines().log, (std::vector<std::string>{"6389 SharedMemory", "6344 SharedMemory"}));
    EXPECT_TRUE(StrmHasLink(env, 2));
    // Three ports were made by now; the two that did not start are gone and only the started one
    // is kept.
    EXPECT_EQ(FakePort::live, 1);
}

TEST(EnvLinkSummary, FlagsAndTheirMessage) {
    CallbackScope callbacks;
    uint32_t flags = 0, count = 0;
    // Seven results leave a count of 2 and four flags, so the count is not the number of results
    // noted.
    for (uint8_t r : {0, 0, 1, 8, 9, 10, 77}) StrmNoteLinkResult(r, &flags, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(flags, 0x80u | 0x01u | 0x20u | 0x40u);
    struct Case {
        uint32_t flags;
        const char* text;
    };
    // Each case drops the flag that decided the one before, which shows their rank: 0xE1 has 0x01
    // and gives 7901; without it 0x20 gives 5316, then 0x40 gives 9033 with the link's name, then
    // 0x80 gives 6322. No flag at all gives 5108.
    for (const Case& c : {Case{0xE1, "7901"}, Case{0xE0, "5316"}, Case{0xC0, "9033 TCPIP"}, Case{0x80, "6322"},
                          Case{0, "5108"}}) {
        char buffer[256];
        StrmLinkResultMessage(c.flags, buffer, sizeof buffer, STRM_LINK_TCPIP);
        EXPECT_STREQ(buffer, c.text) << c.flags;
    }
    // Room for two characters and the terminator, so "7901" is cut to "79" and still ends
    // properly.
    char tiny[3];
    StrmLinkResultMessage(0x01, tiny, sizeof tiny, STRM_LINK_TCPIP);
    EXPECT_STREQ(tiny, "79");
}

TEST_F(Env, SessionParametersAreCopiedAndDefaulted) {
    EXPECT_FALSE(env->mgr.flags & STRM_MGR_PARMS_SET);
    // Null means the defaults, and still marks the parameters as set.
    StrmSetSessionParms(env, nullptr);
    EXPECT_TRUE(env->mgr.flags & STRM_MGR_PARMS_SET);
    EXPECT_EQ(env->mgr.parms.liveness_timeout, -1);
    EXPECT_EQ(env->mgr.parms.reserved_setting, 255u);
    char dump[] = "/tmp/dumps";
    a_strm_session_parms parms;
    parms.liveness_timeout = 120;
    parms.dump_text = dump;
    StrmSetSessionParms(env, &parms);
    ASSERT_NE(env->mgr.parms.dump_text, nullptr);
    // A different address with the same text proves a copy, so the caller's buffer need not
    // outlive the call.
    EXPECT_NE(env->mgr.parms.dump_text, dump);
    EXPECT_STREQ(env->mgr.parms.dump_text, "/tmp/dumps");
    // New sessions take their liveness timeout from here.
    c_strm_sconn* s = add_fake();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->liveness_timeout, 120);
    // Going back to the defaults also drops the copied text.
    StrmSetSessionParms(env, nullptr);
    EXPECT_EQ(env->mgr.parms.dump_text, nullptr);
}

TEST_F(Env, NewSessionsAreAnnouncedAtTheNextPoll) {
    FakeConn* conn = nullptr;
    c_strm_sconn* s = add_fake(&conn);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->pres_state, nullptr);  // the acceptor attached it
    EXPECT_EQ(env->mgr.active_count, 1u);
    EXPECT_EQ(conn->owner, s);
    auto* n = static_cast<ConnNotifier*>(s->notifier);
    // Adding a session does not yet tell its notifier; the event and the connection's first poll
    // both wait for the environment's next pass.
    EXPECT_FALSE(n->saw(STRM_EVENT_CONNECTED));
    EXPECT_EQ(conn->polls, 0);
    (void)StrmPollEnv(env);
    EXPECT_EQ(conn->polls, 1);
    EXPECT_TRUE(n->saw(STRM_EVENT_CONNECTED));
    EXPECT_EQ(s->take_event(), STRM_EVENT_CONNECTED);
    (void)StrmPollEnv(env);
    EXPECT_EQ(conn->polls, 1);  // announced once
}

TEST_F(Env, IncomingConnectionsBecomeSessions) {
    auto* port = new FakePort(notifier, env, STRM_LINK_SHARED_MEMORY);
    // The environment now owns the port; TearDown's count of live ports depends on that.
    env->mgr.ports.append(port);
    // Linking before the head appends at the tail, so connections are handed out in the order
    // queued. One pass takes both.
    for (int i = 0; i < 2; ++i) (new FakeConn())->linkBefore(&port->incoming);
    (void)StrmPollEnv(env);
    EXPECT_EQ(env->mgr.active_count, 2u);
    EXPECT_EQ(port->services, 1);
    // No notifier: the connection goes; a refusing acceptor: the session goes.
    notifier->fail_notifiers = true;
    (new FakeConn())->linkBefore(&port->incoming);
    (void)StrmPollEnv(env);
    EXPECT_EQ(env->mgr.active_count, 2u);
    // Still two: the connection without a notifier was deleted, not just closed.
    EXPECT_EQ(FakeConn::live, 2);
    notifier->fail_notifiers = false;
    env->acceptor.stop_accepting();
    const int notifiers = ConnNotifier::live;
    (new FakeConn())->linkBefore(&port->incoming);
    (void)StrmPollEnv(env);
    EXPECT_EQ(env->mgr.active_count, 2u);
    EXPECT_EQ(FakeConn::live, 2);
    // By the time the acceptor refuses, a notifier has been made for the session, and it has to go
    // along with it.
    EXPECT_EQ(ConnNotifier::live, notifiers);
}

TEST_F(Env, ReapingDeletesAtMostAHundredClosedSessionsAPass) {
    for (int i = 0; i < 150; ++i) {
        c_strm_sconn* s = add_fake();
        ASSERT_NE(s, nullptr);
        s->close(0);
        // Retiring moves a session out of the active ones at once; deleting it is left to a later
        // pass.
        env->mgr.retire(s);
    }
    // One that is retired but not yet closed stays.
    c_strm_sconn* open = add_fake();
    env->mgr.retire(open);
    EXPECT_EQ(env->mgr.active_count, 0u);
    // 150 closed and one open. The first pass deletes 100 and leaves 51, the second deletes the
    // other 50, and the open one stays until it is closed.
    EXPECT_EQ(FakeConn::live, 151);
    (void)StrmPollEnv(env);
    EXPECT_EQ(FakeConn::live, 51);
    (void)StrmPollEnv(env);
    EXPECT_EQ(FakeConn::live, 1);
    open->close(0);
    (void)StrmPollEnv(env);
    EXPECT_EQ(FakeConn::live, 0);
}

TEST_F(Env, ReleaseMemoryGivesSparesBack) {
    c_strm_sconn* s = add_fake();
    // All thirty are held at once before the first goes back; taking and releasing in turn could
    // reuse one buffer and leave hardly a spare.
    std::vector<c_strm_buffer*> taken;
    for (int i = 0; i < 30; ++i) taken.push_back(s->get_buffer());
    for (c_strm_buffer* b : taken) s->release(b);
    c_strm_sconn* gone = add_fake();
    gone->close(0);
    env->mgr.retire(gone);
    EXPECT_NE(StrmReleaseMemory(env), 0);
    EXPECT_EQ(s->frlist->private_list.count, 0);
    EXPECT_EQ(FakeConn::live, 1);  // the closed session went
    EXPECT_EQ(StrmReleaseMemory(nullptr), 0);
}

TEST_F(Env, WaitTimeIsTheEarliestTimer) {
    uint64_t ms = 12345;
    EXPECT_EQ(StrmGetWaitTime(env, &ms), 0);
    uint64_t now = 0;
    ut_clock_ms(&now);
    // A timeout of 30 asks for a wake-up about 10000 ms ahead. The wait is measured after `now`
    // was read, so it may be a little shorter, and the lower bound allows a slow run one second.
    env->mgr.register_liveness(30, now);
    ASSERT_EQ(StrmGetWaitTime(env, &ms), 1);
    EXPECT_LE(ms, 10000u);
    EXPECT_GT(ms, 9000u);
    auto* port = new FakePort(notifier, env, STRM_LINK_SHARED_MEMORY);
    port->wake_at = (int64_t)now + 500;
    env->mgr.ports.append(port);
    ASSERT_EQ(StrmGetWaitTime(env, &ms), 1);
    EXPECT_LE(ms, 500u);
    // A timer already past gives a wait of 0; the result is unsigned, so a plain difference of -5
    // would turn into a huge wait.
    port->wake_at = (int64_t)now - 5;
    ASSERT_EQ(StrmGetWaitTime(env, &ms), 1);
    EXPECT_EQ(ms, 0u);
}

// Counts deletions, to show that teardown drops the last reference to each stored object.
class CountedTls : public c_utils_refobj {
public:
    static int deleted;
    ~CountedTls() override { ++deleted; }
};
int CountedTls::deleted = 0;
std::vector<int> g_released_kinds;

TEST_F(Env, TeardownLeavesNothingBehind) {
    auto* port = new FakePort(notifier, env, STRM_LINK_SHARED_MEMORY);
    env->mgr.ports.append(port);
    for (int i = 0; i < 3; ++i) ASSERT_NE(add_fake(), nullptr);
    c_strm_sconn* retired = add_fake();
    // Teardown must delete this one too, although an ordinary pass would leave it because it is
    // not closed.
    env->mgr.retire(retired);  // retired without being closed
    CountedTls::deleted = 0;
    g_released_kinds.clear();
    // The recorder is a global vector because a lambda passed as a plain function pointer cannot
    // capture a local one.
    strm_set_crypto_release([](int kind) { g_released_kinds.push_back(kind); });
    // Slots 0 and 2 are filled and the one between stays empty, so teardown has to cope with a
    // gap.
    env->tls_sessions[0] = new CountedTls();
    env->tls_sessions[2] = new CountedTls();
    const int notifiers = EnvNotifier::live;
    EXPECT_EQ(StrmDestroyEnv(env, 1), 0);
    // Keeps TearDown from destroying the environment a second time.
    env = nullptr;
    strm_set_crypto_release(nullptr);
    EXPECT_EQ(FakeConn::live, 0);
    EXPECT_EQ(FakePort::live, 0);
    EXPECT_EQ(FakePort::shutdowns, 1);
    EXPECT_EQ(ConnNotifier::live, 0);
    EXPECT_EQ(EnvNotifier::live, notifiers - 1);
    EXPECT_EQ(CountedTls::deleted, 2);
    EXPECT_EQ(g_released_kinds, (std::vector<int>{2, 4}));
}

TEST(EnvMessages, TheFirstEnvironmentsMessageObjectIsTheLayers) {
    CallbackScope callbacks;
    const a_strm_callbacks table = test_callbacks();
    // Made-up addresses, good only for comparing: nothing called here may look inside the objects.
    auto* first = reinterpret_cast<UTMsgCatalog*>(0x10);
    auto* second = reinterpret_cast<UTMsgCatalog*>(0x20);
    strm_set_messages(nullptr);
    c_strm_env* a = nullptr;
    c_strm_env* b = nullptr;
    ASSERT_EQ(StrmCreateEnv(&a, nullptr, 0, &table, 0, first), 0);
    ASSERT_EQ(StrmCreateEnv(&b, nullptr, 0, &table, 0, second), 0);
    // The second environment's object does not replace the first, and destroying the second leaves
    // it in place; only the end of the first clears it.
    EXPECT_EQ(strm_messages(), first);
    (void)StrmDestroyEnv(b, 0);
    EXPECT_EQ(strm_messages(), first);
    (void)StrmDestroyEnv(a, 0);
    EXPECT_EQ(strm_messages(), nullptr);
}

TEST(EnvLogging, ConsoleAndDebugLinesAreBounded) {
    CallbackScope callbacks;
    const std::string long_text(600, 'y');
    StrmConsolePrintf("%s-%d", long_text.c_str(), 7);
    ASSERT_EQ(lines().console.size(), 1u);
    // The limit applies to the finished line, so of the 602 characters formatted, 254 remain and
    // the "-7" is lost.
    EXPECT_EQ(lines().console[0], std::string(254, 'y'));
    EnvNotifier notifier;
    a_strm_msg_context context;
    context.notifier = &notifier;
    LogCtx* log = new LogCtx();
    ctx_log_message(&context, log, 6945, long_text.c_str());
    ASSERT_EQ(lines().debug.size(), 1u);
    EXPECT_EQ(lines().debug[0].size(), 255u);
    // The conditional forms ask the context first, so the count of debug lines stays at one.
    log->on = false;
    ctx_log_message_if(&context, log, 6945);
    ctx_log_text_if(&context, log, "quiet");
    EXPECT_EQ(lines().debug.size(), 1u);
    a_strm_msg_context nobody;
    ctx_log_text(&nobody, log, "nowhere");  // no notifier: nothing, no crash
    log->release();
    // The text must come from the heap, because setting another replaces the owned string; the
    // final null leaves nothing to free.
    char* owned = StrmStrdup("first");
    EXPECT_TRUE(StrmSetErrorContext(&owned, "second"));
    EXPECT_STREQ(owned, "second");
    EXPECT_TRUE(StrmSetErrorContext(&owned, nullptr));
    EXPECT_EQ(owned, nullptr);
}

TEST_F(Env, ExhaustedBuffersAreToldOnTheConsole) {
    testing_alloc::set_hook_result(0);
    c_strm_buffer* b = nullptr;
    {
        // Allocation fails only inside this block, so the checks after it, which allocate
        // themselves, run normally.
        testing_alloc::FailingAllocator failing(1 << 20);
        b = env->pool.default_list->get_buffer(STRM_BUFFER_PRIVATE);
    }
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(has_line(lines().console, "10288"));
}

}  // namespace
