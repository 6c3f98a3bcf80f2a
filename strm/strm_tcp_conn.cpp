// A TCP/IP connection (see strm_tcp.h): the read loop that cuts the byte
// stream into packets, writing without blocking with a pending remainder,
// the bounded waits of flush and of the TLS library's output path, closing,
// and what the connection gives back when it goes.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "strm/strm_buffer.h"
#include "strm/strm_packet.h"
#include "strm/strm_socket.h"
#include "strm/strm_tcp.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_signal.h"
#include "utils/unix/ut_time.h"

namespace {

bool first_type_allowed(uint8_t type) {
    return type == STRM_PKT_APPCONNECT || type == 2 || type == 27;
}

constexpr uint8_t kTypeLocation = 27;
// The peer is named in messages by at most this many characters.
constexpr size_t kPeerTextMax = 15;

// An empty private buffer of the list, out of it, to receive into; NULL
// without a list or a buffer.
c_strm_buffer* receive_buffer(c_strm_buff_frlist* list) {
    if (list == nullptr) return nullptr;
    c_strm_buffer* b = list->get_buffer(STRM_BUFFER_PRIVATE);
    if (b == nullptr) return nullptr;
    b->unlink();
    strm_block_reset(b, 0);
    return b;
}

uint64_t now_ms() {
    uint64_t now = 0;
    ut_clock_ms(&now);
    return now;
}

}  // namespace

// ---- The TCP/IP base -----------------------------------------------------------------------

c_strm_tcp_pconn::~c_strm_tcp_pconn() {
    give_back(tls_in);
    tls_in = nullptr;
}

void c_strm_tcp_pconn::give_back(c_strm_buffer* buffer) {
    if (buffer == nullptr) return;
    buffer->unlink();
    if (free_list != nullptr)
        free_list->release_buffer(buffer);
    else if (fallback_list != nullptr)
        fallback_list->release_buffer(buffer);
    else
        delete buffer;
}

// ---- Making and registering ------------------------------------------------------------------

c_strm_tcp_socket_pconn::c_strm_tcp_socket_pconn(int socket, c_strm_tcp_port* owner_port)
    : fd(socket),
      port(owner_port),
      msgs(owner_port != nullptr ? owner_port->msgs : nullptr),
      poll_set(owner_port != nullptr ? owner_port->poll_set : nullptr) {
    fallback_list = owner_port != nullptr ? owner_port->default_list : nullptr;
}

c_strm_tcp_socket_pconn* c_strm_tcp_socket_pconn::create(int socket, c_strm_tcp_port* port, const sockaddr_in* server,
                                               strm_log_context* log) {
    if (socket < 0) return nullptr;
    void* block = ut_try_alloc(sizeof(c_strm_tcp_socket_pconn));
    if (block == nullptr) return nullptr;
    auto* conn = new (block) c_strm_tcp_socket_pconn(socket, port);
    conn->set_log(log);
    if (server != nullptr) conn->peer_port_number = ntohs(server->sin_port);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET)
        conn->local_port_number = ntohs(local.sin_port);
    const int on = 1;
    (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    conn->apply_buffer_sizes(log);
    if (port != nullptr && port->parms != nullptr && port->parms[TCP_PARM_TIMEOUT].count > 0)
        conn->wait_timeout = port->parms[TCP_PARM_TIMEOUT].value.number;
    char text[INET_ADDRSTRLEN] = "";
    if (server != nullptr && server->sin_addr.s_addr != 0) (void)inet_ntop(AF_INET, &server->sin_addr, text, sizeof text);
    conn->peer_address = strm_make_peer_address(STRM_LINK_TCPIP, text);
    if (conn->peer_address == nullptr) {
        // The socket stays the caller's.
        conn->fd = -1;
        conn->state |= STRM_PCONN_CLOSED;
        delete conn;
        return nullptr;
    }
    return conn;
}

void c_strm_tcp_socket_pconn::apply_buffer_sizes(strm_log_context* log) {
    if (port == nullptr || port->parms == nullptr) return;
    struct which {
        int row, option, set_failed, differs;
    };
    for (const which& w :
         {which{TCP_PARM_RECEIVE_BUFFER, SO_RCVBUF, CS_MSG_SET_RECEIVE_BUFFER_FAILED, CS_MSG_RECEIVE_BUFFER_SIZE},
          which{TCP_PARM_SEND_BUFFER, SO_SNDBUF, CS_MSG_SET_SEND_BUFFER_FAILED, CS_MSG_SEND_BUFFER_SIZE}}) {
        const a_cs_link_parm& row = port->parms[w.row];
        if (row.count <= 0) continue;
        const int wanted = row.value.number > (uint32_t)INT32_MAX ? INT32_MAX : (int)row.value.number;
        if (setsockopt(fd, SOL_SOCKET, w.option, &wanted, sizeof wanted) != 0) {
            ctx_log_message_if(msgs, log, w.set_failed, errno);
            continue;
        }
        int got = 0;
        socklen_t length = sizeof got;
        if (getsockopt(fd, SOL_SOCKET, w.option, &got, &length) != 0) {
            ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "getsockopt()", errno);
            continue;
        }
        if (got != wanted) ctx_log_message_if(msgs, log, w.differs, wanted);
    }
}

uint8_t c_strm_tcp_socket_pconn::register_socket() {
    if (registered || port == nullptr || port->sockets == nullptr || poll_set == nullptr || fd < 0) return STRM_FAILED;
    void* block = ut_try_alloc(sizeof(c_strm_tcp_sock_key));
    if (block == nullptr) return STRM_FAILED;
    key = new (block) c_strm_tcp_sock_key(fd, port->sockets->bucketCount());
    int on = 1;
    (void)strm_ioctl(fd, FIONBIO, &on);
    if (port->signal_driven) (void)ut_fd_set_async(fd);
    if (!port->sockets->insert(key, reinterpret_cast<uintptr_t>(this))) {
        ut_free(key);
        key = nullptr;
        return STRM_FAILED;
    }
    if (!strm_poll_add(poll_set, fd, STRM_POLL_READ)) {
        (void)port->sockets->remove(key);
        ut_free(key);
        key = nullptr;
        return STRM_FAILED;
    }
    registered = 1;
    return STRM_DONE;
}

c_strm_tcp_socket_pconn::~c_strm_tcp_socket_pconn() {
    if (!is_closed()) close();
    if (registered) {
        strm_poll_remove_socket(poll_set, fd);
        if (port != nullptr && port->sockets != nullptr) (void)port->sockets->remove(key);
        registered = 0;
    }
    ut_free(key);
    key = nullptr;
    if (fd >= 0) (void)strm_close(fd);
    fd = -1;
    give_back(pending);
    pending = nullptr;
    give_back(in_buffer);
    in_buffer = nullptr;
    ut_free(stage);
    stage = nullptr;
    ut_free(hold);
    hold = nullptr;
}

void c_strm_tcp_socket_pconn::set_owner(c_strm_pconn_sink* sink) {
    c_strm_pconn::set_owner(sink);
    // A connection that stopped reading for want of an owner reads again.
    if (sink != nullptr && registered && !failed && !is_closed()) (void)strm_poll_add(poll_set, fd, STRM_POLL_READ);
}

// ---- Reading -----------------------------------------------------------------------------------

c_strm_buffer* c_strm_tcp_socket_pconn::take_buffer() {
    return receive_buffer(free_list != nullptr ? free_list : fallback_list);
}

void c_strm_tcp_socket_pconn::drop_input() {
    give_back(in_buffer);
    in_buffer = nullptr;
    in_count = 0;
    stage_at = stage_end = 0;
    failed = 1;
}

ssize_t c_strm_tcp_socket_pconn::fill_stage() {
    if (stage_short) {
        errno = EAGAIN;
        return -1;
    }
    const ssize_t got = strm_recv(fd, stage, STRM_TCP_STAGE_BYTES, 0);
    if (got <= 0) return got;
    stage_at = 0;
    stage_end = static_cast<size_t>(got);
    stage_short = stage_end < STRM_TCP_STAGE_BYTES;
    return got;
}

ssize_t c_strm_tcp_socket_pconn::take_bytes(uint8_t* to, size_t n) {
    if (stage_at == stage_end) {
        if (stage == nullptr) stage = static_cast<uint8_t*>(ut_try_alloc(STRM_TCP_STAGE_BYTES));
        // Without a stage (memory is short) the bytes go straight where
        // they are wanted.
        if (stage == nullptr) return stage_short ? (errno = EAGAIN, -1) : strm_recv(fd, to, n, 0);
        const ssize_t got = fill_stage();
        if (got <= 0) return got;
    }
    const size_t k = n < stage_end - stage_at ? n : stage_end - stage_at;
    memcpy(to, stage + stage_at, k);
    stage_at += k;
    return static_cast<ssize_t>(k);
}

uint8_t c_strm_tcp_socket_pconn::end_of_short_read() {
    uint8_t peek;
    const ssize_t got = strm_recv(fd, &peek, 1, MSG_PEEK);
    if (got == 0) return stream_ended(0);
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return stream_ended(errno);
    // Bytes that came meanwhile raised a signal of their own.
    drained = got < 0 ? 1 : 0;
    return STRM_DONE;
}

uint8_t c_strm_tcp_socket_pconn::abort(int32_t code) {
    drop_input();
    if (owner != nullptr) (void)owner->accept_error(code);
    return STRM_FAILED;
}

uint8_t c_strm_tcp_socket_pconn::stream_ended(int32_t code) {
    // A packet the end cut short is dropped; the whole ones before it were
    // handed on already and stay the session's to read.
    drop_input();
    if (owner != nullptr) (void)owner->peer_closed(code);
    return STRM_FAILED;
}

uint8_t c_strm_tcp_socket_pconn::stream_error(const char* detail) {
    drop_input();
    if (owner != nullptr) (void)owner->accept_error(STRM_TCP_BAD_STREAM);
    char peer[kPeerTextMax + 1] = "";
    if (peer_address != nullptr && peer_address[1] != 0 && port != nullptr)
        port->address_text(peer_address, peer, sizeof peer);
    if (peer[0] == '\0') ut_str_copy(peer, sizeof peer, "localhost", nullptr, nullptr);
    char text[64];
    (void)ut_snprintf(text, sizeof text, "%s [%s]", peer, detail);
    StrmLogMessage2(log, CS_MSG_MALFORMED_DATA, text, "");
    return STRM_FAILED;
}

void c_strm_tcp_socket_pconn::log_channel_error() {
    const char* text = tls_channel != nullptr ? tls_channel->ErrorText() : nullptr;
    if (text != nullptr && text[0] != '\0') ctx_log_text_if(msgs, log, text);
}

uint8_t c_strm_tcp_socket_pconn::channel_failed() {
    // A channel that refused a record stays refused (it cannot tell where
    // the next one starts), and the bytes that came after it may be what
    // the pass would wait for: nothing later on the link can be read.
    log_channel_error();
    return stream_error("tls");
}

uint8_t c_strm_tcp_socket_pconn::extract(c_strm_buffer** kept) {
    char detail[48];
    while (in_buffer != nullptr && in_count >= STRM_PKT_SHORT_HEADER) {
        uint8_t* packet = strm_packet(in_buffer);
        const size_t room = strm_packet_room(in_buffer);
        const uint8_t type = packet[0];
        if (!first_checked) {
            first_checked = 1;
            if (!first_type_allowed(type)) {
                (void)ut_snprintf(detail, sizeof detail, "t=%d", (int)type);
                return stream_error(detail);
            }
        }
        const size_t length = strm_header_length(packet);
        // A length that does not even cover its own header, or beyond the
        // largest packet, is not a packet; nothing past it can be trusted.
        if (length < strm_packet_header_length(type) || length > STRM_TCP_MAX_PACKET) {
            (void)ut_snprintf(detail, sizeof detail, "p=%d", (int)length);
            return stream_error(detail);
        }
        if (length > room) {
            (void)ut_snprintf(detail, sizeof detail, "p=%d,m=%d", (int)length, (int)room);
            return stream_error(detail);
        }
        if (in_count < length) return 0;

        c_strm_buffer* complete = in_buffer;
        if (in_count > length) {
            const size_t extra = in_count - length;
            c_strm_buffer* next = take_buffer();
            if (next != nullptr && strm_packet_room(next) < extra) {
                // The session changed its buffer size meanwhile: the bytes
                // stay in a buffer of the size they came in.
                give_back(next);
                next = receive_buffer(free_list != nullptr && free_list->pool != nullptr
                                           ? free_list->pool->find_list(complete->size_class, 1)
                                           : nullptr);
            }
            if (next == nullptr) return abort(ENOMEM);
            memcpy(strm_packet(next), packet + length, extra);
            in_buffer = next;
            in_count = extra;
        } else {
            in_buffer = nullptr;
            in_count = 0;
        }
        strm_set_block_length(complete, (uint16_t)length);
        if (type == kTypeLocation || owner == nullptr) {
            give_back(complete);
            if (owner == nullptr) return 1;
            continue;
        }
        if (type == STRM_PKT_APPCONNECT) {
            // The session takes the handshake's answer at the end of the pass,
            // before anything behind it is read.
            *kept = complete;
            if (in_buffer == nullptr) {
                in_buffer = take_buffer();
                in_count = 0;
            }
            return 1;
        }
        if (owner->packet_arrived(complete) == 0) clear_owner();
        if (owner == nullptr) return 1;
    }
    return 0;
}

uint8_t c_strm_tcp_socket_pconn::ready_input(c_strm_buffer** kept) {
    for (;;) {
        if (owner == nullptr) return STRM_NO_OWNER;
        if (in_buffer == nullptr) {
            in_buffer = take_buffer();
            in_count = 0;
            if (in_buffer == nullptr) return abort(ENOMEM);
        }
        if (in_count < STRM_PKT_SHORT_HEADER) return 0;
        // Whole packets already buffered (behind a handshake answer) go
        // first, so nothing overtakes them.
        const uint8_t r = extract(kept);
        if (r != 0 || in_buffer != nullptr) return r;
    }
}

uint8_t c_strm_tcp_socket_pconn::read_plain(c_strm_buffer** kept) {
    char detail[48];
    for (;;) {
        // Between packets the socket is asked first, so a pass that finds
        // it empty takes no receive buffer (nor can fail for want of one).
        if (in_buffer == nullptr && owner != nullptr && stage != nullptr && stage_at == stage_end) {
            const ssize_t got = fill_stage();
            if (got < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) return stream_ended(errno);
                drained = 1;
                return STRM_DONE;
            }
            if (got == 0) return stream_ended(0);
        }
        const uint8_t ready = ready_input(kept);
        if (ready == STRM_FAILED || ready == STRM_NO_OWNER) return ready;
        if (ready == 1) return owner != nullptr ? STRM_DONE : STRM_NO_OWNER;
        const size_t room = strm_packet_room(in_buffer);
        // Read ahead, a packet is taken in two exact parts (its header, then
        // the rest), so none is copied twice; straight from the socket, as
        // much as fits.
        if (stage == nullptr) stage = static_cast<uint8_t*>(ut_try_alloc(STRM_TCP_STAGE_BYTES));
        size_t wanted = stage != nullptr && room > STRM_PKT_SHORT_HEADER ? STRM_PKT_SHORT_HEADER : room;
        if (in_count >= STRM_PKT_SHORT_HEADER) {
            const size_t length = strm_header_length(strm_packet(in_buffer));
            if (length > room || length < STRM_PKT_SHORT_HEADER) {
                (void)ut_snprintf(detail, sizeof detail, "l=%d,m=%d", (int)length, (int)room);
                return stream_error(detail);
            }
            wanted = length;
        }
        if (wanted <= in_count) {
            // A buffer too small for even a header cannot carry the stream.
            (void)ut_snprintf(detail, sizeof detail, "l=%d,m=%d", (int)wanted, (int)room);
            return stream_error(detail);
        }
        const size_t asked = wanted - in_count;
        const ssize_t got = take_bytes(strm_packet(in_buffer) + in_count, asked);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                drained = 1;
                return STRM_DONE;
            }
            return stream_ended(errno);
        }
        if (got == 0) return stream_ended(0);
        in_count += (size_t)got;
        const uint8_t r = extract(kept);
        if (r == STRM_FAILED) return r;
        if (r == 1) return owner != nullptr ? STRM_DONE : STRM_NO_OWNER;
        // Nothing read ahead, the last read came back short and the packet
        // is still incomplete: the socket had no more bytes, but maybe its
        // end. An end that came before the signal for the bytes was taken
        // raises no signal of its own (the two merge), so it is asked for
        // here, once, before the wait; a whole packet never pays for it.
        if (in_buffer != nullptr && in_count > 0 && stage_at == stage_end &&
            (stage == nullptr ? static_cast<size_t>(got) < asked : stage_short != 0))
            return end_of_short_read();
    }
}

uint8_t c_strm_tcp_socket_pconn::drain_channel(c_strm_buffer** kept) {
    // Plain bytes, exactly as many as the packet being read still needs,
    // until the channel has none.
    for (;;) {
        const uint8_t ready = ready_input(kept);
        if (ready != 0) return ready;
        const size_t room = strm_packet_room(in_buffer);
        size_t need = in_count < STRM_PKT_SHORT_HEADER ? STRM_PKT_SHORT_HEADER - in_count
                                                       : strm_header_length(strm_packet(in_buffer)) - in_count;
        if (need > room - in_count) need = room - in_count;
        size_t delivered = need;
        const int rc = tls_channel->Read(strm_packet(in_buffer) + in_count, &delivered);
        if (rc != 0 && rc != TlsChannel::NO_PLAIN_BYTES) return channel_failed();
        if (delivered > need) delivered = need;
        if (delivered == 0) return STRM_DONE;
        in_count += delivered;
    }
}

uint8_t c_strm_tcp_socket_pconn::read_tls(c_strm_buffer** kept) {
    for (;;) {
        if (owner == nullptr) return STRM_NO_OWNER;
        if (tls_channel->DoneHandshake()) {
            const uint8_t r = drain_channel(kept);
            if (r == STRM_FAILED || r == STRM_NO_OWNER) return r;
            if (r == 1) return owner != nullptr ? STRM_DONE : STRM_NO_OWNER;
        }
        if (tls_in == nullptr) {
            tls_in = take_buffer();
            if (tls_in == nullptr) return abort(ENOMEM);
        }
        const size_t room = strm_packet_room(tls_in);
        // After a short read the socket is asked only whether it ended.
        if (stage != nullptr && stage_at == stage_end && stage_short != 0) return end_of_short_read();
        const ssize_t got = take_bytes(strm_packet(tls_in), room);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            drained = 1;
            return STRM_DONE;
        }
        if (got <= 0) {
            // The library learns that the link ended, so a handshake in
            // progress fails now instead of waiting out its time limit; a
            // record it holds only in part is dropped, never delivered.
            const int code = got < 0 ? errno : 0;
            (void)tls_channel->ReceiveBytes(nullptr, 0);
            return stream_ended(code);
        }
        if (tls_channel->ReceiveBytes(strm_packet(tls_in), (size_t)got) != 0) return channel_failed();
        if (!tls_channel->DoneHandshake()) return STRM_DONE;
    }
}

void c_strm_tcp_socket_pconn::end_pass_interest() {
    if (!registered) return;
    if (owner != nullptr && !failed && !is_closed())
        (void)strm_poll_add(poll_set, fd, STRM_POLL_READ);
    else
        strm_poll_remove(poll_set, fd, STRM_POLL_READ);
}

uint8_t c_strm_tcp_socket_pconn::read_loop() {
    if (failed) return STRM_FAILED;
    if (is_closed() || fd < 0) return STRM_DONE;
    c_strm_buffer* kept = nullptr;
    uint8_t result = STRM_NO_OWNER;
    drained = 0;
    stage_short = 0;
    if (owner != nullptr) {
        const bool tls = encrypted != 0 && tls_channel != nullptr;
        result = tls ? read_tls(&kept) : read_plain(&kept);
    }
    end_pass_interest();
    if (kept != nullptr) {
        if (owner != nullptr) {
            if (owner->packet_arrived(kept) == 0) clear_owner();
        } else {
            give_back(kept);
        }
    }
    return result;
}

void c_strm_tcp_socket_pconn::resume() {
    // Packets left buffered behind a handshake answer, or plain bytes the
    // TLS channel still holds, need no new data from the socket.
    if (in_count > 0 || stage_at != stage_end || (encrypted != 0 && tls_channel != nullptr)) (void)read_loop();
}

uint8_t c_strm_tcp_socket_pconn::poll_receive() {
    const uint8_t r = read_loop();
    return r == STRM_NO_OWNER || r == STRM_NOTHING ? (uint8_t)STRM_DONE : r;
}

// ---- Writing -------------------------------------------------------------------------------------

uint8_t c_strm_tcp_socket_pconn::write_step(int* done) {
    *done = 0;
    if (pending == nullptr) {
        async = 0;
        if (registered) strm_poll_remove(poll_set, fd, STRM_POLL_WRITE);
        return STRM_DONE;
    }
    const uint8_t* packet = strm_packet(pending);
    const size_t length = strm_header_length(packet);
    if (length < STRM_PKT_SHORT_HEADER || length > strm_packet_room(pending)) {
        *done = 1;
        return STRM_FAILED;
    }
    if (encrypted != 0 && handshake_started != 0) {
        *done = 1;
        // Once TLS was started nothing goes out plain, not even after the
        // handshake failed and took the channel with it.
        if (tls_channel == nullptr) return STRM_FAILED;
        if (tls_channel->Write(packet, length) != 0) {
            log_channel_error();
            return STRM_FAILED;
        }
        async = 0;
        if (registered) strm_poll_remove(poll_set, fd, STRM_POLL_WRITE);
        return STRM_DONE;
    }
    // From the hold when the packet went behind held ones.
    const uint8_t* from = hold_used != 0 ? hold : packet;
    const size_t total = hold_used != 0 ? hold_used : length;
    size_t& written = hold_used != 0 ? hold_written : pending_written;
    if (written < total) {
        const ssize_t sent = strm_send(fd, from + written, total - written, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                *done = 1;
                hold_used = hold_written = 0;
                ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "send()", errno);
                return STRM_FAILED;
            }
        } else {
            written += (size_t)sent;
        }
    }
    if (written >= total) {
        hold_used = hold_written = 0;
        async = 0;
        if (registered) strm_poll_remove(poll_set, fd, STRM_POLL_WRITE);
        *done = 1;
        return STRM_DONE;
    }
    async = 1;
    if (port != nullptr && port->signal_driven) (void)ut_fd_set_async(fd);
    if (registered) (void)strm_poll_add(poll_set, fd, STRM_POLL_WRITE);
    return STRM_DONE;
}

void c_strm_tcp_socket_pconn::finish_pending() {
    c_strm_buffer* done = pending;
    pending = nullptr;
    pending_written = 0;
    if (done == nullptr) return;
    if (owner != nullptr)
        owner->send_done(done);
    else
        give_back(done);
}

uint8_t c_strm_tcp_socket_pconn::on_writable() {
    int done = 0;
    const uint8_t r = write_step(&done);
    if (done) finish_pending();
    return r;
}

bool c_strm_tcp_socket_pconn::held(const uint8_t* packet, size_t length) {
    // Under TLS each packet is the channel's record as it stands.
    if (encrypted != 0 || more_follows == 0) return false;
    if (packet[0] != STRM_PKT_DATA || (packet[1] & (STRM_PF_END | STRM_PF_ATTN)) != 0) return false;
    if (hold_used + length > STRM_TCP_HOLD_BYTES) return false;
    if (hold == nullptr) {
        hold = static_cast<uint8_t*>(ut_try_alloc(STRM_TCP_HOLD_BYTES + UINT16_MAX));
        if (hold == nullptr) return false;
    }
    memcpy(hold + hold_used, packet, length);
    hold_used += length;
    return true;
}

bool c_strm_tcp_socket_pconn::behind_hold(const uint8_t* packet, size_t length) {
    if (hold_used == 0) return false;
    // A packet's length is 16 bits: the hold has room past its limit.
    memcpy(hold + hold_used, packet, length);
    hold_used += length;
    hold_written = 0;
    return true;
}

uint8_t c_strm_tcp_socket_pconn::send(c_strm_buffer* buffer) {
    if (buffer == nullptr) return STRM_FAILED;
    if (is_closed() || fd < 0) return STRM_CLOSED;
    if (failed || pending != nullptr) return STRM_FAILED;
    const uint8_t* packet = strm_packet(buffer);
    const size_t length = strm_header_length(packet);
    if (length < STRM_PKT_SHORT_HEADER || length > strm_packet_room(buffer)) return STRM_FAILED;
    // Held, the buffer is the caller's again at once.
    if (held(packet, length)) return STRM_DONE;
    (void)behind_hold(packet, length);
    pending = buffer;
    pending_written = 0;
    int done = 0;
    const uint8_t r = write_step(&done);
    if (r != STRM_DONE || done) {
        // Sent or failed, the buffer is the caller's again.
        pending = nullptr;
        pending_written = 0;
        if (r != STRM_DONE) hold_used = hold_written = 0;
        return r;
    }
    return STRM_PENDING;
}

int c_strm_tcp_socket_pconn::wait_writable() {
    const uint64_t limit = (uint64_t)(wait_timeout > 0 ? wait_timeout : STRM_TCP_DEFAULT_TIMEOUT) * 1000;
    const uint64_t started = now_ms();
    for (;;) {
        const uint64_t spent = now_ms() - started;
        if (spent >= limit) return 0;
        pollfd one{fd, POLLOUT, 0};
        const int r = ::poll(&one, 1, (int)(limit - spent));
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return 0;
    }
}

int c_strm_tcp_socket_pconn::send_all(const uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t sent = strm_send(fd, bytes + done, length - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += (size_t)sent;
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable()) {
                errno = ETIMEDOUT;
                return -1;
            }
            continue;
        }
        return -1;
    }
    return 0;
}

uint8_t c_strm_tcp_socket_pconn::flush(c_strm_buffer* buffer) {
    if (fd < 0) return STRM_FAILED;
    // Blocking, but never for ever: a peer that stops reading fails the
    // flush after the connection's wait timeout without progress.
    while (pending != nullptr) {
        int done = 0;
        const uint8_t r = write_step(&done);
        if (done) finish_pending();
        if (r != STRM_DONE) return STRM_FAILED;
        if (done) break;
        if (!wait_writable()) return STRM_FAILED;
    }
    // What is held goes first (no packet is pending now).
    if (hold_used != 0) {
        const size_t held_bytes = hold_used;
        hold_used = hold_written = 0;
        if (send_all(hold, held_bytes) != 0) {
            ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "send()", errno);
            return STRM_FAILED;
        }
    }
    if (buffer == nullptr) return STRM_DONE;
    const uint8_t* packet = strm_packet(buffer);
    const size_t length = strm_header_length(packet);
    if (length < STRM_PKT_SHORT_HEADER || length > strm_packet_room(buffer)) return STRM_FAILED;
    if (encrypted != 0 && handshake_started != 0) {
        if (tls_channel == nullptr) return STRM_FAILED;
        if (tls_channel->Write(packet, length) != 0) {
            log_channel_error();
            return STRM_FAILED;
        }
        return STRM_DONE;
    }
    if (send_all(packet, length) != 0) {
        ctx_log_message_if(msgs, log, CS_MSG_CALL_FAILED_ERROR, "send()", errno);
        return STRM_FAILED;
    }
    return STRM_DONE;
}

int c_strm_tcp_socket_pconn::write_blocking(const void* bytes, size_t length) {
    if (length == 0) return 0;
    if (fd < 0 || bytes == nullptr) return -1;
    if (hold_used != 0 && flush(nullptr) != STRM_DONE) return -1;
    if (send_all(static_cast<const uint8_t*>(bytes), length) != 0) return -1;
    return length > (size_t)INT32_MAX ? INT32_MAX : (int)length;
}

void c_strm_tcp_socket_pconn::close() {
    if (is_closed()) return;
    if (fd >= 0) {
        (void)flush(nullptr);
        (void)::shutdown(fd, SHUT_RDWR);
    }
    ctx_log_message_if(msgs, log, CS_MSG_CONNECTION_CLOSED);
    give_back(in_buffer);
    in_buffer = nullptr;
    in_count = 0;
    stage_at = stage_end = 0;
    // Nothing more is read or written: the poll set forgets the socket.
    if (registered) strm_poll_remove_socket(poll_set, fd);
    state |= STRM_PCONN_CLOSED;
}
