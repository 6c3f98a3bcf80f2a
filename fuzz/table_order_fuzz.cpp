// The TableOrder check over arbitrary texts and random table sets with
// foreign keys (vostras/sync/table_sort.h), and the depth sort over the same
// graphs: no crash, a result of 0 to 3, and an accepted order that holds
// every table once.
//
// Input: a table count byte (at most 24 are used), then per table four
// bytes: in the synchronisation (bit 0) and owner (bit 1), name (one of a
// few, so names repeat), and up to two parents (the table at that index
// mod the count, 0xFF for an id no catalogue has); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vostras/sync/sync_sql.h"
#include "vostras/sync/table_sort.h"

#include "fuzz/fuzz_entry.h"

namespace table_order_fuzz {

namespace {

struct FuzzTable {
    uint32_t id;
    bool synchronised;
    const char* owner;
    const char* name;
    std::vector<uint32_t> parents;
};

std::vector<FuzzTable>* g_tables = nullptr;

int read_graph(SyncDatabase*, SyncForeignKeyGraph* graph) {
    for (const FuzzTable& t : *g_tables) {
        void* node = graph->node(t.id);
        if (node == nullptr) continue;
        for (uint32_t p : t.parents) graph->reference(node, p);
    }
    return 1;
}

int table_name(SyncDatabase*, uint32_t id, char* name, size_t name_size, char* owner, size_t owner_size) {
    for (const FuzzTable& t : *g_tables)
        if (t.id == id) {
            snprintf(name, name_size, "%s", t.name);
            snprintf(owner, owner_size, "%s", t.owner);
            return 1;
        }
    return 0;
}

int ignore(const char*) { return 0; }

template <typename Sorter>
int run(Sorter* sorter, std::vector<FuzzTable>& tables, std::vector<SyncDbTable>& descriptors, SyncDatabase* db) {
    if (!sorter->ok()) return 0;
    sorter->setCatalogue({read_graph, table_name});
    for (size_t i = 0; i < tables.size(); ++i) {
        if (!tables[i].synchronised) continue;
        bool added = false;
        TableSortNode* n = sorter->addTable(&descriptors[i], &added);
        if (n == nullptr || !added) __builtin_trap();
        for (uint32_t p : tables[i].parents)
            if (!sorter->addReference(n, p)) return 0;
    }
    const int result = sorter->sort(db);
    if (result < 0 || result > 3) __builtin_trap();
    // Whatever the result, the order holds each table once.
    uint32_t listed = 0;
    for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next()) {
        if (n->table == nullptr || ++listed > sorter->tableCount()) __builtin_trap();
    }
    if (listed != sorter->tableCount()) __builtin_trap();
    return result;
}

}  // namespace

ZRV_FUZZ_ENTRY(table_order)(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"a", "b", "A", "c", "t.x", "", "parent", "child"};
    static const char* const kOwners[] = {"DBA", "ann"};
    if (size < 1) return 0;
    const size_t count = data[0] % 25;
    size_t at = 1;
    std::vector<FuzzTable> tables;
    for (size_t i = 0; i < count && at + 4 <= size; ++i, at += 4) {
        FuzzTable t{static_cast<uint32_t>(100 + i), (data[at] & 1) != 0, kOwners[(data[at] >> 1) & 1],
                    kNames[data[at + 1] % 8], {}};
        for (int k = 2; k < 4; ++k) {
            if (data[at + k] == 0xFE) continue;
            t.parents.push_back(data[at + k] == 0xFF ? 99999u : static_cast<uint32_t>(100 + data[at + k] % count));
        }
        tables.push_back(t);
    }
    std::vector<SyncDbTable> descriptors(tables.size());
    uint32_t synchronised = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
        descriptors[i] = SyncDbTable{};
        descriptors[i].table.table_id = tables[i].id;
        snprintf(descriptors[i].table.name, sizeof descriptors[i].table.name, "%s", tables[i].name);
        snprintf(descriptors[i].table.owner, sizeof descriptors[i].table.owner, "%s", tables[i].owner);
        if (tables[i].synchronised) ++synchronised;
    }
    const std::string text(reinterpret_cast<const char*>(data) + at, size - at);
    g_tables = &tables;
    SyncDatabase db{};
    db.error_callback = ignore;
    db.message_callback = ignore;
    {
        TableSortVerifier verifier(text.c_str(), 1, synchronised);
        (void)run(&verifier, tables, descriptors, &db);
    }
    {
        TableSorter sorter(3, synchronised);
        (void)run(&sorter, tables, descriptors, &db);
    }
    g_tables = nullptr;
    return 0;
}

}  // namespace table_order_fuzz
