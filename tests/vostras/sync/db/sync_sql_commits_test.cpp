// Commit checking and recording, table locks with the removal of blocking
// connections, the foreign-key graph and the options that act (sync_sql.h)
// on real fenro9 servers.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "vostras/sync/table_sort.h"

namespace sync_db_test {
namespace {

// A static, because the sleep callback is a plain function without access to the fixture. It
// outlives each test, so SetUp empties it.
std::vector<uint32_t>& sleeps() {
    static std::vector<uint32_t> s;
    return s;
}
// Notes the pause without taking it, so the tests of repeated attempts run without delay and can
// check the exact pauses.
void record_sleep(uint32_t ms) { sleeps().push_back(ms); }

class SyncSqlCommits : public SyncSqlTest {
protected:
    void SetUp() override {
        SyncSqlTest::SetUp();
        sleeps().clear();
    }
    SyncDatabase* made() {
        SyncDatabase* db = connected();
        db->sleep_ms = record_sleep;
        return db;
    }
    // Returns the code of the statement instead of failing the test, since several tests expect an
    // error. It does not commit; a test that needs the commit makes it itself.
    int32_t run(const std::string& text) {
        (void)ToolSqlExecuteImmediate(&db_->ca, text.c_str());
        return db_->ca.code;
    }
    // Fetches one text column of one row. A code other than 0 comes back as "code N" and a
    // negative indicator as "(null)", so a failed query is not taken for an empty value.
    std::string value(const char* text) {
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, 256}};
        ToolStaticSqlda<1> out(kOut);
        char v[256] = "";
        int16_t indicator = 0;
        out.bind(0, v, &indicator);
        (void)ToolSqlSelectRow(&db_->ca, text, nullptr, out.get());
        return db_->ca.code != 0 ? "code " + std::to_string(db_->ca.code) : indicator < 0 ? "(null)" : v;
    }
    // Asks for the option as it now stands on this connection, so the lock tests can see that
    // LockSyncTable leaves it at "on" after success as well as after failure. A NULL gives "-".
    std::string blocking() {
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, 8}};
        ToolStaticSqlda<1> out(kOut);
        char v[8] = "";
        int16_t indicator = 0;
        out.bind(0, v, &indicator);
        dbpp_getoption(&db_->ca, nullptr, nullptr, "Blocking", out.get());
        return indicator < 0 ? "-" : v;
    }
    // The rest of the record stays zero, and a name longer than its field would be cut by
    // snprintf, not overrun it.
    static SyncArticleTable table(const char* owner, const char* name) {
        SyncArticleTable t{};
        snprintf(t.owner, sizeof t.owner, "%s", owner);
        snprintf(t.name, sizeof t.name, "%s", name);
        return t;
    }
};

TEST_F(SyncSqlCommits, AnOrphanIsFoundBeforeTheCommitThatFailsUntilItIsResolved) {
    // The switch makes the test server enforce foreign keys; the next test shows that without it
    // the same delete and commit succeed.
    start("", {"-zr-foreign-keys"});
    sql("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    sql("CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES parent(id))");
    sql("INSERT INTO parent VALUES (1)");
    sql("INSERT INTO child VALUES (1, 1)");
    made();
    // Enforced at once without Wait_for_commit.
    EXPECT_EQ(run("DELETE FROM parent WHERE id = 1"), -194);
    // From here the foreign key is checked at the commit and not with each statement, so the same
    // delete that gave -194 is now accepted.
    ASSERT_EQ(SetWaitForCommit(db_), 1);
    ASSERT_EQ(run("DELETE FROM parent WHERE id = 1"), 0);
    int violation = -1;
    char t[SYNC_NAME_CAPACITY] = "", role[SYNC_NAME_CAPACITY] = "";
    // The return value says whether the check could be made; whether there is an orphan comes in
    // violation. The key was declared without a name, so its role is the name of the parent table.
    ASSERT_EQ(CheckCommit(db_, &violation, t, role), 1);
    EXPECT_EQ(violation, 1);
    EXPECT_STREQ(t, "child");
    EXPECT_STREQ(role, "parent");
    (void)ToolSqlCommit(&db_->ca);
    EXPECT_EQ(db_->ca.code, -194);
    (void)ToolSqlCommit(&db_->ca);
    // The failed commit leaves the transaction open with the delete still pending, so a second
    // commit fails in the same way until the row is put back.
    EXPECT_EQ(db_->ca.code, -194);
    ASSERT_EQ(run("INSERT INTO parent VALUES (1)"), 0);
    ASSERT_EQ(CheckCommit(db_, &violation, t, role), 1);
    EXPECT_EQ(violation, 0);
    (void)ToolSqlCommit(&db_->ca);
    EXPECT_EQ(db_->ca.code, 0);
    for (const char* statement : {"create variable tzap varchar(128)", "create variable kzap varchar(128)",
                                  "call qv_check_commit( tzap, kzap )", "select tzap, kzap from sys.dummy",
                                  "drop variable tzap", "drop variable kzap"})
        EXPECT_EQ(sent(statement), 2) << statement;
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncSqlCommits, WithoutTheSwitchForeignKeysAreNotEnforced) {
    start();
    sql("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    sql("CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES parent(id))");
    sql("INSERT INTO parent VALUES (1)");
    sql("INSERT INTO child VALUES (1, 1)");
    made();
    EXPECT_EQ(run("DELETE FROM parent WHERE id = 1"), 0);
    (void)ToolSqlCommit(&db_->ca);
    EXPECT_EQ(db_->ca.code, 0);
}

TEST_F(SyncSqlCommits, CheckCommitOutputsTheServerGives) {
    const std::string full(128, 'k');
    // Each rule with first=1 answers one select, in the order written: an empty role, a NULL
    // table, two names of 128 characters. The fourth select then meets the rule that fails.
    start("match select tzap, kzap from sys.dummy\nfirst=1\nrows=SELECT 'child', ''\n"
          "match select tzap, kzap from sys.dummy\nfirst=1\nrows=SELECT NULL, 'r'\n"
          "match select tzap, kzap from sys.dummy\nfirst=1\nrows=SELECT '" + full + "', '" + full + "'\n"
          "match select tzap, kzap from sys.dummy\nerror=-260,42W14,Variable 'tzap' not found\n");
    made();
    int violation = -1;
    char t[SYNC_NAME_CAPACITY] = "", role[SYNC_NAME_CAPACITY] = "";
    // One empty output, or a NULL: no violation.
    ASSERT_EQ(CheckCommit(db_, &violation, t, role), 1);
    EXPECT_EQ(violation, 0);
    ASSERT_EQ(CheckCommit(db_, &violation, t, role), 1);
    EXPECT_EQ(violation, 0);
    // 128 characters fill the buffers.
    ASSERT_EQ(CheckCommit(db_, &violation, t, role), 1);
    EXPECT_EQ(violation, 1);
    EXPECT_EQ(std::string(t), full);
    EXPECT_EQ(std::string(role), full);
    EXPECT_TRUE(reports().empty());
    // A failure is reported once; the variables still go, so the next check
    // can make them again.
    EXPECT_EQ(CheckCommit(db_, &violation, t, role), 0);
    EXPECT_EQ(db_->first_error, -260);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(8888, {"-260", "Variable 'tzap' not found"})});
    EXPECT_EQ(sent("drop variable tzap"), 4);
    EXPECT_EQ(sent("drop variable kzap"), 4);
}

TEST_F(SyncSqlCommits, RecordingStartsOnceAtTheLogsPosition) {
    start();
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    sql("INSERT INTO t VALUES (1)");
    made();
    uint64_t offset = 0, again = 1;
    ASSERT_EQ(StartRecordingCommits(db_, &offset), 1);
    EXPECT_EQ(value("SELECT db_property('CurrentRedoPos')"), std::to_string(offset));
    EXPECT_GT(offset, 0u);
    ASSERT_EQ(StartRecordingCommits(db_, &again), 1);
    EXPECT_EQ(again, offset);
    // The second start sends nothing to the server: it reports the position kept from the first. A
    // second stop likewise succeeds without another call.
    EXPECT_EQ(sent("call qv_start_recording_commits( log_offset )"), 1);
    EXPECT_EQ(sent("select log_offset from sys.dummy"), 1);
    EXPECT_EQ(StopRecordingCommits(db_), 1);
    EXPECT_EQ(StopRecordingCommits(db_), 1);
    EXPECT_EQ(sent("call qv_stop_recording_commits()"), 1);
    EXPECT_FALSE(db_->bits & SYNC_DB_BIT_COMMIT_RECORDING);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncSqlCommits, ARecordingOffsetThatIsNoNumberFails) {
    start("match select log_offset from sys.dummy\nrows=SELECT NULL\n");
    made();
    // An arbitrary value that must still be there afterwards: a failed start leaves the caller's
    // offset alone, does not set the recording bit and drops its variable all the same.
    uint64_t offset = 7;
    EXPECT_EQ(StartRecordingCommits(db_, &offset), 0);
    EXPECT_FALSE(db_->bits & SYNC_DB_BIT_COMMIT_RECORDING);
    EXPECT_EQ(offset, 7u);
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(sent("drop variable log_offset"), 1);
}

TEST_F(SyncSqlCommits, ASharedLockHeldElsewhereWithoutTheDropBitIsTriedOnce) {
    start();
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    esqltest::ConnectedClient other(server());
    other.run("LOCK TABLE \"DBA\".\"t\" WITH HOLD IN SHARE MODE");
    made();
    // 2 asks for EXCLUSIVE, which the other connection's share lock rules out; 1, used at the end,
    // does not conflict with it.
    db_->lock_mode = 2;
    const SyncArticleTable t = table("DBA", "t");
    EXPECT_EQ(LockSyncTable(db_, &t), 0);
    EXPECT_EQ(sent("LOCK TABLE \"DBA\".\"t\" WITH HOLD IN EXCLUSIVE MODE"), 1);
    EXPECT_TRUE(sleeps().empty());
    EXPECT_EQ(blocking(), "on");
    EXPECT_EQ(db_->first_error, -210);
    EXPECT_EQ(reports().size(), 1u);
    // The lock holds the other connection's writes back, not ours of others.
    EXPECT_EQ(run("INSERT INTO t VALUES (1)"), -210);
    other.run("INSERT INTO t VALUES (2)");
    other.commit();
    // A share lock beside another share lock.
    db_->lock_mode = 1;
    EXPECT_EQ(LockSyncTable(db_, &t), 1);
}

TEST_F(SyncSqlCommits, WithTheDropBitTheHolderIsDroppedAndTheLockTaken) {
    start();
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    esqltest::ConnectedClient other(server());
    other.run("LOCK TABLE \"DBA\".\"t\" WITH HOLD IN SHARE MODE");
    // Read before the lock is tried, since this connection will be dropped and could not be asked
    // afterwards.
    const std::string holder = other.value("select connection_property( 'number' )");
    made();
    db_->lock_mode = 2;
    db_->bits |= SYNC_DB_BIT_DROP_BLOCKING;
    const SyncArticleTable t = table("DBA", "t");
    ASSERT_EQ(LockSyncTable(db_, &t), 1) << db_->first_error;
    // One failed try and one that succeeds once the holder is dropped, with a pause of 0 ms
    // between them; hence the two LOCK statements below.
    EXPECT_EQ(sleeps(), std::vector<uint32_t>{0});
    EXPECT_EQ(server().count_log("drop connection=" + holder), 1);
    EXPECT_EQ(sent("select connection_property( 'number' ) "), 1);
    EXPECT_EQ(sent("call dbo.qv_locks( 0, ? )"), 1);
    EXPECT_EQ(sent("LOCK TABLE \"DBA\".\"t\" WITH HOLD IN EXCLUSIVE MODE"), 2);
    EXPECT_EQ(blocking(), "on");
    EXPECT_TRUE(reports().empty());
    // Ours now: a second client's write waits for nothing, it fails.
    esqltest::ConnectedClient third(server());
    EXPECT_EQ(third.code("INSERT INTO t VALUES (3)"), -210);
}

TEST_F(SyncSqlCommits, AHolderAlreadyGoneKeepsTheAttemptsGoing) {
    // The server answers each DROP CONNECTION as if the holder had gone, while the holder in fact
    // keeps its lock. LockSyncTable therefore goes on trying until its attempts are used up.
    start("match DROP CONNECTION *\nerror=-108,08W02,Connection not found\n");
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    esqltest::ConnectedClient other(server());
    other.run("LOCK TABLE \"DBA\".\"t\" WITH HOLD IN SHARE MODE");
    made();
    db_->lock_mode = 2;
    db_->bits |= SYNC_DB_BIT_DROP_BLOCKING;
    const SyncArticleTable t = table("DBA", "t");
    EXPECT_EQ(LockSyncTable(db_, &t), 0);
    // Seven attempts with six pauses between them: three of 0 ms, then 2, 4 and 8 s. After the
    // seventh failure it gives up and returns 0.
    EXPECT_EQ(sleeps(), (std::vector<uint32_t>{0, 0, 0, 2000, 4000, 8000}));
    EXPECT_EQ(sent("LOCK TABLE \"DBA\".\"t\" WITH HOLD IN EXCLUSIVE MODE"), 7);
    EXPECT_EQ(blocking(), "on");
    // Only the last lock failure is reported.
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("ID 8888: -210|", 0), 0u) << r[0];
}

TEST_F(SyncSqlCommits, LockRowsTheServerGivesAreReadWithinTheirBuffers) {
    // A row of NULLs and over-long texts, then the real holder.
    const std::string rows = "SELECT CAST(NULL AS INTEGER), '" + std::string(200, 'u') + "', '" +
                             std::string(129, 't') + "', '" + std::string(40, 'm') +
                             "', NULL UNION ALL SELECT CAST(zr_lock_field(?1, 0, 0) AS INTEGER), 'u', 't', 'Shared', "
                             "CAST(9223372036854775807 AS BIGINT)";
    start("match call dbo.qv_locks(*\nrows=" + rows + "\n");
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    esqltest::ConnectedClient other(server());
    other.run("LOCK TABLE DBA.t WITH HOLD IN SHARE MODE");
    const std::string holder = other.value("select connection_property( 'number' )");
    made();
    db_->lock_mode = 2;
    db_->bits |= SYNC_DB_BIT_DROP_BLOCKING;
    const SyncArticleTable t = table("DBA", "t");
    EXPECT_EQ(LockSyncTable(db_, &t), 1) << db_->first_error;
    EXPECT_EQ(server().count_log("drop connection=" + holder), 1);
}

TEST_F(SyncSqlCommits, ANameWithAQuoteLocks) {
    start();
    sql("CREATE TABLE \"q\"\"t\" (id INTEGER PRIMARY KEY)");
    made();
    const SyncArticleTable t = table("DBA", "q\"t");
    ASSERT_EQ(LockSyncTable(db_, &t), 1) << db_->first_error;
    // This test leaves lock_mode alone, and the lock asked for is then a shared one. The quote is
    // doubled in the statement, and the log shows the server reading it back as a single one.
    EXPECT_EQ(sent("LOCK TABLE \"DBA\".\"q\"\"t\" WITH HOLD IN SHARE MODE"), 1);
    EXPECT_EQ(server().count_log("lock table=q\"t mode=share"), 1);
}

TEST_F(SyncSqlCommits, AMissingTableFailsAndBlockingComesBack) {
    start();
    made();
    const SyncArticleTable t = table("DBA", "none");
    // The cause here is a missing table, -141, and not a blocked lock. The option has to be back
    // at "on" on this way out too.
    EXPECT_EQ(LockSyncTable(db_, &t), 0);
    EXPECT_EQ(db_->first_error, -141);
    EXPECT_EQ(blocking(), "on");
}

// A table of the synchronisation as the sorter holds it: id, name and the
// parents it references.
struct SortedTable {
    SortedTable(uint32_t id, const char* name) {
        d.table.table_id = id;
        snprintf(d.table.name, sizeof d.table.name, "%s", name);
        snprintf(d.table.owner, sizeof d.table.owner, "DBA");
    }
    // addTable gets a pointer to this, and order() reads the name through the node, so a
    // SortedTable must outlive its use in the sorter.
    SyncDbTable d{};
};

// The parents are table ids and need not belong to added tables. A failed ASSERT leaves just this
// helper, so the test itself would carry on.
void add(TableSortBase* sorter, SortedTable* t, std::initializer_list<uint32_t> parents) {
    bool added = false;
    TableSortNode* n = sorter->addTable(&t->d, &added);
    ASSERT_NE(n, nullptr);
    for (uint32_t p : parents) ASSERT_TRUE(sorter->addReference(n, p));
}

// first() and next() move a position kept in the sorter, so there can be one walk at a time.
std::vector<std::string> order(TableSortBase* sorter) {
    std::vector<std::string> names;
    for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next()) names.push_back(n->table->table.name);
    return names;
}

TEST_F(SyncSqlCommits, TheForeignKeyGraphLeavesOutViewsAndExcludedTables) {
    start();
    sql("CREATE TABLE a (id INTEGER PRIMARY KEY)");
    sql("CREATE TABLE b (id INTEGER PRIMARY KEY, aid INTEGER REFERENCES a(id))");
    sql("CREATE TABLE c (id INTEGER PRIMARY KEY, bid INTEGER REFERENCES b(id), aid INTEGER REFERENCES a(id))");
    sql("CREATE TABLE x (id INTEGER PRIMARY KEY, aid INTEGER REFERENCES a(id))");
    sql("CREATE VIEW v AS SELECT * FROM a");
    sql("INSERT INTO SYS.EXCLUDEOBJECT VALUES ('x', 'u')");
    made();
    std::map<std::string, uint32_t> ids;
    {
        esqltest::ConnectedClient c(server());
        for (const char* name : {"a", "b", "c", "x", "v"})
            ids[name] = static_cast<uint32_t>(std::stoul(
                c.value(("SELECT table_id FROM SYS.SYSTABLE WHERE table_name = '" + std::string(name) + "'").c_str())));
    }
    // The outer b stands between c and a: a is found first, c last.
    SortedTable c(ids["c"], "c"), a(ids["a"], "a"), d(ids["x"] + 1000, "d");
    TableSorter sorter(1, 3);
    add(&sorter, &c, {ids["b"]});
    add(&sorter, &a, {});
    ASSERT_EQ(sorter.sort(db_), 0);
    EXPECT_EQ(order(&sorter), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(reports().empty());
    // The excluded table and the view are not in the graph.
    for (const char* missing : {"x", "v"}) {
        // A new sorter for each case. The parent is neither among its tables nor in the graph, so
        // sort() returns 1 and the message names d and the missing id.
        TableSorter other(1, 1);
        add(&other, &d, {ids[missing]});
        EXPECT_EQ(other.sort(db_), 1) << missing;
        EXPECT_EQ(reports(),
                  (std::vector<std::string>{id_text(SORT_MSG_MISSING_TABLE, {"d", std::to_string(ids[missing])})}));
    }
    // Loaded once per sorter, on the first reference its tables lack.
    ASSERT_EQ(sorter.sort(db_), 0);
    // Three sorters, three loads: the second sort() of the first one, just above, used the graph
    // it already had.
    EXPECT_EQ(sent("SELECT table_id FROM SYS.SYSTABLE\n WHERE creator <> 0\n AND table_type <> 'VIEW'\n AND NOT "
                   "table_name IN (SELECT name FROM excludeobject\n WHERE type = 'u' OR type = 'e')"),
              3);
}

TEST_F(SyncSqlCommits, ATableWhoseKeysCannotBeReadIsPassedOver) {
    // first=1 limits the error to one query, so the keys of one table are lost and the rest are
    // read.
    start("match SELECT foreign_key_id, primary_table_id, role*\nfirst=1\nerror=-141,42W33,Table 'SYSFOREIGNKEY' "
          "not found\n");
    sql("CREATE TABLE a (id INTEGER PRIMARY KEY, gone INTEGER)");
    sql("CREATE TABLE b (id INTEGER PRIMARY KEY, aid INTEGER REFERENCES a(id))");
    sql("CREATE TABLE c (id INTEGER PRIMARY KEY, bid INTEGER REFERENCES b(id))");
    made();
    uint32_t b_id = 0;
    {
        esqltest::ConnectedClient client(server());
        b_id =
            static_cast<uint32_t>(std::stoul(client.value("SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 'b'")));
    }
    // The first table's keys failed; the others' were read, so c reaches a
    // through b.
    SortedTable c(b_id + 1, "c");
    TableSorter sorter(1, 1);
    add(&sorter, &c, {b_id});
    // sort() still succeeds; the failed read shows in the connection's state and first_error.
    // Table a has no foreign keys, so nothing this order needs was lost.
    EXPECT_EQ(sorter.sort(db_), 0);
    EXPECT_EQ(db_->state, SYNC_DB_FOREIGN_KEYS_NOT_READ);
    EXPECT_EQ(db_->first_error, -141);
}

TEST_F(SyncSqlCommits, FireTriggersOffKeepsTriggersFromRunning) {
    start();
    sql("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    sql("CREATE TABLE tl (id INTEGER)");
    sql("CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO tl VALUES (new.id); END");
    made();
    ASSERT_EQ(SetFireTriggers(db_, 0), 1);
    ASSERT_EQ(run("INSERT INTO t VALUES (1)"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM tl"), "0");
    ASSERT_EQ(SetFireTriggers(db_, 1), 1);
    ASSERT_EQ(run("INSERT INTO t VALUES (2)"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM tl"), "1");
    // The one logged id is 2: the insert made while triggers were off is not made up for later.
    EXPECT_EQ(value("SELECT max(id) FROM tl"), "2");
}

}  // namespace
}  // namespace sync_db_test
