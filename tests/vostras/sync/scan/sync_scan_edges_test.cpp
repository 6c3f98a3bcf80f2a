// The cases at the edges of the upload handler's rules, each over a log a
// real fenro9 wrote: updates of columns the upload table lacks, rows moving
// out of every article, trigger changes with trigger actions left out and
// trigger deletes excluded or not, a transaction ending at a publication's
// progress, one record naming two publications of one group, and ALTER
// TABLE statements (the detector's cases, the rescan it asks for, and the
// same rule met by the replay).
#include <gtest/gtest.h>

#include "tests/vostras/sync/scan/sync_scan_rig.h"
#include "vostras/sync/sync_entry.h"

namespace sync_scan_test {
namespace {

class SyncScanEdges : public SyncScanTest {
protected:
    // t (id, a, b) with p1 (id 1) and p2 (id 2) taking its columns id and
    // a, each with its where clause.
    void published(const std::string& p1_where = "", const std::string& p2_where = "a = 'b'") {
        sql("CREATE TABLE t (id INT PRIMARY KEY, a VARCHAR(10), b VARCHAR(10))");
        replication_setup::ReplicationSetup s;
        s.publication(1, "p1").article(1, "t", p1_where).article_column(1, "t", "id").article_column(1, "t", "a");
        s.publication(2, "p2").article(2, "t", p2_where).article_column(2, "t", "id").article_column(2, "t", "a");
        s.sync_row(1, 1, "site1").sync_row(2, 2, "site1");
        setup(s);
    }
    std::vector<std::string> keys(size_t group) {
        std::vector<std::string> out;
        for (const auto& [k, row] : seen(group)) out.push_back(k + "=" + std::to_string(row.code));
        return out;
    }
};

TEST_F(SyncScanEdges, UpdatesAndMovesGetTheirCodes) {
    startServer();
    published("a <> 'x'", "a = 'b'");
    sql("INSERT INTO t VALUES (1, 'a', 'one')");
    sql("INSERT INTO t VALUES (2, 'a', 'two')");
    sql("INSERT INTO t VALUES (3, 'b', 'three')");
    const uint64_t progress = redo();
    // Only b changes, which p1's upload table lacks and p2 does not take:
    // skipped for both.
    sql("UPDATE t SET b = 'uno' WHERE id = 1");
    // Out of p1's article, into none: a delete for p1, and p2 never had it.
    sql("UPDATE t SET a = 'x' WHERE id = 2");
    // Out of p2's article but still in p1's.
    sql("UPDATE t SET a = 'c' WHERE id = 3");
    openRun({{{1, progress}}, {{2, progress}}});
    ASSERT_EQ(scan(), 0) << ::testing::PrintToString(vostras_test::take_texts());
    EXPECT_EQ(keys(0), (std::vector<std::string>{"t:2=2", "t:3=3"}));
    EXPECT_EQ(keys(1), (std::vector<std::string>{"t:2=20", "t:3=3"}));
    // The upload table has two columns.
    EXPECT_EQ(seen(0)["t:3"].values, (std::vector<std::string>{"3", "c"}));
}

TEST_F(SyncScanEdges, MoveOutOfEveryArticleIsADeleteAndAnOutOfScopeDelete) {
    startServer();
    published("a = 'a'", "a = 'b'");
    sql("INSERT INTO t VALUES (1, 'a', 'one')");
    const uint64_t progress = redo();
    sql("UPDATE t SET a = 'c' WHERE id = 1");
    openRun({{{1, progress}}, {{2, progress}}});
    ASSERT_EQ(scan(), 0);
    const Seen a = seen(0), b = seen(1);
    ASSERT_EQ(a.count("t:1"), 1u);
    EXPECT_EQ(a.at("t:1").state, UPLOAD_ROW_DELETED);
    EXPECT_EQ(a.at("t:1").code, UPLOAD_CODE_DELETE);
    EXPECT_EQ(a.at("t:1").values, (std::vector<std::string>{"1", "a"}));
    ASSERT_EQ(b.count("t:1"), 1u);
    EXPECT_EQ(b.at("t:1").state, UPLOAD_ROW_OUT_DELETE);
    EXPECT_EQ(b.at("t:1").code, UPLOAD_CODE_OUT_DELETE);
}

TEST_F(SyncScanEdges, TwoPublicationsOfOneGroupStoreARecordOnce) {
    startServer();
    published("", "");
    const uint64_t progress = redo();
    sql("INSERT INTO t VALUES (1, 'a', 'one')");
    openRun({{{1, progress}, {2, progress}}});
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(sets_.set(0)->store->rowCount(), 1u);
    EXPECT_EQ(sets_.set(0)->store->rowsAdded(), 1u);
}

TEST_F(SyncScanEdges, TransactionEndingAtAProgressIsForgottenByEveryStore) {
    startServer();
    published("", "a = 'b'");
    sql("INSERT INTO t VALUES (1, 'a', 'one')");
    sql("INSERT INTO t VALUES (2, 'a', 'two')");
    sql("UPDATE t SET a = 'b' WHERE id = 1");
    const uint64_t end = redo();
    openRun({{{1, 0}}, {{2, end}}});
    ASSERT_EQ(scan(), 0);
    // p1 held row 1 as an insert, p2 as an out-of-scope insert; the update
    // that names p2 ends at its progress: both forget the row.
    EXPECT_EQ(keys(0), (std::vector<std::string>{"t:2=1"}));
    EXPECT_EQ(keys(1), (std::vector<std::string>{"t:2=18"}));
}

TEST_F(SyncScanEdges, CancelledRunStopsTheScanAtTheFirstRecord) {
    startServer();
    published("", "");
    const uint64_t progress = redo();
    sql("INSERT INTO t VALUES (1, 'a', 'one')");
    openRun({{{1, progress}}});
    int32_t cancel = 1;
    SyncStatusRecord status{};
    status.cancel = &cancel;
    ctx_.status = &status;
    vostras_test::take_texts();
    EXPECT_EQ(scan(), 1);
    const std::vector<std::string> texts = vostras_test::take_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].rfind("ID 13959", 0), 0u) << texts[0];
    EXPECT_EQ(sets_.set(0)->store->rowCount(), 0u);
    EXPECT_EQ(SyncOpenTransactionCount(), 0u);
}

struct TriggerCase {
    const char* name;
    bool send_triggers;
    bool exclude_deletes;
    std::vector<std::string> want;
};

class SyncScanTriggers : public SyncScanEdges, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(SyncScanTriggers, TriggerChangesByTheSettings) {
    const TriggerCase& c = GetParam();
    startServer();
    published("", "");
    sql("CREATE TABLE fire (id INT PRIMARY KEY)");
    sql("CREATE TRIGGER f AFTER INSERT ON fire BEGIN DELETE FROM t WHERE id = new.id OR id = new.id + 50; "
        "INSERT INTO t VALUES (new.id + 100, 'trig', NULL); END");
    sql("INSERT INTO t VALUES (51, 'a', 'before')");
    const uint64_t progress = redo();
    sql("INSERT INTO t VALUES (1, 'a', 'one')");
    sql("INSERT INTO fire VALUES (1)");
    openRun({{{1, progress}}}, c.send_triggers, 0,
            c.exclude_deletes ? SYNC_VERBOSE_EXCLUDE_TRIGGER_DELETES : 0);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(keys(0), c.want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SyncScanTriggers,
    ::testing::Values(
        // The trigger's delete only cancels what the store holds; its
        // insert and its delete of an older row are left out.
        TriggerCase{"left out, deletes kept", false, false, {}},
        TriggerCase{"left out, deletes excluded", false, true, {"t:1=1"}},
        TriggerCase{"sent", true, false, {"t:101=1", "t:51=2"}}),
    [](const auto& info) { return std::string(info.param.send_triggers ? "Sent" : "LeftOut") +
                                  (info.param.exclude_deletes ? "DeletesExcluded" : "DeletesKept"); });

struct AlterCase {
    const char* statement;
    bool as_main;     // run by the user named main
    uint32_t rescan;  // the state before the scan
    int status;
    std::vector<std::string> messages;
    uint32_t rescan_after;
};

class SyncScanAlter : public SyncScanEdges, public ::testing::WithParamInterface<AlterCase> {};

TEST_P(SyncScanAlter, AlterTableAfterPendingChanges) {
    const AlterCase& c = GetParam();
    startServer({"-zr-reply", "user.DBA=sql", "-zr-reply", "user.main=pw"});
    published("", "");
    const uint64_t progress = redo();
    sql("INSERT INTO t VALUES (1, 'a', 'one')");
    {
        esqltest::ConnectedClient client(c.as_main ? "UID=main;PWD=pw;" + server().reach() : server().dba());
        client.run(c.statement);
        client.commit();
    }
    openRun({{{1, progress}}, {{2, progress}}});
    ctx_.rescan_state = c.rescan;
    vostras_test::take_texts();
    EXPECT_EQ(scan(), c.status) << c.statement;
    std::vector<std::string> texts = vostras_test::take_texts();
    std::vector<std::string> ids;
    for (const std::string& t : texts)
        if (t.rfind("ID 8996", 0) == 0 || t.rfind("ID 10737", 0) == 0) ids.push_back(t.substr(0, t.find(':')));
    EXPECT_EQ(ids, c.messages) << ::testing::PrintToString(texts);
    EXPECT_EQ(ctx_.rescan_state, c.rescan_after);
    if (c.status == 0) { EXPECT_EQ(keys(0), (std::vector<std::string>{"t:1=1"})); }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, SyncScanAlter,
    ::testing::Values(
        AlterCase{"alter table main.t add c INT", false, 0, 1, {"ID 10737"}, 1},
        AlterCase{"alter table \"main\".t add c INT", false, 0, 1, {"ID 10737"}, 1},
        AlterCase{"alter table main.\"t\" add c INT", false, 2, 1, {"ID 8996"}, 0},
        AlterCase{"ALTER TABLE main.t ADD c INT", false, 0, 0, {}, 0},
        AlterCase{"alter table t add c INT", false, 0, 0, {}, 0},
        AlterCase{"alter table t add c INT", true, 0, 1, {"ID 10737"}, 1},
        AlterCase{"alter table main.t add c INT", true, 2, 1, {"ID 8996"}, 0}));

TEST_F(SyncScanEdges, AlterBeforeAnyPendingChangeOnlyNotesTheOffset) {
    startServer();
    published("", "");
    // The log defines the table with its first row.
    sql("INSERT INTO t (id, a) VALUES (1, 'a')");
    const uint64_t progress = redo();
    sql("alter table main.t add c INT");
    const uint64_t altered = redo();
    sql("INSERT INTO t (id, a) VALUES (2, 'a')");
    openRun({{{1, progress}}});
    ASSERT_EQ(scan(), 0);
    const SyncArticleTable* t = table(tableId("t"));
    EXPECT_GT(t->first_ddl, progress);
    EXPECT_LT(t->first_ddl, altered);
    EXPECT_GT(t->first_change, t->first_ddl);
}

TEST_F(SyncScanEdges, ReplayedChangeAtOrBeforeTheFirstDdlStopsTheScan) {
    for (uint32_t rescan : {SYNC_RESCAN_NONE, SYNC_RESCAN_DONE}) {
        closeRun();
        if (db_ == nullptr) {
            startServer();
            published("", "");
            sql("INSERT INTO t VALUES (1, 'a', 'one')");
        }
        openRun({{{1, 0}}});
        // As if an ALTER TABLE on another connection had been met after the
        // insert, while the insert's transaction was still open.
        const_cast<SyncArticleTable*>(table(tableId("t")))->first_ddl = redo();
        ctx_.rescan_state = rescan;
        vostras_test::take_texts();
        EXPECT_EQ(scan(), 1);
        const std::vector<std::string> texts = vostras_test::take_texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0].rfind(rescan == SYNC_RESCAN_DONE ? "ID 8996" : "ID 10737", 0), 0u) << texts[0];
        EXPECT_EQ(ctx_.rescan_state, rescan == SYNC_RESCAN_DONE ? SYNC_RESCAN_NONE : SYNC_RESCAN_REQUESTED);
    }
}

}  // namespace
}  // namespace sync_scan_test

namespace sync_scan_test {
namespace {

// The detector over texts no server logs as they stand.
TEST(SyncAlterText, OwnersNamesCommentsAndCase) {
    struct Case {
        std::string text;
        bool found;
        std::string owner, name;
    };
    const std::vector<Case> cases = {
        {"alter table main.t add c int", true, "main", "t"},
        {"alter table \"main\".\"t x\" add c", true, "main", "t x"},
        {"alter table t", true, "", "t"},
        {" /* c */ -- line\n// line\r\n\talter table o.t1(", true, "o", "t1"},
        {"/* unterminated alter table o.t", false, "", ""},
        {"ALTER TABLE main.t add c int", false, "", ""},
        {"alter  table t", false, "", ""},
        {"alter table \"main.t", false, "", ""},
        {"alter table main.", false, "", ""},
        {"alter table ", false, "", ""},
        {"alter tablex", false, "", ""},
        {std::string("alter table t\0u", 15), true, "", "t"},
        {"-- alter table t", false, "", ""},
    };
    for (const Case& c : cases) {
        SyncAlterTarget t;
        ASSERT_EQ(SyncParseAlterTable(c.text.data(), c.text.size(), &t), c.found) << c.text;
        if (!c.found) continue;
        EXPECT_EQ(t.owner != nullptr ? std::string(t.owner, t.owner_length) : "", c.owner) << c.text;
        EXPECT_EQ(std::string(t.name, t.name_length), c.name) << c.text;
    }
}

}  // namespace
}  // namespace sync_scan_test
