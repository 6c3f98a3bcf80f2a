// The schema dictionary: the pool at its block boundaries, tables,
// procedures and classes with their lookups, selection by a table list, the
// resolve object, the row images and call arguments, and every operation
// with each of its allocations failing in turn (null, nothing leaked: the
// leak checker runs at exit).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "utils/ut_alloc.h"
#include "vostras/logscan/schema_dict.h"

namespace {

// Builds a value from a C string for calls that take names, clauses and data alike. The result is
// returned by value, so it can be written straight into an argument list.
ColumnValue text(const char* t) {
    ColumnValue v{};
    v.setText(t);
    return v;
}

// A null is a state of the value itself, which isNull reports, and not a null pointer. The tests
// pass it where an article has no where clause or no subscribe-by expression.
ColumnValue null_value() {
    ColumnValue v{};
    v.setNull();
    return v;
}

// The figures follow from 5000 usable bytes in a block: one byte is rounded up to 4 and leaves
// 4996. A request of 500 is still cut from the current block, while 504 goes into a block of its
// own.
TEST(SchemaPoolBlocks, BoundariesAndOwnBlocks) {
    SchemaPool pool;
    EXPECT_NE(pool.allocate(1), nullptr);  // rounded to 4
    EXPECT_EQ(pool.roomLeft(), 4996u);
    EXPECT_NE(pool.allocate(503), nullptr);  // 504 after rounding: a block of its own
    EXPECT_EQ(pool.blockCount(), 2u);
    EXPECT_EQ(pool.roomLeft(), 4996u);  // the current block stays current
    EXPECT_NE(pool.allocate(500), nullptr);
    // 4996 - 500 = 4496. The nine pieces of 496 below take 4464 of that, which leaves exactly 32
    // for the piece that must end on the block's last byte.
    EXPECT_EQ(pool.roomLeft(), 4496u);
    // Fill to the last byte, then one more piece opens a new block.
    for (int i = 0; i < 9; ++i) ASSERT_NE(pool.allocate(496), nullptr);
    EXPECT_EQ(pool.roomLeft(), 32u);
    // A request equal to the room left must still fit the current block, so the block count stays
    // at 2 here and rises only with the next request.
    char* last = static_cast<char*>(pool.allocate(32));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(pool.roomLeft(), 0u);
    EXPECT_EQ(pool.blockCount(), 2u);
    memset(last, 0xAB, 32);  // within its block (the address checker watches)
    // With no room left even the smallest piece needs a new block, which then becomes the current
    // one: 5000 - 4 = 4996.
    EXPECT_NE(pool.allocate(4), nullptr);
    EXPECT_EQ(pool.blockCount(), 3u);
    EXPECT_EQ(pool.roomLeft(), 4996u);
    // Pieces are 4-aligned.
    auto* a = static_cast<char*>(pool.allocate(3));
    // Asked for right after a 3-byte piece, so the distance of 4 shows both the rounding and that
    // neighbouring pieces lie back to back.
    auto* b = static_cast<char*>(pool.allocate(1));
    EXPECT_EQ(b - a, 4);
    // The pool takes over a block it did not allocate itself. The test does not free it
    // afterwards, so release must do that along with the pool's own blocks.
    EXPECT_EQ(pool.adopt(ut_malloc(100)), 1);
    pool.release();
    EXPECT_EQ(pool.blockCount(), 0u);

    // A large request as the very first one: it gets its own block, but that block does not serve
    // later small requests, hence a room of 0 instead of a remainder.
    SchemaPool first_big;
    EXPECT_NE(first_big.allocate(6000), nullptr);
    EXPECT_EQ(first_big.blockCount(), 1u);
    EXPECT_EQ(first_big.roomLeft(), 0u);  // no current block yet
}

TEST(SchemaPoolBlocks, FailedAllocationGivesNull) {
    SchemaPool pool;
    {
        vostras_test::NthAllocation nth(1);
        EXPECT_EQ(pool.allocate(10), nullptr);
    }
    {
        // Allocated before the failure is armed, so that the first allocation to fail is the one
        // adopt makes for itself and not this one.
        void* block = ut_malloc(50);
        vostras_test::NthAllocation nth(1);
        EXPECT_EQ(pool.adopt(block), 0);  // the block is freed at once
    }
}

// Gives each test a fresh dictionary and frees it afterwards, with whatever tables, procedures and
// classes the test left in it.
struct DictFixture : ::testing::Test {
    void SetUp() override { dict = SchemaDict::create(nullptr); }
    void TearDown() override { SchemaDict::free(dict); }
    // Takes the owner before the name, while addTable wants the name first. The definition offset
    // is 100 + id, so table 7 is expected to report 107.
    SchemaTable* table(uint32_t id, const char* owner, const char* name, uint32_t columns) {
        SchemaTable* t = dict->addTable(id, text(name), text(owner), true, false, columns, 100 + id, nullptr);
        EXPECT_NE(t, nullptr);
        return t;
    }
    SchemaDict* dict = nullptr;
};

using SchemaDictTest = DictFixture;

TEST_F(SchemaDictTest, TablesProceduresClassesAndLookups) {
    SchemaTable* t1 = table(7, "dba", "t1", 3);
    SchemaTable* t2 = table(9, "bob", "t2", 1);
    EXPECT_EQ(dict->findTable(7), t1);
    EXPECT_EQ(dict->findTable(9), t2);
    EXPECT_EQ(dict->findTable(8), nullptr);
    // A new table starts out selected, and applyTableList may change that later. The key list flag
    // comes from the arguments the fixture's helper passes.
    EXPECT_EQ(t1->flags, SCHEMA_TABLE_SELECTED | SCHEMA_TABLE_KEY_LIST);
    EXPECT_EQ(std::string(t1->name.data), "t1");
    EXPECT_TRUE(t1->name.isIdentifier());
    EXPECT_EQ(t1->defined_at, 107u);

    ASSERT_EQ(dict->setColumn(t1, 0, text("id"), 4, true, false, false, false, nullptr), 1);
    ASSERT_EQ(dict->setColumn(t1, 2, text("pic"), 300, false, true, false, true, nullptr), 1);
    // The table has 3 columns, numbered 0 to 2, so index 3 is the first one out of range and is
    // refused with 0.
    EXPECT_EQ(dict->setColumn(t1, 3, text("x"), 1, false, false, false, false, nullptr), 0);
    EXPECT_EQ(t1->columns[0].flags, SCHEMA_COLUMN_KEY);
    EXPECT_EQ(t1->columns[2].flags, SCHEMA_COLUMN_BINARY | SCHEMA_COLUMN_NULLABLE);
    EXPECT_EQ(t1->columns[2].max_length, 300);

    ColumnSet* cols = ColumnSet::add(nullptr, 2);
    // Articles are kept in the order they were added: the first stays the head of the table's list
    // and the second is linked behind it.
    SchemaArticle* a1 = dict->addArticle(t1, 5, text("id > 3"), null_value(), cols);
    SchemaArticle* a2 = dict->addArticle(t1, 6, null_value(), text("region"), nullptr);
    ColumnSet::free(cols);  // the article keeps its own copy
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(t1->articles, a1);
    EXPECT_EQ(a1->next, a2);
    EXPECT_EQ(t1->article_count, 2u);
    EXPECT_TRUE(t1->flags & SCHEMA_TABLE_ARTICLES);
    EXPECT_TRUE(ColumnSet::contains(a1->columns, 2));
    EXPECT_EQ(a2->columns, nullptr);
    EXPECT_TRUE(a1->subscribe_by.isNull());
    ASSERT_EQ(SchemaDict::setArticleValues(a1, 3, text("west"), text("east")), 1);
    EXPECT_EQ(std::string(a1->new_value.data), "east");
    EXPECT_EQ(a1->kind, 3);
    SchemaDict::setReplicated(t1, true);
    EXPECT_TRUE(t1->flags & SCHEMA_TABLE_REPLICATED);
    SchemaDict::setReplicated(t1, false);
    EXPECT_FALSE(t1->flags & SCHEMA_TABLE_REPLICATED);

    // Only the number of tables visited is checked, so the walk promises no particular order of
    // ids.
    std::vector<uint32_t> ids;
    for (SchemaTable* t = dict->firstTable(); t != nullptr; t = dict->nextTable(t)) ids.push_back(t->id);
    EXPECT_EQ(ids.size(), 2u);
    // Removal ends the lookup of id 7 and must leave table 9 reachable. The pointers t1, a1 and a2
    // are not used after this point.
    dict->removeTable(t1);
    EXPECT_EQ(dict->findTable(7), nullptr);
    EXPECT_EQ(dict->findTable(9), t2);

    SchemaProc* p = dict->addProc(4, text("dba"), text("p"), 2, 0x11);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(dict->setParam(p, 1, text("arg"), 7), 1);
    // The procedure was added with 2 parameters, so index 2 is one past the end and gives 0, as
    // for columns.
    EXPECT_EQ(dict->setParam(p, 2, text("x"), 7), 0);
    EXPECT_EQ(dict->findProc(4), p);
    EXPECT_EQ(dict->findProc(5), nullptr);
    EXPECT_EQ(p->params[1].type, 7u);

    SchemaClass* c = dict->addClass(11, text("class body"), 555);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dict->findClass(11), c);
    dict->freeClass(c);
    EXPECT_EQ(dict->findClass(11), nullptr);
}

// A list entry without owner matches the table in every owner; one with an
// owner only in that owner; names compare without regard to case.
TEST_F(SchemaDictTest, TableListSelection) {
    const LogTableListEntry entries[] = {{"DBA", "T1"}, {nullptr, "t2"}};
    const LogTableList list{entries, 2};
    struct Case {
        const char* owner;
        const char* name;
        bool selected;
    } cases[] = {
        {"dba", "t1", true}, {"bob", "t1", false}, {"bob", "t2", true}, {"dba", "T2", true}, {"dba", "t3", false},
        {"dba", "t", false},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
        // Each case adds two tables under different ids, because applyTableList changes the table
        // it is given. The second one is tried with a null list, which selects every table.
        SchemaTable* t = table(id++, c.owner, c.name, 1);
        EXPECT_EQ(SchemaDict::applyTableList(t, &list), c.selected) << c.owner << "." << c.name;
        EXPECT_EQ(t->selected(), c.selected);
        EXPECT_TRUE(SchemaDict::applyTableList(table(id++, c.owner, c.name, 1), nullptr));
    }
}

// The lookup is a binary search, so the ids must ascend. They run 2, 5, 8 up to 38, which makes 13
// tables, and probing 0 to 42 covers hits, each gap and both outer sides.
TEST(SchemaResolve, BinarySearchAndColumnsByName) {
    // The handles 1 and 2 are mere marks that the test does not dereference; matches are told
    // apart by the address of the column entry.
    const LogResolveColumn cols[] = {{"Id", (void*)1}, {"NAME", (void*)2}};
    std::vector<LogResolveTable> tables;
    for (uint32_t id = 2; id <= 40; id += 3) tables.push_back({id, (void*)(uintptr_t)id, cols, 2});
    const LogResolveTables resolve{tables.data(), (uint32_t)tables.size()};
    for (uint32_t id = 0; id <= 42; ++id) {
        const LogResolveTable* t = resolve.find(id);
        if (id >= 2 && id <= 40 && (id - 2) % 3 == 0) {
            ASSERT_NE(t, nullptr) << id;
            EXPECT_EQ(t->table_id, id);
        } else {
            EXPECT_EQ(t, nullptr) << id;
        }
    }
    const LogResolveTables none{nullptr, 0};
    EXPECT_EQ(none.find(3), nullptr);
    EXPECT_EQ(LogResolveTables::findColumn(&tables[0], "name", 4), &cols[1]);
    EXPECT_EQ(LogResolveTables::findColumn(&tables[0], "idx", 2), &cols[0]);  // counted bytes
    EXPECT_EQ(LogResolveTables::findColumn(&tables[0], "nam", 3), nullptr);

    SchemaDict* dict = SchemaDict::create(nullptr);
    // The dictionary keeps the pointer it is handed and makes no copy of the entry. Id 5 is the
    // second table, hence &tables[1] below, and the vector has to outlive the dictionary's use of
    // it.
    SchemaTable* t = dict->addTable(5, text("t"), text("o"), false, false, 2, 0, resolve.find(5));
    ASSERT_EQ(dict->setColumn(t, 0, text("ID"), 4, false, false, false, false,
                              LogResolveTables::findColumn(t->info, "ID", 2)),
              1);
    EXPECT_EQ(t->info, &tables[1]);
    EXPECT_EQ(t->columns[0].info, &cols[0]);
    SchemaDict::free(dict);
}

// An image is reached in three ways that must agree: a list in the order values were given, an
// access by column number, and a bitmap of the columns present.
TEST_F(SchemaDictTest, ImagesKeepOrderBitmapAndCounts) {
    SchemaTable* t = table(1, "o", "t", 10);
    ColumnValue v = text("abc");
    v.flags |= COLUMN_VALUE_QUOTED;
    ASSERT_NE(dict->addValue(t, 9, &v, SCHEMA_IMAGE_NEW, -1, false, false), nullptr);
    ASSERT_NE(dict->addValue(t, 0, nullptr, SCHEMA_IMAGE_NEW, -1, true, false), nullptr);
    ASSERT_NE(dict->addValue(t, 4, &v, SCHEMA_IMAGE_NEW, 4096, false, true), nullptr);
    ASSERT_NE(dict->addValue(t, 2, &v, SCHEMA_IMAGE_KEY, -1, false, false), nullptr);
    // Two refusals that must not touch the image: column 10 of a table with columns 0 to 9, then
    // an image number out of range. The count of 3 below confirms it.
    EXPECT_EQ(dict->addValue(t, 10, &v, SCHEMA_IMAGE_NEW, -1, false, false), nullptr);
    EXPECT_EQ(dict->addValue(t, 1, &v, 4, -1, false, false), nullptr);

    const SchemaImage& img = dict->image(SCHEMA_IMAGE_NEW);
    EXPECT_EQ(img.count, 3u);
    EXPECT_EQ(img.stored_count, 1u);
    std::vector<uint32_t> order;
    for (const SchemaValueEntry* e = img.first; e != nullptr; e = e->next) order.push_back(e->column->index);
    EXPECT_EQ(order, (std::vector<uint32_t>{9, 0, 4}));
    // Column c is bit c % 8 of byte c / 8: column 9 gives bit 1 of byte 1, or 0x02, and columns 0
    // and 4 give 0x01 + 0x10 = 0x11 in byte 0.
    EXPECT_EQ(img.present[1], 0x02);  // column 9
    EXPECT_EQ(img.present[0], 0x11);  // columns 0 and 4
    EXPECT_TRUE(img.at(0)->value.isNull());
    EXPECT_EQ(img.at(4)->stream_position, 4096);
    // The value passed in held "abc", but this column was added as one to be read from the stream,
    // so the entry carries the position 4096 and no bytes.
    EXPECT_EQ(img.at(4)->value.length, 0u);
    EXPECT_EQ(img.at(9)->stream_position, -1);
    EXPECT_EQ(img.at(9)->value.data, v.data);  // borrowed
    EXPECT_EQ(img.at(3), nullptr);
    EXPECT_EQ(dict->image(SCHEMA_IMAGE_KEY).count, 1u);
    EXPECT_EQ(dict->image(SCHEMA_IMAGE_OLD).count, 0u);

    // A column given again keeps its place.
    ASSERT_NE(dict->addValue(t, 0, &v, SCHEMA_IMAGE_NEW, -1, false, false), nullptr);
    EXPECT_EQ(img.count, 3u);
    EXPECT_EQ(img.first->next->column->index, 0u);
    EXPECT_FALSE(img.at(0)->value.isNull());

    SchemaProc* p = dict->addProc(3, text("o"), text("p"), 20, 0);
    // Odd arguments get a value and even ones a null pointer, which is stored as a null value and
    // still counts as an argument.
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(dict->addArgument(&p->params[i], i, i % 2 ? &v : nullptr), 1);
    EXPECT_EQ(dict->argumentCount(), 20u);
    EXPECT_TRUE(dict->arguments()[0].value.isNull());
    EXPECT_EQ(dict->arguments()[19].param, &p->params[19]);

    // Many ops after another do not grow the pool: the arrays are reused.
    dict->clearImages();
    // A warm-up round: it brings the old image's storage to its full 10 columns before the pool is
    // measured. Without it the first round of the loop could take pool room and upset the
    // comparison.
    for (uint32_t c = 0; c < 10; ++c) ASSERT_NE(dict->addValue(t, c, &v, SCHEMA_IMAGE_OLD, -1, false, false), nullptr);
    dict->clearImages();
    const size_t blocks = dict->pool().blockCount();
    const size_t room = dict->pool().roomLeft();
    for (int op = 0; op < 1000; ++op) {
        for (uint32_t c = 0; c < 10; ++c) ASSERT_NE(dict->addValue(t, c, &v, SCHEMA_IMAGE_OLD, -1, false, false), nullptr);
        ASSERT_EQ(dict->addArgument(&p->params[0], 0, &v), 1);
        // Resets the arguments as well as the images, which is why the argument count is 0 after
        // the loop.
        dict->clearImages();
    }
    EXPECT_EQ(dict->pool().blockCount(), blocks);
    EXPECT_EQ(dict->pool().roomLeft(), room);
    EXPECT_EQ(dict->image(SCHEMA_IMAGE_OLD).count, 0u);
    EXPECT_EQ(dict->image(SCHEMA_IMAGE_OLD).first, nullptr);
    EXPECT_EQ(dict->argumentCount(), 0u);

    // Removing the table the images point at clears them.
    ASSERT_NE(dict->addValue(t, 1, &v, SCHEMA_IMAGE_NEW, -1, false, false), nullptr);
    // The entries point at the table's columns, so the image has to be emptied with the table or
    // its list would lead into freed memory.
    dict->removeTable(t);
    EXPECT_EQ(dict->image(SCHEMA_IMAGE_NEW).first, nullptr);
}

// Each operation on a dictionary, with allocation 1, 2, 3, ... failing until
// it succeeds: a failed run returns null (0) and leaves the dictionary as it
// was (the leak checker sees anything half built that was not freed).
TEST(SchemaDictFailure, EveryAllocationFailingInTurn) {
    // Built once, outside the rounds, so that its own allocations are not counted among those of
    // addArticle, which copies it.
    ColumnSet* cols = ColumnSet::add(nullptr, 70);
    using Op = std::function<bool(SchemaDict*)>;
    const struct {
        const char* name;
        Op op;
    } ops[] = {
        {"create", [](SchemaDict*) {
             SchemaDict* d = SchemaDict::create(nullptr);
             SchemaDict::free(d);
             return d != nullptr;
         }},
        {"addTable", [](SchemaDict* d) {
             return d->addTable(50, text("table"), text("owner"), false, false, 4, 0, nullptr) != nullptr;
         }},
        {"setColumn", [](SchemaDict* d) {
             return d->setColumn(d->findTable(1), 1, text("c"), 1, false, false, false, false, nullptr) == 1;
         }},
        {"addArticle", [&](SchemaDict* d) {
             return d->addArticle(d->findTable(1), 1, text("where"), text("by"), cols) != nullptr;
         }},
        {"setArticleValues", [](SchemaDict* d) {
             // Works on the article that each round's setup attaches to table 1; setParam likewise
             // relies on procedure 2 from there.
             return SchemaDict::setArticleValues(d->findTable(1)->articles, 1, text("old"), text("new")) == 1;
         }},
        {"addProc", [](SchemaDict* d) { return d->addProc(60, text("o"), text("p"), 3, 0) != nullptr; }},
        {"setParam", [](SchemaDict* d) { return d->setParam(d->findProc(2), 0, text("a"), 1) == 1; }},
        {"addClass", [](SchemaDict* d) { return d->addClass(70, text("def"), 0) != nullptr; }},
        {"addValue", [](SchemaDict* d) {
             ColumnValue v = text("v");
             return d->addValue(d->findTable(1), 2, &v, SCHEMA_IMAGE_NEW, -1, false, false) != nullptr;
         }},
        {"addArgument", [](SchemaDict* d) {
             ColumnValue v = text("v");
             return d->addArgument(nullptr, 0, &v) == 1;
         }},
    };
    for (const auto& o : ops) {
        bool done = false;
        // The limit of 50 only keeps a broken operation from looping forever; running into it
        // leaves done false, which the check after the loop reports.
        for (int fail = 1; fail < 50 && !done; ++fail) {
            // Every round starts from a new dictionary, so a partly failed operation cannot
            // influence the next. The setup runs before the failure is armed and must succeed.
            SchemaDict* d = SchemaDict::create(nullptr);
            ASSERT_NE(d, nullptr);
            SchemaTable* t = d->addTable(1, text("t"), text("o"), false, false, 3, 0, nullptr);
            ASSERT_NE(d->addArticle(t, 1, null_value(), null_value(), nullptr), nullptr);
            ASSERT_NE(d->addProc(2, text("o"), text("p"), 1, 0), nullptr);
            {
                vostras_test::NthAllocation nth(fail);
                done = o.op(d);
                // The outcome has to match the failure in both directions: no failure without a
                // failed allocation, and no success when one did fail, since that would hide an
                // unchecked null.
                EXPECT_TRUE(done || nth.reached()) << o.name << " failed without a failing allocation";
                if (nth.reached()) {
                    EXPECT_FALSE(done) << o.name << " ignored failing allocation " << fail;
                }
                else EXPECT_TRUE(done) << o.name;
            }
            // A failed add left no record behind.
            if (!done) {
                // Ids 50, 60 and 70 are used by the add operations alone, so finding one of them
                // means a half-built record stayed linked.
                EXPECT_EQ(d->findTable(50), nullptr) << o.name;
                EXPECT_EQ(d->findProc(60), nullptr) << o.name;
                EXPECT_EQ(d->findClass(70), nullptr) << o.name;
            }
            SchemaDict::free(d);
        }
        EXPECT_TRUE(done) << o.name;
    }
    ColumnSet::free(cols);
}

}  // namespace
