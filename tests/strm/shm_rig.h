// Test equipment for the shared-memory transport: a server end in a forked
// process, built on the stand-in server's own shared-memory code (written
// from the byte layouts apart from the client's), which runs a script the
// test gives it and takes one-byte commands over a pipe; and the client side:
// a real stream environment with the shared-memory link started in a
// temporary IPC root, sessions over it, and packets sent and collected
// byte for byte.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/engine/engine_shm_wire.h"
#include "strm/strm_env.h"
#include "strm/strm_sconn.h"
#include "strm/strm_shm.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/test_util.h"

namespace shmrig {

using Bytes = std::vector<uint8_t>;

// What a peer's script works with, in the child.
struct PeerCtx {
    c_eshm_server server;
    c_eshm_link* link = nullptr;
    a_eshm_connect client;
    int commands = -1;  // from the test
    int reports = -1;   // to the test

    // Serves rendezvous requests until one connects (layouts: bit 0 layout
    // 0, bit 1 layout 1; refused ones are answered with status 8).
    bool accept(uint32_t layouts = 3, int timeout_ms = 5000);
    // The next command byte; -1 at the deadline or when the test is gone.
    int command(int timeout_ms = 5000);
    // The next packet the client queued; false at the deadline or when the
    // client closed (or damaged) the queue.
    bool take(Bytes* packet, int timeout_ms = 5000);
    // Queues a packet, waiting for room.
    bool put(const Bytes& packet, int timeout_ms = 5000);
    void report(const Bytes& bytes);
};

// The forked server end. The child opens the server's area under `name`,
// tells the parent it listens, runs the script and exits with its result.
class Peer {
public:
    using Script = std::function<int(PeerCtx&)>;
    Peer(const std::string& name, Script script);
    ~Peer();  // kills and reaps the child when it still runs
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    void tell(uint8_t command);
    // Bytes the script reported (waits until n came).
    bool read_report(size_t n, Bytes* out, int timeout_ms = 5000);
    // The child's exit status; -1 when it did not end in time (it is then
    // killed), 128 + signal when a signal ended it.
    int wait_exit(int timeout_ms = 5000);
    void kill_now();

private:
    void kill_and_reap();
    void remove_server_sem();

    pid_t pid_ = -1;
    int server_sem_ = -1;  // the server's semaphore set, reported when it listens
    int commands_ = -1;
    int reports_ = -1;
    bool ready_ = false;
    int status_ = -2;
};

// The client: a stream environment with the shared-memory link, in a
// temporary IPC root of its own.
class Client {
public:
    // comm_size: the buffers' size; with_semaphore: the environment
    // notifier hands the transport a real semaphore for the server to post;
    // root: an IPC root to share with a server started beforehand.
    explicit Client(uint16_t comm_size = 16000, bool with_semaphore = false, const char* root = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    testing_util::TempDir own_root;
    std::string root;
    testing_util::ScopedEnv qntmp;
    tcprig::CallbackScope callbacks;
    tcprig::LogCtx* log;
    tcprig::EnvNotifier* env_notifier;
    c_strm_env* env = nullptr;
    c_strm_shm_port* port = nullptr;

    // A session to the named server; null with the message.
    c_strm_sconn* connect(const char* name, std::string* message = nullptr);
    static c_strm_shm_conn* conn_of(c_strm_sconn* session);
    // Sends one packet (waiting for room while the ring is full); false
    // when the session refused it.
    bool send(c_strm_sconn* session, const Bytes& packet, int timeout_ms = 5000);
    // Services the environment and the session until done() or the time.
    bool pump(c_strm_sconn* session, const std::function<bool()>& done, int timeout_ms = 5000);
    // Collects n received packets.
    bool receive(c_strm_sconn* session, size_t n, std::vector<Bytes>* out, int timeout_ms = 5000);
    // Closes and deletes the session (through the manager's reap).
    void end(c_strm_sconn* session);
};

// A data packet of the total length (header included) with a pattern.
Bytes data_packet(size_t length, uint32_t seed);

}  // namespace shmrig
