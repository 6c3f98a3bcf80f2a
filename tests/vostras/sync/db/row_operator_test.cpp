// The row operators (row_operator.h) on real fenro9 servers: statement
// texts as the server received them, the input SQLDAs by shape and layout,
// cells bound into them, batches, long values through SQL variables, the
// first-failure rules, the referential-integrity resolver and no-apply.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vostras/logscan/log_dump.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "vostras/error_trap.h"
#include "vostras/grow_buffer.h"
#include "vostras/logscan/log_file_pages.h"
#include "vostras/logscan/log_format.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sync/row_operator.h"

// The weak declaration lets the program link without LeakSanitizer; the address is then null,
// which leaks_found tests before it calls.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace sync_db_test {
namespace {

// Without the sanitizer this answers false, so the leak expectations then pass without having
// looked. The recoverable check returns instead of ending the process, which lets a loop call it
// again and again.
bool leaks_found() { return __lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0; }

// Runs any callable under the error trap, which takes only a plain function and a void pointer.
// The lambda inside captures nothing, so it converts to that function, and the callable's address
// travels as the argument. The result is the trap's status: 0 when nothing was raised, otherwise
// the raised number, such as 4.
template <typename F>
int trapped(F&& fn) {
    return RunUnderErrorTrap([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &fn);
}

// A table descriptor over its own column vector.
struct Table {
    std::vector<SyncColumn> columns;
    SyncArticleTable t{};
    Table(const char* owner, const char* name, std::vector<SyncColumn> c) : columns(std::move(c)) {
        snprintf(t.owner, sizeof t.owner, "%s", owner);
        snprintf(t.name, sizeof t.name, "%s", name);
        // The descriptor points into this object's own vector. The vector must not grow
        // afterwards, and a copied Table would still point at the elements of its source.
        t.columns = columns.data();
        t.column_count = static_cast<uint32_t>(columns.size());
        t.column_capacity = t.column_count;
    }
};


// Keys that are not the first columns: v, id (key), n, k2 (key).
Table mixed() {
    // The operators build their statements from this description alone, while the server knows
    // only the DDL below. Names, order, types and key columns must agree in both, or the
    // statements do not fit the table.
    return Table("DBA", "t",
                 {column(1, "v", 8, 20, N), column(2, "id", 2, 0, K), column(3, "n", 3, 10, N, 2),
                  column(4, "k2", 1, 0, K)});
}
constexpr const char* kMixedDdl =
    "CREATE TABLE t (v VARCHAR(20), id INTEGER NOT NULL, n NUMERIC(10,2), k2 SMALLINT NOT NULL, "
    "PRIMARY KEY (id, k2))";

// Deleting an operator can still send statements, since it drops its SQL variables on the server.
// An Op must therefore go before the database connection it was created on.
struct OpDeleter {
    void operator()(RowOperator* op) const { delete op; }
};
using Op = std::unique_ptr<RowOperator, OpDeleter>;

// A bound cell points straight at the statement's input variable, so this writes the value that
// will be sent. The cell must belong to a four-byte integer column. Indicator 0 marks the value as
// present; without it a NULL left from an earlier row would stay in force.
void put_int(RowCell& c, int32_t v) {
    memcpy(c.value, &v, sizeof v);
    *c.indicator = 0;
}
// Writes two bytes only, the width of a SMALLINT variable; put_int would run over its end.
void put_small(RowCell& c, int16_t v) {
    memcpy(c.value, &v, sizeof v);
    *c.indicator = 0;
}
// A negative indicator means NULL, so the value bytes can stay as they are.
void put_null(RowCell& c) { *c.indicator = -1; }

// The row buffer alone: it grows (the current row back to 0), never
// shrinks, refuses grids past 32-bit counts and an allocation that fails.
TEST(RowBufferGrid, GrowsNeverShrinksAndRefusesWhatItCannotHold) {
    RowBuffer b{};
    // The arguments are columns, then rows: 3 columns by 2 rows give 6 cells.
    ASSERT_TRUE(b.init(3, 2));
    EXPECT_EQ(b.count, 6);
    EXPECT_EQ(b.capacity, 6);
    b.current_row = 1;
    // Marks cell 1 * 3 + 2 = 5. After the resize to 2 by 2 only 4 cells are in use, and finding
    // the mark still at index 5 shows that the old allocation was kept.
    b.row(1)[2].domain = 9;
    ASSERT_TRUE(b.resize(2, 2));
    EXPECT_EQ(b.capacity, 6);
    EXPECT_EQ(b.count, 4);
    EXPECT_EQ(b.columns, 2);
    EXPECT_EQ(b.current_row, 1);
    EXPECT_EQ(b.cells[5].domain, 9);
    // 20 cells exceed the capacity of 6, so new cells are needed. They come zeroed, seen in the
    // last one, 4 * 4 + 3 = 19, and the current row starts over.
    ASSERT_TRUE(b.resize(4, 5));
    EXPECT_EQ(b.capacity, 20);
    EXPECT_EQ(b.current_row, 0);
    EXPECT_EQ(b.row(4)[3].domain, 0);
    // The product is 2 to the 32nd, which would wrap to 0 in 32 bits and look like a grid that
    // fits. The refusal leaves the buffer as it was.
    EXPECT_FALSE(b.resize(65536, 65536));
    EXPECT_EQ(b.capacity, 20);
    b.release();
    EXPECT_EQ(b.cells, nullptr);
    EXPECT_EQ(b.count, 0);
    {
        // The first allocation inside this scope fails. The buffer must then be empty and not half
        // set up, so that the release below has nothing to free.
        vostras_test::NthAllocation failing(1);
        EXPECT_FALSE(b.init(2, 2));
    }
    EXPECT_EQ(b.cells, nullptr);
    EXPECT_EQ(b.capacity, 0);
    b.release();
}

class RowOperators : public SyncSqlTest {
protected:
    // Starts the server, runs the DDL and only then connects the client. A test that needs a bit
    // in db_->bits sets it after this call and before it creates an operator, because the
    // statement text is built at creation.
    SyncDatabase* made(const std::vector<std::string>& ddl) {
        start();
        for (const std::string& s : ddl) sql(s);
        return connected();
    }
    // A count read on the operator's own connection (its rows are not
    // committed).
    int32_t count(const std::string& query) {
        // Answers the value of a one-row, one-column query. A failure comes back as -1000 plus the
        // code, for instance -900 for code 100, so it cannot pass for a count and the code shows
        // in the test output. The query runs through db_->ca and replaces the code that was there.
        static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
        ToolStaticSqlda<1> out(kOut);
        int32_t v = -1;
        int16_t indicator = 0;
        out.bind(0, &v, &indicator);
        (void)ToolSqlSelectRow(&db_->ca, query.c_str(), nullptr, out.get());
        return db_->ca.code == 0 ? v : -1000 + db_->ca.code;
    }
    // The kinds of the row changes in the server's log, in order.
    std::vector<std::string> logged_changes() {
        static char name[1024];
        int16_t indicator = 0;
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, sizeof name}};
        ToolStaticSqlda<1> out(kOut);
        out.bind(0, name, &indicator);
        // The server is asked for its own log's name. If that fails, the marker returned matches
        // no expected list, so the comparison fails and shows why.
        if (ToolSqlSelectRow(&db_->ca, "SELECT db_property('LogName')", nullptr, out.get()) != 1) return {"(no log)"};
        std::vector<std::string> kinds;
        // The blank on each side of the kind makes it match as a whole word: without the trailing
        // one, a line with Update_All_Cols would count as Update too.
        for (const std::string& line : vostras_test::log_dump_lines(name))
            for (const char* kind : {"Insert", "Update", "Delete", "Update_All_Cols"})
                if (line.find(std::string(" ") + kind + " ") != std::string::npos) kinds.push_back(kind);
        return kinds;
    }
    // One row of the mixed table through an operator of shape 2.
    static void fill_mixed(RowBuffer* b, int32_t id, int16_t k2) {
        // The cells are in shape 2 order: id, k2, v, n. With a shape of keys alone there are two
        // cells, and the test on the column count keeps the helper from writing past them. It
        // fills the current row, so it has to run before applyRow moves on.
        RowCell* c = b->row(b->current_row);
        put_int(c[0], id);
        put_small(c[1], k2);
        if (b->columns > 2) {
            put_null(c[2]);
            put_null(c[3]);
        }
    }
};

TEST_F(RowOperators, StatementTextsPerClassReachTheServerAsBuilt) {
    made({kMixedDdl});
    Table t = mixed();
    // Set before the operators are created, since the insert takes its "on existing update" clause
    // from this bit when its text is built.
    db_->bits |= SYNC_DB_BIT_ON_EXISTING_UPDATE;
    // Starts at 7 so that the 0 expected below shows that creating the delete-all operator already
    // clears the caller's counter.
    uint32_t deleted = 7;
    Op insert(CreateSQLInsert(db_, &t.t, 0, 1));
    Op put(CreateSQLPut(db_, &t.t, 0, 1));
    Op update(CreateSQLNonPKeyUpdate(db_, &t.t, 0));
    Op del(CreateSQLDelete(db_, &t.t, 0, 1));
    Op all(CreateSQLDeleteAll(db_, &t.t, 0, &deleted));
    ASSERT_TRUE(insert && put && update && del && all) << reports().size();
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(sent("insert into \"DBA\".\"t\" (\"v\", \"id\", \"n\", \"k2\") on existing update  values(?,?,?,?)"), 1);
    // The put operator prepares a select over the whole table and not an insert.
    EXPECT_EQ(sent("select * from \"DBA\".\"t\""), 1);
    // The question marks stand in the order of the input variables: non-key columns first, then
    // the keys of the where clause.
    EXPECT_EQ(sent("update \"DBA\".\"t\" set \"v\" = ?, \"n\" = ? where \"id\" = ? and \"k2\" = ?"), 1);
    EXPECT_EQ(sent("delete \"DBA\".\"t\" where \"id\" = ? and \"k2\" = ?"), 1);
    EXPECT_EQ(sent("delete \"DBA\".\"t\""), 1);
    EXPECT_EQ(db_->first_error, 0);
}

// A published table of every domain the catalogue gives, its keys not its
// first columns, read as the client reads it: each class's text as the
// server received it, the insert's variables by class, and a row inserted,
// updated and deleted through the operators with the applier's shapes.
TEST_F(RowOperators, EveryDomainTableAppliesThroughEachClass) {
    made({"CREATE TABLE every (s SMALLINT, k INT NOT NULL, n NUMERIC(10,2), r REAL, d DOUBLE, dt DATE, c CHAR(4),"
          " v VARCHAR(10), lv LONG VARCHAR, b BINARY(4), lb LONG BINARY, ts TIMESTAMP, t TIME, ti TINYINT,"
          " bi BIGINT, ui UNSIGNED INT, us UNSIGNED SMALLINT, ub UNSIGNED BIGINT, bt BIT, dc DECIMAL(8,3),"
          " vb VARBINARY(8), u UNIQUEIDENTIFIER NOT NULL, PRIMARY KEY (k, u))"});
    replication_setup::ReplicationSetup setup_rows;
    // The publication, its article and the sync row let ReadSyncSites find the table. The
    // descriptor used below is therefore read from the catalogue and not written by hand, which is
    // what this test is after.
    setup_rows.publication(1, "p1").article(1, "every").sync_row(1, 1, "site1");
    setup(setup_rows);
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    ASSERT_EQ(db_->table_count, 1u);
    const SyncArticleTable* t = &db_->tables[0]->table;
    ASSERT_EQ(t->column_count, 22u);
    const std::string columns =
        "\"s\", \"k\", \"n\", \"r\", \"d\", \"dt\", \"c\", \"v\", \"lv\", \"b\", \"lb\", \"ts\", \"t\", \"ti\", "
        "\"bi\", \"ui\", \"us\", \"ub\", \"bt\", \"dc\", \"vb\", \"u\"";
    uint32_t deleted = 0;
    Op insert(CreateSQLInsert(db_, t, 0, 1));
    Op put(CreateSQLPut(db_, t, 0, 1));
    Op update(CreateSQLNonPKeyUpdate(db_, t, 0));
    Op del(CreateSQLDelete(db_, t, 0, 1));
    Op all(CreateSQLDeleteAll(db_, t, 0, &deleted));
    ASSERT_TRUE(insert && put && update && del && all) << db_->ca.code;
    // The DDL names no owner, so the owner is taken from the descriptor that was read.
    const std::string owner_table = "\"" + std::string(t->owner) + "\".\"every\"";
    EXPECT_EQ(sent("insert into " + owner_table + " (" + columns +
                   ") values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
              1);
    EXPECT_EQ(sent("select * from " + owner_table), 1);
    EXPECT_EQ(sent("update " + owner_table +
                   " set \"s\" = ?, \"n\" = ?, \"r\" = ?, \"d\" = ?, \"dt\" = ?, \"c\" = ?, \"v\" = ?, \"lv\" = ?, "
                   "\"b\" = ?, \"lb\" = ?, \"ts\" = ?, \"t\" = ?, \"ti\" = ?, \"bi\" = ?, \"ui\" = ?, \"us\" = ?, "
                   "\"ub\" = ?, \"bt\" = ?, \"dc\" = ?, \"vb\" = ? where \"k\" = ? and \"u\" = ?"),
              1);
    EXPECT_EQ(sent("delete " + owner_table + " where \"k\" = ? and \"u\" = ?"), 1);
    EXPECT_EQ(sent("delete " + owner_table), 1);
    // The insert's variables, in table order, by class.
    const SQLDA* d = static_cast<SQLRowOperator*>(insert.get())->inputSqlda();
    ASSERT_EQ(d->count, 22);
    // The nullable flag is part of the type number and is masked off, leaving the base type to
    // compare with that of the column's class.
    for (uint32_t i = 0; i < t->column_count; ++i)
        EXPECT_EQ(d->var[i].type & ~SQLDA_NULLABLE, RowSqldaType(RowColumnClass(t->columns[i].domain)))
            << t->columns[i].name;

    // Shape 2: the keys k and u, then the rest, all NULL but s.
    auto fill = [](RowBuffer* b, int16_t s) {
        // Writes one row in the order k, u, then the other twenty columns as the table has them,
        // so cell 2 is s.
        RowCell* c = b->row(b->current_row);
        put_int(c[0], 7);
        // A UUID cell is a varying value: its length word has to say 16, followed by the 16 bytes.
        auto* uuid = static_cast<sqlda_varying*>(c[1].value);
        uuid->length = 16;
        memset(uuid->bytes, 0x11, 16);
        *c[1].indicator = 0;
        // The order matters: the loop marks each non-key cell NULL, and put_small then turns s
        // back into a present value. The other way round s would be NULL.
        for (int i = 2; i < b->columns; ++i) put_null(c[i]);
        put_small(c[2], s);
    };
    insert->setRowShape(ROW_KEYS_THEN_REST);
    fill(insert->rowBuffer(), 4);
    EXPECT_EQ(insert->applyRow(), 1) << insert->lastSqlcode();
    EXPECT_EQ(count("select count(*) from every where k = 7 and s = 4 and lv is null and dc is null"), 1);
    update->setRowShape(ROW_KEYS_THEN_REST);
    fill(update->rowBuffer(), 5);
    EXPECT_EQ(update->applyRow(), 1) << update->lastSqlcode();
    EXPECT_EQ(count("select count(*) from every where k = 7 and s = 5"), 1);
    del->setRowShape(ROW_KEYS);
    RowBuffer* b = del->rowBuffer();
    ASSERT_EQ(b->columns, 2);
    put_int(b->row(0)[0], 7);
    // Copies the whole UUID key, a two-byte length word and 16 bytes, from the insert's buffer,
    // which still holds the row after it was applied.
    memcpy(b->row(0)[1].value, static_cast<const char*>(insert->rowBuffer()->row(0)[1].value), 18);
    *b->row(0)[1].indicator = 0;
    EXPECT_EQ(del->applyRow(), 1) << del->lastSqlcode();
    EXPECT_EQ(count("select count(*) from every"), 0);
    EXPECT_EQ(db_->first_error, 0);
    EXPECT_EQ(reports().size(), 0u);
}

// An array execution that the server answers without an error but with no
// row changed, and an update of a row that is not there, fail.
TEST_F(RowOperators, ExecutionsThatChangeNoRowFail) {
    // The script given to the server answers this insert with a bare ok and no changed row. Table
    // z is not created at all; only its descriptor exists.
    start("match insert into \"DBA\".\"z\" (\"id\") values(?)\nok\n");
    sql("CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, x INTEGER)");
    sql("INSERT INTO u VALUES (1, 5)");
    connected();
    Table z("DBA", "z", {column(1, "id", 2, 0, K)});
    Op insert(CreateSQLInsert(db_, &z.t, 0, 2));
    ASSERT_TRUE(insert);
    // With two rows per execution the first applyRow only stores its row and succeeds. The second
    // fills the batch and executes it, so the failure shows there, with the code still 0.
    RowBuffer* b = insert->rowBuffer();
    put_int(b->row(0)[0], 1);
    EXPECT_EQ(insert->applyRow(), 1);
    put_int(b->row(1)[0], 2);
    EXPECT_EQ(insert->applyRow(), 0);
    EXPECT_EQ(insert->lastSqlcode(), 0);
    // After the failed execution filling starts again at row 0. This row stays pending alone, and
    // flush, which has to execute it, reports the same failure.
    put_int(b->row(0)[0], 3);
    EXPECT_EQ(insert->applyRow(), 1);
    EXPECT_EQ(insert->flush(), 0);
    EXPECT_EQ(db_->first_error, 0);
    EXPECT_EQ(reports().size(), 0u);

    Table u("DBA", "u", {column(1, "id", 2, 0, K), column(2, "x", 2, 0, N)});
    Op update(CreateSQLNonPKeyUpdate(db_, &u.t, 0));
    ASSERT_TRUE(update);
    update->setRowShape(ROW_KEYS_THEN_REST);
    b = update->rowBuffer();
    put_int(b->row(0)[0], 1);
    put_int(b->row(0)[1], 6);
    EXPECT_EQ(update->applyRow(), 1);
    EXPECT_EQ(count("select x from u where id = 1"), 6);
    // No row has key 2. Code 100, row not found, makes this update fail, and unlike the insert
    // above it is recorded as the first failure and reported.
    put_int(b->row(0)[0], 2);
    EXPECT_EQ(update->applyRow(), 0);
    EXPECT_EQ(update->lastSqlcode(), 100);
    EXPECT_EQ(db_->first_error, 100);
    EXPECT_EQ(reports().size(), 1u);
}

// A delete that deletes its row and answers a warning has done its work:
// success, the warning reported, no first failure recorded.
TEST_F(RowOperators, ADeleteWithAWarningThatDeletedItsRowSucceeds) {
    // The scripted answer carries the warning 120 and still runs the DELETE with the bound key, so
    // the row is really gone. Positive codes other than 100 are warnings; errors are negative.
    start("match delete \"DBA\".\"w\" where \"id\" = ?\nerror=120,01W20,a warning on purpose\n"
          "rows=DELETE FROM w WHERE id = ?1\n");
    sql("CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY)");
    sql("INSERT INTO w VALUES (1)");
    connected();
    Table w("DBA", "w", {column(1, "id", 2, 0, K)});
    Op del(CreateSQLDelete(db_, &w.t, 0, 1));
    ASSERT_TRUE(del);
    put_int(del->rowBuffer()->row(0)[0], 1);
    EXPECT_EQ(del->applyRow(), 1);
    EXPECT_EQ(del->lastSqlcode(), 120);
    EXPECT_EQ(count("select count(*) from w"), 0);
    EXPECT_EQ(db_->first_error, 0);
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    // rfind from position 0 can only match at the start, so this checks the beginning of the
    // report.
    EXPECT_EQ(r[0].rfind("ID 8888: 120|", 0), 0u) << r[0];
}

// The descriptor holds names as they are, with a single quote mark in the table's name. The
// statement builder has to double that mark inside the quoted name, while blanks and a name of 128
// characters pass unchanged. Both operators are also run, which shows that the server resolves the
// names to the same table.
TEST_F(RowOperators, NamesWithQuotesBlanksAndFullLengthStayWhole) {
    const std::string long_name(128, 'c');
    made({"CREATE TABLE \"we\"\"ird t\" (\"a b\" INTEGER NOT NULL PRIMARY KEY, \"" + long_name + "\" INTEGER)"});
    Table t("DBA", "we\"ird t", {column(1, "a b", 2, 0, K), column(2, long_name.c_str(), 2, 0, N)});
    Op insert(CreateSQLInsert(db_, &t.t, 0, 1));
    Op del(CreateSQLDelete(db_, &t.t, 0, 0));
    ASSERT_TRUE(insert && del) << db_->ca.code;
    EXPECT_EQ(sent("insert into \"DBA\".\"we\"\"ird t\" (\"a b\", \"" + long_name + "\") values(?,?)"), 1);
    RowBuffer* b = insert->rowBuffer();
    put_int(b->row(0)[0], 5);
    put_int(b->row(0)[1], 6);
    EXPECT_EQ(insert->applyRow(), 1);
    EXPECT_EQ(count("select count(*) from \"we\"\"ird t\" where \"" + long_name + "\" = 6"), 1);
    b = del->rowBuffer();
    put_int(b->row(0)[0], 5);
    EXPECT_EQ(del->applyRow(), 1);
    EXPECT_EQ(count("select count(*) from \"we\"\"ird t\""), 0);
}

// Every domain's SQLDA type and length under layout 0, and which variables
// each layout has.
TEST_F(RowOperators, InputSqldaTypesAndLengthsFollowTheColumnClasses) {
    struct Case {
        uint16_t domain;
        int16_t type;
        int16_t length;
    };
    // Each case gives domain, type and length; zeros mean the domain has no input type. Decimals
    // pack two numbers into the length, precision in the low byte and scale in the high one: 10 +
    // 256 * 2 = 522. Text and plain binary take the column's width of 20, long values a fixed 128,
    // and a UUID 16 whatever the width says.
    const Case cases[] = {
        {0, 0, 0},     {1, 500, 2},   {2, 496, 4},    {3, 484, 10 + 256 * 2}, {4, 482, 4},  {5, 480, 8},
        {6, 390, 16},  {7, 448, 20},  {8, 448, 20},   {9, 448, 20},           {10, 600, 128}, {11, 524, 20},
        {12, 600, 128}, {13, 390, 16}, {14, 390, 16}, {15, 0, 0},             {16, 0, 0},   {17, 390, 16},
        {18, 0, 0},    {19, 604, 1},  {20, 608, 8},   {21, 612, 4},           {22, 616, 2}, {23, 620, 8},
        {24, 624, 1},  {25, 0, 0},    {26, 0, 0},     {27, 484, 10 + 256 * 2}, {28, 524, 20}, {29, 524, 16},
    };
    for (const Case& c : cases) {
        const SyncColumn col = column(1, "x", c.domain, c.domain == 3 || c.domain == 27 ? 10 : 20, 0, 2);
        const int32_t cls = RowColumnClass(c.domain);
        EXPECT_EQ(RowSqldaType(cls), c.type) << c.domain;
        EXPECT_EQ(RowSqldaLength(cls, col), c.length) << c.domain;
    }
    // One past the last domain of the table must fall back to class 0 and not read beyond it.
    EXPECT_EQ(RowColumnClass(30), 0);
    // A UUID is kept as a varying value: length word and 16 bytes.
    EXPECT_EQ(RowScratchSize(29, column(1, "u", 29, 16, 0)), 18u);

    made({kMixedDdl});
    Table t = mixed();
    // Three rows per execution repeat the four variables, which makes twelve in one SQLDA.
    Op insert(CreateSQLInsert(db_, &t.t, 0, 3));
    Op update(CreateSQLNonPKeyUpdate(db_, &t.t, 0));
    Op del(CreateSQLDelete(db_, &t.t, 0, 1));
    ASSERT_TRUE(insert && update && del);
    auto types = [](RowOperator* op) {
        SQLDA* d = static_cast<SQLRowOperator*>(op)->inputSqlda();
        std::vector<int> v;
        for (int i = 0; i < d->count; ++i) v.push_back(d->var[0 + i].type);
        return v;
    };
    // Layout 0, three rows: v id n k2 three times.
    EXPECT_EQ(types(insert.get()), (std::vector<int>{448, 496, 484, 500, 448, 496, 484, 500, 448, 496, 484, 500}));
    // Layout 4: non-keys, then keys.
    EXPECT_EQ(types(update.get()), (std::vector<int>{448, 484, 496, 500}));
    // Layout 1: keys.
    EXPECT_EQ(types(del.get()), (std::vector<int>{496, 500}));
}

// An operator of any layout over the mixed table, with a text the test
// gives: layouts no statement class uses get their SQLDA and binding too.
class LayoutProbe : public SQLDMLStatement {
public:
    // Only keeps the pointer to the text, so the text must outlive the operator; the tests pass
    // literals.
    LayoutProbe(SyncDatabase* owner, const SyncArticleTable* table, int32_t layout, const char* text)
        : SQLDMLStatement(owner, table, false), wanted_(layout), text_(text) {}
    // The layout is set here, while the statement is being prepared, so that the SQLDA made from
    // it describes the columns in the order the given text has its question marks.
    bool buildStatement(GrowBuffer* text) override {
        layout_ = wanted_;
        text->appendText(text_);
        return true;
    }

private:
    int32_t wanted_;
    const char* text_;
};

// Splits at blanks, so a column order can be written as one short string.
std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Every shape against every layout: the variables each layout describes,
// and each cell on its own column's variable or, without one, on the
// scratch value, which holds the largest such column.
TEST_F(RowOperators, EveryShapeBindsToEveryLayout) {
    made({kMixedDdl, "INSERT INTO t VALUES (NULL, 1, NULL, 2)"});
    Table t = mixed();
    // The mixed table's columns per shape or layout.
    const char* const kOrder[] = {"v id n k2", "id k2", "id k2 v n", "v n", "v n id k2"};
    // The index is the layout number and matches the list above. Each text must have its question
    // marks in exactly that column order, because the variables are bound by position.
    const char* const kText[] = {
        "insert into t (v, id, n, k2) values (?,?,?,?)",
        "delete t where id = ? and k2 = ?",
        "insert into t (id, k2, v, n) values (?,?,?,?)",
        "update t set v = ?, n = ?",
        "update t set v = ?, n = ? where id = ? and k2 = ?",
    };
    struct Var {
        int type;
        int length;
        // The bytes the value itself may take, which can differ from the SQLDA length: for n the
        // length 522 encodes precision and scale, while ten packed digits take 10 / 2 + 1 = 6
        // bytes.
        uint32_t scratch;
    };
    // fill_sqlda counts a varying text's length word and NUL in its length.
    const std::map<std::string, Var> kVar = {
        {"v", {448, 23, 23}}, {"id", {496, 4, 4}}, {"n", {484, 10 + 256 * 2, 6}}, {"k2", {500, 2, 2}}};
    const std::map<std::string, int> kDomain = {{"v", 8}, {"id", 2}, {"n", 3}, {"k2", 1}};
    for (int layout = 0; layout < 5; ++layout) {
        const std::vector<std::string> vars = words(kOrder[layout]);
        for (int shape = 0; shape < 5; ++shape) {
            SCOPED_TRACE("layout " + std::to_string(layout) + " shape " + std::to_string(shape));
            Op op(new LayoutProbe(db_, &t.t, layout, kText[layout]));
            ASSERT_EQ(op->prepare(), 1) << db_->ca.code;
            SQLDA* d = static_cast<SQLRowOperator*>(op.get())->inputSqlda();
            ASSERT_EQ(d->count, static_cast<int>(vars.size()));
            for (size_t i = 0; i < vars.size(); ++i) {
                EXPECT_EQ(d->var[i].type & ~SQLDA_NULLABLE, kVar.at(vars[i]).type) << vars[i];
                EXPECT_EQ(d->var[i].length, kVar.at(vars[i]).length) << vars[i];
            }
            // The shape has to be chosen before rowBuffer is called, since that call makes the
            // cells and binds them to the variables.
            op->setRowShape(shape);
            RowBuffer* b = op->rowBuffer();
            const std::vector<std::string> cells = words(kOrder[shape]);
            ASSERT_EQ(b->columns, static_cast<int32_t>(cells.size()));
            ASSERT_EQ(b->rows, 1);
            // Take layout 1 with shape 0: the variables are id and k2, the cells v, id, n, k2.
            // Cells v and n have no variable and share one scratch value, which must hold 23 bytes
            // for v. When each cell has a variable, scratch stays null.
            void* scratch = nullptr;
            uint32_t largest = 0;
            for (size_t c = 0; c < cells.size(); ++c) {
                const RowCell& cell = b->row(0)[c];
                EXPECT_EQ(cell.domain, kDomain.at(cells[c])) << cells[c];
                EXPECT_EQ((cell.flags & ROW_CELL_NULLABLE) != 0, cells[c] == "v" || cells[c] == "n") << cells[c];
                const auto at = std::find(vars.begin(), vars.end(), cells[c]);
                if (at != vars.end()) {
                    EXPECT_NE(cell.flags & ROW_CELL_BOUND, 0) << cells[c];
                    EXPECT_EQ(cell.value, d->var[at - vars.begin()].data) << cells[c];
                    EXPECT_EQ(cell.indicator, d->var[at - vars.begin()].indicator) << cells[c];
                    continue;
                }
                EXPECT_EQ(cell.flags & ROW_CELL_BOUND, 0) << cells[c];
                if (scratch == nullptr) scratch = cell.value;
                EXPECT_EQ(cell.value, scratch) << cells[c];
                // The indicator of an unused cell shares the scratch with the value, so writing
                // one may overwrite the other. That does no harm, as neither is sent.
                EXPECT_EQ(static_cast<void*>(cell.indicator), scratch) << cells[c];
                largest = std::max(largest, kVar.at(cells[c]).scratch);
            }
            // The mappers may write the largest unused column's whole value.
            if (scratch != nullptr) memset(scratch, 0x5A, std::max(largest, 2u));
        }
    }
    // Layouts 2 and 3 run with the values where they belong: an insert with
    // the keys first, an update of the non-key columns only.
    Op insert(new LayoutProbe(db_, &t.t, ROW_KEYS_THEN_REST, kText[ROW_KEYS_THEN_REST]));
    Op update(new LayoutProbe(db_, &t.t, ROW_NON_KEYS, kText[ROW_NON_KEYS]));
    ASSERT_EQ(insert->prepare(), 1);
    ASSERT_EQ(update->prepare(), 1);
    insert->setRowShape(ROW_KEYS_THEN_REST);
    fill_mixed(insert->rowBuffer(), 3, 4);
    EXPECT_EQ(insert->applyRow(), 1);
    update->setRowShape(ROW_NON_KEYS);
    RowBuffer* b = update->rowBuffer();
    // A varying text is sent by its length word, so no closing NUL is needed after the two bytes.
    auto* v = static_cast<sqlda_varying*>(b->row(0)[0].value);
    v->length = 2;
    memcpy(v->bytes, "ab", 2);
    *b->row(0)[0].indicator = 0;
    put_null(b->row(0)[1]);
    // The update has no where clause and changes both rows: the one from the DDL, with keys 1 and
    // 2, and the one just inserted, with keys 3 and 4.
    EXPECT_EQ(update->applyRow(), 1);
    EXPECT_EQ(count("select count(*) from t where v = 'ab' and n is null and ((id = 1 and k2 = 2) or "
                    "(id = 3 and k2 = 4))"),
              2);
}

// The shape orders the cells and the layout orders the variables, and the two differ here. A
// mapper can fill the keys first while the insert still gets its values in table order.
TEST_F(RowOperators, ShapeTwoPutsKeyCellsFirstEachOnItsOwnVariable) {
    made({kMixedDdl});
    Table t = mixed();
    Op insert(CreateSQLInsert(db_, &t.t, 0, 2));
    ASSERT_TRUE(insert);
    insert->setRowShape(ROW_KEYS_THEN_REST);
    RowBuffer* b = insert->rowBuffer();
    ASSERT_EQ(b->columns, 4);
    ASSERT_EQ(b->rows, 2);
    SQLDA* d = static_cast<SQLRowOperator*>(insert.get())->inputSqlda();
    // Cells id, k2, v, n; variables v, id, n, k2 per row.
    const int var_of_cell[] = {1, 3, 0, 2};
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 4; ++c) {
            const RowCell& cell = b->row(row)[c];
            // Each row has its own four variables: cell 2 of row 1, the column v, sits on variable
            // 4 + 0 = 4.
            EXPECT_EQ(cell.value, d->var[0 + row * 4 + var_of_cell[c]].data) << row << c;
            EXPECT_NE(cell.flags & ROW_CELL_BOUND, 0);
        }
    EXPECT_EQ(b->row(0)[0].domain, 2);
    EXPECT_EQ(b->row(0)[3].column_class, ROW_CLASS_DECIMAL);
    EXPECT_EQ(b->row(0)[3].precision, 10);
    EXPECT_EQ(b->row(0)[3].scale, 2);
    EXPECT_EQ(b->row(0)[0].flags & ROW_CELL_NULLABLE, 0);
    EXPECT_NE(b->row(0)[2].flags & ROW_CELL_NULLABLE, 0);
    // Two rows go in one execution.
    fill_mixed(b, 1, 1);
    // One of two rows is filled, so nothing has reached the server yet, and the count below is 0
    // until the second row completes the batch.
    EXPECT_EQ(insert->applyRow(), 1);
    EXPECT_EQ(count("select count(*) from t"), 0);
    fill_mixed(b, 2, 1);
    EXPECT_EQ(insert->applyRow(), 1);
    EXPECT_EQ(count("select count(*) from t where v is null and n is null"), 2);
}

TEST_F(RowOperators, ADeleteBindsCellsItDoesNotUseToAScratchBigEnoughForAUuid) {
    made({"CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, g BINARY(16), s SMALLINT)"});
    // Column g has the UUID domain, whose value takes 18 bytes against 2 for s. The delete has a
    // variable for id alone, so g and s share the scratch, and its size must follow g.
    Table t("DBA", "u", {column(1, "id", 2, 0, K), column(2, "g", 29, 16, N), column(3, "s", 1, 0, N)});
    sql("INSERT INTO u VALUES (3, NULL, NULL)");
    Op del(CreateSQLDelete(db_, &t.t, 0, 1));
    ASSERT_TRUE(del);
    del->setRowShape(ROW_KEYS_THEN_REST);
    RowBuffer* b = del->rowBuffer();
    ASSERT_EQ(b->columns, 3);
    const RowCell* c = b->row(0);
    EXPECT_NE(c[0].flags & ROW_CELL_BOUND, 0);
    EXPECT_EQ(c[1].flags & ROW_CELL_BOUND, 0);
    EXPECT_EQ(c[1].value, c[2].value);
    // The mapper writes a UUID's length word and 16 bytes: all 18 must fit.
    memset(b->row(0)[1].value, 0xAB, 18);
    put_int(b->row(0)[0], 3);
    EXPECT_EQ(del->applyRow(), 1);
    EXPECT_EQ(count("select count(*) from u"), 0);
}

TEST_F(RowOperators, BatchesExecuteFullBatchesAndFlushExactlyThePendingRows) {
    // 25 rows leave five pending at the flush, and 20 leave none, so the two rounds cover a part
    // batch and an empty one. Each round has a server of its own.
    for (const int rows : {25, 20}) {
        made({"CREATE TABLE b (id INTEGER NOT NULL PRIMARY KEY, x INTEGER)"});
        Table t("DBA", "b", {column(1, "id", 2, 0, K), column(2, "x", 2, 0, N)});
        // A row count of -1 asks for the default, which is 10 rows per execution as checked below.
        Op insert(CreateSQLInsert(db_, &t.t, 0, -1));
        ASSERT_TRUE(insert);
        EXPECT_EQ(static_cast<SQLWideDMLStatement*>(insert.get())->rowsPerExecution(), 10);
        RowBuffer* b = insert->rowBuffer();
        std::vector<int32_t> counts;
        for (int i = 0; i < rows; ++i) {
            put_int(b->row(b->current_row)[0], i);
            put_int(b->row(b->current_row)[1], i * 2);
            ASSERT_EQ(insert->applyRow(), 1) << i;
            // Read after 5, 10, 15, 20 and 25 rows: the table grows only when ten rows are full,
            // which gives 0, 10, 10, 20, 20.
            if (i % 5 == 4) counts.push_back(count("select count(*) from b"));
        }
        if (rows == 25) {
            EXPECT_EQ(counts, (std::vector<int32_t>{0, 10, 10, 20, 20}));
        }
        EXPECT_EQ(insert->flush(), 1);
        EXPECT_EQ(count("select count(*) from b"), rows);
        // The x values are twice 0 to rows - 1, and their sum is rows * (rows - 1), or 600 for 25
        // rows. A row sent twice or with another row's value would change it.
        EXPECT_EQ(count("select sum(x) from b"), rows * (rows - 1));
        // A flush keeps the pending count; a second one has nothing to do.
        EXPECT_EQ(static_cast<SQLWideDMLStatement*>(insert.get())->rowsPerExecution(), rows == 25 ? 5 : 10);
        EXPECT_EQ(insert->flush(), 1);
        EXPECT_EQ(count("select count(*) from b"), rows);
        // The operator goes first, because it still needs the connection, then the database, and
        // the server last. The pointer is cleared so that the destroyed database is not used
        // again.
        insert.reset();
        DestroySyncDatabase(db_, 1);
        db_ = nullptr;
        server_.reset();
    }
}

TEST_F(RowOperators, OnExistingUpdateChangesTheRowThatHasTheKey) {
    made({"CREATE TABLE o (id INTEGER NOT NULL PRIMARY KEY, x INTEGER)", "INSERT INTO o VALUES (1, 10)"});
    Table t("DBA", "o", {column(1, "id", 2, 0, K), column(2, "x", 2, 0, N)});
    db_->bits |= SYNC_DB_BIT_ON_EXISTING_UPDATE;
    Op insert(CreateSQLInsert(db_, &t.t, 0, 2));
    ASSERT_TRUE(insert);
    RowBuffer* b = insert->rowBuffer();
    // Both rows go in one batch: key 1 exists with x = 10 and becomes 21, key 2 is new with 22,
    // and 21 + 22 = 43.
    for (const int id : {1, 2}) {
        put_int(b->row(b->current_row)[0], id);
        put_int(b->row(b->current_row)[1], 20 + id);
        ASSERT_EQ(insert->applyRow(), 1);
    }
    EXPECT_EQ(count("select count(*) from o"), 2);
    EXPECT_EQ(count("select sum(x) from o"), 43);
    // The log shows the existing row updated in place, the new one inserted.
    ASSERT_EQ(ToolSqlCommit(&db_->ca), 1);
    EXPECT_EQ(logged_changes(), (std::vector<std::string>{"Insert", "Update", "Insert"}));
}

// Three things are kept apart here: what applyRow answers, what is reported, and the first failing
// code, which later failures do not replace.
TEST_F(RowOperators, FailuresKeepTheFirstCodeAndMissingRowsFollowTheBit) {
    made({"CREATE TABLE d (id INTEGER NOT NULL PRIMARY KEY)"});
    Table t("DBA", "d", {column(1, "id", 2, 0, K)});
    sql("INSERT INTO d VALUES (1)");
    uint32_t deleted = 9;
    // The last argument decides about a missing row: with 0 the delete fails, with 1 it succeeds.
    Op strict(CreateSQLDelete(db_, &t.t, 0, 0));
    Op lenient(CreateSQLDelete(db_, &t.t, 0, 1));
    Op update_missing(CreateSQLNonPKeyUpdate(db_, &t.t, 0));  // no non-key column: no statement
    ASSERT_TRUE(strict && lenient && update_missing);
    EXPECT_FALSE(static_cast<SQLRowOperator*>(update_missing.get())->prepared());
    EXPECT_EQ(update_missing->applyRow(), 0);
    // Key 42 does not exist. The lenient delete answers success and reports nothing, yet code 100
    // is still recorded as the first failure.
    put_int(lenient->rowBuffer()->row(0)[0], 42);
    EXPECT_EQ(lenient->applyRow(), 1);
    EXPECT_EQ(db_->first_error, 100);
    EXPECT_EQ(reports().size(), 0u);
    put_int(strict->rowBuffer()->row(0)[0], 42);
    EXPECT_EQ(strict->applyRow(), 0);
    EXPECT_EQ(reports().size(), 1u);
    // A duplicate key in an insert batch fails and is reported, but the
    // first failure stays.
    Op insert(CreateSQLInsert(db_, &t.t, 0, 1));
    ASSERT_TRUE(insert);
    put_int(insert->rowBuffer()->row(0)[0], 1);
    EXPECT_EQ(insert->applyRow(), 0);
    EXPECT_LT(insert->lastSqlcode(), 0);
    EXPECT_EQ(insert->lastErrorIsMinus828(), 0);
    char text[256] = "";
    EXPECT_NE(std::string(insert->lastErrorText(text, sizeof text)), "");
    // reports() gives only what has come since it was last called, so this one report is the
    // insert's own.
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(db_->first_error, 100);
    put_int(strict->rowBuffer()->row(0)[0], 1);
    EXPECT_EQ(strict->applyRow(), 1);
    // The strict delete above removed key 1, and this insert adds key 7, so one row is left for
    // the delete-all to count. It also shows that an operator goes on working after a failure.
    put_int(insert->rowBuffer()->row(0)[0], 7);
    EXPECT_EQ(insert->applyRow(), 1);
    // Delete-all: rows counted, then an empty table gives 0.
    Op all(CreateSQLDeleteAll(db_, &t.t, 0, &deleted));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->applyRow(), 1);
    EXPECT_EQ(deleted, 1u);
    // The counter is written anew on each run: it must fall from 1 to 0 and not keep the earlier
    // count.
    EXPECT_EQ(all->applyRow(), 1);
    EXPECT_EQ(deleted, 0u);
}

TEST_F(RowOperators, DeleteAllOfAnEmptyTableLeaves100AsTheFirstFailure) {
    made({"CREATE TABLE e (id INTEGER NOT NULL PRIMARY KEY)"});
    Table t("DBA", "e", {column(1, "id", 2, 0, K)});
    uint32_t deleted = 9;
    Op all(CreateSQLDeleteAll(db_, &t.t, 0, &deleted));
    ASSERT_TRUE(all);
    // Having no row to delete counts as success, but the code 100 stays in first_error. A value
    // there alone therefore does not mean that a row operation failed.
    EXPECT_EQ(all->applyRow(), 1);
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(db_->first_error, 100);
    EXPECT_EQ(reports().size(), 0u);
}

// Long values do not travel in the SQLDA itself. Each long cell names an SQL variable on the
// server, which is set separately and then passed by name.
TEST_F(RowOperators, TwoLongColumnsAtTenRowsMakeTwentyVariablesDroppedAtTheEnd) {
    made({"CREATE TABLE l (id INTEGER NOT NULL PRIMARY KEY, a LONG BINARY, b LONG VARCHAR)"});
    Table t("DBA", "l", {column(1, "id", 2, 0, K), column(2, "a", 12, 0, N), column(3, "b", 10, 0, N)});
    Op insert(CreateSQLInsert(db_, &t.t, 0, 10));
    Op other(CreateSQLInsert(db_, &t.t, 0, 1));
    ASSERT_TRUE(insert && other);
    // The variables are named and created when the buffer is first asked for, not when the
    // operator is created. That is why the other operator's buffer is fetched too, although its
    // rows are not used yet.
    RowBuffer* b = insert->rowBuffer();
    (void)other->rowBuffer();
    std::vector<std::string> names;
    // The value of a long cell is the variable's name as text. Names are collected row by row, so
    // column a of a row is at row * 2 and column b at row * 2 + 1.
    for (int row = 0; row < 10; ++row)
        for (int c = 1; c <= 2; ++c) names.push_back(static_cast<const char*>(b->row(row)[c].value));
    ASSERT_EQ(names.size(), 20u);
    // The first name ends in 0, and cutting that one digit leaves the common stem of 19
    // characters. The numbers 0 to 19 are appended to it, so the later names are one character
    // longer.
    const std::string stem = names[0].substr(0, names[0].size() - 1);
    EXPECT_EQ(stem.size(), 3u + 16u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], stem + std::to_string(i));
        EXPECT_EQ(sent("create variable " + names[i] + " long binary"), 1) << names[i];
    }
    // The other operator's names differ in the middle.
    const std::string mine = static_cast<const char*>(other->rowBuffer()->row(0)[1].value);
    EXPECT_NE(mine.substr(0, stem.size()), stem);
    // Prepared again, it drops the variables of its old SQLDA and names
    // new ones when bound again.
    ASSERT_EQ(other->prepare(), 1);
    EXPECT_EQ(sent("drop variable " + mine), 1);
    EXPECT_NE(std::string(static_cast<const char*>(other->rowBuffer()->row(0)[1].value)), mine);
    // The values go through the variables.
    for (int row = 0; row < 10; ++row) {
        put_int(b->row(row)[0], row);
        // 0x0102 is two bytes long, which is what the length check after the batch looks for.
        const std::string set = "set " + names[row * 2] + " = 0x0102";
        ASSERT_EQ(ToolSqlExecuteImmediate(&db_->ca, set.c_str()), 1) << db_->ca.code;
    }
    // The cells were all filled beforehand, so applyRow only counts the rows here, and the tenth
    // call executes the batch.
    for (int row = 0; row < 10; ++row) ASSERT_EQ(insert->applyRow(), 1);
    EXPECT_EQ(count("select count(*) from l where length(a) = 2"), 10);
    // The server saw each row's key and the two variables by name (126, the
    // wire's variable reference).
    int rows_seen = 0;
    for (const std::string& l : server_->process().log_lines()) {
        const size_t at = l.find("execute row=");
        // The first ten characters of the name pick out this operator's executions from others in
        // the server's log.
        if (at == std::string::npos || l.find(names[0].substr(0, 10)) == std::string::npos) continue;
        // The number starts 12 characters on, past "execute row=", and the log counts rows from 1.
        const int row = atoi(l.c_str() + at + 12) - 1;
        ASSERT_GE(row, 0);
        ASSERT_LT(row, 10);
        // The logged length includes the closing NUL: names[0] has 20 characters and is logged as
        // 21.
        EXPECT_NE(l.find(" 126/" + std::to_string(names[row * 2].size() + 1) + "=@" + names[row * 2]),
                  std::string::npos)
            << l;
        EXPECT_NE(l.find("=@" + names[row * 2 + 1]), std::string::npos) << l;
        ++rows_seen;
    }
    EXPECT_EQ(rows_seen, 10);
    // Deleting the operator must drop each of its twenty variables exactly once; they would
    // otherwise stay on the connection.
    insert.reset();
    for (const std::string& n : names) EXPECT_EQ(sent("drop variable " + n), 1) << n;
    EXPECT_EQ(db_->first_error, 0);
}

TEST_F(RowOperators, TheResolverDeletesOrphansOfATwoColumnKey) {
    // Child 1 refers to the parent (1, 1) and stays. Children 2 with (1, 2) and 4 with (2, 1) are
    // orphans, since both columns must match in the same parent row. Child 3 has a NULL in its
    // key, refers to nothing and stays, so two rows go.
    made({"CREATE TABLE p (a INTEGER NOT NULL, b INTEGER NOT NULL, PRIMARY KEY (a, b))",
          "CREATE TABLE c (id INTEGER NOT NULL PRIMARY KEY, fa INTEGER, fb INTEGER)",
          "INSERT INTO p VALUES (1, 1)", "INSERT INTO c VALUES (1, 1, 1)", "INSERT INTO c VALUES (2, 1, 2)",
          "INSERT INTO c VALUES (3, NULL, 2)", "INSERT INTO c VALUES (4, 2, 1)"});
    Table child("DBA", "c", {column(11, "id", 2, 0, K), column(12, "fa", 2, 0, N), column(13, "fb", 2, 0, N)});
    child.t.table_id = 20;
    SyncDbTable parent{};
    Table pt("DBA", "p", {column(21, "a", 2, 0, K), column(22, "b", 2, 0, K)});
    pt.t.table_id = 10;
    parent.table = pt.t;
    // The list and the parent entry live on this test's stack and stand in the database only for
    // the calls below. The old list must be put back before the fixture destroys the database. The
    // checks in between are EXPECTs, which carry on after a failure, so the restoring lines are
    // reached.
    SyncDbTable* list[] = {&parent};
    SyncDbTable** kept = db_->tables;
    db_->tables = list;
    db_->table_count = 1;
    // Each pair is the parent's column id, then the child's: 21 is a and goes with 12, fa; 22 is b
    // and goes with 13, fb.
    SyncForeignKeyPair pairs[] = {{21, 12}, {22, 13}};
    SyncForeignKey key{};
    key.primary_table_id = 10;
    key.pairs = pairs;
    key.pair_count = 2;
    verbose_ = SYNC_VERBOSE_MIN;
    // The count is shown with the client's current SQLCA the resolver's.
    static SQLCA* current_at_message;
    // The callback captures nothing, which is why the pointer it notes down is a static variable.
    // It records which SQLCA is current while a message is shown and passes the text on.
    db_->message_callback = [](const char* text) {
        current_at_message = sqlcaptr;
        return record_message(text);
    };
    SQLCA* const current = sqlcaptr;
    EXPECT_EQ(ResolveForeignKey(db_, &child.t, &key), 1);
    EXPECT_EQ(current_at_message, &db_->ca);
    // The resolver makes its own SQLCA current for its work and must put the caller's back before
    // it returns.
    EXPECT_EQ(sqlcaptr, current);
    const std::string text =
        "delete from \"DBA\".\"c\" from \"DBA\".\"c\" ft where not exists ( select 1 from \"DBA\".\"p\" pt where "
        " ( ft.\"fa\" = pt.\"a\" )  and  ( ft.\"fb\" = pt.\"b\" )  )  and  (  ft.\"fa\" is not null  and  ft.\"fb\" "
        "is not null  ) ";
    EXPECT_EQ(sent(text), 1);
    EXPECT_EQ(count("select count(*) from c"), 2);
    EXPECT_EQ(count("select count(*) from c where id in (1, 3)"), 2);
    EXPECT_EQ(messages(), (std::vector<std::string>{text, id_text(10296, {"2"})}));
    // Nothing left: still a success, 0 shown.
    messages().clear();
    EXPECT_EQ(ResolveForeignKey(db_, &child.t, &key), 1);
    EXPECT_EQ(messages().back(), id_text(10296, {"0"}));
    // A referenced table that is not synchronised: no statement, no success.
    key.primary_table_id = 11;
    // The foreign key now names table 11, but the list holds only table 10, so there is no parent
    // name to build the statement with.
    EXPECT_EQ(ResolveForeignKey(db_, &child.t, &key), 0);
    db_->tables = kept;
    db_->table_count = 0;
}

// The third argument of 1 turns on no-apply for each operator. Every row below would change the
// table if it were executed, so the unchanged row at the end proves that none was.
TEST_F(RowOperators, NoApplyPreparesAndMakesVariablesButExecutesNothing) {
    made({"CREATE TABLE n (id INTEGER NOT NULL PRIMARY KEY, a LONG BINARY)", "INSERT INTO n VALUES (1, 0x01)"});
    Table t("DBA", "n", {column(1, "id", 2, 0, K), column(2, "a", 12, 0, N)});
    uint32_t deleted = 5;
    Op insert(CreateSQLInsert(db_, &t.t, 1, 1));
    Op put(CreateSQLPut(db_, &t.t, 1, 1));
    Op update(CreateSQLNonPKeyUpdate(db_, &t.t, 1));
    Op del(CreateSQLDelete(db_, &t.t, 1, 0));
    Op all(CreateSQLDeleteAll(db_, &t.t, 1, &deleted));
    ASSERT_TRUE(insert && put && update && del && all);
    for (RowOperator* op : {put.get(), update.get()}) {
        EXPECT_TRUE(static_cast<SQLRowOperator*>(op)->prepared());
        op->setRowShape(ROW_KEYS_THEN_REST);
        RowBuffer* b = op->rowBuffer();
        // The put gets the new key 3 and the update the existing key 1, each with a NULL for a. An
        // executed put would add a row, and an executed update would clear the value checked at
        // the end.
        put_int(b->row(0)[0], op == put.get() ? 3 : 1);
        *b->row(0)[1].indicator = -1;
        EXPECT_EQ(op->applyRow(), 1);
        EXPECT_EQ(op->flush(), 1);
    }
    RowBuffer* b = insert->rowBuffer();
    EXPECT_EQ(sent("create variable " + std::string(static_cast<const char*>(b->row(0)[1].value)) + " long binary"),
              1);
    put_int(b->row(0)[0], 2);
    EXPECT_EQ(insert->applyRow(), 1);
    put_int(del->rowBuffer()->row(0)[0], 1);
    EXPECT_EQ(del->applyRow(), 1);
    EXPECT_EQ(all->applyRow(), 1);
    // Starts at 5 and must read 0, since delete-all has deleted nothing.
    EXPECT_EQ(deleted, 0u);
    EXPECT_EQ(count("select count(*) from n where id = 1 and a is not null"), 1);
    EXPECT_EQ(count("select count(*) from n"), 1);
}

TEST_F(RowOperators, AnSqldaBeyondItsLimitRaisesFourAndLeaksNothing) {
    made({"CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, x INTEGER, y INTEGER)"});
    Table t("DBA", "w", {column(1, "id", 2, 0, K), column(2, "x", 2, 0, N), column(3, "y", 2, 0, N)});
    // The trap passes on a single pointer, so the arguments and the place for the result travel
    // together.
    struct Call {
        SyncDatabase* db;
        SyncArticleTable* t;
        int32_t rows;
        RowOperator* op;
    } call{db_, &t.t, 32767 / 3 + 1, nullptr};
    const int status = RunUnderErrorTrap(
        [](void* a) {
            Call* c = static_cast<Call*>(a);
            c->op = CreateSQLInsert(c->db, c->t, 0, c->rows);
        },
        &call);
    // 32767 / 3 + 1 = 10923 rows of three columns need 32769 variables, over the limit of 32767.
    // The error leaves CreateSQLInsert before the assignment, so the pointer stays null.
    EXPECT_EQ(status, 4);
    EXPECT_EQ(call.op, nullptr);
    // 10922 rows need 32766 variables, the most whole rows that fit.
    call.rows = 32767 / 3;
    EXPECT_EQ(RunUnderErrorTrap(
                  [](void* a) {
                      Call* c = static_cast<Call*>(a);
                      c->op = CreateSQLInsert(c->db, c->t, 0, c->rows);
                  },
                  &call),
              0);
    EXPECT_NE(call.op, nullptr);
    // No Op holds this operator, so it is deleted by hand.
    delete call.op;
}

// Binding with its n-th allocation failing, for every n until it succeeds:
// an insert batch with a long column (row buffer, SQL variables) and a
// delete whose row buffer holds columns it has no variable for (scratch).
// Each failure ends at the trap with 4; the operator then goes without a
// leak, and every SQL variable it named is dropped on the server.
TEST_F(RowOperators, EveryAllocationOfBindingFailsInTurn) {
    made({"CREATE TABLE l (id INTEGER NOT NULL PRIMARY KEY, a LONG BINARY, s SMALLINT)"});
    Table t("DBA", "l", {column(1, "id", 2, 0, K), column(2, "a", 12, 0, N), column(3, "s", 1, 0, N)});
    for (const bool insert : {true, false}) {
        SCOPED_TRACE(insert ? "insert" : "delete");
        bool succeeded = false;
        int failures = 0;
        // The loop ends at the first n that binding no longer reaches, which means every earlier
        // allocation has failed once. The bound of 200 only keeps a faulty run from going on
        // without end.
        for (int n = 1; n < 200 && !succeeded; ++n) {
            SCOPED_TRACE(n);
            // Created before the failure is armed, so that only the allocations of binding are
            // counted.
            Op op(insert ? CreateSQLInsert(db_, &t.t, 0, 3) : CreateSQLDelete(db_, &t.t, 0, 1));
            ASSERT_TRUE(op);
            op->setRowShape(ROW_KEYS_THEN_REST);
            int status = 0;
            {
                vostras_test::NthAllocation failing(n);
                status = trapped([&] { (void)op->rowBuffer(); });
                // False when binding made fewer than n allocations, so nothing failed and the
                // status must be 0.
                succeeded = !failing.reached();
            }
            EXPECT_EQ(status, succeeded ? 0 : 4);
            failures += succeeded ? 0 : 1;
            // A half-bound operator is deleted before the leak check, so whatever it still owned
            // must have been released by its destructor or at the failure.
            op.reset();
            EXPECT_FALSE(leaks_found());
        }
        EXPECT_TRUE(succeeded);
        // Without one failure the loop would have proved nothing.
        EXPECT_GT(failures, 0);
    }
    // Multisets compare how often each name occurs, so a variable dropped twice or not at all
    // makes them differ. The log writes blanks as %20: a created name ends at the next %20, before
    // its type, and a dropped one at the end of the line.
    std::multiset<std::string> made_names, dropped;
    const std::string create = "statement text=create%20variable%20", drop = "statement text=drop%20variable%20";
    for (const std::string& l : server_->process().log_lines()) {
        if (size_t at = l.find(create); at != std::string::npos)
            made_names.insert(l.substr(at + create.size(), l.find("%20", at + create.size()) - at - create.size()));
        if (size_t at = l.find(drop); at != std::string::npos) dropped.insert(l.substr(at + drop.size()));
    }
    EXPECT_FALSE(made_names.empty());
    EXPECT_EQ(made_names, dropped);
    EXPECT_EQ(db_->first_error, 0);
}

TEST_F(RowOperators, PutAndScriptExecutorWorkThoughNothingCallsThem) {
    made({"CREATE TABLE q (id INTEGER NOT NULL PRIMARY KEY, x INTEGER)"});
    Table t("DBA", "q", {column(1, "id", 2, 0, K), column(2, "x", 2, 0, N)});
    // At two rows per execution the first two of the three rows are sent together. The third waits
    // for the flush, hence 2 and then 3.
    Op put(CreateSQLPut(db_, &t.t, 0, 2));
    ASSERT_TRUE(put);
    RowBuffer* b = put->rowBuffer();
    for (int i = 0; i < 3; ++i) {
        put_int(b->row(b->current_row)[0], i);
        put_int(b->row(b->current_row)[1], 7);
        EXPECT_EQ(put->applyRow(), 1) << i;
    }
    EXPECT_EQ(count("select count(*) from q"), 2);
    EXPECT_EQ(put->flush(), 1);
    EXPECT_EQ(count("select count(*) from q where x = 7"), 3);

    // The script is the value of the executor's SQL variable, set as the
    // long-value mapper sets it; the compound statement runs it.
    Op script(CreateScriptExecutor(db_));
    ASSERT_TRUE(script) << db_->ca.code;
    RowBuffer* s = script->rowBuffer();
    // The executor has two cells, and the second holds the name of the variable with the script,
    // as long columns do in a table's operator.
    ASSERT_EQ(s->columns, 2);
    EXPECT_EQ(s->cells[0].column_class, 2);
    EXPECT_EQ(s->cells[1].column_class, ROW_CLASS_LONG);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s->cells[i].flags, ROW_CELL_BOUND);
    const std::string name = static_cast<const char*>(s->cells[1].value);
    EXPECT_EQ(sent("create variable " + name + " long binary"), 1);
    EXPECT_EQ(sent("begin execute immediate " + name + " end;"), 1);
    // Replaces the script for the next applyRow. The text goes between single quotes without any
    // doubling, so it must not contain one. A failed ASSERT leaves only this lambda, and the test
    // goes on.
    auto set_script = [&](const std::string& text) {
        ASSERT_EQ(ToolSqlExecuteImmediate(&db_->ca, ("set " + name + " = '" + text + "'").c_str()), 1)
            << db_->ca.code;
    };
    set_script("insert into q values (9, 1); update q set x = 8 where id = 9");
    // Both statements of the script run in one execution: the row goes in with x = 1 and is then
    // changed to 8.
    EXPECT_EQ(script->applyRow(), 1) << script->lastSqlcode();
    EXPECT_EQ(count("select count(*) from q where id = 9 and x = 8"), 1);
    EXPECT_EQ(db_->first_error, 0);
    EXPECT_EQ(reports().size(), 0u);

    // A script that fails: reported, its code the first failure, which a
    // later failure does not replace.
    set_script("insert into q values (10, 1); insert into nowhere values (1)");
    EXPECT_EQ(script->applyRow(), 0);
    const int32_t code = script->lastSqlcode();
    EXPECT_LT(code, 0);
    EXPECT_EQ(db_->first_error, code);
    EXPECT_EQ(reports().size(), 1u);
    // Key 9 is already in the table, so this fails with another code than the missing table did,
    // which makes it visible that first_error keeps the earlier one.
    set_script("insert into q values (9, 1)");
    EXPECT_EQ(script->applyRow(), 0);
    EXPECT_NE(script->lastSqlcode(), code);
    EXPECT_EQ(db_->first_error, code);
    // Its variable goes with it.
    script.reset();
    EXPECT_EQ(sent("drop variable " + name), 1);
}

TEST_F(RowOperators, AScriptExecutorThatCannotPrepareIsNone) {
    // The star in the pattern stands for the rest of the variable's name, which is not known in
    // advance. The scripted error makes preparing the compound statement fail.
    start("match begin execute immediate __V* end;\nerror=-131,42W04,Syntax error\n");
    connected();
    // The failure comes back as a null pointer, with its code kept as the first failure and one
    // report made.
    EXPECT_EQ(CreateScriptExecutor(db_), nullptr);
    EXPECT_EQ(db_->first_error, -131);
    EXPECT_EQ(reports().size(), 1u);
    // The variable is created before the statement that names it is prepared. When that fails
    // there is no operator left to hand out, so creation itself must see to the drop; one create
    // and one drop show that it does.
    int made = 0, dropped = 0;
    for (const std::string& l : server_->process().log_lines()) {
        made += l.find("statement text=create%20variable%20__V") != std::string::npos ? 1 : 0;
        dropped += l.find("statement text=drop%20variable%20__V") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(dropped, 1);
}

}  // namespace
}  // namespace sync_db_test
