// The agent database layer's tests: the tools library started on the test
// resource file (id_messages.h, so every report reads "ID <n>: args"), the
// client in the embedded-SQL tests' sandbox, a real fenro9 server of the
// test's (with a statement-answer file and switches when asked), the run's
// information made from the server's connection string, and a second
// client for set-ups and checks.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/replication_setup.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"
#include "vostras/remote/agent_database.h"

namespace agent_test {

inline int no_text(const char*) { return 0; }

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
    }
    void TearDown() override {
        FreeAgentDatabaseInfo(info_);
        info_ = nullptr;
        VostrasFini(&init_);
    }

    // A server of the test's, with the answers (none when empty) and the
    // switches given.
    esqltest::Server& start(const std::string& answers = "", std::vector<std::string> extra = {}) {
        server_ = sandbox_.server("agent", answers, std::move(extra));
        EXPECT_TRUE(server_->started());
        return *server_;
    }
    esqltest::Server& server() { return *server_; }

    // The run's information on the server (the callbacks: errors logged,
    // the rest dropped).
    AgentDatabaseInfo* info(const std::string& extra = "") {
        FreeAgentDatabaseInfo(info_);
        info_ = CreateAgentDatabaseInfo(vostras_test::record_text, no_text, no_text, vostras_test::record_text,
                                        server_->dba(extra).c_str());
        EXPECT_NE(info_, nullptr);
        return info_;
    }

    // What the error callback received, the log emptied.
    std::vector<std::string> reports() { return vostras_test::take_texts(); }

    // A replication set-up run on a client of its own.
    void setup(const replication_setup::ReplicationSetup& s) {
        esqltest::ConnectedClient client(*server_);
        EXPECT_EQ(s.run(&client.ca), "");
    }

    // The item-log lines that hold the text, from the word after it.
    std::vector<std::string> log_after(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : server_->process().log_lines())
            if (const size_t at = line.find(text); at != std::string::npos)
                out.push_back(wire::log_unescaped(line.substr(at + text.size())));
        return out;
    }

    esqltest::Sandbox sandbox_;
    vostras_test::ToolResources resources_;
    vostras_test::CallbackLog log_;
    ToolInitParms init_{vostras_test::record_text};
    std::unique_ptr<esqltest::Server> server_;
    AgentDatabaseInfo* info_ = nullptr;
};

// A connection that closes itself.
struct Connection {
    AgentConnection* c;
    explicit Connection(AgentConnection* connection) : c(connection) {}
    ~Connection() { CloseAgentConnection(c); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    AgentConnection* operator->() const { return c; }
    explicit operator bool() const { return c != nullptr; }
};

using vostras_test::id_text;

}  // namespace agent_test
