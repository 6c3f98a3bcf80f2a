// The log-to-SQL translator over the log of real activity: a fenro9 process
// on loopback (its log's clock fixed) runs scripted SQL from two clients
// through the real libtamso9.so - inserts, a key and a non-key update, a
// delete, a rollback, a statement that fails half way after its trigger
// fired, trigger changes, DDL and a long value - and the scan reads the
// server's log online (through its own connection) with the translator as
// its handler. The statement records reach the callback as golden records,
// whole transactions in commit order; the offsets in the comment lines are
// shown as "@" since the fixture tests check them to the byte.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/fixed_clock.h"
#include "tests/vostras/logscan/translator_rig.h"
#include "tests/vostras/started_tools.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"

namespace {

struct Client : esqltest::ConnectedClient {
    Client(uint16_t port, const std::string& name)
        : ConnectedClient("UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(port)) {}
};

class TranslatorEngine : public vostras_test::StartedTools {
protected:
    esqltest::Sandbox sandbox;
    testing_util::TempDir dir;
    std::string db_path = dir.file("sql.db");
    testing_util::FixedClock clock{1765558320};
    std::unique_ptr<wire::StandInServer> server;

    void start() {
        server = std::make_unique<wire::StandInServer>(
            std::vector<std::string>{"-n", "sqllog", "-zr-create", db_path, "-zr-lifetime", "120", "-zr-log-clock",
                                     "1765558320", "-zr-log-page", "1024", "-zr-log-online"});
        ASSERT_TRUE(server->started());
    }

    // The server's log scanned online with the translator: the records.
    std::string translate(uint8_t flags = 0) {
        translator_test::Receiver rx;
        const std::string connection = "UID=DBA;PWD=sql;ENG=sqllog;" + esqltest::links(server->port());
        LogScanParms p{};
        p.version = 9022;
        p.connection_string = connection.c_str();
        p.log_source_mode = LOG_SOURCE_SERVER;
        p.handler = &LogToSQLHandler;
        p.statement_callback = translator_test::receive;
        p.statement_data = &rx;
        p.error_callback = vostras_test::record_text;
        p.message_callback = vostras_test::record_text;
        p.information_callback = vostras_test::record_text;
        p.warning_callback = vostras_test::record_text;
        p.quiet = 1;
        p.flags = flags;
        p.long_value_threshold = 256;
        p.spill_flag = 1;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        EXPECT_NE(scan, nullptr) << status << " " << texts();
        if (scan == nullptr) return "";
        const int run = LogScanRun(scan, 0, nullptr, nullptr);
        EXPECT_EQ(run, 0) << texts();
        EXPECT_EQ(LogScanClose(scan, run, 1), 0) << texts();
        // The offsets of the comment lines are the fixture tests' to check.
        static const std::regex offsets("(--[A-Z ]+-[0-9]{4})-[0-9]{10}");
        return std::regex_replace(rx.trace(), offsets, "$1-@");
    }
    std::string texts() const {
        std::string out;
        for (const auto& t : log_.texts()) out += (t ? *t : "(null)") + "\n";
        return out;
    }
};

TEST_F(TranslatorEngine, ScriptedActivityGivesTheGoldenRecords) {
    start();
    {
        Client a(server->port(), "sqllog");
        a.run("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL)");
        a.run("CREATE TABLE seen (n INT)");
        a.run("CREATE TRIGGER note AFTER INSERT ON items BEGIN INSERT INTO seen VALUES (new.id); END");
        a.run("INSERT INTO items VALUES (1, 'one', 10)");
        a.run("INSERT INTO items VALUES (2, 'it''s two', 20)");
        a.commit();
        {
            Client b(server->port(), "sqllog");
            b.run("UPDATE items SET qty = 11 WHERE id = 1");
            b.run("UPDATE items SET id = 3, name = 'three' WHERE id = 2");
            b.commit();
        }
        a.run("DELETE FROM items WHERE id = 3");
        a.rollback();
        // The second row's key is taken: the statement fails after the
        // first row and its trigger, and the log undoes both.
        EXPECT_EQ(a.code("INSERT INTO items SELECT 5, 'five', 5 UNION ALL SELECT 1, 'again', 1"), -193);
        a.run("ALTER TABLE items ADD COLUMN note TEXT");
        a.run(("INSERT INTO items VALUES (6, NULL, 6, '" + std::string(300, 'n') + "')").c_str());
        a.run("DELETE FROM items WHERE id = 1");
        a.commit();
    }
    EXPECT_TRUE(server->wait_for_log("log op=Release conn=1"));
    const std::string note = std::string(300, 'n');
    const std::string connect1 = "2 -1 --CONNECT-1001-@-\"DBA\"-2025-12-12 16:52\\n\n";
    const std::string connect2 = "2 -1 --CONNECT-1002-@-\"DBA\"-2025-12-12 16:52\\n\n";
    // Connection 1's DDL statements are transactions of their own.
    const std::string ddl =
        "8 3 \"DBA\"\n2 -1 --SQL-1001-@\\n\n"
        "9 0 CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL)\n10 0 \n"
        "8 3 \"DBA\"\n2 -1 --SQL-1001-@\\n\n9 0 CREATE TABLE seen (n INT)\n10 0 \n"
        "8 3 \"DBA\"\n2 -1 --SQL-1001-@\\n\n"
        "9 0 CREATE TRIGGER note AFTER INSERT ON items BEGIN INSERT INTO seen VALUES (new.id); END\n10 0 \n";
    const std::string first =
        "2 -1 [--INSERT-1001-@\\n\n3 0 ]INSERT INTO items(id,name,qty)\\nVALUES (1,'one',10)\n33 0 \n"
        "27 -1 \n"
        "2 -1 [--INSERT-1001-@\\n\n3 0 ]INSERT INTO items(id,name,qty)\\nVALUES (2,'it''s two',20)\n33 0 \n"
        "27 -1 \n"
        "2 -1 [--COMMIT-1001-@\\n\n11 -1 ]COMMIT WORK\n";
    const std::string second =
        "2 -1 [--UPDATE-1002-@\\n\n41 0 +\n3 0 ]UPDATE items\\n   SET qty=11\\n WHERE id=1\n33 0 \n"
        "2 -1 [--UPDATE-1002-@\\n\n41 0 +\n"
        "3 0 ]UPDATE items\\n   SET id=3,\\n       name='three'\\n WHERE id=2\n33 0 \n"
        "2 -1 [--COMMIT-1002-@\\n\n11 -1 ]COMMIT WORK\n"
        "2 -1 --ROLLBACK-1002-@\\n\n9 3 ROLLBACK WORK\n37 0 \n";
    const std::string rolled_back =
        "2 -1 [--DELETE-1001-@\\n\n3 0 ]DELETE FROM items\\n WHERE id=3\n33 0 \n"
        "2 -1 --ROLLBACK-1001-@\\n\n9 3 ROLLBACK WORK\n";
    const std::string last =
        "8 3 \"DBA\"\n2 -1 --SQL-1001-@\\n\n9 0 ALTER TABLE items ADD COLUMN note TEXT\n10 0 \n";
    const std::string long_value =
        "2 -1 [--INSERT-1001-@\\n\n"
        "3 0 +CREATE VARIABLE n3 LONG VARCHAR\n"
        "3 0 +SET n3 = '" + note + "'\n"
        "3 0 +INSERT INTO items(id,name,qty,note)\\nVALUES (6,NULL,6,n3)\n"
        "3 0 ]DROP VARIABLE n3\n33 0 \n"
        "27 -1 \n"
        "2 -1 [--DELETE-1001-@\\n\n3 0 ]DELETE FROM items\\n WHERE id=1\n33 0 \n"
        "2 -1 [--COMMIT-1001-@\\n\n11 -1 ]COMMIT WORK\n"
        "2 -1 --ROLLBACK-1001-@\\n\n9 3 ROLLBACK WORK\n37 0 \n";
    // The scan's own connection, still open when it closes (a later scan
    // sees it released).
    auto scan_connection = [](const char* label) {
        return std::string("2 -1 --CONNECT-") + label + "-@-\"DBA\"-2025-12-12 16:52\\n\n2 -1 --ROLLBACK-" + label +
               "-@\\n\n9 3 ROLLBACK WORK\n37 0 \n";
    };
    const std::string scan = scan_connection("1003") + "1 0 \n";
    // Without trigger comments the trigger's rows are placeholders (27):
    // applying the statements fires the trigger again.
    const std::string golden =
        "0 0 \n38 0 \n" + connect1 + ddl + first + connect2 + second + rolled_back + last + long_value + scan;
    EXPECT_EQ(translate(), golden);
    // With trigger comments they are statements between comment lines.
    std::string commented = golden;
    for (const char* id : {"1", "2", "6"}) {
        const std::string rows = std::string("2 -1 --BEGIN TRIGGER-1001-@\\n\n") +
                                 "2 -1 [--INSERT-1001-@\\n\n3 0 ]INSERT INTO seen(n)\\nVALUES (" + id + ")\n33 0 \n" +
                                 "2 -1 --END TRIGGER-1001-@\\n\n";
        commented.replace(commented.find("27 -1 \n"), 7, rows);
    }
    commented.replace(commented.size() - 5, 5, scan_connection("1004") + "1 0 \n");
    EXPECT_EQ(translate(0x40), commented);
}

}  // namespace
