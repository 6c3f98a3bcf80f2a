// Bookmarks and SQLGetData through unixODBC's driver manager from the real
// stand-in server: the bound bookmark column in 4 and 8 bytes, a fetch by
// bookmark with an offset, column 0 through SQLGetData, bookmarks a server
// of version 7 does not send (the driver counts them) and the stepping LAST
// of the Delphi option; long values in pieces with what is left, NULL,
// binary and GUID values as hexadecimal text, the length probe, a 1 MiB
// value in 64 KiB pieces equal to what the database's store holds, a bound column
// read again, and short columns of 1000 rows served from the row cache;
// values read in the type of their ARD record (SQL_ARD_TYPE), a numeric one
// at the record's precision and scale, and fixed-size values whole whatever
// buffer length comes with them; and long values in pieces of 64 and 8000
// bytes, by SQLGetData and by pyodbc, through the damaging proxy of
// tests/support: every piece the value's own with what is left of it, or
// an 08S01 at the call that read the damaged reply; a server that cuts its
// pieces short of the buffer gives the value whole all the same.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "tests/odbc/dm/fetch_rig.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/get_data_piece_cases.h"

namespace {

using dm_fetch::FetchThroughTheManager;
using dm_fetch::Statement;

TEST_F(FetchThroughTheManager, BookmarksBoundFetchedByAndRead) {
    start();
    dm_client::Connection c("zrvdsn");
    make_table(c.dbc(), 25);
    for (SQLULEN type : {SQLULEN{SQL_CURSOR_STATIC}, SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}}) {
        SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset-driven");
        Statement s(c.dbc());
        ASSERT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, type), SQL_SUCCESS);
        ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS);
        ASSERT_EQ(s.set(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
        SQLINTEGER ids[3] = {};
        SQLLEN id_lengths[3] = {};
        uint32_t narrow[3] = {};
        SQLLEN mark_lengths[3] = {};
        ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, id_lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_ULONG, narrow, 0, mark_lengths), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT id, name FROM t25 ORDER BY id"))) << s.diagnostic();
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(std::vector<uint32_t>(narrow, narrow + 3), (std::vector<uint32_t>{5, 6, 7}));
        EXPECT_EQ(mark_lengths[1], 4);
        // unixODBC's 64-bit bookmark, column-wise with 8-byte steps.
        uint64_t wide[3] = {};
        ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_BOOKMARK, wide, 0, mark_lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 10), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(std::vector<uint64_t>(wide, wide + 3), (std::vector<uint64_t>{10, 11, 12}));
        EXPECT_EQ(mark_lengths[2], 8);
        // By bookmark: row 6's, two on.
        uint64_t mark = 6;
        ASSERT_EQ(s.set(SQL_ATTR_FETCH_BOOKMARK_PTR, &mark), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_BOOKMARK, 2), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(std::vector<SQLINTEGER>(ids, ids + 3), (std::vector<SQLINTEGER>{8, 9, 10}));
        // A variable-length bookmark in 2-byte elements: what fits, with
        // its length, and nothing written past an element.
        uint8_t two[3 * 2 + 4];
        memset(two, 0xEE, sizeof two);
        ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_VARBOOKMARK, two, 2, mark_lengths), SQL_SUCCESS);
        EXPECT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 17), SQL_SUCCESS_WITH_INFO) << s.diagnostic();
        EXPECT_EQ(std::vector<uint8_t>(two, two + sizeof two),
                  (std::vector<uint8_t>{17, 0, 18, 0, 19, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
        EXPECT_EQ(mark_lengths[0], 4);
        EXPECT_EQ(s.states(), (std::vector<std::string>{"01004", "01004", "01004"}));
        ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_BOOKMARK, wide, 0, mark_lengths), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_BOOKMARK, 2), SQL_SUCCESS) << s.diagnostic();
        // Column 0 of the current row, the rowset's first.
        uint32_t current = 0;
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(s.h, 0, SQL_C_ULONG, &current, 0, &length), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(current, 8u);
        EXPECT_EQ(length, 4);
    }
}

TEST_F(FetchThroughTheManager, AnOlderServerGetsCountedBookmarks) {
    start({"-zr-reply", "fixed.setup=7.0.1.1000"}, {{"Delphi", "YES"}});
    dm_client::Connection c("zrvdsn");
    make_table(c.dbc(), 25);
    Statement s(c.dbc());
    ASSERT_EQ(s.set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    ASSERT_EQ(s.set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS);
    ASSERT_EQ(s.set(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
    SQLINTEGER ids[3] = {};
    SQLLEN id_lengths[3] = {};
    uint32_t marks[3] = {};
    SQLLEN mark_lengths[3] = {};
    ASSERT_EQ(SQLBindCol(s.h, 1, SQL_C_SLONG, ids, 0, id_lengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s.h, 0, SQL_C_ULONG, marks, 0, mark_lengths), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT id, name FROM t25 ORDER BY id"))) << s.diagnostic();
    ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(std::vector<uint32_t>(marks, marks + 3), (std::vector<uint32_t>{5, 6, 7}));
    // LAST: the Delphi option steps the client's cursor to the end, one
    // row a request, and counts the rows.
    const size_t before = log_count(" fetch cursor=");
    ASSERT_EQ(SQLFetchScroll(s.h, SQL_FETCH_LAST, 0), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(std::vector<SQLINTEGER>(ids, ids + 3), (std::vector<SQLINTEGER>{23, 24, 25}));
    EXPECT_EQ(std::vector<uint32_t>(marks, marks + 3), (std::vector<uint32_t>{23, 24, 25}));
    EXPECT_GE(log_count(" fetch cursor=") - before, 18u);
    // A variable-length bookmark in 2 bytes: what fits, with its length.
    uint8_t two[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(s.h, 0, SQL_C_VARBOOKMARK, two, 2, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(s.states(), std::vector<std::string>{"01004"});
    EXPECT_EQ(two[0], 23);
    EXPECT_EQ(two[1], 0);
    EXPECT_EQ(two[2], 0xEE);
    EXPECT_EQ(length, 4);
}

// The table of long and odd values: row 1 holds a 10000-character text of
// the alphabet over and over, ten bytes 00 11 .. 99, a GUID and NULL; row 2
// a 1 MiB text of hexadecimal digits.
void make_values(SQLHDBC dbc) {
    Statement s(dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE g(id INTEGER PRIMARY KEY, big LONG VARCHAR, bin VARBINARY(20), "
                                     "uid UNIQUEIDENTIFIER, n VARCHAR(10))")))
        << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(
        s.exec("INSERT INTO g WITH RECURSIVE c(k, t) AS (SELECT 1, 'abcdefghijklmnopqrstuvwxyz' UNION ALL "
               "SELECT k + 1, t || 'abcdefghijklmnopqrstuvwxyz' FROM c WHERE k < 400) "
               "SELECT 1, substr(t, 1, 10000), x'00112233445566778899', x'0123456789ABCDEF1032547698BADCFE', NULL "
               "FROM c WHERE k = 400")))
        << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO g VALUES(2, hex(randomblob(524288)), NULL, NULL, 'abcdefghij')")))
        << s.diagnostic();
}

TEST_F(FetchThroughTheManager, GetDataInPiecesAsTextAndNull) {
    start();
    dm_client::Connection c("zrvdsn");
    make_values(c.dbc());
    Statement s(c.dbc());
    char buffer[4001];
    SQLLEN length = 0;
    // Before an execute.
    ASSERT_EQ(SQLPrepare(s.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT big, bin, uid, n FROM g ORDER BY id")),
                         SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(s.h, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(s.states(), std::vector<std::string>{"HY010"});
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s.h))) << s.diagnostic();
    ASSERT_EQ(SQLFetch(s.h), SQL_SUCCESS) << s.diagnostic();
    // 10000 characters through 4001 bytes: 4000, 4000, 2000, then no more.
    std::string got;
    const SQLLEN lefts[] = {10000, 6000, 2000};
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(SQLGetData(s.h, 1, SQL_C_CHAR, buffer, sizeof buffer, &length),
                  call < 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
        EXPECT_EQ(length, lefts[call]);
        got += buffer;
    }
    EXPECT_EQ(SQLGetData(s.h, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
    ASSERT_EQ(got.size(), 10000u);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<char>('a' + i % 26)) << i;
    // Binary as hexadecimal text into 9 bytes: 4 bytes a call.
    const char* pieces[] = {"00112233", "44556677", "8899"};
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(SQLGetData(s.h, 2, SQL_C_CHAR, buffer, 9, &length), call < 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
        EXPECT_STREQ(buffer, pieces[call]);
    }
    // The GUID as 32 digits, and the length probe before it.
    EXPECT_EQ(SQLGetData(s.h, 3, SQL_C_CHAR, buffer, 0, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(SQLGetData(s.h, 3, SQL_C_CHAR, buffer, 40, &length), SQL_SUCCESS);
    EXPECT_STREQ(buffer, "0123456789ABCDEF1032547698BADCFE");
    EXPECT_EQ(length, 32);
    // NULL.
    EXPECT_EQ(SQLGetData(s.h, 4, SQL_C_CHAR, buffer, 11, &length), SQL_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    EXPECT_EQ(SQLGetData(s.h, 4, SQL_C_CHAR, buffer, 11, &length), SQL_NO_DATA);
    // After the last row.
    ASSERT_EQ(SQLFetch(s.h), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(s.h), SQL_NO_DATA);
    EXPECT_EQ(SQLGetData(s.h, 4, SQL_C_CHAR, buffer, 11, &length), SQL_ERROR);
    EXPECT_EQ(s.states(), std::vector<std::string>{"24000"});
}

TEST_F(FetchThroughTheManager, AMebibyteIn64KiBPiecesAndABoundColumnReadAgain) {
    start();
    dm_client::Connection c("zrvdsn");
    make_values(c.dbc());
    std::string source;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(wire::database_store(sandbox.file("dmfetch.db")).c_str(), &db, SQLITE_OPEN_READONLY,
                                  nullptr),
                  SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT big FROM g WHERE id = 2", -1, &q, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        source.assign(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                      static_cast<size_t>(sqlite3_column_bytes(q, 0)));
        sqlite3_finalize(q);
        sqlite3_close(db);
    }
    ASSERT_EQ(source.size(), 1048576u);
    Statement s(c.dbc());
    // n bound into 4 bytes: the fetch cuts it.
    char n[4] = {};
    SQLLEN n_length = 0;
    ASSERT_EQ(SQLBindCol(s.h, 2, SQL_C_CHAR, n, sizeof n, &n_length), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT big, n FROM g WHERE id = 2"))) << s.diagnostic();
    EXPECT_EQ(SQLFetch(s.h), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(n, "abc");
    EXPECT_EQ(n_length, 10);
    std::vector<char> piece(65536);
    std::string got;
    SQLLEN length = 0;
    for (int calls = 0; calls < 40; ++calls) {
        const SQLRETURN rc = SQLGetData(s.h, 1, SQL_C_CHAR, piece.data(), static_cast<SQLLEN>(piece.size()), &length);
        if (rc == SQL_NO_DATA) break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.diagnostic();
        EXPECT_EQ(length, static_cast<SQLLEN>(source.size() - got.size()));
        got += piece.data();
    }
    EXPECT_TRUE(got == source) << got.size();
    // The bound column again: what the fetch holds, the rest from the server.
    char whole[32] = {};
    const size_t asked = log_count(" getdata cursor=");
    EXPECT_EQ(SQLGetData(s.h, 2, SQL_C_CHAR, whole, sizeof whole, &length), SQL_SUCCESS) << s.diagnostic();
    EXPECT_STREQ(whole, "abcdefghij");
    EXPECT_EQ(length, 10);
    EXPECT_EQ(log_count(" getdata cursor=") - asked, 1u);
    EXPECT_EQ(log_count("column=2 offset=3"), 1u);
}

TEST_F(FetchThroughTheManager, ShortColumnsComeFromTheRowCacheAfterTheFirstRow) {
    start();
    dm_client::Connection c("zrvdsn");
    make_table(c.dbc(), 1000);
    Statement s(c.dbc());
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT id, name, score FROM t1000 ORDER BY id"))) << s.diagnostic();
    const size_t before = log_count(" getdata cursor=");
    SQLINTEGER id = 0, score = 0;
    char name[21];
    SQLLEN length = 0;
    int rows = 0;
    while (SQLFetch(s.h) == SQL_SUCCESS) {
        ++rows;
        ASSERT_EQ(SQLGetData(s.h, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLGetData(s.h, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(SQLGetData(s.h, 3, SQL_C_SLONG, &score, 0, &length), SQL_SUCCESS) << s.diagnostic();
        ASSERT_EQ(id, rows);
        ASSERT_EQ(std::string(name), "row " + std::to_string(rows));
        ASSERT_EQ(score, rows * 10);
    }
    EXPECT_EQ(rows, 1000);
    // The first row's three, then none.
    EXPECT_EQ(log_count(" getdata cursor=") - before, 3u);
}

// A value SQLGetData delivered, shown by its C type: text as it is, a
// double as %g, a numeric structure as its fields with the digits as one
// integer, a timestamp as text, bytes as hexadecimal.
std::string shown(SQLSMALLINT type, const unsigned char* p, SQLLEN length) {
    char text[96];
    switch (type) {
    case SQL_C_CHAR: return reinterpret_cast<const char*>(p);
    case SQL_C_DOUBLE: {
        double d = 0;
        memcpy(&d, p, sizeof d);
        snprintf(text, sizeof text, "%g", d);
        return text;
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n;
        memcpy(&n, p, sizeof n);
        unsigned long long v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | n.val[i];
        for (int i = 8; i < SQL_MAX_NUMERIC_LEN; ++i)
            if (n.val[i] != 0) return "beyond 64 bits";
        snprintf(text, sizeof text, "p=%d s=%d sign=%d val=%llu", n.precision, n.scale, n.sign, v);
        return text;
    }
    case SQL_C_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t;
        memcpy(&t, p, sizeof t);
        snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
                 t.second, static_cast<unsigned>(t.fraction));
        return text;
    }
    default: {
        std::string out;
        for (SQLLEN i = 0; i < length && i < 32; ++i) {
            snprintf(text, sizeof text, "%02X", p[i]);
            out += text;
        }
        return out;
    }
    }
}

TEST_F(FetchThroughTheManager, GetDataInTheArdRecordsTypeAndFixedSizeValuesWhole) {
    start();
    dm_client::Connection c("zrvdsn");
    {
        Statement m(c.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(m.exec("CREATE TABLE a(i INT, d DECIMAL(10,2), m DECIMAL(5,2), ts TIMESTAMP)")))
            << m.diagnostic();
        ASSERT_TRUE(SQL_SUCCEEDED(m.exec("INSERT INTO a VALUES (4711, 12345.67, -3.25, '2024-02-29 13:45:07.125')")))
            << m.diagnostic();
    }
    // The ARD record of the column is set through SQLSetDescField (type,
    // then precision and scale for a numeric one) or made by SQLBindCol.
    constexpr SQLLEN kPastLong = 40000;  // beyond the 32766 bytes of a short value
    struct Case {
        const char* what;
        SQLUSMALLINT column;
        SQLSMALLINT ard_type;  // 0: no record set
        SQLSMALLINT precision;
        SQLSMALLINT scale;
        bool bound;
        SQLSMALLINT target;
        SQLLEN buffer_length;
        std::string value;
        SQLLEN length;
    } cases[] = {
        {"an integer as text", 1, SQL_C_CHAR, 0, 0, false, SQL_ARD_TYPE, 40, "4711", 4},
        {"an integer as text, the column bound", 1, SQL_C_CHAR, 0, 0, true, SQL_ARD_TYPE, 40, "4711", 4},
        {"an integer as a double", 1, SQL_C_DOUBLE, 0, 0, false, SQL_ARD_TYPE, 8, "4711", 8},
        {"a decimal at its own precision and scale", 2, SQL_C_NUMERIC, 10, 2, false, SQL_ARD_TYPE, 19,
         "p=10 s=2 sign=1 val=1234567", 19},
        {"a decimal at a wider precision and scale", 2, SQL_C_NUMERIC, 12, 4, false, SQL_ARD_TYPE, 19,
         "p=12 s=4 sign=1 val=123456700", 19},
        {"a decimal at a narrower scale, the fraction cut", 2, SQL_C_NUMERIC, 8, 1, false, SQL_ARD_TYPE, 19,
         "p=8 s=1 sign=1 val=123456", 19},
        {"an integer as a decimal of scale 3", 1, SQL_C_NUMERIC, 9, 3, false, SQL_ARD_TYPE, 19,
         "p=9 s=3 sign=1 val=4711000", 19},
        {"a negative decimal", 3, SQL_C_NUMERIC, 6, 3, false, SQL_ARD_TYPE, 19, "p=6 s=3 sign=0 val=3250", 19},
        {"a numeric target without the ARD: the column's precision and scale", 2, SQL_C_NUMERIC, 4, 1, false,
         SQL_C_NUMERIC, 19, "p=10 s=2 sign=1 val=1234567", 19},
        // A fixed-size value is whole, whatever buffer length comes with it.
        {"a numeric structure, a long buffer length", 2, 0, 0, 0, false, SQL_C_NUMERIC, kPastLong,
         "p=10 s=2 sign=1 val=1234567", 19},
        {"a numeric structure by the ARD, a long buffer length", 2, SQL_C_NUMERIC, 10, 2, false, SQL_ARD_TYPE,
         kPastLong, "p=10 s=2 sign=1 val=1234567", 19},
        {"a timestamp, a long buffer length", 4, 0, 0, 0, false, SQL_C_TYPE_TIMESTAMP, kPastLong,
         "2024-02-29 13:45:07.125000000", 16},
        {"a decimal's packed digits, a long buffer length", 2, 0, 0, 0, false, SQL_C_BINARY, kPastLong,
         "00001234567C", 6},
    };
    std::vector<unsigned char> buffer(kPastLong + 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Statement s(c.dbc());
        std::vector<char> bound(40);
        SQLLEN bound_length = 0;
        if (k.bound) {
            ASSERT_EQ(SQLBindCol(s.h, k.column, k.ard_type, bound.data(), 40, &bound_length), SQL_SUCCESS);
        } else if (k.ard_type != 0) {
            SQLHDESC ard = nullptr;
            ASSERT_EQ(SQLGetStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
            auto set = [&](SQLSMALLINT field, SQLSMALLINT value) {
                return SQLSetDescField(ard, k.column, field, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(value)),
                                       0);
            };
            ASSERT_EQ(set(SQL_DESC_TYPE, k.ard_type), SQL_SUCCESS);
            if (k.ard_type == SQL_C_NUMERIC) {
                ASSERT_EQ(set(SQL_DESC_PRECISION, k.precision), SQL_SUCCESS);
                ASSERT_EQ(set(SQL_DESC_SCALE, k.scale), SQL_SUCCESS);
            }
        }
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT i, d, m, ts FROM a"))) << s.diagnostic();
        ASSERT_EQ(SQLFetch(s.h), SQL_SUCCESS) << s.diagnostic();
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        SQLLEN length = -7;
        const SQLRETURN rc = SQLGetData(s.h, k.column, k.target, buffer.data(), k.buffer_length, &length);
        EXPECT_EQ(rc, SQL_SUCCESS) << s.diagnostic();
        if (rc != SQL_SUCCESS) continue;
        EXPECT_EQ(shown(k.target == SQL_ARD_TYPE ? k.ard_type : k.target, buffer.data(), length), k.value);
        EXPECT_EQ(length, k.length);
        // Nothing past the value (and its NUL).
        const size_t written = static_cast<size_t>(length) + (k.ard_type == SQL_C_CHAR ? 1 : 0);
        EXPECT_EQ(buffer[written], 0xEE);
        EXPECT_EQ(SQLGetData(s.h, k.column, k.target, buffer.data(), k.buffer_length, &length), SQL_NO_DATA);
    }
}

}  // namespace

namespace {

// pyodbc reads with SQLFetch and SQLGetData; told to use the driver's
// character type both ways (the driver takes no wide characters).
TEST_F(FetchThroughTheManager, PyodbcFetchesEveryColumnForm) {
    start();
    const std::string script = R"py(
import pyodbc
c = pyodbc.connect('DSN=zrvdsn;PWD=sql', autocommit=True)
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)
c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)
c.setencoding(encoding='utf-8', ctype=pyodbc.SQL_CHAR)
k = c.cursor()
k.execute("CREATE TABLE f(i INT, bi BIGINT, s SMALLINT, d DECIMAL(10,2), r DOUBLE, v VARCHAR(20), ch CHAR(5), "
          "lv LONG VARCHAR, b VARBINARY(10), lb LONG BINARY, dt DATE, tm TIME, ts TIMESTAMP, "
          "u UNIQUEIDENTIFIER, bt BIT)")
k.execute("INSERT INTO f VALUES (1, 9000000000, -7, 12345.67, 2.5, 'text', 'ab', '" + 'x' * 5000 + "', "
          "x'0102ff', x'" + '5a' * 3000 + "', '2024-02-29', '13:45:07', '2024-02-29 13:45:07.125', "
          "x'0123456789abcdef1032547698badcfe', 1)")
k.execute("INSERT INTO f VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)")
k.execute("INSERT INTO f VALUES (3, -1, 32767, -0.5, -1e10, '', 'zz', 'short', x'', x'00', '1999-12-31', '00:00:00', "
          "'1999-12-31 23:59:59', x'00000000000000000000000000000001', 0)")
def show(row):
    out = []
    for v in row:
        if isinstance(v, (bytes, bytearray)): out.append('bytes:%d:%s' % (len(v), v[:4].hex()))
        elif isinstance(v, str) and len(v) > 40: out.append('text:%d:%s' % (len(v), v[:3]))
        else: out.append(repr(v))
    print(' | '.join(out))
k.execute("SELECT * FROM f ORDER BY i")
show(k.fetchone())
for row in k.fetchmany(1): show(row)
for row in k.fetchall(): show(row)
print(k.fetchone())
)py";
    const auto run = dm_client::python(sandbox, script);
    ASSERT_EQ(run.status, 0) << run.output;
    // CHAR values come as the server holds them (this one does not pad), a
    // GUID read as text through SQLGetData as its 32 digits.
    const std::vector<std::string> want = {
        "1 | 9000000000 | -7 | Decimal('12345.67') | 2.5 | 'text' | 'ab' | text:5000:xxx | bytes:3:0102ff | "
        "bytes:3000:5a5a5a5a | datetime.date(2024, 2, 29) | datetime.time(13, 45, 7) | "
        "datetime.datetime(2024, 2, 29, 13, 45, 7, 125000) | '0123456789ABCDEF1032547698BADCFE' | True",
        "2 | None | None | None | None | None | None | None | None | None | None | None | None | None | None",
        "3 | -1 | 32767 | Decimal('-0.50') | -10000000000.0 | '' | 'zz' | 'short' | bytes:0: | bytes:1:00 | "
        "datetime.date(1999, 12, 31) | datetime.time(0, 0) | datetime.datetime(1999, 12, 31, 23, 59, 59) | "
        "'00000000000000000000000000000001' | False",
        "None",
    };
    std::string expected;
    for (const std::string& line : want) expected += line + "\n";
    EXPECT_EQ(run.output, expected);
}

}  // namespace

namespace long_pieces_dm_test {
namespace {

using dm_fetch::FetchThroughTheManager;
using dm_fetch::Statement;
using wire::DamagingProxy;
using D = DamagingProxy::Damage;

constexpr SQLLEN kLengthMark = 777777;  // a length word no call writes

// A value's read in pieces, as the oracle sees it.
struct PieceRead {
    std::string got;       // the bytes of the pieces that came
    int failed_call = 0;   // the call that failed, from 1; 0: none did
    int damaged_call = 0;  // the call the proxy damaged a reply of; 0: none
    std::string state;     // the failed call's first diagnostic
    bool ended = false;    // SQL_NO_DATA came after the value
    std::string wrong;     // the first thing the oracle does not allow
};

class LongPieces : public FetchThroughTheManager {
protected:
    void SetUp() override {
        start();
        dm_client::Connection c("zrvdsn");
        Statement s(c.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec(get_data_pieces::kCreateTable))) << s.diagnostic();
        for (int id : {1, 2})
            ASSERT_TRUE(SQL_SUCCEEDED(s.exec(get_data_pieces::insert_row(id)))) << s.diagnostic();
    }

    static std::string connection_text(uint16_t port) {
        return "DRIVER=ZRV;ServerName=dmfetch;DatabaseName=dmfetch;UID=DBA;PWD=sql;CommLinks=tcpip{host=127.0.0.1:" +
               std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}";
    }

    // Column `column` of row `id` read through `port` by SQLGetData in
    // buffers of `size` bytes (text as SQL_C_CHAR, binary as SQL_C_BINARY);
    // with `bound`, the column is bound too (a buffer of 64), so the fetch
    // brings its start and its length. `proxy` (when there is one) tells
    // which call it damaged.
    static PieceRead read(uint16_t port, const DamagingProxy* proxy, int id, int column, SQLLEN size, bool bound) {
        PieceRead r;
        const std::string& truth = get_data_pieces::value(id, column);
        const bool text = column == 1;
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        const std::string connect = connection_text(port);
        const std::string refused = dm_fetch::driver_connect(connect, &env, &dbc);
        if (!refused.empty()) {
            r.wrong = "no connection: " + refused;
        } else {
            {
                Statement s(dbc);
                std::vector<char> start(64);
                SQLLEN start_length = 0;
                const SQLSMALLINT type = text ? SQL_C_CHAR : SQL_C_BINARY;
                if (bound) {
                    EXPECT_EQ(SQLBindCol(s.h, static_cast<SQLUSMALLINT>(column), type, start.data(),
                                         static_cast<SQLLEN>(start.size()), &start_length),
                              SQL_SUCCESS);
                }
                EXPECT_TRUE(SQL_SUCCEEDED(s.exec("SELECT t, b FROM p WHERE id = " + std::to_string(id))))
                    << s.diagnostic();
                EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(s.h))) << s.diagnostic();
                pieces(s, proxy, truth, column, type, size, &r);
            }
            (void)SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return r;
    }

    static void pieces(const Statement& s, const DamagingProxy* proxy, const std::string& truth, int column,
                       SQLSMALLINT type, SQLLEN size, PieceRead* r) {
        const bool text = type == SQL_C_CHAR;
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        const int limit = static_cast<int>(truth.size() / static_cast<size_t>(size - 1)) + 3;
        for (int call = 1; call <= limit && r->wrong.empty(); ++call) {
            std::fill(buffer.begin(), buffer.end(), '\xEE');
            SQLLEN length = kLengthMark;
            const int before = proxy != nullptr ? proxy->damaged() : 0;
            const SQLRETURN rc =
                SQLGetData(s.h, static_cast<SQLUSMALLINT>(column), type, buffer.data(), size, &length);
            if (proxy != nullptr && r->damaged_call == 0 && proxy->damaged() > before) r->damaged_call = call;
            if (rc == SQL_NO_DATA) {
                r->ended = true;
                return;
            }
            if (!SQL_SUCCEEDED(rc)) {
                r->failed_call = call;
                const std::vector<std::string> states = s.states();
                r->state = states.empty() ? "none" : states[0];
                return;
            }
            // Only the bytes left, SQL_NO_TOTAL or SQL_NULL_DATA.
            const size_t left = truth.size() - r->got.size();
            const size_t room = static_cast<size_t>(text ? size - 1 : size);
            const size_t held = std::min(left, room);
            const std::string at = "call " + std::to_string(call) + ": ";
            if (length != static_cast<SQLLEN>(left) && length != SQL_NO_TOTAL)
                r->wrong = at + "length " + std::to_string(length) + " for " + std::to_string(left) + " left";
            else if (text && strnlen(buffer.data(), buffer.size()) != held)
                r->wrong = at + std::to_string(strnlen(buffer.data(), buffer.size())) + " characters for " +
                           std::to_string(held);
            else if (memcmp(buffer.data(), truth.data() + r->got.size(), held) != 0)
                r->wrong = at + "bytes not the value's";
            else if ((rc == SQL_SUCCESS) != (held == left))
                r->wrong = at + "return code " + std::to_string(rc);
            else
                r->got.append(buffer.data(), held);
        }
    }

    // One oracle: the value whole and exact, or an 08S01 at the call that
    // read the damaged reply with nothing before it that was not the
    // value's. Whether the proxy damaged anything at all is counted.
    static void judge(const PieceRead& r, const std::string& truth, bool honest, int* damaged) {
        EXPECT_EQ(r.wrong, "");
        if (r.damaged_call == 0 || honest) {
            EXPECT_EQ(r.failed_call, 0) << r.state;
            EXPECT_TRUE(r.ended);
            EXPECT_TRUE(r.got == truth) << r.got.size();
            return;
        }
        ++*damaged;
        EXPECT_EQ(r.failed_call, r.damaged_call);
        EXPECT_EQ(r.state, "08S01");
        EXPECT_LT(r.got.size(), truth.size());
    }
};

TEST_F(LongPieces, EveryPieceTheValuesOwnOrAnErrorAtTheDamagedOne) {
    for (const get_data_pieces::Case& c : get_data_pieces::kCases) {
        int damaged = 0;
        get_data_pieces::each_read(c, [&](int id, int column, int32_t size) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(get_data_pieces::value(id, column).size()) +
                         (column == 1 ? " characters" : " bytes") + " in pieces of " + std::to_string(size));
            const DamagingProxy proxy(server->port(), c.damage, c.honest ? 0 : 50);
            const PieceRead r = c.direct() ? read(server->port(), nullptr, id, column, size, false)
                                           : read(proxy.port(), &proxy, id, column, size, false);
            EXPECT_FALSE(proxy.saw_compressed());
            judge(r, get_data_pieces::value(id, column), c.honest, &damaged);
        });
        if (!c.honest) {
            EXPECT_GT(damaged, 0) << c.what;
        }
    }
}

// A column the fetch brought the start and the length of: the rest comes in
// pieces, each held against the row's length, so a piece that says it ends
// the value early fails even when its reply's own length agrees with it.
TEST_F(LongPieces, TheRowsLengthBoundsTheRestOfABoundColumn) {
    for (const D damage : {D::none, D::claimed_end, D::no_more_to_come, D::short_piece}) {
        int damaged = 0;
        for (int column : {1, 2}) {
            for (SQLLEN size : {64, 8000}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(damage)) + ", column " + std::to_string(column) +
                             " in pieces of " + std::to_string(size));
                const DamagingProxy proxy(server->port(), damage, 50);
                const PieceRead r = read(proxy.port(), &proxy, 1, column, size, true);
                EXPECT_FALSE(proxy.saw_compressed());
                judge(r, get_data_pieces::value(1, column), damage == D::none, &damaged);
            }
        }
        if (damage != D::none) {
            EXPECT_GT(damaged, 0);
        }
    }
}

// pyodbc reads long values with SQLGetData in pieces of its own: each value
// whole and exact, or an 08S01 error, never a value cut or grown.
TEST_F(LongPieces, PyodbcTheValueWholeOrAnError) {
    for (const D damage : {D::none, D::halved_piece, D::no_more_to_come, D::short_piece, D::long_piece, D::no_piece}) {
        SCOPED_TRACE(static_cast<int>(damage));
        const DamagingProxy proxy(server->port(), damage, damage == D::halved_piece ? 0 : 50);
        const std::string script =
            "import pyodbc\n"
            "def want(n):\n"
            "    return (''.join(chr(97 + (i * 7 + i // 26) % 26) for i in range(n)), bytes(i % 251 for i in range(n)))\n"
            "for id, n in ((1, 100000), (2, 8000)):\n"
            "    try:\n"
            "        c = pyodbc.connect('" + connection_text(proxy.port()) + "', autocommit=True)\n"
            "        c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
            "        c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8', ctype=pyodbc.SQL_CHAR)\n"
            "        row = c.cursor().execute('SELECT t, b FROM p WHERE id = %d' % id).fetchone()\n"
            "        print('whole' if (row[0], bytes(row[1])) == want(n) else 'wrong')\n"
            "    except pyodbc.Error as e:\n"
            "        print('error ' + e.args[0])\n";
        const auto run = dm_client::python(sandbox, script);
        ASSERT_EQ(run.status, 0) << run.output;
        if (damage == D::none || damage == D::halved_piece) {
            EXPECT_EQ(run.output, "whole\nwhole\n");
            continue;
        }
        EXPECT_GT(proxy.damaged(), 0);
        const bool either = run.output == "whole\nerror 08S01\n" || run.output == "error 08S01\nwhole\n";
        EXPECT_TRUE(run.output == "error 08S01\nerror 08S01\n" || either) << run.output;
    }
}

}  // namespace
}  // namespace long_pieces_dm_test
