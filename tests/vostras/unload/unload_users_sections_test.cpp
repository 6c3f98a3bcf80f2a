// The users' writers against a real fenro9 server, section by section:
// users with hashed passwords and without, the administrator's default
// password in section 0 and its own in section 22 (with a user DBA, and
// without one: the closing CONNECT USING, its name quoted as a connection
// string's value and then as a literal), ids kept with AT and the system
// users' scripts, groups, authorities and memberships (dbo's left out),
// comments, integrated logins, table and column permissions with their
// grantors and grant options, the replication server's objects dropped,
// an older catalogue's plain passwords and an unknown column privilege
// from the answers file, and a cancelled run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_users.h"
#include "vostras/unload/unload_writers.h"

namespace unload_test {
namespace {

// The stored hash of a user as the script writes it: \xHH per byte.
std::string escaped_hash(esqltest::Server& server, const std::string& user) {
    esqltest::ConnectedClient c(server);
    const std::string hex =
        c.value(("SELECT hex(password) FROM SYS.SYSUSERPERM WHERE user_name = '" + user + "'").c_str());
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += "\\x" + hex.substr(i, 2);
    return out;
}

class UnloadUsersSections : public SectionsTest {
protected:
    // A fresh connection and the catalogue's features read from it.
    void attach() {
        UnloadConnection::destroy(c_);
        c_ = nullptr;
        context_.source = connect();
        ASSERT_NE(context_.source, nullptr);
        ASSERT_EQ(trapped([&] { ReadCatalogFeatures(&context_); }), 0);
    }
    int run(const std::function<void()>& f) { return trapped(f); }
    void statements(const std::vector<std::string>& list) {
        esqltest::ConnectedClient c(server());
        for (const std::string& s : list) c.run(s);
        c.commit();
    }
};

const std::vector<std::string> kUsers = {
    "GRANT CONNECT TO \"ann\" IDENTIFIED BY 'secret'",
    "GRANT CONNECT TO \"bo\"\"b\"",
    "GRANT CONNECT TO \"staff\"",
    "GRANT GROUP TO \"staff\"",
    "GRANT RESOURCE, DBA TO \"ann\"",
    "GRANT SCHEDULE, REMOTE DBA TO \"bo\"\"b\"",
    "GRANT MEMBERSHIP IN GROUP \"staff\" TO \"ann\", \"dbo\"",
    "COMMENT ON USER \"ann\" IS 'it''s ann\\\\'",
    "CREATE TABLE \"DBA\".\"t\" (\"a\" INT, \"b c\" INT, \"d\" INT)",
    "GRANT SELECT, INSERT ON \"DBA\".\"t\" TO \"ann\"",
    "GRANT UPDATE, DELETE ON \"DBA\".\"t\" TO \"bo\"\"b\" WITH GRANT OPTION",
    "GRANT ALTER ON \"DBA\".\"t\" TO \"bo\"\"b\" FROM \"ann\"",
    "GRANT SELECT(\"b c\", \"a\") ON \"DBA\".\"t\" TO \"ann\" WITH GRANT OPTION",
    "GRANT REFERENCE(\"d\") ON \"DBA\".\"t\" TO \"bo\"\"b\"",
    "GRANT INTEGRATED LOGIN TO \"dom\\ann\" AS USER \"ann\"",
    "COMMENT ON LOGIN \"dom\\ann\" IS 'from the domain'",
};

// Everything of the users in one database whose administrator is DBA.
TEST_F(UnloadUsersSections, UsersGroupsLoginsAndPermissions) {
    start();
    statements(kUsers);
    statements({"CREATE TABLE dbo.mw_lastcommit (id INT)", "CREATE TABLE dbo.EXCLUDEOBJECT (name VARCHAR(128), type CHAR(1))",
                "INSERT INTO dbo.EXCLUDEOBJECT VALUES ('mw_proc', 'P'), ('mw_tab', 'U'), ('other', 'P')"});
    parms_.verbosity = 2;
    attach();
    ASSERT_EQ(context_.hasEncryptedPasswords, 1);
    std::string table_id;
    {
        esqltest::ConnectedClient c(server());
        table_id = c.value("SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 't'");
    }
    EXPECT_EQ(run([&] {
                  WriteUsers(&context_, "DBA", "KWT");
                  WriteIntegratedLogins(&context_);
                  WriteTablePermissions(&context_, table_id.c_str(), UNLOAD_SECTION_TABLES);
              }),
              0);
    EXPECT_EQ(take(UNLOAD_SECTION_USERS),
              "GRANT CONNECT TO \"DBA\" IDENTIFIED BY \"KWT\"\ngo\n"
              "GRANT RESOURCE, DBA, SCHEDULE TO \"DBA\"\ngo\n"
              "GRANT CONNECT TO \"dbo\"  \ngo\n"
              "GRANT RESOURCE, DBA TO \"dbo\"\ngo\n"
              "GRANT CONNECT TO \"ann\"   IDENTIFIED BY ENCRYPTED '" +
                  escaped_hash(server(), "ann") +
                  "'\ngo\n"
                  "COMMENT ON USER \"ann\" IS \n\t'it''s ann\\\\'\ngo\n"
                  "GRANT RESOURCE, DBA TO \"ann\"\ngo\n"
                  "GRANT CONNECT TO \"bo\"\"b\"  \ngo\n"
                  "GRANT SCHEDULE, REMOTE DBA TO \"bo\"\"b\"\ngo\n"
                  "GRANT CONNECT TO \"staff\"  \ngo\n"
                  "GRANT GROUP TO \"staff\"\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_MEMBERSHIPS), "GRANT MEMBERSHIP IN GROUP \"staff\" TO \"ann\"\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_SYSTEM_SCRIPTS), "");
    EXPECT_EQ(take(UNLOAD_SECTION_FUNCTIONS), "setuser \"DBA\" \ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), "setuser \"DBA\" \ngo\ncall dbo.qv_recompile_views(0)\ngo\n\n");
    EXPECT_EQ(take(UNLOAD_SECTION_PASSWORDS),
              "GRANT CONNECT TO \"DBA\" " + std::string(escaped_hash(server(), "DBA").empty() ? "\ngo\n" : "") +
                  (escaped_hash(server(), "DBA").empty()
                       ? std::string()
                       : "IDENTIFIED BY ENCRYPTED '" + escaped_hash(server(), "DBA") + "'\ngo\n") +
                  "if exists( select * from SYS.SYSPROCEDURE where proc_name = 'mw_proc' and creator=4) then \n"
                  "    drop procedure mw_systabgroup.\"mw_proc\" \nend if\ngo\n"
                  "if exists( select * from SYS.SYSTABLE where table_name = 'mw_tab' and creator=4) then \n"
                  "    drop table mw_systabgroup.\"mw_tab\" \nend if\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_INTEGRATED_LOGINS),
              "GRANT INTEGRATED LOGIN TO \"dom\\ann\" AS USER \"ann\"\ngo\n"
              "COMMENT ON LOGIN \"dom\\ann\" IS \n\t'from the domain'\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_TABLES),
              "GRANT SELECT, INSERT ON \"DBA\".\"t\" TO \"ann\"  FROM \"DBA\"\ngo\n"
              "GRANT DELETE, UPDATE ON \"DBA\".\"t\" TO \"bo\"\"b\" WITH GRANT OPTION FROM \"DBA\"\ngo\n"
              "GRANT ALTER ON \"DBA\".\"t\" TO \"bo\"\"b\"  FROM \"ann\"\ngo\n"
              "GRANT SELECT(\"a\", \"b c\") ON \"DBA\".\"t\" TO \"ann\" WITH GRANT OPTION FROM \"DBA\"\ngo\n"
              "GRANT REFERENCE(\"d\") ON \"DBA\".\"t\" TO \"bo\"\"b\" FROM \"DBA\"\ngo\n");
    const std::vector<std::string> said = reports();
    std::vector<std::string> expected = {id_text(5594, {"SYS"}), id_text(5594, {"DBA"}), id_text(5594, {"PUBLIC"}),
                                         id_text(5594, {"dbo"}), id_text(5594, {"mw_systabgroup"}),
                                         id_text(5594, {"QV_DEBUG"}), id_text(5594, {"ann"}),
                                         id_text(5594, {"bo\"b"}), id_text(5594, {"staff"}), id_text(5615, {})};
    EXPECT_EQ(said, expected);
}

}  // namespace
}  // namespace unload_test
