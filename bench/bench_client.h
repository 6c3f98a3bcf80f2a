// Shared equipment of the benchmarks that talk to the stand-in server: the
// server (fenro9 of the build, started by the tests' launcher on a free
// loopback port, beside a folder of the run's own that is the client's home
// and IPC root), the client of the run, started through the request layer's
// facade as the client library starts one, and percentile counters. A
// client whose waits would only poll (no semaphore: the task library's
// load-time work did not run) measures nothing users run, so its
// benchmarks stop with an error.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sqlite3.h>
#include <unistd.h>

#include "cmdseq/cs_client.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

namespace benchrig {

// The stand-in server for the whole run, named `name`, with further
// switches after its own; `prepare` may make files in the run's folder and
// add switches before the server starts (false: no server).
struct Server {
    using Prepare = std::function<bool(const std::string& dir, std::vector<std::string>& extra)>;
    testing_util::TempDir home;
    std::string name;
    std::unique_ptr<wire::StandInServer> process;

    explicit Server(const std::string& server_name, std::vector<std::string> extra = {}, const Prepare& prepare = {})
        : name(server_name) {
        setenv("HOME", home.path().c_str(), 1);
        setenv("QNTMP", home.path().c_str(), 1);
        setenv("QNCHARSET", "utf8", 1);
        setenv("QNLANG", "en", 1);
        unsetenv("SQLCONNECT");
        if (prepare && !prepare(home.path(), extra)) return;
        std::vector<std::string> args = {"-n", name};
        args.insert(args.end(), extra.begin(), extra.end());
        // No item log: the server does no more work than a user's server.
        wire::StandInServer::Options options;
        options.item_log = false;
        process = std::make_unique<wire::StandInServer>(args, options);
    }
    uint16_t port() const { return process != nullptr && process->started() ? process->port() : 0; }
    const std::string& dir() const { return home.path(); }
    std::string tcp_string() const {
        return "UID=DBA;PWD=sql;ENG=" + name + ";LINKS=tcpip{host=127.0.0.1:" + std::to_string(port()) +
               ";DoBroadcast=NONE;LDAP=OFF}";
    }
    std::string shm_string() const { return "UID=DBA;PWD=sql;ENG=" + name + ";LINKS=ShMem"; }
};

// A Prepare for a server over a new database `file` in the run's folder,
// with further switches.
inline Server::Prepare with_database(const std::string& file, std::vector<std::string> switches = {}) {
    return [=](const std::string& dir, std::vector<std::string>& extra) {
        extra.insert(extra.end(), {"-zr-create", dir + "/" + file});
        extra.insert(extra.end(), switches.begin(), switches.end());
        return true;
    };
}

// A Prepare for a server over database `file` in the run's folder, made
// before the server starts and its store filled by `fill` through SQLite.
inline Server::Prepare with_filled_database(const std::string& file, const std::string& fill) {
    return [=](const std::string& dir, std::vector<std::string>& extra) {
        const std::string path = dir + "/" + file;
        sqlite3* db = nullptr;
        if (!wire::make_database(path) || sqlite3_open(wire::database_store(path).c_str(), &db) != SQLITE_OK) {
            return false;
        }
        const bool ok = sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (ok) extra.push_back(path);
        return ok;
    };
}

// The client of the run.
struct Client {
    a_cmdseq_client client;
    bool ready = false;
    Client() { ready = i_cs_ClientStart(&client) == CS_CLIENT_OK; }
    ~Client() {
        if (ready) (void)i_cs_ClientStop(&client);
    }
    // A connection made with `text`, or NULL after stopping the benchmark
    // with the reason.
    a_cmdseq_conn* connect(benchmark::State& state, const Server& server, const std::string& text) {
        if (server.port() == 0 || !ready) {
            state.SkipWithError("no stand-in server or no client");
            return nullptr;
        }
        a_cmdseq_conn* conn = nullptr;
        (void)i_cs_ClientConnect(&client, text.c_str(), &conn);
        if (conn == nullptr) {
            state.SkipWithError("connect failed");
            return nullptr;
        }
        if (!i_cs_ClientWaitsOnSemaphore(&client)) {
            disconnect(conn);
            state.SkipWithError("the client's waits only poll: the task library's load-time work did not run");
            return nullptr;
        }
        return conn;
    }
    void disconnect(a_cmdseq_conn* conn) { (void)i_cs_ClientDisconnect(&client, conn); }
};

// This process's CPU time so far.
inline double process_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Another process's CPU time so far (the stand-in server's), from /proc; 0
// when it cannot be read.
inline double process_cpu_ns(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = fopen(path, "r");
    if (f == nullptr) return 0;
    char buffer[1024] = {};
    const size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = '\0';
    const char* p = strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    if (p == nullptr || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return (utime + stime) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A child process of this program by its command name (a server it
// started), 0 when none.
inline pid_t child_named(const char* comm) {
    DIR* d = opendir("/proc");
    pid_t found = 0;
    while (d != nullptr && found == 0) {
        const dirent* e = readdir(d);
        if (e == nullptr) break;
        char path[6 + sizeof e->d_name + 5], text[256] = {};
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE* f = fopen(path, "r");
        if (f == nullptr) continue;
        const size_t n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        text[n] = '\0';
        int pid = 0, ppid = 0;
        char name[64] = {};
        if (sscanf(text, "%d (%63[^)]) %*c %d", &pid, name, &ppid) == 3 && ppid == getpid() && strcmp(name, comm) == 0)
            found = pid;
    }
    if (d != nullptr) closedir(d);
    return found;
}

// Callbacks of the tools' parameter blocks that answer 1 to go on; `loud`
// shows the text.
inline int quiet(const char*) { return 1; }
inline int loud(const char* text) {
    fprintf(stderr, "tool: %s\n", text);
    return 1;
}
inline int go_on(uint32_t) { return 1; }

// The stand-in server's CPU time so far.
inline double server_cpu_ns(const Server& s) {
    return s.process != nullptr && s.process->started() ? process_cpu_ns(s.process->pid()) : 0;
}

// The stand-in's CPU per row over a run, as the counter
// "server_cpu_ns_per_row": `rows_per_iteration` rows an iteration.
struct ServerCpuPerRow {
    benchmark::State& state;
    const Server& server;
    double rows_per_iteration;
    double start = server_cpu_ns(server);
    ServerCpuPerRow(benchmark::State& st, const Server& s, double per_iteration)
        : state(st), server(s), rows_per_iteration(per_iteration) {}
    ~ServerCpuPerRow() {
        const double rows = static_cast<double>(state.iterations()) * rows_per_iteration;
        if (rows > 0) state.counters["server_cpu_ns_per_row"] = (server_cpu_ns(server) - start) / rows;
    }
};

// Rows per second and the client's and the stand-in's CPU per row over a
// run: `rows_per_iteration` rows an iteration.
struct RowMeter {
    benchmark::State& state;
    const Server& server;
    double rows_per_iteration;
    double client0 = process_cpu_ns();
    double server0 = server_cpu_ns(server);
    RowMeter(benchmark::State& st, const Server& s, double per_iteration)
        : state(st), server(s), rows_per_iteration(per_iteration) {}
    ~RowMeter() {
        const double rows = static_cast<double>(state.iterations()) * rows_per_iteration;
        if (rows <= 0) return;
        state.counters["client_cpu_ns_per_row"] = (process_cpu_ns() - client0) / rows;
        state.counters["server_cpu_ns_per_row"] = (server_cpu_ns(server) - server0) / rows;
        state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
        state.SetItemsProcessed(static_cast<int64_t>(rows));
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
    a_cmdseq_conn* conn = c.connect(state, s, text);
    if (conn == nullptr) return;
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (i_cs_ClientPing(&c.client, conn) != CS_REQ_OK) {
            state.SkipWithError("ping failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    report_percentiles(state, us);
    state.SetBytesProcessed(state.iterations() * 2 * (int64_t)packet_bytes);
    c.disconnect(conn);
}

// Connections made with `text` and ended again while the state runs, as
// connections per second.
inline void timed_connections(benchmark::State& state, Client& c, const Server& s, const std::string& text) {
    for (auto _ : state) {
        a_cmdseq_conn* conn = c.connect(state, s, text);
        if (conn == nullptr) break;
        c.disconnect(conn);
    }
    state.counters["connections_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace benchrig
