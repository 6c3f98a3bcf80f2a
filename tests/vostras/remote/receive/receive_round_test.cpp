// The receive round against a real fenro9 database: messages written into
// the stand-in file link are read, ordered into their sender's chain and
// applied with commits at the sender's offsets; what is missing is asked
// for again; messages of no use are reported and passed over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vostras/remote/receive/receive_rig.h"
#include "utils/ut_message_ids.h"

namespace receive_round_test {

using receive_test::lines;
using receive_test::Op;
using vostras_test::id_text;

class ReceiveRound : public receive_test::ReceiveTest {};

TEST_F(ReceiveRound, ChainArrivingBackwardsIsAppliedInLogOrder) {
    start_database();
    // The second message of the chain is sent first.
    send(header(100, 200), transaction({"insert into t values( 2, 'b' )"}, 200));
    send(header(0, 100), transaction({"insert into t values( 1, 'a' )"}, 100));
    ASSERT_NE(make_state(), nullptr);
    int32_t countdown = 0;
    EXPECT_EQ(round(&countdown), 1);
    EXPECT_EQ(countdown, 30);
    EXPECT_EQ(rows(), "1:a,2:b");
    EXPECT_EQ(user_column("log_received"), "200");
    EXPECT_EQ(waiting(), 0u);  // deleted once applied
    const auto applying = with("ID 6656:");
    ASSERT_EQ(applying.size(), 2u);
    EXPECT_EQ(applying[0], "M " + id_text(6656, {"site1", "0-0000000000-0000000100-0"}));
    EXPECT_EQ(applying[1], "M " + id_text(6656, {"site1", "0-0000000100-0000000200-0"}));
    EXPECT_TRUE(with("E ").empty()) << testing::PrintToString(lines());
    // Title, status text and progress start.
    EXPECT_EQ(receive_test::status_codes(), (std::vector<int>{3, 2, 0}));
}

TEST_F(ReceiveRound, NeitherApplyNorVerboseLeavesOrDeletesMessages) {
    start_database();
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove);
        send(header(0, 100), transaction({"insert into t values( 1, 'a' )"}, 100));
        parms_.flags = AGENT_FLAG_RECEIVE | (remove ? AGENT_FLAG_DELETE_MESSAGES : 0);
        state_.reset();
        receiver_.reset();  // a new link hands out every file again
        ASSERT_NE(make_state(), nullptr);
        EXPECT_EQ(round(), 1);
        EXPECT_EQ(waiting(), remove ? 0u : 1u);
        EXPECT_EQ(rows(), "");
        EXPECT_TRUE(with("ID 6655:").empty());
    }
}

// A continuous run that leaves its messages on the link (no delete flag):
// what a round is done with is let go of, so however many rounds run, no
// handle is left over from one. Applied, then left (a chain, a message a
// round); and left untouched (neither apply nor verbose: copies of one
// message put into the folder, the applied ones read once more).
TEST_F(ReceiveRound, AContinuousRunLeavingMessagesOnTheLinkHoldsNoHandles) {
    start_database();
    const struct {
        const char* name;
        uint16_t flags;
        int rounds;
    } cases[] = {
        {"applied", AGENT_FLAG_RECEIVE | AGENT_FLAG_APPLY, 50},
        {"untouched", AGENT_FLAG_RECEIVE, 300},
    };
    const std::string copy = frame(header(0, 100), transaction({"insert into t values( 0, 'x' )"}, 100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parms_.flags = c.flags;
        state_.reset();
        receiver_.reset();
        ASSERT_NE(make_state(), nullptr);
        const size_t before = waiting();
        for (int r = 0; r < c.rounds; ++r) {
            SCOPED_TRACE(r);
            if (c.flags & AGENT_FLAG_APPLY) {
                const uint64_t at = 100 * static_cast<uint64_t>(r);
                send(header(at, at + 100),
                     transaction({"insert into t values( " + std::to_string(r) + ", 'x' )"}, at + 100));
            } else {
                char name[32];
                snprintf(name, sizeof name, "copy-%06d.msg", r);
                testing_util::write_file(root_.file("cons/" + std::string(name)), copy);
            }
            ASSERT_EQ(round(), 1) << testing::PrintToString(lines());
            ASSERT_EQ(receiver_->liveHandles(), 0u);
            ASSERT_EQ(receiver_->cachedBytes(), 0u);
        }
        EXPECT_EQ(waiting(), before + static_cast<size_t>(c.rounds));
    }
    EXPECT_EQ(value("select count(*) from t"), "50");
}

TEST_F(ReceiveRound, BrokenChainWaitsItsPatienceThenAsksForTheMissingMessage) {
    start_database();
    parms_.patience = 2;
    // A transaction cut in two; the second half never arrives.
    send(header(0, 150, MSG_TYPE_NO_COMMIT), {{'S', "insert into t values( 1, 'a' )"}});
    ASSERT_NE(make_state(), nullptr);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(round(), 1);
        EXPECT_TRUE(with("ID 6670:").empty());
        EXPECT_EQ(user_column("rereceive_count"), "0");
    }
    EXPECT_EQ(round(), 1);
    // From the end of the chain's last message: it ends beyond its start,
    // so serial 0; nothing queued after it.
    EXPECT_EQ(with("ID 6670:"),
              std::vector<std::string>{"E " + id_text(6670, {"site1", "0-0000000150-0000000150-0"})});
    EXPECT_EQ(user_column("rereceive_count"), "1");
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(waiting(), 0u);  // removed with the delete flag
}

TEST_F(ReceiveRound, BatchModeHasNoPatienceAndEndsTheCountdown) {
    start_database();
    parms_.flags |= AGENT_FLAG_BATCH;
    parms_.patience = 5;
    // A gap: the chain starts at 100, the applied offset is 0.
    send(header(100, 200), transaction({"insert into t values( 2, 'b' )"}, 200));
    int32_t countdown = 0;
    EXPECT_EQ(round(&countdown), 1);
    EXPECT_EQ(countdown, -1);
    EXPECT_EQ(with("ID 6670:"),
              std::vector<std::string>{"E " + id_text(6670, {"site1", "0-0000000000-0000000100-0"})});
    EXPECT_EQ(user_column("rereceive_count"), "1");
}

// The messages behind a gap are dropped, but what they confirm of ours is
// kept: the sender will not confirm it again. A confirmation beyond what
// we sent (900 > 700) counts for nothing.
TEST_F(ReceiveRound, MessagesDroppedBehindAGapStillConfirm) {
    start_database("", {"REMOTE SENT \"site1\" 700"});
    parms_.flags |= AGENT_FLAG_BATCH;
    send(header(100, 200, MSG_TYPE_WITH_COMMIT, 0, 0, 300), transaction({"insert into t values( 2, 'b' )"}, 200));
    send(header(200, 300, MSG_TYPE_WITH_COMMIT, 0, 0, 900), transaction({"insert into t values( 3, 'c' )"}, 300));
    EXPECT_EQ(round(), 1);
    EXPECT_EQ(with("ID 6670:").size(), 1u);
    EXPECT_EQ(user_column("rereceive_count"), "1");
    EXPECT_EQ(user_column("confirm_sent"), "300");
    EXPECT_EQ(user_column("log_received"), "0");
    EXPECT_EQ(rows(), "");
}

// A resend request that fails ends the end-of-round pass with a failure:
// the messages behind the gap stay on the link, for this sender and for the
// ones the pass did not reach, and the next round asks again.
TEST_F(ReceiveRound, AFailedResendRequestEndsThePassAndLeavesTheMessagesOnTheLink) {
    start_database("match remote rereceive *site1*\nerror=-288,WW288,refused\nfirst=1\n");
    // Both chains start at 100 where nothing was applied: a gap each. The
    // pass meets site1 before site2.
    send(header(100, 200), transaction({"insert into t values( 2, 'b' )"}, 200));
    send(header(100, 200), transaction({"insert into t values( 3, 'c' )"}, 200), "site2");
    ASSERT_NE(make_state(), nullptr);
    EXPECT_EQ(round(), 0);
    EXPECT_EQ(waiting(), 2u);
    EXPECT_EQ(user_column("rereceive_count"), "0");
    EXPECT_EQ(user_column("rereceive_count", "site2"), "0");
    EXPECT_EQ(round(), 1) << testing::PrintToString(lines());
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(user_column("rereceive_count"), "1");
    EXPECT_EQ(user_column("rereceive_count", "site2"), "1");
    EXPECT_EQ(rows(), "");
}

TEST_F(ReceiveRound, LinkStatusesEndTheRoundWithTheirReport) {
    start_database();
    struct Case {
        const char* status;
        std::vector<std::string> report;
    } cases[] = {
        {"4", {"E " + id_text(6677) + " - " + id_text(6649)}},
        {"1", {"E " + id_text(6677)}},
        {"12", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        lines().clear();
        setenv("SEVRO_FILEBIN_FAIL_RECEIVE", (std::string("1:") + c.status).c_str(), 1);
        receiver_.reset();
        state_.reset();
        ASSERT_NE(make_state(), nullptr);
        EXPECT_EQ(round(), 0);
        unsetenv("SEVRO_FILEBIN_FAIL_RECEIVE");
        EXPECT_EQ(with("ID 6677:"), c.report);
    }
}

TEST_F(ReceiveRound, MessagesOfNoUseAreReportedAndPassedOver) {
    start_database("", {"REMOTE SENT \"site1\" 500", "REMOTE RECEIVED \"site1\" 300"});
    // log_sent 500, applied 300.
    send(header(100, 300), transaction({"insert into t values( 9, 'old' )"}, 300));  // before 300
    send(header(300, 400, MSG_TYPE_WITH_COMMIT, 0, 0, 900),
         transaction({"insert into t values( 8, 'confirm' )"}, 400));  // confirms 900 > 500
    send(header(300, 400, MSG_TYPE_WITH_COMMIT, 0, 3), transaction({"insert into t values( 7, 'x' )"}, 400));
    send(header(0, 100), transaction({"insert into t values( 6, 'y' )"}, 100), "nobody");
    EXPECT_EQ(round(), 1);
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(with("ID 6674:"),
              std::vector<std::string>{"2 " + id_text(6674, {"site1", "0-0000000100-0000000300-0"})});
    EXPECT_EQ(with("ID 8041:"), std::vector<std::string>{"2 " + id_text(8041, {"site1", "0000000500", "site1",
                                                                               "0000000900"})});
    EXPECT_EQ(with("ID 9115:"),
              std::vector<std::string>{"E " + id_text(9115, {"site1", "3-0000000300-0000000400-0", "0"})});
    EXPECT_EQ(with("ID 5549:"), std::vector<std::string>{"E " + id_text(5549, {"nobody", "4"})});
    EXPECT_EQ(waiting(), 0u);
}

}  // namespace receive_round_test
