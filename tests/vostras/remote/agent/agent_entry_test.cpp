// DBDastrel through the real libvostra9.so: the version gate, the echo,
// the block read by its version, the stops, and batch runs that carry rows
// from the consolidated database to a remote one and back.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "tests/vostras/remote/agent/agent_rig.h"
#include "tests/support/recording_log_handler.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/tool_sql.h"

namespace agent_e2e {
namespace {

using vostras_test::id_text;

constexpr const char* kBatchSend = "0x0022";     // send, batch
constexpr const char* kBatchReceive = "0x0039";  // receive, delete, apply, batch

TEST_F(AgentE2E, VersionGateReportsAndDoesNothingElse) {
    const auto lines = agent("-version 9023 -c 'ENG=none;LINKS=tcpip(HOST=127.0.0.1;PORT=1)'");
    ASSERT_GE(lines.size(), 2u) << last_;
    EXPECT_EQ(lines[0].rfind("error: " + id_text(0).substr(0, 3), 0), 0u) << last_;
    EXPECT_EQ(lines.size(), 4u) << last_;  // the message, the result, the flags, the callback
    EXPECT_EQ(Count(lines, "DBDastrel 1"), 1u);
    EXPECT_EQ(Count(lines, "flags 0x0000"), 1u) << "flags untouched";
    EXPECT_EQ(Count(lines, "error callback restored"), 1u);
}

class Replicating : public AgentE2E {
protected:
    // cons publishes t to the remote users named; each remote database has
    // the same table and cons as its consolidated user.
    void build(const std::vector<std::string>& remotes, const std::string& frequency = "P",
               const std::string& cons_answers = "", const std::string& remote_answers = "") {
        cons_ = &database("cons", cons_answers, cons_switches_);
        replication_setup::ReplicationSetup c;
        c.statement("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(200) NULL, n INTEGER NULL)");
        c.remote_type(1, "filebin", "cons").user("cons", true);
        c.publication(1, "pub").article(1, "t");
        for (const auto& r : remotes) c.remote_user(r, 1, r, false, frequency).subscription(1, r);
        setup(*cons_, c);
        for (const auto& r : remotes) {
            esqltest::Server& s = database(r, remote_answers, remote_switches_);
            replication_setup::ReplicationSetup x;
            x.statement("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(200) NULL, n INTEGER NULL)");
            x.remote_type(1, "filebin", r).user(r, true);
            x.remote_user("cons", 1, "cons", true, frequency);
            x.publication(1, "pub").article(1, "t").subscription(1, "cons");
            setup(s, x);
            remotes_.push_back(&s);
        }
    }
    std::string rows(esqltest::Server& s) {
        return value(s, "SELECT group_concat(x, ';') FROM (SELECT id || ':' || COALESCE(v, 'NULL') || ':' || "
                        "COALESCE(CAST(n AS VARCHAR(20)), 'NULL') AS x FROM t ORDER BY id)");
    }
    esqltest::Server* cons_ = nullptr;
    std::vector<esqltest::Server*> remotes_;
    std::vector<std::string> remote_switches_;  // of every remote database's server
    std::vector<std::string> cons_switches_;
};

TEST_F(Replicating, BatchRunsCarryARowFromConsToARemote) {
    build({"rem1"});
    run(*cons_, "INSERT INTO t VALUES (1, 'one', 10)");
    auto sent = agent_at(*cons_, std::string("-flags ") + kBatchSend);
    EXPECT_EQ(Count(sent, "DBDastrel 0"), 1u) << last_;
    auto received = agent_at(*remotes_[0], std::string("-flags ") + kBatchReceive);
    EXPECT_EQ(Count(received, "DBDastrel 0"), 1u) << last_;
    EXPECT_EQ(rows(*remotes_[0]), "1:one:10");
    if (getenv("AGENT_TEST_TRACE")) fprintf(stderr, "%s\n", last_.c_str());
}

}  // namespace
}  // namespace agent_e2e

namespace agent_e2e {
namespace {

// A database the agent can connect to but that has no remote users: the
// SQL side's reads fail the run after the echo and the banner.
TEST_F(AgentE2E, EchoMasksTheValuesAfterItsSecretOptions) {
    esqltest::Server& s = database("bare");
    const std::string long_key(300, 'k');
    const auto lines = agent_at(s, "-flags 0x0004 -- -c 'UID=a;PWD=bc' -x -CQ secret2 -Ek " + long_key + " -c");
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"1", "-c"})), 1u) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"2", "************"})), 1u) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"3", "-x"})), 1u);
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"5", "*******"})), 1u);
    // The long value: stars only, cut (the message itself is cut to 255 characters).
    const std::string seventh = "message: " + id_text(8958, {"7", ""});
    size_t sevenths = 0;
    for (const auto& l : lines) {
        if (l.rfind(seventh, 0) != 0) continue;
        ++sevenths;
        EXPECT_GT(l.size(), seventh.size() + 200);
        EXPECT_EQ(l.find_first_not_of('*', seventh.size()), std::string::npos) << l;
    }
    EXPECT_EQ(sevenths, 1u);
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"8", "-c"})), 1u);
    EXPECT_EQ(last_.find("PWD=bc"), std::string::npos);
    EXPECT_EQ(last_.find("secret2"), std::string::npos);
    EXPECT_EQ(last_.find("kkk"), std::string::npos);
    // No remote users: the run fails, and flags 0x0004 became all three.
    EXPECT_EQ(Count(lines, "DBDastrel 1"), 1u);
    EXPECT_EQ(Count(lines, "flags 0x0807"), 1u);
    EXPECT_EQ(Count(lines, "error callback restored"), 1u);
}

TEST_F(AgentE2E, NoEchoBeforeVersion7010) {
    esqltest::Server& s = database("bare");
    const auto lines = agent_at(s, "-version 7009 -flags 0x0004 -- -c hidden");
    EXPECT_EQ(last_.find(id_text(8958).substr(0, 8)), std::string::npos) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(9428, {}) + id_text(9408, {}) + "9.0.2.3648"), 1u) << last_;
}

}  // namespace
}  // namespace agent_e2e

namespace agent_e2e {
namespace {

// A procedure that copies #hook_dict into hook_log under the event's name,
// then runs `more`.
std::string Copier(const std::string& event, const std::string& more = "") {
    return "create procedure DBA.sp_hook_quarnvil_" + event +
           "() begin insert into hook_log( event, name, value ) select '" + event +
           "', name, value from #hook_dict order by rowid" + (more.empty() ? "" : "; " + more) + " end";
}

class Hooks : public Replicating {
protected:
    void hooks(esqltest::Server& s, const std::vector<std::string>& procedures) {
        run(s, "create table hook_log( event varchar(40), name varchar(128), value varchar(255) )");
        for (const auto& p : procedures) run(s, p);
    }
    std::string hook_count(esqltest::Server& s, const std::string& event) {
        return value(s, "select count(*) from hook_log where event = '" + event + "' and name = 'shutdown'");
    }
};

// Every block version the agent knows, with junk in each field the version
// does not have: only the version's fields are read (junk read as a
// callback ends the driver, read as a text crashes it), and the rows still
// travel. The version is 16-bit signed: a negative one is an old block.
TEST_F(Replicating, EachBlockVersionReadsOnlyItsFields) {
    build({"rem1"});
    for (const int version : {-1, 5, 8, 16, 6020, 7010, 8020, 8030, 9022}) {
        SCOPED_TRACE(version);
        run(*cons_, "INSERT INTO t VALUES (" + std::to_string(version) + ", 'v', NULL)");
        const std::string v = " -version " + std::to_string(version) + " -junk 1";
        auto sent = agent_at(*cons_, std::string("-flags ") + kBatchSend + v);
        EXPECT_EQ(Count(sent, "DBDastrel 0"), 1u) << last_;
        EXPECT_EQ(last_.find("JUNK"), std::string::npos) << last_;
        // Titles need the title callback of version 7000.
        EXPECT_EQ(last_.find("title:") != std::string::npos, version >= 7000) << last_;
        auto received = agent_at(*remotes_[0], std::string("-flags ") + kBatchReceive + v);
        EXPECT_EQ(Count(received, "DBDastrel 0"), 1u) << last_;
        EXPECT_EQ(last_.find("JUNK"), std::string::npos) << last_;
        EXPECT_EQ(value(*remotes_[0], "SELECT v FROM t WHERE id = " + std::to_string(version)), "v");
    }
}

TEST_F(Hooks, BatchRunsOneRoundOfEachWithoutTheShutdownHook) {
    build({"rem1"});
    hooks(*cons_, {Copier("shutdown"), Copier("receive_begin"), Copier("send_begin"), Copier("end")});
    const auto lines = agent_at(*cons_, "-flags 0x0023");
    EXPECT_EQ(Count(lines, "DBDastrel 0"), 1u) << last_;
    EXPECT_EQ(value(*cons_, "select count(*) from hook_log where event = 'shutdown'"), "0");
    EXPECT_EQ(value(*cons_, "select count(*) from hook_log where event = 'receive_begin'"), "0");
    EXPECT_EQ(value(*cons_, "select count(*) from hook_log where event = 'send_begin'"), "0");
    EXPECT_EQ(value(*cons_, "select value from hook_log where event = 'end' and name = 'exit code'"), "0");
    // Both countdowns ran out: no title between rounds, the loop's end title.
    EXPECT_EQ(last_.find(id_text(9041)), std::string::npos) << last_;
    EXPECT_NE(last_.find(id_text(9042)), std::string::npos) << last_;
    EXPECT_EQ(last_.find("wait: "), std::string::npos) << last_;
}

TEST_F(Hooks, AFailedRunTellsTheEndHookExitCode1) {
    esqltest::Server& s = database("bare");
    hooks(s, {Copier("begin"), Copier("end")});
    const auto lines = agent_at(s, "-flags 0x0021");
    EXPECT_EQ(Count(lines, "DBDastrel 1"), 1u) << last_;
    EXPECT_EQ(value(s, "select value from hook_log where event = 'end' and name = 'exit code'"), "1");
    EXPECT_EQ(value(s, "select value from hook_log where event = 'begin' and name = 'receive'"), "TRUE");
    EXPECT_EQ(value(s, "select value from hook_log where event = 'begin' and name = 'send'"), "FALSE");
}

TEST_F(Hooks, TheShutdownHookStopsTheRun) {
    build({"rem1"});
    hooks(*cons_, {Copier("shutdown", "update #hook_dict set value = 'TRUE' where name = 'shutdown'")});
    const auto lines = agent_at(*cons_, "-flags 0x0002");
    EXPECT_EQ(Count(lines, "DBDastrel 0"), 1u) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(9404)), 1u) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(9392)), 0u) << last_;
    // Asked once, after the first wait of 0.
    EXPECT_EQ(hook_count(*cons_, "shutdown"), "1");
}

TEST_F(Hooks, TheWaitCallbacksZeroStopsTheRun) {
    build({"rem1"});
    const auto lines = agent_at(*cons_, "-flags 0x0002 -stop-at 1");
    EXPECT_EQ(Count(lines, "DBDastrel 0"), 1u) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(9392)), 1u) << last_;
    // The database's period: 60 seconds for a periodic user without a time.
    EXPECT_EQ(Count(lines, "wait: 60000"), 1u) << last_;
    EXPECT_EQ(last_.find(id_text(9042)), std::string::npos) << last_;
}

// A wait above 61 seconds asks the shutdown hook before and after it, one
// of 61 only after it. Two waits of the interval: the first goes through
// whole, the second answers 0.
TEST_F(Hooks, LongWaitsAskTheShutdownHookBeforeAndAfter) {
    build({"rem1"});
    hooks(*cons_, {Copier("shutdown")});
    for (const auto& [interval, calls] : std::vector<std::pair<int, std::string>>{{120, "4"}, {61, "2"}}) {
        SCOPED_TRACE(interval);
        {
            esqltest::ConnectedClient client(*cons_);
            client.run_any_rows("delete from hook_log");
            client.commit();
        }
        const auto lines = agent_at(*cons_, "-flags 0x0002 -stop-at 2 -send-interval " + std::to_string(interval));
        EXPECT_EQ(Count(lines, "DBDastrel 0"), 1u) << last_;
        EXPECT_EQ(Count(lines, "wait: " + std::to_string(interval * 1000)), 2u) << last_;
        // After the first wait of 0; before and after the first interval
        // (after only for 61); before the second, which stopped.
        EXPECT_EQ(hook_count(*cons_, "shutdown"), calls);
    }
}

}  // namespace
}  // namespace agent_e2e

namespace agent_e2e {
namespace {

constexpr const char* kBatchBoth = "0x003B";  // receive, send, delete, apply, batch

class BothWays : public Replicating {
protected:
    // Batch runs of every database in turn until a whole pass finds no
    // message left on any link folder (at most `passes` passes).
    // After a crash the resend exchange reports the missing messages
    // through the error callback: `errors_allowed`.
    // With `quiet_needed` false the passes run out without a failure.
    // `extra`: further driver options of every run.
    void until_quiet(int passes = 4, bool errors_allowed = false, bool quiet_needed = true,
                     const std::string& extra = "") {
        for (int pass = 0; pass < passes; ++pass) {
            std::vector<esqltest::Server*> all = {cons_};
            all.insert(all.end(), remotes_.begin(), remotes_.end());
            for (esqltest::Server* s : all) {
                const auto lines = agent_at(*s, std::string("-flags ") + kBatchBoth + " " + extra);
                ASSERT_EQ(Count(lines, "DBDastrel 0"), 1u) << last_;
                if (getenv("AGENT_TEST_TRACE")) fprintf(stderr, "=== %s\n%s\n", s->name().c_str(), last_.c_str());
                if (!errors_allowed) {
                    ASSERT_EQ(last_.find("error: "), std::string::npos) << last_;
                }
            }
            if (waiting() == 0 && pass > 0) return;
        }
        if (!quiet_needed) return;
        std::string left;
        for (const auto& d : std::filesystem::directory_iterator(root_.path()))
            if (d.is_directory())
                for (const auto& f : std::filesystem::directory_iterator(d.path()))
                    if (message(f)) left += " " + f.path().string();
        ADD_FAILURE() << "messages still waiting after " << passes << " passes:" << left << "\n" << last_;
    }
    // A file the link hands out: the partial ".tmp-" file of a send that
    // died before its rename is passed over.
    static bool message(const std::filesystem::directory_entry& f) {
        return f.path().filename().string().rfind('.', 0) != 0;
    }
    size_t waiting() {
        size_t n = 0;
        for (const auto& d : std::filesystem::directory_iterator(root_.path()))
            if (d.is_directory())
                for (const auto& f : std::filesystem::directory_iterator(d.path())) n += message(f);
        return n;
    }
    std::string long_check(esqltest::Server& s) {
        return value(s, "SELECT COALESCE(CAST(length(l) AS VARCHAR(20)), 'NULL') || ':' || "
                        "COALESCE(substr(l, 99990, 12), '') FROM t WHERE id = 2");
    }
};

TEST_F(BothWays, RowsOfEveryKindTravelBothWays) {
    build({"rem1"});
    run(*cons_, "ALTER TABLE t ADD l LONG VARCHAR NULL");
    run(*remotes_[0], "ALTER TABLE t ADD l LONG VARCHAR NULL");
    std::string big;
    for (int i = 0; big.size() < 100000; ++i) big += "abcdefghi" + std::to_string(i % 10);
    big.resize(100000);
    {
        esqltest::ConnectedClient c(*cons_);
        c.run("INSERT INTO t (id, v, n) VALUES (1, 'it''s a \\\\ back?slash', 1)");
        c.run("INSERT INTO t (id, v, n, l) VALUES (2, NULL, NULL, '" + big + "')");
        c.run("INSERT INTO t (id, v, n) VALUES (3, 'three', 3)");
        c.commit();
        c.run("INSERT INTO t (id, v, n) VALUES (4, 'rolled back', 4)");
        c.rollback();
        c.run("UPDATE t SET v = 'changed?', n = NULL WHERE id = 1");
        c.run("UPDATE t SET id = 30 WHERE id = 3");
        c.run("INSERT INTO t (id, v, n) VALUES (5, 'five', 5)");
        c.commit();
        c.run("DELETE FROM t WHERE id = 5");
        c.commit();
    }
    run(*remotes_[0], "INSERT INTO t (id, v, n) VALUES (1000, 'from rem1 ''q''', 7)");
    until_quiet();
    const std::string expected = "1:changed?:NULL;2:NULL:NULL;30:three:3;1000:from rem1 'q':7";
    EXPECT_EQ(rows(*cons_), expected);
    EXPECT_EQ(rows(*remotes_[0]), expected);
    EXPECT_EQ(value(*remotes_[0], "SELECT v FROM t WHERE id = 1"), "changed?");
    EXPECT_EQ(long_check(*remotes_[0]), "100000:" + big.substr(99989, 12));
    EXPECT_EQ(long_check(*cons_), long_check(*remotes_[0]));
    // Confirmations came back: each side knows the other received all it sent.
    EXPECT_EQ(value(*cons_, "SELECT CAST(log_sent = confirm_sent AS VARCHAR(5)) FROM SYS.SYSREMOTEUSER"), "1");
}

}  // namespace
}  // namespace agent_e2e

namespace agent_e2e {
namespace {

// cons shares t out by region: rem1 subscribes to 'r1', rem2 to 'r2'.
class ByRegion : public BothWays {
protected:
    void build_regions() {
        const std::string table = "CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(200) NULL, region VARCHAR(10) NULL)";
        cons_ = &database("cons");
        replication_setup::ReplicationSetup c;
        c.statement(table);
        c.remote_type(1, "filebin", "cons").user("cons", true);
        c.publication(1, "pub").article(1, "t", "", "region");
        c.remote_user("rem1", 1, "rem1").subscription(1, "rem1", "r1");
        c.remote_user("rem2", 1, "rem2").subscription(1, "rem2", "r2");
        setup(*cons_, c);
        for (const std::string r : {"rem1", "rem2"}) {
            esqltest::Server& s = database(r);
            replication_setup::ReplicationSetup x;
            x.statement(table);
            x.remote_type(1, "filebin", r).user(r, true);
            x.remote_user("cons", 1, "cons", true);
            x.publication(1, "pub").article(1, "t").subscription(1, "cons");
            setup(s, x);
            remotes_.push_back(&s);
        }
    }
    std::string ids(esqltest::Server& s) {
        return value(s, "SELECT group_concat(x, ',') FROM (SELECT CAST(id AS VARCHAR(10)) AS x FROM t ORDER BY id)");
    }
};

TEST_F(ByRegion, EachRemoteGetsItsShareAndAMovedRowMoves) {
    build_regions();
    run(*cons_, "INSERT INTO t VALUES (1, 'a', 'r1')");
    run(*cons_, "INSERT INTO t VALUES (2, 'b', 'r2')");
    run(*cons_, "INSERT INTO t VALUES (3, 'c', 'r1')");
    run(*cons_, "INSERT INTO t VALUES (4, 'd', NULL)");
    until_quiet();
    EXPECT_EQ(ids(*remotes_[0]), "1,3");
    EXPECT_EQ(ids(*remotes_[1]), "2");
    run(*cons_, "UPDATE t SET region = 'r2', v = 'moved' WHERE id = 3");
    run(*remotes_[1], "INSERT INTO t VALUES (20, 'from rem2', 'r2')");
    until_quiet();
    EXPECT_EQ(ids(*remotes_[0]), "1");
    EXPECT_EQ(ids(*remotes_[1]), "2,3,20");
    EXPECT_EQ(value(*remotes_[1], "SELECT v FROM t WHERE id = 3"), "moved");
    EXPECT_EQ(ids(*cons_), "1,2,3,4,20");
}

}  // namespace
}  // namespace agent_e2e

namespace agent_e2e {
namespace {

// The agent ended at a chosen point, then run again until quiet: every
// transaction's rows are at the other side exactly once, and the receiving
// database's own log holds each of them in exactly one committed
// transaction. The table has no key, so a second apply of a row would show
// as a second row. An agent ends at a point either by SIGKILL while the
// server holds the reply to a statement (answers file), or by the file
// link's switch that ends the process at a link call.
struct CrashPoint {
    const char* name;
    bool at_cons;         // the agent ended is cons's (sending), else rem1's (receiving)
    const char* pattern;  // the statement whose reply the server holds, or null
    const char* ending;   // the file link's switch that ends the agent, or null
    // Whether the links must run empty afterwards. After a crash before
    // REMOTE SENT, the confirmation cons sends next sits behind a gap at
    // rem1; rem1 must still take it, or rem1 sends on every run.
    bool quiet;
    const char* options = "";  // further driver options of the run that ends
    // The item log shows only a statement's first line: the held statement
    // is the n-th statement line that starts with this text (default: the
    // pattern up to its first '*', the first such line).
    const char* needle = nullptr;
    int needle_count = 1;
    // cons sends small messages and one of them is taken off the link
    // before rem1's run: that run starts the resend exchange.
    bool lose = false;
    // The server holds its reply to the first commit (carried out) of a
    // transaction that ran a statement starting with this text. Which of
    // the server's commits that is, a run of the same scenario on databases
    // without the hold tells first.
    const char* held_commit = nullptr;
    // Reply settings of the ended agent's server ("-zr-reply" each), and
    // the item-log text whose n-th line (`needle_count`) shows the held
    // request.
    std::vector<std::string> replies = {};
    const char* logged = nullptr;
};

class Crash : public BothWays, public ::testing::WithParamInterface<CrashPoint> {
protected:
    // The agent in the background: its process id. A killed agent cannot
    // remove its semaphore sets, so where it may, it runs in an IPC
    // namespace of its own that takes them along when it dies.
    pid_t start_agent(esqltest::Server& s, const std::string& options, const std::string& env = "") {
        const std::string out = root_.file("background.out");
        const std::string agent = "env -u LD_LIBRARY_PATH " + env + " directory=" + root_.path() +
                                  " QNDIR=" + resources_.install_dir() + " " + ZRV_BIN_DIR +
                                  "/vostras_dastrel_probe -c '" + s.dba() + "' " + options;
        const std::string text = vostras_test::command_output(
            "( if unshare --ipc true 2>/dev/null; then exec unshare --ipc " + agent + "; else exec " + agent +
            "; fi ) > " + out + " 2>&1 & echo $!");
        return static_cast<pid_t>(std::stol(text));
    }
    static bool wait_for(const std::function<bool()>& done, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The databases with table h, four transactions of three rows at cons
    // and, for a point at rem1, cons's run that sends them: the rows' ids,
    // sorted as texts.
    std::vector<std::string> scenario(const CrashPoint& point, const std::string& answers) {
        build({"rem1"}, "P", point.at_cons ? answers : "", point.at_cons ? "" : answers);
        for (esqltest::Server* s : {cons_, remotes_[0]}) {
            replication_setup::ReplicationSetup h;
            h.statement("CREATE TABLE h (id INTEGER NOT NULL, v VARCHAR(60) NULL)").article(1, "h");
            setup(*s, h);
        }
        std::vector<std::string> expected;
        {
            esqltest::ConnectedClient c(*cons_);
            for (int tx = 0; tx < 4; ++tx) {
                for (int row = 0; row < 3; ++row) {
                    const std::string id = std::to_string(tx * 10 + row);
                    c.run("INSERT INTO h VALUES (" + id + ", '" + std::string(50, 'x') + "')");
                    expected.push_back(id);
                }
                c.commit();
            }
        }
        std::sort(expected.begin(), expected.end());
        if (!point.at_cons) {
            // With `lose`: messages of a transaction or two each, the second
            // taken off rem1's link.
            const auto sent =
                agent_at(*cons_, point.lose ? "-flags 0x006B -max-length 600" : std::string("-flags ") + kBatchBoth);
            EXPECT_EQ(Count(sent, "DBDastrel 0"), 1u) << last_;
            if (point.lose) {
                std::vector<std::string> files;
                for (const auto& f : std::filesystem::directory_iterator(root_.file("rem1")))
                    files.push_back(f.path());
                std::sort(files.begin(), files.end());
                EXPECT_GE(files.size(), 3u) << last_;
                if (files.size() >= 2) std::filesystem::remove(files[1]);
            }
        }
        return expected;
    }
    // Which of the server's commit requests (from 1) is the first to end a
    // transaction of its connection that ran a statement starting with
    // `text`: 0 when none does.
    static int commit_after(esqltest::Server& s, const std::string& text) {
        std::map<std::string, bool> ran;
        int commits = 0;
        for (const std::string& logged : s.process().log_lines()) {
            const std::string line = wire::log_unescaped(logged);
            const size_t blank = line.find(' ');
            if (blank == std::string::npos || line[0] != 'c') continue;
            const std::string connection = line.substr(0, blank), rest = line.substr(blank + 1);
            if (rest == "commit") {
                ++commits;
                if (ran[connection]) return commits;
            } else if (rest.rfind("rollback", 0) == 0) {
                ran[connection] = false;
            } else if (rest.rfind("statement text=" + text, 0) == 0) {
                ran[connection] = true;
            }
        }
        return 0;
    }
    // The ids of table h's inserted rows in the database's log, each once
    // per committed transaction that holds it, read by the log scanner;
    // "bad" lines for rows in a transaction the log rolled back. Ids sorted.
    std::vector<std::string> committed_rows(esqltest::Server& s) {
        const std::string log = value(s, "SELECT db_property('LogName')");
        LogScanParms p{};
        p.version = 9022;
        p.log_source_mode = LOG_SOURCE_FILE;
        p.database_file = log.c_str();
        p.handler = &log_recorder::RecordingLogHandler::table();
        p.quiet = 1;
        p.long_value_threshold = 1u << 20;
        log_recorder::RecordingLogHandler rec;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        if (scan == nullptr) return {"(log not opened)"};
        const int run = LogScanRun(scan, 0, nullptr, nullptr);
        if (LogScanClose(scan, run, 1) != 0 || run != 0) return {"(log not read)"};
        if (getenv("AGENT_TEST_TRACE")) fprintf(stderr, "%s\n", rec.trace().c_str());
        std::vector<std::string> rows, pending;
        for (const std::string& line : rec.lines()) {
            if (line.rfind("insertRow", 0) == 0 && line.find("\"h\"") != std::string::npos) {
                const size_t at = line.find("new[c0=");
                pending.push_back(at == std::string::npos ? "?" : line.substr(at + 7, line.find(' ', at) - at - 7));
            } else if (line.rfind("commit", 0) == 0) {
                rows.insert(rows.end(), pending.begin(), pending.end());
                pending.clear();
            } else if (line.rfind("rollback", 0) == 0 || line.rfind("undo", 0) == 0) {
                pending.clear();
            }
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TEST_P(Crash, NothingLostNothingAppliedTwice) {
    const CrashPoint& point = GetParam();
    const std::string answers =
        point.pattern != nullptr ? std::string("match ") + point.pattern + "\ndelay=120000\nfirst=1\n" : "";
    int held_index = 0;
    if (point.held_commit != nullptr) {
        scenario(point, "");
        esqltest::Server& learnt = point.at_cons ? *cons_ : *remotes_[0];
        const auto got = agent_at(learnt, std::string("-flags ") + kBatchBoth);
        ASSERT_EQ(Count(got, "DBDastrel 0"), 1u) << last_;
        held_index = commit_after(learnt, point.held_commit);
        ASSERT_GT(held_index, 0) << "no commit after " << point.held_commit;
        servers_.clear();
        remotes_.clear();
        cons_ = nullptr;
        for (const char* folder : {"cons", "rem1"}) std::filesystem::remove_all(root_.file(folder));
        std::vector<std::string>& switches = point.at_cons ? cons_switches_ : remote_switches_;
        for (const std::string& r : {std::string("commit.delay=120000"), "commit.from=" + std::to_string(held_index),
                                     std::string("commit.count=1")})
            switches.insert(switches.end(), {"-zr-reply", r});
    }
    std::vector<std::string>& switches = point.at_cons ? cons_switches_ : remote_switches_;
    for (const std::string& r : point.replies) switches.insert(switches.end(), {"-zr-reply", r});
    const std::vector<std::string> expected = scenario(point, answers);
    ASSERT_FALSE(HasFailure());
    esqltest::Server& ended = point.at_cons ? *cons_ : *remotes_[0];
    const pid_t pid = start_agent(ended, std::string("-flags ") + kBatchBoth + " " + point.options,
                                  point.ending != nullptr ? point.ending : "");
    ASSERT_GT(pid, 0);
    if (point.pattern != nullptr) {
        const std::string needle = point.needle != nullptr
                                       ? point.needle
                                       : std::string(point.pattern).substr(0, std::string(point.pattern).find('*'));
        const bool reached = wait_for(
            [&] {
                int seen = 0;
                for (const std::string& line : ended.process().log_lines())
                    seen += wire::log_unescaped(line).find("statement text=" + needle) != std::string::npos;
                return seen >= point.needle_count;
            },
            60);
        kill(pid, SIGKILL);
        ASSERT_TRUE(reached) << testing_util::read_file(root_.file("background.out"));
    }
    if (point.logged != nullptr) {
        const bool reached = wait_for(
            [&] {
                int seen = 0;
                for (const std::string& line : ended.process().log_lines())
                    seen += line.find(point.logged) != std::string::npos;
                return seen >= point.needle_count;
            },
            60);
        kill(pid, SIGKILL);
        ASSERT_TRUE(reached) << testing_util::read_file(root_.file("background.out"));
    }
    if (point.held_commit != nullptr) {
        const std::string text = point.held_commit;
        const bool reached = wait_for([&ended, &text, held_index] { return commit_after(ended, text) == held_index; }, 60);
        kill(pid, SIGKILL);
        ASSERT_TRUE(reached) << "the held commit is not the one after " << point.held_commit << "\n"
                             << testing_util::read_file(root_.file("background.out"));
    }
    ASSERT_TRUE(wait_for([&] { return kill(pid, 0) != 0; }, 60));
    {
        // Ended at the point, not by finishing its run.
        EXPECT_EQ(testing_util::read_file(root_.file("background.out")).find("DBDastrel "), std::string::npos)
            << testing_util::read_file(root_.file("background.out"));
    }
    until_quiet(8, true, point.quiet, point.lose ? "-resend-wait 1" : "");
    EXPECT_EQ(value(*remotes_[0], "SELECT count(*) || ':' || count(DISTINCT id) FROM h"), "12:12");
    EXPECT_EQ(value(*cons_, "SELECT count(*) FROM h"), "12");
    EXPECT_EQ(committed_rows(*remotes_[0]), expected);
}

// Held replies at the sending cons: REMOTE SENT follows the message's
// rename into the link; the commit after it, carried out; the scan's opening query; the scan's second request
// of the log (its first page).
INSTANTIATE_TEST_SUITE_P(
    HeldSending, Crash,
    ::testing::Values(CrashPoint{"HeldSent", true, "REMOTE SENT*", nullptr, true},
                      CrashPoint{"HeldScanStart", true, "SELECT db_property( 'CurrentRedoPos' )*", nullptr, true},
                      CrashPoint{.name = "HeldSentCommit",
                                 .at_cons = true,
                                 .pattern = nullptr,
                                 .ending = nullptr,
                                 .quiet = true,
                                 .held_commit = "REMOTE SENT \"rem1\""},
                      CrashPoint{.name = "HeldScanRead",
                                 .at_cons = true,
                                 .pattern = nullptr,
                                 .ending = nullptr,
                                 .quiet = true,
                                 .needle_count = 2,
                                 .replies = {"backup.delay=120000", "backup.from=2", "backup.count=1"},
                                 .logged = " backup code=10"}),
    [](const auto& info) { return std::string(info.param.name); });

// Held replies at the receiving rem1: REMOTE RECEIVED is the apply's last
// statement before its commit; between grouped commits (one commit for
// each transaction of three rows), the third transaction's first row;
// REMOTE RERECEIVE records the resend request after a gap; the apply's
// commit, carried out, its reply held.
INSTANTIATE_TEST_SUITE_P(
    Points, Crash,
    ::testing::Values(CrashPoint{"HeldReceived", false, "REMOTE RECEIVED*", nullptr, true},
                      CrashPoint{"BetweenGroupedCommits", false, "INSERT INTO main.h(id,v) VALUES (20,*", nullptr,
                                 true, "-ops 3", "INSERT INTO main.h(id,v)", 7},
                      CrashPoint{"HeldRereceive", false, "REMOTE RERECEIVE*", nullptr, true, "", nullptr, 1, true},
                      CrashPoint{.name = "HeldApplyCommit",
                                 .at_cons = false,
                                 .pattern = nullptr,
                                 .ending = nullptr,
                                 .quiet = true,
                                 .held_commit = "REMOTE RECEIVED \"cons\" 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file link's switches: the process ends right after the message's
// rename (REMOTE SENT not yet run); at the second of several messages of a
// run, the first renamed in, before the second's rename (REMOTE SENT runs
// once the run's messages are out); or after the apply's commit before the
// message is deleted. A suite of its own, run beside the rest.
INSTANTIATE_TEST_SUITE_P(
    LinkEnds, Crash,
    ::testing::Values(CrashPoint{"RenamedBeforeSentCommits", true, nullptr, "SEVRO_FILEBIN_EXIT_SEND=1:after", true},
                      CrashPoint{"SecondSendBeforeRename", true, nullptr, "SEVRO_FILEBIN_EXIT_SEND=2:before", true,
                                 "-flags 0x007B -max-length 600"},
                      CrashPoint{"AppliedBeforeDelete", false, nullptr, "SEVRO_FILEBIN_EXIT_DELETE=1:before", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_e2e

namespace agent_e2e {
namespace {

// A message taken off the link before rem1 read it: rem1 asks for a
// resend, cons sends again, and every row arrives once. rem1's log holds
// no new transaction while the gap stops its applying, so the request
// must travel without one.
TEST_F(BothWays, AMessageLostOnTheLinkIsSentAgain) {
    build({"rem1"});
    {
        esqltest::ConnectedClient c(*cons_);
        for (int tx = 0; tx < 6; ++tx) {
            c.run("INSERT INTO t (id, v, n) VALUES (" + std::to_string(tx) + ", '" + std::string(150, 'a' + tx) +
                  "', " + std::to_string(tx) + ")");
            c.commit();
        }
    }
    // Small messages: several of them.
    const auto sent = agent_at(*cons_, "-flags 0x006B -max-length 600");
    ASSERT_EQ(Count(sent, "DBDastrel 0"), 1u) << last_;
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(root_.file("rem1"))) files.push_back(f.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 3u) << last_;
    std::filesystem::remove(files[1]);
    // A resend is made once the resend wait has passed since it was asked.
    until_quiet(8, true, true, "-resend-wait 1");
    EXPECT_EQ(value(*remotes_[0], "SELECT count(*) || ':' || sum(n) FROM t"), "6:15");
    // Row by row: the six rows together are longer than one value read.
    for (int id = 0; id < 6; ++id) {
        const std::string row = "SELECT v || ':' || n FROM t WHERE id = " + std::to_string(id);
        EXPECT_EQ(value(*remotes_[0], row), value(*cons_, row)) << id;
    }
}

}  // namespace
}  // namespace agent_e2e

namespace agent_e2e {
namespace {

// rem1's own log file, asked for by its "output_log_send_now" remote
// option, reaches cons's received-log file through the link; the option
// reads "NO" once sent. A database where nobody set External_remote_options
// keeps its link settings outside (the option's absent value is on), so
// rem1 turns it off as a database's own default has it, and its link
// settings come from its remote options.
TEST_F(BothWays, ARemotesOutputLogReachesTheConsolidatedSite) {
    build({"rem1"});
    replication_setup::ReplicationSetup o;
    o.remote_option_type(1, 1, "output_log_send_now").remote_option(1, "rem1", "YES");
    // Kept in the database now, the link's folder with it.
    o.remote_option_type(2, 1, "directory").remote_option(2, "rem1", root_.path());
    setup(*remotes_[0], o);
    {
        esqltest::ConnectedClient client(*remotes_[0]);
        ASSERT_TRUE(ToolSqlSetOption(&client.ca, nullptr, "External_remote_options", "OFF", 0));
    }
    const std::string log = root_.file("rem1.log"), received = root_.file("received.log");
    testing_util::write_file(log, "first line of rem1's log\nsecond line\n");
    const auto sent = agent_at(*remotes_[0], std::string("-flags ") + kBatchBoth + " -output-log " + log);
    ASSERT_EQ(Count(sent, "DBDastrel 0"), 1u) << last_;
    EXPECT_EQ(value(*remotes_[0], "SELECT \"setting\" FROM SYS.SYSREMOTEOPTION WHERE option_id = 1"), "NO") << last_;
    const auto got = agent_at(*cons_, std::string("-flags ") + kBatchBoth + " -received-log " + received);
    ASSERT_EQ(Count(got, "DBDastrel 0"), 1u) << last_;
    const std::string text = testing_util::read_file(received);
    EXPECT_NE(text.find("rem1"), std::string::npos) << text;
    EXPECT_NE(text.find("first line of rem1's log\nsecond line\n"), std::string::npos) << text << "\n" << last_;
}

}  // namespace
}  // namespace agent_e2e
