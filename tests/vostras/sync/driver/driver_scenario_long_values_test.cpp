// Long text and binary values, larger than a piece of the stream and than
// a page of the client's blob store, travelling both ways: uploaded from
// fenro9's log through the blob manager, downloaded into fenro9 through the
// long-value statements; both sides end byte for byte the same.
#include "tests/vostras/sync/driver/driver_scenario_rig.h"

namespace sync_driver_test {
namespace {

class ScenarioLongValuesTest : public ScenarioTest {
protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        Lines statements = {kTallyTable, "CREATE TABLE blobs (id INT PRIMARY KEY, txt LONG VARCHAR, bin LONG BINARY)"};
        for (const std::string& t : tally_statements("blobs", "id")) statements.push_back(t);
        remote(statements, [](replication_setup::ReplicationSetup& r) {
            r.publication(3, "p3").article(3, "blobs").sync_row(3, 3, "site1");
        });
        consolidated({}, {"CREATE TABLE blobs(id INTEGER NOT NULL PRIMARY KEY, txt TEXT, bin BLOB)"});
    }
    RunOutput sync() { return run({"n=p3", "dp", "e=" + options()}); }
    // Each row's lengths and its bytes around the places a piece or a page
    // ends, and at the end, as hexadecimal text.
    static std::string shape(const std::string& column) {
        std::string s = "length(" + column + ")";
        for (const char* at : {"1", "4090", "32760", "65530"})
            s += " || '|' || hex(substr(" + column + ", " + at + ", 12))";
        return s + " || '|' || hex(substr(" + column + ", -12))";
    }
    static std::string query() {
        return "SELECT id || '|' || " + shape("txt") + " || '|' || " + shape("bin") + " FROM blobs ORDER BY id";
    }
    Lines remote_blobs() { return remote_rows(query()); }
    Lines consolidated_blobs() {
        // One column: the rig's SQLite reader joins several with '|' too.
        return consolidated_rows(query());
    }
};

TEST_F(ScenarioLongValuesTest, LongValuesTravelBothWaysWhole) {
    // Texts that differ along their length, random bytes.
    const std::string text =
        "(WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 20000) "
        "SELECT group_concat(printf('%05d,', v), '') FROM n)";
    sql("INSERT INTO blobs VALUES (1, " + text + ", randomblob(70000))");
    sql("INSERT INTO blobs VALUES (2, 'short', randomblob(40000))");
    change_consolidated("INSERT INTO blobs VALUES (10, " + text + " || 'tail', randomblob(100000))");
    RunOutput r = sync();
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    Lines both = remote_blobs();
    ASSERT_EQ(both.size(), 3u) << r.text();
    EXPECT_EQ(consolidated_blobs(), both);

    // Changed on both sides: a long value updated, another row's only
    // short column.
    sql("UPDATE blobs SET bin = randomblob(50000) WHERE id = 1");
    change_consolidated("UPDATE blobs SET txt = txt || txt WHERE id = 10");
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    both = remote_blobs();
    EXPECT_EQ(consolidated_blobs(), both);
    EXPECT_EQ(both[2].rfind("10|240008|", 0), 0u) << both[2];
    EXPECT_NE(both[0].find("|50000|"), std::string::npos) << both[0];

    EXPECT_EQ(remote_tally(), (Lines{"blobs|1|2", "blobs|2|1", "blobs|10|2"}));
    EXPECT_EQ(consolidated_tally(), (Lines{"blobs|1|2", "blobs|2|1"}));
}

}  // namespace
}  // namespace sync_driver_test
