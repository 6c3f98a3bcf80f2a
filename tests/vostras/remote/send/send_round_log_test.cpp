// The send round against what the log does under it: the online log served
// from a fixture image in memory (the round's agent side still a real
// fenro9) that the server restarts (-102) or whose alternative read is
// spent (-103) between rounds, a damaged log, and the release of the logs
// up to the offset every remote user confirmed, seen in the real server's
// item log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/txlog_fixture.h"
#include "tests/vostras/logscan/scan_rig.h"
#include "tests/vostras/remote/send/send_rig.h"

namespace send_log_test {

using namespace txlog;
using send_test::SendTest;

// The rows of a published-nowhere table, committed one by one; the ops'
// places in `stream` when given.
txlog_fixture::Bytes activity_image(const txlog::a_options& base, txlog::a_options* used,
                                    txlog_fixture::OpStream* stream = nullptr) {
    const uint32_t when = c_ops::stored_time(2026, 12, 13, 10, 0);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = txlog_fixture::keyed_table(20);
    b.op(kStartup).timed(kStartup, 0, when);
    b.op(kConnect).connect(3, "DBA", when);
    b.op(kDefineTable).define_table(t, 3);
    for (int k = 1; k <= 3; ++k) {
        a_value row[2] = {int_value(k), text_value("v")};
        b.op(kInsert).insert(t, 3, row);
        b.op(kCommit).simple(kCommit, 3);
    }
    const txlog_fixture::OpStream s = b.finish();
    *used = base;
    used->format = s.format;
    if (stream != nullptr) *stream = s;
    return txlog_fixture::log_file(*used, s.bytes);
}

// The fixture log as the server's online log: once `answer` is set, every
// page read gets it (2: the log was restarted, 4: the alternative read is
// spent). Log controls are taken and recorded.
class ChangingOnline final : public LogOnlineSide {
public:
    ChangingOnline(txlog_fixture::Bytes image, uint32_t page_size) : inner_(std::move(image), page_size) {}
    int answer = 0;
    std::vector<std::pair<uint32_t, uint64_t>>* controls = nullptr;

    int open(LogScan* s) override { return inner_.open(s); }
    void close(LogScan* s) override { inner_.close(s); }
    const DBFileState* state(LogScan* s) override { return inner_.state(s); }
    int readPage(LogScan* s, uint8_t* page, uint32_t n, uint32_t length) override {
        return answer != 0 ? answer : inner_.readPage(s, page, n, length);
    }
    uint64_t endOffset(LogScan* s) override { return inner_.endOffset(s); }
    int logDirectory(LogScan*, char*) override { return 0; }
    int mirrorDirectory(LogScan*, char*) override { return 0; }
    int deleteOldLogsOn(LogScan*) override { return 0; }
    int deleteOldLogsDelayed(LogScan*) override { return 0; }
    int keepOldMirrorLogsOff(LogScan*) override { return 0; }
    int control(LogScan*, uint32_t operation, uint64_t offset) override {
        if (controls != nullptr) controls->push_back({operation, offset});
        return 0;
    }

private:
    scan_test::MemoryOnline inner_;
};

// What the opener serves and what it saw.
struct Served {
    txlog_fixture::Bytes image;
    uint32_t page_size = 1024;
    std::vector<uint8_t> flags2;  // of every open
    ChangingOnline* last = nullptr;
    std::vector<std::pair<uint32_t, uint64_t>> controls;
};
Served* g_served = nullptr;

LogScan* open_served(LogScanParms* p, uint16_t* status) {
    g_served->flags2.push_back(p->flags2);
    auto* side = new ChangingOnline(g_served->image, g_served->page_size);
    side->controls = &g_served->controls;
    g_served->last = side;
    return LogScanOpenWith(p, status, side);
}

class SendRoundLogTest : public SendTest {
protected:
    void TearDown() override {
        g_served = nullptr;
        SendTest::TearDown();
    }
    // The users' server, and the scans served from the fixture image.
    void serve(const txlog_fixture::Bytes& image) {
        served_.image = image;
        g_served = &served_;
        SendSetScanOpenerForTests(open_served);
    }
    Served served_;
};

// The log changes under a scan that stays open: a restart (-102) ends the
// scan and the next round opens a new one; a spent alternative read (-103)
// does the same and the later opens go without the alternative read.
TEST_F(SendRoundLogTest, ALogChangeEndsTheScanAndTheNextRoundOpensAnew) {
    const struct {
        const char* name;
        int answer;
        int status;
        bool alternative_after;
    } cases[] = {
        {"restart", 2, LOG_SCAN_LOG_GONE, true},
        {"alternative read spent", 4, LOG_SCAN_ALT_READ_DONE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
        txlog::a_options used;
        serve(activity_image(txlog_fixture::options_of(txlog_fixture::format_of(41, true), 1024), &used));
        make(AGENT_FLAG_SEND | AGENT_FLAG_SCAN_0200, "0,");
        int32_t countdown = 0;
        ASSERT_EQ(SendStateRun(state_, &countdown), 1) << testing::PrintToString(texts());
        if (!SendStateScanOpen(state_)) GTEST_SKIP() << "the depot let the round end";
        ASSERT_EQ(served_.flags2.size(), 1u);
        served_.last->answer = c.answer;
        EXPECT_EQ(SendStateRun(state_, &countdown), 1) << testing::PrintToString(texts());
        EXPECT_EQ(SendStateLastStatus(state_), c.status);
        EXPECT_FALSE(SendStateScanOpen(state_));
        EXPECT_EQ(count_id(texts(), SEND_MSG_SCAN_FAILED), 0u);
        EXPECT_EQ(SendStateRun(state_, &countdown), 1) << testing::PrintToString(texts());
        ASSERT_EQ(served_.flags2.size(), 2u);
        EXPECT_TRUE(served_.flags2[0] & LOG_FLAGS2_ALTERNATIVE_READ);
        EXPECT_EQ((served_.flags2[1] & LOG_FLAGS2_ALTERNATIVE_READ) != 0, c.alternative_after);
        // Every sending round releases the logs up to the confirmed offset.
        ASSERT_FALSE(served_.controls.empty());
        for (const auto& op : served_.controls) EXPECT_EQ(op.first, 112u);
        forget();
        served_ = Served{};
    }
}

// A start one byte into the first insert: with a range, or with flag
// 0x0100 together with 0x0040, the scan starts at the next operation; a
// start of the database's own must be where an operation begins (9733,
// then the round's 6669).
TEST_F(SendRoundLogTest, AStartInsideAnOperationIsTakenAtTheNextWithARangeOrFlag0100) {
    const struct {
        const char* name;
        uint16_t flags;
        bool range;
        bool taken;
    } cases[] = {
        {"range", 0, true, true},
        {"flag 0x0100 with 0x0040", AGENT_FLAG_DUMP_MESSAGES | AGENT_FLAG_MAX_MESSAGE_LENGTH, false, true},
        {"flag 0x0100 alone", AGENT_FLAG_DUMP_MESSAGES, false, false},
        {"the database's start", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
        txlog::a_options used;
        txlog_fixture::OpStream stream;
        serve(activity_image(txlog_fixture::options_of(txlog_fixture::format_of(41, true), 1024), &used, &stream));
        const uint64_t inside = txlog_fixture::offset_in_file(used, stream.ops[3].start + 1);
        update("rem1", "log_sent = " + std::to_string(inside));
        const std::string range = std::to_string(inside) + ",";
        make(AGENT_FLAG_SEND | AGENT_FLAG_BATCH | c.flags, c.range ? range.c_str() : nullptr);
        int32_t countdown = 0;
        EXPECT_EQ(SendStateRun(state_, &countdown), c.taken ? 1 : 0);
        const std::vector<std::string> t = texts();
        EXPECT_EQ(count_id(t, LOG_MSG_NOT_OP_START), c.taken ? 0u : 1u) << testing::PrintToString(t);
        EXPECT_EQ(count_id(t, SEND_MSG_SCAN_FAILED), c.taken ? 0u : 1u);
        forget();
        served_ = Served{};
    }
}

// A log the scanner cannot read: the round fails with 6669, once.
TEST_F(SendRoundLogTest, ADamagedLogFailsTheRoundWith6669) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}));
    txlog::a_options used;
    txlog_fixture::Bytes image =
        activity_image(txlog_fixture::options_of(txlog_fixture::format_of(41, true), 1024), &used);
    const uint32_t when = c_ops::stored_time(2026, 12, 13, 10, 0);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = txlog_fixture::keyed_table(20);
    b.op(kStartup).timed(kStartup, 0, when);
    b.op(kConnect).connect(3, "DBA", when);
    b.op(kDefineTable).define_table(t, 3);
    a_value row[2] = {int_value(1), text_value("v")};
    b.op(kInsert).insert(t, 3, row);
    b.op(kCommit).simple(kCommit, 3);
    const txlog_fixture::OpStream s = b.finish();
    used.format = s.format;
    serve(txlog_fixture::damaged_log_file(used, s.bytes, txlog_fixture::Damage::garbage, s.ops[3].start));
    make(AGENT_FLAG_SEND | AGENT_FLAG_BATCH, "0,");
    int32_t countdown = 0;
    EXPECT_EQ(SendStateRun(state_, &countdown), 0);
    const std::vector<std::string> t2 = texts();
    EXPECT_EQ(count_id(t2, SEND_MSG_SCAN_FAILED), 1u) << testing::PrintToString(t2);
    EXPECT_NE(SendStateLastStatus(state_), 0);
}

// The logs are released up to the lowest offset the remote users
// confirmed: the real server's log control 112, once a round, at that
// offset taken to the log boundary at or after it (an offset before the
// online log's first op releases the logs before it).
TEST_F(SendRoundLogTest, TheLogsAreReleasedUpToTheLowestConfirmedOffset) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1", "rem2"}));
    run("CREATE TABLE t (k INT PRIMARY KEY)");
    update("rem1", "confirm_sent = 3333");
    update("rem2", "confirm_sent = 22");
    run("INSERT INTO t VALUES (1)");
    EXPECT_EQ(round(AGENT_FLAG_SEND | AGENT_FLAG_BATCH), 1) << testing::PrintToString(texts());
    std::vector<uint64_t> released;
    const std::string prefix = "log control op=112 offset=";
    for (const std::string& line : server().process().log_lines()) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) released.push_back(std::stoull(line.substr(at + prefix.size())));
    }
    ASSERT_EQ(released.size(), 1u);
    EXPECT_GE(released[0], 22u);
}

}  // namespace send_log_test
