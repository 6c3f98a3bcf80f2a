// Request round trips over shared memory beside the same over loopback TCP,
// against one stand-in server (fenro9 serving both links, started here in an
// IPC root of the run's own): a ping (item 10 out, item 10 back, each in one
// data packet), with median and 99th percentile, as a ratio of shared memory
// to TCP/IP.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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
#include "strm/strm_client_name.h"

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
        char dir_template[] = "/tmp/zrv_shm_bench.XXXXXX";
        if (mkdtemp(dir_template) == nullptr) return;
        dir = dir_template;
        setenv("HOME", dir.c_str(), 1);
        // The shared-memory link's IPC root is the run's own folder.
        setenv("QNTMP", dir.c_str(), 1);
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
            execl(prog.c_str(), prog.c_str(), "-n", "shmbench", "-x", "tcpip,shmem", "-zr-port", "0", "-zr-port-file", port_file.c_str(),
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
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    std::string tcp_string() const {
        return "UID=DBA;PWD=sql;ENG=shmbench;LINKS=tcpip{host=127.0.0.1:" + std::to_string(port) +
               ";DoBroadcast=NONE;LDAP=OFF}";
    }
    std::string shm_string() const { return "UID=DBA;PWD=sql;ENG=shmbench;LINKS=ShMem"; }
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
        // As the library's start does: the stream layer with its transports.
        i_cs_StreamsInit();
        if (i_cs_EnvInit(&env) != CS_ENV_OK) return;
        env.api_kind = CS_API_ESQL;
        i_cs_StatusInit(&env, &status, nullptr);
        ready = true;
    }
    ~Client() {
        if (!ready) return;
        i_cs_StatusFreeParms(&status);
        (void)i_cs_EnvFini(&env);
        i_cs_StreamsFini();
        StrmFreeClientName();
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

void ping(benchmark::State& state, bool shm) {
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* conn = s.port != 0 && c.ready ? c.connect(shm ? s.shm_string() : s.tcp_string()) : nullptr;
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

void BM_PingSharedMemory(benchmark::State& state) { ping(state, true); }
void BM_PingTcp(benchmark::State& state) { ping(state, false); }

}  // namespace

BENCHMARK(BM_PingSharedMemory)->UseRealTime();
BENCHMARK(BM_PingTcp)->UseRealTime();
ZRV_BENCH_RATIO(ping, "BM_PingSharedMemory/real_time", "BM_PingTcp/real_time");
ZRV_BENCH_MAIN()
