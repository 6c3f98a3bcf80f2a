// The stand-in's transaction log at the wire: the item-log lines of the ops
// a session's connects write, including a connect on a session that is
// connected already, which ends the connection it had first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

namespace {

std::vector<std::string> op_lines(const wire::StandInServer& server) {
    std::vector<std::string> ops;
    for (const std::string& line : server.log_lines()) {
        const size_t at = line.find("log op=");
        if (at == std::string::npos) continue;
        // Without the offset.
        ops.push_back(line.substr(at, line.find(" offset=") - at));
    }
    return ops;
}

TEST(EngineTxlog, ASecondConnectOnASessionReleasesTheFirst) {
    testing_util::TempDir dir;
    wire::StandInServer server({"-n", "demo", "-zr-create", dir.file("demo.db"), "-zr-log-clock", "0"});
    ASSERT_TRUE(server.started());
    {
        wire::Session s(wire::tcp_connect(server.port()));
        wire::AppConnect reply;
        ASSERT_EQ(s.handshake("", wire::AppConnect{}, &reply), wire::Read::ok);
        std::vector<wire::Item> items;
        ASSERT_EQ(s.ask(wire::connect_request("UID=DBA;PWD=sql", 0), &items), wire::Read::ok);
        ASSERT_EQ(s.ask(wire::connect_request("UID=DBA;PWD=sql", 1), &items), wire::Read::ok);
    }
    ASSERT_TRUE(server.wait_for_log("log op=Release conn=2"));
    EXPECT_EQ(op_lines(server), (std::vector<std::string>{"log op=Startup conn=0", "log op=Connect conn=1",
                                                          "log op=Release conn=1", "log op=Connect conn=2",
                                                          "log op=Release conn=2"}));
}

}  // namespace
