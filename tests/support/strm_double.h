// Stand-ins for the transport under a session connection, shared by the
// session tests (tests/strm/session_wire.h), the session fuzz targets and
// the session benchmark: a port that connects nowhere, a physical
// connection over one end of a Unix-domain socket pair, one that takes only
// the bytes it is fed, a notifier that waits on the socket, a sink that
// records what a connection hands up (a transport seen without a session),
// and the end of a session that no manager reaps. Both connections cut the incoming byte
// stream into packets by the header's length, as a stream transport does.
// Header only, since the fuzz build makes no test-support library.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "strm/strm_buffer.h"
#include "strm/strm_packet.h"
#include "strm/strm_port.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"

namespace strm_double {

// Defines only what a port must, so every other call keeps the base
// behaviour: it connects nowhere and never has an incoming connection.
class NullPort : public c_strm_port {
public:
    explicit NullPort(c_strm_env_notifier* env_notifier = nullptr, c_strm_env* environment = nullptr)
        : c_strm_port(env_notifier, environment) {}
    uint8_t type = STRM_LINK_TCPIP;
    uint8_t start(c_strm_buff_frlist*, strm_log_context*) override { return STRM_DONE; }
    uint32_t header_offset() override { return 0; }
    int is_local() override { return 1; }
    uint8_t link_type() override { return type; }
    void shutdown() override {}
    uint8_t connect(const char*, c_strm_pconn** p, const char*, char*, size_t, c_strm_conn_notifier** n, char*,
                    size_t, strm_log_context*) override {
        *p = nullptr;
        *n = nullptr;
        return STRM_NOT_FOUND;
    }
    uint8_t next_indication(c_strm_pconn** p) override {
        *p = nullptr;
        return STRM_NOTHING;
    }
};

enum class Cut { more, bad_length, no_buffer };

// Hands the whole packets at the front of the bytes to the connection's
// owner, each in a buffer of the connection's free list, and says why it
// stopped: a partial packet (more), a length below the short header or
// beyond what a buffer holds, no buffer. `*used` gets the bytes handed on.
// An owner that lets go of the connection ends it too.
inline Cut hand_packets(c_strm_pconn* conn, const uint8_t* bytes, size_t size, size_t* used) {
    size_t at = 0;
    Cut why = Cut::more;
    while (size - at >= STRM_PKT_SHORT_HEADER && conn->owner != nullptr) {
        const size_t length = strm_header_length(bytes + at);
        if (length < STRM_PKT_SHORT_HEADER) {
            why = Cut::bad_length;
            break;
        }
        if (length > size - at) break;
        c_strm_buffer* b = conn->free_list->get_buffer(STRM_BUFFER_PRIVATE);
        if (b == nullptr) {
            why = Cut::no_buffer;
            break;
        }
        b->unlink();
        strm_block_reset(b, 0);
        if (length > strm_packet_room(b)) {
            conn->free_list->release_buffer(b);
            why = Cut::bad_length;
            break;
        }
        memcpy(strm_packet(b), bytes + at, length);
        strm_set_block_length(b, (uint16_t)length);
        at += length;
        if (conn->owner->packet_arrived(b) == 0) conn->clear_owner();
    }
    *used = at;
    return why;
}

// Every byte, waiting for room as long as it takes; false when the socket
// fails.
inline bool write_all(int fd, const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 1000);
                continue;
            }
            return false;
        }
        done += (size_t)r;
    }
    return true;
}

// One end of a socket pair (owned, made non-blocking). A send can be held
// back to test waiting for room.
class PairConn : public c_strm_pconn {
public:
    explicit PairConn(int descriptor) : fd(descriptor) {
        peer_address = strm_make_peer_address(STRM_LINK_TCPIP, "127.0.0.1");
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~PairConn() override {
        if (held != nullptr) {
            free_list->release_buffer(held);
            held = nullptr;
        }
        if (!is_closed()) close();
    }
    int fd;
    bool hold_sends = false;  // send answers 7 and keeps the buffer
    // Runs once a plain send has written its packet, before send returns:
    // what a signal handler or another thread does while a send is still
    // in progress.
    std::function<void()> after_write;
    c_strm_buffer* held = nullptr;
    bool peer_alive = true;
    std::vector<uint8_t> inbuf;
    int sends = 0;

    uint8_t poll_receive() override {
        uint8_t chunk[65536];
        bool closed = false;
        for (;;) {
            const ssize_t r = ::read(fd, chunk, sizeof chunk);
            if (r > 0) {
                inbuf.insert(inbuf.end(), chunk, chunk + r);
                continue;
            }
            if (r == 0) closed = true;
            break;
        }
        size_t used = 0;
        const Cut cut = hand_packets(this, inbuf.data(), inbuf.size(), &used);
        inbuf.erase(inbuf.begin(), inbuf.begin() + (long)used);
        if (cut == Cut::no_buffer) return STRM_FAILED;
        if (cut == Cut::bad_length) {
            // The stream is out of step for good.
            inbuf.clear();
            if (owner != nullptr && owner->accept_error(STRM_FAILED) == 0) clear_owner();
            return STRM_FAILED;
        }
        if (closed && owner != nullptr) {
            if (owner->peer_closed(0) == 0) clear_owner();
            return STRM_CLOSED;
        }
        return STRM_DONE;
    }
    // The most sends that were in progress at once: the session's writer
    // mark lets only one in.
    std::atomic<int> in_send{0};
    std::atomic<int> most_in_send{0};
    uint8_t send(c_strm_buffer* buffer) override {
        const int now = ++in_send;
        for (int most = most_in_send; now > most && !most_in_send.compare_exchange_weak(most, now);) {
        }
        const uint8_t r = send_one(buffer);
        --in_send;
        return r;
    }
    uint8_t send_one(c_strm_buffer* buffer) {
        if (is_closed()) return STRM_CLOSED;
        ++sends;
        if (hold_sends) {
            held = buffer;
            return STRM_PENDING;
        }
        if (!write_all(fd, strm_packet(buffer), strm_block_length(buffer))) return STRM_FAILED;
        if (after_write) after_write();
        return STRM_DONE;
    }
    uint8_t flush(c_strm_buffer*) override { return STRM_FAILED; }
    void close() override {
        ::close(fd);
        state |= STRM_PCONN_CLOSED;
    }
    int is_peer_alive() override { return peer_alive ? 1 : 0; }
    // Writes the held buffer and tells the owner.
    void complete_held() {
        if (held == nullptr) return;
        c_strm_buffer* b = held;
        held = nullptr;
        (void)write_all(fd, strm_packet(b), strm_block_length(b));
        if (owner != nullptr)
            owner->send_done(b);
        else
            free_list->release_buffer(b);
    }
};

// Sends nowhere; what arrives is what it is fed.
class MemConn : public c_strm_pconn {
public:
    uint8_t poll_receive() override { return STRM_DONE; }
    uint8_t send(c_strm_buffer*) override { return STRM_DONE; }
    uint8_t flush(c_strm_buffer*) override { return STRM_FAILED; }
    void close() override { state |= STRM_PCONN_CLOSED; }
    // Hands on the whole packets; stops at anything else.
    void feed(const uint8_t* bytes, size_t size) {
        size_t used = 0;
        (void)hand_packets(this, bytes, size, &used);
    }
};

// Waits by polling the pair connection's socket and taking in what arrived;
// a wait gives up after wait_ms without data, and at once without a
// connection. Records every event.
class Notifier : public c_strm_conn_notifier, public c_utils_base {
public:
    using c_utils_base::operator new;
    using c_utils_base::operator delete;
    PairConn* conn = nullptr;
    c_strm_sconn* session = nullptr;
    std::vector<uint8_t> events;
    int wait_ms = 2000;
    int waits = 0;
    // Runs instead of the socket poll when set.
    std::function<bool()> on_wait;
    bool wait(uint32_t) override {
        ++waits;
        if (on_wait) return on_wait();
        if (conn == nullptr) return false;
        pollfd p{conn->fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return false;
        conn->poll_receive();
        return true;
    }
    void wake() override {}
    // A send that ends on a cancel's thread posts its event there.
    std::mutex events_lock;
    void event(uint8_t code) override {
        std::lock_guard<std::mutex> hold(events_lock);
        events.push_back(code);
    }
    void set_connection(c_strm_sconn* s) override { session = s; }
};

// Records what a physical connection hands up, giving each buffer back to
// the connection's free list.
class RecordingSink : public c_strm_pconn_sink {
public:
    explicit RecordingSink(c_strm_pconn* from = nullptr) : conn(from) {}
    c_strm_pconn* conn;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int32_t> closed, failed;
    int sends_done = 0;
    int packet_arrived(c_strm_buffer* b) override {
        const uint8_t* p = strm_packet(b);
        packets.emplace_back(p, p + strm_block_length(b));
        b->unlink();
        conn->free_list->release_buffer(b);
        return 1;
    }
    void send_done(c_strm_buffer* b) override {
        ++sends_done;
        if (b != nullptr) conn->free_list->release_buffer(b);
    }
    int accept_error(int32_t code) override {
        failed.push_back(code);
        return 0;
    }
    int peer_closed(int32_t code) override {
        closed.push_back(code);
        return 0;
    }
    int check_peer() override { return 1; }
};

// Ends a session made without a manager's acceptor: the presentation state
// goes first, since that layer frees its own, then the session with its
// connection and notifier.
inline void end_session(c_strm_sconn* session) {
    if (session == nullptr) return;
    SQLPresFreeState(session);
    delete session;
}

}  // namespace strm_double
