// The table sorter (vostras/sync/table_sort.h) over 10,000 tables with
// random foreign keys, sorted after each of 20 publications as the database
// side does, beside a plain topological sort (Kahn's) of the same catalogue
// at the same points, taking turns in one run. The tables a publication has
// not yet brought are the sorter's outer tables, read once from a catalogue
// held in memory, as ReadForeignKeyGraph would read it.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_ratio.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/table_sort.h"

namespace {

constexpr uint32_t kTables = 10000;
constexpr uint32_t kPublications = 20;

struct Catalogue {
    std::vector<std::vector<uint32_t>> parents;  // by table index; parents have smaller indexes
    std::vector<uint32_t> arrival;  // table indexes in publication order
    std::vector<SyncDbTable> descriptors;
};

Catalogue make_catalogue() {
    Catalogue c;
    std::mt19937 random(90);
    c.parents.resize(kTables);
    c.descriptors.resize(kTables);
    for (uint32_t i = 0; i < kTables; ++i) {
        const uint32_t keys = i == 0 ? 0 : random() % 4;
        for (uint32_t k = 0; k < keys; ++k) c.parents[i].push_back(random() % i);
        c.descriptors[i] = SyncDbTable{};
        c.descriptors[i].table.table_id = i + 1;
        snprintf(c.descriptors[i].table.name, sizeof c.descriptors[i].table.name, "t%u", i);
        c.arrival.push_back(i);
    }
    std::shuffle(c.arrival.begin(), c.arrival.end(), random);
    return c;
}

const Catalogue& catalogue() {
    static const Catalogue c = make_catalogue();
    return c;
}

int read_graph(SyncDatabase*, SyncForeignKeyGraph* graph) {
    const Catalogue& c = catalogue();
    for (uint32_t i = 0; i < kTables; ++i) {
        void* node = graph->node(i + 1);
        if (node == nullptr) continue;
        for (uint32_t p : c.parents[i]) graph->reference(node, p + 1);
    }
    return 1;
}
int table_name(SyncDatabase*, uint32_t, char*, size_t, char*, size_t) { return 0; }
int ignore(const char*) { return 0; }

// Each publication's tables added with their keys, then sorted.
uint64_t sorter_run() {
    const Catalogue& c = catalogue();
    SyncDatabase db{};
    db.error_callback = ignore;
    db.message_callback = ignore;
    TableSorter sorter(kPublications, kTables);
    sorter.setCatalogue({read_graph, table_name});
    uint64_t first_ids = 0;
    const uint32_t per = kTables / kPublications;
    for (uint32_t p = 0; p < kPublications; ++p) {
        for (uint32_t k = p * per; k < (p + 1) * per; ++k) {
            const uint32_t i = c.arrival[k];
            bool added = false;
            TableSortNode* n = sorter.addTable(const_cast<SyncDbTable*>(&c.descriptors[i]), &added);
            for (uint32_t parent : c.parents[i])
                if (!sorter.addReference(n, parent + 1)) return 0;
        }
        if (sorter.sort(&db) != 0) return 0;
        first_ids += sorter.first()->id();
    }
    return first_ids;
}

// Kahn's algorithm over the whole catalogue at each point, the order then
// kept to the tables brought so far.
uint64_t topological_run() {
    const Catalogue& c = catalogue();
    std::vector<std::vector<uint32_t>> children(kTables);
    for (uint32_t i = 0; i < kTables; ++i)
        for (uint32_t p : c.parents[i]) children[p].push_back(i);
    std::vector<uint8_t> present(kTables, 0);
    std::vector<uint32_t> waiting(kTables), ready, order;
    uint64_t first_ids = 0;
    const uint32_t per = kTables / kPublications;
    for (uint32_t p = 0; p < kPublications; ++p) {
        for (uint32_t k = p * per; k < (p + 1) * per; ++k) present[c.arrival[k]] = 1;
        ready.clear();
        order.clear();
        for (uint32_t i = 0; i < kTables; ++i) {
            waiting[i] = static_cast<uint32_t>(c.parents[i].size());
            if (waiting[i] == 0) ready.push_back(i);
        }
        while (!ready.empty()) {
            const uint32_t i = ready.back();
            ready.pop_back();
            if (present[i]) order.push_back(i);
            for (uint32_t child : children[i])
                if (--waiting[child] == 0) ready.push_back(child);
        }
        first_ids += order.front() + 1;
    }
    return first_ids;
}

void BM_TableSorterBesideTopologicalSort(benchmark::State& state) {
    (void)catalogue();
    uint64_t sink = 0;
    const auto [sorter_time, topological_time] =
        zrv_bench::take_turns(state, [&] { sink += sorter_run(); }, [&] { sink += topological_run(); });
    benchmark::DoNotOptimize(sink);
    const double runs = static_cast<double>(state.iterations());
    state.counters["sorter_ms"] = static_cast<double>(sorter_time.count()) / 1e6 / runs;
    state.counters["topological_ms"] = static_cast<double>(topological_time.count()) / 1e6 / runs;
}

BENCHMARK(BM_TableSorterBesideTopologicalSort)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

ZRV_BENCH_WITHIN_RATIO(table_sort, "BM_TableSorterBesideTopologicalSort/min_time:2.000", "sorter_ms", "topological_ms");
ZRV_BENCH_MAIN()
