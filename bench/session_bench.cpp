// Item throughput through a session connection over a socket pair, plain
// and compressed, in both directions: a message of 200-byte items is written
// (or read) by the session while a peer thread on the other end reads (or
// writes) the wire bytes and acknowledges each message with one byte.
// Baselines measured in the same run: the same wire bytes through the raw
// socket pair with the same acknowledgement, and zlib alone deflating or
// inflating the same payload at the session's settings (level 9, window
// bits 12, memory level 5, a partial flush per packet).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "strm/strm_buffer.h"
#include "strm/strm_env.h"
#include "strm/strm_packet.h"
#include "strm/strm_port.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "tests/support/strm_double.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t ITEM = 200;
constexpr size_t ITEMS = 320;  // about 64 KB a message
constexpr size_t PACKET = 1460;

Bytes item_data(size_t i) {
    Bytes d(ITEM);
    const char* words = "select name, value from rows where id = 0000 order by name ";
    const size_t n = strlen(words);
    for (size_t k = 0; k < ITEM; ++k) d[k] = (uint8_t)words[(k + i * 7) % n];
    d[0] = (uint8_t)i;
    return d;
}

// The message's payload as items, and as packets on the wire.
Bytes items_payload() {
    Bytes out;
    for (size_t i = 0; i < ITEMS; ++i) {
        Bytes d = item_data(i);
        out.push_back((uint8_t)(ITEM + 1));
        out.push_back(100);
        out.insert(out.end(), d.begin(), d.end());
    }
    out.push_back(1);
    out.push_back(1);  // end item
    return out;
}

// The benchmark's own side: a failed write is a broken run.
void write_all(int fd, const uint8_t* p, size_t n) {
    if (!strm_double::write_all(fd, p, n)) abort();
}

// The peer thread's side: the benchmark shuts the pair down when it has
// done its iterations, possibly in the middle of a message the peer is
// still writing, so a failed write is the peer's signal to end.
bool peer_write(int fd, const uint8_t* p, size_t n) { return strm_double::write_all(fd, p, n); }

bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd pf{fd, POLLIN, 0};
            poll(&pf, 1, 1000);
            continue;
        }
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// The compressed form starts with a plain packet of at least the
// threshold, which tells the receiver to start a new inflate stream: each
// message is deflated from a fresh stream and can be sent again and again.
Bytes packets_of(const Bytes& payload, Bytes* compressed_wire) {
    Bytes wire;
    Bytes reset = {24, 0, 0, 130, 125, 99};
    reset.resize(130, ' ');
    compressed_wire->insert(compressed_wire->end(), reset.begin(), reset.end());
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY);
    size_t at = 0;
    Bytes zbuf(PACKET * 2);
    while (at < payload.size()) {
        size_t end = at;
        while (end < payload.size() && end + payload[end] + 1 - at <= PACKET - 5) end += payload[end] + 1;
        const bool last = end >= payload.size();
        Bytes p = {24, (uint8_t)(last ? 1 : 0), 0, 0};
        p.insert(p.end(), payload.begin() + (long)at, payload.begin() + (long)end);
        p[2] = (uint8_t)(p.size() >> 8);
        p[3] = (uint8_t)p.size();
        wire.insert(wire.end(), p.begin(), p.end());
        z.next_in = const_cast<uint8_t*>(payload.data() + at);
        z.avail_in = (uInt)(end - at);
        z.next_out = zbuf.data();
        z.avail_out = (uInt)zbuf.size();
        deflate(&z, Z_PARTIAL_FLUSH);
        size_t n = zbuf.size() - z.avail_out;
        Bytes c = {24, (uint8_t)(0x40 | (last ? 1 : 0)), (uint8_t)((n + 4) >> 8), (uint8_t)(n + 4)};
        c.insert(c.end(), zbuf.begin(), zbuf.begin() + (long)n);
        compressed_wire->insert(compressed_wire->end(), c.begin(), c.end());
        at = end;
    }
    deflateEnd(&z);
    return wire;
}

struct Pair {
    int client = -1, server = -1;
    Pair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
        client = sv[0];
        server = sv[1];
    }
};

// A session over one end of the pair.
struct Session {
    c_strm_buffer_pool pool{PACKET};
    a_strm_session_mgr mgr;
    strm_double::NullPort port;
    strm_double::PairConn* conn;
    c_strm_sconn* s;
    explicit Session(int fd, bool compress) {
        conn = new strm_double::PairConn(fd);
        auto* n = new strm_double::Notifier();
        n->conn = conn;
        n->wait_ms = 5000;
        s = new c_strm_sconn(&mgr, conn, &port, &pool, "bench", n, nullptr);
        conn->set_owner(s);
        (void)SQLPresAttachState(s);
        if (compress && !s->start_compression(120)) abort();
    }
    ~Session() { delete s; }
};

// Reads packets until one ends a message, then acknowledges with one byte.
void drain_messages(int fd, std::atomic<bool>* stop) {
    uint8_t head[4];
    std::vector<uint8_t> body(65536);
    while (!stop->load()) {
        if (!read_exact(fd, head, 4)) return;
        size_t length = (size_t)head[2] << 8 | head[3];
        if (length > 4 && !read_exact(fd, body.data(), length - 4)) return;
        if (head[1] & 1) {
            uint8_t ack = 1;
            if (!peer_write(fd, &ack, 1)) return;
        }
    }
}

void wait_ack(int fd) {
    uint8_t ack;
    if (!read_exact(fd, &ack, 1)) abort();
}

// ---- Writing --------------------------------------------------------------------------

void write_through_session(benchmark::State& state, bool compress) {
    Pair pair;
    std::atomic<bool> stop{false};
    std::thread peer(drain_messages, pair.server, &stop);
    {
        Session session(pair.client, compress);
        std::vector<Bytes> data;
        for (size_t i = 0; i < ITEMS; ++i) data.push_back(item_data(i));
        for (auto _ : state) {
            for (size_t i = 0; i < ITEMS; ++i)
                if (SQLPresPutBytes(session.s, 100, data[i].data(), ITEM, 0) != SQLPRES_OK) abort();
            if (SQLPresPutTag(session.s, 1, 0) != SQLPRES_OK || SQLPresSyncPoint(session.s) != SQLPRES_OK) abort();
            // The acknowledgement byte arrives on the session's socket.
            pollfd pf{pair.client, POLLIN, 0};
            poll(&pf, 1, 5000);
            uint8_t ack;
            if (::read(pair.client, &ack, 1) != 1) abort();
        }
        stop = true;
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(ITEMS * ITEM));
    }
    ::shutdown(pair.server, SHUT_RDWR);
    peer.join();
    ::close(pair.server);
}

void BM_session_write_plain(benchmark::State& state) { write_through_session(state, false); }
void BM_session_write_compressed(benchmark::State& state) { write_through_session(state, true); }

void BM_raw_socketpair_write(benchmark::State& state) {
    Pair pair;
    Bytes compressed;
    const Bytes wire = packets_of(items_payload(), &compressed);
    std::atomic<bool> stop{false};
    std::thread peer(drain_messages, pair.server, &stop);
    for (auto _ : state) {
        write_all(pair.client, wire.data(), wire.size());
        wait_ack(pair.client);
    }
    stop = true;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(ITEMS * ITEM));
    ::shutdown(pair.server, SHUT_RDWR);
    ::close(pair.client);
    peer.join();
    ::close(pair.server);
}

void BM_zlib_deflate(benchmark::State& state) {
    const Bytes payload = items_payload();
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY);
    Bytes out(PACKET * 2);
    for (auto _ : state) {
        for (size_t at = 0; at < payload.size(); at += PACKET - 4) {
            z.next_in = const_cast<uint8_t*>(payload.data() + at);
            z.avail_in = (uInt)std::min(PACKET - 4, payload.size() - at);
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            deflate(&z, Z_PARTIAL_FLUSH);
            benchmark::DoNotOptimize(out.data());
        }
    }
    deflateEnd(&z);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(ITEMS * ITEM));
}

// ---- Reading --------------------------------------------------------------------------

// Writes the message's wire bytes each time the session acknowledges.
void feed_messages(int fd, const Bytes* wire, std::atomic<bool>* stop) {
    while (!stop->load()) {
        if (!peer_write(fd, wire->data(), wire->size())) return;
        uint8_t ack;
        if (!read_exact(fd, &ack, 1)) return;
    }
}

void read_through_session(benchmark::State& state, bool compress) {
    Pair pair;
    Bytes compressed;
    const Bytes plain = packets_of(items_payload(), &compressed);
    const Bytes* wire = compress ? &compressed : &plain;
    std::atomic<bool> stop{false};
    std::thread peer(feed_messages, pair.server, wire, &stop);
    {
        Session session(pair.client, compress);
        for (auto _ : state) {
            for (;;) {
                uint8_t tag = 0;
                size_t length = 0;
                const uint8_t* data = nullptr;
                if (SQLPresGetItem(session.s, &tag, &length, &data) != SQLPRES_OK) abort();
                benchmark::DoNotOptimize(data);
                if (tag == 1) break;
            }
            uint8_t ack = 1;
            write_all(pair.client, &ack, 1);
        }
        stop = true;
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(ITEMS * ITEM));
        ::shutdown(pair.server, SHUT_RDWR);
    }
    peer.join();
    ::close(pair.server);
}

void BM_session_read_plain(benchmark::State& state) { read_through_session(state, false); }
void BM_session_read_compressed(benchmark::State& state) { read_through_session(state, true); }

void BM_raw_socketpair_read(benchmark::State& state) {
    Pair pair;
    Bytes compressed;
    const Bytes wire = packets_of(items_payload(), &compressed);
    std::atomic<bool> stop{false};
    std::thread peer(feed_messages, pair.server, &wire, &stop);
    Bytes in(wire.size());
    for (auto _ : state) {
        if (!read_exact(pair.client, in.data(), in.size())) abort();
        uint8_t ack = 1;
        write_all(pair.client, &ack, 1);
    }
    stop = true;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(ITEMS * ITEM));
    ::shutdown(pair.server, SHUT_RDWR);
    ::close(pair.client);
    peer.join();
    ::close(pair.server);
}

void BM_zlib_inflate(benchmark::State& state) {
    Bytes compressed;
    packets_of(items_payload(), &compressed);
    Bytes out(PACKET * 4);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 12);
        for (size_t at = 130; at < compressed.size();) {
            size_t length = (size_t)compressed[at + 2] << 8 | compressed[at + 3];
            z.next_in = compressed.data() + at + 4;
            z.avail_in = (uInt)(length - 4);
            do {
                z.next_out = out.data();
                z.avail_out = (uInt)out.size();
                inflate(&z, Z_PARTIAL_FLUSH);
                benchmark::DoNotOptimize(out.data());
            } while (z.avail_out == 0);
            at += length;
        }
        inflateEnd(&z);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(ITEMS * ITEM));
}

}  // namespace

BENCHMARK(BM_raw_socketpair_write)->UseRealTime();
BENCHMARK(BM_session_write_plain)->UseRealTime();
BENCHMARK(BM_session_write_compressed)->UseRealTime();
BENCHMARK(BM_zlib_deflate);
BENCHMARK(BM_raw_socketpair_read)->UseRealTime();
BENCHMARK(BM_session_read_plain)->UseRealTime();
BENCHMARK(BM_session_read_compressed)->UseRealTime();
BENCHMARK(BM_zlib_inflate);

ZRV_BENCH_RATIO(write_plain, "BM_session_write_plain/real_time", "BM_raw_socketpair_write/real_time");
ZRV_BENCH_RATIO(write_compressed_raw, "BM_session_write_compressed/real_time", "BM_raw_socketpair_write/real_time");
ZRV_BENCH_RATIO(write_compressed_zlib, "BM_session_write_compressed/real_time", "BM_zlib_deflate");
ZRV_BENCH_RATIO(read_plain, "BM_session_read_plain/real_time", "BM_raw_socketpair_read/real_time");
ZRV_BENCH_RATIO(read_compressed_raw, "BM_session_read_compressed/real_time", "BM_raw_socketpair_read/real_time");
ZRV_BENCH_RATIO(read_compressed_zlib, "BM_session_read_compressed/real_time", "BM_zlib_inflate");

ZRV_BENCH_MAIN()
