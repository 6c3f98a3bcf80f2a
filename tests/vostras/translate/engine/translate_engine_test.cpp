// DBTranslateLog through the real libvostra9.so over the log a real fenro9
// process writes (its clock fixed) while two clients work through the real
// libtamso9.so on loopback: tables with keys, inserts, key and non-key
// updates, deletes, a rollback, a statement that fails after its trigger
// fired, trigger changes, DDL, quotes, NULLs, dates and numbers, across two
// restarts of the log. The folder of logs and the server give one golden
// script; the current log alone gives what was committed since the last
// restart; and the script, with the trigger's rows as comments, run chunk
// by chunk on a fresh database leaves the same rows as the source.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

namespace {

constexpr const char* kClock = "1765558320";  // 2025-12-12 16:52 UTC

struct Client : esqltest::ConnectedClient {
    Client(uint16_t port, const std::string& name)
        : ConnectedClient("UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(port)) {}
};

std::string texts() {
    std::string s;
    for (const auto& t : vostras_test::callback_record().texts) s += (t ? *t : "(null)") + "\n";
    return s;
}

// The script's chunks between its "go" lines, without those made of
// comments and blank lines alone.
std::vector<std::string> chunks(const std::string& script) {
    std::vector<std::string> out;
    std::string chunk;
    bool statement = false;
    size_t from = 0;
    while (from < script.size()) {
        size_t end = script.find('\n', from);
        if (end == std::string::npos) end = script.size();
        const std::string line = script.substr(from, end - from);
        from = end + 1;
        if (line == "go") {
            if (statement) out.push_back(chunk);
            chunk.clear();
            statement = false;
            continue;
        }
        chunk += line + "\n";
        if (line.find_first_not_of(" \t") != std::string::npos && line.rfind("--", 0) != 0) statement = true;
    }
    if (statement) out.push_back(chunk);
    return out;
}

// A table's rows read from a database's store, ordered by its first column,
// each value compared by what its declared type holds: dates by their
// parts, times and timestamps by their parts with the seconds as a number,
// floating and decimal numbers within their precision.
struct Cell {
    bool null = true;
    std::string text;
    double number = 0;
};
using Rows = std::vector<std::vector<Cell>>;

Rows rows_of(const std::string& store, const std::string& table, std::vector<std::string>* types) {
    sqlite3* db = nullptr;
    Rows rows;
    EXPECT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << store;
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT * FROM " + table + " ORDER BY 1";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (stmt != nullptr) {
        types->clear();
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const char* t = sqlite3_column_decltype(stmt, c);
            types->push_back(t != nullptr ? t : "");
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<Cell> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                Cell cell;
                cell.null = sqlite3_column_type(stmt, c) == SQLITE_NULL;
                if (!cell.null) {
                    cell.text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    cell.number = sqlite3_column_double(stmt, c);
                }
                row.push_back(cell);
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// The parts of a date, time or timestamp text: numbers, the last one (the
// seconds) with its fraction.
std::vector<double> moment(const std::string& text, bool date_only) {
    std::vector<double> parts;
    const char* p = text.c_str();
    while (*p != '\0') {
        char* end = nullptr;
        const double v = strtod(p, &end);
        if (end == p) {
            ++p;
            continue;
        }
        parts.push_back(v < 0 ? -v : v);
        p = end;
    }
    if (date_only && parts.size() > 3) parts.resize(3);
    // A time given without seconds has 0 seconds.
    if (!date_only && (parts.size() == 2 || parts.size() == 5)) parts.push_back(0);
    return parts;
}

void expect_same_rows(const std::string& source, const std::string& target, const std::string& table) {
    SCOPED_TRACE(table);
    std::vector<std::string> types, target_types;
    const Rows a = rows_of(source, table, &types);
    const Rows b = rows_of(target, table, &target_types);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (size_t r = 0; r < a.size(); ++r) {
        ASSERT_EQ(a[r].size(), b[r].size());
        for (size_t c = 0; c < a[r].size(); ++c) {
            SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c) + " " + types[c]);
            const Cell& x = a[r][c];
            const Cell& y = b[r][c];
            ASSERT_EQ(x.null, y.null) << x.text << " / " << y.text;
            if (x.null) continue;
            const std::string& t = types[c];
            if (t == "DATE" || t == "TIME" || t == "TIMESTAMP") {
                EXPECT_EQ(moment(x.text, t == "DATE"), moment(y.text, t == "DATE")) << x.text << " / " << y.text;
            } else if (t == "DOUBLE" || t.rfind("DECIMAL", 0) == 0) {
                EXPECT_NEAR(x.number, y.number, 1e-9 * (std::fabs(x.number) + 1)) << x.text << " / " << y.text;
            } else {
                EXPECT_EQ(x.text, y.text);
            }
        }
    }
}

// The script of the scripted work: DDL between SETUSER lines, the
// trigger's rows as comments, the failed statement's row undone, the
// rolled-back delete with its ROLLBACK WORK, and the two connections
// rolled back at their ends.
const char kGolden[] = R"golden(--CONNECT-1001-@-"DBA"-2025-12-12 16:52
SETUSER WITH OPTION "DBA"
go
--SQL-1001-@
CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL, price DOUBLE, born DATE, stamp TIMESTAMP, at TIME, amount DECIMAL(10,2))
go
SETUSER
go
SETUSER WITH OPTION "DBA"
go
--SQL-1001-@
CREATE TABLE seen (n INT PRIMARY KEY)
go
SETUSER
go
SETUSER WITH OPTION "DBA"
go
--SQL-1001-@
CREATE TABLE tags (tag VARCHAR(10) PRIMARY KEY, hits INT)
go
SETUSER
go
SETUSER WITH OPTION "DBA"
go
--SQL-1001-@
CREATE TRIGGER note AFTER INSERT ON items BEGIN INSERT INTO seen VALUES (new.id); END
go
SETUSER
go
--INSERT-1001-@
INSERT INTO main.items(id,name,qty,price,born,stamp,at,amount)
VALUES (1,'one',10,1.5,'2024-01-02 00:00','2024-01-02 03:04:05.25','16:52:07.0',12.5)
go
--BEGIN TRIGGER-1001-@
--INSERT-1001-@
-- INSERT INTO main.seen(n)
-- VALUES (1)
go
--END TRIGGER-1001-@
--INSERT-1001-@
INSERT INTO main.items(id,name,qty,price,born,stamp,at,amount)
VALUES (2,'it''s two',20,NULL,NULL,NULL,NULL,NULL)
go
--BEGIN TRIGGER-1001-@
--INSERT-1001-@
-- INSERT INTO main.seen(n)
-- VALUES (2)
go
--END TRIGGER-1001-@
--INSERT-1001-@
INSERT INTO main.tags(tag,hits)
VALUES ('red',1)
go
--COMMIT-1001-@
COMMIT WORK
go
--CONNECT-1002-@-"DBA"-2025-12-12 16:52
--UPDATE-1002-@
UPDATE main.items
   SET qty=11
 WHERE id=1
go
--UPDATE-1002-@
UPDATE main.items
   SET id=3,
       name='three'
 WHERE id=2
go
--UPDATE-1002-@
UPDATE main.tags
   SET hits=2
 WHERE tag='red'
go
--COMMIT-1002-@
COMMIT WORK
go
--DELETE-1001-@
DELETE FROM main.items
 WHERE id=3
go
--ROLLBACK-1001-@
ROLLBACK WORK
go
SETUSER WITH OPTION "DBA"
go
--SQL-1001-@
ALTER TABLE items ADD COLUMN note VARCHAR(40)
go
SETUSER
go
--INSERT-1001-@
INSERT INTO main.items(id,name,qty,price,born,stamp,at,amount,note)
VALUES (6,NULL,6,NULL,NULL,NULL,NULL,NULL,'a "quoted" note')
go
--BEGIN TRIGGER-1001-@
--INSERT-1001-@
-- INSERT INTO main.seen(n)
-- VALUES (6)
go
--END TRIGGER-1001-@
--DELETE-1001-@
DELETE FROM main.items
 WHERE id=1
go
--COMMIT-1001-@
COMMIT WORK
go
--INSERT-1002-@
INSERT INTO main.tags(tag,hits)
VALUES ('blue',2)
go
--COMMIT-1002-@
COMMIT WORK
go
--INSERT-1001-@
INSERT INTO main.items(id,name,qty,price,born,stamp,at,amount,note)
VALUES (7,'seven',7,-.125,NULL,NULL,NULL,NULL,NULL)
go
--BEGIN TRIGGER-1001-@
--INSERT-1001-@
-- INSERT INTO main.seen(n)
-- VALUES (7)
go
--END TRIGGER-1001-@
--COMMIT-1001-@
COMMIT WORK
go
--UPDATE-1002-@
UPDATE main.items
   SET price=3.75,
       born='1999-12-31 00:00'
 WHERE id=7
go
--DELETE-1002-@
DELETE FROM main.tags
 WHERE tag='red'
go
--COMMIT-1002-@
COMMIT WORK
go
--ROLLBACK-1002-@
ROLLBACK WORK
go
--ROLLBACK-1001-@
ROLLBACK WORK
go
)golden";

class TranslateEngine : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
    }
    void TearDown() override { VostrasFini(&init_); }

    std::unique_ptr<wire::StandInServer> start(const std::string& name, const std::string& db) {
        auto server = std::make_unique<wire::StandInServer>(std::vector<std::string>{
            "-n", name, "-zr-create", db, "-zr-lifetime", "120", "-zr-log-clock", kClock, "-zr-log-page", "1024",
            "-zr-log-online"});
        EXPECT_TRUE(server->started());
        return server;
    }

    // DBTranslateLog with the trigger's rows as comments, the offsets of
    // the comment lines shown as "@" (the fixture tests check them).
    std::string translate(DBTranslateLogParms block) {
        vostras_test::callback_record().texts.clear();
        block.version = 9022;
        block.output_file = output.c_str();
        block.error_callback = vostras_test::record_text;
        block.message_callback = vostras_test::record_text;
        block.status_callback = vostras_test::record_text;
        block.options1 = static_cast<uint8_t>(block.options1 | DB_TRANSLATE_OVERWRITE |
                                              DB_TRANSLATE_TRIGGER_ROWS_AS_COMMENTS);
        EXPECT_EQ(DBTranslateLog(&block), 0) << texts();
        const std::string script = testing_util::read_file(output);
        static const std::regex offsets("(--[A-Z ]+-[0-9]{4})-[0-9]{10}");
        return std::regex_replace(script, offsets, "$1-@");
    }

    esqltest::Sandbox sandbox;
    testing_util::TempDir dir;       // the source database and its logs
    testing_util::TempDir elsewhere;  // backups, the target, the script
    std::string db = dir.file("trsrc.db");
    std::string output = elsewhere.file("out.sql");

private:
    vostras_test::ToolResources resources_;
    vostras_test::CallbackLog log_;
    ToolInitParms init_{vostras_test::record_text};
};

TEST_F(TranslateEngine, ScriptedWorkTranslatesAndRunsBack) {
    auto source = start("trsrc", db);
    const std::string backup =
        "BACKUP DATABASE DIRECTORY '" + elsewhere.path() + "/copy' TRANSACTION LOG RENAME";
    {
        Client a(source->port(), "trsrc");
        a.run("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL, price DOUBLE, "
             "born DATE, stamp TIMESTAMP, at TIME, amount DECIMAL(10,2))");
        a.run("CREATE TABLE seen (n INT PRIMARY KEY)");
        a.run("CREATE TABLE tags (tag VARCHAR(10) PRIMARY KEY, hits INT)");
        a.run("CREATE TRIGGER note AFTER INSERT ON items BEGIN INSERT INTO seen VALUES (new.id); END");
        a.run("INSERT INTO items VALUES (1, 'one', 10, 1.5, '2024-01-02', '2024-01-02 03:04:05.250000', '16:52:07', "
             "12.50)");
        a.run("INSERT INTO items VALUES (2, 'it''s two', 20, NULL, NULL, NULL, NULL, NULL)");
        a.run("INSERT INTO tags VALUES ('red', 1)");
        a.commit();
        {
            Client b(source->port(), "trsrc");
            b.run("UPDATE items SET qty = 11 WHERE id = 1");
            b.run("UPDATE items SET id = 3, name = 'three' WHERE id = 2");
            b.run("UPDATE tags SET hits = hits + 1 WHERE tag = 'red'");
            b.commit();
            a.run("DELETE FROM items WHERE id = 3");
            a.rollback();
            // The second row's key is taken: the statement fails after the
            // first row and its trigger, and the log undoes both.
            EXPECT_EQ(a.code("INSERT INTO items (id, name, qty) SELECT 5, 'five', 5 UNION ALL SELECT 1, 'again', 1"),
                      -193);
            a.run("ALTER TABLE items ADD COLUMN note VARCHAR(40)");
            a.run("INSERT INTO items (id, name, qty, note) VALUES (6, NULL, 6, 'a \"quoted\" note')");
            a.run("DELETE FROM items WHERE id = 1");
            a.commit();
            a.run(backup);
            b.run("INSERT INTO tags VALUES ('blue', 2)");
            b.commit();
            a.run("INSERT INTO items (id, name, qty, price) VALUES (7, 'seven', 7, -0.125)");
            a.commit();
            a.run(backup);
            b.run("UPDATE items SET price = 3.75, born = '1999-12-31' WHERE id = 7");
            b.run("DELETE FROM tags WHERE tag = 'red'");
            b.commit();
        }
    }
    ASSERT_TRUE(source->wait_for_log("log op=Release conn=1"));
    ASSERT_TRUE(source->wait_for_log("log op=Release conn=2"));

    // The folder of the logs: the two restarted logs and the current one.
    DBTranslateLogParms folder{};
    const std::string folder_path = dir.path() + "/";
    folder.log_directory = folder_path.c_str();
    const std::string golden = translate(folder);
    EXPECT_EQ(golden, kGolden);

    // Through the server: the same, then the scan's own connection, still
    // open at the end.
    DBTranslateLogParms online{};
    const std::string connection = "UID=DBA;PWD=sql;ENG=trsrc;" + esqltest::links(source->port());
    online.connection_string = connection.c_str();
    const std::string through_server = translate(online);
    ASSERT_EQ(through_server.substr(0, golden.size()), golden);
    static const std::regex scan_tail(
        "--CONNECT-1003-@-\"DBA\"-2025-12-12 16:52\n--ROLLBACK-1003-@\nROLLBACK WORK\ngo\n");
    EXPECT_TRUE(std::regex_match(through_server.substr(golden.size()), scan_tail)) << through_server.substr(golden.size());

    // The current log alone: what was committed since the last restart.
    DBTranslateLogParms current{};
    const std::string current_log = dir.file("trsrc.log");
    current.database_file = current_log.c_str();
    current.options1 = DB_TRANSLATE_NO_COMMENTS;
    const std::string since = translate(current);
    EXPECT_NE(since.find("price=3.75"), std::string::npos) << since;
    EXPECT_NE(since.find("WHERE tag='red'"), std::string::npos) << since;
    EXPECT_EQ(since.find("'blue'"), std::string::npos) << since;
    EXPECT_EQ(since.find("'seven'"), std::string::npos) << since;

    // The golden script, chunk by chunk, on a fresh database.
    const std::string target_db = elsewhere.file("trdst.db");
    auto target = start("trdst", target_db);
    {
        Client t(target->port(), "trdst");
        for (const std::string& chunk : chunks(golden)) t.run(chunk);
    }
    for (const char* table : {"items", "seen", "tags"})
        expect_same_rows(wire::database_store(db), wire::database_store(target_db), table);
}

}  // namespace
