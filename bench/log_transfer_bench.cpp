// The log-transfer agent over a log file of 64 MiB (ZRV_BENCH_LOG_MB
// changes it) of replicated tables that the stand-in's log writer makes
// (bench_log_file.h): DBTKVQInit with the file (long values as writetext
// commands, language 101), one forward
// DBTKVQProcessLog delivering every committed transaction's commands to an
// output callback that counts them, DBTKVQFini. Beside it, the same file
// read sequentially, the page cache warm both times. Reported in bytes per
// second of the file and commands per second; the ratio transfer / read.
// With ZRV_BENCH_OUTPUT_HASH set, one more run hashes every command and
// commit position delivered and prints the hash, so that builds can be
// compared for identical output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

struct Hashing {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    uint64_t commands = 0;
    void add(const void* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
    }
};

int hash(void* context, const LtlOutputRecord* record, uint32_t low, uint32_t high) {
    auto* h = static_cast<Hashing*>(context);
    // The origin time (the wall clock's minute) is left out.
    static const char lead[] = "distribute @origin_time='";
    constexpr size_t at = sizeof lead - 1, time = 16;
    if (record->length > at + time && memcmp(record->text, lead, at) == 0) {
        h->add(record->text, at);
        h->add(record->text + at + time, record->length - at - time);
    } else {
        h->add(record->text, record->length);
    }
    h->add(&record->kind, sizeof record->kind);
    h->add(&low, sizeof low);
    h->add(&high, sizeof high);
    ++h->commands;
    return 1;
}

void BM_read_file(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);  // warm
    for (auto _ : state) benchmark::DoNotOptimize(read_whole(l.path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
}

// One agent run over the file, every command to the callback.
void run_agent(const Log& l, LtlPositionOutputCallback output, void* context) {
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
        block[DBTKVQ_POSITION_OUTPUT] = reinterpret_cast<uintptr_t>(output);
        block[DBTKVQ_OUTPUT_CONTEXT] = reinterpret_cast<uintptr_t>(context);
        DBTKVQHandle* h = nullptr;
        const int opened = DBTKVQInit(&h, block);
        const int ran = opened == 0 ? DBTKVQProcessLog(h, nullptr, 0) : -1;
        if (ran != 0) {
            fprintf(stderr, "log transfer: init %d, process %d\n", opened, ran);
            abort();
        }
        DBTKVQFini(h);
}

void BM_transfer(benchmark::State& state) {
    const Log& l = log_file();
    read_whole(l.path);
    uint64_t commands = 0;
    for (auto _ : state) run_agent(l, count, &commands);
    if (getenv("ZRV_BENCH_OUTPUT_HASH") != nullptr) {
        Hashing h;
        run_agent(l, hash, &h);
        printf("output: %llu commands, hash %016llx\n", static_cast<unsigned long long>(h.commands),
               static_cast<unsigned long long>(h.hash));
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
