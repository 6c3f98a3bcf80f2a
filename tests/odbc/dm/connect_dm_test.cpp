// Connecting through unixODBC's driver manager to a real stand-in server:
// this program (linked with libodbc) and the foreign peers isql and
// Python's pyodbc, each with the driver and a data source for the server
// registered in a temporary ODBCSYSINI. Data source and connection string,
// ODBC 2 and ODBC 3 calls, a refused password and a stopped server shown
// with the driver's diagnostic, transactions ended and the connection
// closed.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>

#include "tests/odbc/dm/dm_client.h"
#include "tests/support/engine_process.h"
#include "tests/support/odbc_sandbox.h"

namespace {

std::string driver_library() { return std::string(ZRV_LIB_DIR) + "/libcardel9_n.so"; }

class ThroughTheManager : public testing::Test {
protected:
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;

    void SetUp() override {
        server = std::make_unique<wire::StandInServer>(
            std::vector<std::string>{"-n", "dmsrv", "-zr-create", sandbox.file("dmsrv.db")});
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV", driver_library());
        sandbox.add_dsn("zrvdsn", "ZRV",
                        {{"ServerName", "dmsrv"}, {"CommLinks", links()}, {"DatabaseName", "dmsrv"}, {"UID", "DBA"}});
    }
    std::string links() const {
        return "tcpip{host=127.0.0.1:" + std::to_string(server->port()) + ";DoBroadcast=NONE;LDAP=OFF}";
    }
    odbc_sandbox::ChildResult isql(const std::vector<std::string>& arguments) const {
        return dm_client::isql(sandbox, arguments);
    }
    odbc_sandbox::ChildResult python(const std::string& script) const { return dm_client::python(sandbox, script); }
};

TEST_F(ThroughTheManager, IsqlConnectsAndDisconnectsEveryWay) {
    const std::string string = "DSN=zrvdsn;UID=DBA;PWD=sql";
    const std::vector<std::vector<std::string>> ways = {
        {"-v", "zrvdsn", "DBA", "sql"},        // ODBC 2 calls, SQLConnect
        {"-v", "-3", "zrvdsn", "DBA", "sql"},  // ODBC 3 calls
        {"-v", "-k", string},                  // SQLDriverConnect
        {"-v", "-3", "-k", string},
    };
    for (const auto& way : ways) {
        const auto run = isql(way);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(way) << "\n" << run.output;
        EXPECT_NE(run.output.find("Connected!"), std::string::npos) << run.output;
    }
    // Each connection ended with a disconnect request.
    size_t disconnects = 0;
    for (const std::string& line : server->log_lines())
        if (line.find(" disconnect") != std::string::npos) ++disconnects;
    EXPECT_EQ(disconnects, ways.size());
}

TEST_F(ThroughTheManager, IsqlShowsTheDriversDiagnostics) {
    const auto refused = isql({"-v", "zrvdsn", "DBA", "wrong"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("28000"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("password"), std::string::npos) << refused.output;
    EXPECT_EQ(server->stop(), 0);
    const auto stopped = isql({"-v", "-k", "DSN=zrvdsn;PWD=sql"});
    EXPECT_NE(stopped.status, 0);
    EXPECT_NE(stopped.output.find("08001"), std::string::npos) << stopped.output;
}

TEST_F(ThroughTheManager, PyodbcConnectsCommitsAndCloses) {
    const auto commits_in_log = [this] {
        size_t n = 0;
        for (const std::string& line : server->log_lines())
            if (line.find(" commit") != std::string::npos) ++n;
        return n;
    };
    // pyodbc's connect closes statements of its own, each close committing
    // under autocommit: what one connect commits by itself.
    const auto plain = python("import pyodbc\npyodbc.connect('DSN=zrvdsn;PWD=sql', autocommit=True).close()\n");
    ASSERT_EQ(plain.status, 0) << plain.output;
    const size_t per_connect = commits_in_log();
    const std::string script =
        "import pyodbc\n"
        "for text in ('DSN=zrvdsn;PWD=sql', 'Driver=ZRV;UID=DBA;PWD=sql;ServerName=dmsrv;CommLinks=" + links() +
        "'):\n"
        "    c = pyodbc.connect(text, autocommit=True)\n"
        "    c.commit()\n"
        "    c.rollback()\n"
        "    c.close()\n"
        "    print('closed')\n"
        "try:\n"
        "    pyodbc.connect('DSN=zrvdsn;PWD=nope', autocommit=True)\n"
        "except pyodbc.Error as e:\n"
        "    print(e.args[0])\n";
    const auto run = python(script);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.substr(0, 14), "closed\nclosed\n") << run.output;
    EXPECT_NE(run.output.find("28000"), std::string::npos) << run.output;
    // commit, and rollback under autocommit, on each connection.
    EXPECT_EQ(commits_in_log(), 3 * per_connect + 4);
}

TEST_F(ThroughTheManager, PyodbcShowsAStoppedServer) {
    ASSERT_EQ(server->stop(), 0);
    const auto run = python(
        "import pyodbc\n"
        "try:\n"
        "    pyodbc.connect('DSN=zrvdsn;PWD=sql', autocommit=True)\n"
        "except pyodbc.Error as e:\n"
        "    print(e.args[0], e.args[1])\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.substr(0, 6), "08001 ") << run.output;
    EXPECT_NE(run.output.find("[ODBC Driver]"), std::string::npos) << run.output;
}

// This program through the manager: SQLEndTran on a connection reaches the
// driver; on an environment the manager ends the transactions itself
// (the driver's environment path is tested by direct calls).
TEST_F(ThroughTheManager, EndTransactions) {
    sandbox.apply();
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR dsn[] = "zrvdsn", user[] = "DBA", password[] = "sql";
    ASSERT_EQ(SQLConnect(dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    size_t commits = 0;
    for (const std::string& line : server->log_lines())
        if (line.find(" commit") != std::string::npos) ++commits;
    EXPECT_EQ(commits, 1u);
}

// Browsing through the manager: the data source names the user, the
// driver asks for the password, and the second call connects.
TEST_F(ThroughTheManager, BrowseConnect) {
    sandbox.apply();
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR first[] = "DSN=zrvdsn", second[] = "PWD=sql";
    SQLCHAR out[512] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLBrowseConnect(dbc, first, SQL_NTS, out, sizeof out, &length), SQL_NEED_DATA);
    const std::string request = reinterpret_cast<char*>(out);
    EXPECT_NE(request.find("PWD"), std::string::npos) << request;
    EXPECT_EQ(SQLBrowseConnect(dbc, second, SQL_NTS, out, sizeof out, &length), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// A data source whose start line starts a local stand-in over shared
// memory when no server answers; it stops with its last connection.
TEST_F(ThroughTheManager, ADataSourceStartLineStartsTheServer) {
    testing_util::ScopedEnv ipc_root("QNTMP", sandbox.path().c_str());
    sandbox.add_dsn("zrvauto", "ZRV",
                    {{"ServerName", "autodm"},
                     {"Start", wire::fenro9_path() + " -x sharedmemory -zr-create " + sandbox.file("autodm.db") +
                                   " -zr-lifetime 60"},
                     {"UID", "DBA"}});
    sandbox.apply();
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR dsn[] = "zrvauto", user[] = "DBA", password[] = "sql";
    const SQLRETURN r = SQLConnect(dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS);
    SQLCHAR state[6] = {}, text[512] = {};
    if (r != SQL_SUCCESS) SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, sizeof text, nullptr);
    EXPECT_EQ(r, SQL_SUCCESS) << state << " " << text;
    EXPECT_EQ(SQLDisconnect(dbc), r == SQL_SUCCESS ? SQL_SUCCESS : SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
