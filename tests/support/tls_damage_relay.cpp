// The TLS damage relay (tls_damage_relay.h): one poll loop over the client's
// and the server's socket, bytes passed on as they come; the server's are
// counted, cut into records for the list, and the one byte at the offset
// damaged on its way.
#include "tests/support/tls_damage_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace wire {

namespace {

constexpr size_t kHeader = 5;

// What waits on fd, appended; false when the peer closed or failed.
bool take(int fd, Bytes* out) {
    uint8_t block[16384];
    for (;;) {
        const ssize_t n = recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) {
            out->insert(out->end(), block, block + n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// A TLS record header: a content type of the protocol (cipher change,
// alert, handshake, application data), version 3.x, a length a record may
// have.
bool record_header(const Bytes& h) {
    const size_t length = (size_t)(h[3] << 8 | h[4]);
    return h[0] >= 20 && h[0] <= 23 && h[1] == 3 && h[2] <= 4 && length > 0 && length <= 18432;
}

}  // namespace

TlsDamageRelay::TlsDamageRelay(uint16_t server_port, Damage damage, size_t offset, int grace_ms)
    : server_port_(server_port), damage_(damage), offset_(offset), grace_ms_(grace_ms) {
    relay_.start([this] { run(); });
}

TlsDamageRelay::~TlsDamageRelay() {
    relay_.stop();
}

std::vector<size_t> TlsDamageRelay::aim(const std::vector<Record>& records, size_t boundary, size_t each) {
    std::vector<const Record*> parts[2];
    for (const Record& r : records) parts[r.offset >= boundary ? 1 : 0].push_back(&r);
    std::vector<size_t> at;
    for (const auto& part : parts) {
        const size_t n = part.size() < each ? part.size() : each;
        for (size_t k = 0; k < n; ++k) {
            const Record& r = *part[n == 1 ? 0 : k * (part.size() - 1) / (n - 1)];
            at.insert(at.end(), {r.offset, r.offset + kHeader - 1});
            if (r.length > kHeader) at.insert(at.end(), {r.offset + kHeader, r.offset + (kHeader + r.length) / 2, r.offset + r.length - 1});
        }
    }
    return at;
}

std::vector<TlsDamageRelay::Record> TlsDamageRelay::records() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

void TlsDamageRelay::run() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGIO);
    sigaddset(&blocked, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    using clock = std::chrono::steady_clock;
    Fd client, server;
    size_t stream_at = 0;       // server bytes seen, over every connection
    size_t record_at = 0;       // where the next record header starts
    Bytes header;               // the bytes of that header so far
    clock::time_point quiet_since = clock::now();
    for (;;) {
        std::vector<pollfd> fds{{relay_.stop_fd(), POLLIN, 0}};
        if (client.valid()) {
            fds.push_back({client.get(), POLLIN, 0});
            fds.push_back({server.get(), POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) break;
        if ((fds[0].revents & POLLIN) != 0) break;
        if (Fd accepted = listener_.accept(0); accepted.valid()) {
            client = std::move(accepted);
            server = tcp_connect(server_port_);
            header.clear();
            record_at = stream_at;
            quiet_since = clock::now();
            if (!server.valid()) client = Fd();
        }
        if (!client.valid()) continue;
        Bytes up, down;
        bool open = take(client.get(), &up);
        open = take(server.get(), &down) && open;
        if (!up.empty() || !down.empty()) quiet_since = clock::now();
        if (!up.empty() && !send_all(server.get(), up)) open = false;
        if (!down.empty()) {
            Bytes out;
            out.reserve(down.size() + 1);
            for (uint8_t b : down) {
                // The records as the server cut its stream; the plain
                // packets in front of the handshake are passed over a byte
                // at a time until a record header begins.
                if (stream_at >= record_at) {
                    header.push_back(b);
                    if (header.size() == kHeader) {
                        if (record_header(header)) {
                            const size_t length = kHeader + (size_t)(header[3] << 8 | header[4]);
                            const std::lock_guard<std::mutex> lock(mutex_);
                            records_.push_back(Record{record_at, header[0], length});
                            record_at += length;
                            header.clear();
                        } else {
                            header.erase(header.begin());
                            ++record_at;
                        }
                    }
                }
                if (stream_at == offset_ && damage_ != Damage::none) {
                    damaged_ = true;
                    changed_ = damage_ != Damage::zero || b != 0;
                    if (damage_ == Damage::flip) b = (uint8_t)~b;
                    else if (damage_ == Damage::zero) b = 0;
                    else out.push_back(b);
                }
                out.push_back(b);
                ++stream_at;
            }
            sent_ = stream_at;
            if (!send_all(client.get(), out)) open = false;
        }
        const bool quiet = clock::now() - quiet_since > std::chrono::milliseconds(grace_ms_);
        if (open && damaged_ && quiet) {
            cut_ = true;
            open = false;
        }
        if (!open) {
            client = Fd();
            server = Fd();
        }
    }
}

void check_tls_damage(uint16_t server_port, const TlsSession& session, int requests) {
    // The bytes of the connect, and the records of the session's replies
    // (not those of its end), from undamaged sessions.
    size_t connected_at = 0;
    std::vector<TlsDamageRelay::Record> records;
    {
        TlsDamageRelay relay(server_port, TlsDamageRelay::Damage::none, 0);
        const TlsSessionOutcome none = session(relay.port(), 0, [&] { connected_at = relay.server_bytes(); });
        ASSERT_TRUE(none.connected) << none.what;
    }
    {
        TlsDamageRelay relay(server_port, TlsDamageRelay::Damage::none, 0);
        const TlsSessionOutcome whole = session(relay.port(), requests, [&] { records = relay.records(); });
        ASSERT_TRUE(whole.connected) << whole.what;
        ASSERT_EQ(whole.failed_at, -1) << whole.what;
    }
    const std::vector<size_t> offsets = TlsDamageRelay::aim(records, connected_at, 3);
    ASSERT_GE(offsets.size(), 20u) << records.size() << " records, " << connected_at << " bytes to connect";
    using D = TlsDamageRelay::Damage;
    int sessions_hit = 0;
    for (const D damage : {D::flip, D::repeat, D::zero}) {
        for (const size_t offset : offsets) {
            SCOPED_TRACE(std::string(damage == D::flip ? "flipped" : damage == D::repeat ? "repeated" : "zeroed") +
                         " byte " + std::to_string(offset));
            bool body = false;
            for (const auto& r : records)
                if (offset >= r.offset + kHeader && offset < r.offset + r.length) body = true;
            TlsDamageRelay relay(server_port, damage, offset);
            const auto began = std::chrono::steady_clock::now();
            const TlsSessionOutcome o = session(relay.port(), requests + 1, [] {});
            const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            EXPECT_LT(spent, 15.0);
            if (!o.connected) {
                EXPECT_LT(offset, connected_at) << o.what;
                continue;
            }
            EXPECT_TRUE(relay.damaged());
            if (!relay.changed()) continue;
            EXPECT_GE(o.failed_at, 0);
            EXPECT_TRUE(o.failed_at < 0 || o.communication_error) << o.what;
            if (o.failed_at >= 0) ++sessions_hit;
            if (body) {
                EXPECT_FALSE(relay.cut()) << o.what;
            }
        }
    }
    EXPECT_GE(sessions_hit, 20);
}

}  // namespace wire
