// The stand-in's catalogue and its log describe a published table alike:
// the table id SI_ARTICLES reads is the log's, and each column's domain id
// is the log's type of it.
#include <sstream>
#include <string>

#include "tests/vostras/sync/db/sync_db_rig.h"
#include "vostras/grow_buffer.h"
#include "vostras/logscan/log_file_pages.h"
#include "vostras/logscan/log_format.h"
#include "vostras/tool_sql.h"

namespace sync_db_test {
namespace {

// The dump lines of the log's table definitions.
std::vector<std::string> definitions(const std::string& path) {
    LogFilePages pages;
    int32_t code = 0;
    if (!pages.open(path.c_str(), nullptr, &code, nullptr, 1)) return {"(log not opened)"};
    GrowBuffer dump{};
    LogPageSource source(&pages, pages.layout());
    LogDecoder decoder(pages.format(), nullptr, &dump);
    LogOpInfo info;
    while (decoder.next(&source, &info) == LOG_STATUS_OK) {
    }
    dump.terminate();
    std::istringstream text(dump.data != nullptr ? dump.data : "");
    dump.release();
    std::vector<std::string> out;
    for (std::string line; std::getline(text, line);)
        if (line.find(" Define_Table ") != std::string::npos) out.push_back(line);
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
