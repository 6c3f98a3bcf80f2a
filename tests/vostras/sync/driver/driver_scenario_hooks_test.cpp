// A download's hook that makes a temporary table of its own: the table is
// the connection's, no catalogue change, so it commits nothing of the
// download; a download that then fails leaves no row of it behind, and the
// next one applies every row once.
#include "tests/vostras/sync/driver/driver_scenario_rig.h"

namespace sync_driver_test {
namespace {

class ScenarioHooksTest : public ScenarioTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        Lines statements = {kTallyTable};
        for (const std::string& t : tally_statements("t1", "id")) statements.push_back(t);
        remote(statements);
        consolidated();
    }
    RunOutput sync() { return run({"n=p1,p2", "dp", "e=" + options()}); }
    Lines remote_t1() { return remote_rows("SELECT id || '|' || name FROM t1 ORDER BY id"); }
};

TEST_P(ScenarioHooksTest, ATemporaryTableOfAHookCommitsNothingOfTheDownload) {
    const std::string create = GetParam();
    const std::string name = create.find('#') != std::string::npos ? "#scratch" : "scratch";
    // Each table's end makes and drops the table.
    sql("create procedure DBA.sp_hook_morvetta_download_table_end() begin " + create + "; drop table " + name +
        "; end");
    sql("create procedure DBA.sp_hook_morvetta_download_end() begin select * from no_such_table end");
    change_consolidated("INSERT INTO t1 VALUES (10, 'ten')");
    change_consolidated("INSERT INTO t2 VALUES (20)");
    RunOutput r = sync();
    EXPECT_NE(r.result, 0) << r.text();
    EXPECT_TRUE(remote_t1().empty()) << r.text();
    EXPECT_EQ(remote_rows("SELECT count(*) FROM t2"), (Lines{"0"}));

    sql("drop procedure DBA.sp_hook_morvetta_download_end");
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(remote_t1(), (Lines{"10|ten"}));
    EXPECT_EQ(remote_rows("SELECT count(*) FROM t2"), (Lines{"1"}));
    EXPECT_EQ(remote_tally(), (Lines{"t1|10|1"}));
    EXPECT_TRUE(consolidated_tally().empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, ScenarioHooksTest,
                         ::testing::Values("create table #scratch (a int)",
                                           "create temporary table scratch (a int)"));

}  // namespace
}  // namespace sync_driver_test
