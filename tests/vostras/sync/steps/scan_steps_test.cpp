// The scan steps against a real fenro9 serving its online log: the scan
// record this client fills, the upload table sets over the scheduler's
// groups, a scan pass with its hooks, messages and event, the end that
// commit recording answers, table locks that refuse other writers, the
// scan's statuses through a seam around the scanner, and a log that keeps
// changing given up after a bounded number of tries.
#include "tests/vostras/sync/steps/steps_rig.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/tool_text.h"

namespace sync_steps_test {
namespace {

TEST(SyncScanRecord, FilledForThisClient) {
    SyncParms b{};
    b.version = 9022;
    b.connect_string = "uid=dba";
    b.error_callback = vostras_test::record_text;
    b.message_callback = sync_db_test::record_message;
    b.warning_callback = sync_db_test::record_warning;
    b.stream_error_callback = vostras_test::log_info;
    b.scan_flags = 0x7F;  // verbose, debug and bits 2 to 6
    b.mask_flags = 0x01;
    b.scan_debug_size = 77;
    b.offline_dir = "/offline";
    b.encryption_key = "key";
    b.scan_extra = 11;
    b.scan_extra_2 = 22;
    SyncContext c{};
    LogScanParms p;
    memset(&p, 0xA5, sizeof p);
    InitSyncLogScanParms(&p, &b, &c);
    EXPECT_EQ(p.version, 9022);
    EXPECT_STREQ(p.connection_string, "uid=dba");
    EXPECT_EQ(p.error_callback, b.error_callback);
    EXPECT_EQ(p.message_callback, b.message_callback);
    EXPECT_EQ(p.warning_callback, b.warning_callback);
    EXPECT_EQ(p.information_callback, b.stream_error_callback);
    EXPECT_EQ(p.handler, &SyncUploadHandler);
    EXPECT_EQ(p.statement_callback, &SyncStatementCallback);
    EXPECT_EQ(p.statement_data, &c);
    EXPECT_EQ(p.progress_data, &c);
    EXPECT_EQ(p.abort_data, &c);
    EXPECT_EQ(p.handler_option, 0x3Fu);
    EXPECT_EQ(p.flags2, LOG_FLAGS2_ALTERNATIVE_READ);
    EXPECT_STREQ(p.timestamp_picture, "YYYY-MM-DD HH:NN:SS.Ssssss");
    EXPECT_STREQ(p.time_picture, "HH:NN:SS.Ssssss");
    EXPECT_STREQ(p.date_picture, "YYYY-MM-DD");
    EXPECT_EQ(p.dump_length, 77u);
    EXPECT_STREQ(p.connection_name, "Morvetta_scan");
    EXPECT_STREQ(p.offline_log_directory, "/offline");
    EXPECT_STREQ(p.encryption_key, "key");
    EXPECT_EQ(p.earliest_offset, SYNC_ALL_ONES);
    EXPECT_EQ(p.resolve_object, &c.resolve);
    EXPECT_EQ(p.unused6[0], 11u);
    EXPECT_EQ(p.unused6[1], 22u);
    EXPECT_EQ(p.raw_values, 1u);
    EXPECT_EQ(p.long_value_threshold, 32768u);
    // Everything else zero: no user list, the server's log, no listing.
    EXPECT_EQ(p.user_list, nullptr);
    EXPECT_EQ(p.log_source_mode, LOG_SOURCE_SERVER);
    EXPECT_EQ(p.database_file, nullptr);
    EXPECT_EQ(p.mirror_directory, nullptr);
    EXPECT_TRUE(c.debug);

    // The key only from blocks that carry it; no mask bit, no alternative read.
    b.version = 7999;
    b.mask_flags = 0;
    InitSyncLogScanParms(&p, &b, &c);
    EXPECT_EQ(p.encryption_key, nullptr);
    EXPECT_EQ(p.flags2, 0);

    // The status record sees the scanner's progress and answers its cancel check.
    int32_t cancel = 0;
    SyncStatusRecord status{};
    status.cancel = &cancel;
    status.sleep_callback = [](uint32_t) { return 1; };
    c.status = &status;
    EXPECT_EQ(p.abort_callback(p.abort_data), 0);
    cancel = 1;
    EXPECT_EQ(p.abort_callback(p.abort_data), 1);
}

TEST_F(StepsTest, TableSetsFromTheSubscriptionsOrTheScanRange) {
    // Two groups sharing p1: one record with both sets.
    prepare({}, {{1}, {2, 1}});
    ASSERT_EQ(ctx_.table_set_count, 2u);
    ASSERT_EQ(ctx_.publication_count, 2u);
    SyncPublicationRecord* p1 = SyncFindPublication(&ctx_, 1);
    SyncPublicationRecord* p2 = SyncFindPublication(&ctx_, 2);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p1->set_count, 2u);
    EXPECT_EQ(p2->set_count, 1u);
    EXPECT_EQ(p1->start_offset, progress_);
    EXPECT_EQ(p1->end_offset, SYNC_ALL_ONES);
    EXPECT_STREQ(p1->name, "p1");
    UploadTableSet* second = ctx_.table_sets->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bit_index, 1u);
    // The second group's records ordered by publication id.
    ASSERT_EQ(second->publication_count, 2u);
    EXPECT_EQ(second->publications[0], p1);
    EXPECT_EQ(second->publications[1], p2);
    EXPECT_EQ(groups_[1].table_set, second);
    EXPECT_EQ(ctx_.current_set, ctx_.table_sets);
    EXPECT_TRUE(ctx_.scan_range_absent);
    EXPECT_TRUE(SyncTableSetMatchesNames(ctx_.table_sets, "p1"));
    EXPECT_TRUE(SyncTableSetMatchesNames(second, "p1,p2"));
    EXPECT_FALSE(SyncTableSetMatchesNames(second, "p1"));
    EXPECT_FALSE(SyncTableSetMatchesNames(second, "p1,p2,p3"));
    EXPECT_FALSE(SyncTableSetMatchesNames(second, "p2,p1"));
    EXPECT_TRUE(SyncPublicationSubscribed(&ctx_, 2));
    EXPECT_EQ(SyncUploadStorage(&ctx_), 0u);

    // With scan_range the records take its offsets.
    ResetUploadTables(&ctx_);
    EXPECT_EQ(ctx_.publication_count, 0u);
    block_.scan_range = "1000,5000";
    ASSERT_EQ(BuildUploadTableSets(&ctx_, &scheduler_, &block_, &scan_), 0);
    EXPECT_FALSE(ctx_.scan_range_absent);
    p1 = SyncFindPublication(&ctx_, 1);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->start_offset, 1000u);
    EXPECT_EQ(p1->end_offset, 5000u);
}

// A pass over the online log: both hooks with "log scan retry" FALSE, the
// end offset in 8945 and in the logscan_end hook, event 102 with 0, the
// upload written at the end with that offset, the group's rows stored.
TEST_F(StepsTest, APassScansUploadsAndReports) {
    prepare({hook("logscan_begin"), hook("logscan_end")});
    loadHooks();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    sql("INSERT INTO t1 VALUES (2, 'two')");
    sql("INSERT INTO t2 VALUES (7)");
    uploads() = 0;
    upload_offsets().clear();
    ASSERT_EQ(RunLogScanPass(&scan_, &ctx_, nullptr, SYNC_ALL_ONES, false, true, 0), 0)
        << ::testing::PrintToString(vostras_test::take_texts());
    ASSERT_NE(ctx_.scan, nullptr);
    EXPECT_EQ(storedRows(), 2u);
    char end[24];
    FormatUInt64(ctx_.scan_end, end);
    EXPECT_GT(ctx_.scan_end, progress_);
    EXPECT_EQ(uploads(), 1);
    EXPECT_EQ(upload_offsets(), std::vector<uint64_t>{ctx_.scan_end});
    char from[24];
    FormatUInt64(progress_, from);
    EXPECT_NE(std::find(sync_db_test::warnings().begin(), sync_db_test::warnings().end(), id_text(9820, {from})),
              sync_db_test::warnings().end());
    EXPECT_NE(std::find(sync_db_test::warnings().begin(), sync_db_test::warnings().end(), id_text(8945, {end})),
              sync_db_test::warnings().end())
        << ::testing::PrintToString(sync_db_test::warnings());
    EXPECT_EQ(logged({"log scan retry", "ending log offset"}),
              (Strings{"logscan_begin|log scan retry|FALSE", "logscan_end|ending log offset|" + std::string(end),
                       "logscan_end|log scan retry|FALSE"}));
    EXPECT_EQ(events(), (Strings{"102:0", "103:0"}));
    // The scan stays open: the next pass goes on from where this one ended.
    sql("INSERT INTO t1 VALUES (3, 'three')");
    const uint64_t first_end = ctx_.scan_end;
    ASSERT_EQ(RunLogScanPass(&scan_, &ctx_, nullptr, SYNC_ALL_ONES, false, false, 0), 0);
    EXPECT_GT(ctx_.scan_end, first_end);
    EXPECT_EQ(storedRows(), 1u);
}

// Without table locks the scan ends at the offset commit recording
// answered: a commit after it waits for the next synchronisation.
TEST_F(StepsTest, WithoutLocksTheScanEndsWhereCommitRecordingStarted) {
    prepare();
    db_->lock_mode = TOOL_LOCK_NO;
    sql("INSERT INTO t1 VALUES (1, 'one')");
    uint64_t recorded = 0;
    ASSERT_EQ(StartRecordingCommits(db_, &recorded), 1);
    sql("INSERT INTO t1 VALUES (2, 'two')");
    EXPECT_EQ(LockGroupTables(&ctx_, db_), 1);
    ASSERT_EQ(RunLogScanPass(&scan_, &ctx_, nullptr, SYNC_ALL_ONES, false, true, 0), 0)
        << ::testing::PrintToString(vostras_test::take_texts());
    EXPECT_EQ(ctx_.scan_end, recorded);
    EXPECT_EQ(storedRows(), 1u);
    ASSERT_EQ(StopRecordingCommits(db_), 1);
}

// With LockTables share or exclusive, another client's write into the
// group's tables is refused while the group is scanned.
TEST_F(StepsTest, LockedTablesRefuseOtherWriters) {
    prepare();
    for (const int mode : {TOOL_LOCK_SHARE, TOOL_LOCK_EXCLUSIVE}) {
        SCOPED_TRACE(mode);
        db_->lock_mode = mode;
        ASSERT_EQ(LockGroupTables(&ctx_, db_), 1);
        {
            esqltest::ConnectedClient other(server());
            (void)other.code("set temporary option Blocking = 'off'");
            const std::string key = std::to_string(10 + mode);
            EXPECT_EQ(other.code(("INSERT INTO t1 VALUES (" + key + ", 'ten')").c_str()), -210);
            // p2's table is not the group's.
            EXPECT_EQ(other.code(("INSERT INTO t2 VALUES (" + key + ")").c_str()), 0);
            other.commit();
        }
        // The locks are held over commits: a new connection lets them go.
        CloseMainConnection(db_);
        ASSERT_EQ(ConnectMainConnection(db_), 1);
    }
}

// ---- The scanner's statuses through a seam ----

// The error texts, without the scanner's notes on the logs it reads.
Strings errors() {
    Strings out;
    for (const std::string& t : vostras_test::take_texts())
        if (t.rfind("ID 5542", 0) != 0 && t.rfind("ID 5543", 0) != 0) out.push_back(t);
    return out;
}

int g_opens = 0;
int g_runs = 0;
std::vector<int> g_answers;  // what the runs answer in turn (then the real run)

LogScan* gone_open(LogScanParms*, uint16_t* status) {
    ++g_opens;
    *status = (uint16_t)(int16_t)LOG_SCAN_LOG_GONE;
    return nullptr;
}
LogScan* counted_open(LogScanParms* p, uint16_t* status) {
    ++g_opens;
    return LogScanOpen(p, status);
}
int scripted_run(LogScan* scan, int32_t id, const uint64_t* start, const uint64_t* end) {
    const int real = LogScanRun(scan, id, start, end);
    const size_t at = (size_t)g_runs++;
    return at < g_answers.size() ? g_answers[at] : real;
}

TEST_F(StepsTest, ALogThatKeepsChangingIsGivenUpAfterTenTries) {
    prepare();
    g_opens = 0;
    SetSyncScanSeamsForTests(gone_open, nullptr);
    EXPECT_EQ(ScanGroupLog(&scan_, &ctx_, nullptr, nullptr, false, false, false), 1);
    EXPECT_EQ(g_opens, SYNC_SCAN_LOG_TRIES);
    EXPECT_EQ(ctx_.scan, nullptr);
    EXPECT_EQ(errors(), Strings{id_text(6669)});

    // The run answering -102 every time: reopened from the stored offsets,
    // ten times, then the step fails.
    g_opens = g_runs = 0;
    g_answers.assign(20, LOG_SCAN_LOG_GONE);
    SetSyncScanSeamsForTests(counted_open, scripted_run);
    EXPECT_EQ(ScanGroupLog(&scan_, &ctx_, nullptr, nullptr, false, false, false), 1);
    EXPECT_EQ(g_runs, SYNC_SCAN_LOG_TRIES);
    EXPECT_EQ(g_opens, SYNC_SCAN_LOG_TRIES);
    EXPECT_EQ(ctx_.scan, nullptr);
    EXPECT_EQ(errors(), Strings{id_text(6669)});

    // A cancel between the tries ends them at once.
    g_opens = g_runs = 0;
    cancel_ = 1;
    EXPECT_EQ(ScanGroupLog(&scan_, &ctx_, nullptr, nullptr, false, false, false), 1);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(errors(), Strings{id_text(13959)});
}

TEST_F(StepsTest, ScanStatuses) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    SetSyncScanSeamsForTests(counted_open, scripted_run);
    struct Case {
        std::vector<int> answers;
        int result;
        Strings errors;
        int opens;
        bool open_after;
        bool increment;
    };
    const Case cases[] = {
        {{249}, 249, {}, 1, true, true},
        {{LOG_SCAN_LOG_GONE}, 0, {}, 2, true, false},
        {{LOG_SCAN_ALT_READ_DONE}, 0, {}, 2, true, false},
        {{3}, 3, {id_text(8949)}, 1, false, false},
        {{4}, 4, {id_text(8813)}, 1, false, false},
        {{LOG_SCAN_END_REACHED}, 0, {}, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers[0]);
        CloseSyncScan(&ctx_, 0);
        scan_.flags2 = LOG_FLAGS2_ALTERNATIVE_READ;
        g_opens = g_runs = 0;
        g_answers = c.answers;
        EXPECT_EQ(ScanGroupLog(&scan_, &ctx_, nullptr, nullptr, false, false, false), c.result);
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(g_opens, c.opens);
        EXPECT_EQ(ctx_.scan != nullptr, c.open_after);
        EXPECT_EQ(ctx_.increment_pending, c.increment);
        // A changed log clears the alternative read for the later scans.
        EXPECT_EQ(scan_.flags2 == 0, c.opens == 2);
        if (c.result == 0) {
            EXPECT_EQ(ctx_.scan_start, progress_);
            EXPECT_EQ(storedRows(), 1u);
        }
    }
    // A start that is no op of the log: 256, the offsets kept, nothing open.
    SetSyncScanSeamsForTests(nullptr, nullptr);
    CloseSyncScan(&ctx_, 0);
    const uint64_t beyond = progress_ + (uint64_t{1} << 40);
    EXPECT_EQ(ScanGroupLog(&scan_, &ctx_, &beyond, nullptr, false, false, false), LOG_SCAN_NOT_OP_START);
    EXPECT_EQ(ctx_.scan, nullptr);
    EXPECT_EQ(ctx_.scan_start, beyond);
    (void)errors();
}

}  // namespace
}  // namespace sync_steps_test
