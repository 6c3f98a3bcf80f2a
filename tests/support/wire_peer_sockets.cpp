// The wire peer's sockets (see wire_peer.h): owned descriptors, TCP and UDP
// on loopback with a deadline on every read, and the listening end for the
// server role.
#include "tests/support/wire_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "tests/support/wire_peer_internal.h"

namespace wire {

using namespace internal;

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor and then keep
    // the dead number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

const char* to_string(Read r) {
    switch (r) {
    case Read::ok: return "ok";
    case Read::timeout: return "timeout";
    case Read::closed: return "closed";
    case Read::error: return "error";
    }
    return "?";
}

Fd tcp_connect(uint16_t port, int timeout_ms) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return Fd();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // On a non-blocking socket this is the normal answer: the connection is still being made
        // and its outcome comes later.
        if (errno != EINPROGRESS) return Fd();
        if (!wait_for(fd.get(), POLLOUT, after(timeout_ms))) return Fd();
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection makes the socket writable as well, so only SO_ERROR tells success
        // from failure.
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Fd();
    }
    int one = 1;
    // Sends small packets at once instead of holding them back until earlier data is acknowledged.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const Bytes& bytes) {
    size_t done = 0;
    const auto deadline = after(10000);
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test program.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer is no failure: wait until there is room, within the ten seconds set
        // for the whole buffer.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Appends to out, so read_packet can build one packet from two calls. Bytes received before a
// timeout or close stay in out, and n == 0 returns ok without touching the socket.
Read read_exact(int fd, size_t n, Bytes* out, int timeout_ms) {
    const auto deadline = after(timeout_ms);
    size_t got = 0;
    uint8_t buf[4096];
    while (got < n) {
        if (!wait_for(fd, POLLIN, deadline)) return Read::timeout;
        // Never asks for more than is still missing, so the start of the next packet stays in the
        // socket for the next call.
        const size_t want = n - got < sizeof buf ? n - got : sizeof buf;
        const ssize_t r = recv(fd, buf, want, MSG_DONTWAIT);
        if (r == 0) return Read::closed;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // A reset counts as closed, like an orderly end of the stream.
            return errno == ECONNRESET ? Read::closed : Read::error;
        }
        out->insert(out->end(), buf, buf + r);
        got += (size_t)r;
    }
    return Read::ok;
}

// Reads and discards until the peer closes; a hard receive error such as a reset also counts as
// closed. The byte count is added to *drained, so the caller sets its starting value.
bool wait_closed(int fd, int timeout_ms, size_t* drained) {
    const auto deadline = after(timeout_ms);
    uint8_t buf[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0) return true;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return true;
        }
        if (drained != nullptr) *drained += (size_t)r;
    }
}

namespace {

int poll_in(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

// Only a poll that times out counts as silence; data, a close by the peer or a poll error all give
// false.
bool stays_silent(int fd, int timeout_ms) { return poll_in(fd, timeout_ms) == 0; }
// End of stream counts as readable too, so true does not promise data.
bool readable(int fd, int timeout_ms) { return poll_in(fd, timeout_ms) > 0; }

Fd udp_socket() {
    Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Fd();
    int one = 1;
    // Without this option the kernel refuses to send to a broadcast address.
    setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is left at 0, so the kernel picks a free one.
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return fd;
}

bool send_datagram(int fd, const std::string& address, uint16_t port, const Bytes& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Takes only numeric IPv4 addresses; a host name gives false.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           (ssize_t)bytes.size();
}

Read read_datagram(int fd, Bytes* out, int timeout_ms, uint16_t* from_port) {
    if (!wait_for(fd, POLLIN, after(timeout_ms))) return Read::timeout;
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    uint8_t buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t r = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Zero is not an error here: it is an empty datagram, and out becomes empty.
    if (r < 0) return Read::error;
    out->assign(buf, buf + r);
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return Read::ok;
}

Listener::Listener() {
    fd_ = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel choose, and getsockname then writes the chosen port into
    // a. port_ is assigned only if all three calls succeed.
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_.get(), 16) == 0 &&
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

Fd Listener::accept(int timeout_ms) {
    if (!wait_for(fd_.get(), POLLIN, after(timeout_ms))) return Fd();
    // Unlike the socket from tcp_connect, the accepted one is in blocking mode.
    return Fd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace wire
