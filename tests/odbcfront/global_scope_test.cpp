// The front in the process's global scope ahead of the driver, as a driver
// manager or an application may load it: the driver's calls to its own entry
// points must stay inside the driver, or they would come back through the
// front. Checked on a running session with Debian's SQLite ODBC driver (the
// trace's records pair up) and with this system's driver against a stand-in
// server, and on the drivers of this build by their dynamic relocations:
// none may bind one of the names the front exports.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "odbcfront/front_exports.h"
#include "tests/odbcfront/front_fixture.h"
#include "tests/odbcfront/trace_pairs.h"
#include "tests/support/engine_process.h"
#include "tests/support/odbc_sandbox.h"

namespace {

using front_test::FrontLoad;

const char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

using Rows = std::vector<std::pair<long, std::string>>;

// One session through the front's exports: connected with the text, a table
// created, two rows inserted and selected with bound columns; the rows read.
Rows session(const FrontLoad& f, const std::string& connect) {
    Rows rows;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    EXPECT_EQ(FRONT_CALL(f, SQLAllocHandle, SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    EXPECT_EQ(FRONT_CALL(f, SQLSetEnvAttr, env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    EXPECT_EQ(FRONT_CALL(f, SQLAllocHandle, SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR out[512];
    SQLSMALLINT out_length = 0;
    const SQLRETURN connected =
        FRONT_CALL(f, SQLDriverConnect, dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connect.c_str())),
                   SQL_NTS, out, SQLSMALLINT(sizeof out), &out_length, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(connected)) << connected;
    if (SQL_SUCCEEDED(connected)) {
        EXPECT_EQ(FRONT_CALL(f, SQLAllocHandle, SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        bool executed = true;
        for (const char* sql : {"CREATE TABLE t (a INTEGER, b VARCHAR(10))", "INSERT INTO t VALUES (1, 'one')",
                                "INSERT INTO t VALUES (2, 'two')", "SELECT a, b FROM t ORDER BY a"}) {
            const SQLRETURN r =
                FRONT_CALL(f, SQLExecDirect, stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
            EXPECT_EQ(r, SQL_SUCCESS) << sql;
            executed = executed && r == SQL_SUCCESS;
        }
        SQLINTEGER a = 0;
        char b[16];
        SQLLEN a_ind = 0, b_ind = 0;
        EXPECT_EQ(FRONT_CALL(f, SQLBindCol, stmt, 1, SQL_C_SLONG, &a, 0, &a_ind), SQL_SUCCESS);
        EXPECT_EQ(FRONT_CALL(f, SQLBindCol, stmt, 2, SQL_C_CHAR, b, SQLLEN(sizeof b), &b_ind), SQL_SUCCESS);
        while (executed && FRONT_CALL(f, SQLFetch, stmt) == SQL_SUCCESS) rows.emplace_back(a, b);
        EXPECT_EQ(FRONT_CALL(f, SQLFreeHandle, SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        EXPECT_EQ(FRONT_CALL(f, SQLDisconnect, dbc), SQL_SUCCESS);
    }
    EXPECT_EQ(FRONT_CALL(f, SQLFreeHandle, SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(FRONT_CALL(f, SQLFreeHandle, SQL_HANDLE_ENV, env), SQL_SUCCESS);
    return rows;
}

const Rows kRows = {{1, "one"}, {2, "two"}};

TEST(FrontInGlobalScope, ADriversOwnCallsDoNotComeBackThroughTheFront) {
    if (access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << kSqliteDriver << " is not installed (scripts/setup)";
    testing_util::TempDir dir;
    const std::string trace = dir.file("trace");
    Rows rows;
    {
        FrontLoad f({{"ZRV_ODBCTRACE_DRIVER", kSqliteDriver},
                     {"ZRV_ODBCTRACE_VERBOSE", "3"},
                     {"ZRV_ODBCTRACE_FILE", trace.c_str()}},
                    RTLD_NOW | RTLD_GLOBAL);
        rows = session(f, "Database=" + dir.file("db.sqlite"));
    }
    EXPECT_EQ(rows, kRows);
    // 15 calls and three fetches, each once.
    EXPECT_EQ(front_test::expect_calls_pair_up(testing_util::read_file(trace)), 18);
}

// The same with the driver of this system, the build the front picks by
// itself (libcardel9_r.so), against a stand-in server.
TEST(FrontInGlobalScope, OurDriversOwnCallsDoNotComeBackThroughTheFront) {
    testing_util::TempDir dir;
    wire::StandInServer server({"-n", "frontgs", "-zr-create", dir.file("frontgs.db")});
    ASSERT_TRUE(server.started());
    const std::string trace = dir.file("trace");
    Rows rows;
    {
        FrontLoad f({{"ZRV_ODBCTRACE_DRIVER", nullptr},
                     {"ZRV_ODBCTRACE_VERBOSE", "3"},
                     {"ZRV_ODBCTRACE_FILE", trace.c_str()}},
                    RTLD_NOW | RTLD_GLOBAL);
        // Kept loaded past the front: the driver's process-wide client
        // state lives until the process ends.
        ASSERT_NE(dlopen(front_test::lib("libcardel9_r.so").c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE), nullptr)
            << "the front did not load libcardel9_r.so";
        rows = session(f, "UID=DBA;PWD=sql;ENG=frontgs;CommLinks=tcpip{host=127.0.0.1:" +
                              std::to_string(server.port()) + ";DoBroadcast=NONE;LDAP=OFF}");
    }
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(front_test::expect_calls_pair_up(testing_util::read_file(trace)), 18);
}

TEST(FrontInGlobalScope, NoDriverBindsANameOfTheFrontDynamically) {
    std::set<std::string> names = {"ODBCINSTGetProperties"};
    for (const auto& e : kFrontExports) names.insert(e.name);
    std::vector<std::string> drivers = {front_test::lib("libcardel9_n.so"), front_test::lib("libcardel9_r.so")};
    if (access(kSqliteDriver, R_OK) == 0) drivers.push_back(kSqliteDriver);
    for (const auto& driver : drivers) {
        SCOPED_TRACE(driver);
        const auto listed = odbc_sandbox::run_child({"readelf", "-rW", driver}, {});
        ASSERT_EQ(listed.status, 0) << listed.output;
        std::istringstream relocations(listed.output);
        std::string line;
        int lines = 0;
        while (std::getline(relocations, line)) {
            ++lines;
            std::istringstream words(line);
            for (std::string w; words >> w;) {
                const std::string symbol = w.substr(0, w.find('@'));
                EXPECT_EQ(names.count(symbol), 0u) << line;
            }
        }
        EXPECT_GT(lines, 0);
    }
}

}  // namespace
