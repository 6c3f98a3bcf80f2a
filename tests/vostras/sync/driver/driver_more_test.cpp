// Whole synchronisations through the runner and the real libvostra9.so in
// the situations the plain runs do not meet: a scan range bounding the
// first synchronisation, the server's log offset mismatch answered by a
// rescan (and refused with a scan range), two hovering events sharing one
// open scan, the XOR stream layer, the in-server entry run by the C test
// host, and kills at the download's points followed by the repairing runs.
// Each ends with both sides compared with the changes made, each row
// applied once.
#include "tests/vostras/sync/driver/driver_rig.h"

#include <fstream>
#include <map>
#include <set>

#include "tests/support/test_util.h"
#include "tests/vostras/command_output.h"

namespace sync_driver_test {
namespace {

class MoreTest : public DriverTest {
protected:
    void prepare(syncserv::Options o = {}) {
        remote();
        ASSERT_FALSE(HasFatalFailure());
        consolidated(o);
        start_ = progress();
    }
    RunOutput sync(Lines more = {}, const std::string& extra_options = "") {
        Lines args = {"n=p1", "dp", "e=" + options(extra_options)};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }
    std::string progress() { return remote_rows("SELECT progress FROM SYS.SYSSYNC WHERE publication_id = 1").at(0); }
    void set_progress(const std::string& offset) {
        sql("UPDATE SYS.SYSSYNC SET progress = " + offset + ", log_sent = " + offset + " WHERE site_name = 'site1'");
    }
    Lines remote_t1() { return remote_rows("SELECT id || '|' || name FROM t1 ORDER BY id"); }
    Lines consolidated_t1() { return consolidated_rows("SELECT id, name FROM t1 ORDER BY id"); }
    Lines applications() {
        return consolidated_rows("SELECT row_key, applications FROM syncserv_row ORDER BY row_key");
    }
    size_t count_events(const std::string& text) const {
        size_t n = 0;
        for (const std::string& e : sync_server_->events()) n += e.find(text) != std::string::npos;
        return n;
    }

    std::string start_;  // the progress the subscriptions began at
};

// A scan range bounds what the first synchronisation scans; the next run
// goes on from where that one ended.
TEST_F(MoreTest, AScanRangeBoundsTheFirstSynchronisation) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    const std::string between = remote_rows("SELECT db_property('CurrentRedoPos')").at(0);
    sql("INSERT INTO t1 VALUES (2, 'two')");
    RunOutput r = sync({"uo", "hir=" + start_ + "," + between});
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(consolidated_t1(), (Lines{"1|one"}));
    r = sync({"uo"});
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(consolidated_t1(), (Lines{"1|one", "2|two"}));
    EXPECT_EQ(applications(), (Lines{"1|1", "2|1"}));
}

// The server holds another offset than the remote (reason 1, 250): the
// synchronisation rescans from the server's offset and uploads again over
// a new connection, applying nothing twice; with a scan range it fails.
TEST_F(MoreTest, AnOffsetMismatchIsRescannedUnlessAScanRangeIsGiven) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    sql("INSERT INTO t1 VALUES (2, 'two')");
    ASSERT_EQ(sync().result, 0);
    sql("INSERT INTO t1 VALUES (3, 'three')");
    set_progress(start_);
    RunOutput r = sync();
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(count_events("reason=1 offsets="), 1u) << ::testing::PrintToString(sync_server_->events());
    const std::vector<int> e = r.events();
    EXPECT_EQ(std::count(e.begin(), e.end(), 104), 2) << r.text();
    EXPECT_EQ(std::count(e.begin(), e.end(), 112), 1) << r.text();
    const Lines three = {"1|one", "2|two", "3|three"};
    EXPECT_EQ(consolidated_t1(), three);
    EXPECT_EQ(remote_t1(), three);
    EXPECT_EQ(applications(), (Lines{"1|1", "2|1", "3|1"}));
    EXPECT_EQ(progress(), consolidated_rows("SELECT progress FROM syncserv_progress WHERE publication = 'p1'").at(0));

    // With a scan range the upload carries no offsets, so only a server's
    // own refusal can say 250; then the run fails with 1 instead of
    // rescanning, and the next run without one repairs it.
    sql("INSERT INTO t1 VALUES (4, 'four')");
    syncserv::Options refusing;
    refusing.extra = {"-ack", "reason=1;offsets=" + progress()};
    syncserv::SyncServer other(refusing);
    ASSERT_TRUE(other.started());
    r = run({"n=p1", "dp", "hir=" + progress() + ",", "e=CTP=TCPIP;ADR='" + other.address() + "'"});
    EXPECT_EQ(r.result, 1) << r.text();
    size_t connections = 0;
    for (const std::string& l : other.events()) connections += l.compare(0, 7, "accept ") == 0;
    EXPECT_EQ(connections, 1u) << ::testing::PrintToString(other.events());
    EXPECT_EQ(consolidated_t1(), three);
    r = sync();
    ASSERT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(consolidated_t1(), (Lines{"1|one", "2|two", "3|three", "4|four"}));
    EXPECT_EQ(applications(), (Lines{"1|1", "2|1", "3|1", "4|1"}));
    EXPECT_TRUE(temp_files().empty());
}

// Two groups make two events of one hovering run. A threshold of one
// byte of discarded upload storage makes the second rescan the log, so the
// second group's rows, scanned and dropped with the first, go up too; each
// once.
class HoverTest : public MoreTest {
protected:
    void SetUp() override {
        MoreTest::SetUp();
        prepare();
        sql("INSERT INTO t1 VALUES (1, 'one')");
        sql("INSERT INTO t2 VALUES (7)");
        sql("INSERT INTO t1 VALUES (2, 'two')");
        sql("INSERT INTO t2 VALUES (8)");
        change_consolidated("INSERT INTO t2 VALUES (9)");
    }
    void hover(const std::string& extra_options) {
        const RunOutput r = run({"n=p1", "n=p2", "e=" + options(extra_options)});
        ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
        const std::vector<int> e = r.events();
        EXPECT_EQ(std::count(e.begin(), e.end(), 101), 2) << r.text();
        EXPECT_EQ(std::count(e.begin(), e.end(), 112), 2) << r.text();
        EXPECT_TRUE(r.has("event 101 384 site1|p1")) << r.text();
        EXPECT_TRUE(r.has("event 101 384 site1|p2")) << r.text();
        EXPECT_EQ(consolidated_t1(), (Lines{"1|one", "2|two"}));
        EXPECT_EQ(consolidated_rows("SELECT k FROM t2 ORDER BY k"), (Lines{"7", "8", "9"})) << r.text();
        EXPECT_EQ(remote_rows("SELECT k FROM t2 ORDER BY k"), (Lines{"7", "8", "9"}));
        EXPECT_EQ(applications(), (Lines{"1|1", "2|1", "7|1", "8|1"}));
        EXPECT_TRUE(temp_files().empty());
    }
};

TEST_F(HoverTest, TwoEventsWithARescanBetween) { hover("HRT=1"); }

// With the default threshold the scan stays open for the second event: the
// rows of t2 it stored for p2 during the first event go up with the second.
TEST_F(HoverTest, TwoEventsSharingTheOpenScan) { hover(""); }

// A time stamp with a zone (domain 17) between other columns, both ways:
// its value goes up and comes down as a time stamp, and the columns after
// it keep theirs.
TEST_F(MoreTest, AZonedTimeStampColumnGoesBothWays) {
    remote({"CREATE TABLE t3 (id INT PRIMARY KEY, at TIMESTAMP WITH TIME ZONE, label VARCHAR(20), n INT)"},
           [](replication_setup::ReplicationSetup& r) { r.publication(3, "p3").article(3, "t3").sync_row(3, 3, "site1"); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(remote_rows("SELECT domain_id FROM SYS.SYSCOLUMN WHERE column_name = 'at'"), (Lines{"17"}));
    consolidated({}, {"CREATE TABLE t3(id INTEGER NOT NULL PRIMARY KEY, at TIMESTAMP WITH TIME ZONE, label VARCHAR(20), "
                      "n INTEGER)"});
    sql("INSERT INTO t3 VALUES (1, '2024-02-29 13:45:07.123456', 'one', 11)");
    sql("INSERT INTO t3 VALUES (2, NULL, 'two', 22)");
    change_consolidated("INSERT INTO t3 VALUES (10, '1999-12-31 23:59:59.999999', 'ten', 100)");
    const RunOutput r = run({"n=p3", "dp", "e=" + options()});
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    const Lines both = {"1|2024-02-29 13:45:07.123456|one|11", "2||two|22", "10|1999-12-31 23:59:59.999999|ten|100"};
    const char* rows = "SELECT id || '|' || ifnull(at, '') || '|' || label || '|' || n FROM t3 ORDER BY id";
    EXPECT_EQ(consolidated_rows(rows), both);
    EXPECT_EQ(remote_rows(rows), both);
}

// The XOR layer (dh-cast) over TCP/IP carries a whole synchronisation: the
// server sees the upload's bytes changed on the wire and undoes them.
TEST_F(MoreTest, AWholeSynchronisationThroughTheXorLayer) {
    syncserv::Options o;
    o.key = 0x5A;
    prepare(o);
    sql("INSERT INTO t1 VALUES (1, 'one')");
    change_consolidated("INSERT INTO t1 VALUES (10, 'ten')");
    const std::string xor_options = "CTP=TCPIP;ADR='" + sync_server_->address() + ";security=dh-cast(key=90)'";
    const RunOutput r = run({"n=p1", "dp", "e=" + xor_options});
    ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(remote_t1(), (Lines{"1|one", "10|ten"}));
    EXPECT_EQ(consolidated_t1(), (Lines{"1|one", "10|ten"}));
    EXPECT_EQ(applications(), (Lines{"1|1"}));
    // The upload's version word 0x0220 as it crossed the wire.
    std::string first;
    for (const std::string& l : sync_server_->events())
        if (first.empty() && l.compare(0, 19, "frame conn=1 msg=1 ") == 0) first = l;
    EXPECT_NE(first.find(" raw=587a"), std::string::npos) << first;
}

// The database server's way in: the C host loads libvostra9.so, hands the
// four texts to InternalDBSynchronizeLog, and the run is a whole
// synchronisation whose messages go to the log file.
TEST_F(MoreTest, TheInServerEntryRunsAWholeSynchronisation) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    change_consolidated("INSERT INTO t1 VALUES (10, 'ten')");
    const std::string log = files_.file("in_server.log");
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const std::string command = "cd " + quote(files_.path()) + " && env QNDIR=" + quote(resources_.install_dir()) +
                                " LD_LIBRARY_PATH=" + quote(libs_.path()) + " TMPDIR=" + quote(sandbox_.dir().path()) +
                                " " + ZRV_BIN_DIR + "/extfn_host " + ZRV_LIB_DIR + "/libvostra9.so -- " +
                                quote(server_->dba()) + " p1 " + quote(options()) + " " + quote(log) + " 2>&1";
    const std::string out = vostras_test::command_output(command);
    const std::string text = testing_util::read_file(log);
    const std::string done = id_text(8960);
    EXPECT_EQ(out, "value type 452 piece " + std::to_string(done.size()) + " total " + std::to_string(done.size()) +
                       " text " + done + "\nreturn 0\n")
        << text << ::testing::PrintToString(sync_server_->events());
    EXPECT_NE(text.find(id_text(8916, {"p1", "site1"})), std::string::npos) << text;
    EXPECT_EQ(text.find("PWD="), std::string::npos) << text;
    EXPECT_EQ(remote_t1(), (Lines{"1|one", "10|ten"}));
    EXPECT_EQ(consolidated_t1(), (Lines{"1|one", "10|ten"}));
    EXPECT_EQ(applications(), (Lines{"1|1"}));
    EXPECT_TRUE(temp_files().empty());
}

// Kills where the download is concerned: as it begins (110), after the
// first and after the second table's rows, and while a lost
// acknowledgement is being asked for. The next runs bring both sides level
// and each remote change is applied once.
TEST_F(MoreTest, KillsAroundTheDownloadAreRepairedByTheNextRuns) {
    const std::string cut_file = files_.file("cut");
    syncserv::Options o;
    o.extra = {"-cut-file", cut_file};
    prepare(o);
    struct Point {
        std::string kill;
        bool lose_ack;  // the run before loses its acknowledgement
    } points[] = {
        {"kill=event:110:1", false},
        // The status line that begins each table's rows.
        {"kill=text:" + id_text(9334, {"t1"}) + ":1", false},
        {"kill=text:" + id_text(9334, {"t2"}) + ":1", false},
        {"kill=event:104:1", true},
        {"kill=event:107:1", true},
    };
    std::map<int, std::string> t1;
    std::set<int> t2;
    std::map<std::string, int> changed;
    int round = 0;
    for (const Point& p : points) {
        ++round;
        const std::string name = "n" + std::to_string(round);
        sql("INSERT INTO t1 VALUES (" + std::to_string(round) + ", '" + name + "')");
        t1[round] = name;
        ++changed[std::to_string(round)];
        change_consolidated("INSERT INTO t1 VALUES (" + std::to_string(100 + round) + ", 'c" + name + "')");
        t1[100 + round] = "c" + name;
        change_consolidated("INSERT INTO t2 VALUES (" + std::to_string(100 + round) + ")");
        t2.insert(100 + round);
        if (p.lose_ack) {
            // The upload is applied and its answer never arrives.
            std::ofstream(cut_file) << "write 0\n";
            const RunOutput lost = run({"n=p1,p2", "dp", "e=" + options()});
            EXPECT_NE(lost.result, 0) << p.kill << "\n" << lost.text();
            sql("UPDATE t1 SET name = '" + name + "x' WHERE id = " + std::to_string(round));
            t1[round] = name + "x";
            ++changed[std::to_string(round)];
        }
        const size_t mark = sync_server_->events().size();
        const RunOutput killed = run({"n=p1,p2", "dp", "e=" + options(), p.kill});
        EXPECT_TRUE(killed.killed) << p.kill << "\n" << killed.text();
        if (p.lose_ack) {
            const Lines all = sync_server_->events();
            bool asked = false;
            for (size_t i = mark; i < all.size(); ++i)
                asked |= all[i].size() > 6 && all[i].compare(all[i].size() - 7, 7, " mode=1") == 0;
            EXPECT_TRUE(asked || p.kill == "kill=event:104:1") << p.kill << ::testing::PrintToString(all);
        }
        RunOutput next;
        for (int i = 0; i < 3; ++i) {
            next = run({"n=p1,p2", "dp", "e=" + options()});
            if (next.result == 0) break;
        }
        EXPECT_EQ(next.result, 0) << p.kill << "\n" << next.text();
        Lines want_t1, want_t2;
        for (const auto& [k, v] : t1) want_t1.push_back(std::to_string(k) + "|" + v);
        for (int k : t2) want_t2.push_back(std::to_string(k));
        EXPECT_EQ(remote_t1(), want_t1) << p.kill;
        EXPECT_EQ(consolidated_t1(), want_t1) << p.kill;
        EXPECT_EQ(remote_rows("SELECT k FROM t2 ORDER BY k"), want_t2) << p.kill;
        EXPECT_EQ(consolidated_rows("SELECT k FROM t2 ORDER BY k"), want_t2) << p.kill;
        Lines want_applied;
        for (const auto& [k, n] : changed) want_applied.push_back(k + "|" + std::to_string(n));
        EXPECT_EQ(applications(), want_applied) << p.kill << ::testing::PrintToString(sync_server_->events());
    }
}

}  // namespace
}  // namespace sync_driver_test
