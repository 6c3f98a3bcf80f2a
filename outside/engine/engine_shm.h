// The stand-in server's shared-memory link: sessions (engine_session.h) run
// over the shared-memory transport's server end (engine_shm_wire.h) instead
// of a socket. The server loop (engine_server.h) polls the link's two
// descriptors (the rendezvous socket and the wake pipe) and calls service()
// on every pass; a client's post is served at once by the waker thread
// through the post handler the loop gives (under the loop's lock), so a
// request over shared memory does not wait for the loop to wake. A pass:
// rendezvous requests become links, packets the client queued are fed to
// their session as bytes, and the session's output is cut into whole
// packets and queued to the client. A link ends when either side sets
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

    // The server's area, socket, block and semaphore, and the waker that
    // calls `handler` for each post (none: a byte on the wake pipe): 0, or
    // kStartFailed with a message.
    int open(eshm_post_handler handler, void* context, char* error, size_t error_size);
    int listen_fd() const { return server_.listen_fd(); }
    int wake_fd() const { return server_.wake_fd(); }
    // Empties the wake pipe (the loop's, after poll() said so).
    void drain_wakes() { server_.drain_pipe(); }
    // No more posts are served: the waker ends (before the links go).
    void stop_waker() { server_.stop_waker(); }
    // One pass: new links (when `rendezvous`: the socket has a request
    // waiting, or may have), packets both ways, ends.
    void service(uint64_t now, bool rendezvous = true);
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
