// The stand-in server's process loop: one thread, one poll() over the
// signal pipe, the TCP listening socket, the UDP location socket and every
// connection. While shared memory is served its waker thread also serves
// the shared-memory links when a client posts; the loop holds the server's
// lock except while it sleeps in poll(), so the two never run at once. Connections are c_engine_session objects fed with the bytes
// read and drained of the bytes due; location requests are answered here.
// The loop ends on SIGTERM, SIGINT or SIGHUP, when the watched parent
// process is gone, when the lifetime set for it has passed, or (with "-ga")
// when the last connection has ended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "outside/engine/engine_options.h"
#include "utils/ut_base.h"

// A stop signal sent with sigqueue() and this value tells the server that no
// one reads its exit status: the process then skips the leak check at exit
// (a scan of every module's data that costs as much as a short test), see
// engine_exit_unread().
constexpr int kEngineStopUnread = 0x7a727675;
// True once such a stop arrived.
bool engine_exit_unread();

class c_engine_log;
class c_engine_shm;
class c_engine_state;

class c_engine_server : public c_utils_base {
public:
    c_engine_server(const a_engine_config* cfg, c_engine_log* log, c_engine_state* state);
    ~c_engine_server();
    c_engine_server(const c_engine_server&) = delete;
    c_engine_server& operator=(const c_engine_server&) = delete;

    // Binds the sockets and installs the stop signals. 0, or kStartFailed
    // with a message.
    int open(char* error, size_t error_size);
    uint16_t port() const { return port_; }
    // Serves until told to stop; the engine's result (0).
    int run();

private:
    class c_conn;
    class c_datagram;

    bool bind_sockets(uint16_t port, char* error, size_t error_size);
    void close_sockets();
    void accept_all();
    void read_datagrams(uint64_t now);
    void answer_location(const uint8_t* data, size_t length, const void* from, uint64_t now);
    void send_datagrams(uint64_t now);
    void serve(c_conn* conn, short revents, uint64_t now);
    void close_conn(c_conn* conn, const char* reason);
    bool parent_gone() const;
    // The waker thread's handler of a client's post (engine_shm.h).
    static bool on_shm_post(void* self);

    const a_engine_config* cfg_;
    c_engine_log* log_;
    c_engine_state* state_;
    int listen_fd_ = -1;
    int udp_fd_ = -1;
    uint16_t port_ = 0;
    c_utils_link conns_;
    c_utils_link datagrams_;
    uint32_t next_id_ = 1;
    uint32_t accepted_ = 0;
    pid_t initial_parent_ = 0;
    c_engine_shm* shm_ = nullptr;  // the shared-memory link, when served
    // Held by the loop but in poll(), and by the waker while it serves.
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    // When the loop's poll() ends without a wake-up (UINT64_MAX: never);
    // the waker wakes the loop when the links need it sooner.
    uint64_t poll_until_ = UINT64_MAX;
    bool stopping_ = false;
    uint64_t parent_checked_ = 0;      // when the watched parent was last asked for
    uint8_t* read_chunk_ = nullptr;    // what a connection's read takes in
};
