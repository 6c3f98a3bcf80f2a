// The send round's tests: a real fenro9 on a fixed clock whose log is read
// online, the publisher pub and remote users of the stand-in file link
// (depot_rig.h), a replication set-up of the test's, the agent's options
// set before its main connection reads them, and the send state made on
// them. What each user received is read back with the tokenizer.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/vostras/remote/depot/depot_rig.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/remote/send_round.h"
#include "vostras/tool_sql.h"

namespace send_test {

struct StatusLog {
    std::vector<int> codes;
    std::vector<std::string> texts;
    int stop_at_poll = 0;  // the n-th poll answers 0
    int polls = 0;
};
inline int record_status(void* record, int code, int64_t, int64_t, const char* text) {
    auto* s = static_cast<StatusLog*>(record);
    s->codes.push_back(code);
    if (text != nullptr) s->texts.push_back(text);
    if (code == SEND_STATUS_POLL) return ++s->polls == s->stop_at_poll ? 0 : 1;
    return 1;
}

using Options = std::vector<std::pair<std::string, std::string>>;

class SendTest : public depot_test::DepotTest {
protected:
    void TearDown() override {
        SendStateDestroy(state_);
        state_ = nullptr;
        SendSetScanOpenerForTests(nullptr);
        DepotTest::TearDown();
    }
    // The users (frequency 'A', a directory each), then the test's own
    // set-up, then the options (PUBLIC's), then the agent's connections.
    void start_send(const std::vector<std::string>& users,
                    const std::function<void(replication_setup::ReplicationSetup&)>& more = {},
                    const Options& options = {}) {
        start("", {"-zr-log-clock", depot_test::kClock, "-zr-log-online"});
        replication_setup::ReplicationSetup s;
        s.remote_type(1, "filebin", "pub").user("pub", true);
        for (const std::string& u : users) {
            s.remote_user(u, 1, u, false, "A");
            mkdir(root_.file(u).c_str(), 0755);
        }
        if (more) more(s);
        setup(s);
        if (!options.empty()) {
            esqltest::ConnectedClient client(server());
            for (const auto& o : options)
                EXPECT_TRUE(ToolSqlSetOption(&client.ca, nullptr, o.first.c_str(), o.second.c_str(), 0)) << o.first;
            client.commit();
        }
        main_ = OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND);
        ASSERT_NE(main_, nullptr) << testing::PrintToString(reports());
        const MsgLinkSpec link{"filebin", "pub"};
        system_ = MsgSystem::create(vostras_test::record_text, agent_test::no_text, &factory_, &link, 1, 1u << 16,
                                    1u << 20, "pub", -1, false);
        ASSERT_NE(system_, nullptr);
        connect_ = server().dba();
    }
    SendState* make(uint16_t flags, const char* range = nullptr) {
        SendStateDestroy(state_);
        parms_ = AgentParms{};
        parms_.version = 9022;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        parms_.connect_string = connect_.c_str();
        parms_.flags = flags;
        parms_.receive_cache_size = 0xA00000;
        parms_.scan_range = range;
        state_ = SendStateCreate(&parms_, info_, main_, nullptr, system_, record_status, &status_,
                                 depot_test::RecordWait, &waits_, 30, 60, false);
        EXPECT_NE(state_, nullptr) << testing::PrintToString(reports());
        return state_;
    }
    // One round of a state made with the flags (and range): its result.
    int round(uint16_t flags, const char* range = nullptr) {
        if (make(flags, range) == nullptr) return -1;
        int32_t countdown = 0;
        return SendStateRun(state_, &countdown);
    }

    // The round's state and the agent's connections let go, before a test
    // starts another server.
    void forget() {
        SendStateDestroy(state_);
        state_ = nullptr;
        CloseAgentConnection(main_);
        main_ = nullptr;
        MsgSystem::destroy(system_);
        system_ = nullptr;
    }

    std::string connect_;
    AgentParms parms_{};
    SendState* state_ = nullptr;
    StatusLog status_;
};

}  // namespace send_test
