// Handle records and their lifecycle, on the driver's internals: the client
// environment running from the first environment to the last, the defaults
// of environments and connections, names, the refusals of SQLFreeHandle and
// SQLAllocHandle, handles that are made up or freed, and every allocation of
// a connection failing in turn.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cmdseq/cs_env.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/odbc_fixture.h"

using odbc_test::OdbcEnv;
using odbc_test::states;

namespace {

std::string hex_name(const char* prefix, const void* p) {
    char text[64];
    snprintf(text, sizeof text, "%s%" PRIxPTR, prefix, reinterpret_cast<uintptr_t>(p));
    return text;
}

SQLULEN env_attr(SQLHENV env, SQLINTEGER attribute, SQLRETURN* rc = nullptr) {
    SQLUINTEGER value = 0xDEAD;
    const SQLRETURN r = SQLGetEnvAttr(env, attribute, &value, 0, nullptr);
    if (rc != nullptr) *rc = r;
    return value;
}

}  // namespace

TEST_F(OdbcEnv, TheClientEnvironmentRunsFromTheFirstEnvironmentToTheLast) {
    a_cmdseq_env* client = odbc_client_env();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->api_kind, CS_API_ODBC);
    UTMsgCatalog* messages = odbc_client_messages();
    ASSERT_NE(messages, nullptr);

    // A second environment neither restarts nor stops it.
    odbc_env* second = nullptr;
    char message[80];
    ASSERT_EQ(odbc_env_alloc(&second, message, sizeof message), SQL_SUCCESS);
    EXPECT_EQ(odbc_env_list, second);
    EXPECT_EQ(odbc_env_list->next_sibling, env);
    EXPECT_EQ(odbc_client_env(), client);
    EXPECT_EQ(odbc_client_messages(), messages);
    ASSERT_EQ(odbc_env_free(env), SQL_SUCCESS);
    env = nullptr;
    EXPECT_EQ(odbc_client_env(), client);
    EXPECT_EQ(odbc_client_messages(), messages);

    // The last one stops it; a later first one starts it again.
    ASSERT_EQ(odbc_env_free(second), SQL_SUCCESS);
    EXPECT_EQ(odbc_client_env(), nullptr);
    EXPECT_EQ(odbc_env_list, nullptr);
    ASSERT_EQ(odbc_env_alloc(&env, message, sizeof message), SQL_SUCCESS);
    EXPECT_NE(odbc_client_env(), nullptr);
}

TEST_F(OdbcEnv, EnvironmentAttributes) {
    const struct {
        SQLINTEGER attribute;
        SQLULEN value;
    } defaults[] = {
        {SQL_ATTR_CONNECTION_POOLING, 0}, {SQL_ATTR_CP_MATCH, 0}, {SQL_ATTR_ODBC_VERSION, 3}, {SQL_ATTR_OUTPUT_NTS, 1}};
    for (const auto& d : defaults) {
        SQLRETURN rc;
        EXPECT_EQ(env_attr(env, d.attribute, &rc), d.value) << d.attribute;
        EXPECT_EQ(rc, SQL_SUCCESS);
    }
    SQLRETURN rc;
    env_attr(env, 4242, &rc);
    EXPECT_EQ(rc, SQL_NO_DATA);
    // Any identifier is taken, as a 32-bit value.
    EXPECT_EQ(SQLSetEnvAttr(env, 4242, reinterpret_cast<SQLPOINTER>(uintptr_t{0x1700000007}), 0), SQL_SUCCESS);
    EXPECT_EQ(env_attr(env, 4242, &rc), 7u);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    EXPECT_EQ(odbc_env_odbc_version(env), 2u);
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(env), std::vector<std::string>{"S1009"});
}

TEST_F(OdbcEnv, SQLAllocEnvDeclaresODBC2AndSQLAllocHandleODBC3) {
    SQLHENV v2 = nullptr;
    ASSERT_EQ(SQLAllocEnv(&v2), SQL_SUCCESS);
    EXPECT_EQ(env_attr(v2, SQL_ATTR_ODBC_VERSION), 2u);
    EXPECT_EQ(env_attr(env, SQL_ATTR_ODBC_VERSION), 3u);
    EXPECT_EQ(SQLFreeEnv(v2), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocEnv(nullptr), SQL_ERROR);
}

TEST_F(OdbcEnv, NamesHoldTheWholeAddress) {
    odbc_dbc* dbc = new_dbc();
    ASSERT_NE(dbc, nullptr);
    EXPECT_EQ(env->name, hex_name("SQL_ENV_", env));
    EXPECT_EQ(dbc->name, hex_name("SQL_DBC_", dbc));
    odbc_stmt* stmt = new_stmt(dbc);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->name, hex_name("SQL_CUR_", stmt));
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    SQLHDESC desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    EXPECT_EQ(static_cast<odbc_handle*>(desc)->name, hex_name("SQL_DES_", desc));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

TEST_F(OdbcEnv, ConnectionDefaults) {
    odbc_dbc* dbc = new_dbc();
    ASSERT_NE(dbc, nullptr);
    EXPECT_EQ(dbc->state, ODBC_DBC_ALLOCATED);
    EXPECT_EQ(dbc->client_code_page, 0u);
    EXPECT_EQ(dbc->client_char_size, 1u);
    EXPECT_EQ(dbc->status.env, odbc_client_env());
    EXPECT_EQ(dbc->status.owner, dbc);
    EXPECT_STREQ(dbc->status.state_odbc3, "00000");
    const struct {
        SQLINTEGER attribute;
        SQLULEN value;
        uint32_t kind;
    } defaults[] = {
        {102, 1, 0}, {103, 15, 0}, {108, 1, 0}, {101, 0, 0}, {104, 0, 0}, {1907, 0, 0}, {105, 0, 2},
        {3, 262144, 1}, {9, 1, 1}, {1, 0, 1}, {8, 0, 1}, {11, 1, 0}, {7, 1, 0}, {-2, 1, 0}, {10, 2, 0},
        {4, 0, 0}, {2, 0, 0}, {0, 0, 0}, {6, 0, 0}, {-1, 0, 0}, {12, 0, 0}, {5, 0, 0}, {10014, 0, 0},
    };
    EXPECT_EQ(dbc->attributes.count, std::size(defaults));
    for (const auto& d : defaults) {
        const odbc_attr_entry* e = odbc_attr_find(dbc, d.attribute, false);
        ASSERT_NE(e, nullptr) << d.attribute;
        EXPECT_EQ(e->kind, d.kind) << d.attribute;
        EXPECT_EQ(e->value, d.value) << d.attribute;
    }
    char trace[8] = "x";
    SQLINTEGER length = -1;
    EXPECT_EQ(odbc_attr_get(dbc, SQL_ATTR_TRACEFILE, trace, sizeof trace, &length), 1);
    EXPECT_STREQ(trace, "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

// Freeing is refused, with HY010 and the handle kept, for an environment
// with connections, a connected connection and a connection that holds a
// descriptor the application allocated.
TEST_F(OdbcEnv, FreeingWhatStillHoldsOrIsConnectedIsRefused) {
    odbc_dbc* dbc = new_dbc();
    ASSERT_NE(dbc, nullptr);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    EXPECT_EQ(states(env), std::vector<std::string>{"HY010"});
    EXPECT_EQ(env_attr(env, SQL_ATTR_ODBC_VERSION), 3u);

    dbc->state = ODBC_DBC_CONNECTED;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
    EXPECT_EQ(states(dbc), std::vector<std::string>{"HY010"});
    dbc->state = ODBC_DBC_ALLOCATED;

    SQLHDESC desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
    EXPECT_EQ(states(dbc), std::vector<std::string>{"HY010"});
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

TEST_F(OdbcEnv, AllocHandleRefusals) {
    // An environment asked for under a handle: the output is nulled and the
    // handle gets the error.
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(uintptr_t{1});
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, env, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(states(env), std::vector<std::string>{"HY000"});

    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
    EXPECT_EQ(states(env), std::vector<std::string>{"HY009"});
    EXPECT_EQ(SQLAllocHandle(99, env, &out), SQL_ERROR);
    EXPECT_EQ(states(env), std::vector<std::string>{"HY092"});
    EXPECT_EQ(SQLFreeHandle(99, env), SQL_ERROR);
    EXPECT_EQ(states(env), std::vector<std::string>{"HY092"});
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);

    // No statement before the connection is connected.
    odbc_dbc* dbc = new_dbc();
    out = reinterpret_cast<SQLHANDLE>(uintptr_t{1});
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(states(dbc), std::vector<std::string>{"08003"});
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

// Pointers that are no live record of the kind are refused without being
// read: under AddressSanitizer a read of the freed record would stop the
// test.
TEST_F(OdbcEnv, MadeUpFreedAndMisplacedHandlesAreInvalid) {
    odbc_dbc* dbc = new_dbc();
    odbc_stmt* stmt = new_stmt(dbc);
    // Freed last, with no record made after it: a later record may take the
    // freed address (outside AddressSanitizer a freed block is handed
    // straight out again) and be live there.
    odbc_dbc* freed = new_dbc();
    ASSERT_EQ(SQLFreeConnect(freed), SQL_SUCCESS);
    // A block that looks like an environment header.
    alignas(16) uint32_t fake[64] = {ODBC_HANDLE_ENV};

    struct Case {
        const char* what;
        SQLHANDLE handle;
    };
    const Case bad_envs[] = {{"freed", freed}, {"fake", fake}, {"connection", dbc}, {"null", nullptr}};
    for (const auto& c : bad_envs) {
        SCOPED_TRACE(c.what);
        SQLUINTEGER v = 0;
        SQLHANDLE out = nullptr;
        SQLCHAR state[6];
        EXPECT_EQ(SQLGetEnvAttr(c.handle, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLSetEnvAttr(c.handle, SQL_ATTR_ODBC_VERSION, nullptr, 0), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, c.handle, &out), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, c.handle), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_ENV, c.handle, 1, state, nullptr, nullptr, 0, nullptr),
                  SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_ENV, c.handle, 0, SQL_DIAG_NUMBER, &v, 0, nullptr),
                  SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLError(c.handle, nullptr, nullptr, state, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLCancel(c.handle), SQL_INVALID_HANDLE);
    }
    const Case bad_dbcs[] = {{"freed", freed}, {"fake", fake}, {"environment", env}, {"statement", stmt}};
    for (const auto& c : bad_dbcs) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SQLFreeConnect(c.handle), SQL_INVALID_HANDLE);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, c.handle), SQL_INVALID_HANDLE);
    }
    // A statement whose parent is not a connection is out of place.
    odbc_handle* saved = stmt->parent;
    stmt->parent = env;
    EXPECT_EQ(odbc_stmt_enter(stmt), SQL_INVALID_HANDLE);
    stmt->parent = saved;
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

// Every allocation of a connection failing in turn: the call fails with
// HY001 on the environment, which stays usable, and nothing is left behind.
TEST_F(OdbcEnv, EveryFailedAllocationOfAConnection) {
    const unsigned long live = odbc_live_count();
    int at = 1;
    for (; at < 100; ++at) {
        SQLHDBC dbc = nullptr;
        SQLRETURN rc;
        bool reached;
        {
            cmdseq_test::FailAt fail(at);
            rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
            reached = fail.reached();
        }
        if (!reached) {
            ASSERT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
            break;
        }
        SCOPED_TRACE(at);
        if (rc == SQL_SUCCESS) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(dbc, nullptr);
        EXPECT_EQ(states(env), std::vector<std::string>{"HY001"});
        EXPECT_EQ(odbc_live_count(), live);
        EXPECT_EQ(env_attr(env, SQL_ATTR_ODBC_VERSION), 3u);
    }
    EXPECT_GT(at, 2);
}
