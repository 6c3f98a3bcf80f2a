// Shared equipment of the benchmarks that talk to the stand-in server: the
// server (fenro9 from the build's program folder, on a free loopback port,
// in a folder of its own that is also the client's home and IPC root), the
// client environment of the run, and percentile counters.
#pragma once
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_client_name.h"

namespace benchrig {

inline std::string program_folder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

// The stand-in server for the whole run, named `name`, with further
// switches after its own; `prepare` may make files in the run's folder
// and add switches before the server starts (false: no server).
struct Server {
    using Prepare = std::function<bool(const std::string& dir, std::vector<std::string>& extra)>;
    pid_t pid = -1;
    uint16_t port = 0;
    std::string dir;
    std::string name;

    explicit Server(const std::string& server_name, std::vector<std::string> extra = {}, const Prepare& prepare = {})
        : name(server_name) {
        std::string dir_template = "/tmp/zrv_bench_" + name + ".XXXXXX";
        if (mkdtemp(dir_template.data()) == nullptr) return;
        dir = dir_template;
        setenv("HOME", dir.c_str(), 1);
        setenv("QNTMP", dir.c_str(), 1);
        setenv("QNCHARSET", "utf8", 1);
        setenv("QNLANG", "en", 1);
        unsetenv("SQLCONNECT");
        if (prepare && !prepare(dir, extra)) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string port_file = dir + "/port", fd_text = std::to_string(fds[1]);
        const std::string parent = std::to_string(getpid()), prog = program_folder() + "/fenro9";
        std::vector<std::string> args = {prog, "-n", name};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const char* a : {"-zr-port", "0", "-zr-port-file"}) args.emplace_back(a);
        args.push_back(port_file);
        args.emplace_back("-zr-parent-pid");
        args.push_back(parent);
        args.emplace_back("-hn");
        args.push_back(fd_text);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            execv(prog.c_str(), argv.data());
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
        return "UID=DBA;PWD=sql;ENG=" + name + ";LINKS=tcpip{host=127.0.0.1:" + std::to_string(port) +
               ";DoBroadcast=NONE;LDAP=OFF}";
    }
    std::string shm_string() const { return "UID=DBA;PWD=sql;ENG=" + name + ";LINKS=ShMem"; }
};

// The client environment of the run, with the stream layer started as the
// library's start does.
struct Client {
    a_cmdseq_env env;
    a_cmdseq_status status{};
    bool ready = false;
    Client() {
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

inline void report_percentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Pings over a connection made with `text` while the state runs, with the
// percentiles of their round trips; `packet_bytes` is one ping's packet.
inline void timed_pings(benchmark::State& state, Client& c, const Server& s, const std::string& text,
                        size_t packet_bytes) {
    a_cmdseq_conn* conn = s.port != 0 && c.ready ? c.connect(text) : nullptr;
    if (conn == nullptr) {
        state.SkipWithError("no connection to the stand-in server");
        return;
    }
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (i_cs_Ping(conn, &c.status) != CS_REQ_OK) {
            state.SkipWithError("ping failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    report_percentiles(state, us);
    state.SetBytesProcessed(state.iterations() * 2 * (int64_t)packet_bytes);
    c.disconnect(conn);
}

}  // namespace benchrig
