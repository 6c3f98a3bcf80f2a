// Messages, domains, events, services and Java classes there and back on
// real fenro9 processes: a database with messages of two owners (one name
// holding a double quote), domains that columns use, events with schedules,
// handlers, comments and sources, services with and without statements,
// and Java classes made by javac (one of 2,500 bytes, in a jar), unloaded
// whole by DBUnload and reloaded by zrv_scriptrun into a fresh database:
// both hold the same objects with their owners, texts and bytes
// (db_dump::MoreCodeObjects), the same tables and the same rows.
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/code_objects_rig.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"

namespace code_roundtrip_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;

const std::vector<std::string> kObjects = {
    "GRANT CONNECT TO \"ann\" IDENTIFIED BY 'a'",
    "GRANT RESOURCE TO \"ann\"",
    "GRANT CONNECT TO \"o\"\"q\" IDENTIFIED BY 'b'",
    "GRANT RESOURCE TO \"o\"\"q\"",
    "CREATE MESSAGE 20001 AS 'it''s a \\\\ back \\x09 tab'",
    "SETUSER \"o\"\"q\"",
    "CREATE MESSAGE 20020 AS 'quoted owner'",
    "SETUSER",
    "CREATE DOMAIN \"money\" numeric(10,2) NOT NULL DEFAULT 0 CHECK (@v >= 0)",
    "CREATE DOMAIN \"o\"\"q\".\"short \"\"code\"\"\" char(4) NULL",
    "CREATE TABLE \"ann\".\"prices\" (\"id\" integer NOT NULL PRIMARY KEY, \"amount\" \"money\", "
    "\"code\" \"short \"\"code\"\"\")",
    "INSERT INTO \"ann\".\"prices\" VALUES (1, 2.50, 'ab'), (2, 0, NULL)",
    "CREATE EVENT \"nightly\" SCHEDULE \"first\" START TIME '01:00' EVERY 24 HOURS",
    "ALTER EVENT \"nightly\" ADD SCHEDULE \"second \"\"one\"\"\" BETWEEN '08:00' AND '18:00' EVERY 1 HOURS",
    "COMMENT ON EVENT \"nightly\" IS 'runs at night'",
    "SETUSER \"ann\"",
    "CREATE EVENT \"on connect\" TYPE \"Connect\" WHERE event_condition('Interval') > 5 DISABLE AT REMOTE "
    "HANDLER EXTERNAL 'it''s.so' HANDLER BEGIN MESSAGE 'hi' END",
    "SETUSER",
    "COMMENT TO PRESERVE FORMAT ON EVENT \"on connect\" IS {BEGIN\n  MESSAGE 'hi'\nEND}",
    "CREATE SERVICE \"rows svc\" TYPE 'RAW' AUTHORIZATION OFF SECURE ON URL PATH ELEMENTS USER \"ann\" "
    "USING \"p1\" AS select 1",
    "CREATE SERVICE \"bare\" TYPE 'HTML' URL PATH OFF USER NULL",
    "COMMENT ON SERVICE \"bare\" IS 'nothing'",
};

class CodeRoundTrip : public unload_test::UnloadTest {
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

TEST_F(CodeRoundTrip, ObjectsWithOwnersTextsAndBytesIntoAFreshDatabase) {
    const testing_util::TempDir here;
    const std::string source = fresh_database(server(), here, "code_src");
    run_all(source, kObjects);
    bool java = false;
    if (code_objects_rig::have_javac()) {
        code_objects_rig::Classes classes;
        ASSERT_TRUE(classes.made);
        ASSERT_GT(classes.big().size(), 2000u);
        std::vector<std::string> install = {"create variable @byte_code long binary"};
        for (const std::string& s : code_objects_rig::set_variable("@byte_code", classes.tiny())) install.push_back(s);
        install.push_back("install java from @byte_code");
        for (const std::string& s : code_objects_rig::set_variable("@byte_code", classes.big())) install.push_back(s);
        install.push_back("SETUSER \"ann\"");
        install.push_back("install java update jar 'it''s.jar' component from @byte_code");
        run_all(source, install);
        java = true;
    }

    const std::string script = unload(source, "code_unload");
    const std::string script_file = sandbox_.dir().file("code_reload.sql");
    testing_util::write_file(script_file, code_objects_rig::sections(script, code_objects_rig::reload_titles()));
    const testing_util::TempDir elsewhere;
    const std::string target = fresh_database(server(), elsewhere, "code_dst");
    const scriptrun_rig::RunOutput ran = run_scriptrun(target, script_file, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err << script;

    std::string error;
    const std::vector<std::string> before = db_dump::MoreCodeObjects(source, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::MoreCodeObjects(target, &error), before);
    EXPECT_EQ(error, "");
    // 2 messages, 2 domains, 2 events, 2 schedules, 2 services (and 2 classes).
    EXPECT_EQ(before.size(), java ? 12u : 10u) << ::testing::PrintToString(before);
    EXPECT_EQ(db_dump::Catalogue(target, &error), db_dump::Catalogue(source, &error));
    EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(target)),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace code_roundtrip_test
