// syncserv's answers made from its consolidated database, read by the real
// client: a password, an expired user or an upload the database cannot
// take refused before anything is applied, a second connection of a user who still holds one, the offsets
// the server recorded when an upload starts from other ones (the site's
// other publication included) and the retry from them accepted, an
// accepted upload's upload time and generation numbers, and a ping's
// trailer.
#include <sys/socket.h>

#include <algorithm>

#include "tests/support/wire_peer.h"
#include "tests/vostras/sync/ack/ack_server_rig.h"
#include "utils/ut_minutes.h"
#include "vostras/sync/sync_sql.h"

namespace sync_db_test {
namespace {


bool has(const Strings& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class AckFromRecords : public AckServerTest {
protected:
    Strings t1() { return consolidated("SELECT c0 FROM t1 ORDER BY c0"); }
};

TEST_F(AckFromRecords, RefusalsBeforeAnythingIsApplied) {
    struct Case {
        const char* name;
        Strings extra;
        const char* password;
        int status;
        const char* cause;
        int message;  // 0: none
        std::string event;
        bool without_t1 = false;
    } cases[] = {
        {"no password", {"-user", "alice=secret"}, nullptr, SYNC_ACK_BAD_PASSWORD, SYNC_CAUSE_BAD_PASSWORD, 9913,
         "bytes=10 reason=2"},
        {"wrong password", {"-user", "alice=secret"}, "guess", SYNC_ACK_BAD_PASSWORD, SYNC_CAUSE_BAD_PASSWORD, 9913,
         "bytes=10 reason=2"},
        {"expired", {"-expired", "alice"}, nullptr, SYNC_ACK_FAILED, SYNC_CAUSE_EXPIRED, 8971, "bytes=10 reason=3"},
        // The password is checked first.
        {"expired, wrong password", {"-expired", "alice", "-user", "alice=secret"}, "guess", SYNC_ACK_BAD_PASSWORD,
         SYNC_CAUSE_BAD_PASSWORD, 9913, "bytes=10 reason=2"},
        // The consolidated database cannot take it.
        {"not applied", {}, nullptr, SYNC_ACK_FAILED, SYNC_CAUSE_GENERAL_FAILURE, 0, "bytes=10 reason=0", true},
    };
    for (const Case& c : cases) {
        reports();
        password_ = c.password;
        serve_records(c.extra, {}, c.without_t1);
        EXPECT_EQ(upload(1, 2, 500), c.status) << c.name;
        EXPECT_EQ(std::string(context_.ack.failure_cause), c.cause) << c.name;
        EXPECT_EQ(reports(), c.message != 0 ? Strings{id_text(c.message)} : Strings{}) << c.name;
        EXPECT_TRUE(server_->wait_for_event("ack conn=1 bytes=")) << c.name;
        EXPECT_TRUE(server_->wait_for_event(c.event)) << c.name;
        if (!c.without_t1) { EXPECT_TRUE(t1().empty()) << c.name; }
        EXPECT_TRUE(consolidated("SELECT * FROM syncserv_progress").empty()) << c.name;
        // A refusal puts the log-sent offset back.
        EXPECT_EQ(stored(), "100,100") << c.name;
    }
    password_ = "secret";
    serve_records({"-user", "alice=secret", "-expired", "bob"});
    EXPECT_EQ(upload(1, 2, 500), SYNC_ACK_OK);
    EXPECT_EQ(t1(), (Strings{"1", "2"}));
}

// The same bytes on a connection of the test's own, kept open: the frames
// the stand-in library would send.
wire::Fd hold(uint16_t port, const std::string& upload) {
    wire::Fd fd = wire::tcp_connect(port);
    auto frame = [](uint8_t type, const std::string& payload) {
        const uint32_t n = (uint32_t)payload.size();
        wire::Bytes b{type, (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    EXPECT_TRUE(wire::send_all(fd.get(), frame('H', std::string("TCPIP\0", 6))));
    EXPECT_TRUE(wire::send_all(fd.get(), frame('D', upload)));
    EXPECT_TRUE(wire::send_all(fd.get(), frame('E', "")));
    return fd;
}

TEST_F(AckFromRecords, ASecondConnectionOfAUserIsRefusedWhileTheFirstIsOpen) {
    serve_records({});
    EXPECT_EQ(upload(1, 1, 500), SYNC_ACK_OK);
    // Connection 2 sends connection 1's upload again and stays open.
    {
        wire::Fd held = hold(server_->port(), server_->capture(1, 1));
        ASSERT_TRUE(server_->wait_for_event("ack conn=2 bytes="));
        reports();
        EXPECT_EQ(upload(2, 2, 600), SYNC_ACK_FAILED);
        EXPECT_EQ(std::string(context_.ack.failure_cause), SYNC_CAUSE_IN_USE);
        EXPECT_TRUE(has(reports(), id_text(9914, {"alice"})));
        EXPECT_TRUE(server_->wait_for_event("ack conn=3 bytes=10 reason=4"));
        EXPECT_EQ(stored(), "500,500");
    }
    ASSERT_TRUE(server_->wait_for_event("close conn=2 reason="));
    EXPECT_EQ(upload(2, 2, 600), SYNC_ACK_OK);
    EXPECT_EQ(t1(), (Strings{"1", "2"}));
    // The upload sent twice was applied once.
    EXPECT_EQ(consolidated("SELECT row_key, applications FROM syncserv_row ORDER BY row_key"),
              (Strings{"1|1", "2|1"}));
}

TEST_F(AckFromRecords, AnUploadFromOtherOffsetsGetsTheRecordedOnesAndTheRetryIsAccepted) {
    with_site_publication();
    serve_records({}, {"INSERT INTO syncserv_progress(user, publication, sync_id, progress)"
                       " VALUES('alice', 'pub1', 1, 700), ('alice', 'pub2', 2, 800)"});
    EXPECT_EQ(upload(1, 2, 900), SYNC_ACK_RETRY);
    EXPECT_TRUE(server_->wait_for_event("ack conn=1 bytes=26 reason=1 offsets=700,800"));
    EXPECT_TRUE(t1().empty());
    // No allow option: the server's offsets become the progress in memory.
    EXPECT_EQ(reports(), Strings{});
    EXPECT_TRUE(has(warnings(), id_text(10032)));
    EXPECT_EQ(SyncSubscriptionOf(db_, 1, "alice")->progress, 700u);
    EXPECT_EQ(SyncSubscriptionOf(db_, 2, "alice")->progress, 800u);
    EXPECT_EQ(stored(), "100,100");
    // The retry starts where the server stands.
    EXPECT_EQ(upload(1, 2, 900), SYNC_ACK_OK);
    EXPECT_EQ(decoded(2, {"publication[", "site_publication["}),
              (Strings{"publication[0] name=pub1 sync_id=1 offset=700 last_download=0.0",
                       "site_publication[0] name=pub2 sync_id=2 offset=800"}));
    EXPECT_EQ(t1(), (Strings{"1", "2"}));
    EXPECT_EQ(consolidated("SELECT publication, progress FROM syncserv_progress ORDER BY publication"),
              (Strings{"pub1|900", "pub2|800"}));
    EXPECT_EQ(stored(), "900,900");
}

TEST_F(AckFromRecords, AnAcceptedUploadGetsTheServersTimeAndItsGenerationNumbers) {
    serve_records({"-generation", "alice/pub1=7", "-generation", "bob/pub1=9"});
    ut_dt_stamp before;
    ut_dt_stamp_now(&before);
    EXPECT_EQ(upload(1, 1, 500), SYNC_ACK_OK);
    ut_dt_stamp after;
    ut_dt_stamp_now(&after);
    ASSERT_NE(context_.ack.record.generation_numbers, nullptr);
    EXPECT_EQ(context_.ack.record.generation_numbers[0], 7u);
    const ut_dt_stamp& at = context_.ack.record.upload_time;
    EXPECT_GE(at.minute, before.minute);
    EXPECT_LE(at.minute, after.minute);
    // A publication without a number given gets 1.
    serve_records({"-generation", "bob/pub1=9"});
    EXPECT_EQ(upload(2, 2, 600), SYNC_ACK_OK);
    EXPECT_EQ(context_.ack.record.generation_numbers[0], 1u);
}

// A ping: the header alone, and the trailer alone back.
TEST_F(AckFromRecords, APingGetsTheTrailerAloneOrItsRefusal) {
    auto ping = [this] {
        UploadHeader h = header(0);
        h.flags2 |= UPLOAD_F2_PING;
        context_.ack.ping = true;
        int status = -1;
        if (ConnectSyncServer(db_, &context_) == 1 && WriteUploadHeaderSection(&context_, h) == 1 &&
            SyncStreamEndWrite(&context_) == 1) {
            SyncStreamInput in = SyncAckConnectionInput(&context_);
            status = ReadAcknowledgement(&in, &context_);
        }
        CloseSyncConnection(&context_);
        return status;
    };
    serve_records({"-expired", "bob"});
    EXPECT_EQ(ping(), SYNC_ACK_OK);
    EXPECT_TRUE(server_->wait_for_event("ack conn=1 bytes=9 accept"));
    EXPECT_TRUE(consolidated("SELECT * FROM syncserv_upload").empty());
    serve_records({"-expired", "alice"});
    EXPECT_EQ(ping(), SYNC_ACK_FAILED);
    EXPECT_EQ(std::string(context_.ack.failure_cause), SYNC_CAUSE_EXPIRED);
    EXPECT_TRUE(server_->wait_for_event("ack conn=1 bytes=10 reason=3"));
    // Nothing of an upload is stored for a ping.
    EXPECT_EQ(stored(), "100,100");
}

}  // namespace
}  // namespace sync_db_test
