// Uploads and acknowledgements between the real client code and real
// processes: a fenro9 server holding the client's subscription records
// (publication pub1 of table t1, and pub2 that the site also subscribes
// to) and a syncserv that answers either with the test's -ack answers or
// from its consolidated database. The upload is written section by
// section as the upload writer writes it, then the acknowledgement is read
// as the acknowledgement step reads it.
#pragma once
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sync_server_process.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "tests/vostras/sync/rows/row_values.h"
#include "tests/vostras/sync/upload/consolidated_db.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_format.h"

namespace sync_db_test {

using Strings = std::vector<std::string>;

class AckServerTest : public SyncSqlTest {
protected:
    void SetUp() override {
        SyncSqlTest::SetUp();
        start();
        sql("CREATE TABLE t1 (c0 INTEGER PRIMARY KEY, c1 VARCHAR(20))");
        sql("CREATE TABLE t2 (c0 INTEGER PRIMARY KEY)");
        replication_setup::ReplicationSetup s;
        s.publication(1, "pub1").article(1, "t1").sync_row(1, 1, "alice");
        s.publication(2, "pub2").article(2, "t2").sync_row(2, 2, "alice");
        setup(s);
        connected();
        ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
        ASSERT_EQ(SetSubscriptionProgress(db_, 1, 100), 1);
        ASSERT_EQ(SetSubscriptionLogSent(db_, 1, 100), 1);
        ASSERT_EQ(SetSubscriptionProgress(db_, 2, 300), 1);
        ASSERT_EQ(SetSubscriptionLogSent(db_, 2, 300), 1);
        parms_.version = 9022;
        parms_.connection_flags = SYNC_CONN_USE_STREAM;
        InitSyncStreamConnection(&stream_, &parms_, 0);
        context_.stream = &stream_;
        context_.db = db_;
        context_.error_callback = vostras_test::record_text;
        context_.message_callback = record_message;
        context_.warning_callback = record_warning;
        context_.CommunicationType = "TCPIP";
        SyncAckState& a = context_.ack;
        a.publications = &publication_;
        a.publication_count = 1;
        a.site_user = "alice";
    }
    void TearDown() override {
        SyncAckFree(&context_.ack);
        ReleaseSyncStreamConnection(&stream_);
        server_.reset();
        SyncSqlTest::TearDown();
    }
    // A syncserv decoding the uploads and answering them in turn.
    void serve(const Strings& acks) {
        syncserv::Options o;
        o.extra = {"-uploads", "1"};
        for (const std::string& a : acks) o.extra.insert(o.extra.end(), {"-ack", a});
        run(o);
    }
    // A syncserv answering from its consolidated database, which holds t1
    // unless `without_t1`; `statements` run once syncserv has made its own
    // tables there.
    void serve_records(const Strings& extra, const Strings& statements = {}, bool without_t1 = false) {
        // A fresh file for each server.
        consolidated_path_ = files_.file("consolidated" + std::to_string(++servers_) + ".db");
        if (!without_t1) consolidated_exec("CREATE TABLE t1 (c0 INTEGER PRIMARY KEY, c1 VARCHAR(20))");
        syncserv::Options o;
        o.consolidated = consolidated_path_;
        o.extra = extra;
        run(o);
        for (const std::string& s : statements) consolidated_exec(s);
    }
    void consolidated_exec(const std::string& statement) {
        upload_test::ConsolidatedDb db(consolidated_path_);
        db.exec(statement);
    }
    void run(const syncserv::Options& o) {
        server_.reset();
        server_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(server_->started());
        address_ = server_->address();
        context_.CommunicationAddress = address_.c_str();
    }
    // The consolidated database's rows for a query.
    Strings consolidated(const std::string& query) {
        upload_test::ConsolidatedDb db(consolidated_path_);
        return db.rows(query);
    }
    // pub2 named in the upload's second list, as the site's other
    // publication.
    void with_site_publication() {
        site_ids_ = {2};
        context_.ack.site_publications = site_ids_.data();
        context_.ack.site_count = 1;
    }
    UploadHeader header(uint16_t mode) const {
        UploadHeader h{};
        h.flags1 = UPLOAD_F1_ALWAYS | UPLOAD_F1_NOT_DOWNLOAD_ONLY | UPLOAD_F1_OFFSETS |
                   (password_ != nullptr ? UPLOAD_F1_PASSWORD : 0);
        h.flags2 = UPLOAD_F2_ALWAYS;
        h.mode = mode;
        h.charset_id = 2;
        h.user = "alice";
        h.password = password_;
        h.run_id = 5;
        h.precision = 6;
        return h;
    }
    // The publication lists as they stand in the client's records.
    void lists(UploadPublication* pub, UploadPublication* site) {
        SyncSubscription* r = SyncSubscriptionOf(db_, 1, "alice");
        publication_ = {1, "pub1", r->progress, r->log_sent};
        *pub = UploadPublication{"pub1", true, 1, r->progress, {}};
        *site = UploadPublication{"pub2", true, 2, SyncSubscriptionOf(db_, 2, "alice")->progress, {}};
    }
    // Rows `first` to `last` of t1 uploaded from the record's progress to
    // `end`, the log-sent offset recorded once the trailer went out, then
    // the acknowledgement read as the step reads it; the connection stays
    // open (close() or the next upload's connect ends it).
    int send_upload(int first, int last, uint64_t end) {
        UploadPublication pub, site;
        lists(&pub, &site);
        const UploadColumn cols[] = {{"c0", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
                                     {"c1", COLUMN_DOMAIN_VARCHAR, true, false, 20, 0}};
        const UploadTable table{"t1", nullptr, cols, 2};
        context_.upload_end_offset = end;
        if (ConnectSyncServer(db_, &context_) != 1) return -1;
        bool ok = WriteUploadHeaderSection(&context_, header(0)) == 1 &&
                  WriteUploadPublicationLists(&context_, "alice", &pub, 1, true, true, &site,
                                              (uint16_t)context_.ack.site_count) == 1 &&
                  WriteUploadSchema(&context_, &table, 1, 1, false) == 1;
        for (int k = first; ok && k <= last; ++k) {
            sync_rows_test::RowVal key, text;
            key.i = k;
            text.bytes = "row" + std::to_string(k);
            const std::vector<uint8_t> image = sync_rows_test::encode_row(
                {{COLUMN_DOMAIN_INTEGER, false}, {COLUMN_DOMAIN_VARCHAR, true}}, {key, text}, true);
            ok = WriteUploadRow(&context_, UPLOAD_OP_INSERT, UploadImage{image.data(), image.size(), nullptr, 0}) == 1;
        }
        ok = ok && WriteUploadTableEnd(&context_) == 1 &&
             WriteUploadTrailer(&context_, UploadTrailer{false, end, false, false, 0}) == 1 &&
             SetSubscriptionLogSent(db_, 1, end) == 1 && SyncStreamEndWrite(&context_) == 1;
        if (!ok) return -1;
        SyncStreamInput in = SyncAckConnectionInput(&context_);
        return ReadAcknowledgement(&in, &context_);
    }
    int upload(int first, int last, uint64_t end) {
        const int status = send_upload(first, last, end);
        CloseSyncConnection(&context_);
        return status;
    }
    int request() {
        const UploadHeader h = header(UPLOAD_MODE_LOST_ACK);
        UploadPublication pub, site;
        lists(&pub, &site);
        return RequestLostAcknowledgement(
            &context_, SyncLostAckRequest{&h, &pub, 1, true, true, &site, (uint16_t)context_.ack.site_count});
    }
    // progress,log_sent of pub1 in the client's database.
    std::string stored() {
        return texts("SELECT progress || ',' || log_sent FROM SYS.SYSSYNC WHERE publication_id = 1").at(0);
    }
    // What syncserv decoded of the connection's upload: the lines that
    // start with one of the prefixes.
    Strings decoded(int conn, const Strings& prefixes) {
        EXPECT_TRUE(server_->wait_for_event("upload-done conn=" + std::to_string(conn) + " "));
        Strings out;
        std::istringstream in(server_->upload(conn));
        for (std::string l; std::getline(in, l);) {
            for (const std::string& p : prefixes) {
                if (l.rfind(p, 0) == 0) out.push_back(l);
            }
        }
        return out;
    }

    syncserv::StreamLibraryDir lib_dir_;
    testing_util::ScopedEnv libs_{"LD_LIBRARY_PATH", lib_dir_.path().c_str()};
    testing_util::TempDir files_;
    std::string consolidated_path_;
    int servers_ = 0;
    std::unique_ptr<syncserv::SyncServer> server_;
    std::string address_;
    SyncParms parms_{};
    SyncStreamConnection stream_{};
    SyncContext context_{};
    SyncAckPublication publication_{};
    std::vector<uint32_t> site_ids_;
    const char* password_ = nullptr;
};

}  // namespace sync_db_test
