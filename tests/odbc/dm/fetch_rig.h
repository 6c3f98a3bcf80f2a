// What the fetch tests through unixODBC's driver manager share: a stand-in
// server with tables t<n> (id from 1, name "row <id>", score id * 10) made
// through the driver, connections to it by data source, statements with
// their diagnostics, and the server's item log.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"

namespace dm_fetch {

inline std::vector<std::string> states(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<std::string> out;
    for (SQLSMALLINT n = 1;; ++n) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[512] = {};
        SQLSMALLINT length = 0;
        if (SQLGetDiagRec(type, handle, n, state, &native, text, sizeof text, &length) != SQL_SUCCESS) break;
        out.emplace_back(reinterpret_cast<char*>(state));
    }
    return out;
}

inline std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length) != SQL_SUCCESS) return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// An ODBC 3 environment and a connection through the driver manager by
// `text`: empty when connected, else the connection's diagnostic. The
// caller frees both handles either way.
inline std::string driver_connect(const std::string& text, SQLHENV* env, SQLHDBC* dbc) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc), SQL_SUCCESS);
    auto* in = reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
    if (SQL_SUCCEEDED(SQLDriverConnect(*dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
        return "";
    const std::string d = diagnostic(SQL_HANDLE_DBC, *dbc);
    return d.empty() ? "refused" : d;
}

class Statement {
public:
    explicit Statement(SQLHDBC dbc) { EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS); }
    ~Statement() {
        if (h != nullptr) (void)SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLRETURN exec(const std::string& sql) {
        return SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    }
    SQLRETURN set(SQLINTEGER attribute, SQLULEN value) {
        return SQLSetStmtAttr(h, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    SQLRETURN set(SQLINTEGER attribute, void* pointer) { return SQLSetStmtAttr(h, attribute, pointer, 0); }
    std::vector<std::string> states() const { return dm_fetch::states(SQL_HANDLE_STMT, h); }
    std::string diagnostic() const { return dm_fetch::diagnostic(SQL_HANDLE_STMT, h); }
    SQLHSTMT h = nullptr;
};

class FetchThroughTheManager : public testing::Test {
protected:
    odbc_sandbox::Sandbox sandbox;
    std::unique_ptr<wire::StandInServer> server;

    // The server with further arguments, a data source "zrvdsn" for it (and
    // "older" for the same server answering as version 7), and unixODBC
    // pointed at them.
    void start(const std::vector<std::string>& extra = {}, const odbc_sandbox::Environment& more = {}) {
        dm_client::pin_driver();
        std::vector<std::string> args{"-n", "dmfetch", "-zr-create", sandbox.file("dmfetch.db")};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<wire::StandInServer>(args);
        ASSERT_TRUE(server->started());
        sandbox.add_driver("ZRV", dm_client::driver_library());
        sandbox.add_dsn("zrvdsn", "ZRV", dm_client::data_source(*server, "dmfetch", more));
        sandbox.apply();
    }
    // t<n> through the driver.
    void make_table(SQLHDBC dbc, int rows, const std::string& name = "") {
        const std::string t = name.empty() ? "t" + std::to_string(rows) : name;
        Statement s(dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + t + "(id INTEGER PRIMARY KEY, name VARCHAR(20), score INT)")))
            << s.diagnostic();
        if (rows == 0) return;
        const SQLRETURN rc = s.exec("INSERT INTO " + t + " WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                    "WHERE x < " + std::to_string(rows) + ") SELECT x, 'row ' || x, x * 10 FROM c");
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.diagnostic();
    }
    size_t log_count(const std::string& text) const { return dm_client::log_count(*server, text); }
};

}  // namespace dm_fetch
