// Two remote sites, each a fenro9 database of its own, through one
// consolidated database: each site's changes reach the other through it,
// a change that came down is not sent back up, and every row is applied
// once per change on each side.
#include "tests/vostras/sync/driver/driver_scenario_rig.h"

namespace sync_driver_test {
namespace {

class ScenarioSitesTest : public ScenarioTest {
protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        Lines statements = {kTallyTable};
        for (const std::string& t : tally_statements("t1", "id")) statements.push_back(t);
        remote(statements);
        on(second_, [&] { remote(statements, {}, "site2"); });
        consolidated();
    }
    RunOutput sync_first() { return run({"n=p1", "dp", "e=" + options()}); }
    RunOutput sync_second() {
        return on(second_, [&] { return run({"n=p1", "dp", "e=" + options()}); });
    }
    Lines t1() { return remote_rows("SELECT id || '|' || name FROM t1 ORDER BY id"); }
    Lines second_t1() {
        return on(second_, [&] { return t1(); });
    }
    void second_sql(const std::string& statement) {
        on(second_, [&] { sql(statement); });
    }
    Lines second_tally() {
        return on(second_, [&] { return remote_tally(); });
    }

    std::unique_ptr<esqltest::Server> second_;
};

TEST_F(ScenarioSitesTest, ChangesOfEachSiteReachTheOther) {
    RowModel rows;
    TallyModel first, second, consolidated;
    sql("INSERT INTO t1 VALUES (1, 'one')");
    second_sql("INSERT INTO t1 VALUES (2, 'two')");
    change_consolidated("INSERT INTO t1 VALUES (3, 'three')");
    rows.put(1, "one");
    rows.put(2, "two");
    rows.put(3, "three");
    first.add("t1", 1);
    second.add("t1", 2);

    RunOutput r = sync_first();  // up: 1; down: 3
    ASSERT_EQ(r.result, 0) << r.text();
    first.add("t1", 3);
    consolidated.add("t1", 1);
    r = sync_second();  // up: 2; down: 1, 3
    ASSERT_EQ(r.result, 0) << r.text();
    second.add("t1", 1);
    second.add("t1", 3);
    consolidated.add("t1", 2);
    r = sync_first();  // down: 2
    ASSERT_EQ(r.result, 0) << r.text();
    first.add("t1", 2);
    EXPECT_EQ(t1(), rows.lines());
    EXPECT_EQ(second_t1(), rows.lines());
    EXPECT_EQ(consolidated_t1(), rows.lines());

    // The second site changes the first one's row, the first deletes the
    // consolidated side's.
    second_sql("UPDATE t1 SET name = 'one, twice' WHERE id = 1");
    sql("DELETE FROM t1 WHERE id = 3");
    rows.put(1, "one, twice");
    rows.erase(3);
    second.add("t1", 1);
    first.add("t1", 3);
    r = sync_second();  // up: 1
    ASSERT_EQ(r.result, 0) << r.text();
    consolidated.add("t1", 1);
    r = sync_first();  // up: delete 3; down: 1
    ASSERT_EQ(r.result, 0) << r.text();
    consolidated.add("t1", 3);
    first.add("t1", 1);
    r = sync_second();  // down: delete 3
    ASSERT_EQ(r.result, 0) << r.text();
    second.add("t1", 3);
    // Nothing is left to move: the rows that came down stay down.
    r = sync_first();
    ASSERT_EQ(r.result, 0) << r.text();
    r = sync_second();
    ASSERT_EQ(r.result, 0) << r.text();

    EXPECT_EQ(t1(), rows.lines());
    EXPECT_EQ(second_t1(), rows.lines());
    EXPECT_EQ(consolidated_t1(), rows.lines());
    EXPECT_EQ(remote_tally(), first.lines());
    EXPECT_EQ(second_tally(), second.lines());
    EXPECT_EQ(consolidated_tally(), consolidated.lines());
}

}  // namespace
}  // namespace sync_driver_test
