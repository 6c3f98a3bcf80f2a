// A small request/response round trip over loopback TCP: the request is one
// item in one packet, written through the presentation layer and a session
// whose TCP/IP connection belongs to the client's stream environment; an
// echo thread sends the packet straight back, and the client, waiting as it
// always does, reads the item after the environment's service pass has
// taken the packet in. Baseline measured in the same run: the same packet
// bytes sent and read back over a plain blocking TCP socket to the same
// echo thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "cmdseq/cs_client.h"
#include "cmdseq/cs_notifier.h"
#include "strm/strm_env.h"
#include "strm/strm_pres.h"
#include "strm/strm_sconn.h"
#include "strm/strm_tcp.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// Accepts one connection, opens it with a location packet (an acceptable
// first packet that the client drops) and echoes every packet back.
class EchoPeer {
public:
    EchoPeer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 4);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~EchoPeer() {
        thread_.join();
        ::close(listen_fd_);
    }
    uint16_t port() const { return port_; }

private:
    void run() {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const uint8_t opener[8] = {27, 0, 0, 8, 0, 0, 0, 0};
        if (!write_all(fd, opener, sizeof opener)) return;
        uint8_t packet[65536];
        for (;;) {
            if (!read_exact(fd, packet, 4)) break;
            const size_t length = (size_t)packet[2] << 8 | packet[3];
            if (length < 4 || !read_exact(fd, packet + 4, length - 4)) break;
            if (!write_all(fd, packet, length)) break;
        }
        ::close(fd);
    }
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// A session to the echo peer through the TCPIP port of the client's stream
// environment: it waits for its data as the client does, asleep on the
// client's semaphore until SIGIO posts it (cmdseq/cs_client.h).
struct Client {
    a_cmdseq_client client;
    c_strm_env* env = nullptr;
    c_strm_sconn* session = nullptr;
    explicit Client(uint16_t port_number) {
        if (i_cs_ClientStart(&client) != CS_CLIENT_OK || i_cs_EnvStartStreams(&client.env, nullptr) != CS_ENV_OK)
            abort();
        env = client.env.streams;
        if (StrmStartLink(env, STRM_LINK_TCPIP, "MyIP=NONE", nullptr, nullptr) != STRM_LINK_STARTED) abort();
        auto* port = static_cast<c_strm_tcp_port*>(env->mgr.ports.find(STRM_LINK_TCPIP));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port_number);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int fd = -1;
        if (strm_tcp_open_socket(port, port->parms, STRM_TCP_SOCKET_TCP, &server, nullptr, &fd) != STRM_DONE) abort();
        c_strm_tcp_socket_pconn* conn = c_strm_tcp_socket_pconn::create(fd, port, &server, nullptr);
        if (conn == nullptr || conn->register_socket() != STRM_DONE) abort();
        c_strm_conn_notifier* waiter = client.env.notifier->create_conn_notifier(nullptr, nullptr, 0);
        if (waiter == nullptr || !i_cs_ClientWaitsOnSemaphore(&client)) abort();
        session = env->mgr.add_session(conn, port, "echo", waiter, nullptr);
        (void)StrmPollEnv(env);
        (void)session->take_event();
    }
    ~Client() { (void)i_cs_ClientStop(&client); }
};

// The request: one item of `n` data bytes, tag 100, in a data packet that
// ends its message.
Bytes request_packet(const Bytes& data) {
    Bytes p(6 + data.size());
    p[0] = 24;
    p[1] = 1;
    p[4] = (uint8_t)(data.size() + 1);
    p[5] = 100;
    std::copy(data.begin(), data.end(), p.begin() + 6);
    p[2] = (uint8_t)(p.size() >> 8);
    p[3] = (uint8_t)p.size();
    return p;
}

void BM_session_round_trip(benchmark::State& state) {
    const Bytes data((size_t)state.range(0), 0x5A);
    EchoPeer peer;
    {
        Client client(peer.port());
        for (auto _ : state) {
            if (SQLPresPutBytes(client.session, 100, data.data(), data.size(), 0) != SQLPRES_OK ||
                SQLPresSyncPoint(client.session) != SQLPRES_OK) {
                state.SkipWithError("send failed");
                break;
            }
            uint8_t tag = 0;
            size_t length = 0;
            const uint8_t* got = nullptr;
            if (SQLPresGetItem(client.session, &tag, &length, &got) != SQLPRES_OK || length != data.size()) {
                state.SkipWithError("reply failed");
                break;
            }
            benchmark::DoNotOptimize(got);
        }
    }
}

void BM_raw_round_trip(benchmark::State& state) {
    const Bytes packet = request_packet(Bytes((size_t)state.range(0), 0x5A));
    EchoPeer peer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(peer.port());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) abort();
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    uint8_t opener[8];
    if (!read_exact(fd, opener, sizeof opener)) abort();
    Bytes reply(packet.size());
    for (auto _ : state) {
        if (!write_all(fd, packet.data(), packet.size()) || !read_exact(fd, reply.data(), reply.size())) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    ::close(fd);
}

}  // namespace

BENCHMARK(BM_raw_round_trip)->Arg(16)->Arg(200)->UseRealTime();
BENCHMARK(BM_session_round_trip)->Arg(16)->Arg(200)->UseRealTime();

ZRV_BENCH_RATIO(round_trip_16, "BM_session_round_trip/16/real_time", "BM_raw_round_trip/16/real_time");
ZRV_BENCH_RATIO(round_trip_200, "BM_session_round_trip/200/real_time", "BM_raw_round_trip/200/real_time");

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    return zrv_bench::run_main(argc, argv);
}
