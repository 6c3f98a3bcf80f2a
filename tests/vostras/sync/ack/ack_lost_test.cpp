// A lost acknowledgement end to end over real processes: a fenro9 server
// holding the client's subscription records and a syncserv that decodes
// each upload and answers with the -ack answers of the test. An answer cut
// after the server took the upload is recovered by the next request, whose
// confirmed offset becomes the progress, so the next upload starts there;
// a confirmed offset at the old progress puts the log-sent offset back, and
// the rows go again.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sync_server_process.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "tests/vostras/sync/rows/row_values.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_format.h"

namespace sync_db_test {
namespace {

using Strings = std::vector<std::string>;

class LostAcknowledgement : public SyncSqlTest {
protected:
    void SetUp() override {
        SyncSqlTest::SetUp();
        start();
        sql("CREATE TABLE t1 (c0 INTEGER PRIMARY KEY, c1 VARCHAR(20))");
        replication_setup::ReplicationSetup s;
        s.publication(1, "pub1").article(1, "t1").sync_row(1, 1, "alice");
        setup(s);
        connected();
        ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
        ASSERT_EQ(SetSubscriptionProgress(db_, 1, 100), 1);
        ASSERT_EQ(SetSubscriptionLogSent(db_, 1, 100), 1);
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
        server_.reset();
        server_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(server_->started());
        address_ = server_->address();
        context_.CommunicationAddress = address_.c_str();
    }
    UploadHeader header(uint16_t mode) const {
        UploadHeader h{};
        h.flags1 = UPLOAD_F1_ALWAYS | UPLOAD_F1_NOT_DOWNLOAD_ONLY | UPLOAD_F1_OFFSETS;
        h.flags2 = UPLOAD_F2_ALWAYS;
        h.mode = mode;
        h.charset_id = 2;
        h.user = "alice";
        h.run_id = 5;
        h.precision = 6;
        return h;
    }
    // Rows `first` to `last` of t1 uploaded from the record's progress to
    // `end`, the log-sent offset recorded once the trailer went out, then
    // the acknowledgement read as the step reads it.
    int upload(int first, int last, uint64_t end) {
        SyncSubscription* r = SyncSubscriptionOf(db_, 1, "alice");
        publication_ = {1, "pub1", r->progress, r->log_sent};
        const UploadPublication pub{"pub1", true, 1, r->progress, {}};
        const UploadColumn cols[] = {{"c0", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
                                     {"c1", COLUMN_DOMAIN_VARCHAR, true, false, 20, 0}};
        const UploadTable table{"t1", nullptr, cols, 2};
        context_.upload_end_offset = end;
        if (ConnectSyncServer(db_, &context_) != 1) return -1;
        bool ok = WriteUploadHeaderSection(&context_, header(0)) == 1 &&
                  WriteUploadPublicationLists(&context_, "alice", &pub, 1, true, true, nullptr, 0) == 1 &&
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
        int status = -1;
        if (ok) {
            SyncStreamInput in = SyncAckConnectionInput(&context_);
            status = ReadAcknowledgement(&in, &context_);
        }
        CloseSyncConnection(&context_);
        return status;
    }
    int request() {
        const UploadHeader h = header(UPLOAD_MODE_LOST_ACK);
        SyncSubscription* r = SyncSubscriptionOf(db_, 1, "alice");
        publication_ = {1, "pub1", r->progress, r->log_sent};
        const UploadPublication pub{"pub1", true, 1, r->progress, {}};
        return RequestLostAcknowledgement(&context_, SyncLostAckRequest{&h, &pub, 1, true, true, nullptr, 0});
    }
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
    std::unique_ptr<syncserv::SyncServer> server_;
    std::string address_;
    SyncParms parms_{};
    SyncStreamConnection stream_{};
    SyncContext context_{};
    SyncAckPublication publication_{};
};

TEST_F(LostAcknowledgement, AnAnswerCutAfterTheServerTookTheUploadIsRecovered) {
    serve({"cut=0", "body=offsets;offsets=500;status=1", "time=5.5;generations=2;status=1"});
    EXPECT_EQ(upload(1, 3, 500), SYNC_ACK_COMM_FAILURE);
    EXPECT_TRUE(context_.ack_lost);
    EXPECT_EQ(stored(), "100,500");
    ASSERT_EQ(IsAcknowledgementLost(&context_, nullptr), 1);
    EXPECT_EQ(request(), 1);
    EXPECT_FALSE(context_.ack_lost);
    // The confirmed offset is the upload's end: the progress now, so the
    // next upload starts there and carries only the new row.
    EXPECT_EQ(stored(), "500,500");
    EXPECT_EQ(IsAcknowledgementLost(&context_, nullptr), 0);
    EXPECT_EQ(upload(4, 4, 600), SYNC_ACK_OK);
    EXPECT_EQ(stored(), "600,600");
    EXPECT_EQ(decoded(2, {"mode=", "publication[", "tables="}),
              (Strings{"mode=1", "publication[0] name=pub1 sync_id=1 offset=100 last_download=0.0"}));
    EXPECT_EQ(decoded(3, {"publication[", "row "}),
              (Strings{"publication[0] name=pub1 sync_id=1 offset=500 last_download=0.0",
                       "row table=t1 op=insert 4|'row4'"}));
    EXPECT_TRUE(reports().empty());
}

TEST_F(LostAcknowledgement, AnUploadTheServerNeverCommittedGoesAgain) {
    serve({"time=5.5;generations=1", "cut=0", "body=offsets;offsets=500", "time=5.6;generations=2"});
    EXPECT_EQ(upload(1, 1, 500), SYNC_ACK_OK);
    EXPECT_EQ(stored(), "500,500");
    EXPECT_EQ(upload(2, 3, 900), SYNC_ACK_COMM_FAILURE);
    EXPECT_EQ(stored(), "500,900");
    ASSERT_EQ(IsAcknowledgementLost(&context_, nullptr), 1);
    // The server confirms only the old progress: the log-sent offset goes
    // back, and the same rows are uploaded again from there.
    EXPECT_EQ(request(), 1);
    EXPECT_EQ(stored(), "500,500");
    EXPECT_EQ(upload(2, 3, 900), SYNC_ACK_OK);
    EXPECT_EQ(stored(), "900,900");
    EXPECT_EQ(decoded(4, {"publication[", "row "}),
              (Strings{"publication[0] name=pub1 sync_id=1 offset=500 last_download=0.0",
                       "row table=t1 op=insert 2|'row2'", "row table=t1 op=insert 3|'row3'"}));
}

}  // namespace
}  // namespace sync_db_test
