// The status dispatcher: the progress bar at its limits, texts and status
// lines, and the cancel check that silences everything after it.
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/vostras/sync_entry/sync_rig.h"

namespace sync_test {
namespace {

using Progress = std::vector<std::pair<int32_t, int32_t>>;

class SyncStatus : public ::testing::Test {
protected:
    void SetUp() override {
        calls() = Callbacks{};
        record_.cancel = &cancel_;
        record_.sleep_callback = on_sleep;
        record_.title = "title";
        record_.progress_message_callback = on_progress_text;
        record_.progress_callback = on_progress;
        record_.status_callback = on_status;
    }
    int report(int kind, uint64_t value = 0, uint64_t limit = 0, const char* text = nullptr) {
        return SyncReportStatus(&record_, kind, value, limit, text);
    }

    int32_t cancel_ = 0;
    SyncStatusRecord record_{};
};

TEST_F(SyncStatus, ProgressAtItsLimits) {
    struct Case {
        uint64_t start, end;
        std::vector<uint64_t> positions;
        Progress calls;
    };
    const Case cases[] = {
        // Only a rise past the last percentage calls back; truncated.
        {1000, 1200, {1000, 1001, 1003, 1003, 1002, 1100, 1200}, {{0, 100}, {1, 0}, {50, 0}, {100, 0}}},
        // A position below the start never calls back.
        {1000, 1200, {999, 0, 500}, {{0, 100}}},
        // End not above start: the scale is 100 per position.
        {50, 50, {50, 51, 52}, {{0, 100}, {100, 0}, {200, 0}}},
        {50, 10, {51}, {{0, 100}, {100, 0}}},
        // Far past the end: as much as an int holds.
        {0, 0, {UINT64_MAX}, {{0, 100}, {INT32_MAX, 0}}},
        {0, UINT64_MAX, {UINT64_MAX / 2}, {{0, 100}, {50, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        calls().progress.clear();
        EXPECT_EQ(report(SYNC_STATUS_PROGRESS_START, c.start, c.end), 1);
        for (uint64_t p : c.positions) EXPECT_EQ(report(SYNC_STATUS_PROGRESS, p), 1);
        EXPECT_EQ(calls().progress, c.calls);
    }
    // A new start clears the last percentage.
    calls().progress.clear();
    report(SYNC_STATUS_PROGRESS_START, 0, 10);
    report(SYNC_STATUS_PROGRESS, 5);
    report(SYNC_STATUS_PROGRESS_START, 0, 10);
    report(SYNC_STATUS_PROGRESS, 5);
    EXPECT_EQ(calls().progress, (Progress{{0, 100}, {50, 0}, {0, 100}, {50, 0}}));
}

TEST_F(SyncStatus, TextsAndStatusLines) {
    EXPECT_EQ(report(SYNC_STATUS_TEXT, 0, 0, "scanning"), 1);
    EXPECT_EQ(calls().progress_texts, std::vector<std::string>{"scanning"});

    calls().status_answer = 7;
    EXPECT_EQ(report(SYNC_STATUS_LINE, 0, 0, "Uploading "), 7);
    record_.prefix = "site1";
    EXPECT_EQ(report(SYNC_STATUS_LINE, 0, 0, "Uploading "), 7);
    EXPECT_EQ(report(SYNC_STATUS_LINE, 0, 0, ""), 7);
    EXPECT_EQ(calls().statuses, (std::vector<std::string>{"Uploading - title - 9.0.2.3648",
                                                          "site1 Uploading - title - 9.0.2.3648",
                                                          "site1 - title - 9.0.2.3648"}));
    // Without a title or a callback there is no line.
    record_.title = nullptr;
    EXPECT_EQ(report(SYNC_STATUS_LINE, 0, 0, "x"), 1);
    EXPECT_EQ(calls().statuses.size(), 3u);
    // Kinds outside 0 to 4 do nothing.
    EXPECT_EQ(report(5), 1);
    EXPECT_EQ(report(-1), 1);
    // Callbacks that are not set are not called.
    record_ = SyncStatusRecord{};
    record_.cancel = &cancel_;
    for (int kind = 0; kind <= 4; ++kind) EXPECT_EQ(report(kind, 0, 10, "x"), 1);
    EXPECT_TRUE(calls().progress.empty());
}

TEST_F(SyncStatus, AStopAnswerSilencesEverythingButTheCancelCheck) {
    calls().sleep_answers = {1, 0};
    EXPECT_EQ(report(SYNC_STATUS_CANCEL_CHECK), 1);
    EXPECT_EQ(cancel_, 0);
    EXPECT_EQ(report(SYNC_STATUS_CANCEL_CHECK), 0);
    EXPECT_EQ(cancel_, 1);
    EXPECT_EQ(calls().sleeps, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(report(SYNC_STATUS_PROGRESS_START, 0, 10), 1);
    EXPECT_EQ(report(SYNC_STATUS_PROGRESS, 5), 1);
    EXPECT_EQ(report(SYNC_STATUS_TEXT, 0, 0, "t"), 1);
    EXPECT_EQ(report(SYNC_STATUS_LINE, 0, 0, "t"), 1);
    EXPECT_TRUE(calls().progress.empty());
    EXPECT_TRUE(calls().progress_texts.empty());
    EXPECT_TRUE(calls().statuses.empty());
    // The check still asks, and stays stopped whatever the answer.
    EXPECT_EQ(report(SYNC_STATUS_CANCEL_CHECK), 0);
    EXPECT_EQ(calls().sleeps.size(), 3u);
}

}  // namespace
}  // namespace sync_test
