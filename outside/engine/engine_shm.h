// The stand-in server's shared-memory link: sessions (engine_session.h) run
// over the shared-memory transport's server end (engine_shm_wire.h) instead
// of a socket. The server loop (engine_server.h) polls the link's two
// descriptors (the rendezvous socket and the wake pipe) and calls service()
// on every pass: rendezvous requests become links, packets the client queued
// are fed to their session as bytes, and the session's output is cut into
// whole packets and queued to the client. A link ends when either side sets
// the queue's closed word, when its session is finished, or when the client
// process is gone (checked every 200 ms, so a killed client is noticed).
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_options.h"
#include "outside/engine/engine_shm_wire.h"
#include "utils/ut_base.h"

class c_engine_log;
class c_engine_state;

class c_engine_shm : public c_utils_base {
public:
    c_engine_shm(const a_engine_config* cfg, c_engine_log* log, c_engine_state* state, uint32_t* next_id);
    ~c_engine_shm();
    c_engine_shm(const c_engine_shm&) = delete;
    c_engine_shm& operator=(const c_engine_shm&) = delete;

    // The server's area, socket, block and semaphore: 0, or kStartFailed
    // with a message.
    int open(char* error, size_t error_size);
    int listen_fd() const { return server_.listen_fd(); }
    int wake_fd() const { return server_.wake_fd(); }
    // One pass: new links, packets both ways, ends.
    void service(uint64_t now);
    // When service() is next due without a wake-up (UINT64_MAX: never).
    uint64_t next_due(uint64_t now) const;
    size_t count() const;
    uint32_t accepted() const { return accepted_; }

private:
    class c_conn;
    void accept_requests();
    // Packets both ways for one link; false when it is to end (with why).
    bool pump(c_conn* conn, uint64_t now, const char** why);

    const a_engine_config* cfg_;
    c_engine_log* log_;
    c_engine_state* state_;
    uint32_t* next_id_;
    c_eshm_server server_;
    c_utils_link conns_;
    uint32_t accepted_ = 0;
    uint64_t last_alive_check_ = 0;
};
