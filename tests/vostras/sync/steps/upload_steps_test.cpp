// The upload steps against real fenro9 and syncserv processes: the
// acknowledgement of the upload a scan pass sent, the scan and upload
// repeated after a log offset mismatch until the consolidated database holds
// each row once, a cancel before the acknowledgement, a connection the
// server drops, a lost acknowledgement recovered before the scan, the ping,
// and the decision whether a hovering scan stays open.
#include <memory>

#include "tests/support/sync_server_process.h"
#include "tests/vostras/sync/steps/steps_rig.h"
#include "tests/vostras/sync/upload/consolidated_db.h"
#include "vostras/tool_text.h"

namespace sync_steps_test {
namespace {

bool has(const Strings& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class UploadStepsTest : public StepsTest {
protected:
    void TearDown() override {
        scheduler_.queue = nullptr;
        StepsTest::TearDown();
        server_.reset();
    }
    // The run's stream towards a syncserv applying the uploads to its
    // consolidated database (t1 made there, `statements` run once syncserv
    // made its own tables); the acknowledgement state of group p1.
    void serve(const Strings& statements = {}, syncserv::Options o = {}, bool with_consolidated = true) {
        consolidated_ = files_.file("consolidated.db");
        if (with_consolidated) {
            upload_test::ConsolidatedDb db(consolidated_);
            db.exec("CREATE TABLE t1(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
            o.consolidated = consolidated_;
        }
        server_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(server_->started());
        for (const std::string& s : statements) consolidated().exec(s);
        address_ = server_->address();
        block_.connection_flags = SYNC_CONN_USE_STREAM;
        ctx_.CommunicationType = "TCPIP";
        ctx_.CommunicationAddress = address_.c_str();
        ctx_.ErrorLogSendLimit = SYNC_ERROR_LOG_SEND_LIMIT_DEFAULT;
        ctx_.write_upload = nullptr;
        ackState();
    }
    void ackState() {
        const SyncSubscription* s = SyncSubscriptionOf(db_, 1, "site1");
        ASSERT_NE(s, nullptr);
        ack_pub_ = SyncAckPublication{1, "p1", s->progress, s->log_sent};
        ctx_.ack.publications = &ack_pub_;
        ctx_.ack.publication_count = 1;
        ctx_.ack.site_user = "site1";
    }
    upload_test::ConsolidatedDb& consolidated() {
        if (!consolidated_db_) consolidated_db_ = std::make_unique<upload_test::ConsolidatedDb>(consolidated_);
        return *consolidated_db_;
    }
    std::string progressOf(int publication) {
        return texts("SELECT progress FROM SYS.SYSSYNC WHERE publication_id = " + std::to_string(publication)).at(0);
    }

    syncserv::StreamLibraryDir lib_dir_;
    testing_util::ScopedEnv libs_{"LD_LIBRARY_PATH", lib_dir_.path().c_str()};
    testing_util::TempDir files_;
    std::string consolidated_;
    std::unique_ptr<upload_test::ConsolidatedDb> consolidated_db_;
    std::unique_ptr<syncserv::SyncServer> server_;
    std::string address_;
    SyncAckPublication ack_pub_{};
    char status_text_[SYNC_UPLOAD_STATUS_SIZE] = {};
};

// The server recorded an older progress than the client's: it refuses the
// upload with reason 1, and within the same call the log is scanned again
// from the server's offset (logscan_begin with "TRUE"), uploaded again and
// accepted; the consolidated database holds each row once.
TEST_F(UploadStepsTest, AnOffsetMismatchIsScannedAndUploadedAgainOnce) {
    prepare({hook("logscan_begin"), hook("upload_end")});
    loadHooks();
    const uint64_t server_progress = progress_;
    sql("INSERT INTO t1 VALUES (1, 'one')");
    const uint64_t client_progress = redo();
    ASSERT_EQ(SetSubscriptionProgress(db_, 1, client_progress), 1);
    ResetUploadTables(&ctx_);
    ASSERT_EQ(BuildUploadTableSets(&ctx_, &scheduler_, &block_, &scan_), 0);
    sql("INSERT INTO t1 VALUES (2, 'two')");
    sql("UPDATE t1 SET name = 'one!' WHERE id = 1");
    serve({"INSERT INTO syncserv_progress(user, publication, sync_id, progress, upload_id) VALUES ('site1', 'p1', 1, " +
           std::to_string(server_progress) + ", 0)"});

    ASSERT_EQ(RunLogScanPass(&scan_, &ctx_, nullptr, SYNC_ALL_ONES, false, true, 0), 0)
        << ::testing::PrintToString(vostras_test::take_texts());
    const int code = UploadAndAcknowledge(&ctx_, &hooks_, &scan_, &block_, &scheduler_, SYNC_ALL_ONES, false,
                                          status_text_);
    EXPECT_EQ(code, 0) << ::testing::PrintToString(vostras_test::take_texts())
                       << ::testing::PrintToString(server_->events());
    EXPECT_STREQ(status_text_, "committed");
    EXPECT_TRUE(has(sync_db_test::warnings(), id_text(8943))) << ::testing::PrintToString(sync_db_test::warnings());
    EXPECT_EQ(logged({"log scan retry", "upload status"}),
              (Strings{"logscan_begin|log scan retry|FALSE", "upload_end|upload status|retry",
                       "logscan_begin|log scan retry|TRUE", "upload_end|upload status|committed"}));
    EXPECT_EQ(consolidated().rows("SELECT id, name FROM t1 ORDER BY id"), (Strings{"1|one!", "2|two"}));
    EXPECT_EQ(consolidated().rows("SELECT row_key, applications FROM syncserv_row ORDER BY row_key"),
              (Strings{"1|1", "2|1"}));
    EXPECT_EQ(progressOf(1), std::to_string(ctx_.scan_end));
    EXPECT_EQ(events(), (Strings{"102:0", "103:0", "104:0", "106:0", "107:0", "108:0", "109:250", "105:0", "102:1",
                                 "103:0", "104:0", "106:0", "107:0", "109:0"}))
        << ::testing::PrintToString(events());
}

// With scan_range the mismatch is not scanned again: the step fails.
TEST_F(UploadStepsTest, AnOffsetMismatchWithAScanRangeFails) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    const uint64_t end = redo();
    ResetUploadTables(&ctx_);
    const std::string range = std::to_string(progress_) + "," + std::to_string(end);
    block_.scan_range = range.c_str();
    ASSERT_EQ(BuildUploadTableSets(&ctx_, &scheduler_, &block_, &scan_), 0);
    syncserv::Options o;
    o.extra = {"-ack", "accept=0;reason=1;offsets=5"};
    serve({}, o, false);
    ASSERT_EQ(RunLogScanPass(&scan_, &ctx_, nullptr, SYNC_ALL_ONES, false, true, 0), 0);
    EXPECT_EQ(UploadAndAcknowledge(&ctx_, nullptr, &scan_, &block_, &scheduler_, SYNC_ALL_ONES, false, status_text_),
              1);
    EXPECT_STREQ(status_text_, "retry");
    EXPECT_TRUE(has(vostras_test::take_texts(), id_text(8955)));
    // No second scan.
    EXPECT_EQ(std::count(events().begin(), events().end(), "102:1"), 0);
}

// Under unit_increment, a rescan that stops at an increment leaves the
// upload open: the upload_end hook hears "unknown" and the step succeeds.
TEST_F(UploadStepsTest, AnIncrementPendingAfterTheRescanEndsUnknown) {
    prepare({hook("upload_end")});
    loadHooks();
    for (int k = 1; k <= 3; ++k) sql("INSERT INTO t1 VALUES (" + std::to_string(k) + ", 'row')");
    syncserv::Options o;
    o.extra = {"-ack", "accept=0;reason=1;offsets=" + std::to_string(progress_)};
    serve({}, o, false);
    ASSERT_EQ(RunLogScanPass(&scan_, &ctx_, nullptr, SYNC_ALL_ONES, false, true, 0), 0);
    // The scan opened again takes the increment.
    ctx_.unit_increment = true;
    ctx_.increment = 1;
    EXPECT_EQ(UploadAndAcknowledge(&ctx_, &hooks_, &scan_, &block_, &scheduler_, SYNC_ALL_ONES, false, status_text_),
              0)
        << ::testing::PrintToString(vostras_test::take_texts());
    EXPECT_STREQ(status_text_, "unknown");
    EXPECT_TRUE(ctx_.increment_pending);
    EXPECT_EQ(logged({"upload status"}), (Strings{"upload_end|upload status|retry", "upload_end|upload status|unknown"}));
}

// A cancel before the acknowledgement: 5, message 13959, the cause the
// upload_end hook would be told.
TEST_F(UploadStepsTest, ACancelBeforeTheAcknowledgement) {
    prepare();
    cancel_ = 1;
    EXPECT_EQ(UploadAndAcknowledge(&ctx_, nullptr, &scan_, &block_, &scheduler_, SYNC_ALL_ONES, false, status_text_),
              5);
    EXPECT_STREQ(ctx_.ack.failure_cause, "UPLD_ERR_USER_ABORT_REQUEST");
    EXPECT_TRUE(has(vostras_test::take_texts(), id_text(13959)));
    EXPECT_TRUE(has(sync_db_test::messages(), id_text(8963)));
}

// The server drops the connection before it answers: 6 and message 8954.
TEST_F(UploadStepsTest, AConnectionTheServerDrops) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    syncserv::Options o;
    o.cut_write = 0;
    serve({}, o);
    ASSERT_EQ(RunLogScanPass(&scan_, &ctx_, nullptr, SYNC_ALL_ONES, false, true, 0), 0);
    EXPECT_EQ(UploadAndAcknowledge(&ctx_, nullptr, &scan_, &block_, &scheduler_, SYNC_ALL_ONES, false, status_text_),
              6);
    EXPECT_TRUE(has(vostras_test::take_texts(), id_text(8954)));
    // While a download file is applied the message names the file's side.
    ctx_.ack.applying_download_file = true;
    EXPECT_EQ(UploadAndAcknowledge(&ctx_, nullptr, &scan_, &block_, &scheduler_, SYNC_ALL_ONES, false, status_text_),
              6);
    EXPECT_TRUE(has(vostras_test::take_texts(), id_text(11291)));
}

// The log-sent offset ahead of the progress at the scan's start: 13348, the
// acknowledgement asked for again, and the progress the server confirms
// taken before the scan starts from it.
TEST_F(UploadStepsTest, ALostAcknowledgementIsRecoveredBeforeTheScan) {
    prepare();
    sql("INSERT INTO t1 VALUES (1, 'one')");
    const uint64_t sent = redo();
    sql("INSERT INTO t1 VALUES (2, 'two')");
    ASSERT_EQ(SetSubscriptionLogSent(db_, 1, sent), 1);
    // p2, the site's other subscription, has everything up to there too.
    ASSERT_EQ(SetSubscriptionProgress(db_, 2, sent), 1);
    serve({"INSERT INTO syncserv_progress(user, publication, sync_id, progress, upload_id) VALUES ('site1', 'p1', 1, " +
           std::to_string(sent) + ", 1)"});
    ctx_.check_lost_ack = true;
    EXPECT_EQ(ScanGroupLog(&scan_, &ctx_, nullptr, nullptr, false, false, false), 0)
        << ::testing::PrintToString(vostras_test::take_texts());
    EXPECT_TRUE(has(sync_db_test::messages(), id_text(13348)));
    EXPECT_FALSE(ctx_.check_lost_ack);
    EXPECT_EQ(ctx_.scan_start, sent);
    EXPECT_EQ(progressOf(1), std::to_string(sent));
    // Only the row after the recovered progress waits for the upload.
    EXPECT_EQ(storedRows(), 1u);
}

TEST_F(UploadStepsTest, PingNeitherScansNorUploads) {
    prepare();
    serve();
    EXPECT_EQ(PingServer(&ctx_), 0) << ::testing::PrintToString(vostras_test::take_texts());
    EXPECT_TRUE(has(sync_db_test::messages(), id_text(10393)));
    EXPECT_EQ(ctx_.scan, nullptr);
    EXPECT_EQ(ctx_.current_set, ctx_.table_sets);
    EXPECT_TRUE(consolidated().rows("SELECT upload_id FROM syncserv_upload").empty());
    // A server that closes every connection at once.
    syncserv::Options o;
    o.close_at_accept = -1;
    server_ = std::make_unique<syncserv::SyncServer>(o);
    ASSERT_TRUE(server_->started());
    address_ = server_->address();
    ctx_.CommunicationAddress = address_.c_str();
    EXPECT_EQ(PingServer(&ctx_), 1);
    EXPECT_TRUE(has(vostras_test::take_texts(), id_text(10394)));
}

// ShouldRescanLog in its order.
TEST_F(UploadStepsTest, TheRescanDecision) {
    prepare({hook("log_rescan")});
    sql("INSERT INTO t1 VALUES (1, 'one')");
    ASSERT_EQ(ScanGroupLog(&scan_, &ctx_, nullptr, nullptr, false, false, false), 0);
    ASSERT_EQ(storedRows(), 1u);
    SyncEvent first{}, second{};
    first.next = &second;
    first.scheduled = 1;
    scheduler_.queue = &first;
    scheduler_.hovering = 1;
    words_ = SYNC_VERBOSE_MIN;
    // The rescan hook answering `answer` (none: no such procedure).
    const auto rescan_hook = [&](const char* answer) {
        {
            esqltest::ConnectedClient c(server());
            (void)c.code("drop procedure DBA.sp_hook_morvetta_log_rescan");
            if (answer != nullptr)
                c.run(hook("log_rescan", "delete from #hook_dict where name = 'rescan'; insert into #hook_dict( name, value ) "
                                         "values( 'rescan', '" + std::string(answer) + "' )")
                          .c_str());
            c.commit();
        }
        if (hooks_loaded_) hooks_.destroy();
        loadHooks();
    };
    struct Case {
        const char* name;
        int result;
        bool increment;
        bool empty_queue;
        bool hovering;
        bool keep_no_scan;
        bool last_one_time;
        bool restart;
        uint32_t threshold;
        const char* hook_answer;  // "" no procedure
        int expected;
        bool hook_called;
    };
    const Case cases[] = {
        {"increment pending", 0, true, false, true, false, false, false, 1u << 30, "TRUE", 0, false},
        {"empty queue", 0, false, true, true, false, false, false, 1u << 30, "TRUE", 1, false},
        {"hovering off", 0, false, false, false, false, false, false, 1u << 30, "TRUE", 1, false},
        {"failed", 1, false, false, true, false, false, false, 1u << 30, "TRUE", 1, false},
        {"keep no scan", 249, true, false, true, true, false, false, 1u << 30, "TRUE", 1, false},
        {"last one-time", 0, false, false, true, false, true, false, 1u << 30, "TRUE", 1, false},
        {"last one-time restarted", 0, false, false, true, false, true, true, 1u << 30, "FALSE", 0, true},
        {"threshold reached", 0, false, false, true, false, false, false, 0, "TRUE", 1, false},
        {"hook TRUE", 249, false, false, true, false, false, false, 1u << 30, "true", 1, true},
        {"hook FALSE", 0, false, false, true, false, false, false, 1u << 30, "FALSE", 0, true},
        {"no hook", 0, false, false, true, false, false, false, 1u << 30, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rescan_hook(c.hook_answer[0] != '\0' ? c.hook_answer : nullptr);
        (void)texts("delete from hook_log");
        (void)ToolSqlExecuteImmediate(&db_->ca, "delete from hook_log");
        (void)ToolSqlCommit(&db_->ca);
        sync_db_test::messages().clear();
        ctx_.increment_pending = c.increment;
        scheduler_.queue = c.empty_queue ? nullptr : c.last_one_time ? &second : &first;
        second.scheduled = c.last_one_time ? 0 : 1;
        scheduler_.hovering = c.hovering ? 1 : 0;
        ctx_.keep_no_scan = c.keep_no_scan;
        ctx_.HoverRescanThreshold = c.threshold;
        EXPECT_EQ(ShouldRescanLog(&ctx_, &scheduler_, c.result, c.restart), c.expected);
        EXPECT_EQ(!logged({"discarded storage"}).empty(), c.hook_called);
        // Every case past the early answers sums the storage.
        const bool summed = c.hook_called || c.threshold == 0 || c.hook_answer[0] == '\0';
        bool reported = false;
        for (const std::string& m : sync_db_test::messages()) reported = reported || m.rfind("ID 10711:", 0) == 0;
        EXPECT_EQ(reported, summed);
    }
    // The reset store gave its rows up.
    EXPECT_EQ(storedRows(), 0u);
}

}  // namespace
}  // namespace sync_steps_test
