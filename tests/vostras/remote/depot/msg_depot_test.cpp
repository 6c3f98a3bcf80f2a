// The message depot against real fenro9 processes and the stand-in file
// link: headers, names and serials of what is sent, REMOTE SENT with its
// commit, users made active and taken out of the confirmed range as the
// scan passes their offsets, the end of a pass, withdrawal on refresh,
// failing recipients and the periodic schedule.
#include <map>
#include <random>

#include "tests/vostras/remote/depot/depot_rig.h"

namespace depot_test {
namespace {

// A file name is built from the user's resend count, previous offset, last offset and serial. The
// user fresh has send_count 0, so its first chain starts at previous offset 0 although its
// log_sent is 500, while old, with send_count 5, starts from its log_sent of 400.
TEST_F(DepotTest, FirstChainStartsAtZeroAndPiecesCountTheirSerials) {
    start_db({"fresh", "old"});
    update("fresh", "send_count = 0, resend_count = 2, log_sent = 500, confirm_sent = 500");
    update("old", "send_count = 5, resend_count = 0, log_sent = 400, confirm_sent = 400, log_received = 7,"
                  " confirm_received = 7");
    const uint32_t fresh = id("fresh"), old = id("old");
    SendUserCommune& d = make();
    d.start();
    // Both users need log_sent below the scan offset to be active: 500 and 400 are below 600.
    // Operations written for a user who isn't active are not sent to it.
    d.setOffset(600);
    ASSERT_EQ(Members(d.activeUsers()), (std::vector<uint32_t>{fresh, old}));
    texts();
    // Two pieces of an unfinished transaction, then its commit.
    d.writeOp(Set{fresh, old}, 'S', 3, "one");
    // Sending before any commit forces out a piece of type MSG_TYPE_NO_COMMIT. Its last offset
    // stays at the user's log_sent, 500 for fresh, because nothing newer is committed yet.
    d.sendAll();
    d.writeOp(Set{fresh, old}, 'S', 3, "two");
    d.sendAll();
    // The offset has to move before commitGroup, since the commit operation carries the scan's
    // current offset. The commit below therefore reads 700, and the piece holding it ends at 700.
    d.setOffset(700);
    d.commitGroup(Set{fresh, old});
    d.endPass(false);
    d.writeOp(Set{fresh, old}, 'S', 5, "three");
    d.setOffset(800);
    d.commitGroup(Set{fresh, old});
    d.endPass(false);
    ASSERT_FALSE(d.failed());

    std::vector<std::string> names;
    // The prefix "ID 6657: fresh|" is 15 characters long, so substr(15) leaves the bare file name.
    for (const std::string& t : texts())
        if (t.rfind("ID 6657: fresh|", 0) == 0) names.push_back(t.substr(15));
    // Three pieces share previous offset 0 and count serials 0, 1 and 2. The commit at 700 closes
    // the chain, so the next message starts from 700 with serial 0.
    EXPECT_EQ(names, (std::vector<std::string>{"2-0000000000-0000000500-0", "2-0000000000-0000000500-1",
                                               "2-0000000000-0000000700-2", "2-0000000700-0000000800-0"}));
    const auto f = received("fresh");
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].header.type, MSG_TYPE_NO_COMMIT);
    EXPECT_EQ(f[1].header.type, MSG_TYPE_NO_COMMIT);
    EXPECT_EQ(f[2].header.type, MSG_TYPE_WITH_COMMIT);
    // The pending commit of a user never sent to is written at the end of
    // the pass as well.
    EXPECT_EQ(f[2].ops, (std::vector<Op>{{'R', Hex(700)}, {'M', ""}, {'R', Hex(700)}, {'M', ""}}));
    EXPECT_EQ(f[3].ops, (std::vector<Op>{{'S', "three"}, {'R', Hex(800)}, {'M', ""}}));
    // Another user's pieces repeat its own previous offset.
    const auto o = received("old");
    ASSERT_EQ(o.size(), 4u);
    // All three pieces keep previous offset 400 and carry log_received, 7, as the confirmation.
    // The serial alone tells them apart.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(o[i].header.previous, 400u);
        EXPECT_EQ(o[i].header.serial, i);
        EXPECT_EQ(o[i].header.confirm, 7u);
    }
    // With send_count 5, old gets the commit once, where fresh gets it twice in the same pass.
    EXPECT_EQ(o[2].ops, (std::vector<Op>{{'R', Hex(700)}, {'M', ""}}));
    EXPECT_EQ(o[3].header.previous, 700u);

    // Every send recorded and committed before the connection's next
    // statement; the catalogue after them.
    std::vector<std::string> sent, recorded;
    std::string connection;
    bool awaiting_commit = false;
    // Each log line is a connection name, a blank and the event. Other connections may write in
    // between, so the order is checked only among lines of the connection that issued the REMOTE
    // SENT.
    for (const std::string& line : server().process().log_lines()) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string who = line.substr(0, blank);
        const std::string rest = line.substr(blank + 1);
        if (awaiting_commit && who == connection) {
            // The commit clears the flag before the statement check below. A further statement
            // from the same connection while the flag is still set means that the send was left
            // uncommitted.
            if (rest == "commit") awaiting_commit = false;
            if (rest.rfind("remote sent ", 0) == 0) recorded.push_back(rest);
            EXPECT_NE(rest.rfind("statement text=", 0), 0u) << sent.back() << " not committed";
        }
        if (rest.rfind("statement text=", 0) != 0) continue;
        const std::string text = wire::log_unescaped(rest.substr(15));
        if (text.rfind("REMOTE SENT \"fresh\"", 0) == 0) {
            sent.push_back(text);
            connection = who;
            awaiting_commit = true;
        }
    }
    // The loop notices a missing commit only when another statement follows, so the last send
    // needs this check of its own.
    EXPECT_FALSE(awaiting_commit);
    // The two uncommitted pieces both record 500. Recording a later offset for them would claim a
    // transaction whose commit has not been sent.
    EXPECT_EQ(recorded, (std::vector<std::string>{"remote sent user=fresh a=500 b=-", "remote sent user=fresh a=500 b=-",
                                                  "remote sent user=fresh a=700 b=-",
                                                  "remote sent user=fresh a=800 b=-"}));
    EXPECT_EQ(sent, (std::vector<std::string>{"REMOTE SENT \"fresh\" 0000000500", "REMOTE SENT \"fresh\" 0000000500",
                                              "REMOTE SENT \"fresh\" 0000000700", "REMOTE SENT \"fresh\" 0000000800"}));
    // Each of the four pieces counts as one send, and log_sent ends at the last committed offset.
    EXPECT_EQ(value("SELECT send_count || ',' || log_sent FROM SYS.SYSREMOTEUSER WHERE user_id = " +
                    std::to_string(fresh)),
              "4,800");
}

// Runs a scan in small steps against a plain recomputation from the rows: a user is active when
// log_sent < offset and in the confirmed range while confirm_sent >= offset. Both sets, and what
// each user finally receives, must match at every stop.
TEST_F(DepotTest, ActionsRunOnlyOnceTheScanIsBeyondTheirOffsets) {
    constexpr int kUsers = 8;
    std::vector<std::string> names;
    for (int i = 0; i < kUsers; ++i) names.push_back("r" + std::to_string(i));
    start_db(names);
    // A fixed seed repeats the same offsets, steps and groups, so a failure can be reproduced.
    std::mt19937 rng(5);
    std::vector<uint64_t> log_sent(kUsers), confirm_sent(kUsers);
    std::vector<uint32_t> ids(kUsers);
    for (int i = 0; i < kUsers; ++i) {
        // Offsets of the users in random order; one pair exactly at 100.
        confirm_sent[i] = i == 0 ? 100 : 10 * (rng() % 30);
        // log_sent is never below confirm_sent and is at most 290 + 90 = 380. The scan's last stop
        // is at least 394, so every user has become active by the end.
        log_sent[i] = i == 0 ? 100 : confirm_sent[i] + 10 * (rng() % 10);
        update(names[i], "send_count = 1, log_sent = " + std::to_string(log_sent[i]) +
                             ", confirm_sent = " + std::to_string(confirm_sent[i]) +
                             ", log_received = 0, confirm_received = 0");
        ids[i] = id(names[i]);
    }
    SendUserCommune& d = make();
    d.start();
    // Members() lists users in ascending order, so the expected lists are sorted before they are
    // compared.
    std::vector<uint32_t> all(ids);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(Members(d.confirmedRange()), all);
    std::map<uint32_t, std::vector<Op>> expected;
    // Steps of 1 to 7 are shorter than the gap of 10 between possible user offsets. One step can
    // therefore pass at most one such value, though several users may share it.
    for (uint64_t offset = 1; offset <= 400; offset += 1 + rng() % 7) {
        d.setOffset(offset);
        std::vector<uint32_t> active, confirmed;
        for (int i = 0; i < kUsers; ++i) {
            if (log_sent[i] < offset) active.push_back(ids[i]);
            if (confirm_sent[i] >= offset) confirmed.push_back(ids[i]);
        }
        std::sort(active.begin(), active.end());
        std::sort(confirmed.begin(), confirmed.end());
        ASSERT_EQ(Members(d.activeUsers()), active) << offset;
        ASSERT_EQ(Members(d.confirmedRange()), confirmed) << offset;
        for (uint32_t u : ids) EXPECT_EQ(d.inConfirmedRange(u), std::count(confirmed.begin(), confirmed.end(), u) > 0);
        EXPECT_TRUE(d.allInConfirmedRange(Set(confirmed)));
        // One member outside the range is enough for a false answer, so the full set passes only
        // while nobody has left.
        EXPECT_EQ(d.allInConfirmedRange(Set(ids)), confirmed.size() == ids.size());
        // A group of some users: only the active ones get it.
        std::vector<uint32_t> group;
        for (uint32_t u : ids)
            if (rng() % 2) group.push_back(u);
        const std::string text = "stmt" + std::to_string(offset);
        d.writeOp(Set(group), 'S', text.size(), text.c_str());
        d.commitGroup(Set(group));
        for (uint32_t u : group) {
            // What is written before a user becomes active is dropped for good, not held back. It
            // must not turn up in a later message.
            if (std::count(active.begin(), active.end(), u) == 0) continue;
            expected[u].push_back({'S', text});
            expected[u].push_back({'R', Hex(offset)});
            expected[u].push_back({'M', ""});
        }
    }
    d.sendAll();
    ASSERT_FALSE(d.failed());
    for (int i = 0; i < kUsers; ++i) {
        SCOPED_TRACE(names[i]);
        std::vector<Op> got;
        // Operations are joined across messages because only their order per user matters here,
        // not where one message ends and the next begins.
        for (const Received& r : received(names[i])) got.insert(got.end(), r.ops.begin(), r.ops.end());
        EXPECT_EQ(got, expected[ids[i]]);
    }
}

// Pins the boundary for both actions: at 100 the user is still confirmed and not yet active, and
// at 101 both have changed. Comparing with <= instead of < would activate the user one offset
// early.
TEST_F(DepotTest, AnActionAtOneHundredRunsAtOneHundredAndOne) {
    start_db({"u"});
    update("u", "send_count = 1, log_sent = 100, confirm_sent = 100");
    const uint32_t u = id("u");
    SendUserCommune& d = make();
    d.start();
    d.setOffset(100);
    EXPECT_FALSE(d.activeUsers().test(u));
    EXPECT_TRUE(d.inConfirmedRange(u));
    d.setOffset(101);
    EXPECT_TRUE(d.activeUsers().test(u));
    EXPECT_FALSE(d.inConfirmedRange(u));
}

// What the end of a pass sends to one user, by its row and the pass.
TEST_F(DepotTest, EndOfAPass) {
    start_db({"u"});
    const uint32_t u = id("u");
    // 'P' with a send a minute ago: neither due nor in its window; 'A': both.
    const std::string quiet = "frequency = 'P', send_time = '01:00:00', time_sent = '2025-12-12 16:51:00'";
    // The frequency is the only difference in timing between the two rows. Both were sent to at
    // the same moment, so different outcomes come from the schedule and not from the last send.
    const std::string always = "frequency = 'A', time_sent = '2025-12-12 16:51:00'";
    const std::string confirmed = "log_received = 10, confirm_received = 10, confirm_sent = 100, log_sent = 100";
    const std::string confirm_needed = "log_received = 10, confirm_received = 5, confirm_sent = 100, log_sent = 100";
    const std::string unknown = "log_received = 10, confirm_received = NULL, confirm_sent = 100, log_sent = 100";
    // confirm_sent 50 is behind log_sent 100, so part of what was sent is still unconfirmed. In
    // the confirm_needed row it is the other direction that lags: 10 received, 5 confirmed.
    const std::string unconfirmed = "log_received = 10, confirm_received = 10, confirm_sent = 50, log_sent = 100";
    struct Case {
        const char* what;
        std::string columns;
        bool batch;
        bool pending;            // markPendingCommit while active
        uint64_t offset;         // the scan's
        const char* outcome;     // "none", "empty" or "commit"
    } cases[] = {
        {"all confirmed", quiet + ", send_count = 3, " + confirmed, false, false, 200, "none"},
        {"all confirmed, batch", quiet + ", send_count = 3, " + confirmed, true, false, 200, "none"},
        {"confirm needed", quiet + ", send_count = 3, " + confirm_needed, false, false, 200, "none"},
        {"confirm needed, window", always + ", send_count = 3, " + confirm_needed, false, false, 200, "empty"},
        {"confirm needed, batch", quiet + ", send_count = 3, " + confirm_needed, true, false, 200, "empty"},
        {"confirm unknown", quiet + ", send_count = 3, " + unknown, false, false, 200, "none"},
        {"unconfirmed", quiet + ", send_count = 3, " + unconfirmed, false, false, 200, "none"},
        {"unconfirmed, due", always + ", send_count = 3, " + unconfirmed, false, false, 200, "empty"},
        {"unconfirmed, batch", quiet + ", send_count = 3, " + unconfirmed, true, false, 200, "empty"},
        {"pending commit", quiet + ", send_count = 3, " + confirmed, false, true, 200, "commit"},
        {"never sent, not active", always + ", send_count = 0, " + unconfirmed, true, false, 90, "none"},
        {"never sent, active", quiet + ", send_count = 0, " + confirmed, false, false, 200, "commit"},
    };
    // An outstanding confirmation alone sends nothing; it takes a batch pass or an open schedule,
    // and then an empty message goes out. A pending commit goes out regardless of both. At offset
    // 90 the log_sent of 100 is not yet passed, so even a batch pass sends nothing to a user never
    // sent to.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All the cases share one row, and a send changes its send_count and log_sent. Each case
        // therefore sets the columns again instead of relying on the previous one.
        update("u", c.columns);
        SendUserCommune& d = make();
        d.start();
        d.setOffset(c.offset);
        if (c.pending) d.markPendingCommit();
        d.endPass(c.batch);
        EXPECT_FALSE(d.failed());
        drop();
        const auto r = received("u");
        // An empty message still counts as sent: it has a header but no operations. This is why
        // having no message and having no operations are told apart.
        const std::string outcome = r.empty() ? "none" : r[0].ops.empty() ? "empty" : "commit";
        EXPECT_EQ(outcome, c.outcome);
        ASSERT_LE(r.size(), 1u);
        if (r.empty()) continue;
        EXPECT_EQ(r[0].header.type, MSG_TYPE_WITH_COMMIT);
        if (outcome == "commit") {
            EXPECT_EQ(r[0].ops, (std::vector<Op>{{'R', Hex(c.offset)}, {'M', ""}}));
            // The message ends at the scan's offset, 200, not at the row's log_sent of 100,
            // because the commit covers everything scanned so far.
            EXPECT_EQ(r[0].header.last, c.offset);
        }
    }
    (void)u;
}

// The rows differ in confirm_received: NULL for a and a known 30 for b. Neither user is due, as
// the hourly send was a minute ago, so the message to a comes from the request alone.
TEST_F(DepotTest, ResendRequestsGoToUsersWhoseConfirmationIsUnknown) {
    start_db({"a", "b"});
    update("a", "send_count = 3, log_received = 30, rereceive_count = 4, confirm_received = NULL, log_sent = 100,"
                " confirm_sent = 100, frequency = 'P', send_time = '01:00:00', time_sent = '2025-12-12 16:51:00'");
    update("b", "send_count = 3, log_received = 30, confirm_received = 30, log_sent = 100, confirm_sent = 100,"
                " frequency = 'P', send_time = '01:00:00', time_sent = '2025-12-12 16:51:00'");
    SendUserCommune& d = make();
    d.start();
    d.requestResends();
    d.endPass(false);
    EXPECT_FALSE(d.failed());
    const auto a = received("a");
    ASSERT_EQ(a.size(), 1u);
    // The request is the rereceive count in eight digits followed by log_received: 4 and 30 here.
    EXPECT_EQ(a[0].ops, (std::vector<Op>{{'T', "00000004" + Hex(30)}}));
    EXPECT_TRUE(received("b").empty());
}

// At the start of a scan the requests go only to users that asked: a (its
// rereceive count 4), not n, which never asked, though its confirmation is
// unknown too.
TEST_F(DepotTest, ResendRequestsAtTheStartGoOnlyToUsersThatAsked) {
    start_db({"a", "n"});
    update("a", "send_count = 3, log_received = 30, rereceive_count = 4, confirm_received = NULL, log_sent = 100,"
                " confirm_sent = 100, frequency = 'P', send_time = '01:00:00', time_sent = '2025-12-12 16:51:00'");
    update("n", "send_count = 2, log_received = 0, rereceive_count = 0, confirm_received = NULL, log_sent = 100,"
                " confirm_sent = 100, frequency = 'P', send_time = '01:00:00', time_sent = '2025-12-12 16:51:00'");
    SendUserCommune& d = make();
    d.start();
    d.requestResends(true);
    d.endPass(false);
    EXPECT_FALSE(d.failed());
    const auto a = received("a");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].ops, (std::vector<Op>{{'T', "00000004" + Hex(30)}}));
    // A message to n is allowed as long as it holds no 'T' operation, so the test does not depend
    // on what else the pass may send.
    for (const auto& m : received("n")) {
        for (const Op& op : m.ops) EXPECT_NE(op.letter, 'T') << op;
    }
}

// A user whose row changes during a round is withdrawn from it, the resend time is recorded, and
// the round stays open for a computed wait. The next round then takes the withdrawn users as
// forced.
TEST_F(DepotTest, RefreshWithdrawsChangedUsersAndCountsNewOnes) {
    start_db({"a", "b"}, "", {}, "P");
    for (const char* u : {"a", "b"})
        update(u, "send_count = 2, log_sent = 100, confirm_sent = 80, log_received = 0, confirm_received = 0,"
                  " send_time = '00:00:10', time_sent = '2025-12-12 16:52:00'");
    const uint32_t a = id("a"), b = id("b");
    SendUserCommune& d = make(0);  // the wait computed from the users' intervals
    d.start();
    d.setOffset(150);
    texts();
    // a's confirmation moved back; c is new.
    update("a", "confirm_sent = 70");
    replication_setup::ReplicationSetup s;
    s.remote_user("c", 1, "c", false, "P").statement(
        "UPDATE SYS.SYSREMOTEUSER SET send_time = '00:00:04', time_sent = '2025-12-12 16:52:00' WHERE user_id = (SELECT user_id FROM SYS.SYSUSERPERM"
        " WHERE user_name = 'c')");
    commit();
    setup(s);
    d.refresh();
    EXPECT_FALSE(d.failed());
    EXPECT_EQ(d.user(a), nullptr);
    EXPECT_NE(d.user(b), nullptr);
    // The refresh leaves b alone in the active set: a is withdrawn, and c so far counts only
    // towards the wait.
    EXPECT_EQ(Members(d.activeUsers()), std::vector<uint32_t>{b});
    EXPECT_TRUE(d.resendTimeRecorded());
    // The periods are 10 seconds for a and b and 4 for c, giving halves of 5 and 2.
    EXPECT_EQ(d.resendWait(), 2u);  // c's half period is the smallest
    EXPECT_EQ(count_id(texts(), DEPOT_MSG_USERS_CHANGED), 1u);
    EXPECT_EQ(main_value("SELECT if ResendRequestedTime IS NULL then 'no' else 'yes' endif"), "yes");
    // Withdrawn users get nothing more.
    d.writeOp(Set{a, b}, 'S', 1, "x");
    d.commitGroup(Set{a, b});
    // A second change in the same round says nothing again.
    update("b", "resend_count = 9");
    // The changed resend_count withdraws b as well. The notice was already given by the first
    // refresh, so this one is silent.
    d.refresh();
    EXPECT_EQ(count_id(texts(), DEPOT_MSG_USERS_CHANGED), 0u);
    EXPECT_EQ(d.user(b), nullptr);
    EXPECT_FALSE(d.failed());
    // The round may end once the wait has passed since the resend time.
    EXPECT_FALSE(d.mayEndRound());
    // Three seconds exceed the wait of 2, so the round may now end.
    run("CALL dbo.zr_move_clock( 3 )");
    EXPECT_TRUE(d.mayEndRound());

    // The next round forces the kept users.
    RemoteUserSet kept = d.withdrawnUsers();
    EXPECT_EQ(Members(kept), (std::vector<uint32_t>{a, b}));
    SendUserCommune& next = make(0);
    next.start();
    EXPECT_EQ(next.user(a)->window, 0);
    next.markForced(kept);
    // The set is released by its holder before the windows are read, so the forced marks must not
    // depend on it.
    kept.release();
    EXPECT_EQ(next.user(a)->window, 1);
    EXPECT_EQ(next.user(b)->window, 1);
    // Only users in the kept set are forced; c was never withdrawn and keeps its window closed.
    EXPECT_EQ(next.user(id("c"))->window, 0);
    EXPECT_FALSE(next.resendTimeRecorded());
}

// Twenty failures beside one good recipient are tolerated, but a twenty-first fails the round even
// though one recipient still works. A sole recipient that fails also fails the round, however low
// the count.
TEST_F(DepotTest, ARoundFailsWithTwentyOneFailingRecipients) {
    struct Case {
        int users;
        int failing;
        bool fails;
    } cases[] = {{21, 20, false}, {22, 21, true}, {1, 1, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        ++round;
        std::vector<std::string> names, missing;
        for (int i = 0; i < c.users; ++i) {
            names.push_back("s" + std::to_string(round) + "_" + std::to_string(i));
            // The failing users are the first c.failing names, so the loop at the end can start at
            // that index to reach the good ones.
            if (i < c.failing) missing.push_back(names.back());
        }
        drop();
        // The message system goes before the connections, and the pointers are cleared before
        // start_db runs again, so nothing refers to what the previous case closed.
        MsgSystem::destroy(system_);
        CloseAgentConnection(second_);
        CloseAgentConnection(main_);
        system_ = nullptr;
        second_ = main_ = nullptr;
        start_db(names, "", missing);
        SendUserCommune& d = make();
        d.start();
        d.setOffset(10);
        std::vector<uint32_t> all;
        for (const std::string& n : names) all.push_back(id(n));
        d.writeOp(Set(all), 'S', 4, "stmt");
        d.commitGroup(Set(all));
        d.endPass(false);
        EXPECT_EQ(d.failed(), c.fails);
        EXPECT_EQ(Members(d.failedUsers()).size(), static_cast<size_t>(c.failing));
        // Each failing user is reported once, although it is addressed by the write, the commit
        // and the end of the pass.
        EXPECT_EQ(count_id(texts(), REMOTE_MSG_SEND_FAILED), static_cast<size_t>(c.failing));
        // Good recipients get their message even in a round that fails as a whole.
        for (int i = c.failing; i < c.users; ++i) EXPECT_EQ(received(names[i]).size(), 1u);
    }
}

// An hour's period, thirty sends and never a reply: the next message goes a
// whole day after the last.
TEST_F(DepotTest, PeriodicUserWithoutRepliesWaitsADay) {
    start_db({"p"}, "", {}, "P");
    update("p", "send_time = '01:00:00', time_sent = '2025-12-12 16:52:00', time_received = NULL, send_count = 30,"
                " log_sent = 100, confirm_sent = 40, log_received = 0, confirm_received = 0");
    SendUserCommune& d = make();
    d.start();
    d.setOffset(200);
    d.endPass(false);
    // This is one second short of 24 hours and far beyond the one-hour period. A send here would
    // mean that the plain period was used.
    run("CALL dbo.zr_move_clock( 86399 )");
    d.refresh();
    d.endPass(false);
    EXPECT_TRUE(received("p").empty());
    // The total is now exactly 86400 seconds, so the limit is inclusive: the message goes when the
    // day is full, not after it.
    run("CALL dbo.zr_move_clock( 1 )");
    d.refresh();
    d.endPass(false);
    EXPECT_FALSE(d.failed());
    const auto r = received("p");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].ops.empty());
    // Nothing new was written for the user, so the empty message continues from its log_sent of
    // 100.
    EXPECT_EQ(r[0].header.previous, 100u);
}

TEST_F(DepotTest, StartSubscriptionNamesTheActiveUsers) {
    start_db({"a", "b", "c"});
    replication_setup::ReplicationSetup s;
    s.publication(5, "p1", "pub");
    commit();
    setup(s);
    update("a", "send_count = 1, log_sent = 10");
    update("b", "send_count = 1, log_sent = 10");
    update("c", "send_count = 1, log_sent = 900");
    SendUserCommune& d = make();
    d.start();
    d.setOffset(20);
    // The length 1 cuts the value "xyz" to 'x', so the text is taken by length and not up to its
    // terminator. With log_sent 900 against a scan at 20, c is not active and is left out.
    d.startSubscription(Set{id("a"), id("b"), id("c")}, 5, 1, "xyz");
    EXPECT_FALSE(d.failed());
    std::vector<std::string> started;
    for (const std::string& t : log_after("statement text="))
        if (t.rfind("START", 0) == 0) started.push_back(t);
    // One statement names both users, and the comparison is on the exact text, so the order b
    // before a is part of what is checked.
    EXPECT_EQ(started, (std::vector<std::string>{"START SUBSCRIPTION TO pub.p1('x') FOR \"b\",\"a\""}));
}

}  // namespace
}  // namespace depot_test
