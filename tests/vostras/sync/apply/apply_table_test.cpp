// The per-table download applier (sync_apply_table.h) on real fenro9
// servers, with table sections that real syncserv processes send from
// their scripts: the records of every kind and their counts, the table
// hooks, the download SQL-error hook with and without continue, a failing
// row inside a batch, a server error and an unknown tag in mid-table, a
// value wider than its column, cancelling at a progress check, and a
// section cut after every byte.
#include <string>
#include <vector>

#include "tests/vostras/sync/apply/apply_rig.h"

namespace apply_table_test {
namespace {

using apply_rig::ApplyTest;
using apply_rig::Applied;
using apply_rig::column;
using apply_rig::hook;
using apply_rig::K;
using apply_rig::N;
using apply_rig::quiet;
using apply_rig::Table;
using Rows = std::vector<std::string>;
using vostras_test::id_text;

class ApplyTable : public ApplyTest {};

constexpr const char* kTableDdl = "create table t( id integer not null primary key, x integer )";
Table* t_table() { return new Table(10, "t", {column(1, "id", 2, 0, K), column(2, "x", 2, 0, N)}); }

Rows end_hooks(const std::string& table, uint32_t upserts, uint32_t deletes) {
    return {"download_table_begin|table name|" + table, "download_table_end|delete count|" + std::to_string(deletes),
            "download_table_end|table name|" + table, "download_table_end|upsert count|" + std::to_string(upserts)};
}

TEST_F(ApplyTable, ASectionOfOnlyItsEndCallsBothTableHooksWithZeroCounts) {
    std::unique_ptr<Table> t(t_table());
    prepare({kTableDdl, hook("download_table_begin"), hook("download_table_end")}, {t.get()});
    const Applied a = apply(*t, served("table t 2 / 2?\nend\n", t->bits()));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.upserts, 0u);
    EXPECT_EQ(a.deletes, 0u);
    EXPECT_EQ(a.server_error, 0);
    EXPECT_EQ(logged(), end_hooks("t", 0, 0));
    EXPECT_EQ(progress(), Rows{id_text(9334, {"t", "0"})});
    EXPECT_EQ(reports(), Rows{});
}

// Upserts that insert and update, a delete, a delete of a row that is not
// there (counted apart, reported at the end), and in a second table a
// delete-all that adds its rows to the deletes but not to the rows handled.
TEST_F(ApplyTable, RecordsOfEveryKindAreAppliedAndCounted) {
    std::unique_ptr<Table> t(t_table());
    std::unique_ptr<Table> u(new Table(11, "u", {column(1, "id", 2, 0, K), column(2, "x", 2, 0, N)}));
    prepare({kTableDdl, "create table u( id integer not null primary key, x integer )",
             "insert into t values (100, 1)", "insert into t values (101, 1)", "insert into u values (1, 1)",
             "insert into u values (2, 2)", "insert into u values (3, 3)", hook("download_table_end")},
            {t.get(), u.get()});
    verbose_word_ = SYNC_VERBOSE_WORD_MIN | SYNC_VERBOSE_WORD_ROW_COUNTS;
    Applied a = apply(*t, served("table t 2 / 2?\nupsert 1 | 10\nupsert 2 | NULL\nupsert 100 | 7\n"
                                 "delete 101\ndelete 555\nend\n",
                                 t->bits()));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.upserts, 3u);
    EXPECT_EQ(a.deletes, 1u);
    EXPECT_EQ(texts("select id || ':' || coalesce(x, -1) from t order by id"), (Rows{"1:10", "2:-1", "100:7"}));
    EXPECT_EQ(progress(), Rows{id_text(9334, {"t", "5"})});
    EXPECT_EQ(sync_db_test::messages(),
              (Rows{id_text(8909, {"3", "t"}), id_text(8910, {"1", "t"}), id_text(10241, {"1", "t"})}));
    EXPECT_EQ(logged(), (Rows{"download_table_end|delete count|1", "download_table_end|table name|t",
                              "download_table_end|upsert count|3"}));
    sync_db_test::messages().clear();
    progress().clear();
    a = apply(*u, served("table u 2 / 2?\ndelete-all\nupsert 9 | 9\nend\n", u->bits()));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.upserts, 1u);
    EXPECT_EQ(a.deletes, 3u);
    EXPECT_EQ(texts("select id from u"), Rows{"9"});
    // The delete-all's check ran at 0 rows handled; the end shows 1.
    EXPECT_EQ(progress(), (Rows{id_text(9334, {"u", "0"}), id_text(9334, {"u", "1"})}));
    EXPECT_EQ(sleeps(), 3);
    EXPECT_EQ(reports(), Rows{});
}

// A row whose parent is missing fails (-194). Continue drops that row and
// no other, whether it failed alone or inside a batch of rows.
TEST_F(ApplyTable, ContinueFromTheSqlErrorHookDropsOnlyTheFailingRowOfABatch) {
    Table c(21, "c", {column(1, "id", 2, 0, K), column(2, "pid", 2, 0, N)});
    prepare({"create table p( id integer not null primary key )", "insert into p values (1)",
             "create table c( id integer not null primary key, pid integer references p(id) )",
             hook("download_sql_error", apply_rig::answer("continue", "TRUE"))},
            {&c});
    const std::string script = "table c 2 / 2?\nupsert 1 | 1\nupsert 2 | 99\nupsert 3 | 1\nupsert 4 | 1\nend\n";
    for (const uint16_t batch : {10, 1, 2, 4}) {
        SCOPED_TRACE(batch);
        db_->batch_size = batch;
        const Applied a = apply(c, served(script, c.bits()));
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.upserts, 3u);
        EXPECT_EQ(texts("select id from c order by id"), (Rows{"1", "3", "4"}));
        EXPECT_EQ(logged(), (Rows{"download_sql_error|SQL error code|-194", "download_sql_error|table name|c"}));
        (void)ToolSqlRollback(&db_->ca);
        (void)reports();
    }
}

TEST_F(ApplyTable, WithoutTheSqlErrorHookAFailingRowEndsTheTableAndTheFatalHookRuns) {
    Table c(21, "c", {column(1, "id", 2, 0, K), column(2, "pid", 2, 0, N)});
    prepare({"create table p( id integer not null primary key )",
             "create table c( id integer not null primary key, pid integer references p(id) )",
             quiet("download_fatal_sql_error"), hook("download_table_end")},
            {&c});
    db_->batch_size = 1;
    const Applied a = apply(c, served("table c 2 / 2?\nupsert 2 | 99\nupsert 3 | NULL\nend\n", c.bits()));
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.upserts, 0u);
    EXPECT_EQ(executed("download_fatal_sql_error"), 1);
    EXPECT_EQ(filled("SQL error code", "-194"), 1);
    EXPECT_EQ(logged(), (Rows{"download_table_end|delete count|0", "download_table_end|table name|c",
                              "download_table_end|upsert count|0"}));
    EXPECT_EQ(db_->first_error, -194);
    EXPECT_EQ(db_->bits & SYNC_DB_BIT_RETRYABLE, 0);
}

// A server SQL error record ends the table with the flag set and its
// SQLCODE left for the driver; a tag no section holds is a protocol error.
TEST_F(ApplyTable, AServerErrorOrAnUnknownTagInMidTableEndsTheTable) {
    std::unique_ptr<Table> t(t_table());
    prepare({kTableDdl, hook("download_table_end")}, {t.get()});
    Applied a = apply(*t, served("table t 2 / 2?\nupsert 1 | 1\nerror -196 duplicate\nupsert 2 | 2\nend\n",
                                 t->bits()));
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.server_error, SYNC_APPLY_SERVER_ERROR);
    EXPECT_EQ(a.upserts, 1u);
    EXPECT_EQ(static_cast<int16_t>(stream_->readBE16()), -196);
    EXPECT_EQ(reports(), Rows{});
    EXPECT_EQ(logged(), (Rows{"download_table_end|delete count|0", "download_table_end|table name|t",
                              "download_table_end|upsert count|1"}));
    a = apply(*t, served("table t 2 / 2?\nupsert 1 | 1\ntag 9\nend\n", t->bits()));
    EXPECT_EQ(a.status, 8);
    EXPECT_EQ(a.server_error, 0);
    EXPECT_EQ(reports(), Rows{id_text(8913)});
}

// A text wider than the client's column is refused as a malformed row, not
// written past its cell.
TEST_F(ApplyTable, AValueWiderThanItsColumnIsAProtocolError) {
    Table s(12, "s", {column(1, "id", 2, 0, K), column(2, "v", 8, 5, N)});
    prepare({"create table s( id integer not null primary key, v varchar(5) )"}, {&s});
    Applied a = apply(s, served("table s 2 / 8?\nupsert 1 | 'abcde'\nend\n", s.bits()));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(texts("select v from s"), Rows{"abcde"});
    a = apply(s, served("table s 2 / 8?\nupsert 2 | 'abcdefghij'\nend\n", s.bits()));
    EXPECT_EQ(a.status, 8);
    EXPECT_EQ(reports(), Rows{id_text(8913)});
    EXPECT_EQ(count("select count(*) from s"), 1);
}

TEST_F(ApplyTable, ACancelAtAProgressCheckStopsTheTable) {
    std::unique_ptr<Table> t(t_table());
    prepare({kTableDdl, hook("download_table_end")}, {t.get()});
    cancel_at() = 2;
    const Applied a = apply(*t, served("table t 2 / 2?\nrepeat 120 upsert {i} | {i}\nend\n", t->bits()));
    EXPECT_EQ(a.status, 5);
    EXPECT_EQ(a.upserts, 100u);
    EXPECT_EQ(sleeps(), 2);
    EXPECT_EQ(progress(), Rows{id_text(9334, {"t", "50"})});
    EXPECT_EQ(reports(), Rows{id_text(13959)});
    EXPECT_EQ(logged(), (Rows{"download_table_end|delete count|0", "download_table_end|table name|t",
                              "download_table_end|upsert count|100"}));
}

// With the row values shown: each upsert's line and its values (six long
// values need more print records than the applier keeps at hand), a
// missing delete's code 100. While a download file is made nothing runs.
TEST_F(ApplyTable, RowValuesAreShownAndADownloadFileBeingMadeAppliesNothing) {
    Table l(13, "l", {column(1, "id", 2, 0, K), column(2, "a", 12, 0, N), column(3, "b", 12, 0, N),
                      column(4, "c", 12, 0, N), column(5, "d", 12, 0, N), column(6, "e", 12, 0, N),
                      column(7, "f", 12, 0, N)});
    prepare({"create table l( id integer not null primary key, a long binary, b long binary, c long binary, "
             "d long binary, e long binary, f long binary )"},
            {&l});
    verbose_word_ = SYNC_VERBOSE_WORD_ROW_VALUES;
    const std::string script =
        "table l 2 / 12? 12? 12? 12? 12? 12?\n"
        "upsert 1 | 'aa'/1 | 'bbb' | '' | NULL | pattern:40000/30000 | 'f'\n"
        "delete 9\nend\n";
    Applied a = apply(l, served(script, l.bits()));
    EXPECT_EQ(a.status, 0) << testing::PrintToString(reports());
    EXPECT_EQ(a.upserts, 1u);
    EXPECT_EQ(a.deletes, 0u);
    EXPECT_EQ(texts("select length(a) || ',' || length(b) || ',' || length(c) || ',' || coalesce(length(d), -1) || "
                    "',' || length(e) || ',' || length(f) from l"),
              Rows{"2,3,0,-1,40000,1"});
    const Rows& w = sync_db_test::warnings();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front(), id_text(8904, {"l"}));
    int longs = 0, deleting = 0, missing = 0;
    for (const std::string& line : w) {
        if (line.rfind("ID 14168:", 0) == 0) ++longs;
        if (line == id_text(8903, {"l"})) ++deleting;
        if (line.rfind("ID 8888: 100", 0) == 0) ++missing;
    }
    EXPECT_EQ(longs, 5);
    EXPECT_EQ(deleting, 1);
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(reports(), Rows{});
    (void)ToolSqlRollback(&db_->ca);

    db_->update_bits |= SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
    verbose_word_ = 0;
    a = apply(l, served("table l 2 / 12? 12? 12? 12? 12? 12?\nupsert 1 | 'aa' | NULL | NULL | NULL | NULL | NULL\n"
                        "delete 9\ndelete-all\nend\n",
                        l.bits()));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.upserts, 1u);
    EXPECT_EQ(a.deletes, 1u);
    EXPECT_EQ(count("select count(*) from l"), 0);
}

// The section cut after every byte: a communication failure each time,
// with the stream's message and download_com_error naming the table.
TEST_F(ApplyTable, ASectionCutAfterEveryByteIsACommunicationFailure) {
    std::unique_ptr<Table> t(t_table());
    prepare({kTableDdl, "insert into t values (7, 7)", quiet("download_com_error")}, {t.get()});
    const apply_rig::Bytes whole = download_fixture::download(
        "table t 2 / 2?\nfillers on\nupsert 1 | 1\nupsert -2 | NULL\ndelete 7\ndelete-all\nend\n");
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        const Applied a = apply(*t, memory(apply_rig::Bytes(whole.begin(), whole.begin() + n), t->bits()));
        EXPECT_EQ(a.status, 6);
        const Rows r = reports();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back(), id_text(8954));
        (void)ToolSqlRollback(&db_->ca);
        EXPECT_EQ(executed("download_com_error"), static_cast<int>(n + 1));
    }
    // Every call named the table.
    EXPECT_EQ(filled("table name", "t"), static_cast<int>(whole.size()));
    const Applied a = apply(*t, memory(whole, t->bits()));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.upserts, 2u);
    EXPECT_EQ(a.deletes, 1u);
    EXPECT_EQ(texts("select id from t order by id"), (Rows{"-2", "1"}));
}

}  // namespace
}  // namespace apply_table_test
