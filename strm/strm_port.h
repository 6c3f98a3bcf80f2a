// Ports and physical connections: the two interfaces every transport
// implements and the session layer calls, so that the session layer never
// touches a socket or a shared segment. A port (one per started link type of
// a stream environment) finds servers, opens connections and is serviced
// when the environment polls; a physical connection carries packet buffers
// (strm_buffer.h) under one session connection. The shared-memory and TCP/IP
// transports implement both. What a physical connection hands up goes to
// its sink, the one interface of the layer above that a transport sees.
#pragma once
#include <cstddef>
#include <cstdint>

#include "strm/strm_encrypt.h"
#include "strm/strm_notifier.h"
#include "utils/ut_tls.h"

class c_strm_buffer;
class c_strm_buff_frlist;
class c_strm_env;
class c_strm_pconn;
struct a_cs_server_list;

// Results that cross both interfaces.
enum : uint8_t {
    STRM_DONE = 0,
    STRM_NOTHING = 2,        // no queued connection; no data
    STRM_NOT_FOUND = 3,      // not found or refused: another link may be tried
    STRM_FAILED = 4,         // a message may be in the caller's buffer or log
    STRM_CLOSED = 5,         // the peer closed the connection
    STRM_NO_CONNECTION = 6,  // no connection registered for a ready socket
    STRM_PENDING = 7,        // a send was accepted and finishes later
    STRM_UNSUPPORTED = 8,    // the link type is not supported
    STRM_NO_OWNER = 9,       // the physical connection has no owner session
};

constexpr uint8_t STRM_LINK_SHARED_MEMORY = 2;
constexpr uint8_t STRM_LINK_TCPIP = 6;

// Failure code of a rejected packet.
constexpr int32_t STRM_BAD_PACKET = 100001;

// ---- Peer address records ------------------------------------------------------
// {link type, text length n, n text bytes, NUL}, on the heap.

// NULL when memory is exhausted; a text longer than 255 bytes is refused.
[[nodiscard]] uint8_t* strm_make_peer_address(uint8_t link_type, const char* text);
// n + 3 bytes.
size_t strm_peer_address_size(const uint8_t* record);
// A heap copy of the record (NULL for none or exhausted memory).
[[nodiscard]] uint8_t* strm_copy_peer_address(const uint8_t* record);
// The record's text into a buffer of `size` bytes, cut to size - 1 bytes and
// always terminated; an empty text for none.
void strm_peer_address_text(const uint8_t* record, char* buffer, size_t size);
// 1 when the link type is TCP/IP.
int strm_is_tcp_link(uint8_t link_type);

// ---- Ports ---------------------------------------------------------------------

class c_strm_port : public c_utils_link {
public:
    c_strm_port(c_strm_env_notifier* env_notifier, c_strm_env* environment)
        : notifier(env_notifier), env(environment) {}

    c_strm_env_notifier* notifier;  // not owned
    c_strm_env* env;                // the owner; not owned

    // Once, right after creation: 0, or 4 when the port cannot be set up
    // (the caller then calls shutdown and deletes it). The free list is the
    // environment's default one, which the port keeps.
    virtual uint8_t start(c_strm_buff_frlist* free_list, strm_log_context* log) = 0;
    virtual uint32_t header_offset() = 0;
    // Whether the link stays on this host; nothing in the client asks.
    virtual int is_local() = 0;
    virtual uint8_t link_type() = 0;
    // Nonzero when the port released memory.
    virtual int release_memory() { return 0; }
    // Nonzero when the link watches liveness itself.
    virtual int uses_liveness() { return 0; }
    // No effect; nothing in the client calls it.
    virtual void idle() {}
    // The environment stops accepting connections (or start failed).
    virtual void shutdown() = 0;
    // The text of a peer address record, cut to fit the buffer of `size`
    // bytes and terminated. The base writes an empty text.
    virtual void address_text(const uint8_t* record, char* buffer, size_t size);
    virtual int supports_tls() { return 0; }
    // Adds every server the port can find to the list (flags bit 0: numeric
    // host texts). Nonzero when a search ran.
    virtual int locate_servers(a_cs_server_list* list, strm_log_context* log, uint32_t flags) { return 0; }
    // 1 when a server of that name answers at the host and TCP port.
    virtual int probe_address(const char* server_name, const char* address, uint16_t port) { return 0; }
    // Opens a physical connection to the named server (NULL: the link's
    // default server). cached_address (cached_size bytes, at least 31) holds
    // the server's cached address on entry and may be rewritten. 0 with both
    // outputs owned by the caller; 3 or 4 with both null and perhaps a text
    // of at most message_size bytes in message.
    virtual uint8_t connect(const char* server_name, c_strm_pconn** pconn, const char* link_text,
                            char* cached_address, size_t cached_size, c_strm_conn_notifier** conn_notifier,
                            char* message, size_t message_size, strm_log_context* log) = 0;
    // The clock time (ms) when the port next wants to be serviced.
    virtual int64_t next_timeout();
    // The next queued incoming connection: 0 with it, or 2 with null.
    virtual uint8_t next_indication(c_strm_pconn** pconn) = 0;
    // The port's own work, once per service pass.
    virtual void service() {}
};

// ---- What a physical connection hands up ------------------------------------------
// The session connection (strm_sconn.h) is the sink of its physical
// connection; a transport calls nothing else of it.

class c_strm_pconn_sink {
public:
    // Every received packet, in arrival order; the sink takes the buffer.
    // 1 while it wants more; 0 when the packet failed it (it has let go of
    // the connection through clear_owner).
    virtual int packet_arrived(c_strm_buffer* packet) = 0;
    // A send that answered 7 is done: the buffer is the sink's again.
    virtual void send_done(c_strm_buffer* buffer) = 0;
    // The connection failed with the code; the sink lets go of the
    // connection. Always 0.
    virtual int accept_error(int32_t code) = 0;
    // The peer ended the stream (or a receive failed): a failure, except
    // that packets already handed up stay readable. Always 0.
    virtual int peer_closed(int32_t code) = 0;
    // Asks the sink to check that the peer still lives (it asks
    // is_peer_alive of its connection, and drops itself when not): for a
    // transport that only learns of a dead peer by asking. 0 when the sink
    // is dropped already, else 1.
    virtual int check_peer() = 0;

protected:
    ~c_strm_pconn_sink() = default;
};

// ---- Physical connections --------------------------------------------------------

constexpr uint8_t STRM_PCONN_CLOSED = 0x01;
constexpr uint8_t STRM_PCONN_DEFAULT_SERVER = 0x01;  // in connect_flags
constexpr uint32_t STRM_PCONN_DEFAULT_WAIT_SECONDS = 5;

class c_strm_pconn : public c_utils_link {
public:
    c_strm_pconn() = default;
    // Destroys the TLS channel and error information, frees the peer address
    // record and the server name, releases the log context and unlinks. A
    // transport's own destructor closes a connection that is still open
    // (close is the transport's, so the base can not do it).
    ~c_strm_pconn() override;

    uint8_t* peer_address = nullptr;          // owned record
    c_strm_buff_frlist* free_list = nullptr;  // the session's; not owned
    char* server_name = nullptr;              // owned
    uint8_t state = 0;
    uint32_t wait_timeout = STRM_PCONN_DEFAULT_WAIT_SECONDS;
    strm_log_context* log = nullptr;  // counted reference
    uint8_t connect_flags = 0;
    c_strm_pconn_sink* owner = nullptr;  // not owned
    int32_t encrypted = 0;
    c_encrypt_level encryption;
    TlsErrorInfo* tls_error = nullptr;  // owned
    TlsChannel* tls_channel = nullptr;  // owned
    int32_t handshake_started = 0;
    // Set by the session while it sends a full packet of a message that goes
    // on at once: a transport may hold that one to send with the next.
    uint8_t more_follows = 0;

    // Takes in whatever arrived; 5 when the peer has closed.
    virtual uint8_t poll_receive() = 0;
    virtual void set_owner(c_strm_pconn_sink* sink) { owner = sink; }
    // 0: sent (the buffer is the caller's again); 7: the connection keeps
    // the buffer until it tells the owner it is done; 5: closed; else failed.
    virtual uint8_t send(c_strm_buffer* buffer) = 0;
    // Writes what is pending, then the buffer when given; 0 or 4.
    virtual uint8_t flush(c_strm_buffer* buffer) = 0;
    virtual int is_closed() { return (state & STRM_PCONN_CLOSED) != 0; }
    // Continues pending work.
    virtual void resume() {}
    // Ends the connection towards the peer; sets the closed bit.
    virtual void close() = 0;
    // Before a new send while the previous one is still in progress.
    virtual void push_pending() {}
    virtual int is_peer_alive() { return 1; }
    virtual uint16_t local_port() { return 0; }
    virtual uint16_t peer_port() { return 0; }
    virtual int release_memory() { return 0; }
    virtual void clear_owner() { owner = nullptr; }
    // Writes every byte before it returns (the TLS library's output path);
    // the base writes nothing.
    virtual int write_blocking(const void* bytes, size_t length) { return 0; }

    // Holds a counted reference on the log context (dropping any earlier).
    void set_log(strm_log_context* context);
};

// Frees the old server name and keeps a heap copy of the text (null clears
// it). 0 when the copy could not be made (the name is then null).
int set_name(c_strm_pconn* pconn, const char* text);

// Run by the stream layer when it starts and when it stops; the transports
// keep no state there.
void strm_transports_start();
void strm_transports_stop();
