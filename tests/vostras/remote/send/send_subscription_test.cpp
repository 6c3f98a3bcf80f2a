// SYNCHRONIZE SUBSCRIPTION end to end: a subscription created on fenro9 and
// synchronised there, its Subscription op read from the online log by the
// send round, and what the remote user gets (the rows deleted, the select,
// the rows, the close), the subscription started, and the tables locked
// on the agent's side while the rows are read unless the agent receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/remote/send/send_rig.h"

namespace send_subscription_test {

using send_test::SendTest;
using Rs = replication_setup::ReplicationSetup;
using Ops = std::vector<depot_test::Op>;

class SendSubscriptionTest : public SendTest {
protected:
    // Every operation but the offsets and commits.
    Ops operations(const std::string& user) {
        Ops out;
        for (const depot_test::Received& r : received(user))
            for (const depot_test::Op& op : r.ops)
                if (op.letter != 'R' && op.letter != 'M') out.push_back(op);
        return out;
    }
    int lock_lines() {
        int n = 0;
        for (const std::string& line : server().process().log_lines())
            n += line.find("lock table=r mode=share") != std::string::npos;
        return n;
    }
};

TEST_F(SendSubscriptionTest, SynchronizingACreatedSubscriptionSendsItsRowsAndStartsIt) {
    const struct {
        uint16_t flags;
        int locks;
    } cases[] = {
        {AGENT_FLAG_SEND | AGENT_FLAG_BATCH, 1},
        {AGENT_FLAG_SEND | AGENT_FLAG_RECEIVE | AGENT_FLAG_BATCH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_NO_FATAL_FAILURE(start_send({"rem1", "rem2"}, [](Rs& s) {
            s.statement("CREATE TABLE r (k INT PRIMARY KEY, v VARCHAR(20))")
                .publication(1, "pall", "pub")
                .article(1, "r")
                .subscription(1, "rem2");
        }));
        run("INSERT INTO r VALUES (1, 'a')");
        run("INSERT INTO r VALUES (2, 'b')");
        run("CREATE SUBSCRIPTION TO pub.pall FOR \"rem1\"");
        run("SYNCHRONIZE SUBSCRIPTION TO pub.pall FOR \"rem1\"");
        EXPECT_EQ(round(c.flags), 1) << testing::PrintToString(texts());
        const Ops got = operations("rem1");
        EXPECT_EQ(got, (Ops{{'S', "DELETE FROM main.r"},
                            {'O', "SELECT k, v FROM main.r"},
                            {'V', "1"},
                            {'V', "a"},
                            {'V', "2"},
                            {'V', "b"},
                            {'C', ""}}));
        EXPECT_EQ(lock_lines(), c.locks);
        EXPECT_NE(value("SELECT ifnull(started, 'none') FROM SYS.SYSSUBSCRIPTION s JOIN SYS.SYSUSERPERM u"
                        " ON u.user_id = s.user_id WHERE u.user_name = 'rem1'"),
                  "none");
        forget();
    }
}

// A subscription created and started after the scan's position: its user
// gets nothing of the rows before it, and the rows after it.
TEST_F(SendSubscriptionTest, ASubscriptionCreatedAfterTheScanPositionGetsNothingBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1", "rem2"}, [](Rs& s) {
        s.statement("CREATE TABLE r (k INT PRIMARY KEY, v VARCHAR(20))")
            .publication(1, "pall", "pub")
            .article(1, "r")
            .subscription(1, "rem1");
    }));
    run("INSERT INTO r VALUES (1, 'a')");
    run("CREATE SUBSCRIPTION TO pub.pall FOR \"rem2\"");
    run("START SUBSCRIPTION TO pub.pall FOR \"rem2\"");
    run("INSERT INTO r VALUES (2, 'b')");
    EXPECT_EQ(round(AGENT_FLAG_SEND | AGENT_FLAG_BATCH), 1) << testing::PrintToString(texts());
    std::vector<std::string> rem1, rem2;
    for (const depot_test::Op& op : operations("rem1"))
        if (op.letter == 'S') rem1.push_back(op.body);
    for (const depot_test::Op& op : operations("rem2"))
        if (op.letter == 'S') rem2.push_back(op.body);
    const std::string one = "INSERT INTO main.r(k,v)\nVALUES (1,'a')", two = "INSERT INTO main.r(k,v)\nVALUES (2,'b')";
    EXPECT_EQ(rem1, (std::vector<std::string>{one, two}));
    EXPECT_EQ(rem2, std::vector<std::string>{two});
}

// A remote user's confirmation that reaches the log (a Remote op of a
// connection named by REMOTE USER, its Filter_User op) is taken by the
// round (kind 34) and recorded with the next message sent to the user; on
// a connection without a remote user it is not the user's.
TEST_F(SendSubscriptionTest, AConfirmationInTheLogIsTheRemoteUsersOfItsConnection) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named);
        ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}, [](Rs& s) {
            s.statement("CREATE TABLE r (k INT PRIMARY KEY, v VARCHAR(20))")
                .publication(1, "pall", "pub")
                .article(1, "r")
                .subscription(1, "rem1");
        }));
        // Sent up to here: the round starts at the log's end as it stands.
        update("rem1", "log_sent = " + value("SELECT db_property('CurrentRedoPos')"));
        {
            esqltest::ConnectedClient client(server());
            if (named) {
                client.run("REMOTE USER \"rem1\"");
                client.commit();
            }
            client.run("REMOTE RECEIVED \"rem1\" 0000000006 CONFIRM 0000000001");
            client.commit();
        }
        // What the statement recorded is taken back: only the log tells.
        update("rem1", "log_received = 0, confirm_received = 0");
        run("INSERT INTO r VALUES (1, 'a')");
        EXPECT_EQ(round(AGENT_FLAG_SEND | AGENT_FLAG_BATCH), 1) << testing::PrintToString(texts());
        std::vector<std::string> sent;
        for (const std::string& line : server().process().log_lines())
            if (line.find("remote sent user=") != std::string::npos) sent.push_back(line.substr(line.find("remote sent")));
        ASSERT_FALSE(sent.empty());
        EXPECT_NE(sent.back().find(named ? " b=6" : " b=0"), std::string::npos) << testing::PrintToString(sent);
        forget();
    }
}

}  // namespace send_subscription_test
