// The rebuild's section execution on real fenro9 processes, with two
// databases on one server: a source of tables, indexes, foreign keys, users
// and permissions unloaded by the unload sequence, its sections executed on
// a fresh target (the data section by the script runner, standing for the
// copy), and both compared by definitions and rows; the same statements as
// the script runner splits; a hand-made script's CONNECT switching the
// target's user, CREATE DBSPACE left out, the progress messages and the
// commit after each section; a failing statement and a failing CONNECT;
// the read buffer halved when memory is short; and the append form of a
// long value's pieces with its marker written ":?".
#include <string>
#include <vector>

#include "outside/scriptrun/scriptrun_script.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/db_dump.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"
#include "vostras/unload/reload_execute.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"

namespace reload_run_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using unload_test::id_text;
using unload_test::trapped;

const std::vector<std::string> kSource = {
    "GRANT CONNECT TO \"ann\" IDENTIFIED BY \"pw\"",
    "GRANT CONNECT TO \"bob\"",
    "GRANT RESOURCE TO \"ann\"",
    "CREATE TABLE \"DBA\".\"parts\" (\"id\" integer NOT NULL, \"name\" varchar(40) DEFAULT 'none', "
    "\"note\" long varchar, PRIMARY KEY (\"id\"))",
    "CREATE TABLE \"ann\".\"orders\" (\"no\" integer NOT NULL, \"part\" integer, \"qty\" numeric(10,2), "
    "\"at\" timestamp, PRIMARY KEY (\"no\"))",
    "CREATE TABLE \"DBA\".\"no key\" (\"x\" integer, \"y\" varchar(5))",
    "CREATE UNIQUE INDEX \"by name\" ON \"DBA\".\"parts\" (\"name\")",
    "CREATE INDEX \"by part\" ON \"ann\".\"orders\" (\"part\" DESC)",
    "ALTER TABLE \"ann\".\"orders\" ADD FOREIGN KEY \"to parts\" (\"part\") REFERENCES \"DBA\".\"parts\" (\"id\") "
    "ON DELETE CASCADE",
    "GRANT SELECT, INSERT ON \"DBA\".\"parts\" TO \"bob\"",
    "GRANT UPDATE (\"qty\") ON \"ann\".\"orders\" TO \"bob\"",
    "INSERT INTO \"DBA\".\"parts\" VALUES (1, 'bolt', 'it''s a\\nbolt')",
    "INSERT INTO \"DBA\".\"parts\" VALUES (2, 'nut', NULL)",
    "INSERT INTO \"ann\".\"orders\" VALUES (10, 1, 2.50, '2024-02-29 10:11:12')",
    "INSERT INTO \"ann\".\"orders\" VALUES (11, 2, NULL, NULL)",
    "INSERT INTO \"DBA\".\"no key\" VALUES (NULL, 'n')",
    "INSERT INTO \"DBA\".\"no key\" VALUES (NULL, 'n')",
};

// The data section's statements run by the script runner on the target:
// the stand-in for the copy while the test needs rows.
std::string& runner_target() {
    static std::string t;
    return t;
}
const testing_util::TempDir*& runner_dir() {
    static const testing_util::TempDir* d = nullptr;
    return d;
}
int RunDataSection(UnloadContext* context) {
    const scriptrun_rig::RunOutput run = scriptrun_rig::run_scriptrun(
        runner_target(), context->sections[UNLOAD_SECTION_DATA].file_name, *runner_dir());
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status == 0 ? 1 : 0;
}
int CopyNothing(UnloadContext*) { return 1; }
int CopyFails(UnloadContext*) { return 0; }

class ReloadRun : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start("", {"-zr-reply", "user.DBA=sql"});
        runner_dir() = &sandbox_.dir();
    }
    void TearDown() override {
        ReloadSetDataCopy(nullptr);
        ReloadSetReadBufferSize(0);
        CleanupUnloadContext(&context_);
        runner_dir() = nullptr;
        UnloadTest::TearDown();
    }

    // The block and the context as the entry fills them, both connections
    // made; `rebuild` names the target as the block's reload connection.
    void prepare(const std::string& source, const std::string& target, const std::string& name, bool rebuild,
                 uint8_t verbosity = 0) {
        source_ = source;
        target_ = target;
        script_ = sandbox_.dir().file(name + ".sql");
        data_ = sandbox_.dir().file(name + "_data");
        block_ = unload_test::unload_block(source_, script_, data_);
        block_.verbosity = verbosity;
        if (rebuild) block_.reload_connection_string = target_.c_str();
        FillUnloadContextHead(&context_, &block_);
        context_.source = UnloadConnection::create(vostras_test::record_text, vostras_test::record_text, 0,
                                                   source_.c_str(), 1);
        context_.target = UnloadConnection::create(vostras_test::record_text, vostras_test::record_text, 0,
                                                   target_.c_str(), 1);
        ASSERT_NE(context_.source, nullptr);
        ASSERT_NE(context_.target, nullptr);
    }
    // The unload sequence into the section files, left on disk.
    void unload() {
        ASSERT_EQ(CheckDataDirectory(&context_), TOOL_OK);
        EXPECT_EQ(trapped([&] { RunUnloadSequence(&context_); }), 0) << ::testing::PrintToString(reports());
        ASSERT_EQ(context_.status, TOOL_OK) << ::testing::PrintToString(reports());
        ASSERT_EQ(FinishSectionFiles(&context_), 1);
    }
    // Every section from a text of the test's (empty when not given).
    void hand_sections(const std::vector<std::pair<int, std::string>>& texts) {
        for (int i = 0; i < kUnloadSectionCount; ++i) {
            const std::string file = sandbox_.dir().file("hand_" + std::to_string(i) + ".sql");
            std::string text;
            for (const auto& [section, t] : texts)
                if (section == i) text = t;
            testing_util::write_file(file, text);
            context_.sections[i].file_name = static_cast<char*>(ut_try_alloc(file.size() + 1));
            memcpy(context_.sections[i].file_name, file.c_str(), file.size() + 1);
        }
    }
    // ExecuteReloadSections under a trap frame: its result, or -status when
    // the trap was raised.
    int execute() {
        int result = 0;
        const int status = trapped([&] { result = ExecuteReloadSections(&context_); });
        return status != 0 ? -status : result;
    }

    std::string source_, target_, script_, data_;
    UnloadParms block_{};
    UnloadContext context_{};
};

TEST_F(ReloadRun, AnUnloadedDatabaseRunsOnAFreshTarget) {
    const std::string source = fresh_database(server(), sandbox_.dir(), "src");
    const std::string target = fresh_database(server(), sandbox_.dir(), "dst");
    run_all(source, kSource);
    prepare(source, target, "whole", false);
    unload();
    // The reader splits each section as the script runner does.
    for (int section = 0; section < kUnloadSectionCount; ++section) {
        SCOPED_TRACE(section);
        const std::string text = testing_util::read_file(context_.sections[section].file_name);
        std::vector<char> buffer(13);
        StatementReader reader(&context_, buffer.data(), buffer.size());
        ASSERT_EQ(reader.open(context_.sections[section].file_name), 1);
        GrowBuffer s{};
        std::vector<std::string> mine, runner;
        while (reader.next(&s) == 1) {
            std::string one(s.data, s.length);
            while (one.rfind("--", 0) == 0 || one.rfind("\n", 0) == 0) one.erase(0, one.find('\n') + 1);
            mine.push_back(one);
        }
        s.release();
        for (const ScriptStatement& st : SplitScript(text, context_.scriptCharset)) runner.push_back(st.text);
        EXPECT_EQ(mine, runner);
    }
    const bool users_written =
        testing_util::read_file(context_.sections[UNLOAD_SECTION_USERS].file_name).find("GRANT") != std::string::npos;
    runner_target() = target;
    ReloadSetDataCopy(RunDataSection);
    context_.reloadConnectionString = target_.c_str();
    EXPECT_EQ(execute(), 1) << ::testing::PrintToString(reports());
    std::string error;
    const std::vector<std::string> before = db_dump::Catalogue(source, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Catalogue(target, &error), before);
    const db_dump::Dump rows = db_dump::ThroughServer(source);
    EXPECT_EQ(rows.error, "");
    EXPECT_EQ(rows.tables.size(), 3u);
    EXPECT_EQ(db_dump::Compare(rows, db_dump::ThroughServer(target)), std::vector<std::string>{});
    // Users and permissions came across too, once the unload writes them.
    if (!users_written) return;
    const std::string users = "select group_concat(n, ',') from (select user_name n from SYS.SYSUSERPERM where "
                              "user_name in ('ann', 'bob') order by 1)";
    const std::string grants = "select group_concat(g, ',') from (select u.user_name || ':' || t.table_name || ':' || "
                               "p.selectauth || p.insertauth || p.updateauth g from SYS.SYSTABLEPERM p, "
                               "SYS.SYSUSERPERM u, SYS.SYSTABLE t where p.grantee = u.user_id and p.stable_id = "
                               "t.table_id order by 1)";
    esqltest::ConnectedClient s(source), t(target);
    EXPECT_EQ(esqltest::one(&t.ca, users), "ann,bob");
    EXPECT_EQ(esqltest::one(&t.ca, grants), esqltest::one(&s.ca, grants));
    EXPECT_NE(esqltest::one(&s.ca, grants).find("bob:parts:"), std::string::npos);
}

TEST_F(ReloadRun, ConnectSwitchesTheUserAndEachSectionCommits) {
    const std::string target = fresh_database(server(), sandbox_.dir(), "conn");
    prepare(target, target, "conn", true, 2);
    hand_sections({
        {UNLOAD_SECTION_USERS, "GRANT CONNECT TO \"o'neil\" IDENTIFIED BY \"pw\"\ngo\nGRANT RESOURCE TO "
                               "\"o'neil\"\ngo\n"},
        {UNLOAD_SECTION_TABLES, "CREATE DBSPACE \"far\" AS '/nowhere/far.db'\ngo\n"
                                "-- the table\nCREATE TABLE \"DBA\".\"first\" (a int)\ngo\n"},
        {UNLOAD_SECTION_PASSWORDS, "INSERT INTO \"DBA\".\"first\" VALUES (7)\ngo\n"
                                   "CONNECT USING 'UID=\"o''neil\";PWD=pw'\ngo\nCREATE TABLE \"second\" (b int)\n"
                                   "go\nINSERT INTO \"second\" VALUES (1)\n"},
    });
    ReloadSetDataCopy(CopyNothing);
    (void)reports();
    EXPECT_EQ(execute(), 1) << ::testing::PrintToString(reports());
    // Every section but the data's announced itself.
    std::vector<std::string> progress;
    for (const std::string& r : reports()) progress.push_back(r.substr(0, r.find(':')));
    const std::vector<std::string> expected = {
        "ID 8700", "ID 8700", "ID 8701", "ID 8702", "ID 8703",  "ID 8704",  "ID 8705",  "ID 10243",
        "ID 8707", "ID 8708", "ID 8709", "ID 8710", "ID 8711",  "ID 8712",  "ID 8713",  "ID 8714",
        "ID 8715", "ID 13921", "ID 8717", "ID 11235", "ID 11236", "ID 8719", "ID 8718", "ID 14697"};
    EXPECT_EQ(progress, expected);
    // The second table is o'neil's, made on the connection the CONNECT
    // asked for; the last section's work was committed.
    esqltest::ConnectedClient t(target);
    EXPECT_EQ(esqltest::one(&t.ca, "select u.user_name from SYS.SYSTABLE t, SYS.SYSUSERPERM u where t.creator = "
                                   "u.user_id and t.table_name = 'second'"),
              "o'neil");
    EXPECT_EQ(esqltest::one(&t.ca, "select count(*) from \"o'neil\".\"second\""), "1");
    // What the connection did before the CONNECT ended it stays.
    EXPECT_EQ(esqltest::one(&t.ca, "select count(*) from \"DBA\".\"first\" where a = 7"), "1");
    EXPECT_EQ(server().count_log("far.db"), 0);
    EXPECT_GE(server().count_log("connected number="), 1);
    // The connect that made it: its connection string item as o'neil, with
    // no charset of the target's.
    std::string who;
    for (const std::string& line : server().process().log_lines()) {
        const size_t at = line.find(" item tag=16 ");
        const size_t data = line.find("data=");
        if (at == std::string::npos || data == std::string::npos) continue;
        std::string text;
        for (size_t i = data + 5; i + 1 < line.size(); i += 2) text += (char)std::stoi(line.substr(i, 2), nullptr, 16);
        if (text.find("UID=\"o'neil\";PWD=pw;") != std::string::npos) who = line.substr(0, line.find(' '));
    }
    ASSERT_NE(who, "");
    EXPECT_EQ(server().count_log(who + " statement text=CREATE%20TABLE%20\"second\""), 1);
    const std::vector<std::string> app = log_lines(who + " appconnect");
    ASSERT_EQ(app.size(), 1u);
    EXPECT_NE(app[0].find(" charset=NONE "), std::string::npos) << app[0];
}

// The target runs the script in the charset it is written in: put in it
// first and after a CONNECT, its literals read in it; a target whose
// server reads another runs nothing, and says which.
TEST_F(ReloadRun, TheTargetReadsTheScriptsCharsetOrNothingRuns) {
    const std::string target = fresh_database(server(), sandbox_.dir(), "cs");
    run_all(target, {"GRANT CONNECT TO \"\x88\xEA\x95\x5C\" IDENTIFIED BY 'pw'",
                     "GRANT RESOURCE TO \"\x88\xEA\x95\x5C\""});
    prepare(target, target, "cs", true);
    ut_str_copy(context_.scriptCharset, sizeof context_.scriptCharset, "cp932", nullptr, nullptr);
    hand_sections({{UNLOAD_SECTION_PASSWORDS, "CONNECT USING 'UID=\x88\xEA\x95\x5C;PWD=pw'\ngo\n"
                                              "CREATE TABLE \"made\" (a VARCHAR(10) DEFAULT '\x95\x5C')\ngo\n"}});
    ReloadSetDataCopy(CopyNothing);
    (void)reports();
    EXPECT_EQ(execute(), 1) << ::testing::PrintToString(reports());
    esqltest::ConnectedClient t(target + ";CS=cp932");
    EXPECT_EQ(esqltest::one(&t.ca, "select u.user_name from SYS.SYSTABLE t, SYS.SYSUSERPERM u where t.creator = "
                                   "u.user_id and t.table_name = 'made'"),
              "\x88\xEA\x95\x5C");
    // The CONNECT's connection named the script's charset.
    EXPECT_EQ(server().count_log(" charset=NONE "), 0);
    EXPECT_GE(server().count_log(" charset=cp932 "), 1);

    // A server that reads the target in another charset.
    start("match SELECT connection_property( :property )\nrows=SELECT 'iso_1'\n", {"-zr-reply", "user.DBA=sql"});
    const std::string other = fresh_database(server(), sandbox_.dir(), "cs_other");
    CleanupUnloadContext(&context_);
    prepare(other, other, "cs_other", true);
    ut_str_copy(context_.scriptCharset, sizeof context_.scriptCharset, "cp932", nullptr, nullptr);
    hand_sections({{UNLOAD_SECTION_USERS, "CREATE TABLE \"never\" (a int)\ngo\n"}});
    (void)reports();
    EXPECT_EQ(execute(), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(10923, {"cp932", "iso_1"})});
    esqltest::ConnectedClient o(other);
    EXPECT_EQ(esqltest::one(&o.ca, "select count(*) from SYS.SYSTABLE where table_name = 'never'"), "0");
}

TEST_F(ReloadRun, FailuresEndTheExecution) {
    const std::string target = fresh_database(server(), sandbox_.dir(), "fail");
    prepare(target, target, "fail", true);
    ReloadSetDataCopy(CopyNothing);
    // A failing statement raises the trap; what the sections before it did
    // stays committed.
    hand_sections({{UNLOAD_SECTION_USERS, "CREATE TABLE kept (a int)\ngo\n"},
                   {UNLOAD_SECTION_TABLES, "CREATE TABLE \"DBA\".\"t\" (a int)\ngo\nSELECT * FROM nowhere\ngo\n"}});
    (void)reports();
    EXPECT_EQ(execute(), -1);
    std::vector<std::string> texts = reports();
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0].rfind("ID 5451:", 0), 0u) << texts[0];
    {
        esqltest::ConnectedClient t(target);
        EXPECT_EQ(esqltest::one(&t.ca, "select count(*) from kept"), "0");
    }
    CloseSectionFiles(&context_);
    // A CONNECT that cannot be made ends it with 0, as does one without a
    // connection string.
    for (const char* connect : {"CONNECT USING 'UID=nobody;PWD=x'", "CONNECT USING nothing"}) {
        SCOPED_TRACE(connect);
        hand_sections({{UNLOAD_SECTION_PASSWORDS, std::string(connect) + "\ngo\nCREATE TABLE never (a int)\ngo\n"}});
        EXPECT_EQ(execute(), 0);
        texts = reports();
        ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
        EXPECT_EQ(texts[0].rfind("ID 5451:", 0), 0u) << texts[0];
        CloseSectionFiles(&context_);
    }
    esqltest::ConnectedClient t(target);
    EXPECT_EQ(esqltest::one(&t.ca, "select count(*) from never").rfind("<code", 0), 0u);
    // A section file that is gone, and a failing data copy.
    hand_sections({});
    const std::string gone = context_.sections[UNLOAD_SECTION_VIEWS].file_name;
    unlink(gone.c_str());
    EXPECT_EQ(execute(), 0);
    texts = reports();
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0].rfind(id_text(5379, {gone}), 0), 0u) << texts[0];
    testing_util::write_file(gone, "");
    ReloadSetDataCopy(CopyFails);
    EXPECT_EQ(execute(), 0);
    // A data-only unload reads no section.
    block_.unload_type = DB_UNLOAD_DATA_ONLY;
    unlink(gone.c_str());
    ReloadSetDataCopy(CopyNothing);
    EXPECT_EQ(execute(), 1) << ::testing::PrintToString(reports());
}

TEST_F(ReloadRun, TheReadBufferIsHalvedUntilItCanBeHad) {
    const std::string target = fresh_database(server(), sandbox_.dir(), "small");
    prepare(target, target, "small", true);
    ReloadSetDataCopy(CopyNothing);
    hand_sections({{UNLOAD_SECTION_TABLES, "CREATE TABLE t1 (a int)\ngo\nCREATE TABLE t2 (a varchar(30) DEFAULT "
                                           "'a long default text')\ngo\n"}});
    // The buffer is the first block asked for: when it cannot be had, half
    // of it serves.
    {
        vostras_test::NthAllocation nth(1);
        EXPECT_EQ(execute(), 1) << ::testing::PrintToString(reports());
        ASSERT_GE(nth.sizes().size(), 2u);
        EXPECT_EQ(nth.sizes()[0] - nth.sizes()[1], kReloadReadBufferSize / 2);
    }
    esqltest::ConnectedClient t(target);
    EXPECT_EQ(esqltest::one(&t.ca, "select count(*) from t2"), "0");
    // None at all: the execution fails before any section.
    CloseSectionFiles(&context_);
    hand_sections({{UNLOAD_SECTION_USERS, "CREATE TABLE t3 (a int)\ngo\n"}});
    ReloadSetReadBufferSize(1);
    (void)reports();
    {
        vostras_test::NthAllocation nth(1);
        EXPECT_EQ(execute(), 0);
    }
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(esqltest::one(&t.ca, "select count(*) from t3").rfind("<code", 0), 0u);
}

// The copy's statement for a long value's further pieces, with the marker
// in its embedded form, through the server's statement path.
TEST_F(ReloadRun, TheAppendFormTakesItsMarkerWrittenWithAColon) {
    esqltest::ConnectedClient c(server());
    c.run("CREATE VARIABLE V__1 LONG VARCHAR");
    int16_t n = 0;
    dbpp_prepare(&c.ca, nullptr, nullptr, &n, "SET V__1 = V__1 || :?", nullptr, 0);
    ASSERT_EQ(c.ca.code, 0);
    for (const char* piece : {"first ", "second"}) {
        char text[16];
        snprintf(text, sizeof text, "%s", piece);
        esqltest::Sqlda in = esqltest::sqlda(1);
        esqltest::set_var(in.get(), 0, SQLDA_TEXT, sizeof text, text);
        dbpp_execute_into(&c.ca, nullptr, nullptr, &n, in.get(), nullptr);
        ASSERT_EQ(c.ca.code, 0) << piece;
    }
    dbpp_dropstmt(&c.ca, nullptr, nullptr, &n);
    EXPECT_EQ(esqltest::one(&c.ca, "SELECT V__1"), "first second");
    c.run("DROP VARIABLE V__1");
}

}  // namespace
}  // namespace reload_run_test
