// The message builder on a real database: the publisher's name it reads
// opens every message, and the message_sent hook runs once per recipient
// a message reached, with that recipient's name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_builder.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/msg_tokenizer.h"

namespace builder_hook_test {

// Plays a remote user towards the builder. Its log and received positions are zero, so the builder
// sees a user with no earlier traffic, and what it sends is numbered from 1.
class Recipient : public MsgDepotUserInterface {
public:
    // Number 2 gets the name "rem2", which the hook has to report, while the address "u2" is the
    // directory its message goes to. The two differ, so a hook given the address instead of the
    // name would be noticed.
    Recipient(uint32_t id, std::string address) : id_(id), name_("rem" + std::to_string(id)), address_(address) {}
    uint32_t userId() const override { return id_; }
    uint64_t logSent() const override { return 0; }
    void receivedPosition(uint64_t* offset, uint32_t* count) const override {
        *offset = 0;
        *count = 0;
    }
    // The header and the message's name are made from the same MsgHeader, so they agree on
    // revision, type and offset. The value returned is this recipient's own running number, 1 for
    // its first message.
    uint32_t writeHeader(uint8_t revision, uint8_t type, uint64_t offset, char* header, char* name) override {
        MsgHeader h;
        h.revision = revision;
        h.type = type;
        h.last = offset;
        MsgWriteHeader(h, header);
        MsgFormatName(h, nullptr, name, MSG_NAME_SIZE);
        return ++sent;
    }
    // The pointers lead into this object's strings, so they are good only while the Recipient
    // lives. The link type has to be the one the message system below is created with.
    void linkRecord(const char** user_name, const char** link_type, const char** address) const override {
        *user_name = name_.c_str();
        *link_type = "filebin";
        *address = address_.c_str();
    }
    void messageSent(AgentConnection*, uint8_t, uint64_t, bool) override {}
    uint32_t sent = 0;

private:
    uint32_t id_;
    std::string name_;
    std::string address_;
};

struct ListDeleter {
    // A list is given back through its own destroy, where 1 also frees the object, so the default
    // deleter of unique_ptr would not do.
    void operator()(HookProcList* list) const {
        if (list != nullptr) list->destroy(1);
    }
};

int quiet(const char*) { return 0; }

class BuilderOnDatabase : public agent_test::AgentTest {};

TEST_F(BuilderOnDatabase, PublisherOpensEveryMessageAndTheSentHookRunsPerRecipient) {
    start();
    {
        esqltest::ConnectedClient client(server());
        client.run("create table hook_log( event varchar(64), name varchar(128), value varchar(255) )");
        // The procedure has to exist before LoadHookProcList runs, since the list is made from the
        // procedures found in the database at that moment. Ordering by rowid keeps the
        // dictionary's rows in the order they were filled in.
        client.run("create procedure DBA.sp_hook_quarnvil_message_sent() begin insert into hook_log( event, name,"
                   " value ) select 'message_sent', name, value from #hook_dict order by rowid end");
        // Without the commit the agent's connection could not rely on seeing the table and the
        // procedure.
        dbpp_commit(&client.ca, DB_COMMIT);
        ASSERT_EQ(client.ca.code, 0);
    }
    replication_setup::ReplicationSetup s;
    s.user("pub", true);
    setup(s);
    agent_test::Connection c(OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply", 0));
    ASSERT_TRUE(c);
    AgentParms parms{};
    parms.version = 9000;
    parms.error_callback = quiet;
    parms.message_callback = quiet;
    parms.log_callback = quiet;
    std::unique_ptr<HookProcList, ListDeleter> hooks(LoadHookProcList(c.c, &parms));
    ASSERT_NE(hooks, nullptr);

    testing_util::TempDir root;
    // The link's directories lie below this root, one for the publisher and one for each address.
    // The variable belongs to the whole process and is therefore unset at the end.
    setenv("directory", root.path().c_str(), 1);
    for (const char* d : {"pub", "u1", "u2", "u3"}) mkdir(root.file(d).c_str(), 0755);
    RegistrySettingsFactory factory;
    const MsgLinkSpec link{"filebin", "pub"};
    MsgSystem* system = MsgSystem::create(quiet, quiet, &factory, &link, 1, 1u << 16, 1u << 20, "pub", 6, false);
    ASSERT_NE(system, nullptr);
    MsgBuilder* b = MsgBuilder::create();
    ASSERT_NE(b, nullptr);
    // The builder gets the connection, the message system and the hook list as plain pointers, so
    // all three have to outlive it; this is why it is destroyed before the system.
    ASSERT_EQ(b->init(quiet, quiet, quiet, c.c, SIZE_MAX, system, -1, false, hooks.get()), 0);
    // The builder is handed raw pointers, and this vector owns the recipients. Holding them by
    // unique_ptr keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<Recipient>> users;
    RemoteUserSet all{};
    all.initEmpty();
    for (uint32_t u = 1; u <= 3; ++u) {
        users.push_back(std::make_unique<Recipient>(u, "u" + std::to_string(u)));
        b->addUser(users.back().get());
        all.add(u);
    }
    // One statement in one transaction is written for the whole set at once, then sent. The hook
    // still has to run three times, once for each member of the set.
    ASSERT_TRUE(b->write(all, 'S', 5, "stmt1"));
    ASSERT_TRUE(b->commit(all, 0x40));
    b->sendSet(all);
    EXPECT_FALSE(b->failed());
    MsgBuilder::destroy(b);
    MsgSystem::destroy(system);
    all.release();

    // Once per recipient, with its name.
    std::vector<std::string> logged;
    int columns = 0;
    // The log is read on the agent's own connection, the one given to the builder, so the hook's
    // rows are visible whether or not they are committed yet.
    ASSERT_EQ(OpenAgentCursor(c.c, "Check", "select event || '|' || name || '|' || value from hook_log order by rowid",
                              &columns, 0, 0),
              AGENT_OK);
    while (FetchAgentCursor(c.c, "Check") == AGENT_OK) {
        AgentColumnValue v;
        ASSERT_EQ(GetAgentColumn(c.c, 0, &v), AGENT_OK);
        logged.emplace_back(reinterpret_cast<const char*>(v.data), v.length);
    }
    EXPECT_EQ(CloseAgentCursor(c.c, "Check"), AGENT_OK);
    EXPECT_EQ(logged, (std::vector<std::string>{"message_sent|remote user|rem1", "message_sent|remote user|rem2",
                                                "message_sent|remote user|rem3"}));

    // The message as user 2 reads it: the publisher's name first.
    const MsgLinkSpec in{"filebin", "u2"};
    // A second message system, opened under the address "u2", receives from that user's directory
    // what the first one left there.
    MsgSystem* reader = MsgSystem::create(quiet, quiet, &factory, &in, 1, 1u << 16, 1u << 20, "u2", 6, false);
    ASSERT_NE(reader, nullptr);
    MsgHandle* h = nullptr;
    ASSERT_EQ(reader->receive(&h), 0);
    const uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(reader->content(h, &data, &length), 0);
    // The sender's name comes right after a header of fixed size. Reading it takes the position
    // and the remaining length by address, so both have to skip the header together.
    const uint8_t* p = data + MSG_HEADER_SIZE;
    size_t left = length - MSG_HEADER_SIZE;
    TextBuffer* name = TextBuffer::create();
    ASSERT_TRUE(MsgReadSender(quiet, &p, &left, name));
    EXPECT_STREQ(name->data(), "pub");
    TextBuffer::destroy(name);
    EXPECT_EQ(reader->remove(h), 0);
    MsgSystem::destroy(reader);
    unsetenv("directory");
}

}  // namespace builder_hook_test
