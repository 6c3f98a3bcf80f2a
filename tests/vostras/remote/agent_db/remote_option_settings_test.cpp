// The link settings store backed by the database's remote options
// (vostras/remote/remote_option_settings.h) against real fenro9 processes:
// one shared connection for every living store, the option types counted
// once, settings read and written through SET REMOTE OPTION behind the
// run's overlay, a failed read that stops the store's statements, and the
// factory chosen by External_remote_options with the agent's defaults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/remote/remote_option_settings.h"

namespace {

using agent_test::AgentTest;
using agent_test::id_text;

// The buffer starts full of '?' so that leftover bytes show if the store writes no terminator. The
// result ends at the first NUL, so a cut value is seen as the caller would see it. With size 0
// there is nothing to read back and the empty buffer is returned.
std::string get(LinkSettings& store, const char* name, size_t size = 256) {
    std::string buffer(size, '?');
    store.get(name, buffer.data(), size);
    return size == 0 ? buffer : std::string(buffer.c_str());
}

class RemoteOptionStore : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        // The count of option types outlives the stores and would carry over from one test to the
        // next; forgetting it makes the first store of each test count again.
        RemoteOptionSettings::forgetCountForTests();
    }
    // Only option 1 gets a value, for pub; option 2 is defined but never set, so a read of
    // unlink_delay finds nothing.
    void start_set_up(const std::string& answers = "") {
        start(answers);
        replication_setup::ReplicationSetup s;
        s.remote_type(1, "FILE", "pub_dir")
            .user("pub", true)
            .remote_user("site1", 1, "dir1")
            .remote_option_type(1, 1, "directory")
            .remote_option_type(2, 1, "unlink_delay")
            .remote_option(1, "pub", "/from/db");
        setup(s);
    }
    // Counts statements by prefix, since rfind from position 0 can match only at the start of the
    // text. Callers can therefore leave out the part of a statement that varies.
    int statements(const std::string& start) {
        int n = 0;
        for (const std::string& s : log_after("statement text="))
            if (s.rfind(start, 0) == 0) ++n;
        return n;
    }
};

TEST_F(RemoteOptionStore, StoresShareOneConnectionAndCountTheOptionTypesOnce) {
    start_set_up();
    // Both baselines are taken after the set-up, so the connections it made itself do not disturb
    // the differences checked below.
    const int connects = server().count_log(" connected number=");
    const int disconnects = server().count_log(" disconnect");
    auto first = std::make_unique<RemoteOptionSettings>("FILE", info());
    auto second = std::make_unique<RemoteOptionSettings>("file", info_);
    EXPECT_EQ(server().count_log(" connected number="), connects + 1);
    EXPECT_EQ(statements("SELECT count(*) FROM SYS.SYSREMOTEOPTIONTYPE"), 1);
    EXPECT_NE(RemoteOptionSettings::sharedConnection(), nullptr);
    EXPECT_EQ(get(*first, "DIRECTORY"), "/from/db");
    // Five bytes hold four characters and the terminator, so "/from/db" is cut to "/fro".
    EXPECT_EQ(get(*second, "directory", 5), "/fro");
    first.reset();
    // The connection must outlive the first store, as the second still uses it; only the release
    // of the last store closes it.
    EXPECT_NE(RemoteOptionSettings::sharedConnection(), nullptr);
    EXPECT_EQ(server().count_log(" disconnect"), disconnects);
    second.reset();
    EXPECT_EQ(RemoteOptionSettings::sharedConnection(), nullptr);
    EXPECT_EQ(server().count_log(" disconnect"), disconnects + 1);
    // A later store opens a connection again, but counts no more.
    RemoteOptionSettings third("FILE", info_);
    EXPECT_EQ(server().count_log(" connected number="), connects + 2);
    EXPECT_EQ(statements("SELECT count(*) FROM SYS.SYSREMOTEOPTIONTYPE"), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(RemoteOptionStore, TheOverlayComesFirstAndWriteStoresTheRemoteOption) {
    start_set_up();
    RemoteOptionSettings store("FILE", info());
    store.set("directory", "/this/run");
    // The database still holds "/from/db" at this point, so this value can only come from the
    // overlay.
    EXPECT_EQ(get(store, "directory"), "/this/run");
    store.write("Directory", "/written");
    // The write has to replace the overlay's value too, and under a name that differs in case;
    // otherwise "/this/run" would still hide what was written.
    EXPECT_EQ(get(store, "directory"), "/written");
    EXPECT_EQ(statements("SET REMOTE \"FILE\" OPTION \"Directory\" = '/written'"), 1);
    {
        // Reading over a separate connection checks the stored row itself, not what the writing
        // store remembers.
        esqltest::ConnectedClient client(server());
        EXPECT_EQ(client.value("SELECT \"setting\" FROM SYS.SYSREMOTEOPTION WHERE option_id = 1"), "/written");
    }
    EXPECT_EQ(get(store, "unlink_delay"), "");
    // A buffer of no bytes gets nothing written into it.
    EXPECT_EQ(get(store, "directory", 0), "");
    EXPECT_FALSE(store.databaseFailed());
    // Through the record a link library gets.
    LinkSettingsCallbacks* record = MakeLinkSettingsCallbacks(new RemoteOptionSettings("FILE", info_));
    ASSERT_NE(record, nullptr);
    char buffer[4] = "abc";
    // With size 0 the record returns 0 and leaves the caller's bytes alone. With four bytes it
    // returns 1, even though "/written" is cut to "/wr" and the terminator.
    EXPECT_EQ(record->get(record->store, "directory", buffer, 0), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(record->get(record->store, "directory", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/wr");
    FreeLinkSettingsCallbacks(record);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(RemoteOptionStore, AFailedReadStopsTheStoresStatements) {
    // The scripted error refuses a single read: the other store's read at the end of the test goes
    // through. What keeps the failing store silent is thus its own failed state, not a server that
    // goes on refusing.
    start_set_up("match SELECT count(*), min(sup.user_id)*\nerror=-141,42W33,refused here\nfirst=1\n");
    RemoteOptionSettings failing("FILE", info());
    EXPECT_EQ(get(failing, "directory"), "");
    EXPECT_TRUE(failing.databaseFailed());
    const std::vector<std::string> r = reports();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], id_text(6678, {"-141", "refused here"}));
    // Taken after the failure, so that an attempt by the next read to ask the server again would
    // raise the count.
    const int reads = statements("SELECT count(*), min(sup.user_id)");
    EXPECT_EQ(get(failing, "directory"), "");
    failing.write("directory", "/not/written");
    EXPECT_EQ(statements("SELECT count(*), min(sup.user_id)"), reads);
    EXPECT_EQ(statements("SET REMOTE"), 0);
    // The overlay still works; another store still reads.
    failing.set("directory", "/overlay");
    // The overlay is consulted without a statement, so it still answers for a store whose database
    // reads have failed.
    EXPECT_EQ(get(failing, "directory"), "/overlay");
    RemoteOptionSettings other("FILE", info_);
    // The failure belongs to one store; the connection it shares with the others stays usable.
    EXPECT_EQ(get(other, "directory"), "/from/db");
}

TEST_F(RemoteOptionStore, TheFactoryFollowsExternalRemoteOptions) {
    start_set_up();
    agent_test::Connection main(OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply", 0));
    ASSERT_TRUE(main);
    // With external true the store has no database behind it, so the "/from/db" of the set-up must
    // not appear in it.
    struct Case {
        bool external;
        bool save_passwords;
        const char* directory;  // what the factory's store reads
        const char* passwords;
    } cases[] = {
        {true, true, "", "On"},
        {false, false, "/from/db", "Off"},
    };
    for (const Case& k : cases) {
        // Both options have to be set before the factory is made, because the kind of factory is
        // already decided when the call returns.
        info_->external_remote_options = k.external;
        info_->save_remote_passwords = k.save_passwords;
        LinkSettingsFactory* factory = MakeAgentLinkSettingsFactory(main.c, true, false, true);
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(dynamic_cast<RegistrySettingsFactory*>(factory) != nullptr, k.external);
        LinkSettings* store = factory->create("FILE");
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(get(*store, "directory"), k.directory);
        EXPECT_EQ(get(*store, "save_remote_passwords"), k.passwords);
        // The two true arguments of the factory call show up as "On" and "on", spelled differently
        // for the two settings, while the false one in the middle leaves send_only empty.
        EXPECT_EQ(get(*store, "suppress_dialogs"), "On");
        EXPECT_EQ(get(*store, "receive_only"), "on");
        EXPECT_EQ(get(*store, "send_only"), "");
        delete store;
        delete factory;
    }
    // A store that has a value keeps it when the defaults are applied.
    info_->external_remote_options = false;
    {
        esqltest::ConnectedClient client(server());
        // The set-up defines options 1 and 2 only, so send_only needs a type row of its own before
        // it can have a value.
        client.run("INSERT INTO SYS.SYSREMOTEOPTIONTYPE (option_id, type_id, \"option\") VALUES (3, 1, 'send_only')");
        client.run("INSERT INTO SYS.SYSREMOTEOPTION (option_id, user_id, \"setting\") SELECT 3, user_id, 'kept'"
                   " FROM SYS.SYSUSERPERM WHERE user_name = 'pub'");
        client.commit();
    }
    LinkSettingsFactory* factory = MakeAgentLinkSettingsFactory(main.c, false, true, false);
    LinkSettings* store = factory->create("FILE");
    // The true middle argument asks for a send_only default here; the stored 'kept' has to win
    // over it.
    EXPECT_EQ(get(*store, "send_only"), "kept");
    delete store;
    delete factory;
    // Without a connection there is no factory at all, so callers must check for null.
    EXPECT_EQ(MakeAgentLinkSettingsFactory(nullptr, false, false, false), nullptr);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
