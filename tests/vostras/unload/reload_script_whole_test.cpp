// The reload script DBUnload writes by default, run by zrv_scriptrun from
// its first line to its last on a fresh stand-in database: the end-point
// database (tables with keys, checks, an index and a foreign key, users, a
// group and grants, a view, a procedure, a function, a trigger, a domain, a
// message, an event with a schedule and a service) grown with options of
// PUBLIC and of a user, a dbspace, a Java class (when javac is there) and
// replication definitions, unloaded whole on a real fenro9 server with the
// shipped message texts. Every statement of every section runs as written,
// and the new database holds the same definitions and rows.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/vostras/unload/rebuild_rig.h"

namespace reload_script_whole_test {
namespace {

using rebuild_rig::expect_same;
using rebuild_rig::picture;
using rebuild_rig::Picture;
using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;

const std::vector<std::string> kMore = {
    "SET OPTION PUBLIC.Date_order = 'DMY'",
    "SET OPTION \"buyer\".Blocking = 'Off'",
    "CREATE REMOTE TYPE \"FILE\" ADDRESS 'pub''dir'",
    "GRANT PUBLISH TO DBA",
    "GRANT CONNECT TO field_p IDENTIFIED BY 'p1'",
    "GRANT REMOTE TO field_p TYPE \"FILE\" ADDRESS 'p''dir' SEND EVERY '01:30:00'",
    "CREATE PUBLICATION DBA.pub_parts (TABLE DBA.demo_parts)",
    "CREATE SUBSCRIPTION TO DBA.pub_parts FOR field_p",
    "CREATE SYNCHRONIZATION USER \"mob'1\" TYPE 'tcpip' ADDRESS 'host=u1'",
    "CREATE SYNCHRONIZATION SUBSCRIPTION TO DBA.pub_parts FOR \"mob'1\" TYPE 'tcpip'",
};

// The shipped message texts: only they make the script's banner comments.
class ReloadScriptWhole : public rebuild_rig::RebuildTest {
protected:
    void SetUp() override {
        RebuildTest::SetUp();
        VostrasFini(&init_);
        testing_util::write_file(resources_.file(),
                                 testing_util::read_file(std::string(ZRV_LIB_DIR) + "/wexlgen9.res"));
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
    }
};

TEST_F(ReloadScriptWhole, RunsFromItsFirstLineToItsLast) {
    const testing_util::TempDir dir;
    const std::string src = source(dir, "whole_src");
    run_all(src, kMore);
    if (code_objects_rig::have_javac()) {
        code_objects_rig::Classes classes;
        ASSERT_TRUE(classes.made);
        std::vector<std::string> install = {"create variable @byte_code long binary"};
        for (const std::string& s : code_objects_rig::set_variable("@byte_code", classes.tiny())) install.push_back(s);
        install.push_back("install java from @byte_code");
        run_all(src, install);
    }
    const Picture before = picture(src);
    std::string error;
    const std::vector<std::string> replication = db_dump::Replication(src, &error);
    EXPECT_EQ(error, "");

    const std::string script_file = dir.file("whole.sql"), data = dir.file("whole_data");
    UnloadParms block = unload_test::unload_block(src, script_file, data);
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    const std::string script = testing_util::read_file(script_file);
    // The sections' headings and the options' comment blocks stand before
    // statements the server runs, SET TEMPORARY OPTION among them.
    EXPECT_NE(script.find("SET TEMPORARY OPTION"), std::string::npos);

    // As on another machine: the source's dbspace file is not where the
    // script's CREATE DBSPACE makes the new one.
    {
        esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + server().reach() + ";DBN=utility_db");
        ASSERT_EQ(db_stop_database(&utility.ca, (server().reach() + ";DBN=whole_src").c_str()), 1)
            << utility.ca.code;
    }
    ASSERT_EQ(rename(dir.file("whole_src_space.db").c_str(), dir.file("moved_space.db").c_str()), 0);
    const testing_util::TempDir elsewhere;
    const std::string target = fresh_database(server(), elsewhere, "whole_dst");
    const scriptrun_rig::RunOutput ran = run_scriptrun(target, script_file, dir);
    ASSERT_EQ(ran.status, 0) << ran.err;
    expect_same(before, picture(target));
    EXPECT_EQ(db_dump::Replication(target, &error), replication);
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace reload_script_whole_test
