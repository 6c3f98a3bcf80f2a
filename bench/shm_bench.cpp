// Request round trips over shared memory beside the same over loopback TCP,
// against one stand-in server (fenro9 serving both links, started here in an
// IPC root of the run's own): a ping (item 10 out, item 10 back, each in one
// data packet), with median and 99th percentile, as a ratio of shared memory
// to TCP/IP; and the shared-memory ping beside its floor, a raw ping-pong of
// the same packet bytes through a shared page with a SysV semaphore for
// each side, against an echo process; each pair also taking turns in one
// benchmark.
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
// it), with nothing else in between, against an echo process.
struct RawSemaphoreEcho {
    struct Page {
        std::atomic<uint32_t> stop;
        uint8_t request[kPacketBytes];
        uint8_t answer[kPacketBytes];
    };
    Page* page = nullptr;
    int set = -1;
    pid_t echo = -1;
    // 0: the echo process's semaphore, 1: this one's.
    bool post(unsigned short which) const { return semctl(set, which, SETVAL, 1) == 0; }
    bool take(unsigned short which) const {
        struct sembuf op = {which, -1, 0};
        while (semop(set, &op, 1) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    RawSemaphoreEcho() {
        void* shared = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        set = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
        if (shared == MAP_FAILED || set < 0) {
            if (shared != MAP_FAILED) munmap(shared, sizeof(Page));
            return;
        }
        page = new (shared) Page();
        echo = fork();
        if (echo == 0) {
            while (take(0) && page->stop.load() == 0) {
                memcpy(page->answer, page->request, kPacketBytes);
                if (!post(1)) break;
            }
            _exit(0);
        }
    }
    ~RawSemaphoreEcho() {
        if (echo > 0) {
            page->stop.store(1);
            (void)post(0);
            waitpid(echo, nullptr, 0);
        }
        if (set >= 0) semctl(set, 0, IPC_RMID);
        if (page != nullptr) munmap(page, sizeof(Page));
    }
    bool ok() const { return echo > 0; }
    bool ping() const {
        static const uint8_t out[kPacketBytes] = {24, 0x01, 0, kPacketBytes, 1, 10};
        uint8_t back[kPacketBytes];
        memcpy(page->request, out, sizeof out);
        if (!post(0) || !take(1)) return false;
        memcpy(back, page->answer, sizeof back);
        benchmark::DoNotOptimize(back);
        return true;
    }
};

void BM_RawSemaphorePingPong(benchmark::State& state) {
    RawSemaphoreEcho raw;
    if (!raw.ok()) return state.SkipWithError("no shared page, semaphores or echo process");
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!raw.ping()) return state.SkipWithError("semaphore failed");
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    benchrig::report_percentiles(state, us);
    state.SetBytesProcessed(state.iterations() * 2 * (int64_t)kPacketBytes);
}

// Two ways of a round trip side by side: chunks of each take turns, so a
// machine busy with other work slows both alike; their times per round
// trip are the counters "ours_ns" and "base_ns".
template <typename Ours, typename Base>
void side_by_side(benchmark::State& state, Ours ours, Base base) {
    constexpr int kChunk = 50;
    bool failed = false;
    const auto [a, b] = zrv_bench::take_turns(
        state,
        [&] {
            for (int i = 0; i < kChunk; ++i) failed |= !ours();
        },
        [&] {
            for (int i = 0; i < kChunk; ++i) failed |= !base();
        });
    if (failed) return state.SkipWithError("a round trip failed");
    const double trips = static_cast<double>(state.iterations()) * kChunk;
    state.counters["ours_ns"] = static_cast<double>(a.count()) / trips;
    state.counters["base_ns"] = static_cast<double>(b.count()) / trips;
}

// The shared-memory ping beside its floor.
void BM_ShmPingBesideRawSemaphore(benchmark::State& state) {
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* conn = c.connect(state, s, s.shm_string());
    if (conn == nullptr) return;
    {
        RawSemaphoreEcho raw;
        if (!raw.ok()) {
            state.SkipWithError("no shared page, semaphores or echo process");
        } else {
            side_by_side(state, [&] { return i_cs_ClientPing(&c.client, conn) == CS_REQ_OK; },
                         [&] { return raw.ping(); });
        }
    }
    c.disconnect(conn);
}

// The shared-memory ping beside the TCP/IP ping to the same server.
void BM_ShmPingBesideTcpPing(benchmark::State& state) {
    Server& s = server();
    Client& c = client();
    a_cmdseq_conn* shm = c.connect(state, s, s.shm_string());
    if (shm == nullptr) return;
    a_cmdseq_conn* tcp = c.connect(state, s, s.tcp_string());
    if (tcp != nullptr) {
        side_by_side(state, [&] { return i_cs_ClientPing(&c.client, shm) == CS_REQ_OK; },
                     [&] { return i_cs_ClientPing(&c.client, tcp) == CS_REQ_OK; });
        c.disconnect(tcp);
    }
    c.disconnect(shm);
}

}  // namespace

BENCHMARK(BM_PingSharedMemory)->UseRealTime();
BENCHMARK(BM_PingTcp)->UseRealTime();
BENCHMARK(BM_RawSemaphorePingPong)->UseRealTime();
BENCHMARK(BM_ShmPingBesideRawSemaphore)->UseRealTime();
BENCHMARK(BM_ShmPingBesideTcpPing)->UseRealTime();
ZRV_BENCH_RATIO(ping, "BM_PingSharedMemory/real_time", "BM_PingTcp/real_time");
ZRV_BENCH_RATIO(raw, "BM_PingSharedMemory/real_time", "BM_RawSemaphorePingPong/real_time");
ZRV_BENCH_WITHIN_RATIO(raw_beside, "BM_ShmPingBesideRawSemaphore/real_time", "ours_ns", "base_ns");
ZRV_BENCH_WITHIN_RATIO(tcp_beside, "BM_ShmPingBesideTcpPing/real_time", "ours_ns", "base_ns");
ZRV_BENCH_MAIN()
