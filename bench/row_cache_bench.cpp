// The row cache's own cost: rows stored in a cursor's cache and copied out
// into the application's variables, as a fetch served from prefetched rows
// does, beside memcpy of the same bytes into a staging row and out again.
// Two row shapes: one integer; ten short strings (each kept in the slot).
// Reading the rows off the wire is the value readers' cost and is left out:
// the bytes are placed where the reader would write them.
#include <cstring>
#include <vector>

#include "bench/bench_ratio.h"
#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_status.h"
#include "cmdseq/cs_values.h"

namespace {

constexpr uint16_t kBatch = 32;  // rows stored before they are copied out, as one prefetch
constexpr uint32_t kText = 10;

struct Shape {
    int16_t type;
    uint32_t length;
};

// A cursor whose layout sends every column, its cache, and one row of
// variables.
struct Rig {
    a_cmdseq_env env;
    a_cmdseq_cursor cursor{};
    a_cmdseq_status status{};
    a_cmdseq_bind_set set{};
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<int32_t> indicators;
    std::vector<uint32_t> lengths;
    std::vector<std::vector<uint8_t>> values;  // what each row carries

    explicit Rig(const std::vector<Shape>& shapes) {
        env.prefetch_budget = 1u << 24;
        cursor.env = &env;
        cursor.result_columns = cursor.columns_in_use = static_cast<uint16_t>(shapes.size());
        if (i_cs_AllocColumns(&cursor) != 0) abort();
        i_cs_BindSetInit(&set);
        if (i_cs_BindSetAlloc(&set, static_cast<uint32_t>(shapes.size()), 1) != CS_BIND_OK) abort();
        buffers.resize(shapes.size());
        indicators.resize(shapes.size());
        lengths.resize(shapes.size());
        a_cmdseq_bind_entry* e = set.first;
        for (size_t i = 0; i < shapes.size(); ++i, e = e->next) {
            a_cmdseq_column& k = cursor.columns[i];
            k.type = e->type = shapes[i].type;
            k.prefetch_length = e->length = shapes[i].length;
            k.prefetch_index = static_cast<int16_t>(i);
            buffers[i].resize(shapes[i].length);
            e->row(0)->data = buffers[i].data();
            e->row(0)->indicator = &indicators[i];
            e->row(0)->length = &lengths[i];
            values.emplace_back(shapes[i].length, static_cast<uint8_t>('a' + i));
        }
        cursor.prefetched_columns = cursor.columns_in_use;
        i_cs_StatusInit(&env, &status, nullptr);
        if (!i_cs_RowCacheCreate(&cursor, kBatch, cursor.prefetched_columns)) abort();
    }
    ~Rig() {
        i_cs_BindSetClear(&set);
        i_cs_ReleaseCursorResources(nullptr, &cursor);
    }

    void store_row() {
        for (size_t i = 0; i < values.size(); ++i) {
            uint8_t* to = nullptr;
            const auto n = static_cast<uint32_t>(values[i].size());
            if (!i_cs_RowCachePlaceValue(&cursor, static_cast<uint16_t>(i), n, n, false, false, &to)) abort();
            memcpy(to, values[i].data(), n);
        }
        if (!i_cs_RowCacheCommit(&cursor)) abort();
    }
    void copy_row() {
        if (i_cs_RowCacheCopyOut(&cursor, &status, &set, 0) != 0) abort();
        (void)i_cs_RowCacheReleaseHead(&cursor);
    }
};

void run_cache(benchmark::State& state, const std::vector<Shape>& shapes) {
    Rig rig(shapes);
    for (auto _ : state) {
        for (uint16_t r = 0; r < kBatch; ++r) rig.store_row();
        for (uint16_t r = 0; r < kBatch; ++r) rig.copy_row();
        benchmark::DoNotOptimize(rig.buffers.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}

// The same bytes through a staging row: stored, then copied out.
void run_memcpy(benchmark::State& state, const std::vector<Shape>& shapes) {
    std::vector<std::vector<uint8_t>> values, out;
    size_t row_bytes = 0;
    for (size_t i = 0; i < shapes.size(); ++i) {
        values.emplace_back(shapes[i].length, static_cast<uint8_t>('a' + i));
        out.emplace_back(shapes[i].length);
        row_bytes += shapes[i].length;
    }
    std::vector<uint8_t> staging(row_bytes * kBatch);
    for (auto _ : state) {
        for (uint16_t r = 0; r < kBatch; ++r) {
            uint8_t* to = staging.data() + r * row_bytes;
            for (const auto& v : values) {
                memcpy(to, v.data(), v.size());
                to += v.size();
            }
        }
        for (uint16_t r = 0; r < kBatch; ++r) {
            const uint8_t* from = staging.data() + r * row_bytes;
            for (auto& o : out) {
                memcpy(o.data(), from, o.size());
                from += o.size();
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}

const std::vector<Shape> kOneInteger = {{CS_HOST_INT, 4}};
const std::vector<Shape> kTenStrings(10, Shape{CS_HOST_CHAR, kText});

void BM_CacheOneInteger(benchmark::State& state) { run_cache(state, kOneInteger); }
void BM_MemcpyOneInteger(benchmark::State& state) { run_memcpy(state, kOneInteger); }
void BM_CacheTenStrings(benchmark::State& state) { run_cache(state, kTenStrings); }
void BM_MemcpyTenStrings(benchmark::State& state) { run_memcpy(state, kTenStrings); }

}  // namespace

BENCHMARK(BM_CacheOneInteger);
BENCHMARK(BM_MemcpyOneInteger);
BENCHMARK(BM_CacheTenStrings);
BENCHMARK(BM_MemcpyTenStrings);
ZRV_BENCH_RATIO(one_integer, "BM_CacheOneInteger", "BM_MemcpyOneInteger");
ZRV_BENCH_RATIO(ten_strings, "BM_CacheTenStrings", "BM_MemcpyTenStrings");
ZRV_BENCH_MAIN()
