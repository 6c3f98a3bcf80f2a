// The stream-environment and TCP/IP test equipment; see tcp_rig.h.
#include "tests/strm/tcp_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "strm/strm_buffer.h"
#include "strm/strm_packet.h"

namespace tcprig {

// Lets a test drive a stream environment and both ends of a loopback TCP connection. TcpRig
// creates the environment, starts its link, and connect() turns a socket into a session, often
// facing a RawPeer that sends hand-built packets. SIGIO stays blocked and is taken with
// sigtimedwait; pump() and ConnNotifier::wait() alternate that with StrmPollEnv. Callbacks and the
// environment notifier write to one process-wide Lines object, which CallbackScope empties when it
// starts.
ServerList::ServerList() { made = i_cs_ServerListInit(&list) != 0; }

ServerList::~ServerList() {
    if (made) i_cs_ServerListFree(&list);
}

int ServerList::find(const char* name, uint16_t port) const {
    for (uint32_t i = 0; i < list.count; ++i)
        if (strcmp(list.entries[i]->name, name) == 0 && list.entries[i]->port == port) return (int)i;
    return -1;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string dotted(uint32_t network_order) {
    in_addr a{network_order};
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

namespace {

// Does nothing, but its presence matters: the default action of SIGIO on Linux ends the process.
void on_sigio(int) {}

// Waits for the events on one descriptor; false at the deadline.
bool wait_for(int fd, short events, int64_t deadline) {
    for (;;) {
        // Recomputed on each pass, so interrupted polls cannot stretch the deadline. With no time
        // left the result is false without a poll, even if the descriptor is ready.
        const int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, (int)left);
        // An error or hang-up also counts as ready; the caller learns which from its next socket
        // call.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// ---- Signals ----------------------------------------------------------------------------------

SigioScope::SigioScope() {
    struct sigaction action {};
    action.sa_handler = on_sigio;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGIO, &action, &old_action_);
    sigemptyset(&set_);
    sigaddset(&set_, SIGIO);
    pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
}

void SigioScope::drain() {
    timespec zero{0, 0};
    // The zero timeout makes this a check without sleeping. Signals discarded here are not added
    // to taken.
    while (sigtimedwait(&set_, nullptr, &zero) == SIGIO) {
    }
}

SigioScope::~SigioScope() {
    // The order matters: a signal still pending would be delivered as soon as the mask is
    // restored, so it is drained first, and the harmless handler is removed last.
    drain();
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGIO, &old_action_, nullptr);
}

bool SigioScope::wait(int timeout_ms) {
    // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec t{timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
    for (;;) {
        const int r = sigtimedwait(&set_, nullptr, &t);
        // SIGIO does not queue, so one taken signal can stand for several arrivals. Callers
        // therefore poll the environment afterwards instead of counting signals.
        if (r == SIGIO) {
            ++taken;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

// ---- Callbacks ----------------------------------------------------------------------------------

void Lines::clear() {
    log.clear();
    log2.clear();
    console.clear();
    debug.clear();
}

Lines& lines() {
    static Lines l;
    return l;
}

bool has_line(const std::vector<std::string>& list, const std::string& prefix) {
    // A line shorter than the prefix does not match, while an empty prefix matches any line.
    for (const auto& l : list)
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

bool has_text(const std::vector<std::string>& list, const std::string& part) {
    for (const auto& l : list)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

namespace {

std::string chomp(const char* text) {
    // Null text is recorded as an empty line, and trailing newlines go so that tests can compare
    // plain text.
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

int cb_log(strm_log_context*, const char* text) {
    lines().log.push_back(chomp(text));
    return 1;
}
int cb_log2(strm_log_context*, const char* text) {
    lines().log2.push_back(chomp(text));
    return 1;
}
int cb_is_logging(strm_log_context* context) {
    // The cast requires that any non-null context given to the stream layer is a LogCtx.
    return context != nullptr && static_cast<LogCtx*>(context)->on ? 1 : 0;
}
void cb_console(void*, const char* text) { lines().console.push_back(chomp(text)); }

}  // namespace

a_strm_callbacks test_callbacks() {
    return a_strm_callbacks{ut_alloc, ut_free, ut_realloc, cb_log, cb_log2, cb_is_logging, cb_console, nullptr};
}

CallbackScope::CallbackScope() {
    lines().clear();
    const a_strm_callbacks table = test_callbacks();
    (void)StrmSetCallbacks(&table);
    strm_set_message_formatter(strm_format_message_plain);
}

CallbackScope::~CallbackScope() {
    strm_clear_callbacks();
    strm_set_message_formatter(nullptr);
}

// ---- Notifiers ---------------------------------------------------------------------------------

int EnvNotifier::live = 0;
int ConnNotifier::live = 0;

void EnvNotifier::log(strm_log_context*, const char* text) { lines().debug.push_back(chomp(text)); }

c_strm_conn_notifier* EnvNotifier::create_conn_notifier(void*, void*, uintptr_t) {
    return fail_notifiers ? nullptr : new ConnNotifier(this);
}

// Every code is recorded for saw(), but only the listed ones wake a waiter: code 6 is kept in
// events and leaves woken as it was.
void ConnNotifier::event(uint8_t code) {
    events.push_back(code);
    switch (code) {
    case 2: case 3: case 4: case 5: case 7: case 8: case 15: case 16: woken = true; break;
    default: break;
    }
}

bool ConnNotifier::saw(uint8_t code) const {
    for (uint8_t e : events)
        if (e == code) return true;
    return false;
}

// The argument is ignored; wait_ms sets the limit.
bool ConnNotifier::wait(uint32_t) {
    ++waits;
    const int64_t deadline = now_ms() + wait_ms;
    for (;;) {
        // Tested before the deadline, so an event from the last poll still counts. Clearing the
        // flag means one wake serves one wait, and a wake that came before the call ends it at
        // once.
        if (woken) {
            woken = false;
            return session == nullptr || !session->dropped;
        }
        if (now_ms() >= deadline) return false;
        // The short slice bounds the delay when no signal comes: the environment is still polled
        // about every 20 ms.
        if (env_notifier != nullptr && env_notifier->sigio != nullptr)
            (void)env_notifier->sigio->wait(20);
        else
            usleep(2000);
        if (env_notifier != nullptr && env_notifier->env != nullptr) (void)StrmPollEnv(env_notifier->env);
    }
}

// ---- The raw peer ---------------------------------------------------------------------------------

RawPeer::RawPeer(int receive_buffer) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set on the listening socket, the window is small from the handshake on.
    if (receive_buffer > 0) setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a = loopback(0);
    // Port 0 lets the kernel choose a free port, read back below; port_ stays 0 on failure. The
    // backlog lets a client connect before accept() is called.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_fd_, 8) == 0) {
        socklen_t length = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
}

RawPeer::~RawPeer() {
    close();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool RawPeer::accept(int timeout_ms) {
    if (!wait_for(listen_fd_, POLLIN, now_ms() + timeout_ms)) return false;
    fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0;
}

bool RawPeer::send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test. A partial send continues from done.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// One deadline covers all n bytes. On failure, bytes already read stay in out.
bool RawPeer::read_exact(size_t n, Bytes* out, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    size_t got = 0;
    uint8_t chunk[65536];
    while (got < n) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        // Capped at what is still missing, so the start of the next packet stays in the socket.
        const size_t want = std::min(sizeof chunk, n - got);
        // Readiness can prove false, and a blocking recv could then outlast the deadline; EAGAIN
        // goes back to the poll instead.
        const ssize_t r = ::recv(fd, chunk, want, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        out->insert(out->end(), chunk, chunk + r);
        got += (size_t)r;
    }
    return true;
}

bool RawPeer::read_packet(Bytes* packet, int timeout_ms) {
    packet->clear();
    if (!read_exact(4, packet, timeout_ms)) return false;
    // Big-endian and counting the header: bytes 01 2C give 256 + 44 = 300, leaving 296 to read.
    const size_t length = (size_t)(*packet)[2] << 8 | (*packet)[3];
    // Below 4 the unsigned subtraction would wrap to a huge count.
    if (length < 4) return false;
    return read_exact(length - 4, packet, timeout_ms);
}

bool RawPeer::wait_closed(int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    uint8_t chunk[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        // A reset counts as closed just like an orderly end; data that arrives first is thrown
        // away.
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

void RawPeer::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Bytes packet(uint8_t type, uint8_t flags, const Bytes& payload) {
    // The length includes the header: type 24 with 20 bytes of payload gives 24 (00 18), type 27
    // with none gives 8. The total must fit in 16 bits.
    const size_t header = type >= 24 && type <= 26 ? 4 : 8;
    const size_t length = header + payload.size();
    Bytes p(header, 0);
    p[0] = type;
    p[1] = flags;
    p[2] = (uint8_t)(length >> 8);
    p[3] = (uint8_t)length;
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes opener() { return packet(27, 0, {}); }

Bytes join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes out(n);
    // The same seed gives the same bytes, so a test can rebuild the expected data.
    std::mt19937 gen(seed);
    for (auto& b : out) b = (uint8_t)gen();
    return out;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// ---- The rig -------------------------------------------------------------------------------------

TcpRig::TcpRig(const char* link_text, uint16_t comm_buffer_size) {
    // The member sigio is built before this body and destroyed after the destructor's, so SIGIO is
    // blocked for the environment's whole life.
    log = new LogCtx();
    env_notifier = new EnvNotifier();
    env_notifier->sigio = &sigio;
    const a_strm_callbacks table = test_callbacks();
    // On failure port stays null, and connect() then returns an empty result.
    if (StrmCreateEnv(&env, env_notifier, comm_buffer_size, &table, 2, nullptr) != 0) return;
    env_notifier->env = env;
    link_result = StrmStartLink(env, STRM_LINK_TCPIP, link_text, nullptr, log);
    port = static_cast<c_strm_tcp_port*>(env->mgr.ports.find(STRM_LINK_TCPIP));
}

TcpRig::~TcpRig() {
    // The environment takes its notifier with it, so the notifier is deleted here only when no
    // environment was made.
    if (env != nullptr) (void)StrmDestroyEnv(env, 1);
    else delete env_notifier;
    log->release();
}

TcpRig::Connected TcpRig::connect(uint16_t to_port, const char* name) {
    Connected c;
    if (port == nullptr) return c;
    const sockaddr_in server = loopback(to_port);
    int fd = -1;
    if (strm_tcp_open_socket(port, port->parms, STRM_TCP_SOCKET_TCP, &server, log, &fd) != STRM_DONE) return c;
    c.conn = c_strm_tcp_socket_pconn::create(fd, port, &server, log);
    if (c.conn == nullptr) {
        ::close(fd);
        return c;
    }
    // From here the descriptor belongs to the connection, so failure deletes the connection and
    // does not close fd separately.
    if (c.conn->register_socket() != STRM_DONE) {
        delete c.conn;
        c.conn = nullptr;
        return c;
    }
    c.notifier = new ConnNotifier(env_notifier);
    // The session can be null while conn and notifier are set, so callers check session first.
    c.session = env->mgr.add_session(c.conn, port, name, c.notifier, log);
    (void)StrmPollEnv(env);  // announces it
    // As the session open does, the announcement is taken.
    if (c.session != nullptr) (void)c.session->take_event();
    return c;
}

bool TcpRig::pump(const std::function<bool()>& done, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        (void)StrmPollEnv(env);
        // Checked after each poll and before the deadline, so done() runs at least once even with
        // a zero timeout.
        if (done()) return true;
        if (now_ms() >= deadline) return false;
        (void)sigio.wait(20);
    }
}

std::vector<Bytes> take_queued(c_strm_sconn* session) {
    std::vector<Bytes> out;
    // The queue is a ring headed by the session itself; it is empty when the head points to
    // itself.
    while (session->in_queue.next != &session->in_queue) {
        auto* b = static_cast<c_strm_buffer*>(session->in_queue.next);
        const uint8_t* p = strm_packet(b);
        // Copied before release(), because p points into the buffer.
        out.emplace_back(p, p + strm_block_length(b));
        session->release(b);
    }
    return out;
}

}  // namespace tcprig
