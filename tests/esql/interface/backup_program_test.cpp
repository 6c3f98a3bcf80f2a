// The backup demo program (demo/backup_demo.c), a C program linked against
// libtamso9.so alone, run against the stand-in server as a tool runs: its
// copy of the server's database file must be identical, the listing must
// find the server, and the second database must start and stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/esql/rig/esql_rig.h"

namespace {

TEST(BackupProgram, ACToolBacksTheDatabaseUpListsServersAndStartsADatabase) {
    esqltest::Sandbox sandbox;
    esqltest::Server server("backupprog");
    ASSERT_TRUE(server.started());
    const std::string folder = sandbox.dir().file("copies");
    std::filesystem::create_directories(folder);
    const std::string reach = "ENG=backupprog;LINKS=tcpip{MyIP=127.0.0.1;Broadcast=127.255.255.255;ServerPort=" +
                              std::to_string(server.port()) + ";Timeout=2;LDAP=OFF}";
    const std::string out = sandbox.dir().file("program.out");
    int status = -1;
    {
        testing_util::Capture capture(1, out);
        status = wire::run_program(std::string(ZRV_BIN_DIR) + "/zrv_backup_demo",
                                   {reach, folder, sandbox.dir().file("second.db")}, false, 60000)
                     .exit_status;
    }
    const std::string text = testing_util::read_file(out);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("the copy is identical to the server's file"), std::string::npos) << text;
    EXPECT_NE(text.find("server backupprog at "), std::string::npos) << text;
    EXPECT_NE(text.find("db_start_database " + sandbox.dir().file("second.db") + " gave 1"), std::string::npos)
        << text;
    EXPECT_NE(text.find("db_stop_database gave 1"), std::string::npos) << text;
    EXPECT_NE(text.find("every backup step gave the outcome expected"), std::string::npos) << text;
}

}  // namespace
