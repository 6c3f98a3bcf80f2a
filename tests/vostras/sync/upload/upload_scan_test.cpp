// The whole upload from a scan's end: a real fenro9 writes the log of the
// clients' work, the synchronisation client's handler scans it into the
// group's upload store, and the end of the scan writes the upload from the
// database's subscriptions and articles through the stand-in stream library
// to a real syncserv, which decodes it. The decoded rows are exactly the
// store's uploadable rows, the tables go in foreign-key order, SYS.SYSSYNC
// shows the log-sent offsets, the upload file holds the bytes the server
// received; a continued download refused while rows wait, and the failing
// logscan_end and upload_begin hooks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "tests/support/stored_schema_block.h"
#include "tests/support/sync_server_process.h"
#include "tests/vostras/sync/scan/sync_scan_rig.h"
#include "tests/vostras/sync/stream/stream_rig.h"
#include "tests/vostras/sync/upload/consolidated_db.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_writer.h"

namespace upload_test {
namespace scan {

using stream_test::has;
using stream_test::received;
using stream_test::Received;
using sync_scan_test::Seen;
using vostras_test::id_text;

const char* kT1 = "CREATE TABLE t1 (id INT PRIMARY KEY, name VARCHAR(20), region VARCHAR(10), doc LONG VARCHAR)";
const char* kT2 = "CREATE TABLE t2 (k INT PRIMARY KEY, ref INT REFERENCES t1(id), v VARCHAR(10))";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

class UploadScanTest : public sync_scan_test::SyncScanTest {
protected:
    void SetUp() override {
        SyncScanTest::SetUp();
        received() = Received{};
    }
    void TearDown() override {
        if (hooks_loaded_) hooks_.destroy();
        ReleaseUploadSorter(&ctx_);
        if (ctx_.stream != nullptr) {
            CloseSyncConnection(&ctx_);
            ReleaseSyncStreamConnection(&conn_);
        }
        SyncScanTest::TearDown();
    }

    // p1 (id 1): t1's eastern rows and t2; p2 (id 2): every row of t1; p3
    // (id 3, outside the uploaded group): t2; one site for all; `more`
    // procedures besides.
    void schema(const std::vector<std::string>& more = {}) {
        sql(kT1);
        sql(kT2);
        for (const std::string& p : more) sql(p);
        replication_setup::ReplicationSetup s;
        s.publication(1, "p1").article(1, "t1", "region = 'east'").article(1, "t2");
        s.publication(2, "p2").article(2, "t1");
        s.publication(3, "p3").article(3, "t2");
        s.sync_row(1, 1, "site1").sync_row(2, 2, "site1").sync_row(3, 3, "site1");
        setup(s);
    }
    uint64_t seed() {
        sql("INSERT INTO t1 (id, name, region) VALUES (10, 'ten', 'east')");
        sql("INSERT INTO t1 (id, name, region) VALUES (11, 'eleven', 'west')");
        sql("INSERT INTO t1 (id, name, region) VALUES (12, 'twelve', 'east')");
        sql("INSERT INTO t2 VALUES (100, 10, 'x')");
        sql("INSERT INTO t2 VALUES (101, 12, 'y')");
        return redo();
    }
    void activity() {
        sql("INSERT INTO t1 VALUES (1, 'one', 'east', '" + std::string(5000, 'd') + "')");
        sql("UPDATE t1 SET name = 'one!' WHERE id = 1");
        sql("UPDATE t1 SET name = 'ten!' WHERE id = 10");
        {
            esqltest::ConnectedClient c(server());
            c.run("DELETE FROM t2 WHERE k = 101");
            c.run("DELETE FROM t1 WHERE id = 12");
            c.commit();
        }
        {
            esqltest::ConnectedClient c(server());
            c.run("INSERT INTO t1 VALUES (3, 'three', 'east', 'rolled back')");
            c.rollback();
        }
        sql("INSERT INTO t2 VALUES (102, 1, 'z')");
    }

    void startSyncserv() {
        syncserv::Options o;
        o.extra = {"-uploads", "1"};
        syncserv_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(syncserv_->started());
        address_ = syncserv_->address();
    }
    // After openRun: the run's stream towards syncserv, the group of both
    // publications, the upload due at the scan's end.
    void prepareUpload(uint64_t end) {
        block_ = SyncParms{};
        block_.version = 9022;
        block_.connection_flags = SYNC_CONN_USE_STREAM;
        block_.error_callback = stream_test::on_error;
        block_.message_callback = stream_test::on_message;
        block_.warning_callback = stream_test::on_warning;
        block_.stream_error_callback = stream_test::on_stream_error;
        block_.event_callback = stream_test::on_event;
        InitSyncStreamConnection(&conn_, &block_, 0);
        ctx_.stream = &conn_;
        ctx_.error_callback = stream_test::on_error;
        ctx_.message_callback = stream_test::on_message;
        ctx_.warning_callback = stream_test::on_warning;
        ctx_.CommunicationType = "TCPIP";
        ctx_.CommunicationAddress = address_.c_str();
        ctx_.ErrorLogSendLimit = SYNC_ERROR_LOG_SEND_LIMIT_DEFAULT;
        ctx_.SendDownloadACK = true;
        ctx_.verbose_word = &words_;
        second_ = SyncPublicationEntry{nullptr, const_cast<char*>("p2"), 2};
        group_ = SyncGroup{};
        group_.first = SyncPublicationEntry{&second_, const_cast<char*>("p1"), 1};
        ctx_.current_group = &group_;
        // What the driver reads at the start of a run.
        ASSERT_EQ(ReadDatabaseCharset(db_), 1);
        ASSERT_EQ(ReadTimestampPrecision(db_), 1);
        ctx_.upload_due = true;
        ctx_.upload_end_offset = end;
    }
    // The hook manager over the database with the procedures the schema made.
    void loadHooks() {
        hooks_.init(&block_, db_, &ctx_);
        ASSERT_EQ(hooks_.resetPublications(2), 1);
        ASSERT_EQ(hooks_.addPublication("p1", 1), 1);
        ASSERT_EQ(hooks_.addPublication("p2", 2), 1);
        ASSERT_EQ(hooks_.loadHooks(&block_, nullptr), 1);
        hooks_loaded_ = true;
        ctx_.hooks = &hooks_;
    }
    // The end record the scan delivers, delivered once more.
    int endOfScan() {
        TempRecordInfo end{};
        end.type = SYNC_RECORD_END;
        return SyncStatementCallback(&ctx_, nullptr, &end);
    }
    std::string logSent(int publication) {
        esqltest::ConnectedClient c(server());
        const std::string query = "SELECT log_sent FROM SYS.SYSSYNC WHERE publication_id = " +
                                  std::to_string(publication) + " AND site_name = 'site1'";
        return c.value(query.c_str());
    }
    // "table op key" of the store's uploadable rows, and of syncserv's.
    static std::vector<std::string> storeRows(const Seen& seen) {
        std::vector<std::string> out;
        static const char* const kOps[] = {"", "insert", "delete", "update"};
        for (const auto& [key, row] : seen) {
            if (row.code < 1 || row.code > 3) continue;
            const std::string table = key.substr(0, key.find(':'));
            const std::string& id = row.code == 3 ? row.before.at(0) : row.values.at(0);
            out.push_back(table + " " + kOps[row.code] + " " + id);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::string> decodedRows(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& l : with_prefix(lines, "row table=")) {
            std::istringstream in(l.substr(10));
            std::string table, op, image;
            in >> table >> op >> image;
            out.push_back(table + " " + op.substr(3) + " " + image.substr(0, image.find('|')));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    syncserv::StreamLibraryDir lib_dir_;
    testing_util::ScopedEnv libs_{"LD_LIBRARY_PATH", lib_dir_.path().c_str()};
    std::unique_ptr<syncserv::SyncServer> syncserv_;
    std::string address_;
    SyncParms block_{};
    SyncStreamConnection conn_{};
    SyncPublicationEntry second_{};
    SyncGroup group_{};
    SyncHookManager hooks_{};
    bool hooks_loaded_ = false;
    uint32_t words_ = 0;
};

TEST_F(UploadScanTest, TheScansChangesReachSyncservAndAreRecordedAsSent) {
    startServer();
    schema();
    const uint64_t progress = seed();
    activity();
    const uint64_t end = redo();
    startSyncserv();
    openRun({{{1, progress}, {2, progress}}});
    prepareUpload(end);
    words_ = SYNC_VERBOSE_WORD_ROW_COUNTS;
    testing_util::TempDir dir;
    const std::string file = dir.file("upload.bin");
    conn_.upload_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(conn_.upload_fd, 0);

    ASSERT_EQ(scan(), 0) << ::testing::PrintToString(received().errors);
    close(conn_.upload_fd);
    conn_.upload_fd = -1;
    ASSERT_TRUE(syncserv_->wait_for_event("upload-done conn=1 "));
    const std::vector<std::string> lines = lines_of(syncserv_->upload(1));
    // The upload leaves its own store as it was (the acknowledgement
    // clears it): what it holds is what had to go out.
    const std::vector<std::string> want = storeRows(seen(0));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(decodedRows(lines), want) << ::testing::PrintToString(lines);
    // The header names the site; t1 before t2, which references it; each
    // table with the bits of the publications it belongs to.
    EXPECT_TRUE(has(lines, "user=site1")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, "charset=" + std::to_string((uint32_t)db_->charset)));
    EXPECT_TRUE(has(lines, "precision=" + std::to_string(db_->timestamp_precision)));
    // The group's publications in its order with their sync ids (no
    // progress recorded yet: all ones).
    const std::vector<std::string> pubs = with_prefix(lines, "publication[");
    ASSERT_EQ(pubs.size(), 2u);
    EXPECT_EQ(pubs[0].rfind("publication[0] name=p1 sync_id=1 offset=18446744073709551615 ", 0), 0u) << pubs[0];
    EXPECT_EQ(pubs[1].rfind("publication[1] name=p2 sync_id=2 offset=18446744073709551615 ", 0), 0u) << pubs[1];
    // The site's publication outside the group follows in the second list.
    EXPECT_TRUE(has(lines, "site_publications=1"));
    EXPECT_TRUE(has(lines, "site_publication[0] name=p3 sync_id=3 offset=18446744073709551615"));
    const std::vector<std::string> tables = with_prefix(lines, "table[");
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].rfind("table[0] name=t1 membership=03 ", 0), 0u) << tables[0];
    EXPECT_EQ(tables[1].rfind("table[1] name=t2 membership=01 ", 0), 0u) << tables[1];
    EXPECT_TRUE(has(lines, "trailer end_offset=" + std::to_string(end) + " error=0"));
    // The 5000-byte document as pages of the blob manager.
    EXPECT_FALSE(with_prefix(lines, "long length=5000 chunks=2 ").empty());
    // The upload file holds the bytes the server received.
    EXPECT_EQ(testing_util::read_file(file), syncserv_->capture(1, 1));
    // Events between connecting and disconnecting; the counts in table
    // order; the log-sent offsets recorded.
    EXPECT_EQ(received().events, (std::vector<int32_t>{SYNC_EVENT_UPLOAD_WRITTEN, 104, SYNC_EVENT_UPLOAD_SENDING,
                                                       SYNC_EVENT_UPLOAD_SENT}));
    std::vector<std::string> counts;
    for (const std::string& m : received().messages)
        if (m.rfind("ID 8936:", 0) == 0) counts.push_back(m);
    EXPECT_EQ(counts.size(), 2u);
    if (counts.size() == 2) {
        EXPECT_NE(counts[0].find("|t1"), std::string::npos);
        EXPECT_NE(counts[1].find("|t2"), std::string::npos);
    }
    EXPECT_EQ(logSent(1), std::to_string(end));
    EXPECT_EQ(logSent(2), std::to_string(end));
    EXPECT_NE(ctx_.upload_sorter, nullptr);
}

TEST_F(UploadScanTest, AContinuedDownloadIsRefusedWhileRowsWait) {
    startServer();
    schema();
    const uint64_t progress = seed();
    activity();
    startSyncserv();
    openRun({{{1, progress}, {2, progress}}});
    prepareUpload(redo());
    ctx_.upload_due = false;
    ASSERT_EQ(scan(), 0);
    testing_util::TempDir dir;
    const std::string path = dir.file("restart.dat");
    testing_util::write_file(path, "restart");
    SyncRestartFile restart{::open(path.c_str(), O_RDONLY | O_CLOEXEC), path.c_str(), 5};
    ASSERT_GE(restart.fd, 0);
    ctx_.restart = &restart;
    const std::string sent_before = logSent(1);
    ctx_.continue_download = true;
    ctx_.upload_due = true;
    words_ = SYNC_VERBOSE_WORD_MIN;
    EXPECT_EQ(endOfScan(), -1);
    EXPECT_TRUE(has(received().errors, id_text(13843)));
    EXPECT_TRUE(has(received().messages, id_text(13830, {path})));
    EXPECT_EQ(restart.fd, -1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // Nothing went to the server, nothing is recorded as sent.
    EXPECT_EQ(received().events, std::vector<int32_t>{SYNC_EVENT_UPLOAD_WRITTEN});
    EXPECT_EQ(logSent(1), sent_before);
    EXPECT_TRUE(syncserv_->upload(1).empty());
}

// With nothing waiting, a continued download sends the header alone: the
// interrupted run's id and what is left of the restart file after its
// schema, once that schema matches the database's tables.
TEST_F(UploadScanTest, AContinuedDownloadSendsItsHeaderOnceTheStoredSchemaMatches) {
    startServer();
    schema();
    const uint64_t progress = redo();
    startSyncserv();
    openRun({{{1, progress}, {2, progress}}});
    prepareUpload(progress);
    using stored_schema::Column;
    const stored_schema::Table t1{"t1", {Column{2, false, true}, Column{8, true, false, 20}, Column{8, true, false, 10},
                                         Column{10, true}}};
    stored_schema::Table t2{"t2", {Column{2, false, true}, Column{2, true}, Column{8, true, false, 10}}};
    testing_util::TempDir dir;
    const std::string path = dir.file("restart.dat");
    const auto restart_file = [&](const std::vector<stored_schema::Table>& tables) {
        const std::vector<uint8_t> block = stored_schema::block(tables);
        testing_util::write_file(path, "head" + std::string(block.begin(), block.end()) + "0123456789");
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(lseek(fd, 4, SEEK_SET), 4);
        return fd;
    };
    ctx_.continue_download = true;

    // A download file applied: the tables are sorted, nothing is sent.
    block_.apply_download_file = "download.dat";
    EXPECT_EQ(endOfScan(), 0);
    EXPECT_NE(ctx_.upload_sorter, nullptr);
    EXPECT_EQ(received().events, std::vector<int32_t>{SYNC_EVENT_UPLOAD_WRITTEN});
    block_.apply_download_file = nullptr;

    // t2's value column one character wider in the file: no connection.
    t2.columns[2].width = 11;
    SyncRestartFile restart{restart_file({t1, t2}), path.c_str(), 777};
    ctx_.restart = &restart;
    received() = Received{};
    EXPECT_EQ(endOfScan(), -1);
    EXPECT_TRUE(has(received().errors, id_text(11316, {"t2", "v", "11", "10"}))) << ::testing::PrintToString(received().errors);
    EXPECT_EQ(received().events, std::vector<int32_t>{SYNC_EVENT_UPLOAD_WRITTEN});
    close(restart.fd);

    t2.columns[2].width = 10;
    restart.fd = restart_file({t1, t2});
    received() = Received{};
    EXPECT_EQ(endOfScan(), 0) << ::testing::PrintToString(received().errors);
    close(restart.fd);
    ASSERT_TRUE(syncserv_->wait_for_event("upload-done conn=1 "));
    const std::vector<std::string> lines = lines_of(syncserv_->upload(1));
    EXPECT_TRUE(has(lines, "mode=2")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, "run_id=777"));
    EXPECT_TRUE(has(lines, "restart_bytes=10"));
    EXPECT_TRUE(with_prefix(lines, "publication").empty());
}

TEST_F(UploadScanTest, FailingHooksStopTheUpload) {
    startServer();
    const std::string fail = "select * from no_such_table";
    schema({"create procedure DBA.sp_hook_morvetta_logscan_end() begin " + fail + " end"});
    const uint64_t progress = seed();
    activity();
    startSyncserv();
    openRun({{{1, progress}, {2, progress}}});
    prepareUpload(redo());
    const std::string sent_before = logSent(1);
    loadHooks();
    ctx_.upload_due = false;
    ASSERT_EQ(scan(), 0);
    ctx_.upload_due = true;

    // logscan_end fails: the record's length less one, no upload, and the
    // hook is not called again.
    EXPECT_EQ(endOfScan(), -1);
    EXPECT_EQ(received().events, std::vector<int32_t>{SYNC_EVENT_UPLOAD_WRITTEN});
    EXPECT_EQ(hooks_.enable_mask & SYNC_HOOK_LOGSCAN_END, 0u);

    // upload_begin fails: connected, the upload's events, no header.
    hooks_.destroy();
    hooks_loaded_ = false;
    {
        esqltest::ConnectedClient c(server());
        c.run("drop procedure DBA.sp_hook_morvetta_logscan_end");
        c.run(("create procedure DBA.sp_hook_morvetta_upload_begin() begin " + fail + " end").c_str());
        c.commit();
    }
    loadHooks();
    received() = Received{};
    EXPECT_EQ(endOfScan(), -1);
    EXPECT_EQ(received().events, (std::vector<int32_t>{SYNC_EVENT_UPLOAD_WRITTEN, 104, SYNC_EVENT_UPLOAD_SENDING,
                                                       SYNC_EVENT_UPLOAD_SENT}));
    EXPECT_TRUE(with_prefix(lines_of(syncserv_->upload(1)), "row ").empty());
    EXPECT_EQ(logSent(1), sent_before);
    // The rows wait for the next upload.
    EXPECT_TRUE(sets_.set(0)->store->hasUploadableRows());
}

// The scan's upload applied by syncserv to its consolidated database, which
// held the rows as they stood at the publications' progress: afterwards it
// holds exactly the remote's synchronised rows, each change applied once,
// and the publications' progress at the scan's end.
TEST_F(UploadScanTest, TheConsolidatedHoldsTheRemotesRowsOnce) {
    startServer();
    schema();
    const uint64_t progress = seed();
    activity();
    const uint64_t end = redo();
    testing_util::TempDir dir;
    const std::string file = dir.file("consolidated.db");
    ConsolidatedDb db(file);
    db.exec("CREATE TABLE t1(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), region VARCHAR(10), doc LONG VARCHAR);"
            "CREATE TABLE t2(k INTEGER NOT NULL PRIMARY KEY, ref INTEGER, v VARCHAR(10));"
            "INSERT INTO t1 VALUES(10, 'ten', 'east', NULL), (11, 'eleven', 'west', NULL), (12, 'twelve', 'east', NULL);"
            "INSERT INTO t2 VALUES(100, 10, 'x'), (101, 12, 'y')");
    syncserv::Options o;
    o.consolidated = file;
    syncserv_ = std::make_unique<syncserv::SyncServer>(o);
    ASSERT_TRUE(syncserv_->started());
    address_ = syncserv_->address();
    openRun({{{1, progress}, {2, progress}}});
    prepareUpload(end);

    ASSERT_EQ(scan(), 0) << ::testing::PrintToString(received().errors);
    ASSERT_TRUE(syncserv_->wait_for_event("consolidated-done conn=1 "));
    EXPECT_TRUE(syncserv_->wait_for_event("consolidated-done conn=1 result=committed"))
        << ::testing::PrintToString(syncserv_->events());
    // What the remote holds now: the rolled back row never arrives.
    EXPECT_EQ(db.rows("SELECT id, name, region, length(doc) FROM t1 ORDER BY id"),
              (std::vector<std::string>{"1|one!|east|5000", "10|ten!|east|", "11|eleven|west|"}));
    EXPECT_EQ(db.rows("SELECT k, ref, v FROM t2 ORDER BY k"), (std::vector<std::string>{"100|10|x", "102|1|z"}));
    EXPECT_EQ(db.rows("SELECT table_name, row_key, op, applications FROM syncserv_row ORDER BY table_name, row_key"),
              (std::vector<std::string>{"t1|1|insert|1", "t1|10|update|1", "t1|12|delete|1", "t2|101|delete|1",
                                        "t2|102|insert|1"}));
    EXPECT_EQ(db.rows("SELECT user, publication, progress FROM syncserv_progress ORDER BY publication"),
              (std::vector<std::string>{"site1|p1|" + std::to_string(end), "site1|p2|" + std::to_string(end)}));
}

}  // namespace scan
}  // namespace upload_test
