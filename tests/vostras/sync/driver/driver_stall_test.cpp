// A synchronisation server that stops answering, and a run cancelled
// while it uploads. A server that accepts the upload and then says
// nothing, or stalls in the middle of a download, must not hold the client
// for ever: the stream library's read gives up after its timeout, the
// client reports the stream's error and fails the synchronisation, and
// nothing of a download is left half applied. A cancel during the upload
// ends the run with the cancel's own result, silently.
#include "tests/vostras/sync/driver/driver_rig.h"

#include <fstream>

#include "tests/support/test_util.h"

namespace sync_driver_test {
namespace {

class StallTest : public DriverTest {
protected:
    void prepare(syncserv::Options o = {}) {
        remote();
        ASSERT_FALSE(HasFatalFailure());
        consolidated(o);
    }
    // The server's address with a read timeout of one second.
    std::string impatient(const std::string& more = "") const {
        return "CTP=TCPIP;ADR='" + sync_server_->address() + ";timeout=1'" + (more.empty() ? "" : ";" + more);
    }
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = files_.file(name);
        std::ofstream(path) << text;
        return path;
    }
    // The stream's error: the library's timeout code (12, message 4012)
    // with its text.
    static bool shows_timeout(const RunOutput& r) {
        for (const std::string& l : r.with("error: "))
            if (l.find(id_text(4012) + " no answer within 1 s") != std::string::npos) return true;
        return false;
    }
};

// The server reads the upload and never answers.
TEST_F(StallTest, AServerThatStallsAfterTheUploadFailsTheSynchronisation) {
    syncserv::Options o;
    o.script = "wait\n";
    prepare(o);
    sql("INSERT INTO t1 VALUES (1, 'one')");
    const RunOutput r = run({"n=p1", "dp", "e=" + impatient()}, true, {}, 120);
    EXPECT_FALSE(r.killed) << r.text();
    EXPECT_EQ(r.result, 6) << r.text();
    EXPECT_TRUE(shows_timeout(r)) << r.text();
    EXPECT_TRUE(r.has("error: " + id_text(8954))) << r.text();
    EXPECT_TRUE(r.has("event 112 8 6")) << r.text();
    // The upload was not confirmed: it is asked for again next time.
    EXPECT_NE(remote_rows("SELECT log_sent - progress FROM SYS.SYSSYNC WHERE publication_id = 1").at(0), "0");
}

// The download stalls after its first rows, read directly as they come
// (more than the stream's buffer holds, so that rows are applied before
// the stall): they are rolled back.
TEST_F(StallTest, ADownloadThatStallsIsRolledBack) {
    syncserv::Options o;
    o.extra = {"-download", file("download", "header 0.0\n"
                                             "table t1 2 8?\n"
                                             "repeat 500 upsert 1{i}|fill:400:61\n"
                                             "pause 60000\n"
                                             "upsert 2|'after the pause'\n"
                                             "end\n"
                                             "trailer 1.0\n"
                                             "end\n")};
    prepare(o);
    sql("INSERT INTO t1 VALUES (1, 'one')");
    const RunOutput r = run({"n=p1", "dp", "e=" + impatient("DBS=0")}, true, {}, 120);
    EXPECT_FALSE(r.killed) << r.text();
    EXPECT_NE(r.result, 0) << r.text();
    EXPECT_TRUE(shows_timeout(r)) << r.text();
    EXPECT_TRUE(r.has("warning: " + id_text(8905))) << r.text();
    EXPECT_EQ(remote_rows("SELECT id || '|' || name FROM t1 ORDER BY id"), (Lines{"1|one"}));
}

// A cancel at the run's first cancel check, while the log's rows are
// replayed for the upload: the synchronisation ends with the cancel's
// result, nothing is uploaded, no failure or offset of all ones is shown,
// and the run stays silent on its status line after it.
TEST_F(StallTest, ACancelDuringTheUploadEndsWithTheCancelsResult) {
    prepare();
    for (int i = 1; i <= 40; ++i) sql("INSERT INTO t1 VALUES (" + std::to_string(i) + ", 'row')");
    for (const char* at : {"check=1", "check=3"}) {
        SCOPED_TRACE(at);
        const RunOutput r = run({"n=p1", "dp", at, "e=" + options()});
        EXPECT_EQ(r.result, 5) << r.text();
        EXPECT_EQ(r.exit_status, 5) << r.text();
        EXPECT_TRUE(r.has("error: " + id_text(13959))) << r.text();
        EXPECT_TRUE(r.has("message: " + id_text(9392))) << r.text();
        EXPECT_FALSE(r.has("error: " + id_text(8955))) << r.text();
        EXPECT_EQ(r.text().find("18446744073709551615"), std::string::npos) << r.text();
        EXPECT_TRUE(r.with("progress: ").empty() || r.with("progress: ").back() != "progress: " + id_text(8960))
            << r.text();
        EXPECT_TRUE(r.with("progress: " + id_text(8961)).empty()) << r.text();
        EXPECT_TRUE(r.with("progress: " + id_text(9336)).empty()) << r.text();
        EXPECT_TRUE(consolidated_rows("SELECT id FROM t1").empty());
    }
}

}  // namespace
}  // namespace sync_driver_test
