// A message that fills up inside a transaction while memory runs out, from
// the real message builder (headers and sent offsets kept by the depot's
// own user record) through the stand-in file link into a real fenro9
// database that applies what arrives. The message must be cut at its last
// commit, the rest carried into a continuation; when the continuation
// cannot be opened or take the rest, nothing may go, since what was sent
// counts up to the last commit and the next run sends from there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/remote/receive/receive_rig.h"
#include "vostras/remote/msg_builder.h"
#include "vostras/remote/msg_depot.h"

namespace builder_pressure_test {

using receive_test::lines;
using receive_test::RecoverableAllocation;

// The senders: one remote user of cons per case, so every case starts
// from nothing received.
constexpr int kSenders = 40;
std::string sender(int n) { return "p" + std::to_string(n); }

struct BuilderDeleter {
    void operator()(MsgBuilder* b) const { MsgBuilder::destroy(b); }
};

// One transaction of the sender's log: its statements and commit offset.
struct Transaction {
    std::vector<std::string> statements;
    uint64_t offset;
};

class BuilderPressure : public receive_test::ReceiveTest {
protected:
    void start_senders() {
        start();
        replication_setup::ReplicationSetup s;
        s.user("cons", true, true).remote_type(1, "filebin", "cons");
        for (int n = 1; n <= kSenders; ++n) {
            s.remote_user(sender(n), 1, sender(n));
            mkdir(root_.file(sender(n)).c_str(), 0755);
        }
        // No key: a row applied twice shows.
        s.statement("create table t( id integer, v varchar(2000) )");
        setup(s);
    }

    // The sender's record as the depot makes it from its row.
    static std::unique_ptr<SendUser> user_record(const std::string& name, uint64_t log_sent, uint32_t send_count) {
        AgentRemoteUser row;
        row.user_id = 1;
        snprintf(row.user_name, sizeof row.user_name, "%s", name.c_str());
        snprintf(row.type_name, sizeof row.type_name, "filebin");
        snprintf(row.address, sizeof row.address, "cons");
        row.log_sent = log_sent;
        row.send_count = static_cast<int32_t>(send_count);
        return std::unique_ptr<SendUser>(new (std::nothrow) SendUser(row, false, nullptr));
    }

    // One run of the sender: the transactions committed after what the
    // record says was sent, ending with every message sent. With `armed`
    // (the write's number from 0) the allocation numbered `fail_at` inside
    // that write fails, and the run stops after it whatever came of it, as
    // the agent stopping there would: what is still open is not sent. A
    // write that fails stops the run too, as it fails the round. What was
    // sent is in the record; true when the run went to its end.
    bool run(SendUser* user, const std::vector<Transaction>& log, size_t armed, int fail_at, bool* reached) {
        const MsgLinkSpec link{"filebin", user->user_name};
        receive_test::System system(MsgSystem::create(receive_test::error_cb, receive_test::message_cb, &factory_,
                                                      &link, 1, kMaxLength, 1u << 20, user->user_name, 6, false));
        EXPECT_TRUE(system);
        if (!system) return false;
        std::unique_ptr<MsgBuilder, BuilderDeleter> builder(MsgBuilder::create());
        builder->configure(receive_test::message_cb, receive_test::error_cb, receive_test::log_cb, nullptr,
                           SIZE_MAX, system.get(), -1, false, nullptr, user->user_name);
        builder->addUser(user);
        RemoteUserSet one{};
        one.initEmpty();
        one.add(user->userId());
        bool ok = !builder->failed();
        size_t writes = 0;
        for (const Transaction& x : log) {
            if (!ok) break;
            if (x.offset <= user->log_sent) continue;
            for (const std::string& statement : x.statements) {
                if (!ok) break;
                if (writes++ == armed) {
                    RecoverableAllocation fail(fail_at);
                    ok = builder->write(one, 'S', statement.size(), statement.c_str());
                    *reached = fail.reached();
                    ok = false;
                    break;
                }
                ok = builder->write(one, 'S', statement.size(), statement.c_str());
            }
            if (ok) ok = builder->commit(one, x.offset);
        }
        if (ok) builder->sendSet(one);
        builder->collectFinished(nullptr);
        builder.reset();
        one.release();
        return ok;
    }

    // The rows of the case's ids, in order.
    std::string case_rows(int base) {
        return value("select group_concat(id, ',') from (select id from t where id between " + std::to_string(base) +
                     " and " + std::to_string(base + 99) + " order by id)");
    }

    // A message of this length holds the first transaction and the second's
    // first statement, not its second; the continuation holds the second's
    // two, and the tail it takes over outgrows a new writer's first buffer.
    static constexpr uint32_t kMaxLength = 2222;
};

TEST_F(BuilderPressure, AContinuationThatCannotBeMadeSendsNothingAndEveryTransactionArrivesOnce) {
    start_senders();
    parms_.patience = 0;
    ASSERT_NE(make_state(), nullptr);
    bool failed_somewhere = false;
    bool finished = false;
    for (int n = 1; !finished; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LE(n, kSenders);
        const int base = n * 100;
        const auto insert = [&](int k, size_t length) {
            return "insert into t values( " + std::to_string(base + k) + ", '" + std::string(length, 'a' + k) + "' )";
        };
        const std::vector<Transaction> log = {
            {{insert(1, 1000)}, 0x100},
            {{insert(2, 600), insert(3, 1000)}, 0x200},  // the first message fills at its second statement
            {{insert(4, 10)}, 0x300},
        };
        const std::string name = sender(n);
        lines().clear();

        // The first run, cut at the write that fills the first message.
        std::unique_ptr<SendUser> first = user_record(name, 0, 0);
        bool reached = false;
        const bool ok = run(first.get(), log, 2, n, &reached);
        EXPECT_FALSE(ok);  // it stops at the armed write in any case
        finished = !reached;
        if (reached && first->send_count == 0) failed_somewhere = true;
        // The next run sends from what the first one sent.
        std::unique_ptr<SendUser> second = user_record(name, first->log_sent, first->send_count);
        bool unused = false;
        EXPECT_TRUE(run(second.get(), log, SIZE_MAX, 0, &unused));

        EXPECT_EQ(round(), 1) << testing::PrintToString(lines());
        EXPECT_EQ(case_rows(base), std::to_string(base + 1) + "," + std::to_string(base + 2) + "," +
                                       std::to_string(base + 3) + "," + std::to_string(base + 4))
            << testing::PrintToString(lines());
        EXPECT_EQ(user_column("log_received", name), std::to_string(0x300));
        EXPECT_EQ(waiting(), 0u);
    }
    // Some failure kept the first message back.
    EXPECT_TRUE(failed_somewhere);
}

}  // namespace builder_pressure_test
