// Result conversion against the real stand-in server: a table holding every
// column form the driver maps (and a row of NULLs) is prepared through the
// request layer, its description goes into the IRD, a column bind set is
// built from it for each application type, a cursor is opened and fetched
// over loopback into that set, and each value is converted into the
// application's buffer and compared.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_describe.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"
#include "cmdseq/cs_conn.h"
#include "tests/odbc/server_fixture.h"

namespace {

// Names in the order of the table's columns, so column n of a descriptor, which counts from 1, is
// kColumns[n - 1].
const char* const kColumns[] = {"c", "v", "lt", "b", "bl", "d", "dt", "tm", "ts", "g", "ui", "bt"};

// Two uppercase digits for each byte, so 01 AB FE gives "01ABFE"; the third char of the scratch
// array holds snprintf's NUL.
std::string hex(const unsigned char* p, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02X", p[i]);
        out += two;
    }
    return out;
}

// The application buffer as text, by its type.
std::string render(SQLSMALLINT type, const unsigned char* p, SQLLEN length) {
    char text[128];
    switch (type) {
    case SQL_C_CHAR: return reinterpret_cast<const char*>(p);
    // length is what the conversion reported, which can differ from the buffer's size, so 64 caps
    // how many bytes are read.
    case SQL_C_BINARY: return hex(p, static_cast<size_t>(std::min<SQLLEN>(length, 64)));
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n;
        // The buffer is a plain byte array without a promised alignment, so each structure is
        // copied out before its fields are read.
        memcpy(&n, p, sizeof n);
        unsigned long long v = 0;
        // val holds the number with its low byte first, so the loop runs down from byte 7: the
        // bytes 87 D6 12 become 0x12D687, which is 1234567. The upper eight bytes of val are not
        // looked at.
        for (int i = 7; i >= 0; --i) v = (v << 8) | n.val[i];
        snprintf(text, sizeof text, "p=%d s=%d sign=%d val=%llu", n.precision, n.scale, n.sign, v);
        return text;
    }
    case SQL_C_TYPE_DATE: {
        SQL_DATE_STRUCT d;
        memcpy(&d, p, sizeof d);
        snprintf(text, sizeof text, "%d-%u-%u", d.year, d.month, d.day);
        return text;
    }
    case SQL_C_TYPE_TIME: {
        SQL_TIME_STRUCT t;
        memcpy(&t, p, sizeof t);
        snprintf(text, sizeof text, "%u:%u:%u", t.hour, t.minute, t.second);
        return text;
    }
    case SQL_C_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t;
        memcpy(&t, p, sizeof t);
        // fraction counts billionths of a second and is printed without padding: .123456 in the
        // table shows as 123456000, and midnight as 0:0:0.0.
        snprintf(text, sizeof text, "%d-%u-%u %u:%u:%u.%u", t.year, t.month, t.day, t.hour, t.minute, t.second,
                 t.fraction);
        return text;
    }
    case SQL_C_GUID: {
        SQLGUID g;
        memcpy(&g, p, sizeof g);
        // The first three fields print as lowercase integers and the last eight bytes through hex
        // in uppercase. The mixed case in the expected strings comes from here, not from the
        // driver.
        snprintf(text, sizeof text, "%08x-%04x-%04x-%s", g.Data1, g.Data2, g.Data3, hex(g.Data4, 8).c_str());
        return text;
    }
    case SQL_C_ULONG: {
        SQLUINTEGER v;
        memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    case SQL_C_LONG: {
        SQLINTEGER v;
        memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    case SQL_C_BIT: return std::to_string(p[0]);
    // No expected value is "?", so a case with a type not handled above fails its comparison.
    default: return "?";
    }
}

// Gives each test a running server, a connection, the table t with its two rows, and a statement
// that is prepared on that table and has its IRD filled. Tests start with no column bound by the
// fixture and no cursor opened.
class ConvertServer : public odbc_test::ServerEnv {
protected:
    odbc_dbc* dbc = nullptr;
    // Stays null until the handle is allocated, which is how TearDown knows whether there is a
    // statement to free.
    odbc_stmt* stmt = nullptr;

    void SetUp() override {
        ServerEnv::SetUp();
        start();
        dbc = connected();
        run("CREATE TABLE t(c CHAR(10), v VARCHAR(20), lt LONG VARCHAR, b BINARY(3), bl LONG BINARY, "
            "d DECIMAL(10,2), dt DATE, tm TIME, ts TIMESTAMP, g UNIQUEIDENTIFIER, ui UNSIGNED INT, bt BIT)");
        // The values are picked to expose slips: the decimal is negative, 4000000000 does not fit
        // a signed 32-bit integer, and the binary values include a zero byte and bytes above 7F.
        run("INSERT INTO t VALUES('abcdefghij', 'hello', 'long text', X'01ABFE', X'00FF', -12345.67, "
            "'2024-01-31', '23:59:58', '2024-02-29 12:34:56.123456', X'123456789ABCDEF00123456789ABCDEF', "
            "4000000000, 1)");
        run("INSERT INTO t VALUES(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
        SQLHSTMT out = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS);
        stmt = static_cast<odbc_stmt*>(out);
        // The tests count on the order by rowid: the row of values comes first and the row of
        // NULLs second.
        ASSERT_EQ(odbc_req_prepare(stmt, "SELECT * FROM t ORDER BY rowid", SQL_NTS, false, nullptr, nullptr), 0)
            << describe(dbc);
        ASSERT_EQ(odbc_describe_into_descriptors(stmt), 1) << describe(stmt);
    }
    void TearDown() override {
        if (stmt != nullptr) {
            // The column set hangs off the statement, so it is released while the handle still
            // exists; the base class is torn down last, after the statement is gone.
            odbc_free_column_set(stmt);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        ServerEnv::TearDown();
    }
    // A negative code is an error; zero or more passes. An ASSERT that fails here leaves only run,
    // and the caller carries on.
    void run(const char* sql) { ASSERT_GE(odbc_req_run_text(dbc, nullptr, sql, SQL_NTS), 0) << sql << describe(dbc); }
};

TEST_F(ConvertServer, RealDescriptionsIntoTheIrd) {
    odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    // The loop below uses each record without a null check, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(ird->count, 12);
    // CHAR(10) is expected as SQL_VARCHAR, just like the VARCHAR column, and the unsigned integer
    // column as -18.
    const SQLSMALLINT types[12] = {SQL_VARCHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_BINARY, SQL_LONGVARBINARY,
                                   SQL_DECIMAL, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, SQL_GUID,
                                   -18, SQL_BIT};
    for (int n = 1; n <= 12; ++n) {
        const odbc_desc_record* r = odbc_desc_record_at(ird, n);
        EXPECT_EQ(r->concise_type, types[n - 1]) << kColumns[n - 1];
        EXPECT_STREQ(r->name, kColumns[n - 1]);
    }
    EXPECT_EQ(odbc_desc_record_at(ird, 1)->length, 10u);
    // LONG VARCHAR is declared without a length, so the description carries the constant instead,
    // while CHAR(10) above gives its own 10.
    EXPECT_EQ(odbc_desc_record_at(ird, 3)->length, ODBC_LONG_LENGTH);
    EXPECT_EQ(odbc_desc_record_at(ird, 6)->precision, 10);
    EXPECT_EQ(odbc_desc_record_at(ird, 6)->scale, 2);
    EXPECT_EQ(odbc_desc_record_at(ird, 10)->length, 16u);
}

// Each case is a full round trip: bind one column, build the set, open, fetch both rows, convert,
// compare, close. The statement stays prepared throughout, so the cases differ only in their
// binding.
TEST_F(ConvertServer, EveryFormIntoEachApplicationType) {
    struct Case {
        int column;
        SQLSMALLINT app_type;
        SQLLEN buffer;
        std::string value;
        // The length of the whole converted value without a terminator, even where the buffer held
        // less of it.
        SQLLEN length;
        // What the conversion of the first row returns: 0 when the value fits, 1 when it was cut.
        int result;
    };
    // CHAR(10) into 5 bytes leaves four letters and a NUL, yet reports 10 and result 1. The
    // decimal as bytes is its packed form, 00 00 12 34 56 7D, with D in the last nibble for minus.
    // As SQL_C_LONG it loses .67 and still counts as converted in full.
    const Case cases[] = {
        {1, SQL_C_CHAR, 11, "abcdefghij", 10, 0},
        {1, SQL_C_CHAR, 5, "abcd", 10, 1},
        {2, SQL_C_CHAR, 21, "hello", 5, 0},
        {3, SQL_C_CHAR, 64, "long text", 9, 0},
        {4, SQL_C_CHAR, 7, "01ABFE", 6, 0},
        {4, SQL_C_BINARY, 8, "01ABFE", 3, 0},
        {5, SQL_C_BINARY, 8, "00FF", 2, 0},
        {5, SQL_C_CHAR, 8, "00FF", 4, 0},
        {6, SQL_C_NUMERIC, 19, "p=10 s=2 sign=0 val=1234567", 19, 0},
        {6, SQL_C_BINARY, 16, "00001234567D", 6, 0},
        {6, SQL_C_CHAR, 20, "-12345.67", 9, 0},
        {6, SQL_C_LONG, 4, "-12345", 4, 0},
        {7, SQL_C_TYPE_DATE, 6, "2024-1-31", 6, 0},
        {7, SQL_C_TYPE_TIMESTAMP, 16, "2024-1-31 0:0:0.0", 16, 0},
        {7, SQL_C_CHAR, 11, "2024-01-31", 10, 0},
        {8, SQL_C_TYPE_TIME, 6, "23:59:58", 6, 0},
        {9, SQL_C_TYPE_TIMESTAMP, 16, "2024-2-29 12:34:56.123456000", 16, 0},
        {9, SQL_C_TYPE_DATE, 6, "2024-2-29", 6, 0},
        {10, SQL_C_GUID, 16, "12345678-9abc-def0-0123456789ABCDEF", 16, 0},
        {10, SQL_C_CHAR, 37, "12345678-9abc-def0-0123-456789abcdef", 36, 0},
        {10, SQL_C_CHAR, 0, "", 36, 1},
        {10, SQL_C_BINARY, 16, "123456789ABCDEF00123456789ABCDEF", 16, 0},
        {11, SQL_C_ULONG, 4, "4000000000", 4, 0},
        {11, SQL_C_CHAR, 12, "4000000000", 10, 0},
        {12, SQL_C_BIT, 1, "1", 1, 0},
        {12, SQL_C_CHAR, 4, "1", 1, 0},
    };
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kColumns[c.column - 1]) + " as " + std::to_string(c.app_type) + " into " +
                     std::to_string(c.buffer));
        // Two rows: the values, then the NULLs.
        std::vector<unsigned char> data(2 * static_cast<size_t>(std::max<SQLLEN>(c.buffer, 32)) + 64, 0);
        // 77 is no length that a case expects and is not SQL_NULL_DATA, so a length that was never
        // written shows up.
        SQLLEN lengths[2] = {77, 77};
        // Drops the binding of the case before; otherwise its column would still be bound next to
        // the new one.
        odbc_desc_clear(ard);
        odbc_desc_record* r = odbc_desc_get_record(ard, c.column);
        ASSERT_NE(r, nullptr);
        r->concise_type = r->type = c.app_type;
        r->data = data.data();
        r->octet_length = c.buffer;
        // One array serves as indicator and as length, so each row's slot ends up with either the
        // value's length or SQL_NULL_DATA.
        r->indicator = r->octet_length_ptr = lengths;
        r->flags = ODBC_REC_BOUND;
        // The record was filled directly and not through SQLBindCol, so the test raises the change
        // counter itself.
        ++ard->change_counter;
        ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 2, ODBC_LAYOUT_ROWSET), 1) << describe(stmt);

        uint32_t rows = 0;
        uint16_t granted = 0;
        ASSERT_EQ(odbc_req_open(stmt, 0, &rows, &granted, false), 0) << describe(dbc);
        // The request layer is called directly here, so the test moves result_state by hand: 3
        // while the cursor is open, 2 again after the close.
        stmt->result_state = 3;
        int32_t fetched = 0;
        const int32_t code = odbc_req_fetch_rows(stmt, 1, 0x10, 2, &fetched, 0, false);
        // Three codes pass, because the firm demand is the next one: both rows must have arrived.
        EXPECT_TRUE(code == 0 || code == 100 || code == 101) << code << " " << describe(dbc);
        EXPECT_EQ(fetched, 2);
        // Starts the diagnostics afresh, so a 01004 found below can only come from the conversion
        // and not from the fetch.
        odbc_diag_clear(stmt);
        const int first = odbc_convert_result_row(stmt, ard, ird, SQL_BIND_BY_COLUMN, 0, 0);
        // The row of NULLs converts without complaint in each case, also where the first row was
        // cut or the buffer has 0 bytes, since a NULL needs only its indicator.
        const int second = odbc_convert_result_row(stmt, ard, ird, SQL_BIND_BY_COLUMN, 1, 1);
        EXPECT_EQ(first, c.result);
        EXPECT_EQ(second, ODBC_CONVERT_OK);
        if (c.result == ODBC_CONVERT_TRUNCATED) {
            ASSERT_FALSE(odbc_test::records(stmt).empty());
            EXPECT_EQ(odbc_test::states(stmt).front(), "01004");
        }
        // A buffer of 0 bytes receives nothing that could be compared; the GUID probe is judged by
        // its length of 36 and its result.
        if (c.buffer > 0) {
            EXPECT_EQ(render(c.app_type, data.data(), lengths[0]), c.value);
        }
        EXPECT_EQ(lengths[0], c.length);
        EXPECT_EQ(lengths[1], SQL_NULL_DATA);
        // The next case opens a cursor on the same statement, so this one has to be closed first.
        EXPECT_EQ(odbc_req_close(stmt), 0) << describe(dbc);
        stmt->result_state = 2;
    }
}

// Converts only the second row of a rowset, with one column that is cut and one that fails, to see
// that both get their own diagnostic and that the row is marked by the worse of the two.
TEST_F(ConvertServer, RowPostsEachColumnAndMarksTheRow) {
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    char texts[2][5] = {};
    SQL_NUMERIC_STRUCT numbers[2] = {};
    // The first index is the column, the second the row: lengths[0][1] belongs to the text of row
    // 2.
    SQLLEN lengths[2][2] = {};
    // Fills a record without touching the change counter, which is raised once after both columns
    // are bound.
    auto bind = [&](int n, SQLSMALLINT type, void* data, SQLLEN buffer, SQLLEN* length) {
        odbc_desc_record* r = odbc_desc_get_record(ard, n);
        ASSERT_NE(r, nullptr);
        r->concise_type = r->type = type;
        r->data = data;
        r->octet_length = buffer;
        r->indicator = r->octet_length_ptr = length;
        r->flags = ODBC_REC_BOUND;
    };
    bind(1, SQL_C_CHAR, texts, 5, lengths[0]);
    bind(6, SQL_C_NUMERIC, numbers, 19, lengths[1]);
    ++ard->change_counter;
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 2, ODBC_LAYOUT_ROWSET), 1);
    // Row 2 as a reply could fill it: a long text and a damaged decimal.
    auto* text = static_cast<a_cmdseq_bind_entry*>(odbc_desc_record_at(ard, 1)->rowset_entry);
    auto* number = static_cast<a_cmdseq_bind_entry*>(odbc_desc_record_at(ard, 6)->rowset_entry);
    // The buffer has 5 bytes and one is kept for the NUL, so the client is asked for 4.
    ASSERT_EQ(text->length, 4u);
    memcpy(text->row(1)->data, "abcd", 4);  // cut by the client, its full length kept
    *text->row(1)->length = 10;
    *text->row(1)->indicator = 0;
    // DECIMAL(10,2) is packed into 10 / 2 + 1 = 6 bytes.
    ASSERT_EQ(number->length, 6u);
    // Neither A nor B is a decimal digit, so these bytes hold no number; the indicator of 0 still
    // says that the value is not NULL.
    memset(number->row(1)->data, 0xAB, 6);
    *number->row(1)->indicator = 0;
    // The status array has a rowset's entries: two.
    SQLUSMALLINT statuses[2] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS};
    ird->array_status = statuses;
    ard->array_size = 2;
    odbc_diag_clear(stmt);
    // Column 1 is merely truncated and column 6 out of range; the row returns the graver result.
    EXPECT_EQ(odbc_convert_result_row(stmt, ard, ird, SQL_BIND_BY_COLUMN, 1, 1), ODBC_CONVERT_OUT_OF_RANGE);
    // statuses is a local array, while the IRD lives on until TearDown, so the pointer is taken
    // back.
    ird->array_status = nullptr;
    EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
    std::vector<std::string> got = odbc_test::states(stmt);
    // Sorted so that the test does not depend on which column posts first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"01004", "22003"}));
    std::vector<std::pair<int32_t, int32_t>> places;
    // Diagnostics count rows from 1, so row index 1 is expected as row 2.
    for (const odbc_diag_record* d = &stmt->diag.first; d != nullptr; d = d->next) places.push_back({d->column, d->row});
    EXPECT_NE(std::find(places.begin(), places.end(), std::make_pair(1, 2)), places.end());
    EXPECT_NE(std::find(places.begin(), places.end(), std::make_pair(6, 2)), places.end());
    // The failure in column 6 does not hold back the text, which arrives cut with its full length
    // of 10.
    EXPECT_STREQ(texts[1], "abcd");
    EXPECT_EQ(lengths[0][1], 10);
}

// Rows the client fetched ahead were read for the bindings of their time:
// a set rebuilt for new bindings drops them, and the next row comes from
// the server in the new form, with no row skipped.
TEST_F(ConvertServer, RebuiltSetDropsRowsFetchedAhead) {
    run("CREATE TABLE many(i INTEGER, v VARCHAR(20))");
    // Row k carries the text 'row' followed by 100 + k, so a skipped or repeated row can be told
    // from its text alone.
    for (int i = 1; i <= 30; ++i) run(("INSERT INTO many VALUES(" + std::to_string(i) + ", 'row" +
                                       std::to_string(100 + i) + "')").c_str());
    ASSERT_EQ(odbc_stmt_free(stmt, SQL_UNBIND), SQL_SUCCESS);
    ASSERT_EQ(odbc_req_prepare(stmt, "SELECT v FROM many ORDER BY i", SQL_NTS, false, nullptr, nullptr), 0)
        << describe(dbc);
    odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    // The IRD still holds the twelve columns described in SetUp, while the new query has one.
    odbc_desc_clear(ird);
    ASSERT_EQ(odbc_describe_into_descriptors(stmt), 1) << describe(stmt);
    char text[32] = {};
    SQLLEN length = 0;
    // Binds the same buffer each time and changes only the stated size, which is what makes the
    // set need a rebuild.
    auto bind = [&](SQLLEN buffer) {
        odbc_desc_record* r = odbc_desc_get_record(ard, 1);
        ASSERT_NE(r, nullptr);
        r->concise_type = r->type = SQL_C_CHAR;
        r->data = text;
        r->octet_length = buffer;
        r->indicator = r->octet_length_ptr = &length;
        r->flags = ODBC_REC_BOUND;
        ++ard->change_counter;
    };
    bind(sizeof text);
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 1, ODBC_LAYOUT_ROWSET), 1);
    uint32_t rows = 0;
    uint16_t granted = 0;
    ASSERT_EQ(odbc_req_open(stmt, 0, &rows, &granted, false), 0) << describe(dbc);
    stmt->result_state = 4;
    // Fetches and converts one row. The conversion's result is dropped on purpose, since a cut
    // text is an expected outcome here; the callers judge the text and the length.
    auto next = [&]() {
        int32_t fetched = 0;
        const int32_t code = odbc_req_fetch_rows(stmt, 1, 0x10, 1, &fetched, 0, false);
        EXPECT_GE(code, 0) << describe(dbc);
        EXPECT_EQ(fetched, 1);
        (void)odbc_convert_result_row(stmt, ard, ird, SQL_BIND_BY_COLUMN, 0, 0);
        return std::string(text);
    };
    EXPECT_EQ(next(), "row101");
    EXPECT_EQ(next(), "row102");
    // Rows read early can wait in two places: in the cursor's row cache, or on the connection
    // while it streams this cursor. Either counts.
    auto ahead = [&]() {
        const bool cached = stmt->cursor.row_cache != nullptr && stmt->cursor.row_cache->rows_cached > 0;
        return cached || dbc->client_connection->streaming_cursor == &stmt->cursor;
    };
    ASSERT_TRUE(ahead()) << "rows were fetched ahead";
    // The count before the rebuild; it must have grown after the next row, which proves a new
    // request rather than a leftover row.
    const size_t fetches = log_count("fetch cursor=");

    bind(4);  // the same column, now cut to three characters
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 1, ODBC_LAYOUT_ROWSET), 1);
    EXPECT_FALSE(ahead()) << "the rows fetched ahead are gone";
    EXPECT_EQ(next(), "row");
    // The text is cut to "row", but the length is that of the whole "row103".
    EXPECT_EQ(length, 6);
    EXPECT_GT(log_count("fetch cursor="), fetches) << "the row came from the server";
    bind(sizeof text);
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 1, ODBC_LAYOUT_ROWSET), 1);
    // The cut read used up row103, so the third binding continues with row104.
    EXPECT_EQ(next(), "row104") << "no row skipped or repeated";
    EXPECT_EQ(odbc_req_close(stmt), 0) << describe(dbc);
    stmt->result_state = 2;
}

// SQLGetData's own set: one entry bound to the temporary record for the
// target's type, made once and rebound for each call, with its driver
// buffer growing for a larger target.
TEST_F(ConvertServer, GetDataSetBoundForTheTarget) {
    odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    stmt->get_data_record = odbc_desc_rec_new(stmt);
    ASSERT_NE(stmt->get_data_record, nullptr);
    odbc_desc_record* work = stmt->get_data_record;
    char target[64] = {};
    work->concise_type = work->type = SQL_C_CHAR;
    work->data = target;
    work->octet_length = 5;
    // The working type is derived from the target's type and the column's, and must be set before
    // the set is bound.
    work->bound_type = odbc_result_working_type(SQL_C_CHAR, odbc_desc_record_at(ird, 4)->concise_type);
    ASSERT_EQ(odbc_bind_get_data_set(stmt, work, odbc_desc_record_at(ird, 4)), 1);
    a_cmdseq_bind_set* set = stmt->get_data_set;
    ASSERT_NE(set, nullptr);
    auto* e = static_cast<a_cmdseq_bind_entry*>(work->rowset_entry);
    ASSERT_EQ(e, i_cs_BindSetEntryAt(set, 1));
    EXPECT_EQ(e->type, CS_HOST_BINARY) << "binary as hexadecimal text comes as bytes";
    // Binary keeps the full 5 bytes of the buffer, while the text column below gives up one byte
    // for the NUL: 64 - 1 = 63.
    EXPECT_EQ(e->length, 5u);
    // Bytes that still need converting land in the driver's own buffer, not in the target.
    EXPECT_EQ(e->row(0)->data, odbc_driver_row(work, 0));

    work->octet_length = sizeof target;
    work->bound_type = odbc_result_working_type(SQL_C_CHAR, odbc_desc_record_at(ird, 2)->concise_type);
    ASSERT_EQ(odbc_bind_get_data_set(stmt, work, odbc_desc_record_at(ird, 2)), 1);
    EXPECT_EQ(stmt->get_data_set, set) << "made once";
    EXPECT_EQ(e->type, CS_HOST_VARBINARY);
    EXPECT_EQ(e->length, sizeof target - 1);
    EXPECT_GE(work->element_size, sizeof target - 1);
    // Growing the driver buffer may move it, so the entry has to point at where it is now.
    EXPECT_EQ(e->row(0)->data, odbc_driver_row(work, 0));

    // A direct type points the entry at the target itself.
    SQLINTEGER number = 0;
    work->concise_type = work->type = SQL_C_LONG;
    work->data = &number;
    work->bound_type = SQL_INTEGER;
    ASSERT_EQ(odbc_bind_get_data_set(stmt, work, odbc_desc_record_at(ird, 11)), 1);
    EXPECT_EQ(e->row(0)->data, &number);
    EXPECT_NE(work->flags & ODBC_REC_DIRECT, 0);
}

// Sets freed by SQLFreeStmt leave no record pointing into them: a row
// converted afterwards finds no entry instead of freed memory.
TEST_F(ConvertServer, ClosedSetsLeaveNoEntryBehind) {
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    char text[16] = {};
    SQLLEN length = 0;
    odbc_desc_record* r = odbc_desc_get_record(ard, 2);
    ASSERT_NE(r, nullptr);
    r->concise_type = r->type = SQL_C_CHAR;
    r->data = text;
    r->octet_length = sizeof text;
    r->indicator = r->octet_length_ptr = &length;
    r->flags = ODBC_REC_BOUND;
    ++ard->change_counter;
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 3, ODBC_LAYOUT_ROWSET), 1);
    // Without an entry at this point, the null check after the close would prove nothing.
    ASSERT_NE(r->rowset_entry, nullptr);
    ASSERT_EQ(odbc_stmt_free(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(stmt->columns, nullptr);
    EXPECT_EQ(r->rowset_entry, nullptr);
    // For a whole row a bound column without an entry is passed over and the result is OK;
    // odbc_convert_value called on such a record alone reports ODBC_CONVERT_NO_ENTRY.
    EXPECT_EQ(odbc_convert_result_row(stmt, ard, stmt->descriptors[ODBC_SLOT_IRD], SQL_BIND_BY_COLUMN, 0, 0),
              ODBC_CONVERT_OK);
}

}  // namespace
