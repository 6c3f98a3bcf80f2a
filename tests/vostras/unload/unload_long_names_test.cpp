// Tables whose names are as long as names go (128 characters, of one, two
// and three bytes each in UTF-8, a quote among them), owned by a user of
// such a name, among short tables and an empty one, unloaded by DBUnload on
// a real fenro9 server: with the server writing the data files (UNLOAD) and
// INPUT reading them back, and with the tool writing them and the server's
// LOAD TABLE reading them back. Every table gets its data file and its
// reload statement, whatever came before it, and the reload gives back
// every row.
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/code_objects_rig.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"

namespace unload_long_names_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

class UnloadLongNames : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start();
    }
};

TEST_F(UnloadLongNames, EveryTableAfterALongNameGetsItsDataFile) {
    const std::string longest(128, 'n');
    const std::string quoted_long = "\"" + std::string(127, 'q') + "\"\"" + "\"";  // 128 with a quote in it
    // 128 characters of two and three bytes each in UTF-8.
    std::string wide, wider;
    for (int i = 0; i < 128; ++i) wide += "\xC3\xA9", wider += "\xE2\x82\xAC";
    const std::vector<std::string> names = {"\"a first\"", "\"" + longest + "\"", "\"" + wide + "\"",
                                            "\"empty\"", quoted_long, "\"" + wider + "\"",
                                            "\"" + std::string(128, 'z') + "\"", "\"last\""};
    const testing_util::TempDir here;
    const std::string source = fresh_database(server(), here, "longsrc");
    const std::string owner = "\"" + std::string(127, 'o') + "\"\"\"";
    const std::string column = "\"" + std::string(128, 'c') + "\"";
    std::vector<std::string> statements = {"GRANT CONNECT TO " + owner + " IDENTIFIED BY \"pw\"",
                                           "GRANT RESOURCE TO " + owner};
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string who = i % 2 == 0 ? "\"DBA\"" : owner;
        statements.push_back("CREATE TABLE " + who + "." + names[i] + " (k INT PRIMARY KEY, " + column +
                             " VARCHAR(20))");
        if (names[i] == "\"empty\"") continue;
        for (int r = 1; r <= 3; ++r)
            statements.push_back("INSERT INTO " + who + "." + names[i] + " VALUES (" + std::to_string(r) + ", 'row " +
                                 std::to_string(i) + "." + std::to_string(r) + "')");
    }
    run_all(source, statements);
    const db_dump::Dump before = db_dump::ThroughServer(source);
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(before.tables.size(), names.size());

    // The server writes the data files and INPUT reads them back; the tool
    // writes them and the server's LOAD TABLE reads them back.
    for (const bool server_side : {true, false}) {
        SCOPED_TRACE(server_side ? "server side" : "client side");
        const std::string tag = server_side ? "server" : "client";
        const std::string script_file = here.file(tag + ".sql"), data = here.file(tag + "_data");
        UnloadParms block = unload_test::unload_block(source, script_file, data);
        block.verbosity = 1;
        block.status_callback = vostras_test::record_text;
        if (server_side) {
            block.options |= DB_UNLOAD_SERVER_SIDE;
            // The server writes into a folder that is there already.
            ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        } else {
            block.options |= DB_UNLOAD_RELOAD_OPTIONS_VALID;
            block.reload_options = DB_RELOAD_SERVER_SIDE;
        }
        ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
        (void)reports();
        EXPECT_EQ(files_in(data).size(), names.size()) << ::testing::PrintToString(files_in(data));
        const std::string script = testing_util::read_file(script_file);
        const std::string reloads = server_side ? "INPUT INTO " : "LOAD TABLE ";
        size_t count = 0;
        for (size_t at = 0; (at = script.find(reloads, at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, names.size()) << script;

        const std::string reload = here.file(tag + "_reload.sql");
        testing_util::write_file(reload, code_objects_rig::sections(script, code_objects_rig::reload_titles()));
        const std::string target = fresh_database(server(), here, "long" + tag);
        const scriptrun_rig::RunOutput ran = run_scriptrun(target, reload, here);
        ASSERT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(db_dump::Compare(before, db_dump::ThroughServer(target)), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace unload_long_names_test
