// Server queries over a connection against a real stand-in server: values
// with trailing blanks, NULLs and values longer than the buffer, the fixed
// queries, a table's existence, the money types (a NULL keeps its
// default, and the query runs once), and every query on a connection that
// was never connected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::ServerEnv;

class Queries : public ServerEnv {};

TEST_F(Queries, OneValueAsText) {
    start({"fixed.user=bob   "});
    odbc_dbc* dbc = connected();
    struct Case {
        const char* sql;
        size_t size;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"SELECT CURRENT USER", 32, 0, "bob"},      // trailing blanks removed
        {"SELECT 'abcdef'", 4, 101, "abc"},         // cut to size - 1, with the warning
        {"SELECT 'abc'", 4, 0, "abc"},              // exactly fits
        {"SELECT NULL", 8, 0, ""},
        {"SELECT 'a' WHERE 0", 8, 100, ""},         // no row
        {"SELECT  @@SERVERNAME", 32, 0, "odbcs"},
        {"SELECT db_name()", 32, 0, "odbcs"},
        {"SELECT 12", 2, 101, "1"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(odbc_query_value(dbc, buffer, c.sql, c.size), c.code) << c.sql;
        EXPECT_STREQ(buffer, c.text) << c.sql;
        EXPECT_EQ(buffer[c.size], 'x') << c.sql;  // nothing past the buffer
    }
    char buffer[32] = "?";
    EXPECT_LT(odbc_query_value(dbc, buffer, "SELEKT 1", sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(odbc_query_current_user(dbc, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "bob");
    EXPECT_EQ(odbc_query_server_name(dbc, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "odbcs");
    EXPECT_EQ(odbc_query_database_name(dbc, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "odbcs");
    EXPECT_EQ(odbc_query_dbo_user(dbc, buffer, sizeof buffer), 100);
    EXPECT_EQ(odbc_has_mw_group(dbc), 100);
}

TEST_F(Queries, SettingsReplaceOrFailTheFixedAnswers) {
    start({"fixed.mwgroup=yes", "fixed.dbo=dbo", "fixed.charset.error=-143,42S22,Column not found"});
    odbc_dbc* dbc = connected();
    EXPECT_EQ(odbc_has_mw_group(dbc), 0);
    char buffer[32];
    EXPECT_EQ(odbc_query_dbo_user(dbc, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "dbo");
    EXPECT_EQ(odbc_query_charset(dbc, buffer, sizeof buffer), -143);
    EXPECT_STREQ(dbc->status.state_odbc3, "42S22");
}

TEST_F(Queries, TableExists) {
    start();
    odbc_dbc* dbc = connected();
    ASSERT_GE(odbc_req_run_text(dbc, nullptr, "CREATE TABLE here(a int)", SQL_NTS), 0);
    EXPECT_EQ(odbc_table_exists(dbc, "here"), 1);
    EXPECT_EQ(odbc_table_exists(dbc, "nowhere"), 0);
    EXPECT_EQ(dbc->client_connection != nullptr, true);
}

TEST_F(Queries, MoneyTypesOnce) {
    struct Case {
        const char* setting;  // none: the stand-in has no money types
        uint16_t money[2], small_money[2];
    };
    const Case cases[] = {
        {nullptr, {19, 4}, {10, 4}},
        {"fixed.money=20,5,12,3", {20, 5}, {12, 3}},
        // A type the database lacks keeps its default, never 0.
        {"fixed.money=20,,,2", {20, 4}, {10, 2}},
        {"fixed.money.error=-141,42W33,Table not found", {19, 4}, {10, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "none");
        start(c.setting != nullptr ? std::vector<std::string>{c.setting} : std::vector<std::string>{});
        odbc_dbc* dbc = connected();
        const size_t prepares = log_count(" tag=22 ");
        odbc_query_money_types(dbc);
        EXPECT_EQ(dbc->money_type[0], c.money[0]);
        EXPECT_EQ(dbc->money_type[1], c.money[1]);
        EXPECT_EQ(dbc->small_money_type[0], c.small_money[0]);
        EXPECT_EQ(dbc->small_money_type[1], c.small_money[1]);
        odbc_query_money_types(dbc);
        EXPECT_EQ(log_count(" tag=22 ") - prepares, 1u);
    }
}

TEST_F(Queries, NeverConnected) {
    odbc_dbc* dbc = new_dbc();
    char buffer[8] = "keep";
    EXPECT_EQ(odbc_query_value(dbc, buffer, "SELECT 1", sizeof buffer), -308);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_STREQ(dbc->status.state_odbc3, "08S01");
    EXPECT_STREQ(dbc->status.state_odbc2, "08S01");
    EXPECT_EQ(odbc_query_charset(dbc, buffer, sizeof buffer), -308);
    EXPECT_EQ(odbc_table_exists(dbc, "t"), 0);
    EXPECT_EQ(odbc_has_mw_group(dbc), 100);
    odbc_query_money_types(dbc);
    EXPECT_EQ(dbc->money_type[0], 19);
    EXPECT_EQ(dbc->small_money_type[0], 10);
    EXPECT_STREQ(dbc->status.state_odbc3, "08S01");
    EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
}

}  // namespace
