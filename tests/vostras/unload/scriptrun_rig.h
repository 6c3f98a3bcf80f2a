// What the tests that run reload scripts share: zrv_scriptrun of the build
// run to its end with its output kept, and fresh databases made on the
// test's server by CREATE DATABASE on utility_db and started by request.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

namespace scriptrun_rig {

struct RunOutput {
    int status = -1;
    std::string out, err;
};

// zrv_scriptrun with the connection string and the script file.
inline RunOutput run_scriptrun(const std::string& connection, const std::string& script,
                               const testing_util::TempDir& dir) {
    RunOutput r;
    const std::string out = dir.file("scriptrun.out"), err = dir.file("scriptrun.err");
    {
        testing_util::Capture o(1, out), e(2, err);
        r.status = wire::run_program(ZRV_SCRIPTRUN, {connection, script}, false, 120000).exit_status;
    }
    r.out = testing_util::read_file(out);
    r.err = testing_util::read_file(err);
    return r;
}

// A new database `name` beside the test's files, running on the server
// until it stops (not when its last connection ends): the DBA connection
// string that reaches it.
inline std::string fresh_database(esqltest::Server& server, const testing_util::TempDir& dir,
                                  const std::string& name, std::string* file = nullptr) {
    const std::string path = dir.file(name + ".db");
    esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + server.reach() + ";DBN=utility_db");
    utility.run("CREATE DATABASE '" + path + "'");
    EXPECT_EQ(db_start_database(&utility.ca, (server.reach() + ";DBN=" + name + ";DBF=" + path + ";AutoStop=NO").c_str()), 1)
        << utility.ca.code;
    if (file != nullptr) *file = path;
    return "UID=DBA;PWD=sql;" + server.reach() + ";DBN=" + name;
}

// Statements that must succeed, on a connection of their own, committed.
inline void run_all(const std::string& connection, const std::vector<std::string>& statements) {
    esqltest::ConnectedClient client(connection);
    for (const std::string& s : statements) client.run(s);
    client.commit();
}

}  // namespace scriptrun_rig
