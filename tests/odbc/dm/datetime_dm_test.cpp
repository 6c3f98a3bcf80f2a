// Dates, times and timestamps as an application sizes and binds them,
// through unixODBC's driver manager against a real stand-in server: the
// column size SQLDescribeCol reports, and SQLColAttribute's display size and
// length, are the characters of each kind's text, so a text buffer sized
// from them takes the whole value, while the descriptor keeps its precision
// (the digits of the fraction) and octet length; an insert's markers
// describe as their columns, and a timestamp bound from that description
// keeps its microseconds; rows bound row-wise with each length word packed
// right after its value, as pyodbc binds them, go in and come back. A date,
// times and timestamps of 0, 3 and 6 fraction digits are sized alike by the
// describe, the column attributes, the descriptors, the parameters and the
// catalogue, from a server that describes their width and from one that
// describes them narrowly.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/catalog_rig.h"
#include "tests/odbc/dm/dm_client.h"

namespace dm_datetime {

class DateTimeThroughTheManager : public dm_client::ServedTest {
protected:
    void SetUp() override {
        dm_client::pin_driver();
        serve("dmdates");
        sandbox.apply();
    }
};

std::string handle_diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    if (SQLGetDiagRec(type, handle, 1, state, nullptr, text, sizeof text, nullptr) != SQL_SUCCESS) return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// An environment of the ODBC version given, connected to "zrvdsn", with one
// statement.
class Session {
public:
    explicit Session(SQLULEN version) {
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        SQLCHAR dsn[] = "zrvdsn", user[] = "DBA", password[] = "sql";
        connected = SQL_SUCCEEDED(SQLConnect(dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS));
        EXPECT_TRUE(connected) << handle_diagnostic(SQL_HANDLE_DBC, dbc);
        if (connected) {
            EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        }
    }
    ~Session() {
        if (stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected) SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    SQLRETURN exec(const std::string& sql) {
        return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    SQLRETURN prepare(const std::string& sql) {
        return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    std::string diagnostic() const { return handle_diagnostic(SQL_HANDLE_STMT, stmt); }

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    bool connected = false;
};

// The first row of the prepared statement as text, each column in a buffer
// an application sizes from its column size (and the terminator): what
// each column's buffer holds, or "cut" when it did not take the whole
// value. The cursor stays open.
std::vector<std::string> fetch_as_sized_text(Session& s, const std::vector<SQLULEN>& sizes) {
    std::vector<std::vector<char>> buffers;
    std::vector<SQLLEN> lengths(sizes.size(), 0);
    for (SQLUSMALLINT n = 1; n <= sizes.size(); ++n) {
        buffers.emplace_back(sizes[n - 1] + 1, '\x7f');
        EXPECT_EQ(SQLBindCol(s.stmt, n, SQL_C_CHAR, buffers.back().data(), static_cast<SQLLEN>(buffers.back().size()),
                             &lengths[n - 1]),
                  SQL_SUCCESS);
    }
    std::vector<std::string> out;
    EXPECT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << s.diagnostic();
    for (size_t n = 0; n < sizes.size(); ++n) {
        const bool whole = lengths[n] >= 0 && static_cast<size_t>(lengths[n]) == strlen(buffers[n].data());
        out.emplace_back(whole ? buffers[n].data() : "cut");
    }
    EXPECT_EQ(SQLFreeStmt(s.stmt, SQL_UNBIND), SQL_SUCCESS);
    return out;
}

// What each kind describes as, for ODBC 3 and ODBC 2 applications, and its
// text. A time's text carries the six digits of its fraction (ODBC's 9 + 6
// characters): its decimal digits and ODBC 3 precision are those six.
struct Kind {
    const char* column;
    SQLSMALLINT type3, type2;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT precision3;
    SQLLEN octet;
    const char* text;
};
const Kind kKinds[] = {
    {"d", SQL_TYPE_DATE, SQL_DATE, 10, 0, 0, 6, "2024-01-02"},
    {"t", SQL_TYPE_TIME, SQL_TIME, 15, 6, 6, 6, "03:04:05.600000"},
    {"ts", SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, 26, 6, 6, 16, "2024-01-02 03:04:05.600000"},
};

TEST_F(DateTimeThroughTheManager, ColumnsAreSizedByTheirTextAndFetchWholeIntoBuffersOfThatSize) {
    {
        Session s(SQL_OV_ODBC3);
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE dates(k INT, d DATE, t TIME, ts TIMESTAMP)"))) << s.diagnostic();
        ASSERT_TRUE(SQL_SUCCEEDED(
            s.exec("INSERT INTO dates VALUES(1, '2024-01-02', '03:04:05.600000', '2024-01-02 03:04:05.600000')")))
            << s.diagnostic();
    }
    for (const SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
        SCOPED_TRACE(version == SQL_OV_ODBC3 ? "ODBC 3" : "ODBC 2");
        Session s(version);
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(s.prepare("SELECT d, t, ts FROM dates"), SQL_SUCCESS) << s.diagnostic();
        std::vector<SQLULEN> sizes;
        for (SQLUSMALLINT n = 1; n <= 3; ++n) {
            const Kind& k = kKinds[n - 1];
            SCOPED_TRACE(k.column);
            SQLSMALLINT type = 0, digits = -1;
            SQLULEN size = 0;
            ASSERT_EQ(SQLDescribeCol(s.stmt, n, nullptr, 0, nullptr, &type, &size, &digits, nullptr), SQL_SUCCESS)
                << s.diagnostic();
            EXPECT_EQ(type, version == SQL_OV_ODBC3 ? k.type3 : k.type2);
            EXPECT_EQ(size, k.size);
            EXPECT_EQ(digits, k.digits);
            if (version == SQL_OV_ODBC3) {
                SQLLEN number = -1;
                EXPECT_EQ(SQLColAttribute(s.stmt, n, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
                EXPECT_EQ(number, static_cast<SQLLEN>(k.size));
                EXPECT_EQ(SQLColAttribute(s.stmt, n, SQL_DESC_LENGTH, nullptr, 0, nullptr, &number), SQL_SUCCESS);
                EXPECT_EQ(number, static_cast<SQLLEN>(k.size));
                // The descriptor's own fields stay as described.
                EXPECT_EQ(SQLColAttribute(s.stmt, n, SQL_DESC_PRECISION, nullptr, 0, nullptr, &number), SQL_SUCCESS);
                EXPECT_EQ(number, k.precision3);
                EXPECT_EQ(SQLColAttribute(s.stmt, n, SQL_DESC_SCALE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
                EXPECT_EQ(number, k.digits);
                EXPECT_EQ(SQLColAttribute(s.stmt, n, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &number),
                          SQL_SUCCESS);
                EXPECT_EQ(number, k.octet);
            }
            sizes.push_back(size);
        }
        EXPECT_EQ(fetch_as_sized_text(s, sizes),
                  (std::vector<std::string>{kKinds[0].text, kKinds[1].text, kKinds[2].text}));
    }
}

// An insert's markers describe as the columns they fill; bound as described
// (the way pyodbc's fast_executemany binds), a timestamp keeps its
// fraction. Other markers stay text of the long length.
TEST_F(DateTimeThroughTheManager, AnInsertsMarkersDescribeAsTheirColumnsAndATimestampKeepsItsFraction) {
    Session s(SQL_OV_ODBC3);
    ASSERT_TRUE(s.connected);
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE stamps(k INT, d DATE, t TIME, ts TIMESTAMP)"))) << s.diagnostic();
    ASSERT_EQ(s.prepare("INSERT INTO stamps(ts, d, t, k) VALUES(?, ?, ?, ?)"), SQL_SUCCESS) << s.diagnostic();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumParams(s.stmt, &count), SQL_SUCCESS);
    ASSERT_EQ(count, 4);
    struct Marker {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    const Marker want[] = {{SQL_TYPE_TIMESTAMP, 26, 6}, {SQL_TYPE_DATE, 10, 0}, {SQL_TYPE_TIME, 15, 6},
                           {SQL_INTEGER, 10, 0}};
    Marker got[4] = {};
    for (SQLUSMALLINT n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        SQLSMALLINT nullable = -1;
        ASSERT_EQ(SQLDescribeParam(s.stmt, n, &got[n - 1].type, &got[n - 1].size, &got[n - 1].digits, &nullable),
                  SQL_SUCCESS)
            << s.diagnostic();
        EXPECT_EQ(got[n - 1].type, want[n - 1].type);
        EXPECT_EQ(got[n - 1].size, want[n - 1].size);
        EXPECT_EQ(got[n - 1].digits, want[n - 1].digits);
        EXPECT_EQ(nullable, SQL_NULLABLE);
    }
    SQL_TIMESTAMP_STRUCT ts{2024, 1, 2, 3, 4, 5, 600000000};
    SQL_DATE_STRUCT d{2024, 1, 2};
    SQL_TIME_STRUCT t{3, 4, 5};
    SQLINTEGER k = 7;
    SQLLEN lengths[4] = {sizeof ts, sizeof d, sizeof t, sizeof k};
    const SQLSMALLINT ctypes[4] = {SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_SLONG};
    void* values[4] = {&ts, &d, &t, &k};
    for (SQLUSMALLINT n = 1; n <= 4; ++n)
        ASSERT_EQ(SQLBindParameter(s.stmt, n, SQL_PARAM_INPUT, ctypes[n - 1], got[n - 1].type, got[n - 1].size,
                                   got[n - 1].digits, values[n - 1], lengths[n - 1], &lengths[n - 1]),
                  SQL_SUCCESS)
            << s.diagnostic();
    ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(SQLFreeStmt(s.stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    ASSERT_EQ(s.exec("SELECT CAST(ts AS VARCHAR(40)), d, k FROM stamps"), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << s.diagnostic();
    char text[41] = {};
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &length)));
    EXPECT_STREQ(text, "2024-01-02 03:04:05.600000");
    ASSERT_EQ(SQLCloseCursor(s.stmt), SQL_SUCCESS);

    ASSERT_EQ(s.prepare("UPDATE stamps SET ts = ? WHERE k = ?"), SQL_SUCCESS) << s.diagnostic();
    for (SQLUSMALLINT n = 1; n <= 2; ++n) {
        SQLSMALLINT type = 0, digits = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeParam(s.stmt, n, &type, &size, &digits, nullptr), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(type, SQL_VARCHAR);
        EXPECT_EQ(size, 32767u);
    }
}

// pyodbc's parameter arrays put each value's length word right after the
// value, so that the words lie at any byte: a date's at byte 6 of the row.
#pragma pack(push, 1)
struct PackedRow {
    SQL_DATE_STRUCT d;
    SQLLEN d_length;
    SQL_TIMESTAMP_STRUCT ts;
    SQLLEN ts_length;
};
#pragma pack(pop)

TEST_F(DateTimeThroughTheManager, RowWiseRowsWithLengthWordsAtAnyByteGoInAndComeBack) {
    Session s(SQL_OV_ODBC3);
    ASSERT_TRUE(s.connected);
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE packed(d DATE, ts TIMESTAMP)"))) << s.diagnostic();
    constexpr SQLULEN kRows = 3;
    PackedRow in[kRows] = {};
    for (SQLULEN r = 0; r < kRows; ++r) {
        in[r].d = SQL_DATE_STRUCT{2024, 2, static_cast<SQLUSMALLINT>(r + 1)};
        in[r].d_length = sizeof in[r].d;
        in[r].ts = SQL_TIMESTAMP_STRUCT{2024, 2, 29, 1, 2, static_cast<SQLUSMALLINT>(r), 250000000};
        in[r].ts_length = sizeof in[r].ts;
    }
    in[1].ts_length = SQL_NULL_DATA;
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(PackedRow)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &in[0].d,
                               sizeof in[0].d, &in[0].d_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &in[0].ts,
                               sizeof in[0].ts, &in[0].ts_length),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO packed VALUES(?, ?)"))) << s.diagnostic();
    ASSERT_EQ(SQLFreeStmt(s.stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);

    PackedRow out[kRows];
    memset(out, 0x55, sizeof out);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(PackedRow)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_TYPE_DATE, &out[0].d, sizeof out[0].d, &out[0].d_length), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.stmt, 2, SQL_C_TYPE_TIMESTAMP, &out[0].ts, sizeof out[0].ts, &out[0].ts_length),
              SQL_SUCCESS);
    ASSERT_EQ(s.exec("SELECT d, ts FROM packed ORDER BY d"), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(fetched, kRows);
    for (SQLULEN r = 0; r < kRows; ++r) {
        SCOPED_TRACE(r);
        const SQLLEN d_length = out[r].d_length, ts_length = out[r].ts_length;
        EXPECT_EQ(d_length, static_cast<SQLLEN>(sizeof(SQL_DATE_STRUCT)));
        EXPECT_EQ(memcmp(&out[r].d, &in[r].d, sizeof in[r].d), 0);
        EXPECT_EQ(ts_length, r == 1 ? SQL_NULL_DATA : static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT)));
        if (r != 1) {
            EXPECT_EQ(memcmp(&out[r].ts, &in[r].ts, sizeof in[r].ts), 0);
        }
    }
}


// ---- Sizes from the fraction's digits, by every function alike ----

// One column (and procedure parameter) of each kind and fraction: its
// declared type, a value with the digits it keeps, and what every function
// reports for it. The digits come from the server's described width and the
// catalogue's scale; a type that gives none (TIME(0) describes as narrowly
// as a server that keeps six digits and says nothing of them) takes the
// server's six.
struct Sized {
    const char* column;
    const char* declared;
    SQLSMALLINT type3, type2;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLLEN octet;
    const char* value;
};
const Sized kSized[] = {
    {"d", "DATE", SQL_TYPE_DATE, SQL_DATE, 10, 0, 6, "2024-01-02"},
    {"t0", "TIME(0)", SQL_TYPE_TIME, SQL_TIME, 15, 6, 6, "03:04:05"},
    {"t3", "TIME(3)", SQL_TYPE_TIME, SQL_TIME, 12, 3, 6, "03:04:05.123"},
    {"t6", "TIME(6)", SQL_TYPE_TIME, SQL_TIME, 15, 6, 6, "03:04:05.123456"},
    {"t", "TIME", SQL_TYPE_TIME, SQL_TIME, 15, 6, 6, "23:59:59.999999"},
    {"ts0", "TIMESTAMP(0)", SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, 26, 6, 16, "2024-01-02 03:04:05"},
    {"ts3", "TIMESTAMP(3)", SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, 23, 3, 16, "2024-01-02 03:04:05.123"},
    {"ts6", "TIMESTAMP(6)", SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, 26, 6, 16, "2024-01-02 03:04:05.123456"},
    {"ts", "TIMESTAMP", SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, 26, 6, 16, "9999-12-31 23:59:59.999999"},
};

std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

class DateTimeSizes : public dm_client::ServedTest {
protected:
    // A server that describes times and timestamps as wide as their
    // fraction (or, `narrow`, as if they had none), with a procedure whose
    // parameters are the columns' types, and a table of those columns (each
    // a row version, by its default) holding one row.
    void start(bool narrow, const std::vector<Sized>& cases) {
        dm_client::pin_driver();
        std::vector<std::string> args{"-n", "dmsizes", "-zr-create", sandbox.file("dmsizes.db"), "-zr-reply",
                                      "catalog.procedure.sp_moments=DBA"};
        for (const Sized& c : cases) {
            args.push_back("-zr-reply");
            args.push_back(std::string("catalog.parameter.sp_moments=") + c.column + ":in:parameter:" +
                           lowered(c.declared));
        }
        if (narrow) args.push_back("-zr-narrow-times");
        server = std::make_unique<wire::StandInServer>(args);
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV", dm_client::driver_library());
        sandbox.add_dsn("zrvdsn", "ZRV", dm_client::data_source(*server, "dmsizes"));
        sandbox.apply();
        Session s(SQL_OV_ODBC3);
        ASSERT_TRUE(s.connected);
        std::string create = "CREATE TABLE moments(", insert = "INSERT INTO moments VALUES(";
        for (const Sized& c : cases) {
            const bool first = &c == &cases.front();
            create += std::string(first ? "" : ", ") + c.column + " " + c.declared + " DEFAULT timestamp";
            insert += std::string(first ? "'" : ", '") + c.value + "'";
        }
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec(create + ")"))) << s.diagnostic();
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec(insert + ")"))) << s.diagnostic();
    }

    // Every function's sizes of every case, and each value fetched whole
    // into a text buffer of its column size.
    void expect_every_function_agrees(const std::vector<Sized>& cases) {
        Session s(SQL_OV_ODBC3);
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(s.prepare("SELECT * FROM moments"), SQL_SUCCESS) << s.diagnostic();
        SQLHDESC ird = nullptr;
        ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
        std::vector<SQLULEN> sizes;
        std::vector<std::string> values;
        for (SQLUSMALLINT n = 1; n <= cases.size(); ++n) {
            const Sized& c = cases[n - 1];
            SCOPED_TRACE(std::string(c.declared) + " result column");
            SQLSMALLINT type = 0, digits = -1;
            SQLULEN size = 0;
            ASSERT_EQ(SQLDescribeCol(s.stmt, n, nullptr, 0, nullptr, &type, &size, &digits, nullptr), SQL_SUCCESS)
                << s.diagnostic();
            EXPECT_EQ(type, c.type3);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(digits, c.digits);
            struct Attribute {
                SQLUSMALLINT field;
                SQLLEN want;
            };
            const Attribute attributes[] = {
                {SQL_DESC_LENGTH, static_cast<SQLLEN>(c.size)},
                {SQL_DESC_DISPLAY_SIZE, static_cast<SQLLEN>(c.size)},
                {SQL_DESC_OCTET_LENGTH, c.octet},
                {SQL_DESC_PRECISION, c.digits},
                {SQL_DESC_SCALE, c.digits},
                // ODBC 2's: the default C form's bytes, the text's characters.
                {SQL_COLUMN_LENGTH, c.octet},
                {SQL_COLUMN_PRECISION, static_cast<SQLLEN>(c.size)},
                {SQL_COLUMN_SCALE, c.digits},
                // The digits the type takes, as SQLGetTypeInfo says.
                {SQL_DESC_MINIMUM_SCALE, 0},
                {SQL_DESC_MAXIMUM_SCALE, c.type3 == SQL_TYPE_DATE ? 0 : 6},
            };
            for (const Attribute& a : attributes) {
                SQLLEN number = -1;
                EXPECT_EQ(SQLColAttribute(s.stmt, n, a.field, nullptr, 0, nullptr, &number), SQL_SUCCESS);
                EXPECT_EQ(number, a.want) << "field " << a.field;
            }
            sizes.push_back(size);
            values.emplace_back(c.value);
        }
        EXPECT_EQ(fetch_as_sized_text(s, sizes), values);
        // The row descriptor is read once a cursor is open.
        for (SQLUSMALLINT n = 1; n <= cases.size(); ++n) {
            SCOPED_TRACE(std::string(cases[n - 1].declared) + " in the row descriptor");
            expect_record(ird, static_cast<SQLSMALLINT>(n), cases[n - 1]);
        }
        ASSERT_EQ(SQLFreeStmt(s.stmt, SQL_CLOSE), SQL_SUCCESS);

        // The markers of an insert describe as the columns they fill.
        std::string markers;
        for (size_t n = 0; n < cases.size(); ++n) markers += n == 0 ? "?" : ", ?";
        ASSERT_EQ(s.prepare("INSERT INTO moments VALUES(" + markers + ")"), SQL_SUCCESS) << s.diagnostic();
        SQLHDESC ipd = nullptr;
        ASSERT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
        for (SQLUSMALLINT n = 1; n <= cases.size(); ++n) {
            const Sized& c = cases[n - 1];
            SCOPED_TRACE(std::string(c.declared) + " marker");
            SQLSMALLINT type = 0, digits = -1;
            SQLULEN size = 0;
            ASSERT_EQ(SQLDescribeParam(s.stmt, n, &type, &size, &digits, nullptr), SQL_SUCCESS) << s.diagnostic();
            EXPECT_EQ(type, c.type3);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(digits, c.digits);
            expect_record(ipd, n, c);
        }

        // The catalogue: SQLColumns and SQLSpecialColumns (each column a
        // row version) by column name, SQLProcedureColumns by parameter.
        const auto by_name = [&](const catalog_rig::Rows& rows, const char* what) {
            ASSERT_EQ(rows.size(), cases.size()) << what;
            for (const Sized& c : cases) {
                SCOPED_TRACE(std::string(c.declared) + " in " + what);
                const auto row = std::find_if(rows.begin(), rows.end(),
                                              [&](const std::vector<std::string>& r) { return r[0] == c.column; });
                ASSERT_NE(row, rows.end());
                // The catalogue's type codes are ODBC 2's for every application.
                EXPECT_EQ((*row)[1], std::to_string(c.type2));
                EXPECT_EQ((*row)[2], std::to_string(c.size));
                EXPECT_EQ((*row)[3], std::to_string(c.octet));
                // Decimal digits do not apply to a date.
                EXPECT_EQ((*row)[4], c.type3 == SQL_TYPE_DATE ? "NULL" : std::to_string(c.digits));
            }
        };
        SQLCHAR table[] = "moments", procedure[] = "sp_moments";
        by_name(catalog_rig::fetch_rows(s.stmt, SQLColumns(s.stmt, nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0),
                                        {4, 5, 7, 8, 9}),
                "SQLColumns");
        ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE),
                                    0),
                  SQL_SUCCESS);
        by_name(catalog_rig::fetch_rows(s.stmt,
                                        SQLSpecialColumns(s.stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, table, SQL_NTS,
                                                          SQL_SCOPE_TRANSACTION, SQL_NULLABLE),
                                        {2, 3, 5, 6, 7}),
                "SQLSpecialColumns");
        by_name(catalog_rig::fetch_rows(s.stmt,
                                        SQLProcedureColumns(s.stmt, nullptr, 0, nullptr, 0, procedure, SQL_NTS,
                                                            nullptr, 0),
                                        {4, 6, 8, 9, 10}),
                "SQLProcedureColumns");
        // A type's own sizes are those of a column that declares no digits.
        for (const Sized& c : cases) {
            if (strchr(c.declared, '(') != nullptr) continue;
            SCOPED_TRACE(std::string(c.declared) + " in SQLGetTypeInfo");
            const catalog_rig::Rows rows = catalog_rig::fetch_rows(s.stmt, SQLGetTypeInfo(s.stmt, c.type3), {2, 3, 15});
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0], (std::vector<std::string>{std::to_string(c.type2), std::to_string(c.size),
                                                          c.type3 == SQL_TYPE_DATE ? "NULL" : "6"}));
        }
    }

    // An implementation record's own fields.
    static void expect_record(SQLHDESC desc, SQLSMALLINT n, const Sized& c) {
        SQLULEN length = 0;
        SQLLEN octet = -1;
        SQLSMALLINT precision = -1, scale = -1;
        EXPECT_EQ(SQLGetDescField(desc, n, SQL_DESC_LENGTH, &length, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(SQLGetDescField(desc, n, SQL_DESC_OCTET_LENGTH, &octet, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(SQLGetDescField(desc, n, SQL_DESC_PRECISION, &precision, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(SQLGetDescField(desc, n, SQL_DESC_SCALE, &scale, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(length, c.size);
        EXPECT_EQ(octet, c.octet);
        EXPECT_EQ(precision, c.digits);
        EXPECT_EQ(scale, c.digits);
    }
};

TEST_F(DateTimeSizes, EachKindAndFractionAlikeInEveryFunction) {
    const std::vector<Sized> cases(std::begin(kSized), std::end(kSized));
    start(false, cases);
    expect_every_function_agrees(cases);

    // An ODBC 2 application: the ODBC 2 codes, the same sizes and digits,
    // and the text's characters as the precision.
    Session s(SQL_OV_ODBC2);
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(s.prepare("SELECT * FROM moments"), SQL_SUCCESS) << s.diagnostic();
    for (SQLUSMALLINT n = 1; n <= cases.size(); ++n) {
        const Sized& c = cases[n - 1];
        SCOPED_TRACE(std::string(c.declared) + " for ODBC 2");
        SQLSMALLINT type = 0, digits = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(s.stmt, n, nullptr, 0, nullptr, &type, &size, &digits, nullptr), SQL_SUCCESS);
        EXPECT_EQ(type, c.type2);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(digits, c.digits);
        SQLLEN precision = -1, length = -1, scale = -1;
        EXPECT_EQ(SQLColAttributes(s.stmt, n, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &precision), SQL_SUCCESS);
        EXPECT_EQ(SQLColAttributes(s.stmt, n, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length), SQL_SUCCESS);
        EXPECT_EQ(SQLColAttributes(s.stmt, n, SQL_COLUMN_SCALE, nullptr, 0, nullptr, &scale), SQL_SUCCESS);
        EXPECT_EQ(precision, static_cast<SQLLEN>(c.size));
        EXPECT_EQ(length, c.octet);
        EXPECT_EQ(scale, c.digits);
    }
}

// A server that describes a TIME 8 and a TIMESTAMP 19 characters wide and
// still sends six digits of fraction: sized from the width, every value
// would be cut; sized from the server's own digits, each comes whole, and
// the catalogue says the same.
TEST_F(DateTimeSizes, ANarrowDescribeSizesByTheServersDigits) {
    const std::vector<Sized> cases = {kSized[0], kSized[4], kSized[8]};
    start(true, cases);
    expect_every_function_agrees(cases);
}

}  // namespace dm_datetime
