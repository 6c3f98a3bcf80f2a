// DBTranslateLog over the benchmarks' log file (bench_log_file.h; 256 MiB, or
// 1 GiB with ZRV_BENCH_LOG_MB=1024) into a script beside it, against a
// sequential read of the same file, the page cache warm both times:
// reported in bytes of the log per second and ops per second, and as the
// ratio translation / read (the target is at most 100). Beside them, the
// corruption check across 1 MiB of garbage against a scan of 1 MiB of good
// ops, both with a handler that does nothing, as their ratio.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_log_file.h"
#include "vostra9.h"
#include "vostras/logscan/log_op_handler.h"
#include "vostras/logscan/log_scan.h"

namespace {

using namespace bench_log;
using namespace txlog;

const Log& log_file() { return bench_log::log_file(false, 256); }

int quiet(const char*) { return 0; }

void BM_read_log(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);  // warm
    for (auto _ : state) benchmark::DoNotOptimize(read_whole(l.path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
}

void BM_translate_log(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);
    const std::string output = l.dir + "/bench.sql";
    for (auto _ : state) {
        DBTranslateLogParms b{};
        b.version = 9022;
        b.database_file = l.path.c_str();
        b.output_file = output.c_str();
        b.error_callback = b.message_callback = b.status_callback = quiet;
        b.options1 = DB_TRANSLATE_OVERWRITE;
        if (DBTranslateLog(&b) != 0) abort();
    }
    // With ZRV_BENCH_OUTPUT_HASH set, the script's size and hash, so that
    // builds can be compared for identical output.
    if (getenv("ZRV_BENCH_OUTPUT_HASH") != nullptr) {
        uint64_t hash = 1469598103934665603ull, size = 0;  // FNV-1a
        std::vector<char> chunk(1 << 20);
        FILE* f = fopen(output.c_str(), "rb");
        for (size_t n; f != nullptr && (n = fread(chunk.data(), 1, chunk.size(), f)) > 0; size += n)
            for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<uint8_t>(chunk[i])) * 1099511628211ull;
        if (f != nullptr) fclose(f);
        printf("script: %llu bytes, hash %016llx\n", static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(hash));
    }
    unlink(output.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
    state.counters["ops"] =
        benchmark::Counter(static_cast<double>(state.iterations() * l.ops), benchmark::Counter::kIsRate);
}

// ---- The corruption check ----

int g_state;
const LogOpHandler kNothing = LogOpHandlerFrom([](LogOpHandler& h) {
    h.open = [](LogScanParms*, SchemaDict*, uint32_t, const CollationTable*) -> LogHandlerState { return &g_state; };
});

struct SmallLogs {
    std::string dir, good, damaged;
    ~SmallLogs() {
        unlink(good.c_str());
        unlink(damaged.c_str());
        rmdir(dir.c_str());
    }
};

// 1 MiB of ops; and a few ops, 1 MiB of garbage, a few ops.
const SmallLogs& small_logs() {
    static SmallLogs s = [] {
        SmallLogs l;
        char dir[] = "/tmp/zrv_check_benchXXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        l.dir = dir;
        l.good = l.dir + "/good.log";
        l.damaged = l.dir + "/damaged.log";
        a_options options;
        options.layout.page_size = kPageSize;
        c_engine_buf buf;
        c_ops o(&buf, options.format);
        Log counts;  // of the ops written; names no file
        o.connect(1, "user", 0);
        o.define_table(table(1), 1);
        o.define_table(table(2), 1);
        o.define_table(table(3), 1);
        const size_t head = buf.size();
        for (uint64_t n = 1; buf.size() < (1u << 20); ++n) transaction(&o, 1, n, &counts);
        std::vector<uint8_t> good(buf.data(), buf.data() + buf.size());
        std::vector<uint8_t> damaged(buf.data(), buf.data() + head);
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < (1u << 20); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            damaged.push_back(static_cast<uint8_t>(x));
        }
        damaged.insert(damaged.end(), good.begin() + static_cast<std::ptrdiff_t>(head),
                       good.begin() + static_cast<std::ptrdiff_t>(head) + 4096);
        for (const auto& [path, bytes] : {std::pair{&l.good, &good}, std::pair{&l.damaged, &damaged}}) {
            c_engine_buf image;
            if (!log_image(options, bytes->data(), bytes->size(), &image)) abort();
            const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) abort();
            close(fd);
        }
        return l;
    }();
    return s;
}

void scan(const std::string& path) {
    LogScanParms p{};
    p.version = 9022;
    p.log_source_mode = LOG_SOURCE_FILE;
    p.database_file = path.c_str();
    p.handler = &kNothing;
    p.quiet = 1;
    p.long_value_threshold = 256;
    p.flags = 0x08;  // the corruption check
    p.check_op_limit = 3;
    p.check_byte_limit = 16;
    p.error_callback = quiet;
    uint16_t opened = 0;
    LogScan* s = LogScanOpen(&p, &opened);
    if (s == nullptr) abort();
    const int run = LogScanRun(s, 0, nullptr, nullptr);
    if (LogScanClose(s, run, 1) != 0) abort();
}

void BM_scan_good_mebibyte(benchmark::State& state) {
    const SmallLogs& l = small_logs();
    for (auto _ : state) scan(l.good);
}

void BM_check_garbage_mebibyte(benchmark::State& state) {
    const SmallLogs& l = small_logs();
    for (auto _ : state) scan(l.damaged);
}

}  // namespace

BENCHMARK(BM_read_log)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_translate_log)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_good_mebibyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_check_garbage_mebibyte)->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(translate_read, "BM_translate_log", "BM_read_log");
ZRV_BENCH_RATIO(check_scan, "BM_check_garbage_mebibyte", "BM_scan_good_mebibyte");
ZRV_BENCH_MAIN()
