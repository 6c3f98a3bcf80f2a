// An extraction's set-up through DBUnload on real fenro9 processes: each
// refusal (unknown remote user, unknown synchronisation site, no
// synchronisation catalogue, no publisher, a publisher without an address)
// stops the run with result 1 before any writer; the temporary tables the
// writers read (publications, tables with every global temporary one,
// columns, indexes cut by the share, users) for a remote user with and
// without subscriptions; the begin hook and the ids it may hand back; and a
// remote user's share reloaded by zrv_scriptrun into a fresh database,
// holding exactly its tables, columns and rows. The remote user's name
// holds an apostrophe: every query names it as a literal.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/esql/rig/esql_sqlda.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_writers.h"

namespace unload_extract_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;

// A consolidated database: a publisher with an address, a remote user
// whose name holds an apostrophe subscribed to a publication of some
// columns and rows of one table and all of another, a table outside the
// share, a global temporary table, and an index on a column outside it.
const std::vector<std::string> kConsolidated = {
    "CREATE TABLE \"DBA\".\"orders\" (\"id\" integer NOT NULL, \"region\" varchar(10), \"amount\" integer, "
    "\"secret\" varchar(20), PRIMARY KEY (\"id\"))",
    "CREATE TABLE \"DBA\".\"regions\" (\"code\" varchar(10) NOT NULL, \"name\" varchar(20), PRIMARY KEY (\"code\"))",
    "CREATE TABLE \"DBA\".\"private\" (\"x\" integer NOT NULL, PRIMARY KEY (\"x\"))",
    "CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"scratch\" (\"a\" integer) ON COMMIT PRESERVE ROWS",
    "CREATE INDEX \"by secret\" ON \"DBA\".\"orders\" (\"secret\")",
    "CREATE INDEX \"by region\" ON \"DBA\".\"orders\" (\"region\")",
    "INSERT INTO \"DBA\".\"orders\" VALUES (1, 'n', 5, 's1'), (2, 'n', 50, 's2'), (3, 's', 500, 's3')",
    "INSERT INTO \"DBA\".\"regions\" VALUES ('n', 'north'), ('s', 'south')",
    "INSERT INTO \"DBA\".\"private\" VALUES (7)",
    "GRANT CONNECT TO \"rem o'k\" IDENTIFIED BY 'a'",
    "GRANT CONNECT TO \"idle\" IDENTIFIED BY 'b'",
    "CREATE REMOTE TYPE \"FILE\" ADDRESS 'hq'",
    "GRANT PUBLISH TO \"DBA\"",
    "GRANT REMOTE TO \"rem o'k\" TYPE \"FILE\" ADDRESS 'rem' SEND EVERY '01:00:00'",
    "GRANT REMOTE TO \"idle\" TYPE \"FILE\" ADDRESS 'idle'",
    "CREATE PUBLICATION \"DBA\".\"share\" (TABLE \"DBA\".\"orders\" (\"id\", \"region\", \"amount\") "
    "WHERE amount > 10, TABLE \"DBA\".\"regions\")",
    "CREATE SUBSCRIPTION TO \"DBA\".\"share\" FOR \"rem o'k\"",
};

const char kRemoteUser[] = "rem o'k";

constexpr char kExtractServerName[] = "extract";

// One server for the suite; each test makes fresh databases on it.
class ExtractSetup : public unload_test::UnloadTest {
protected:
    static void SetUpTestSuite() {
        sandbox_shared_ = new esqltest::Sandbox;
        server_shared_ = sandbox_shared_->server(kExtractServerName, "", {"-zr-reply", "user.DBA=sql"}).release();
    }
    static void TearDownTestSuite() {
        delete server_shared_;
        delete sandbox_shared_;
        server_shared_ = nullptr;
        sandbox_shared_ = nullptr;
    }
    void SetUp() override {
        UnloadTest::SetUp();
        ASSERT_TRUE(server_shared_->started());
        SetUnloadWriterObserver(observe, this);
    }
    void TearDown() override {
        SetUnloadWriterObserver(nullptr, nullptr);
        UnloadTest::TearDown();
    }

    std::string database(const std::string& name, const std::vector<std::string>& statements) {
        const std::string connection = fresh_database(*server_shared_, sandbox_shared_->dir(), name);
        run_all(connection, statements);
        return connection;
    }

    // An extraction of the database for the remote user (or the site):
    // DBUnload's result, the script in *script.
    int extract(const std::string& connection, const std::string& name, const char* user, const char* site,
                std::string* script = nullptr, uint8_t extract_options = 0) {
        const std::string directory = sandbox_shared_->dir().file(name + "_data");
        const std::string file = sandbox_shared_->dir().file(name + ".sql");
        UnloadParms block = unload_test::unload_block(connection, file, directory);
        block.options |= DB_UNLOAD_EXTRACT;
        block.remote_user_name = user;
        block.sync_site_name = site;
        block.extract_options = extract_options;
        block.isolation_level = 1;
        writers_.clear();
        const int result = DBUnload(&block);
        if (script != nullptr) *script = testing_util::read_file(file);
        return result;
    }

    // The writers reached, and at the first writer after the set-up what
    // its temporary tables hold.
    static void observe(void* self, UnloadContext* context, const char* writer) {
        auto* t = static_cast<ExtractSetup*>(self);
        t->writers_.push_back(writer);
        if (std::string(writer) != "WriteUsers") return;
        t->global_id_ = context->extractedGlobalId;
        t->user_id_ = context->extractionUserId;
        t->ready_ = context->extractionTablesReady;
        t->shares_.clear();
        for (const char* query :
             {"SELECT p.publication_name FROM #extract_pubs e, SYS.SYSPUBLICATION p WHERE e.publication_id = "
              "p.publication_id ORDER BY 1",
              "SELECT t.table_name FROM #extract_tables e, SYS.SYSTABLE t WHERE e.table_id = t.table_id ORDER BY 1",
              "SELECT t.table_name || '.' || e.column_name FROM #extract_columns e, SYS.SYSTABLE t WHERE e.table_id = "
              "t.table_id ORDER BY 1",
              "SELECT i.index_name FROM #splayed_indexes s, SYS.SYSINDEX i WHERE s.table_id = i.table_id AND "
              "s.index_id = i.index_id ORDER BY 1",
              "SELECT u.user_name FROM #extract_users e, SYS.SYSUSERPERM u WHERE e.user_id = u.user_id AND "
              "u.user_name NOT IN ('SYS', 'PUBLIC', 'dbo', 'DBA') ORDER BY 1"}) {
            std::string rows;
            UnloadConnection* s = context->source;
            if (s->openCursor(UNLOAD_CURSOR_TABLEEXISTS, query) != 0) {
                while (s->fetch(UNLOAD_CURSOR_TABLEEXISTS) == 1)
                    rows += std::string(rows.empty() ? "" : ",") + s->columnText(UNLOAD_CURSOR_TABLEEXISTS, 0);
                s->closeCursor(UNLOAD_CURSOR_TABLEEXISTS);
            }
            t->shares_.push_back(rows);
        }
    }

    inline static esqltest::Sandbox* sandbox_shared_ = nullptr;
    inline static esqltest::Server* server_shared_ = nullptr;
    std::vector<std::string> writers_;
    std::vector<std::string> shares_;
    std::string global_id_;
    int32_t user_id_ = 0;
    int ready_ = 0;
};

// Each refusal ends the run with 1, reported, before any writer.
TEST_F(ExtractSetup, RefusalsStopBeforeAnyWriter) {
    struct Case {
        const char* name;
        std::vector<std::string> change;  // after the consolidated database's statements
        const char* user;
        const char* site;
        std::string report;
        std::vector<std::string> writers;
    };
    const std::vector<std::string> kSetup = {"ExtractionSetup"};
    const std::vector<std::string> kChecked = {"ExtractionSetup", "CheckPublishers"};
    const std::vector<Case> cases = {
        {"unknown_user", {}, "nobody's", nullptr, "ID 5549: nobody's|100", kSetup},
        {"unknown_site", {}, nullptr, "no'site", "ID 8884: no'site", kSetup},
        {"no_sync_table", {"DROP TABLE SYS.SYSSYNC"}, nullptr, "east", "ID 8885:", kSetup},
        {"no_publisher", {"REVOKE PUBLISH FROM \"DBA\""}, kRemoteUser, nullptr, "ID 5518:", kChecked},
        {"no_address", {"CREATE REMOTE TYPE \"FILE\" ADDRESS ''"}, kRemoteUser, nullptr, "ID 5519: FILE", kChecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> statements = kConsolidated;
        statements.insert(statements.end(), c.change.begin(), c.change.end());
        const std::string db = database(std::string("refuse_") + c.name, statements);
        (void)reports();
        EXPECT_EQ(extract(db, c.name, c.user, c.site), TOOL_FAILED);
        const std::vector<std::string> texts = reports();
        bool found = false;
        for (const std::string& t : texts) found = found || t.rfind(c.report, 0) == 0;
        EXPECT_TRUE(found) << ::testing::PrintToString(texts);
        EXPECT_EQ(writers_, c.writers);
    }
}

// The set-up's tables for the subscribed remote user and for one without
// subscriptions; the begin hook absent: the id is the user's own.
TEST_F(ExtractSetup, TemporaryTablesOfTheShare) {
    const std::string db = database("tables", kConsolidated);
    ASSERT_EQ(extract(db, "tables", kRemoteUser, nullptr), TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(ready_, 1);
    esqltest::ConnectedClient c(db);
    const std::string id = c.value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'rem o''k'");
    EXPECT_EQ(std::to_string(user_id_), id);
    EXPECT_EQ(global_id_, id);
    EXPECT_EQ(shares_, (std::vector<std::string>{
                           "share",
                           "orders,regions,scratch",
                           // Columns the article names; all of a table whose article names none.
                           "orders.amount,orders.id,orders.region,regions.code,regions.name,scratch.a",
                           "by secret",
                           // The remote user and every group; not another remote user.
                           "mw_systabgroup,rem o'k",
                       }));
    // Without subscriptions: no publication, every global temporary table.
    ASSERT_EQ(extract(db, "idle", "idle", nullptr), TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(shares_, (std::vector<std::string>{"", "scratch", "scratch.a", "", "idle,mw_systabgroup"}));
    // The writers after the set-up ran.
    EXPECT_NE(std::find(writers_.begin(), writers_.end(), "WriteTables"), writers_.end());
}

// A synchronisation site's share: the publications of its synchronisation
// rows, and its begin hook handed the site's sync_id.
TEST_F(ExtractSetup, SiteShareAndItsHook) {
    std::vector<std::string> statements = kConsolidated;
    statements.push_back("CREATE SYNCHRONIZATION DEFINITION \"DBA\".\"sdef\" SITE 'ea''st' TYPE 'tcpip' "
                         "(TABLE \"DBA\".\"regions\" (\"code\"))");
    statements.push_back("CREATE PROCEDURE \"DBA\".\"sp_hook_kestrom_begin\"() BEGIN UPDATE #hook_dict SET value = "
                         "'5' || value WHERE name = 'extracted_db_global_id'; END");
    const std::string db = database("site", statements);
    ASSERT_EQ(extract(db, "site", nullptr, "ea'st"), TOOL_OK) << ::testing::PrintToString(reports());
    esqltest::ConnectedClient c(db);
    EXPECT_EQ(global_id_, "5" + c.value("SELECT sync_id FROM SYS.SYSSYNC WHERE site_name = 'ea''st'"));
    EXPECT_EQ(shares_, (std::vector<std::string>{"sdef", "regions,scratch", "regions.code,scratch.a", "",
                                                 "mw_systabgroup"}));
    // No publisher check for a site.
    EXPECT_EQ(std::find(writers_.begin(), writers_.end(), "CheckPublishers"), writers_.end());
}

// The begin hook's answers: a changed id reaches section 23's option; an
// entry taken away, emptied or too long is not trusted as it stands.
TEST_F(ExtractSetup, BeginHookChangesTheGlobalId) {
    struct Case {
        const char* name;
        const char* body;
        std::string expected;  // empty: the user's own id
    };
    const std::vector<Case> cases = {
        {"changed", "UPDATE #hook_dict SET value = '4' || value WHERE name = 'extracted_db_global_id'", "4*"},
        {"removed", "DELETE FROM #hook_dict WHERE name = 'extracted_db_global_id'", ""},
        {"emptied", "UPDATE #hook_dict SET value = '' WHERE name = 'extracted_db_global_id'", ""},
        {"long", "UPDATE #hook_dict SET value = '9' || substr(replace(hex(zeroblob(150)), '0', '8'), 1, 299) WHERE name = "
                 "'extracted_db_global_id'",
         "9" + std::string(126, '8')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> statements = kConsolidated;
        statements.push_back("SET OPTION PUBLIC.Global_database_id = '77'");
        statements.push_back(std::string("CREATE PROCEDURE \"DBA\".\"sp_hook_fennick_begin\"() BEGIN ") + k.body +
                             "; END");
        const std::string db = database(std::string("hook_") + k.name, statements);
        std::string script;
        ASSERT_EQ(extract(db, std::string("hook_") + k.name, kRemoteUser, nullptr, &script), TOOL_OK)
            << ::testing::PrintToString(reports());
        esqltest::ConnectedClient c(db);
        const std::string id = c.value("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'rem o''k'");
        std::string expected = k.expected.empty() ? id : k.expected;
        if (expected == "4*") expected = "4" + id;
        EXPECT_EQ(global_id_, expected);
        EXPECT_NE(script.find("SET OPTION \"PUBLIC\".\"Global_database_id\" = '" + expected + "'"), std::string::npos)
            << script.substr(script.find("Global_database_id") == std::string::npos ? 0
                                                                                      : script.find("Global_database_id") - 40,
                             200);
        // The dictionary went with the call.
        EXPECT_EQ(c.code("SELECT * FROM #hook_dict"), -141);
    }
}

using scriptrun_rig::script_section;

// The remote user's share in a fresh database: its tables, the article's
// columns and the rows its condition takes, no index cut by the share; at
// an isolation level, and with the remote user's state reset in the
// consolidated database.
TEST_F(ExtractSetup, RemoteUserShareReloaded) {
    std::vector<std::string> statements = kConsolidated;
    statements.push_back("REMOTE SENT \"rem o'k\" 5");
    const std::string db = database("share_src", statements);
    std::string script;
    ASSERT_EQ(extract(db, "share", kRemoteUser, nullptr, &script,
                      DB_EXTRACT_REMOTE_RESET | DB_EXTRACT_ISOLATION_GIVEN),
              TOOL_OK)
        << ::testing::PrintToString(reports());
    {
        esqltest::ConnectedClient source(db);
        EXPECT_EQ(source.value("SELECT send_count || ',' || (log_sent = log_send) FROM SYS.SYSREMOTEUSER r, "
                               "SYS.SYSUSERPERM u WHERE r.user_id = u.user_id AND u.user_name = 'rem o''k'"),
                  "0,1");
    }
    const std::string file = sandbox_shared_->dir().file("share_tables.sql");
    testing_util::write_file(file,
                             script_section(script, 9295) + script_section(script, 9296) + script_section(script, 9297));
    const std::string target = fresh_database(*server_shared_, sandbox_shared_->dir(), "share_dst");
    const scriptrun_rig::RunOutput run = run_scriptrun(target, file, sandbox_shared_->dir());
    ASSERT_EQ(run.status, 0) << run.err << "\n" << testing_util::read_file(file);
    esqltest::ConnectedClient c(target);
    auto all = [&](const std::string& query) {
        return esqltest::one(&c.ca, "SELECT coalesce(group_concat(v, ','), '') FROM (" + query + ")");
    };
    EXPECT_EQ(all("SELECT table_name AS v FROM SYS.SYSTABLE WHERE creator = (SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'DBA') AND table_type <> 'VIEW' "
                  "ORDER BY 1"),
              "orders,regions,scratch");
    EXPECT_EQ(all("SELECT column_name AS v FROM SYS.SYSCOLUMN c, SYS.SYSTABLE t WHERE c.table_id = t.table_id AND "
                  "t.table_name = 'orders' ORDER BY column_id"),
              "id,region,amount");
    EXPECT_EQ(all("SELECT id || ':' || region || ':' || amount AS v FROM \"DBA\".\"orders\" ORDER BY id"), "2:n:50,3:s:500");
    EXPECT_EQ(all("SELECT code AS v FROM \"DBA\".\"regions\" ORDER BY code"), "n,s");
    EXPECT_EQ(all("SELECT index_name AS v FROM SYS.SYSINDEX i, SYS.SYSTABLE t WHERE i.table_id = t.table_id AND "
                  "t.table_name = 'orders' ORDER BY 1"),
              "by region");
}

}  // namespace
}  // namespace unload_extract_test
