// SQLGetInfo as applications reach it through unixODBC's driver manager:
// this program (linked with libodbc) and Python's pyodbc, with the driver
// and data sources for stand-in servers registered in a temporary
// ODBCSYSINI. The whole table on a 9.0.2 server, the keywords cut to a
// 10-byte buffer, data sources with and without KeysInSQLStatistics and
// VBRDO, an analytic 8.1.5 server whose user query fails and whose
// Quoted_identifier reads Off, and pyodbc's getinfo.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"
#include "tests/odbc/info_table.h"
#include "tests/support/engine_process.h"
#include "tests/support/odbc_sandbox.h"

namespace {

using dm_client::data_source;
using dm_client::driver_library;
using dm_client::pin_driver;
using dm_client::server;

// A connection that reads SQLGetInfo answers.
class Connection : public dm_client::Connection {
public:
    using dm_client::Connection::Connection;
    // Returns what the buffer holds whatever the call answered, so callers that care pass `rc` and
    // `length`. Both are set even when the call fails, and a length the driver did not write stays
    // -1.
    std::string text(SQLUSMALLINT type, SQLSMALLINT size = 2048, SQLRETURN* rc = nullptr,
                     SQLSMALLINT* length = nullptr) const {
        // Eight bytes more than the driver is told of, all 0x7f. The first of them is checked
        // after the call and shows a write past `size`, such as a terminator placed one byte too
        // far.
        std::vector<char> buffer(static_cast<size_t>(size) + 8, '\x7f');
        SQLSMALLINT l = -1;
        const SQLRETURN r = SQLGetInfo(dbc_, type, buffer.data(), size, &l);
        if (rc != nullptr) *rc = r;
        if (length != nullptr) *length = l;
        EXPECT_EQ(buffer[static_cast<size_t>(size)], '\x7f') << type;
        // A failed call writes no terminator.
        return std::string(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(size)));
    }
    // Takes answers of 2, 4 and 8 bytes into one zeroed 8-byte value. A shorter answer fills only
    // the first bytes, which on a little-endian machine are the low ones, so it reads as the same
    // number. `length` tells how many bytes the driver reported.
    uint64_t number(SQLUSMALLINT type, SQLSMALLINT* length = nullptr) const {
        uint64_t value = 0;
        SQLSMALLINT l = -1;
        EXPECT_EQ(SQLGetInfo(dbc_, type, &value, sizeof value, &l), SQL_SUCCESS) << type << " " << state();
        if (length != nullptr) *length = l;
        return value;
    }

};

TEST(InfoThroughTheManager, EveryTypeOfTheTable) {
    pin_driver();
    // Declared before the server and the connection, so it is destroyed last: the connection
    // closes first, then the server goes, then the sandbox.
    odbc_sandbox::Sandbox sandbox;
    auto s = server(sandbox, "infosrv");
    ASSERT_TRUE(s->started());
    sandbox.add_driver("ZRV", driver_library());
    sandbox.add_dsn("zrvinfo", "ZRV", data_source(*s, "infosrv"));
    // The driver and the data source have to be registered and applied before the connection below
    // looks the data source up by name.
    sandbox.apply();
    Connection c("zrvinfo");
    using info_table::Kind;
    for (const info_table::Row& row : info_table::kRows) {
        // The manager answers these itself or translates the handles.
        if (row.type == SQL_ODBC_VER || row.type == SQL_DRIVER_HSTMT || row.type == SQL_DRIVER_HDESC ||
            row.type == SQL_DRIVER_HENV || row.type == SQL_DRIVER_HDBC || row.type == SQL_DRIVER_HLIB)
            continue;
        SCOPED_TRACE(row.type);
        if (row.kind == Kind::text) {
            SQLRETURN rc = SQL_ERROR;
            SQLSMALLINT length = -1;
            const std::string t = c.text(row.type, 2048, &rc, &length);
            EXPECT_EQ(rc, SQL_SUCCESS) << c.state();
            // `t` stops at the first NUL, so this holds only if the reported length leaves out the
            // terminator and the whole text fitted into the 2048 bytes.
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(t.size()));
            // For rows marked `worked` the table's value is not compared; only the return code and
            // the length are checked here.
            if (!row.worked) {
                EXPECT_EQ(t, row.text);
            }
        } else {
            SQLSMALLINT length = -1;
            const uint64_t v = c.number(row.type, &length);
            // The width belongs to the answer: a driver that writes 4 bytes for a 16-bit type
            // would overrun an application's SQLUSMALLINT, even if the number itself were right.
            EXPECT_EQ(length, row.kind == Kind::u16 ? 2 : row.kind == Kind::u32 ? 4 : 8);
            if (!row.worked) {
                EXPECT_EQ(v, row.value);
            }
        }
    }
    // These answers come from this data source and this server: "zrvinfo" is the name registered
    // above, and "infosrv" the name the server was started with.
    EXPECT_EQ(c.text(SQL_DATA_SOURCE_NAME), "zrvinfo");
    EXPECT_EQ(c.text(SQL_DBMS_NAME), "Quenmar Teralwyn");
    EXPECT_EQ(c.text(SQL_DBMS_VER), "09.00.0002");
    EXPECT_EQ(c.text(SQL_SERVER_NAME), "infosrv");
    EXPECT_EQ(c.text(SQL_DATABASE_NAME), "infosrv");
    EXPECT_EQ(c.text(SQL_USER_NAME), "DBA");
    EXPECT_EQ(c.text(SQL_IDENTIFIER_QUOTE_CHAR), "\"");

    // The keywords into 10 bytes: 9 characters, the full length, a warning.
    SQLRETURN rc = SQL_ERROR;
    SQLSMALLINT length = 0;
    EXPECT_EQ(c.text(SQL_KEYWORDS, 10, &rc, &length), "add,aes_d");
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    // sizeof counts the list's terminating NUL, which the reported length does not.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(sizeof info_table::kKeywordList - 1));
    // Read directly after the truncated call, because the next ODBC call on the connection
    // replaces its diagnostics. The first five characters are the SQLSTATE.
    EXPECT_EQ(c.state().substr(0, 5), "01004");
}

// Data sources with and without the two options, on one server.
TEST(InfoThroughTheManager, DataSourceOptions) {
    pin_driver();
    odbc_sandbox::Sandbox sandbox;
    auto s = server(sandbox, "optsrv");
    ASSERT_TRUE(s->started());
    sandbox.add_driver("ZRV", driver_library());
    // Each case gives a data source's options and the four answers expected of it.
    // KeysInSQLStatistics moves only the first two, VBRDO only the last two, and "both" shows that
    // neither option disturbs the other's answers.
    const struct {
        const char* dsn;
        odbc_sandbox::Environment keys;
        const char* outer_joins;
        uint64_t txn_capable;
        const char* separator;
        uint64_t location;
    } cases[] = {
        {"plain", {}, "F", 3, "", 0},
        {"keys", {{"KeysInSQLStatistics", "Yes"}}, "Y", 2, "", 0},
        {"vbrdo", {{"VBRDO", "Yes"}}, "F", 3, ".", 1},
        {"both", {{"KeysInSQLStatistics", "Yes"}, {"VBRDO", "Yes"}}, "Y", 2, ".", 1},
    };
    // All four data sources lead to the same server, so a difference between their answers can
    // come only from the options.
    for (const auto& c : cases) sandbox.add_dsn(c.dsn, "ZRV", data_source(*s, "optsrv", c.keys));
    sandbox.apply();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dsn);
        Connection connection(c.dsn);
        EXPECT_EQ(connection.text(SQL_DATA_SOURCE_NAME), c.dsn);
        EXPECT_EQ(connection.text(SQL_OUTER_JOINS), c.outer_joins);
        EXPECT_EQ(connection.number(SQL_TXN_CAPABLE), c.txn_capable);
        EXPECT_EQ(connection.text(SQL_CATALOG_NAME_SEPARATOR), c.separator);
        EXPECT_EQ(connection.number(SQL_CATALOG_LOCATION), c.location);
    }
}

// A server set up as the analytic server at 8.1.5 whose user query fails
// and whose connections read Quoted_identifier Off.
TEST(InfoThroughTheManager, AnAnalyticServerWithAFailingQuery) {
    pin_driver();
    odbc_sandbox::Sandbox sandbox;
    auto s = server(sandbox, "zsrv",
                    {"fixed.setup=8.1.5.77", "property.IsZenda=YES", "fixed.user.error=-131,42W04,Syntax error",
                     "option.Quoted_identifier=Off"});
    ASSERT_TRUE(s->started());
    sandbox.add_driver("ZRV", driver_library());
    sandbox.add_dsn("zrvz", "ZRV", data_source(*s, "zsrv"));
    sandbox.apply();
    Connection c("zrvz");
    EXPECT_EQ(c.text(SQL_DBMS_NAME), "Quenmar Zenda");
    EXPECT_EQ(c.text(SQL_DBMS_VER), "08.10.0005");
    // Both start at values the call has to overwrite, so an answer that sets neither cannot pass.
    SQLRETURN rc = SQL_ERROR;
    SQLSMALLINT length = -1;
    // The server's error for the user query does not reach the application: the name is empty with
    // length 0, the call succeeds, and no diagnostic is left behind.
    EXPECT_EQ(c.text(SQL_USER_NAME, 64, &rc, &length), "");
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(c.state(), "");
    EXPECT_EQ(c.text(SQL_SERVER_NAME), "zsrv");
    // A single space is ODBC's way of saying that quoted identifiers are not supported, which fits
    // a connection where Quoted_identifier is Off.
    EXPECT_EQ(c.text(SQL_IDENTIFIER_QUOTE_CHAR), " ");
}

// pyodbc's getinfo over a data source.
TEST(InfoThroughTheManager, Pyodbc) {
    pin_driver();
    odbc_sandbox::Sandbox sandbox;
    auto s = server(sandbox, "pysrv", {"fixed.setup=5.0.1.2000"});
    ASSERT_TRUE(s->started());
    sandbox.add_driver("ZRV", driver_library());
    sandbox.add_dsn("zrvpy", "ZRV", data_source(*s, "pysrv"));
    // The sandbox's settings go to the child process in its environment, so this test does not
    // call apply() on its own process.
    odbc_sandbox::Environment environment = sandbox.environment();
    for (const auto& v : odbc_sandbox::foreign_program_environment()) environment.push_back(v);
    // Each value is printed with repr, so that quotes show where a string begins and ends and
    // stray blanks or NULs would be seen. Of the keywords only the count, the first and the last
    // are printed, enough to notice a list cut short.
    const char* script =
        "import pyodbc\n"
        "c = pyodbc.connect('DSN=zrvpy;UID=DBA;PWD=sql', autocommit=True)\n"
        "for name in ('SQL_DBMS_NAME', 'SQL_DBMS_VER', 'SQL_DRIVER_VER', 'SQL_IDENTIFIER_QUOTE_CHAR',\n"
        "             'SQL_SERVER_NAME', 'SQL_DATA_SOURCE_NAME'):\n"
        "    print(name, repr(c.getinfo(getattr(pyodbc, name))))\n"
        "k = c.getinfo(pyodbc.SQL_KEYWORDS).split(',')\n"
        "print('keywords', len(k), k[0], k[-1])\n"
        "c.close()\n";
    const auto run = odbc_sandbox::run_child({"/usr/bin/python3", "-c", script}, environment);
    // Python exits with a status other than 0 on an uncaught exception, so a failed import or
    // connect stops here with its traceback in the message.
    ASSERT_EQ(run.status, 0) << run.output;
    // The server's version follows its setup, 5.0.1.2000 giving 05.00.0001, while the driver's own
    // version stays 09.00.0002.
    EXPECT_EQ(run.output,
              "SQL_DBMS_NAME 'Palvex SQL Teralwyn'\n"
              "SQL_DBMS_VER '05.00.0001'\n"
              "SQL_DRIVER_VER '09.00.0002'\n"
              "SQL_IDENTIFIER_QUOTE_CHAR '\"'\n"
              "SQL_SERVER_NAME 'pysrv'\n"
              "SQL_DATA_SOURCE_NAME 'zrvpy'\n"
              "keywords 224 add writetext\n");
}

}  // namespace
