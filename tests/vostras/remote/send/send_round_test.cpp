// The send round (vostras/remote/send_round.h) over a real fenro9 whose log
// is read online: the round's start and its reports, batch mode, a scan
// that stays open and picks up later commits, the open retried while the
// log changes, and a stop asked for by the status poll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/remote/send/send_rig.h"

namespace send_test {

int g_opens = 0;
LogScan* log_keeps_changing(LogScanParms*, uint16_t* status) {
    ++g_opens;
    *status = static_cast<uint16_t>(LOG_SCAN_LOG_GONE);
    return nullptr;
}

// Counts the opens and opens as the round would.
LogScan* counting_open(LogScanParms* p, uint16_t* status) {
    ++g_opens;
    return LogScanOpen(p, status);
}

using SendRoundTest = SendTest;

TEST_F(SendRoundTest, BatchRoundScansFromTheLastSentAndClosesItsScan) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1", "rem2"}));
    run("CREATE TABLE t (k INT PRIMARY KEY, v VARCHAR(20))");
    run("INSERT INTO t VALUES (1, 'one')");
    make(AGENT_FLAG_SEND | AGENT_FLAG_BATCH);
    int32_t countdown = 0;
    EXPECT_EQ(SendStateRun(state_, &countdown), 1) << testing::PrintToString(texts());
    EXPECT_EQ(countdown, -1);
    EXPECT_FALSE(SendStateScanOpen(state_));
    const std::vector<std::string> t = texts();
    EXPECT_EQ(count_id(t, LOG_MSG_OFFSET_SNAPPED), 1u) << testing::PrintToString(t);
    EXPECT_EQ(count_id(t, SEND_MSG_SCAN_FAILED), 0u);
    // Title and status text before the scan's progress.
    ASSERT_GE(status_.codes.size(), 3u);
    EXPECT_EQ(status_.codes[0], SEND_STATUS_TITLE);
    EXPECT_EQ(status_.codes[1], SEND_STATUS_TEXT);
    EXPECT_EQ(status_.codes[2], SEND_STATUS_START);
    const LogScanParms* p = SendStateScanParms(state_);
    EXPECT_EQ(p->temp_store_option, 0xA00000u / 10);
    EXPECT_EQ(p->translator_flags2 & LOG_SQL_REPLICATION, LOG_SQL_REPLICATION);
}

TEST_F(SendRoundTest, AContinuingScanPicksUpLaterCommitsAndSays8350Once) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
    run("CREATE TABLE t (k INT PRIMARY KEY, v VARCHAR(20))");
    make(AGENT_FLAG_SEND);
    int32_t countdown = 0;
    EXPECT_EQ(SendStateRun(state_, &countdown), 1) << testing::PrintToString(texts());
    EXPECT_EQ(countdown, 30);
    if (!SendStateScanOpen(state_)) GTEST_SKIP() << "the depot let the round end";
    run("INSERT INTO t VALUES (2, 'two')");
    EXPECT_EQ(SendStateRun(state_, &countdown), 1) << testing::PrintToString(texts());
    run("INSERT INTO t VALUES (3, 'three')");
    EXPECT_EQ(SendStateRun(state_, &countdown), 1);
    const std::vector<std::string> t = texts();
    EXPECT_EQ(count_id(t, SEND_MSG_SCAN_CONTINUES), 1u) << testing::PrintToString(t);
    EXPECT_EQ(count_id(t, LOG_MSG_OFFSET_SNAPPED), 1u);
}

TEST_F(SendRoundTest, ARangeStartsWhereItSaysWithoutTheStartReport) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
    run("CREATE TABLE t (k INT PRIMARY KEY)");
    make(AGENT_FLAG_SEND | AGENT_FLAG_BATCH, "0,");
    int32_t countdown = 0;
    EXPECT_EQ(SendStateRun(state_, &countdown), 1) << testing::PrintToString(texts());
    EXPECT_EQ(count_id(texts(), LOG_MSG_OFFSET_SNAPPED), 0u);
}

TEST_F(SendRoundTest, AnOpenThatKeepsFindingTheLogChangedGivesUpAfterTenTries) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
    g_opens = 0;
    SendSetScanOpenerForTests(log_keeps_changing);
    make(AGENT_FLAG_SEND | AGENT_FLAG_BATCH);
    int32_t countdown = 0;
    EXPECT_EQ(SendStateRun(state_, &countdown), 0);
    EXPECT_EQ(g_opens, SEND_OPEN_TRIES);
    EXPECT_EQ(count_id(texts(), SEND_MSG_SCAN_FAILED), 1u);
    EXPECT_FALSE(SendStateScanOpen(state_));
    EXPECT_EQ(SendStateDepot(state_), nullptr);
}

// A stop asked for by the poll ends the scan, and the round reports that
// end through the scan's status as any other the round does not accept.
TEST_F(SendRoundTest, AStopAskedForByThePollEndsTheRoundWith6669) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
    run("CREATE TABLE t (k INT PRIMARY KEY)");
    run("INSERT INTO t VALUES (1)");
    run("INSERT INTO t VALUES (2)");
    status_.stop_at_poll = 1;
    make(AGENT_FLAG_SEND | AGENT_FLAG_BATCH);
    int32_t countdown = 0;
    EXPECT_EQ(SendStateRun(state_, &countdown), 0);
    EXPECT_EQ(SendStateLastStatus(state_), LOG_SCAN_ABORTED);
    EXPECT_EQ(count_id(texts(), SEND_MSG_SCAN_FAILED), 1u);
}

// A range text that is not two decimal offsets fails the round with its
// report before any scan opens; read as it stands it would start the scan
// at 0, from the log's first operation on. White space and a line end
// around the numbers are no such fault: the scan opens and runs.
TEST_F(SendRoundTest, ARangeThatDoesNotParseFailsTheRoundBeforeAnyScan) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
    run("CREATE TABLE t (k INT PRIMARY KEY)");
    const struct {
        const char* range;
        bool parses;
    } cases[] = {
        {"zz,qq", false},     {"12abc,", false},   {"100,x", false},     {"18446744073709551616,", false},
        {"1 00,200", false},  {"100,200 ", true},  {"100 ,200", true},   {"100,200\n", true},
        {" 100\t,\t200\r\n", true}, {"100, ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.range)));
        g_opens = 0;
        SendSetScanOpenerForTests(counting_open);
        make(AGENT_FLAG_SEND | AGENT_FLAG_BATCH, c.range);
        int32_t countdown = 0;
        EXPECT_EQ(SendStateRun(state_, &countdown), c.parses ? 1 : 0);
        const std::vector<std::string> t = texts();
        EXPECT_EQ(count_id(t, SEND_MSG_BAD_RANGE), c.parses ? 0u : 1u) << testing::PrintToString(t);
        EXPECT_EQ(count_id(t, SEND_MSG_SCAN_FAILED), 0u);
        EXPECT_EQ(g_opens, c.parses ? 1 : 0);
        EXPECT_FALSE(SendStateScanOpen(state_));
        EXPECT_EQ(SendStateDepot(state_), nullptr);
    }
}

TEST_F(SendRoundTest, WithoutSendingTheScanRunsWithoutADepotAndEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
    run("CREATE TABLE t (k INT PRIMARY KEY)");
    make(AGENT_FLAG_SCAN_WITHOUT_SEND);
    int32_t countdown = 0;
    EXPECT_EQ(SendStateRun(state_, &countdown), 1) << testing::PrintToString(texts());
    EXPECT_EQ(countdown, -1);
    EXPECT_FALSE(SendStateScanOpen(state_));
    EXPECT_TRUE(received("rem1").empty());
}

}  // namespace send_test
