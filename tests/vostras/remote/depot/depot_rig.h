// The message depot's tests: a real fenro9 on a fixed clock with remote
// users of the link type "filebin" (the stand-in file link, each address a
// directory under the test's folder), the agent's main and "SYNCH"
// connections, a message system of the publisher's, and the depot made on
// them. The test plays the log scan; what each user received is read back
// from its directory with the message system and the tokenizer.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "utils/ut_message_ids.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_depot.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/msg_tokenizer.h"
#include "vostras/remote/text_buffer.h"

namespace depot_test {

// 2025-12-12 16:52:00 UTC.
constexpr const char* kClock = "1765558320";

struct Op {
    char letter;
    std::string body;
    bool operator==(const Op& o) const { return letter == o.letter && body == o.body; }
};
inline std::ostream& operator<<(std::ostream& os, const Op& op) { return os << op.letter << "[" << op.body << "]"; }

struct Received {
    MsgHeader header;
    std::vector<Op> ops;  // after USER
};

inline std::string Hex(uint64_t v) {
    char t[17];
    MsgFormatHexOffset(v, t);
    return t;
}

// A set of the users given, released with the guard.
struct Set {
    RemoteUserSet s{};
    Set(std::initializer_list<uint32_t> users) {
        s.initEmpty();
        for (uint32_t u : users) s.add(u);
    }
    explicit Set(const std::vector<uint32_t>& users) {
        s.initEmpty();
        for (uint32_t u : users) s.add(u);
    }
    ~Set() { s.release(); }
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
    operator const RemoteUserSet&() const { return s; }
};

inline std::vector<uint32_t> Members(const RemoteUserSet& s) {
    std::vector<uint32_t> out;
    RemoteUserSet::Walk w(s);
    for (int32_t u; (u = w.next()) >= 0;) out.push_back(static_cast<uint32_t>(u));
    return out;
}

// The waits the depot asked for; an answer of 0 at the n-th (1-based).
struct WaitRecord {
    std::vector<uint32_t> waits;
    size_t stop_at = 0;
};
inline int RecordWait(void* record, uint32_t milliseconds) {
    auto* r = static_cast<WaitRecord*>(record);
    r->waits.push_back(milliseconds);
    return r->waits.size() == r->stop_at ? 0 : 1;
}

class DepotTest : public agent_test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        // The server's CURRENT TIMESTAMP is local time.
        setenv("TZ", "UTC", 1);
        setenv("directory", root_.path().c_str(), 1);
        mkdir(root_.file("pub").c_str(), 0755);
    }
    void TearDown() override {
        drop();
        MsgSystem::destroy(system_);
        system_ = nullptr;
        CloseAgentConnection(second_);
        CloseAgentConnection(main_);
        second_ = main_ = nullptr;
        unsetenv("directory");
        AgentTest::TearDown();
    }

    // A server on the fixed clock with the publisher pub and the remote
    // users named (frequency 'A', an address of their name), with
    // directories for them unless `missing` holds the name.
    void start_db(const std::vector<std::string>& users, const std::string& answers = "",
                  const std::vector<std::string>& missing = {}, const std::string& frequency = "A") {
        start(answers, {"-zr-log-clock", kClock});
        replication_setup::ReplicationSetup s;
        s.remote_type(1, "filebin", "pub").user("pub", true);
        for (const std::string& u : users) {
            s.remote_user(u, 1, u, false, frequency);
            if (std::find(missing.begin(), missing.end(), u) == missing.end()) mkdir(root_.file(u).c_str(), 0755);
        }
        setup(s);
        main_ = OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND);
        ASSERT_NE(main_, nullptr) << testing::PrintToString(reports());
        second_ = OpenAgentConnection(info_, AGENT_CONNECTION_SYNCH, "SYNCH", 0);
        ASSERT_NE(second_, nullptr);
        const MsgLinkSpec link{"filebin", "pub"};
        system_ = MsgSystem::create(vostras_test::record_text, agent_test::no_text, &factory_, &link, 1, 1u << 16,
                                    1u << 20, "pub", -1, false);
        ASSERT_NE(system_, nullptr);
    }

    // A depot of the round (the last one is dropped first).
    SendUserCommune& make(uint32_t resend_wait = 60, bool confirm_all = false) {
        drop();
        depot_ = new (std::nothrow) SendUserCommune(vostras_test::record_text, vostras_test::record_text,
                                                    agent_test::no_text, resend_wait, confirm_all, nullptr, info_,
                                                    main_, second_, system_, SIZE_MAX, RecordWait, &waits_);
        EXPECT_NE(depot_, nullptr);
        EXPECT_FALSE(depot_->failed());
        return *depot_;
    }
    void drop() {
        delete depot_;
        depot_ = nullptr;
    }

    // Statements of another client, after the agent's connections committed.
    void run(const std::string& sql) {
        commit();
        esqltest::ConnectedClient client(server());
        client.run(sql);
        client.commit();
    }
    std::string value(const std::string& sql) {
        commit();
        esqltest::ConnectedClient client(server());
        return client.value(sql.c_str());
    }
    void commit() {
        if (main_ != nullptr) { EXPECT_EQ(CommitAgentConnection(main_), 0); }
        if (second_ != nullptr) { EXPECT_EQ(CommitAgentConnection(second_), 0); }
    }
    // The first column of the first row of a query on the agent's main
    // connection (its variables are that connection's).
    std::string main_value(const std::string& sql) {
        int columns = 0;
        std::string out;
        EXPECT_EQ(OpenAgentCursor(main_, "Check", sql.c_str(), &columns, 0, 0), AGENT_OK);
        if (FetchAgentCursor(main_, "Check") == AGENT_OK) {
            AgentColumnValue v;
            EXPECT_EQ(GetAgentColumn(main_, 0, &v), AGENT_OK);
            out.assign(reinterpret_cast<const char*>(v.data), v.length);
        }
        EXPECT_EQ(CloseAgentCursor(main_, "Check"), AGENT_OK);
        return out;
    }
    // A remote user's columns changed.
    void update(const std::string& user, const std::string& columns) {
        run("UPDATE SYS.SYSREMOTEUSER SET " + columns +
            " WHERE user_id = (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = '" + user + "')");
    }
    uint32_t id(const std::string& user) {
        return static_cast<uint32_t>(
            std::stoul(value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = '" + user + "'")));
    }

    // What the user's directory holds, in the order sent; the messages are
    // taken away.
    std::vector<Received> received(const std::string& user) {
        std::vector<Received> out;
        const MsgLinkSpec link{"filebin", user.c_str()};
        MsgSystem* s =
            MsgSystem::create(agent_test::no_text, agent_test::no_text, &factory_, &link, 1, 1u << 16, 1u << 22,
                              user.c_str(), -1, false);
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return out;
        TextBuffer* body = TextBuffer::create();
        MsgHandle* h = nullptr;
        while (s->receive(&h) == 0) {
            const uint8_t* data = nullptr;
            size_t length = 0;
            EXPECT_EQ(s->content(h, &data, &length), 0);
            Received r;
            EXPECT_EQ(MsgReadHeader(data, length, &r.header, vostras_test::record_text), MSG_HEADER_READ);
            const uint8_t* p = data + MSG_HEADER_SIZE;
            size_t left = length - MSG_HEADER_SIZE;
            EXPECT_TRUE(MsgReadSender(vostras_test::record_text, &p, &left, body));
            EXPECT_STREQ(body->data(), "pub");
            char letter = 0;
            while (left > 0 && MsgNextOperation(vostras_test::record_text, &p, &left, &letter, body) == 1)
                r.ops.push_back({letter, std::string(body->data(), body->length())});
            EXPECT_EQ(left, 0u) << testing::PrintToString(std::string(reinterpret_cast<const char*>(p), left));
            out.push_back(r);
            EXPECT_EQ(s->remove(h), 0);
        }
        TextBuffer::destroy(body);
        MsgSystem::destroy(s);
        return out;
    }

    // The texts the callbacks got, the log emptied.
    std::vector<std::string> texts() { return reports(); }
    static size_t count_id(const std::vector<std::string>& texts, int id) {
        const std::string prefix = "ID " + std::to_string(id) + ":";
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.rfind(prefix, 0) == 0;
        }));
    }

    testing_util::TempDir root_;
    RegistrySettingsFactory factory_;
    AgentConnection* main_ = nullptr;
    AgentConnection* second_ = nullptr;
    MsgSystem* system_ = nullptr;
    SendUserCommune* depot_ = nullptr;
    WaitRecord waits_;
};

}  // namespace depot_test
