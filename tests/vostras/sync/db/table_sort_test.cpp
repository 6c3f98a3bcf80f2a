// The table sorters (vostras/sync/table_sort.h): the depth order, the
// TableOrder check and a file's order over fixture graphs given as tables
// of cases, then MarkSiteTables and the sorters over real fenro9
// catalogues, where the outer tables and the names come from
// ReadForeignKeyGraph and GetTableName; the last upload's order when a run
// frees its definitions between two synchronisations.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/sync/db/sync_db_rig.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_upload_writer.h"
#include "vostras/sync/table_sort.h"

namespace sync_db_test {
namespace {

// A fixture table: outer ones are only in the catalogue.
struct FixtureTable {
    uint32_t id;
    std::string owner, name;
    bool synchronised;
    std::vector<uint32_t> parents;
};
using Graph = std::vector<FixtureTable>;

// The catalogue the sorter reads while a FixtureSorter is alive.
const Graph* g_catalogue = nullptr;

int fixture_read_graph(SyncDatabase*, SyncForeignKeyGraph* graph) {
    for (const FixtureTable& t : *g_catalogue) {
        void* node = graph->node(t.id);
        if (node == nullptr) continue;
        for (uint32_t p : t.parents) graph->reference(node, p);
    }
    return 1;
}

int fixture_table_name(SyncDatabase*, uint32_t id, char* name, size_t name_size, char* owner, size_t owner_size) {
    for (const FixtureTable& t : *g_catalogue)
        if (t.id == id) {
            snprintf(name, name_size, "%s", t.name.c_str());
            snprintf(owner, owner_size, "%s", t.owner.c_str());
            return 1;
        }
    return 0;
}

// The synchronised tables of the graph added to a sorter in the graph's
// order with their foreign keys, as MarkSiteTables adds them.
class FixtureSorter {
public:
    FixtureSorter(const Graph& graph, TableSortBase* sorter) : graph_(graph), sorter_(sorter) {
        g_catalogue = &graph_;
        sorter_->setCatalogue({fixture_read_graph, fixture_table_name});
        for (const FixtureTable& t : graph_) {
            if (!t.synchronised) continue;
            SyncDbTable& d = tables_.emplace_back();
            d = SyncDbTable{};
            d.table.table_id = t.id;
            snprintf(d.table.name, sizeof d.table.name, "%s", t.name.c_str());
            snprintf(d.table.owner, sizeof d.table.owner, "%s", t.owner.c_str());
            bool added = false;
            TableSortNode* n = sorter_->addTable(&d, &added);
            EXPECT_TRUE(added);
            for (uint32_t p : t.parents) EXPECT_TRUE(sorter_->addReference(n, p));
        }
    }
    ~FixtureSorter() { g_catalogue = nullptr; }

    std::vector<std::string> order() {
        std::vector<std::string> names;
        for (TableSortNode* n = sorter_->first(); n != nullptr; n = sorter_->next())
            names.push_back(n->table->table.name);
        return names;
    }

private:
    Graph graph_;
    TableSortBase* sorter_;
    std::deque<SyncDbTable> tables_;
};

// A database object that only carries the callbacks.
struct CallbackDb {
    CallbackDb() {
        db.error_callback = vostras_test::record_text;
        db.message_callback = record_message;
        db.warning_callback = record_warning;
    }
    SyncDatabase db{};
};

using Names = std::vector<std::string>;

struct SorterCase {
    const char* label;
    Graph graph;
    int result;
    Names order;
    Names errors;
    Names messages;
};

TEST_F(SyncDbTest, TheSorterOrdersFixtureGraphsByDepth) {
    const SorterCase cases[] = {
        {"a chain, added parent first",
         {{1, "DBA", "a", true, {}}, {2, "DBA", "b", true, {1}}, {3, "DBA", "c", true, {2}}},
         0,
         {"a", "b", "c"},
         {},
         {}},
        {"a chain, added child first",
         {{3, "DBA", "c", true, {2}}, {2, "DBA", "b", true, {1}}, {1, "DBA", "a", true, {}}},
         0,
         {"a", "b", "c"},
         {},
         {}},
        // Equal depths keep the old order, where a later table stands first.
        {"a diamond",
         {{1, "DBA", "a", true, {}},
          {2, "DBA", "b", true, {1}},
          {3, "DBA", "c", true, {1}},
          {4, "DBA", "d", true, {2, 3}}},
         0,
         {"a", "c", "b", "d"},
         {},
         {}},
        {"two tables referencing each other, listed once, order kept",
         {{1, "DBA", "a", true, {2}}, {2, "DBA", "b", true, {1}}, {3, "DBA", "c", true, {}}},
         3,
         {"c", "b", "a"},
         {},
         {id_text(SORT_MSG_CYCLE), id_text(SORT_MSG_CYCLE_TABLES)}},
        {"a table referencing only itself",
         {{2, "ann", "s", true, {2}}, {1, "DBA", "a", true, {}}, {3, "DBA", "c", true, {2}}},
         0,
         {"a", "s", "c"},
         {},
         {id_text(SORT_MSG_CYCLE), id_text(SORT_MSG_CYCLE_TABLES), "    ann.s"}},
        {"an outer parent with a synchronised grandparent",
         {{3, "DBA", "child", true, {7}},
          {1, "DBA", "other", true, {}},
          {7, "DBA", "outer", false, {5, 7}},
          {5, "DBA", "grand", true, {}}},
         0,
         {"grand", "other", "child"},
         {},
         {}},
        {"a missing referenced table",
         {{1, "DBA", "a", true, {}}, {2, "DBA", "b", true, {1, 99}}},
         1,
         {"b", "a"},
         {id_text(SORT_MSG_MISSING_TABLE, {"b", "99"})},
         {}},
        {"an outer parent whose own parent is missing",
         {{2, "DBA", "b", true, {8}}, {8, "DBA", "o", false, {98}}},
         1,
         {"b"},
         {id_text(SORT_MSG_MISSING_TABLE, {"o", "98"})},
         {}},
    };
    for (const SorterCase& c : cases) {
        SCOPED_TRACE(c.label);
        CallbackDb db;
        messages().clear();
        (void)reports();
        TableSorter sorter(1, static_cast<uint32_t>(c.graph.size()));
        FixtureSorter fixture(c.graph, &sorter);
        EXPECT_EQ(sorter.sort(&db.db), c.result);
        EXPECT_EQ(fixture.order(), c.order);
        EXPECT_EQ(reports(), c.errors);
        const Names& expected = c.messages;
        // The cycle's walk may enter it at either table: compare as a set
        // after the two headings.
        if (c.result == 3) {
            ASSERT_EQ(messages().size(), 4u);
            EXPECT_EQ(Names(messages().begin(), messages().begin() + 2), expected);
            Names listed(messages().begin() + 2, messages().end());
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed, (Names{"    DBA.a", "    DBA.b"}));
        } else {
            EXPECT_EQ(messages(), expected);
        }
    }
}

TEST_F(SyncDbTest, TheSorterSortsAgainAfterEachPublication) {
    // The second publication's table is an outer one while the first sorts.
    const Graph graph = {{2, "DBA", "child", true, {1}}, {1, "DBA", "parent", false, {}}};
    CallbackDb db;
    TableSorter sorter(2, 3);
    FixtureSorter fixture(graph, &sorter);
    ASSERT_EQ(sorter.sort(&db.db), 0);
    EXPECT_EQ(fixture.order(), (Names{"child"}));
    SyncDbTable parent{};
    parent.table.table_id = 1;
    snprintf(parent.table.name, sizeof parent.table.name, "parent");
    bool added = false;
    ASSERT_NE(sorter.addTable(&parent, &added), nullptr);
    EXPECT_TRUE(added);
    EXPECT_EQ(sorter.addTable(&parent, &added)->index, 1u);
    EXPECT_FALSE(added);
    ASSERT_EQ(sorter.sort(&db.db), 0);
    EXPECT_EQ(fixture.order(), (Names{"parent", "child"}));
    SyncDbTable third{};
    third.table.table_id = 3;
    snprintf(third.table.name, sizeof third.table.name, "third");
    ASSERT_NE(sorter.addTable(&third, &added), nullptr);
    // Full: the capacity is fixed when the sorter is made.
    SyncDbTable fourth{};
    fourth.table.table_id = 4;
    EXPECT_EQ(sorter.addTable(&fourth, &added), nullptr);
    EXPECT_TRUE(reports().empty());
}

// a <- b <- ann.c, c -> outer o -> x; x <-> y.
const Graph kOrderGraph = {
    {1, "DBA", "a", true, {}},   {2, "DBA", "b", true, {1}},      {3, "ann", "c", true, {2, 9}},
    {9, "DBA", "o", false, {4}}, {4, "DBA", "x", true, {5}},      {5, "DBA", "y", true, {4}},
};

struct OrderCase {
    const char* text;
    int result;
    Names order;  // empty: the order as it was added (a text that is not whole)
    Names errors;
};

TEST_F(SyncDbTest, TheVerifierReadsAndChecksTableOrderTexts) {
    const Names added = {"y", "x", "c", "b", "a"};
    const OrderCase cases[] = {
        {"x,y,a,,b,c", 0, {"x", "y", "a", "b", "c"}, {}},
        // Tables of one cycle in either order.
        {",,y,DBA.x,DBA.a,b,ANN.C,", 0, {"y", "x", "a", "b", "c"}, {}},
        {"unknown,x,y,a,b,c", 0, {"x", "y", "a", "b", "c"}, {}},
        // ann has no table a: passed over, so DBA's a is missing.
        {"x,y,ann.a,b,c", 2, {}, {id_text(SORT_MSG_ORDER_OMITS, {"DBA", "a"})}},
        {"x,y,a,b", 2, {}, {id_text(SORT_MSG_ORDER_OMITS, {"ann", "c"})}},
        // No blanks are removed.
        {"x,y,a, b,c", 2, {}, {id_text(SORT_MSG_ORDER_OMITS, {"DBA", "b"})}},
        {"x,y,a,b,a,c", 2, {}, {id_text(SORT_MSG_ORDER_TWICE, {"", "", "a"})}},
        {"a,b,DBA.a", 2, {}, {id_text(SORT_MSG_ORDER_TWICE, {"DBA", ".", "a"})}},
        {"x,y,b,a,c", 2, {"x", "y", "b", "a", "c"}, {id_text(SORT_MSG_ORDER_PARENT_AFTER, {"DBA", "a", "DBA", "b"})}},
        {"x,y,a,c,b", 2, {"x", "y", "a", "c", "b"}, {id_text(SORT_MSG_ORDER_PARENT_AFTER, {"DBA", "b", "ann", "c"})}},
        // The outer o is looked through to its parent x.
        {"a,b,c,x,y", 2, {"a", "b", "c", "x", "y"}, {id_text(SORT_MSG_ORDER_PARENT_AFTER, {"DBA", "x", "ann", "c"})}},
        {"", 2, {}, {}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.text);
        CallbackDb db;
        (void)reports();
        TableSortVerifier verifier(c.text, 1, static_cast<uint32_t>(kOrderGraph.size()));
        FixtureSorter fixture(kOrderGraph, &verifier);
        EXPECT_EQ(verifier.sort(&db.db), c.result);
        EXPECT_EQ(fixture.order(), c.order.empty() ? added : c.order);
        Names errors = reports();
        if (c.text[0] == '\0') {
            EXPECT_EQ(errors.size(), 5u);
        } else {
            EXPECT_EQ(errors, c.errors);
        }
    }
}

TEST_F(SyncDbTest, TheVerifierFailsOnAMissingReferencedTable) {
    const Graph graph = {{1, "DBA", "a", true, {77}}};
    CallbackDb db;
    TableSortVerifier verifier("a", 1, 1);
    FixtureSorter fixture(graph, &verifier);
    EXPECT_EQ(verifier.sort(&db.db), 1);
    EXPECT_EQ(reports(), (Names{id_text(SORT_MSG_MISSING_TABLE, {"a", "77"})}));
}

TEST_F(SyncDbTest, TheDummyTakesAFilesOrder) {
    // Two owners' tables of one name: the file names each once.
    const Graph graph = {{1, "DBA", "a", true, {}}, {2, "DBA", "B", true, {}}, {3, "ann", "a", true, {}}};
    CallbackDb db;
    TableSortDummy dummy(1, 3);
    FixtureSorter fixture(graph, &dummy);
    EXPECT_EQ(dummy.sort(&db.db), 0);
    dummy.reset();
    EXPECT_EQ(fixture.order(), Names{});
    EXPECT_EQ(dummy.appendByName("none", vostras_test::record_text), nullptr);
    SyncDbTable* b = dummy.appendByName("b", vostras_test::record_text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->table.table_id, 2u);
    EXPECT_EQ(dummy.appendByName("B", vostras_test::record_text), nullptr);
    EXPECT_EQ(dummy.isComplete(vostras_test::record_text), 0);
    SyncDbTable* first = dummy.appendByName("A", vostras_test::record_text);
    SyncDbTable* second = dummy.appendByName("a", vostras_test::record_text);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->table.table_id, 1u);
    EXPECT_EQ(second->table.table_id, 3u);
    EXPECT_EQ(dummy.appendByName("a", vostras_test::record_text), nullptr);
    EXPECT_EQ(dummy.isComplete(vostras_test::record_text), 1);
    EXPECT_EQ(fixture.order(), (Names{"B", "a", "a"}));
    EXPECT_EQ(reports(), (Names{id_text(SORT_MSG_FILE_TABLE_UNKNOWN, {"none"}),
                                id_text(SORT_MSG_FILE_TABLE_TWICE, {"B"}),
                                id_text(SORT_MSG_COUNT_MISMATCH, {"1", "3"}),
                                id_text(SORT_MSG_FILE_TABLE_TWICE, {"a"})}));
    dummy.reset();
    EXPECT_EQ(dummy.isComplete(vostras_test::record_text), 0);
    EXPECT_EQ(reports(), (Names{id_text(SORT_MSG_COUNT_MISMATCH, {"0", "3"})}));
}

// Each allocation of a sort failing in turn: no crash or leak, and a result
// the caller knows.
TEST_F(SyncDbTest, SortsSurviveEachAllocationFailing) {
    // c -> outer o -> a, b -> a, x <-> y for the verifier's bit sets.
    const Graph graph = {{1, "DBA", "a", true, {}},  {2, "DBA", "b", true, {1}}, {3, "DBA", "c", true, {9}},
                         {9, "DBA", "o", false, {1}}, {4, "DBA", "x", true, {5}}, {5, "DBA", "y", true, {4}}};
    g_catalogue = &graph;
    std::deque<SyncDbTable> tables;
    for (const FixtureTable& t : graph) {
        SyncDbTable& d = tables.emplace_back();
        d = SyncDbTable{};
        d.table.table_id = t.id;
        snprintf(d.table.name, sizeof d.table.name, "%s", t.name.c_str());
        snprintf(d.table.owner, sizeof d.table.owner, "%s", t.owner.c_str());
    }
    for (int kind = 0; kind < 2; ++kind) {
        bool finished = false;
        for (int n = 1; n < 200 && !finished; ++n) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", allocation " << n);
            CallbackDb db;
            int result = -1;
            {
                vostras_test::NthAllocation failing(n);
                std::unique_ptr<TableSortBase> sorter(kind == 0 ? static_cast<TableSortBase*>(new TableSorter(1, 5))
                                                                : new TableSortVerifier("x,y,a,b,c", 1, 5));
                if (sorter != nullptr && sorter->ok()) {
                    sorter->setCatalogue({fixture_read_graph, fixture_table_name});
                    bool complete = true;
                    for (size_t i = 0; i < graph.size() && complete; ++i) {
                        if (!graph[i].synchronised) continue;
                        bool added = false;
                        TableSortNode* node = sorter->addTable(&tables[i], &added);
                        ASSERT_NE(node, nullptr);
                        for (uint32_t p : graph[i].parents) complete = complete && sorter->addReference(node, p);
                    }
                    if (complete) result = sorter->sort(&db.db);
                }
                finished = !failing.reached();
            }
            // The sorter meets the cycle; the verifier takes the text.
            if (finished) EXPECT_EQ(result, kind == 0 ? 3 : 0);
            else EXPECT_TRUE(result >= -1 && result <= 3) << result;
            messages().clear();
            (void)reports();
        }
        EXPECT_TRUE(finished);
    }
    g_catalogue = nullptr;
}

// ---- Real catalogues ----

class TableSortDbTest : public SyncDbTest {
protected:
    std::vector<std::string> order(TableSortBase* sorter) {
        std::vector<std::string> names;
        for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next())
            names.push_back(std::string(n->table->table.owner) + "." + n->table->table.name);
        return names;
    }
    // The node's row of the membership bits.
    uint8_t row(TableSortBase* sorter, const uint8_t* bits, const char* name) {
        for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next())
            if (std::string(n->table->table.name) == name) return bits[n->index];
        ADD_FAILURE() << name;
        return 0;
    }
};

TEST_F(TableSortDbTest, MarkSiteTablesSortsARealCatalogue) {
    start();
    sql("CREATE TABLE top_t (id INTEGER PRIMARY KEY)");
    sql("CREATE TABLE mid_t (id INTEGER PRIMARY KEY, tid INTEGER REFERENCES top_t(id))");
    sql("CREATE TABLE child_t (id INTEGER PRIMARY KEY, mid INTEGER REFERENCES mid_t(id))");
    sql("CREATE TABLE leaf_t (id INTEGER PRIMARY KEY, cid INTEGER REFERENCES child_t(id))");
    sql("CREATE TABLE alone_t (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    // mid_t is in no publication: child_t reaches top_t through it.
    s.publication(1, "p1").article(1, "leaf_t").article(1, "child_t").article(1, "alone_t");
    s.publication(2, "p2").article(2, "top_t").article(2, "alone_t");
    s.sync_row(1, 1, "site").sync_row(2, 2, "site");
    setup(s);
    connected();
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    TableSorter sorter(2, 4);
    uint8_t bits[4] = {};
    ASSERT_EQ(MarkSiteTables(db_, &sorter, 1, 0, bits, 1), 1);
    // top_t is outer for now; its depth puts child_t behind alone_t.
    EXPECT_EQ(order(&sorter), (Names{"DBA.alone_t", "DBA.child_t", "DBA.leaf_t"}));
    ASSERT_EQ(MarkSiteTables(db_, &sorter, 2, 1, bits, 1), 1);
    EXPECT_EQ(order(&sorter), (Names{"DBA.top_t", "DBA.alone_t", "DBA.child_t", "DBA.leaf_t"}));
    EXPECT_EQ(row(&sorter, bits, "alone_t"), 3);
    EXPECT_EQ(row(&sorter, bits, "leaf_t"), 1);
    EXPECT_EQ(row(&sorter, bits, "top_t"), 2);
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(TableSortDbTest, ACycleInTheCatalogueIsListedByName) {
    start();
    sql("CREATE TABLE ca (id INTEGER PRIMARY KEY, bid INTEGER REFERENCES cb(id))");
    sql("CREATE TABLE cb (id INTEGER PRIMARY KEY, aid INTEGER REFERENCES ca(id))");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "ca").article(1, "cb");
    s.sync_row(1, 1, "site");
    setup(s);
    connected();
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    TableSorter sorter(1, 2);
    uint8_t bits[2] = {};
    // A cycle is reported and the synchronisation goes on.
    ASSERT_EQ(MarkSiteTables(db_, &sorter, 1, 0, bits, 1), 1);
    ASSERT_EQ(messages().size(), 4u);
    EXPECT_EQ(messages()[0], id_text(SORT_MSG_CYCLE));
    Names listed(messages().begin() + 2, messages().end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (Names{"    DBA.ca", "    DBA.cb"}));
    // The user may order tables of one cycle either way.
    for (const char* text : {"ca,cb", "cb,ca"}) {
        TableSortVerifier verifier(text, 1, 2);
        ASSERT_EQ(MarkSiteTables(db_, &verifier, 1, 0, bits, 1), 1) << text;
    }
}

TEST_F(TableSortDbTest, TableOrderOwnersAreTheCatalogueCreators) {
    start("", {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
    sql("CREATE TABLE d_t (id INTEGER PRIMARY KEY)");
    {
        esqltest::ConnectedClient ann("UID=ann;PWD=pw;" + server().reach());
        ann.run("CREATE TABLE ann_t (id INTEGER PRIMARY KEY, did INTEGER REFERENCES d_t(id))");
        dbpp_commit(&ann.ca, 0);
    }
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "d_t").article(1, "ann_t");
    s.sync_row(1, 1, "site");
    setup(s);
    connected();
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    uint8_t bits[2] = {};
    {
        // "ann.d_t" names no table: passed over.
        TableSortVerifier verifier("ann.d_t,DBA.ann_t,dba.d_t,ann.ann_t", 1, 2);
        ASSERT_EQ(MarkSiteTables(db_, &verifier, 1, 0, bits, 1), 1);
        EXPECT_EQ(order(&verifier), (Names{"DBA.d_t", "ann.ann_t"}));
        EXPECT_TRUE(reports().empty());
    }
    {
        TableSortVerifier verifier("ann.ann_t,ann.d_t", 1, 2);
        EXPECT_EQ(MarkSiteTables(db_, &verifier, 1, 0, bits, 1), 0);
        EXPECT_EQ(reports(), (Names{id_text(SORT_MSG_ORDER_OMITS, {"DBA", "d_t"})}));
    }
    {
        TableSortVerifier verifier("ann_t,d_t", 1, 2);
        EXPECT_EQ(MarkSiteTables(db_, &verifier, 1, 0, bits, 1), 0);
        EXPECT_EQ(reports(), (Names{id_text(SORT_MSG_ORDER_PARENT_AFTER, {"DBA", "d_t", "ann", "ann_t"})}));
    }
}

// The last upload's sorter points at the table records of the definitions
// it was made from. A run that reads its definitions again frees them
// between two synchronisations; the sorter goes with them, so that a walk
// over what the context holds (the download's and its referential check's)
// never reaches a freed record (the test build's sanitizer would stop it).
// Definitions that are kept keep the sorter.
TEST_F(TableSortDbTest, DefinitionsFreedBetweenSynchronisationsTakeTheLastUploadsOrder) {
    start();
    sql("CREATE TABLE top_t (id INTEGER PRIMARY KEY)");
    sql("CREATE TABLE child_t (id INTEGER PRIMARY KEY, tid INTEGER REFERENCES top_t(id))");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "child_t").article(1, "top_t");
    s.sync_row(1, 1, "site");
    setup(s);
    connected();
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    SyncContext c{};
    c.db = db_;
    auto* sorter = new TableSorter(1, 2);
    c.upload_sorter = sorter;
    uint8_t bits[2] = {};
    ASSERT_EQ(MarkSiteTables(db_, sorter, 1, 0, bits, 1), 1);
    const Names sorted = {"DBA.top_t", "DBA.child_t"};
    ASSERT_EQ(order(c.upload_sorter), sorted);

    db_->bits = static_cast<uint8_t>(db_->bits & ~SYNC_DB_BIT_RELEASE_DEFINITIONS);
    ASSERT_EQ(ReleaseRunDefinitions(&c, db_), 1);
    ASSERT_NE(c.upload_sorter, nullptr);
    EXPECT_EQ(order(c.upload_sorter), sorted);

    db_->bits |= SYNC_DB_BIT_RELEASE_DEFINITIONS;
    ASSERT_EQ(ReleaseRunDefinitions(&c, db_), 1);
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    if (c.upload_sorter != nullptr) (void)order(c.upload_sorter);
    EXPECT_EQ(c.upload_sorter, nullptr);
    ReleaseUploadSorter(&c);
}

}  // namespace
}  // namespace sync_db_test
