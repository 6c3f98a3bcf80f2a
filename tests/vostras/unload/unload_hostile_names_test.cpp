// Names that try to break out of the reload script, there and back on real
// fenro9 processes: users, tables, columns, indexes and comments named from
// a catalogue of hostile texts (line breaks, a line holding "go", quotes,
// "--", "/*", control bytes, 128 characters), a user among them whose name
// carries a statement of its own after a line break and who has an option
// of its own (so the name lands in the options' comment lines). The
// database is unloaded by DBUnload and reloaded by zrv_scriptrun into a
// fresh database: every statement runs as written, nothing else is made,
// and every name, right and row comes back intact.
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"

namespace hostile_names_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;
using scriptrun_rig::script_section;
using scriptrun_rig::sql_literal;
using scriptrun_rig::sql_name;

// The user whose name would end the options' comment line and make a
// table of its own.
const std::string kMallory = "mallory\nCREATE TABLE pwned (a INT)\ngo\n--";

// The catalogue of hostile names; each names a user, a table of that user
// with a column of the same name, an index, and their comments.
const std::vector<std::string> kHostile = {
    kMallory,
    "go\nline",
    "a\ngo\nb",
    "cr\r\ngo\r\nlf",
    "q\"uo'te",
    "-- dash",
    "/* open",
    "close */",
    "ctl\x01\x1f\tbyte",
    "back\\slash",
    "per%cent",
    std::string(128, 'n'),
};

std::vector<std::string> hostile_statements() {
    std::vector<std::string> out;
    int n = 0;
    for (const std::string& name : kHostile) {
        const std::string user = sql_name(name);
        const std::string table = user + "." + sql_name(name);
        out.push_back("GRANT CONNECT TO " + user + " IDENTIFIED BY " + sql_literal("pw" + std::to_string(++n)));
        out.push_back("GRANT RESOURCE TO " + user);
        out.push_back("COMMENT ON USER " + user + " IS " + sql_literal(name));
        out.push_back("SET OPTION " + user + ".\"Isql_plan\" = " + sql_literal(name));
        out.push_back("CREATE TABLE " + table + " (\"k\" INT PRIMARY KEY, " + sql_name(name) + " VARCHAR(200))");
        out.push_back("INSERT INTO " + table + " VALUES (1, " + sql_literal(name) + ")");
        out.push_back("CREATE INDEX " + sql_name("ix " + name) + " ON " + table + " (" + sql_name(name) + ")");
        out.push_back("COMMENT ON TABLE " + table + " IS " + sql_literal(name));
        out.push_back("COMMENT ON COLUMN " + table + "." + sql_name(name) + " IS " + sql_literal(name));
        out.push_back("GRANT SELECT ON " + table + " TO " + sql_name(kMallory));
    }
    return out;
}

class HostileNames : public unload_test::UnloadTest {};

TEST_F(HostileNames, UnloadedAndReloadedIntact) {
    start();
    const std::string source = fresh_database(server(), sandbox_.dir(), "hostile_src");
    run_all(source, hostile_statements());
    const std::string script_name = sandbox_.dir().file("hostile.sql");
    const std::string data = sandbox_.dir().file("hostile_data");
    UnloadParms block = unload_test::unload_block(source, script_name, data);
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    const std::string script = testing_util::read_file(script_name);
    // Every comment line is one line: the user's name holds no line break
    // there.
    const std::string options = script_section(script, 9309);
    EXPECT_NE(options.find("--ID 5525: mallory\\x0ACREATE TABLE pwned (a INT)\\x0Ago\\x0A--\n"), std::string::npos)
        << options;
    std::string body;
    for (int title : {9289, 9290, 9293, 9294, 9295, 10226, 9296, 9297, 9298, 9301, 9307, 9310, 9309})
        body += script_section(script, title);
    const std::string reload = sandbox_.dir().file("hostile_reload.sql");
    testing_util::write_file(reload, body);
    const testing_util::TempDir elsewhere;
    const std::string target = fresh_database(server(), elsewhere, "hostile_dst");
    const scriptrun_rig::RunOutput ran = run_scriptrun(target, reload, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err;

    // Nothing was made that the source does not hold.
    const db_dump::Dump reloaded = db_dump::ThroughServer(target);
    EXPECT_EQ(reloaded.error, "");
    EXPECT_EQ(reloaded.tables.size(), kHostile.size());
    for (const db_dump::Table& t : reloaded.tables) EXPECT_NE(t.name, "pwned");
    EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), reloaded), std::vector<std::string>{});
    std::string error;
    const std::vector<std::string> tables = db_dump::Catalogue(source, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Catalogue(target, &error), tables);
    EXPECT_EQ(error, "");
    EXPECT_GE(tables.size(), kHostile.size() * 3);
    const std::vector<std::string> rights = db_dump::Rights(source, unload_test::option_defaults(), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Rights(target, unload_test::option_defaults(), &error), rights);
    EXPECT_EQ(error, "");
    EXPECT_GE(rights.size(), kHostile.size() * 3) << ::testing::PrintToString(rights);
}

}  // namespace
}  // namespace hostile_names_test
