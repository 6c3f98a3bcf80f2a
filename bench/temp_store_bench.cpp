// The tools' temporary storage beside plain file I/O measured in the same
// run: a 256 MiB page chain written and read back through the paged store
// with its default 512 KiB cache beside pwrite and pread of the same pages
// on a temporary file; and 256 MiB through a spill stream (default pool,
// then its file) beside the same bytes written to and read from a plain
// temporary file. Files go into a folder of the benchmark's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_ratio.h"
#include "vostras/mem_spill.h"
#include "vostras/temp_page.h"

namespace {

constexpr size_t kBytes = 256u << 20;
constexpr int32_t kPages = (int32_t)(kBytes / TEMP_PAGE_SIZE);
constexpr size_t kPiece = 64 << 10;

// The folder, named to the runtime as the temporary one while the program
// runs and removed with everything in it at the end.
class BenchFolder {
public:
    BenchFolder() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zrvbench.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) abort();
        path_ = tmpl;
        for (const char* name : {"QNTMP", "TMP", "TEMP"}) unsetenv(name);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const BenchFolder g_folder;

const std::string& folder() { return g_folder.path(); }

void fatal(int code) {
    fprintf(stderr, "temporary store failed: %d\n", code);
    abort();
}

void stamp(uint8_t* page, int32_t i) {
    memset(page, i & 0xFF, TEMP_PAGE_SIZE);
    memcpy(page, &i, sizeof i);
}

void BM_StoreChain(benchmark::State& state) {
    TempStoreCallbacks callbacks;
    callbacks.fatal = fatal;
    for (auto _ : state) {
        TempPageStore* store = TempPageStore::init(&callbacks, 0, nullptr);
        TempPageChain* chain = store->createChain(TEMP_POOL_STREAMS);
        for (int32_t i = 0; i < kPages; ++i) {
            if (i > 0 && !chain->appendNewPage()) abort();
            stamp(chain->buffer(), i);
            if (!chain->writeCurrent()) abort();
        }
        int64_t sum = 0;
        for (int32_t i = 0; i < kPages; ++i) {
            if (!chain->seek(i)) abort();
            sum += chain->buffer()[TEMP_PAGE_SIZE - 1];
        }
        benchmark::DoNotOptimize(sum);
        store->destroyChain(chain);
        TempPageStore::destroy(store);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_StoreChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PwritePreadBaseline(benchmark::State& state) {
    const std::string name = folder() + "/pages";
    uint8_t page[TEMP_PAGE_SIZE];
    for (auto _ : state) {
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        for (int32_t i = 0; i < kPages; ++i) {
            stamp(page, i);
            if (pwrite(fd, page, TEMP_PAGE_SIZE, (off_t)i * TEMP_PAGE_SIZE) != TEMP_PAGE_SIZE) abort();
        }
        int64_t sum = 0;
        for (int32_t i = 0; i < kPages; ++i) {
            if (pread(fd, page, TEMP_PAGE_SIZE, (off_t)i * TEMP_PAGE_SIZE) != TEMP_PAGE_SIZE) abort();
            sum += page[TEMP_PAGE_SIZE - 1];
        }
        benchmark::DoNotOptimize(sum);
        close(fd);
        unlink(name.c_str());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_PwritePreadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpillStream(benchmark::State& state) {
    std::vector<uint8_t> piece(kPiece, 0x5A);
    ChunkPool pool;
    if (!pool.init(0)) abort();
    for (auto _ : state) {
        MemSpillStream stream;
        stream.init(&pool);
        for (size_t done = 0; done < kBytes; done += kPiece) {
            if (stream.write(piece.data(), kPiece) != 1) abort();
        }
        size_t got = 0;
        while (size_t n = stream.read(piece.data(), kPiece)) got += n;
        if (got != kBytes) abort();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_SpillStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFileBaseline(benchmark::State& state) {
    const std::string name = folder() + "/plain";
    std::vector<uint8_t> piece(kPiece, 0x5A);
    for (auto _ : state) {
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        for (size_t done = 0; done < kBytes; done += kPiece) {
            if (write(fd, piece.data(), kPiece) != (ssize_t)kPiece) abort();
        }
        size_t got = 0;
        for (ssize_t n; (n = pread(fd, piece.data(), kPiece, (off_t)got)) > 0;) got += (size_t)n;
        if (got != kBytes) abort();
        close(fd);
        unlink(name.c_str());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * 2 * kBytes));
}
BENCHMARK(BM_PlainFileBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ZRV_BENCH_RATIO(chain, "BM_StoreChain/real_time", "BM_PwritePreadBaseline/real_time");
ZRV_BENCH_RATIO(spill, "BM_SpillStream/real_time", "BM_PlainFileBaseline/real_time");
ZRV_BENCH_MAIN()
