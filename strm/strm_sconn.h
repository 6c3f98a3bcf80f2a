// The session connection (c_strm_sconn): the client's packet stream to one
// server. It sits between the presentation layer above it (strm_pres.h),
// which writes and reads tagged items in place in its packets, and a
// physical connection below it (strm_port.h), which moves whole packets. It
// owns the output packet being filled and the queue of received packets;
// frames packets (strm_packet.h), compresses data packets once the
// handshake switched compression on (strm_compress.cpp), scrambles payloads
// for the built-in encryption, sends and waits for cancels, reports events
// to its connection notifier, and keeps liveness and peer checks through its
// session manager's timed pass (strm_liveness.cpp). Its packets can be
// dumped to a file (strm_dump.h). Every session belongs to the session
// manager of a stream environment (strm_env.h).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "strm/strm_encrypt.h"
#include "strm/strm_env.h"
#include "strm/strm_notifier.h"
#include "strm/strm_port.h"
#include "utils/ut_base.h"

class c_strm_buffer;
class c_strm_buff_frlist;
class c_strm_buffer_pool;
class c_strm_port;
class c_strm_pconn;
class c_strm_dump;
class c_strm_sconn_proxy;
struct a_pres_state;
struct a_strm_compress;

// Session states; any nonzero state makes the output and input operations
// answer 2.
constexpr uint32_t STRM_STATE_NORMAL = 0;
constexpr uint32_t STRM_STATE_REFUSED = 8;
constexpr uint32_t STRM_STATE_9 = 9;
constexpr uint32_t STRM_STATE_CONNECTED = 10;
constexpr uint32_t STRM_STATE_FAILED = 11;
constexpr uint32_t STRM_STATE_ROOM = 12;
constexpr uint32_t STRM_STATE_SERVER_TEXT = 13;
constexpr uint32_t STRM_STATE_DROPPED = 14;

// Session events (take_event) and the notifier's event codes.
constexpr uint8_t STRM_EVENT_NONE = 0;
constexpr uint8_t STRM_EVENT_MESSAGE = 1;  // notifier: a new message began
constexpr uint8_t STRM_EVENT_CONNECTED = 2;
constexpr uint8_t STRM_EVENT_FAILED = 3;
constexpr uint8_t STRM_EVENT_REFUSED = 4;
constexpr uint8_t STRM_EVENT_5 = 5;
constexpr uint8_t STRM_EVENT_ATTENTION = 6;
constexpr uint8_t STRM_EVENT_SERVER_TEXT = 7;
constexpr uint8_t STRM_EVENT_DROPPED = 8;
constexpr uint8_t STRM_EVENT_OTHER = 14;
constexpr uint8_t STRM_EVENT_DATA = 15;  // notifier: data for a waiting reader
constexpr uint8_t STRM_EVENT_ROOM = 16;

// in_flags
constexpr uint8_t STRM_IN_READER_WAITS = 0x01;
constexpr uint8_t STRM_IN_MESSAGE_DONE = 0x02;  // the last packet received ended a message
constexpr uint8_t STRM_IN_CLOSING = 0x04;
constexpr uint8_t STRM_IN_FAILED = 0x08;
// The failure was the peer ending the stream: the packets received before it
// stay readable, and the reader meets the failure once they are read.
constexpr uint8_t STRM_IN_PEER_CLOSED = 0x10;
constexpr uint8_t STRM_IN_DROP_TOLD = 0x20;

// out_flags
constexpr uint32_t STRM_OUT_REFUSED = 0x01;  // a packet waits for room
constexpr uint32_t STRM_OUT_ROOM = 0x02;     // room became available
constexpr uint32_t STRM_OUT_ATTN = 0x04;     // a cancel is pending
constexpr uint32_t STRM_OUT_ATTN_RECEIVED = 0x08;
// The current output packet is finished (length, flags, compression and
// scrambling done) and was refused for room: it is offered again as it is
// and never written into.
constexpr uint32_t STRM_OUT_FINISHED = 0x10;

// session_flags
constexpr uint8_t STRM_SF_SKIP = 0x01;
constexpr uint8_t STRM_SF_LIVENESS_STARTED = 0x02;
constexpr uint8_t STRM_SF_LIVENESS_ACTIVE = 0x04;
constexpr uint8_t STRM_SF_SCRAMBLED = 0x08;
constexpr uint8_t STRM_SF_COMPRESS = 0x10;
constexpr uint8_t STRM_SF_DISCONNECTING = 0x20;
constexpr uint8_t STRM_SF_CONNECTED = 0x40;
constexpr uint8_t STRM_SF_RENEW_SPARE = 0x80;

// Results of the session's operations (each operation lists its own).
constexpr int STRM_S_OK = 0;
constexpr int STRM_S_REFUSED = 1;    // no buffer, refused packet, empty type-15 end
constexpr int STRM_S_FAILED = 2;     // the session's state is set
constexpr int STRM_S_WAIT = 3;       // a skip must wait for more input
constexpr int STRM_S_NOTHING = 4;    // nothing queued
constexpr int STRM_S_NO_ROOM = 5;    // a packet waits for room (retry after event 16)
constexpr int STRM_S_CANCELLED = 6;  // receive: a cancel completed
constexpr int STRM_PUT_NO_ROOM = 6;  // put: the transport is still busy

constexpr uint16_t STRM_MAX_PACKET = 16000;
constexpr uint16_t STRM_DEFAULT_THRESHOLD = 120;

// The TLS set-up of a physical connection for kinds 2 to 4, run by
// set_encryption: nonzero on success. Seam: the session open (TLS set-up of
// the session API) installs it; without one, TLS kinds fail and revert to 0.
using strm_tls_setup_fn = int (*)(c_strm_sconn* session);
void strm_set_tls_setup(strm_tls_setup_fn setup);

class c_strm_sconn : public c_utils_link, public c_strm_pconn_sink {
public:
    // Builds the session's free list over the pool's list of its comm buffer
    // size, sets every field to its start value, copies the server name,
    // holds the log context, takes the liveness timeout of the manager's
    // session parameters and tells the notifier its session. The manager
    // links it into its active list.
    c_strm_sconn(a_strm_session_mgr* manager, c_strm_pconn* physical, c_strm_port* through,
                 c_strm_buffer_pool* buffer_pool, const char* name, c_strm_conn_notifier* conn_notifier,
                 strm_log_context* log_context);
    ~c_strm_sconn() override;

    // ---- Fields ----
    // The presentation layer's state of the session: that layer attaches and
    // frees it (strm_pres.h), the session never looks inside. Whoever ends a
    // session frees it first (the environment's acceptor does, strm_env.h).
    a_pres_state* pres_state = nullptr;
    uint8_t* server_text = nullptr;  // the record of a received type-25 packet
    size_t server_text_len = 0;
    char* session_name = nullptr;
    strm_log_context* env_msg_sink = nullptr;  // counted reference
    a_strm_session_mgr* mgr;
    c_strm_pconn* pconn;   // owned
    c_strm_port* port;     // not owned
    c_strm_buff_frlist* frlist = nullptr;  // owned; its parent is the pool's list
    c_strm_buffer_pool* pool;
    uint16_t buffer_size;
    char* server_name = nullptr;
    c_utils_link in_queue;  // received packets (c_strm_buffer), arrival order
    uint32_t state = STRM_STATE_NORMAL;
    uint8_t in_flags = STRM_IN_MESSAGE_DONE;
    // A cancel from another thread or a signal handler changes out_flags,
    // wait_room and sending while the request's thread sends: each change
    // is one atomic step.
    std::atomic<uint32_t> out_flags{0};
    uint8_t session_flags = 0;
    uint8_t peer_gone = 0;
    uint8_t dropped = 0;
    uint8_t ended = 0;
    uint8_t in_message = 0;
    std::atomic<uint8_t> wait_room{0};
    std::atomic<uint8_t> sending{0};
    c_strm_buffer* spare = nullptr;
    c_strm_buffer* in_packet = nullptr;
    c_strm_buffer* out_packet = nullptr;
    uint8_t* in_read = nullptr;
    uint8_t* in_end = nullptr;
    uint8_t* out_write = nullptr;
    uint8_t* out_end = nullptr;
    uint16_t max_packet = STRM_MAX_PACKET;
    c_encrypt_level encryption;  // enc_kind, enc_text
    uint64_t last_recv_ms = 0;
    uint64_t last_send_ms = 0;
    int16_t liveness_interval = -1;
    int16_t liveness_timeout = -1;
    uintptr_t cookie = 0;
    uint8_t wake = 0;
    uint8_t handshake_done = 0;
    c_strm_conn_notifier* notifier;  // released with the session
    c_strm_dump* dump = nullptr;
    c_strm_sconn_proxy* proxy = nullptr;
    a_strm_compress* compress = nullptr;

    // ---- Output ----
    // Room for an item with length byte L in the current output packet
    // (a new packet of the type when it does not fit): stores L and hands
    // out the position after it, where the tag goes. 0; 2 when the state is
    // set; 1 when no buffer can be had or an empty packet cannot hold the
    // item; 5 when the previous packet still waits for room.
    [[nodiscard]] int reserve(uint8_t length_byte, uint8_t** position, uint8_t type, int scramble);
    [[nodiscard]] int new_packet(uint8_t type, int scramble);
    // 0 sent or handed over; 1 refused (released); 5 out of room (stays).
    [[nodiscard]] int finish_packet(int end, uint8_t flag_bits);
    [[nodiscard]] int flush();
    [[nodiscard]] int end_message();
    // 0 handed over; 6 the transport is busy (the caller keeps the packet);
    // 1 failed (the caller releases it).
    [[nodiscard]] int put(c_strm_buffer* packet, int wait);

    // ---- Input ----
    // 0 data (the outs describe the current input packet); 1 an empty end
    // packet of type 15 while no message was open; 2 failed (also after a
    // server text; after the peer's close, once what arrived before it is
    // read); 3 would wait while skipping; 4 nothing queued; 6 a cancel
    // completed.
    [[nodiscard]] int receive(uint8_t* type, uint8_t* flags, uint16_t* length, uint8_t** position, int peek);
    [[nodiscard]] int next_packet(uint8_t mask);
    [[nodiscard]] int skip_message(int stop_at_end);
    // Whether the message being read is read to its end, taking in the
    // empty packets that may still close it: 0 it is (or a pending cancel
    // or skip decides its fate at the next read); 1 data of it is left
    // unread; 4 its end has not arrived (a waiting reader is marked); 2 the
    // session failed before its end.
    [[nodiscard]] int message_end();
    // Called by the physical connection for every packet, in order: 1 taken,
    // else the result of accept_error.
    int packet_arrived(c_strm_buffer* packet) override;
    void send_done(c_strm_buffer* buffer) override;

    // ---- Cancel ----
    [[nodiscard]] int cancel();
    [[nodiscard]] int finish_cancel();

    // ---- Events and ending ----
    int accept_error(int32_t code) override;
    // The transport's stream ended under the session (the peer closed it, or
    // a receive failed): a failure like accept_error, except that packets
    // already received stay readable. Always 0.
    int peer_closed(int32_t code) override;
    // Whether input is still there to be read although the state is set:
    // the peer closed and received data is left.
    bool input_left() const;
    void post_event(uint32_t code);
    uint8_t take_event();
    uint8_t peek_event();
    void drop(int peer_gone_flag);
    int check_peer() override;
    void close(int keep_attached);
    int attach();
    void report_error(const char* step, int32_t code);

    // ---- Liveness ----
    void start_liveness();
    // The session's next deadline (STRM_NO_DEADLINE for none).
    uint64_t check_timers(uint64_t now, int* worked);
    void send_liveness(uint64_t now);

    // ---- Settings ----
    int set_encryption(int32_t kind, const char* text);
    void set_buffer_size(uint16_t size);
    [[nodiscard]] int start_compression(uint16_t threshold);

    // ---- Helpers shared by the session's files ----
    [[nodiscard]] c_strm_buffer* get_buffer();
    void release(c_strm_buffer* buffer);
    uint8_t buffer_kind() const;
    uint8_t link_type() const;
    void dump_text(const char* text);
    void dump_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Drops a session's compression record and its streams.
    void end_compression();
    // Resets the inflate side (lazy inflation state included).
    void reset_inflate();

private:
    int send_current();
    // Takes the writer's mark (`sending`) if no send holds it.
    [[nodiscard]] bool take_send_mark();
    // A packet the transport is done with: the spare, or the free list.
    void recycle(c_strm_buffer* packet);
    // The packet with the transport is gone (sent or failed): clears
    // `sending` and tells a writer refused meanwhile that there is room.
    void end_send();
    // receive without the check of the state.
    int take_input(uint8_t* type, uint8_t* flags, uint16_t* length, uint8_t** position, int peek);
    // Makes a received piece the current input packet.
    void make_current(c_strm_buffer* packet);
    int reject(c_strm_buffer* packet, uint8_t type, uint16_t block_length, uint16_t header_length);
    void report_drop(int32_t code);
    void discard_output();
    // Takes the next received piece off the queue: a plain packet, or the
    // next part of a compressed one inflated into a new buffer. 0, 4 none,
    // 2 the session failed.
    int take_piece(c_strm_buffer** piece);
    // Compression (strm_compress.cpp).
    int compress_packet();
    int emit_compressed(c_strm_buffer* packet, size_t n, uint8_t flags);
    bool write_compressed(c_strm_buffer* packet, size_t n, uint8_t flags);
    size_t compress_space() const;
    int inflate_piece(c_strm_buffer* packet, c_strm_buffer** piece);
    void reset_deflate();
    friend class c_strm_sconn_proxy;
};

// Announces a new session at the manager's next poll.
class c_strm_sconn_proxy : public c_utils_link {
public:
    explicit c_strm_sconn_proxy(c_strm_sconn* announced) : session(announced) {}
    // Clears the session's proxy field and unlinks.
    ~c_strm_sconn_proxy() override;
    c_strm_sconn* session;
};
