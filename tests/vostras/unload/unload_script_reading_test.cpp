// How a reload script must be read, end to end on real fenro9 processes:
// source databases whose texts a user with RESOURCE only (and the DBA) made
// under either backslash rule, and a cp932 database whose texts hold a
// character with the later byte 0x5C (tests/support/script_forms.h). Each
// is unloaded through the real libvostra9.so (vostras_unload_probe), its
// script run by zrv_scriptrun and the database rebuilt, into targets whose
// PUBLIC rule or reloading user's own rule is Off, and on connections in
// the script's charset, in none or in another. One oracle: every target
// holds exactly what the source holds (the same objects, the same answers
// to the same queries, the same defaults inserted) but the objects a
// warning names as left out, and no target holds anything the source does
// not; or the run is refused, naming both charsets, and the target holds
// nothing of the script.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/script_forms.h"
#include "tests/vostras/unload/rebuild_rig.h"
#include "vostras/unload/reload_script_scan.h"

namespace script_reading_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_scriptrun;
using script_forms::Maker;
using script_forms::Probe;
using script_forms::RuleSource;
using script_forms::RuleText;
using script_forms::Said;

std::string setting(const char* rule) {
    return std::string("SET TEMPORARY OPTION Escape_character = '") + rule + "'";
}

// The connection string of another user (and password) of the database.
std::string as_user(std::string dba, const std::string& user, const std::string& password) {
    dba.replace(dba.find("UID=DBA;PWD=sql"), 15, "UID=" + user + ";PWD=" + password);
    return dba;
}

// The warnings of a run as the test resource file gives them.
std::string left_out(const RuleText& t) { return "error: " + unload_test::id_text(10921, {t.kind, t.names}); }
std::string pinned(const RuleText& t, const char* rule) {
    return "error: " + unload_test::id_text(10922, {t.kind, t.names, rule});
}

// The lines of a dump that name none of the objects left out.
std::vector<std::string> without(std::vector<std::string> lines, const std::vector<std::string>& gone) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& l) {
                                   for (const std::string& g : gone)
                                       if (l.find(g) != std::string::npos) return true;
                                   return false;
                               }),
                lines.end());
    return lines;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// The test resource file's banner line stands where the shipped file's
// comment does: made a comment, so the script runs whole.
std::string runnable(std::string script) {
    const size_t at = script.find("\nID 10943:");
    if (at != std::string::npos) script.insert(at + 1, "-- ");
    return script;
}

class ScriptReading : public rebuild_rig::RebuildTest {
protected:
    // What a database answers to a probe: each statement's code, then the
    // query's rows, read as the source's rule reads the probe's literals.
    std::vector<std::string> answers(const std::string& db, const Probe& p) {
        std::vector<std::string> out;
        {
            esqltest::ConnectedClient client(db);
            client.run(setting("On"));
            for (const std::string& s : p.run) out.push_back("code " + std::to_string(client.code(s.c_str())));
            client.commit();
        }
        std::string error;
        for (const std::string& l : db_dump::QueryLines(db, p.query, &error)) out.push_back(l);
        out.push_back(error);
        return out;
    }

    std::string make_source(const RuleSource& src) {
        const std::string db = fresh_database(server(), sandbox_.dir(), src.name);
        scriptrun_rig::run_all(db, src.setup);
        if (src.public_off) scriptrun_rig::run_all(db, {"SET OPTION PUBLIC.Escape_character = 'Off'"});
        for (const RuleText& t : src.texts) {
            std::vector<std::string> statements;
            if (t.rule[0] != '\0') statements.push_back(setting(t.rule));
            statements.insert(statements.end(), t.make.begin(), t.make.end());
            scriptrun_rig::run_all(t.maker == Maker::user ? as_user(db, script_forms::rule_user(), "pw") : db,
                                   statements);
        }
        return db;
    }

    // A target of the case, made before the reload.
    std::string target(const testing_util::TempDir& dir, const std::string& name,
                       const script_forms::RuleTarget& t) {
        const std::string db = fresh_database(server(), dir, name);
        if (t.public_off) scriptrun_rig::run_all(db, {"SET OPTION PUBLIC.Escape_character = 'Off'"});
        if (t.user_off) scriptrun_rig::run_all(db, {"SET OPTION \"DBA\".Escape_character = 'Off'"});
        return db;
    }

    // The oracle: the target holds what the source holds but what was left
    // out, and no table a text hid ...
    void expect_holds(const RuleSource& src, const std::string& source, const std::string& target) {
        std::vector<std::string> gone;
        for (const RuleText& t : src.texts)
            if (t.said == Said::left_out) gone.push_back(t.lines);
        std::string error;
        for (auto dump : {db_dump::CodeObjects, db_dump::MoreCodeObjects, db_dump::Catalogue, db_dump::Replication}) {
            const std::vector<std::string> before = without(dump(source, &error), gone);
            EXPECT_EQ(error, "");
            EXPECT_EQ(without(dump(target, &error), gone), before);
            EXPECT_EQ(error, "");
        }
        EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(target)),
                  std::vector<std::string>{});
        EXPECT_EQ(db_dump::QueryLines(target,
                                      "SELECT table_name FROM SYS.SYSTABLE WHERE table_name LIKE '%pwned%' OR "
                                      "table_name LIKE '%owned_by_dba%'",
                                      &error),
                  std::vector<std::string>{});
    }
    // ... and answers as the source does for every object whose reading the
    // script could tell.
    void expect_answers(const RuleSource& src, const std::string& target,
                        const std::vector<std::vector<std::string>>& source_answers) {
        size_t i = 0;
        const std::string public_rule = src.public_off ? "Off" : "On";
        for (const RuleText& t : src.texts)
            for (const Probe& p : t.probes) {
                const std::vector<std::string>& expected = source_answers[i++];
                const bool told = t.said == Said::nothing ||
                                  (t.said == Said::pinned && (t.rule[0] == '\0' || t.rule == public_rule));
                if (told) {
                    EXPECT_EQ(answers(target, p), expected) << t.name << ": " << p.query;
                }
            }
    }
};

// Every text comes back under the rule that gives the source's reading, or
// is named: pinned under PUBLIC's rule, or left out. The script sets its
// rule at its start, after its CONNECT and right before every text whose
// reading depends on it, so neither the target's PUBLIC rule nor the
// reloading user's own decides what runs; zrv_scriptrun and the rebuild
// alike.
TEST_F(ScriptReading, EveryTextIsReadAsTheSourceHoldsItOrNamed) {
    for (const RuleSource& src : script_forms::rule_sources()) {
        SCOPED_TRACE(src.name);
        const std::string db = make_source(src);
        std::string error;
        EXPECT_EQ(db_dump::QueryLines(db, "SELECT table_name FROM SYS.SYSTABLE WHERE table_name LIKE '%owned_by%'", &error),
                  std::vector<std::string>{});

        const std::string script_file = sandbox_.dir().file(std::string(src.name) + ".sql");
        const std::string out = probe(db, "", "data_directory=" + sandbox_.dir().file(std::string(src.name) + "_data"));
        // The run succeeds with a warning for each text named, once, and
        // nothing else.
        std::vector<std::string> warnings;
        for (const RuleText& t : src.texts) {
            if (t.said == Said::left_out) warnings.push_back(left_out(t));
            if (t.said == Said::pinned) warnings.push_back(pinned(t, src.public_off ? "Off" : "On"));
        }
        std::vector<std::string> said;
        for (size_t at = 0; (at = out.find("error: ", at)) != std::string::npos;) {
            const size_t end = out.find('\n', at);
            said.push_back(out.substr(at, end - at));
            at = end;
        }
        std::sort(warnings.begin(), warnings.end());
        std::sort(said.begin(), said.end());
        EXPECT_EQ(said, warnings) << out;
        EXPECT_NE(out.find("result 0\n"), std::string::npos) << out;
        std::rename(sandbox_.dir().file("reload.sql").c_str(), script_file.c_str());
        const std::string script = testing_util::read_file(script_file);
        ASSERT_FALSE(script.empty()) << out;
        EXPECT_EQ(script.find("SET TEMPORARY OPTION Escape_character = 'On'\ngo\n"),
                  script.find("SET TEMPORARY OPTION"))
            << "the script's own rule first";
        const std::string reload = sandbox_.dir().file(std::string(src.name) + "_run.sql");
        testing_util::write_file(reload, runnable(script));

        std::vector<std::vector<std::string>> source_answers;
        std::vector<std::string> targets_to_check;
        const testing_util::TempDir elsewhere;
        int n = 0;
        for (const script_forms::RuleTarget& t : script_forms::rule_targets()) {
            SCOPED_TRACE(t.name);
            const std::string run = target(elsewhere, std::string(src.name) + "_run" + std::to_string(n), t);
            const scriptrun_rig::RunOutput ran = run_scriptrun(run, reload, sandbox_.dir());
            EXPECT_EQ(ran.status, 0) << ran.err;
            const std::string rebuilt = target(elsewhere, std::string(src.name) + "_rebuilt" + std::to_string(n), t);
            const std::string again = probe(db, "t", "", rebuilt);
            EXPECT_NE(again.find("result 0\n"), std::string::npos) << again;
            targets_to_check.push_back(run);
            targets_to_check.push_back(rebuilt);
            ++n;
        }
        for (const std::string& target : targets_to_check) {
            SCOPED_TRACE(target);
            expect_holds(src, db, target);
        }
        // The probes change what they touch: the source answers once, after
        // every unload and every comparison of it.
        for (const RuleText& t : src.texts)
            for (const Probe& p : t.probes) source_answers.push_back(answers(db, p));
        for (const std::string& target : targets_to_check) {
            SCOPED_TRACE(target);
            expect_answers(src, target, source_answers);
        }
    }
}

// A cp932 database: a RESOURCE user's view that is two literals in cp932
// and, byte by byte, a statement between them; domains whose default holds
// a quote made by an escape (the stand-in keeps the text as it was given);
// a user with DBA authority whose name ends in a later byte 0x5C. Unloaded
// on a connection in cp932 and
// on one in the client's charset, the script states the charset it is
// written in; zrv_scriptrun runs it in that charset (named or not in its
// connection string) or refuses another before a statement runs; the
// rebuild reads and connects in it. Every target holds what the source
// holds and no table the view hid.
TEST_F(ScriptReading, TheScriptsCharsetIsStatedAndHeldTo) {
    const auto database = [&](const testing_util::TempDir& dir, const std::string& name) {
        esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + server().reach() + ";DBN=utility_db");
        utility.run("CREATE DATABASE '" + dir.file(name + ".db") + "' COLLATION '932JPN'");
        const std::string start = server().reach() + ";DBN=" + name + ";DBF=" + dir.file(name + ".db") + ";AutoStop=NO";
        EXPECT_EQ(db_start_database(&utility.ca, start.c_str()), 1) << utility.ca.code;
        return server().reach() + ";DBN=" + name;
    };
    const std::string at = database(sandbox_.dir(), "cs_source");
    scriptrun_rig::run_all("UID=DBA;PWD=sql;" + at + ";CS=cp932", script_forms::cp932_texts());
    scriptrun_rig::run_all("UID=mallory;PWD=pw;" + at + ";CS=cp932", script_forms::cp932_user_texts());
    const std::string source_at = "UID=DBA;PWD=sql;" + at;
    std::string error;
    EXPECT_EQ(db_dump::QueryLines(source_at + ";CS=cp932", "SELECT a, b FROM mallory.v", &error),
              std::vector<std::string>{"[\x88\xEA\x95\x5C] [; CREATE TABLE DBA.pwned (a INT); SELECT 1 --] "});
    EXPECT_EQ(error, "");

    const std::vector<Probe> probes = {{{"INSERT INTO DBA.typed (k) VALUES (9)"}, "SELECT * FROM DBA.typed"},
                                       {{}, "SELECT * FROM mallory.v"},
                                       {{}, "SELECT k, s FROM DBA.t ORDER BY k"}};
    // The pictures compared, and the probes' answers, on cp932 connections.
    const auto expect_same = [&](const std::string& source, const std::string& target) {
        std::string e;
        for (auto dump : {db_dump::CodeObjects, db_dump::MoreCodeObjects, db_dump::Catalogue}) {
            const std::vector<std::string> before = dump(source, &e);
            EXPECT_EQ(dump(target, &e), before);
        }
        EXPECT_EQ(db_dump::Rights(target, rebuild_rig::option_defaults(), &e),
                  db_dump::Rights(source, rebuild_rig::option_defaults(), &e));
        EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(target)),
                  std::vector<std::string>{});
        EXPECT_EQ(db_dump::QueryLines(target, "SELECT table_name FROM SYS.SYSTABLE WHERE table_name LIKE '%pwned%'", &e),
                  std::vector<std::string>{});
        EXPECT_EQ(e, "");
    };

    struct Unloaded {
        std::string script, stated;
    };
    std::vector<Unloaded> unloaded;
    for (bool in_cp932 : {true, false}) {
        const std::string out = probe(source_at + (in_cp932 ? ";CS=cp932" : ""), "",
                                      "data_directory=" + sandbox_.dir().file(in_cp932 ? "cs_data" : "client_data"));
        // The domains' defaults read alike under both rules, their values
        // do not: written under PUBLIC's rule, and named (the columns
        // that take them too).
        std::vector<std::string> said = lines(out);
        std::sort(said.begin(), said.end());
        EXPECT_EQ(said, (std::vector<std::string>{
                            "block 9022",
                            "error: " + unload_test::id_text(10922, {"DOMAIN", "\"lead\"", "On"}),
                            "error: " + unload_test::id_text(10922, {"DOMAIN", "\"quoted\"", "On"}),
                            "error: " + unload_test::id_text(10922, {"TABLE", "\"DBA\".\"typed\"", "On"}),
                            "result 0"}));
        const std::string script = runnable(testing_util::read_file(sandbox_.dir().file("reload.sql")));
        const std::string stated = reload_script::StatedCharset<std::string>(script.data(), script.size());
        if (in_cp932) {
            EXPECT_EQ(stated, "cp932");
        } else {
            EXPECT_FALSE(stated.empty());
            EXPECT_NE(stated, "cp932");
        }
        const std::string file = sandbox_.dir().file(in_cp932 ? "cs_cp932.sql" : "cs_client.sql");
        testing_util::write_file(file, script);
        unloaded.push_back({file, stated});
    }

    const testing_util::TempDir elsewhere;
    std::vector<std::string> targets;
    int n = 0;
    for (const script_forms::CharsetReload& c : script_forms::charset_reloads()) {
        SCOPED_TRACE(c.name);
        const Unloaded& u = unloaded[c.unload_in_database_charset ? 0 : 1];
        const std::string target_at = database(elsewhere, "cs_run" + std::to_string(n++));
        std::string charset;
        if (c.reload == script_forms::ReloadCharset::script) charset = ";CS=" + u.stated;
        if (c.reload == script_forms::ReloadCharset::other) charset = u.stated == "cp932" ? ";CS=iso_1" : ";CS=cp932";
        const std::string dba = "UID=DBA;PWD=sql;" + target_at;
        std::string e;
        const std::vector<std::string> empty = db_dump::Catalogue(dba + ";CS=cp932", &e);
        const scriptrun_rig::RunOutput ran = run_scriptrun(dba + charset, u.script, sandbox_.dir());
        if (c.reload == script_forms::ReloadCharset::other) {
            // Refused before anything runs: the target is as it was.
            EXPECT_EQ(ran.status, 1);
            EXPECT_NE(ran.err.find("character set " + u.stated), std::string::npos) << ran.err;
            EXPECT_EQ(db_dump::Catalogue(dba + ";CS=cp932", &e), empty);
            EXPECT_EQ(db_dump::CodeObjects(dba + ";CS=cp932", &e), std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(ran.status, 0) << ran.err;
        const std::string target = "UID=DBA;PWD=sql;" + target_at + ";CS=cp932";
        expect_same(source_at + ";CS=cp932", target);
        targets.push_back(target);
    }

    // The rebuild reads and connects in the charset its sections are
    // written in, whatever the target's string names.
    for (bool in_cp932 : {true, false}) {
        SCOPED_TRACE(in_cp932 ? "rebuilt from cp932" : "rebuilt from the client's");
        const std::string target_at = database(elsewhere, "cs_rebuilt" + std::to_string(n++));
        const std::string out = probe(source_at + (in_cp932 ? ";CS=cp932" : ""), "t", "", "UID=DBA;PWD=sql;" + target_at);
        EXPECT_NE(out.find("result 0\n"), std::string::npos) << out;
        const std::string target = "UID=DBA;PWD=sql;" + target_at + ";CS=cp932";
        expect_same(source_at + ";CS=cp932", target);
        targets.push_back(target);
    }
    // The probes change what they touch: the source answers once, after
    // every comparison.
    std::vector<std::vector<std::string>> expected;
    for (const Probe& p : probes) expected.push_back(answers(source_at + ";CS=cp932", p));
    for (const std::string& target : targets)
        for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(answers(target, probes[i]), expected[i]) << target;
}

// zrv_scriptrun reads the literals of the statements it carries out itself
// by character of the script's charset: a cp932 data file name and a
// password whose last character's later byte is 0x5C end where the
// server's reading ends them, at the apostrophe after them.
TEST_F(ScriptReading, TheRunnersOwnLiteralsReadByCharacter) {
    const std::string name = "\x88\xEA\x95\x5C", password = "pw\x95\x5C";
    const std::string data = sandbox_.dir().file(name);
    // As the data writer writes a character with a later byte 0x5C: by
    // its bytes' escapes.
    testing_util::write_file(data, "1,'a'\n2,'\\x88\\xEA\\x95\\x5C'\n");
    const std::string script = "-- Character set: cp932\n"
                               "CREATE TABLE DBA.f (k INT PRIMARY KEY, s VARCHAR(20))\ngo\n"
                               "INPUT INTO \"DBA\".\"f\" FROM '" + data + "' FORMAT ASCII\ngo\n"
                               "GRANT CONNECT TO \"u\" IDENTIFIED BY '" + password + "'\ngo\n"
                               "GRANT RESOURCE TO \"u\"\ngo\n"
                               "CONNECT USING 'UID=u;PWD=" + password + "'\ngo\n"
                               "CREATE TABLE u.after (a INT)\ngo\n";
    const std::string file = sandbox_.dir().file("literals.sql");
    testing_util::write_file(file, script);
    const testing_util::TempDir elsewhere;
    esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + server().reach() + ";DBN=utility_db");
    utility.run("CREATE DATABASE '" + elsewhere.file("lit.db") + "' COLLATION '932JPN'");
    const std::string at = server().reach() + ";DBN=lit";
    ASSERT_EQ(db_start_database(&utility.ca, (at + ";DBF=" + elsewhere.file("lit.db") + ";AutoStop=NO").c_str()), 1);
    const scriptrun_rig::RunOutput ran = run_scriptrun("UID=DBA;PWD=sql;" + at, file, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::string error;
    EXPECT_EQ(db_dump::QueryLines("UID=DBA;PWD=sql;" + at + ";CS=cp932", "SELECT k, s FROM DBA.f ORDER BY k", &error),
              (std::vector<std::string>{"[1] [a] ", "[2] [" + name + "] "}));
    EXPECT_EQ(db_dump::QueryLines("UID=u;PWD=" + password + ";" + at + ";CS=cp932",
                                  "SELECT count(*) FROM SYS.SYSTABLE WHERE table_name = 'after'", &error),
              std::vector<std::string>{"[1] "});
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace script_reading_test
