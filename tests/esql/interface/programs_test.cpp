// C programs compiled as C and linked against libtamso9.so alone, run as
// applications run: the embedded-SQL demo program walks the road of a
// client (start, a refused login, connect, ping, commit, rollback, a second
// named connection, switching, ending them all, end); esql_named keeps
// three named connections and ends them with "ALL"; esql_statements inserts
// and reads back a row of every host type through prepared statements and
// SQLDAs; esql_loader loads the library twice and a copy of it and watches
// the fatal-signal handlers.
// Their output and exit status are checked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/esql/rig/esql_rig.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;

struct ProgramRun {
    int exit_status = -1;
    std::vector<std::string> lines;
};

// Runs a program of the build with its standard output captured.
ProgramRun run(const Sandbox& sandbox, const std::string& program, const std::vector<std::string>& args) {
    ProgramRun r;
    const std::string out = sandbox.dir().file(program + ".out");
    {
        testing_util::Capture capture(1, out);
        r.exit_status = wire::run_program(std::string(ZRV_BIN_DIR) + "/" + program, args).exit_status;
    }
    std::istringstream in(testing_util::read_file(out));
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

TEST(CPrograms, TheRoadOfAnEmbeddedSqlClient) {
    Sandbox sandbox;
    Server server("road");
    ASSERT_TRUE(server.started());
    const ProgramRun r = run(sandbox, "zrv_esql_demo", {server.reach()});
    EXPECT_EQ(r.exit_status, 0) << joined(r.lines);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "every call gave the outcome expected");
    const std::string all = joined(r.lines);
    for (const char* want : {"db_string_connect as DBA (refused)           0    code  -103  state 28000",
                             "dbpp_commit                                       code     0  state 00000",
                             "dbpp_setconnect third (never made)                code  -108  state 08W02",
                             "dbpp_fetch past the last row                      code   100  state 02000",
                             "dbpp_get_data note (bytes in all)            3000 code     0  state 00000",
                             "db_fini                                      1    code     0  state 00000"})
        EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
    // The server saw two connections made and ended, two commits (one
    // after the cursors) and a rollback.
    EXPECT_EQ(server.count_log(" connected number="), 2);
    EXPECT_EQ(server.count_log(" disconnect"), 2);
    EXPECT_EQ(server.count_log(" commit"), 2);
    EXPECT_EQ(server.count_log(" rollback"), 1);
}

TEST(CPrograms, ThreeNamedConnectionsSwitchedAndEndedWithAll) {
    Sandbox sandbox;
    Server server("named");
    ASSERT_TRUE(server.started());
    const ProgramRun r = run(sandbox, "esql_named", {server.reach()});
    EXPECT_EQ(r.exit_status, 0) << joined(r.lines);
    const std::vector<std::string> want = {
        "connect alpha code=0 state=00000",    "connect beta code=0 state=00000",
        "connect gamma code=0 state=00000",    "setconnect alpha code=0 state=00000",
        "ping code=0 state=00000",             "setconnect beta code=0 state=00000",
        "ping code=0 state=00000",             "commit code=0 state=00000",
        "setconnect gamma code=0 state=00000", "ping code=0 state=00000",
        "disconnect ALL code=0 state=00000",   "ping code=-101 state=08003",
        "setconnect alpha code=-108 state=08W02", "setconnect beta code=-108 state=08W02",
        "setconnect gamma code=-108 state=08W02", "ok"};
    EXPECT_EQ(r.lines, want);
    EXPECT_EQ(server.count_log(" disconnect"), 3);
    EXPECT_EQ(server.count_log("c2 commit"), 1);
}

TEST(CPrograms, EveryHostTypeGoesInThroughAnSqldaAndComesBack) {
    Sandbox sandbox;
    // The database has a name of its own, so the program tells the two
    // names db_connection_info gives apart.
    Server server("stmts", {"-n", "typed_db"});
    ASSERT_TRUE(server.started());
    const ProgramRun r = run(sandbox, "esql_statements", {server.reach(), "stmts", "typed_db"});
    EXPECT_EQ(r.exit_status, 0) << joined(r.lines);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "every check held") << joined(r.lines);
    // Two statements prepared and dropped, and the five one-shot ones of
    // db_connection_info, each dropped behind its execute.
    EXPECT_EQ(server.count_log(" prepare statement="), 7);
    EXPECT_EQ(server.count_log(" drop statement="), 7);
}

// The library's load-time work, seen from a fresh process: the handlers
// once, the version line once per load of a copy of the library.
TEST(CPrograms, LoadedTwiceTheSignalHandlersAreInstalledOnce) {
    Sandbox sandbox;
    const std::string lib = std::string(ZRV_LIB_DIR) + "/libtamso9.so";
    const std::string copy = sandbox.dir().file("libtamso9_copy.so");
    std::filesystem::copy_file(std::filesystem::canonical(lib), copy);
    // The sanitizer's own SIGSEGV handler would hide the library's.
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":handle_segv=0";
    testing_util::ScopedEnv no_asan_segv("ASAN_OPTIONS", options.c_str());
    testing_util::ScopedEnv handlers("QERNA_INSTALL_SIG_HANDLERS", nullptr);
    testing_util::ScopedEnv version("QERNA_VERSION_INFO", "");
    const ProgramRun r = run(sandbox, "esql_loader", {lib, copy});
    EXPECT_EQ(r.exit_status, 0) << joined(r.lines);
    std::vector<std::string> steps, uname;
    for (const std::string& line : r.lines) (line.rfind("UNAME=", 0) == 0 ? uname : steps).push_back(line);
    EXPECT_EQ(steps, (std::vector<std::string>{"loaded: fatal-signal handler installed", "second handle: own handler kept",
                                               "second copy: own handler kept"}));
    // The task library's line and one per copy of the client library.
    EXPECT_EQ(uname.size(), 3u) << joined(r.lines);
}

}  // namespace

// The usual flow of a program with a cursor: every row the table holds is
// printed once, in order, the long value comes back whole from its
// pieces, an array of 10 where 4 rows are left is a success with 4, and
// the deliberate error reads as the server's text.
TEST(CPrograms, TheUsualFlowFetchesEveryRowThroughACursor) {
    Sandbox sandbox;
    Server server("flow");
    ASSERT_TRUE(server.started());
    const int rows = 12;
    const ProgramRun r = run(sandbox, "esql_cursor_flow", {server.dba(), std::to_string(rows)});
    EXPECT_EQ(r.exit_status, 0) << joined(r.lines);
    std::vector<std::string> printed;
    for (const std::string& line : r.lines)
        if (line.rfind("row ", 0) == 0) printed.push_back(line);
    std::vector<std::string> want;
    for (int id = 1; id <= rows; ++id) want.push_back("row " + std::to_string(id) + " person " + std::to_string(id));
    EXPECT_EQ(printed, want) << joined(r.lines);
    const std::string all = joined(r.lines);
    for (const std::string& line : {std::string("fetched 12"), std::string("long value 12000 bytes same"),
                                    std::string("array code 0 rows 4 first 9"), std::string("every step held")})
        EXPECT_NE(all.find(line + "\n"), std::string::npos) << line << "\n" << all;
    EXPECT_NE(all.find("error -141 "), std::string::npos) << all;
    EXPECT_NE(all.find("no_such_table"), std::string::npos) << all;
    EXPECT_EQ(server.count_log(" commit"), 2);
}
