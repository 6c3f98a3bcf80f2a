// The in-place swap as the rebuild calls it, on one real fenro9 running the
// old database and its rebuilt version: the new database's dbspace renamed
// in its catalogue (a name with an apostrophe, a blank and a backslash,
// given without a folder, so it stays in the old database's folder), both
// databases stopped, both connections gone, and the new database found at
// the old names by a fresh server.
#include <string>
#include <vector>

#include "tests/vostras/unload/rebuild_swap_rig.h"
#include "vostra9.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"

namespace swap_test {
namespace {

class SwapReplace : public SwapRig {
protected:
    void TearDown() override {
        UnloadConnection::destroy(context_.source);
        UnloadConnection::destroy(context_.target);
        context_.formatBuffer.release();
        SwapRig::TearDown();
    }
    // Both databases on one server, a connection to each in the context.
    std::unique_ptr<wire::StandInServer> start_both() {
        const std::string name = server_name();
        auto server = std::make_unique<wire::StandInServer>(std::vector<std::string>{
            "-n", name, at("old.db"), "-n", "old", at("old.dbR"), "-n", "replacement", "-zr-lifetime", "300"});
        EXPECT_TRUE(server->started()) << server->start_status();
        const std::string base = "UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(server->port());
        source_string_ = base + ";DBN=old";
        target_string_ = base + ";DBN=replacement";
        parms_.version = VOSTRAS_INTERFACE_VERSION;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        server_directory_ = at("srv");
        parms_.server_directory = server_directory_.c_str();
        context_.parms = &parms_;
        context_.status = TOOL_OK;
        context_.source = UnloadConnection::create(vostras_test::record_text, unload_test::record_echo, 0,
                                                   source_string_.c_str(), 1);
        context_.target = UnloadConnection::create(vostras_test::record_text, unload_test::record_echo, 0,
                                                   target_string_.c_str(), 1);
        EXPECT_NE(context_.source, nullptr);
        EXPECT_NE(context_.target, nullptr);
        return server;
    }
    int replace() {
        int result = -1;
        const std::string old_file = at("old.db"), new_file = at("old.dbR"), old_log = at("old.log"),
                          new_log = at("old.logR");
        EXPECT_EQ(unload_test::trapped([&] {
                      result = ReplaceDatabaseFiles(&context_, old_file.c_str(), new_file.c_str(), old_log.c_str(),
                                                    new_log.c_str(), nullptr, nullptr);
                  }),
                  0);
        return result;
    }

    UnloadParms parms_{};
    UnloadContext context_{};
    std::string source_string_, target_string_, server_directory_;
};

TEST_F(SwapReplace, DbspaceRenamedBothStoppedFilesSwapped) {
    Layout layout;
    layout.dbspace = true;
    layout.dbspace_renamed = false;
    layout.dbspace_file = "sp'ace 2\\x.db";
    make(layout);
    auto server = start_both();
    ASSERT_NE(context_.source, nullptr);
    ASSERT_NE(context_.target, nullptr);
    ASSERT_EQ(replace(), 1) << ::testing::PrintToString(reports());
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_EQ(context_.status, TOOL_OK);
    EXPECT_EQ(context_.source, nullptr);
    EXPECT_EQ(context_.target, nullptr);
    // Both databases were stopped, the new one first, before the files moved.
    std::vector<std::string> stops;
    for (const std::string& line : server->log_lines())
        if (line.find("database stopped") != std::string::npos) stops.push_back(line.substr(line.find("name=")));
    EXPECT_EQ(stops, (std::vector<std::string>{"name=replacement", "name=old"}));
    server.reset();

    EXPECT_EQ(r_files(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(at("sp'ace 2\\x.db")));
    EXPECT_FALSE(fs::exists(at("old.log")));
    EXPECT_EQ(state(), new_rows());
    const std::string name = server_name();
    wire::StandInServer check({"-n", name, at("old.db"), "-zr-lifetime", "120"});
    ASSERT_TRUE(check.started());
    esqltest::ConnectedClient client("UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(check.port()));
    EXPECT_EQ(client.value("select file_name from SYS.SYSFILE where file_id > 0"), "sp'ace 2\\x.db");
}

// A dbspace of the new database that does not carry the R is not the
// rebuild's: nothing is renamed or stopped, and the connections stay for
// the caller's cleanup.
TEST_F(SwapReplace, DbspaceWithoutRRefused) {
    make(Layout{});
    fill({at("old.dbR"), "-n", "replacement"}, {"CREATE DBSPACE sp AS 'space2.db'"});
    auto server = start_both();
    ASSERT_NE(context_.source, nullptr);
    ASSERT_NE(context_.target, nullptr);
    EXPECT_EQ(replace(), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{vostras_test::id_text(14985, {"space2.db"})});
    EXPECT_EQ(context_.status, TOOL_FAILED);
    EXPECT_NE(context_.source, nullptr);
    EXPECT_NE(context_.target, nullptr);
    UnloadConnection::destroy(context_.source);
    UnloadConnection::destroy(context_.target);
    context_.source = context_.target = nullptr;
    server.reset();
    EXPECT_EQ(state_by_server(), old_rows());
}

}  // namespace
}  // namespace swap_test
