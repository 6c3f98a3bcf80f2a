// What the log translator writes for a sender's rows, applied by the
// receive round on a real fenro9: a sending fenro9's log of changes to a
// table without a key (repeated rows, long binary and long text values) is
// scanned online through the translator in replication mode, as the send
// round scans it; its row statements go into a message to cons as the
// routing would put them (each an `S`, the commit as `R` and `M`); and
// after the round the receiving database holds the sender's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/remote/receive/receive_rig.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"

namespace receive_translated_test {

using receive_test::lines;
using receive_test::Op;

// The statement records, each joined from its pieces.
struct Record {
    uint8_t kind;
    std::string text;
};
struct Records {
    std::vector<Record> list;
    bool open = false;
};
int take(void* context, void*, TempRecordInfo* r) {
    auto* rx = static_cast<Records*>(context);
    const std::string bytes(reinterpret_cast<const char*>(r->data), r->length);
    if (rx->open && r->continuation) rx->list.back().text += bytes;
    else rx->list.push_back({r->type, bytes});
    rx->open = r->continued != 0;
    return static_cast<int>(r->length);
}

class ReceiveTranslated : public receive_test::ReceiveTest {
protected:
    // The sender's log through the translator, as the send round sets it.
    std::vector<Record> translate(esqltest::Server& sender) {
        Records rx;
        const std::string connection = sender.dba();
        LogScanParms p{};
        p.version = 9022;
        p.connection_string = connection.c_str();
        p.log_source_mode = LOG_SOURCE_SERVER;
        p.handler = &LogToSQLHandler;
        p.statement_callback = take;
        p.statement_data = &rx;
        p.error_callback = receive_test::error_cb;
        p.message_callback = receive_test::message_cb;
        p.information_callback = receive_test::log_cb;
        p.warning_callback = receive_test::second_cb;
        p.quiet = 1;
        p.translator_flags2 = LOG_SQL_REPLICATION;
        p.flags = LOG_SQL_FLAG_TRIGGER_COMMENTS;
        p.verify_option = 1;
        p.long_value_threshold = 256;
        p.spill_flag = LOG_SPILL_BLOB_THRESHOLD;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        EXPECT_NE(scan, nullptr) << status << testing::PrintToString(lines());
        if (scan == nullptr) return {};
        const int run = LogScanRun(scan, 0, nullptr, nullptr);
        EXPECT_EQ(run, 0) << testing::PrintToString(lines());
        EXPECT_EQ(LogScanClose(scan, run, 1), 0);
        return rx.list;
    }
};

// A table's rows as text, each row in pieces short enough for a fetch,
// in the order of their text.
std::string snapshot(esqltest::ConnectedClient& client, const std::string& table, const std::string& text) {
    std::string out;
    const int rows = std::stoi(client.value(("select count(*) from " + table).c_str()));
    const std::string row = "from (select * from " + table + " order by " + text + ") limit 1 offset ";
    for (int n = 0; n < rows; ++n) {
        out += "|";
        for (int at = 1;; at += 500) {
            const std::string piece =
                client.value(("select substr(" + text + ", " + std::to_string(at) + ", 500) " + row +
                              std::to_string(n)).c_str());
            if (piece.empty()) break;
            out += piece;
        }
    }
    return out;
}

TEST_F(ReceiveTranslated, RowsOfATableWithoutAKeyAndLongValuesApplyAsTheSenderHasThem) {
    const std::string table = "create table k( a integer, b long binary, c long varchar )";
    const std::string keyed = "create table p( id integer primary key, v varchar(20), w integer )";
    start_database("", {table, keyed});
    esqltest::Server sender("snd" + std::to_string(getpid()), {"-zr-log-online", "-zr-log-clock", "1765558320"});
    ASSERT_TRUE(sender.started());
    {
        esqltest::ConnectedClient c(sender);
        c.run(table.c_str());
        c.run(keyed.c_str());
        c.run("insert into p values( 1, 'a', 1 )");
        c.run("insert into p values( 2, 'b', 2 )");
        c.run("update p set v = 'c', w = 3 where id = 1");
        c.run("insert into k values( 1, 0x0102, 'one' )");
        // Long values: 70000 binary bytes, 5000 characters.
        c.run("insert into k select 2, randomblob( 70000 ), hex( randomblob( 2500 ) )");
        // The same row three times; the first changed, the second deleted.
        for (int i = 0; i < 3; ++i) c.run("insert into k values( 3, 0x0A0B0C, 'same' )");
        c.run("update k set c = 'changed', b = 0x00FF where rowid = (select min(rowid) from k where a = 3)");
        c.run("delete from k where rowid = (select min(rowid) from k where a = 3 and c = 'same')");
        // A long value replaced; a short binary of odd bytes.
        c.run("update k set b = randomblob( 3000 ), c = 'x?y' where a = 2");
        c.run("insert into k values( 4, 0x, NULL )");
        c.commit();
    }
    const std::vector<Record> records = translate(sender);
    std::vector<Op> ops;
    std::string shown;
    bool verify = false, update_first = false, delete_first = false, variable = false;
    for (const Record& r : records) {
        if (r.kind == LOG_SQL_ROW) {
            ops.push_back({'S', r.text});
            shown += r.text.substr(0, 200) + "\n";
            verify = verify || r.text.find("VERIFY (") != std::string::npos;
            update_first = update_first || r.text.rfind("UPDATE FIRST ", 0) == 0;
            delete_first = delete_first || r.text.rfind("DELETE FIRST FROM ", 0) == 0;
            variable = variable || r.text.rfind("CREATE VARIABLE ", 0) == 0;
        } else if (r.kind == LOG_SQL_COMMIT) {
            ops.push_back({'R', receive_test::received(100)});
            ops.push_back({'M', ""});
        }
    }
    // The forms the stand-in has to run were written.
    EXPECT_TRUE(verify && update_first && delete_first && variable) << shown;
    send(header(0, 100), ops);
    EXPECT_EQ(round(), 1);
    EXPECT_TRUE(with("E ").empty()) << testing::PrintToString(lines());
    EXPECT_EQ(user_column("log_received"), "100");
    const std::string order = "a || ':' || ifnull(hex(b), 'NULL') || ':' || ifnull(c, 'NULL')";
    esqltest::ConnectedClient there(sender), here(server());
    const std::string want = snapshot(there, "k", order);
    EXPECT_EQ(value("select count(*) from k"), "5");
    EXPECT_EQ(snapshot(here, "k", order), want);
    EXPECT_NE(want.find("|3:00FF:changed|3:0A0B0C:same|"), std::string::npos) << want.substr(0, 300);
    EXPECT_EQ(value("select group_concat(id || v || w) from p"), "1c3,2b2");
}

}  // namespace receive_translated_test
