// The run's exit code across the synchronisations of one run. An attempt
// that fails and is tried again within the run (here the end hook asks for
// a restart after syncserv cut the link; ConflictRetries in
// driver_scenario_retries_test.cpp) gives way to the attempt after it, so a
// retry that succeeds ends the run with 0; a failed synchronisation of
// another group still makes the run fail. The exit-code hook sees the same
// codes. The runner exits with the run's result, as a tool program does.
#include "tests/vostras/sync/driver/driver_rig.h"

#include <fstream>

namespace sync_driver_test {
namespace {

// Each call's "exit code" into hook_log; a failed first call asks for one
// restart of the synchronisation.
const char* kEndHook =
    "create procedure DBA.sp_hook_morvetta_end() begin "
    "insert into hook_log( event, name, value ) select 'end', name, value from #hook_dict where name = 'exit code'; "
    "update #hook_dict set value = 'sync' where name = 'restart' "
    "and ( select count(*) from hook_log where event = 'end' ) = 1 "
    "and ( select value from #hook_dict where name = 'exit code' ) <> '0' end";

// Each call's "exit code,last exit code,new exit code" as one row.
const char* kExitCodeHook =
    "create procedure DBA.sp_hook_morvetta_process_exit_code() begin "
    "insert into hook_log( event, name, value ) select 'exit', '', "
    "( select value from #hook_dict where name = 'exit code' ) || ',' || "
    "( select value from #hook_dict where name = 'last exit code' ) || ',' || "
    "( select value from #hook_dict where name = 'new exit code' ) end";

class ExitCodeTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        remote();
        ASSERT_FALSE(HasFatalFailure());
        cut_file_ = files_.file("cut");
        syncserv::Options o;
        o.extra = {"-cut-file", cut_file_};
        consolidated(o);
        ASSERT_FALSE(HasFatalFailure());
        sql(kExitCodeHook);
        sql("INSERT INTO t1 VALUES (1, 'one')");
        sql("INSERT INTO t2 VALUES (2)");
    }
    // syncserv cuts the next connection.
    void cut(const std::string& how) { std::ofstream(cut_file_) << how << "\n"; }
    Lines logged(const std::string& event) {
        return remote_rows("SELECT value FROM hook_log WHERE event = '" + event + "'");
    }
    // The run's end: its result in the exit status and its final line.
    static void expect_end(const RunOutput& r, bool success) {
        EXPECT_EQ(r.exit_status, r.result) << r.text();
        EXPECT_EQ(r.has("progress: " + id_text(8960)), success) << r.text();
        EXPECT_EQ(r.has("progress: " + id_text(8961)), !success) << r.text();
    }

    std::string cut_file_;
};

// The upload cut after a few bytes, and the acknowledgement lost after the
// upload was applied: either way the restart goes through.
class ExitCodeRetryTest : public ExitCodeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExitCodeRetryTest, ARetryThatSucceedsEndsTheRunWithSuccess) {
    sql(kEndHook);
    cut(GetParam());
    const RunOutput r = run({"n=p1,p2", "dp", "e=" + options()});
    const Lines ends = r.with("event 112 ");
    ASSERT_EQ(ends.size(), 2u) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_NE(ends[0], "event 112 8 0") << r.text();
    EXPECT_EQ(ends[1], "event 112 8 0") << r.text();
    EXPECT_EQ(r.result, 0) << r.text();
    expect_end(r, true);

    const Lines end_codes = logged("end");
    ASSERT_EQ(end_codes.size(), 2u);
    EXPECT_NE(end_codes[0], "0");
    EXPECT_EQ(end_codes[1], "0");
    // The failed attempt's code, then the retry's that replaces it, then
    // the run's last call.
    const std::string failed = end_codes[0];
    EXPECT_EQ(logged("exit"), (Lines{failed + ",0," + failed, "0,0,0", "0,0,0"}));
    // Both sides level, each row applied once.
    EXPECT_EQ(consolidated_rows("SELECT id, name FROM t1"), (Lines{"1|one"}));
    EXPECT_EQ(consolidated_rows("SELECT table_name || ':' || row_key || '=' || applications FROM syncserv_row "
                                "ORDER BY table_name"),
              (Lines{"t1:1=1", "t2:2=1"}));
    EXPECT_TRUE(temp_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, ExitCodeRetryTest, ::testing::Values("read 30", "write 0"));

// Without a retry, a group that failed keeps the run's exit code failed
// although the group after it succeeds.
TEST_F(ExitCodeTest, AFailedGroupBeforeASuccessfulOneFailsTheRun) {
    cut("read 30");
    const RunOutput r = run({"n=p1", "n=p2", "dp", "e=" + options()});
    const Lines ends = r.with("event 112 ");
    ASSERT_EQ(ends.size(), 2u) << r.text();
    EXPECT_NE(ends[0], "event 112 8 0") << r.text();
    EXPECT_EQ(ends[1], "event 112 8 0") << r.text();
    const std::string failed = ends[0].substr(ends[0].rfind(' ') + 1);
    EXPECT_EQ(r.result, std::stoi(failed)) << r.text();
    expect_end(r, false);
    EXPECT_EQ(logged("exit"), (Lines{failed + ",0," + failed, "0," + failed + "," + failed,
                                     failed + "," + failed + "," + failed}));
}

}  // namespace
}  // namespace sync_driver_test
