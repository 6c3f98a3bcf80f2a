// The unload's end point on real fenro9 processes: the demo's database
// (tables with keys, checks, an index and a foreign key, users, a group
// and grants, a view, a procedure, a function and a trigger), grown with a
// table of many column types using a domain, a message, an event with a
// schedule and a service, is unloaded whole by DBUnload and reloaded by
// zrv_scriptrun into a fresh database, once through INPUT and once through
// LOAD TABLE: both hold the same tables, rights, code objects and rows, and
// the view gives the same rows.
#include <string>
#include <utility>
#include <vector>

#include "demo/unload_demo_schema.h"
#include "tests/support/db_dump.h"
#include "tests/vostras/unload/code_objects_rig.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_connection.h"

namespace code_endpoint_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;

using unload_test::option_defaults;

class CodeEndPoint : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start();
    }
};

TEST_F(CodeEndPoint, DemoDatabaseReloadsIntoTheSameSchemaAndRows) {
    struct Case {
        const char* name;
        bool load_table;
    };
    const testing_util::TempDir here;
    const std::string source = fresh_database(server(), here, "end_src");
    std::vector<std::string> schema;
    for (int i = 0; kUnloadDemoSchema[i] != nullptr; ++i) schema.push_back(kUnloadDemoSchema[i]);
    run_all(source, schema);
    run_all(source, code_objects_rig::endpoint_statements());

    std::string error;
    const std::vector<std::string> catalogue = db_dump::Catalogue(source, &error);
    EXPECT_EQ(error, "");
    const std::vector<std::string> rights = db_dump::Rights(source, option_defaults(), &error);
    EXPECT_EQ(error, "");
    const std::vector<std::string> code = db_dump::CodeObjects(source, &error);
    EXPECT_EQ(error, "");
    const std::vector<std::string> more = db_dump::MoreCodeObjects(source, &error);
    EXPECT_EQ(error, "");
    // The view, the procedure, the function and the trigger, each with its
    // owner; a domain, a message, an event, its schedule and a service.
    for (const char* object : {"\"buyer\".\"cheap parts\"", "\"DBA\".\"lines of\"", "\"buyer\".\"line total\"",
                               "\"new line\""}) {
        bool found = false;
        for (const std::string& line : code) found = found || line.find(object) != std::string::npos;
        EXPECT_TRUE(found) << object << ::testing::PrintToString(code);
    }
    EXPECT_EQ(more.size(), 5u) << ::testing::PrintToString(more);
    const std::string view = "SELECT * FROM \"buyer\".\"cheap parts\" ORDER BY 1";
    const std::vector<std::string> view_rows = db_dump::QueryLines(source, view, &error);
    EXPECT_EQ(view_rows.size(), 1u);
    const db_dump::Dump rows = db_dump::ThroughServer(source);
    EXPECT_EQ(rows.tables.size(), 3u);

    for (const Case& c : {Case{"input", false}, Case{"load", true}}) {
        SCOPED_TRACE(c.name);
        const std::string script_file = sandbox_.dir().file(std::string(c.name) + ".sql");
        const std::string data = sandbox_.dir().file(std::string(c.name) + "_data");
        UnloadParms block = unload_test::unload_block(source, script_file, data);
        if (c.load_table) {
            block.options |= DB_UNLOAD_RELOAD_OPTIONS_VALID;
            block.reload_options = DB_RELOAD_SERVER_SIDE;
        }
        ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
        const std::string script = testing_util::read_file(script_file);
        const std::string body = code_objects_rig::sections(script, code_objects_rig::reload_titles());
        EXPECT_EQ(body.find("LOAD TABLE ") != std::string::npos, c.load_table);
        const std::string reload_file = sandbox_.dir().file(std::string(c.name) + "_reload.sql");
        testing_util::write_file(reload_file, body);
        const testing_util::TempDir elsewhere;
        const std::string target = fresh_database(server(), elsewhere, std::string("end_") + c.name);
        const scriptrun_rig::RunOutput ran = run_scriptrun(target, reload_file, sandbox_.dir());
        ASSERT_EQ(ran.status, 0) << ran.err << body;

        EXPECT_EQ(db_dump::Catalogue(target, &error), catalogue);
        EXPECT_EQ(db_dump::Rights(target, option_defaults(), &error), rights);
        EXPECT_EQ(db_dump::CodeObjects(target, &error), code);
        EXPECT_EQ(db_dump::MoreCodeObjects(target, &error), more);
        EXPECT_EQ(error, "");
        EXPECT_EQ(db_dump::Compare(rows, db_dump::ThroughServer(target)), std::vector<std::string>{});
        EXPECT_EQ(db_dump::QueryLines(target, view, &error), view_rows);
    }
}

}  // namespace
}  // namespace code_endpoint_test
