// Faults during a connect: every allocation of a connect failed in turn
// (each in a process of its own), and a server that closes the link part
// way through each reply the connect and its set-up wait for. Each ends in
// a clean result, the client connection let go once, nothing leaked, and
// the handle connects again afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "horvats9.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/server_fixture.h"
#include "tests/support/test_util.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using odbc_test::ServerEnv;

enum : int {
    kClean = 10,       // the connect failed cleanly, or succeeded
    kNotReached = 11,  // the connect needs fewer allocations
    kDirty = 12,       // a result or state out of order
    kNoReconnect = 13,
    kLeaked = 14,
    kFatal = 1,        // the runtime's fatal allocator ended the process
};

class ConnectFaults : public ServerEnv {};

TEST_F(ConnectFaults, EveryAllocationOfAConnectFailsCleanly) {
    start();
    const std::string text = connection_string();
    std::vector<int> codes;
    int at = 1;
    testing_util::prepare_forked_leak_checks();
    for (; at < 5000; ++at) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child carries on as the driver's owner.
            UnixForkProtection_Reset();
            odbc_dbc* dbc = new_dbc();
            SQLRETURN r = SQL_ERROR;
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                r = driver_connect(dbc, text);
                reached = fail.reached();
            }
            int code = kClean;
            if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
                if (dbc->state != ODBC_DBC_CONNECTED) code = kDirty;
                (void)odbc_dbc_enter(dbc);
                (void)odbc_disconnect(dbc);
            } else if (r != SQL_ERROR || dbc->state != ODBC_DBC_ALLOCATED || dbc->client_connection != nullptr) {
                code = kDirty;
            }
            if (code == kClean && driver_connect(dbc, text) != SQL_SUCCESS) code = kNoReconnect;
            (void)odbc_dbc_enter(dbc);
            (void)odbc_disconnect(dbc);
            if (odbc_dbc_free(dbc) != SQL_SUCCESS || odbc_env_free(env) != SQL_SUCCESS) code = kDirty;
            if (code == kClean && !reached) code = kNotReached;
            if (code == kClean && __lsan_do_recoverable_leak_check != nullptr &&
                __lsan_do_recoverable_leak_check() != 0)
                code = kLeaked;
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << at << " ended by signal " << WTERMSIG(status);
        const int code = WEXITSTATUS(status);
        if (code == kNotReached) break;
        ASSERT_TRUE(code == kClean || code == kFatal) << "allocation " << at << " gave " << code;
        codes.push_back(code);
    }
    EXPECT_LT(at, 5000);
    RecordProperty("allocations", at - 1);
    RecordProperty("fatal", static_cast<int>(std::count(codes.begin(), codes.end(), kFatal)));
    // Most allocations of a connect fail into an error the application sees.
    EXPECT_GT(std::count(codes.begin(), codes.end(), kClean), 0);
}

// The link closes after item k of the reply the connect or its set-up waits
// for: the connect request, the one-off statements (the set-up query), the
// option reads.
TEST_F(ConnectFaults, APeerClosingPartWayThroughEachReply) {
    struct Cut {
        const char* op;
        int items;
    };
    const Cut cuts[] = {{"connect", 6}, {"execute", 12}, {"getoption", 8}};
    // The handle's reconnect after each cut goes to one server that behaves,
    // with a database of its own, started once.
    const wire::StandInServer good({"-n", "good", "-zr-create", settings.dir.file("good.db")});
    ASSERT_TRUE(good.started());
    const std::string good_text = "UID=DBA;PWD=sql;ENG=good;" + links_to(good.port());
    for (const Cut& cut : cuts) {
        for (int k = 0; k <= cut.items; ++k) {
            SCOPED_TRACE(testing::Message() << cut.op << " after item " << k);
            start({std::string(cut.op) + ".close=" + std::to_string(k)});
            odbc_dbc* dbc = connection();
            const SQLRETURN r = driver_connect(dbc, connection_string());
            if (r == SQL_ERROR) {
                EXPECT_EQ(dbc->state, ODBC_DBC_ALLOCATED);
                EXPECT_EQ(dbc->client_connection, nullptr);
                EXPECT_FALSE(odbc_test::states(dbc).empty());
            } else {
                EXPECT_TRUE(r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) << r;
                EXPECT_EQ(dbc->state, ODBC_DBC_CONNECTED);
                (void)odbc_dbc_enter(dbc);
                const SQLRETURN d = odbc_disconnect(dbc);
                EXPECT_TRUE(d == SQL_SUCCESS || d == SQL_SUCCESS_WITH_INFO) << d;
                EXPECT_EQ(dbc->state, ODBC_DBC_ALLOCATED);
            }
            EXPECT_EQ(dbc->client_connection, nullptr);
            // The handle connects again to a server that behaves.
            EXPECT_EQ(driver_connect(dbc, good_text), SQL_SUCCESS) << describe(dbc);
            (void)odbc_dbc_enter(dbc);
            EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS);
        }
    }
}

// The link closes after byte k of what the server sends, for k across the
// whole connect and set-up (every k under scripts/soak, every 13th byte
// otherwise): a cut inside any reply, inside a packet too. One server takes
// each connection's cut from a file.
TEST_F(ConnectFaults, APeerClosingAfterAnyByte) {
    const std::string cut_file = settings.dir.file("cut");
    server = std::make_unique<wire::StandInServer>(std::vector<std::string>{
        "-n", "odbcs", "-zr-create", settings.dir.file("odbcs.db"), "-zr-close-after-bytes-file", cut_file});
    ASSERT_TRUE(server->started());
    // How many bytes a whole connect takes: the smallest cut it survives.
    auto survives = [&](int bytes, bool* connected) {
        testing_util::write_file(cut_file, std::to_string(bytes));
        odbc_dbc* dbc = connection();
        const SQLRETURN r = driver_connect(dbc, connection_string());
        *connected = r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
        const bool whole = *connected && value(dbc, "SELECT 5") == "5";
        if (!*connected) {
            EXPECT_EQ(r, SQL_ERROR);
            EXPECT_EQ(dbc->state, ODBC_DBC_ALLOCATED);
            EXPECT_EQ(dbc->client_connection, nullptr);
        }
        (void)odbc_dbc_enter(dbc);
        if (dbc->state != ODBC_DBC_ALLOCATED) {
            const SQLRETURN d = odbc_disconnect(dbc);
            EXPECT_TRUE(d == SQL_SUCCESS || d == SQL_SUCCESS_WITH_INFO) << d;
        }
        EXPECT_EQ(dbc->client_connection, nullptr);
        EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
        connections.pop_back();
        return whole;
    };
    bool connected = false;
    int low = 0, high = 4096;
    ASSERT_TRUE(survives(high, &connected));
    while (low + 1 < high) {
        const int middle = (low + high) / 2;
        if (survives(middle, &connected)) high = middle;
        else low = middle;
    }
    const int stride = testing_util::loop_count(13, 1);
    int connects = 0;
    for (int k = 0; k < high; k += stride) {
        SCOPED_TRACE(k);
        (void)survives(k, &connected);
        // Nothing connects on a link cut before the server's first byte.
        if (k == 0) {
            EXPECT_FALSE(connected);
        }
        connects += connected ? 1 : 0;
    }
    // Cuts late in the set-up leave a connect that succeeded on a link
    // that is gone.
    EXPECT_GT(connects, 0);
    RecordProperty("bytes", high);
}

}  // namespace
