// Test equipment for the request layer: a client connection object over a
// real session whose physical connection is one end of a Unix-domain socket
// pair (tests/support/strm_double.h), with the independent wire peer
// (tests/support/wire_peer.h) on the other end as a scripted server. The
// peer queues its reply before the request goes out, or acts whenever the
// client waits (on_wait), so every exchange runs in one thread and in a
// known order. The client environment is built from the shipped English
// messages with the machine's own settings kept out; the debug log's lines
// are collected.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_client.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_debug_log.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_sconn.h"
#include "tests/support/strm_double.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

namespace csrig {

using wire::Bytes;
using wire::Item;

// Items of replies.
Item rec(int32_t code, const char* s1 = "42000", const char* s2 = "42S00", const char* s3 = "S1000");
Item c_value(uint32_t value, uint8_t slot);
Item d_value(uint64_t value, uint8_t slot);
inline Item tag(uint8_t t) { return wire::item(t); }
inline Item done() { return wire::item('B'); }
inline Item end() { return wire::item(0); }

// The environment variables that keep the machine's own settings out.
class CleanEnv {
public:
    CleanEnv();
    testing_util::TempDir dir;

private:
    std::vector<std::unique_ptr<testing_util::ScopedEnv>> vars_;
};

// A client in a clean temporary directory for tests against real servers,
// started as the client library starts one (cs_client.h): the directory is
// the working directory while it lives, and the signal handlers the
// environment installs are put back.
class ClientEnvTest : public ::testing::Test {
protected:
    CleanEnv clean;
    struct sigaction saved_alarm {}, saved_io {};
    char old_cwd[4096] = {};
    a_cmdseq_client client;
    a_cmdseq_env& env = client.env;
    a_cmdseq_status& status = client.status;
    int sqlca = 0;  // the status block's owner

    void SetUp() override;
    void TearDown() override;
    // The status block's parameters, in order.
    std::vector<std::string> parms() const;
    // Links that reach a server on loopback by its port alone.
    static std::string links(uint16_t port) {
        return "LINKS=tcpip{host=127.0.0.1:" + std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}";
    }
    // A connection as DBA to the server of the name on the port, with the
    // caller's reference (i_cs_ClientDisconnect gives it back); NULL, with
    // a failure recorded, when the connect fails.
    a_cmdseq_conn* dba_connection(uint16_t port, const std::string& name);
};

// Every allocation of a connect (with `text`, then a ping and a disconnect)
// failing in turn, each in a forked child: the connect reports a status or
// the guarded allocator's fatal exit ends the child, and after the teardown
// nothing leaked and the reference counts were right. `streams` starts the
// stream layer as the library's start does. Gives the children's results:
// CHILD_CONNECTED, 1 (a fatal exit) or 10 + the connect's status.
enum { CHILD_CONNECTED = 20, CHILD_LEAKED = 21, CHILD_NOT_REACHED = 22, CHILD_COUNT_WRONG = 23 };
void each_failed_allocation_of_a_connect(const std::string& text, bool streams, std::vector<int>* results);

// One connection over a socket pair. The test holds a reference of its own
// besides the connection's, so the object outlives a loss and its count
// shows what was released.
class Rig {
public:
    Rig();
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    CleanEnv clean;
    a_cmdseq_env env;
    c_strm_buffer_pool pool{1460};
    // As an environment's: the manager's teardown frees the presentation
    // state of the session it ends.
    c_strm_ind_accept acceptor{nullptr};
    a_strm_session_mgr mgr;
    strm_double::NullPort port;
    strm_double::PairConn* pconn = nullptr;
    strm_double::Notifier* notifier = nullptr;
    c_strm_sconn* session = nullptr;
    std::unique_ptr<wire::Session> peer;
    a_cmdseq_conn* conn = nullptr;
    a_cmdseq_status status{};
    std::vector<std::string> log;

    // The reply queued for the next request.
    void reply(const std::vector<Item>& items);
    // Raw bytes of items as one end-flagged data packet.
    void reply_bytes(const Bytes& items);
    // The next request the client sent; empty when none came.
    std::vector<Item> request(int timeout_ms = 2000);
    // Runs instead of the notifier's socket poll while the client waits;
    // the poll follows when it returns true.
    void on_wait(std::function<bool()> action);
    // References on the connection besides the test's own.
    int32_t others() const { return conn->count - 1; }
    bool connected() const { return (conn->flags & CS_CONN_CONNECTED) != 0; }
    // The peer sees its end closed.
    bool peer_closed(int timeout_ms = 2000);
    bool logged(const std::string& part) const;
};

// The peer acts while the client waits: first it sends the bytes, then it
// closes its end.
void send_then_close(Rig& r, Bytes bytes);

}  // namespace csrig
