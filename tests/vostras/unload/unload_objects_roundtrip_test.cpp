// Views, procedures, functions and triggers there and back on real fenro9
// processes: a database with views over tables and over views (one named
// with a blank), procedures and functions with parameters and defaults,
// comments, preserved sources with and without a closing brace, execute
// grants and REPLICATE ON, definitions that name no owner, and triggers on
// tables of two owners, unloaded whole by DBUnload and reloaded by
// zrv_scriptrun into a fresh database: both hold the same code objects
// (db_dump::CodeObjects; a text that named no owner comes back naming it),
// rights and rows, and every view gives the same rows in both.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_connection.h"

namespace objects_roundtrip_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;

const std::vector<std::string> kStatements = {
    "GRANT CONNECT TO \"ann\" IDENTIFIED BY 'pw'",
    "GRANT CONNECT TO \"bo b\"",
    "CREATE TABLE \"DBA\".\"t\" (\"a\" INT PRIMARY KEY, \"b\" VARCHAR(20))",
    "CREATE TABLE \"ann\".\"t2\" (\"a\" INT PRIMARY KEY, \"c\" INT)",
    "INSERT INTO \"DBA\".\"t\" VALUES (1, 'one'), (2, 'it''s two'), (3, NULL)",
    "INSERT INTO \"ann\".\"t2\" VALUES (1, 10), (2, 20)",
    // Views over a table, over a view, and over both owners' tables.
    "Create View \"DBA\".\"v1\" AS SELECT a, b FROM \"DBA\".\"t\" WHERE a > 1",
    "COMMENT ON VIEW \"DBA\".\"v1\" IS 'rows past the first'",
    "COMMENT TO PRESERVE FORMAT ON VIEW \"DBA\".\"v1\" IS {create view v1 as\n    select a, b\n    from t where a > 1}",
    "GRANT SELECT ON \"DBA\".\"v1\" TO \"ann\"",
    "Create View \"ann\".\"v two\" AS SELECT a FROM \"DBA\".\"v1\"",
    "Create View \"ann\".\"joined\" AS SELECT t.a, t.b, t2.c FROM \"DBA\".\"t\" t, \"ann\".\"t2\" t2 WHERE t.a = t2.a",
    // Procedures and a function with parameters, grants and sources.
    "Create Procedure \"DBA\".\"p1\"(IN a INT, OUT b VARCHAR(10)) BEGIN SELECT 1 END",
    "COMMENT ON PROCEDURE \"DBA\".\"p1\" IS 'it''s p1'",
    "COMMENT TO PRESERVE FORMAT ON PROCEDURE \"DBA\".\"p1\" IS 'create procedure p1(in a int, out b varchar(10))\n"
    "begin /* } */ select ''it''''s'' end'",
    "GRANT EXECUTE ON \"DBA\".\"p1\" TO \"ann\", \"bo b\"",
    "ALTER PROCEDURE \"DBA\".\"p1\" REPLICATE ON",
    "Create Function \"ann\".\"f1\"(IN x INT DEFAULT 3) RETURNS INT BEGIN RETURN x + 1 END",
    "COMMENT ON FUNCTION \"ann\".\"f1\" IS 'adds one'",
    "COMMENT TO PRESERVE FORMAT ON FUNCTION \"ann\".\"f1\" IS {create function f1(in x int default 3)\n"
    "returns int begin return x + 1 end}",
    "GRANT EXECUTE ON \"ann\".\"f1\" TO \"bo b\"",
    // Triggers on tables of two owners.
    "CREATE TRIGGER \"tr1\" AFTER INSERT ON \"DBA\".\"t\" FOR EACH ROW BEGIN SELECT 1; END",
    "COMMENT ON TRIGGER \"DBA\".\"t\".\"tr1\" IS 'on t'",
    "CREATE TRIGGER \"tr two\" BEFORE DELETE ON \"ann\".\"t2\" FOR EACH ROW BEGIN SELECT 2; END",
    "COMMENT TO PRESERVE FORMAT ON TRIGGER \"ann\".\"t2\".\"tr two\" IS {before delete on t2}",
    // Texts that name no owner: the owner is put in.
    "SETUSER \"ann\"",
    "create view v3 as select a, c from \"ann\".\"t2\" where c > 10",
    "create procedure pu(in z int) begin select z end",
};

// What a text that named no owner reads after the reload.
const std::vector<std::pair<std::string, std::string>> kOwnerPutIn = {
    {"'create view v3 as", "'create view \"ann\".v3 as"},
    {"'create procedure pu(", "'create procedure \"ann\".pu("},
};

using scriptrun_rig::script_section;

using unload_test::option_defaults;

class ObjectsRoundTrip : public unload_test::UnloadTest {};

TEST_F(ObjectsRoundTrip, ViewsProceduresAndTriggersIntoAFreshDatabase) {
    start();
    const testing_util::TempDir here;
    const std::string source = fresh_database(server(), here, "objects_src");
    run_all(source, kStatements);

    const std::string script_file = sandbox_.dir().file("objects.sql");
    const std::string data = sandbox_.dir().file("objects_data");
    UnloadParms block = unload_test::unload_block(source, script_file, data);
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    const std::string script = testing_util::read_file(script_file);
    std::string body;
    for (int title : {9289, 9290, 9293, 9294, 9295, 10226, 9296, 9297, 9298, 9299, 9301, 9302, 9307, 9310, 9309})
        body += script_section(script, title);
    const std::string reload_file = sandbox_.dir().file("objects_reload.sql");
    testing_util::write_file(reload_file, body);
    const testing_util::TempDir elsewhere;
    const std::string target = fresh_database(server(), elsewhere, "objects_dst");
    const scriptrun_rig::RunOutput ran = run_scriptrun(target, reload_file, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err << body;

    std::string error;
    std::vector<std::string> expected = db_dump::CodeObjects(source, &error);
    EXPECT_EQ(error, "");
    EXPECT_GE(expected.size(), 15u) << ::testing::PrintToString(expected);
    size_t rewritten = 0;
    for (std::string& line : expected)
        for (const auto& [from, to] : kOwnerPutIn)
            if (const size_t at = line.find(from); at != std::string::npos) {
                line.replace(at, from.size(), to);
                ++rewritten;
            }
    EXPECT_EQ(rewritten, kOwnerPutIn.size());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(db_dump::CodeObjects(target, &error), expected);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Rights(target, option_defaults(), &error), db_dump::Rights(source, option_defaults(), &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(target)),
              std::vector<std::string>{});

    // Each view gives the same rows in both.
    for (const char* view : {"\"DBA\".\"v1\"", "\"ann\".\"v two\"", "\"ann\".\"joined\"", "\"ann\".\"v3\""}) {
        const std::string query = std::string("SELECT * FROM ") + view + " ORDER BY 1";
        const std::vector<std::string> rows = db_dump::QueryLines(source, query, &error);
        EXPECT_EQ(error, "") << view;
        EXPECT_FALSE(rows.empty()) << view;
        EXPECT_EQ(db_dump::QueryLines(target, query, &error), rows) << view;
        EXPECT_EQ(error, "") << view;
    }
}

}  // namespace
}  // namespace objects_roundtrip_test
