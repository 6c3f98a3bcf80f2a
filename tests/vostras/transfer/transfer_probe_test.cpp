// The log-transfer agent's four exports through the real libvostra9.so: a
// C agent program with a block of level 0 follows the log of a real fenro9
// process that clients changed through the real libtamso9.so. Level 0's
// defaults show in what it prints: word 2's callback gets every command
// with its length, the language version is 100 (an update names its key's
// old values after its new ones), dates use the default picture, and the
// excluded user's work stays out.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/vostras/command_output.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

namespace {

struct Client : esqltest::ConnectedClient {
    Client(uint16_t port, const std::string& user, const std::string& password)
        : ConnectedClient(connection(port, user, password)) {}
    static std::string connection(uint16_t port, const std::string& user, const std::string& password) {
        return "UID=" + user + ";PWD=" + password + ";ENG=probed;" + esqltest::links(port);
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TransferProbe, ALevelZeroAgentFollowsTheLog) {
    vostras_test::ToolResources resources;
    resources.write();
    esqltest::Sandbox sandbox;
    testing_util::TempDir dir;
    wire::StandInServer server({"-n", "probed", "-zr-create", dir.file("probed.db"), "-zr-lifetime", "120",
                                "-zr-log-page", "1024", "-zr-log-online", "-zr-log-replicate", "items", "-zr-reply",
                                "user.DBA=sql", "-zr-reply", "user.other=pw"});
    ASSERT_TRUE(server.started());
    {
        Client a(server.port(), "DBA", "sql"), o(server.port(), "other", "pw");
        a.run("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL, d DATE)");
        a.run("INSERT INTO items VALUES (1, 'one', 10, '2024-02-29')");
        a.commit();
        o.run("INSERT INTO items VALUES (2, 'other', 20, NULL)");
        o.commit();
        a.run("UPDATE items SET qty = 11 WHERE id = 1");
        a.commit();
    }
    const std::string probe = std::string(ZRV_BIN_DIR) + "/vostras_transfer_probe";
    const std::string connection = Client::connection(server.port(), "DBA", "sql");
    const std::string output = vostras_test::command_output("env -u LD_LIBRARY_PATH QNDIR=" +
                                                            resources.install_dir() + " " + probe + " '" +
                                                            connection + "' other");
    const std::vector<std::string> lines = lines_of(output);
    ASSERT_GE(lines.size(), 10u) << output;
    EXPECT_EQ(lines.front(), "init 0");
    EXPECT_TRUE(lines.back() == "process 0" || lines.back() == "process -100") << output;
    // "command <kind> <length>: distribute @origin_time='<time>', ..."
    const std::regex command(
        "command (\\d+) (\\d+): distribute @origin_time='(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d)', "
        "@origin_qid=0x([0-9a-f]{64}), @tran_id=0x([0-9a-f]{136}) (.*)");
    struct Seen {
        std::string kind, body, tran;
    };
    std::vector<Seen> seen;
    int implicit_begins = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        // Each transaction began without a begin op: message 6187 first.
        if (lines[i] == "error: ID 6187:") {
            ++implicit_begins;
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, command)) << lines[i];
        // The record's length counts the text's bytes, its line end and NUL.
        const size_t text_length = lines[i].size() - lines[i].find(": ") - 2;
        EXPECT_EQ(std::stoul(m[2]), text_length + 2) << lines[i];
        seen.push_back({m[1], m[6], m[5]});
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"0", "begin transaction"},
        {"100", "applied \"items\".mw_insert yielding after @\"id\"=1,@\"name\"='one',@\"qty\"=10,@\"d\"='2024-02-29'"},
        {"200", "commit transaction "},
        {"0", "begin transaction"},
        {"100", "applied \"items\".mw_update yielding after @\"qty\"=11,@\"id\"=1 before @\"id\"=1"},
        {"200", "commit transaction "},
    };
    ASSERT_EQ(seen.size(), expected.size()) << output;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].kind, expected[i].first) << i;
        EXPECT_EQ(seen[i].body, expected[i].second) << i;
        // The server's name "probed" in the transaction id.
        EXPECT_EQ(seen[i].tran.substr(16, 60), std::string(48, '0') + "70726f626564") << i;
    }
    EXPECT_EQ(implicit_begins, 2) << output;
    EXPECT_EQ(seen[0].tran, seen[2].tran);
    EXPECT_NE(seen[0].tran, seen[3].tran);
}

}  // namespace
