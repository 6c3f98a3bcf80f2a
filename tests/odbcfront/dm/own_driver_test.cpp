// The front in front of this system's own driver, as a driver manager loads
// it: isql and Python's pyodbc, in processes of their own with a temporary
// ODBCSYSINI naming libcardel9.so as the driver, connect to a real stand-in
// server, create a table, insert rows and read them back. The front picks
// the driver build by itself: libcardel9_r.so (the stand-in for the threaded
// build) in an ordinary process, libcardel9_n.so where a preloaded
// pthread_self answers 0. The loader's own log (LD_DEBUG) shows which build
// the front loaded, and the front's trace shows the calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/odbc/dm/dm_client.h"
#include "tests/odbcfront/trace_pairs.h"

namespace {

std::string lib(const std::string& name) { return std::string(ZRV_LIB_DIR) + "/" + name; }

struct Build {
    const char* label;
    const char* driver;  // the build the front must load
    const char* other;   // the build it must leave alone
    bool fake_thread_self;
};

const Build kBuilds[] = {
    {"threaded", "libcardel9_r.so", "libcardel9_n.so", false},
    {"unthreaded", "libcardel9_n.so", "libcardel9_r.so", true},
};

class OwnDriverThroughFront : public testing::Test {
protected:
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;

    void SetUp() override {
        server = dm_client::server(sandbox, "frontdm");
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV front", lib("libcardel9.so"));
        sandbox.add_dsn("zrvfront", "ZRV front", dm_client::data_source(*server, "frontdm"));
    }

    // A peer's environment: the front left to pick its driver, the trace at
    // `verbose` into `trace`, the loader's log of files into `loader_log`.*.
    odbc_sandbox::Environment peer(const Build& b, const char* verbose, const std::string& trace,
                                   const std::string& loader_log) const {
        odbc_sandbox::Environment e = sandbox.environment();
        std::string preload = odbc_sandbox::sanitizer_runtime();
        if (b.fake_thread_self) preload += (preload.empty() ? "" : " ") + lib("libzrv_fake_pthread_self.so");
        for (const auto& v : odbc_sandbox::foreign_program_environment()) e.push_back(v);
        e.push_back({"LD_PRELOAD", preload});
        e.push_back({"ZRV_ODBCTRACE_DRIVER", ""});
        e.push_back({"ZRV_ODBCTRACE_VERBOSE", verbose});
        e.push_back({"ZRV_ODBCTRACE_FILE", trace});
        e.push_back({"LD_DEBUG", "files"});
        e.push_back({"LD_DEBUG_OUTPUT", loader_log});
        return e;
    }

    // The front loaded the build it should, from its own folder, and not the
    // other one.
    static void expect_front_loaded(const Build& b, const std::string& loader_log) {
        namespace fs = std::filesystem;
        std::string logged;
        const fs::path prefix(loader_log);
        for (const auto& entry : fs::directory_iterator(prefix.parent_path()))
            if (entry.path().filename().string().rfind(prefix.filename().string() + ".", 0) == 0)
                logged += testing_util::read_file(entry.path().string());
        const std::regex loaded("file=" + std::string(b.driver) + R"( \[0\];  dynamically loaded by \S*/libcardel9\.so )");
        EXPECT_TRUE(std::regex_search(logged, loaded)) << "no " << b.driver << " loaded by the front";
        EXPECT_NE(logged.find("calling init: " + lib(b.driver) + "\n"), std::string::npos) << b.driver;
        EXPECT_EQ(logged.find(b.other), std::string::npos) << b.other << " was loaded too";
    }
};

TEST_F(OwnDriverThroughFront, IsqlCreatesInsertsAndSelects) {
    for (const Build& b : kBuilds) {
        SCOPED_TRACE(b.label);
        const std::string table = std::string("i_") + b.label;
        const std::string trace = sandbox.file(std::string("isql.") + b.label + ".trace");
        const std::string loader_log = sandbox.file(std::string("isql.") + b.label + ".ld");
        const auto run = odbc_sandbox::run_child(
            {"isql", "-b", "-v", "zrvfront", "DBA", "sql"}, peer(b, "LOW", trace, loader_log),
            "CREATE TABLE " + table + " (a INT, b VARCHAR(10))\n"
            "INSERT INTO " + table + " VALUES (1, 'one')\n"
            "INSERT INTO " + table + " VALUES (2, 'two')\n"
            "SELECT a, b FROM " + table + " ORDER BY a\n");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(\| *1 *\| *one *\|[^]*\| *2 *\| *two *\|)")))
            << run.output;
        expect_front_loaded(b, loader_log);

        const std::string traced = testing_util::read_file(trace);
        // LOW: exit records only, one line each, with pointed-to values and
        // the result's name.
        EXPECT_TRUE(std::regex_match(traced, std::regex(R"((SQL\w+\( [^\n]* \) SQL_\w+\n)+)"))) << traced;
        EXPECT_TRUE(std::regex_search(traced, std::regex(R"(SQLConnect\( 0x[0-9a-f]{8,}, 0x[0-9a-f]{8,} \[zrvfront\], )"
                                                         R"(-?\d+, 0x[0-9a-f]{8,} \[DBA\], -?\d+, 0x[0-9a-f]{8,} \[\*\*\*\*\], -?\d+ \) SQL_SUCCESS\n)")))
            << traced;
        EXPECT_NE(traced.find("[INSERT INTO " + table + " VALUES (2, 'two')]"), std::string::npos) << traced;
        EXPECT_NE(traced.find("[SELECT a, b FROM " + table + " ORDER BY a]"), std::string::npos) << traced;
        EXPECT_NE(traced.find("SQLDisconnect( 0x"), std::string::npos) << traced;
    }
}

// pyodbc with parameters and a NULL, the trace with entry and exit records:
// they pair up one call after another, so no call the driver makes to its
// own entry points came back through the front.
TEST_F(OwnDriverThroughFront, PyodbcCreatesInsertsAndSelects) {
    for (const Build& b : kBuilds) {
        SCOPED_TRACE(b.label);
        const std::string trace = sandbox.file(std::string("py.") + b.label + ".trace");
        const std::string loader_log = sandbox.file(std::string("py.") + b.label + ".ld");
        const std::string script =
            "import pyodbc\n"
            "c = pyodbc.connect('DSN=zrvfront;PWD=sql', autocommit=True)\n"
            "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
            "c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')\n"
            "c.setencoding(encoding='utf-8')\n"
            "t = 'p_" + std::string(b.label) + "'\n"
            "cur = c.cursor()\n"
            "cur.execute('CREATE TABLE ' + t + ' (a INT, b VARCHAR(10))')\n"
            "cur.executemany('INSERT INTO ' + t + ' VALUES (?, ?)', [(1, 'one'), (2, 'two'), (3, None)])\n"
            "print(cur.execute('SELECT a, b FROM ' + t + ' ORDER BY a').fetchall())\n"
            "c.close()\n";
        const auto run =
            odbc_sandbox::run_child({"/usr/bin/python3", "-c", script}, peer(b, "3", trace, loader_log));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, "[(1, 'one'), (2, 'two'), (3, None)]\n");
        expect_front_loaded(b, loader_log);

        const std::string traced = testing_util::read_file(trace);
        EXPECT_GT(front_test::expect_calls_pair_up(traced), 20);
        EXPECT_NE(traced.find("Enter SQLFetch( 0x"), std::string::npos) << traced;
        EXPECT_EQ(traced.find("Exit  SQLFetch("), std::string::npos) << traced;
        EXPECT_NE(traced.find("Exit  SQLBindParameter( "), std::string::npos) << traced;
    }
    // What the server holds, read from its store.
    const auto held = odbc_sandbox::run_child(
        {"/usr/bin/python3", "-c",
         "import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "for t in ('p_threaded', 'p_unthreaded'): print(db.execute('SELECT count(*), count(b) FROM ' + t).fetchone())\n",
         wire::database_store(sandbox.file("frontdm.db"))},
        {});
    EXPECT_EQ(held.output, "(3, 2)\n(3, 2)\n");
}

}  // namespace
