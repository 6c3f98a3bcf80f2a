// The agent's bookkeeping statements (vostras/remote/agent_remote_statements.h)
// against real fenro9 processes on a fixed, moved clock: the statement texts
// the server receives, the remote users' rows with the send schedule, the
// resend loop and its stops, send frequencies, link types, the publisher
// and publication names, subscriptions, the remote options, and the lowest
// log offsets still needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/msg_system.h"

namespace {

using agent_test::AgentTest;
using agent_test::Connection;
using agent_test::id_text;

// 2025-12-12 16:52:00 UTC.
constexpr const char* kClock = "1765558320";

// Tests call start_set_up first, then open(), because the run's information is made from the
// running server's connection string. The helpers that use a second client commit the agent's
// connection beforehand, so calling one also makes the agent's pending changes permanent.
class AgentStatements : public AgentTest {
protected:
    // The zone is set before a test starts its server, so that the server process can inherit it.
    void SetUp() override {
        AgentTest::SetUp();
        // The server's CURRENT TIMESTAMP is local time: the cases' times of
        // day are UTC's.
        setenv("TZ", "UTC", 1);
    }

    // A server on the fixed clock with pub (the publisher), site1 ('P'),
    // site2 ('D') and the table t.
    void start_set_up(const std::string& answers = "", std::vector<std::string> extra = {}) {
        // The clock switch goes after the caller's own switches; extra is a copy, so the caller's
        // list stays as it was.
        extra.insert(extra.end(), {"-zr-log-clock", kClock});
        start(answers, extra);
        replication_setup::ReplicationSetup s;
        s.remote_type(1, "FILE", "pub_dir ")
            .user("pub", true)
            .remote_user("site1", 1, "dir1")
            .remote_user("site2", 1, "dir2", false, "D");
        // No agent connection exists yet, so this runs without a commit. The blank at the end of
        // "pub_dir " is there for the trimming that the link type test checks.
        setup(s);
    }
    // The two variables belong to the agent's connection and must exist before the bookkeeping
    // calls: opening the user cursor, for one, sends a SET CurrentTime. The caller owns the result
    // and wraps it in a Connection.
    AgentConnection* open() {
        AgentConnection* c = OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply", 0);
        EXPECT_NE(c, nullptr);
        if (c != nullptr) {
            EXPECT_EQ(ExecuteAgentStatement(c, "CREATE VARIABLE CurrentTime TIMESTAMP"), 0);
            EXPECT_EQ(ExecuteAgentStatement(c, "CREATE VARIABLE ResendRequestedTime TIMESTAMP"), 0);
        }
        // This is a borrowed pointer and is not cleared when the Connection closes, so value(),
        // run() and setup() may be used only while that Connection lives. After a failed open it
        // is null and they skip the commit.
        agent_ = c;
        return c;
    }
    // The statement texts the server received that begin with `start`.
    std::vector<std::string> statements(const std::string& start) {
        // The log covers the server's whole life, so a count taken here includes statements from
        // earlier steps of the same test.
        std::vector<std::string> out;
        for (const std::string& s : log_after("statement text="))
            if (s.rfind(start, 0) == 0) out.push_back(s);
        return out;
    }
    // Another client's statements, after the agent's connection committed
    // (its reads hold the store until then).
    std::string value(const std::string& sql) {
        if (agent_ != nullptr) { EXPECT_EQ(CommitAgentConnection(agent_), 0); }
        esqltest::ConnectedClient client(server());
        return client.value(sql.c_str());
    }
    // The change is committed before the client goes away, so the agent's next read sees it and is
    // not held up by it.
    void run(const std::string& sql) {
        if (agent_ != nullptr) { EXPECT_EQ(CommitAgentConnection(agent_), 0); }
        esqltest::ConnectedClient client(server());
        client.run(sql);
        client.commit();
    }
    // The users' rows by name.
    std::vector<AgentRemoteUser> users(AgentConnection* c) {
        // Every call opens the cursor anew, so the schedule is worked out again from the clock and
        // the rows as they are now. The loop ends on the first result other than AGENT_OK, and the
        // check after it tells the normal end from an error.
        std::vector<AgentRemoteUser> out;
        EXPECT_EQ(OpenRemoteUserCursor(c), 0) << testing::PrintToString(reports());
        AgentRemoteUser u;
        int r = 0;
        while ((r = FetchRemoteUser(c, &u)) == AGENT_OK) out.push_back(u);
        // reports() empties the log, but the message is built only when the check fails, so a
        // passing call leaves the log for the test's own checks.
        EXPECT_EQ(r, AGENT_NO_MORE_ROWS) << testing::PrintToString(reports());
        EXPECT_EQ(CloseRemoteUserCursor(c), 0);
        return out;
    }
    // The whole cursor is read and closed before the search, so no cursor stays open behind the
    // returned copy. An unknown name fails the test and gives an empty row.
    AgentRemoteUser user(AgentConnection* c, const std::string& name) {
        for (const AgentRemoteUser& u : users(c))
            if (name == u.user_name) return u;
        ADD_FAILURE() << name;
        return {};
    }
    // A set-up on a client of its own, once the agent's connection committed.
    void setup(const replication_setup::ReplicationSetup& s) {
        // This hides the base class's setup() to commit first; otherwise the set-up client could
        // wait on locks held by the agent's reads.
        if (agent_ != nullptr) { EXPECT_EQ(CommitAgentConnection(agent_), 0); }
        AgentTest::setup(s);
    }

    AgentConnection* agent_ = nullptr;
};

// The form matches the tables' expected texts: "1800,0,1" is an interval of 1800, not due, in the
// window.
std::string schedule(const AgentRemoteUser& u) {
    return std::to_string(u.interval) + "," + std::to_string(u.due) + "," + std::to_string(u.window);
}

TEST_F(AgentStatements, StatementTextsAsTheServerReceivesThem) {
    start_set_up();
    // The three users and the publication have to exist on the server, since the START
    // SUBSCRIPTION below is really run and not just logged.
    replication_setup::ReplicationSetup s;
    s.remote_user("a", 1, "x").remote_user("b", 1, "x").remote_user("c", 1, "x").publication(5, "pub1", "pub");
    setup(s);
    Connection c(open());
    ASSERT_TRUE(c);
    // Offsets are padded to ten digits in the text, so 1234 goes out as 0000001234 and 99 as
    // 0000000099.
    EXPECT_EQ(RecordSent(c.c, "site1", 1234, 99), 0);
    // AGENT_NO_OFFSET leaves the number out of the statement altogether, which gives the bare
    // REMOTE RECEIVED expected below.
    EXPECT_EQ(RecordReceivedConfirm(c.c, "site1", AGENT_NO_OFFSET), 0);
    EXPECT_EQ(RecordReceived(c.c, "site1", 7), 0);
    EXPECT_EQ(RequestRereceive(c.c, "site1"), 0);
    EXPECT_EQ(SetRemoteUser(c.c, "site2"), 0);
    EXPECT_STREQ(AgentRemoteUserName(c.c), "site2");
    char name[129];
    EXPECT_EQ(PublicationName(c.c, 5, name, sizeof name), 0);
    EXPECT_STREQ(name, "pub.pub1");
    const char* names[] = {"a", "b", "c"};
    // The 3 is the number of names and the 1 the length of the value, so "xyz" is sent as 'x'. The
    // names are listed from the last to the first.
    EXPECT_EQ(StartSubscriptionFor(c.c, 5, names, 3, 1, "xyz"), 0);
    EXPECT_EQ(statements("REMOTE"),
              (std::vector<std::string>{"REMOTE SENT \"site1\" 0000001234 CONFIRM 0000000099",
                                        "REMOTE RECEIVED \"site1\"", "REMOTE RECEIVED \"site1\" 0000000007",
                                        "REMOTE RERECEIVE \"site1\"", "REMOTE USER \"site2\""}));
    EXPECT_EQ(statements("START"),
              (std::vector<std::string>{"START SUBSCRIPTION TO pub.pub1('x') FOR \"c\",\"b\",\"a\""}));
    // RecordSent and RequestRereceive commit; the RECEIVED statements wait
    // for the caller's commit.
    EXPECT_EQ(value("SELECT send_count || ',' || receive_count || ',' || rereceive_count FROM SYS.SYSREMOTEUSER r"
                    " JOIN SYS.SYSUSERPERM u ON u.user_id = r.user_id WHERE user_name = 'site1'"),
              "1,2,1");
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // A refused REMOTE USER keeps the current user; the failure goes
    // through the error report without the statement.
    EXPECT_EQ(SetRemoteUser(c.c, "pub"), AGENT_ERROR);
    // The name is taken over only after the server accepts the statement, so it is still the site2
    // set earlier.
    EXPECT_STREQ(AgentRemoteUserName(c.c), "site2");
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(6678, {"-140", "User 'pub' is not a remote user"})});
}

TEST_F(AgentStatements, NamesAndValuesCannotEndTheirQuotes) {
    start_set_up();
    replication_setup::ReplicationSetup s;
    // The subscription carries the same awkward name and value that the START statement must
    // reach, so wrong quoting would miss it or break the syntax.
    s.remote_user("we\"ird", 1, "x").publication(5, "pub1", "pub").subscription(5, "we\"ird", "it's", "0", "0");
    setup(s);
    Connection c(open());
    ASSERT_TRUE(c);
    // Without a confirm offset the CONFIRM clause is left out. The quote inside the name is
    // doubled, as an SQL identifier needs.
    EXPECT_EQ(RecordSent(c.c, "we\"ird", 5, AGENT_NO_OFFSET), 0);
    const char* names[] = {"we\"ird"};
    // The length 4 counts the characters of it's before quoting; the text sent is one longer
    // because the apostrophe is doubled.
    EXPECT_EQ(StartSubscriptionFor(c.c, 5, names, 1, 4, "it's"), 0);
    EXPECT_EQ(statements("REMOTE"), std::vector<std::string>{"REMOTE SENT \"we\"\"ird\" 0000000005"});
    EXPECT_EQ(statements("START"),
              std::vector<std::string>{"START SUBSCRIPTION TO pub.pub1('it''s') FOR \"we\"\"ird\""});
    EXPECT_EQ(CommitAgentConnection(c.c), 0);
    EXPECT_EQ(value("SELECT started IS NOT NULL FROM SYS.SYSSUBSCRIPTION"), "1");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(AgentStatements, AManyUserSubscriptionGoesInTextsTheServerTakes) {
    start_set_up();
    replication_setup::ReplicationSetup s;
    s.publication(5, "pub1", "pub");
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        // A name has 103 or 104 characters, so sixty with quotes and commas come to about 6400,
        // too many for one text of 4096. The number at the end keeps names apart once the letters
        // repeat after 26.
        names.push_back("user_with_a_long_name_" + std::string(80, static_cast<char>('a' + i % 26)) +
                        std::to_string(i));
        s.remote_user(names.back(), 1, "x").subscription(5, names.back());
    }
    setup(s);
    s = {};
    std::vector<const char*> list;
    // The list points into names, which must not change from here on.
    for (const std::string& n : names) list.push_back(n.c_str());
    Connection c(open());
    ASSERT_TRUE(c);
    // Every start mark is cleared first, so the count of 60 at the end can come only from the
    // statements under test.
    run("UPDATE SYS.SYSSUBSCRIPTION SET started = NULL");
    // With length 0 and no value the publication is named without a bracketed value, as the prefix
    // check below expects.
    EXPECT_EQ(StartSubscriptionFor(c.c, 5, list.data(), static_cast<int>(list.size()), 0, nullptr), 0);
    const std::vector<std::string> texts = statements("START");
    ASSERT_GT(texts.size(), 1u);
    size_t listed = 0;
    for (const std::string& t : texts) {
        EXPECT_LE(t.size(), 4096u);
        EXPECT_EQ(t.rfind("START SUBSCRIPTION TO pub.pub1 FOR \"", 0), 0u) << t;
        // Names are counted by stepping from comma to comma after " FOR ", which works because
        // these names hold no commas. The break is needed at the last name: find would give npos,
        // npos + 1 wraps to 0, and the loop would start again at the front of the text.
        for (size_t at = t.find(" FOR ") + 5; at < t.size(); at = t.find(',', at) + 1) {
            ++listed;
            if (t.find(',', at) == std::string::npos) break;
        }
    }
    // The count shows that the split between texts neither drops nor repeats an entry; the 60
    // started rows further down show that they are sixty different ones.
    EXPECT_EQ(listed, names.size());
    // The last name goes first.
    EXPECT_NE(texts[0].find(names.back()), std::string::npos);
    EXPECT_EQ(CommitAgentConnection(c.c), 0);
    EXPECT_EQ(value("SELECT count(*) FROM SYS.SYSSUBSCRIPTION WHERE started IS NOT NULL"), "60");
    // A name no text can hold is refused with 6661.
    const std::string huge(5000, 'h');
    const char* one[] = {huge.c_str()};
    EXPECT_EQ(StartSubscriptionFor(c.c, 5, one, 1, 0, nullptr), AGENT_ERROR);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(6661, {})});
    // An unknown publication: 1, reported.
    EXPECT_EQ(StartSubscriptionFor(c.c, 99, list.data(), 1, 0, nullptr), AGENT_ERROR);
}

TEST_F(AgentStatements, RemoteUserRowsThroughTheCursor) {
    start_set_up();
    const std::string address(1100, 'd');
    // log_sent is the largest signed 64-bit number, so a conversion through a floating type or a
    // narrower integer would show. NULL in the two received columns must come back as
    // AGENT_NO_OFFSET and not as 0.
    run("UPDATE SYS.SYSREMOTEUSER SET confirm_received = NULL, log_received = NULL, log_sent = 9223372036854775807,"
        " confirm_sent = 12, send_count = 3, resend_count = 4, rereceive_count = 5, address = '" +
        address + "   ' WHERE user_id = (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'site1')");
    replication_setup::ReplicationSetup s;
    // The padded name and address test trimming through the server, and the true makes this the
    // consolidate user.
    s.remote_user("site3  ", 1, "short  ", true);
    setup(s);
    Connection c(open());
    ASSERT_TRUE(c);
    const std::vector<AgentRemoteUser> list = users(c.c);
    // The three are site1, site2 and site3; pub is a user but not a remote one, so it has no row.
    ASSERT_EQ(list.size(), 3u);
    const AgentRemoteUser u = user(c.c, "site1");
    EXPECT_STREQ(u.type_name, "FILE");
    EXPECT_EQ(std::string(u.address), address.substr(0, 1000));
    EXPECT_EQ(u.send_count, 3);
    EXPECT_EQ(u.resend_count, 4);
    EXPECT_EQ(u.rereceive_count, 5);
    EXPECT_EQ(u.log_sent, 9223372036854775807ull);
    EXPECT_EQ(u.confirm_sent, 12u);
    EXPECT_EQ(u.log_received, AGENT_NO_OFFSET);
    EXPECT_EQ(u.confirm_received, AGENT_NO_OFFSET);
    EXPECT_EQ(u.consolidate, 0);
    const AgentRemoteUser three = user(c.c, "site3");
    EXPECT_STREQ(three.address, "short");
    EXPECT_EQ(three.consolidate, 1);
    EXPECT_EQ(three.log_sent, 0u);
    // One SET is sent per opening of the cursor: users() opened it once and the two user() calls
    // once each.
    EXPECT_EQ(statements("SET CurrentTime").size(), 3u);
}

TEST_F(AgentStatements, TheSendScheduleOnTheMovedClock) {
    start_set_up();
    Connection c(open());
    ASSERT_TRUE(c);
    // Now is 2025-12-12 16:52:00.
    struct Case {
        // These texts are pasted into the UPDATE as they stand, so times carry their own SQL
        // quotes and NULL has none.
        const char* frequency;
        const char* send_time;
        const char* time_sent;
        const char* time_received;
        int send_count;
        bool behind;  // log_sent below log_send
        const char* schedule;
    } cases[] = {
        {"A", "NULL", "'2025-12-12 16:51:00'", "NULL", 0, false, "1,1,1"},
        {"P", "'01:00:00'", "NULL", "NULL", 0, false, "1800,1,1"},
        {"P", "'01:00:00'", "'2025-12-12 16:22:00'", "NULL", 0, false, "1800,0,0"},
        {"P", "'01:00:00'", "'2025-12-12 15:52:00'", "NULL", 0, false, "1800,1,1"},
        // The last receipt lies two hours before the last send.
        {"P", "'01:00:00'", "'2025-12-12 16:00:00'", "'2025-12-12 14:00:00'", 0, false, "1800,0,0"},
        {"P", "'01:00:00'", "'2025-12-12 14:00:00'", "'2025-12-12 11:00:00'", 0, false, "1800,0,1"},
        {"P", "'01:00:00'", "'2025-12-12 14:00:00'", "'2025-12-12 12:30:00'", 0, false, "1800,1,1"},
        // Eleven sends without a reply wait 5400 seconds; with one, the period.
        {"P", "'01:00:00'", "'2025-12-12 15:32:00'", "NULL", 11, false, "1800,0,1"},
        {"P", "'01:00:00'", "'2025-12-12 15:32:00'", "'2025-12-12 16:00:00'", 11, false, "1800,1,1"},
        {"D", "'17:00:00'", "NULL", "NULL", 0, false, "43200,1,1"},
        {"D", "'17:00:00'", "'2025-12-11 17:05:00'", "NULL", 0, false, "43200,0,0"},
        {"D", "'16:45:00'", "'2025-12-11 10:00:00'", "NULL", 0, false, "43200,1,1"},
        {"D", "'18:00:00'", "'2025-12-10 10:00:00'", "NULL", 0, false, "43200,1,0"},
        {"D", "'16:00:00'", "'2025-12-12 08:00:00'", "NULL", 0, false, "43200,0,1"},
        {"D", "'17:00:00'", "'2025-12-12 08:00:00'", "NULL", 0, false, "43200,0,0"},
        // Forced: log_sent behind log_send, or a send time in the future.
        {"P", "'01:00:00'", "'2025-12-12 16:22:00'", "NULL", 0, true, "1800,1,1"},
        {"P", "'01:00:00'", "'2025-12-12 18:00:00'", "NULL", 0, false, "1800,1,1"},
        {"D", "'17:00:00'", "'2025-12-11 17:05:00'", "NULL", 0, true, "43200,1,1"},
    };
    // With the period at 3600, a send at 16:22 is 1800 seconds old and gives 0,0, while one at
    // 15:52 is 3600 old and gives 1,1. A receipt at 11:00 before a send at 14:00 is a gap of
    // 10800, which replaces the period for due: after 10320 seconds the window is open but nothing
    // is due. With the receipt at 12:30 the gap is 5400 and has passed.
    for (const Case& k : cases) {
        // log_sent stays at 5 and log_send is 10 or 0, so only the cases marked behind have
        // log_sent below it. Every column the schedule depends on is rewritten, so no case
        // inherits from the one before.
        run(std::string("UPDATE SYS.SYSREMOTEUSER SET frequency = '") + k.frequency + "', send_time = " + k.send_time +
            ", time_sent = " + k.time_sent + ", time_received = " + k.time_received +
            ", send_count = " + std::to_string(k.send_count) + ", log_send = " + (k.behind ? "10" : "0") +
            ", log_sent = 5 WHERE user_id = (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'site1')");
        EXPECT_EQ(schedule(user(c.c, "site1")), k.schedule)
            << k.frequency << " " << k.send_time << " " << k.time_sent << " " << k.time_received;
    }
    // Thirty sends without a reply: the next waits a whole day from the last.
    run("UPDATE SYS.SYSREMOTEUSER SET frequency = 'P', send_time = '01:00:00', time_sent = '2025-12-12 16:52:00',"
        " time_received = NULL, send_count = 30, log_send = 0 WHERE user_id = (SELECT user_id FROM SYS.SYSUSERPERM"
        " WHERE user_name = 'site1')");
    // The last send is set to the clock's own time, so no seconds have passed and neither flag is
    // up.
    EXPECT_EQ(schedule(user(c.c, "site1")), "1800,0,0");
    // This passes the period of 3600 but stays one second short of the 86400 that thirty
    // unanswered sends require, so the window is open and nothing is due.
    run("CALL dbo.zr_move_clock( 86399 )");
    EXPECT_EQ(schedule(user(c.c, "site1")), "1800,0,1");
    // Moves add up: 86399 and 1 make the full day.
    run("CALL dbo.zr_move_clock( 1 )");
    EXPECT_EQ(schedule(user(c.c, "site1")), "1800,1,1");
    // A send recorded now starts the wait again.
    EXPECT_EQ(RecordSent(c.c, "site1", AGENT_NO_OFFSET, AGENT_NO_OFFSET), 0);
    // RecordSent stamps the moved clock's time as the last send, so the wait is back at zero
    // seconds.
    EXPECT_EQ(schedule(user(c.c, "site1")), "1800,0,0");
}

TEST_F(AgentStatements, RecordResendBringsTheCountUpAndStopsWhenItCannot) {
    start_set_up();
    Connection c(open());
    ASSERT_TRUE(c);
    // The count runs over the whole test, which is how the later check for 2 shows that no further
    // statement was sent.
    auto resends = [&] { return statements("REMOTE RESEND").size(); };
    auto count = [&] {
        return value("SELECT resend_count FROM SYS.SYSREMOTEUSER r JOIN SYS.SYSUSERPERM u ON u.user_id = r.user_id"
                     " WHERE user_name = 'site1'");
    };
    // The second number is the count to reach, not the number of statements: from 0 to 2 takes
    // two, one step for each.
    EXPECT_EQ(RecordResend(c.c, "site1", 2, 77), 0);
    EXPECT_EQ(resends(), 2u);
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(statements("REMOTE RESEND")[0], "REMOTE RESEND \"site1\" 0000000077");
    // The count is already 2, so a target of 2 and a lower one of 1 both succeed without sending
    // anything.
    EXPECT_EQ(RecordResend(c.c, "site1", 2, AGENT_NO_OFFSET), 0);
    EXPECT_EQ(RecordResend(c.c, "site1", 1, AGENT_NO_OFFSET), 0);
    EXPECT_EQ(resends(), 2u);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(AgentStatements, RecordResendStopsWhenTheServerLeavesTheCountAlone) {
    // The server answers REMOTE RESEND without running it.
    start_set_up("match REMOTE RESEND*\nrows=SELECT 1 WHERE 0\n");
    // The answer file catches REMOTE RESEND and returns an empty result, so the statement succeeds
    // while resend_count stays 0.
    Connection c(open());
    ASSERT_TRUE(c);
    EXPECT_EQ(RecordResend(c.c, "site1", 3, AGENT_NO_OFFSET), AGENT_ERROR);
    // One statement without effect is enough to stop; without that check the loop would repeat it
    // up to its bound.
    EXPECT_EQ(statements("REMOTE RESEND").size(), 1u);
    // The report names the user, the count wanted and the count reached.
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(6681, {"site1", "3", "0"})});
}

TEST_F(AgentStatements, RecordResendStopsAfterABoundedNumberOfStatements) {
    start_set_up();
    Connection c(open());
    ASSERT_TRUE(c);
    // A count no message should carry.
    EXPECT_EQ(RecordResend(c.c, "site1", INT32_MAX, AGENT_NO_OFFSET), AGENT_ERROR);
    // The exact bound is left open: anything from 100 to 256 statements is accepted, so the test
    // holds if the limit is tuned inside that range.
    const size_t runs = statements("REMOTE RESEND").size();
    EXPECT_GE(runs, 100u);
    EXPECT_LE(runs, 256u);
    // The server really runs these statements and each adds one, so the count reached in the
    // report equals the number of statements logged.
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(6681, {"site1", "2147483647", std::to_string(runs)})});
}

TEST_F(AgentStatements, SendFrequenciesLinkTypesPublisherAndSenders) {
    start_set_up();
    Connection c(open());
    ASSERT_TRUE(c);
    // Both start at -1, a value no case expects, so a call that leaves them untouched is noticed.
    int always = -1;
    int32_t period = -1;
    // Only 'P' users affect the period, which is their shortest send time held between 1 and 60
    // seconds: a mix of 90 and 30 gives 30, 90 alone gives 60 and 0 gives 1. 'D' leaves the 60
    // even with a send time of 90 seconds, and 'A' sets always.
    struct Case {
        const char* update;
        int always;
        int32_t period;
    } cases[] = {
        {"UPDATE SYS.SYSREMOTEUSER SET frequency = 'D', send_time = '00:01:30'", 0, 60},
        {"UPDATE SYS.SYSREMOTEUSER SET frequency = 'P', send_time = CASE WHEN type_id = 1 AND mod(user_id, 2) = 0 THEN"
         " '00:01:30' ELSE '00:00:30' END",
         0, 30},
        {"UPDATE SYS.SYSREMOTEUSER SET frequency = 'P', send_time = '00:01:30'", 0, 60},
        {"UPDATE SYS.SYSREMOTEUSER SET frequency = 'P', send_time = '00:00:00'", 0, 1},
        {"UPDATE SYS.SYSREMOTEUSER SET frequency = 'A'", 1, 60},
    };
    for (const Case& k : cases) {
        run(k.update);
        EXPECT_EQ(ReadSendFrequencies(c.c, &always, &period), 0) << k.update;
        EXPECT_EQ(always, k.always) << k.update;
        EXPECT_EQ(period, k.period) << k.update;
    }
    // Twelve link types in use give ten.
    replication_setup::ReplicationSetup s;
    // With FILE from the set-up these make twelve types that have a user, two more than the array
    // holds.
    for (int i = 2; i <= 12; ++i)
        s.remote_type(i, "LINK" + std::to_string(i), "addr" + std::to_string(i) + "  ")
            .remote_user("u" + std::to_string(i), i, "x");
    s.remote_type(20, "UNUSED", "nobody");
    setup(s);
    AgentLinkType types[AGENT_MAX_LINK_TYPES];
    int n = 0;
    EXPECT_EQ(ReadLinkTypes(c.c, types, &n), 0);
    // The surplus types are dropped without an error, and the call must not write past
    // AGENT_MAX_LINK_TYPES entries.
    ASSERT_EQ(n, 10);
    EXPECT_STREQ(types[0].name, "FILE");
    EXPECT_STREQ(types[0].publisher_address, "pub_dir");
    // The tenth entry is LINK10, so the order is by type id; by name it would come straight after
    // FILE.
    EXPECT_STREQ(types[9].name, "LINK10");
    EXPECT_STREQ(types[9].publisher_address, "addr10");
    MsgLinkSpec specs[AGENT_MAX_LINK_TYPES];
    // The specs are checked before the types are freed, so the test does not depend on whether
    // they hold copies or pointers into the types.
    AgentLinkSpecs(types, n, specs);
    EXPECT_STREQ(specs[3].type, "LINK4");
    EXPECT_STREQ(specs[3].address, "addr4");
    FreeAgentLinkTypes(types, n);
    char name[129];
    EXPECT_EQ(ReadPublisher(c.c, name, sizeof name), 0);
    EXPECT_STREQ(name, "pub");
    int32_t rereceive = -1;
    uint64_t received = 0, sent = 0, confirmed = 0;
    run("UPDATE SYS.SYSREMOTEUSER SET rereceive_count = 2, log_received = 30, log_sent = 40, confirm_sent = NULL"
        " WHERE user_id = (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'site1')");
    // The stored name is site1, so the upper case also shows that the match ignores case.
    EXPECT_EQ(GetSenderPosition(c.c, "SITE1", &rereceive, &received, &sent, &confirmed), 0);
    EXPECT_EQ(rereceive, 2);
    EXPECT_EQ(received, 30u);
    EXPECT_EQ(sent, 40u);
    // The NULL in confirm_sent must replace the 0 the variable started with, since 0 would be a
    // real offset.
    EXPECT_EQ(confirmed, AGENT_NO_OFFSET);
    // A name that is no remote user's: 4, so the receive round reports the
    // unknown sender.
    EXPECT_EQ(GetSenderPosition(c.c, "pub", &rereceive, &received, &sent, &confirmed), AGENT_NO_MORE_ROWS);
    EXPECT_EQ(GetSenderPosition(c.c, "nobody", &rereceive, &received, &sent, &confirmed), AGENT_NO_MORE_ROWS);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // No remote user at all: no link type (6679), no publisher.
    run("DELETE FROM SYS.SYSREMOTEUSER");
    run("UPDATE SYS.SYSUSERPERM SET publishauth = 'N'");
    run("UPDATE SYS.SYSUSERPERMS SET publishauth = 'N'");
    EXPECT_EQ(ReadLinkTypes(c.c, types, &n), AGENT_NO_MORE_ROWS);
    // n still held 10 from the earlier call, so the failing call has to reset it; a caller that
    // loops over n would otherwise read freed entries.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(6679, {})});
    EXPECT_EQ(ReadPublisher(c.c, name, sizeof name), AGENT_NO_MORE_ROWS);
    // The buffer held "pub" from the earlier read and must be emptied when no publisher is found.
    EXPECT_STREQ(name, "");
}

TEST_F(AgentStatements, EachAllocationOfTheRowReadsFailingInTurn) {
    start_set_up();
    replication_setup::ReplicationSetup s;
    // The address of 4500 characters has to come back whole without its blanks, which is checked
    // on the rounds that succeed.
    s.remote_type(2, "SMTP", std::string(4500, 'a') + "  ").remote_user("site3", 2, std::string(1500, 'x'));
    setup(s);
    Connection c(open());
    ASSERT_TRUE(c);
    // Round n makes the nth allocation fail. The loop ends with the first round that finishes
    // before reaching its nth, so by then every allocation of the call has failed once.
    for (int n = 1;; ++n) {
        AgentLinkType types[AGENT_MAX_LINK_TYPES];
        int count = 0, r = 0;
        bool reached = false;
        {
            // The scope keeps the failure to the one call under test; reports() and the checks
            // allocate too and must stay outside it. reached is read while the object still
            // exists.
            vostras_test::NthAllocation fail(n);
            r = ReadLinkTypes(c.c, types, &count);
            reached = fail.reached();
        }
        const std::vector<std::string> said = reports();
        if (r == AGENT_OK) {
            ASSERT_EQ(count, 2);
            EXPECT_EQ(std::string(types[1].publisher_address), std::string(4500, 'a'));
        } else {
            EXPECT_EQ(r, AGENT_NO_MEMORY) << n;
            EXPECT_EQ(said, std::vector<std::string>{id_text(6661, {})}) << n;
        }
        // This runs after failures as well, with whatever count the call left, so a failed read
        // must leave types and count fit for freeing.
        FreeAgentLinkTypes(types, count);
        // Closing must succeed after a failed read too, or the next round could not open
        // REMOTE_CRS again.
        EXPECT_EQ(CloseAgentCursor(c.c, "REMOTE_CRS"), AGENT_OK);
        if (!reached) break;
        // The limit turns an endless loop into a failed test, should every round keep reaching its
        // allocation.
        ASSERT_LT(n, 200);
    }
    // One opening serves all rounds, so successful fetches move through the three users and later
    // rounds may meet the end. That is why AGENT_NO_MORE_ROWS is accepted below.
    ASSERT_EQ(OpenRemoteUserCursor(c.c), 0);
    for (int n = 1;; ++n) {
        AgentRemoteUser u;
        int r = 0;
        bool reached = false;
        {
            vostras_test::NthAllocation fail(n);
            r = FetchRemoteUser(c.c, &u);
            reached = fail.reached();
        }
        // The reports are thrown away so that they do not gather over the rounds; here only the
        // result code is checked.
        reports();
        EXPECT_TRUE(r == AGENT_OK || r == AGENT_NO_MEMORY || r == AGENT_NO_MORE_ROWS) << n << " " << r;
        if (!reached) break;
        ASSERT_LT(n, 200);
    }
    EXPECT_EQ(CloseRemoteUserCursor(c.c), 0);
}

TEST_F(AgentStatements, SubscriptionsAndUsersWithWhereClauses) {
    start_set_up();
    run("CREATE TABLE t(id int primary key)");
    replication_setup::ReplicationSetup s;
    // Only publication 5 has an article with a where clause, and only site1 subscribes to it. The
    // UPDATE makes the subscription to 6 an unstarted one, since the builder gives it a 0 and not
    // NULL.
    s.publication(5, "pub1", "pub")
        .publication(6, "pub2", "pub")
        .article(5, "t", "id > 1")
        .article(6, "t")
        .subscription(5, "site1", "v1  ", "100", "200")
        .subscription(6, "site2", "", "300", "0")
        .statement("UPDATE SYS.SYSSUBSCRIPTION SET started = NULL WHERE publication_id = 6");
    setup(s);
    Connection c(open());
    ASSERT_TRUE(c);
    // value() commits the agent's connection, so the id is fetched before a cursor is open on it.
    const std::string site1 = value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'site1'");
    ASSERT_EQ(OpenSubscriptionCursor(c.c), 0);
    AgentSubscription sub;
    ASSERT_EQ(FetchSubscription(c.c, &sub), 0);
    // The unstarted subscription comes first, although its publication has the higher number.
    EXPECT_EQ(sub.publication_id, 6);
    EXPECT_EQ(sub.created, 300u);
    EXPECT_EQ(sub.started, AGENT_NO_OFFSET);
    EXPECT_EQ(sub.value_length, 0);
    ASSERT_EQ(FetchSubscription(c.c, &sub), 0);
    EXPECT_EQ(sub.publication_id, 5);
    EXPECT_STREQ(sub.value, "v1");
    // The length is counted after trimming: "v1  " gives 2.
    EXPECT_EQ(sub.value_length, 2);
    EXPECT_EQ(sub.started, 200u);
    EXPECT_EQ(std::to_string(sub.user_id), site1);
    EXPECT_EQ(FetchSubscription(c.c, &sub), AGENT_NO_MORE_ROWS);
    EXPECT_EQ(CloseSubscriptionCursor(c.c), 0);
    ASSERT_EQ(OpenWhereUserCursor(c.c), 0);
    // The user id is the return value itself and -1 marks the end, unlike the other fetches, which
    // return a code. site2 is missing because its publication has no where clause.
    EXPECT_EQ(std::to_string(FetchWhereUser(c.c)), site1);
    EXPECT_EQ(FetchWhereUser(c.c), -1);
    EXPECT_EQ(CloseWhereUserCursor(c.c), 0);
}

TEST_F(AgentStatements, RemoteOptionsOfThePublisherAndItsGroups) {
    // The switch makes the server report pub as a member of pubgroup, so the group's settings can
    // stand in for those pub lacks.
    start_set_up("", {"-zr-reply", "catalog.group.pubgroup=pub"});
    replication_setup::ReplicationSetup s;
    s.user("pubgroup")
        .remote_option_type(1, 1, "directory")
        .remote_option_type(2, 1, "unlink_delay")
        .remote_option_type(3, 1, "long_one")
        .remote_option(1, "pub", "/pub/own")
        .remote_option(1, "pubgroup", "/group/one")
        .remote_option(2, "pubgroup", "10  ")
        .remote_option(3, "pub", std::string(300, 'L'));
    setup(s);
    Connection c(open());
    ASSERT_TRUE(c);
    // The publisher's own setting wins over the group's, names match in either case, and an
    // unknown type or option gives an empty text with result 0. The size includes the closing
    // zero, so 5 leaves room for "/pub"; a stored value is cut to 255 characters even when the
    // buffer is larger.
    struct Case {
        const char* type;
        const char* option;
        size_t size;
        std::string value;
    } cases[] = {
        {"file", "DIRECTORY", 64, "/pub/own"},
        {"FILE", "unlink_delay", 64, "10"},
        {"FILE", "nothing", 64, ""},
        {"SMTP", "directory", 64, ""},
        {"FILE", "directory", 5, "/pub"},
        {"FILE", "long_one", 1000, std::string(255, 'L')},
    };
    for (const Case& k : cases) {
        // The filler makes a buffer that was not written or not ended show up as question marks.
        std::string buffer(k.size, '?');
        EXPECT_EQ(GetRemoteOption(c.c, k.type, k.option, buffer.data(), k.size), 0) << k.option;
        EXPECT_EQ(std::string(buffer.c_str()), k.value) << k.option;
    }
    // A value with a quote, a backslash and control characters reads back
    // as it was set.
    const std::string tricky = "it's a \\path\\\t\n\x01 \"q\"";
    EXPECT_EQ(SetRemoteOption(c.c, "FILE", "directory", tricky.c_str()), 0);
    char buffer[256];
    EXPECT_EQ(GetRemoteOption(c.c, "FILE", "directory", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), tricky);
    // A statement past 1023 characters goes whole.
    const std::string longer(1500, 'w');
    EXPECT_EQ(SetRemoteOption(c.c, "FILE", "long_one", longer.c_str()), 0);
    // The length is taken from the catalogue because GetRemoteOption returns at most 255
    // characters and could not show that all 1500 arrived.
    EXPECT_EQ(value("SELECT length(\"setting\") FROM SYS.SYSREMOTEOPTION WHERE option_id = 3"), "1500");
    // An empty value deletes the setting; the group's shows again.
    EXPECT_EQ(SetRemoteOption(c.c, "FILE", "directory", ""), 0);
    EXPECT_EQ(GetRemoteOption(c.c, "FILE", "directory", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/group/one");
    // Its failure is not looked at.
    EXPECT_EQ(SetRemoteOption(c.c, "FILE", "no_such", "x"), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // The result is not a count: it is 0 while option types exist, three of them here, and 1 once
    // the table is empty.
    EXPECT_EQ(CountRemoteOptionTypes(c.c), 0);
    run("DELETE FROM SYS.SYSREMOTEOPTIONTYPE");
    EXPECT_EQ(CountRemoteOptionTypes(c.c), 1);
}

TEST_F(AgentStatements, TheLowestLogOffsetsStillNeeded) {
    start_set_up();
    replication_setup::ReplicationSetup s;
    s.remote_user("site3", 1, "x")
        .publication(5, "pub1", "pub")
        .subscription(5, "site1", "", "0", "0")
        .subscription(5, "site2", "", "0", "0")
        .sync_site(1, 5, "mobile");
    setup(s);
    Connection c(open());
    ASSERT_TRUE(c);
    // Each change goes through run(), which commits on both sides, so the next offsets() reads the
    // new values.
    auto set = [&](const std::string& user, const std::string& columns) {
        run("UPDATE SYS.SYSREMOTEUSER SET " + columns +
            " WHERE user_id = (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = '" + user + "')");
    };
    // The order is lowest confirm_sent, the same over users with a send_count above 0, sync
    // progress, lowest log_sent, and the oldest offset needed. AGENT_NO_OFFSET is written as none.
    auto offsets = [&] {
        uint64_t v[5] = {};
        EXPECT_EQ(MinConfirmSent(c.c, &v[0]), 0);
        EXPECT_EQ(MinConfirmSentOfSentUsers(c.c, &v[1]), 0);
        EXPECT_EQ(MinSyncProgress(c.c, &v[2]), 0);
        EXPECT_EQ(MinLogSent(c.c, &v[3]), 0);
        EXPECT_EQ(OldestNeededOffset(c.c, &v[4]), 0);
        std::string out;
        for (uint64_t x : v) out += (out.empty() ? "" : ",") + (x == AGENT_NO_OFFSET ? "none" : std::to_string(x));
        return out;
    };
    set("site1", "confirm_sent = 500, log_sent = 900, send_count = 1");
    set("site2", "confirm_sent = 300, log_sent = 700, send_count = 0");
    set("site3", "confirm_sent = 100, log_sent = 200, send_count = 4");
    // site1 and site2 have started subscriptions, so site3's 100 is ignored: the lowest
    // confirm_sent is 300, but site2 has sent nothing, which leaves 500 for the sent users. The
    // oldest needed offset follows that 500, and the 250 set here does not count while the flag is
    // off.
    run("UPDATE SYS.SYSSYNC SET progress = 250");
    // Started subscriptions count; the newer-database flag is off.
    EXPECT_EQ(offsets(), "300,500,none,700,500");
    // None started: every remote user.
    run("UPDATE SYS.SYSSUBSCRIPTION SET started = NULL");
    // Now site3 takes part and has a send_count of 4, so its 100 and 200 become the lowest values
    // throughout.
    EXPECT_EQ(offsets(), "100,100,none,200,100");
    // With the flag, synchronisation progress counts.
    info_->newer_database = true;
    // The flag works on a connection that is already open. Progress now reads 250, but the oldest
    // offset stays at 100, the lower of the two.
    EXPECT_EQ(offsets(), "100,100,250,200,100");
    run("UPDATE SYS.SYSSYNC SET progress = 50");
    // Progress of 50 lies below the confirmed 100, so it decides the oldest offset needed.
    EXPECT_EQ(offsets(), "100,100,50,200,50");
    // NULLs everywhere.
    run("UPDATE SYS.SYSREMOTEUSER SET confirm_sent = NULL, log_sent = NULL");
    // With nothing but NULLs, the plain confirm_sent and log_sent minimums fall back to 0, while
    // the other three report that there is no offset.
    run("UPDATE SYS.SYSSYNC SET progress = NULL");
    EXPECT_EQ(offsets(), "0,none,none,0,none");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(AgentStatements, TheResendWait) {
    start_set_up();
    Connection c(open());
    ASSERT_TRUE(c);
    // The mark is the starting point for the waits below and survives the commits that run() makes
    // on this connection.
    EXPECT_EQ(MarkResendRequested(c.c), 0);
    EXPECT_EQ(ResendWaitElapsed(c.c, 60), 0);
    run("CALL dbo.zr_move_clock( 60 )");
    // The wait must be exceeded: exactly 60 seconds is not enough, and the next second, 61 in all,
    // is.
    EXPECT_EQ(ResendWaitElapsed(c.c, 60), 0);
    run("CALL dbo.zr_move_clock( 1 )");
    EXPECT_EQ(ResendWaitElapsed(c.c, 60), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
