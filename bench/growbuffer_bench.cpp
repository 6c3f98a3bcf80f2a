// The tools' growable buffer beside std::string in the same run: 64 MiB
// built one character at a time, one short text at a time, and one
// character at a time into two buffers in turn, into fresh buffers each
// round, so every growth step is paid for.
#include <string>

#include "bench/bench_ratio.h"
#include "vostras/grow_buffer.h"

namespace {

constexpr size_t kBytes = 64u << 20;
constexpr char kText[] = "value_12, ";  // a short piece of a statement
constexpr size_t kTextLength = sizeof kText - 1;

void BM_GrowBufferChars(benchmark::State& state) {
    for (auto _ : state) {
        GrowBuffer b{};
        for (size_t i = 0; i < kBytes; ++i) b.appendChar((char)('a' + (i & 15)));
        benchmark::DoNotOptimize(b.data);
        b.release();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

void BM_StringChars(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (size_t i = 0; i < kBytes; ++i) s.push_back((char)('a' + (i & 15)));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

void BM_GrowBufferTexts(benchmark::State& state) {
    for (auto _ : state) {
        GrowBuffer b{};
        for (size_t n = 0; n < kBytes; n += kTextLength) b.appendText(kText);
        benchmark::DoNotOptimize(b.data);
        b.release();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

void BM_StringTexts(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (size_t n = 0; n < kBytes; n += kTextLength) s.append(kText);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

// Two buffers grown side by side, as a tool builds a statement and its
// message together: neither can grow in place for long.
void BM_GrowBufferPairs(benchmark::State& state) {
    for (auto _ : state) {
        GrowBuffer a{}, b{};
        for (size_t i = 0; i < kBytes / 2; ++i) {
            a.appendChar((char)('a' + (i & 15)));
            b.appendChar((char)('A' + (i & 15)));
        }
        benchmark::DoNotOptimize(a.data);
        benchmark::DoNotOptimize(b.data);
        a.release();
        b.release();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

void BM_StringPairs(benchmark::State& state) {
    for (auto _ : state) {
        std::string a, b;
        for (size_t i = 0; i < kBytes / 2; ++i) {
            a.push_back((char)('a' + (i & 15)));
            b.push_back((char)('A' + (i & 15)));
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

BENCHMARK(BM_GrowBufferChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowBufferTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowBufferPairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringPairs)->Unit(benchmark::kMillisecond);

}  // namespace

ZRV_BENCH_RATIO(chars, "BM_GrowBufferChars", "BM_StringChars");
ZRV_BENCH_RATIO(texts, "BM_GrowBufferTexts", "BM_StringTexts");
ZRV_BENCH_RATIO(pairs, "BM_GrowBufferPairs", "BM_StringPairs");
ZRV_BENCH_MAIN()
