// Views, procedures, functions and triggers as the reload script gets them,
// section by section, from a real fenro9 server's catalogue: a function in
// section 10 and a procedure in 13, views in 11 with their comments,
// sources and grants, triggers in 14 between setuser lines; sources with
// and without a closing brace; the row generator's exclusions (mw_marker
// written all the same), the DBA's JDBC procedures and the built-in
// functions left out; the hook and Java filters, procedures with Java
// parameters (13745), owner switches only where a definition lacks its
// owner, a trigger of a table outside the table list, and an extraction's
// grants and triggers. The catalogue's
// texts are not trusted: a source with a brace and quotes, a name after a
// long leading comment, a 1 MiB definition and NULL definitions. One
// server for the suite; each case its own database.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/table_list_nodes.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_alloc.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_writers.h"

namespace unload_test {
namespace {

class UnloadObjectsSections : public SectionsTest {
protected:
    static void SetUpTestSuite() {
        sandbox_s = new esqltest::Sandbox();
        server_s = sandbox_s->server("obj").release();
    }
    static void TearDownTestSuite() {
        delete server_s;
        delete sandbox_s;
        server_s = nullptr;
        sandbox_s = nullptr;
    }
    void SetUp() override {
        SectionsTest::SetUp();
        ASSERT_TRUE(server_s->started());
        parms_.version = 9022;
    }
    void TearDown() override {
        FreeExclusionLists(&context_);
        ut_free(context_.lastOwner);
        context_.lastOwner = nullptr;
        SectionsTest::TearDown();
    }
    // A fresh database holding the statements, and the unload's context on it.
    void database(const std::string& name, const std::vector<std::string>& statements) {
        db_ = scriptrun_rig::fresh_database(*server_s, dir_, name);
        scriptrun_rig::run_all(db_, statements);
        c_ = UnloadConnection::create(vostras_test::record_text, record_echo, 0, db_.c_str(), 1);
        ASSERT_NE(c_, nullptr);
        context_.source = c_;
        context_.dbaName = dba_;
        context_.rowGeneratorOwner = dbo_;
        ASSERT_EQ(trapped([&] {
                      ReadCatalogFeatures(&context_);
                      ASSERT_EQ(LoadExclusionLists(&context_), TOOL_OK);
                  }),
                  0);
        (void)take(UNLOAD_SECTION_VIEWS);
    }
    std::string value(const std::string& query) {
        esqltest::ConnectedClient c(db_);
        return c.value(query.c_str());
    }
    // The user writer's per-user hooks for one user.
    int objects_of(const char* user) {
        const std::string id = value(std::string("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = '") + user + "'");
        return trapped([&] {
            WriteProcedures(&context_, id.c_str(), user, "DBA", "KWT");
            WriteTriggers(&context_, id.c_str(), user, "DBA", "KWT");
        });
    }

    static esqltest::Sandbox* sandbox_s;
    static esqltest::Server* server_s;
    testing_util::TempDir dir_;
    std::string db_;
    char dba_[4] = "DBA";
    char dbo_[4] = "dbo";
};
esqltest::Sandbox* UnloadObjectsSections::sandbox_s = nullptr;
esqltest::Server* UnloadObjectsSections::server_s = nullptr;

// A leading comment of `n` bytes.
std::string comment_of(size_t n) {
    std::string c = "/*";
    c.append(n - 4, 'x');
    return c + "*/";
}

const std::vector<std::string> kObjects = {
    "GRANT CONNECT TO \"ann\" IDENTIFIED BY 'pw'",
    "GRANT CONNECT TO \"bo\"\"b\"",
    "CREATE TABLE \"DBA\".\"t\" (\"a\" INT PRIMARY KEY, \"b\" VARCHAR(20))",
    "CREATE TABLE \"ann\".\"t2\" (\"a\" INT PRIMARY KEY)",
    "CREATE VIEW \"DBA\".\"v1\" AS SELECT a, b FROM \"DBA\".\"t\"",
    "COMMENT ON VIEW \"DBA\".\"v1\" IS 'the first'",
    "COMMENT TO PRESERVE FORMAT ON VIEW \"DBA\".\"v1\" IS {create view v1 as\n  select a, b from t}",
    "GRANT SELECT ON \"DBA\".\"v1\" TO \"ann\"",
    "CREATE VIEW \"ann\".\"v 2\" AS SELECT a FROM \"DBA\".\"v1\"",
    "CREATE FUNCTION \"ann\".\"f1\"(IN x INT) RETURNS INT BEGIN RETURN x + 1 END",
    "COMMENT ON FUNCTION \"ann\".\"f1\" IS 'adds one'",
    "CREATE PROCEDURE \"DBA\".\"p1\"(IN a INT, OUT b VARCHAR(10)) BEGIN SELECT 1 END",
    "COMMENT TO PRESERVE FORMAT ON PROCEDURE \"DBA\".\"p1\" IS 'create procedure p1(in a int) begin /* } */ "
    "select ''it''''s'' end'",
    "GRANT EXECUTE ON \"DBA\".\"p1\" TO \"ann\", \"bo\"\"b\"",
    "ALTER PROCEDURE \"DBA\".\"p1\" REPLICATE ON",
    // A procedure the catalogue lists without a definition: nothing of it
    // can be made again, its grant neither.
    "GRANT EXECUTE ON \"dbo\".\"qv_conn_info\" TO \"bo\"\"b\"",
    "CREATE PROCEDURE \"DBA\".\"sp_jdbc_tables\"() BEGIN SELECT 1 END",
    "CREATE TRIGGER \"tr1\" AFTER INSERT ON \"DBA\".\"t\" FOR EACH ROW BEGIN SELECT 1; END",
    "COMMENT ON TRIGGER \"DBA\".\"t\".\"tr1\" IS 'fires'",
    "CREATE TRIGGER \"tr2\" BEFORE DELETE ON \"ann\".\"t2\" FOR EACH ROW BEGIN SELECT 2; END",
    "COMMENT TO PRESERVE FORMAT ON TRIGGER \"ann\".\"t2\".\"tr2\" IS {before delete}",
    // The row generator's objects: mw_marker is written though listed.
    "CREATE TABLE dbo.EXCLUDEOBJECT (name VARCHAR(128), type CHAR(1))",
    "INSERT INTO dbo.EXCLUDEOBJECT VALUES ('mw_marker', 'P'), ('mw_gone', 'P'), ('mw_v', 'V'), ('mw_trig', 'T')",
    "CREATE TABLE dbo.mwt (a INT PRIMARY KEY)",
    "CREATE TRIGGER mw_trig AFTER INSERT ON dbo.mwt FOR EACH ROW BEGIN SELECT 3; END",
    "CREATE TRIGGER kept_trig AFTER INSERT ON dbo.mwt FOR EACH ROW BEGIN SELECT 4; END",
    "CREATE PROCEDURE dbo.mw_marker() BEGIN SELECT 1 END",
    "CREATE PROCEDURE dbo.mw_gone() BEGIN SELECT 1 END",
    "CREATE FUNCTION dbo.user_name() RETURNS INT BEGIN RETURN 1 END",
    "CREATE VIEW dbo.mw_v AS SELECT 1 AS one",
    "CREATE VIEW dbo.kept_v AS SELECT 2 AS two",
    // Texts without their owner: it goes into the whole text.
    "SETUSER \"ann\"",
    "create view \"v 3\" as select 3 as three",
    comment_of(600) + "\ncreate procedure p600() begin select 1 end",
    comment_of(1 << 20) + "\ncreate procedure big() begin select 1 end",
};

TEST_F(UnloadObjectsSections, ViewsProceduresFunctionsAndTriggers) {
    database("main", kObjects);
    ASSERT_EQ(trapped([&] { WriteViews(&context_, "DBA", "KWT"); }), 0);
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(objects_of("dbo"), 0);
    EXPECT_EQ(objects_of("ann"), 0);
    // Views in creation order; a source without a brace between braces; the
    // row generator's listed view left out; an owner put into a quoted name.
    EXPECT_EQ(take(UNLOAD_SECTION_VIEWS),
              "SET TEMPORARY OPTION Force_view_creation='ON'\ngo\n\n"
              "setuser \"DBA\" \ngo\n"
              "\nCreate View \"DBA\".\"v1\" AS SELECT a, b FROM \"DBA\".\"t\"\ngo\n"
              "COMMENT ON VIEW \"DBA\".\"v1\" IS \n\t'the first'\ngo\n"
              "COMMENT TO PRESERVE FORMAT ON VIEW \"DBA\".\"v1\" IS \n{create view v1 as\n  select a, b from t\n}\ngo\n"
              "GRANT SELECT ON \"DBA\".\"v1\" TO \"ann\"  FROM \"DBA\"\ngo\n"
              "\nCreate View \"ann\".\"v 2\" AS SELECT a FROM \"DBA\".\"v1\"\ngo\n"
              "\nCreate View dbo.kept_v AS SELECT 2 AS two\ngo\n"
              "\ncreate view \"ann\".\"v 3\" as select 3 as three\ngo\n"
              "SET TEMPORARY OPTION Force_view_creation='OFF'\ngo\n\n"
              "call dbo.qv_recompile_views(1)\ngo\n\n");
    // The function alone in section 10, its comment as a procedure's.
    EXPECT_EQ(take(UNLOAD_SECTION_FUNCTIONS),
              "\nCreate Function \"ann\".\"f1\"(IN x INT) RETURNS INT BEGIN RETURN x + 1 END\ngo\n"
              "COMMENT ON PROCEDURE \"ann\".\"f1\" IS \n\t'adds one'\ngo\n");
    // A source with a brace as a literal, REPLICATE ON, the grants; the
    // DBA's JDBC procedure, the built-in function and the listed dbo
    // procedure left out but mw_marker; the owner put in after a leading
    // comment of 600 bytes and one of 1 MiB.
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES),
              "\nCreate Procedure \"DBA\".\"p1\"(IN a INT, OUT b VARCHAR(10)) BEGIN SELECT 1 END\ngo\n"
              "COMMENT TO PRESERVE FORMAT ON PROCEDURE \"DBA\".\"p1\" IS \n"
              "'create procedure p1(in a int) begin /* } */ select ''it''''s'' end'\ngo\n"
              "ALTER PROCEDURE \"DBA\".\"p1\" REPLICATE ON\ngo\n"
              "GRANT EXECUTE ON \"DBA\".\"p1\" TO \"ann\"\ngo\n"
              "GRANT EXECUTE ON \"DBA\".\"p1\" TO \"bo\"\"b\"\ngo\n"
              "\nCreate Procedure dbo.mw_marker() BEGIN SELECT 1 END\ngo\n"
              "\n" + comment_of(600) + "\ncreate procedure \"ann\".p600() begin select 1 end\ngo\n"
              "\n" + comment_of(1 << 20) + "\ncreate procedure \"ann\".big() begin select 1 end\ngo\n");
    // Each owner's triggers between setuser lines, the table's owner named;
    // the row generator's listed trigger left out.
    EXPECT_EQ(take(UNLOAD_SECTION_TRIGGERS),
              "setuser \"DBA\" \ngo\n"
              "\nCREATE TRIGGER \"tr1\" AFTER INSERT ON \"DBA\".\"t\" FOR EACH ROW BEGIN SELECT 1; END\ngo\n"
              "COMMENT ON TRIGGER \"DBA\".\"t\".\"tr1\" IS \n\t'fires'\ngo\n"
              "setuser \"DBA\" \ngo\n"
              "setuser \"DBA\" \ngo\n"
              "\nCREATE TRIGGER kept_trig AFTER INSERT ON dbo.mwt FOR EACH ROW BEGIN SELECT 4; END\ngo\n"
              "setuser \"DBA\" \ngo\n"
              "setuser \"DBA\" \ngo\n"
              "\nCREATE TRIGGER \"tr2\" BEFORE DELETE ON \"ann\".\"t2\" FOR EACH ROW BEGIN SELECT 2; END\ngo\n"
              "COMMENT TO PRESERVE FORMAT ON TRIGGER \"ann\".\"t2\".\"tr2\" IS \n{before delete\n}\ngo\n"
              "setuser \"DBA\" \ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_FALSE(c_->isOpen(UNLOAD_CURSOR_LONGDEFN));
    EXPECT_FALSE(c_->isOpen(UNLOAD_CURSOR_PROCEDURES));
    EXPECT_EQ(value("SELECT count(*) FROM SYS.SYSPROCEDURE p, SYS.SYSPROCPERM g WHERE proc_name = 'qv_conn_info' "
                    "AND proc_defn IS NULL AND g.proc_id = p.proc_id"),
              "1");

    // With owner switches the test for a missing owner reads the whole
    // definition too: the 1 MiB one gets its pair.
    context_.switchOwners = 1;
    EXPECT_EQ(objects_of("ann"), 0);
    const std::string switched = take(UNLOAD_SECTION_PROCEDURES);
    EXPECT_NE(switched.find("setuser \"ann\" \ngo\n\n" + comment_of(1 << 20) +
                            "\ncreate procedure \"ann\".big() begin select 1 end\ngo\nsetuser \"DBA\" \ngo\n"),
              std::string::npos);
    EXPECT_NE(switched.find("setuser \"ann\" \ngo\n\n" + comment_of(600)), std::string::npos);
    (void)take(UNLOAD_SECTION_FUNCTIONS);
    (void)take(UNLOAD_SECTION_TRIGGERS);
    context_.switchOwners = 0;

    // An older catalogue: no comments, sources or replication to select.
    context_.hasGroups = 0;
    context_.hasSourceColumn = 0;
    context_.hasRemoteTypes = 0;
    ASSERT_EQ(trapped([&] { WriteViews(&context_, "DBA", "KWT"); }), 0);
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(objects_of("ann"), 0);
    for (int section : {UNLOAD_SECTION_VIEWS, UNLOAD_SECTION_FUNCTIONS, UNLOAD_SECTION_PROCEDURES,
                        UNLOAD_SECTION_TRIGGERS}) {
        const std::string text = take(section);
        EXPECT_NE(text.find("\ngo\n"), std::string::npos) << section;
        for (const char* absent : {"COMMENT", "REPLICATE"}) EXPECT_EQ(text.find(absent), std::string::npos) << text;
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

const std::vector<std::string> kFiltered = {
    "GRANT CONNECT TO \"ann\" IDENTIFIED BY 'pw'",
    "CREATE TABLE \"DBA\".\"t\" (\"a\" INT PRIMARY KEY)",
    "CREATE TABLE \"ann\".\"t2\" (\"a\" INT PRIMARY KEY)",
    "CREATE PROCEDURE \"DBA\".\"sp_hook_x\"() BEGIN SELECT 1 END",
    "CREATE PROCEDURE \"DBA\".\"jp\"(IN a INT) EXTERNAL NAME 'C.m(I)V' LANGUAGE JAVA",
    "CREATE PROCEDURE \"DBA\".\"jo\"(IN o java.lang.Object) BEGIN SELECT 1 END",
    "CREATE PROCEDURE \"DBA\".\"plain\"() BEGIN SELECT 1 END",
    "CREATE PROCEDURE \"ann\".\"pq\"() BEGIN SELECT 1 END",
    "GRANT EXECUTE ON \"DBA\".\"plain\" TO \"ann\", \"dbo\"",
    "CREATE TRIGGER \"tr1\" AFTER INSERT ON \"DBA\".\"t\" FOR EACH ROW BEGIN SELECT 1; END",
    "CREATE TRIGGER \"tr2\" AFTER INSERT ON \"ann\".\"t2\" FOR EACH ROW BEGIN SELECT 2; END",
    "SETUSER \"ann\"",
    "create procedure pu() begin select 1 end",
    "create view vu as select 1 as one",
};

// The hook and Java filters, procedures with Java parameters, owner
// switches and the table list, each on and off over the same catalogue.
TEST_F(UnloadObjectsSections, FiltersSwitchesAndTheTableList) {
    database("filters", kFiltered);
    const std::string hook = "\nCreate Procedure \"DBA\".\"sp_hook_x\"() BEGIN SELECT 1 END\ngo\n";
    const std::string java = "\nCreate Procedure \"DBA\".\"jp\"(IN a INT) EXTERNAL NAME 'C.m(I)V' LANGUAGE JAVA\ngo\n";
    const std::string object = "\nCreate Procedure \"DBA\".\"jo\"(IN o java.lang.Object) BEGIN SELECT 1 END\ngo\n";
    const std::string plain_alone = "\nCreate Procedure \"DBA\".\"plain\"() BEGIN SELECT 1 END\ngo\n";
    const std::string grants = "GRANT EXECUTE ON \"DBA\".\"plain\" TO \"ann\"\ngo\n";
    const std::string plain = plain_alone + grants + "GRANT EXECUTE ON \"DBA\".\"plain\" TO \"dbo\"\ngo\n";
    const std::string tr1 = "\nCREATE TRIGGER \"tr1\" AFTER INSERT ON \"DBA\".\"t\" FOR EACH ROW BEGIN SELECT 1; END\ngo\n";
    const std::string tr2 = "\nCREATE TRIGGER \"tr2\" AFTER INSERT ON \"ann\".\"t2\" FOR EACH ROW BEGIN SELECT 2; END\ngo\n";
    const std::string setuser_dba = "setuser \"DBA\" \ngo\n";
    const std::string setuser_ann = "setuser \"ann\" \ngo\n";

    // Everything, no switches.
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(objects_of("ann"), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES),
              hook + java + object + plain + "\nCreate Procedure \"ann\".\"pq\"() BEGIN SELECT 1 END\ngo\n" +
                  "\ncreate procedure \"ann\".pu() begin select 1 end\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_TRIGGERS), setuser_dba + tr1 + setuser_dba + setuser_dba + tr2 + setuser_dba);
    EXPECT_EQ(reports(), std::vector<std::string>{});

    // No hooks, no Java (by the block), Java classes present: the Java
    // parameter's procedure is reported and left out.
    context_.noHookProcedures = 1;
    parms_.more_options = DB_UNLOAD_NO_JAVA;
    context_.hasJavaClasses = 1;
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), plain);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(13745, {"DBA", "jo"})});
    // A block older than the Java option ignores its bit.
    parms_.version = 7010;
    context_.hasJavaClasses = 0;
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), java + object + plain);
    parms_.version = 9022;
    context_.noHookProcedures = 0;
    parms_.more_options = 0;
    (void)take(UNLOAD_SECTION_TRIGGERS);

    // Owner switches: a pair only around the definition that lacks its
    // owner; around every view.
    context_.switchOwners = 1;
    EXPECT_EQ(objects_of("ann"), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), "\nCreate Procedure \"ann\".\"pq\"() BEGIN SELECT 1 END\ngo\n" +
                                                   setuser_ann +
                                                   "\ncreate procedure \"ann\".pu() begin select 1 end\ngo\n" +
                                                   setuser_dba);
    ASSERT_EQ(trapped([&] { WriteViews(&context_, "DBA", "KWT"); }), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_VIEWS), "SET TEMPORARY OPTION Force_view_creation='ON'\ngo\n\n" + setuser_dba +
                                              setuser_ann + "\ncreate view \"ann\".vu as select 1 as one\ngo\n" +
                                              setuser_dba +
                                              "SET TEMPORARY OPTION Force_view_creation='OFF'\ngo\n\n"
                                              "call dbo.qv_recompile_views(1)\ngo\n\n");
    context_.switchOwners = 0;
    (void)take(UNLOAD_SECTION_TRIGGERS);

    // A table list naming DBA's table alone: ann's trigger stays out, and
    // so do its setuser lines.
    unload_test::TableList only{"DBA.t"};
    parms_.table_list = only.head();
    parms_.options = DB_UNLOAD_TABLES_INCLUDE;
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(objects_of("ann"), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_TRIGGERS), setuser_dba + tr1 + setuser_dba);
    parms_.options = DB_UNLOAD_TABLES_EXCLUDE;
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(objects_of("ann"), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_TRIGGERS), setuser_dba + tr2 + setuser_dba);
    parms_.table_list = nullptr;
    parms_.options = 0;
    (void)take(UNLOAD_SECTION_PROCEDURES);

    // An extraction: the grants of its users alone, the triggers of its
    // tables alone.
    ASSERT_EQ(trapped([&] {
                  c_->execute("CREATE TABLE #extract_users (user_id INT)");
                  c_->execute(("INSERT INTO #extract_users VALUES (" +
                               value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'ann'") + ")")
                                  .c_str());
                  c_->execute("CREATE TABLE #extract_tables (table_id INT)");
                  c_->execute(("INSERT INTO #extract_tables VALUES (" +
                               value("SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 't'") + ")")
                                  .c_str());
              }),
              0);
    parms_.options = DB_UNLOAD_EXTRACT;
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(objects_of("ann"), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), hook + java + object + plain_alone + grants +
                                                   "\nCreate Procedure \"ann\".\"pq\"() BEGIN SELECT 1 END\ngo\n" +
                                                   "\ncreate procedure \"ann\".pu() begin select 1 end\ngo\n");
    EXPECT_EQ(take(UNLOAD_SECTION_TRIGGERS), setuser_dba + tr1 + setuser_dba);
    parms_.options = 0;
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// The preserved-format statement from texts the catalogue hands over: the
// braces only when the source truly holds no closing brace (a position of
// 0 beside a brace is not believed), quotes, backslashes and control bytes
// escaped in the literal, names shifted up past a missing first one,
// nothing for a NULL source or a catalogue without sources.
TEST_F(UnloadObjectsSections, PreservedFormatFromUntrustedTexts) {
    std::string big(1 << 20, 'y');
    big.back() = '}';
    database("preserve", {"CREATE TABLE src (k INT PRIMARY KEY, s LONG VARCHAR)", "INSERT INTO src VALUES (1, '" + big + "')"});
    struct Case {
        const char* query;
        const char* names[3];
        const char* expected;
    };
    const Case cases[] = {
        {"SELECT 'select 1', 0", {"o", "v", nullptr},
         "COMMENT TO PRESERVE FORMAT ON VIEW \"o\".\"v\" IS \n{select 1\n}\ngo\n"},
        // A brace the position does not own up to.
        {"SELECT 'a } b', 0", {"o", "v", nullptr}, "COMMENT TO PRESERVE FORMAT ON VIEW \"o\".\"v\" IS \n'a } b'\ngo\n"},
        {"SELECT 'it''s \\\\ {x}' || char(10) || 'next' || char(9), 12", {"o\"q", "t", "tr"},
         "COMMENT TO PRESERVE FORMAT ON VIEW \"o\"\"q\".\"t\".\"tr\" IS \n'it''s \\\\ {x}\\x0Anext\\x09'\ngo\n"},
        {"SELECT '', 0", {nullptr, "n2", "n3"}, "COMMENT TO PRESERVE FORMAT ON VIEW \"n2\".\"n3\" IS \n{\n}\ngo\n"},
        {"SELECT 'x', 0", {nullptr, nullptr, "n3"}, "COMMENT TO PRESERVE FORMAT ON VIEW \"n3\" IS \n{x\n}\ngo\n"},
        {"SELECT NULL, NULL", {"o", "v", nullptr}, ""},
        {"SELECT 'x', 0 FROM dummy WHERE 1 = 0", {"o", "v", nullptr}, ""},
    };
    context_.hasSourceColumn = 1;
    for (const Case& c : cases) {
        ASSERT_EQ(trapped([&] {
                      WritePreservedFormat(&context_, UNLOAD_SECTION_VIEWS, c.query, "VIEW", c.names[0], c.names[1],
                                           c.names[2]);
                  }),
                  0);
        EXPECT_EQ(take(UNLOAD_SECTION_VIEWS), c.expected) << c.query;
    }
    // A source of 1 MiB with a brace at its end goes out whole, escaped.
    ASSERT_EQ(trapped([&] {
                  WritePreservedFormat(&context_, UNLOAD_SECTION_VIEWS, "SELECT s, locate(s, '}') FROM src WHERE k = 1",
                                       "PROCEDURE", "o", "p", nullptr);
              }),
              0);
    EXPECT_EQ(take(UNLOAD_SECTION_VIEWS), "COMMENT TO PRESERVE FORMAT ON PROCEDURE \"o\".\"p\" IS \n'" + big + "'\ngo\n");
    context_.hasSourceColumn = 0;
    ASSERT_EQ(trapped([&] {
                  WritePreservedFormat(&context_, UNLOAD_SECTION_VIEWS, "SELECT 'x', 0", "VIEW", "o", "v", nullptr);
              }),
              0);
    EXPECT_EQ(take(UNLOAD_SECTION_VIEWS), "");
    EXPECT_FALSE(c_->isOpen(UNLOAD_CURSOR_LONGDEFN));
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// A stop request ends the walks after the current object; at the highest
// verbosity each view is announced.
TEST_F(UnloadObjectsSections, StopRequestAndProgress) {
    database("stop", {"CREATE VIEW \"DBA\".\"a\" AS SELECT 1 AS one", "CREATE VIEW \"DBA\".\"b q\" AS SELECT 2 AS two",
                      "CREATE PROCEDURE \"DBA\".\"p\"() BEGIN SELECT 1 END"});
    parms_.verbosity = 2;
    ASSERT_EQ(trapped([&] { WriteViews(&context_, "DBA", "KWT"); }), 0);
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(5593, {"DBA", "a"}), id_text(5593, {"DBA", "b q"})}));
    (void)take(UNLOAD_SECTION_VIEWS);
    volatile uint8_t stop = 1;
    context_.stopRequest = &stop;
    ASSERT_EQ(trapped([&] { WriteViews(&context_, "DBA", "KWT"); }), 0);
    EXPECT_EQ(objects_of("DBA"), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_VIEWS), "SET TEMPORARY OPTION Force_view_creation='ON'\ngo\n\n"
                                          "SET TEMPORARY OPTION Force_view_creation='OFF'\ngo\n\n"
                                          "call dbo.qv_recompile_views(1)\ngo\n\n");
    EXPECT_EQ(take(UNLOAD_SECTION_PROCEDURES), "");
    EXPECT_EQ(take(UNLOAD_SECTION_TRIGGERS), "");
    context_.stopRequest = nullptr;
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace unload_test
