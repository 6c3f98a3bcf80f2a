// ConflictRetries end to end: fenro9 answers the download's upserts with
// SQLCODE -828 a given number of times (its answers file); each failed
// download is retried as a whole synchronisation while the setting allows,
// and the rows arrive once the conflicts are over.
#include "tests/vostras/sync/driver/driver_scenario_rig.h"

namespace sync_driver_test {
namespace {

class ScenarioRetriesTest : public ScenarioTest {
protected:
    // The download's upsert into t1 fails with -828 at its executes, for the
    // first `conflicts` downloads (each prepares it once).
    void prepare(int conflicts) {
        answers_ = "match insert into \"DBA\".\"t1\"*\nerror=-828,40W99,Row changed by another connection\nat=execute\nfirst=" +
                   std::to_string(conflicts) + "\n";
        Lines statements = {kTallyTable};
        for (const std::string& t : tally_statements("t1", "id")) statements.push_back(t);
        remote(statements);
        consolidated();
        change_consolidated("INSERT INTO t1 VALUES (10, 'ten')");
        change_consolidated("INSERT INTO t1 VALUES (11, 'eleven')");
    }
    // Retries need table locking off (commits are recorded instead).
    RunOutput sync(const std::string& retries) {
        return run({"n=p1", "dp", "e=" + options("LT=off;CR=" + retries)});
    }
    // The downloads syncserv sent.
    size_t downloads() const {
        size_t n = 0;
        for (const std::string& e : sync_server_->events())
            if (e.rfind("download conn=", 0) == 0) ++n;
        return n;
    }
    Lines remote_t1() { return remote_rows("SELECT id || '|' || name FROM t1 ORDER BY id"); }
};

// Conflicts, the setting, the downloads that run and whether the run ends
// with the rows.
struct RetryCase {
    int conflicts;
    const char* retries;
    size_t downloads;
    bool applied;
};

class ScenarioRetriesCases : public ScenarioRetriesTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ScenarioRetriesCases, EachFailedDownloadIsRetriedWhileTheSettingAllows) {
    const RetryCase c = GetParam();
    prepare(c.conflicts);
    RunOutput r = sync(c.retries);
    EXPECT_EQ(downloads(), c.downloads) << r.text() << ::testing::PrintToString(sync_server_->events());
    const Lines rows = {"10|ten", "11|eleven"};
    const Lines ends = r.with("event 112 ");
    ASSERT_EQ(ends.size(), c.downloads) << r.text();
    EXPECT_EQ(r.exit_status, r.result) << r.text();
    if (c.applied) {
        // The last retry went through, and the failed attempts before it
        // gave way to it.
        EXPECT_EQ(ends.back(), "event 112 8 0") << r.text();
        EXPECT_EQ(r.result, 0) << r.text();
        EXPECT_TRUE(r.has("progress: " + id_text(8960))) << r.text();
        EXPECT_EQ(remote_t1(), rows);
    } else {
        EXPECT_EQ(ends.back(), "event 112 8 1") << r.text();
        EXPECT_EQ(r.result, 1) << r.text();
        EXPECT_TRUE(r.has("progress: " + id_text(8961))) << r.text();
        EXPECT_TRUE(remote_t1().empty());
        // Once the conflicts are over the next run brings the rows.
        r = sync("0");
        EXPECT_EQ(r.result, 0) << r.text();
        EXPECT_EQ(remote_t1(), rows);
    }
    EXPECT_EQ(consolidated_t1(), rows);
    // Each row applied once on the remote, by the download that went
    // through; nothing uploaded back.
    EXPECT_EQ(remote_tally(), (Lines{"t1|10|1", "t1|11|1"}));
    EXPECT_TRUE(consolidated_tally().empty());
    EXPECT_TRUE(temp_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ScenarioRetriesCases,
                         ::testing::Values(
                             // Two retries allowed: a third failure ends the run.
                             RetryCase{3, "2", 3, false},
                             // The second retry goes through.
                             RetryCase{2, "2", 3, true},
                             // No retry at all.
                             RetryCase{1, "0", 1, false}));

}  // namespace
}  // namespace sync_driver_test
