// Round trips of the request layer over loopback TCP against the stand-in
// server (fenro9, started here on a free port): a ping (item 10 out, item
// 10 back, each in one data packet) with its median and 99th percentile,
// beside a raw-socket ping-pong of the same packet sizes with an echo
// process in the same run, apart and taking turns; and connect plus
// disconnect as connections per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"

namespace {

// A ping on the wire: one item (length byte and tag) in a data packet.
constexpr size_t kPacketBytes = 4 + 2;

using Clock = std::chrono::steady_clock;

using benchrig::Client;
using benchrig::report_percentiles;
using benchrig::Server;

Server& server() {
    static Server s("pingsrv");
    return s;
}

Client& client() {
    static Client c;
    return c;
}

void BM_Ping(benchmark::State& state) {
    Server& s = server();
    benchrig::timed_pings(state, client(), s, s.tcp_string(), kPacketBytes);
}

// The floor: an echo process over loopback TCP, as the server is; the same
// packet bytes out and back over plain blocking sockets, nothing but one
// send and the reads of the answer on this side.
struct RawEcho {
    pid_t echo = -1;
    int fd = -1;
    RawEcho() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(listener);
            return;
        }
        echo = fork();
        if (echo == 0) {
            const int peer = ::accept(listener, nullptr, nullptr);
            const int on = 1;
            setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            uint8_t buffer[kPacketBytes];
            for (;;) {
                size_t got = 0;
                while (got < sizeof buffer) {
                    const ssize_t r = ::recv(peer, buffer + got, sizeof buffer - got, 0);
                    if (r <= 0) _exit(0);
                    got += (size_t)r;
                }
                if (::send(peer, buffer, sizeof buffer, MSG_NOSIGNAL) != (ssize_t)sizeof buffer) _exit(0);
            }
        }
        ::close(listener);
        if (echo < 0) return;
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawEcho() {
        if (fd >= 0) ::close(fd);
        if (echo > 0) {
            kill(echo, SIGTERM);
            waitpid(echo, nullptr, 0);
        }
    }
    bool ok() const { return fd >= 0; }
    bool ping() const {
        static const uint8_t out[kPacketBytes] = {24, 0x01, 0, kPacketBytes, 1, 10};
        uint8_t back[kPacketBytes];
        if (::send(fd, out, sizeof out, MSG_NOSIGNAL) != (ssize_t)sizeof out) return false;
        size_t got = 0;
        while (got < sizeof back) {
            const ssize_t r = ::recv(fd, back + got, sizeof back - got, 0);
            if (r <= 0) return false;
            got += (size_t)r;
        }
        return true;
    }
};

void BM_RawPingPong(benchmark::State& state) {
    RawEcho raw;
    if (!raw.ok()) return state.SkipWithError("no echo connection");
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!raw.ping()) return state.SkipWithError("echo failed");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report_percentiles(state, us);
    state.SetBytesProcessed(state.iterations() * 2 * (int64_t)kPacketBytes);
}

// The ping and its floor side by side: chunks of each take turns, so a
// machine busy with other work slows both alike; the ratio of their times
// per round trip is printed after the table.
void BM_PingBesideRawPingPong(benchmark::State& state) {
    constexpr int kChunk = 50;
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* conn = c.connect(state, s, s.tcp_string());
    if (conn == nullptr) return;
    RawEcho raw;
    if (!raw.ok()) {
        c.disconnect(conn);
        return state.SkipWithError("no echo connection");
    }
    bool failed = false;
    const auto pings = [&] {
        for (int i = 0; i < kChunk; ++i) failed |= i_cs_ClientPing(&c.client, conn) != CS_REQ_OK;
    };
    const auto raws = [&] {
        for (int i = 0; i < kChunk; ++i) failed |= !raw.ping();
    };
    const auto [ours, base] = zrv_bench::take_turns(state, pings, raws);
    c.disconnect(conn);
    if (failed) return state.SkipWithError("a round trip failed");
    const double trips = static_cast<double>(state.iterations()) * kChunk;
    state.counters["ping_ns"] = static_cast<double>(ours.count()) / trips;
    state.counters["raw_ns"] = static_cast<double>(base.count()) / trips;
}

void BM_ConnectDisconnect(benchmark::State& state) {
    Server& s = server();
    benchrig::timed_connections(state, client(), s, s.tcp_string());
}

}  // namespace

BENCHMARK(BM_Ping)->UseRealTime();
BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_ConnectDisconnect)->UseRealTime();
BENCHMARK(BM_PingBesideRawPingPong)->UseRealTime();
ZRV_BENCH_RATIO(ping, "BM_Ping/real_time", "BM_RawPingPong/real_time");
ZRV_BENCH_WITHIN_RATIO(ping_beside, "BM_PingBesideRawPingPong/real_time", "ping_ns", "raw_ns");
ZRV_BENCH_MAIN()
