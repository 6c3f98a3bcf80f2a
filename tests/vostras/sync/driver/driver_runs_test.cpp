// Runs of several synchronisations in one process, as a scheduled client
// makes them: restarts asked by the end event and groups in turn, with the
// test changing the database between two synchronisations while the
// runner is held (pause=). What one synchronisation leaves behind must not
// reach the next: the block's flags in the right state bits, the
// definitions read again when asked (the last upload's table order among
// what pointed into the old ones), the tables' offsets, the log-scan retry,
// the connect-failed hook's address; and a run whose last event is dropped
// ends as a failure.
#include "tests/vostras/sync/driver/driver_rig.h"

#include <algorithm>
#include <map>

#include "tests/support/test_util.h"

namespace sync_driver_test {
namespace {

class RunsTest : public DriverTest {
protected:
    void prepare(syncserv::Options o = {}) {
        remote();
        ASSERT_FALSE(HasFatalFailure());
        consolidated(o);
    }
    // The result code of each synchronisation, from its end event.
    static std::vector<int> codes(const RunOutput& r) {
        std::vector<int> out;
        for (const std::string& l : r.with("event 112 8 ")) out.push_back(std::stoi(l.substr(12)));
        return out;
    }
    Lines consolidated_t1() { return consolidated_rows("SELECT id, name FROM t1 ORDER BY id"); }
    size_t count_events(const std::string& text) const {
        size_t n = 0;
        for (const std::string& e : sync_server_->events()) n += e.find(text) != std::string::npos;
        return n;
    }
    bool shows(const RunOutput& r, const std::string& kind, int id) { return r.has(kind + ": " + id_text(id)); }
};

// Bit 2 of mode_flags (which every block up to version 8999 gets from the
// upgrade) asks for the definitions again, not for other users'
// connections to be dropped; that is bit 3 of connection_flags. An old
// block meets a table another connection has locked: the lock is refused
// and reported, the synchronisation fails and the holder stays. The drop
// bit drops the holder and the synchronisation goes through.
TEST_F(RunsTest, OnlyTheDropBitDropsAnotherUsersLockingConnection) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    esqltest::ConnectedClient holder(*server_);
    holder.run("LOCK TABLE \"DBA\".\"t1\" WITH HOLD IN EXCLUSIVE MODE");
    const std::string number = holder.value("select connection_property( 'number' )");

    RunOutput r = run({"n=p1", "dp", "uo", "ver=8021", "e=" + options()});
    EXPECT_EQ(r.result, 1) << r.text();
    EXPECT_FALSE(r.with("error: " + id_text(8888) + " -210").empty()) << r.text();
    EXPECT_EQ(server_->count_log("drop connection=" + number), 0) << r.text();
    EXPECT_EQ(holder.value("SELECT 1 + 1"), "2");
    EXPECT_TRUE(consolidated_t1().empty());

    r = run({"n=p1", "dp", "uo", "drop", "e=" + options()});
    EXPECT_EQ(r.result, 0) << r.text();
    EXPECT_EQ(server_->count_log("drop connection=" + number), 1) << r.text();
    EXPECT_EQ(consolidated_t1(), (Lines{"1|one"}));
}

// A subscription dropped while the run is held between two
// synchronisations: with the definitions read again the next event finds
// it gone (10735), the event goes, and the run ends with 1 through the end
// steps' hooks instead of the last synchronisation's 0. (p2's group comes
// first and keeps its table in the run, so the definitions still cover
// the run's tables.)
TEST_F(RunsTest, ASubscriptionDroppedBetweenSynchronisationsFailsTheRun) {
    prepare();
    sql("CREATE TABLE exit_log (code INT, last INT)");
    sql("create procedure DBA.sp_hook_morvetta_process_exit_code() begin insert into exit_log "
        "select (select value from #hook_dict where name = 'exit code'), "
        "(select value from #hook_dict where name = 'last exit code') end");
    sql("INSERT INTO t1 VALUES (1, 'one')");
    const RunOutput r = run({"n=p2", "n=p1", "dp", "uo", "release", "pause=event:112:1", "e=" + options()}, true,
                            [&](int) { sql("DELETE FROM SYS.SYSSYNC WHERE publication_id = 1"); });
    EXPECT_EQ(codes(r), (std::vector<int>{0})) << r.text();
    EXPECT_FALSE(r.with("message: " + id_text(10735, {"p1"})).empty()) << r.text();
    EXPECT_EQ(r.result, 1) << r.text();
    EXPECT_EQ(r.exit_status, 1) << r.text();
    EXPECT_TRUE(shows(r, "progress", 8961)) << r.text();
    EXPECT_TRUE(consolidated_t1().empty());
    // The run's last word on its exit code was a failure's.
    const Lines exits = remote_rows("SELECT code FROM exit_log");
    ASSERT_FALSE(exits.empty());
    EXPECT_EQ(exits.back(), "1") << ::testing::PrintToString(exits);
}

// ALTER TABLE while the run is held, after a change of the table was
// uploaded, then a row that fills the added column: each later
// synchronisation succeeds - the same group again, or another group and
// then the first - and the new row goes up once, with the added column's
// value when the definitions are read again for every synchronisation and
// without it when they are kept.
struct AlterCase {
    const char* name;
    Lines groups;
    bool release;
    bool hover = false;  // one open scan kept across the groups' events
};

class AlterTest : public RunsTest, public ::testing::WithParamInterface<AlterCase> {};

TEST_P(AlterTest, EveryLaterSynchronisationSucceeds) {
    const AlterCase& c = GetParam();
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    Lines args = c.groups;
    for (const char* a : {"uo", "pause=event:112:1"}) args.push_back(a);
    if (!c.hover) args.push_back("dp");
    if (c.release) args.push_back("release");
    // No table locks: the rows are added while the run is held.
    args.push_back("e=" + options("LT=off"));
    const RunOutput r = run(args, true, [&](int) {
        // The stand-in logs its tables under the owner "main".
        sql("alter table main.t1 add note varchar(20)");
        if (c.release) change_consolidated("ALTER TABLE t1 ADD COLUMN note VARCHAR(20)");
        sql("INSERT INTO t1 VALUES (2, 'two', 'added')");
        sql("INSERT INTO t2 VALUES (7)");
    });
    EXPECT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    const bool between = c.groups.size() == 3;
    EXPECT_EQ(codes(r), std::vector<int>(between ? 3 : 2, 0)) << r.text();
    EXPECT_TRUE(r.with("error: " + id_text(10737)).empty()) << r.text();
    EXPECT_TRUE(r.with("error: " + id_text(8996)).empty()) << r.text();
    if (c.release) {
        EXPECT_EQ(consolidated_rows("SELECT id, name, note FROM t1 ORDER BY id"), (Lines{"1|one|", "2|two|added"}));
    } else {
        EXPECT_EQ(consolidated_t1(), (Lines{"1|one", "2|two"}));
    }
    EXPECT_EQ(consolidated_rows("SELECT row_key, applications FROM syncserv_row WHERE table_name = 't1' "
                                "ORDER BY row_key"),
              (Lines{"1|1", "2|1"}));
    if (between) {
        EXPECT_EQ(consolidated_rows("SELECT k FROM t2"), (Lines{"7"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, AlterTest,
                         ::testing::Values(AlterCase{"SameGroupReadAgain", {"n=p1", "restarts=1"}, true},
                                           AlterCase{"AnotherGroupBetweenReadAgain", {"n=p1", "n=p2", "n=p1"}, true},
                                           AlterCase{"SameGroupKept", {"n=p1", "restarts=1"}, false},
                                           AlterCase{"AnotherGroupBetweenKept", {"n=p1", "n=p2", "n=p1"}, false},
                                           AlterCase{"HoveringReadAgain", {"n=p1", "n=p2", "n=p1"}, true, true}),
                         [](const ::testing::TestParamInfo<AlterCase>& i) { return std::string(i.param.name); });

// A log offset mismatch answered by a rescan within the first
// synchronisation (the server's offsets taken for the retry, remote behind
// allowed); the run's next synchronisation is an ordinary one: its header
// has no retry flag and lists the progress the first one reached, so the
// server takes it at once.
TEST_F(RunsTest, TheRetryOfOneSynchronisationDoesNotReachTheNext) {
    prepare();
    const std::string start = remote_rows("SELECT progress FROM SYS.SYSSYNC WHERE publication_id = 1").at(0);
    sql("INSERT INTO t1 VALUES (1, 'one')");
    ASSERT_EQ(run({"n=p1", "dp", "uo", "e=" + options()}).result, 0);
    sql("INSERT INTO t1 VALUES (2, 'two')");
    sql("UPDATE SYS.SYSSYNC SET progress = " + start + ", log_sent = " + start + " WHERE publication_id = 1");
    std::string progress_between;
    const RunOutput r = run({"n=p1", "dp", "uo", "behind", "restarts=1", "pause=event:112:1", "e=" + options("LT=off")}, true,
                            [&](int) {
                                progress_between =
                                    remote_rows("SELECT progress FROM SYS.SYSSYNC WHERE publication_id = 1").at(0);
                                sql("INSERT INTO t1 VALUES (3, 'three')");
                            });
    EXPECT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(codes(r), (std::vector<int>{0, 0})) << r.text();
    EXPECT_EQ(count_events("reason=1 offsets="), 1u) << ::testing::PrintToString(sync_server_->events());
    // Connection 1 was the run before; then the refused upload, its retry
    // and the next synchronisation's upload.
    const std::string retry = sync_server_->upload(3), next = sync_server_->upload(4);
    EXPECT_NE(retry.find("flags2=0x04a4"), std::string::npos) << retry;
    EXPECT_NE(next.find("flags2=0x0424"), std::string::npos) << next;
    EXPECT_NE(next.find("publication[0] name=p1 sync_id=1 offset=" + progress_between + " "), std::string::npos)
        << next;
    EXPECT_EQ(consolidated_t1(), (Lines{"1|one", "2|two", "3|three"}));
}

// The connect-failed hook answers another server for the first group,
// whose own address is dead; that server asks for the upload again from
// its offsets, and the retry goes to it once, without asking the hook
// again. The second group connects to its own server, which asks the same:
// its retry goes there, not to the address the first synchronisation's
// hook gave.
TEST_F(RunsTest, AHookAddressServesItsOwnSynchronisationOnly) {
    prepare();
    testing_util::TempDir other_files;
    const std::string other_db = other_files.file("other.db");
    {
        upload_test::ConsolidatedDb db(other_db);
        db.exec("CREATE TABLE t1(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(4000))");
        db.exec("CREATE TABLE t2(k INTEGER NOT NULL PRIMARY KEY)");
    }
    syncserv::Options o;
    o.consolidated = other_db;
    syncserv::SyncServer other(o);
    ASSERT_TRUE(other.started());
    auto accepted = [](const syncserv::SyncServer& s) {
        size_t n = 0;
        for (const std::string& l : s.events()) n += l.compare(0, 7, "accept ") == 0;
        return n;
    };
    auto mismatches = [](const syncserv::SyncServer& s) {
        size_t n = 0;
        for (const std::string& l : s.events()) n += l.find("reason=1 offsets=") != std::string::npos;
        return n;
    };
    const std::string start = remote_rows("SELECT progress FROM SYS.SYSSYNC WHERE publication_id = 1").at(0);
    sql("INSERT INTO t1 VALUES (1, 'one')");
    sql("INSERT INTO t2 VALUES (7)");
    ASSERT_EQ(run({"n=p1", "dp", "uo", "e=CTP=TCPIP;ADR='" + other.address() + "'"}).result, 0);
    ASSERT_EQ(run({"n=p2", "dp", "uo", "e=" + options()}).result, 0);
    // Both servers are ahead of this database now, each for its group.
    sql("UPDATE SYS.SYSSYNC SET progress = " + start + ", log_sent = " + start);
    sql("INSERT INTO t1 VALUES (2, 'two')");
    sql("INSERT INTO t2 VALUES (8)");
    sql("create procedure DBA.sp_hook_morvetta_cv_connect_failed() begin "
        "insert into hook_log( event, name, value ) select 'connect_failed', name, value from #hook_dict; "
        "update #hook_dict set value = 'TRUE' where name = 'retry'; "
        "update #hook_dict set value = '" + other.address() + "' where name = 'connection address' end");
    const RunOutput r = run({"n=p1", "ne=ADR='host=127.0.0.1;port=1'", "n=p2", "ne=ADR='" + sync_server_->address() + "'",
                             "dp", "uo", "e=CTP=TCPIP"});
    EXPECT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(other.events());
    EXPECT_EQ(codes(r), (std::vector<int>{0, 0})) << r.text();
    EXPECT_EQ(remote_rows("SELECT value FROM hook_log WHERE event = 'connect_failed' AND name = 'connection address'"),
              (Lines{"host=127.0.0.1;port=1"}));
    EXPECT_EQ(accepted(other), 3u) << ::testing::PrintToString(other.events());
    EXPECT_EQ(accepted(*sync_server_), 3u) << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(mismatches(other), 1u);
    EXPECT_EQ(mismatches(*sync_server_), 1u);
    {
        upload_test::ConsolidatedDb db(other_db);
        EXPECT_EQ(db.rows("SELECT id, name FROM t1 ORDER BY id"), (Lines{"1|one", "2|two"}));
        EXPECT_TRUE(db.rows("SELECT k FROM t2").empty());
    }
    EXPECT_EQ(consolidated_rows("SELECT k FROM t2 ORDER BY k"), (Lines{"7", "8"}));
    EXPECT_TRUE(consolidated_t1().empty());
}

// A fresh database whose only subscription has no progress yet: the scan
// has nowhere to start, and the synchronisation fails saying so.
TEST_F(RunsTest, ASubscriptionWithoutProgressFailsItsSynchronisation) {
    prepare();
    sql("UPDATE SYS.SYSSYNC SET progress = NULL");
    sql("DELETE FROM SYS.SYSSYNC WHERE publication_id = 2");
    sql("INSERT INTO t1 VALUES (1, 'one')");
    // Hovering: the wait's scan is the first to meet it.
    const RunOutput r = run({"n=p1", "e=" + options()});
    EXPECT_EQ(r.result, 1) << r.text();
    EXPECT_FALSE(r.with("error: " + id_text(8952)).empty()) << r.text();
    EXPECT_TRUE(r.has("error: " + id_text(8955))) << r.text();
    EXPECT_EQ(r.status_code, 2703u) << r.text();
    EXPECT_TRUE(consolidated_t1().empty());
}

// download_stream_parm below the download's size cuts the buffered
// download: what arrived is kept in a restart file, the end hook asks for
// the download again, and the run's next synchronisation continues it
// from the bytes held.
TEST_F(RunsTest, AByteLimitCutsTheDownloadAndTheNextSynchronisationFinishesIt) {
    prepare();
    Lines want;
    for (int i = 1; i <= 40; ++i) {
        const std::string name = "row " + std::to_string(i) + " of the download";
        change_consolidated("INSERT INTO t1 VALUES (" + std::to_string(i) + ", '" + name + "')");
        want.push_back(std::to_string(i) + "|" + name);
    }
    std::sort(want.begin(), want.end());
    sql("create procedure DBA.sp_hook_morvetta_end() begin "
        "insert into hook_log( event, name, value ) select 'end', name, value from #hook_dict; "
        "update #hook_dict set value = 'download' where name = 'restart' "
        "and ( select count(*) from hook_log where event = 'end' and name = 'restart' ) = 1 end");
    const RunOutput r = run({"n=p1", "dp", "dsp=700", "e=" + options()});
    EXPECT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(codes(r), (std::vector<int>{1, 0})) << r.text();
    EXPECT_TRUE(r.has("error: " + id_text(13828))) << r.text();
    EXPECT_FALSE(r.with("message: " + id_text(13829)).empty()) << r.text();
    EXPECT_FALSE(r.with("message: " + id_text(10399) + " ").empty()) << r.text();
    Lines got = remote_rows("SELECT id || '|' || name FROM t1");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(remote_rows("SELECT value FROM hook_log WHERE event = 'end' AND name = 'restartable download'"),
              (Lines{"FALSE", "TRUE"}));
    EXPECT_EQ(count_events("restart conn="), 1u) << ::testing::PrintToString(sync_server_->events());
    EXPECT_TRUE(temp_files().empty());
}

// Definitions read again between the synchronisations of one run while
// their tables are ordered by a foreign key, for the upload and for the
// download and its referential check: one synchronisation's order must
// not reach into definitions the next one has freed (the runner has the
// sanitizers of the test build, so a read of a freed record ends it). A
// column added on both sides while the run is held makes the definitions
// read again other records; rows made on both sides meet on both.
struct ReadAgainCase {
    const char* name;
    Lines groups;
    bool hover = false;
};

class ReadAgainTest : public RunsTest, public ::testing::WithParamInterface<ReadAgainCase> {};

TEST_P(ReadAgainTest, OrderedTablesOfEverySynchronisationConverge) {
    const ReadAgainCase& c = GetParam();
    remote({"CREATE TABLE parent (pid INT PRIMARY KEY, name VARCHAR(64))",
            "CREATE TABLE child (cid INT PRIMARY KEY, pid INT REFERENCES parent (pid), name VARCHAR(64))"},
           [](replication_setup::ReplicationSetup& r) {
               // The child first, so that only the sort puts the parent
               // before it.
               r.publication(3, "p3").article(3, "child").article(3, "parent").sync_row(3, 3, "site1");
           });
    ASSERT_FALSE(HasFatalFailure());
    consolidated({}, {"CREATE TABLE parent(pid INTEGER NOT NULL PRIMARY KEY, name VARCHAR(64))",
                      "CREATE TABLE child(cid INTEGER NOT NULL PRIMARY KEY, pid INTEGER, name VARCHAR(64))"});
    sql("INSERT INTO parent VALUES (1, 'one')");
    sql("INSERT INTO child VALUES (10, 1, 'ten')");
    change_consolidated("INSERT INTO parent VALUES (2, 'two')");
    change_consolidated("INSERT INTO child VALUES (20, 2, 'twenty')");
    Lines args = c.groups;
    for (const char* a : {"release", "pause=event:112:1", "pause=event:112:2"}) args.push_back(a);
    if (!c.hover) args.push_back("dp");
    args.push_back("e=" + options("LT=off"));
    const RunOutput r = run(args, true, [&](int pause) {
        const std::string k = std::to_string(pause + 2);
        if (pause == 1) {
            // The stand-in logs its tables under the owner "main".
            sql("alter table main.child add note varchar(20)");
            change_consolidated("ALTER TABLE child ADD COLUMN note VARCHAR(20)");
        }
        sql("INSERT INTO parent VALUES (" + k + "1, 'remote " + k + "')");
        sql("INSERT INTO child (cid, pid, name) VALUES (" + k + "10, " + k + "1, 'remote child')");
        change_consolidated("INSERT INTO parent VALUES (" + k + "2, 'consolidated " + k + "')");
        change_consolidated("INSERT INTO child (cid, pid, name) VALUES (" + k + "20, " + k + "2, 'consolidated child')");
    });
    EXPECT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
    EXPECT_EQ(codes(r), (std::vector<int>{0, 0, 0})) << r.text();
    // Every row of both sides on both, the last ones made before the last
    // synchronisation of the group.
    const Lines parents = {"1|one", "2|two", "31|remote 3", "32|consolidated 3", "41|remote 4", "42|consolidated 4"};
    const Lines children = {"10|1", "20|2", "310|31", "320|32", "410|41", "420|42"};
    EXPECT_EQ(remote_rows("SELECT pid || '|' || name FROM parent ORDER BY pid"), parents);
    EXPECT_EQ(consolidated_rows("SELECT pid, name FROM parent ORDER BY pid"), parents);
    EXPECT_EQ(remote_rows("SELECT cid || '|' || pid FROM child ORDER BY cid"), children);
    EXPECT_EQ(consolidated_rows("SELECT cid, pid FROM child ORDER BY cid"), children);
}

INSTANTIATE_TEST_SUITE_P(Runs, ReadAgainTest,
                         ::testing::Values(ReadAgainCase{"OneGroupRestarted", {"n=p3", "restarts=2"}},
                                           ReadAgainCase{"GroupsInTurn", {"n=p3", "n=p1", "n=p3"}},
                                           ReadAgainCase{"Hovering", {"n=p3", "n=p1", "n=p3"}, true}),
                         [](const ::testing::TestParamInfo<ReadAgainCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sync_driver_test
