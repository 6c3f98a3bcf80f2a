// The guarded allocator is meant to be a thin wrapper: one system call on the
// normal path. Measured beside malloc/free of the same sizes.
#include <cstdlib>

#include "bench/bench_ratio.h"
#include "utils/ut_alloc.h"

static void BM_malloc_free(benchmark::State& state) {
    size_t size = (size_t)state.range(0);
    for (auto _ : state) {
        void* p = malloc(size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

static void BM_ut_alloc_free(benchmark::State& state) {
    size_t size = (size_t)state.range(0);
    for (auto _ : state) {
        void* p = ut_alloc(size);
        benchmark::DoNotOptimize(p);
        ut_free(p);
    }
}

BENCHMARK(BM_malloc_free)->Arg(64);
BENCHMARK(BM_ut_alloc_free)->Arg(64);
ZRV_BENCH_RATIO(alloc, "BM_ut_alloc_free/64", "BM_malloc_free/64");

ZRV_BENCH_MAIN()
