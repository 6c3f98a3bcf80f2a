// The statement routing (vostras/remote/statement_routing.h) fed statement
// records as the log-to-SQL translation hands them over, with a depot over
// in-memory users and link and subscriptions in a table: who receives what,
// the subscription tracking along the log, the record marks, the stops, and
// every allocation failing in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_depot.h"
#include "tests/vostras/remote/sets/failing_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/remote/statement_routing.h"
#include "vostras/temp_store.h"
#include "vostras/tool_output.h"

namespace routing_test {

using memory_depot::Op;
using memory_depot::subscription;
using memory_depot::tables;
using memory_depot::user_row;

// The value of records that name no publication or user, such as commits and subscription actions.
// On a LOG_SQL_PASSTHROUGH record it ends the pass-through that is running.
constexpr uint32_t kNone = UINT32_MAX;

// Counts the error messages of both the rig and the routing, since make hands count_error to each.
// SetUp clears it, and a test that loops and checks it has to clear it again on each pass.
int g_errors = 0;
int count_error(const char*) {
    ++g_errors;
    return 0;
}

// One statement record; offsets 0 are "unknown".
struct Rec {
    // The tests fill these fields by position, so their order must stay: in {kind, 1, "", 100, 2,
    // 0, true} the row is at offset 100, came from user 2 on connection 0 and opens a transaction.
    uint8_t kind;
    uint32_t value = 0;
    std::string text;
    uint64_t offset = 0;
    // The remote user the change came from; -1 stands for a change that came from none.
    int32_t user = -1;
    uint16_t connection = 0;
    bool new_tx = false;
    bool suppressed = false;
    bool continued = false;
    // Passed on as the record's continuation mark: this piece goes on with the text of the piece
    // before it, while continued says that another one follows.
    bool keep = false;
};

struct Options {
    bool bouncing_deletes = false;
    bool bouncing_updates = false;
    bool forward_replicated = false;
    bool receives = true;
};

class RoutingTest : public testing::Test {
protected:
    void SetUp() override {
        tables() = memory_depot::Tables{};
        g_errors = 0;
    }
    // The tables are shared by all tests of the program, so they are emptied on both sides of a
    // test.
    void TearDown() override { tables() = memory_depot::Tables{}; }

    // Users 1..n, then the rig and the routing state over it.
    void make(uint32_t users, const Options& o = {}) {
        // The users are appended, so a test that calls make more than once empties tables() before
        // each call; otherwise user 1 would be listed twice.
        for (uint32_t u = 1; u <= users; ++u) tables().users.push_back(user_row(u));
        rig_ = std::make_unique<memory_depot::Rig>(count_error);
        ASSERT_TRUE(rig_->ok());
        state_ = RoutingState{};
        state_.depot = rig_->depot();
        state_.catalogue = &memory_depot::detail::kRouting;
        state_.error_callback = count_error;
        state_.bouncing_deletes = o.bouncing_deletes;
        state_.bouncing_updates = o.bouncing_updates;
        state_.forward_replicated = o.forward_replicated;
        state_.receives = o.receives;
        // No 16-bit connection number equals -1, so no connection is the pass-through one at the
        // start. Most records here carry connection 0, which a zero would match.
        state_.pass_connection = -1;
    }
    // Each record in turn: the callback's answers.
    std::vector<int> feed(const std::vector<Rec>& records) {
        std::vector<int> answers;
        for (const Rec& r : records) {
            // The record only borrows the text of its Rec, which outlives the callback.
            TempRecordInfo info{};
            info.data = reinterpret_cast<const uint8_t*>(r.text.data());
            info.length = static_cast<uint32_t>(r.text.size());
            // The 64-bit log offset travels in two halves, the low 32 bits first: 700 becomes 700
            // and 0.
            info.first_value = static_cast<uint32_t>(r.offset);
            info.second_value = static_cast<uint32_t>(r.offset >> 32);
            info.short_value = r.connection;
            info.owner_id = r.user;
            info.type = r.kind;
            info.value = r.value;
            info.continued = r.continued;
            info.continuation = r.keep;
            info.suppressed = r.suppressed;
            info.new_transaction = r.new_tx;
            // An answer is the number of bytes taken, or -1 for a stop. The loop goes on after a
            // -1, so there is one answer for each record and a test can index the answers by the
            // record's place.
            answers.push_back(RoutingStatementCallback(&state_, nullptr, &info));
            last_output_ = info.output;
        }
        return answers;
    }
    // What each of users 1..n received after the rest was sent.
    std::vector<std::vector<Op>> received(uint32_t users) {
        rig_->finish();
        // One entry more than there are users, so that an entry's index is the user's number;
        // entry 0 stays empty.
        std::vector<std::vector<Op>> all(users + 1);
        for (uint32_t u = 1; u <= users; ++u) EXPECT_TRUE(rig_->received(u, &all[u]));
        return all;
    }
    void done() {
        // The state points at the rig's depot, so it is reset while the rig still stands.
        RoutingReset(&state_);
        rig_.reset();
    }

    std::unique_ptr<memory_depot::Rig> rig_;
    RoutingState state_{};
    uint32_t last_output_ = 0;
};

std::vector<Op> S(std::initializer_list<const char*> bodies) {
    std::vector<Op> out;
    for (const char* b : bodies) out.push_back({'S', b});
    return out;
}

// An insert of a published row in one transaction: its subscribe-by
// record, the statement, the row's end, the commit.
std::vector<Rec> insert_tx(uint32_t publication, const std::string& value, const std::string& text, uint64_t offset,
                           int32_t user = -1, uint8_t by_kind = LOG_SQL_SUBSCRIBE_BY) {
    // Tests rely on these places: the statement is record 1 and the commit record 3. Only the
    // first record opens the transaction.
    return {{by_kind, publication, value, offset, user, 0, true},
            {LOG_SQL_ROW, 0, text, offset, user},
            {LOG_SQL_ROW_END, 0, "", offset, user},
            {LOG_SQL_COMMIT, kNone, "COMMIT WORK", offset, user}};
}

TEST_F(RoutingTest, RowsReachTheSubscribersOfTheirValuesAndNotTheirOriginator) {
    struct Case {
        const char* name;
        std::vector<AgentSubscription> subs;
        std::string value;
        int32_t user;
        std::vector<uint32_t> receivers;
    };
    // The value of a row may have several parts. With "east,west", user 1 (east) and user 2 (west)
    // each match one part, user 3 subscribes without a value and gets every row of the
    // publication, and user 4 (north) matches nothing. Matching ignores case, so "EAST" finds
    // "East".
    const std::vector<Case> cases = {
        {"originator left out", {subscription(1, 1), subscription(1, 2)}, "", 1, {2}},
        {"no originator", {subscription(1, 1), subscription(1, 2)}, "", -1, {1, 2}},
        {"either part and the whole publication",
         {subscription(1, 1, "east"), subscription(1, 2, "west"), subscription(1, 3), subscription(1, 4, "north")},
         "east,west",
         -1,
         {1, 2, 3}},
        {"values fold", {subscription(1, 1, "East"), subscription(1, 2, "west")}, "EAST", -1, {1}},
        {"another publication", {subscription(2, 1), subscription(2, 2)}, "", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tables() = memory_depot::Tables{};
        tables().subscriptions = c.subs;
        make(4);
        for (int a : feed(insert_tx(1, c.value, "INSERT INTO main.t VALUES (1)", 100, c.user))) EXPECT_GE(a, 0);
        const auto got = received(4);
        for (uint32_t u = 1; u <= 4; ++u) {
            const bool wanted = std::find(c.receivers.begin(), c.receivers.end(), u) != c.receivers.end();
            // The whole list is compared, so a statement delivered twice or to a user outside the
            // receivers fails too.
            EXPECT_EQ(got[u], wanted ? S({"INSERT INTO main.t VALUES (1)"}) : std::vector<Op>{}) << "user " << u;
        }
        done();
    }
}

TEST_F(RoutingTest, AnUpdateMovingARowDeletesItAtTheOldValueAndInsertsItAtTheNew) {
    // The row goes from east to west. User 1 is only among the old subscribers and gets the
    // DELETE, user 2 only among the new ones and gets the INSERT. User 3 subscribes without a
    // value, is in both sets, and so gets the plain UPDATE.
    tables().subscriptions = {subscription(1, 1, "east"), subscription(1, 2, "west"), subscription(1, 3)};
    make(3);
    const std::vector<Rec> tx = {{LOG_SQL_NEW_SUBSCRIBE_BY, 1, "west", 100, -1, 0, true},
                                 {LOG_SQL_OLD_SUBSCRIBE_BY, 1, "east", 100},
                                 {LOG_SQL_NEW_SUBSCRIBERS, 0, "INSERT INTO main.t VALUES (1,'west')", 100},
                                 {LOG_SQL_OLD_SUBSCRIBERS, 0, "DELETE FROM main.t WHERE k=1", 100},
                                 {LOG_SQL_BEFORE_UPDATE, 0, "", 100},
                                 {LOG_SQL_ROW, 0, "UPDATE main.t SET v='west' WHERE k=1", 100},
                                 {LOG_SQL_ROW_END, 0, "", 100},
                                 {LOG_SQL_COMMIT, kNone, "COMMIT WORK", 100}};
    for (int a : feed(tx)) EXPECT_GE(a, 0);
    const auto got = received(3);
    EXPECT_EQ(got[1], S({"DELETE FROM main.t WHERE k=1"}));
    EXPECT_EQ(got[2], S({"INSERT INTO main.t VALUES (1,'west')"}));
    EXPECT_EQ(got[3], S({"UPDATE main.t SET v='west' WHERE k=1"}));
    done();
}

TEST_F(RoutingTest, ASubscriptionCreatedAfterTheScanPositionReceivesOnlyOnceTheScanPassedIt) {
    // The last two arguments are log positions. Those of users 1 and 3 lie after the insert at 100
    // and before the event at 700, so these users get only the insert at 800. User 2, with zeros,
    // is in from the start and gets both.
    tables().subscriptions = {subscription(1, 1, "", 500, 600), subscription(1, 2, "", 0, 0),
                              subscription(1, 3, "", 0, 650)};
    make(3);
    std::vector<Rec> records = insert_tx(1, "", "INSERT 1", 100);
    // START SUBSCRIPTION's event at 700 carries the tracking there.
    records.push_back({LOG_SQL_SUBSCRIPTION_ACTION, kNone, "", 700, -1, 0, true});
    records.push_back({LOG_SQL_DISTRIBUTE, kNone, "", 700});
    records.push_back({LOG_SQL_COMMIT, kNone, "COMMIT WORK", 700});
    for (const Rec& r : insert_tx(1, "", "INSERT 2", 800)) records.push_back(r);
    for (int a : feed(records)) EXPECT_GE(a, 0);
    const auto got = received(3);
    EXPECT_EQ(got[1], S({"INSERT 2"}));
    EXPECT_EQ(got[2], S({"INSERT 1", "INSERT 2"}));
    EXPECT_EQ(got[3], S({"INSERT 2"}));
    done();
}

TEST_F(RoutingTest, TheMagicEntryStandsForTheRemoteUserTheRowCameFrom) {
    for (bool by_remote : {true, false}) {
        SCOPED_TRACE(by_remote);
        tables() = memory_depot::Tables{};
        tables().subscribe_by_remote = by_remote;
        // The rows below have an empty value, which matches neither x nor y. With the flag on, the
        // value stands for the remote user of the record, 2, so user 2 is found although its
        // subscription is for y; with it off nobody is.
        tables().subscriptions = {subscription(1, 1, "x"), subscription(1, 2, "y")};
        make(2);
        // A subscription op's DELETE goes to Stmt as the lookup left it.
        for (int a : feed({{LOG_SQL_SUBSCRIBE_BY, 1, "", 100, 2, 0, true},
                           {LOG_SQL_SUBSCRIPTION_DELETE, kNone, "DELETE FROM main.t", 100, 2},
                           {LOG_SQL_ROW_END, 0, "", 100, 2},
                           {LOG_SQL_COMMIT, kNone, "COMMIT WORK", 100, 2}}))
            EXPECT_GE(a, 0);
        const auto got = received(2);
        EXPECT_EQ(got[1], std::vector<Op>{});
        EXPECT_EQ(got[2], by_remote ? S({"DELETE FROM main.t"}) : std::vector<Op>{});
        done();
    }
}

TEST_F(RoutingTest, BouncingDeletesAndUpdatesFollowTheirOptions) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        tables() = memory_depot::Tables{};
        tables().subscriptions = {subscription(1, 1, "east"), subscription(1, 2, "west")};
        Options o;
        // Both options change together, but their effects show apart: user 1's DELETE depends on
        // the one for deletes, and user 2's UPDATE on the one for updates.
        o.bouncing_deletes = o.bouncing_updates = on;
        make(2, o);
        // User 1 inserts a row of user 2's value: it gets it deleted back.
        std::vector<Rec> records = {{LOG_SQL_SUBSCRIBE_BY, 1, "west", 100, 1, 0, true},
                                    {LOG_SQL_ROW, 0, "INSERT west", 100, 1},
                                    {LOG_SQL_ROW_END, 0, "", 100, 1},
                                    {LOG_SQL_FILTERED_DELETE, 1, "DELETE west", 100, 1},
                                    {LOG_SQL_COMMIT, kNone, "COMMIT WORK", 100, 1},
                                    // User 2 updates its own row: bounced back to it.
                                    {LOG_SQL_SUBSCRIBE_BY, 1, "west", 200, 2, 0, true},
                                    {LOG_SQL_BEFORE_UPDATE, 0, "", 200, 2},
                                    {LOG_SQL_ROW, 0, "UPDATE west", 200, 2},
                                    {LOG_SQL_ROW_END, 0, "", 200, 2},
                                    {LOG_SQL_COMMIT, kNone, "COMMIT WORK", 200, 2}};
        for (int a : feed(records)) EXPECT_GE(a, 0);
        const auto got = received(2);
        EXPECT_EQ(got[1], on ? S({"DELETE west"}) : std::vector<Op>{});
        // User 2 gets the INSERT either way, as an ordinary subscriber of west. The UPDATE is its
        // own change, which comes back to it only when updates bounce.
        EXPECT_EQ(got[2], on ? S({"INSERT west", "UPDATE west"}) : S({"INSERT west"}));
        done();
    }
}

TEST_F(RoutingTest, ATriggersChangeIsSentOnlyWhenReplicatedStatementsAreForwarded) {
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        tables() = memory_depot::Tables{};
        tables().subscriptions = {subscription(1, 1)};
        Options o;
        o.forward_replicated = forward;
        make(1, o);
        std::vector<Rec> records = insert_tx(1, "", "INSERT by trigger", 100);
        // Record 1 is the row's statement; the suppressed mark is what tells the routing that a
        // trigger made the change.
        records[1].suppressed = true;
        for (int a : feed(records)) EXPECT_GE(a, 0);
        EXPECT_EQ(received(1)[1], forward ? S({"INSERT by trigger"}) : std::vector<Op>{});
        done();
    }
}

TEST_F(RoutingTest, PassthroughStatementsGoToTheirUsersOnTheirConnectionOnly) {
    // Publication 1 has user 2 as its only subscriber. The number 1 in the records below is thus
    // user 1 in a LOG_SQL_PASSTHROUGH record, but publication 1, and so user 2, in the two
    // pass-subscription records.
    tables().subscriptions = {subscription(1, 2)};
    make(3);
    const std::vector<Rec> records = {
        {LOG_SQL_PASSTHROUGH, 1, "", 100, -1, 5, true},
        {LOG_SQL_STATEMENT, 1, "create table a (x int)", 100, -1, 5},
        {LOG_SQL_STATEMENT, 1, "not passed through", 100, -1, 6},
        {LOG_SQL_CALL, 0, "CALL p()", 100, -1, 5},
        {LOG_SQL_STATEMENT, 1, "inside the call", 100, -1, 5},
        {LOG_SQL_CALL_END, 0, "", 100, -1, 5},
        {LOG_SQL_STATEMENT, 1, "after the call", 100, -1, 5},
        {LOG_SQL_DISCONNECT, 0, "", 100, -1, 5},
        {LOG_SQL_STATEMENT, 1, "after the end", 100, -1, 5},
        {LOG_SQL_PASS_SUBSCRIPTION, 1, "", 200, -1, 6},
        {LOG_SQL_STATEMENT, 1, "to the subscribers", 200, -1, 6},
        {LOG_SQL_PASSTHROUGH, kNone, "", 200, -1, 6},
        {LOG_SQL_STATEMENT, 1, "passthrough over", 200, -1, 6},
        {LOG_SQL_PASS_SUBSCRIPTION_NULL, 1, "", 300, -1, 7},
        {LOG_SQL_STATEMENT, 0, "value 0 is not passed", 300, -1, 7},
        {LOG_SQL_STATEMENT, 2, "null subscribers", 300, -1, 7},
        {LOG_SQL_COMMIT, kNone, "COMMIT WORK", 300, -1, 7},
    };
    // Records that go to nobody must be taken as well; a negative answer would end the scan.
    for (int a : feed(records)) EXPECT_GE(a, 0);
    const auto got = received(3);
    // The call is sent as one statement, and what runs inside it is held back until its end,
    // because the receiver's own call would run it again. The disconnect then ends the role of
    // connection 5.
    EXPECT_EQ(got[1], S({"create table a (x int)", "CALL p()", "after the call"}));
    // The first statement came through connection 6, until the record with kNone ended its role,
    // and the second through connection 7, where the statement with value 0 was held back.
    EXPECT_EQ(got[2], S({"to the subscribers", "null subscribers"}));
    EXPECT_EQ(got[3], std::vector<Op>{});
    done();
}

TEST_F(RoutingTest, ContinuedRecordsAreRoutedOnceWithTheWholeTextUnderTheLastKind) {
    tables().subscriptions = {subscription(1, 1)};
    make(1);
    std::vector<Rec> records = {{LOG_SQL_SUBSCRIBE_BY, 1, "", 100, -1, 0, true},
                                {LOG_SQL_STATEMENT, 0, "INSERT INTO t ", 100, -1, 0, false, false, true, false},
                                {LOG_SQL_STATEMENT, 0, "VALUES (1, '", 100, -1, 0, false, false, true, true},
                                {LOG_SQL_ROW, 0, "x')", 100, -1, 0, false, false, false, true},
                                {LOG_SQL_ROW_END, 0, "", 100},
                                {LOG_SQL_COMMIT, kNone, "COMMIT WORK", 100}};
    const std::vector<int> answers = feed(records);
    // Each piece answers its own length at once (14, 12 and 3 bytes), though nothing is routed
    // until the last one.
    EXPECT_EQ(answers, (std::vector<int>{0, 14, 12, 3, 0, 11}));
    // The first two pieces are of kind LOG_SQL_STATEMENT, which goes nowhere without a
    // pass-through connection. That the text arrives shows that the kind of the last piece,
    // LOG_SQL_ROW, decides.
    EXPECT_EQ(received(1)[1], S({"INSERT INTO t VALUES (1, 'x')"}));
    done();
}

TEST_F(RoutingTest, SuppressingAndNoTrackingMarksAndTheStops) {
    tables().subscriptions = {subscription(1, 1), subscription(1, 2)};
    make(2);
    // Within a resolve bracket the originator gets its row too.
    std::vector<Rec> records = {{LOG_SQL_RESOLVE_BEGIN, 0, "", 100, 1, 0, true}};
    for (const Rec& r : insert_tx(1, "", "INSERT resolved", 100, 1)) records.push_back(r);
    // The resolve record in front already opens the transaction, so the mark that insert_tx sets
    // on its first record is taken off.
    records[1].new_tx = false;
    records.push_back({LOG_SQL_RESOLVE_END, 0, "", 100, 1});
    records.push_back({LOG_SQL_LOG_CHANGE, 0, "", 0});
    // Value 0 turns the tracking of subscriptions off and value 1 turns it on again, so the flag
    // must be false after both.
    records.push_back({LOG_SQL_LOG_CHANGE, 1, "", 0});
    for (int a : feed(records)) EXPECT_GE(a, 0);
    EXPECT_TRUE(state_.no_tracking == false);
    EXPECT_EQ(feed({{LOG_SQL_AUDIT, 0, "-- audit", 200}}), std::vector<int>{-1});
    EXPECT_EQ(feed({{99, 0, "", 200}}), std::vector<int>{-1});
    const auto got = received(2);
    EXPECT_EQ(got[1], S({"INSERT resolved"}));
    EXPECT_EQ(got[2], S({"INSERT resolved"}));
    done();
}

int g_polls = 0;
// A poll that answers 0 asks for the stop; this one lets the first call pass.
int stop_at_second(void*) { return ++g_polls < 2 ? 1 : 0; }

TEST_F(RoutingTest, TheCommitPollsAndAStopEndsTheScan) {
    tables().subscriptions = {subscription(1, 1)};
    make(1);
    g_polls = 0;
    state_.poll = stop_at_second;
    std::vector<Rec> records = insert_tx(1, "", "INSERT 1", 100);
    for (const Rec& r : insert_tx(1, "", "INSERT 2", 200)) records.push_back(r);
    const std::vector<int> answers = feed(records);
    EXPECT_EQ(answers[3], 11);
    // Places 3 and 7 are the two commits. The first is taken with its 11 bytes, and the second
    // meets the poll's 0. A poll at any earlier record would already have stopped the first
    // commit.
    EXPECT_EQ(answers[7], -1);
    done();
}

TEST_F(RoutingTest, WithoutADepotEveryRecordIsTakenAndNothingWritten) {
    RoutingState s{};
    s.pass_connection = -1;
    TempRecordInfo info{};
    const char text[] = "INSERT";
    info.data = reinterpret_cast<const uint8_t*>(text);
    info.length = 6;
    for (uint8_t kind : {uint8_t{3}, uint8_t{39}, uint8_t{99}}) {
        info.type = kind;
        // Even kind 99, which stops the scan when there is a depot, is taken whole here.
        EXPECT_EQ(RoutingStatementCallback(&s, nullptr, &info), 6);
    }
    // No text was gathered, so this state holds no buffer to release.
    EXPECT_EQ(s.text, nullptr);
}

TEST_F(RoutingTest, AFailingSubscriptionCursorStopsTheScan) {
    tables().subscriptions = {subscription(1, 1)};
    tables().fail_subscriptions = true;
    make(1);
    // The first record needs the subscriptions to find its receivers, so the failure shows there
    // and not at the statement.
    EXPECT_EQ(feed(insert_tx(1, "", "INSERT", 100))[0], -1);
    // No partly built index may stay behind for a later record to use.
    EXPECT_EQ(state_.index, nullptr);
    done();
}

// Each allocation of the routing failing in turn: the callback answers -1
// with message 6661 (or the depot's failure) and nothing leaks.
TEST_F(RoutingTest, EveryAllocationFailingInTurn) {
    std::vector<Rec> records = {{LOG_SQL_NEW_SUBSCRIBE_BY, 1, "west,east", 50, -1, 0, true},
                                {LOG_SQL_OLD_SUBSCRIBE_BY, 1, "east", 50},
                                {LOG_SQL_NEW_SUBSCRIBERS, 0, std::string(600, 'i'), 50},
                                {LOG_SQL_OLD_SUBSCRIBERS, 0, "DELETE", 50},
                                {LOG_SQL_ROW_END, 0, "", 50},
                                {LOG_SQL_COMMIT, kNone, "COMMIT WORK", 50},
                                {LOG_SQL_SUBSCRIPTION_ACTION, kNone, "", 700, -1, 0, true},
                                {LOG_SQL_COMMIT, kNone, "COMMIT WORK", 700}};
    for (const Rec& r : insert_tx(1, "west", std::string(3000, 'x'), 800, 2)) records.push_back(r);
    bool clean = false;
    // Pass n makes the n-th allocation fail. The first pass in which none failed has run past the
    // last one, which ends the loop; the limit of 500 keeps it from running forever.
    for (int n = 1; !clean && n < 500; ++n) {
        SCOPED_TRACE(n);
        tables() = memory_depot::Tables{};
        tables().subscriptions = {subscription(1, 1, "east"), subscription(1, 2, "west"), subscription(1, 3),
                                  subscription(1, 4, "west", 600, 650)};
        tables().where_users = {1, 2, 4};
        make(4);
        g_errors = 0;
        // Cleared on each pass, so that a message left by an earlier failure cannot satisfy the
        // check below.
        ToolSetLastMessageId(0);
        std::vector<int> answers;
        {
            // The failures last only for this block: the rig is built before it, and the checks
            // and done() run after it with allocation working again.
            sets_test::FailingCalls failing([n](int call) { return call == n; });
            answers = feed(records);
            clean = failing.failures() == 0;
        }
        const bool stopped = std::find(answers.begin(), answers.end(), -1) != answers.end();
        if (stopped) {
            // The routing's own failures report 6661; the depot reports
            // its own and says so through failed().
            if (!rig_->depot()->failed()) {
                EXPECT_EQ(ToolLastMessageId(), AGENT_MSG_NO_MEMORY);
                EXPECT_GT(g_errors, 0);
            }
        }
        if (clean) {
            EXPECT_FALSE(stopped);
            const auto got = received(4);
            EXPECT_EQ(got[1], std::vector<Op>{});
            // User 2 is only among the new subscribers of the first row and gets its INSERT; the
            // second row is its own. User 1 is among both the old and the new, and no update
            // statement was fed, so it gets nothing.
            EXPECT_EQ(got[2], S({std::string(600, 'i').c_str()}));
            // User 4's positions, 600 and 650, lie after the first row at 50 and before the event
            // at 700, so it gets only the row at 800.
            EXPECT_EQ(got[4], S({std::string(3000, 'x').c_str()}));
        }
        done();
    }
    // Fails if 500 passes were not enough to reach one without a failure.
    EXPECT_TRUE(clean);
}

}  // namespace routing_test
