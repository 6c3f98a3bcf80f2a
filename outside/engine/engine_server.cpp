// The server's sockets and poll loop (see engine_server.h).
#include "outside/engine/engine_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "outside/engine/engine_location.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_session.h"
#include "outside/engine/engine_shm.h"
#include "outside/engine/engine_tls.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "utils/unix/ut_time.h"

namespace {

// The write end of the pipe through which the stop signals reach the loop.
int g_signal_write = -1;
// The loop polls this end. It is also the mark that the pipe exists and the handlers may be in
// place: the destructor restores them only when it is not -1.
int g_signal_read = -1;
// g_previous holds the earlier handlers in this same order, so a signal added here needs a slot
// there and a higher bound in both loops over them.
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previous[3];
// Set inside a signal handler and read outside it, hence the volatile sig_atomic_t.
volatile sig_atomic_t g_exit_unread = 0;

// Runs at any point of the program, so it does no more than set a flag and write to the pipe, both
// allowed in a signal handler. The loop does the actual stopping.
void on_stop_signal(int sig, siginfo_t* info, void*) {
    // The interrupted code may be about to look at errno, which the write can change.
    const int saved = errno;
    // The value is meaningful only for a signal sent with sigqueue, so the code that says so is
    // tested first.
    if (info != nullptr && info->si_code == SI_QUEUE && info->si_value.sival_int == kEngineStopUnread)
        g_exit_unread = 1;
    const char b = (char)sig;
    // The pipe does not block. Should it be full, the byte is lost without harm, because the bytes
    // already in it keep the read end readable.
    if (g_signal_write >= 0) (void)!write(g_signal_write, &b, 1);
    errno = saved;
}

uint64_t now_ms() {
    uint64_t now = 0;
    ut_clock_ms(&now);
    return now;
}

// Serves twice in run: as the least time between two checks of the parent and as the longest sleep
// while there is a parent to watch.
constexpr int kParentCheckMs = 200;
constexpr size_t kReadChunk = 262144;

void format_address(const sockaddr_in& a, char* out, size_t size) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    ut_snprintf(out, size, "%s:%u", ip, ntohs(a.sin_port));
}

}  // namespace

bool engine_exit_unread() { return g_exit_unread != 0; }

// One TCP connection as a node of the server's list. It owns its socket, session and TLS stream,
// so deleting the node ends all three.
class c_engine_server::c_conn : public c_utils_link {
public:
    int fd = -1;
    c_engine_session* session = nullptr;
    c_engine_tls* tls = nullptr;  // from the switch to TLS on
    ~c_conn() override {
        delete tls;
        delete session;
        if (fd >= 0) ut_close(fd);
    }
};

// An answer to a location request, kept until the time it may go out, so that a configured delay
// does not hold up the loop.
class c_engine_server::c_datagram : public c_utils_link {
public:
    sockaddr_in to{};
    c_engine_buf bytes;
    uint64_t not_before = 0;
};

// The configuration, log and state are borrowed: the destructor frees none of them, so they must
// outlive the server.
c_engine_server::c_engine_server(const a_engine_config* cfg, c_engine_log* log,
                                 c_engine_state* state)
    : cfg_(cfg), log_(log), state_(state) {}

// Sessions and the shared-memory link go before the sockets and signal handlers. The loops that
// empty the lists depend on a deleted node taking itself out of its list.
c_engine_server::~c_engine_server() {
    ut_free(read_chunk_);
    while (conns_.isLinked()) delete static_cast<c_conn*>(conns_.next);
    while (datagrams_.isLinked()) delete static_cast<c_datagram*>(datagrams_.next);
    delete shm_;
    close_sockets();
    if (g_signal_read >= 0) {
        // The old handlers come back before the pipe is closed; in the other order a late signal
        // would write to a closed descriptor, or to another file that had taken its number.
        for (size_t i = 0; i < 3; ++i) sigaction(kStopSignals[i], &g_previous[i], nullptr);
        ut_close(g_signal_read);
        ut_close(g_signal_write);
        g_signal_read = g_signal_write = -1;
    }
}

void c_engine_server::close_sockets() {
    if (listen_fd_ >= 0) ut_close(listen_fd_);
    if (udp_fd_ >= 0) ut_close(udp_fd_);
    // Marked as closed, so that a second call, after a failed attempt in open or from the
    // destructor, closes nothing twice.
    listen_fd_ = udp_fd_ = -1;
}

// On failure it can leave a socket open; open calls close_sockets before it tries again or gives
// up.
bool c_engine_server::bind_sockets(uint16_t port, char* error, size_t error_size) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, cfg_->bind_address, &a.sin_addr) != 1) {
        ut_snprintf(error, error_size, "bad address %s", cfg_->bind_address);
        return false;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        ut_snprintf(error, error_size, "socket: %s", strerror(errno));
        return false;
    }
    int one = 1;
    (void)setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set on the listening socket before listen, because accepted connections take their buffer
    // size from it.
    if (cfg_->stop_reading != kStageNone) {
        // A small window makes a writer that is never read block soon.
        int small = 4096;
        (void)setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 64) != 0) {
        ut_snprintf(error, error_size, "TCP port %u: %s", port, strerror(errno));
        return false;
    }
    // Asks for the port really bound: after a request for port 0 only the system knows it, and the
    // UDP socket and the location answers need the number.
    socklen_t len = sizeof a;
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ut_snprintf(error, error_size, "getsockname: %s", strerror(errno));
        return false;
    }
    port_ = ntohs(a.sin_port);
    if (cfg_->no_udp) return true;
    // Any address, so that broadcasts reach it as well as direct requests.
    sockaddr_in u{};
    u.sin_family = AF_INET;
    u.sin_port = htons(port_);
    u.sin_addr.s_addr = htonl(INADDR_ANY);
    udp_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (udp_fd_ < 0 || bind(udp_fd_, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
        ut_snprintf(error, error_size, "UDP port %u: %s", port_, strerror(errno));
        return false;
    }
    return true;
}

// Sets things up in an order that matters: the signal pipe before the handlers that write to it,
// then the links, then the watch on the parent. A failure returns at once and leaves what was made
// to the destructor.
int c_engine_server::open(char* error, size_t error_size) {
    if (!cfg_->tcp && !cfg_->shm) {
        ut_snprintf(error, error_size, "no link to serve: the links name neither TCP/IP nor shared memory");
        return kStartFailed;
    }
    int fds[2];
    // Non-blocking, so that the signal handler can never hang on a full pipe.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ut_snprintf(error, error_size, "pipe: %s", strerror(errno));
        return kStartFailed;
    }
    g_signal_read = fds[0];
    g_signal_write = fds[1];
    for (size_t i = 0; i < 3; ++i) {
        struct sigaction sa{};
        sa.sa_sigaction = on_stop_signal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(kStopSignals[i], &sa, &g_previous[i]);
    }

    // A port of 0 takes one the system chooses for TCP; UDP must get the
    // same number, so another is tried while that one is taken.
    for (int attempt = 0; cfg_->tcp; ++attempt) {
        if (bind_sockets(cfg_->port, error, error_size)) break;
        close_sockets();
        // A fixed port gets a single try. With port 0 there are up to 64, attempts 0 to 63, each
        // with a newly chosen number.
        if (cfg_->port != 0 || attempt == 63) return kStartFailed;
    }
    if (cfg_->shm) {
        // It is given the address of the counter from which accept_all numbers the TCP sessions.
        shm_ = new c_engine_shm(cfg_, log_, state_, &next_id_);
        if (shm_->open(on_shm_post, this, error, error_size) != kStartOk) return kStartFailed;
    }
    if (cfg_->parent_pid != 0) {
        initial_parent_ = getppid();
        // The system then sends SIGTERM when the parent ends, which stops the loop like any other
        // stop signal. This works only for the direct parent.
        if (initial_parent_ == cfg_->parent_pid) (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Checked after the request above, because a parent that ended before it would cause no
        // signal.
        if (parent_gone()) {
            ut_snprintf(error, error_size, "parent %d is gone", (int)cfg_->parent_pid);
            return kStartFailed;
        }
    }
    char prefix[64];
    ut_snprintf(prefix, sizeof prefix, "listening port=%u name=", port_);
    log_->text("server", prefix, cfg_->server_name);
    return kStartOk;
}

// Serves shared-memory requests while the loop sleeps in poll, which is the only time run gives up
// lock_. The result says whether the loop must wake: when the number of links changed, or when
// something is due before the loop would wake by itself. With a sleep until 5000, a reply due at
// 3000 wakes it and one due at 6000 does not.
bool c_engine_server::on_shm_post(void* self) {
    auto* s = static_cast<c_engine_server*>(self);
    pthread_mutex_lock(&s->lock_);
    bool wake_loop = false;
    // Once run has ended, a late call must do no more work on the link.
    if (!s->stopping_) {
        const uint64_t now = now_ms();
        const size_t links = s->shm_->count();
        s->shm_->service(now, false);
        // A link that ended may end the server (-ga); a reply held back
        // is due at a time the loop must wake for.
        wake_loop = s->shm_->count() != links || s->shm_->next_due(now) < s->poll_until_;
    }
    pthread_mutex_unlock(&s->lock_);
    return wake_loop;
}

bool c_engine_server::parent_gone() const {
    if (cfg_->parent_pid == 0) return false;
    // A parent that started us directly: reparenting shows its end at once,
    // even before it is reaped.
    if (initial_parent_ == cfg_->parent_pid) return getppid() != initial_parent_;
    // Signal 0 only asks whether the process exists. A refusal for lack of rights also fails but
    // means that it is alive, so ESRCH alone counts as gone.
    return kill(cfg_->parent_pid, 0) != 0 && errno == ESRCH;
}

// Takes every waiting connection, until accept4 reports that there are none or fails in another
// way. The new ones are not in the current poll set; the next pass of run picks them up.
void c_engine_server::accept_all() {
    for (;;) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call, or a peer that gave up while waiting, says nothing about the
            // next connection in the queue.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Small replies go out at once instead of waiting for the peer to acknowledge earlier
        // data.
        int one = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c_conn* conn = new c_conn;
        conn->fd = fd;
        conn->session = new c_engine_session(cfg_, log_, state_, next_id_++, port_);
        conn->linkBefore(&conns_);
        // Lets run tell "nobody has come yet" from "everybody has left" when it is to stop after
        // the last connection.
        ++accepted_;
    }
}

// Empties the socket in one go. A datagram longer than the buffer arrives cut to 2048 bytes.
void c_engine_server::read_datagrams(uint64_t now) {
    uint8_t data[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(udp_fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        answer_location(data, (size_t)n, &from, now);
    }
}

// Parses one request, decides whether it concerns this server, and queues the answer. Malformed,
// unsuitable and foreign requests are logged and get no reply.
void c_engine_server::answer_location(const uint8_t* data, size_t length, const void* from_p,
                                      uint64_t now) {
    const sockaddr_in& from = *static_cast<const sockaddr_in*>(from_p);
    char where[64];
    format_address(from, where, sizeof where);
    a_engine_location request;
    char prefix[160];
    if (!engine_location_parse(data, length, false, &request)) {
        log_->line("udp", "malformed from=%s length=%zu", where, length);
        return;
    }
    if (request.kind != kLocRequest && request.kind != kLocTdsRequest) {
        log_->line("udp", "ignored kind=%d from=%s", request.kind, where);
        return;
    }
    const char* wanted = engine_location_wanted(request);
    // A request without a name lists every server.
    const bool answer = wanted[0] == '\0' || ut_stricmp(wanted, cfg_->server_name) == 0;
    ut_snprintf(prefix, sizeof prefix, "request kind=%d old=%d from=%s answered=%s name=",
                request.kind, request.old_tags ? 1 : 0, where, answer ? "yes" : "no");
    log_->text("udp", prefix, wanted);
    if (!answer) return;
    a_engine_location response;
    // The request was matched against the real name; the answer can still carry another one when
    // the configuration sets it.
    engine_location_response(request, cfg_->has_wrong_name ? cfg_->wrong_name : cfg_->server_name,
                             port_, cfg_->location_address, &response);
    c_datagram* d = new c_datagram;
    d->to = from;
    // With a delay of 500 the answer leaves no sooner than 500 ms after the request; with 0 the
    // send below takes it at once.
    d->not_before = now + cfg_->delay_ms[kStageLocation];
    if (!engine_location_write(response, &d->bytes)) {
        delete d;
        return;
    }
    // A negative setting means no cut, and the setting can only shorten the answer.
    if (cfg_->truncate_datagram >= 0 && (size_t)cfg_->truncate_datagram < d->bytes.size())
        (void)d->bytes.resize((size_t)cfg_->truncate_datagram);
    d->linkBefore(&datagrams_);
    send_datagrams(now);
}

void c_engine_server::send_datagrams(uint64_t now) {
    c_utils_link* l = datagrams_.next;
    while (l != &datagrams_) {
        c_datagram* d = static_cast<c_datagram*>(l);
        // The next node is taken first, because this one may be deleted below.
        l = l->next;
        if (d->not_before > now) continue;
        (void)sendto(udp_fd_, d->bytes.data(), d->bytes.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&d->to), sizeof d->to);
        // Each answer gets one attempt: it is dropped whether or not the send worked, as a
        // datagram may be lost anyway.
        delete d;
    }
}

// Deletes the connection, so the caller must not touch it afterwards; serve returns straight away
// each time.
void c_engine_server::close_conn(c_conn* conn, const char* reason) {
    // Unread input would turn the close into a reset, which can destroy
    // what the peer has not read yet.
    uint8_t sink[4096];
    // The bound of 64 reads, 262144 bytes in all, keeps a peer that never stops sending from
    // holding the loop here.
    for (int i = 0; i < 64 && recv(conn->fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    (void)shutdown(conn->fd, SHUT_WR);
    // Logged before the delete, since the name in the line comes from the session.
    log_->line(conn->session->who(), "closed by=%s", reason);
    delete conn;
}

// Reads once if the socket has input, then writes until nothing is due or the socket is full. It
// may delete the connection at any return. With revents of 0, as run calls it at the top of a
// pass, only the writing part does work.
void c_engine_server::serve(c_conn* conn, short revents, uint64_t now) {
    c_engine_session* s = conn->session;
    if ((revents & POLLIN) && s->reading()) {
        // One read buffer for every connection: the loop reads one at a time.
        if (read_chunk_ == nullptr) read_chunk_ = static_cast<uint8_t*>(ut_try_alloc(kReadChunk));
        uint8_t* chunk = read_chunk_;
        ssize_t n = chunk != nullptr ? recv(conn->fd, chunk, kReadChunk, MSG_DONTWAIT) : -1;
        while (n < 0 && errno == EINTR) n = recv(conn->fd, chunk, kReadChunk, MSG_DONTWAIT);
        bool tls_ok = true;
        char why[200] = "";
        if (n > 0 && conn->tls != nullptr) {
            c_engine_buf plain;
            tls_ok = conn->tls->receive(chunk, (size_t)n, &plain, why, sizeof why);
            // One read may complete no TLS record or hold only handshake bytes, so there may be
            // nothing to pass on yet.
            if (tls_ok && !plain.empty()) s->receive(plain.data(), plain.size(), now);
        } else if (n > 0) {
            // The session gets the shared buffer itself, not a copy; the next read, of whichever
            // connection, overwrites it.
            s->receive_in_place(chunk, (size_t)n, now);
        }
        if (!tls_ok) {
            // The alert that says why goes out first, as far as the socket takes it.
            size_t length = 0;
            const uint8_t* alert = conn->tls->output(&length);
            if (length != 0) (void)!send(conn->fd, alert, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            return close_conn(conn, why);
        }
        // A read of 0 bytes is the peer's orderly end of the stream.
        if (n == 0) return close_conn(conn, "peer");
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return close_conn(conn, "error");
    } else if (revents & (POLLERR | POLLHUP | POLLRDHUP)) {
        // Not reading: the peer's end is seen only through the hang-up.
        return close_conn(conn, "peer");
    }
    for (;;) {
        // Tested on every round, so a switch that falls due while output is being sent takes place
        // before any further bytes go out.
        if (conn->tls == nullptr && s->tls_due()) {
            char why[200] = "";
            conn->tls = c_engine_tls::start(cfg_->tls, why, sizeof why);
            if (conn->tls == nullptr) return close_conn(conn, why);
            s->tls_started();
            log_->line(s->who(), "tls started");
        }
        size_t length = 0;
        const uint8_t* bytes = nullptr;
        if (conn->tls != nullptr) {
            // Plain output is encrypted once the handshake is done; what
            // goes on the socket is the TLS stream's.
            const uint8_t* plain = conn->tls->handshake_done() ? s->output(now, &length) : nullptr;
            if (length != 0 && !conn->tls->cut()) {
                if (!conn->tls->encrypt(plain, length)) return close_conn(conn, "tls-write");
                // The session's bytes count as sent once the TLS stream has taken them, all at
                // once. What the socket has taken is tracked separately by the stream.
                s->sent(length);
            }
            bytes = conn->tls->output(&length);
            // A stream that was cut closes the connection only after its remaining bytes have gone
            // out.
            if (length == 0 && conn->tls->cut()) return close_conn(conn, "tls-cut");
            if (length == 0) break;
            const ssize_t n = send(conn->fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return close_conn(conn, "error");
            }
            conn->tls->sent((size_t)n);
            // A short write means the socket is full. The rest stays pending, and run then polls
            // for room.
            if ((size_t)n < length) break;
            continue;
        }
        bytes = s->output(now, &length);
        if (length == 0) break;
        const ssize_t n = send(conn->fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return close_conn(conn, "error");
        }
        s->sent((size_t)n);
        if ((size_t)n < length) break;
    }
    // Ciphertext of the last answers still waiting for room goes out first.
    if (s->finished(now) && (conn->tls == nullptr || !conn->tls->pending())) close_conn(conn, "server");
}

// Each pass sends what is due, works out the next due time, sleeps in poll and handles what woke
// it. lock_ is held throughout except during poll, so on_shm_post never meets the lists or the
// link half changed.
int c_engine_server::run() {
    c_engine_buf poll_set;
    // The signal pipe, the TCP and UDP sockets, the shared-memory socket and
    // wake pipe, then the connections.
    constexpr size_t kFixed = 5;
    c_engine_buf polled;  // the connection of each poll entry from index kFixed
    pthread_mutex_lock(&lock_);
    const uint64_t started = now_ms();
    const char* stop_reason = "signal";
    // True at the start, so that the first pass looks without waiting for poll to report a
    // request.
    bool rendezvous = true;  // the shared-memory socket may have a request
    for (;;) {
        uint64_t now = now_ms();
        if (cfg_->lifetime_s != 0 && now - started >= (uint64_t)cfg_->lifetime_s * 1000) {
            stop_reason = "lifetime";
            break;
        }
        // The parent is asked after it, not on every pass: each question
        // is a system call, and the loop passes once per request.
        if (cfg_->parent_pid != 0 && now - parent_checked_ >= (uint64_t)kParentCheckMs) {
            parent_checked_ = now;
            if (parent_gone()) {
                stop_reason = "parent";
                break;
            }
        }
        send_datagrams(now);
        uint64_t due = UINT64_MAX;
        size_t count = 0;
        for (c_utils_link* l = conns_.next; l != &conns_;) {
            c_conn* c = static_cast<c_conn*>(l);
            // serve can delete this connection, so the next one is taken beforehand.
            l = l->next;
            c->session->tick(now);
            serve(c, 0, now);  // writes what became due
        }
        if (shm_ != nullptr) {
            shm_->service(now, rendezvous);
            rendezvous = false;
            const uint64_t t = shm_->next_due(now);
            if (t < due) due = t;
        }
        const uint32_t accepted = accepted_ + (shm_ != nullptr ? shm_->accepted() : 0);
        const size_t shm_count = shm_ != nullptr ? shm_->count() : 0;
        // Without the accepted count the server would stop on its first pass, before anyone could
        // connect.
        if (cfg_->auto_stop && accepted > 0 && !conns_.isLinked() && shm_count == 0) {
            stop_reason = "last-connection";
            break;
        }
        for (c_utils_link* l = conns_.next; l != &conns_; l = l->next) ++count;
        for (c_utils_link* l = datagrams_.next; l != &datagrams_; l = l->next) {
            const uint64_t t = static_cast<c_datagram*>(l)->not_before;
            if (t < due) due = t;
        }
        // Resized on every pass, because connections come and go between them; both arrays must
        // match the count taken just above.
        if (!poll_set.resize((kFixed + count) * sizeof(pollfd)) ||
            !polled.resize(count * sizeof(c_conn*))) {
            stop_reason = "out-of-memory";
            break;
        }
        auto* fds = reinterpret_cast<pollfd*>(poll_set.data());
        auto* conns = reinterpret_cast<c_conn**>(polled.data());
        // The fixed entries keep their places even when a link is not in use: poll passes over a
        // negative descriptor and reports nothing for it.
        fds[0] = {g_signal_read, POLLIN, 0};
        fds[1] = {listen_fd_, POLLIN, 0};
        fds[2] = {udp_fd_, (short)(udp_fd_ >= 0 ? POLLIN : 0), 0};
        fds[3] = {shm_ != nullptr ? shm_->listen_fd() : -1, POLLIN, 0};
        fds[4] = {shm_ != nullptr ? shm_->wake_fd() : -1, POLLIN, 0};
        size_t i = 0;
        for (c_utils_link* l = conns_.next; l != &conns_; l = l->next, ++i) {
            c_conn* c = static_cast<c_conn*>(l);
            size_t length = 0;
            (void)c->session->output(now, &length);
            // Asked for even while the session is not reading, as the hang-up is then the only
            // sign that the peer has left.
            short events = POLLRDHUP;
            if (c->session->reading()) events |= POLLIN;
            if (c->tls != nullptr) {
                // Under TLS the socket carries the stream's bytes; plain
                // output waits for the end of the handshake.
                const bool plain_due = c->tls->handshake_done() && length != 0;
                // Only whether something can be written matters from here on, so the length is
                // reduced to 1 or 0.
                length = c->tls->pending() || plain_due ? 1 : 0;
            }
            if (length != 0) {
                // Due now: the socket's room decides, not a timer.
                events |= POLLOUT;
            } else {
                const uint64_t t = c->session->next_due();
                // A time that is not after now is left out; it would make the timeout 0 and the
                // loop spin without sleeping.
                if (t > now && t < due) due = t;
            }
            conns[i] = c;
            fds[kFixed + i] = {c->fd, events, 0};
        }
        int timeout = -1;
        // Anything due is waited for at most 60000 ms at a time: for something 90 seconds off, the
        // loop wakes once, finds nothing to do and sleeps again.
        if (due != UINT64_MAX) timeout = due <= now ? 0 : (int)(due - now < 60000 ? due - now : 60000);
        // An endless wait is shortened too. With something due in 5000 ms and a parent to watch,
        // the sleep is 200 ms.
        if (cfg_->parent_pid != 0 && (timeout < 0 || timeout > kParentCheckMs)) timeout = kParentCheckMs;
        if (cfg_->lifetime_s != 0 && (timeout < 0 || timeout > 1000)) timeout = 1000;
        // Written while lock_ is still held, so on_shm_post compares its due times with the sleep
        // that is about to begin.
        poll_until_ = timeout < 0 ? UINT64_MAX : now + (uint64_t)timeout;
        pthread_mutex_unlock(&lock_);
        const int ready = poll(fds, (nfds_t)(kFixed + count), timeout);
        // Kept aside because taking the lock may change errno.
        const int poll_errno = errno;
        pthread_mutex_lock(&lock_);
        if (ready < 0) {
            // A stop signal ends poll this way as well; the next poll then finds the pipe readable
            // and the loop stops there.
            if (poll_errno == EINTR) continue;
            stop_reason = "poll-failed";
            break;
        }
        now = now_ms();
        // The byte is not read: its presence is enough, and the stop reason is still the initial
        // "signal".
        if (fds[0].revents & POLLIN) break;
        if (fds[3].revents & POLLIN) rendezvous = true;
        if (fds[4].revents & POLLIN) shm_->drain_wakes();
        if (fds[1].revents & POLLIN) accept_all();
        if (fds[2].revents & POLLIN) read_datagrams(now);
        // Goes by the count taken before poll, so connections accepted just above are not looked
        // up here. Each connection has one entry, so one that serve deletes is not met again.
        for (size_t k = 0; k < count; ++k)
            if (fds[kFixed + k].revents != 0) serve(conns[k], fds[kFixed + k].revents, now);
        // The shared-memory link is served at the top of the next pass.
    }
    log_->line("server", "stopped by=%s", stop_reason);
    // Set under the lock, so that a callback sees it either before its work or not at all during
    // it.
    stopping_ = true;
    pthread_mutex_unlock(&lock_);
    // Called after the lock is released, so that a callback still waiting for lock_ can get it,
    // see stopping_ and return.
    if (shm_ != nullptr) shm_->stop_waker();
    return 0;
}
