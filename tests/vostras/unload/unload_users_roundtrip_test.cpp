// Users and rights there and back on real fenro9 processes: a database with
// users (hashed passwords and none), a group with members, authorities,
// table and column permissions with their grantors and grant options,
// integrated logins, comments, a dbspace, a remote server with a capability
// and an external login, and options of PUBLIC and of users, unloaded whole
// by DBUnload and reloaded by zrv_scriptrun into a fresh database: both
// hold the same rights (db_dump::Rights) and rows, and every user connects
// with its own password afterwards. Names, passwords, comments and settings
// come from a table of awkward texts (quotes, backslashes, control bytes,
// two-byte characters). Once with a user DBA and once without, when the
// script ends by connecting as the administrator and revoking DBA.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_keywords.h"
#include "vostras/unload/unload_connection.h"

namespace users_roundtrip_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;
using scriptrun_rig::script_section;
using scriptrun_rig::sql_literal;
using scriptrun_rig::sql_name;
using unload_test::option_defaults;

// The users of the table of awkward texts: name, password (empty: none),
// comment and a setting of their own.
struct Awkward {
    std::string name, password, comment, setting;
};
const std::vector<Awkward> kAwkward = {
    {"ann", "secret", "it's ann's \\ comment", "plain"},
    {"o\"q'uote", "p'w\"d\\", "quote \" and '", "it's"},
    {"back\\slash", "\\", "\\\\", "\\"},
    {"ctl\t\x01", "ctl\x01\x1F", "line\nfeed\ttab", "\x01\x7F"},
    {"caf\xC3\xA9", "p\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xC3\xA9t\xC3\xA9"},
    {"semi;colon", "a;b=c", "", "x;y"},
    {"nopass", "", "", ""},
};

std::vector<std::string> rights_statements() {
    std::vector<std::string> out;
    for (const Awkward& u : kAwkward) {
        out.push_back("GRANT CONNECT TO " + sql_name(u.name) +
                      (u.password.empty() ? "" : " IDENTIFIED BY " + sql_literal(u.password)));
        if (!u.comment.empty())
            out.push_back("COMMENT ON USER " + sql_name(u.name) + " IS " + sql_literal(u.comment));
        if (!u.setting.empty())
            out.push_back("SET OPTION " + sql_name(u.name) + ".\"Isql_plan\" = " + sql_literal(u.setting));
    }
    for (const char* s : {
             "GRANT CONNECT TO \"st'a\"\"ff\\\"",
             "GRANT GROUP TO \"st'a\"\"ff\\\"",
             "GRANT MEMBERSHIP IN GROUP \"st'a\"\"ff\\\" TO \"ann\", \"caf\xC3\xA9\"",
             "GRANT RESOURCE, DBA TO \"ann\"",
             "GRANT SCHEDULE, REMOTE DBA TO \"o\"\"q'uote\"",
             "COMMENT ON USER \"DBA\" IS 'the administrator'",
             "CREATE TABLE \"ann\".\"it's\" (\"a\" INT PRIMARY KEY, \"b c\" INT, \"d\" VARCHAR(10))",
             "INSERT INTO \"ann\".\"it's\" VALUES (1, 2, 'x')",
             "GRANT SELECT, INSERT ON \"ann\".\"it's\" TO \"o\"\"q'uote\"",
             "GRANT DELETE ON \"ann\".\"it's\" TO \"nopass\" WITH GRANT OPTION",
             "GRANT UPDATE ON \"ann\".\"it's\" TO \"back\\slash\" FROM \"ann\"",
             "GRANT SELECT(\"b c\", \"a\") ON \"ann\".\"it's\" TO \"st'a\"\"ff\\\" WITH GRANT OPTION",
             "GRANT UPDATE(\"d\") ON \"ann\".\"it's\" TO \"caf\xC3\xA9\" FROM \"ann\"",
             "GRANT REFERENCE(\"a\") ON \"ann\".\"it's\" TO \"nopass\"",
             "GRANT INTEGRATED LOGIN TO \"dom\\ann\" AS USER \"ann\"",
             "COMMENT ON LOGIN \"dom\\ann\" IS 'from ''the'' domain'",
             "GRANT INTEGRATED LOGIN TO \"l\"\"2\" AS USER \"caf\xC3\xA9\"",
             "CREATE DBSPACE \"sp\" AS 'sp''ace.db'",
             "CREATE SERVER \"rs\" CLASS 'ODBC' USING 'DSN=x;PWD=it''s\\\\' READ ONLY",
             "ALTER SERVER \"rs\" CAPABILITY 'Subquery' ON",
             "CREATE EXTERNLOGIN \"ann\" TO \"rs\" REMOTE LOGIN \"far\" IDENTIFIED BY ENCRYPTED '\\x01\\x00\\xff'",
             "SET OPTION \"PUBLIC\".\"Date_order\" = 'DMY'",
             "SET OPTION \"ann\".\"Isql_quote\" = ''''",
         })
        out.push_back(s);
    return out;
}

// A connection string for the user on the database, its items quoted as a
// writer of connection strings quotes them.
std::string as_user(const std::string& base, const std::string& user, const std::string& password) {
    std::string items(i_cs_WrittenItemSize(&i_cs_ConnKeywords[CS_CONN_USERID], user.c_str()) +
                          i_cs_WrittenItemSize(&i_cs_ConnKeywords[CS_CONN_PASSWORD], password.c_str()) + 2,
                      '\0');
    char* at = i_cs_PutItem(items.data(), &i_cs_ConnKeywords[CS_CONN_USERID], user.c_str());
    *at++ = ';';
    at = i_cs_PutItem(at, &i_cs_ConnKeywords[CS_CONN_PASSWORD], password.c_str());
    items.resize(static_cast<size_t>(at - items.data()));
    // The rest of the base without its own user and password.
    std::string rest;
    size_t from = 0;
    while (from <= base.size()) {
        size_t end = base.find(';', from);
        if (end == std::string::npos) end = base.size();
        const std::string item = base.substr(from, end - from);
        if (!item.empty() && item.rfind("UID=", 0) != 0 && item.rfind("PWD=", 0) != 0) rest += ";" + item;
        from = end + 1;
    }
    return items + rest;
}

bool connects(const std::string& connection) {
    SQLCA ca{};
    if (db_init(&ca) != 1) return false;
    const bool ok = db_string_connect(&ca, connection.c_str()) == 1 && ca.code >= 0;
    if (ok) dbpp_disconnect(&ca, nullptr);
    db_fini(&ca);
    return ok;
}

class UsersRoundTrip : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start();
    }
    std::string unload(const std::string& connection, const std::string& name) {
        const std::string script = sandbox_.dir().file(name + ".sql");
        const std::string data = sandbox_.dir().file(name + "_data");
        UnloadParms block = unload_test::unload_block(connection, script, data);
        EXPECT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
        return testing_util::read_file(script);
    }
};

TEST_F(UsersRoundTrip, RightsAndPasswordsIntoAFreshDatabase) {
    struct Case {
        const char* name;
        bool without_dba;
    };
    for (const Case& c : {Case{"withdba", false}, Case{"nodba", true}}) {
        SCOPED_TRACE(c.name);
        // Each database in a folder of its own: the dbspace's file lies beside it.
        const testing_util::TempDir here;
        std::string source = fresh_database(server(), here, std::string(c.name) + "_src");
        run_all(source, rights_statements());
        if (c.without_dba) {
            // The administrator is the user unloading; DBA is gone.
            run_all(source, {"GRANT CONNECT TO \"ad'min\" IDENTIFIED BY 'adm'", "GRANT DBA TO \"ad'min\"",
                             "REVOKE CONNECT FROM \"DBA\""});
            source = as_user(source, "ad'min", "adm");
        }
        const std::string script = unload(source, std::string(c.name) + "_unload");
        std::string body;
        for (int title : {9289, 9290, 9293, 9294, 9295, 10226, 9296, 9297, 9298, 9301, 9307, 9310, 9309})
            body += script_section(script, title);
        const std::string script_file = sandbox_.dir().file(std::string(c.name) + "_reload.sql");
        testing_util::write_file(script_file, body);
        const testing_util::TempDir elsewhere;
        const std::string target = fresh_database(server(), elsewhere, std::string(c.name) + "_dst");
        const scriptrun_rig::RunOutput ran = run_scriptrun(target, script_file, sandbox_.dir());
        ASSERT_EQ(ran.status, 0) << ran.err << body;

        std::string error;
        const std::vector<std::string> before = db_dump::Rights(source, option_defaults(), &error);
        EXPECT_EQ(error, "");
        const std::string reached = c.without_dba ? as_user(target, "ad'min", "adm") : target;
        EXPECT_EQ(db_dump::Rights(reached, option_defaults(), &error), before);
        EXPECT_EQ(error, "");
        EXPECT_GE(before.size(), 25u) << ::testing::PrintToString(before);
        EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(reached)),
                  std::vector<std::string>{});

        // Every user with a password connects with it, and not with another.
        for (const Awkward& u : kAwkward) {
            if (u.password.empty()) continue;
            EXPECT_TRUE(connects(as_user(target, u.name, u.password))) << u.name;
            EXPECT_FALSE(connects(as_user(target, u.name, u.password + "x"))) << u.name;
        }
        if (c.without_dba) {
            EXPECT_TRUE(connects(as_user(target, "ad'min", "adm")));
            const std::string passwords = script_section(script, 9310);
            EXPECT_EQ(passwords.find("REVOKE CONNECT FROM \"DBA\""), passwords.rfind("REVOKE"));
        } else {
            EXPECT_TRUE(connects(as_user(target, "DBA", "KWT")));
        }
    }
}

}  // namespace
}  // namespace users_roundtrip_test
