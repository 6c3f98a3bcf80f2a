// What the tests that go through unixODBC's driver manager share: the
// driver library, stand-in servers and data sources for them, and one
// connection made by data source.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/support/odbc_sandbox.h"

namespace dm_client {

inline std::string driver_library() { return std::string(ZRV_LIB_DIR) + "/libcardel9_n.so"; }

// The manager unloads the driver with its last environment, and the stream
// layer's process-wide state of a connect would then count as lost: kept
// loaded, the leak check sees the driver's own blocks only.
inline void pin_driver() {
    static void* pinned = dlopen(driver_library().c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(pinned, nullptr) << dlerror();
}

// A stand-in server named `name` with the "-zr-reply" settings.
inline std::unique_ptr<wire::StandInServer> server(const odbc_sandbox::Sandbox& sandbox, const std::string& name,
                                            const std::vector<std::string>& settings = {}) {
    std::vector<std::string> args{"-n", name, "-zr-create", sandbox.file(name + ".db")};
    for (const std::string& s : settings) {
        args.push_back("-zr-reply");
        args.push_back(s);
    }
    return std::make_unique<wire::StandInServer>(args);
}

inline odbc_sandbox::Environment data_source(const wire::StandInServer& s, const std::string& name,
                                      const odbc_sandbox::Environment& more = {}) {
    odbc_sandbox::Environment keys{
        {"ServerName", name},
        {"CommLinks", "tcpip{host=127.0.0.1:" + std::to_string(s.port()) + ";DoBroadcast=NONE;LDAP=OFF}"},
        {"DatabaseName", name},
        {"UID", "DBA"}};
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// The lines of the server's item log that contain `text`.
inline size_t log_count(const wire::StandInServer& s, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : s.log_lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// The input rows of each execute request in a stand-in's item log, in
// order.
inline std::vector<size_t> rows_per_execute(const std::vector<std::string>& log_lines) {
    std::vector<size_t> rows;
    for (const std::string& line : log_lines) {
        if (line.find(" item tag=24 ") != std::string::npos) rows.push_back(0);
        else if (line.find(" item tag=132 ") != std::string::npos && !rows.empty()) ++rows.back();
    }
    return rows;
}

// The environment of a program not built here (isql, Python) run in the
// sandbox's unixODBC settings.
inline odbc_sandbox::Environment peer_environment(const odbc_sandbox::Sandbox& sandbox) {
    odbc_sandbox::Environment e = sandbox.environment();
    for (const auto& v : odbc_sandbox::foreign_program_environment()) e.push_back(v);
    return e;
}

// What a pyodbc script starts with: the modules it may want, and connect(),
// a connection to a data source of the sandbox (zrvdsn unless named) with
// the texts' encodings set (texts travel as UTF-8: the driver takes no wide
// characters).
inline constexpr char kPyodbcPrelude[] = R"PY(
import datetime, decimal, os, sys, time
import pyodbc
def connect(autocommit=True, dsn='zrvdsn'):
    c = pyodbc.connect('DSN=%s;PWD=sql' % dsn, autocommit=autocommit)
    c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
    c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')
    c.setencoding(encoding='utf-8')
    return c
)PY";

// A Python script run with /usr/bin/python3 (and pyodbc) in the sandbox's
// unixODBC settings.
inline odbc_sandbox::ChildResult python(const odbc_sandbox::Sandbox& sandbox, const std::string& script) {
    return odbc_sandbox::run_child({"/usr/bin/python3", "-c", script}, peer_environment(sandbox));
}

// isql run with the arguments and `input` in the sandbox's unixODBC
// settings.
inline odbc_sandbox::ChildResult isql(const odbc_sandbox::Sandbox& sandbox, const std::vector<std::string>& arguments,
                                      const std::string& input = "") {
    std::vector<std::string> argv{"isql"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return odbc_sandbox::run_child(argv, peer_environment(sandbox), input);
}

// The row counts isql printed, in order.
inline std::vector<std::string> row_counts(const std::string& output) {
    std::vector<std::string> out;
    const std::string key = "SQLRowCount returns ";
    for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
        const size_t end = output.find('\n', at);
        out.push_back(output.substr(at + key.size(), end - at - key.size()));
    }
    return out;
}

// A test with a stand-in server of its own, the driver registered as "ZRV"
// and a data source "zrvdsn" for the server.
class ServedTest : public testing::Test {
protected:
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;

    void serve(const std::string& name) {
        server = dm_client::server(sandbox, name);
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV", driver_library());
        sandbox.add_dsn("zrvdsn", "ZRV", data_source(*server, name));
    }
    size_t log_count(const std::string& text) const { return dm_client::log_count(*server, text); }
    // A script after kPyodbcPrelude.
    odbc_sandbox::ChildResult pyodbc_script(const std::string& script) const {
        return dm_client::python(sandbox, kPyodbcPrelude + script);
    }
};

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
    SQLHENV env() const { return env_; }

protected:
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    bool connected_ = false;
};

}  // namespace dm_client
