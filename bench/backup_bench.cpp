// A client-side backup measured through the real libtamso9.so against the
// stand-in server (fenro9 on a free loopback port, 64 KiB blocks): the
// server's database file of several MiB read block by block with db_backup,
// beside reading the same file locally in blocks of the same size, as MB/s;
// and one block-read round trip beside a ping on the same connection.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "tamso9.h"

namespace {

using benchrig::Server;

// Each benchmark builds a Backup, which connects to one server shared by the whole program, makes
// sure its database is large enough, and learns the file's name and page count. The timed loops
// then use that connection, or the file name alone for the local read. A Backup that could not be
// set up leaves ready false after marking the run skipped, so the benchmarks test it before
// touching anything else.
constexpr uint32_t kBlock = 64 * 1024;
constexpr int kRows = 8;
constexpr int kRowBytes = 1000000;

// Started on first use and kept until the program ends, so rows added by one Backup are there for
// the next. The block switch is built from kBlock so that the server's blocks match the client's
// buffer.
Server& server() {
    static Server s("backupsrv", {}, benchrig::with_database("bench.db", {"-zr-backup-block", std::to_string(kBlock)}));
    return s;
}

// A connected SQLCA whose server's database holds several MiB; the file's
// name and page count as the server gives them.
struct Backup {
    // Holds the results of the latest call, so counters and message_parms must be read before
    // another request is made with it.
    SQLCA ca{};
    bool ready = false;
    std::string file;
    int32_t pages = 0;
    // The length fields of sqlda_long share this buffer with the block, hence the 12 extra bytes.
    // The descriptor points into it, so it must not be resized.
    std::vector<char> buffer = std::vector<char>(kBlock + 12);
    SQLDA* area = nullptr;

    explicit Backup(benchmark::State& state) {
        if (server().port() == 0 || db_init(&ca) != 1 || ca.code != 0 ||
            db_string_connect(&ca, server().tcp_string().c_str()) != 1) {
            state.SkipWithError("no stand-in server or no client");
            return;
        }
        dbpp_execute_imm(&ca, "CREATE TABLE IF NOT EXISTS filler(b BLOB)");
        dbpp_execute_imm(&ca, "SELECT 1 FROM filler LIMIT 1");
        db_backup(&ca, 2, 0, 0, nullptr);
        // The target is 8 rows of 1000000 bytes: 122 pages of 65536 make 7995392 and trigger the
        // fill, 123 make 8060928 and do not. The cast keeps the product in 64 bits.
        if (ca.code == 0 && ca.counters[2] * static_cast<int64_t>(kBlock) < int64_t{kRows} * kRowBytes) {
            for (int i = 0; i < kRows; ++i)
                dbpp_execute_imm(&ca, ("INSERT INTO filler VALUES (randomblob(" + std::to_string(kRowBytes) + "))").c_str());
            dbpp_commit(&ca, DB_COMMIT);
            // The earlier page count predates the new rows, so it is asked for again.
            db_backup(&ca, 2, 0, 0, nullptr);
        }
        if (ca.code != 0) {
            state.SkipWithError("the database file cannot be named");
            return;
        }
        pages = ca.counters[2];
        // The bounded length keeps the read inside the field even when the name fills it with no
        // terminator.
        file.assign(ca.message_parms, strnlen(ca.message_parms, sizeof ca.message_parms));
        auto* words = reinterpret_cast<sqlda_long*>(buffer.data());
        words->buffer_size = words->stored_length = static_cast<int32_t>(kBlock);
        area = alloc_sqlda(1);
        area->count = 1;
        area->var[0].type = SQLDA_LONGVARBINARY;
        area->var[0].data = buffer.data();
        ready = area != nullptr;
    }
    ~Backup() {
        free_sqlda(area);
        dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
    int64_t file_bytes() const { return static_cast<int64_t>(pages) * kBlock; }
};

void BM_BackupThroughDbBackup(benchmark::State& state) {
    Backup b(state);
    if (!b.ready) return;
    int64_t bytes = 0;
    for (auto _ : state) {
        db_backup(&b.ca, 1, 0, 0, nullptr);
        for (int32_t i = 0; i < b.pages; ++i) {
            db_backup(&b.ca, 3, 0, static_cast<uint32_t>(i), b.area);
            if (b.ca.code != 0) {
                state.SkipWithError("a block read failed");
                return;
            }
            // Counts the length found in the buffer after the read, not an assumed full block.
            bytes += reinterpret_cast<const sqlda_long*>(b.buffer.data())->stored_length;
        }
        db_backup(&b.ca, 4, 0, 0, nullptr);
        db_backup(&b.ca, 5, 0, 0, nullptr);
    }
    state.SetBytesProcessed(bytes);
}

void BM_ReadFileLocally(benchmark::State& state) {
    Backup b(state);
    if (!b.ready) return;
    std::vector<char> block(kBlock);
    int64_t bytes = 0;
    for (auto _ : state) {
        // Opening the file anew on each pass starts the read at offset 0 again.
        const int fd = open(b.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("the file cannot be opened");
            return;
        }
        for (;;) {
            const ssize_t n = read(fd, block.data(), block.size());
            if (n <= 0) break;
            bytes += n;
            benchmark::DoNotOptimize(block.data());
        }
        close(fd);
    }
    state.SetBytesProcessed(bytes);
}

// Asks for block 0 every time, so one iteration is one request, with no walk through the file.
void BM_BlockReadRoundTrip(benchmark::State& state) {
    Backup b(state);
    if (!b.ready) return;
    for (auto _ : state) {
        db_backup(&b.ca, 3, 0, 0, b.area);
        if (b.ca.code != 0) state.SkipWithError("the block read failed");
    }
}

void BM_Ping(benchmark::State& state) {
    Backup b(state);
    if (!b.ready) return;
    for (auto _ : state) db_ping_server(&b.ca);
}

}  // namespace

// Real time is used because the client's CPU time would leave out its waits for the server
// process.
BENCHMARK(BM_BackupThroughDbBackup)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileLocally)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockReadRoundTrip)->UseRealTime();
BENCHMARK(BM_Ping)->UseRealTime();
// UseRealTime adds "/real_time" to the benchmark names, so the ratio strings must carry it too.
ZRV_BENCH_RATIO(backup, "BM_BackupThroughDbBackup/real_time", "BM_ReadFileLocally/real_time");
ZRV_BENCH_RATIO(block_read, "BM_BlockReadRoundTrip/real_time", "BM_Ping/real_time");

int main(int argc, char** argv) { return zrv_bench::run_main(argc, argv); }
