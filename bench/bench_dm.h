// What the benchmarks that go through unixODBC's driver manager share: the
// driver registered in a sandbox of the run, and a connection to a stand-in
// server with one statement, made by connection string through the
// manager.
#pragma once
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "bench/bench_client.h"
#include "tests/support/odbc_sandbox.h"

namespace benchrig {

inline odbc_sandbox::Sandbox& dm_sandbox() {
    static odbc_sandbox::Sandbox* s = [] {
        auto* box = new odbc_sandbox::Sandbox;
        box->add_driver("ZRV", std::string(ZRV_LIB_DIR) + "/libcardel9_n.so");
        box->apply();
        return box;
    }();
    return *s;
}

struct DmConnection {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    bool ok = false;
    // Connected to `server` with the keywords `more` (";Key=value...")
    // added; the run is skipped when that fails.
    DmConnection(benchmark::State& state, const Server& server, const std::string& more = "") {
        (void)dm_sandbox();
        if (server.port() == 0) {
            state.SkipWithError("no stand-in server");
            return;
        }
        const std::string text = "Driver=ZRV;UID=DBA;PWD=sql;ENG=" + server.name + ";CommLinks=tcpip{host=127.0.0.1:" +
                                 std::to_string(server.port()) + ";DoBroadcast=NONE;LDAP=OFF}" + more;
        ok = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS &&
             SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) ==
                 SQL_SUCCESS &&
             SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS &&
             SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                            SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)) &&
             SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS;
        if (!ok) state.SkipWithError("connect through the driver manager failed");
    }
    ~DmConnection() {
        if (stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc != nullptr) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    DmConnection(const DmConnection&) = delete;
    DmConnection& operator=(const DmConnection&) = delete;
    SQLRETURN exec(const std::string& sql) const {
        return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
};

}  // namespace benchrig
