// ConnectSyncServer's retry loop and the communication_error hook, with
// hook procedures on a real fenro9 server answering for the client and
// real syncserv processes (or nothing) at the addresses they give.
#include <string>
#include <vector>

#include "tests/support/sync_server_process.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"

namespace sync_db_test {
namespace {

// Copies #hook_dict into hook_log, then runs `more`.
std::string hook(const std::string& event, const std::string& more = "") {
    // The event name serves both as the tail of the procedure's name and as the key of its
    // hook_log rows. It is quoted without escaping, so it must not contain a quote. The copy comes
    // before `more`, so the log shows what the client offered and not what the hook answered.
    return "create procedure DBA.sp_hook_morvetta_" + event +
           "() begin insert into hook_log( event, name, value ) select '" + event +
           "', name, value from #hook_dict" + (more.empty() ? "" : "; " + more) + " end";
}
// Sets an output on the n-th call of the connect-failed hook only.
std::string on_call(int n, const std::string& name, const std::string& value) {
    // Each call logs one 'retry' row before this update runs, so the count is already 1 during the
    // first call. On other calls the condition fails and the offered value stays.
    return "update #hook_dict set value = '" + value + "' where name = '" + name +
           "' and (select count(*) from hook_log where name = 'retry') = " + std::to_string(n);
}

// Fixture that ties a database connection, a stream and a hook manager together in one context. A
// test calls prepare first, then sets type and address, then connects.
class ConnectHooks : public SyncSqlTest {
protected:
    void TearDown() override {
        // The stream and the manager, which was set up on db_, go before the base class's own
        // teardown.
        ReleaseSyncStreamConnection(&stream_);
        manager_.destroy();
        SyncSqlTest::TearDown();
    }
    void prepare(const std::vector<std::string>& procedures) {
        start();
        {
            // The log table and the hooks are made on a connection of their own, committed and
            // closed before connected() and loadHooks, so the client finds them in place.
            esqltest::ConnectedClient c(server());
            c.run("create table hook_log( event varchar(64), name varchar(128), value varchar(255) )");
            for (const std::string& p : procedures) c.run(p);
            c.commit();
        }
        connected();
        site("alice");
        parms_.version = 9022;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = record_message;
        parms_.warning_callback = record_warning;
        // Stream errors share the recorder of the warnings, so warnings() holds both.
        parms_.stream_error_callback = record_warning;
        // The first flag lets the open use a stream library at all; the second turns up in the
        // hook's rows as "allow remote behind=TRUE".
        parms_.connection_flags = SYNC_CONN_USE_STREAM | SYNC_CONN_ALLOW_REMOTE_BEHIND;
        context_.script_version = "v1";
        context_.verbose_word = &verbose_word_;
        context_.error_callback = vostras_test::record_text;
        context_.message_callback = record_message;
        context_.warning_callback = record_warning;
        context_.db = db_;
        record_.publication_id = 1;
        // The context takes an array of pointers, and this is an array of one. Record and pointer
        // are members because the context still uses them after prepare has returned.
        pointer_ = &record_;
        context_.publications = &pointer_;
        context_.publication_count = 1;
        manager_.init(&parms_, db_, &context_);
        ASSERT_EQ(manager_.resetPublications(1), 1);
        ASSERT_EQ(manager_.addPublication("p1", 1), 1);
        ASSERT_EQ(manager_.loadHooks(&parms_, nullptr), 1);
        context_.hooks = &manager_;
        InitSyncStreamConnection(&stream_, &parms_, 0);
        context_.stream = &stream_;
    }
    // hook_log's "name=value" rows of the event, as the client's connection
    // sees them.
    std::vector<std::string> logged(const std::string& event) {
        return texts("select name || '=' || value from hook_log where event = '" + event + "'");
    }
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        for (const std::string& e : v) {
            if (e == s) return true;
        }
        return false;
    }

    syncserv::StreamLibraryDir lib_dir_;
    // Members are built in the order declared, so the directory exists before its path goes into
    // the environment.
    testing_util::ScopedEnv libs_{"LD_LIBRARY_PATH", lib_dir_.path().c_str()};
    SyncParms parms_{};
    SyncContext context_{};
    SyncStreamConnection stream_{};
    SyncPublicationRecord record_{};
    SyncPublicationRecord* pointer_ = nullptr;
    uint32_t verbose_word_ = 0;
    SyncHookManager manager_{};
};

// The port was free when asked for and no server is started on it, so connecting there fails.
std::string nobody() { return "host=127.0.0.1;port=" + std::to_string(wire::free_port()); }

TEST_F(ConnectHooks, RetryWithANewAddressThenGiveUp) {
    const std::string first = nobody(), second = nobody();
    // All three answers belong to call 1. The first address fails, the hook asks for a retry at
    // the second, that fails too, and on call 2 retry stays FALSE, which ends the loop with 0.
    prepare({hook("cv_connect_failed", on_call(1, "retry", "TRUE") + "; " + on_call(1, "connection address", second) +
                                           "; " + on_call(1, "allow remote ahead", "TRUE"))});
    context_.CommunicationType = "TCPIP";
    context_.CommunicationAddress = first.c_str();
    EXPECT_EQ(ConnectSyncServer(db_, &context_), 0);
    const std::vector<std::string> calls = logged("cv_connect_failed");
    EXPECT_TRUE(has(calls, "connection address=" + first));
    EXPECT_TRUE(has(calls, "connection address=" + second));
    EXPECT_TRUE(has(calls, "connection type=TCPIP"));
    EXPECT_TRUE(has(calls, "allow remote ahead=FALSE"));
    EXPECT_TRUE(has(calls, "allow remote ahead=TRUE"));  // the first answer, on the second call
    EXPECT_TRUE(has(calls, "allow remote behind=TRUE"));
    int retries = 0;
    // The hook is offered retry=FALSE on each call, even after it answered TRUE, so these rows
    // count the calls.
    for (const std::string& c : calls) retries += c == "retry=FALSE";
    EXPECT_EQ(retries, 2);
    const std::vector<std::string> errors = reports();
    EXPECT_EQ(errors.back(), id_text(14173));
    EXPECT_EQ(stream_.table, nullptr);
    EXPECT_EQ(stream_.connection, nullptr);
    // Both failures went to stream_error_callback while connecting.
    int failed = 0;
    // rfind with position 0 tests whether the text starts with the ID. Each failed open gives one
    // such text.
    for (const std::string& w : warnings()) failed += w.rfind("ID 8812:", 0) == 0;
    EXPECT_EQ(failed, 2);
}

TEST_F(ConnectHooks, RetryReachesTheHooksServerAndTheRetryFormGoesBackThere) {
    syncserv::SyncServer good;
    ASSERT_TRUE(good.started());
    prepare({hook("cv_connect_failed", on_call(1, "retry", "TRUE") + "; " +
                                           on_call(1, "connection address", good.address()) + "; " +
                                           on_call(1, "connection type", "http") + "; " +
                                           on_call(1, "user data", "u1")),
             hook("communication_error")});
    const std::string first = nobody();
    context_.CommunicationType = "TCPIP";
    context_.CommunicationAddress = first.c_str();
    ASSERT_EQ(ConnectSyncServer(db_, &context_), 1);
    // kind=http shows that the hook's type replaced TCPIP along with the address.
    ASSERT_TRUE(good.wait_for_event("hello conn=1 kind=http"));
    EXPECT_STREQ(stream_.hook_user_data, "u1");
    CloseSyncConnection(&context_);
    // The retry form after a log offset mismatch: the last hook's address
    // and type, one attempt.
    ASSERT_EQ(ConnectSyncServer(db_, &context_, 1), 1);
    // The context still names the dead first address, so getting here again shows that the hook's
    // address and type were kept from the first call.
    ASSERT_TRUE(good.wait_for_event("hello conn=2 kind=http"));
    int calls = 0;  // the first failure's call alone
    for (const std::string& row : logged("cv_connect_failed")) calls += row == "retry=FALSE";
    EXPECT_EQ(calls, 1);
    // A failure to connect is no communication error; had that hook run, it would have left rows.
    EXPECT_TRUE(logged("communication_error").empty());
}

TEST_F(ConnectHooks, RetryFormWithoutAHookAnswerUsesTheOptions) {
    syncserv::SyncServer good;
    ASSERT_TRUE(good.started());
    prepare({hook("cv_connect_failed")});
    const std::string address = good.address();
    context_.CommunicationType = "TCPIP";
    context_.CommunicationAddress = address.c_str();
    // No hook has answered on this stream, so type and address come from the context.
    ASSERT_EQ(ConnectSyncServer(db_, &context_, 1), 1);
    ASSERT_TRUE(good.wait_for_event("hello conn=1 kind=TCPIP"));
    CloseSyncConnection(&context_);
    // One attempt only: the hook is not asked.
    const std::string gone = nobody();
    context_.CommunicationAddress = gone.c_str();
    EXPECT_EQ(ConnectSyncServer(db_, &context_, 1), 0);
    EXPECT_TRUE(logged("cv_connect_failed").empty());
    EXPECT_EQ(reports().back(), id_text(14173));
}

TEST_F(ConnectHooks, ErrorsAfterConnectingGoToTheErrorCallbackAndTheHook) {
    syncserv::SyncServer good;
    ASSERT_TRUE(good.started());
    prepare({hook("communication_error")});
    // cut_write travels in the address as a parameter for the stream library and makes the 20-byte
    // write below fall short.
    const std::string address = good.address() + ";cut_write=10";
    context_.CommunicationType = "TCPIP";
    context_.CommunicationAddress = address.c_str();
    ASSERT_EQ(ConnectSyncServer(db_, &context_), 1);
    (void)reports();
    // What connecting reported is dropped first, so the exact lists below hold just what the write
    // caused.
    warnings().clear();
    const std::string bytes(20, 'w');
    EXPECT_EQ(SyncStreamWrite(&context_, bytes.data(), bytes.size()), 0);
    // One failed write gives two texts: that the write failed, and then the library's own error
    // with its parameter.
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(8953), id_text(9944, {"tcpip"}) + " " +
                                                                      id_text(4011, {"cut_write"})}));
    EXPECT_TRUE(warnings().empty());
    // Code 11 is the one behind message 4011 in the text above.
    EXPECT_TRUE(has(logged("communication_error"), "stream error code=11"));
}

}  // namespace
}  // namespace sync_db_test
