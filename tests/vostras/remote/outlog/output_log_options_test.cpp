// The output-log sender with its settings kept as the database's remote
// options (RemoteOptionSettings) on a real fenro9: "output_log_send_now"
// and the limit are read from there, and the "NO" after the send is
// written back to the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "tests/vostras/remote/outlog/outlog_rig.h"
#include "vostras/remote/output_log.h"
#include "vostras/remote/remote_option_settings.h"

namespace outlog_options_test {

// Runs one sender whose settings come from the database while its messages go over a file link in
// a temporary folder, so two settings factories are in play: RemoteOptionSettingsFactory for the
// sender, SharedFactory for the link. The option rows must be set up before the sender is created,
// because creation itself reads them and sends. The test then compares the stored rows and the
// message on the link with what it expects.
class OutputLogOptions : public agent_test::AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        RemoteOptionSettings::forgetCountForTests();
    }
    std::string option(int id) {
        // A connection of its own, so the answer is the stored row and not a value held by the
        // settings object.
        esqltest::ConnectedClient client(server());
        const std::string sql = "SELECT \"setting\" FROM SYS.SYSREMOTEOPTION WHERE option_id = " + std::to_string(id);
        return client.value(sql.c_str());
    }
};

TEST_F(OutputLogOptions, SendNowAndTheLimitComeFromRemoteOptions) {
    start();
    replication_setup::ReplicationSetup s;
    s.remote_type(1, "FILE", "pub_dir")
        .user("pub", true)
        .remote_user("cons", 1, "cons")
        .remote_option_type(1, 1, "output_log_send_now")
        .remote_option_type(2, 1, "output_log_send_limit")
        .remote_option(1, "pub", "YES")
        .remote_option(2, "pub", "1K");
    setup(s);

    testing_util::TempDir root;
    std::string text;
    // At least 5000 bytes, so that a limit of 1K really cuts the log.
    for (int i = 0; text.size() < 5000; ++i) text += "line " + std::to_string(i) + " of the agent's log\n";
    const std::string log = root.file("agent.log");
    testing_util::write_file(log, text);
    outlog_test::SharedFactory links(root.path());
    outlog_test::System system = outlog_test::open_system(links, "s1", 1u << 16, 6);
    ASSERT_TRUE(system);
    // open_system makes only the folder of its own address, "s1"; the receiver's has to be made
    // here.
    mkdir(root.file("cons").c_str(), 0755);

    RemoteOptionSettingsFactory options(info());
    OutputLogSender* sender = nullptr;
    ASSERT_EQ(CreateOutputLogSender(&sender, vostras_test::record_text, agent_test::no_text, system.get(), 1u << 16,
                                    6, &options, log.c_str(), "pub", "cons", "FILE", "cons", nullptr),
              1);
    EXPECT_EQ(option(1), "NO");
    EXPECT_EQ(option(2), "1K");
    const std::vector<outlog_test::Message> m = outlog_test::take_messages(links, "cons");
    ASSERT_EQ(m.size(), 1u);
    const std::vector<outlog_test::Record> r = outlog_test::records_of(m[0].records);
    ASSERT_EQ(r.size(), 2u);
    // 1K is 1024 bytes. The cut may land inside a line, so everything through the first newline is
    // dropped.
    const std::string tail = text.substr(text.size() - 1024);
    EXPECT_EQ(r[1].data, tail.substr(tail.find('\n') + 1));

    // Read again by the next round: nothing more to send.
    EXPECT_EQ(SendOutputLogIfRequested(sender), 1);
    EXPECT_TRUE(outlog_test::take_messages(links, "cons").empty());
    FreeOutputLogSender(sender);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace outlog_options_test
