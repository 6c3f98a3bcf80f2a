// What the receive round's tests share: a real fenro9 database of the
// test's whose publisher "cons" has the remote user "site1" on the stand-in
// link "filebin" (addresses are folders below one temporary root), a
// sender's message system that writes messages into cons's folder the way
// the builder frames them, the agent's main connection, hook list and
// message system over cons's folder, and the receive state made from a
// parameter block the test sets. Every callback records into one log with
// a prefix per callback, and the status callback and the wait callback are
// the test's own.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "utils/ut_alloc.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/agent_status.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/receive_round.h"

namespace receive_test {

// Every callback's texts, prefixed "E " (error), "M " (message), "L "
// (log), "2 " (second error).
inline std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
}
inline int push(const char* prefix, const char* text) {
    lines().push_back(std::string(prefix) + (text != nullptr ? text : "(null)"));
    if (getenv("RECEIVE_TEST_TRACE") != nullptr) fprintf(stderr, "%s\n", lines().back().c_str());
    return 0;
}
inline int error_cb(const char* t) { return push("E ", t); }
inline int message_cb(const char* t) { return push("M ", t); }
inline int log_cb(const char* t) { return push("L ", t); }
inline int second_cb(const char* t) { return push("2 ", t); }

// The wait callback: records the milliseconds asked for and answers
// `wait_answer` (0 asks the agent to stop).
struct Waits {
    std::vector<uint32_t> asked;
    uint16_t answer = 1;
    size_t stop_at_pause = 0;  // n > 0: the n-th wait of more than 0 ms answers 0
    size_t pauses = 0;
};
inline Waits& waits() {
    static Waits w;
    return w;
}
inline uint16_t wait_cb(uint32_t ms) {
    waits().asked.push_back(ms);
    if (ms > 0 && ++waits().pauses == waits().stop_at_pause) return 0;
    return waits().answer;
}
// The pauses asked for (the polls' waits of 0 left out).
inline std::vector<uint32_t> pauses() {
    std::vector<uint32_t> out;
    for (uint32_t ms : waits().asked)
        if (ms > 0) out.push_back(ms);
    return out;
}

// The status callback: the poll asks the wait callback with 0 as the entry
// point's does; the other codes are recorded.
inline std::vector<int>& status_codes() {
    static std::vector<int> c;
    return c;
}
inline int status_cb(AgentStatusRecord* record, int code, int64_t, int64_t, const char*) {
    if (code != AGENT_STATUS_POLL) {
        status_codes().push_back(code);
        return 1;
    }
    if (AgentStopRequested(record)) return 0;
    if (record->wait_callback != nullptr && record->wait_callback(0) == 0) {
        *record->stop_flag = 1;
        return 0;
    }
    return 1;
}

// Fails the n-th allocation that its caller may survive. The tools' growing
// text buffers take their blocks through ut_alloc and resize through
// ut_realloc, which end the process when memory is out by design: the
// family keeps those off the replaced allocator, so they are never failed
// (nor counted).
class RecoverableAllocation {
public:
    explicit RecoverableAllocation(int fail_at) {
        state() = State{fail_at, 0};
        static const ut_sys_allocator sys = {malloc_fn, realloc_fn};
        ut_alloc_set_system_recoverable(&sys);
    }
    ~RecoverableAllocation() { ut_alloc_set_system(nullptr); }
    bool reached() const { return state().seen >= state().fail_at; }

private:
    struct State {
        int fail_at;
        int seen;
    };
    static State& state() {
        static State s{0, 0};
        return s;
    }
    static bool fails() { return ++state().seen == state().fail_at; }
    static void* malloc_fn(size_t size) { return fails() ? nullptr : malloc(size); }
    static void* realloc_fn(void* block, size_t size) { return fails() ? nullptr : realloc(block, size); }
};

inline std::string hex(uint64_t value, int digits) {
    char text[40];
    snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}
inline std::string received(uint64_t offset) { return hex(offset >> 32, 8) + hex(offset & 0xFFFFFFFFu, 8); }
inline std::string resend(uint32_t count, uint64_t offset) { return hex(count, 8) + received(offset); }

struct Op {
    char letter;
    std::string body;
};

struct SystemDeleter {
    void operator()(MsgSystem* s) const { MsgSystem::destroy(s); }
};
using System = std::unique_ptr<MsgSystem, SystemDeleter>;
struct ListDeleter {
    void operator()(HookProcList* l) const {
        if (l != nullptr) l->destroy(1);
    }
};
struct StateDeleter {
    void operator()(ReceiveState* s) const { DestroyReceiveState(s); }
};

class ReceiveTest : public agent_test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        lines().clear();
        waits() = Waits{};
        status_codes().clear();
        setenv("directory", root_.path().c_str(), 1);
        for (const char* d : {"cons", "site1", "site2", "nobody"}) mkdir(root_.file(d).c_str(), 0755);
        parms_.version = 9000;
        parms_.error_callback = error_cb;
        parms_.message_callback = message_cb;
        parms_.log_callback = log_cb;
        parms_.second_error_callback = second_cb;
        parms_.wait_callback = wait_cb;
        parms_.flags = AGENT_FLAG_RECEIVE | AGENT_FLAG_APPLY | AGENT_FLAG_DELETE_MESSAGES;
        parms_.receive_interval = 30;
        parms_.patience = 0;
        parms_.operations_per_commit = 20;
        record_.stop_flag = &stop_;
        record_.wait_callback = wait_cb;
    }
    void TearDown() override {
        state_.reset();
        hooks_.reset();
        receiver_.reset();
        sender_.reset();
        CloseAgentConnection(session_);
        session_ = nullptr;
        unsetenv("directory");
        AgentTest::TearDown();
    }

    // The server (with the answers), the catalogue and the tables.
    void start_database(const std::string& answers = "", const std::vector<std::string>& statements = {}) {
        start(answers);
        replication_setup::ReplicationSetup s;
        s.user("cons", true, true).remote_type(1, "filebin", "cons").remote_user("site1", 1, "site1");
        s.remote_user("site2", 1, "site2").user("nobody");
        s.statement("create table t( id integer primary key, v varchar(100) )");
        for (const std::string& st : statements) s.statement(st);
        setup(s);
    }

    // The agent's side: main connection, hooks, message system, receive state.
    ReceiveState* make_state() {
        if (session_ == nullptr) {
            FreeAgentDatabaseInfo(info_);
            info_ = CreateAgentDatabaseInfo(error_cb, message_cb, log_cb, second_cb, server().dba().c_str());
            EXPECT_NE(info_, nullptr);
            session_ = OpenAgentConnection(info_, AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_RECEIVE);
            EXPECT_NE(session_, nullptr);
            hooks_.reset(LoadHookProcList(session_, &parms_));
            // The set-up's transaction ends before the rounds, as the
            // agent's begin hook ends it: the stand-in locks the whole
            // database for a connection's open transaction.
            EXPECT_EQ(CommitAgentConnection(session_), AGENT_OK);
        }
        if (!receiver_) {
            const MsgLinkSpec link{"filebin", "cons"};
            receiver_.reset(
                MsgSystem::create(error_cb, message_cb, &factory_, &link, 1, 1u << 20, cache_size_, "cons", -1, false));
            EXPECT_TRUE(receiver_);
        }
        ReceiveSetup setup;
        setup.parms = &parms_;
        setup.info = info_;
        setup.session = session_;
        setup.hooks = hooks_.get();
        setup.system = receiver_.get();
        setup.status_callback = status_cb;
        setup.status_record = &record_;
        setup.output_log_sender = output_log_sender_;
        state_.reset(CreateReceiveState(setup));
        return state_.get();
    }

    // One round: its result and countdown.
    int round(int32_t* countdown = nullptr) {
        if (!state_) make_state();
        int32_t c = 0;
        const int r = RunReceiveRound(state_.get(), &c);
        if (countdown != nullptr) *countdown = c;
        return r;
    }

    // A message from the user to cons: the header, USER with the user's
    // name, then the operations (written as the builder does, each a
    // checkpoint), framed by a sender's system (compressed or plain).
    void send(const MsgHeader& header, const std::vector<Op>& ops, const std::string& user = "site1",
              int level = 6, bool with_user = true) {
        const System s = sender_system(user, level);
        MsgWriter* w = written(s.get(), ops, user, with_user);
        ASSERT_NE(w, nullptr);
        char text[MSG_HEADER_SIZE + 1];
        MsgWriteHeader(header, text);
        EXPECT_EQ(s->send("cons", "filebin", "cons", text, w, ++sent_), 0);
        MsgSystem::releaseWriter(w);
    }
    // The bytes the link carries for the message send() sends, for a test
    // that puts copies into cons's folder itself.
    std::string frame(const MsgHeader& header, const std::vector<Op>& ops, const std::string& user = "site1") {
        const System s = sender_system(user, 6);
        MsgWriter* w = written(s.get(), ops, user, true);
        std::string out;
        if (w == nullptr) return out;
        char text[MSG_HEADER_SIZE + 1];
        MsgWriteHeader(header, text);
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        EXPECT_EQ(w->finish(text, &bytes, &length), 0);
        if (bytes != nullptr) out.assign(reinterpret_cast<const char*>(bytes), length);
        MsgSystem::releaseWriter(w);
        return out;
    }

    // The user's own message system (its folder is the address) and a
    // writer of it holding USER and the operations (null, reported, when
    // one does not go in).
    System sender_system(const std::string& user, int level) {
        const MsgLinkSpec link{"filebin", user.c_str()};
        System s(MsgSystem::create(error_cb, message_cb, &factory_, &link, 1, 1u << 20, 1u << 20, user.c_str(), level,
                                   false));
        EXPECT_TRUE(s);
        return s;
    }
    static MsgWriter* written(MsgSystem* s, const std::vector<Op>& ops, const std::string& user, bool with_user) {
        MsgWriter* w = s != nullptr ? s->begin() : nullptr;
        EXPECT_NE(w, nullptr);
        bool ok = w != nullptr && (!with_user || w->write('U', user.data(), user.size(), true) == 0);
        for (const Op& op : ops) ok = ok && w->write(op.letter, op.body.data(), op.body.size(), true) == 0;
        EXPECT_TRUE(ok);
        if (!ok) {
            MsgSystem::releaseWriter(w);
            return nullptr;
        }
        return w;
    }

    static MsgHeader header(uint64_t previous, uint64_t last, uint8_t type = MSG_TYPE_WITH_COMMIT,
                            uint16_t serial = 0, uint32_t resend_count = 0, uint64_t confirm = 0) {
        MsgHeader h;
        h.revision = MSG_REVISION_COMPRESSED;
        h.type = type;
        h.previous = previous;
        h.last = last;
        h.serial = serial;
        h.resend_count = resend_count;
        h.confirm = confirm;
        return h;
    }

    // A transaction: the statements, RECEIVED with the offset, COMMIT.
    static std::vector<Op> transaction(const std::vector<std::string>& statements, uint64_t offset) {
        std::vector<Op> ops;
        for (const std::string& s : statements) ops.push_back({'S', s});
        ops.push_back({'R', received(offset)});
        ops.push_back({'M', ""});
        return ops;
    }
    static std::vector<Op> join(std::vector<std::vector<Op>> parts) {
        std::vector<Op> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    // The first value of a query on a client of its own.
    std::string value(const std::string& sql) {
        esqltest::ConnectedClient client(server());
        return client.value(sql.c_str());
    }
    std::string rows(const std::string& table = "t") {
        return value("select group_concat(id || ':' || ifnull(v, 'NULL'), ',') from (select * from " + table +
                     " order by id)");
    }
    // site1's column of SYSREMOTEUSER.
    std::string user_column(const std::string& column, const std::string& user = "site1") {
        return value("select " + column +
                     " from SYS.SYSREMOTEUSER r, SYS.SYSUSERPERM u where r.user_id = u.user_id and u.user_name = '" +
                     user + "'");
    }
    // Files waiting in cons's folder.
    size_t waiting() {
        size_t n = 0;
        DIR* d = opendir(root_.file("cons").c_str());
        if (d == nullptr) return 0;
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
        return n;
    }
    // Lines holding the text.
    std::vector<std::string> with(const std::string& text) const {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }

    testing_util::TempDir root_;
    RegistrySettingsFactory factory_;
    AgentParms parms_{};
    int32_t stop_ = 0;
    AgentStatusRecord record_{};
    AgentConnection* session_ = nullptr;
    std::unique_ptr<HookProcList, ListDeleter> hooks_;
    System receiver_;
    System sender_;
    std::unique_ptr<ReceiveState, StateDeleter> state_;
    OutputLogSender* output_log_sender_ = nullptr;
    size_t cache_size_ = 1u << 20;
    uint32_t sent_ = 0;
};

}  // namespace receive_test
