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
    if (getenv("AGENT_TEST_TRACE")) fprintf(stderr, "%s\n", last_.c_str());
}

}  // namespace
}  // namespace agent_e2e

namespace agent_e2e {
namespace {

// A database the agent can connect to but that has no remote users: the
// SQL side's reads fail the run after the echo and the banner.
TEST_F(AgentE2E, EchoMasksTheValuesAfterItsSecretOptions) {
    esqltest::Server& s = database("bare");
    const std::string long_key(300, 'k');
    const auto lines = agent_at(s, "-flags 0x0004 -- -c 'UID=a;PWD=bc' -x -CQ secret2 -Ek " + long_key + " -c");
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"1", "-c"})), 1u) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"2", "************"})), 1u) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"3", "-x"})), 1u);
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"5", "*******"})), 1u);
    // The long value: stars only, cut (the message itself is cut to 255 characters).
    const std::string seventh = "message: " + id_text(8958, {"7", ""});
    size_t sevenths = 0;
    for (const auto& l : lines) {
        if (l.rfind(seventh, 0) != 0) continue;
        ++sevenths;
        EXPECT_GT(l.size(), seventh.size() + 200);
        EXPECT_EQ(l.find_first_not_of('*', seventh.size()), std::string::npos) << l;
    }
    EXPECT_EQ(sevenths, 1u);
    EXPECT_EQ(Count(lines, "message: " + id_text(8958, {"8", "-c"})), 1u);
    EXPECT_EQ(last_.find("PWD=bc"), std::string::npos);
    EXPECT_EQ(last_.find("secret2"), std::string::npos);
    EXPECT_EQ(last_.find("kkk"), std::string::npos);
    // No remote users: the run fails, and flags 0x0004 became all three.
    EXPECT_EQ(Count(lines, "DBDastrel 1"), 1u);
    EXPECT_EQ(Count(lines, "flags 0x0807"), 1u);
    EXPECT_EQ(Count(lines, "error callback restored"), 1u);
}

TEST_F(AgentE2E, NoEchoBeforeVersion7010) {
    esqltest::Server& s = database("bare");
    const auto lines = agent_at(s, "-version 7009 -flags 0x0004 -- -c hidden");
    EXPECT_EQ(last_.find(id_text(8958).substr(0, 8)), std::string::npos) << last_;
    EXPECT_EQ(Count(lines, "message: " + id_text(9428, {}) + id_text(9408, {}) + "9.0.2.3648"), 1u) << last_;
}

}  // namespace
}  // namespace agent_e2e
