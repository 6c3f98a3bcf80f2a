// The tools' ordered indexes beside std::map in the same run: the sorted id
// table and the skip list each take N distinct ids in random order and then
// find every one of them; the figure is the time of the N inserts and N
// finds. The table's sorted array moves half its entries on a random
// insert, so it runs at 10^4 and 10^5 there; in ascending order (the order
// the temporary store registers its streams in) it runs at 10^6 like the
// others. The skip list's entries are made before the clock runs, as its
// users own them.
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "bench/bench_ratio.h"
#include "vostras/skip_list.h"
#include "vostras/sorted_id_table.h"

namespace {

// Distinct ids: an odd multiplier is a bijection of the 32-bit words.
std::vector<uint32_t> random_ids(size_t n) {
    std::vector<uint32_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = (uint32_t)(i * 2654435761u);
    return ids;
}

std::vector<uint32_t> ascending_ids(size_t n) {
    std::vector<uint32_t> ids(n);
    std::iota(ids.begin(), ids.end(), 1u);
    return ids;
}

void* as_value(uint32_t id) { return reinterpret_cast<void*>((uintptr_t)id + 1); }

void no_memory(int) { abort(); }

void run_table(benchmark::State& state, const std::vector<uint32_t>& ids) {
    for (auto _ : state) {
        SortedIdTable table;
        if (!table.init(no_memory)) abort();
        for (uint32_t id : ids) table.insert(id, as_value(id));
        for (uint32_t id : ids) benchmark::DoNotOptimize(table.find(id));
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * ids.size() * 2));
}

void run_map(benchmark::State& state, const std::vector<uint32_t>& ids) {
    for (auto _ : state) {
        std::map<uint32_t, void*> map;
        for (uint32_t id : ids) map.emplace(id, as_value(id));
        for (uint32_t id : ids) benchmark::DoNotOptimize(map.find(id));
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * ids.size() * 2));
}

class IdEntry : public SkipListEntry {
public:
    explicit IdEntry(uint32_t id) : id_(id) {}
    const void* getKey() override { return &id_; }
    void releaseKey(const void*) override {}
    int compare(const void* key) override {
        const uint32_t other = *static_cast<const uint32_t*>(key);
        return id_ == other ? SKIP_LIST_EQUAL : id_ < other ? SKIP_LIST_BEFORE : SKIP_LIST_AFTER;
    }

private:
    uint32_t id_;
};

void run_skip_list(benchmark::State& state, const std::vector<uint32_t>& ids) {
    std::vector<std::unique_ptr<IdEntry>> entries;
    for (uint32_t id : ids) entries.emplace_back(new IdEntry(id));
    for (auto _ : state) {
        SkipList list;
        if (list.lacksStorage()) abort();
        for (auto& e : entries) list.insert(e.get());
        for (uint32_t id : ids) benchmark::DoNotOptimize(list.find(&id));
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * ids.size() * 2));
}

void BM_IdTableRandom(benchmark::State& state) { run_table(state, random_ids((size_t)state.range(0))); }
void BM_MapRandom(benchmark::State& state) { run_map(state, random_ids((size_t)state.range(0))); }
void BM_SkipListRandom(benchmark::State& state) { run_skip_list(state, random_ids((size_t)state.range(0))); }
void BM_IdTableAscending(benchmark::State& state) { run_table(state, ascending_ids((size_t)state.range(0))); }
void BM_MapAscending(benchmark::State& state) { run_map(state, ascending_ids((size_t)state.range(0))); }

BENCHMARK(BM_IdTableRandom)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRandom)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipListRandom)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdTableAscending)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAscending)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

ZRV_BENCH_RATIO(table_random_1e4, "BM_IdTableRandom/10000", "BM_MapRandom/10000");
ZRV_BENCH_RATIO(table_random_1e5, "BM_IdTableRandom/100000", "BM_MapRandom/100000");
ZRV_BENCH_RATIO(skip_list_random, "BM_SkipListRandom/1000000", "BM_MapRandom/1000000");
ZRV_BENCH_RATIO(table_ascending, "BM_IdTableAscending/1000000", "BM_MapAscending/1000000");
ZRV_BENCH_MAIN()
