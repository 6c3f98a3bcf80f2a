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

// Without a user DBA the administrator is the user unloading: section 0
// gives it the default password, section 22 its own at once and, at the
// end, the default again, a CONNECT USING as it (its name quoted as a
// connection string's value, then the whole as a literal), DBA revoked and
// the remembered password back; one without a password gets its GRANT
// CONNECT back without one.
TEST_F(UnloadUsersSections, AdministratorOtherThanDba) {
    start();
    statements({"GRANT CONNECT TO \"ad;m'in\" IDENTIFIED BY 'pw'", "GRANT DBA TO \"ad;m'in\"",
                "REVOKE CONNECT FROM \"DBA\""});
    attach();
    const std::string hash = escaped_hash(server(), "ad;m''in");
    ASSERT_FALSE(hash.empty());
    EXPECT_EQ(run([&] { WriteUsers(&context_, "ad;m'in", "KWT"); }), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_USERS),
              "GRANT CONNECT TO \"dbo\"  \ngo\nGRANT RESOURCE, DBA TO \"dbo\"\ngo\n"
              "GRANT CONNECT TO \"ad;m'in\"   IDENTIFIED BY \"KWT\"\ngo\nGRANT DBA TO \"ad;m'in\"\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), "setuser \"ad;m'in\" \ngo\ncall dbo.qv_recompile_views(0)\ngo\n\n");
    EXPECT_EQ(take(UNLOAD_SECTION_PASSWORDS),
              "GRANT CONNECT TO \"ad;m'in\" IDENTIFIED BY ENCRYPTED '" + hash +
                  "'\ngo\n"
                  "GRANT CONNECT TO \"ad;m'in\" IDENTIFIED BY \"KWT\"\ngo\n"
                  "CONNECT USING 'UID=\"ad;m''in\";PWD=KWT'\ngo\n"
                  "SET TEMPORARY OPTION Escape_character = 'On'\ngo\n"
                  "REVOKE CONNECT FROM \"DBA\"\ngo\n"
                  "GRANT CONNECT TO \"ad;m'in\" IDENTIFIED BY ENCRYPTED '" +
                  hash + "'\ngo\n");

    // The same administrator without a password: no AT slot, nothing
    // remembered, its connect given back as it was.
    statements({"GRANT CONNECT TO \"ad;m'in\""});
    attach();
    EXPECT_EQ(run([&] { WriteUsers(&context_, "ad;m'in", "KWT"); }), 0);
    EXPECT_NE(take(UNLOAD_SECTION_USERS).find("GRANT CONNECT TO \"ad;m'in\" IDENTIFIED BY \"KWT\"\ngo\n"),
              std::string::npos);
    EXPECT_EQ(take(UNLOAD_SECTION_PASSWORDS),
              "GRANT CONNECT TO \"ad;m'in\" \ngo\n"
              "GRANT CONNECT TO \"ad;m'in\" IDENTIFIED BY \"KWT\"\ngo\n"
              "CONNECT USING 'UID=\"ad;m''in\";PWD=KWT'\ngo\n"
              "SET TEMPORARY OPTION Escape_character = 'On'\ngo\n"
              "REVOKE CONNECT FROM \"DBA\"\ngo\n"
              "GRANT CONNECT TO \"ad;m'in\"\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// A database with replication definitions keeps its users' ids: the
// system users' scripts come first, every connect carries AT and the id
// (the administrator's too, before any user DBA).
TEST_F(UnloadUsersSections, IdsKeptWithAt) {
    start();
    statements({"GRANT CONNECT TO \"ann\" IDENTIFIED BY 'a'", "GRANT CONNECT TO \"ed\"",
                "REVOKE CONNECT FROM \"QV_DEBUG\""});
    attach();
    context_.hasPublications = 1;
    context_.replicationState = 1;
    std::string ann, ed;
    {
        esqltest::ConnectedClient c(server());
        ann = c.value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'ann'");
        ed = c.value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'ed'");
    }
    EXPECT_EQ(run([&] { WriteUsers(&context_, "DBA", "KWT"); }), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_USERS),
              "REVOKE CONNECT FROM \"QV_DEBUG\"\ngo\n"
              "GRANT CONNECT TO \"DBA\" IDENTIFIED BY \"KWT\"\ngo\n"
              "GRANT RESOURCE, DBA, SCHEDULE TO \"DBA\"\ngo\n"
              "GRANT CONNECT TO \"dbo\"  AT  3\ngo\nGRANT RESOURCE, DBA TO \"dbo\"\ngo\n"
              "GRANT CONNECT TO \"ann\"  AT  " + ann + " IDENTIFIED BY ENCRYPTED '" + escaped_hash(server(), "ann") +
                  "'\ngo\n"
                  "GRANT CONNECT TO \"ed\"  AT  " + ed + "\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_SYSTEM_SCRIPTS), "qv_exec_script( 'qvdebug.sql' ) \ngo\n");
}
// An older catalogue keeps passwords as text: they are written as quoted
// identifiers (a double quote doubled, a backslash as it is). Table
// permission letters in any case; a column privilege of a type no
// catalogue knows is written as UNKNOWN( and warned of, naming the table.
TEST_F(UnloadUsersSections, OlderCatalogueAndOddRows) {
    start(
        "match select user_id, user_name, password, resourceauth, *\n"
        "rows=SELECT 1 AS user_id, 'DBA' AS user_name, 'sq\"l' AS password, 'Y' AS r, 'Y' AS d, 'N' AS s, 'N' AS "
        "rd, NULL AS remarks, 'N' AS g UNION ALL SELECT 101, 'pl\"ain', 'p\"w\\', 'n', 'N', 'N', 'N', NULL, 'y' "
        "UNION ALL SELECT 102, 'none', NULL, 'N', 'N', 'N', 'N', 'his', 'N'\n"
        "match select c.user_name, table_name, table_id, grantee.user_name, *\n"
        "rows=SELECT 'o' AS o, 't''x' AS t, 9 AS id, 'g\"e' AS grantee, 101 AS gid, 'y' AS s, 'g' AS i, NULL AS d, "
        "'' AS u, 'n' AS a, 'x' AS r, 'gr' AS grantor\n"
        "match select distinct c.user_name, table_name, *\n"
        "rows=SELECT 'o' AS o, 't''x' AS t, 'y' AS g, 'g\"e' AS grantee, 101 AS gid, 'gr' AS grantor, 1 AS rid, 4 "
        "AS type\n"
        "match select column_name from sys.syscolperm c, *\n"
        "rows=SELECT 'c1' AS column_name UNION ALL SELECT 'c\"2'\n");
    attach();
    context_.hasEncryptedPasswords = 0;
    EXPECT_EQ(run([&] {
                  WriteUsers(&context_, "DBA", "KWT");
                  WriteTablePermissions(&context_, "9", UNLOAD_SECTION_VIEWS);
              }),
              0);
    EXPECT_EQ(take(UNLOAD_SECTION_USERS),
              "GRANT CONNECT TO \"DBA\" IDENTIFIED BY \"KWT\"\ngo\n"
              "GRANT RESOURCE, DBA TO \"DBA\"\ngo\n"
              "GRANT CONNECT TO \"pl\"\"ain\"   IDENTIFIED BY \"p\"\"w\\\"\ngo\n"
              "GRANT GROUP TO \"pl\"\"ain\"\ngo\n"
              "GRANT CONNECT TO \"none\"  \ngo\n"
              "COMMENT ON USER \"none\" IS \n\t'his'\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_PASSWORDS), "GRANT CONNECT TO \"DBA\" IDENTIFIED BY \"sq\"\"l\"\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_VIEWS),
              "GRANT SELECT, REFERENCES ON \"o\".\"t'x\" TO \"g\"\"e\"  FROM \"gr\"\ngo\n"
              "GRANT INSERT ON \"o\".\"t'x\" TO \"g\"\"e\" WITH GRANT OPTION FROM \"gr\"\ngo\n"
              "GRANT UNKNOWN(\"c1\", \"c\"\"2\") ON \"o\".\"t'x\" TO \"g\"\"e\" WITH GRANT OPTION FROM \"gr\"\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{"Warning: Unkown permission type found on columns in table t'x \n"
                                                  "         Please edit the sql script generated and contact tech "
                                                  "support."});
}

// A stopped run writes no user after the stop and, not having seen every
// user, revokes no DBA; section 13 still closes.
TEST_F(UnloadUsersSections, StoppedBeforeTheUsers) {
    start();
    attach();
    const volatile uint8_t stop = 1;
    context_.stopRequest = &stop;
    EXPECT_EQ(run([&] { WriteUsers(&context_, "someone", "KWT"); }), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_USERS), "");
    EXPECT_EQ(take(UNLOAD_SECTION_PASSWORDS), "");
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), "setuser \"someone\" \ngo\ncall dbo.qv_recompile_views(0)\ngo\n\n");
}
// An extraction writes the users its set-up listed, their memberships in
// listed groups and the permissions of listed grantees only; before the
// set-up has made its tables, nothing.
TEST_F(UnloadUsersSections, ExtractionWritesListedUsersOnly) {
    start();
    statements({"GRANT CONNECT TO \"ann\"", "GRANT CONNECT TO \"ed\"", "GRANT CONNECT TO \"staff\"",
                "GRANT GROUP TO \"staff\"", "GRANT MEMBERSHIP IN GROUP \"staff\" TO \"ann\"",
                "CREATE TABLE \"DBA\".\"t\" (\"a\" INT)", "GRANT SELECT ON \"DBA\".\"t\" TO \"ann\"",
                "GRANT INSERT ON \"DBA\".\"t\" TO \"ed\""});
    attach();
    parms_.options = DB_UNLOAD_EXTRACT;
    EXPECT_EQ(run([&] { WriteUsers(&context_, "DBA", "KWT"); }), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_USERS), "");
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), "");

    std::string table_id;
    {
        esqltest::ConnectedClient c(server());
        table_id = c.value("SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 't'");
    }
    ASSERT_EQ(run([&] {
                  context_.source->execute("CREATE TABLE #extract_users (user_id INT)");
                  context_.source->execute("CREATE TABLE #extract_tables (table_id INT)");
                  context_.source->execute(
                      "INSERT INTO #extract_users SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name IN ('DBA', "
                      "'ann')");
              }),
              0);
    context_.extractionTablesReady = 1;
    EXPECT_EQ(run([&] {
                  WriteUsers(&context_, "DBA", "KWT");
                  WriteTablePermissions(&context_, table_id.c_str(), UNLOAD_SECTION_TABLES);
              }),
              0);
    EXPECT_EQ(take(UNLOAD_SECTION_USERS),
              "GRANT CONNECT TO \"DBA\" IDENTIFIED BY \"KWT\"\ngo\nGRANT RESOURCE, DBA, SCHEDULE TO \"DBA\"\ngo\n"
              "GRANT CONNECT TO \"ann\"  \ngo\n");
    // Group staff is not listed: no membership in it.
    EXPECT_EQ(take(UNLOAD_SECTION_MEMBERSHIPS), "");
    EXPECT_EQ(take(UNLOAD_SECTION_TABLES), "GRANT SELECT ON \"DBA\".\"t\" TO \"ann\"  FROM \"DBA\"\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}
}  // namespace
}  // namespace unload_test
