// Logs written by a real fenro9 while clients worked, scanned with the
// synchronisation client's handler: what each group's upload row store
// holds afterwards against what the statements did to each group's
// publication (its where clause deciding which changes are in scope), the
// long values' references, and the transactions a scan must forget.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/sync_record_pieces.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/sync/scan/sync_scan_rig.h"
#include "vostras/sync/sync_upload_state.h"

namespace sync_scan_test {
namespace {

const char* kT1 =
    "CREATE TABLE t1 (id INT PRIMARY KEY, name VARCHAR(20), region VARCHAR(10), doc LONG VARCHAR, pic LONG BINARY)";
const char* kT2 = "CREATE TABLE t2 (k INT PRIMARY KEY, ref INT REFERENCES t1(id), v VARCHAR(10))";

// Two publications: p1 (id 1) takes t1's eastern rows and t2, p2 (id 2)
// every row of t1; one synchronisation site for both.
void publish(sync_db_test::SyncDbTest* test, replication_setup::ReplicationSetup& s) {
    s.publication(1, "p1").article(1, "t1", "region = 'east'").article(1, "t2");
    s.publication(2, "p2").article(2, "t1");
    s.sync_row(1, 1, "site1").sync_row(2, 2, "site1");
    (void)test;
}

std::string text_of(size_t n, char c) { return "'" + std::string(n, c) + "'"; }

class SyncScan : public SyncScanTest {
protected:
    void schema() {
        sql(kT1);
        sql(kT2);
        replication_setup::ReplicationSetup s;
        publish(this, s);
        setup(s);
    }
    // Rows that were there before the progress of both publications.
    uint64_t seed() {
        sql("INSERT INTO t1 (id, name, region) VALUES (10, 'ten', 'east')");
        sql("INSERT INTO t1 (id, name, region) VALUES (11, 'eleven', 'west')");
        sql("INSERT INTO t1 (id, name, region) VALUES (12, 'twelve', 'east')");
        sql("INSERT INTO t1 (id, name, region) VALUES (13, 'thirteen', 'west')");
        sql("INSERT INTO t2 VALUES (100, 10, 'x')");
        sql("INSERT INTO t2 VALUES (101, 12, 'y')");
        return redo();
    }
    // Inserts, updates in and out of p1's where clause, deletes, a key
    // update, a rollback, a statement that fails half way, long values of
    // 0, 4085, 4086 bytes and 1 MiB, each statement on a connection of its
    // own.
    void activity() {
        sql("INSERT INTO t1 VALUES (1, 'one', 'east', " + text_of(4085, 'a') + ", NULL)");
        sql("INSERT INTO t1 VALUES (2, 'two', 'west', '', zeroblob(4086))");
        sql("UPDATE t1 SET name = 'one!' WHERE id = 1");
        sql("UPDATE t1 SET region = 'east' WHERE id = 2");
        sql("UPDATE t1 SET region = 'west' WHERE id = 10");
        {
            esqltest::ConnectedClient c(server());
            c.run("DELETE FROM t2 WHERE k = 101");
            c.run("DELETE FROM t1 WHERE id = 12");
            c.commit();
        }
        sql("UPDATE t1 SET id = 20 WHERE id = 13");
        {
            esqltest::ConnectedClient c(server());
            // Stored nowhere: its long value is freed.
            c.run("INSERT INTO t1 VALUES (3, 'three', 'east', 'rolled back', NULL)");
            c.rollback();
        }
        {
            // Fails at its second row after the first was inserted.
            esqltest::ConnectedClient c(server());
            EXPECT_LT(c.code("INSERT INTO t1 (id, name, region) SELECT 4, 'four', 'east' UNION ALL "
                             "SELECT 1, 'dup', 'east'"),
                      0);
            c.commit();
        }
        sql("INSERT INTO t1 (id, name, region, pic) VALUES (5, 'five', 'west', zeroblob(1048576))");
        sql("INSERT INTO t2 VALUES (102, 1, 'z')");
    }
};

TEST_F(SyncScan, StoresHoldTheNetEffectOfEachGroupsPublication) {
    startServer();
    schema();
    const uint64_t progress = seed();
    activity();
    openRun({{{1, progress}}, {{2, progress}}});
    ASSERT_EQ(scan(), 0) << vostras_test::take_texts().size();

    const std::string a4085 = "4085:aaa";
    const std::string zeros4086 = std::string("4086:") + std::string(3, '\0');
    const std::string zeros1m = std::string("1048576:") + std::string(3, '\0');
    Seen a = seen(0);
    Seen want_a = {
        {"t1:1", {UPLOAD_ROW_INSERTED, UPLOAD_CODE_INSERT, {"1", "one!", "east", a4085, "NULL"}, {}}},
        {"t1:2", {UPLOAD_ROW_INSERTED, UPLOAD_CODE_INSERT, {"2", "two", "east", "0:", zeros4086}, {}}},
        {"t1:10",
         {UPLOAD_ROW_UPDATED, UPLOAD_CODE_UPDATE, {"10", "ten", "west", "NULL", "NULL"},
          {"10", "ten", "east", "NULL", "NULL"}}},
        {"t1:12", {UPLOAD_ROW_DELETED, UPLOAD_CODE_DELETE, {"12", "twelve", "east", "NULL", "NULL"}, {}}},
        {"t1:13",
         {UPLOAD_ROW_OUT_UPDATE, UPLOAD_CODE_OUT_UPDATE, {"20", "thirteen", "west", "NULL", "NULL"},
          {"13", "thirteen", "west", "NULL", "NULL"}}},
        {"t1:5", {UPLOAD_ROW_OUT_INSERT, UPLOAD_CODE_OUT_INSERT, {"5", "five", "west", "NULL", zeros1m}, {}}},
        {"t2:101", {UPLOAD_ROW_DELETED, UPLOAD_CODE_DELETE, {"101", "12", "y"}, {}}},
        {"t2:102", {UPLOAD_ROW_INSERTED, UPLOAD_CODE_INSERT, {"102", "1", "z"}, {}}},
    };
    EXPECT_EQ(a, want_a);
    Seen b = seen(1);
    Seen want_b = {
        {"t1:1", {UPLOAD_ROW_INSERTED, UPLOAD_CODE_INSERT, {"1", "one!", "east", a4085, "NULL"}, {}}},
        {"t1:2", {UPLOAD_ROW_INSERTED, UPLOAD_CODE_INSERT, {"2", "two", "east", "0:", zeros4086}, {}}},
        {"t1:10",
         {UPLOAD_ROW_UPDATED, UPLOAD_CODE_UPDATE, {"10", "ten", "west", "NULL", "NULL"},
          {"10", "ten", "east", "NULL", "NULL"}}},
        {"t1:12", {UPLOAD_ROW_DELETED, UPLOAD_CODE_DELETE, {"12", "twelve", "east", "NULL", "NULL"}, {}}},
        {"t1:13",
         {UPLOAD_ROW_UPDATED, UPLOAD_CODE_UPDATE, {"20", "thirteen", "west", "NULL", "NULL"},
          {"13", "thirteen", "west", "NULL", "NULL"}}},
        {"t1:5", {UPLOAD_ROW_INSERTED, UPLOAD_CODE_INSERT, {"5", "five", "west", "NULL", zeros1m}, {}}},
    };
    EXPECT_EQ(b, want_b);
    checkReferences();

    // Once the stores let go of their uploadable rows, only the
    // out-of-scope rows' values are left.
    for (size_t g = 0; g < sets_.size(); ++g) sets_.set(g)->store->dropUploadableRows(sets_.set(g)->streams);
    checkReferences();
    EXPECT_EQ(SyncOpenTransactionCount(), 0u);

    // With the upload tables reset, every page the scan took is given back.
    blobs_->deleteAllBlobs();
    vostras_test::store_log() = vostras_test::StoreLog{};
    closeRun();
    EXPECT_TRUE(vostras_test::store_log().errors.empty())
        << ::testing::PrintToString(vostras_test::store_log().errors);
    EXPECT_FALSE(vostras_test::store_log().infos.empty());
}

sync_test::RecordPieces g_pieces;

int cut_pieces(void* context, void* extra, TempRecordInfo* r) {
    return sync_test::replay_in_pieces(g_pieces, context, extra, r);
}

TEST_F(SyncScan, RecordsInPiecesOfAnySizeGiveTheSameStores) {
    startServer();
    schema();
    const uint64_t progress = seed();
    activity();
    Seen want[2];
    for (uint32_t size : {0u, 1u, 2u, 13u, 4096u}) {
        g_pieces.size = size;
        closeRun();
        openRun({{{1, progress}}, {{2, progress}}});
        LogScanParms p = parms();
        p.statement_callback = cut_pieces;
        ASSERT_EQ(scan(0, &p), 0) << size;
        for (size_t g = 0; g < 2; ++g) {
            if (size == 0) want[g] = seen(g);
            else EXPECT_EQ(seen(g), want[g]) << "pieces of " << size;
        }
        checkReferences();
    }
    g_pieces.size = 0;
}

TEST_F(SyncScan, IncrementStopsAtATransactionEndWithWholeTransactions) {
    startServer();
    schema();
    const uint64_t progress = redo();
    {
        esqltest::ConnectedClient c(server());
        c.run("INSERT INTO t1 (id, name, region) VALUES (1, 'one', 'east')");
        c.run("INSERT INTO t1 (id, name, region) VALUES (2, 'two', 'east')");
        c.commit();
    }
    // Changes of the other group only: they add nothing to the increment.
    sql("INSERT INTO t1 (id, name, region) VALUES (3, 'three', 'west')");
    sql("INSERT INTO t1 (id, name, region) VALUES (4, 'four', 'east')");
    struct Case {
        uint32_t increment;
        int status;
        size_t rows;
    };
    for (const Case& c : {Case{1, 249, 2}, Case{100, 0, 4}, Case{0, 0, 4}}) {
        closeRun();
        // The group being uploaded is p2's.
        openRun({{{2, progress}}, {{1, progress}}}, false, c.increment);
        EXPECT_EQ(scan(), c.status) << c.increment;
        EXPECT_EQ(sets_.set(0)->store->rowCount(), c.rows) << c.increment;
        EXPECT_EQ(SyncOpenTransactionCount(), 0u);
    }
}

TEST_F(SyncScan, StateAllocationsFailingStopTheScanCleanly) {
    startServer();
    schema();
    const uint64_t progress = seed();
    sql("INSERT INTO t1 VALUES (1, 'one', 'east', 'long', NULL)");
    sql("INSERT INTO t1 VALUES (2, 'two', 'east', NULL, NULL)");
    std::vector<int> states;
    {
        openRun({{{1, progress}}});
        vostras_test::NthAllocation count;
        ASSERT_EQ(scan(), 0);
        for (size_t i = 0; i < count.sizes().size(); ++i) {
            const size_t n = count.sizes()[i];
            if (n == sizeof(SyncHandlerState) || n == sizeof(SyncConnectionState)) states.push_back((int)i + 1);
        }
    }
    ASSERT_GE(states.size(), 3u);
    for (int at : states) {
        closeRun();
        openRun({{{1, progress}}});
        int status = 0;
        {
            vostras_test::NthAllocation fail(at);
            status = scan();
            EXPECT_TRUE(fail.reached());
        }
        EXPECT_TRUE(status == LOG_SCAN_NO_MEMORY || status == LOG_SCAN_FAILED) << at << ": " << status;
        EXPECT_EQ(SyncOpenTransactionCount(), 0u);
        EXPECT_EQ(ctx_.handler_state, nullptr);
    }
}

}  // namespace
}  // namespace sync_scan_test
