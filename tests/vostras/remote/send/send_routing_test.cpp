// The statement routing of the send round over the stand-in's real log:
// rows changed on fenro9 by connections with and without a remote user,
// published with and without where clauses and subscribe-by expressions,
// read online, translated, routed, and read back from each remote user's
// messages with the tokenizer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/vostras/remote/send/send_rig.h"

namespace send_test {

using Rs = replication_setup::ReplicationSetup;
using Statements = std::vector<std::string>;

constexpr uint16_t kBatch = AGENT_FLAG_SEND | AGENT_FLAG_BATCH;

class SendRoutingTest : public SendTest {
protected:
    // The 'S' operations each user received, in order.
    Statements statements(const std::string& user) {
        Statements out;
        for (const depot_test::Received& r : received(user))
            for (const depot_test::Op& op : r.ops)
                if (op.letter == 'S') out.push_back(op.body);
        return out;
    }
    // Every operation but the offsets and commits.
    std::vector<depot_test::Op> operations(const std::string& user) {
        std::vector<depot_test::Op> out;
        for (const depot_test::Received& r : received(user))
            for (const depot_test::Op& op : r.ops)
                if (op.letter != 'R' && op.letter != 'M') out.push_back(op);
        return out;
    }
    // Statements of a client that first names its remote user.
    void run_as(const std::string& user, const std::vector<std::string>& sql) {
        commit();
        esqltest::ConnectedClient client(server());
        client.run(("REMOTE USER \"" + user + "\"").c_str());
        client.commit();
        for (const std::string& s : sql) client.run(s.c_str());
        client.commit();
    }
};

std::string insert_r(int k, const std::string& region, const std::string& v) {
    return "INSERT INTO main.r(k,region,v)\nVALUES (" + std::to_string(k) + ",'" + region + "','" + v + "')";
}

TEST_F(SendRoutingTest, SubscribeByValuesPartsMovesAndWhereClauses) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1", "rem2", "rem3", "rem4"}, [](Rs& s) {
        s.statement("CREATE TABLE r (k INT PRIMARY KEY, region VARCHAR(40), v VARCHAR(20))")
            .publication(1, "pby", "pub")
            .article(1, "r", "", "region")
            .subscription(1, "rem1", "east")
            .subscription(1, "rem2", "west")
            .subscription(1, "rem3")
            .subscription(1, "rem4", "north")
            .statement("CREATE TABLE w (k INT PRIMARY KEY, flag INT)")
            .publication(2, "pwhere", "pub")
            .article(2, "w", "flag = 1")
            .subscription(2, "rem1");
    }));
    run("INSERT INTO w VALUES (1, 0)");
    run("INSERT INTO w VALUES (2, 1)");
    run("INSERT INTO r VALUES (1, 'east', 'a')");
    run("INSERT INTO r VALUES (2, 'east,west', 'b')");
    run("UPDATE r SET region = 'west' WHERE k = 1");
    EXPECT_EQ(round(kBatch), 1) << testing::PrintToString(texts());
    const std::string update = "UPDATE main.r\n   SET region='west'\nVERIFY (region)\nVALUES ('east')\n WHERE k=1";
    // A row outside the where clause goes nowhere; "east,west" reaches the
    // subscribers of either part and of the whole publication; the move
    // deletes the row at east's and inserts it at west's.
    EXPECT_EQ(statements("rem1"), (Statements{"INSERT INTO main.w(k,flag)\nVALUES (2,1)", insert_r(1, "east", "a"),
                                              insert_r(2, "east,west", "b"), "DELETE FROM main.r\n WHERE k=1"}));
    EXPECT_EQ(statements("rem2"), (Statements{insert_r(2, "east,west", "b"), insert_r(1, "west", "a")}));
    EXPECT_EQ(statements("rem3"), (Statements{insert_r(1, "east", "a"), insert_r(2, "east,west", "b"), update}));
    EXPECT_EQ(statements("rem4"), Statements{});
}

TEST_F(SendRoutingTest, ARemoteUsersRowGoesToTheOthersAndNotBack) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1", "rem2"}, [](Rs& s) {
        s.statement("CREATE TABLE r (k INT PRIMARY KEY, region VARCHAR(40), v VARCHAR(20))")
            .publication(1, "pall", "pub")
            .article(1, "r")
            .subscription(1, "rem1")
            .subscription(1, "rem2");
    }));
    run_as("rem1", {"INSERT INTO r VALUES (1, 'east', 'a')", "UPDATE r SET v = 'b' WHERE k = 1"});
    EXPECT_EQ(round(kBatch), 1) << testing::PrintToString(texts());
    EXPECT_EQ(statements("rem1"), Statements{});
    EXPECT_EQ(statements("rem2"),
              (Statements{insert_r(1, "east", "a"), "UPDATE main.r\n   SET v='b'\nVERIFY (v)\nVALUES ('a')\n WHERE k=1"}));
}

}  // namespace send_test
