// What the catalog tests through the driver manager share: a stand-in
// server with the driver and its data sources registered, a connection by
// data source with one statement, the statement's first diagnostic, texts
// as SQLCHAR, and the rows of a catalog result as text.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"

namespace catalog_rig {

using Rows = std::vector<std::vector<std::string>>;

inline SQLCHAR* sql_text(const char* t) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(t)); }

// "<state> <message>" of the statement's first record; empty for none.
inline std::string statement_state(SQLHSTMT stmt) {
    SQLCHAR s[6] = {};
    SQLCHAR message[512] = {};
    if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, s, nullptr, message, sizeof message, nullptr) != SQL_SUCCESS)
        return "";
    return std::string(reinterpret_cast<char*>(s)) + " " + reinterpret_cast<char*>(message);
}

// The rows of the result the call `rc` opened, the columns given (from 1)
// as text, NULL for a null; the cursor closed.
inline Rows fetch_rows(SQLHSTMT stmt, SQLRETURN rc, const std::vector<SQLUSMALLINT>& columns) {
    Rows out;
    EXPECT_EQ(rc, SQL_SUCCESS) << statement_state(stmt);
    if (!SQL_SUCCEEDED(rc)) return out;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        std::vector<std::string> row;
        for (SQLUSMALLINT i : columns) {
            char value[512] = {};
            SQLLEN indicator = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, i, SQL_C_CHAR, value, sizeof value, &indicator)))
                << statement_state(stmt);
            row.emplace_back(indicator == SQL_NULL_DATA ? "NULL" : value);
        }
        out.push_back(row);
    }
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    return out;
}

class Rig : public testing::Test {
protected:
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;
    std::unique_ptr<dm_client::Connection> connection;
    SQLHSTMT stmt = nullptr;

    void TearDown() override { disconnect(); }
    // The server named `name` with the settings, and the data source `dsn`
    // for it (plus those `more` names with their further keys).
    void serve(const std::string& name, const std::vector<std::string>& settings, const std::string& dsn,
               const std::vector<std::pair<std::string, odbc_sandbox::Environment>>& more = {}) {
        dm_client::pin_driver();
        server = dm_client::server(sandbox, name, settings);
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV", dm_client::driver_library());
        sandbox.add_dsn(dsn, "ZRV", dm_client::data_source(*server, name));
        for (const auto& [other, keys] : more)
            sandbox.add_dsn(other, "ZRV", dm_client::data_source(*server, name, keys));
        sandbox.apply();
        connect(dsn);
    }
    void connect(const std::string& dsn) {
        disconnect();
        connection = std::make_unique<dm_client::Connection>(dsn);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection->dbc(), &stmt), SQL_SUCCESS);
    }
    void disconnect() {
        if (stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = nullptr;
        connection.reset();
    }
    // Runs each statement; fails the test on the first that fails.
    void run_all(const std::vector<const char*>& statements) {
        for (const char* sql : statements)
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) << sql << ": " << state();
    }
    static SQLCHAR* text(const char* t) { return sql_text(t); }
    std::string state() const { return statement_state(stmt); }
};

}  // namespace catalog_rig
