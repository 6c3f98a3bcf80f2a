// The table sorters (table_sort.h): the base's node bookkeeping and the
// lazily loaded catalogue graph, the depth sort, the check of a user's
// order, the order taken from a file, and MarkSiteTables feeding them.
// Every walk keeps its own explicit stack: foreign-key chains of a large
// catalogue must not become recursion depth.
#include "vostras/sync/table_sort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

namespace {

// Puts tables into an order in which a referenced table comes before the tables that reference it,
// or tests a given order against that rule. Tables enter through addTable and their foreign keys
// through addReference as bare parent ids; a sort first turns these ids into node pointers,
// reading the catalogue graph when a parent is not among the added tables. The result is the
// linked list at order_, which first and next walk. The sorters share the marks in the nodes but
// read them differently: depth is a level in TableSorter and a position in TableSortVerifier, and
// on_path means "on the current walk" in one and "already placed" in the others. So each sort
// resets the marks it uses before it starts.
constexpr uint32_t kNoId = 0xFFFFFFFFu;
// Counted in entries, not bytes; the outer tables' index and the depth sort's path grow by the
// same step.
constexpr uint32_t kPathGrowth = 256;

// A stack in guarded memory, grown by 256 entries.
template <typename T>
class GuardedStack {
public:
    ~GuardedStack() { ut_free(items_); }
    // False means no memory, with the stack unchanged. Growing may move the entries, so a
    // reference taken from top() or [] must not be used after a push. Entries move as raw bytes,
    // which suits the plain pointers stored here.
    [[nodiscard]] bool push(const T& item) {
        if (count_ == capacity_) {
            void* grown = ut_try_realloc(items_, (size_t{capacity_} + kPathGrowth) * sizeof(T));
            if (grown == nullptr) return false;
            items_ = static_cast<T*>(grown);
            capacity_ += kPathGrowth;
        }
        items_[count_++] = item;
        return true;
    }
    // Neither top() nor pop() tests for an empty stack; callers look at size() first.
    T& top() { return items_[count_ - 1]; }
    T pop() { return items_[--count_]; }
    T& operator[](uint32_t i) { return items_[i]; }
    uint32_t size() const { return count_; }

private:
    T* items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

int default_read_graph(SyncDatabase* db, SyncForeignKeyGraph* graph) { return ReadForeignKeyGraph(db, graph); }
int default_table_name(SyncDatabase* db, uint32_t table_id, char* name, size_t name_size, char* owner,
                       size_t owner_size) {
    return GetTableName(db, table_id, name, name_size, owner, owner_size);
}

void free_references(TableSortNode* node) {
    for (TableSortReference* r = node->references; r != nullptr;) {
        TableSortReference* next = r->next;
        ut_free(r);
        r = next;
    }
    node->references = nullptr;
}

// The order list sorted by depth, ascending; equal depths keep their order
// (a stable merge, so the list needs no extra memory).
TableSortNode* merge_by_depth(TableSortNode* list, uint32_t count) {
    // A list of one is cut off here. The merge relies on that: every sorted half must end in null,
    // though it began as part of a longer list.
    if (count < 2) {
        if (list != nullptr) list->next = nullptr;
        return list;
    }
    // Five nodes split into two and three. The right half's start has to be found before the left
    // half is sorted, because that sort relinks the nodes leading to it. The recursion halves the
    // count each time, so it stays shallow even for a very long list.
    const uint32_t half = count / 2;
    TableSortNode* right = list;
    for (uint32_t i = 0; i < half; ++i) right = right->next;
    TableSortNode* left = merge_by_depth(list, half);
    right = merge_by_depth(right, count - half);
    TableSortNode* head = nullptr;
    TableSortNode** tail = &head;
    while (left != nullptr && right != nullptr) {
        // Only a strictly smaller right depth goes first: that keeps it stable.
        TableSortNode*& from = right->depth < left->depth ? right : left;
        *tail = from;
        // The link's address is taken before the side moves on; the next round overwrites that
        // link with whichever node follows in the merged list.
        tail = &from->next;
        from = from->next;
    }
    *tail = left != nullptr ? left : right;
    return head;
}

// The lengths are compared first because the text is a slice of the order string with no
// terminator of its own; without that test "tab" would match "table".
bool name_is(const char* name, const char* text, size_t length) {
    return strlen(name) == length && ut_strnicmp(name, text, length) == 0;
}

}  // namespace

// ---- The base ----

class TableSortBase::GraphReader final : public SyncForeignKeyGraph {
public:
    explicit GraphReader(TableSortBase* sorter) : sorter_(sorter) {}
    void* node(uint32_t table_id) override {
        // A table of the synchronisation has its references from its own
        // descriptor already.
        if (sorter_->findAdded(table_id) != nullptr) return nullptr;
        TableSortNode* n = sorter_->addOuterTable(table_id);
        // The graph interface can only answer null, which also stands for a skipped table, so a
        // lack of memory is remembered in the sorter and looked at once the read is over.
        if (n == nullptr) sorter_->graph_failed_ = true;
        return n;
    }
    void reference(void* node, uint32_t parent_table_id) override {
        if (!sorter_->addReference(static_cast<TableSortNode*>(node), parent_table_id))
            sorter_->graph_failed_ = true;
    }

private:
    TableSortBase* sorter_;
};

// Being noexcept, this operator may return null, and a new expression then skips the constructor
// and yields null. Creators therefore have to test the pointer.
void* TableSortBase::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void TableSortBase::operator delete(void* block) noexcept { ut_free(block); }

// The set size is the publication count in whole bytes, so 9 publications need 2. The sum is made
// in 64 bits so that a count near the 32-bit limit cannot wrap to a tiny size.
TableSortBase::TableSortBase(uint32_t publications, uint32_t tables)
    : capacity_(tables), publication_set_size_(static_cast<uint32_t>((uint64_t{publications} + 7) / 8)),
      catalogue_{default_read_graph, default_table_name} {
    if (tables == 0) return;
    // The node array gets its full size here and is never grown: the lists, the references and
    // sorted_ all hold pointers into it. If either array fails, both are dropped, and addTable
    // then answers null.
    nodes_ = static_cast<TableSortNode*>(ut_calloc(tables, sizeof(TableSortNode)));
    sorted_ = static_cast<TableSortNode**>(ut_calloc(tables, sizeof(TableSortNode*)));
    if (nodes_ == nullptr || sorted_ == nullptr) {
        ut_free(nodes_);
        ut_free(sorted_);
        nodes_ = nullptr;
        sorted_ = nullptr;
    }
}

// Added nodes live in one array and outer nodes in blocks of their own, so they are freed
// differently, but the references of both are separate blocks. The table records the nodes point
// at are left alone.
TableSortBase::~TableSortBase() {
    for (uint32_t i = 0; i < added_; ++i) free_references(&nodes_[i]);
    for (TableSortNode* o = outer_; o != nullptr;) {
        TableSortNode* next = o->next;
        free_references(o);
        ut_free(o);
        o = next;
    }
    ut_free(outer_sorted_);
    ut_free(sorted_);
    ut_free(nodes_);
}

// sorted_ is kept in id order by addTable at every insertion, so this search is valid at any time,
// even while the graph is being read.
TableSortNode* TableSortBase::findAdded(uint32_t table_id) const {
    TableSortNode* const* begin = sorted_;
    TableSortNode* const* end = begin + added_;
    TableSortNode* const* at =
        std::lower_bound(begin, end, table_id, [](const TableSortNode* n, uint32_t id) { return n->id() < id; });
    return at != end && (*at)->id() == table_id ? *at : nullptr;
}

// Valid only after loadGraph has sorted the array; during the read the entries are still in
// arrival order.
TableSortNode* TableSortBase::findOuter(uint32_t table_id) const {
    TableSortNode* const* begin = outer_sorted_;
    TableSortNode* const* end = begin + outer_count_;
    TableSortNode* const* at = std::lower_bound(begin, end, table_id,
                                                [](const TableSortNode* n, uint32_t id) { return n->outer_id < id; });
    return at != end && (*at)->outer_id == table_id ? *at : nullptr;
}

// A table already present gives its existing node with *added false. Null means that the capacity
// is used up or the arrays could not be allocated.
TableSortNode* TableSortBase::addTable(SyncDbTable* table, bool* added) {
    *added = false;
    const uint32_t id = table->table.table_id;
    TableSortNode** end = sorted_ + added_;
    TableSortNode** at =
        std::lower_bound(sorted_, end, id, [](const TableSortNode* n, uint32_t key) { return n->id() < key; });
    if (at != end && (*at)->id() == id) return *at;
    if (added_ >= capacity_ || nodes_ == nullptr) return nullptr;
    TableSortNode* n = &nodes_[added_];
    *n = TableSortNode{};
    n->depth = -1;
    n->table = table;
    n->outer_id = kNoId;
    // The index is the arrival number and stays fixed, so callers can use it as a row number while
    // sorted_ shifts around it.
    n->index = added_;
    memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof *at);
    *at = n;
    // New nodes go to the front, so before a sort the list runs from the last table added to the
    // first.
    n->next = order_;
    order_ = n;
    ++added_;
    *added = true;
    return n;
}

TableSortNode* TableSortBase::addOuterTable(uint32_t table_id) {
    if (outer_count_ == outer_capacity_) {
        const uint32_t grown = outer_capacity_ + kPathGrowth;
        void* block = ut_try_realloc(outer_sorted_, size_t{grown} * sizeof(TableSortNode*));
        if (block == nullptr) return nullptr;
        // Stored at once, since the old block is gone after a successful realloc, even if the
        // node's own allocation below fails.
        outer_sorted_ = static_cast<TableSortNode**>(block);
        outer_capacity_ = grown;
    }
    auto* n = static_cast<TableSortNode*>(ut_try_alloc(sizeof(TableSortNode)));
    if (n == nullptr) return nullptr;
    *n = TableSortNode{};
    n->depth = -1;
    n->outer_id = table_id;
    n->index = kNoId;
    n->next = outer_;
    outer_ = n;
    // Kept in arrival order while the graph is read, sorted once after.
    outer_sorted_[outer_count_++] = n;
    return n;
}

// Only the id is recorded, as the parent may be added later. The list grows at the front, so
// references are walked in the reverse of the order they were given.
bool TableSortBase::addReference(TableSortNode* node, uint32_t parent_id) {
    auto* r = static_cast<TableSortReference*>(ut_try_alloc(sizeof(TableSortReference)));
    if (r == nullptr) return false;
    r->parent_id = parent_id;
    r->parent = nullptr;
    r->next = node->references;
    node->references = r;
    // Makes the next resolveOrderList look at this node again; without it the new reference would
    // keep a null parent.
    node->resolved = 0;
    return true;
}

// The sorter has a single cursor, so two walks over the same sorter cannot be nested.
TableSortNode* TableSortBase::first() {
    cursor_ = order_;
    return cursor_;
}

TableSortNode* TableSortBase::next() {
    if (cursor_ != nullptr) cursor_ = cursor_->next;
    return cursor_;
}

bool TableSortBase::loadGraph(SyncDatabase* db) {
    if (graph_loaded_) return !graph_failed_;
    // Set before the read so that the catalogue is read at most once per sorter. Later calls
    // repeat the first outcome, and a failed read is not tried again.
    graph_loaded_ = 1;
    GraphReader reader(this);
    // A failed read leaves the tables read so far; what is missing shows as
    // a table that cannot be found.
    (void)catalogue_.read_graph(db, &reader);
    std::sort(outer_sorted_, outer_sorted_ + outer_count_,
              [](const TableSortNode* a, const TableSortNode* b) { return a->outer_id < b->outer_id; });
    return !graph_failed_;
}

// Tables of the synchronisation answer from their descriptor without a query; outer ones ask the
// catalogue. On false both texts may be empty and the caller has to find a substitute.
bool TableSortBase::nodeName(SyncDatabase* db, const TableSortNode* node, char* owner, size_t owner_size, char* name,
                             size_t name_size) {
    if (node->table != nullptr) {
        (void)ut_str_copy(owner, owner_size, node->table->table.owner, nullptr, nullptr);
        (void)ut_str_copy(name, name_size, node->table->table.name, nullptr, nullptr);
        return true;
    }
    owner[0] = name[0] = '\0';
    return catalogue_.table_name(db, node->outer_id, name, name_size, owner, owner_size) == 1;
}

void TableSortBase::missingTable(SyncDatabase* db, const TableSortNode* from, uint32_t table_id) {
    char owner[SYNC_OWNER_CAPACITY];
    char name[SYNC_NAME_CAPACITY];
    // An outer table has no descriptor: the catalogue's name, else its id.
    if (!nodeName(db, from, owner, sizeof owner, name, sizeof name))
        snprintf(name, sizeof name, "%u", static_cast<unsigned>(from->id()));
    ToolPrintMessage(db->error_callback, SORT_MSG_MISSING_TABLE, name, static_cast<long long>(table_id));
}

void TableSortBase::listNode(SyncDatabase* db, const TableSortNode* node) {
    char owner[SYNC_OWNER_CAPACITY];
    char name[SYNC_NAME_CAPACITY];
    // The listing names every table from the catalogue, its own tables too.
    if (catalogue_.table_name(db, node->id(), name, sizeof name, owner, sizeof owner) == 1)
        ToolPrintf(db->message_callback, "    %1!s!.%2!s!", owner, name);
    else
        ToolPrintf(db->message_callback, "    %1!d!", static_cast<long long>(node->id()));
}

// Links the references of an outer table and of every outer table reachable from it. The walk does
// not go on through added tables, whose references resolveOrderList handles. A missing parent is
// reported and the walk continues, so one call can name several.
bool TableSortBase::resolveOuter(SyncDatabase* db, TableSortNode* outer) {
    GuardedStack<TableSortNode*> pending;
    if (!pending.push(outer)) return false;
    bool ok = true;
    while (pending.size() > 0) {
        TableSortNode* o = pending.pop();
        if (o->resolved) continue;
        // Marked first, so that a cycle among outer tables ends here.
        o->resolved = 1;
        for (TableSortReference* r = o->references; r != nullptr; r = r->next) {
            if (r->parent != nullptr) continue;
            TableSortNode* p = findAdded(r->parent_id);
            // Added tables are looked up first, so the node with a descriptor wins and the walks
            // end up at the synchronised table.
            if (p == nullptr) p = findOuter(r->parent_id);
            if (p == nullptr) {
                missingTable(db, o, r->parent_id);
                ok = false;
                continue;
            }
            r->parent = p;
            if (p->table == nullptr && !p->resolved && !pending.push(p)) return false;
        }
    }
    return ok;
}

// The catalogue is touched only when the id is not among the added tables, so a group whose keys
// stay within itself never loads the graph. Null comes back for a missing table as well as for a
// lack of memory; the latter is recorded in db->state when the graph read ran into it.
TableSortNode* TableSortBase::findTable(SyncDatabase* db, TableSortNode* from, uint32_t table_id) {
    TableSortNode* n = findAdded(table_id);
    if (n != nullptr) return n;
    if (!loadGraph(db)) {
        // A graph missing nodes or edges could give a wrong order.
        if (db->state == SYNC_DB_OK) db->state = SYNC_DB_NO_MEMORY;
        return nullptr;
    }
    n = findOuter(table_id);
    if (n == nullptr) {
        missingTable(db, from, table_id);
        return nullptr;
    }
    if (!n->resolved && !resolveOuter(db, n)) return nullptr;
    return n;
}

// Stops at the first parent that cannot be found. Parents already linked are kept, and the node
// stays unresolved, so a later call takes up only what is left.
bool TableSortBase::resolveOrderList(SyncDatabase* db) {
    for (TableSortNode* n = order_; n != nullptr; n = n->next) {
        if (n->resolved) continue;
        for (TableSortReference* r = n->references; r != nullptr; r = r->next) {
            if (r->parent != nullptr) continue;
            r->parent = findTable(db, n, r->parent_id);
            if (r->parent == nullptr) return false;
        }
        n->resolved = 1;
    }
    return true;
}

// ---- The depth sort ----

struct TableSorter::Frame {
    TableSortNode* node;
    TableSortReference* reference;  // the next one to walk
    // Starts at -1, so a table without references gets depth 0 when the frame is closed.
    int32_t deepest;  // of the parents walked so far
};

TableSorter::~TableSorter() { ut_free(path_); }

void TableSorter::listCycle(SyncDatabase* db, uint32_t from, uint32_t to) {
    ToolPrintMessage(db->message_callback, SORT_MSG_CYCLE);
    ToolPrintMessage(db->message_callback, SORT_MSG_CYCLE_TABLES);
    for (uint32_t i = from; i < to; ++i) listNode(db, path_[i].node);
}

// Walks depth first from the start node, giving every table reached a depth one above its deepest
// parent. If c references b and a, and b references a, then a gets 0, b gets 1 and c gets 2. Outer
// tables count as levels too, which keeps two synchronised tables in order when they are linked
// only through an outer one. A negative result means no memory for the path.
int TableSorter::depthOf(SyncDatabase* db, TableSortNode* start) {
    // Already reached from an earlier start; this keeps the whole sort to one visit per table.
    if (start->depth >= 0) return TABLE_SORT_OK;
    uint32_t top = 0;
    auto push = [&](TableSortNode* n) {
        if (top == path_capacity_) {
            void* grown = ut_try_realloc(path_, (size_t{path_capacity_} + kPathGrowth) * sizeof(Frame));
            if (grown == nullptr) return false;
            path_ = static_cast<Frame*>(grown);
            path_capacity_ += kPathGrowth;
        }
        n->on_path = 1;
        path_[top++] = Frame{n, n->references, -1};
        return true;
    };
    if (!push(start)) return -1;
    while (top > 0) {
        Frame& f = path_[top - 1];
        if (f.reference == nullptr) {
            f.node->on_path = 0;
            f.node->depth = f.deepest + 1;
            const int32_t depth = f.node->depth;
            --top;
            // The finished depth is handed to the frame below, which is the child that pushed this
            // table.
            if (top > 0) path_[top - 1].deepest = std::max(path_[top - 1].deepest, depth);
            continue;
        }
        TableSortReference* r = f.reference;
        // The frame moves on before anything is pushed: a push may move the path and leave f
        // dangling, and on return the child must go on with its next reference.
        f.reference = r->next;
        TableSortNode* p = r->parent;
        // An outer table's reference the catalogue could not answer.
        if (p == nullptr) continue;
        // A table referencing itself does not limit the order, so it adds no depth and the sort
        // goes on; it is listed only when it belongs to the synchronisation.
        if (p == f.node) {
            if (p->table != nullptr) listCycle(db, top - 1, top);
            continue;
        }
        if (p->depth >= 0) {
            f.deepest = std::max(f.deepest, p->depth);
            continue;
        }
        if (p->on_path) {
            // The cycle starts where p sits on the path, not at the bottom. With a, b, c on the
            // path and c referencing b, at becomes 1 and top is 3, so b and c are listed and a is
            // not. The search ends because on_path is set only for nodes on the path.
            uint32_t at = 0;
            while (path_[at].node != p) ++at;
            listCycle(db, at, top);
            return TABLE_SORT_CYCLE;
        }
        if (!push(p)) return -1;
    }
    return TABLE_SORT_OK;
}

// On failure or a cycle the list keeps its earlier order, since nodes are relinked only by the
// merge at the end.
int TableSorter::sort(SyncDatabase* db) {
    if (!resolveOrderList(db)) return TABLE_SORT_MISSING_TABLE;
    // Depths from an earlier sort are discarded: tables added since may have lengthened the
    // chains.
    for (TableSortNode* n = order_; n != nullptr; n = n->next) n->depth = -1, n->on_path = 0;
    for (TableSortNode* o = outer_; o != nullptr; o = o->next) o->depth = -1, o->on_path = 0;
    for (TableSortNode* n = order_; n != nullptr; n = n->next) {
        const int result = depthOf(db, n);
        if (result == TABLE_SORT_OK) continue;
        // An aborted walk leaves its path marked, and a stale mark would later pass for a cycle,
        // so all marks are cleared.
        for (uint32_t i = 0; i < added_; ++i) nodes_[i].on_path = 0;
        for (TableSortNode* o = outer_; o != nullptr; o = o->next) o->on_path = 0;
        // No memory for the path: the order cannot be computed.
        return result < 0 ? TABLE_SORT_MISSING_TABLE : result;
    }
    // Needs the list to hold exactly added_ nodes, because the merge splits by count and does not
    // look for the end.
    order_ = merge_by_depth(order_, added_);
    return TABLE_SORT_OK;
}

// ---- The user's order ----

TableSortVerifier::TableSortVerifier(const char* order, uint32_t publications, uint32_t tables)
    : TableSortBase(publications, tables) {
    const char* text = order != nullptr ? order : "";
    order_text_ = static_cast<char*>(ut_memdup(text, strlen(text) + 1));
    if (order_text_ == nullptr) {
        // Not fit for use: ok() answers false.
        ut_free(nodes_);
        ut_free(sorted_);
        nodes_ = nullptr;
        sorted_ = nullptr;
        // With nodes_ null and a capacity other than zero, the object differs from a valid sorter
        // made for no tables.
        capacity_ = 1;
    }
}

TableSortVerifier::~TableSortVerifier() {
    ut_free(order_text_);
    ut_free(reach_block_);
}

// Reads a list such as "dbo.t1,,t2": empty entries are skipped and the text before the first full
// stop is the owner. Names are matched without regard to case, but blanks around them are not
// removed. Each table must appear exactly once before the order is tested against the foreign
// keys.
int TableSortVerifier::sort(SyncDatabase* db) {
    if (!ok()) return TABLE_SORT_BAD_ORDER;
    for (uint32_t i = 0; i < added_; ++i) nodes_[i].on_path = 0;
    // The new order is linked only once it is whole: a failed text leaves
    // the order list as it was.
    GuardedStack<TableSortNode*> placed;
    const char* p = order_text_;
    for (;;) {
        while (*p == ',') ++p;
        if (*p == '\0') break;
        const char* start = p;
        const char* end = strchr(p, ',');
        if (end == nullptr) end = p + strlen(p);
        p = end;
        const char* dot = static_cast<const char*>(memchr(start, '.', static_cast<size_t>(end - start)));
        const char* name = dot != nullptr ? dot + 1 : start;
        const size_t name_length = static_cast<size_t>(end - name);
        const size_t owner_length = dot != nullptr ? static_cast<size_t>(dot - start) : 0;
        TableSortNode* found = nullptr;
        // Without an owner the first node of that name is taken, placed or not. Two tables of the
        // same name under different owners therefore need their owners given.
        for (uint32_t i = 0; i < added_ && found == nullptr; ++i) {
            const SyncArticleTable& t = nodes_[i].table->table;
            if (name_is(t.name, name, name_length) && (dot == nullptr || name_is(t.owner, start, owner_length)))
                found = &nodes_[i];
        }
        // A name outside the added tables is passed over, so one order text can cover more tables
        // than this group has.
        if (found == nullptr) continue;
        if (found->on_path) {
            // The name as it was given: owner and full stop only when given.
            char owner[SYNC_OWNER_CAPACITY] = "";
            if (dot != nullptr) (void)ut_str_copy(owner, sizeof owner, found->table->table.owner, nullptr, nullptr);
            ToolPrintMessage(db->error_callback, SORT_MSG_ORDER_TWICE, owner, dot != nullptr ? "." : "",
                             found->table->table.name);
            return TABLE_SORT_BAD_ORDER;
        }
        found->on_path = 1;
        if (!placed.push(found)) return TABLE_SORT_BAD_ORDER;
    }
    bool complete = true;
    // The loop runs to the end so that every omitted table is reported in one go.
    for (uint32_t i = 0; i < added_; ++i) {
        if (nodes_[i].on_path) continue;
        complete = false;
        ToolPrintMessage(db->error_callback, SORT_MSG_ORDER_OMITS, nodes_[i].table->table.owner,
                         nodes_[i].table->table.name);
    }
    for (uint32_t i = 0; i < added_; ++i) nodes_[i].on_path = 0;
    if (!complete) return TABLE_SORT_BAD_ORDER;
    order_ = nullptr;
    // Linked from the last entry to the first, each put in front, which leaves the list in the
    // order of the text.
    for (uint32_t i = placed.size(); i > 0; --i) {
        placed[i - 1]->next = order_;
        order_ = placed[i - 1];
    }
    return checkOrder(db);
}

int TableSortVerifier::checkOrder(SyncDatabase* db) {
    int32_t position = 0;
    // Depth holds the place in the given order, from 0 to added_ - 1, and doubles as the bit
    // number in the reach sets.
    for (TableSortNode* n = order_; n != nullptr; n = n->next) n->depth = position++;
    if (!resolveOrderList(db)) return TABLE_SORT_MISSING_TABLE;
    // Positions changed since any earlier check: the bit sets start again.
    ut_free(reach_block_);
    reach_block_ = nullptr;
    // One bit for each table, so 10 tables take 2 bytes a set.
    reach_bytes_ = (added_ + 7) / 8;
    for (uint32_t i = 0; i < added_; ++i) nodes_[i].reach = nullptr, nodes_[i].visited = 0;
    for (TableSortNode* o = outer_; o != nullptr; o = o->next) o->visited = 0;
    for (TableSortNode* n = order_; n != nullptr; n = n->next)
        for (TableSortReference* r = n->references; r != nullptr; r = r->next) {
            if (r->parent == nullptr) continue;
            const int result = checkParent(db, n, r->parent);
            if (result != TABLE_SORT_OK) return result;
        }
    return TABLE_SORT_OK;
}

// Tests one reference of the child. A synchronised parent placed later is an error unless it leads
// back to the child: in a cycle no order can satisfy every key. With the order "child,parent" the
// positions are 0 and 1, and the check fails unless the parent also reaches the child.
int TableSortVerifier::checkParent(SyncDatabase* db, TableSortNode* child, TableSortNode* parent) {
    // Outer parents are looked through to the synchronised tables behind
    // them; each is entered once per look-through.
    GuardedStack<TableSortNode*> through;
    GuardedStack<TableSortNode*> entered;
    TableSortNode* next = parent;
    int result = TABLE_SORT_OK;
    for (;;) {
        if (next->table != nullptr) {
            // Equal positions mean a table referencing itself, which passes. The walk in reaches
            // is paid for only when the order is already in doubt.
            if (next->depth > child->depth && !reaches(next, child)) {
                const SyncArticleTable& p = next->table->table;
                const SyncArticleTable& c = child->table->table;
                ToolPrintMessage(db->error_callback, SORT_MSG_ORDER_PARENT_AFTER, p.owner, p.name, c.owner, c.name);
                result = TABLE_SORT_BAD_ORDER;
                break;
            }
        } else if (!next->visited) {
            next->visited = 1;
            if (!entered.push(next)) {
                result = TABLE_SORT_BAD_ORDER;
                break;
            }
            // Pushed in reverse, so the references are checked in list order.
            uint32_t mark = through.size();
            bool pushed = true;
            for (TableSortReference* r = next->references; r != nullptr && pushed; r = r->next)
                if (r->parent != nullptr) pushed = through.push(r->parent);
            if (!pushed) {
                result = TABLE_SORT_BAD_ORDER;
                break;
            }
            // References A, B and C land on the stack in that order; swapping the first and last
            // lets A be popped first. Only the part above mark is turned, so entries waiting from
            // earlier tables keep their place.
            for (uint32_t a = mark, b = through.size(); a + 1 < b; ++a, --b) std::swap(through[a], through[b - 1]);
        }
        if (through.size() == 0) break;
        next = through.pop();
    }
    // The marks last for one look-through only: another child may come to the same outer table and
    // has to check the parents behind it against its own position.
    for (uint32_t i = 0; i < entered.size(); ++i) entered[i]->visited = 0;
    return result;
}

// Answers whether following references from one table leads to another. The first question about a
// table walks everything it reaches and keeps the result as a bit set, so later questions are a
// single bit test until checkOrder starts the sets afresh.
bool TableSortVerifier::reaches(TableSortNode* from, const TableSortNode* to) {
    if (reach_block_ == nullptr) {
        reach_block_ = static_cast<uint8_t*>(ut_calloc(size_t{added_}, reach_bytes_));
        // Without the bit sets no cycle can excuse the order.
        if (reach_block_ == nullptr) return false;
    }
    if (from->reach == nullptr) {
        from->reach = reach_block_ + size_t{from->index} * reach_bytes_;
        // Every walk has its own number, so nodes visited by an earlier walk need no clearing.
        const uint32_t walk = ++walks_;
        GuardedStack<TableSortNode*> pending;
        from->walk = walk;
        bool ok = pending.push(from);
        while (ok && pending.size() > 0) {
            TableSortNode* n = pending.pop();
            for (TableSortReference* r = n->references; r != nullptr && ok; r = r->next) {
                TableSortNode* p = r->parent;
                if (p == nullptr) continue;
                // Only synchronised tables have a position to record; outer ones are just passed
                // through. Position 10 sets bit 2 of byte 1.
                if (p->table != nullptr) from->reach[p->depth / 8] |= static_cast<uint8_t>(1u << (p->depth % 8));
                if (p->walk != walk) {
                    p->walk = walk;
                    ok = pending.push(p);
                }
            }
        }
        if (!ok) return false;
    }
    return (from->reach[to->depth / 8] & (1u << (to->depth % 8))) != 0;
}

// ---- The order of a file ----

SyncDbTable* TableSortDummy::appendByName(const char* name, ToolMessageCallback error_callback) {
    // Here on_path means that the file has already placed the table. If every table of that name
    // is placed, match stays on the first of them, which lets the message say "twice" instead of
    // "unknown".
    TableSortNode* match = nullptr;
    for (uint32_t i = 0; i < added_; ++i) {
        if (ut_stricmp(nodes_[i].table->table.name, name) != 0) continue;
        if (match == nullptr) match = &nodes_[i];
        // Two owners may have tables of one name: the first not yet placed.
        if (!nodes_[i].on_path) {
            match = &nodes_[i];
            break;
        }
    }
    if (match == nullptr) {
        ToolPrintMessage(error_callback, SORT_MSG_FILE_TABLE_UNKNOWN, name);
        return nullptr;
    }
    if (match->on_path) {
        ToolPrintMessage(error_callback, SORT_MSG_FILE_TABLE_TWICE, name);
        return nullptr;
    }
    match->on_path = 1;
    match->next = nullptr;
    // The first append replaces the list that addTable built; from then on it holds only the
    // tables named so far.
    if (tail_ != nullptr) tail_->next = match;
    else order_ = match;
    tail_ = match;
    ++placed_;
    return match->table;
}

// Empties the order but keeps the tables, so names can be appended again from the start. Until
// then first() answers null.
void TableSortDummy::reset() {
    for (uint32_t i = 0; i < added_; ++i) nodes_[i].on_path = 0;
    order_ = nullptr;
    tail_ = nullptr;
    cursor_ = nullptr;
    placed_ = 0;
}

int TableSortDummy::isComplete(ToolMessageCallback error_callback) {
    // Comparing counts is enough, since appendByName places no table twice.
    if (placed_ == added_) return 1;
    ToolPrintMessage(error_callback, SORT_MSG_COUNT_MISMATCH, static_cast<long long>(placed_),
                     static_cast<long long>(added_));
    return 0;
}

// ---- The database side ----

int MarkSiteTables(SyncDatabase* db, TableSortBase* sorter, uint32_t publication_id, uint32_t bit, uint8_t* bits,
                   uint32_t stride) {
    // Adds the publication's tables to the sorter and sorts the whole set again, so the order is
    // current after each publication. An unknown publication or a failed sort answers 0.
    SyncSubscription* s = FindSubscription(db, publication_id);
    if (s == nullptr) return 0;
    for (uint32_t i = 0; i < s->table_count; ++i) {
        SyncDbTable* t = s->tables[i];
        bool added = false;
        TableSortNode* n = sorter->addTable(t, &added);
        // The capacity being used up also ends here and is recorded as a lack of memory.
        if (n == nullptr) {
            if (db->state == SYNC_DB_OK) db->state = SYNC_DB_NO_MEMORY;
            return 0;
        }
        // Each node has a row of stride bytes. For node 3, a stride of 2 and bit 10, the byte is 3
        // * 2 + 1 = 7 and the mask is 4. The bit is set for tables already present too, as a table
        // may belong to several publications.
        if (bits != nullptr && bit / 8 < stride)
            bits[size_t{n->index} * stride + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        // A table met again already has its references; adding them once more would only duplicate
        // them.
        if (!added) continue;
        for (uint32_t k = 0; k < t->key_count; ++k)
            if (!sorter->addReference(n, t->keys[k].primary_table_id)) {
                if (db->state == SYNC_DB_OK) db->state = SYNC_DB_NO_MEMORY;
                return 0;
            }
    }
    const int result = sorter->sort(db);
    // A cycle counts as success: it has been listed, and the tables stay in the order they had
    // before the sort.
    return result == TABLE_SORT_OK || result == TABLE_SORT_CYCLE ? 1 : 0;
}
