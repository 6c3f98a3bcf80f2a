// Round trips of the request layer over loopback TCP against the stand-in
// server (fenro9, started here on a free port): a ping (item 10 out, item
// 10 back, each in one data packet) with its median and 99th percentile,
// beside a raw-socket ping-pong of the same packet sizes with an echo
// process in the same run; and connect plus disconnect as connections per
// second.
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

// The baseline: an echo process over loopback TCP, as the server is; the
// same packet bytes out and back over plain blocking sockets.
void BM_RawPingPong(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        state.SkipWithError("no listening socket");
        return;
    }
    const pid_t echo = fork();
    if (echo == 0) {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        uint8_t buffer[kPacketBytes];
        for (;;) {
            size_t got = 0;
            while (got < sizeof buffer) {
                const ssize_t r = ::recv(fd, buffer + got, sizeof buffer - got, 0);
                if (r <= 0) _exit(0);
                got += (size_t)r;
            }
            if (::send(fd, buffer, sizeof buffer, MSG_NOSIGNAL) != (ssize_t)sizeof buffer) _exit(0);
        }
    }
    ::close(listener);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("no echo connection");
    } else {
        const uint8_t ping[kPacketBytes] = {24, 0x01, 0, kPacketBytes, 1, 10};
        uint8_t back[kPacketBytes];
        std::vector<double> us;
        us.reserve(1 << 16);
        for (auto _ : state) {
            const auto t0 = Clock::now();
            if (::send(fd, ping, sizeof ping, MSG_NOSIGNAL) != (ssize_t)sizeof ping) break;
            size_t got = 0;
            while (got < sizeof back) {
                const ssize_t r = ::recv(fd, back + got, sizeof back - got, 0);
                if (r <= 0) break;
                got += (size_t)r;
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        report_percentiles(state, us);
        state.SetBytesProcessed(state.iterations() * 2 * (int64_t)kPacketBytes);
    }
    ::close(fd);
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
}

void BM_ConnectDisconnect(benchmark::State& state) {
    Server& s = server();
    benchrig::timed_connections(state, client(), s, s.tcp_string());
}

}  // namespace

BENCHMARK(BM_Ping)->UseRealTime();
BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_ConnectDisconnect)->UseRealTime();
ZRV_BENCH_RATIO(ping, "BM_Ping/real_time", "BM_RawPingPong/real_time");
ZRV_BENCH_MAIN()
