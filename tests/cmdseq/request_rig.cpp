// The request-layer test equipment; see request_rig.h.
#include "tests/cmdseq/request_rig.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_notifier.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "strm/strm_client_name.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/support/test_util.h"

namespace csrig {

namespace {

// Builds one client connection over a socket pair with a scripted server at the other end, and
// also supplies a clean client fixture and a connect run that fails one allocation per forked
// child. Tests queue bytes with reply or reply_bytes before a request, or install on_wait so the
// peer acts while the client waits; request then reads back what the client wrote. The debug hook
// ignores its context argument, so its lines reach a rig through this one pointer, which the
// constructor sets and the destructor clears. Two rigs alive together would therefore share the
// newer one's log.
std::vector<std::string>* g_log = nullptr;

void collect(void*, const char* text) {
    if (g_log != nullptr && text != nullptr) g_log->emplace_back(text);
}

// Lowest byte first whatever the host's order: le(0x0102, 4) gives 02 01 00 00. n must not exceed
// 8, since shifting a 64-bit value by 64 or more is undefined.
Bytes le(uint64_t value, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return b;
}

}  // namespace

// Gives 19 data bytes: 4 of code, then three states of 5 characters without terminators. Each
// string must hold at least five characters, because five are copied unchecked. A code of -100
// goes out as 9C FF FF FF.
Item rec(int32_t code, const char* s1, const char* s2, const char* s3) {
    Bytes data = le(static_cast<uint32_t>(code), 4);
    for (const char* s : {s1, s2, s3}) data.insert(data.end(), s, s + 5);
    return wire::item('A', data);
}

// Five data bytes, the slot number last; the 64-bit form below has nine.
Item c_value(uint32_t value, uint8_t slot) {
    Bytes data = le(value, 4);
    data.push_back(slot);
    return wire::item('C', data);
}

Item d_value(uint64_t value, uint8_t slot) {
    Bytes data = le(value, 8);
    data.push_back(slot);
    return wire::item('D', data);
}

CleanEnv::CleanEnv() {
    const std::pair<const char*, const char*> settings[] = {
        {"QNDIR", nullptr},        {"QERNA9", nullptr},   {"QERNA", nullptr},
        {"PALVEX", nullptr},       {"LD_LIBRARY_PATH", nullptr},
        {"QNCHARSET", "utf8"},     {"QNLANG", "en"},      {"HOME", dir.path().c_str()},
        {"QNTMP", dir.path().c_str()}, {"ODBCINI", nullptr}, {"ODBC_INI", nullptr},
        {"SQLCONNECT", nullptr},
    };
    // dir is declared before vars_, so it exists when its path is taken above, and the variables
    // are let go before it is destroyed.
    for (const auto& [name, value] : settings) vars_.push_back(std::make_unique<testing_util::ScopedEnv>(name, value));
}

void ClientEnvTest::SetUp() {
    // Saved before the client starts, because the start installs handlers of its own for these
    // signals.
    sigaction(SIGALRM, nullptr, &saved_alarm);
    sigaction(SIGIO, nullptr, &saved_io);
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(clean.dir.path().c_str()), 0);
    ASSERT_EQ(i_cs_ClientStart(&client, CS_API_ESQL, &sqlca), CS_CLIENT_OK);
}

void ClientEnvTest::TearDown() {
    EXPECT_EQ(i_cs_ClientStop(&client), CS_CLIENT_OK);
    sigaction(SIGALRM, &saved_alarm, nullptr);
    sigaction(SIGIO, &saved_io, nullptr);
    // The process leaves the temporary directory before the fixture's member that owns it is
    // destroyed.
    EXPECT_EQ(chdir(old_cwd), 0);
}

a_cmdseq_conn* ClientEnvTest::dba_connection(uint16_t port, const std::string& name) {
    const std::string text = "UID=DBA;PWD=sql;ENG=" + name + ";" + links(port);
    a_cmdseq_conn* conn = nullptr;
    EXPECT_EQ(i_cs_ClientConnect(&client, text.c_str(), &conn), CS_REQ_OK) << status.code;
    return conn;
}

std::vector<std::string> ClientEnvTest::parms() const {
    std::vector<std::string> out;
    for (auto* p = status.parms; p != nullptr; p = p->next) out.emplace_back(p->text());
    return out;
}

namespace {

// Weak, so that in a build without LeakSanitizer the address is null and the check at the child's
// end is skipped.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

// A fatal exit (exhausted memory) ends the child at once: no leak check of
// the test's state, no unload of the libraries. The semaphore its
// environment holds goes back first, or its set would outlive the child.
c_cmdseq_env_notifier* g_parents_notifier = nullptr;
void end_at_fatal_exit() {
    c_cmdseq_env_notifier* held = i_cs_CurrentEnvNotifier();
    // After the fork the current notifier is still the parent's until the child's environment sets
    // its own. Closing that one would take away a semaphore the parent is using, hence the
    // comparison.
    if (held != nullptr && held != g_parents_notifier && held->sem.set_id > 0) sysv_close_semaphore(&held->sem);
    // Ends the process from inside the exit handler with status 1, the value the parent accepts as
    // a fatal exit.
    _exit(1);
}

// Reports through its exit status alone. Each path leaves by _exit, so the child never returns
// into the parent's test run.
[[noreturn]] void connect_child(const std::string& text, bool streams, int at) {
    g_parents_notifier = i_cs_CurrentEnvNotifier();
    atexit(end_at_fatal_exit);
    if (streams) i_cs_StreamsInit();
    a_cmdseq_env env;
    if (i_cs_EnvInit(&env) != CS_ENV_OK) _exit(30);
    env.api_kind = CS_API_ESQL;
    a_cmdseq_status status;
    i_cs_StatusInit(&env, &status, nullptr);
    int result;
    bool reached;
    int code = 0;
    {
        // The failing allocation may fall in the connect, the ping or the disconnect. The scope
        // closes before the status block, environment and stream layer are torn down, so reached
        // has to be read inside it.
        cmdseq_test::FailAt fail(at);
        a_cmdseq_conn* conn = nullptr;
        a_cmdseq_connect_req request;
        request.connection_string = text.c_str();
        request.env = &env;
        request.auto_start = streams ? 0 : 1;
        request.database_start = 1;
        result = i_cs_ConnectRetry(&conn, &status, &request);
        if (conn != nullptr) {
            // This second reference keeps the object alive across the disconnect so that its count
            // can be read: 2 now, 1 once the disconnect has given back the caller's.
            conn->add_ref();
            if (conn->count != 2) code = CHILD_COUNT_WRONG;
            (void)i_cs_Ping(conn, &status);
            (void)i_cs_Disconnect(conn, &status);
            if (conn->count != 1) code = CHILD_COUNT_WRONG;
            conn->release();
        }
        reached = fail.reached();
    }
    i_cs_StatusFreeParms(&status);
    (void)i_cs_EnvFini(&env);
    if (streams) i_cs_StreamsFini();
    StrmFreeClientName();
    // A wrong count is kept. Otherwise an allocation number that was never reached outranks
    // success, because it is what ends the parent's loop. Other statuses become 10 + result, which
    // stays clear of the CHILD_ codes only while result is below 10.
    if (code == 0) code = !reached ? CHILD_NOT_REACHED : result == CS_REQ_OK ? CHILD_CONNECTED : 10 + result;
    // Runs after all the teardown, so that what is still held counts as leaked, and it overrides
    // any earlier code.
    if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) code = CHILD_LEAKED;
    _exit(code);
}

}  // namespace

void each_failed_allocation_of_a_connect(const std::string& text, bool streams, std::vector<int>* results) {
    int at = 1;
    testing_util::prepare_forked_leak_checks();
    // Every allocation in the soak; every third in an ordinary run.
    const int stride = testing_util::loop_count(3, 1);
    for (; at < 5000; at += stride) {
        // Fork copies unflushed stdio buffers, and a child that flushed its copy would print the
        // parent's output again.
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) connect_child(text, streams, at);
        int child = 0;
        ASSERT_EQ(waitpid(pid, &child, 0), pid);
        ASSERT_TRUE(WIFEXITED(child)) << "allocation " << at << " ended by signal " << WTERMSIG(child);
        const int code = WEXITSTATUS(child);
        ASSERT_NE(code, CHILD_LEAKED) << "allocation " << at;
        ASSERT_NE(code, CHILD_COUNT_WRONG) << "allocation " << at;
        if (code == CHILD_NOT_REACHED) break;
        ASSERT_TRUE(code == 1 || code == CHILD_CONNECTED || code == 10 + CS_REQ_NO_MEMORY ||
                    code == 10 + CS_REQ_ERROR || code == 10 + CS_REQ_CLIENT_ERROR || code == 10 + CS_REQ_LOST)
            << "allocation " << at << " gave " << code;
        results->push_back(code);
    }
    // Below 5000 only when the loop ended by the break, that is, when some child ran through
    // without meeting its failing allocation. The next check guards against a run that ended after
    // a handful of children.
    EXPECT_LT(at, 5000);
    EXPECT_GT(results->size(), 20u);
}

Rig::Rig() {
    if (i_cs_EnvInit(&env) != CS_ENV_OK) throw std::runtime_error("client environment");
    env.api_kind = CS_API_ESQL;
    g_log = &log;
    i_cs_SetDebugMessageHook(&env, collect);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    pconn = new strm_double::PairConn(sv[0]);
    peer = std::make_unique<wire::Session>(wire::Fd(sv[1]));
    notifier = new strm_double::Notifier();
    notifier->conn = pconn;
    notifier->wait_ms = 1000;
    mgr.acceptor = &acceptor;
    session = new c_strm_sconn(&mgr, pconn, &port, &pool, "srv", notifier, nullptr);
    // The session was built directly, so it is put on the manager's active list and counted by
    // hand; the destructor ends it through mgr.teardown.
    session->linkBefore(&mgr.active);
    ++mgr.active_count;
    pconn->set_owner(session);
    if (!SQLPresAttachState(session)) throw std::runtime_error("pres state");

    conn = i_cs_NewConnection(session, &env, 0);
    if (conn == nullptr) throw std::runtime_error("connection");
    conn->attrib = i_cs_NewEmptyConnAttrib();
    conn->attrib->env = &env;
    conn->add_ref();  // the test's own
    i_cs_StatusInit(&env, &status, nullptr);
}

Rig::~Rig() {
    i_cs_StatusFreeParms(&status);
    // The connection's own reference, when no loss took it, then the test's.
    if (conn->flags & CS_CONN_CONNECTED) i_cs_ReleaseCursors(conn);
    conn->release();
    mgr.teardown();
    // Cleared before the environment ends, so messages from that last step are dropped instead of
    // reaching the log.
    g_log = nullptr;
    (void)i_cs_EnvFini(&env);
}

void Rig::reply(const std::vector<Item>& items) {
    if (!peer->send_message(items)) throw std::runtime_error("peer send");
}

void Rig::reply_bytes(const Bytes& items) {
    if (!peer->send_items(items)) throw std::runtime_error("peer send");
}

std::vector<Item> Rig::request(int timeout_ms) {
    std::vector<Item> items;
    // A failed read may leave some items behind; clearing them lets callers treat an empty result
    // as no request.
    if (peer->read_message(&items, timeout_ms) != wire::Read::ok) items.clear();
    return items;
}

// The wait time is copied here, so a later change of notifier->wait_ms has no effect on an
// installed action. An empty action goes straight to the poll, and an action that returns false
// ends the wait without one.
void Rig::on_wait(std::function<bool()> action) {
    strm_double::PairConn* c = pconn;
    const int ms = notifier->wait_ms;
    notifier->on_wait = [c, ms, action]() {
        if (action && !action()) return false;
        pollfd p{c->fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        c->poll_receive();
        return true;
    };
}

bool Rig::peer_closed(int timeout_ms) { return wire::wait_closed(peer->fd(), timeout_ms); }

bool Rig::logged(const std::string& part) const {
    for (const auto& line : log)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

void send_then_close(Rig& r, Bytes bytes) {
    // The count is shared because std::function may copy the lambda, and each copy must see the
    // same step.
    auto step = std::make_shared<int>(0);
    const int fd = r.peer->fd();
    // The first wait sends the bytes and later ones shut down the sending side, so the client
    // reads all the data before it meets the end of the stream. The peer can still receive.
    r.on_wait([step, fd, bytes]() {
        if ((*step)++ == 0) return wire::send_all(fd, bytes);
        ::shutdown(fd, SHUT_WR);
        return true;
    });
}

}  // namespace csrig
