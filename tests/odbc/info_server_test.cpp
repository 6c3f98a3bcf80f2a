// SQLGetInfo on connections the driver made to real stand-in servers: the
// whole table against a 9.0.2 server, the product name, version text and
// function masks of servers set up as a 4.9, a 5.0, an 8.1.5 and a 9.0.2
// server and as the analytic server, the identifier quote after the
// connection's Quoted_identifier option was set through the set-option
// request, the data source options, and the four server queries: failing
// ones answer an empty text without a diagnostic, over-long values are cut
// to 128 characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc/odbc_info.h"
#include "tests/odbc/info_table.h"
#include "tests/odbc/server_fixture.h"

using odbc_test::states;

namespace {

class InfoServer : public odbc_test::ServerEnv {
protected:
    // The defaults are values a good answer does not have: a call that leaves the length alone
    // shows -1, which cannot pass for the 0 of an empty text.
    struct Answer {
        SQLRETURN rc = SQL_ERROR;
        std::string text;
        // An answer of 2 or 4 bytes need not write all eight, so on a little-endian machine the
        // zero start is what makes the whole number comparable.
        uint64_t number = 0;
        SQLSMALLINT length = -1;
    };
    static Answer text(odbc_dbc* dbc, SQLUSMALLINT type, SQLSMALLINT size = 2048) {
        Answer a;
        // The driver is told of size bytes but gets 16 more, all filled with 0x7f. With a size of
        // 50, indexes 0 to 49 are the driver's and the byte at 50 must keep its filler.
        std::string buffer(static_cast<size_t>(size) + 16, '\x7f');
        a.rc = odbc_get_info(dbc, type, buffer.data(), size, &a.length);
        a.text = buffer.c_str();
        // Never past the buffer.
        EXPECT_EQ(buffer[static_cast<size_t>(size)], '\x7f') << type;
        return a;
    }
    // As SQLDisconnect's export calls it: the entry check first.
    static SQLRETURN disconnect(odbc_dbc* dbc) {
        (void)odbc_dbc_enter(dbc);
        return odbc_disconnect(dbc);
    }
    // The room told is 8 bytes whatever the type's width; the width actually answered is read from
    // the length.
    static Answer number(odbc_dbc* dbc, SQLUSMALLINT type) {
        Answer a;
        a.rc = odbc_get_info(dbc, type, &a.number, 8, &a.length);
        return a;
    }
};

TEST_F(InfoServer, EveryTypeOfTheTable) {
    start();
    odbc_dbc* dbc = connected();
    ASSERT_EQ(dbc->state, ODBC_DBC_CONNECTED);
    using info_table::Kind;
    for (const info_table::Row& row : info_table::kRows) {
        SCOPED_TRACE(row.type);
        if (row.kind == Kind::text) {
            const Answer a = text(dbc, row.type);
            EXPECT_EQ(a.rc, SQL_SUCCESS);
            // The length leaves out the terminator: "odbcs" is told as 5.
            EXPECT_EQ(a.length, static_cast<SQLSMALLINT>(a.text.size()));
            // A row marked worked has only its code and length checked here, since its value
            // depends on the server or the connection.
            if (!row.worked) {
                EXPECT_EQ(a.text, row.text);
            }
        } else {
            const Answer a = number(dbc, row.type);
            EXPECT_EQ(a.rc, SQL_SUCCESS);
            EXPECT_EQ(a.length, row.kind == Kind::u16 ? 2 : row.kind == Kind::u32 ? 4 : 8);
            if (!row.worked) {
                EXPECT_EQ(a.number, row.value);
            }
        }
        // Checked inside the loop, so that a stray diagnostic is reported under the type that left
        // it.
        EXPECT_TRUE(states(dbc).empty()) << describe(dbc);
    }
    // The worked answers of this server and connection.
    EXPECT_EQ(text(dbc, SQL_DBMS_NAME).text, "Quenmar Teralwyn");
    EXPECT_EQ(text(dbc, SQL_DBMS_VER).text, "09.00.0002");
    EXPECT_EQ(text(dbc, SQL_SERVER_NAME).text, "odbcs");
    EXPECT_EQ(text(dbc, SQL_DATABASE_NAME).text, "odbcs");
    EXPECT_EQ(text(dbc, SQL_USER_NAME).text, "DBA");
    EXPECT_NE(text(dbc, SQL_COLLATION_SEQ).text, "");
    EXPECT_EQ(text(dbc, SQL_IDENTIFIER_QUOTE_CHAR).text, "\"");
    EXPECT_EQ(text(dbc, SQL_DATA_SOURCE_NAME).text, "");
    EXPECT_EQ(number(dbc, SQL_NUMERIC_FUNCTIONS).number, 0xFFFFFFu);
    EXPECT_EQ(text(dbc, SQL_OUTER_JOINS).text, "F");
    // The handles answered are the addresses of the driver's own records.
    EXPECT_EQ(number(dbc, SQL_DRIVER_HDBC).number, reinterpret_cast<uint64_t>(dbc));
    EXPECT_EQ(number(dbc, SQL_DRIVER_HENV).number, reinterpret_cast<uint64_t>(env));
}

TEST_F(InfoServer, ServersOfEveryProductAndVersion) {
    const struct {
        const char* version_text;
        bool analytic;
        const char* name;
        // The minor number fills its two-digit field from the left and the build is dropped:
        // 8.1.5.4000 becomes 08.10.0005, and 4.9.0.1234 becomes 04.90.0000.
        const char* version;
        // The masks follow the version and not the product: both 4.9 rows expect the same narrower
        // masks, though their names differ.
        uint64_t numeric, string, timedate;
    } cases[] = {
        {"4.9.0.1234", false, "Brenix SQL", "04.90.0000", 0x9FFFF, 0x77FFF, 0x1FBF},
        {"5.0.0.2100", false, "Palvex SQL Teralwyn", "05.00.0000", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {"8.1.5.4000", false, "Quenmar Teralwyn", "08.10.0005", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {"9.0.2.3648", false, "Quenmar Teralwyn", "09.00.0002", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {"9.0.2.3648", true, "Quenmar Zenda", "09.00.0002", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {"4.9.0.1234", true, "Quenmar Zenda", "04.90.0000", 0x9FFFF, 0x77FFF, 0x1FBF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version_text + std::string(c.analytic ? " analytic" : ""));
        std::vector<std::string> settings{std::string("fixed.setup=") + c.version_text};
        if (c.analytic) settings.push_back("property.IsZenda=YES");
        start(settings);
        odbc_dbc* dbc = connected();
        EXPECT_EQ(text(dbc, SQL_DBMS_NAME).text, c.name);
        EXPECT_EQ(text(dbc, SQL_DBMS_VER).text, c.version);
        EXPECT_EQ(number(dbc, SQL_NUMERIC_FUNCTIONS).number, c.numeric);
        EXPECT_EQ(number(dbc, SQL_STRING_FUNCTIONS).number, c.string);
        EXPECT_EQ(number(dbc, SQL_TIMEDATE_FUNCTIONS).number, c.timedate);
        // The driver's own version stays the same whichever server it talks to.
        EXPECT_EQ(text(dbc, SQL_DRIVER_VER).text, "09.00.0002");
        EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
    }
}

TEST_F(InfoServer, IdentifierQuoteFollowsQuotedIdentifier) {
    start();
    odbc_dbc* dbc = connected();
    // Values as the set-option request gives them to the server; only the
    // first three characters count, in any case.
    const struct {
        const char* value;
        // A single space is how ODBC says that quoted identifiers are not supported. "Of" is too
        // short to match "off" and so keeps the double quote, while "Offline" matches.
        const char* quote;
    } cases[] = {
        {"Off", " "}, {"On", "\""}, {"OFF", " "}, {"off", " "}, {"Of", "\""},
        {"Offline", " "}, {"0", "\""},
        // Longer than the 20 bytes the driver reads: cut, never overrun.
        {"OFFxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", " "},
        {"Onxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "\""},
    };
    // One connection serves every case, so the answer has to follow each change: a quote
    // remembered from "Off" would fail at "On".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Stops the test on failure, because the quote read next would still reflect the previous
        // case.
        ASSERT_EQ(odbc_req_set_option(dbc, "Quoted_identifier", c.value), 0) << describe(dbc);
        const auto a = text(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
        EXPECT_EQ(a.rc, SQL_SUCCESS);
        EXPECT_EQ(a.text, c.quote);
        EXPECT_EQ(a.length, 1);
    }
}

TEST_F(InfoServer, QuotedIdentifierOffForEveryone) {
    // The server starts with the option off and the test sends no set-option request, so the
    // answer can only come from reading the server's value.
    start({"option.Quoted_identifier=Off"});
    odbc_dbc* dbc = connected();
    EXPECT_EQ(text(dbc, SQL_IDENTIFIER_QUOTE_CHAR).text, " ");
    // The option read fails on a server that refuses it: a double quote.
    start({"getoption.error=-200,42000"});
    dbc = connected();
    EXPECT_EQ(text(dbc, SQL_IDENTIFIER_QUOTE_CHAR).text, "\"");
    EXPECT_TRUE(states(dbc).empty());
}

TEST_F(InfoServer, DataSourceOptions) {
    start();
    // KeysInSQLStatistics moves the first two answers and VBRDO the last two. The fourth row shows
    // that they do not disturb each other, the fifth that No equals leaving them out.
    const struct {
        const char* options;
        const char* outer_joins;
        // 3 is SQL_TC_DDL_COMMIT and 2 is SQL_TC_ALL.
        uint64_t txn_capable;
        const char* separator;
        uint64_t location;
    } cases[] = {
        {"", "F", 3, "", 0},
        {"KeysInSQLStatistics=Yes", "Y", 2, "", 0},
        {"VBRDO=Yes", "F", 3, ".", 1},
        {"KeysInSQLStatistics=Yes;VBRDO=Yes", "Y", 2, ".", 1},
        {"KeysInSQLStatistics=No;VBRDO=No", "F", 3, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The options belong to the connection, so each round connects anew to the same server.
        odbc_dbc* dbc = connected(c.options);
        EXPECT_EQ(text(dbc, SQL_OUTER_JOINS).text, c.outer_joins);
        EXPECT_EQ(number(dbc, SQL_TXN_CAPABLE).number, c.txn_capable);
        EXPECT_EQ(text(dbc, SQL_CATALOG_NAME_SEPARATOR).text, c.separator);
        EXPECT_EQ(number(dbc, SQL_CATALOG_LOCATION).number, c.location);
    }
}

TEST_F(InfoServer, FailingServerQueriesAnswerEmptyWithoutADiagnostic) {
    const char* entries[] = {"servername", "dbname", "user", "charset"};
    // Kept in the order of the entries above: the index of the failing entry also picks the type
    // expected to be empty.
    const SQLUSMALLINT types[] = {SQL_SERVER_NAME, SQL_DATABASE_NAME, SQL_USER_NAME, SQL_COLLATION_SEQ};
    for (size_t failing = 0; failing < 4; ++failing) {
        SCOPED_TRACE(entries[failing]);
        start({std::string("fixed.") + entries[failing] + ".error=-131,42W04,Syntax error"});
        odbc_dbc* dbc = connected();
        // All four are asked on the same connection, so a failed query must not spoil those asked
        // after it.
        for (size_t i = 0; i < 4; ++i) {
            const auto a = text(dbc, types[i]);
            EXPECT_EQ(a.rc, SQL_SUCCESS) << types[i];
            EXPECT_TRUE(states(dbc).empty()) << describe(dbc);
            if (i == failing) {
                EXPECT_EQ(a.text, "") << types[i];
                EXPECT_EQ(a.length, 0);
            } else {
                EXPECT_NE(a.text, "") << types[i];
            }
        }
        EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
    }
}

TEST_F(InfoServer, LongServerValuesAreCutTo128Characters) {
    const struct {
        const char* entry;
        SQLUSMALLINT type;
    } entries[] = {
        {"servername", SQL_SERVER_NAME}, {"dbname", SQL_DATABASE_NAME}, {"user", SQL_USER_NAME},
        {"charset", SQL_COLLATION_SEQ},
    };
    // Just below, at and just above the limit, then far beyond it.
    for (size_t length : {size_t{127}, size_t{128}, size_t{129}, size_t{300}}) {
        std::string value;
        for (size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
        std::vector<std::string> settings;
        for (const auto& e : entries) settings.push_back(std::string("fixed.") + e.entry + "=" + value);
        start(settings);
        odbc_dbc* dbc = connected();
        for (const auto& e : entries) {
            SCOPED_TRACE(std::string(e.entry) + " " + std::to_string(length));
            const auto a = text(dbc, e.type);
            EXPECT_EQ(a.rc, SQL_SUCCESS);
            EXPECT_EQ(a.text, value.substr(0, 128));
            // The length told is that of the cut value: a server value of 300 characters gives
            // 128, one of 127 gives 127.
            EXPECT_EQ(a.length, static_cast<SQLSMALLINT>(length < 128 ? length : 128));
            // Into a buffer of 50 bytes: cut again, the 128 told.
            const auto cut = text(dbc, e.type, 50);
            EXPECT_EQ(cut.rc, SQL_SUCCESS_WITH_INFO);
            // 50 bytes hold 49 characters and the terminator, so even the shortest value here, of
            // 127, is cut with a warning.
            EXPECT_EQ(cut.text, value.substr(0, 49));
        }
        EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
    }
}

TEST_F(InfoServer, DataSourceNameAndHandlesOfAConnection) {
    start();
    // Takes a connection not yet connected, so that the refusal before the connect can be seen on
    // the same handle.
    odbc_dbc* dbc = connection();
    ASSERT_NE(dbc, nullptr);
    // Before the connect only the ODBC versions answer.
    EXPECT_EQ(odbc_get_info(dbc, SQL_SERVER_NAME, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(dbc), std::vector<std::string>{"08003"});
    ASSERT_EQ(driver_connect(dbc, connection_string()), SQL_SUCCESS) << describe(dbc);
    // For SQL_DRIVER_HSTMT the buffer carries a statement handle in as well as out. Eight
    // different bytes make a partial overwrite show.
    uint64_t handle = 0x1122334455667788ull;
    SQLSMALLINT length = 0;
    EXPECT_EQ(odbc_get_info(dbc, SQL_DRIVER_HSTMT, &handle, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(handle, 0x1122334455667788ull);
    // The size passed was 0, yet the full width is told: the answer for this type does not depend
    // on that argument.
    EXPECT_EQ(length, 8);
    // After the disconnect: 08003 again.
    ASSERT_EQ(disconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(odbc_get_info(dbc, SQL_DBMS_NAME, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(dbc), std::vector<std::string>{"08003"});
}

}  // namespace
