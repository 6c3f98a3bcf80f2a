// The request layer's facade (cmdseq/cs_client.h) against the stand-in
// server: a client started as the client library starts one connects, runs
// statements and a request of its own, pings and disconnects, with each
// call's outcome in its last error; a client waiting on a reply the server
// holds back sleeps on its semaphore instead of spinning; the start's rules
// for forked children and a second client, and its failed allocations; and
// callers' mistakes answered with codes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_client.h"
#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_small_requests.h"
#include "horvats9.h"
#include "strm/strm_pres.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"
#include "utils/ut_alloc.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "tests/support/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

class Client : public csrig::ClientEnvTest {
protected:
    a_cmdseq_client_error last() const {
        a_cmdseq_client_error error;
        i_cs_ClientLastError(&client, &error);
        return error;
    }
};

// A request of one item: the tag and a text.
struct TextItem {
    uint8_t tag;
    const char* text;
};
int write_text_item(c_strm_sconn* session, void* cookie) {
    const auto* item = static_cast<const TextItem*>(cookie);
    return SQLPresPutBytes(session, item->tag, item->text, strlen(item->text), 0);
}
int write_fails(c_strm_sconn*, void*) { return SQLPRES_ERROR; }

TEST_F(Client, ConnectsRunsRequestsAndDisconnects) {
    wire::StandInServer server({"-n", "fac", "-zr-create", clean.dir.file("fac.db"), "-zr-reply",
                                "deletefile.error=none", "-zr-reply", "deletefile.value=3:77"});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = dba_connection(server.port(), "fac");
    ASSERT_NE(conn, nullptr);
    // The connection's own reference and the caller's.
    EXPECT_EQ(conn->count, 2);
    EXPECT_TRUE(i_cs_ClientWaitsOnSemaphore(&client));

    EXPECT_EQ(i_cs_ClientPing(&client, conn), CS_REQ_OK);
    EXPECT_EQ(last().code, 0);
    EXPECT_STREQ(last().state, "00000");
    EXPECT_STREQ(last().text, "");

    uint32_t rows = 99;
    EXPECT_EQ(i_cs_ClientExecute(&client, conn, "CREATE TABLE t(a INT)", &rows), CS_REQ_OK) << last().text;
    EXPECT_EQ(i_cs_ClientExecute(&client, conn, "INSERT INTO t VALUES(1), (2), (3)", &rows), CS_REQ_OK);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(i_cs_ClientExecute(&client, conn, "SELECT * FROM missing", &rows), CS_REQ_ERROR);
    EXPECT_EQ(rows, 0u);
    const a_cmdseq_client_error failed = last();
    EXPECT_LT(failed.code, 0);
    EXPECT_STRNE(failed.state, "00000");
    EXPECT_STRNE(failed.text, "");
    // The next call starts from a clean outcome.
    EXPECT_EQ(i_cs_ClientPing(&client, conn), CS_REQ_OK);
    EXPECT_EQ(last().code, 0);

    // Requests of the caller's own: a warning with the server's text for
    // it, and numbered values into the caller's slots.
    TextItem quotes{CS_TAG_NEEDS_QUOTES, "9lives"};
    a_cmdseq_client_request request;
    request.write = write_text_item;
    request.cookie = &quotes;
    EXPECT_EQ(i_cs_ClientRequest(&client, conn, &request), CS_REQ_WARNING);
    EXPECT_EQ(last().code, CS_CODE_NEEDS_QUOTES);
    EXPECT_STREQ(last().text, "Identifier '9lives' needs quotes");
    TextItem file{CS_TAG_DELETE_FILE, "nothing.log"};
    uint32_t value = 0;
    request.cookie = &file;
    request.values[3] = &value;
    EXPECT_EQ(i_cs_ClientRequest(&client, conn, &request), CS_REQ_OK);
    EXPECT_EQ(value, 77u);

    EXPECT_EQ(i_cs_ClientDisconnect(&client, conn), CS_REQ_OK);
    EXPECT_TRUE(server.wait_for_log("c1 disconnect"));
    EXPECT_TRUE(server.wait_for_log("c1 closed"));
}

TEST_F(Client, TheLastErrorOfAConnectThatFails) {
    wire::StandInServer server({"-n", "refuse"});
    ASSERT_TRUE(server.started());
    struct Case {
        std::string text;
        int32_t code;
        const char* state;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"UID=DBA;PWD=wrong;ENG=refuse;" + links(server.port()), CS_ERR_INVALID_LOGIN, "28000",
         "Invalid user ID or password"},
        {"UID=DBA;PWD=sql;ENG=nobody;" + links(wire::free_port()), CS_ERR_SERVER_NOT_FOUND, "08W79",
         "Database server not found"},
        // The parse error's own text fills the message's parameter.
        {"UID=DBA;PWD=sql;ENG=refuse;LINKS=tcpip{host=127.0.0.1", CS_ERR_PARSE_ERROR, "08W49", "Parse error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        a_cmdseq_conn* conn = reinterpret_cast<a_cmdseq_conn*>(&sqlca);  // overwritten
        EXPECT_NE(i_cs_ClientConnect(&client, c.text.c_str(), &conn), CS_REQ_OK);
        EXPECT_EQ(conn, nullptr);
        const a_cmdseq_client_error error = last();
        EXPECT_EQ(error.code, c.code);
        EXPECT_STREQ(error.state, c.state);
        EXPECT_EQ(std::string(error.text).rfind(c.message, 0), 0u) << error.text;
        if (c.code == CS_ERR_PARSE_ERROR) {
            EXPECT_GT(strlen(error.text), strlen(c.message)) << error.text;
        }
    }
}

// The text of a status block's outcome, with the client's messages.
TEST_F(Client, TheTextOfAnOutcome) {
    struct Case {
        int32_t code;
        const char* server_text;
        std::vector<const char*> parms;
        size_t size;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, nullptr, {}, 64, ""},
        {CS_ERR_SERVER_NOT_FOUND, nullptr, {}, 64, "Database server not found"},
        {CS_ERR_PARSE_ERROR, nullptr, {"missing '}'"}, 64, "Parse error: missing '}'"},
        {-143, "the server's own words", {"ignored"}, 64, "the server's own words"},
        {4242, nullptr, {}, 64, "unknown error 4242"},
        {CS_ERR_SERVER_NOT_FOUND, nullptr, {}, 9, "Database"},
        {-143, "the server's own words", {}, 4, "the"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        a_cmdseq_status block;
        i_cs_StatusInit(&env, &block, nullptr);
        block.code = c.code;
        for (const char* p : c.parms) i_cs_StatusAddParm(&block, p);
        if (c.server_text != nullptr) {
            block.message_text = static_cast<char*>(ut_alloc(strlen(c.server_text) + 1));
            strcpy(block.message_text, c.server_text);
        }
        std::vector<char> text(c.size, 'x');
        i_cs_StatusText(&block, text.data(), text.size());
        EXPECT_STREQ(text.data(), c.text);
        i_cs_StatusFreeParms(&block);
    }
    // Without message resources the code alone is told.
    a_cmdseq_status bare;
    i_cs_StatusInit(nullptr, &bare, nullptr);
    bare.code = CS_ERR_SERVER_NOT_FOUND;
    char text[64];
    i_cs_StatusText(&bare, text, sizeof text);
    EXPECT_STREQ(text, "client not started: error -100");
}

// A client waiting on a reply the server holds back for a second sleeps on
// its semaphore: it uses a small part of that second in CPU, over TCP/IP
// (woken by SIGIO) and over shared memory (posted by the server).
TEST_F(Client, AWaitForAHeldBackReplySleeps) {
    ut_tmp_forget_for_tests();
    wire::StandInServer server({"-n", "slow", "-x", "tcpip,shmem", "-zr-reply", "ping.delay=1000"});
    ASSERT_TRUE(server.started());
    const std::string tcp = "UID=DBA;PWD=sql;ENG=slow;" + links(server.port());
    for (const std::string& text : {tcp, std::string("UID=DBA;PWD=sql;ENG=slow;CommLinks=ShMem")}) {
        SCOPED_TRACE(text);
        a_cmdseq_conn* conn = nullptr;
        ASSERT_EQ(i_cs_ClientConnect(&client, text.c_str(), &conn), CS_REQ_OK) << last().text;
        ASSERT_TRUE(i_cs_ClientWaitsOnSemaphore(&client));
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto t0 = Clock::now();
        EXPECT_EQ(i_cs_ClientPing(&client, conn), CS_REQ_OK);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        getrusage(RUSAGE_SELF, &after);
        auto us = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; };
        const int64_t cpu_us =
            us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) - us(before.ru_stime);
        EXPECT_GE(waited, 950);
        EXPECT_LT(cpu_us, 100000) << "the client spent " << cpu_us << " us of CPU in a " << waited << " ms wait";
        EXPECT_EQ(i_cs_ClientDisconnect(&client, conn), CS_REQ_OK);
    }
}

// A request whose items cannot be written loses the connection once; the
// caller's reference stays the caller's to give back.
TEST_F(Client, AFailedWriteLosesTheConnectionOnce) {
    wire::StandInServer server({"-n", "lose"});
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = dba_connection(server.port(), "lose");
    ASSERT_NE(conn, nullptr);
    a_cmdseq_client_request request;
    request.write = write_fails;
    EXPECT_EQ(i_cs_ClientRequest(&client, conn, &request), CS_REQ_LOST);
    EXPECT_EQ(last().code, CS_ERR_CONNECTION_TERMINATED);
    EXPECT_FALSE(conn->flags & CS_CONN_CONNECTED);
    EXPECT_EQ(conn->count, 1);
    EXPECT_EQ(i_cs_ClientPing(&client, conn), CS_REQ_LOST);
    EXPECT_EQ(i_cs_ClientDisconnect(&client, conn), CS_REQ_LOST);
    EXPECT_TRUE(server.wait_for_log("c1 closed"));
}

TEST_F(Client, MistakesAreAnsweredWithCodes) {
    a_cmdseq_conn* conn = reinterpret_cast<a_cmdseq_conn*>(&sqlca);  // overwritten
    EXPECT_EQ(i_cs_ClientConnect(nullptr, "UID=DBA", &conn), CS_REQ_FAILED);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(i_cs_ClientConnectWith(&client, nullptr, &conn), CS_REQ_FAILED);
    a_cmdseq_client_request request;
    uint32_t rows = 5;
    EXPECT_EQ(i_cs_ClientPing(&client, nullptr), CS_REQ_LOST);
    EXPECT_EQ(i_cs_ClientExecute(&client, nullptr, "SELECT 1", &rows), CS_REQ_LOST);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(i_cs_ClientRequest(&client, nullptr, &request), CS_REQ_LOST);
    EXPECT_EQ(i_cs_ClientRequest(&client, nullptr, nullptr), CS_REQ_FAILED);
    EXPECT_EQ(i_cs_ClientDisconnect(&client, nullptr), CS_REQ_LOST);
    EXPECT_EQ(i_cs_ClientPing(nullptr, nullptr), CS_REQ_FAILED);
    // A started record is not started again; a record never started stops.
    EXPECT_EQ(i_cs_ClientStart(&client), CS_CLIENT_FAILED);
    EXPECT_EQ(i_cs_ClientStart(nullptr), CS_CLIENT_FAILED);
    a_cmdseq_client never;
    EXPECT_EQ(i_cs_ClientStop(&never), CS_CLIENT_OK);
    EXPECT_EQ(i_cs_ClientStop(nullptr), CS_CLIENT_OK);
    a_cmdseq_client_error error;
    i_cs_ClientLastError(&never, &error);
    EXPECT_EQ(error.code, 0);
    EXPECT_STREQ(error.text, "");
}

// ---- Starting and stopping ----

// What a forked child's start gives, as its exit status.
int start_in_child() {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        a_cmdseq_client child;
        const int r = i_cs_ClientStart(&child);
        const int owner = UnixForkProtection_IsChild() == 0;
        if (r == CS_CLIENT_OK) (void)i_cs_ClientStop(&child);
        _exit(r * 10 + owner);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A forked child takes the client code over only when its parent had not
// started it: no client, no semaphore set in use.
TEST(ClientStart, AForkedChildStartsOnlyAfresh) {
    csrig::CleanEnv clean;
    EXPECT_EQ(start_in_child(), CS_CLIENT_OK * 10 + 1);
    a_cmdseq_client client;
    ASSERT_EQ(i_cs_ClientStart(&client), CS_CLIENT_OK);
    EXPECT_EQ(start_in_child(), CS_CLIENT_REFUSED * 10);
    EXPECT_EQ(i_cs_ClientStop(&client), CS_CLIENT_OK);
}

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

// Every allocation of a start failing in turn, each in a forked child: the
// start reports the failure (or the guarded allocator's fatal exit ends the
// child), leaves the process as it was, so that the next start succeeds,
// and leaks nothing.
TEST(ClientStart, EveryFailedAllocationOfAStartLeavesTheProcessAsBefore) {
    csrig::CleanEnv clean;
    enum { kNotReached = 30, kNoSecondStart = 31, kLeaked = 32 };
    std::vector<int> results;
    int at = 1;
    testing_util::prepare_forked_leak_checks();
    // Every allocation in the soak; every third in an ordinary run.
    const int stride = testing_util::loop_count(3, 1);
    for (; at < 2000; at += stride) {
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            atexit([] { _exit(1); });
            a_cmdseq_client client;
            int first = 0;
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                first = i_cs_ClientStart(&client);
                reached = fail.reached();
            }
            if (first == CS_CLIENT_OK) (void)i_cs_ClientStop(&client);
            a_cmdseq_client again;
            int code = 20 + first;
            if (!reached) code = kNotReached;
            else if (i_cs_ClientStart(&again) != CS_CLIENT_OK) code = kNoSecondStart;
            (void)i_cs_ClientStop(&again);
            if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) code = kLeaked;
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << at;
        const int code = WEXITSTATUS(status);
        if (code == kNotReached) break;
        ASSERT_TRUE(code == 1 || code == 20 + CS_CLIENT_OK || code == 20 + CS_CLIENT_FAILED ||
                    code == 20 + CS_CLIENT_NO_MEMORY)
            << "allocation " << at << " gave " << code;
        results.push_back(code);
    }
    EXPECT_LT(at, 2000);
    EXPECT_NE(std::find(results.begin(), results.end(), 20 + CS_CLIENT_FAILED), results.end());
}

// One client at a time: a second start while one runs is refused, a start
// after the stop is not, and the stop gives the semaphore back.
TEST(ClientStart, OneClientAtATime) {
    csrig::CleanEnv clean;
    wire::StandInServer server({"-n", "one"});
    ASSERT_TRUE(server.started());
    const std::string text = "UID=DBA;PWD=sql;ENG=one;LINKS=tcpip{host=127.0.0.1:" + std::to_string(server.port()) +
                             ";DoBroadcast=NONE;LDAP=OFF}";
    for (int32_t kind : {CS_API_ESQL, CS_API_ODBC}) {
        SCOPED_TRACE(kind);
        a_cmdseq_client client, second;
        ASSERT_EQ(i_cs_ClientStart(&client, kind), CS_CLIENT_OK);
        EXPECT_EQ(client.env.api_kind, kind);
        EXPECT_EQ(i_cs_ClientStart(&second), CS_CLIENT_BUSY);
        a_cmdseq_conn* conn = nullptr;
        ASSERT_EQ(i_cs_ClientConnect(&client, text.c_str(), &conn), CS_REQ_OK);
        EXPECT_TRUE(i_cs_ClientWaitsOnSemaphore(&client));
        EXPECT_EQ(sysv_list_is_empty(), 0);
        EXPECT_EQ(i_cs_ClientPing(&client, conn), CS_REQ_OK);
        EXPECT_EQ(i_cs_ClientDisconnect(&client, conn), CS_REQ_OK);
        EXPECT_EQ(i_cs_ClientStop(&client), CS_CLIENT_OK);
        EXPECT_EQ(sysv_list_is_empty(), 1);
        EXPECT_EQ(i_cs_ClientStop(&second), CS_CLIENT_OK);
    }
}

}  // namespace
