// The front between real peers we did not write: unixODBC's isql and Python's
// pyodbc above it, Debian's SQLite ODBC driver behind it (named by
// ZRV_ODBCTRACE_DRIVER), in processes of their own with a temporary
// ODBCSYSINI. Tables are created, filled and read back through the front, and
// its trace shows the calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "tests/odbcfront/trace_pairs.h"
#include "tests/support/odbc_sandbox.h"

namespace {

const char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

std::string lib(const std::string& name) { return std::string(ZRV_LIB_DIR) + "/" + name; }

// A data source on a SQLite file through the front, and the environment a
// peer needs to reach it with the trace at `verbose`.
struct SqliteThroughFront {
    odbc_sandbox::Sandbox sandbox;
    odbc_sandbox::Environment environment;
    std::string trace = sandbox.file("trace");

    explicit SqliteThroughFront(const char* verbose) {
        sandbox.add_driver("ZRV front", lib("libcardel9.so"));
        sandbox.add_dsn("zrvlite", "ZRV front", {{"Database", sandbox.file("db.sqlite")}});
        environment = sandbox.environment();
        for (const auto& v : odbc_sandbox::foreign_program_environment()) environment.push_back(v);
        environment.push_back({"ZRV_ODBCTRACE_DRIVER", kSqliteDriver});
        environment.push_back({"ZRV_ODBCTRACE_VERBOSE", verbose});
        environment.push_back({"ZRV_ODBCTRACE_FILE", trace});
    }
};

class FrontWithForeignPeers : public testing::Test {
protected:
    void SetUp() override {
        if (access(kSqliteDriver, R_OK) != 0) GTEST_SKIP() << kSqliteDriver << " is not installed (scripts/setup)";
    }
};

TEST_F(FrontWithForeignPeers, IsqlCreatesInsertsAndSelects) {
    SqliteThroughFront s("LOW");
    const auto run = odbc_sandbox::run_child({"isql", "-b", "-v", "zrvlite"}, s.environment,
                                             "CREATE TABLE t (a INTEGER, b VARCHAR(10))\n"
                                             "INSERT INTO t VALUES (1, 'one')\n"
                                             "INSERT INTO t VALUES (2, 'two')\n"
                                             "SELECT a, b FROM t ORDER BY a\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(\| *1 *\| *one *\|[^]*\| *2 *\| *two *\|)")))
        << run.output;
    const std::string traced = testing_util::read_file(s.trace);
    EXPECT_NE(traced.find("[INSERT INTO t VALUES (2, 'two')]"), std::string::npos) << traced;
    EXPECT_NE(traced.find("[SELECT a, b FROM t ORDER BY a]"), std::string::npos) << traced;
    // LOW writes exit records only, one line each, named by their result.
    EXPECT_TRUE(std::regex_match(traced, std::regex(R"((SQL\w+\( [^\n]* \) SQL_\w+\n)+)"))) << traced;
}

// pyodbc with parameters and a NULL; the trace's entry and exit records pair
// up one call after another: no call of the driver's own lands in the front.
TEST_F(FrontWithForeignPeers, PyodbcCreatesInsertsAndSelects) {
    SqliteThroughFront s("3");
    const char* script =
        "import pyodbc\n"
        "c = pyodbc.connect('DSN=zrvlite', autocommit=True)\n"
        "cur = c.cursor()\n"
        "cur.execute('CREATE TABLE t (a INTEGER, b VARCHAR(10))')\n"
        "cur.executemany('INSERT INTO t VALUES (?, ?)', [(1, 'one'), (2, 'two'), (3, None)])\n"
        "print(cur.execute('SELECT a, b FROM t ORDER BY a').fetchall())\n"
        "c.close()\n";
    const auto run = odbc_sandbox::run_child({"/usr/bin/python3", "-c", script}, s.environment);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "[(1, 'one'), (2, 'two'), (3, None)]\n");

    const std::string traced = testing_util::read_file(s.trace);
    EXPECT_GT(front_test::expect_calls_pair_up(traced), 10);
    EXPECT_NE(traced.find("Enter SQLFetch( 0x"), std::string::npos);
}

}  // namespace
