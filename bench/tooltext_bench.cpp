// The tools' hot text paths beside a baseline measured in the same run:
// writing 64 MiB of mixed text as an escaped literal (mostly plain runs,
// with quotes, backslashes, line feeds and high bytes between them) beside
// a memcpy of the same bytes; and formatting a two-argument message into
// the shared message buffer for a callback beside snprintf into a fixed
// buffer.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"

namespace {

constexpr size_t kTextBytes = 64u << 20;

const std::string& mixed_text() {
    static const std::string text = [] {
        setenv("QNCHARSET", "iso_1", 1);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pick(0, 99);
        std::string s;
        s.reserve(kTextBytes);
        while (s.size() < kTextBytes) {
            const int k = pick(rng);
            if (k < 80) s += (char)('a' + k % 26);
            else if (k < 90) s += ' ';
            else if (k < 93) s += '\'';
            else if (k < 95) s += '\\';
            else if (k < 97) s += '\n';
            else s += (char)(0xC0 + k);
        }
        return s;
    }();
    return text;
}

// The literal's bytes go to a buffer large enough for the worst case.
struct Sink {
    std::vector<char> bytes;
    size_t used = 0;
    static void out(const char* p, size_t n, void* context) {
        Sink* s = static_cast<Sink*>(context);
        memcpy(s->bytes.data() + s->used, p, n);
        s->used += n;
    }
};

void BM_EscapedLiteral(benchmark::State& state) {
    const std::string& text = mixed_text();
    Sink sink;
    sink.bytes.resize(text.size() * 4 + 16);
    for (auto _ : state) {
        sink.used = 0;
        WriteEscapedLiteral(text.data(), text.size(), "'", '\\', 1, 1, Sink::out, &sink);
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
}
BENCHMARK(BM_EscapedLiteral)->Unit(benchmark::kMillisecond);

void BM_MemcpyBaseline(benchmark::State& state) {
    const std::string& text = mixed_text();
    std::vector<char> out(text.size());
    for (auto _ : state) {
        memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

int take_text(const char* text) {
    benchmark::DoNotOptimize(text);
    return 1;
}

void BM_ToolPrintf(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ToolPrintf(take_text, "%1 rows inserted into %2", 1234, "customer"));
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_ToolPrintf);

void BM_SnprintfBaseline(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        snprintf(buffer, sizeof buffer, "%d rows inserted into %s", 1234, "customer");
        benchmark::DoNotOptimize(take_text(buffer));
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_SnprintfBaseline);

}  // namespace

ZRV_BENCH_RATIO(literal, "BM_EscapedLiteral", "BM_MemcpyBaseline");
ZRV_BENCH_RATIO(printf, "BM_ToolPrintf", "BM_SnprintfBaseline");
ZRV_BENCH_MAIN()
