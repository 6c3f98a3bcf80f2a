// Executing statements through unixODBC's driver manager against a real
// stand-in server: isql running a script of CREATE, INSERT, UPDATE and
// DELETE in batch mode, prepared (-b) and executed directly (-b -e), with
// the row counts it prints and what the server holds afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"

namespace {

class ExecutionThroughTheManager : public testing::Test {
protected:
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;

    void SetUp() override {
        dm_client::pin_driver();
        server = dm_client::server(sandbox, "dmexec");
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV", dm_client::driver_library());
        sandbox.add_dsn("zrvdsn", "ZRV", dm_client::data_source(*server, "dmexec"));
    }
    odbc_sandbox::Environment peer_environment() const {
        odbc_sandbox::Environment e = sandbox.environment();
        for (const auto& v : odbc_sandbox::foreign_program_environment()) e.push_back(v);
        return e;
    }
    odbc_sandbox::ChildResult isql(const std::vector<std::string>& arguments, const std::string& input) const {
        std::vector<std::string> argv{"isql"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return odbc_sandbox::run_child(argv, peer_environment(), input);
    }
    size_t log_count(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : server->log_lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
};

// The row counts isql prints, in order.
std::vector<std::string> row_counts(const std::string& output) {
    std::vector<std::string> out;
    const std::string key = "SQLRowCount returns ";
    for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
        const size_t end = output.find('\n', at);
        out.push_back(output.substr(at + key.size(), end - at - key.size()));
    }
    return out;
}

// Each statement's row count: -1 for the table, the rows each change made,
// and 0 for the change that matched nothing, which the driver answers
// SQL_NO_DATA with the server's "no row" to isql's ODBC 2 calls as a
// warning when executed directly.
TEST_F(ExecutionThroughTheManager, IsqlRunsAScriptWithItsRowCounts) {
    const auto script = [](const std::string& t) {
        return "CREATE TABLE " + t + "(a INT, b VARCHAR(10))\n"
               "INSERT INTO " + t + " VALUES(1, 'one')\n"
               "INSERT INTO " + t + " VALUES(2, 'two'),(3, 'three')\n"
               "UPDATE " + t + " SET b = 'many' WHERE a > 1\n"
               "DELETE FROM " + t + " WHERE a = 3\n"
               "UPDATE " + t + " SET b = 'none' WHERE a > 100\n";
    };
    struct Case {
        std::vector<std::string> arguments;
        const char* table;
        bool direct;
    };
    const Case cases[] = {
        {{"-b", "zrvdsn", "DBA", "sql"}, "t", false},
        {{"-b", "-e", "zrvdsn", "DBA", "sql"}, "u", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto run = isql(c.arguments, script(c.table));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(row_counts(run.output), (std::vector<std::string>{"-1", "1", "2", "2", "1", "0"})) << run.output;
        EXPECT_EQ(run.output.find("SQL_SUCCESS_WITH_INFO") != std::string::npos, c.direct) << run.output;
    }
    // What the server's store holds.
    const auto held = odbc_sandbox::run_child(
        {"/usr/bin/python3", "-c",
         "import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "for t in ('t', 'u'): print(db.execute('SELECT group_concat(a || b, \\',\\') FROM ' + t).fetchone()[0])\n",
         sandbox.file("dmexec.db")},
        {});
    EXPECT_EQ(held.output, "1one,2many\n1one,2many\n");
}

}  // namespace
