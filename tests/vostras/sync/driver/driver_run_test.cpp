// Whole synchronisations through the runner and the real libvostra9.so
// against real fenro9 and syncserv processes: the first synchronisation of
// new publications, the next one sending only what changed since, the
// events of a run in order, the final line, no temporary file left behind,
// and each row applied once by the consolidated side.
#include "tests/vostras/sync/driver/driver_rig.h"

namespace sync_driver_test {
namespace {

class DriverRunTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        remote();
        consolidated();
    }
    RunOutput sync(Lines more = {}) {
        Lines args = {"n=p1", "uo", "dp", "e=" + options()};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }
    Lines applications() { return consolidated_rows("SELECT row_key, applications FROM syncserv_row ORDER BY row_key"); }
};

TEST_F(DriverRunTest, AFirstSynchronisationThenOnlyTheChanges) {
    sql("INSERT INTO t1 VALUES (1, 'one')");
    sql("INSERT INTO t1 VALUES (2, 'two')");
    RunOutput r = sync();
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(r.exit_status, 0) << r.text();
    EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), (Lines{"1|one", "2|two"}));
    EXPECT_TRUE(r.has("message: " + id_text(8916, {"p1", "site1"}))) << r.text();
    EXPECT_TRUE(r.has("event 101 384 site1|p1")) << r.text();
    EXPECT_TRUE(r.has("progress: " + id_text(8960))) << r.text();
    EXPECT_FALSE(r.has("progress: " + id_text(8961))) << r.text();
    EXPECT_TRUE(temp_files().empty());
    const std::vector<int> events = r.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), 100);
    EXPECT_EQ(events.back(), 112) << r.text();
    EXPECT_TRUE(r.has("event 112 8 0")) << r.text();

    // The second sends the changes since, and nothing twice.
    sql("UPDATE t1 SET name = 'two!' WHERE id = 2");
    sql("INSERT INTO t1 VALUES (3, 'three')");
    sql("DELETE FROM t1 WHERE id = 1");
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), (Lines{"2|two!", "3|three"}));
    // A third with nothing new changes nothing.
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), (Lines{"2|two!", "3|three"}));
}

}  // namespace
}  // namespace sync_driver_test

namespace sync_driver_test {
namespace {

// The upload_end hook's statuses in the order they were written.
const char* kUploadEndHook =
    "create procedure DBA.sp_hook_morvetta_upload_end() begin insert into hook_log( event, name, value ) "
    "select 'upload_end', name, value from #hook_dict where name = 'upload status' end";

class IncrementTest : public DriverRunTest {
protected:
    void SetUp() override {
        DriverRunTest::SetUp();
        sql(kUploadEndHook);
        for (int i = 1; i <= 3; ++i) sql("INSERT INTO t1 VALUES (" + std::to_string(i) + ", 'row" + std::to_string(i) + "')");
    }
    Lines statuses() { return remote_rows("SELECT value FROM hook_log WHERE event = 'upload_end'"); }
};

// Under unit_increment every transaction is an increment: the
// synchronisations that stop at one leave the upload open ("unknown"), and
// the one whose scan completes ends it and reads the acknowledgement, all
// over one connection.
TEST_F(IncrementTest, UnitIncrementsShareOneUploadOnOneConnection) {
    const RunOutput r = sync({"ui"});
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(r.exit_status, 0) << r.text();
    EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), (Lines{"1|row1", "2|row2", "3|row3"}));
    const Lines s = statuses();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), "committed") << ::testing::PrintToString(s);
    EXPECT_EQ((size_t)std::count(s.begin(), s.end(), "unknown"), s.size() - 1) << ::testing::PrintToString(s);
    EXPECT_GE(s.size(), 2u) << ::testing::PrintToString(s);
    const std::vector<int> e = r.events();
    EXPECT_EQ(std::count(e.begin(), e.end(), 104), 1) << r.text();
    EXPECT_EQ(std::count(e.begin(), e.end(), 109), 1) << r.text();
    // Each increment is a synchronisation of its own.
    EXPECT_EQ((size_t)std::count(e.begin(), e.end(), 101), s.size()) << r.text();
    EXPECT_EQ(applications(), (Lines{"1|1", "2|1", "3|1"}));
}

// With the Increment option instead, each increment is an upload of its
// own: its own connection and acknowledgement, all committed.
TEST_F(IncrementTest, WithoutUnitIncrementEachIncrementIsItsOwnUpload) {
    const RunOutput r = sync({"e=" + options("INC=1")});
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), (Lines{"1|row1", "2|row2", "3|row3"}));
    const Lines s = statuses();
    EXPECT_GE(s.size(), 2u) << ::testing::PrintToString(s);
    EXPECT_EQ((size_t)std::count(s.begin(), s.end(), "committed"), s.size()) << ::testing::PrintToString(s);
    const std::vector<int> e = r.events();
    EXPECT_EQ((size_t)std::count(e.begin(), e.end(), 104), s.size()) << r.text();
    EXPECT_EQ((size_t)std::count(e.begin(), e.end(), 109), s.size()) << r.text();
    EXPECT_EQ(applications(), (Lines{"1|1", "2|1", "3|1"}));
}

// Without DisablePolling the run hovers: the wait scans the log ahead of
// the synchronisation, which goes on from that open scan; every row goes
// up once.
TEST_F(DriverRunTest, AHoveringRunUploadsWhatItScannedAhead) {
    sql("INSERT INTO t1 VALUES (1, 'one')");
    sql("INSERT INTO t1 VALUES (2, 'two')");
    const RunOutput r = run({"n=p1", "uo", "e=" + options()});
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), (Lines{"1|one", "2|two"}));
    EXPECT_EQ(applications(), (Lines{"1|1", "2|1"}));
    EXPECT_TRUE(temp_files().empty());
}

// A schedule makes the run wait for its next synchronisation; the sleep
// callback's 0 stops it, which is a success. From the cancel on, the
// status reports are silent, the final line among them.
TEST_F(DriverRunTest, ACancelFromTheSleepCallbackEndsWithSuccess) {
    sql("INSERT INTO t1 VALUES (1, 'one')");
    const RunOutput r = run({"n=p1", "uo", "dp", "cancel=1", "e=" + options("SCH=EVERY:01:00")});
    EXPECT_EQ(r.result, 0) << r.text();
    EXPECT_FALSE(r.has("progress: " + id_text(8960))) << r.text();
    EXPECT_TRUE(r.has("message: " + id_text(9392))) << r.text();
    EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), (Lines{"1|one"}));
    EXPECT_EQ(r.exit_status, 0) << r.text();
}

// A run killed at a chosen point loses nothing and sends nothing twice:
// the next run brings both sides level, each row applied once.
TEST_F(DriverRunTest, AKilledRunIsRepairedByTheNext) {
    struct Point {
        std::string kill;
        Lines rows;
    } points[] = {
        {"kill=event:104:1", {"1|a1", "2|b1"}},  // connecting
        {"kill=event:106:1", {"1|a2", "2|b2"}},  // the upload being sent
        {"kill=event:107:1", {"1|a3", "2|b3"}},  // sent, its acknowledgement not read
        {"kill=event:109:1", {"1|a4", "2|b4"}},  // acknowledged, not yet stored
        {"kill=event:112:1", {"1|a5", "2|b5"}},  // the synchronisation ended
    };
    sql("INSERT INTO t1 VALUES (1, 'a0')");
    sql("INSERT INTO t1 VALUES (2, 'b0')");
    ASSERT_EQ(sync().result, 0);
    int round = 0;
    for (const Point& p : points) {
        ++round;
        sql("UPDATE t1 SET name = 'a" + std::to_string(round) + "' WHERE id = 1");
        sql("UPDATE t1 SET name = 'b" + std::to_string(round) + "' WHERE id = 2");
        const RunOutput killed = sync({p.kill});
        EXPECT_TRUE(killed.killed) << p.kill << "\n" << killed.text();
        const RunOutput next = sync();
        EXPECT_EQ(next.result, 0) << p.kill << "\n" << next.text();
        EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), p.rows) << p.kill;
        EXPECT_EQ(remote_rows("SELECT id || '|' || name FROM t1 ORDER BY id"), p.rows) << p.kill;
    }
    // Each row's change applied once per round it changed in, whatever the
    // kill: the first upload plus one per round.
    EXPECT_EQ(applications(), (Lines{"1|6", "2|6"})) << ::testing::PrintToString(sync_server_->events());
}

}  // namespace
}  // namespace sync_driver_test
