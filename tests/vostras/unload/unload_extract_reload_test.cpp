// Extractions reloaded whole: a consolidated database on a real fenro9
// holds a share for a synchronisation site and one for a remote user; each
// is extracted by DBUnload into a reload script (the site with and without
// its synchronisation definitions kept as such), the whole script is run
// by zrv_scriptrun into a fresh database, and the new database holds the
// source's share and nothing else: the share's tables with the articles'
// columns and the rows their conditions take (compared with the same
// queries on the source), no foreign key to a table outside the share, and
// the synchronisation or replication definitions the remote end needs.
#include <string>
#include <vector>

#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"

namespace unload_extract_reload_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;
using Lines = std::vector<std::string>;

// orders and regions are shared (orders by some columns and rows), its
// foreign key to regions goes along; audit refers to orders from outside
// the share, and regions' foreign key to private leads out of it.
const Lines kConsolidated = {
    "CREATE TABLE \"DBA\".\"private\" (\"x\" integer NOT NULL, PRIMARY KEY (\"x\"))",
    "CREATE TABLE \"DBA\".\"regions\" (\"code\" varchar(10) NOT NULL, \"name\" varchar(20), \"px\" integer, "
    "PRIMARY KEY (\"code\"), FOREIGN KEY (\"px\") REFERENCES \"DBA\".\"private\" (\"x\"))",
    "CREATE TABLE \"DBA\".\"orders\" (\"id\" integer NOT NULL, \"region\" varchar(10), \"amount\" integer, "
    "\"secret\" varchar(20), PRIMARY KEY (\"id\"), FOREIGN KEY (\"region\") REFERENCES \"DBA\".\"regions\" "
    "(\"code\"))",
    "CREATE TABLE \"DBA\".\"audit\" (\"n\" integer NOT NULL, \"order_id\" integer, PRIMARY KEY (\"n\"), "
    "FOREIGN KEY (\"order_id\") REFERENCES \"DBA\".\"orders\" (\"id\"))",
    "INSERT INTO \"DBA\".\"private\" VALUES (7)",
    "INSERT INTO \"DBA\".\"regions\" VALUES ('n', 'north', 7), ('s', 'it''s south', NULL)",
    "INSERT INTO \"DBA\".\"orders\" VALUES (1, 'n', 5, 's1'), (2, 'n', 50, 's2'), (3, 's', 500, 's3')",
    "INSERT INTO \"DBA\".\"audit\" VALUES (1, 2)",
    // The remote user's share.
    "GRANT CONNECT TO \"rem o'k\" IDENTIFIED BY 'a'",
    "CREATE REMOTE TYPE \"FILE\" ADDRESS 'hq'",
    "GRANT PUBLISH TO \"DBA\"",
    "GRANT REMOTE TO \"rem o'k\" TYPE \"FILE\" ADDRESS 'rem' SEND EVERY '01:00:00'",
    "CREATE PUBLICATION \"DBA\".\"share\" (TABLE \"DBA\".\"orders\" (\"id\", \"region\", \"amount\") "
    "WHERE amount > 10, TABLE \"DBA\".\"regions\")",
    "CREATE SUBSCRIPTION TO \"DBA\".\"share\" FOR \"rem o'k\"",
    // The synchronisation site's share.
    "CREATE SYNCHRONIZATION DEFINITION \"DBA\".\"sdef\" SITE 'ea''st' TYPE 'tcpip' ADDRESS 'host=hq;port=2439' "
    "OPTION sv='v1' (TABLE \"DBA\".\"orders\" (\"id\", \"region\", \"amount\") WHERE amount > 10, "
    "TABLE \"DBA\".\"regions\")",
};

// The share made by hand: what a reloaded extraction must define and hold,
// table by table, column by column, row by row.
const Lines kShareByHand = {
    "CREATE TABLE \"DBA\".\"regions\" (\"code\" varchar(10) NOT NULL, \"name\" varchar(20), \"px\" integer, "
    "PRIMARY KEY (\"code\"))",
    "CREATE TABLE \"DBA\".\"orders\" (\"id\" integer NOT NULL, \"region\" varchar(10), \"amount\" integer, "
    "PRIMARY KEY (\"id\"))",
    "ALTER TABLE \"DBA\".\"orders\" ADD FOREIGN KEY \"regions\" (\"region\") REFERENCES \"DBA\".\"regions\" "
    "(\"code\")",
    "INSERT INTO \"DBA\".\"regions\" VALUES ('n', 'north', 7), ('s', 'it''s south', NULL)",
    "INSERT INTO \"DBA\".\"orders\" VALUES (2, 'n', 50), (3, 's', 500)",
};

// The share as the source answers it and the reloaded database must.
const Lines kShareQueries = {
    "SELECT id || ':' || region || ':' || amount AS v FROM \"DBA\".\"orders\" WHERE amount > 10 ORDER BY id",
    "SELECT code || ':' || name || ':' || coalesce(px, '-') AS v FROM \"DBA\".\"regions\" ORDER BY code",
};
const Lines kReloadedQueries = {
    "SELECT id || ':' || region || ':' || amount AS v FROM \"DBA\".\"orders\" ORDER BY id",
    "SELECT code || ':' || name || ':' || coalesce(px, '-') AS v FROM \"DBA\".\"regions\" ORDER BY code",
};

class ExtractReload : public unload_test::UnloadTest {
protected:
    static void SetUpTestSuite() {
        sandbox_shared_ = new esqltest::Sandbox;
        server_shared_ = sandbox_shared_->server("xreload", "", {"-zr-reply", "user.DBA=sql"}).release();
    }
    static void TearDownTestSuite() {
        delete server_shared_;
        delete sandbox_shared_;
        server_shared_ = nullptr;
        sandbox_shared_ = nullptr;
        source_.clear();
        by_hand_.clear();
    }
    void SetUp() override {
        UnloadTest::SetUp();
        ASSERT_TRUE(server_shared_->started());
    }

    const testing_util::TempDir& dir() const { return sandbox_shared_->dir(); }

    // The extraction's script, reloaded whole into a fresh database: the
    // database's connection string.
    std::string extract_and_reload(const std::string& name, const char* user, const char* site, uint8_t more_options,
                                   uint8_t extract_options, std::string* script, bool whole = false) {
        // One consolidated database for the suite: an extraction only reads
        // it.
        if (source_.empty()) {
            source_ = fresh_database(*server_shared_, dir(), "consolidated");
            run_all(source_, kConsolidated);
        }
        const std::string& source = source_;
        const std::string file = dir().file(name + ".sql");
        const std::string data = dir().file(name + "_data");
        UnloadParms block = unload_test::unload_block(source, file, data);
        block.options |= DB_UNLOAD_EXTRACT;
        block.remote_user_name = user;
        block.sync_site_name = site;
        block.more_options = more_options;
        block.extract_options = extract_options;
        block.isolation_level = 1;
        EXPECT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
        *script = testing_util::read_file(file);
        // Every section; the header's lines before them are the tool's
        // banner in the test's message texts, and only the shipped texts
        // make them comments.
        const size_t first = script->find("\n-------------------------------------------------\n--   ");
        EXPECT_NE(first, std::string::npos) << *script;
        const std::string body = dir().file(name + "_body.sql");
        testing_util::write_file(body, first == std::string::npos || whole ? *script : script->substr(first));
        const std::string target = fresh_database(*server_shared_, dir(), name + "_dst");
        const scriptrun_rig::RunOutput run = run_scriptrun(target, body, dir());
        EXPECT_EQ(run.status, 0) << run.err << "\n" << *script;
        return target;
    }

    static std::string all(const std::string& connection, const std::string& query) {
        esqltest::ConnectedClient c(connection);
        return esqltest::one(&c.ca, "SELECT coalesce(group_concat(v, ','), '') FROM (" + query + ")");
    }
    static Lines answers(const std::string& connection, const Lines& queries) {
        Lines out;
        for (const std::string& q : queries) out.push_back(all(connection, q));
        return out;
    }

    // The tables, columns and foreign keys of the reloaded database, and its
    // rows against the source's share.
    void expect_share(const std::string& target) {
        EXPECT_EQ(all(target, "SELECT table_name AS v FROM SYS.SYSTABLE WHERE creator = (SELECT user_id FROM "
                              "SYS.SYSUSERPERM WHERE user_name = 'DBA') AND table_type <> 'VIEW' ORDER BY 1"),
                  "orders,regions");
        EXPECT_EQ(all(target, "SELECT t.table_name || '.' || c.column_name AS v FROM SYS.SYSCOLUMN c, SYS.SYSTABLE t "
                              "WHERE c.table_id = t.table_id AND t.table_name IN ('orders', 'regions') "
                              "ORDER BY t.table_name, c.column_id"),
                  "orders.id,orders.region,orders.amount,regions.code,regions.name,regions.px");
        // orders -> regions goes along; regions -> private does not.
        EXPECT_EQ(all(target, "SELECT f.table_name || '>' || p.table_name AS v FROM SYS.SYSFOREIGNKEY k, "
                              "SYS.SYSTABLE f, SYS.SYSTABLE p WHERE k.foreign_table_id = f.table_id AND "
                              "k.primary_table_id = p.table_id ORDER BY 1"),
                  "orders>regions");
        const Lines expected = answers(source_, kShareQueries);
        EXPECT_EQ(expected, (Lines{"2:n:50,3:s:500", "n:north:7,s:it's south:-"}));
        EXPECT_EQ(answers(target, kReloadedQueries), expected);
        // Definitions and rows as the share made by hand has them.
        if (by_hand_.empty()) {
            by_hand_ = fresh_database(*server_shared_, dir(), "by_hand");
            run_all(by_hand_, kShareByHand);
        }
        std::string error;
        const Lines defined = db_dump::Catalogue(by_hand_, &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(db_dump::Catalogue(target, &error), defined);
        EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(by_hand_), db_dump::ThroughServer(target)), Lines{});
    }

    inline static esqltest::Sandbox* sandbox_shared_ = nullptr;
    inline static esqltest::Server* server_shared_ = nullptr;
    inline static std::string source_;
    inline static std::string by_hand_;
};

// The articles' tables and conditions of a database.
const char kArticles[] =
    "SELECT t.table_name || ':' || coalesce(a.where_expr, '-') AS v FROM SYS.SYSARTICLE a, SYS.SYSTABLE t "
    "WHERE a.table_id = t.table_id ORDER BY 1";

// The site's share with its synchronisation definition kept as one: the
// definition, its site, type, address and option as the source has them;
// the articles' conditions only when asked to keep them (the share holds
// only the rows they take already).
TEST_F(ExtractReload, SiteWithSyncDefinitions) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "conditions kept" : "conditions dropped");
        std::string script;
        const std::string target = extract_and_reload(keep ? "site_keep" : "site_def", nullptr, "ea'st",
                                                      DB_UNLOAD_SYNC_DEFINITIONS,
                                                      keep ? DB_EXTRACT_KEEP_ARTICLE_CONDITIONS : 0, &script);
        if (HasFailure()) return;
        expect_share(target);
        const std::string sync =
            "SELECT p.publication_name || '|' || s.type || '|' || coalesce(s.site_name, '') || '|' "
            "|| coalesce(s.server_conn_type, '') || '|' || coalesce(s.server_connect, '') || '|' "
            "|| coalesce(s.\"option\", '') AS v FROM SYS.SYSSYNC s, SYS.SYSPUBLICATION p WHERE "
            "s.publication_id = p.publication_id ORDER BY 1";
        EXPECT_EQ(all(target, sync), all(source_, sync)) << script;
        EXPECT_EQ(all(target, sync), "sdef|D|ea'st|tcpip|host=hq;port=2439|sv=v1;") << script;
        EXPECT_EQ(all(target, kArticles), keep ? "orders:amount > 10,regions:-" : "orders:-,regions:-") << script;
    }
}

// Without: a publication, the site as a synchronisation user and its
// subscription to it.
TEST_F(ExtractReload, SiteWithoutSyncDefinitions) {
    std::string script;
    const std::string target = extract_and_reload("site_pub", nullptr, "ea'st", 0, 0, &script);
    if (HasFailure()) return;
    expect_share(target);
    EXPECT_EQ(all(target, "SELECT publication_name || ':' || type AS v FROM SYS.SYSPUBLICATION ORDER BY 1"),
              "sdef:R")
        << script;
    EXPECT_EQ(all(target, "SELECT coalesce(p.publication_name, '-') || '|' || s.site_name || '|' || "
                          "coalesce(s.server_conn_type, '') AS v FROM SYS.SYSSYNC s LEFT OUTER JOIN "
                          "SYS.SYSPUBLICATION p ON s.publication_id = p.publication_id ORDER BY 1"),
              "-|ea'st|,sdef|ea'st|tcpip")
        << script;
    EXPECT_EQ(all(target, kArticles), "orders:-,regions:-") << script;
}

// A remote user's share: the publisher as the consolidated user, the
// publication and the subscription started.
TEST_F(ExtractReload, RemoteUser) {
    std::string script;
    const std::string target = extract_and_reload("remote", "rem o'k", nullptr, 0, DB_EXTRACT_ISOLATION_GIVEN, &script);
    if (HasFailure()) return;
    expect_share(target);
    EXPECT_EQ(all(target, "SELECT publication_name AS v FROM SYS.SYSPUBLICATION ORDER BY 1"), "share") << script;
    EXPECT_EQ(all(target, "SELECT u.user_name || '|' || r.consolidate AS v FROM SYS.SYSREMOTEUSER r, "
                          "SYS.SYSUSERPERM u WHERE r.user_id = u.user_id ORDER BY 1"),
              "DBA|Y")
        << script;
    EXPECT_EQ(all(target, "SELECT u.user_name || '|' || (s.started IS NOT NULL) AS v FROM SYS.SYSSUBSCRIPTION s, "
                          "SYS.SYSUSERPERM u WHERE s.user_id = u.user_id ORDER BY 1"),
              "DBA|1")
        << script;
}

// The script as the shipped message texts write it runs whole, its banner
// included.
class ExtractReloadShipped : public ExtractReload {
protected:
    void SetUp() override {
        ExtractReload::SetUp();
        VostrasFini(&init_);
        testing_util::write_file(resources_.file(), testing_util::read_file(std::string(ZRV_LIB_DIR) + "/wexlgen9.res"));
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
    }
};

TEST_F(ExtractReloadShipped, RemoteUserScriptRunsWhole) {
    std::string script;
    const std::string target = extract_and_reload("shipped", "rem o'k", nullptr, 0, 0, &script, true);
    if (HasFailure()) return;
    EXPECT_EQ(script.rfind("--\n-- Reload script written by fennick\n", 0), 0u) << script.substr(0, 200);
    expect_share(target);
}

}  // namespace
}  // namespace unload_extract_reload_test
