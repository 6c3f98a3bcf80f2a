// The mappers with real row operators on a real fenro9 server: every domain
// written through the insert operator's cells and read back equal; long
// values assembled in the operator's SQL variables through appends of
// exactly 32767 bytes, with their print records; a NULL long value running
// no statement; and a server column wider than ours, sent by a real
// syncserv, refused as a malformed row before the cell is overrun.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/download_fixture.h"
#include "tests/vostras/sync/apply/domain_mapper_rig.h"

namespace domain_mapper_server_test {
namespace {

using namespace domain_mapper_rig;

struct OpDeleter {
    void operator()(RowOperator* op) const { delete op; }
};
using Op = std::unique_ptr<RowOperator, OpDeleter>;

class DomainMapperServer : public sync_db_test::SyncSqlTest {
protected:
    SyncDatabase* made(const std::vector<std::string>& ddl) {
        start();
        for (const std::string& s : ddl) sql(s);
        return connected();
    }
    // Every upsert row of the section through the operator (the long values
    // with a print record each), then the operator flushed at the end
    // record. The print records of each row, in order.
    std::vector<std::vector<DomainPrintRecord>> apply(RowOperator* op, RPInputSyncStream* in) {
        std::vector<std::vector<DomainPrintRecord>> prints;
        for (int tag = in->readTag(); tag == 1; tag = in->readTag()) {
            RowBuffer* b = op->rowBuffer();
            EXPECT_TRUE(in->beginRow(false));
            int32_t longs = 0;
            DomainMapOutcome outcome;
            EXPECT_EQ(map_row(b, in, &outcome, &longs), 1) << outcome;
            prints.emplace_back(static_cast<size_t>(longs), DomainPrintRecord{});
            BlobDomainMapper blob(b, in, db_, prints.back().data());
            EXPECT_EQ(blob.map(), 1) << blob.outcome() << " " << db_->ca.code;
            for (const std::string& r : reports()) printf("report: %s\n", r.c_str());
            EXPECT_EQ(op->applyRow(), 1) << op->lastSqlcode();
            for (const std::string& r : reports()) printf("report: %s\n", r.c_str());
        }
        EXPECT_EQ(op->flush(), 1) << op->lastSqlcode();
        return prints;
    }
    std::vector<std::string> log() { return server_->process().log_lines(); }
};

std::string pattern_hex(size_t from, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t k = from; k < from + n; ++k) {
        const uint8_t b = static_cast<uint8_t>(k * 31 + 7);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string repeat_hex(const std::string& byte, size_t n) {
    std::string out;
    for (size_t k = 0; k < n; ++k) out += byte;
    return out;
}

// Every domain, nullable, through the insert operator's own cells in
// batches of two: extremes, all NULL, and small values, each read back as
// the server shows it.
TEST_F(DomainMapperServer, EveryDomainWrittenThroughTheInsertReadsBackEqual) {
    made({"CREATE TABLE t (k INTEGER NOT NULL PRIMARY KEY, si SMALLINT, i INTEGER, bi BIGINT, ti TINYINT, "
          "ui UNSIGNED INT, us UNSIGNED SMALLINT, ub UNSIGNED BIGINT, b BIT, n NUMERIC(10,2), f REAL, d DOUBLE, "
          "dt DATE, c CHAR(4), v VARCHAR(20), bin BINARY(8), vb VARBINARY(8), ts TIMESTAMP, tm TIME, "
          "u UNIQUEIDENTIFIER, lv LONG VARCHAR, lb LONG BINARY)"});
    Table t("t", {column(1, "k", 2, 0, K), column(2, "si", 1, 0, N), column(3, "i", 2, 0, N), column(4, "bi", 20, 0, N),
                  column(5, "ti", 19, 0, N), column(6, "ui", 21, 0, N), column(7, "us", 22, 0, N),
                  column(8, "ub", 23, 0, N), column(9, "b", 24, 0, N), column(10, "n", 3, 10, N, 2),
                  column(11, "f", 4, 0, N), column(12, "d", 5, 0, N), column(13, "dt", 6, 0, N),
                  column(14, "c", 7, 4, N), column(15, "v", 8, 20, N), column(16, "bin", 11, 8, N),
                  column(17, "vb", 28, 8, N), column(18, "ts", 13, 0, N), column(19, "tm", 14, 0, N),
                  column(20, "u", 29, 0, N), column(21, "lv", 10, 0, N), column(22, "lb", 12, 0, N)});
    const uint32_t day = minute_of(2024, 2, 29);
    const uint32_t old_day = minute_of(1900, 1, 1);
    // The stand-in keeps integers in 64 signed bits: the largest unsigned
    // 64-bit value it takes is 2^63 - 1.
    const std::string script =
        "table t 2 / 1? 2? 20? 19? 21? 22? 23? 24? 3? 4? 5? 6? 7? 8? 11? 28? 13? 14? 29? 10? 12?\n"
        "upsert 1 | -32768 | -2147483648 | -9223372036854775808 | 255 | 4294967295 | 65535 | 9223372036854775807 | "
        "1 | -12345678.91 | -1.5 | 2.25e-300 | date:" + std::to_string(day) + " | 'abcd' | 'var|char' | 0x00ff10 | "
        "0xdeadbeef | ts:" + std::to_string(day + 61) + ".59999999 | time:1500.123 | "
        "uuid:00112233-4455-6677-8899-aabbccddeeff | 'long text' | pattern:70000/65535,4465\n"
        "upsert 2 | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | "
        "NULL | NULL | NULL | NULL | NULL | NULL | NULL\n"
        "upsert 3 | 32767 | 2147483647 | 9223372036854775807 | 0 | 0 | 0 | 0 | 0 | 0.01 | 0 | -0.125 | date:" +
        std::to_string(old_day) + " | '' | 'x' | 0x | 0xff | ts:" + std::to_string(old_day) + ".0 | time:0.0 | "
        "uuid:ffffffffffffffffffffffffffffffff | '' | 0x00\n"
        "end\n";
    Section in(script, t.t.row_bytes);
    Op op(CreateSQLInsert(db_, &t.t, 0, 2));
    ASSERT_TRUE(op);
    op->setRowShape(ROW_KEYS_THEN_REST);
    const auto prints = apply(op.get(), &in.stream);
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints[0][0].total, 9u);
    EXPECT_EQ(memcmp(prints[0][0].first, "long text", 9), 0);
    EXPECT_EQ(prints[0][1].total, 70000u);
    EXPECT_EQ(prints[2][0].total, 0u);
    EXPECT_EQ(prints[2][1].total, 1u);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    struct Expect {
        const char* expression;
        std::vector<std::string> rows;
    } expected[] = {
        {"si", {"-32768", "NULL", "32767"}},
        {"i", {"-2147483648", "NULL", "2147483647"}},
        {"bi", {"-9223372036854775808", "NULL", "9223372036854775807"}},
        {"ti", {"255", "NULL", "0"}},
        {"ui", {"4294967295", "NULL", "0"}},
        {"us", {"65535", "NULL", "0"}},
        {"ub", {"9223372036854775807", "NULL", "0"}},
        {"b", {"1", "NULL", "0"}},
        {"n", {"-12345678.91", "NULL", "0.01"}},
        {"f", {"-1.5", "NULL", "0.0"}},
        {"d", {"2.25e-300", "NULL", "-0.125"}},
        {"dt", {"2024-02-29", "NULL", "1900-01-01"}},
        {"c", {"abcd", "NULL", ""}},
        {"v", {"var|char", "NULL", "x"}},
        {"hex(bin)", {"00FF10", "NULL", ""}},
        {"hex(vb)", {"DEADBEEF", "NULL", "FF"}},
        {"ts", {"2024-02-29 01:01:59.999999", "NULL", "1900-01-01"}},
        {"tm", {"01:00:00.000123", "NULL", "00:00:00"}},
        {"hex(u)", {"00112233445566778899AABBCCDDEEFF", "NULL", std::string(32, 'F')}},
        {"lv", {"long text", "NULL", ""}},
        {"length(lb)", {"70000", "NULL", "1"}},
        {"hex(substr(lb, 1, 40))", {pattern_hex(0, 40), "NULL", "00"}},
        {"hex(substr(lb, 69961, 40))", {pattern_hex(69960, 40), "NULL", ""}},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.expression);
        const std::string column = e.expression;
        const std::string null_test = column.find('(') == std::string::npos
                                          ? column
                                          : column.substr(column.rfind('(') + 1, column.find_first_of(",)") -
                                                                                   column.rfind('(') - 1);
        EXPECT_EQ(texts("select case when " + null_test + " is null then 'NULL' else " + column +
                        " end from t order by k"),
                  e.rows);
    }
}

// Long values reach the operator's SQL variables as the empty string and
// appends of exactly 32767 bytes and one shorter last one, whatever the
// pieces they came in; a NULL one runs no statement. What the server did
// for each row: the sizes its variables had after each set and append.
TEST_F(DomainMapperServer, LongValuesGoInAppendsOfExactly32767Bytes) {
    made({"CREATE TABLE l (k INTEGER NOT NULL PRIMARY KEY, lb LONG BINARY, lv LONG VARCHAR)"});
    Table t("l", {column(1, "k", 2, 0, K), column(2, "lb", 12, 0, N), column(3, "lv", 10, 0, N)});
    struct Case {
        const char* values;
        std::vector<std::string> lb, lv;  // the variable's sizes after each set or append
        uint64_t lb_total;
        std::string lb_first;
    } cases[] = {
        {"pattern:70000/65535,4465 | NULL", {"0", "32767", "65534", "70000"}, {}, 70000, pattern_hex(0, 32)},
        {"fill:32767:41/32767 | ''", {"0", "32767"}, {"0"}, 32767, repeat_hex("41", 32)},
        {"fill:32768:42/1000 | 'a'/1", {"0", "32767", "32768"}, {"0", "1"}, 32768, ""},
        {"NULL | fill:5:43/1,1,3", {}, {"0", "5"}, 0, ""},
    };
    Op op(CreateSQLInsert(db_, &t.t, 0, 1));
    ASSERT_TRUE(op);
    op->setRowShape(ROW_KEYS_THEN_REST);
    RowBuffer* b = op->rowBuffer();
    const std::string lb_name = static_cast<const char*>(b->cells[1].value);
    const std::string lv_name = static_cast<const char*>(b->cells[2].value);
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        Section in("table l 2 / 12? 10?\nupsert " + std::to_string(++k) + " | " + c.values + "\nend\n",
                   t.t.row_bytes);
        const size_t before = log().size();
        const auto prints = apply(op.get(), &in.stream);
        ASSERT_EQ(prints.size(), 1u);
        const std::vector<std::string> lines = log();
        std::vector<std::string> lb, lv;
        for (size_t i = before; i < lines.size(); ++i) {
            for (auto [name, sizes] : {std::pair{&lb_name, &lb}, std::pair{&lv_name, &lv}}) {
                const std::string set = "variable set name=" + *name + " kind=binary size=";
                const std::string append = "variable append name=" + *name + " kind=binary size=";
                for (const std::string* form : {&set, &append})
                    if (size_t at = lines[i].find(*form); at != std::string::npos)
                        sizes->push_back(lines[i].substr(at + form->size()));
            }
        }
        EXPECT_EQ(lb, c.lb);
        EXPECT_EQ(lv, c.lv);
        EXPECT_EQ(prints[0][0].total, c.lb_total);
        if (!c.lb_first.empty()) {
            std::string first;
            for (uint8_t byte : prints[0][0].first) {
                first += "0123456789ABCDEF"[byte >> 4];
                first += "0123456789ABCDEF"[byte & 15];
            }
            EXPECT_EQ(first, c.lb_first);
        }
    }
    EXPECT_EQ(texts("select case when lb is null then 'NULL' else cast(length(lb) as varchar(10)) end || '/' || "
                    "case when lv is null then 'NULL' else lv end from l order by k"),
              (std::vector<std::string>{"70000/NULL", "32767/", "32768/a", "NULL/CCCCC"}));
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// The long-value statements failing: the server's refusal of the empty
// string, then of the append, each reported with 8888 and failing its row;
// the row after them goes through.
TEST_F(DomainMapperServer, AFailingLongValueStatementFailsTheRow) {
    start("match set __V* = ''\nfirst=1\nerror=-131,42W04,Syntax error\n"
          "match set __V* = __V* || ?\nfirst=1\nerror=-641,42W41,Variable refused\n");
    sql("CREATE TABLE l (k INTEGER NOT NULL PRIMARY KEY, lb LONG BINARY)");
    connected();
    Table t("l", {column(1, "k", 2, 0, K), column(2, "lb", 12, 0, N)});
    Op op(CreateSQLInsert(db_, &t.t, 0, 1));
    ASSERT_TRUE(op);
    op->setRowShape(ROW_KEYS_THEN_REST);
    RowBuffer* b = op->rowBuffer();
    struct Case {
        int outcome;
        int32_t code;
    } cases[] = {{DOMAIN_MAP_SQL_FAILED, -131}, {DOMAIN_MAP_SQL_FAILED, -641}, {DOMAIN_MAP_OK, 0}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(k);
        Section in("table l 2 / 12?\nupsert " + std::to_string(++k) + " | 'abc'\nend\n", t.t.row_bytes);
        ASSERT_EQ(in.nextRow(), 1);
        ASSERT_EQ(map_row(b, &in.stream), 1);
        DomainPrintRecord print{};
        BlobDomainMapper blob(b, &in.stream, db_, &print);
        EXPECT_EQ(blob.map(), c.outcome == DOMAIN_MAP_OK ? 1 : 0);
        EXPECT_EQ(blob.outcome(), c.outcome);
        const std::vector<std::string> r = reports();
        if (c.code != 0) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].rfind("ID 8888: " + std::to_string(c.code) + "|", 0), 0u) << r[0];
        } else {
            EXPECT_EQ(r, std::vector<std::string>{});
            EXPECT_EQ(print.total, 3u);
            EXPECT_EQ(op->applyRow(), 1);
        }
    }
    EXPECT_EQ(op->flush(), 1);
    EXPECT_EQ(texts("select hex(lb) from l"), std::vector<std::string>{"616263"});
}

// A server column wider than ours, sent by a real syncserv: the text, the
// binary and the decimal refused one row each as malformed, the cells of
// the insert operator untouched past their end (the sanitizer watches),
// the stream still sound, nothing inserted.
TEST_F(DomainMapperServer, AServerColumnWiderThanOursIsAMalformedRow) {
    made({"CREATE TABLE w (k INTEGER NOT NULL PRIMARY KEY, v VARCHAR(5), b VARBINARY(3), n NUMERIC(5,2))"});
    Table t("w", {column(1, "k", 2, 0, K), column(2, "v", 8, 5, N), column(3, "b", 28, 3, N),
                  column(4, "n", 3, 5, N, 2)});
    struct Case {
        const char* values;
    } cases[] = {
        {"'abcdefghijklmnop' | NULL | NULL"},
        {"NULL | 0x01020304 | NULL"},
        {"NULL | NULL | 1234.5"},
    };
    std::vector<std::string> scripts;
    for (const Case& c : cases) scripts.push_back(std::string("table w 2 / 8? 28? 3?\nupsert 1 | ") + c.values + "\nend\n");
    download_fixture::DownloadServer server(scripts);
    ASSERT_TRUE(server.started());
    Op op(CreateSQLInsert(db_, &t.t, 0, 1));
    ASSERT_TRUE(op);
    op->setRowShape(ROW_KEYS_THEN_REST);
    RowBuffer* b = op->rowBuffer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        download_fixture::LibraryConnection conn(server.port());
        ASSERT_TRUE(conn.opened());
        ASSERT_TRUE(conn.send(Bytes{'u', 'p'}));
        DirectReadSyncStream s(conn.read_function(), conn.connection(), t.t.row_bytes);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        ASSERT_EQ(s.readTag(), 1);
        ASSERT_TRUE(s.beginRow(false));
        DomainMapOutcome outcome = DOMAIN_MAP_OK;
        EXPECT_EQ(map_row(b, &s, &outcome), 0);
        EXPECT_EQ(outcome, DOMAIN_MAP_MALFORMED);
        EXPECT_TRUE(s.malformed());
        EXPECT_FALSE(s.failed());
    }
    op.reset();
    EXPECT_EQ(texts("select count(*) from w"), std::vector<std::string>{"0"});
}
}  // namespace
}  // namespace domain_mapper_server_test
