// The log-transfer agent over a log file of 64 MiB (ZRV_BENCH_LOG_MB
// changes it) of replicated tables that the stand-in's log writer makes
// (bench_log_file.h): DBTKVQInit with the file (long values as writetext
// commands, language 101), one forward
// DBTKVQProcessLog delivering every committed transaction's commands to an
// output callback that counts them, DBTKVQFini. Beside it, the same file
// read sequentially, the page cache warm both times. Reported in bytes per
// second of the file and commands per second; the ratio transfer / read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_log_file.h"
#include "bench/bench_ratio.h"
#include "vostra9.h"

namespace {

using bench_log::Log;
using bench_log::read_whole;

const Log& log_file() { return bench_log::log_file(true, 64); }

int quiet(const char*) { return 0; }

int count(void* context, const LtlOutputRecord* record, uint32_t, uint32_t) {
    auto* n = static_cast<uint64_t*>(context);
    *n += record->length > 0 ? 1 : 0;
    return 1;
}

void BM_read_file(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);  // warm
    for (auto _ : state) benchmark::DoNotOptimize(read_whole(l.path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
}

void BM_transfer(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);
    uint64_t commands = 0;
    for (auto _ : state) {
        uintptr_t block[DBTKVQ_BLOCK_WORDS] = {};
        // Long values go out as writetext commands, as an agent that knows
        // its tables' long columns asks.
        block[DBTKVQ_OPTIONS] = DBTKVQ_OPTION_LEVEL | DBTKVQ_OPTION_THRESHOLD | DBTKVQ_OPTION_LANGUAGE;
        block[DBTKVQ_LEVEL] = 10;
        block[DBTKVQ_THRESHOLD] = 256;
        block[DBTKVQ_LANGUAGE] = 101;
        block[DBTKVQ_ERROR_CALLBACK] = reinterpret_cast<uintptr_t>(&quiet);
        block[DBTKVQ_MESSAGE_CALLBACK] = reinterpret_cast<uintptr_t>(&quiet);
        block[DBTKVQ_INFO_CALLBACK] = reinterpret_cast<uintptr_t>(&quiet);
        block[DBTKVQ_LOG_FILE] = reinterpret_cast<uintptr_t>(l.path.c_str());
        block[DBTKVQ_CONNECTION] = reinterpret_cast<uintptr_t>("ENG=bench;DBN=bench");
        block[DBTKVQ_POSITION_OUTPUT] = reinterpret_cast<uintptr_t>(&count);
        block[DBTKVQ_OUTPUT_CONTEXT] = reinterpret_cast<uintptr_t>(&commands);
        DBTKVQHandle* h = nullptr;
        const int opened = DBTKVQInit(&h, block);
        const int ran = opened == 0 ? DBTKVQProcessLog(h, nullptr, 0) : -1;
        if (ran != 0) {
            fprintf(stderr, "log transfer: init %d, process %d\n", opened, ran);
            abort();
        }
        DBTKVQFini(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
    state.counters["commands"] = benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate);
    state.counters["commits"] =
        benchmark::Counter(static_cast<double>(state.iterations() * l.commits), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_read_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transfer)->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(transfer_read, "BM_transfer", "BM_read_file");
ZRV_BENCH_MAIN()
