// A driver environment for tests of the driver's internals (the odbc
// library linked directly): one environment made as SQLAllocHandle makes it,
// helpers for connections and hand-made statements, and the records of a
// handle's diagnostic area as an application reads them. At the end every
// handle must be gone and the client environment stopped.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/odbc_driver.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_live.h"
#include "tests/odbc/odbc_test_env.h"

namespace odbc_test {

struct DiagRecord {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};

// Every record through SQLGetDiagRec's core, in order.
inline std::vector<DiagRecord> records(odbc_handle* h) {
    std::vector<DiagRecord> out;
    for (SQLSMALLINT n = 1;; ++n) {
        DiagRecord r;
        SQLCHAR state[6] = {};
        SQLCHAR text[ODBC_MESSAGE_MAX] = {};
        const SQLRETURN rc = odbc_get_diag_rec(static_cast<SQLSMALLINT>(h->type), h, n, state, &r.native, text,
                                               sizeof text, nullptr);
        if (rc == SQL_NO_DATA) break;
        EXPECT_EQ(rc, SQL_SUCCESS);
        if (rc != SQL_SUCCESS) break;
        r.state = reinterpret_cast<char*>(state);
        r.text = reinterpret_cast<char*>(text);
        out.push_back(r);
    }
    return out;
}

inline std::vector<std::string> states(odbc_handle* h) {
    std::vector<std::string> out;
    for (const auto& r : records(h)) out.push_back(r.state);
    return out;
}

class OdbcEnv : public ::testing::Test {
protected:
    DriverSettings settings;
    odbc_env* env = nullptr;

    void SetUp() override {
        char message[80];
        ASSERT_EQ(odbc_env_alloc(&env, message, sizeof message), SQL_SUCCESS) << message;
    }
    void TearDown() override {
        if (env != nullptr) {
            EXPECT_EQ(odbc_env_free(env), SQL_SUCCESS);
        }
        EXPECT_EQ(odbc_env_list, nullptr);
        EXPECT_EQ(odbc_live_count(), 0u);
        EXPECT_EQ(odbc_client_env(), nullptr);
    }

    odbc_dbc* new_dbc() {
        SQLHDBC dbc = nullptr;
        EXPECT_EQ(odbc_dbc_alloc(env, &dbc), SQL_SUCCESS);
        return static_cast<odbc_dbc*>(dbc);
    }
    // A statement made the way the statement code will make its record; the
    // test frees it with odbc_stmt_drop.
    static odbc_stmt* new_stmt(odbc_dbc* dbc) {
        auto* stmt = static_cast<odbc_stmt*>(odbc_handle_new(dbc, ODBC_HANDLE_STMT));
        if (stmt != nullptr) stmt->state = ODBC_STMT_ALLOCATED;
        return stmt;
    }
};

}  // namespace odbc_test
