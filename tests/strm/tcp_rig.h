// Test equipment for the stream environment and the TCP/IP transport: a
// real environment with the TCPIP link started, sessions over real loopback
// TCP connections, SIGIO taken synchronously (blocked, then waited for), the
// stream callbacks and the notifiers recording what they get, and a raw
// socket peer with its own packet framing written from the byte layout.
#pragma once
#include <netinet/in.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "strm/strm_env.h"
#include "strm/strm_sconn.h"
#include "strm/strm_tcp.h"
#include "utils/ut_serverlist.h"

namespace tcprig {

using Bytes = std::vector<uint8_t>;

// Milliseconds of the monotonic clock.
int64_t now_ms();
// An IPv4 address in network order as dotted text.
std::string dotted(uint32_t network_order);

// ---- Server lists ---------------------------------------------------------------------------

// A server list freed on every path, even when an assertion ends the test
// early. Other servers on the machine may answer a broadcast as well, so a
// test looks for its own servers by name and port instead of counting.
struct ServerList {
    ServerList();
    ~ServerList();
    ServerList(const ServerList&) = delete;
    ServerList& operator=(const ServerList&) = delete;
    // The index of the entry with this name and port, or -1.
    int find(const char* name, uint16_t port) const;
    a_cs_server_list list{};
    bool made = false;
};

// ---- Signals ----------------------------------------------------------------------------

// SIGIO blocked in this thread (and so in threads made meanwhile) with a
// harmless handler behind it, so a test can wait for the signal; the
// destructor drains what is pending and puts everything back.
class SigioScope {
public:
    SigioScope();
    ~SigioScope();
    SigioScope(const SigioScope&) = delete;
    SigioScope& operator=(const SigioScope&) = delete;
    // True when SIGIO came within the time.
    bool wait(int timeout_ms);
    // Forgets a signal that is pending already.
    void drain();
    int taken = 0;

private:
    sigset_t set_;
    sigset_t old_mask_;
    struct sigaction old_action_;
};

// ---- Callbacks and notifiers -------------------------------------------------------------

// A connection's log context: counted, with a switch for debug output.
class LogCtx : public c_utils_refobj {
public:
    bool on = true;
};

// Everything the stream layer wrote, by channel.
struct Lines {
    std::vector<std::string> log;      // callback slot 3
    std::vector<std::string> log2;     // slot 4
    std::vector<std::string> console;  // slot 6
    std::vector<std::string> debug;    // the environment notifier's log
    void clear();
};
Lines& lines();
// Any line of the list that starts with the prefix.
bool has_line(const std::vector<std::string>& list, const std::string& prefix);
bool has_text(const std::vector<std::string>& list, const std::string& part);

// The eight callbacks, writing messages as their id and arguments.
a_strm_callbacks test_callbacks();
// Installs them for the scope and forgets them (and the plain formatter)
// afterwards.
class CallbackScope {
public:
    CallbackScope();
    ~CallbackScope();
};

class EnvNotifier : public c_strm_env_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    static int live;
    EnvNotifier() { ++live; }
    ~EnvNotifier() override { --live; }
    int signals = 0;
    bool fail_notifiers = false;
    c_strm_env* env = nullptr;       // polled by the connection notifiers
    SigioScope* sigio = nullptr;     // waited on by them
    a_sysv_semaphore sem = {0, 0};
    void signal() override { ++signals; }
    void log(strm_log_context*, const char* text) override;
    c_strm_conn_notifier* create_conn_notifier(void*, void*, uintptr_t) override;
    a_sysv_semaphore* semaphore() override { return &sem; }
};

// Waits by taking SIGIO (or a short nap) and polling the environment until
// an event wakes it or the time is up.
class ConnNotifier : public c_strm_conn_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    static int live;
    explicit ConnNotifier(EnvNotifier* owner) : env_notifier(owner) { ++live; }
    ~ConnNotifier() override { --live; }
    EnvNotifier* env_notifier;
    c_strm_sconn* session = nullptr;
    std::vector<uint8_t> events;
    bool woken = false;
    int wait_ms = 3000;
    int waits = 0;
    bool wait(uint32_t) override;
    void wake() override { woken = true; }
    void event(uint8_t code) override;
    void set_connection(c_strm_sconn* s) override { session = s; }
    bool saw(uint8_t code) const;
};

// ---- The raw peer --------------------------------------------------------------------------

// A listening socket on a free loopback port and the one connection it
// accepts; every read has a deadline.
class RawPeer {
public:
    // receive_buffer > 0 keeps the accepted socket's window that small.
    explicit RawPeer(int receive_buffer = 0);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    uint16_t port() const { return port_; }
    bool accept(int timeout_ms = 3000);
    bool send(const Bytes& bytes);
    // Exactly n bytes appended to out, or false at the deadline or the end.
    bool read_exact(size_t n, Bytes* out, int timeout_ms = 3000);
    // One packet by its header (4 bytes, then the rest of its length).
    bool read_packet(Bytes* packet, int timeout_ms = 3000);
    // True when the client closed within the time (reading what comes).
    bool wait_closed(int timeout_ms = 3000);
    void close();
    int fd = -1;

private:
    int listen_fd_ = -1;
    uint16_t port_ = 0;
};

// A packet as the layout gives it: type, flags, big-endian length with
// the header, the four extra header bytes of the long-header types.
Bytes packet(uint8_t type, uint8_t flags, const Bytes& payload);
// An 8-byte location packet: an acceptable first packet that the client
// drops.
Bytes opener();
Bytes join(const std::vector<Bytes>& parts);
Bytes pattern(size_t n, uint32_t seed);
sockaddr_in loopback(uint16_t port);

// ---- The rig ----------------------------------------------------------------------------------

class TcpRig {
public:
    explicit TcpRig(const char* link_text = "MyIP=NONE", uint16_t comm_buffer_size = 0);
    ~TcpRig();
    TcpRig(const TcpRig&) = delete;
    TcpRig& operator=(const TcpRig&) = delete;

    SigioScope sigio;
    CallbackScope callbacks;
    LogCtx* log;              // one reference held by the rig
    EnvNotifier* env_notifier;  // deleted with the environment
    c_strm_env* env = nullptr;
    c_strm_tcp_port* port = nullptr;
    uint8_t link_result = 0xFF;

    // A session over a new TCP connection to 127.0.0.1:port, announced and
    // its announcement taken.
    struct Connected {
        c_strm_sconn* session = nullptr;
        c_strm_tcp_socket_pconn* conn = nullptr;
        ConnNotifier* notifier = nullptr;
    };
    Connected connect(uint16_t to_port, const char* name = "srv");
    // SIGIO-driven service until done() holds or the time is up.
    bool pump(const std::function<bool()>& done, int timeout_ms = 3000);
};

// The packets waiting in a session's input queue, copied and released.
std::vector<Bytes> take_queued(c_strm_sconn* session);

}  // namespace tcprig
