// A parent deleted on the consolidated side after the first download: the
// next download deletes it on fenro9, whose referential-integrity check
// then deletes the children left without it; those deletes are the
// synchronisation's own and are not uploaded back.
#include "tests/vostras/sync/driver/driver_scenario_rig.h"

namespace sync_driver_test {
namespace {

class ScenarioOrphansTest : public ScenarioTest {
protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        Lines statements = {kTallyTable, "CREATE TABLE parent (pid INT PRIMARY KEY, name VARCHAR(64))",
                            "CREATE TABLE child (cid INT PRIMARY KEY, pid INT REFERENCES parent (pid), "
                            "name VARCHAR(64))"};
        for (const char* t : {"parent", "child"})
            for (const std::string& s : tally_statements(t, t == std::string("parent") ? "pid" : "cid"))
                statements.push_back(s);
        remote(statements, [](replication_setup::ReplicationSetup& r) {
            r.publication(3, "p3").article(3, "parent").article(3, "child").sync_row(3, 3, "site1");
        });
        // The consolidated side does not enforce the foreign key.
        consolidated({}, {"CREATE TABLE parent(pid INTEGER NOT NULL PRIMARY KEY, name VARCHAR(64))",
                          "CREATE TABLE child(cid INTEGER NOT NULL PRIMARY KEY, pid INTEGER, name VARCHAR(64))"});
    }
    RunOutput sync() { return run({"n=p3", "dp", "vm", "e=" + options()}); }
    Lines remote_parents() { return remote_rows("SELECT pid || '|' || name FROM parent ORDER BY pid"); }
    Lines remote_children() { return remote_rows("SELECT cid || '|' || pid || ' ' || name FROM child ORDER BY cid"); }
    Lines consolidated_parents() { return consolidated_rows("SELECT pid, name FROM parent ORDER BY pid"); }
    Lines consolidated_children() {
        return consolidated_rows("SELECT cid, pid || ' ' || name FROM child ORDER BY cid");
    }
};

TEST_F(ScenarioOrphansTest, AParentDeletedOnTheConsolidatedSideTakesItsOrphansOnTheRemote) {
    RowModel parents, remote_kids, consolidated_kids;
    TallyModel remote_counts, consolidated_counts;
    auto parent = [&](int pid, const std::string& name) {
        sql("INSERT INTO parent VALUES (" + std::to_string(pid) + ", '" + name + "')");
        parents.put(pid, name);
        remote_counts.add("parent", pid);
        consolidated_counts.add("parent", pid);
    };
    auto child = [&](int cid, int pid, const std::string& name) {
        sql("INSERT INTO child VALUES (" + std::to_string(cid) + ", " + std::to_string(pid) + ", '" + name + "')");
        const std::string v = std::to_string(pid) + " " + name;
        remote_kids.put(cid, v);
        consolidated_kids.put(cid, v);
        remote_counts.add("child", cid);
        consolidated_counts.add("child", cid);
    };
    parent(1, "one");
    parent(2, "two");
    child(10, 1, "ten");
    child(11, 1, "eleven");
    child(20, 2, "twenty");
    RunOutput r = sync();
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(consolidated_parents(), parents.lines());
    EXPECT_EQ(consolidated_children(), consolidated_kids.lines());

    // The consolidated side deletes parent 1 and one of its children; child
    // 10 stays there, an orphan the consolidated side keeps.
    change_consolidated("DELETE FROM parent WHERE pid = 1");
    change_consolidated("DELETE FROM child WHERE cid = 11");
    parents.erase(1);
    remote_kids.erase(10);
    remote_kids.erase(11);
    consolidated_kids.erase(11);
    remote_counts.add("parent", 1);  // the download's delete
    remote_counts.add("child", 11);  // the download's delete
    remote_counts.add("child", 10);  // the check's delete
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());

    // A synchronisation with nothing new changes nothing on either side.
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(remote_parents(), parents.lines());
    EXPECT_EQ(consolidated_parents(), parents.lines());
    EXPECT_EQ(remote_children(), remote_kids.lines());
    EXPECT_EQ(consolidated_children(), consolidated_kids.lines());
    EXPECT_EQ(remote_tally(), remote_counts.lines());
    EXPECT_EQ(consolidated_tally(), consolidated_counts.lines());
    EXPECT_TRUE(temp_files().empty());
}

// A download that fails after its trailer (here its download_end hook) is
// rolled back whole, its last download time with it: the next
// synchronisation gets the same deletes again.
TEST_F(ScenarioOrphansTest, AFailedDownloadLeavesItsDeletesForTheNext) {
    sql("INSERT INTO parent VALUES (1, 'one')");
    sql("INSERT INTO parent VALUES (2, 'two')");
    sql("INSERT INTO child VALUES (20, 2, 'twenty')");
    RunOutput r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    change_consolidated("DELETE FROM child WHERE cid = 20");
    change_consolidated("DELETE FROM parent WHERE pid = 2");
    sql("create procedure DBA.sp_hook_morvetta_download_end() begin select * from no_such_table end");
    r = sync();
    EXPECT_NE(r.result, 0) << r.text();
    EXPECT_EQ(remote_parents(), (Lines{"1|one", "2|two"}));
    EXPECT_EQ(remote_children(), (Lines{"20|2 twenty"}));
    sql("drop procedure DBA.sp_hook_morvetta_download_end");
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(remote_parents(), (Lines{"1|one"}));
    EXPECT_TRUE(remote_children().empty());
    EXPECT_EQ(consolidated_parents(), (Lines{"1|one"}));
    // Deleted once each on the remote, by the second download.
    EXPECT_EQ(remote_tally(), (Lines{"child|20|2", "parent|1|1", "parent|2|2"}));
    EXPECT_EQ(consolidated_tally(), (Lines{"child|20|1", "parent|1|1", "parent|2|1"}));
}

}  // namespace
}  // namespace sync_driver_test
