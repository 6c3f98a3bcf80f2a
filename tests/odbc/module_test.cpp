// The driver's start and stop on its internals: the counted load and unload
// (the shared library's constructor and destructor make exactly these
// calls), the last unload freeing every handle and leaving each entry point
// answering SQL_ERROR, the low-memory hook, SQLCancel on a statement that is
// idle or in a call, and the guard that ends a statement call on every
// return path.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "cmdseq/cs_env.h"
#include "tests/odbc/odbc_fixture.h"
#include "tests/tasks/child_process.h"

using odbc_test::OdbcEnv;
using odbc_test::states;

TEST(OdbcModule, CountedLoadsAndTheLastUnload) {
    auto r = child::run([] {
        odbc_test::DriverSettings settings;
        odbc_module_load();
        odbc_module_load();
        odbc_env* env = nullptr;
        char message[80];
        CHILD_CHECK(odbc_env_alloc(&env, message, sizeof message) == SQL_SUCCESS);
        // A tree under it that no application freed.
        SQLHDBC dbc = nullptr;
        SQLHDESC desc = nullptr;
        CHILD_CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS);
        CHILD_CHECK(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc) == SQL_SUCCESS);
        CHILD_CHECK(odbc_handle_new(static_cast<odbc_handle*>(dbc), ODBC_HANDLE_STMT) != nullptr);
        static_cast<odbc_dbc*>(dbc)->state = ODBC_DBC_CONNECTED;

        odbc_module_unload();
        SQLUINTEGER version = 0;
        CHILD_CHECK(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr) == SQL_SUCCESS);
        CHILD_CHECK(odbc_live_count() == 4);

        odbc_module_unload();
        CHILD_CHECK(odbc_live_count() == 0);
        CHILD_CHECK(odbc_env_list == nullptr);
        CHILD_CHECK(odbc_client_env() == nullptr);
        CHILD_CHECK(odbc_module_finished);
        // Every entry check now fails first, whatever the handle.
        SQLHANDLE out = nullptr;
        SQLCHAR state[6];
        CHILD_CHECK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &out) == SQL_ERROR);
        CHILD_CHECK(out == nullptr);
        CHILD_CHECK(SQLAllocEnv(&out) == SQL_ERROR);
        CHILD_CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &out) == SQL_ERROR);
        CHILD_CHECK(SQLFreeHandle(SQL_HANDLE_ENV, env) == SQL_ERROR);
        CHILD_CHECK(SQLFreeConnect(dbc) == SQL_ERROR);
        CHILD_CHECK(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr) == SQL_ERROR);
        CHILD_CHECK(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0) == SQL_ERROR);
        CHILD_CHECK(SQLGetDiagRec(SQL_HANDLE_ENV, env, 1, state, nullptr, nullptr, 0, nullptr) == SQL_ERROR);
        CHILD_CHECK(SQLGetDiagField(SQL_HANDLE_ENV, env, 0, SQL_DIAG_NUMBER, &version, 0, nullptr) == SQL_ERROR);
        CHILD_CHECK(SQLError(env, nullptr, nullptr, state, nullptr, nullptr, 0, nullptr) == SQL_ERROR);

        // An unload too many does nothing; a new first load starts afresh.
        odbc_module_unload();
        odbc_module_load();
        CHILD_CHECK(!odbc_module_finished);
        CHILD_CHECK(odbc_env_alloc(&env, message, sizeof message) == SQL_SUCCESS);
        CHILD_CHECK(odbc_env_free(env) == SQL_SUCCESS);
        odbc_module_unload();
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST_F(OdbcEnv, LowMemoryHookMarksTheClientEnvironment) {
    a_cmdseq_env* client = odbc_client_env();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->flags & CS_ENV_OUT_OF_MEMORY, 0);
    // No stream layer yet: nothing to give back, so no retry.
    EXPECT_EQ(odbc_reclaim_memory(), 0);
    EXPECT_NE(client->flags & CS_ENV_OUT_OF_MEMORY, 0);
    ASSERT_EQ(odbc_env_free(env), SQL_SUCCESS);
    env = nullptr;
    EXPECT_EQ(odbc_reclaim_memory(), 0);
}

// SQLCancel runs no entry check: on a statement in a call it answers the
// call's current return code and leaves the diagnostics alone; on an idle
// one an ODBC 3 application gets nothing done, an ODBC 2 one a closed
// statement and a warning. A forked child is refused.
TEST_F(OdbcEnv, SQLCancel) {
    odbc_dbc* dbc = new_dbc();
    odbc_stmt* stmt = new_stmt(dbc);
    EXPECT_EQ(SQLCancel(dbc), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLCancel(nullptr), SQL_INVALID_HANDLE);

    odbc_diag_post_state(stmt, ODBC_01004);
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"01004"});

    SQLRETURN in_call = SQL_INVALID_HANDLE;
    {
        odbc_stmt_call call(stmt);
        ASSERT_EQ(call.result(), SQL_SUCCESS);
        EXPECT_EQ(dbc->current_statement, stmt);
        odbc_diag_post_state(stmt, ODBC_HY000);
        in_call = SQLCancel(stmt);
        EXPECT_EQ(states(stmt), std::vector<std::string>{"HY000"});
    }
    EXPECT_EQ(in_call, SQL_ERROR);

    ASSERT_EQ(odbc_stmt_enter(stmt), SQL_SUCCESS);
    odbc_stmt_leave(stmt);
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    EXPECT_EQ(stmt->diag.count, 0);

    // A forked child never cancels over its parent's connection.
    stmt->result_flags |= ODBC_STMT_IN_CALL;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(SQLCancel(stmt) == SQL_ERROR ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    odbc_stmt_leave(stmt);

    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"01S05"});
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

// The guard ends the call on every way out, and only a call it entered.
TEST_F(OdbcEnv, StatementCallGuard) {
    odbc_dbc* dbc = new_dbc();
    odbc_stmt* stmt = new_stmt(dbc);
    auto function = [](SQLHSTMT handle, bool early, bool* was_in_call) -> SQLRETURN {
        odbc_stmt_call call(handle);
        if (call.result() != SQL_SUCCESS) return call.result();
        *was_in_call = (call.stmt()->result_flags & ODBC_STMT_IN_CALL) != 0;
        if (early) return SQL_ERROR;
        return SQL_SUCCESS;
    };
    for (const bool early : {true, false}) {
        bool was_in_call = false;
        EXPECT_EQ(function(stmt, early, &was_in_call), early ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_TRUE(was_in_call);
        EXPECT_EQ(stmt->result_flags & ODBC_STMT_IN_CALL, 0);
    }
    bool was_in_call = false;
    EXPECT_EQ(function(dbc, false, &was_in_call), SQL_INVALID_HANDLE);
    EXPECT_FALSE(was_in_call);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}
