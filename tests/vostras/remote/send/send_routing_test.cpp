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

class SendRoutingTest : public SendTest {
protected:
    // The 'S' operations each user received, in order.
    std::vector<std::string> statements(const std::string& user) {
        std::vector<std::string> out;
        for (const depot_test::Received& r : received(user))
            for (const depot_test::Op& op : r.ops)
                if (op.letter == 'S') out.push_back(op.body);
        return out;
    }
    std::vector<depot_test::Op> all_ops(const std::string& user) {
        std::vector<depot_test::Op> out;
        for (const depot_test::Received& r : received(user))
            for (const depot_test::Op& op : r.ops) out.push_back(op);
        return out;
    }
};

TEST_F(SendRoutingTest, Explore) {
    ASSERT_NO_FATAL_FAILURE(start_send({"rem1", "rem2"}, [](replication_setup::ReplicationSetup& s) {
        s.statement("CREATE TABLE r (k INT PRIMARY KEY, region VARCHAR(40), v VARCHAR(20))")
            .publication(1, "pby", "pub")
            .article(1, "r", "", "region")
            .subscription(1, "rem1", "east")
            .subscription(1, "rem2", "west")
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
    EXPECT_EQ(round(AGENT_FLAG_SEND | AGENT_FLAG_BATCH), 1) << testing::PrintToString(texts());
    EXPECT_EQ(all_ops("rem1"), std::vector<depot_test::Op>{});
    EXPECT_EQ(all_ops("rem2"), std::vector<depot_test::Op>{});
}

}  // namespace send_test
