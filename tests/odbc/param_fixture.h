// A statement of a real stand-in connection whose parameters tests lay out
// by hand: the APD and IPD records as SQLBindParameter leaves them, and the
// data-at-execution position reset between stagings.
#pragma once
#include <sqlext.h>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_stmt.h"
#include "tests/odbc/server_fixture.h"

namespace odbc_test {

class ParamEnv : public ServerEnv {
protected:
    odbc_dbc* dbc = nullptr;
    odbc_stmt* stmt = nullptr;
    odbc_desc* apd = nullptr;
    odbc_desc* ipd = nullptr;

    void SetUp() override {
        ServerEnv::SetUp();
        start();
        dbc = connected();
        SQLHSTMT out = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS);
        stmt = static_cast<odbc_stmt*>(out);
        apd = stmt->descriptors[ODBC_SLOT_APD];
        ipd = stmt->descriptors[ODBC_SLOT_IPD];
    }
    void TearDown() override {
        if (stmt != nullptr) {
            odbc_long_vars_drop_all(stmt, apd);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        ServerEnv::TearDown();
    }
    // Parameter n as SQLBindParameter leaves it: the APD record with the
    // buffer, the IPD record with the SQL type and direction.
    odbc_desc_record* bind(int n, SQLSMALLINT c_type, SQLSMALLINT sql_type, void* data, SQLLEN buffer,
                           SQLLEN* octet, SQLLEN* indicator, SQLSMALLINT direction = SQL_PARAM_INPUT,
                           SQLSMALLINT precision = 10, SQLSMALLINT scale = 0) {
        odbc_desc_record* a = odbc_desc_get_record(apd, n);
        odbc_desc_record* p = odbc_desc_get_record(ipd, n);
        if (a == nullptr || p == nullptr) return nullptr;
        a->concise_type = a->type = c_type;
        a->parameter_type = direction;
        a->data = data;
        a->octet_length = buffer;
        a->octet_length_ptr = octet;
        a->indicator = indicator;
        a->precision = precision;
        a->scale = scale;
        a->flags = ODBC_REC_BOUND;
        p->concise_type = p->type = sql_type;
        p->parameter_type = direction;
        p->precision = precision;
        p->scale = scale;
        ++apd->change_counter;
        return a;
    }
    void reset_dae() {
        stmt->dae_index = 0;
        stmt->dae_put = 0;
        stmt->dae_nibble = 0;
    }
};

}  // namespace odbc_test
