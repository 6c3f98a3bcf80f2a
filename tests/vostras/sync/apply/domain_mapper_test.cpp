// The row mapper on rows syncserv's writer encodes: every domain's value
// stored in its cell's SQLDA form, NULL bits ahead of sign bits, long
// columns flagged and counted, a row cut at every byte failing the stream
// and never the row's values; a value its cell cannot hold (a server
// column wider than ours) refused as a malformed row without a byte past
// the cell, also from a real syncserv; and the printed rows, golden.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/odbc_decimal.h"
#include "tests/vostras/sync/apply/domain_mapper_rig.h"
#include "utils/ut_datetime.h"
#include "vostras/tool_output.h"

namespace domain_mapper_test {
namespace {

using namespace domain_mapper_rig;
using ColumnShape = HandRow::ColumnShape;

ut_dt_record record_of(const HandRow& row, size_t i) {
    ut_dt_record r;
    memcpy(&r, row.value(i), sizeof r);
    return r;
}

std::string bcd_text(const HandRow& row, size_t i, int p, int s) {
    uint8_t work[kDecimalMaxBytes];
    EXPECT_EQ(decimal_from_bcd_pairs(row.value(i), p, s, work, kDecimalMaxPairs), 1);
    char text[80];
    const size_t n = decimal_format(work, text, 70, s);
    return std::string(text, n);
}

// Every domain the mapper stores, nullable, in three rows: extremes, all
// NULL, and small values.
TEST(DomainMapperRows, EveryDomainIsStoredInItsCellForm) {
    const uint32_t day = minute_of(2024, 2, 29);
    const std::string script =
        "table every 2 / 1? 2? 20? 19? 21? 22? 23? 24? 3? 27? 4? 5? 6? 7? 8? 9? 11? 28? 13? 14? 29? 10? 12?\n"
        "upsert 1 | -32768 | -2147483648 | -9223372036854775808 | 255 | 4294967295 | 65535 | "
        "18446744073709551615 | 1 | -12345678.91 | 0.5 | -1.5 | 2.25e-300 | date:" +
        std::to_string(day) + " | 'c' | 'var|char' | 'str\\x27' | 0x00ff10 | 0xdeadbeef | ts:" + std::to_string(day + 61) +
        ".59999999 | time:" + std::to_string(1500) + ".123 | uuid:00112233-4455-6677-8899-aabbccddeeff | 'x' | 0x01\n"
        "upsert 2 | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | "
        "NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL\n"
        "upsert 3 | 32767 | 2147483647 | 9223372036854775807 | 0 | 0 | 0 | 0 | 0 | 0 | -0.01 | 0 | 0 | date:0 | '' "
        "| '' | '' | 0x | 0x | ts:0.0 | time:0.0 | uuid:ffffffffffffffffffffffffffffffff | '' | 0x\n"
        "end\n";
    const std::vector<ColumnShape> shapes = {
        {2, false},     {1, true},  {2, true},         {20, true}, {19, true}, {21, true}, {22, true},
        {23, true},     {24, true}, {3, true, 0, 10, 2}, {27, true, 0, 5, 3}, {4, true}, {5, true}, {6, true},
        {7, true, 4},   {8, true, 20}, {9, true, 4}, {11, true, 3}, {28, true, 8}, {13, true}, {14, true},
        {29, true},     {10, true}, {12, true}};
    Table t("every", {column(1, "k", 2, 0, K)});
    uint16_t bits = 0;
    for (const ColumnShape& s : shapes) bits = static_cast<uint16_t>(bits + RowColumnBits(static_cast<uint8_t>(s.domain), s.nullable));
    Section in(script, RowBitAreaBytes(bits));
    for (int r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        HandRow row(shapes);
        ASSERT_EQ(in.nextRow(), 1);
        DomainMapOutcome outcome;
        int32_t longs = -1;
        ASSERT_EQ(map_row(row.buffer(), &in.stream, &outcome, &longs), 1);
        EXPECT_EQ(outcome, DOMAIN_MAP_OK);
        EXPECT_EQ(longs, 2) << "NULL or not, every long column counts";
        SkipBlobDomainMapper skip(row.buffer(), &in.stream);
        EXPECT_EQ(skip.map(), 1);
        EXPECT_TRUE(row.guardsWhole());
        EXPECT_EQ(row.indicator(0), 7) << "a column without NULL leaves its indicator";
        EXPECT_EQ(row.as<int32_t>(0), r);
        for (size_t i = 1; i < shapes.size(); ++i) EXPECT_EQ(row.indicator(i), r == 2 ? -1 : 0) << i;
        const bool long_null = r == 2;
        EXPECT_EQ((row.cell(22).flags & ROW_CELL_LONG_NULL) != 0, long_null);
        EXPECT_EQ((row.cell(23).flags & ROW_CELL_LONG_NULL) != 0, long_null);
        if (r == 1) {
            EXPECT_EQ(row.as<int16_t>(1), -32768);
            EXPECT_EQ(row.as<int32_t>(2), INT32_MIN);
            EXPECT_EQ(row.as<int64_t>(3), INT64_MIN);
            EXPECT_EQ(row.as<uint8_t>(4), 255);
            EXPECT_EQ(row.as<uint32_t>(5), UINT32_MAX);
            EXPECT_EQ(row.as<uint16_t>(6), 65535);
            EXPECT_EQ(row.as<uint64_t>(7), UINT64_MAX);
            EXPECT_EQ(row.as<uint8_t>(8), 1);
            EXPECT_EQ(bcd_text(row, 9, 10, 2), "-12345678.91");
            EXPECT_EQ(bcd_text(row, 10, 5, 3), ".500");
            EXPECT_EQ(row.as<float>(11), -1.5f);
            EXPECT_EQ(row.as<double>(12), 2.25e-300);
            const ut_dt_record d = record_of(row, 13);
            EXPECT_EQ(d.year, 2024);
            EXPECT_EQ(d.month, 1);
            EXPECT_EQ(d.day, 29);
            EXPECT_EQ(d.hour, 0);
            EXPECT_EQ(row.text(14), "c");
            EXPECT_EQ(row.text(15), "var|char");
            EXPECT_EQ(row.text(16), "str'");
            EXPECT_EQ(row.text(17), std::string("\x00\xff\x10", 3));
            EXPECT_EQ(row.text(18), "\xde\xad\xbe\xef");
            const ut_dt_record ts = record_of(row, 19);
            EXPECT_EQ(ts.day, 29);
            EXPECT_EQ(ts.hour, 1);
            EXPECT_EQ(ts.minute, 1);
            EXPECT_EQ(ts.second, 59);
            EXPECT_EQ(ts.microseconds, 999999u);
            const ut_dt_record tm = record_of(row, 20);
            EXPECT_EQ(tm.hour, 1);
            EXPECT_EQ(tm.minute, 0);
            EXPECT_EQ(tm.microseconds, 123u);
            EXPECT_EQ(row.text(21), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
        }
        if (r == 3) {
            EXPECT_EQ(row.as<int16_t>(1), 32767);
            EXPECT_EQ(row.as<int64_t>(3), INT64_MAX);
            EXPECT_EQ(bcd_text(row, 9, 10, 2), "0.00");
            EXPECT_EQ(bcd_text(row, 10, 5, 3), "-.010");
            // Minute 0 is stored as the record the clock code makes of it.
            ut_dt_record zero;
            const ut_dt_stamp origin;
            ut_dt_stamp_to_record(&origin, &zero);
            EXPECT_EQ(memcmp(row.value(13), &zero, sizeof zero), 0);
            for (size_t i : {14, 15, 16, 17, 18}) EXPECT_EQ(row.text(i), "") << i;
            EXPECT_EQ(row.text(21), std::string(16, '\xff'));
        }
    }
    EXPECT_EQ(in.stream.readTag(), 0) << "no end record: the section is over";
}

// A nullable signed integer that is NULL takes its NULL bit alone: the sign
// bits of the columns after it stay theirs. Each case: the row's values and
// what the second and third columns read.
TEST(DomainMapperRows, ANullSignedIntegerTakesNoSignBit) {
    struct Case {
        const char* values;
        int16_t indicator;
        int32_t second, third;
    } cases[] = {
        {"1 | NULL | -5 | -6", -1, 0, -6},
        {"1 | -4 | -5 | 6", 0, -4, 6},
        {"1 | NULL | 5 | -7", -1, 0, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        // k, a? (NULL bit + sign), b (sign), d? (NULL + sign): 1 + 2 + 1 + 2 bits.
        const std::string script = std::string("table t 2 / 2? 2 2?\nupsert ") + c.values + "\nend\n";
        HandRow row({{2, false}, {2, true}, {2, false}, {2, true}});
        Section in(script, 1);
        ASSERT_EQ(in.nextRow(), 1);
        ASSERT_EQ(map_row(row.buffer(), &in.stream), 1);
        EXPECT_EQ(row.indicator(1), c.indicator);
        if (c.indicator == 0) {
            EXPECT_EQ(row.as<int32_t>(1), c.second);
        }
        EXPECT_EQ(row.as<int32_t>(3), c.third);
        EXPECT_EQ(in.stream.readTag(), 0);
    }
}

// A row cut after every byte: the stream fails, never the row as malformed;
// a nullable column whose value did not arrive reads as NULL; no guard byte
// is touched.
TEST(DomainMapperRows, ARowCutAtEveryByteFailsTheStream) {
    const Bytes whole = download_fixture::download(
        "table t 2 / 8? 11? 3? 10? 29\n"
        "upsert -70000 | 'some text' | 0x0102030405 | -123.45 | 'long'/2 | uuid:00112233445566778899aabbccddeeff\n");
    const std::vector<ColumnShape> shapes = {{2, false}, {8, true, 20}, {11, true, 8}, {3, true, 0, 7, 2}, {10, true}, {29, false}};
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        HandRow row(shapes);
        Section in(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), 1);
        const int tag = in.stream.readTag();
        if (tag != 1 || !in.stream.beginRow(false)) {
            EXPECT_TRUE(in.stream.failed());
            continue;
        }
        DomainMapOutcome outcome = DOMAIN_MAP_OK;
        const int r = map_row(row.buffer(), &in.stream, &outcome);
        EXPECT_TRUE(row.guardsWhole());
        if (r == 1) {
            // The image was whole; the long value's pieces were cut.
            SkipBlobDomainMapper skip(row.buffer(), &in.stream);
            EXPECT_EQ(skip.map(), 0);
            EXPECT_EQ(skip.outcome(), DOMAIN_MAP_STREAM_FAILED);
            continue;
        }
        EXPECT_EQ(outcome, DOMAIN_MAP_STREAM_FAILED);
        EXPECT_TRUE(in.stream.failed());
        EXPECT_FALSE(in.stream.malformed());
    }
}

// Values that do not fit the cell they are meant for: the row is malformed
// (the stream stays sound), nothing lands past the cell, and the next row
// reads as it should.
TEST(DomainMapperRows, AValueWiderThanItsCellIsAMalformedRow) {
    struct Case {
        const char* what;
        const char* table;
        const char* too_wide;
        const char* fits;
        ColumnShape shape;
    } cases[] = {
        {"text", "8?", "'abcdef'", "'abcde'", {8, true, 5}},
        {"char", "7", "'abcdef'", "'abcde'", {7, false, 5}},
        {"binary", "11?", "0x010203040506", "0x0102030405", {11, true, 5}},
        {"varbinary", "28", "fill:300:7f", "fill:5:7f", {28, false, 5}},
        {"decimal digits", "3?", "123456.7", "999.99", {3, true, 0, 5, 2}},
        {"decimal beyond any precision", "27", "123456789012345678901234567890", "-1", {27, false, 0, 20, 0}},
        {"decimal record", "3", "dec:0281ff01", "0", {3, false, 0, 5, 0}},
        {"unknown domain", "25?", "0x01", "0x", {25, true, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = std::string("table t 2 / ") + c.table + "\nupsert 1 | " + c.too_wide +
                                   "\nupsert 2 | " + c.fits + "\nend\n";
        const uint16_t bits = RowBitAreaBytes(RowColumnBits(2, false) +
                                              RowColumnBits(static_cast<uint8_t>(c.shape.domain), c.shape.nullable));
        Section in(script, bits);
        HandRow row({{2, false}, c.shape});
        ASSERT_EQ(in.nextRow(), 1);
        DomainMapOutcome outcome = DOMAIN_MAP_OK;
        EXPECT_EQ(map_row(row.buffer(), &in.stream, &outcome), 0);
        EXPECT_EQ(outcome, DOMAIN_MAP_MALFORMED);
        EXPECT_TRUE(in.stream.malformed());
        EXPECT_FALSE(in.stream.failed());
        EXPECT_TRUE(row.guardsWhole());
        // The applier stops at a malformed row (the stream is no longer in
        // step with the records); a row begun afterwards starts unmarked.
        EXPECT_TRUE(in.stream.beginRow(false));
        EXPECT_FALSE(in.stream.malformed());
        if (c.shape.domain == 25) continue;
        // The widest value the cell takes goes in whole.
        HandRow next({{2, false}, c.shape});
        Section again(std::string("table t 2 / ") + c.table + "\nupsert 2 | " + c.fits + "\n", bits);
        ASSERT_EQ(again.nextRow(), 1);
        EXPECT_EQ(map_row(next.buffer(), &again.stream, &outcome), 1);
        EXPECT_EQ(outcome, DOMAIN_MAP_OK);
        EXPECT_FALSE(again.stream.malformed());
        EXPECT_TRUE(next.guardsWhole());
    }
}

// A column of a domain the codec has no bytes for keeps the row in step by
// its NULL bit alone.
TEST(DomainMapperRows, ADomainWithoutBytesTakesItsNullBitAlone) {
    HandRow row({{2, false}, {15, true}, {2, true}});
    Section in(download_fixture::download("table t 2 / 2? 2?\nupsert 4 | NULL | -9\nend\n"), 1);
    ASSERT_EQ(in.nextRow(), 1);
    ASSERT_EQ(map_row(row.buffer(), &in.stream), 1);
    EXPECT_EQ(row.indicator(1), -1);
    EXPECT_EQ(row.indicator(2), 0);
    EXPECT_EQ(row.as<int32_t>(2), -9);
    EXPECT_EQ(in.stream.readTag(), 0);
}

// ---- Printed rows ----

std::vector<std::string>& printed() {
    static std::vector<std::string> lines;
    return lines;
}
int print_line(const char* text) {
    printed().push_back(text != nullptr ? text : "(null)");
    return 1;
}

class DomainMapperPrint : public sync_db_test::SyncDbTest {};

// Each domain's line as the user sees it, from a row the mapper read.
TEST_F(DomainMapperPrint, EveryDomainShowsItsGoldenLines) {
    const uint32_t day = minute_of(2024, 2, 29);
    const std::string script =
        "table every 2 / 1? 2? 20? 19? 21? 22? 23? 24 3? 4? 5? 6? 7? 8? 11? 28? 13? 14? 29? 10? 12? 2?\n"
        "upsert 1 | -32768 | -2147483648 | -9223372036854775808 | 255 | 4294967295 | 65535 | "
        "18446744073709551615 | 1 | -1234.5 | 0.5 | -1.25 | date:" +
        std::to_string(day) + " | 'text' | '' | 0x000102030405060708090a0b0c0d0e0f10111213 | 0x | ts:" +
        std::to_string(day + 61) + ".5000001 | time:" + std::to_string(day + 1500) +
        ".123 | uuid:00112233-4455-6677-8899-aabbccddeeff | 'x' | NULL | NULL\n";
    Table t("every",
            {column(1, "k", 2, 0, K), column(2, "si", 1, 0, N), column(3, "i", 2, 0, N), column(4, "bi", 20, 0, N),
             column(5, "ti", 19, 0, N), column(6, "ui", 21, 0, N), column(7, "us", 22, 0, N),
             column(8, "ub", 23, 0, N), column(9, "b", 24, 0, 0), column(10, "n", 3, 8, N, 2),
             column(11, "f", 4, 0, N), column(12, "d", 5, 0, N), column(13, "dt", 6, 0, N),
             column(14, "v", 8, 10, N), column(15, "e", 8, 10, N), column(16, "bin", 11, 30, N),
             column(17, "vb", 28, 4, N), column(18, "ts", 13, 0, N), column(19, "tm", 14, 0, N),
             column(20, "u", 29, 0, N), column(21, "lv", 10, 0, N), column(22, "lb", 12, 0, N),
             column(23, "z", 2, 0, N)});
    std::vector<ColumnShape> shapes;
    for (const SyncColumn& c : t.columns)
        shapes.push_back({c.domain, c.nullable(), c.width, static_cast<uint16_t>(c.domain == 3 ? c.width : 0), c.scale});
    HandRow row(shapes);
    Section in(script, t.t.row_bytes);
    ASSERT_EQ(in.nextRow(), 1);
    ASSERT_EQ(map_row(row.buffer(), &in.stream), 1);
    // The long varchar's record as the long-value mapper leaves it.
    DomainPrintRecord prints[2] = {};
    prints[0].total = 70000;
    for (uint32_t k = 0; k < DOMAIN_PRINT_FIRST_BYTES; ++k) prints[0].first[k] = static_cast<uint8_t>(k * 31 + 7);
    printed().clear();
    PrintDomainMapper p(row.buffer(), print_line, db_, &t.t, ROW_KEYS_THEN_REST, prints);
    EXPECT_EQ(p.map(), 1);
    EXPECT_EQ(ToolLastMessageId(), SYNC_MSG_ROW_VALUE);
    const std::vector<std::string> golden = {
        "  <k>: 1",
        "  <si>: -32768",
        "  <i>: -2147483648",
        "  <bi>: -9223372036854775808",
        "  <ti>: 255",
        "  <ui>: 4294967295",
        "  <us>: 65535",
        "  <ub>: 18446744073709551615",
        "  <b>: 1",
        "  <n>: -1234.50",
        "  <f>: .5",
        "  <d>: -1.25",
        "  <dt>: 2024-02-29",
        "  <v>: text",
        "  <e>: ",
        "  <bin>: 0x000102030405060708090A0B0C0D0E0F",
        "         10111213",
        "  <vb>: 0x",
        "  <ts>: 2024-02-29 01:01:05.000001",
        "  <tm>: 01:00:00.000123",
        "  <u>: 00112233-4455-6677-8899-aabbccddeeff",
        "ID 14168: lv|70000",
        "       0x0726456483A2C1E0FF1E3D5C7B9AB9D8",
        "         F71635547392B1D0EF0E2D4C6B8AA9C8",
        "  <lb>: NULL",
        "  <z>: NULL",
    };
    EXPECT_EQ(printed(), golden);
}

// The hexadecimal lines' three forms at their edges, and a cell that is not
// tied to a statement variable shows nothing; a domain outside the table
// shows "???".
TEST_F(DomainMapperPrint, HexLinesAndCellsWithoutAVariable) {
    Table t("h", {column(1, "k", 2, 0, K), column(2, "a", 11, 40, N), column(3, "b", 11, 40, N), column(4, "q", 16, 0, 0),
                  column(5, "l", 12, 0, N)});
    HandRow row({{2, false}, {11, true, 40}, {11, true, 40}, {16, false}, {12, true}});
    Section in("table h 2 / 11? 11? 12?\nupsert 5 | fill:16:ab | fill:33:01 | 0x00\n", 1);
    ASSERT_EQ(in.nextRow(), 1);
    ASSERT_EQ(map_row(row.buffer(), &in.stream), 1);
    row.cell(0).flags = static_cast<uint8_t>(row.cell(0).flags & ~ROW_CELL_BOUND);
    DomainPrintRecord print{};
    print.total = 3;
    print.first[0] = 0xFF;
    printed().clear();
    PrintDomainMapper p(row.buffer(), print_line, db_, &t.t, ROW_ALL, &print);
    EXPECT_EQ(p.map(), 1);
    const std::vector<std::string> golden = {
        "  <a>: 0xABABABABABABABABABABABABABABABAB",
        "  <b>: 0x01010101010101010101010101010101",
        "         01010101010101010101010101010101",
        "         01",
        "  <q>: ???",
        "ID 14168: l|3",
        "       0xFF0000",
    };
    EXPECT_EQ(printed(), golden);
}

// Each line names the column its cell holds by the row shape: a table
// whose key is its last column, shown keys first and keys alone.
TEST_F(DomainMapperPrint, LinesNameTheColumnOfTheRowShape) {
    Table t("s", {column(1, "v", 8, 10, N), column(2, "w", 2, 0, 0), column(3, "id", 2, 0, K)});
    struct Case {
        int32_t shape;
        std::vector<ColumnShape> shapes;
        const char* script;
        std::vector<std::string> golden;
    } cases[] = {
        {ROW_KEYS_THEN_REST, {{2, false}, {8, true, 10}, {2, false}}, "table s 2 / 8? 2\nupsert 9 | 'vee' | -3\n",
         {"  <id>: 9", "  <v>: vee", "  <w>: -3"}},
        {ROW_KEYS, {{2, false}}, "table s 2\ndelete 9\n", {"  <id>: 9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        HandRow row(c.shapes);
        Section in(c.script, 1);
        ASSERT_NE(in.nextRow(), 0);
        ASSERT_EQ(map_row(row.buffer(), &in.stream), 1);
        printed().clear();
        PrintDomainMapper p(row.buffer(), print_line, db_, &t.t, c.shape, nullptr);
        EXPECT_EQ(p.map(), 1);
        EXPECT_EQ(printed(), c.golden);
    }
}

}  // namespace
}  // namespace domain_mapper_test
