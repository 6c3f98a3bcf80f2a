// The agent's end-to-end tests: DBDastrel through the real libvostra9.so,
// run by the C driver (vostras_dastrel_probe) in a process of its own, on
// real fenro9 databases that replicate to each other through the stand-in
// file link: the publisher "cons" with remote users, and remote databases
// ("rem1", "rem2") whose consolidated user is cons. Each database's
// address is a folder below one temporary root, named after it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/esql/rig/esql_rig.h"
#include "tests/support/replication_setup.h"
#include "tests/support/test_util.h"
#include "tests/vostras/command_output.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

namespace agent_e2e {

// The probe's output split into lines.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

inline size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const auto& l : lines) n += l == text;
    return n;
}

class AgentE2E : public ::testing::Test {
protected:
    void SetUp() override { resources_.write(); }

    // A database of the name, its log written from what it executes and
    // read online, with its folder on the link.
    // With `answers`, the server answers statements from that text first.
    // `switches`: further switches of the server.
    esqltest::Server& database(const std::string& name, const std::string& answers = "",
                               const std::vector<std::string>& switches = {}) {
        mkdir(root_.file(name).c_str(), 0755);
        std::vector<std::string> args{"-zr-log-online"};
        args.insert(args.end(), switches.begin(), switches.end());
        if (!answers.empty()) {
            const std::string file = root_.file(name + ".answers");
            testing_util::write_file(file, answers);
            args.push_back("-zr-answers");
            args.push_back(file);
        }
        servers_.push_back(std::make_unique<esqltest::Server>(name + std::to_string(getpid()), args));
        EXPECT_TRUE(servers_.back()->started());
        return *servers_.back();
    }
    void setup(esqltest::Server& s, const replication_setup::ReplicationSetup& r) {
        esqltest::ConnectedClient client(s);
        EXPECT_EQ(r.run(&client.ca), "");
    }
    void run(esqltest::Server& s, const std::string& sql) {
        esqltest::ConnectedClient client(s);
        client.run(sql);
        client.commit();
    }
    std::string value(esqltest::Server& s, const std::string& sql) {
        esqltest::ConnectedClient client(s);
        return client.value(sql.c_str());
    }

    // One run of the driver with the options (the connection string
    // comes first): its output lines.
    std::vector<std::string> agent(const std::string& options) {
        const std::string command = "env -u LD_LIBRARY_PATH directory=" + root_.path() +
                                    " QNDIR=" + resources_.install_dir() + " " + ZRV_BIN_DIR +
                                    "/vostras_dastrel_probe " + options + " 2>&1";
        last_ = vostras_test::command_output(command);
        return Lines(last_);
    }
    std::vector<std::string> agent_at(esqltest::Server& s, const std::string& options) {
        return agent("-c '" + s.dba() + "' " + options);
    }

    esqltest::Sandbox sandbox_;
    testing_util::TempDir root_;
    vostras_test::ToolResources resources_;
    std::vector<std::unique_ptr<esqltest::Server>> servers_;
    std::string last_;
};

}  // namespace agent_e2e
