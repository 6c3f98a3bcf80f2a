// The stand-in's catalogue and its log describe a published table alike:
// the table id SI_ARTICLES reads is the log's, and each column's domain id
// is the log's type of it.
#include <sstream>
#include <string>

#include "tests/support/recording_log_handler.h"
#include "tests/vostras/logscan/file_scan_parms.h"
#include "tests/vostras/logscan/log_dump.h"
#include "tests/vostras/sync/db/sync_db_rig.h"
#include "vostras/grow_buffer.h"
#include "vostras/logscan/log_file_pages.h"
#include "vostras/logscan/log_format.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/tool_sql.h"

namespace sync_db_test {
namespace {

// The dump lines of the log's table definitions.
std::vector<std::string> definitions(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : vostras_test::log_dump_lines(path))
        if (line.find(" Define_Table ") != std::string::npos || line == "(log not opened)") out.push_back(line);
    return out;
}

TEST_F(SyncDbTest, CatalogueAndLogAgreeOnIdsAndTypes) {
    start();
    sql("CREATE TABLE before_it (n INT PRIMARY KEY)");
    sql("CREATE TABLE every (k INT PRIMARY KEY, s SMALLINT, n NUMERIC(10,2), r REAL, d DOUBLE, f FLOAT, dt DATE,"
        " c CHAR(4), v VARCHAR(10), lv LONG VARCHAR, b BINARY(4), lb LONG BINARY, ts TIMESTAMP, t TIME,"
        " ti TINYINT, bi BIGINT, ui UNSIGNED INT, us UNSIGNED SMALLINT, ub UNSIGNED BIGINT, bt BIT,"
        " dc DECIMAL(8,3), vb VARBINARY(8), u UNIQUEIDENTIFIER)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "every").sync_row(1, 1, "site1");
    setup(s);
    sql("INSERT INTO every (k, s, bt) VALUES (1, 2, 1)");
    connected();
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    ASSERT_EQ(db_->table_count, 1u);
    const SyncArticleTable& t = db_->tables[0]->table;
    std::string expected = "t=" + std::to_string(t.table_id) + " ";
    std::string columns;
    for (uint32_t i = 0; i < t.column_count; ++i) {
        const SyncColumn& c = t.columns[i];
        columns += std::string(i == 0 ? "" : ", ") + c.name + ":" + std::to_string(c.domain);
    }
    const std::vector<uint16_t> kDomains = {2, 1, 3, 4, 5, 5, 6, 7, 8, 10, 11, 12, 13, 14, 19, 20, 21, 22, 23, 24,
                                            27, 28, 29};
    ASSERT_EQ(t.column_count, kDomains.size());
    for (uint32_t i = 0; i < t.column_count; ++i) EXPECT_EQ(t.columns[i].domain, kDomains[i]) << t.columns[i].name;

    esqltest::ConnectedClient client(server());
    static char log_name[1024];
    int16_t indicator = 0;
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, sizeof log_name}};
    ToolStaticSqlda<1> out(kOut);
    out.bind(0, log_name, &indicator);
    ASSERT_EQ(ToolSqlSelectRow(&client.ca, "SELECT db_property('LogName')", nullptr, out.get()), 1);
    const std::vector<std::string> defs = definitions(log_name);
    bool found = false;
    for (const std::string& line : defs) {
        if (line.find("name=every") == std::string::npos) continue;
        found = true;
        EXPECT_NE(line.find(expected), std::string::npos) << line;
        // The log's types, without lengths and NULL marks.
        const size_t open = line.find("cols=[");
        ASSERT_NE(open, std::string::npos);
        std::string logged = line.substr(open + 6, line.find(']', open) - open - 6);
        std::string plain;
        for (size_t i = 0; i < logged.size(); ++i) {
            if (logged[i] == '/') {
                while (i < logged.size() && logged[i] != ',' && logged[i] != '?') ++i;
            }
            if (i < logged.size() && logged[i] != '?') plain += logged[i];
        }
        EXPECT_EQ(plain, columns);
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(defs);
}

}  // namespace
}  // namespace sync_db_test

namespace sync_db_test {
namespace {

// The row ops of the log with each article's kind, through the scanner and
// the recording handler: "insertRow 1:0 2:1" (publication:kind).
std::vector<std::string> article_kinds(const std::string& log) {
    LogScanParms p = vostras_test::file_scan_parms(log.c_str(), &log_recorder::RecordingLogHandler::table());
    log_recorder::RecordingLogHandler rec;
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    if (scan == nullptr) return {"(scan not opened " + std::to_string(status) + ")"};
    const int run = LogScanRun(scan, 0, nullptr, nullptr);
    (void)LogScanClose(scan, run, 1);
    std::vector<std::string> out;
    for (const std::string& line : rec.lines()) {
        const size_t op = line.find("Row ");
        if (op == std::string::npos || line.find("\"moves\"") == std::string::npos) continue;
        std::string got = line.substr(0, line.find(' '));
        for (size_t a = line.find(" article="); a != std::string::npos; a = line.find(" article=", a + 1)) {
            const size_t start = a + 9;
            const size_t second = line.find(':', line.find(':', start) + 1);
            got += " " + line.substr(start, second - start);
        }
        out.push_back(got);
    }
    return out;
}

// Per article, the kind of each insert, delete and update: rows moving into
// and out of the where clause of publication 1, every row in publication 2;
// the same after the server restarts on the same database file, under the
// table id SI_ARTICLES reads.
TEST_F(SyncDbTest, LogKindsFollowEachArticlesWhereClauseAcrossARestart) {
    start();
    sql("CREATE TABLE moves (k INT PRIMARY KEY, v INT)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "moves", "v > 10").publication(2, "p2").article(2, "moves")
        .sync_row(1, 1, "site1");
    setup(s);
    // Keys from `base` on: each statement is its own transaction.
    auto round = [&](int base) {
        const std::string k1 = std::to_string(base), k2 = std::to_string(base + 1);
        sql("INSERT INTO moves VALUES (" + k1 + ", 5)");
        sql("INSERT INTO moves VALUES (" + k2 + ", 20)");
        sql("UPDATE moves SET v = 30 WHERE k = " + k1);
        sql("UPDATE moves SET v = 25 WHERE k = " + k2);
        sql("UPDATE moves SET v = 1 WHERE k = " + k1);
        sql("UPDATE moves SET v = 2 WHERE k = " + k1);
        sql("DELETE FROM moves WHERE k = " + k1);
        sql("DELETE FROM moves WHERE k = " + k2);
    };
    const std::vector<std::string> kExpected = {
        "insertRow 1:0 2:1",  // outside p1's where clause
        "insertRow 1:1 2:1",
        "updateRow 1:2 2:1",  // moving in
        "updateRow 1:1 2:1",  // staying in
        "updateRow 1:3 2:1",  // moving out
        "updateRow 1:0 2:1",  // staying out
        "deleteRow 1:0 2:1",
        "deleteRow 1:1 2:1",
    };
    auto log_name = [&] {
        esqltest::ConnectedClient client(server());
        static char name[1024];
        int16_t indicator = 0;
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, sizeof name}};
        ToolStaticSqlda<1> out(kOut);
        out.bind(0, name, &indicator);
        EXPECT_EQ(ToolSqlSelectRow(&client.ca, "SELECT db_property('LogName')", nullptr, out.get()), 1);
        return std::string(name);
    };
    auto table_id = [&] {
        connected();
        EXPECT_EQ(ReadSyncSites(db_), 1) << db_->state;
        EXPECT_EQ(db_->table_count, 1u);
        const uint32_t id = db_->table_count == 1 ? db_->tables[0]->table.table_id : 0;
        DestroySyncDatabase(db_, 1);
        db_ = nullptr;
        return id;
    };
    const uint32_t id = table_id();
    round(1);
    const std::string log = log_name();
    EXPECT_EQ(article_kinds(log), kExpected);

    ASSERT_TRUE(server().restart());
    EXPECT_EQ(table_id(), id);
    round(11);
    EXPECT_EQ(log_name(), log);
    std::vector<std::string> twice = kExpected;
    twice.insert(twice.end(), kExpected.begin(), kExpected.end());
    const std::vector<std::string> got = article_kinds(log);
    EXPECT_EQ(got, twice);
    // The log's definitions of the table carry the catalogue's id, before
    // the restart and after it.
    int defined = 0;
    for (const std::string& line : definitions(log)) {
        if (line.find("name=moves") == std::string::npos) continue;
        ++defined;
        EXPECT_NE(line.find("t=" + std::to_string(id) + " "), std::string::npos) << line;
    }
    EXPECT_GE(defined, 2);
}

}  // namespace
}  // namespace sync_db_test
