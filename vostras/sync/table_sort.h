// The order in which a synchronisation uploads and applies its tables, so
// that a parent's rows come before those of the tables referencing it. One
// sorter per synchronisation, three kinds on one base: TableSorter orders by
// foreign-key depth, TableSortVerifier takes the user's TableOrder text and
// checks it against the foreign keys, TableSortDummy takes the order a
// download or restart file recorded. The database side (MarkSiteTables)
// adds each publication's tables with their foreign keys and sorts after
// each publication; results 0 and 3 count as success there.
//
// References to tables outside the synchronisation are resolved through the
// whole catalogue's foreign-key graph (ReadForeignKeyGraph), loaded once,
// on the first reference the synchronisation's own tables cannot answer.
// Every allocation is the guarded family's; a sorter whose constructor
// could not allocate reports !ok() and must only be deleted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/sync/sync_database.h"

class SyncForeignKeyGraph;

enum TableSortResult : int {
    TABLE_SORT_OK = 0,
    TABLE_SORT_MISSING_TABLE = 1,
    TABLE_SORT_BAD_ORDER = 2,
    TABLE_SORT_CYCLE = 3,
};

struct TableSortNode;

struct TableSortReference {
    TableSortReference* next;
    uint32_t parent_id;
    TableSortNode* parent;  // null until resolved
};

struct TableSortNode {
    TableSortNode* next;  // in the order list (or the outer list)
    uint8_t on_path;  // on the depth walk's path; in the verifier and dummy: placed
    uint8_t visited;  // entered by the order check's look-through
    uint8_t resolved;  // references resolved
    TableSortReference* references;
    int32_t depth;  // the order check's position; -1 while not computed
    SyncDbTable* table;  // null for a table outside the synchronisation
    uint32_t outer_id;  // the outer table's id, all ones otherwise
    uint32_t index;  // in the node array
    uint8_t* reach;  // the verifier's reachability bits, by position
    uint32_t walk;  // the last reachability walk that met this node

    uint32_t id() const { return table != nullptr ? table->table.table_id : outer_id; }
};

// Where the sorter reads the whole catalogue's foreign keys and names a
// table by id: ReadForeignKeyGraph and GetTableName unless replaced.
struct TableSortCatalogue {
    int (*read_graph)(SyncDatabase* db, SyncForeignKeyGraph* graph);
    int (*table_name)(SyncDatabase* db, uint32_t table_id, char* name, size_t name_size, char* owner,
                      size_t owner_size);
};

class TableSortBase {
public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    virtual ~TableSortBase();
    [[nodiscard]] virtual int sort(SyncDatabase* db) = 0;

    bool ok() const { return nodes_ != nullptr || capacity_ == 0; }

    // The table's node and whether it was made now (binary search by id; a
    // new node goes to the front of the order list). Null when the sorter
    // is full.
    TableSortNode* addTable(SyncDbTable* table, bool* added);
    // A node of a table outside the synchronisation, at the front of the
    // outer list; null when it cannot be allocated.
    TableSortNode* addOuterTable(uint32_t table_id);
    // An unresolved reference at the front of the node's list.
    [[nodiscard]] bool addReference(TableSortNode* node, uint32_t parent_id);

    TableSortNode* first();
    TableSortNode* next();

    uint32_t tableCount() const { return added_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t publicationSetSize() const { return publication_set_size_; }
    void setCatalogue(const TableSortCatalogue& catalogue) { catalogue_ = catalogue; }

    // The node of a table of the synchronisation, or null.
    TableSortNode* findAdded(uint32_t table_id) const;

protected:
    TableSortBase(uint32_t publications, uint32_t tables);

    // Resolves the references of every node of the order list; false with
    // message 14518 when a parent cannot be found.
    bool resolveOrderList(SyncDatabase* db);
    // The node of the referenced table: the synchronisation's, else the
    // catalogue's (loaded once), whose own references are resolved first.
    // Null (with message 14518 naming `from`) when there is none.
    TableSortNode* findTable(SyncDatabase* db, TableSortNode* from, uint32_t table_id);
    // "owner" and "name" of a node into the buffers: the descriptor's, or
    // the catalogue's for an outer table; false when unknown.
    bool nodeName(SyncDatabase* db, const TableSortNode* node, char* owner, size_t owner_size, char* name,
                  size_t name_size);
    // Lines of the cycle listing through the message callback.
    void listNode(SyncDatabase* db, const TableSortNode* node);
    void missingTable(SyncDatabase* db, const TableSortNode* from, uint32_t table_id);
    TableSortNode* node(uint32_t index) { return &nodes_[index]; }

    TableSortNode* order_ = nullptr;
    TableSortNode* nodes_ = nullptr;
    uint32_t added_ = 0;
    TableSortNode* outer_ = nullptr;
    TableSortNode** sorted_ = nullptr;
    TableSortNode* cursor_ = nullptr;
    uint32_t graph_loaded_ = 0;
    uint32_t capacity_ = 0;
    uint32_t publication_set_size_ = 0;

private:
    class GraphReader;
    TableSortNode* findOuter(uint32_t table_id) const;
    bool loadGraph(SyncDatabase* db);
    bool resolveOuter(SyncDatabase* db, TableSortNode* outer);

    // The outer nodes by id, for the lookups after the graph was loaded.
    TableSortNode** outer_sorted_ = nullptr;
    uint32_t outer_count_ = 0;
    uint32_t outer_capacity_ = 0;
    bool graph_failed_ = false;
    TableSortCatalogue catalogue_;
};

class TableSorter final : public TableSortBase {
public:
    TableSorter(uint32_t publications, uint32_t tables) : TableSortBase(publications, tables) {}
    ~TableSorter() override;
    [[nodiscard]] int sort(SyncDatabase* db) override;

private:
    struct Frame;
    // The walk's explicit path, grown by 256 frames.
    Frame* path_ = nullptr;
    uint32_t path_capacity_ = 0;
    [[nodiscard]] int depthOf(SyncDatabase* db, TableSortNode* start);
    void listCycle(SyncDatabase* db, uint32_t from, uint32_t to);
};

class TableSortVerifier final : public TableSortBase {
public:
    TableSortVerifier(const char* order, uint32_t publications, uint32_t tables);
    ~TableSortVerifier() override;
    [[nodiscard]] int sort(SyncDatabase* db) override;

private:
    [[nodiscard]] int checkOrder(SyncDatabase* db);
    [[nodiscard]] int checkParent(SyncDatabase* db, TableSortNode* child, TableSortNode* parent);
    bool reaches(TableSortNode* from, const TableSortNode* to);

    char* order_text_ = nullptr;
    uint8_t* reach_block_ = nullptr;
    uint32_t reach_bytes_ = 0;  // per node
    uint32_t walks_ = 0;
};

class TableSortDummy final : public TableSortBase {
public:
    TableSortDummy(uint32_t publications, uint32_t tables) : TableSortBase(publications, tables) {}
    [[nodiscard]] int sort(SyncDatabase*) override { return TABLE_SORT_OK; }

    // Places the first table of that name (without regard to case) next in
    // the order: its descriptor, or null with message 11283 (no such table)
    // or 11284 (placed already) through the callback.
    SyncDbTable* appendByName(const char* name, ToolMessageCallback error_callback);
    // An empty order, nothing placed.
    void reset();
    // 1 when every table was placed; else message 11332 with the number
    // placed and the number of tables, and 0.
    int isComplete(ToolMessageCallback error_callback);

private:
    TableSortNode* tail_ = nullptr;
    uint32_t placed_ = 0;
};

// The subscription's article tables into the sorter, the publication's bit
// (`bit`) set in each table's row of `bits` (`stride` bytes a row, by the
// node's index), the foreign keys of tables new to the sorter added as
// references; then the sort. 1 when it answers 0 or 3.
int MarkSiteTables(SyncDatabase* db, TableSortBase* sorter, uint32_t publication_id, uint32_t bit, uint8_t* bits,
                   uint32_t stride);
