// The users' connect, authority and membership statements as the reload
// script gets them, byte for byte: with and without kept ids, plain and
// hashed passwords and none, names and passwords holding double quotes,
// the authorities in one statement, the memberships a real fenro9
// server's catalogue gives (PUBLIC and dbo's left out), and the system
// users' scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_util.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_users.h"

namespace unload_test {
namespace {

// Checks the text that WriteGrantConnect, WriteAuthorities and WriteSystemUserScripts put into the
// section files of an unload. The fixture opens those files on a zeroed context, a test calls the
// writers, and section() reads a whole file back for comparison. The first test needs only that
// context; the other two start a server, change its users through separate clients and give the
// writers a connection in context_.source. Text piles up in a section for the length of a test, so
// a later comparison also covers what earlier calls wrote.
class UnloadUsers : public UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        // Both structures are cleared before any field is set, so whatever a test leaves alone is
        // zero or null. The section files are opened last, once the context points at its
        // parameters.
        std::memset(&parms_, 0, sizeof parms_);
        parms_.version = 9022;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        parms_.unload_type = DB_UNLOAD_ALL;
        std::memset(static_cast<void*>(&context_), 0, sizeof context_);
        context_.parms = &parms_;
        context_.hasGroups = 1;
        ASSERT_EQ(OpenSectionFiles(&context_), 1);
    }
    void TearDown() override {
        // The section files and the format buffer belong to the context and are given up here,
        // before the base fixture takes down its own part.
        CloseSectionFiles(&context_);
        context_.formatBuffer.release();
        UnloadTest::TearDown();
    }
    std::string section(int id) {
        FILE* f = context_.sections[id].stream;
        // The writers go through stdio, so text may still sit in the stream's buffer; without the
        // flush the file read by name could come up short.
        if (f != nullptr) fflush(f);
        return testing_util::read_file(context_.sections[id].file_name);
    }

    // Must stay declared before tmpdir_, whose initializer uses its path. Both exist before SetUp
    // runs, so TMPDIR already names this directory when the section files are opened.
    testing_util::TempDir temp_;
    testing_util::ScopedEnv tmpdir_{"TMPDIR", temp_.path().c_str()};
    UnloadParms parms_;
    UnloadContext context_;
};

TEST_F(UnloadUsers, GrantConnectInEachForm) {
    // The first byte is zero, so the hash cannot be handled as a C string and its length has to be
    // passed. 0x27 is a single quote and 0x5C a backslash, and the expected text shows them as
    // \x27 and \x5C like the other bytes.
    const unsigned char hash[] = {0x00, 0x41, 0x27, 0x5C, 0xFF};
    const struct {
        const char* user;
        const char* id;
        const void* password;
        size_t length;
        int keep_ids;
        uint8_t hashed;
        const char* expected;
    } cases[] = {
        {"u", "7", nullptr, 0, 0, 0, "GRANT CONNECT TO \"u\"  \ngo\n"},
        {"u", "7", nullptr, 0, 1, 0, "GRANT CONNECT TO \"u\"  AT  7\ngo\n"},
        {"u", "7", "pw", 2, 0, 0, "GRANT CONNECT TO \"u\"   IDENTIFIED BY \"pw\"\ngo\n"},
        {"u", "12", "pw", 2, 1, 0, "GRANT CONNECT TO \"u\"  AT  12 IDENTIFIED BY \"pw\"\ngo\n"},
        // A double quote in a name or a plain password cannot end it.
        {"a\"b;c", "7", "p\"w", 3, 0, 0, "GRANT CONNECT TO \"a\"\"b;c\"   IDENTIFIED BY \"p\"\"w\"\ngo\n"},
        {"h", "5", hash, sizeof hash, 0, 1,
         "GRANT CONNECT TO \"h\"   IDENTIFIED BY ENCRYPTED '\\x00\\x41\\x27\\x5C\\xFF'\ngo\n"},
        {"h", "5", hash, sizeof hash, 1, 1,
         "GRANT CONNECT TO \"h\"  AT  5 IDENTIFIED BY ENCRYPTED '\\x00\\x41\\x27\\x5C\\xFF'\ngo\n"},
    };
    // All cases write to the same section, so the expected texts are joined in the same order and
    // compared once at the end.
    std::string expected;
    for (const auto& t : cases) {
        // Whether a password is a hash is read from the context, not passed as an argument, so it
        // has to be set before each call.
        context_.hasEncryptedPasswords = t.hashed;
        WriteGrantConnect(&context_, t.user, t.id, t.password, t.length, t.keep_ids);
        expected += t.expected;
    }
    EXPECT_EQ(section(UNLOAD_SECTION_USERS), expected);
}

TEST_F(UnloadUsers, AuthoritiesAndMemberships) {
    start();
    {
        // The client lives only in this block, so its grants are done and it is gone before the
        // context connects.
        esqltest::ConnectedClient c(server());
        for (const char* sql :
             {"GRANT CONNECT TO \"staff\"", "GRANT GROUP TO \"staff\"", "GRANT CONNECT TO \"o\"\"ps\"",
              "GRANT GROUP TO \"o\"\"ps\"", "GRANT CONNECT TO \"ann\"", "GRANT MEMBERSHIP IN GROUP staff, \"o\"\"ps\","
              " PUBLIC TO ann", "GRANT MEMBERSHIP IN GROUP staff TO dbo", "GRANT MEMBERSHIP IN GROUP \"PUBLIC\" TO staff"})
            c.run(sql);
    }
    context_.source = connect();
    ASSERT_NE(context_.source, nullptr);
    // The server hands out the user ids, so they are looked up by name rather than written into
    // the test.
    const auto id = [&](const char* user) {
        esqltest::ConnectedClient c(server());
        return c.value((std::string("select user_id from SYS.SYSUSERPERM where user_name = '") + user + "'").c_str());
    };
    ASSERT_EQ(trapped([&] {
                  // The flags stand for RESOURCE, DBA, SCHEDULE, REMOTE DBA and GROUP in that
                  // order, as the expected text shows. The lower-case "y" counts like "Y".
                  WriteAuthorities(&context_, id("ann").c_str(), "ann", "Y", "y", "N", "Y", "N");
                  WriteAuthorities(&context_, id("staff").c_str(), "staff", "N", "N", "N", "N", "Y");
                  WriteAuthorities(&context_, id("dbo").c_str(), "dbo", "Y", "Y", "N", "N", "N");
                  // The older catalogue: no group statement, no memberships.
                  context_.hasGroups = 0;
                  // The group flag is "Y" here, yet only the SCHEDULE statement may appear. A
                  // second copy of ann's memberships would break the size check below.
                  WriteAuthorities(&context_, id("ann").c_str(), "ann", "N", "N", "Y", "N", "Y");
              }),
              0);
    EXPECT_EQ(section(UNLOAD_SECTION_USERS),
              "GRANT RESOURCE, DBA, REMOTE DBA TO \"ann\"\ngo\n"
              "GRANT GROUP TO \"staff\"\ngo\n"
              "GRANT RESOURCE, DBA TO \"dbo\"\ngo\n"
              "GRANT SCHEDULE TO \"ann\"\ngo\n");
    // dbo's membership and those in PUBLIC stay out; the order is the
    // catalogue's.
    const std::string memberships = section(UNLOAD_SECTION_MEMBERSHIPS);
    EXPECT_NE(memberships.find("GRANT MEMBERSHIP IN GROUP \"staff\" TO \"ann\"\ngo\n"), std::string::npos);
    EXPECT_NE(memberships.find("GRANT MEMBERSHIP IN GROUP \"o\"\"ps\" TO \"ann\"\ngo\n"), std::string::npos);
    // With both statements found, an equal total length proves that nothing else was written,
    // whatever order they came in.
    EXPECT_EQ(memberships.size(), std::string("GRANT MEMBERSHIP IN GROUP \"staff\" TO \"ann\"\ngo\n"
                                              "GRANT MEMBERSHIP IN GROUP \"o\"\"ps\" TO \"ann\"\ngo\n")
                                      .size());
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// The system users where a new database has them need nothing; moved or
// gone, each is revoked and its script run again.
TEST_F(UnloadUsers, SystemUserScriptsOnlyForUsersOutOfPlace) {
    start();
    context_.source = connect();
    ASSERT_NE(context_.source, nullptr);
    ASSERT_EQ(trapped([&] { WriteSystemUserScripts(&context_); }), 0);
    EXPECT_EQ(section(UNLOAD_SECTION_USERS), "");
    EXPECT_EQ(section(UNLOAD_SECTION_SYSTEM_SCRIPTS), "");
    {
        esqltest::ConnectedClient c(server());
        // One user is left missing and the other is put back under a different id, which covers
        // both ways of being out of place.
        c.run("REVOKE CONNECT FROM \"mw_systabgroup\"");
        c.run("REVOKE CONNECT FROM \"QV_DEBUG\"");
        c.run("GRANT CONNECT TO \"QV_DEBUG\" AT 9");
    }
    // The first run left both sections empty, so what they hold now comes from this second run
    // alone.
    ASSERT_EQ(trapped([&] { WriteSystemUserScripts(&context_); }), 0);
    EXPECT_EQ(section(UNLOAD_SECTION_USERS),
              "REVOKE CONNECT FROM \"mw_systabgroup\"\ngo\nREVOKE CONNECT FROM \"QV_DEBUG\"\ngo\n");
    EXPECT_EQ(section(UNLOAD_SECTION_SYSTEM_SCRIPTS),
              "qv_exec_script( 'mwtab.sql' ) \ngo\nqv_exec_script( 'qvdebug.sql' ) \ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace unload_test
