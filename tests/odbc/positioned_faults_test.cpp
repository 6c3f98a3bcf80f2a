// Positioned and bulk operations when things go wrong, through the driver's
// exported functions linked directly against a real stand-in server: the
// server killed while an update of every row of a rowset waits for its
// second row's reply (the first row changed, the rest status 5, 08S01, then
// not connected without a request); and every allocation of a SQLSetPos
// update and of a bulk add failing in turn, each in a child process of its
// own, after which the statement does the same again (or, when the client
// let go of its connection for want of memory, refuses cleanly) and nothing
// leaks. The tables are read back with sqlite3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "horvats9.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/fail_loop.h"
#include "tests/odbc/server_fixture.h"

namespace {

constexpr SQLULEN kRows = 3;

class PositionedFaults : public odbc_test::ServerEnv {
protected:
    static SQLRETURN direct(SQLHSTMT stmt, const std::string& sql) {
        return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    static SQLRETURN set(SQLHSTMT stmt, SQLINTEGER attribute, SQLULEN value) {
        return SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    // t(id, name) of 9 rows.
    void make_table(odbc_dbc* dbc) {
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        (void)direct(s, "DROP TABLE IF EXISTS t");
        ASSERT_TRUE(SQL_SUCCEEDED(direct(s, "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20))")));
        ASSERT_TRUE(SQL_SUCCEEDED(direct(s, "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                            "FROM c WHERE x < 9) SELECT x, 'row ' || x FROM c")));
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    static std::string first_state(SQLHSTMT stmt, SQLINTEGER* native = nullptr) {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        SQLSMALLINT length = 0;
        SQLINTEGER ignored = 0;
        if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, native != nullptr ? native : &ignored, text, sizeof text,
                          &length) != SQL_SUCCESS)
            return "";
        return reinterpret_cast<char*>(state);
    }
};

// A keyset-driven cursor over t with the name bound for rowsets of kRows.
struct Cursor {
    SQLHSTMT h = nullptr;
    SQLINTEGER ids[kRows] = {};
    SQLLEN id_lengths[kRows] = {};
    char names[kRows][21] = {};
    SQLLEN name_lengths[kRows] = {};
    SQLUSMALLINT statuses[kRows] = {};
    // Set up and opened on the first rowset; false on any failure.
    bool open(odbc_dbc* dbc) {
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h) != SQL_SUCCESS) return false;
        auto set = [&](SQLINTEGER a, SQLPOINTER v) { return SQLSetStmtAttr(h, a, v, 0) == SQL_SUCCESS; };
        return set(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN)) &&
               set(SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK)) &&
               set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows)) &&
               set(SQL_ATTR_ROW_STATUS_PTR, statuses) &&
               SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, id_lengths) == SQL_SUCCESS &&
               SQLBindCol(h, 2, SQL_C_CHAR, names, 21, name_lengths) == SQL_SUCCESS &&
               SQL_SUCCEEDED(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                                                   "SELECT id, name FROM t ORDER BY id")),
                                           SQL_NTS)) &&
               SQLFetchScroll(h, SQL_FETCH_NEXT, 0) == SQL_SUCCESS;
    }
    void name_all(const char* prefix) {
        for (SQLULEN r = 0; r < kRows; ++r) {
            snprintf(names[r], sizeof names[r], "%s %d", prefix, static_cast<int>(r));
            name_lengths[r] = SQL_NTS;
        }
    }
};

TEST_F(PositionedFaults, TheServerKilledInTheMiddleOfAnUpdateOfEveryRow) {
    start({"update.delay=2000"});
    odbc_dbc* dbc = connected();
    make_table(dbc);
    Cursor c;
    ASSERT_TRUE(c.open(dbc)) << describe(dbc);
    c.name_all("new");
    const pid_t pid = server->pid();
    std::thread killer([&] {
        // The second row's update has run on the server; its reply waits.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (log_count(" update cursor=") < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(pid, SIGKILL);
    });
    const SQLRETURN r = SQLSetPos(c.h, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    killer.join();
    // Other rows went through: the failure is the rows'.
    EXPECT_EQ(r, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(c.statuses, c.statuses + kRows),
              (std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_ERROR, SQL_ROW_ERROR}));
    const std::vector<std::string> posted = odbc_test::states(static_cast<odbc_handle*>(c.h));
    EXPECT_NE(std::find(posted.begin(), posted.end(), "08S01"), posted.end()) << ::testing::PrintToString(posted);
    EXPECT_EQ(dbc->client_connection, nullptr);
    // The first row was changed and committed before the server went.
    EXPECT_EQ(stored("SELECT name FROM t WHERE id <= 3 ORDER BY id"), "new 0\nrow 2\nrow 3");
    // Later calls say the connection is gone, without a request.
    SQLINTEGER native = 0;
    EXPECT_EQ(SQLSetPos(c.h, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(first_state(c.h, &native), "08S01");
    EXPECT_EQ(native, -308);
    EXPECT_EQ(SQLBulkOperations(c.h, SQL_ADD), SQL_ERROR);
    EXPECT_EQ(first_state(c.h, &native), "08S01");
    EXPECT_EQ(native, -308);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, c.h), SQL_SUCCESS);
}

// The row-major set of a bulk add that cannot be made fails the whole call,
// however many rows it was for: no row was touched.
TEST_F(PositionedFaults, ABulkAddWhoseSetCannotBeMadeFailsAsAWhole) {
    start();
    odbc_dbc* dbc = connected();
    make_table(dbc);
    Cursor c;
    ASSERT_TRUE(c.open(dbc)) << describe(dbc);
    c.name_all("added");
    for (SQLULEN r = 0; r < kRows; ++r) {
        c.ids[r] = 100 + static_cast<SQLINTEGER>(r);
        c.id_lengths[r] = sizeof(SQLINTEGER);
    }
    SQLRETURN r = SQL_SUCCESS;
    {
        cmdseq_test::FailAt fail(1);
        r = SQLBulkOperations(c.h, SQL_ADD);
    }
    EXPECT_EQ(r, SQL_ERROR);
    EXPECT_EQ(first_state(c.h), "HY001");
    EXPECT_EQ(std::vector<SQLUSMALLINT>(c.statuses, c.statuses + kRows),
              std::vector<SQLUSMALLINT>(kRows, SQL_ROW_ERROR));
    EXPECT_EQ(stored("SELECT count(*) FROM t"), "9");
    // The statement goes on.
    EXPECT_EQ(SQLBulkOperations(c.h, SQL_ADD), SQL_SUCCESS);
    EXPECT_EQ(stored("SELECT group_concat(name, ',') FROM t WHERE id >= 100"), "added 0,added 1,added 2");
}

TEST_F(PositionedFaults, EveryAllocationOfAnUpdateAndOfABulkAdd) {
    start();
    {
        odbc_dbc* maker = connected();
        make_table(maker);
        (void)odbc_disconnect(maker);
        EXPECT_EQ(odbc_dbc_free(maker), SQL_SUCCESS);
        connections.clear();
    }
    for (const bool add : {false, true}) {
        SCOPED_TRACE(add ? "bulk add" : "update");
        const std::vector<int> verdicts = cmdseq_test::each_failed_allocation(3000, [&](int at) {
            // The child carries on as the driver's owner; it ends with
            // _exit, so the server it shares with the parent stays up.
            UnixForkProtection_Reset();
            odbc_dbc* dbc = connection();
            if (driver_connect(dbc, connection_string()) != SQL_SUCCESS) return int{cmdseq_test::kRunWrong};
            Cursor c;
            if (!c.open(dbc)) return int{cmdseq_test::kRunWrong};
            // Each child adds rows of its own.
            const SQLINTEGER base = 1000 + at * 10;
            const std::string prefix = "u" + std::to_string(at);
            auto prepare_values = [&] {
                c.name_all(prefix.c_str());
                for (SQLULEN r = 0; r < kRows && add; ++r) {
                    c.ids[r] = base + static_cast<SQLINTEGER>(r);
                    c.id_lengths[r] = sizeof(SQLINTEGER);
                }
            };
            auto operation = [&] { return add ? SQLBulkOperations(c.h, SQL_ADD) : SQLSetPos(c.h, 0, SQL_UPDATE, 0); };
            prepare_values();
            SQLRETURN r = SQL_ERROR;
            bool reached = false;
            {
                cmdseq_test::FailAt fail(at);
                r = operation();
                reached = fail.reached();
            }
            int code = 0;
            if (r != SQL_SUCCESS && dbc->client_connection != nullptr) {
                // The statement goes on: the same again, without a failure.
                code = 1;
                prepare_values();
                r = operation();
            }
            const std::string first = add ? std::to_string(base) : "1";
            const std::string last = add ? std::to_string(base + 2) : "3";
            if (r == SQL_SUCCESS) {
                const SQLUSMALLINT want = add ? SQL_ROW_ADDED : SQL_ROW_UPDATED;
                for (SQLULEN k = 0; k < kRows; ++k)
                    if (c.statuses[k] != want) code = cmdseq_test::kRunWrong;
                if (stored("SELECT group_concat(name, ',') FROM t WHERE id BETWEEN " + first + " AND " + last) !=
                    prefix + " 0," + prefix + " 1," + prefix + " 2")
                    code = cmdseq_test::kRunWrong;
            } else if (dbc->client_connection != nullptr) {
                code = cmdseq_test::kRunWrong;
            } else {
                // The client let its connection go: nothing half done stays.
                code = 1;
            }
            if (SQLFreeHandle(SQL_HANDLE_STMT, c.h) != SQL_SUCCESS) code = cmdseq_test::kRunWrong;
            (void)odbc_dbc_enter(dbc);
            (void)odbc_disconnect(dbc);
            if (odbc_dbc_free(dbc) != SQL_SUCCESS) code = cmdseq_test::kRunWrong;
            connections.clear();
            if (odbc_env_free(env) != SQL_SUCCESS) code = cmdseq_test::kRunWrong;
            if (code != cmdseq_test::kRunWrong && !reached) code = cmdseq_test::kRunNotReached;
            return code;
        });
        RecordProperty(add ? "bulk_add_allocations" : "update_allocations", static_cast<int>(verdicts.size()));
        EXPECT_FALSE(verdicts.empty());
        // Some allocation of the operation failed into an error the
        // application saw, and the statement went on.
        EXPECT_NE(std::count(verdicts.begin(), verdicts.end(), 1), 0);
    }
}

}  // namespace
