// The TCP/IP read loop over a byte stream from the peer: the bytes go into
// one end of a socket pair in pieces whose sizes the input chooses, a
// registered TCP/IP connection under a session reads the other end, and
// the packets it hands on are checked against a framer of its own.
// Input: a byte that seeds the piece sizes, then the stream. With the
// byte's top bit set, the connection reads through a TLS channel that hands
// the bytes on unchanged, a few at a time, as a library hands on what it
// decrypted.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tcp_world.h"
#include "strm/strm_buffer.h"
#include "strm/strm_packet.h"
#include "strm/strm_sconn.h"
#include "utils/ut_tls.h"

namespace tcp_fuzz {

namespace {

constexpr size_t kMaxInput = 48 * 1024;
constexpr size_t kRoom = 1460;

int no_log(strm_log_context*, const char*) { return 0; }
int not_logging(strm_log_context*) { return 0; }

using fuzz_tcp::Quiet;

// A channel past its handshake whose plain bytes are the bytes received.
class PassThrough : public TlsChannel {
public:
    explicit PassThrough(size_t step) : step_(step) {}
    int DoneHandshake() override { return 1; }
    int ReceiveBytes(const void* data, size_t n) override {
        held_.insert(held_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
        return 0;
    }
    int Read(void* buffer, size_t* length) override {
        const size_t n = std::min({*length, held_.size() - at_, step_});
        if (n > 0) memcpy(buffer, held_.data() + at_, n);
        at_ += n;
        *length = n;
        return n > 0 ? 0 : NO_PLAIN_BYTES;
    }

private:
    std::vector<uint8_t> held_;
    size_t at_ = 0;
    size_t step_;
};

fuzz_tcp::World& world() {
    static fuzz_tcp::World w(kRoom, no_log, not_logging);
    return w;
}

struct Cut {
    uint8_t type;
    std::vector<uint8_t> bytes;
};

// The stream as the layout frames it: whole packets up to the first that
// breaks the rules, and whether one did.
bool frame(const uint8_t* p, size_t n, std::vector<Cut>* out) {
    size_t at = 0;
    bool first = true;
    while (n - at >= 4) {
        const uint8_t type = p[at];
        if (first && type != 25 && type != 2 && type != 27) return false;
        first = false;
        const size_t length = (size_t)p[at + 2] << 8 | p[at + 3];
        const size_t header = type >= 24 && type <= 26 ? 4 : 8;
        if (length < header || length > 16000 || length > kRoom) return false;
        if (n - at < length) return true;
        out->push_back({type, std::vector<uint8_t>(p + at, p + at + length)});
        at += length;
    }
    return true;
}

}  // namespace

ZRV_FUZZ_ENTRY(tcp)(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    fuzz_tcp::World& w = world();
    uint32_t seed = data[0] * 2654435761u + 1;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    c_strm_tcp_socket_pconn* conn = c_strm_tcp_socket_pconn::create(sv[0], w.port, nullptr, nullptr);
    if (conn == nullptr || conn->register_socket() != STRM_DONE) abort();
    if (data[0] & 0x80) {
        conn->tls_channel = new PassThrough(1 + data[0] % 23);
        conn->encrypted = 1;
    }
    c_strm_sconn* s = w.env->mgr.add_session(conn, w.port, "fuzz", new Quiet(), nullptr);
    if (s == nullptr) abort();
    (void)StrmPollEnv(w.env);
    (void)s->take_event();

    size_t at = 0;
    while (at < length) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 97;
        if (seed & 0x10000000u) piece = 1 + (seed >> 8) % 2000;
        if (piece > length - at) piece = length - at;
        if (write(sv[1], stream + at, piece) != (ssize_t)piece) abort();
        at += piece;
        (void)conn->poll_receive();
    }
    shutdown(sv[1], SHUT_WR);
    (void)conn->poll_receive();
    // A second pass on a failed stream reads nothing and answers the same.
    if (conn->failed && conn->poll_receive() != STRM_FAILED) abort();

    // What the session queued is a prefix of what the framer cut, and for a
    // stream of plain data packets behind a location packet, all of it.
    std::vector<Cut> cuts;
    const bool clean = frame(stream, length, &cuts);
    std::vector<std::vector<uint8_t>> queued;
    for (c_utils_link* l = s->in_queue.next; l != &s->in_queue; l = l->next) {
        auto* b = static_cast<c_strm_buffer*>(l);
        const uint8_t* p = strm_packet(b);
        const size_t n = strm_block_length(b);
        if (n < 4 || n > kRoom || n != strm_header_length(p)) abort();
        if (p[0] != 24 && p[0] != 15) abort();
        queued.emplace_back(p, p + n);
    }
    bool plain = clean && !cuts.empty() && cuts[0].type == 27;
    std::vector<std::vector<uint8_t>> expected;
    for (size_t i = 1; plain && i < cuts.size(); ++i) {
        const Cut& c = cuts[i];
        if ((c.type != 24 && c.type != 15) || (c.bytes[1] & 0x60) != 0) plain = false;
        else expected.push_back(c.bytes);
    }
    if (queued.size() > cuts.size()) abort();
    if (plain && queued != expected) abort();
    // A failed stream leaves no receive buffer behind.
    if (conn->failed && conn->in_buffer != nullptr) abort();

    s->close(0);
    w.env->mgr.retire(s);
    (void)StrmPollEnv(w.env);
    close(sv[1]);
    return 0;
}

}  // namespace tcp_fuzz
