// The agent's status callback over its record: progress kept within 0 to
// 100 whatever the offsets, titles built within the record's buffer, the
// poll turning the wait callback's 0 into the stop flag, and nothing shown
// once a stop was asked for.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "vostras/remote/agent_main.h"

namespace agent_status_test {
namespace {

struct Seen {
    std::vector<std::pair<int, int>> progress;
    std::vector<std::string> titles;
    std::vector<std::string> texts;
    std::vector<uint32_t> waits;
    uint16_t wait_answer = 1;
};
Seen& seen() {
    static Seen s;
    return s;
}
int progress_cb(int position, int maximum) {
    seen().progress.emplace_back(position, maximum);
    return 0;
}
uint16_t title_cb(const char* text) {
    seen().titles.emplace_back(text);
    return 7;
}
int text_cb(const char* text) {
    seen().texts.emplace_back(text != nullptr ? text : "(null)");
    return 0;
}
uint16_t wait_cb(uint32_t ms) {
    seen().waits.push_back(ms);
    return seen().wait_answer;
}

class Status : public ::testing::Test {
protected:
    void SetUp() override {
        seen() = Seen{};
        r_.stop_flag = &stop_;
        r_.wait_callback = wait_cb;
        r_.title = "agent";
        r_.title_callback = title_cb;
        r_.status_text_callback = text_cb;
        r_.progress_callback = progress_cb;
    }
    int32_t stop_ = 0;
    AgentStatusRecord r_{};
};

TEST_F(Status, ProgressStaysWithin0To100) {
    struct Case {
        int64_t start, end, at;
        int expected;  // -1: no call
    };
    const Case cases[] = {
        {100, 200, 150, 50},
        {100, 200, 100, -1},               // 0 is no step up
        {100, 200, 50, -1},                // before the start
        {100, 200, 250, 100},              // past the end
        {7, 7, 8, 100},                    // end equal to start: 100 per unit
        {7, 7, 7, -1},
        {0, 3, 1, 33},                     // truncated
        {INT64_MIN, INT64_MAX, 0, 50},     // a range wider than 64 bits
        {INT64_MAX - 1, INT64_MAX, INT64_MIN, -1},
        {INT64_MIN, INT64_MIN + 1, INT64_MAX, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " at " << c.at);
        seen().progress.clear();
        EXPECT_EQ(AgentStatus(&r_, AGENT_STATUS_START, c.start, c.end, nullptr), 1);
        EXPECT_EQ(AgentStatus(&r_, AGENT_STATUS_PROGRESS, c.at, 0, nullptr), 1);
        std::vector<std::pair<int, int>> expected = {{0, 100}};
        if (c.expected >= 0) expected.emplace_back(c.expected, 0);
        EXPECT_EQ(seen().progress, expected);
    }
}

TEST_F(Status, ProgressOnlyMovesForward) {
    AgentStatus(&r_, AGENT_STATUS_START, 0, 10, nullptr);
    for (int64_t at : {5, 3, 5, 6, 10, 11}) AgentStatus(&r_, AGENT_STATUS_PROGRESS, at, 0, nullptr);
    const std::vector<std::pair<int, int>> expected = {{0, 100}, {50, 0}, {60, 0}, {100, 0}};
    EXPECT_EQ(seen().progress, expected);
}

TEST_F(Status, Titles) {
    struct Case {
        const char* database;
        const char* text;
        std::string expected;
    };
    const std::string long_name(300, 'd');
    const Case cases[] = {
        {nullptr, "X", " X- agent"},
        {"db", "X", "db X- agent"},
        {"db", "", "db - agent"},
        {"db", nullptr, "db - agent"},
        {long_name.c_str(), "X", std::string(255, 'd')},
    };
    for (const Case& c : cases) {
        seen().titles.clear();
        r_.database_name = c.database;
        EXPECT_EQ(AgentStatus(&r_, AGENT_STATUS_TITLE, 0, 0, c.text), 7);
        ASSERT_EQ(seen().titles.size(), 1u);
        EXPECT_EQ(seen().titles[0], c.expected);
    }
    r_.title = nullptr;  // no program title: no title line
    EXPECT_EQ(AgentStatus(&r_, AGENT_STATUS_TITLE, 0, 0, "X"), 1);
    EXPECT_EQ(seen().titles.size(), 1u);
}

TEST_F(Status, PollAndStop) {
    EXPECT_EQ(AgentStatus(&r_, AGENT_STATUS_POLL, 0, 0, nullptr), 1);
    EXPECT_EQ(stop_, 0);
    seen().wait_answer = 0;
    EXPECT_EQ(AgentStatus(&r_, AGENT_STATUS_POLL, 0, 0, nullptr), 0);
    EXPECT_EQ(stop_, 1);
    EXPECT_EQ(seen().waits, (std::vector<uint32_t>{0, 0}));
    // Stopped: no callback any more; the poll keeps answering 0 unasked.
    EXPECT_EQ(AgentStatus(&r_, AGENT_STATUS_POLL, 0, 0, nullptr), 0);
    EXPECT_EQ(seen().waits.size(), 2u);
    AgentStatus(&r_, AGENT_STATUS_START, 0, 10, nullptr);
    AgentStatus(&r_, AGENT_STATUS_PROGRESS, 5, 0, nullptr);
    AgentStatus(&r_, AGENT_STATUS_TEXT, 0, 0, "text");
    AgentStatus(&r_, AGENT_STATUS_TITLE, 0, 0, "title");
    EXPECT_TRUE(seen().progress.empty());
    EXPECT_TRUE(seen().texts.empty());
    EXPECT_TRUE(seen().titles.empty());
    for (int code : {5, 99, -1}) EXPECT_EQ(AgentStatus(&r_, code, 0, 0, nullptr), 1);
}

TEST_F(Status, MissingCallbacksAreSkipped) {
    AgentStatusRecord bare{};
    for (int code = 0; code <= 5; ++code) EXPECT_EQ(AgentStatus(&bare, code, 1, 2, "x"), 1) << code;
    EXPECT_EQ(AgentStatus(nullptr, AGENT_STATUS_POLL, 0, 0, nullptr), 1);
}

TEST_F(Status, TextGoesAsItIs) {
    AgentStatus(&r_, AGENT_STATUS_TEXT, 0, 0, "100% %1 done");
    ASSERT_EQ(seen().texts.size(), 1u);
    EXPECT_EQ(seen().texts[0], "100% %1 done");
}

}  // namespace
}  // namespace agent_status_test
