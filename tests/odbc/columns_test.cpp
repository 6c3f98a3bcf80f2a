// Result columns and parameters as an application reads and binds them,
// through the driver's exported functions linked directly against a real
// stand-in server: SQLNumResultCols and SQLDescribeCol after a prepare
// (nothing executed), column sizes past 16 bits, the bookmark column,
// SQLColAttribute and SQLColAttributes alike, SQLBindCol's change counter,
// SQLDescribeParam and SQLNumParams, SQLBindParameter's refusals, and the
// state checks of each call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_stmt.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::states;

// Tests metadata and binding calls on one statement over a six-column table t. Each test first
// calls open_table, which starts the server, connects, creates t and allocates the statement that
// the other helpers and TearDown share. From there control goes one of two ways: a prepare
// followed by describe calls whose answers are compared with the CREATE TABLE text, or bind calls
// whose effect is read straight from the statement's application descriptors. Refusals are checked
// by SQLSTATE through states(), and statement_requests reads the log to show that describing ran
// nothing.
class Columns : public odbc_test::ServerEnv {
protected:
    odbc_dbc* dbc = nullptr;
    // Stays null until open_table has allocated it; TearDown relies on that to know whether there
    // is a handle to free.
    odbc_stmt* stmt = nullptr;

    // Returns void because the ASSERT_ macros leave the function they stand in with a plain
    // return. The order matters: the table is created on the connection itself, before the
    // statement exists, so the statement reaches the test with nothing prepared or executed on it.
    void open_table() {
        start();
        dbc = connected();
        ASSERT_GE(odbc_req_run_text(dbc, nullptr,
                                    "CREATE TABLE t(i INT NOT NULL, c CHAR(10), v VARCHAR(40000), l LONG VARCHAR, "
                                    "d DECIMAL(10,2), b BINARY(8))",
                                    SQL_NTS),
                  0)
            << describe(dbc);
        SQLHSTMT out = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS);
        stmt = static_cast<odbc_stmt*>(out);
    }
    void TearDown() override {
        // The null check covers a setup that stopped before the allocation. The statement is freed
        // ahead of the base class's teardown, while its connection still stands.
        if (stmt != nullptr) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        ServerEnv::TearDown();
    }
    SQLRETURN prepare(const char* sql) {
        // ODBC declares the text as a non-const SQLCHAR*, hence the two casts. SQL_NTS has the
        // driver find the length from the terminator.
        return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    }
    // Sums the log items under the two tags. Only differences between two calls mean anything,
    // since setup may already have logged some.
    size_t statement_requests() const { return log_count(" tag=24 ") + log_count(" tag=33 "); }
};

// Takes the request count before the prepare and compares it at the end of the describes, so an
// implementation that ran the query to learn its columns would fail here even with right answers.
TEST_F(Columns, DescribedAfterPrepareWithoutRunning) {
    open_table();
    // Read after open_table, so that the CREATE TABLE sent there does not enter the comparison.
    const size_t runs = statement_requests();
    ASSERT_EQ(prepare("SELECT i, c, v, l, d, b FROM t"), SQL_SUCCESS) << describe(stmt);
    SQLSMALLINT count = -1;
    EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 6);
    struct Case {
        SQLUSMALLINT column;
        const char* name;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLSMALLINT nullable;
    };
    // The expected values follow the CREATE TABLE, with the driver's own view of types: CHAR(10)
    // comes back as SQL_VARCHAR, LONG VARCHAR has no declared length and reports 2000000000, and
    // DECIMAL(10,2) gives size 10 and digits 2. Only i was declared NOT NULL. For v, 40000 held in
    // a signed 16-bit field would read as -25536.
    const Case cases[] = {
        {1, "i", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
        {2, "c", SQL_VARCHAR, 10, 0, SQL_NULLABLE},
        // Past 16 bits: the whole length, not a wrapped precision.
        {3, "v", SQL_VARCHAR, 40000, 0, SQL_NULLABLE},
        {4, "l", SQL_LONGVARCHAR, 2000000000, 0, SQL_NULLABLE},
        {5, "d", SQL_DECIMAL, 10, 2, SQL_NULLABLE},
        {6, "b", SQL_BINARY, 8, 0, SQL_NULLABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLCHAR name[16] = {};
        // The starting values are ones no case expects, so an output the driver leaves unwritten
        // fails its check. Digits and nullable start at -1 because 0 is a valid answer for both.
        SQLSMALLINT length = -1, type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        EXPECT_EQ(SQLDescribeCol(stmt, c.column, name, sizeof name, &length, &type, &size, &digits, &nullable),
                  SQL_SUCCESS)
            << describe(stmt);
        EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
        // The length counts characters without the terminator, and the column names in t are one
        // letter long.
        EXPECT_EQ(length, 1);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(digits, c.digits);
        EXPECT_EQ(nullable, c.nullable);
        // Every output may be left out.
        EXPECT_EQ(SQLDescribeCol(stmt, c.column, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  SQL_SUCCESS);
    }
    EXPECT_EQ(statement_requests(), runs);

    // A statement without result columns has none to describe.
    ASSERT_EQ(prepare("UPDATE t SET i = 1"), SQL_SUCCESS);
    // The count still holds 6 from the query, so reading 0 shows that the driver wrote it and that
    // the new prepare replaced the old columns.
    EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    // 07005 tells a prepared statement without a result set apart from one that was never
    // prepared, which gets HY010.
    EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"07005"});
}

// Walks the refusals in order of statement state: nothing prepared, then prepared with bad
// arguments. Comparing states() with a one-element list also shows that a call's diagnostics
// replace those of the call before.
TEST_F(Columns, DescribeColRefusalsAndTheBookmarkColumn) {
    open_table();
    SQLSMALLINT count = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    ASSERT_EQ(prepare("SELECT i, c FROM t"), SQL_SUCCESS);
    EXPECT_EQ(SQLNumResultCols(stmt, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY009"});
    // With bookmarks off column 0 is refused too; 3 is the first number past the two columns, and
    // 65535 is the largest the argument type can hold.
    for (SQLUSMALLINT column : {0, 3, 65535}) {
        SCOPED_TRACE(column);
        EXPECT_EQ(SQLDescribeCol(stmt, column, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{"07009"});
    }
    // With bookmarks on, column 0 is the bookmark.
    ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), 0);
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQLDescribeCol(stmt, 0, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_BINARY);
    // A name longer than the buffer is cut with its full length told.
    SQLCHAR name[2] = {'x', 'x'};
    SQLSMALLINT length = 0;
    ASSERT_EQ(prepare("SELECT i AS longer_name FROM t"), SQL_SUCCESS);
    EXPECT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"01004"});
    EXPECT_STREQ(reinterpret_cast<char*>(name), "l");
    EXPECT_EQ(length, 11);
}

// SQLColAttribute and SQLColAttributes are one entry point: the same
// answers field by field, numbers written as whole SQLLENs.
TEST_F(Columns, ColAttributeAndColAttributesAgree) {
    open_table();
    ASSERT_EQ(prepare("SELECT i, c, v, l, d, b FROM t"), SQL_SUCCESS);
    // Mixes ODBC 2 SQL_COLUMN_ identifiers with ODBC 3 SQL_DESC_ ones, and text fields with
    // numeric ones, because both entry points have to accept either kind.
    const SQLUSMALLINT fields[] = {SQL_COLUMN_COUNT,       SQL_DESC_COUNT,        SQL_COLUMN_NAME,   SQL_DESC_NAME,
                                   SQL_DESC_TYPE,          SQL_DESC_CONCISE_TYPE, SQL_COLUMN_LENGTH, SQL_DESC_LENGTH,
                                   SQL_COLUMN_PRECISION,   SQL_DESC_SCALE,        SQL_DESC_NULLABLE, SQL_DESC_DISPLAY_SIZE,
                                   SQL_DESC_TYPE_NAME,     SQL_DESC_UNSIGNED,     SQL_DESC_LABEL,    SQL_DESC_OCTET_LENGTH,
                                   SQL_DESC_SEARCHABLE,    SQL_DESC_UPDATABLE};
    for (SQLUSMALLINT column = 1; column <= 6; ++column) {
        for (SQLUSMALLINT field : fields) {
            SCOPED_TRACE(testing::Message() << "column " << column << " field " << field);
            char text1[64], text2[64];
            // Both buffers get the same fill, so the memcmp over their full size also compares the
            // bytes behind the text and, for numeric fields, buffers that may never be written.
            memset(text1, 0x7f, sizeof text1);
            memset(text2, 0x7f, sizeof text2);
            SQLSMALLINT length1 = -1, length2 = -1;
            SQLLEN number1, number2;
            // The same fill on both sides keeps the comparison defined for text fields, where the
            // number may be left alone.
            memset(&number1, 0xee, sizeof number1);
            memset(&number2, 0xee, sizeof number2);
            const SQLRETURN r1 = SQLColAttribute(stmt, column, field, text1, sizeof text1, &length1, &number1);
            const SQLRETURN r2 = SQLColAttributes(stmt, column, field, text2, sizeof text2, &length2, &number2);
            EXPECT_EQ(r1, SQL_SUCCESS) << describe(stmt);
            EXPECT_EQ(r1, r2);
            EXPECT_EQ(memcmp(text1, text2, sizeof text1), 0);
            EXPECT_EQ(length1, length2);
            EXPECT_EQ(number1, number2);
        }
    }
    SQLLEN number = 0;
    // Agreement alone would pass if both calls were wrong alike, so a few answers are checked
    // against known values. One variable is reused on purpose: a 16-bit write of 40000 over
    // 2000000000 would leave the upper bits behind and fail.
    EXPECT_EQ(SQLColAttribute(stmt, 4, SQL_DESC_LENGTH, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, 2000000000);
    EXPECT_EQ(SQLColAttribute(stmt, 3, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, 40000);
    // The count belongs to the whole result, so column 0 is accepted here although bookmarks are
    // off.
    EXPECT_EQ(SQLColAttribute(stmt, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, 6);
    char text[8];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLColAttribute(stmt, 2, SQL_DESC_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "c");
    // Column 7 is one past the six selected.
    EXPECT_EQ(SQLColAttribute(stmt, 7, SQL_DESC_NAME, text, sizeof text, &length, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"07009"});
    EXPECT_EQ(SQLColAttribute(stmt, 1, 9999, nullptr, 0, nullptr, &number), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY092"});
    // A numeric field has nowhere to go without the number pointer and is refused, whereas the
    // name query above passes null there and succeeds.
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_LENGTH, nullptr, 0, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY009"});
}

// Binding the same buffer again leaves the change counter (and so the
// column set) alone; any change moves it.
TEST_F(Columns, BindColChangesTheCounterOnlyForANewBinding) {
    open_table();
    // SQLBindCol stores its arguments in this descriptor, so the test reads the result there. No
    // prepare is needed before binding.
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    int32_t value = 0;
    SQLLEN indicator = 0;
    char other[8];
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &value, sizeof value, &indicator), SQL_SUCCESS);
    // Taken after the first bind, which is itself a change, so that the repeat below is measured
    // alone.
    const uint32_t counter = ard->change_counter;
    EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &value, sizeof value, &indicator), SQL_SUCCESS);
    EXPECT_EQ(ard->change_counter, counter);
    struct Case {
        const char* what;
        SQLSMALLINT type;
        SQLPOINTER data;
        SQLLEN length;
        SQLLEN* indicator;
    };
    // The cases build on each other, each compared with the binding the previous one left. The
    // last two change a single argument: the length goes from 8 to 4, then the indicator becomes
    // null. Nothing is fetched, so the 8-byte type over a 4-byte variable is only recorded.
    const Case changes[] = {
        {"type", SQL_C_SBIGINT, &value, sizeof value, &indicator},
        {"buffer", SQL_C_CHAR, other, sizeof other, &indicator},
        {"length", SQL_C_CHAR, other, 4, &indicator},
        {"indicator", SQL_C_CHAR, other, 4, nullptr},
    };
    uint32_t last = counter;
    for (const Case& c : changes) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SQLBindCol(stmt, 1, c.type, c.data, c.length, c.indicator), SQL_SUCCESS);
        // Asks only that the counter grew, not by how much.
        EXPECT_GT(ard->change_counter, last);
        last = ard->change_counter;
    }
    // The record shows the last case of the loop. The one indicator argument of SQLBindCol fills
    // both the indicator and the octet length pointer, so both are null now.
    const odbc_desc_record* r = odbc_desc_record_at(ard, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->octet_length, 4);
    EXPECT_EQ(r->indicator, nullptr);
    EXPECT_EQ(r->octet_length_ptr, nullptr);
    // A numeric buffer gets the largest precision.
    SQL_NUMERIC_STRUCT number;
    EXPECT_EQ(SQLBindCol(stmt, 3, SQL_C_NUMERIC, &number, sizeof number, nullptr), SQL_SUCCESS);
    EXPECT_EQ(odbc_desc_record_at(ard, 3)->precision, 30);
    // The count is the highest bound column number, not the number of bindings: columns 1 and 3
    // are bound, 2 is not, and the count is 3.
    EXPECT_EQ(ard->count, 3);
    // Unbinding the last column lowers the count.
    EXPECT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    // Falls from 3 to 1 rather than 2, because the search for the new highest column passes over
    // the unbound column 2.
    EXPECT_EQ(ard->count, 1);
    // The bookmark column.
    uint32_t bookmark = 0;
    EXPECT_EQ(SQLBindCol(stmt, 0, SQL_C_BOOKMARK, &bookmark, sizeof bookmark, nullptr), SQL_SUCCESS);
    ASSERT_NE(odbc_desc_record_at(ard, 0), nullptr);
    // A null buffer unbinds. For column 0 the record itself is gone afterwards, so the lookup
    // returns null.
    EXPECT_EQ(SQLBindCol(stmt, 0, SQL_C_BOOKMARK, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(odbc_desc_record_at(ard, 0), nullptr);

    // Read after the last accepted bind; the refusals below must leave it as it is.
    const uint32_t before = ard->change_counter;
    struct Refusal {
        const char* what;
        SQLUSMALLINT column;
        SQLSMALLINT type;
        SQLLEN length;
        const char* state;
    };
    // Each row has one thing wrong, so the state can only come from that. An interval type is
    // refused with HY090, not the HY003 of the other types, yet its message names the type in the
    // same way.
    const Refusal refusals[] = {
        {"unknown type", 1, 12345, 4, "HY003"},
        {"wide text", 1, SQL_C_WCHAR, 4, "HY003"},
        {"interval", 1, SQL_C_INTERVAL_DAY, 4, "HY090"},
        {"negative length", 1, SQL_C_CHAR, -1, "HY090"},
        {"column past 32767", 40000, SQL_C_CHAR, 4, "07009"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SQLBindCol(stmt, c.column, c.type, other, c.length, nullptr), SQL_ERROR);
        // In this table the type is SQL_C_CHAR exactly where the length or the column number is at
        // fault, so the test picks out the type refusals.
        EXPECT_EQ(states(stmt), std::vector<std::string>{c.state});
        // A refused type is named, with its state's text before it.
        if (c.type != SQL_C_CHAR) {
            const std::string text = odbc_test::records(stmt).at(0).text;
            EXPECT_NE(text.find("application type " + std::to_string(c.type) + " is not supported"), std::string::npos)
                << text;
            // Finding the text at position 0 means the message starts with it.
            EXPECT_EQ(text.find("[Palvex][ODBC Driver]Invalid "), 0u) << text;
        }
    }
    EXPECT_EQ(ard->change_counter, before);
}

// Covers both sides of a parameter: what the server says about the markers after a prepare, and
// what the application's own bindings leave in the APD.
TEST_F(Columns, ParametersDescribedAndBound) {
    open_table();
    SQLSMALLINT count = -1;
    EXPECT_EQ(SQLNumParams(stmt, &count), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    EXPECT_EQ(SQLDescribeParam(stmt, 1, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    ASSERT_EQ(prepare("UPDATE t SET c = ? WHERE i = ?"), SQL_SUCCESS) << describe(stmt);
    EXPECT_EQ(SQLNumParams(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(SQLNumParams(stmt, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY009"});
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    EXPECT_EQ(SQLDescribeParam(stmt, 2, &type, &size, &digits, &nullable), SQL_SUCCESS) << describe(stmt);
    // The server describes its markers as text of the long length.
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 32767u);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    EXPECT_EQ(SQLDescribeParam(stmt, 2, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // Parameters count from 1 and the statement has two markers, so 0 and 3 are the nearest
    // numbers outside the range.
    for (SQLUSMALLINT n : {0, 3}) {
        EXPECT_EQ(SQLDescribeParam(stmt, n, &type, &size, &digits, &nullable), SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{"07009"});
    }

    // Bindings land in the APD record as the application gave them.
    odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
    char text[16] = "abc";
    SQLLEN indicator = SQL_NTS;
    const uint32_t counter = apd->change_counter;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, sizeof text,
                               &indicator),
              SQL_SUCCESS);
    // One accepted bind moves the counter by exactly one, though it fills many fields of the
    // record.
    EXPECT_EQ(apd->change_counter, counter + 1);
    const odbc_desc_record* r = odbc_desc_record_at(apd, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->concise_type, SQL_C_CHAR);
    EXPECT_EQ(r->type, SQL_C_CHAR);
    // The record keeps both types: the C type of the buffer in type and concise_type, the SQL type
    // of the parameter in bound_type. The column size 10 likewise lands in both length and
    // precision, while octet_length holds the buffer's 16 bytes.
    EXPECT_EQ(r->bound_type, SQL_VARCHAR);
    EXPECT_EQ(r->parameter_type, SQL_PARAM_INPUT);
    EXPECT_EQ(r->length, 10u);
    EXPECT_EQ(r->precision, 10);
    EXPECT_EQ(r->data, text);
    EXPECT_EQ(r->octet_length, static_cast<SQLLEN>(sizeof text));
    EXPECT_EQ(r->indicator, &indicator);
    EXPECT_EQ(r->octet_length_ptr, &indicator);
    EXPECT_NE(r->flags & ODBC_REC_BOUND, 0);
    // Negative digits: 0 for an integer, refused for exact numbers.
    int32_t i = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, -1, &i, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(odbc_desc_record_at(apd, 2)->scale, 0);
    // SQLSetParam binds for input and output with the size as buffer length.
    ASSERT_EQ(SQLSetParam(stmt, 2, SQL_C_CHAR, SQL_VARCHAR, 12, 0, text, &indicator), SQL_SUCCESS);
    EXPECT_EQ(odbc_desc_record_at(apd, 2)->parameter_type, SQL_PARAM_INPUT_OUTPUT);
    EXPECT_EQ(odbc_desc_record_at(apd, 2)->octet_length, 12);
    // Input and output counts as input here: with neither data nor indicator there is no value to
    // send, so the bind is refused. A pure output parameter may leave both out, as the refusal
    // table in the next test shows.
    EXPECT_EQ(SQLSetParam(stmt, 2, SQL_C_CHAR, SQL_VARCHAR, 12, 0, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY009"});
}

// SQLBindParameter's refusals leave the APD as it was; the special buffer
// length -1 takes the column size, other negative ones are refused.
TEST_F(Columns, BindParameterRefusals) {
    open_table();
    odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
    char buffer[8];
    SQLLEN indicator = 0;
    struct Case {
        const char* what;
        SQLUSMALLINT number;
        SQLSMALLINT parameter_type;
        SQLSMALLINT c_type;
        SQLSMALLINT sql_type;
        SQLSMALLINT digits;
        SQLPOINTER data;
        SQLLEN length;
        SQLLEN* indicator;
        const char* state;  // "" accepted
    };
    // The column size is not in the table because the loop passes 5 for each row. Lengths are
    // probed on both sides of the one special value: -1 is accepted, while -2, -3 (SQL_NTS) and
    // the lowest 64-bit number are refused. Null data is fine once an indicator is given, since
    // the indicator alone can mark a null value.
    const Case cases[] = {
        {"null data and indicator", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, nullptr, 8, nullptr, "HY009"},
        {"null data and indicator for output", 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_CHAR, 0, nullptr, 8, nullptr,
         ""},
        {"parameter 0", 0, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, buffer, 8, nullptr, "07009"},
        {"parameter past 32767", 40000, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, buffer, 8, nullptr, "07009"},
        {"unknown buffer type", 1, SQL_PARAM_INPUT, 555, SQL_CHAR, 0, buffer, 8, nullptr, "HY003"},
        {"wide buffer type", 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_CHAR, 0, buffer, 8, nullptr, "HY003"},
        {"unknown parameter type", 1, 7, SQL_C_CHAR, SQL_CHAR, 0, buffer, 8, nullptr, "HY105"},
        {"negative digits, numeric", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, -1, buffer, 8, nullptr, "HY104"},
        {"negative digits, decimal", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, -2, buffer, 8, nullptr, "HY104"},
        {"negative digits, timestamp", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TIMESTAMP, -1, buffer, 8, nullptr,
         "HY104"},
        {"buffer length -1", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, buffer, -1, &indicator, ""},
        {"buffer length -2", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, buffer, -2, &indicator, "HY090"},
        {"buffer length -3", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, buffer, SQL_NTS, &indicator, "HY090"},
        {"buffer length of the lowest", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, buffer, INT64_MIN, &indicator,
         "HY090"},
        {"null data with an indicator", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 0, nullptr, 0, &indicator, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the descriptor so that a binding accepted in one case cannot hide a failure in
        // the next. The counter is read after this, which keeps any effect of the clear out of the
        // comparison.
        odbc_desc_clear(apd);
        const uint32_t counter = apd->change_counter;
        const SQLRETURN rc = SQLBindParameter(stmt, c.number, c.parameter_type, c.c_type, c.sql_type, 5, c.digits,
                                              c.data, c.length, c.indicator);
        if (c.state[0] == '\0') {
            EXPECT_EQ(rc, SQL_SUCCESS) << describe(stmt);
            // The accepted rows all bind parameter 1, so the count is 1.
            EXPECT_EQ(apd->count, 1);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(states(stmt), std::vector<std::string>{c.state});
            // Building a std::string makes this compare characters; two const char pointers would
            // compare addresses.
            if (c.state == std::string("HY003")) {
                const std::string text = odbc_test::records(stmt).at(0).text;
                EXPECT_NE(text.find("application type " + std::to_string(c.c_type) + " is not supported"),
                          std::string::npos)
                    << text;
            }
            EXPECT_EQ(apd->count, 0);
            EXPECT_EQ(apd->change_counter, counter);
        }
    }
    // Length -1 took the column size.
    odbc_desc_clear(apd);
    // The case above only showed that -1 is accepted. Here the column size 5 must appear as the
    // buffer length, in place of -1 or the array's 8 bytes.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 5, 0, buffer, -1, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(odbc_desc_record_at(apd, 1)->octet_length, 5);
}

// Follows one statement from allocated to prepared to executed. A prepare alone is not enough for
// a row count, so the first two stages give the same HY010.
TEST_F(Columns, RowCountNeedsAnExecute) {
    open_table();
    SQLLEN n = 0;
    EXPECT_EQ(SQLRowCount(stmt, &n), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    ASSERT_EQ(prepare("DELETE FROM t"), SQL_SUCCESS);
    EXPECT_EQ(SQLRowCount(stmt, &n), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY010"});
    // Runs over the prepared DELETE without it ever executing. Only i needs a value, the other
    // columns being nullable, and the two value lists make the expected count 2.
    EXPECT_EQ(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("INSERT INTO t(i) VALUES(1),(2)")),
                            SQL_NTS),
              SQL_SUCCESS)
        << describe(stmt);
    // The null pointer is reported as HY009 now that the state check passes. The count is still
    // there for the next call, so the refusal does not use it up.
    EXPECT_EQ(SQLRowCount(stmt, nullptr), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"HY009"});
    EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
}

}  // namespace
