// What the embedded-SQL interface adds to a request, measured through the
// real libtamso9.so against the stand-in server (fenro9, started here on a
// free loopback port): db_ping_server round trips beside the request
// layer's own ping (i_cs_Ping through its facade) on the same server in the
// same run, and db_string_connect plus dbpp_disconnect beside the connect
// driver with its retry loop plus i_cs_Disconnect, as connections per
// second. The interface's entry guard, context lookup and status mapping
// are the difference.
//
// The program carries two copies of the client code, the library's and the
// request layer's linked in, as a process with the client library and the
// ODBC driver does; each benchmark starts and ends its own client, so only
// one of them has a connection at a time.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"

namespace {

using benchrig::Client;
using benchrig::report_percentiles;
using benchrig::Server;
using Clock = std::chrono::steady_clock;

Server& server() {
    static Server s("esqlsrv");
    return s;
}

// An SQLCA with the library's client started on it for one benchmark.
struct Esql {
    SQLCA ca{};
    bool ready = false;
    explicit Esql(benchmark::State& state) {
        ready = server().port() != 0 && db_init(&ca) == 1 && ca.code == 0;
        if (!ready) state.SkipWithError("no stand-in server or no client");
    }
    ~Esql() {
        if (ready) (void)db_fini(&ca);
    }
};

void BM_EsqlPing(benchmark::State& state) {
    Esql e(state);
    if (!e.ready) return;
    if (db_string_connect(&e.ca, server().tcp_string().c_str()) != 1) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        db_ping_server(&e.ca);
        if (e.ca.code != 0) {
            state.SkipWithError("ping failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report_percentiles(state, us);
    dbpp_disconnect(&e.ca, nullptr);
}

// A ping on the wire: one item (length byte and tag) in a data packet.
constexpr size_t kPacketBytes = 4 + 2;

void BM_RequestLayerPing(benchmark::State& state) {
    Client c;
    benchrig::timed_pings(state, c, server(), server().tcp_string(), kPacketBytes);
}

void BM_EsqlConnectDisconnect(benchmark::State& state) {
    Esql e(state);
    if (!e.ready) return;
    const std::string text = server().tcp_string();
    for (auto _ : state) {
        if (db_string_connect(&e.ca, text.c_str()) != 1) {
            state.SkipWithError("connect failed");
            break;
        }
        dbpp_disconnect(&e.ca, nullptr);
    }
    state.counters["connections_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RequestLayerConnectDisconnect(benchmark::State& state) {
    Client c;
    benchrig::timed_connections(state, c, server(), server().tcp_string());
}

}  // namespace

BENCHMARK(BM_EsqlPing)->UseRealTime();
BENCHMARK(BM_RequestLayerPing)->UseRealTime();
BENCHMARK(BM_EsqlConnectDisconnect)->UseRealTime();
BENCHMARK(BM_RequestLayerConnectDisconnect)->UseRealTime();
ZRV_BENCH_RATIO(ping, "BM_EsqlPing/real_time", "BM_RequestLayerPing/real_time");
ZRV_BENCH_RATIO(connect, "BM_EsqlConnectDisconnect/real_time", "BM_RequestLayerConnectDisconnect/real_time");
ZRV_BENCH_MAIN()
