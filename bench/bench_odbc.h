// The ODBC driver's side of the benchmarks that run it against the stand-in
// server: an environment and a connection made through the driver's own
// functions (its static library linked in, as its tests call them), with
// one statement, and the statements a benchmark runs to set its table up.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "bench/bench_client.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"

namespace benchrig {

struct DriverConnection {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    odbc_stmt* stmt = nullptr;
    bool ok = false;

    // Connected to the server with the data source keywords `more` added.
    explicit DriverConnection(const Server& server, const std::string& more = "") {
        if (server.port() == 0) return;
        const std::string text = "UID=DBA;PWD=sql;ENG=" + server.name + ";CommLinks=tcpip{host=127.0.0.1:" +
                                 std::to_string(server.port()) + ";DoBroadcast=NONE;LDAP=OFF}" +
                                 (more.empty() ? "" : ";" + more);
        if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS ||
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) != SQL_SUCCESS ||
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS)
            return;
        const SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        SQLHSTMT s = nullptr;
        ok = (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) && SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s) == SQL_SUCCESS;
        stmt = static_cast<odbc_stmt*>(s);
    }
    ~DriverConnection() {
        if (stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc != nullptr) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    DriverConnection(const DriverConnection&) = delete;
    DriverConnection& operator=(const DriverConnection&) = delete;

    odbc_dbc* conn() const { return static_cast<odbc_dbc*>(dbc); }
    // A statement of the set-up run and committed on the connection.
    bool run(const char* sql) const {
        return odbc_req_run_text(conn(), nullptr, sql, SQL_NTS) >= 0 && odbc_req_commit(conn()) >= 0;
    }
};

}  // namespace benchrig
