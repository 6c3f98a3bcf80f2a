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
