// ApplyDownload under the error trap against real syncserv and fenro9
// processes: a computed download of every domain applied in one
// transaction (the upload's own rows not coming back), its events and
// totals, the last download time kept; and the failures that roll the
// whole download back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/sync/applydl/applydl_rig.h"

namespace applydl_test {
namespace {

std::string t1_rows_sql(int from, int to) {
    return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(to) + ") INSERT INTO t1 SELECT i, 'r' || i FROM n";
}

TEST_F(ApplyDownloadTest, EveryDomainIsAppliedInOneTransaction) {
    serve_computed({}, {"INSERT INTO t1 VALUES (1, 'one'), (2, NULL), (3, 'three')", kEveryRows});
    // Row 10 is this upload's own: it does not come back.
    ASSERT_EQ(upload({10}, 150, ut_dt_stamp{}), 0);
    EXPECT_EQ(apply_buffered(), SYNC_DOWNLOAD_APPLIED);
    const Strings out = shown();
    EXPECT_TRUE(has(out, id_text(8901))) << ::testing::PrintToString(out);
    EXPECT_TRUE(has(out, id_text(8907)));
    EXPECT_EQ(event_list(), (Strings{"110", "111:5,0"}));
    EXPECT_TRUE(has_part(status_lines(), id_text(9044)));
    EXPECT_EQ(remote_t1(), (Strings{"1|one", "2|NULL", "3|three"}));
    // Each row written once.
    EXPECT_EQ(applied(), (Strings{"every|1|1", "every|2|1", "t1|1|1", "t1|2|1", "t1|3|1"}));

    // Each column as the server holds it.
    struct Case {
        const char* column;
        const char* value;
        const char* null = "NULL";  // hex() of NULL is empty
    };
    const Case cases[] = {
        {"s", "-32768"},
        {"b", "-9223372036854775808"},
        {"ti", "255"},
        {"ui", "4294967295"},
        {"us", "65535"},
        {"ub", "9223372036854775807"},
        {"bt", "1"},
        {"n", "12.34"},
        {"dc", "-0.0001"},
        {"f", "1.5"},
        {"d", "-2.25"},
        {"dt", "2026-12-14"},
        {"c", "char"},
        {"v", "var|char"},
        {"st", "string"},
        {"length(lv)", "100000"},
        {"hex(bn)", "00FF10", ""},
        {"length(lb)", "70000"},
        {"ts", "2026-12-14 10:20:30.123456"},
        {"tm", "23:59:59.999999"},
        {"hex(vb)", "0102", ""},
        {"hex(u)", "00112233445566778899AABBCCDDEEFF", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remote_every(c.column), (Strings{std::string("1|") + c.value, std::string("2|") + c.null})) << c.column;

    // The trailer's time stands as pub1's last download, saved by the
    // commit.
    const SyncSubscription* r = SyncSubscriptionOf(db_, 1, "alice");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->last_download_time.year, r->saved_last_download_time.year);
    EXPECT_NE(r->last_download_time.year, 1900);
    EXPECT_EQ(texts("SELECT count(*) FROM SYS.SYSSYNC WHERE publication_id = 1 AND last_download_time IS NULL"),
              Strings{"0"});
}

TEST_F(ApplyDownloadTest, LaterDownloadsUpdateAndDelete) {
    serve_computed({}, {"INSERT INTO t1 VALUES (1, 'one'), (2, 'two'), (3, 'three')"});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    ASSERT_EQ(apply_buffered(), SYNC_DOWNLOAD_APPLIED);
    SyncSubscription* r = SyncSubscriptionOf(db_, 1, "alice");
    ut_dt_stamp last{};
    ut_dt_stamp_from_record(&r->last_download_time, &last);
    consolidated_exec("UPDATE t1 SET c1 = 'TWO' WHERE c0 = 2");
    consolidated_exec("DELETE FROM t1 WHERE c0 = 3");
    events().clear();
    ASSERT_EQ(upload({}, 200, last), 0);
    EXPECT_EQ(apply_buffered(), SYNC_DOWNLOAD_APPLIED);
    EXPECT_EQ(event_list(), (Strings{"110", "111:1,1"}));
    EXPECT_EQ(remote_t1(), (Strings{"1|one", "2|TWO"}));
    EXPECT_EQ(applied(), (Strings{"t1|1|1", "t1|2|2", "t1|3|1"}));
}

// Every failure after the header rolls back the tables already applied;
// the download time stays what it was.
TEST_F(ApplyDownloadTest, FailuresRollTheWholeDownloadBack) {
    struct Case {
        Strings switches;
        int status;
        Strings shown;      // each must be among the texts shown
        Strings events;
    };
    const Case cases[] = {
        // A server error in place of the second table, after t1's rows.
        {{"-download-error", "2,-196,syncserv failed"},
         1,
         {id_text(10160, {"-196"}), id_text(8905), id_text(8902)},
         {"110", "111:120,0"}},
        // In place of the header: nothing was begun.
        {{"-download-error", "0,-210,locked"}, 1, {id_text(10160, {"-210"}), id_text(8905), id_text(8902)}, {}},
        // A trailer without a last download time.
        {{"-download-times", "0"}, 1, {id_text(11278), id_text(8905), id_text(8902)}, {"110", "111:120,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.switches));
        serve_computed(c.switches, {t1_rows_sql(1, 120)});
        const ut_dt_record before = SyncSubscriptionOf(db_, 1, "alice")->last_download_time;
        events().clear();
        ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
        EXPECT_EQ(apply_buffered(), c.status);
        const Strings out = shown();
        for (const std::string& s : c.shown) EXPECT_TRUE(has(out, s)) << s << " in " << ::testing::PrintToString(out);
        EXPECT_FALSE(has(out, id_text(8907)));
        EXPECT_EQ(event_list(), c.events);
        EXPECT_EQ(remote_t1(), Strings{});
        EXPECT_EQ(applied(), Strings{});
        const ut_dt_record after = SyncSubscriptionOf(db_, 1, "alice")->last_download_time;
        EXPECT_EQ(after.year, before.year);
        EXPECT_EQ(after.minute, before.minute);
    }
}

// Two last download times in the trailer: each is stored in turn, the
// second stays.
TEST_F(ApplyDownloadTest, TheLastOfTwoDownloadTimesStays) {
    serve_computed({"-download-times", "2"}, {"INSERT INTO t1 VALUES (1, 'one')"});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    verbose_word_ = SYNC_VERBOSE_WORD_DOWNLOAD;
    EXPECT_EQ(apply_buffered(), SYNC_DOWNLOAD_APPLIED);
    Strings times;
    for (const std::string& m : sync_db_test::messages())
        if (m.rfind(id_text(13355), 0) == 0) times.push_back(m);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_LT(times[0], times[1]);
    const std::string last = times[1].substr(id_text(13355).size() + 1);
    const SyncSubscription* r = SyncSubscriptionOf(db_, 1, "alice");
    ut_dt_stamp stamp{};
    ut_dt_stamp_from_record(&r->last_download_time, &stamp);
    EXPECT_EQ(last, stamp_text(stamp));
}

// A cancel at the applier's progress check (every 50 rows): status 5,
// download_end called, everything rolled back.
TEST_F(ApplyDownloadTest, ACancelDuringTheTablesRollsBack) {
    with_hooks({hook_log(), hook("download_end")});
    serve_computed({}, {t1_rows_sql(1, 120)});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    // The first check is the driver's own; the second the applier's.
    cancel_at() = 2;
    EXPECT_EQ(apply_buffered(), 5);
    const Strings out = shown();
    EXPECT_TRUE(has(out, id_text(13959))) << ::testing::PrintToString(out);
    EXPECT_TRUE(has(out, id_text(8905)));
    EXPECT_EQ(remote_t1(), Strings{});
    // The hook ran inside the transaction the rollback ended.
    EXPECT_EQ(server().count_log("execute%20\"DBA\".sp_hook_morvetta_download_end"), 1);
}

// A failing download_end hook fails a download that was whole: rolled
// back by the driver, never committed.
TEST_F(ApplyDownloadTest, AFailingDownloadEndHookFailsTheDownload) {
    with_hooks({hook_log(), hook("download_end", "select * from no_such_table")});
    serve_computed({}, {"INSERT INTO t1 VALUES (1, 'one')"});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    EXPECT_EQ(apply_buffered(), 1);
    const Strings out = shown();
    EXPECT_TRUE(has(out, id_text(8905))) << ::testing::PrintToString(out);
    EXPECT_TRUE(has(out, id_text(8902)));
    EXPECT_FALSE(has(out, id_text(8907)));
    EXPECT_FALSE(has(out, id_text(8901)));
}

// A failing download_begin hook rolls back and leaves download_end out, in
// the hook manager's mask as the other begin and end pairs do.
TEST_F(ApplyDownloadTest, AFailingDownloadBeginHookLeavesTheEndHookOut) {
    with_hooks({hook_log(), hook("download_begin", "select * from no_such_table"), hook("download_end")});
    serve_computed({}, {"INSERT INTO t1 VALUES (1, 'one')"});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    EXPECT_EQ(apply_buffered(), 1);
    EXPECT_EQ(manager_.enable_mask & SYNC_HOOK_DOWNLOAD_END, 0u);
    EXPECT_EQ(texts("SELECT count(*) FROM hook_log WHERE event = 'download_end'"), (Strings{"0"}));
    EXPECT_EQ(remote_t1(), Strings{});
}

// The prefetch of a buffered download that the server cut short calls
// download_com_error on a connection of its own, as every other caller
// of that hook does, not on the connection the download is applied on.
TEST_F(ApplyDownloadTest, ThePrefetchsCommunicationErrorHookHasItsOwnConnection) {
    with_hooks({hook_log(),
                "create procedure DBA.sp_hook_morvetta_download_com_error() begin insert into hook_log( event, name, "
                "value ) values ( 'download_com_error', 'connection', connection_property( 'number' ) ) end"});
    serve_computed({"-download-cut", "10"}, {t1_rows_sql(1, 120)});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    const Strings main = texts("select connection_property( 'number' )");
    BufferedSyncStream s(read_function(), stream_.connection, 0, 0, 0, 0);
    // The library's first read waits for more than the 10 bytes: nothing
    // usable arrives.
    EXPECT_EQ(s.open(SyncReportStatus, &status_, sync_db_test::record_message, vostras_test::record_text, &manager_), 6);
    CloseSyncConnection(&context_);
    const Strings hooked = texts("SELECT value FROM hook_log WHERE event = 'download_com_error'");
    ASSERT_EQ(hooked.size(), 1u);
    ASSERT_EQ(main.size(), 1u);
    EXPECT_NE(hooked[0], main[0]);
}

}  // namespace
}  // namespace applydl_test
