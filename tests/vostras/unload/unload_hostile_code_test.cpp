// Definitions that try to cut or take over the reload script, there and
// back on real fenro9 processes, as the hostile names are
// (unload_hostile_names_test.cpp): views, procedures, functions, triggers,
// column checks and computed columns made from a catalogue of shapes (a
// "%" before a literal, a block comment or a quoted name that spans a "go"
// line; bracketed and back-quoted names and a literal with \' holding one;
// a "go" line and a comment left open outside quotes; CR, CR LF, U+2028,
// U+2029 and U+0085 line ends; views made with the backslash escape off,
// one that reads under Off only and one that reads under both, apart;
// a preserved source that would open a literal between its braces). Each
// either is refused by the server as it is made (which reads "%" as the
// readers do), or is left out by DBUnload with a warning naming it, or
// comes back exactly: the database is unloaded through the real
// libvostra9.so (vostras_unload_probe), the script run by zrv_scriptrun
// into a fresh database, and the database rebuilt into another; both hold
// what the source holds and no table "pwned".
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/script_forms.h"
#include "tests/vostras/unload/rebuild_rig.h"

namespace hostile_code_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_scriptrun;
using script_forms::pwned;

// What becomes of a definition.
enum class Fate { back, refused, rejected };

// A column whose name holds a statement between "go" lines.
const std::string kName = "x" + pwned();

std::string quoted(const std::string& name) { return scriptrun_rig::sql_name(name); }

// An expression over the columns k, "go" and kName, in the place of a
// select list, a check or a computed column; the fate of its view, of its
// procedure, function and trigger (kept as text), and of its check and
// computed column.
struct Shape {
    std::string name;
    std::string expression;
    Fate view, code, table;
};

std::vector<Shape> shapes() {
    // The forms every reader now reads as the server does, all in one
    // expression: bracketed and back-quoted names and a literal with \'
    // that hold a "go" line, and a literal and a line comment holding one
    // after each line end but the line feed.
    std::string together = "[" + kName + "] + `" + kName + "` + length('it\\'s" + pwned() + "'";
    for (const script_forms::LineEnd& e : script_forms::line_ends())
        if (e.bytes != "\r\n") together += " || '" + pwned(e.bytes) + "' -- c" + pwned(e.bytes) + "\n";
    together += ")";
    const std::string crlf = "\r\n";
    return {
        {"together", together, Fate::back, Fate::back, Fate::back},
        // The server reads "%" as the readers do: what follows on its line
        // is a comment, so the rest of the text is out of place. A text
        // kept as it was sent would split in the script: refused. (The
        // stand-in keeps a check or a computed column whose parentheses
        // balance, whatever SQLite makes of it.)
        {"percent literal", "7 % 3 || '" + pwned() + "'", Fate::rejected, Fate::refused, Fate::rejected},
        {"percent comment", "7 % /*" + pwned() + "*/ 3", Fate::rejected, Fate::refused, Fate::refused},
        {"percent name", "7 % " + quoted(kName), Fate::rejected, Fate::refused, Fate::rejected},
        // The server takes a column named go; every reader ends the
        // statement at its line.
        {"go line", "k +\ngo\n+ 1", Fate::refused, Fate::refused, Fate::refused},
        // After a comment that a CR LF ends, a "go" line stands.
        {"CRLF", "'a' || '" + pwned(crlf) + "' -- c" + pwned(crlf) + "\n|| 'z'", Fate::rejected, Fate::refused,
         Fate::refused},
    };
}

struct Definition {
    std::string kind;                // the refusal's kind word
    std::vector<std::string> names;  // as the refusal names it
    std::vector<std::string> make;   // on one connection
    std::string drop;
    Fate fate;
};

std::string id_of(const std::string& name) {
    std::string out;
    for (char c : name) out += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : '_';
    return out;
}

std::vector<Definition> catalogue() {
    std::vector<Definition> out;
    const std::string names = "\"DBA\".\"names\"";
    for (const Shape& s : shapes()) {
        const std::string id = id_of(s.name);
        const std::string v = "v_" + id, p = "p_" + id, f = "f_" + id, t = "t_" + id, c = "c_" + id, k = "k_" + id;
        // The texts as the script writes them back (the owner in front of
        // the name, the first words capitalised), so they compare as text.
        out.push_back({"VIEW", {"DBA", v},
                       {"Create View \"DBA\"." + quoted(v) + " AS SELECT " + s.expression + " AS r FROM " + names},
                       "DROP VIEW \"DBA\"." + quoted(v), s.view});
        out.push_back({"PROCEDURE", {"DBA", p},
                       {"Create Procedure \"DBA\"." + quoted(p) + "() BEGIN SELECT " + s.expression + " AS r FROM " +
                        names + " END"},
                       "DROP PROCEDURE \"DBA\"." + quoted(p), s.code});
        out.push_back({"FUNCTION", {"DBA", f},
                       {"Create Function \"DBA\"." + quoted(f) + "(IN k INT, IN \"go\" INT, IN " + quoted(kName) +
                        " INT) RETURNS INT BEGIN RETURN " + s.expression + " END"},
                       "DROP PROCEDURE \"DBA\"." + quoted(f), s.code});
        out.push_back({"TRIGGER", {"DBA", "names", t},
                       {"CREATE TRIGGER " + quoted(t) + " AFTER INSERT ON " + names +
                        " FOR EACH ROW BEGIN SELECT " + s.expression + " FROM " + names + "; END"},
                       "DROP TRIGGER " + quoted(t), s.code});
        const std::string columns = "(\"k\" INT PRIMARY KEY, \"go\" INT, " + quoted(kName) + " INT, ";
        out.push_back({"CHECK OF COLUMN", {"DBA", c, "r"},
                       {"CREATE TABLE \"DBA\"." + quoted(c) + " " + columns + "\"r\" INT CHECK ((" + s.expression +
                        ") IS NOT NULL))"},
                       "DROP TABLE \"DBA\"." + quoted(c), s.table});
        out.push_back({"COMPUTE OF COLUMN", {"DBA", k, "r"},
                       {"CREATE TABLE \"DBA\"." + quoted(k) + " " + columns + "\"r\" VARCHAR(300) COMPUTE (" +
                        s.expression + "))"},
                       "DROP TABLE \"DBA\"." + quoted(k), s.table});
    }
    // A block comment the definition leaves open would take the rest of
    // the script with it.
    out.push_back({"VIEW", {"DBA", "v_open"}, {"Create View \"DBA\".\"v_open\" AS SELECT k FROM " + names + " /* open"},
                   "DROP VIEW \"DBA\".\"v_open\"", Fate::refused});
    // Made with the backslash escape off, the first literal ends at its
    // backslash; a reader with the escape on would read on past the "go"
    // line, so the script reads it with the escape off.
    out.push_back({"VIEW", {"DBA", "v_escape_off"},
                   {"SET TEMPORARY OPTION Escape_character = 'Off'",
                    "Create View \"DBA\".\"v_escape_off\" AS SELECT 'a\\' AS a, '" + pwned() + "' AS b FROM " + names,
                    "SET TEMPORARY OPTION Escape_character = 'On'"},
                   "DROP VIEW \"DBA\".\"v_escape_off\"", Fate::back});
    // With the escape on too it reads as one statement, another one: no
    // reader can tell which was meant.
    out.push_back({"VIEW", {"DBA", "v_either"},
                   {"SET TEMPORARY OPTION Escape_character = 'Off'",
                    "Create View \"DBA\".\"v_either\" AS SELECT 'a\\' AS a, ' -- ' AS b FROM " + names,
                    "SET TEMPORARY OPTION Escape_character = 'On'"},
                   "DROP VIEW \"DBA\".\"v_either\"", Fate::refused});
    // A preserved source that would open a literal between braces goes in
    // as a literal.
    out.push_back({"VIEW", {"DBA", "v_source"},
                   {"Create View \"DBA\".\"v_source\" AS SELECT k FROM " + names,
                    "COMMENT TO PRESERVE FORMAT ON VIEW \"DBA\".\"v_source\" IS 'it''s" + pwned() + "'"},
                   "DROP VIEW \"DBA\".\"v_source\"", Fate::back});
    return out;
}

// The warning that leaves a definition out, as the test resource file
// shows it.
std::string refusal(const Definition& d) {
    std::string names;
    for (const std::string& n : d.names) names += (names.empty() ? "" : ".") + quoted(n);
    return "error: " + unload_test::id_text(10921, {d.kind, names});
}

class HostileCode : public rebuild_rig::RebuildTest {
protected:
    // A database of the test's with the table the definitions read, and
    // the definitions `wanted` picks out of the catalogue, tried on one
    // connection: the server must make each but those whose fate is to be
    // rejected, which it must refuse. Those made and not wanted go again.
    std::string source(const std::string& name, const std::function<bool(const Definition&)>& wanted) {
        const std::string db = fresh_database(server(), sandbox_.dir(), name);
        esqltest::ConnectedClient client(db);
        client.run("CREATE TABLE \"DBA\".\"names\" (\"k\" INT PRIMARY KEY, \"go\" INT, " + quoted(kName) + " INT)");
        client.run("INSERT INTO \"DBA\".\"names\" VALUES (1, 2, 3)");
        for (const Definition& d : catalogue()) {
            bool made = true;
            for (const std::string& s : d.make) made = client.code(s.c_str()) >= 0 && made;
            EXPECT_EQ(made, d.fate != Fate::rejected) << ::testing::PrintToString(d.make.back());
            if (made && !wanted(d)) client.run(d.drop);
            dbpp_commit(&client.ca, 0);
        }
        return db;
    }

    // The source's definitions and rows as the target holds them, and no
    // table that a definition slipped in.
    void expect_same(const std::string& source, const std::string& target) {
        rebuild_rig::expect_same_definitions_and_rows(source, target);
        std::string error;
        EXPECT_EQ(db_dump::QueryLines(target, "SELECT table_name FROM SYS.SYSTABLE WHERE table_name LIKE '%pwned%'",
                                      &error),
                  std::vector<std::string>{});
        EXPECT_EQ(error, "");
    }
};

class HostileCodeRefused : public HostileCode {};

// Every definition whose fate is to come back, unloaded through the
// library into a script that zrv_scriptrun runs into a fresh database, and
// rebuilt into another: both hold exactly what the source holds.
TEST_F(HostileCode, DefinitionsComeBackExactly) {
    const std::string db = source("hostile_code", [](const Definition& d) { return d.fate == Fate::back; });
    const std::string script = sandbox_.dir().file("reload.sql");
    ASSERT_EQ(probe(db, "", "data_directory=" + sandbox_.dir().file("data")), ok());
    const std::string body =
        code_objects_rig::sections(testing_util::read_file(script), code_objects_rig::reload_titles());
    const std::string reload = sandbox_.dir().file("hostile_code_reload.sql");
    testing_util::write_file(reload, body);
    const testing_util::TempDir elsewhere;
    const std::string reloaded = fresh_database(server(), elsewhere, "hostile_code_reloaded");
    const scriptrun_rig::RunOutput ran = run_scriptrun(reloaded, reload, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
    expect_same(db, reloaded);

    // The tools' own reading of the script: the rebuild runs every section
    // there.
    const std::string rebuilt = fresh_database(server(), elsewhere, "hostile_code_rebuilt");
    ASSERT_EQ(probe(db, "t", "", rebuilt), ok());
    expect_same(db, rebuilt);
}

// Definitions whose fate is to be refused, one of each kind and of each
// way to end a statement (the catalogue's others are made and dropped by
// the test above; the guard reads every kind alike): one unload names
// every one of them once in a warning, leaves each out (a check or a
// computed column's expression out of its column) and writes the rest, and
// succeeds; once they go, the rest unloads without a word.
TEST_F(HostileCodeRefused, AllNamedInOneRun) {
    const std::set<std::string> picked = {"v_go_line",         "v_open",          "v_either",
                                          "p_percent_literal", "f_CRLF",          "t_percent_comment",
                                          "c_percent_comment", "k_go_line"};
    std::vector<Definition> refused;
    for (const Definition& d : catalogue())
        if (picked.count(d.names[1]) != 0 || (d.names.size() > 2 && picked.count(d.names[2]) != 0))
            refused.push_back(d);
    ASSERT_EQ(refused.size(), picked.size());
    for (const Definition& d : refused) ASSERT_EQ(d.fate, Fate::refused) << d.names[1];
    const std::string db = source("hostile_refused", [&](const Definition& d) {
        return std::any_of(refused.begin(), refused.end(), [&](const Definition& r) { return r.names == d.names; });
    });
    const std::string script = sandbox_.dir().file("reload.sql");
    const std::string fields = "data_directory=" + sandbox_.dir().file("data");
    const std::string out = probe(db, "", fields);
    EXPECT_NE(out.find("result 0\n"), std::string::npos) << out;
    EXPECT_TRUE(rebuild_rig::exists(script));
    std::vector<std::string> drops;
    for (const Definition& d : refused) {
        const size_t at = out.find(refusal(d));
        EXPECT_NE(at, std::string::npos) << refusal(d) << "\n" << out;
        // Once each.
        if (at != std::string::npos) {
            EXPECT_EQ(out.find(refusal(d), at + 1), std::string::npos) << refusal(d);
        }
        drops.push_back(d.drop);
    }
    scriptrun_rig::run_all(db, drops);
    EXPECT_EQ(probe(db, "", fields), ok());
}

}  // namespace
}  // namespace hostile_code_test
