// Whole synchronisations with their downloads through the runner and the
// real libvostra9.so: changes made on both sides converge, a download cut
// off is continued by the next synchronisation, a download file is created
// (-bc) on one run and applied (-ba) on another, a kill after the
// download's commit is repaired by the next run; each time both databases
// end equal and every row is applied once by the consolidated side.
#include "tests/vostras/sync/driver/driver_rig.h"

namespace sync_driver_test {
namespace {

class DownloadTest : public DriverTest {
protected:
    void prepare(syncserv::Options o = {}) {
        remote();
        consolidated(o);
    }
    RunOutput sync(Lines more = {}, const std::string& extra_options = "") {
        Lines args = {"n=p1", "dp", "e=" + options(extra_options)};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }
    Lines remote_t1() { return remote_rows("SELECT id || '|' || name FROM t1 ORDER BY id"); }
    Lines consolidated_t1() { return consolidated_rows("SELECT id, name FROM t1 ORDER BY id"); }
    Lines applications() { return consolidated_rows("SELECT row_key, applications FROM syncserv_row ORDER BY row_key"); }
};

TEST_F(DownloadTest, ChangesOnBothSidesConverge) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    sql("INSERT INTO t1 VALUES (2, 'two')");
    change_consolidated("INSERT INTO t1 VALUES (10, 'ten')");
    RunOutput r = sync();
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(r.exit_status, 0) << r.text();
    const Lines first = {"1|one", "2|two", "10|ten"};
    EXPECT_EQ(remote_t1(), first);
    EXPECT_EQ(consolidated_t1(), first);
    EXPECT_TRUE(r.has("message: " + id_text(9912, {"p1", "site1"}))) << r.text();
    EXPECT_TRUE(temp_files().empty());
    // Without SendDownloadACK the client sends one message only.
    for (const std::string& e : sync_server_->events()) EXPECT_EQ(e.find("msg=2"), std::string::npos) << e;

    // Both sides change; the second synchronisation brings them level.
    sql("UPDATE t1 SET name = 'ONE' WHERE id = 1");
    sql("INSERT INTO t1 VALUES (3, 'three')");
    change_consolidated("INSERT INTO t1 VALUES (11, 'eleven')");
    change_consolidated("DELETE FROM t1 WHERE id = 2");
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    const Lines second = {"1|ONE", "3|three", "10|ten", "11|eleven"};
    EXPECT_EQ(remote_t1(), second);
    EXPECT_EQ(consolidated_t1(), second);
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(remote_t1(), second);
    EXPECT_EQ(consolidated_t1(), second);
    // The remote's own changes, each applied once; the rows that came down
    // are not sent back.
    EXPECT_EQ(consolidated_rows("SELECT row_key, applications FROM syncserv_row WHERE row_key IN ('1', '3') "
                                "ORDER BY row_key"),
              (Lines{"1|2", "3|1"}));
}

// The download's own transactions are marked in fenro9's log: the next
// scan does not take a downloaded row for a local change, so it is not
// uploaded back over a later change of the consolidated side.
TEST_F(DownloadTest, ADownloadedRowIsNotUploadedBack) {
    prepare();
    change_consolidated("INSERT INTO t1 VALUES (10, 'ten')");
    RunOutput r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    change_consolidated("UPDATE t1 SET name = 'TEN' WHERE id = 10");
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(consolidated_t1(), (Lines{"10|TEN"}));
    EXPECT_EQ(remote_t1(), (Lines{"10|TEN"}));
    EXPECT_EQ(consolidated_rows("SELECT count(*) FROM syncserv_row WHERE row_key = '10'"), (Lines{"0"}));
}

// A download cut off after some bytes: the buffered download is kept in a
// restart file, the next synchronisation with -dc continues it from the
// bytes held, and the restart file is gone after.
TEST_F(DownloadTest, ACutDownloadIsContinued) {
    syncserv::Options o;
    o.extra = {"-download-cut", std::to_string(512 + 32767), "-download-cut", "-1"};
    prepare(o);
    const std::string long_text(2000, 'x');
    for (int i = 10; i < 40; ++i)
        change_consolidated("INSERT INTO t1 VALUES (" + std::to_string(i) + ", '" + long_text + "')");
    RunOutput r = sync();
    EXPECT_NE(r.result, 0) << r.text();
    EXPECT_EQ(remote_rows("SELECT count(*) FROM t1"), (Lines{"0"}));
    r = sync({"dc"});
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    const Lines held = remote_rows("SELECT id || '|' || length(name) || '|' || substr(name, 1990) FROM t1 ORDER BY id");
    EXPECT_EQ(held.size(), 30u);
    EXPECT_EQ(held, consolidated_rows("SELECT id, length(name), substr(name, 1990) FROM t1 ORDER BY id"));
    EXPECT_TRUE(sync_server_->wait_for_event("restart conn=2")) << ::testing::PrintToString(sync_server_->events());
    EXPECT_TRUE(temp_files().empty());
    const Lines restart_files = remote_rows("SELECT count(*) FROM SYS.SYSSYNC WHERE extended_state LIKE '%df=%'");
    EXPECT_EQ(restart_files, (Lines{"0"}));
}

// -bc stores the download into a file without applying it; -ba applies the
// file on a later run, without a server.
TEST_F(DownloadTest, ADownloadFileCreatedThenApplied) {
    prepare();
    change_consolidated("INSERT INTO t1 VALUES (10, 'ten')");
    const std::string file = files_.file("p1.dl");
    // The download's acknowledgement (SendDownloadACK) follows a download
    // taken from the server, stored or applied.
    RunOutput r = sync({"bc=" + file, "variant"}, "SA=yes");
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_TRUE(remote_t1().empty());
    EXPECT_TRUE(sync_server_->wait_for_event("end conn=1 msg=2")) << ::testing::PrintToString(sync_server_->events());
    const size_t events = sync_server_->events().size();
    // Applied from the file: no server is met, no acknowledgement sent.
    r = run({"ba=" + file, "dp", "e=SA=yes"});
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(remote_t1(), (Lines{"10|ten"}));
    EXPECT_EQ(sync_server_->events().size(), events);
    EXPECT_EQ(r.events(), (std::vector<int>{100, 101, 102, 103, 110, 111, 112})) << r.text();
}

// A run killed once the download is committed (event 111) or at the
// synchronisation's end: the next run finds both sides level and applies
// nothing twice.
TEST_F(DownloadTest, AKillAfterTheDownloadIsRepairedByTheNext) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    change_consolidated("INSERT INTO t1 VALUES (10, 'ten')");
    RunOutput r = sync({"kill=event:111:1"});
    EXPECT_TRUE(r.killed) << r.text();
    sql("UPDATE t1 SET name = 'ONE' WHERE id = 1");
    change_consolidated("INSERT INTO t1 VALUES (11, 'eleven')");
    r = sync({"kill=event:107:1"});
    EXPECT_TRUE(r.killed) << r.text();
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    const Lines level = {"1|ONE", "10|ten", "11|eleven"};
    EXPECT_EQ(remote_t1(), level);
    EXPECT_EQ(consolidated_t1(), level);
    EXPECT_EQ(consolidated_rows("SELECT applications FROM syncserv_row WHERE row_key = '1'"), (Lines{"2"}))
        << ::testing::PrintToString(sync_server_->events());
}

}  // namespace
}  // namespace sync_driver_test
