// The log scanner from open to close over a log file of 256 MiB
// (ZRV_BENCH_LOG_MB changes it) that the stand-in's log writer makes: rows
// of three tables inserted, updated and deleted by six interleaved
// connections, most transactions committed, some rolled back, a long value
// now and then. The handler does nothing. Beside it, the same file read
// sequentially, the page cache warm both times. Reported in bytes per
// second of the file, and ops per second; the ratio scan / read.
#include <cstdlib>
#include <string>

#include "bench/bench_ratio.h"
#include "bench/bench_log_file.h"
#include "vostras/logscan/log_op_handler.h"
#include "vostras/logscan/log_scan.h"

namespace {

using bench_log::Log;
using bench_log::read_whole;

const Log& log_file() { return bench_log::log_file(false, 256); }

int g_state;
const LogOpHandler kNothing = LogOpHandlerFrom([](LogOpHandler& h) {
    h.open = [](LogScanParms*, SchemaDict*, uint32_t, const CollationTable*) -> LogHandlerState { return &g_state; };
});

void BM_read_file(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);  // warm
    for (auto _ : state) benchmark::DoNotOptimize(read_whole(l.path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
}

void BM_scan_null_handler(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);
    int status = 0;
    for (auto _ : state) {
        LogScanParms p{};
        p.version = 9022;
        p.log_source_mode = LOG_SOURCE_FILE;
        p.database_file = l.path.c_str();
        p.handler = &kNothing;
        p.quiet = 1;
        p.long_value_threshold = 256;
        uint16_t opened = 0;
        LogScan* scan = LogScanOpen(&p, &opened);
        if (scan == nullptr) abort();
        status = LogScanRun(scan, 0, nullptr, nullptr);
        status = LogScanClose(scan, status, 1);
        if (status != 0) abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
    state.counters["ops"] = benchmark::Counter(static_cast<double>(state.iterations() * l.ops),
                                               benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_read_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_null_handler)->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(scan_read, "BM_scan_null_handler", "BM_read_file");
ZRV_BENCH_MAIN()
