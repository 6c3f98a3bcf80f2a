// A lost acknowledgement end to end over real processes: a fenro9 server
// holding the client's subscription records and a syncserv that decodes
// each upload and answers with the -ack answers of the test, or from its
// consolidated database. An answer cut after the server took the upload is
// recovered by the next request, whose confirmed offset becomes the
// progress, so the next upload starts there and every row is applied once;
// a confirmed offset at the old progress, or none where the server never
// recorded the publication, puts the log-sent offset back, and the rows go
// again.
#include "tests/vostras/sync/ack/ack_server_rig.h"

namespace sync_db_test {
namespace {

class LostAcknowledgement : public AckServerTest {};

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

TEST_F(LostAcknowledgement, TheConsolidatedDatabaseAppliesEveryRowOnce) {
    // The answer to connection 1 is cut once the server has committed.
    serve_records({"-cut-write", "0", "-cut-conn", "1"});
    EXPECT_EQ(upload(1, 3, 500), SYNC_ACK_COMM_FAILURE);
    EXPECT_TRUE(server_->wait_for_event("consolidated-done conn=1 result=committed"));
    EXPECT_TRUE(context_.ack_lost);
    EXPECT_EQ(stored(), "100,500");
    ASSERT_EQ(IsAcknowledgementLost(&context_, nullptr), 1);
    EXPECT_EQ(request(), 1);
    EXPECT_TRUE(server_->wait_for_event("ack conn=2 bytes=17 accept offsets=500"));
    EXPECT_FALSE(context_.ack_lost);
    // The client's progress is the server's now.
    EXPECT_EQ(stored(), "500,500");
    EXPECT_EQ(consolidated("SELECT progress FROM syncserv_progress WHERE user = 'alice' AND publication = 'pub1'"),
              Strings{"500"});
    EXPECT_EQ(IsAcknowledgementLost(&context_, nullptr), 0);
    EXPECT_EQ(upload(4, 4, 600), SYNC_ACK_OK);
    EXPECT_EQ(stored(), "600,600");
    EXPECT_EQ(consolidated("SELECT c0 || c1 FROM t1 ORDER BY c0"), (Strings{"1row1", "2row2", "3row3", "4row4"}));
    EXPECT_EQ(consolidated("SELECT row_key, upload_id, applications FROM syncserv_row ORDER BY row_key"),
              (Strings{"1|1|1", "2|1|1", "3|1|1", "4|2|1"}));
    EXPECT_TRUE(reports().empty());
}

TEST_F(LostAcknowledgement, AFirstUploadTheServerNeverRecordedGoesAgain) {
    // Connection 1's upload is refused (the consolidated database lacks its
    // table, so nothing is recorded) and the answer is cut.
    serve_records({"-cut-write", "0", "-cut-conn", "1"}, {}, true);
    EXPECT_EQ(upload(1, 3, 500), SYNC_ACK_COMM_FAILURE);
    EXPECT_TRUE(server_->wait_for_event("consolidated-done conn=1 result=rolled-back"));
    EXPECT_EQ(stored(), "100,500");
    ASSERT_EQ(IsAcknowledgementLost(&context_, nullptr), 1);
    consolidated_exec("CREATE TABLE t1 (c0 INTEGER PRIMARY KEY, c1 VARCHAR(20))");
    // The server has no record of alice's pub1: none. What was sent never
    // arrived, so log-sent goes back and the check asks no more.
    EXPECT_EQ(request(), 1);
    EXPECT_TRUE(server_->wait_for_event("ack conn=2 bytes=17 accept offsets=max"));
    EXPECT_EQ(stored(), "100,100");
    EXPECT_EQ(IsAcknowledgementLost(&context_, nullptr), 0);
    EXPECT_EQ(upload(1, 3, 500), SYNC_ACK_OK);
    EXPECT_EQ(stored(), "500,500");
    EXPECT_EQ(consolidated("SELECT row_key, applications FROM syncserv_row ORDER BY row_key"),
              (Strings{"1|1", "2|1", "3|1"}));
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace sync_db_test
