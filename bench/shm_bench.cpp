// Request round trips over shared memory beside the same over loopback TCP,
// against one stand-in server (fenro9 serving both links, started here in an
// IPC root of the run's own): a ping (item 10 out, item 10 back, each in one
// data packet), with median and 99th percentile, as a ratio of shared memory
// to TCP/IP; and the shared-memory ping beside its floor, a raw ping-pong of
// the same packet bytes through a shared page with a SysV semaphore for
// each side, against an echo process.
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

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

// The floor of a shared-memory round trip: the packet bytes copied into a
// shared page, the peer's semaphore posted and one's own waited on, as the
// client and the stand-in do it (a post sets the value to 1, a wait takes
// it), with nothing else in between.
void BM_RawSemaphorePingPong(benchmark::State& state) {
    struct Page {
        std::atomic<uint32_t> stop;
        uint8_t request[kPacketBytes];
        uint8_t answer[kPacketBytes];
    };
    void* shared = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    const int set = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    if (shared == MAP_FAILED || set < 0) {
        state.SkipWithError("no shared page or semaphores");
        return;
    }
    auto* page = new (shared) Page();
    // 0: the echo process's semaphore, 1: this one's.
    auto post = [set](unsigned short which) { return semctl(set, which, SETVAL, 1) == 0; };
    auto take = [set](unsigned short which) {
        struct sembuf op = {which, -1, 0};
        while (semop(set, &op, 1) != 0)
            if (errno != EINTR) return false;
        return true;
    };
    const pid_t echo = fork();
    if (echo == 0) {
        while (take(0) && page->stop.load() == 0) {
            memcpy(page->answer, page->request, kPacketBytes);
            if (!post(1)) break;
        }
        _exit(0);
    }
    const uint8_t ping[kPacketBytes] = {24, 0x01, 0, kPacketBytes, 1, 10};
    uint8_t back[kPacketBytes];
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        memcpy(page->request, ping, sizeof ping);
        if (!post(0) || !take(1)) {
            state.SkipWithError("semaphore failed");
            break;
        }
        memcpy(back, page->answer, sizeof back);
        benchmark::DoNotOptimize(back);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    benchrig::report_percentiles(state, us);
    state.SetBytesProcessed(state.iterations() * 2 * (int64_t)kPacketBytes);
    page->stop.store(1);
    (void)post(0);
    waitpid(echo, nullptr, 0);
    semctl(set, 0, IPC_RMID);
    munmap(shared, sizeof(Page));
}

}  // namespace

BENCHMARK(BM_PingSharedMemory)->UseRealTime();
BENCHMARK(BM_PingTcp)->UseRealTime();
BENCHMARK(BM_RawSemaphorePingPong)->UseRealTime();
ZRV_BENCH_RATIO(ping, "BM_PingSharedMemory/real_time", "BM_PingTcp/real_time");
ZRV_BENCH_RATIO(raw, "BM_PingSharedMemory/real_time", "BM_RawSemaphorePingPong/real_time");
ZRV_BENCH_MAIN()
