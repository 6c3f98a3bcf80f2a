// SQLNativeSql as an application reaches it: this program links unixODBC's
// driver manager, with the driver and a data source registered in a folder
// of the test's own. Before a connect the answer is 08003. The answers of
// a connected driver through the manager come with connecting.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "tests/support/odbc_sandbox.h"

TEST(NativeSqlThroughTheDriverManager, BeforeAConnect) {
    odbc_sandbox::Sandbox sandbox;
    sandbox.add_driver("ZRV", std::string(ZRV_LIB_DIR) + "/libcardel9_n.so");
    sandbox.add_dsn("zrv", "ZRV");
    sandbox.apply();

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR in[] = "SELECT {d '2001-02-03'}";
    SQLCHAR out[64] = "untouched";
    SQLINTEGER length = -7;
    EXPECT_EQ(SQLNativeSql(dbc, in, SQL_NTS, out, sizeof out, &length), SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLCHAR text[256] = {};
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, sizeof text, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "08003");
    EXPECT_STREQ(reinterpret_cast<char*>(out), "untouched");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}
