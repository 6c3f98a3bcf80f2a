// The request-layer test equipment; see request_rig.h.
#include "tests/cmdseq/request_rig.h"

#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>
#include <unistd.h>

#include "strm/strm_pres.h"
#include "strm/strm_client_name.h"

namespace csrig {

namespace {

std::vector<std::string>* g_log = nullptr;

void collect(void*, const char* text) {
    if (g_log != nullptr && text != nullptr) g_log->emplace_back(text);
}

Bytes le(uint64_t value, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return b;
}

}  // namespace

Item rec(int32_t code, const char* s1, const char* s2, const char* s3) {
    Bytes data = le(static_cast<uint32_t>(code), 4);
    for (const char* s : {s1, s2, s3}) data.insert(data.end(), s, s + 5);
    return wire::item('A', data);
}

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
    for (const auto& [name, value] : settings) vars_.push_back(std::make_unique<testing_util::ScopedEnv>(name, value));
}

void ClientEnvTest::SetUp() {
    sigaction(SIGALRM, nullptr, &saved_alarm);
    sigaction(SIGIO, nullptr, &saved_io);
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(clean.dir.path().c_str()), 0);
    ASSERT_EQ(i_cs_EnvInit(&env), CS_ENV_OK);
    env.api_kind = CS_API_ESQL;
    i_cs_StatusInit(&env, &status, &sqlca);
}

void ClientEnvTest::TearDown() {
    i_cs_StatusFreeParms(&status);
    EXPECT_EQ(i_cs_EnvFini(&env), 0);
    StrmFreeClientName();
    sigaction(SIGALRM, &saved_alarm, nullptr);
    sigaction(SIGIO, &saved_io, nullptr);
    EXPECT_EQ(chdir(old_cwd), 0);
}

std::vector<std::string> ClientEnvTest::parms() const {
    std::vector<std::string> out;
    for (auto* p = status.parms; p != nullptr; p = p->next) out.emplace_back(p->text());
    return out;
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
    session = new c_strm_sconn(&mgr, pconn, &port, &pool, "srv", notifier, nullptr);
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
    if (peer->read_message(&items, timeout_ms) != wire::Read::ok) items.clear();
    return items;
}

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

}  // namespace csrig
