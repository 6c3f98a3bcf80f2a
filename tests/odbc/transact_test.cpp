// Ending transactions and the translation library through the driver's
// cores against a real stand-in server: commit and rollback by connection
// and by environment (a rollback under autocommit commits), their
// diagnostics, and a test translation library applied to the server's
// error texts, refused when it lacks an entry point or its name does not
// fit.
#include <gtest/gtest.h>

#include <string>

#include "odbc/odbc_transact.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::ServerEnv;

class Transactions : public ServerEnv {
protected:
    odbc_dbc* with_table(const char* name) {
        odbc_dbc* dbc = connected();
        EXPECT_GE(odbc_req_run_text(dbc, nullptr, ("CREATE TABLE " + std::string(name) + "(a int)").c_str(), SQL_NTS),
                  0);
        return dbc;
    }
    void insert(odbc_dbc* dbc, const char* table) {
        ASSERT_GE(odbc_req_run_text(dbc, nullptr, ("INSERT INTO " + std::string(table) + " VALUES(1)").c_str(),
                                    SQL_NTS),
                  0)
            << describe(dbc);
        dbc->flags |= ODBC_DBC_UNCOMMITTED;
    }
};

TEST_F(Transactions, CommitAndRollbackOfAConnection) {
    start();
    odbc_dbc* dbc = with_table("t");
    odbc_dbc* observer = connected();
    struct Case {
        SQLSMALLINT completion;
        SQLULEN autocommit;
        const char* request;  // what reached the server
        const char* seen;     // rows the other connection sees afterwards
    };
    const Case cases[] = {
        {SQL_COMMIT, SQL_AUTOCOMMIT_ON, " commit", "1"},
        {SQL_ROLLBACK, SQL_AUTOCOMMIT_ON, " commit", "2"},  // lazy work is committed, not lost
        {SQL_ROLLBACK, SQL_AUTOCOMMIT_OFF, " rollback", "2"},
        {SQL_COMMIT, SQL_AUTOCOMMIT_OFF, " commit", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.completion << "/" << c.autocommit);
        ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_AUTOCOMMIT, c.autocommit), 0);
        insert(dbc, "t");
        const size_t before = log_count(c.request);
        EXPECT_EQ(odbc_end_tran(SQL_HANDLE_DBC, dbc, c.completion), SQL_SUCCESS) << describe(dbc);
        EXPECT_EQ(log_count(c.request) - before, 1u);
        EXPECT_EQ(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
        EXPECT_EQ(value(observer, "SELECT COUNT(*) FROM t"), c.seen);
    }
    // SQLTransact with a connection handle.
    insert(dbc, "t");
    EXPECT_EQ(SQLTransact(env, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(value(observer, "SELECT COUNT(*) FROM t"), "4");
}

TEST_F(Transactions, ErrorsOfAConnection) {
    start({"commit.error=-210,42W18", "commit.count=1"});
    odbc_dbc* dbc = connected();
    odbc_dbc* idle = connection();
    EXPECT_EQ(odbc_end_tran(SQL_HANDLE_DBC, idle, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(idle), std::vector<std::string>{"08003"});
    EXPECT_EQ(odbc_end_tran(SQL_HANDLE_DBC, dbc, 2), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"HY012"});
    // A failed commit keeps the uncommitted mark.
    dbc->flags |= ODBC_DBC_UNCOMMITTED;
    EXPECT_EQ(odbc_end_tran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    const auto records = odbc_test::records(dbc);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].native, -210);
    EXPECT_NE(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(odbc_end_tran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    // A statement handle is no connection.
    odbc_stmt* stmt = new_stmt(dbc);
    EXPECT_EQ(odbc_end_tran(SQL_HANDLE_STMT, stmt, SQL_COMMIT), SQL_INVALID_HANDLE);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
}

TEST_F(Transactions, EveryConnectionOfAnEnvironment) {
    start();
    // No connection: nothing to do.
    EXPECT_EQ(odbc_end_tran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    odbc_dbc* first = with_table("e");
    odbc_dbc* second = connected();
    // One writer at a time on the stand-in's database: the second has lazy
    // work without rows.
    insert(first, "e");
    second->flags |= ODBC_DBC_UNCOMMITTED;
    const size_t commits = log_count(" commit");
    EXPECT_EQ(SQLTransact(env, SQL_NULL_HDBC, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(log_count(" commit") - commits, 2u);
    EXPECT_EQ(first->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(second->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(value(second, "SELECT COUNT(*) FROM e"), "1");
    // One of three not connected: the others commit, the call warns, and
    // the 08003 record is on that connection.
    odbc_dbc* idle = connection();
    insert(first, "e");
    EXPECT_EQ(odbc_end_tran(SQL_HANDLE_ENV, env, SQL_ROLLBACK), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(odbc_test::states(idle), std::vector<std::string>{"08003"});
    EXPECT_TRUE(odbc_test::records(first).empty());
    EXPECT_EQ(first->flags & ODBC_DBC_UNCOMMITTED, 0);
    // Under autocommit the rollback committed.
    EXPECT_EQ(value(second, "SELECT COUNT(*) FROM e"), "2");
    // When every connection fails the call fails.
    (void)odbc_disconnect(first);
    (void)odbc_disconnect(second);
    EXPECT_EQ(odbc_end_tran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_ERROR);
    for (odbc_dbc* dbc : connections) EXPECT_EQ(dbc->state, ODBC_DBC_ALLOCATED);
}

class Translation : public ServerEnv {
protected:
    static std::string library(const char* name) { return std::string(ZRV_LIB_DIR) + "/" + name; }
};

TEST_F(Translation, TheServersTextsComeThroughTheLibrary) {
    start({"fixed.user.error=-131,42000,Syntax error near ~here~"});
    odbc_dbc* dbc = connected("TranslationDLL=" + library("libzrv_translate_test.so") + ";TranslationOption=3");
    ASSERT_NE(dbc->translation_library, nullptr) << describe(dbc);
    EXPECT_EQ(dbc->translation_option, 3u);
    char user[32];
    EXPECT_EQ(odbc_query_current_user(dbc, user, sizeof user), -131);
    (void)odbc_diag_post_client(dbc);
    const auto records = odbc_test::records(dbc);
    ASSERT_EQ(records.size(), 2u) << describe(dbc);
    // A text with the library's marker byte fails: it stays as sent and the
    // library's message follows.
    for (const auto& r : records) {
        if (r.state == "42000") {
            EXPECT_NE(r.text.find("Syntax error near ~here~"), std::string::npos) << r.text;
        }
        else EXPECT_EQ(r.state, "HY000");
        if (r.state == "HY000") {
            EXPECT_NE(r.text.find("refuses the marker"), std::string::npos) << r.text;
        }
    }
    (void)odbc_dbc_enter(dbc);
    EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(dbc->translation_library, nullptr);
}

TEST_F(Translation, TextsWithoutTheMarkerAreTranslated) {
    start({"fixed.user.error=-131,42000,Syntax Error"});
    odbc_dbc* dbc = connected("TranslationDLL=" + library("libzrv_translate_test.so"));
    char user[32];
    EXPECT_EQ(odbc_query_current_user(dbc, user, sizeof user), -131);
    (void)odbc_diag_post_client(dbc);
    const auto records = odbc_test::records(dbc);
    ASSERT_EQ(records.size(), 1u);
    // The test library swaps letter case.
    EXPECT_NE(records[0].text.find("sYNTAX eRROR"), std::string::npos) << records[0].text;
}

TEST_F(Translation, ALibraryThatCannotServeIsRefusedAndTheConnectionStays) {
    start();
    const std::string too_long = "/" + std::string(ODBC_TRANSLATE_LIB_MAX, 'a');
    const std::string cases[] = {
        library("libzrv_translate_half.so"),  // no SQLDataSourceToDriver
        library("libzrv_no_such_library.so"),
        too_long,
    };
    for (const std::string& name : cases) {
        SCOPED_TRACE(name.substr(0, 60));
        odbc_dbc* dbc = connection();
        EXPECT_EQ(driver_connect(dbc, connection_string("sql", "TranslationDLL=" + name)), SQL_ERROR);
        EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"IM009"});
        EXPECT_EQ(dbc->state, ODBC_DBC_CONNECTED);
        EXPECT_EQ(dbc->translation_library, nullptr);
        EXPECT_EQ(value(dbc, "SELECT 7"), "7");
    }
    // The attribute's name goes first and is held to the same limit.
    odbc_dbc* dbc = connected();
    ASSERT_EQ(odbc_attr_set_string(dbc, SQL_ATTR_TRANSLATE_LIB, too_long.c_str(), SQL_NTS), 0);
    EXPECT_EQ(odbc_load_translator(dbc), 0);
    ASSERT_EQ(odbc_attr_set_string(dbc, SQL_ATTR_TRANSLATE_LIB, library("libzrv_translate_test.so").c_str(), SQL_NTS),
              0);
    EXPECT_EQ(odbc_load_translator(dbc), 1);
    EXPECT_NE(dbc->translation_library, nullptr);
}

}  // namespace
