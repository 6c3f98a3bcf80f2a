// What the tests that run reload scripts share: zrv_scriptrun of the build
// run to its end with its output kept, fresh databases made on the test's
// server by CREATE DATABASE on utility_db and started by request, names and
// literals for the statements that fill them, and a section of a script.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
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

// A name as a quoted identifier, inner double quotes doubled.
inline std::string sql_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A literal by the server's rules: every byte outside printable ASCII as \xHH.
inline std::string sql_literal(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\'') {
            out += "''";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The text of one section of a script assembled with the test's message
// file: from its title (message `title`) to the next title.
inline std::string script_section(const std::string& script, int title) {
    const std::string head =
        "--   ID " + std::to_string(title) + ":\n-------------------------------------------------\n";
    const size_t start = script.find(head);
    if (start == std::string::npos) return "";
    const size_t from = start + head.size();
    const size_t end = script.find("\n-------------------------------------------------\n--   ID ", from);
    return script.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Statements that must succeed, on a connection of their own, committed.
inline void run_all(const std::string& connection, const std::vector<std::string>& statements) {
    esqltest::ConnectedClient client(connection);
    for (const std::string& s : statements) client.run(s);
    client.commit();
}

}  // namespace scriptrun_rig
