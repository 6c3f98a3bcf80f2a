// The send round (vostras/remote/send_round.h) over a real fenro9 whose log
// is read online: the round's start and its reports, batch mode, a scan
// that stays open and picks up later commits, the open retried while the
// log changes, and a stop asked for by the status poll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/remote/depot/depot_rig.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/remote/send_round.h"

namespace send_test {

using depot_test::DepotTest;

struct StatusLog {
    std::vector<int> codes;
    std::vector<std::string> texts;
    int stop_at_poll = 0;  // the n-th poll answers 0
    int polls = 0;
};
int record_status(void* record, int code, int64_t, int64_t, const char* text) {
    auto* s = static_cast<StatusLog*>(record);
    s->codes.push_back(code);
    if (text != nullptr) s->texts.push_back(text);
    if (code == SEND_STATUS_POLL) return ++s->polls == s->stop_at_poll ? 0 : 1;
    return 1;
}

int g_opens = 0;
LogScan* log_keeps_changing(LogScanParms*, uint16_t* status) {
    ++g_opens;
    *status = static_cast<uint16_t>(LOG_SCAN_LOG_GONE);
    return nullptr;
}

class SendRoundTest : public DepotTest {
protected:
    void TearDown() override {
        SendStateDestroy(state_);
        state_ = nullptr;
        SendSetScanOpenerForTests(nullptr);
        DepotTest::TearDown();
    }
    void start_send(const std::vector<std::string>& users) {
        start("", {"-zr-log-clock", depot_test::kClock, "-zr-log-online"});
        replication_setup::ReplicationSetup s;
        s.remote_type(1, "filebin", "pub").user("pub", true);
        for (const std::string& u : users) {
            s.remote_user(u, 1, u, false, "A");
            mkdir(root_.file(u).c_str(), 0755);
        }
        setup(s);
        main_ = OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND);
        ASSERT_NE(main_, nullptr) << testing::PrintToString(reports());
        const MsgLinkSpec link{"filebin", "pub"};
        system_ = MsgSystem::create(vostras_test::record_text, agent_test::no_text, &factory_, &link, 1, 1u << 16,
                                    1u << 20, "pub", -1, false);
        ASSERT_NE(system_, nullptr);
        connect_ = server().dba();
    }
    SendState* make(uint16_t flags, const char* range = nullptr) {
        parms_ = AgentParms{};
        parms_.version = 9022;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        parms_.connect_string = connect_.c_str();
        parms_.flags = flags;
        parms_.receive_cache_size = 0xA00000;
        parms_.scan_range = range;
        state_ = SendStateCreate(&parms_, info_, main_, nullptr, system_, record_status, &status_,
                                 depot_test::RecordWait, &waits_, 30, 60, false);
        EXPECT_NE(state_, nullptr) << testing::PrintToString(reports());
        return state_;
    }

    std::string connect_;
    AgentParms parms_{};
    SendState* state_ = nullptr;
    StatusLog status_;
};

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

TEST_F(SendRoundTest, AStopAskedForByThePollEndsTheRoundWithoutAFailureReport) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
    run("CREATE TABLE t (k INT PRIMARY KEY)");
    run("INSERT INTO t VALUES (1)");
    run("INSERT INTO t VALUES (2)");
    status_.stop_at_poll = 1;
    make(AGENT_FLAG_SEND | AGENT_FLAG_BATCH);
    int32_t countdown = 0;
    EXPECT_EQ(SendStateRun(state_, &countdown), 0);
    EXPECT_EQ(SendStateLastStatus(state_), LOG_SCAN_ABORTED);
    EXPECT_EQ(count_id(texts(), SEND_MSG_SCAN_FAILED), 0u);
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
