// Catalogue texts made under either backslash rule (Escape_character On or
// Off where they were created), there and back on real fenro9 processes:
// a user with RESOURCE only makes, under Off, a view that reads as three
// statements under On (one makes a table of the DBA's), a view with a
// Windows path, a table whose default, check and computed column end a
// literal at a backslash, a domain, procedure, function and trigger alike,
// and under On a view that reads under On only; the DBA makes a
// publication whose article condition reads under Off as one condition and
// under On as a "go" line and a statement. The database is unloaded
// through the real libvostra9.so (vostras_unload_probe), the script run by
// zrv_scriptrun into a fresh database and the database rebuilt into
// another: both hold exactly what the source holds and no table the texts
// hid. Texts that read as one statement under both rules with different
// meanings cannot be told: one run names every one of them in a warning
// and leaves each out (a check out of its column), and the rest of the
// database unloads and rebuilds.
#include <string>
#include <vector>

#include "tests/vostras/unload/rebuild_rig.h"

namespace backslash_rule_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_scriptrun;

const std::vector<std::string> kByDba = {
    "CREATE TABLE DBA.orders (id INTEGER PRIMARY KEY, region VARCHAR(40), amount INTEGER)",
    "INSERT INTO DBA.orders VALUES (1, 'a\\\\', 10), (2, 'west', 0)",
    "GRANT CONNECT TO mallory IDENTIFIED BY 'pw'",
    "GRANT RESOURCE TO mallory",
    "GRANT PUBLISH TO DBA",
};

// Made by mallory (RESOURCE only) under Off: each reads back under Off only.
// The texts as the script writes them back (the first words capitalised),
// so they compare as text.
const std::vector<std::string> kUnderOff = {
    "SET TEMPORARY OPTION Escape_character = 'Off'",
    "Create View mallory.v AS SELECT 'a\\' AS x, '; CREATE TABLE DBA.owned_by_dba (a INT); SELECT 1 --' AS y",
    "Create View mallory.paths AS SELECT 'C:\\' AS p, 'x' AS q",
    "CREATE DOMAIN mallory.folder VARCHAR(20) DEFAULT 'D:\\'",
    "CREATE TABLE mallory.t (k INT PRIMARY KEY, p VARCHAR(20) DEFAULT 'C:\\' CHECK (p <> 'x\\' OR p IS NULL), "
    "c VARCHAR(40) COMPUTE ('E:\\' || p))",
    "INSERT INTO mallory.t (k) VALUES (1)",
    "Create Procedure mallory.p() BEGIN SELECT 'C:\\' AS p, 'x' AS q; END",
    "Create Function mallory.f(IN a INT) RETURNS VARCHAR(10) BEGIN RETURN 'F:\\'; END",
    "CREATE TRIGGER tr AFTER INSERT ON mallory.t FOR EACH ROW BEGIN SELECT 'G:\\' AS g; END",
    "SET TEMPORARY OPTION Escape_character = 'On'",
    // And under On, one that reads under On only.
    "Create View mallory.quote AS SELECT 'it\\'s' AS s, '\\\\' AS b",
};

// The publication, made by the DBA under Off.
const std::vector<std::string> kPublicationUnderOff = {
    "SET TEMPORARY OPTION Escape_character = 'Off'",
    "CREATE PUBLICATION DBA.p (TABLE DBA.orders WHERE region = 'a\\' OR region = ')\ngo\nCREATE TABLE pwned (a "
    "INT)\ngo\nSELECT (1 --')",
    "SET TEMPORARY OPTION Escape_character = 'On'",
};

// Made under Off, each reads as one statement under On too, differently:
// left out, every one named in the same run.
struct Refused {
    std::string kind, names;  // as the refusal names them
    std::string make;
};
const std::vector<Refused> kAmbiguous = {
    {"VIEW", "\"mallory\".\"amb\"", "Create View mallory.amb AS SELECT 'a\\' AS x, ' -- ' AS y"},
    {"PROCEDURE", "\"mallory\".\"pamb\"", "Create Procedure mallory.pamb() BEGIN SELECT 'a\\' AS x, ' -- ' AS y; END"},
    {"CHECK OF COLUMN", "\"mallory\".\"tamb\".\"p\"",
     "CREATE TABLE mallory.tamb (k INT PRIMARY KEY, p VARCHAR(20) CHECK (p <> 'x\\' OR p = ' -- '\n OR p = 'y'))"},
    {"PUBLICATION", "\"DBA\".\"pamb\"",
     "CREATE PUBLICATION DBA.pamb (TABLE DBA.orders WHERE region = 'x\\' OR region = ' -- '\n OR region = 'y')"},
};

class BackslashRule : public rebuild_rig::RebuildTest {
protected:
    std::string source(const std::string& name, const std::vector<std::string>& by_mallory,
                       const std::vector<std::string>& by_dba) {
        const std::string db = fresh_database(server(), sandbox_.dir(), name);
        scriptrun_rig::run_all(db, kByDba);
        std::string as_mallory = db;
        as_mallory.replace(as_mallory.find("UID=DBA;PWD=sql"), 15, "UID=mallory;PWD=pw");
        scriptrun_rig::run_all(as_mallory, by_mallory);
        scriptrun_rig::run_all(db, by_dba);
        return db;
    }

    // The target holds the source's definitions, rows and publications,
    // and none of the tables the texts hid.
    static void expect_same(const std::string& source, const std::string& target) {
        std::string error;
        for (auto dump : {db_dump::CodeObjects, db_dump::MoreCodeObjects, db_dump::Catalogue, db_dump::Replication}) {
            const std::vector<std::string> before = dump(source, &error);
            EXPECT_EQ(error, "");
            EXPECT_EQ(dump(target, &error), before);
            EXPECT_EQ(error, "");
        }
        expect_nothing_hidden(target);
        EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(target)),
                  std::vector<std::string>{});
    }
    static void expect_nothing_hidden(const std::string& database) {
        std::string error;
        EXPECT_EQ(db_dump::QueryLines(database,
                                      "SELECT table_name FROM SYS.SYSTABLE WHERE table_name LIKE '%pwned%' OR "
                                      "table_name LIKE '%owned_by_dba%'",
                                      &error),
                  std::vector<std::string>{});
        EXPECT_EQ(error, "");
    }
    static std::vector<int> titles() {
        std::vector<int> t = code_objects_rig::reload_titles();
        // The publications' section, after the triggers'.
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == 9302) t.insert(t.begin() + static_cast<long>(i) + 1, 9303);
        return t;
    }
};

TEST_F(BackslashRule, TextsMadeUnderEitherRuleComeBackExactly) {
    const std::string db = source("rule_src", kUnderOff, kPublicationUnderOff);
    // The source holds what the texts say, and nothing they hide.
    std::string error;
    EXPECT_EQ(db_dump::QueryLines(db, "SELECT * FROM mallory.v", &error),
              std::vector<std::string>{"[a\\] [; CREATE TABLE DBA.owned_by_dba (a INT); SELECT 1 --] "});
    EXPECT_EQ(error, "");
    expect_nothing_hidden(db);

    const std::string script = sandbox_.dir().file("reload.sql");
    ASSERT_EQ(probe(db, "", "data_directory=" + sandbox_.dir().file("data")), ok());
    const std::string text = testing_util::read_file(script);
    // Each text whole under Off only goes between settings of the rule.
    EXPECT_NE(text.find("SET TEMPORARY OPTION Escape_character = 'Off'\ngo\n"), std::string::npos);
    const std::string reload = sandbox_.dir().file("rule_reload.sql");
    testing_util::write_file(reload, code_objects_rig::sections(text, titles()));
    const testing_util::TempDir elsewhere;
    const std::string reloaded = fresh_database(server(), elsewhere, "rule_reloaded");
    const scriptrun_rig::RunOutput ran = run_scriptrun(reloaded, reload, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
    expect_same(db, reloaded);
    EXPECT_EQ(db_dump::QueryLines(reloaded, "SELECT * FROM mallory.v", &error),
              std::vector<std::string>{"[a\\] [; CREATE TABLE DBA.owned_by_dba (a INT); SELECT 1 --] "});

    // The tools' own reading of the script: the rebuild runs every section.
    const std::string rebuilt = fresh_database(server(), elsewhere, "rule_rebuilt");
    ASSERT_EQ(probe(db, "t", "", rebuilt), ok());
    expect_same(db, rebuilt);
}

TEST_F(BackslashRule, EveryAmbiguousTextIsNamedAndLeftOutTheRestReloads) {
    std::vector<std::string> by_mallory = {"SET TEMPORARY OPTION Escape_character = 'Off'"};
    std::vector<std::string> by_dba = by_mallory;
    for (const Refused& r : kAmbiguous) (r.names.rfind("\"DBA\"", 0) == 0 ? by_dba : by_mallory).push_back(r.make);
    // Texts that come back stay beside them.
    by_mallory.insert(by_mallory.end(), kUnderOff.begin() + 1, kUnderOff.end());
    const std::string db = source("rule_refused", by_mallory, by_dba);

    const std::string script = sandbox_.dir().file("reload.sql");
    const std::string out = probe(db, "", "data_directory=" + sandbox_.dir().file("data"));
    EXPECT_NE(out.find("result 0\n"), std::string::npos) << out;
    for (const Refused& r : kAmbiguous) {
        const std::string warning = "error: " + unload_test::id_text(10921, {r.kind, r.names});
        const size_t at = out.find(warning);
        EXPECT_NE(at, std::string::npos) << r.names << "\n" << out;
        if (at != std::string::npos) {
            EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << warning;
        }
    }
    EXPECT_TRUE(rebuild_rig::exists(script));

    // The rebuild holds the rest, and nothing of what was left out.
    const testing_util::TempDir elsewhere;
    const std::string target = fresh_database(server(), elsewhere, "rule_refused_target");
    const std::string rebuilt = probe(db, "t", "", target);
    EXPECT_NE(rebuilt.find("result 0\n"), std::string::npos) << rebuilt;
    std::string error;
    const std::vector<std::string> code = db_dump::CodeObjects(target, &error);
    for (const std::string& line : code) {
        EXPECT_EQ(line.find("\"amb\""), std::string::npos) << line;
        EXPECT_EQ(line.find("\"pamb\""), std::string::npos) << line;
    }
    EXPECT_EQ(db_dump::QueryLines(target, "SELECT * FROM mallory.v", &error),
              std::vector<std::string>{"[a\\] [; CREATE TABLE DBA.owned_by_dba (a INT); SELECT 1 --] "});
    EXPECT_EQ(db_dump::QueryLines(target, "SELECT count(*) FROM SYS.SYSPUBLICATION WHERE publication_name = 'pamb'",
                                  &error),
              std::vector<std::string>{"[0] "});
    EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(db), db_dump::ThroughServer(target)), std::vector<std::string>{});
    EXPECT_EQ(error, "");
    expect_nothing_hidden(target);
}

// A database whose PUBLIC rule is Off: the reload sets it among the
// options, and the option values after it, written for the rule On, come
// back as they were; a view whose text both rules read alike is made under
// the source's rule, so its value is the source's.
TEST_F(BackslashRule, ARuleOfPublicOffLeavesTheScriptsOwnLiteralsAlone) {
    const std::string db = fresh_database(server(), sandbox_.dir(), "rule_public");
    scriptrun_rig::run_all(db, {"SET OPTION PUBLIC.Escape_character = 'Off'",
                                "SET OPTION PUBLIC.Temp_space_path = 'C:\\\\tmp\\\\x''y'",
                                "Create View DBA.paths AS SELECT 'C:\\\\' AS p"});
    std::string error;
    EXPECT_EQ(db_dump::QueryLines(db, "SELECT \"setting\" FROM SYS.SYSOPTION WHERE \"option\" = 'Temp_space_path'",
                                  &error),
              std::vector<std::string>{"[C:\\\\tmp\\\\x'y] "});
    const testing_util::TempDir elsewhere;
    const std::string rebuilt = fresh_database(server(), elsewhere, "rule_public_rebuilt");
    // The view's text reads alike under both rules: written under the
    // source's rule, Off, and named.
    EXPECT_EQ(probe(db, "t", "", rebuilt),
              "block 9022\nerror: " + unload_test::id_text(10922, {"VIEW", "\"DBA\".\"paths\"", "Off"}) + "\nresult 0\n");
    EXPECT_EQ(db_dump::Rights(rebuilt, rebuild_rig::option_defaults(), &error),
              db_dump::Rights(db, rebuild_rig::option_defaults(), &error));
    EXPECT_EQ(db_dump::CodeObjects(rebuilt, &error), db_dump::CodeObjects(db, &error));
    // The view's text reads alike under both rules; its value is the one
    // the source's rule gives.
    EXPECT_EQ(db_dump::QueryLines(rebuilt, "SELECT * FROM DBA.paths", &error),
              std::vector<std::string>{"[C:\\\\] "});
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace backslash_rule_test
