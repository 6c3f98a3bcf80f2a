// The run's start through the runner and the real libvostra9.so: the
// password checks end the run before anything connects, every pair of
// contradicting settings is reported (all of them in one run), and
// leftover temporary files of earlier runs are deleted whatever the case of
// their prefix while other files stay.
#include <fstream>

#include "tests/vostras/sync/driver/driver_rig.h"

namespace sync_driver_test {
namespace {

// A new password asked for without one, or with a verification that
// differs: 248 and the status code, before the database or the server is
// met (no group begins, nothing connects, no statement reaches fenro9).
TEST_F(DriverTest, PasswordChecksEndTheRunBeforeAnythingConnects) {
    remote();
    consolidated();
    struct Case {
        Lines args;
        std::string line;
        unsigned status_code;
    } cases[] = {
        {{"np"}, "error: " + id_text(8973), 2711},
        {{"np", "vn", "mn=Secret", "mv=other"}, "message: " + id_text(8965), 2713},
        {{"np", "vn", "mn=Secret"}, "message: " + id_text(8965), 2713},
    };
    const int statements = server_->count_log("statement");
    const Lines sync_events = sync_server_->events();
    for (const Case& c : cases) {
        Lines args = c.args;
        args.push_back("e=" + options());
        args.push_back("n=p1");
        const RunOutput r = run(args);
        EXPECT_EQ(r.result, 248) << r.text();
        EXPECT_EQ(r.status_code, c.status_code);
        EXPECT_TRUE(r.has(c.line)) << r.text();
        EXPECT_EQ(r.events(), std::vector<int>{100}) << r.text();
        EXPECT_TRUE(r.has("progress: " + id_text(8961))) << r.text();
        EXPECT_EQ(r.exit_status, r.result) << r.text();
    }
    EXPECT_EQ(server_->count_log("statement"), statements);
    EXPECT_EQ(sync_server_->events(), sync_events);
    // A verification equal but for case passes the checks.
    const RunOutput ok = run({"np", "vn", "mn=Secret", "mv=SECRET", "e=" + options(), "n=p1", "uo", "dp"});
    EXPECT_NE(ok.status_code, 2713u) << ok.text();
}

// Every row of the conflict table, in three runs: every conflict found is
// reported and the run fails before it connects; a scan range with one
// group is no conflict (that run goes on to its connect, which fails).
TEST_F(DriverTest, EveryConflictingPairIsReported) {
    struct Case {
        Lines args;
        Lines errors;
    } cases[] = {
        {{"bt=text", "variant", "unsupported", "pi", "uo", "dc", "hir=1,2", "n=p1", "n=p2"},
         {"error: " + id_text(13340), "error: " + id_text(13377), "error: " + id_text(11343),
          "error: " + id_text(13846, {"-pi", "-dc"}), "error: " + id_text(13846, {"-uo", "-dc"}),
          "error: " + id_text(13846, {"-hir", "-n ... -n ... ..."})}},
        {{"bc=a.dl", "ba=b.dl", "dc", "n=p1"},
         {"error: " + id_text(13341), "error: " + id_text(13339), "error: " + id_text(13846, {"-bc", "-dc"}),
          "error: " + id_text(13846, {"-ba", "-dc"})}},
        {{"hir=1,2", "n=p1"}, {}},
    };
    for (const Case& c : cases) {
        Lines args = c.args;
        args.push_back("c=UID=DBA;PWD=sql;ENG=nobody;LINKS=tcpip(host=127.0.0.1;port=1)");
        const RunOutput r = run(args, false);
        EXPECT_EQ(r.result, 1) << r.text();
        Lines errors;
        for (const char* id : {"ID 13340", "ID 13377", "ID 13341", "ID 13339", "ID 11343", "ID 13846"})
            for (const std::string& e : r.with(std::string("error: ") + id)) errors.push_back(e);
        EXPECT_EQ(errors, c.errors) << r.text();
        EXPECT_EQ(r.exit_status, r.result) << r.text();
    }
}

// Files left by earlier runs: CVSY in any case goes, others stay.
TEST_F(DriverTest, LeftoverTemporaryFilesAreDeletedAtStart) {
    for (const char* name : {"CVSY0001.tmp", "cvsy_old", "CvSyX", "CVS", "xCVSY", "keep.tmp"})
        std::ofstream(sandbox_.dir().file(name)) << "x";
    ASSERT_EQ(temp_files(), (Lines{"CVSY0001.tmp", "CvSyX", "cvsy_old"}));
    const RunOutput r = run({"c=UID=DBA;PWD=sql;ENG=nobody;LINKS=tcpip(host=127.0.0.1;port=1)", "n=p1"}, false);
    EXPECT_EQ(r.result, 1) << r.text();
    EXPECT_TRUE(temp_files().empty());
    for (const char* name : {"CVS", "xCVSY", "keep.tmp"})
        EXPECT_TRUE(std::ifstream(sandbox_.dir().file(name)).good()) << name;
}

// A connection string the client cannot parse fails the run; it must not
// pass for a run with nothing to do.
TEST_F(DriverTest, AConnectionStringThatDoesNotParseFailsTheRun) {
    const RunOutput r = run({"c=\"UID=dba;PWD=x\"", "n=p1"}, false);
    EXPECT_EQ(r.result, 1) << r.text();
    EXPECT_TRUE(r.has("progress: " + id_text(8961))) << r.text();
    EXPECT_EQ(r.exit_status, r.result) << r.text();
}

}  // namespace
}  // namespace sync_driver_test
