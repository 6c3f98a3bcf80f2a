// DBDastrel through the real libvostra9.so: the version gate, the echo,
// the block read by its version, the stops, and batch runs that carry rows
// from the consolidated database to a remote one and back.
#include <gtest/gtest.h>

#include "tests/vostras/remote/agent/agent_rig.h"

namespace agent_e2e {
namespace {

using vostras_test::id_text;

constexpr const char* kBatchSend = "0x0022";     // send, batch
constexpr const char* kBatchReceive = "0x0039";  // receive, delete, apply, batch

TEST_F(AgentE2E, VersionGateReportsAndDoesNothingElse) {
    const auto lines = agent("-version 9023 -c 'ENG=none;LINKS=tcpip(HOST=127.0.0.1;PORT=1)'");
    ASSERT_GE(lines.size(), 2u) << last_;
    EXPECT_EQ(lines[0].rfind("error: " + id_text(0).substr(0, 3), 0), 0u) << last_;
    EXPECT_EQ(lines.size(), 4u) << last_;  // the message, the result, the flags, the callback
    EXPECT_EQ(Count(lines, "DBDastrel 1"), 1u);
    EXPECT_EQ(Count(lines, "flags 0x0000"), 1u) << "flags untouched";
    EXPECT_EQ(Count(lines, "error callback restored"), 1u);
}

class Replicating : public AgentE2E {
protected:
    // cons publishes t to the remote users named; each remote database has
    // the same table and cons as its consolidated user.
    void build(const std::vector<std::string>& remotes, const std::string& frequency = "P") {
        cons_ = &database("cons");
        replication_setup::ReplicationSetup c;
        c.statement("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(200) NULL, n INTEGER NULL)");
        c.remote_type(1, "filebin", "cons").user("cons", true);
        c.publication(1, "pub").article(1, "t");
        for (const auto& r : remotes) c.remote_user(r, 1, r, false, frequency).subscription(1, r);
        setup(*cons_, c);
        for (const auto& r : remotes) {
            esqltest::Server& s = database(r);
            replication_setup::ReplicationSetup x;
            x.statement("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(200) NULL, n INTEGER NULL)");
            x.remote_type(1, "filebin", r).user(r, true);
            x.remote_user("cons", 1, "cons", true, frequency);
            x.publication(1, "pub").article(1, "t").subscription(1, "cons");
            setup(s, x);
            remotes_.push_back(&s);
        }
    }
    std::string rows(esqltest::Server& s) {
        return value(s, "SELECT group_concat(x, ';') FROM (SELECT id || ':' || COALESCE(v, 'NULL') || ':' || "
                        "COALESCE(CAST(n AS VARCHAR(20)), 'NULL') AS x FROM t ORDER BY id)");
    }
    esqltest::Server* cons_ = nullptr;
    std::vector<esqltest::Server*> remotes_;
};

TEST_F(Replicating, BatchRunsCarryARowFromConsToARemote) {
    build({"rem1"});
    run(*cons_, "INSERT INTO t VALUES (1, 'one', 10)");
    auto sent = agent_at(*cons_, std::string("-flags ") + kBatchSend);
    EXPECT_EQ(Count(sent, "DBDastrel 0"), 1u) << last_;
    auto received = agent_at(*remotes_[0], std::string("-flags ") + kBatchReceive);
    EXPECT_EQ(Count(received, "DBDastrel 0"), 1u) << last_;
    EXPECT_EQ(rows(*remotes_[0]), "1:one:10");
}

}  // namespace
}  // namespace agent_e2e
