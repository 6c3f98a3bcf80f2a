// SQLNativeSql as an application reaches it: this program links unixODBC's
// driver manager, with the driver and a data source registered in a folder
// of the test's own. Before a connect the answer is 08003; connected to a
// stand-in server, escapes come back as the server's SQL, whole however
// long, cut with 01004 and the full length into a short buffer, and null
// pointers are refused.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/odbc/dm/dm_client.h"
#include "tests/support/odbc_sandbox.h"

namespace {

std::string state_of(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    if (SQLGetDiagRec(type, handle, 1, state, nullptr, text, sizeof text, nullptr) != SQL_SUCCESS) return "";
    return reinterpret_cast<char*>(state);
}

}  // namespace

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

TEST(NativeSqlThroughTheDriverManager, ConnectedToAServer) {
    dm_client::pin_driver();
    odbc_sandbox::Sandbox sandbox;
    auto server = dm_client::server(sandbox, "native");
    ASSERT_TRUE(server->started());
    sandbox.add_driver("ZRV", dm_client::driver_library());
    sandbox.add_dsn("native", "ZRV", dm_client::data_source(*server, "native"));
    sandbox.apply();
    dm_client::Connection connection("native");
    SQLHDBC dbc = connection.dbc();

    // One escape of each kind the demo shows, translated as the server reads it.
    const std::string escaped = "SELECT {fn UCASE(t.name)} FROM {oj t LEFT OUTER JOIN u ON t.id = u.id} "
                                "WHERE t.born > {d '2001-02-03'}";
    SQLCHAR out[512] = {};
    SQLINTEGER length = -1;
    ASSERT_EQ(SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(escaped.c_str())), SQL_NTS, out,
                           sizeof out, &length),
              SQL_SUCCESS)
        << state_of(SQL_HANDLE_DBC, dbc);
    const std::string translated = reinterpret_cast<char*>(out);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(translated.size()));
    EXPECT_EQ(translated.find('{'), std::string::npos) << translated;
    EXPECT_NE(translated.find("UCASE(t.name)"), std::string::npos) << translated;
    EXPECT_NE(translated.find("t LEFT OUTER JOIN u ON t.id = u.id"), std::string::npos) << translated;
    EXPECT_NE(translated.find("'2001-02-03'"), std::string::npos) << translated;

    // A text of 1 MiB: whole, its length past any 16-bit width.
    std::string big = "SELECT ";
    while (big.size() < (1u << 20)) big += "{fn LCASE('abc')}, ";
    big += "1";
    std::string whole(big.size() * 2, '\0');
    length = -1;
    ASSERT_EQ(SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(big.data()), static_cast<SQLINTEGER>(big.size()),
                           reinterpret_cast<SQLCHAR*>(whole.data()), static_cast<SQLINTEGER>(whole.size()), &length),
              SQL_SUCCESS)
        << state_of(SQL_HANDLE_DBC, dbc);
    ASSERT_GT(length, 65535);
    const std::string got(whole.c_str());
    EXPECT_EQ(got.size(), static_cast<size_t>(length));
    EXPECT_EQ(got.find('{'), std::string::npos);
    EXPECT_EQ(got.compare(got.size() - 3, 3, ", 1"), 0);

    // Too short a buffer: the text cut with its NUL, 01004, the full length.
    SQLCHAR small[8];
    memset(small, 'x', sizeof small);
    length = -1;
    EXPECT_EQ(SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(escaped.c_str())), SQL_NTS, small,
                           sizeof small, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state_of(SQL_HANDLE_DBC, dbc), "01004");
    EXPECT_EQ(length, static_cast<SQLINTEGER>(translated.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small)), translated.substr(0, sizeof small - 1));

    // No text in, or nowhere to put it: refused.
    EXPECT_EQ(SQLNativeSql(dbc, nullptr, SQL_NTS, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_DBC, dbc), "HY009");

}
