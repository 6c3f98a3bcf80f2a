// One client connection as the server runs it, without the socket: bytes
// come in through receive() and go out through output()/sent(), so the
// server loop (engine_server.h) owns the descriptors and timing while this
// class owns the protocol. A connection passes: optional name verification
// (a TDS-form location request in a type-27 packet), the app-connect
// exchange in type-25 packets, then data messages (types 24 and 15) answered
// per request, cancels (type 16) answered with an attention acknowledgement,
// and liveness (type 26). Anything else fails the connection, which is
// closed once what it still has to send is out. The database connection
// that a connect request opens on it (a_engine_conn, engine_state.h) lives
// and ends with the session.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_appconnect.h"
#include "outside/engine/engine_items.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_packet.h"
#include "utils/ut_base.h"

class c_engine_log;
class c_engine_state;
class c_engine_zlib;
struct a_engine_conn;

class c_engine_session : public c_utils_base {
public:
    c_engine_session(const a_engine_config* cfg, c_engine_log* log, c_engine_state* state,
                     uint32_t id, uint16_t port);
    ~c_engine_session();
    c_engine_session(const c_engine_session&) = delete;
    c_engine_session& operator=(const c_engine_session&) = delete;

    // Takes bytes the peer sent and answers what they complete.
    void receive(const uint8_t* data, size_t length, uint64_t now);
    // The same for bytes the caller lets the session change and drop once it
    // returns (packets are restored in place).
    void receive_in_place(uint8_t* data, size_t length, uint64_t now);
    // The bytes that may be written now; null and 0 when nothing is due.
    const uint8_t* output(uint64_t now, size_t* length);
    // n bytes of output() were written.
    void sent(size_t n);
    // When output or a timer is next due (UINT64_MAX: never).
    uint64_t next_due() const;
    // Runs timers (liveness packets).
    void tick(uint64_t now);
    // Whether the server should read from the peer.
    bool reading() const { return state_ != e_state::failed && !stopped_reading_; }
    // Whether the connection should be closed now.
    bool finished(uint64_t now) const;
    const char* who() const { return who_; }
    // TLS begins here: the app-connect answer to a client that asked for a
    // TLS kind is out, and every later byte is the TLS stream's.
    bool tls_due() const;
    // The server took over the switch to TLS.
    void tls_started();

private:
    // Cuts and answers the whole packets at the start of the bytes; how many
    // bytes they took.
    size_t cut_packets(uint8_t* bytes, size_t size, uint64_t now);
    enum class e_state { start, verified, connected, failed };
    class c_out;
    class c_data_sink;

    void fail(const char* why);
    void on_packet(const a_engine_packet& packet, uint64_t now);
    void on_verify(const a_engine_packet& packet, uint64_t now);
    void on_appconnect(const a_engine_packet& packet, uint64_t now);
    void on_data(const a_engine_packet& packet, uint64_t now);
    void on_cancel(uint64_t now);
    void feed_items(const uint8_t* payload, size_t length);
    void dispatch(uint64_t now);
    // Turns reply steps from *cursor into packets, up to and including the
    // first send or close; `own` for the server's own replies (not a reply
    // script's), whose packet sizes are the server's to choose.
    [[nodiscard]] bool emit(const c_engine_reply& reply, size_t* cursor, uint64_t at, bool own);
    [[nodiscard]] bool queue_bytes(const uint8_t* bytes, size_t length, uint64_t at);
    [[nodiscard]] bool queue_data(const uint8_t* payload, size_t length, uint8_t flags, uint64_t at);
    [[nodiscard]] bool queue_close(uint64_t at);
    [[nodiscard]] bool queue_tls_start(uint64_t at);
    void drop_unsent();
    c_out* front() const;

    const a_engine_config* cfg_;
    c_engine_log* log_;
    c_engine_state* shared_;  // the server's
    a_engine_conn* conn_;
    uint32_t id_;
    uint16_t port_;
    char who_[16];
    e_state state_ = e_state::start;
    bool stopped_reading_ = false;

    c_utils_link out_;  // c_out, in sending order
    c_engine_buf in_;
    c_engine_message request_;
    size_t logged_ = 0;  // request_ items already logged
    c_engine_item_decoder decoder_;

    c_engine_zlib* zlib_ = nullptr;
    bool compress_ = false;
    bool simple_ = false;
    uint16_t threshold_ = 120;
    size_t room_ = 1460 - 9;  // payload bytes of a data packet sent

    size_t script_cursor_ = 0;
    uint64_t next_liveness_ = UINT64_MAX;
    int64_t budget_ = -1;  // bytes left before a forced close; -1 none
};
