// Fetching when things go wrong, through the driver's exported functions
// linked directly against a real stand-in server: the server killed while
// a fetch or a SQLGetData waits for its reply, or closing the link part way
// through it (08S01, the client connection released, the next call refused
// the same way without a request, the cursor closed without one); and every
// allocation of a fetch and of a SQLGetData failing in turn, each in a
// child process of its own, after which the statement still fetches (or,
// when the client let go of its connection for want of memory, refuses
// cleanly) and nothing leaks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "horvats9.h"
#include "odbc/odbc_stmt.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/server_fixture.h"
#include "tests/support/test_util.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

enum : int {
    kClean = 0,
    kFatal = 1,  // the runtime's fatal allocator ended the process
    kDirty = 2,
    kNotReached = 3,
    kLeaked = 4,
    kWrong = 5,
};

class FetchFaults : public odbc_test::ServerEnv {
protected:
    odbc_stmt* alloc(odbc_dbc* dbc) {
        SQLHSTMT out = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS) << describe(dbc);
        return static_cast<odbc_stmt*>(out);
    }
    static SQLRETURN direct(SQLHSTMT stmt, const std::string& sql) {
        return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    // t(id, name) of 30 rows and g(id, big) with a 10000-byte value.
    void make_tables(odbc_dbc* dbc) {
        odbc_stmt* s = alloc(dbc);
        // A round before may have left them.
        (void)direct(s, "DROP TABLE IF EXISTS t");
        (void)direct(s, "DROP TABLE IF EXISTS g");
        ASSERT_TRUE(SQL_SUCCEEDED(direct(s, "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20))")));
        ASSERT_TRUE(SQL_SUCCEEDED(direct(s, "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                            "FROM c WHERE x < 30) SELECT x, 'row ' || x FROM c")));
        ASSERT_TRUE(SQL_SUCCEEDED(direct(s, "CREATE TABLE g(id INTEGER PRIMARY KEY, big LONG VARCHAR)")));
        ASSERT_TRUE(SQL_SUCCEEDED(direct(s, "INSERT INTO g VALUES(1, hex(zeroblob(5000)))")));
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    static std::string first_state(SQLHSTMT stmt, SQLINTEGER* native) {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        SQLSMALLINT length = 0;
        if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, native, text, sizeof text, &length) != SQL_SUCCESS) return "";
        return reinterpret_cast<char*>(state);
    }
};

TEST_F(FetchFaults, TheServerGoingAwayMidFetchAndMidGetData) {
    struct Case {
        const char* what;
        const char* fault;
        bool get_data;
        bool killed;
    } cases[] = {
        {"killed in a fetch", "delay-fetch=3000", false, true},
        {"link closed in a fetch", "cut-fetch=3", false, false},
        {"killed in a get data", "delay-getdata=3000", true, true},
        {"link closed in a get data", "cut-getdata=1", true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        start({}, {"-zr-fetch-fault", k.fault});
        odbc_dbc* dbc = connected();
        make_tables(dbc);
        odbc_stmt* stmt = alloc(dbc);
        SQLINTEGER id = 0;
        SQLLEN length = 0;
        if (!k.get_data) {
            ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(direct(stmt, k.get_data ? "SELECT big FROM g" : "SELECT id FROM t ORDER BY id")));
        if (k.get_data) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        }
        const pid_t pid = server->pid();
        const std::string waits_for = k.get_data ? " getdata cursor=" : " fetch cursor=";
        std::thread killer([&] {
            if (k.killed && server->wait_for_log(waits_for)) kill(pid, SIGKILL);
        });
        char buffer[100];
        const SQLRETURN r = k.get_data ? SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length)
                                       : SQLFetch(stmt);
        killer.join();
        EXPECT_EQ(r, SQL_ERROR);
        SQLINTEGER native = 0;
        EXPECT_EQ(first_state(stmt, &native), "08S01");
        EXPECT_EQ(dbc->client_connection, nullptr);
        // Refused again, without a request: there is no connection to make one on.
        const SQLRETURN again = k.get_data ? SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length)
                                           : SQLFetch(stmt);
        EXPECT_EQ(again, SQL_ERROR);
        EXPECT_EQ(first_state(stmt, &native), "08S01");
        EXPECT_EQ(native, -308);
        // The cursor went with the connection: closing it succeeds, and the
        // statement then answers "not connected" like every other.
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
        EXPECT_EQ(stmt->result_state, ODBC_RESULT_CLOSED);
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
        EXPECT_EQ(first_state(stmt, &native), "24000");
        EXPECT_EQ(direct(stmt, "SELECT id FROM t"), SQL_ERROR);
        EXPECT_EQ(first_state(stmt, &native), "08S01");
        EXPECT_EQ(native, -308);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        (void)odbc_disconnect(dbc);
        for (odbc_dbc* d : connections) EXPECT_EQ(odbc_dbc_free(d), SQL_SUCCESS);
        connections.clear();
        server.reset();
    }
}

// Each allocation of the operation failing in turn, `run(at)` in a child
// of its own: the verdicts, up to the first run the failure did not reach.
template <typename Run>
std::vector<int> each_allocation(Run run) {
    std::vector<int> codes;
    testing_util::prepare_forked_leak_checks();
    for (int at = 1; at < 3000; ++at) {
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork";
            return codes;
        }
        if (pid == 0) {
            UnixForkProtection_Reset();
            _exit(run(at));
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            ADD_FAILURE() << "allocation " << at << " did not exit";
            return codes;
        }
        const int code = WEXITSTATUS(status);
        if (code == kNotReached) return codes;
        if (code != kClean && code != kFatal) {
            ADD_FAILURE() << "allocation " << at << " gave " << code;
            return codes;
        }
        codes.push_back(code);
    }
    ADD_FAILURE() << "still allocating";
    return codes;
}

TEST_F(FetchFaults, EveryAllocationOfAFetchAndOfAGetData) {
    start();
    {
        odbc_dbc* maker = connected();
        make_tables(maker);
        (void)odbc_disconnect(maker);
        EXPECT_EQ(odbc_dbc_free(maker), SQL_SUCCESS);
        connections.clear();
    }
    for (const bool get_data : {false, true}) {
        SCOPED_TRACE(get_data ? "get data" : "fetch");
        // The child ends with _exit: the server it shares with the parent
        // stays up.
        auto run = [&](int at) -> int {
            odbc_dbc* dbc = connection();
            if (driver_connect(dbc, connection_string()) != SQL_SUCCESS) return kDirty;
            SQLHSTMT stmt = nullptr;
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return kDirty;
            SQLINTEGER ids[10] = {};
            SQLLEN lengths[10] = {};
            char text[4001];
            SQLLEN length = 0;
            if (!get_data) {
                (void)SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
                (void)SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0);
                (void)SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, lengths);
            }
            if (!SQL_SUCCEEDED(direct(stmt, get_data ? "SELECT big FROM g" : "SELECT id FROM t ORDER BY id")))
                return kDirty;
            if (get_data && SQLFetch(stmt) != SQL_SUCCESS) return kDirty;
            SQLRETURN r = SQL_ERROR;
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                r = get_data ? SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length)
                             : SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5);
                reached = fail.reached();
            }
            int code = kClean;
            auto* s = static_cast<odbc_stmt*>(stmt);
            if (r == SQL_ERROR && dbc->client_connection != nullptr) {
                // The statement goes on: the same call again, without a failure.
                r = get_data ? SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length)
                             : SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5);
            }
            if (r != SQL_ERROR) {
                const bool right = get_data ? (r == SQL_SUCCESS_WITH_INFO && strlen(text) == 4000 &&
                                               text[0] == '0' && length == 10000)
                                            : (r == SQL_SUCCESS && ids[0] == 5 && ids[9] == 14);
                if (!right) code = kWrong;
            } else if (dbc->client_connection != nullptr || s->state < ODBC_STMT_EXECUTED) {
                code = kWrong;
            }
            if (SQLFreeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS) code = kDirty;
            (void)odbc_dbc_enter(dbc);
            (void)odbc_disconnect(dbc);
            if (odbc_dbc_free(dbc) != SQL_SUCCESS) code = kDirty;
            connections.clear();
            if (odbc_env_free(env) != SQL_SUCCESS) code = kDirty;
            if (code == kClean && !reached) code = kNotReached;
            if (code == kClean && __lsan_do_recoverable_leak_check != nullptr &&
                __lsan_do_recoverable_leak_check() != 0)
                code = kLeaked;
            return code;
        };
        const std::vector<int> codes = each_allocation(run);
        // The driver's own allocations at least end in an error the
        // application sees.
        EXPECT_GT(std::count(codes.begin(), codes.end(), int{kClean}), 0);
        RecordProperty(get_data ? "get_data_allocations" : "fetch_allocations", static_cast<int>(codes.size()));
    }
}

}  // namespace
