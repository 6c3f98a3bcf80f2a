// Names that try to break out of the reload script, there and back on real
// fenro9 processes: users, tables, columns, indexes and comments named from
// a catalogue of hostile texts (line breaks, a line holding "go", quotes,
// "--", "/*", control bytes, 128 characters), a user among them whose name
// carries a statement of its own after a line break and who has an option
// of its own (so the name lands in the options' comment lines). The
// database is unloaded by DBUnload and reloaded by zrv_scriptrun into a
// fresh database, and rebuilt by DBUnload into another (the tools' own
// reading of the script): every statement runs as written, nothing else is
// made, and every name, right and row comes back intact. No literal of the
// script holds a raw line break, so a "go" line can stand only inside the
// quotes of a name, where both readers leave it.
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

class HostileNames : public unload_test::UnloadTest {
protected:
    // The source database, filled with the catalogue.
    std::string hostile_source() {
        start();
        const std::string source = fresh_database(server(), sandbox_.dir(), "hostile_src");
        run_all(source, hostile_statements());
        return source;
    }

    // The target holds what the source holds, and nothing else (no table
    // "pwned" made by a name that left its quotes).
    static void expect_same(const std::string& source, const std::string& target) {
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
};

// No literal of the script holds a raw line break or control byte: only a
// quoted name carries one, so a "go" line can stand only inside the quotes
// of a name.
void expect_literals_on_one_line(const std::string& script) {
    char quote = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        const char next = i + 1 < script.size() ? script[i + 1] : '\0';
        if (quote == '\'') {
            ASSERT_GE(static_cast<unsigned char>(c), 0x20u) << "a raw control byte in a literal at " << i << ": "
                                                           << script.substr(i > 80 ? i - 80 : 0, 160);
            if (c == '\\' && next == '\\') ++i;
            else if (c == quote && next == quote) ++i;
            else if (c == quote) quote = 0;
        } else if (quote == '"') {
            if (c == quote && next == quote) ++i;
            else if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '-' && next == '-') {
            i = script.find('\n', i);
            if (i == std::string::npos) break;
        }
    }
    EXPECT_EQ(quote, 0);
}

TEST_F(HostileNames, UnloadedAndReloadedIntact) {
    const std::string source = hostile_source();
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
    expect_literals_on_one_line(body);
    const std::string reload = sandbox_.dir().file("hostile_reload.sql");
    testing_util::write_file(reload, body);
    const testing_util::TempDir elsewhere;
    const std::string target = fresh_database(server(), elsewhere, "hostile_dst");
    const scriptrun_rig::RunOutput ran = run_scriptrun(target, reload, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
    expect_same(source, target);
}

// The same names through the tools' own reading of the script: a rebuild
// into another database runs every section's statements there, split at
// the "go" lines outside quotes, as zrv_scriptrun splits them.
TEST_F(HostileNames, RebuiltIntoAnotherDatabaseIntact) {
    const std::string source = hostile_source();
    const testing_util::TempDir elsewhere;
    const std::string target = fresh_database(server(), elsewhere, "hostile_rebuilt");
    UnloadParms block = unload_test::unload_block(source, "", "");
    block.reload_file_name = nullptr;
    block.data_directory = nullptr;
    block.reload_connection_string = target.c_str();
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    expect_same(source, target);
}

}  // namespace
}  // namespace hostile_names_test
