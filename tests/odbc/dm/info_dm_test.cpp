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

#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/info_table.h"
#include "tests/support/engine_process.h"
#include "tests/support/odbc_sandbox.h"

namespace {

std::string driver_library() { return std::string(ZRV_LIB_DIR) + "/libcardel9_n.so"; }

// The manager unloads the driver with its last environment, and the stream
// layer's process-wide state of a connect would then count as lost: kept
// loaded, the leak check sees the driver's own blocks only.
void pin_driver() {
    static void* pinned = dlopen(driver_library().c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(pinned, nullptr) << dlerror();
}

// A stand-in server named `name` with the "-zr-reply" settings.
std::unique_ptr<wire::StandInServer> server(const odbc_sandbox::Sandbox& sandbox, const std::string& name,
                                            const std::vector<std::string>& settings = {}) {
    std::vector<std::string> args{"-n", name, "-zr-create", sandbox.file(name + ".db")};
    for (const std::string& s : settings) {
        args.push_back("-zr-reply");
        args.push_back(s);
    }
    return std::make_unique<wire::StandInServer>(args);
}

odbc_sandbox::Environment data_source(const wire::StandInServer& s, const std::string& name,
                                      const odbc_sandbox::Environment& more = {}) {
    odbc_sandbox::Environment keys{
        {"ServerName", name},
        {"CommLinks", "tcpip{host=127.0.0.1:" + std::to_string(s.port()) + ";DoBroadcast=NONE;LDAP=OFF}"},
        {"DatabaseName", name},
        {"UID", "DBA"}};
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// One connection through the manager.
class Connection {
public:
    explicit Connection(const std::string& dsn) {
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
        EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
        SQLCHAR user[] = "DBA";
        SQLCHAR password[] = "sql";
        const SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn.c_str())), SQL_NTS,
                                        user, SQL_NTS, password, SQL_NTS);
        connected_ = SQL_SUCCEEDED(rc);
        EXPECT_TRUE(connected_) << dsn << ": " << state();
    }
    ~Connection() {
        if (connected_) {
            EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    SQLHDBC dbc() const { return dbc_; }
    std::string state() const {
        SQLCHAR s[6] = {};
        SQLCHAR text[512] = {};
        if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, s, nullptr, text, sizeof text, nullptr) != SQL_SUCCESS) return "";
        return std::string(reinterpret_cast<char*>(s)) + " " + reinterpret_cast<char*>(text);
    }
    std::string text(SQLUSMALLINT type, SQLSMALLINT size = 2048, SQLRETURN* rc = nullptr,
                     SQLSMALLINT* length = nullptr) const {
        std::vector<char> buffer(static_cast<size_t>(size) + 8, '\x7f');
        SQLSMALLINT l = -1;
        const SQLRETURN r = SQLGetInfo(dbc_, type, buffer.data(), size, &l);
        if (rc != nullptr) *rc = r;
        if (length != nullptr) *length = l;
        EXPECT_EQ(buffer[static_cast<size_t>(size)], '\x7f') << type;
        return buffer.data();
    }
    uint64_t number(SQLUSMALLINT type, SQLSMALLINT* length = nullptr) const {
        uint64_t value = 0;
        SQLSMALLINT l = -1;
        EXPECT_EQ(SQLGetInfo(dbc_, type, &value, sizeof value, &l), SQL_SUCCESS) << type << " " << state();
        if (length != nullptr) *length = l;
        return value;
    }

private:
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    bool connected_ = false;
};

TEST(InfoThroughTheManager, EveryTypeOfTheTable) {
    pin_driver();
    odbc_sandbox::Sandbox sandbox;
    auto s = server(sandbox, "infosrv");
    ASSERT_TRUE(s->started());
    sandbox.add_driver("ZRV", driver_library());
    sandbox.add_dsn("zrvinfo", "ZRV", data_source(*s, "infosrv"));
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
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(t.size()));
            if (!row.worked) {
                EXPECT_EQ(t, row.text);
            }
        } else {
            SQLSMALLINT length = -1;
            const uint64_t v = c.number(row.type, &length);
            EXPECT_EQ(length, row.kind == Kind::u16 ? 2 : row.kind == Kind::u32 ? 4 : 8);
            if (!row.worked) {
                EXPECT_EQ(v, row.value);
            }
        }
    }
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
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(sizeof info_table::kKeywordList - 1));
    EXPECT_EQ(c.state().substr(0, 5), "01004");
}

// Data sources with and without the two options, on one server.
TEST(InfoThroughTheManager, DataSourceOptions) {
    pin_driver();
    odbc_sandbox::Sandbox sandbox;
    auto s = server(sandbox, "optsrv");
    ASSERT_TRUE(s->started());
    sandbox.add_driver("ZRV", driver_library());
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
    SQLRETURN rc = SQL_ERROR;
    SQLSMALLINT length = -1;
    EXPECT_EQ(c.text(SQL_USER_NAME, 64, &rc, &length), "");
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(c.state(), "");
    EXPECT_EQ(c.text(SQL_SERVER_NAME), "zsrv");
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
    odbc_sandbox::Environment environment = sandbox.environment();
    for (const auto& v : odbc_sandbox::foreign_program_environment()) environment.push_back(v);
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
    ASSERT_EQ(run.status, 0) << run.output;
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
