// Request round trips over shared memory beside the same over loopback TCP,
// against one stand-in server (fenro9 serving both links, started here in an
// IPC root of the run's own): a ping (item 10 out, item 10 back, each in one
// data packet), with median and 99th percentile, as a ratio of shared memory
// to TCP/IP.
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"

namespace {

// A ping on the wire: one item (length byte and tag) in a data packet.
constexpr size_t kPacketBytes = 4 + 2;

using benchrig::Client;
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
    benchrig::timed_pings(state, client(), s, shm ? s.shm_string() : s.tcp_string(), kPacketBytes);
}

void BM_PingSharedMemory(benchmark::State& state) { ping(state, true); }
void BM_PingTcp(benchmark::State& state) { ping(state, false); }

}  // namespace

BENCHMARK(BM_PingSharedMemory)->UseRealTime();
BENCHMARK(BM_PingTcp)->UseRealTime();
ZRV_BENCH_RATIO(ping, "BM_PingSharedMemory/real_time", "BM_PingTcp/real_time");
ZRV_BENCH_MAIN()
