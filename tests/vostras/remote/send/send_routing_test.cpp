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
    // Statements of a client that first names its remote user, each its own
    // transaction.
    void run_as(const std::string& user, const std::vector<std::string>& sql) {
        commit();
        esqltest::ConnectedClient client(server());
        client.run(("REMOTE USER \"" + user + "\"").c_str());
        client.commit();
        for (const std::string& s : sql) {
            client.run(s.c_str());
            client.commit();
        }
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

// Rows of rem1's, and what rem1 gets back, by the options.
TEST_F(SendRoutingTest, MagicEntryAndBouncingDeletesAndUpdates) {
    const std::string del1 = "DELETE FROM main.r\n WHERE k=1", del2 = "DELETE FROM main.r\n WHERE k=2";
    const std::string update3 = "UPDATE main.r\n   SET v='d'\nVERIFY (v)\nVALUES ('c')\n WHERE k=3";
    const struct {
        const char* by_remote;
        const char* deletes;
        const char* updates;
        Statements rem1;
    } cases[] = {
        // A NULL value is rem1's own row by the magic entry; a row of
        // another's value bounces back as a delete.
        {"On", "On", "Off", {del2}},
        {"Off", "On", "Off", {del1, del2}},
        {"Off", "Off", "Off", {}},
        // rem1's update of its own row comes back to it.
        {"Off", "Off", "On", {update3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.by_remote) + c.deletes + c.updates);
        ASSERT_NO_FATAL_FAILURE(start_send(
            {"rem1", "rem2"},
            [](Rs& s) {
                s.statement("CREATE TABLE r (k INT PRIMARY KEY, region VARCHAR(40), v VARCHAR(20))")
                    .publication(1, "pby", "pub")
                    .article(1, "r", "", "region")
                    .subscription(1, "rem1", "east")
                    .subscription(1, "rem2", "west");
            },
            {{"Subscribe_by_remote", c.by_remote}, {"Bouncing_deletes", c.deletes}, {"Bouncing_updates", c.updates}}));
        run_as("rem1", {"INSERT INTO r VALUES (1, NULL, 'a')", "INSERT INTO r VALUES (2, 'west', 'b')",
                        "INSERT INTO r VALUES (3, 'east', 'c')", "UPDATE r SET v = 'd' WHERE k = 3"});
        EXPECT_EQ(round(kBatch), 1) << testing::PrintToString(texts());
        EXPECT_EQ(statements("rem1"), c.rem1);
        EXPECT_EQ(statements("rem2"), Statements{insert_r(2, "west", "b")});
        forget();
    }
}

// A trigger's change carries the replicated mark: sent only with 0x0080.
TEST_F(SendRoutingTest, ATriggersChangeGoesOnlyWithFlag0080) {
    for (const uint16_t flags : {kBatch, static_cast<uint16_t>(kBatch | AGENT_FLAG_FORWARD_REPLICATED)}) {
        SCOPED_TRACE(flags);
        ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}, [](Rs& s) {
            s.statement("CREATE TABLE r (k INT PRIMARY KEY)")
                .statement("CREATE TABLE g (k INT PRIMARY KEY)")
                .statement("CREATE TRIGGER r_g AFTER INSERT ON r BEGIN INSERT INTO g VALUES (NEW.k); END")
                .publication(1, "pg", "pub")
                .article(1, "g")
                .subscription(1, "rem1");
        }));
        run("INSERT INTO r VALUES (1)");
        run("INSERT INTO g VALUES (2)");
        EXPECT_EQ(round(flags), 1) << testing::PrintToString(texts());
        Statements expected{"INSERT INTO main.g(k)\nVALUES (2)"};
        if (flags & AGENT_FLAG_FORWARD_REPLICATED) expected.insert(expected.begin(), "INSERT INTO main.g(k)\nVALUES (1)");
        EXPECT_EQ(statements("rem1"), expected);
        forget();
    }
}

// A value past the Blob_threshold goes as a variable set in pieces that
// fit a message.
TEST_F(SendRoutingTest, ALongValueGoesAsAVariableSetInPieces) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1"}, [](Rs& s) {
        s.statement("CREATE TABLE r (k INT PRIMARY KEY, v TEXT)")
            .publication(1, "pall", "pub")
            .article(1, "r")
            .subscription(1, "rem1");
    }));
    std::string value;
    for (int i = 0; i < 100 * 1024; ++i) value += static_cast<char>('a' + i % 26);
    run("INSERT INTO r VALUES (1, '" + value + "')");
    EXPECT_EQ(round(kBatch), 1) << testing::PrintToString(texts());
    const Statements got = statements("rem1");
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.front(), "CREATE VARIABLE n1 LONG VARCHAR");
    EXPECT_EQ(got[got.size() - 2], "INSERT INTO main.r(k,v)\nVALUES (1,n1)");
    EXPECT_EQ(got.back(), "DROP VARIABLE n1");
    std::string whole;
    for (size_t i = 1; i + 2 < got.size(); ++i) {
        const std::string lead = i == 1 ? "SET n1 = '" : "SET n1 = n1 || '";
        ASSERT_EQ(got[i].rfind(lead, 0), 0u) << got[i].substr(0, 40);
        const std::string piece = got[i].substr(lead.size(), got[i].size() - lead.size() - 1);
        EXPECT_LE(piece.size(), 4000u);
        whole += piece;
    }
    EXPECT_EQ(whole, value);
}

}  // namespace send_test
