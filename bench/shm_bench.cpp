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
#include "bench/bench_client.h"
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

using benchrig::Client;
using benchrig::report_percentiles;
using benchrig::Server;

Server& server() {
    static Server s("shmbench", {"-x", "tcpip,shmem"});
    return s;
}

Client& client() {
    static Client c;
    return c;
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
