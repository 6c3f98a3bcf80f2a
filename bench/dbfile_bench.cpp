// Reading a whole database file page by page as the tools do: every page of
// a 256 MiB file with page checksums and the page scramble, read through the
// page access's callback object (read, checksum, exchange of the ends,
// descramble, validation), beside pread of the same pages from the same
// descriptor, in the same run (bytes per second, and their ratio). The file
// is written once by the database-file writer into a folder of the
// program's own, which is removed at exit; the pages come from the page
// cache in both runs.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_ratio.h"
#include "tests/support/dbfile_fixture.h"
#include "vostras/db_file.h"
#include "vostras/qv_tools.h"

using namespace dbfile_fixture;

namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint64_t kFileBytes = 256ull << 20;
constexpr uint32_t kPages = (uint32_t)(kFileBytes / kPageSize);

// The file, made at the first use.
class BenchFile {
public:
    static const std::string& path() {
        static BenchFile file;
        return file.path_;
    }
    ~BenchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    BenchFile() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/dbfile_bench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        dir_ = pattern;
        path_ = dir_ + "/bench.db";
        const a_dbfile_layout layout = make_layout(kPageSize, true, e_dbfile_cipher::scramble);
        DbFile f = make_file(layout, 0);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) abort();
        Bytes page = header_page(f.header, layout);
        if (pwrite(fd, page.data(), kPageSize, 0) != (ssize_t)kPageSize) abort();
        // A few distinct table pages, each stored under its own page number.
        std::vector<Bytes> rows;
        for (uint32_t i = 0; i < 20; ++i) rows.push_back(repetitive(80 + 5 * i, i));
        const Bytes logical = table_page(layout, 0, rows);
        Bytes disk(kPageSize);
        for (uint32_t n = 1; n < kPages; ++n) {
            Bytes p = logical;
            put_u32(&p, 0, n);
            if (!dbfile_disk_page(layout, n, p.data(), disk.data())) abort();
            if (pwrite(fd, disk.data(), kPageSize, (off_t)n * kPageSize) != (ssize_t)kPageSize) abort();
        }
        close(fd);
    }
    std::string dir_, path_;
};

void BM_read_pages_through_the_page_access(benchmark::State& state) {
    DBFileState file = {};
    uint8_t header[1024];
    int32_t code = 0;
    if (!OpenDBFile(BenchFile::path().c_str(), nullptr, DB_OPEN_STRICT, header, &code, &file, nullptr, 1, O_RDONLY)) {
        state.SkipWithError("open");
        return;
    }
    for (auto _ : state) {
        for (uint32_t n = 1; n < kPages; ++n) {
            uint8_t* page = file.tools->readPage(n);
            if (page == nullptr) {
                state.SkipWithError("page");
                break;
            }
            benchmark::DoNotOptimize(page[100]);
            file.tools->freePage(page);
        }
    }
    CloseDBFile(&file);
    state.SetBytesProcessed((int64_t)state.iterations() * (kPages - 1) * kPageSize);
}

void BM_read_pages_with_pread(benchmark::State& state) {
    const int fd = open(BenchFile::path().c_str(), O_RDONLY | O_CLOEXEC);
    Bytes page(kPageSize);
    for (auto _ : state) {
        for (uint32_t n = 1; n < kPages; ++n) {
            if (pread(fd, page.data(), kPageSize, (off_t)n * kPageSize) != (ssize_t)kPageSize) {
                state.SkipWithError("pread");
                break;
            }
            benchmark::DoNotOptimize(page[100]);
        }
    }
    close(fd);
    state.SetBytesProcessed((int64_t)state.iterations() * (kPages - 1) * kPageSize);
}

}  // namespace

BENCHMARK(BM_read_pages_through_the_page_access)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_read_pages_with_pread)->Unit(benchmark::kMillisecond)->MinTime(2);
ZRV_BENCH_RATIO(read_pages, "BM_read_pages_through_the_page_access/min_time:2.000",
                "BM_read_pages_with_pread/min_time:2.000");

ZRV_BENCH_MAIN()
