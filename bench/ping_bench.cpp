// Round trips of the request layer over loopback TCP against the stand-in
// server (fenro9, started here on a free port): a ping (item 10 out, item
// 10 back, each in one data packet) with its median and 99th percentile,
// beside a raw-socket ping-pong of the same packet sizes with an echo
// process in the same run; and connect plus disconnect as connections per
// second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"

namespace {

// A ping on the wire: one item (length byte and tag) in a data packet.
constexpr size_t kPacketBytes = 4 + 2;

using Clock = std::chrono::steady_clock;

std::string program_folder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

// The stand-in server for the whole run, in a folder of its own that is
// also the client's home (the server address cache goes there).
struct Server {
    pid_t pid = -1;
    uint16_t port = 0;
    std::string dir;

    Server() {
        char dir_template[] = "/tmp/zrv_ping_bench.XXXXXX";
        if (mkdtemp(dir_template) == nullptr) return;
        dir = dir_template;
        setenv("HOME", dir.c_str(), 1);
        setenv("QNCHARSET", "utf8", 1);
        setenv("QNLANG", "en", 1);
        unsetenv("SQLCONNECT");
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string port_file = dir + "/port", fd_text = std::to_string(fds[1]);
        const std::string parent = std::to_string(getpid()), prog = program_folder() + "/fenro9";
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            execl(prog.c_str(), prog.c_str(), "-n", "pingsrv", "-zr-port", "0", "-zr-port-file", port_file.c_str(),
                  "-zr-parent-pid", parent.c_str(), "-hn", fd_text.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        int16_t status = -1;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 10000) == 1 && read(fds[0], &status, sizeof status) == (ssize_t)sizeof status && status == 0) {
            std::ifstream in(port_file);
            unsigned value = 0;
            if (in >> value) port = (uint16_t)value;
        }
        close(fds[0]);
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) {
            (void)unlink((dir + "/port").c_str());
            (void)unlink((dir + "/.zrvsrv.ini").c_str());
            (void)rmdir(dir.c_str());
        }
    }
    std::string connection_string() const {
        return "UID=DBA;PWD=sql;ENG=pingsrv;LINKS=tcpip{host=127.0.0.1:" + std::to_string(port) +
               ";DoBroadcast=NONE;LDAP=OFF}";
    }
};

Server& server() {
    static Server s;
    return s;
}

// The client environment of the run.
struct Client {
    a_cmdseq_env env;
    a_cmdseq_status status{};
    bool ready = false;
    Client() {
        if (i_cs_EnvInit(&env) != CS_ENV_OK) return;
        env.api_kind = CS_API_ESQL;
        i_cs_StatusInit(&env, &status, nullptr);
        ready = true;
    }
    ~Client() {
        if (!ready) return;
        i_cs_StatusFreeParms(&status);
        (void)i_cs_EnvFini(&env);
    }
    a_cmdseq_conn* connect(const std::string& text) {
        a_cmdseq_connect_req request;
        request.connection_string = text.c_str();
        request.env = &env;
        a_cmdseq_conn* conn = nullptr;
        i_cs_StatusReset(&status, nullptr);
        if (i_cs_ConnectRetry(&conn, &status, &request) != CS_REQ_OK) return nullptr;
        conn->add_ref();
        return conn;
    }
    void disconnect(a_cmdseq_conn* conn) {
        (void)i_cs_Disconnect(conn, &status);
        conn->release();
    }
};

Client& client() {
    static Client c;
    return c;
}

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_Ping(benchmark::State& state) {
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* conn = s.port != 0 && c.ready ? c.connect(s.connection_string()) : nullptr;
    if (conn == nullptr) {
        state.SkipWithError("no connection to the stand-in server");
        return;
    }
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (i_cs_Ping(conn, &c.status) != CS_REQ_OK) {
            state.SkipWithError("ping failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report_percentiles(state, us);
    state.SetBytesProcessed(state.iterations() * 2 * (int64_t)kPacketBytes);
    c.disconnect(conn);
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
    Client& c = client();
    if (s.port == 0 || !c.ready) {
        state.SkipWithError("no stand-in server");
        return;
    }
    const std::string text = s.connection_string();
    for (auto _ : state) {
        a_cmdseq_conn* conn = c.connect(text);
        if (conn == nullptr) {
            state.SkipWithError("connect failed");
            break;
        }
        c.disconnect(conn);
    }
    state.counters["connections_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Ping)->UseRealTime();
BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_ConnectDisconnect)->UseRealTime();
ZRV_BENCH_RATIO(ping, "BM_Ping/real_time", "BM_RawPingPong/real_time");
ZRV_BENCH_MAIN()
