// DBBackup's client-side copy through the real libvostra9.so against the
// stand-in server (fenro9 on a free loopback port): a database of 256 MiB
// (its file and a further file of the writer's pages) copied into a folder,
// in MB/s, with blocks of 64 KiB and of 1 MiB; beside the same bytes sent
// over a raw loopback socket in blocks of the same size, in the same run.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_ratio.h"
#include "bench/bench_raw_socket.h"
#include "tests/support/dbfile_fixture.h"
#include "vostra9.h"

namespace {

using benchrig::RawPair;
using benchrig::read_all;
using benchrig::Server;

constexpr uint32_t kPageSize = 32768;
// The writer makes images of up to 64 MiB: one of 1023 pages after its
// header, its pages written eight times, is a file of about 256 MiB.
constexpr uint32_t kImagePages = 1023;
constexpr int kRepeats = 8;

// The further file, written once for the run from the writer's pages.
const std::string& further_file() {
    static testing_util::TempDir dir;
    static const std::string path = [] {
        using namespace dbfile_fixture;
        const std::string p = dir.file("space.db");
        DbFile f = make_file(make_layout(kPageSize, false, e_dbfile_cipher::none), 0);
        const Bytes row = noise(kPageSize / 4, 7);
        for (uint32_t i = 1; i <= kImagePages; ++i) f.pages.push_back(table_page(f.layout, i, {row}));
        const Bytes image = plain_image(f);
        FILE* out = fopen(p.c_str(), "wb");
        if (out == nullptr) return p;
        bool ok = fwrite(image.data(), 1, kPageSize, out) == kPageSize;
        for (int i = 0; ok && i < kRepeats; ++i)
            ok = fwrite(image.data() + kPageSize, 1, image.size() - kPageSize, out) == image.size() - kPageSize;
        fclose(out);
        return p;
    }();
    return path;
}

Server& server(uint32_t block) {
    static std::unique_ptr<Server> servers[2];
    std::unique_ptr<Server>& s = servers[block == 65536 ? 0 : 1];
    if (s == nullptr)
        s = std::make_unique<Server>("bk" + std::to_string(block), std::vector<std::string>{},
                                     [block](const std::string& dir, std::vector<std::string>& extra) {
                                         extra.insert(extra.end(), {"-gp", std::to_string(kPageSize), "-zr-create",
                                                                    dir + "/bk.db", "-zr-no-log", "-zr-backup-file",
                                                                    further_file(), "-zr-backup-block",
                                                                    std::to_string(block)});
                                         return true;
                                     });
    return *s;
}

int64_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int quiet(const char*) { return 0; }

struct Tools {
    ToolInitParms init{quiet};
    bool started = VostrasInit(&init) == TOOL_OK;
    ~Tools() {
        if (started) VostrasFini(&init);
    }
};

void BM_DBBackup(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    Server& s = server(block);
    Tools tools;
    if (s.port() == 0 || !tools.started) {
        state.SkipWithError("no stand-in server or no tools library");
        return;
    }
    testing_util::TempDir out;
    const std::string connection = s.tcp_string();
    DBBackupParms b{};
    b.version = VOSTRAS_INTERFACE_VERSION;
    b.backup_directory = out.path().c_str();
    b.connection_string = connection.c_str();
    b.error_callback = quiet;
    b.flags = DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE | DB_BACKUP_QUIET;
    int64_t bytes = 0;
    // The stand-in's CPU per backup.
    benchrig::ServerCpuPerRow meter(state, s, 1);
    for (auto _ : state) {
        if (DBBackup(&b) != TOOL_OK) {
            state.SkipWithError("the backup failed");
            return;
        }
        bytes += size_of(out.file("bk.db")) + size_of(out.file("space.db"));
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DBBackup)->Arg(65536)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes in blocks of the same size over a raw loopback socket.
void BM_RawLoopback(benchmark::State& state) {
    const auto block = static_cast<size_t>(state.range(0));
    const int64_t total = size_of(further_file()) + size_of(server(static_cast<uint32_t>(block)).dir() + "/bk.db");
    RawPair pair;
    if (!pair.ok()) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::atomic<bool> done{false};
    std::thread peer([&] {
        std::vector<uint8_t> data(block, 7);
        while (!done.load() && send(pair.server, data.data(), data.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    std::vector<uint8_t> in(block);
    for (auto _ : state) {
        for (int64_t left = total; left > 0; left -= static_cast<int64_t>(block)) {
            const size_t n = left < static_cast<int64_t>(block) ? static_cast<size_t>(left) : block;
            if (!read_all(pair.client, in.data(), n)) {
                state.SkipWithError("raw socket failed");
                break;
            }
        }
    }
    done = true;
    // The writer may be blocked in a send the reader no longer makes room
    // for: its own end shut down wakes it.
    shutdown(pair.client, SHUT_RDWR);
    shutdown(pair.server, SHUT_RDWR);
    peer.join();
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_RawLoopback)->Arg(65536)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZRV_BENCH_RATIO(dbbackup_64k, "BM_DBBackup/65536/real_time", "BM_RawLoopback/65536/real_time");
ZRV_BENCH_RATIO(dbbackup_1m, "BM_DBBackup/1048576/real_time", "BM_RawLoopback/1048576/real_time");

ZRV_BENCH_MAIN()
