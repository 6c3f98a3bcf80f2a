// A cp932 database whose texts hold a character with the later byte 0x5C
// (the text 0x88EA 0x9797 0x955C), there and back on real fenro9
// processes: in a table's comment, a check, a view, a procedure and the
// table's rows, sent by a cp932 connection as raw bytes (the server reads
// its literals by character). The database is unloaded through the real
// libvostra9.so (vostras_unload_probe), the script run by zrv_scriptrun
// into a fresh cp932 database, and the database rebuilt into another; both
// hold exactly what the source holds, and the bytes are those sent.
#include <string>
#include <vector>

#include "tests/support/script_forms.h"
#include "tests/vostras/unload/rebuild_rig.h"

namespace double_byte_test {
namespace {

using scriptrun_rig::run_scriptrun;

const std::string kText = script_forms::cp932_text();
// A character whose later byte is a backslash, right before a closing
// apostrophe.
const std::string kLast = "\x95\x5C";

class DoubleByte : public rebuild_rig::RebuildTest {
protected:
    // A new cp932 database on the server; the DBA string of a cp932
    // connection to it.
    std::string cp932_database(const testing_util::TempDir& dir, const std::string& name) {
        const std::string path = dir.file(name + ".db");
        esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + server().reach() + ";DBN=utility_db");
        utility.run("CREATE DATABASE '" + path + "' COLLATION '932JPN'");
        const std::string start = server().reach() + ";DBN=" + name + ";DBF=" + path + ";AutoStop=NO";
        EXPECT_EQ(db_start_database(&utility.ca, start.c_str()), 1) << utility.ca.code;
        return "UID=DBA;PWD=sql;" + server().reach() + ";DBN=" + name + ";CS=cp932";
    }

    std::vector<std::string> query(const std::string& db, const std::string& sql) {
        std::string error;
        std::vector<std::string> out = db_dump::QueryLines(db, sql, &error);
        EXPECT_EQ(error, "");
        return out;
    }

    // The bytes as they were sent, read back from the database.
    void expect_texts(const std::string& db) {
        EXPECT_EQ(query(db, "SELECT k, s FROM \"DBA\".\"t\" ORDER BY k"),
                  (std::vector<std::string>{"[1] [" + kText + "] ", "[2] [" + kLast + "] "}));
        EXPECT_EQ(query(db, "SELECT x FROM \"DBA\".\"v\" ORDER BY k"),
                  (std::vector<std::string>{"[" + kText + "] ", "[" + kText + "] "}));
        EXPECT_EQ(query(db, "SELECT remarks FROM SYS.SYSTABLE WHERE table_name = 't'"),
                  std::vector<std::string>{"[" + kText + "] "});
    }

    void expect_same(const std::string& source, const std::string& target) {
        expect_texts(target);
        rebuild_rig::expect_same_definitions_and_rows(source, target);
    }
};

// Before the readers stepped by character the guard refused the view and
// the check (10921), and the rebuild's reader took the comment's literal
// on past its "go" line into the CREATE TABLE after it.
TEST_F(DoubleByte, TextsWithABackslashAsALaterByteComeBackExactly) {
    const std::string db = cp932_database(sandbox_.dir(), "dbcs_source");
    scriptrun_rig::run_all(db, {
        "CREATE TABLE \"DBA\".\"t\" (\"k\" INT PRIMARY KEY, \"s\" VARCHAR(40) CHECK (\"k\" > 0 OR \"s\" = '" + kText + "'))",
        "COMMENT ON TABLE \"DBA\".\"t\" IS '" + kText + "'",
        "CREATE TABLE \"DBA\".\"after\" (\"a\" INT)",
        "Create View \"DBA\".\"v\" AS SELECT \"k\", '" + kText + "' AS \"x\" FROM \"DBA\".\"t\"",
        "Create Procedure \"DBA\".\"p\"() BEGIN SELECT '" + kLast + "' AS \"x\", '" + kText + "' AS \"y\" END",
        "INSERT INTO \"DBA\".\"t\" VALUES (1, '" + kText + "')",
        "INSERT INTO \"DBA\".\"t\" VALUES (2, '" + kLast + "')",
    });
    expect_texts(db);
    ASSERT_EQ(query(db, "SELECT connection_property('CharSet')"), std::vector<std::string>{"[cp932] "});

    const std::string script = sandbox_.dir().file("reload.sql");
    ASSERT_EQ(probe(db, "", "data_directory=" + sandbox_.dir().file("data")), ok());
    const std::string body =
        code_objects_rig::sections(testing_util::read_file(script), code_objects_rig::reload_titles());
    // The writers leave the character as it is.
    EXPECT_NE(body.find("IS \n\t'" + kText + "'\ngo\n"), std::string::npos) << body;
    const std::string reload = sandbox_.dir().file("dbcs_reload.sql");
    testing_util::write_file(reload, body);
    const testing_util::TempDir elsewhere;
    const std::string reloaded = cp932_database(elsewhere, "dbcs_reloaded");
    const scriptrun_rig::RunOutput ran = run_scriptrun(reloaded, reload, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
    expect_same(db, reloaded);

    const std::string rebuilt = cp932_database(elsewhere, "dbcs_rebuilt");
    ASSERT_EQ(probe(db, "t", "", rebuilt), ok());
    expect_same(db, rebuilt);
}

}  // namespace
}  // namespace double_byte_test
