// The TCP/IP transport: link type 6 of the stream environment (strm_env.h),
// implementing the port and physical-connection interfaces of strm_port.h.
// The port (c_strm_tcp_port) holds the link parameters of the TCPIP link,
// the local addresses, a poll set over the sockets of its connections and a
// dictionary from socket to connection; its service pass runs when the
// environment polls. A connection (c_strm_tcp_socket_pconn) carries stream
// packets over one connected socket: sends never block (a remainder waits
// for the socket to become writable), a read loop cuts the byte stream into
// packets straight in their pooled buffers, and every socket is
// signal-driven so the client's wait loop wakes on SIGIO. TLS, when the
// session switched it on, sits between the socket and the packets
// (utils/ut_tls.h). Finding a server and opening the verified connection
// (connect, locate_servers, probe_address) sit in strm_tcp_locate.cpp on
// top of what is declared here.
#pragma once
#include <netinet/in.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "utils/ut_dict.h"
#include "utils/ut_linkparm.h"

class c_strm_tcp_socket_pconn;

constexpr uint16_t STRM_TCP_DEFAULT_PORT = 2638;
constexpr uint32_t STRM_TCP_DEFAULT_TIMEOUT = 5;  // seconds

// ---- Link parameters ----------------------------------------------------------------------

// Rows of the TCPIP link's table.
enum : int {
    TCP_PARM_HOST = 0,
    TCP_PARM_BROADCAST,
    TCP_PARM_TIMEOUT,
    TCP_PARM_DO_BROADCAST,
    TCP_PARM_SERVER_PORT,
    TCP_PARM_CLIENT_PORT,
    TCP_PARM_MY_IP,
    TCP_PARM_RECEIVE_BUFFER,
    TCP_PARM_SEND_BUFFER,
    TCP_PARM_TDS,
    TCP_PARM_USE_UDP,
    TCP_PARM_LOCAL_ONLY,
    TCP_PARM_VERIFY,
    TCP_PARM_LDAP,
    TCP_PARM_ROWS,
};

// Location modes.
enum : int {
    STRM_TCP_LOCATE_BROADCAST = 0,
    STRM_TCP_LOCATE_DIRECT = 1,  // UDP only to the listed hosts
    STRM_TCP_LOCATE_NONE = 2,    // no UDP
};

// A fresh table (the template's rows, no values) and its release.
[[nodiscard]] a_cs_link_parm* strm_tcp_new_parms();
void strm_tcp_free_parms(a_cs_link_parm* table);
// Parses and checks the link text into a new table: 0 with it, 3 when the
// text is bad (debug messages through the context), 255 when memory is
// exhausted.
[[nodiscard]] uint8_t strm_tcp_parse_parms(const char* text, a_strm_msg_context* context, strm_log_context* log,
                                           a_cs_link_parm** out);
// ServerPort: 2638 when not given, every value in network byte order. 0 when
// memory is exhausted.
[[nodiscard]] int strm_tcp_prepare_server_port(a_cs_link_parm* table);
// Merges the port's own (prepared) table into a connection's prepared one.
// 0 when memory is exhausted (the table keeps what was merged so far).
[[nodiscard]] int strm_tcp_merge_parms(a_cs_link_parm* into, const a_cs_link_parm* port_table);
int strm_tcp_location_mode(const a_cs_link_parm* table);
// Exactly three dots, digits only, every part after a dot at most 255.
int strm_tcp_is_dotted(const char* text);
// The DoBroadcast words.
int strm_tcp_valid_do_broadcast(const char* text);

// ---- The poll set -------------------------------------------------------------------------

// A plain record over the system's poll entries: grows in steps of 250,
// removal moves the last entry into the freed place.
struct a_strm_poll_set {
    size_t capacity = 0;
    pollfd* entries = nullptr;
    size_t count = 0;
    size_t read_cursor = 0;
    size_t write_cursor = 0;
    size_t first = 0;
};

constexpr size_t STRM_POLL_STEP = 250;
constexpr short STRM_POLL_READ = POLLIN;
constexpr short STRM_POLL_WRITE = POLLOUT;

// Null when memory is exhausted.
[[nodiscard]] a_strm_poll_set* strm_poll_create();
void strm_poll_destroy(a_strm_poll_set* set);
// ORs the events into the socket's entry, or appends one. 0 when the array
// cannot grow.
[[nodiscard]] int strm_poll_add(a_strm_poll_set* set, int socket, short events);
// Clears the events; an entry left without any goes.
void strm_poll_remove(a_strm_poll_set* set, int socket, short events);
void strm_poll_remove_socket(a_strm_poll_set* set, int socket);
// The requested events of the socket (0 when it has no entry).
short strm_poll_interest(const a_strm_poll_set* set, int socket);
// poll over every entry (again after EINTR); resets both cursors.
int strm_poll_wait(a_strm_poll_set* set, int timeout_ms);
// The next socket ready for reading (or writing), -1 when none. A socket
// that reports an error or a hang-up counts as ready both ways, so that
// its read or write meets the failure instead of being polled for ever.
int strm_poll_next_readable(a_strm_poll_set* set);
int strm_poll_next_writable(a_strm_poll_set* set);

// ---- Socket dictionary ----------------------------------------------------------------------

class c_strm_tcp_sock_key : public c_utils_key {
public:
    c_strm_tcp_sock_key(int fd, uint16_t buckets) : socket(fd), bucket_count(buckets) {}
    uint16_t hash() const override;
    int socket;
    uint16_t bucket_count;
};

class c_strm_tcp_dict : public c_utils_dict_base {
public:
    explicit c_strm_tcp_dict(uint16_t buckets) : c_utils_dict_base(buckets) {}
    int compareKeys(const c_utils_key* stored, const c_utils_key* probe) const override;
    // Entries and buckets that may fail to come, so that registering a
    // connection fails instead of ending the process.
    c_utils_key_value* newEntry() override;
    bucket_t* newBucket() override;
    c_strm_tcp_socket_pconn* find_socket(int socket) const;
};

constexpr uint16_t STRM_TCP_DICT_BUCKETS = 16;

// ---- The port -----------------------------------------------------------------------------------

class c_strm_tcp_plat : public c_strm_port {
public:
    using c_strm_port::c_strm_port;
    ~c_strm_tcp_plat() override;
    a_strm_poll_set* poll_set = nullptr;  // owned; made by start
};

constexpr size_t STRM_TCP_LISTEN_MAX = 20;

class c_strm_tcp_port : public c_strm_tcp_plat {
public:
    c_strm_tcp_port(c_strm_env_notifier* env_notifier, c_strm_env* environment);
    ~c_strm_tcp_port() override;

    a_cs_link_parm* parms = nullptr;  // owned table of the link text
    // The local addresses as texts (a type-7 row, owned texts).
    a_cs_link_parm local_addresses{"MyIP", "Me", {0}, 0, CS_LP_TEXT_LIST};
    size_t client_port_cursor = 0;
    c_strm_buff_frlist* default_list = nullptr;
    c_strm_tcp_dict* sockets = nullptr;  // owned
    a_strm_msg_context* msgs = nullptr;  // owned
    c_utils_link incoming;               // always empty in the client
    int listening[STRM_TCP_LISTEN_MAX];
    size_t listening_count = 0;
    uint8_t listening_allowed = 1;
    uint32_t link_flags = 0;
    // Whether the sockets raise SIGIO (from the start). Only a client that
    // sleeps on its semaphore (a shared-memory peer may post it) needs the
    // signal to wake for socket data; one that sleeps in poll over these
    // sockets is woken by the data itself, and a signal would only cost it
    // a handler and an interrupted wait per reply, so it turns them off.
    uint8_t signal_driven = 1;

    // Prepares ServerPort, makes the dictionary and the poll set, lists the
    // local addresses and keeps the free list: 0, or 4.
    uint8_t start(c_strm_buff_frlist* free_list, strm_log_context* log) override;
    uint32_t header_offset() override { return 0; }
    int is_local() override { return 0; }
    uint8_t link_type() override { return STRM_LINK_TCPIP; }
    void shutdown() override;
    void address_text(const uint8_t* record, char* buffer, size_t size) override;
    int supports_tls() override { return 1; }
    int locate_servers(a_cs_server_list* list, strm_log_context* log, uint32_t flags) override;
    int probe_address(const char* server_name, const char* address, uint16_t port) override;
    uint8_t connect(const char* server_name, c_strm_pconn** pconn, const char* link_text, char* cached_address,
                    size_t cached_size, c_strm_conn_notifier** conn_notifier, char* message, size_t message_size,
                    strm_log_context* log) override;
    uint8_t next_indication(c_strm_pconn** pconn) override;
    // Up to 100 poll rounds over the sockets; then the client is woken.
    void service() override;

    // Lists the local addresses (MyIP, else the host's and 127.0.0.1).
    void list_local_addresses(strm_log_context* log);
    // One poll over the connections' sockets, no longer than the timeout
    // (-1: no limit): as poll answers (-1 with EINTR when a signal came);
    // -2 when there is no socket to wait on.
    int wait_sockets(int timeout_ms);
    // Makes every registered socket, and those registered later, raise
    // SIGIO (on) or not.
    void set_signal_driven(uint8_t on);
    // A registered socket raises SIGIO as the port wants it now.
    void apply_signals(int fd) const;
};

constexpr int STRM_TCP_SERVICE_ROUNDS = 100;
// The read-ahead of a connection.
constexpr size_t STRM_TCP_STAGE_BYTES = 65536;
// Data packets of a message that has not ended are held up to this many
// bytes and leave with the packets after them in one write.
constexpr size_t STRM_TCP_HOLD_BYTES = 65536;

// Makes the TCPIP link's port: 0 with it, 3 when the link text is bad, 255
// when memory is exhausted.
[[nodiscard]] uint8_t strm_tcp_create_port(c_strm_env_notifier* notifier, c_strm_env* env, const char* link_text,
                                           strm_log_context* log, uint32_t link_flags, c_strm_port** out);
// Whether a TCP/IP port was ever made in this process.
int strm_tcp_port_exists();

// Opens a UDP socket (server null) or a TCP socket connected to the server,
// bound to the next ClientPort value when the table has any: 0 with the
// socket, 3 refused (or no client port could be bound), 4 failed.
constexpr int STRM_TCP_SOCKET_UDP = 0;
constexpr int STRM_TCP_SOCKET_TCP = 1;
[[nodiscard]] uint8_t strm_tcp_open_socket(c_strm_tcp_port* port, const a_cs_link_parm* table, int kind,
                                           const sockaddr_in* server, strm_log_context* log, int* out);

// ---- Connections ---------------------------------------------------------------------------

class c_strm_tcp_pconn : public c_strm_pconn {
public:
    ~c_strm_tcp_pconn() override;
    uint8_t first_checked = 0;
    uint16_t local_port_number = 0;  // host order
    uint16_t peer_port_number = 0;
    c_strm_buffer* tls_in = nullptr;  // TLS records as they arrive (owned)

    uint16_t local_port() override { return local_port_number; }
    uint16_t peer_port() override { return peer_port_number; }

protected:
    // Where a buffer the connection no longer needs goes: the session's
    // free list, else the port's.
    void give_back(c_strm_buffer* buffer);
    c_strm_buff_frlist* fallback_list = nullptr;
};

// Largest packet on the wire, header included.
constexpr uint16_t STRM_TCP_MAX_PACKET = 16000;
// Failure code of a malformed stream.
constexpr int32_t STRM_TCP_BAD_STREAM = 100001;

// The connection in use: packets carried over one connected, non-blocking,
// signal-driven TCP socket (TLS records when the session asks for TLS).
class c_strm_tcp_socket_pconn : public c_strm_tcp_pconn {
public:
    // For a connected socket; null when memory is exhausted (the socket is
    // then the caller's to close). Takes a counted reference on the log
    // context, records both ports, sets TCP_NODELAY and the buffer sizes of
    // the port's table, takes its Timeout as the wait timeout and builds the
    // peer address record.
    static c_strm_tcp_socket_pconn* create(int socket, c_strm_tcp_port* port, const sockaddr_in* server,
                                      strm_log_context* log);
    ~c_strm_tcp_socket_pconn() override;

    int fd;
    c_strm_tcp_port* port;  // not owned
    c_strm_buffer* in_buffer = nullptr;  // the packet being filled (owned)
    size_t in_count = 0;                 // bytes received into it
    a_strm_msg_context* msgs;            // the port's
    uint8_t async = 0;                   // a partial write is outstanding
    c_strm_tcp_sock_key* key = nullptr;  // owned
    uint8_t registered = 0;
    c_strm_buffer* pending = nullptr;    // the packet still being written
    size_t pending_written = 0;
    a_strm_poll_set* poll_set;           // the port's
    uint8_t failed = 0;                  // the stream failed: reads answer 4
    // The last read loop left the socket empty (a read came back short or
    // would have blocked): the service pass need not ask the poll set again
    // for it, since new bytes raise SIGIO and show in the next pass.
    uint8_t drained = 0;
    // Bytes read ahead of the packet being filled: one read takes what the
    // socket holds, up to the stage's size, and packets are cut from it, so
    // a run of packets costs a read per stage rather than one or two per
    // packet. Made on the first read; without it each read asks the socket.
    uint8_t* stage = nullptr;  // owned, STRM_TCP_STAGE_BYTES
    size_t stage_at = 0;       // the first byte not yet taken
    size_t stage_end = 0;      // past the last byte read
    // The read that filled the stage came back short: until the read loop
    // runs again (new bytes raise SIGIO), the socket has nothing more.
    uint8_t stage_short = 0;
    // Packets held to go out together (STRM_TCP_HOLD_BYTES): a long value
    // is thousands of packets, and a write of each cost most of its time.
    // Only full data packets of a message that goes on at once wait here
    // (more_follows), so nothing a peer answers is ever held; any other
    // packet, a full hold, a flush and a close send what is held first.
    // While a packet is pending its bytes are the hold's last ones, and
    // writes go from the hold.
    uint8_t* hold = nullptr;  // owned, STRM_TCP_HOLD_BYTES + a largest packet
    size_t hold_used = 0;
    size_t hold_written = 0;

    // Non-blocking, signal-driven, in the port's dictionary, read interest:
    // 0, or 4 when already registered or memory is exhausted.
    [[nodiscard]] uint8_t register_socket();

    uint8_t poll_receive() override;
    // Runs the read loop when packets or plain bytes are held already.
    void resume() override;
    void set_owner(c_strm_pconn_sink* sink) override;
    uint8_t send(c_strm_buffer* buffer) override;
    uint8_t flush(c_strm_buffer* buffer) override;
    void close() override;
    int write_blocking(const void* bytes, size_t length) override;
    // Drops the receive buffer and fails the owner with the code; 4.
    uint8_t abort(int32_t code);
    // The same for the end of the stream (code 0) or a failed receive
    // (errno): the owner keeps what it received before (peer_closed); 4.
    uint8_t stream_ended(int32_t code);

    // The read loop: 0, 4 (failed), or 9 without an owner.
    uint8_t read_loop();
    // One write of the pending packet; *done when it left (or failed). 0 or 4.
    uint8_t write_step(int* done);
    // The service pass found the socket writable.
    uint8_t on_writable();

private:
    c_strm_tcp_socket_pconn(int socket, c_strm_tcp_port* owner_port);
    [[nodiscard]] c_strm_buffer* take_buffer();
    // The failure paths' common part: the receive buffer dropped, the
    // connection marked failed.
    void drop_input();
    uint8_t stream_error(const char* detail);
    void end_pass_interest();
    // Hands a finished pending packet back (to the owner, else a free list).
    void finish_pending();
    // Up to n bytes of the stream: those read ahead first, else one read of
    // the socket (into the stage when there is one). As recv answers: -1
    // with errno (EAGAIN when the socket is known to be empty), 0 at its end.
    ssize_t take_bytes(uint8_t* to, size_t n);
    // Reads what the socket holds into the empty stage, as recv answers.
    ssize_t fill_stage();
    // Whether the packet may wait in the hold, which takes it if so.
    bool held(const uint8_t* packet, size_t length);
    // Puts the packet behind the held bytes, so one write sends them all;
    // false when there is nothing held (the packet goes from its buffer).
    bool behind_hold(const uint8_t* packet, size_t length);
    // Waits (at most the wait timeout) until the socket takes more bytes.
    int wait_writable();
    // Sends every byte, waiting for room; 0, or -1 when a send failed.
    int send_all(const uint8_t* bytes, size_t length);
    void apply_buffer_sizes(strm_log_context* log);
    // Before more bytes are read: a receive buffer (a fresh one when the last
    // went on with its packet), and the whole packets it holds handed on.
    // 0 to read on; else 1, 4 as extract, or 9 when the owner went.
    uint8_t ready_input(c_strm_buffer** kept);
    uint8_t read_plain(c_strm_buffer** kept);
    uint8_t read_tls(c_strm_buffer** kept);
    // The pass ends after a short read with a packet still incomplete: the
    // stream's end if the socket is at it, else done (drained when nothing
    // more came).
    uint8_t end_of_short_read();
    // The plain bytes the TLS channel holds: 0 none left, 1 the pass must
    // end, 4 or 9 as the read loop (4 also for a channel error).
    uint8_t drain_channel(c_strm_buffer** kept);
    // Cuts complete packets out of the receive buffer. 1 when the pass must
    // end (a type-25 packet waits, or the owner went), 0 to read on, 4 error.
    uint8_t extract(c_strm_buffer** kept);
    void log_channel_error();
    // A record the TLS channel refused: its error logged, the stream failed
    // as malformed; 4.
    uint8_t channel_failed();
};
