// The application's message callback (connection attribute 1904) during
// real requests to the stand-in server: every in-band message reaches the
// callback of the connection it came on, also while the reply is held back,
// and a statement's request cancelled from inside the callback ends with
// -299 (HY008) and leaves the connection usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/odbc_conn_attr.h"
#include "odbc/odbc_stmt.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::ServerEnv;

struct Seen {
    SQLHDBC connection;
    int type;
    int32_t code;
    uint16_t length;
    std::string text;
};

std::vector<Seen> g_seen;
SQLHSTMT g_cancel = nullptr;  // the statement the callback cancels

void record(SQLHDBC connection, uint8_t type, int32_t code, uint16_t length, const char* text) {
    g_seen.push_back({connection, type, code, length, std::string(text, length)});
}

void record_and_cancel(SQLHDBC connection, uint8_t type, int32_t code, uint16_t length, const char* text) {
    record(connection, type, code, length, text);
    if (g_cancel != nullptr) (void)SQLCancel(g_cancel);
}

class MessageCallback : public ServerEnv {
protected:
    void SetUp() override {
        ServerEnv::SetUp();
        g_seen.clear();
        g_cancel = nullptr;
    }
    static SQLRETURN install(odbc_dbc* dbc, odbc_message_callback f) {
        return SQLSetConnectAttr(dbc, ODBC_ATTR_MESSAGE_CALLBACK, reinterpret_cast<SQLPOINTER>(f), 0);
    }
};

TEST_F(MessageCallback, EachConnectionGetsItsOwnMessages) {
    start({"commit.message=1,5,first note", "commit.message=2,77,second", "commit.delay=200"});
    odbc_dbc* a = connected();
    odbc_dbc* b = connected();
    odbc_dbc* silent = connected();
    ASSERT_EQ(install(a, record), SQL_SUCCESS);
    ASSERT_EQ(install(b, record), SQL_SUCCESS);
    EXPECT_EQ(odbc_req_commit(a), 0) << describe(a);
    EXPECT_EQ(odbc_req_commit(b), 0) << describe(b);
    // A connection without a callback: its messages go nowhere else.
    EXPECT_EQ(odbc_req_commit(silent), 0) << describe(silent);
    ASSERT_EQ(g_seen.size(), 4u);
    const SQLHDBC owners[] = {a, a, b, b};
    for (size_t i = 0; i < g_seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_seen[i].connection, owners[i]);
        EXPECT_EQ(g_seen[i].type, i % 2 == 0 ? 1 : 2);
        EXPECT_EQ(g_seen[i].code, i % 2 == 0 ? 5 : 77);
        EXPECT_EQ(g_seen[i].text, i % 2 == 0 ? "first note" : "second");
        EXPECT_EQ(g_seen[i].length, g_seen[i].text.size());
    }
    // Removed from one, the other keeps receiving.
    ASSERT_EQ(install(a, nullptr), SQL_SUCCESS);
    g_seen.clear();
    EXPECT_EQ(odbc_req_commit(a), 0);
    EXPECT_EQ(odbc_req_commit(b), 0);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].connection, b);
}

// A statement's execute whose reply carries a message: the callback cancels
// the statement while its request runs.
TEST_F(MessageCallback, CancelFromInsideTheCallback) {
    start({"execute.message=1,9,about to run", "execute.delay=100"});
    odbc_dbc* dbc = connected();
    ASSERT_EQ(install(dbc, record_and_cancel), SQL_SUCCESS);
    SQLHSTMT handle = nullptr;
    ASSERT_EQ(odbc_stmt_alloc(dbc, &handle), SQL_SUCCESS);
    auto* stmt = static_cast<odbc_stmt*>(handle);
    ASSERT_EQ(odbc_req_run_text(dbc, nullptr, "CREATE TABLE c(a int)", SQL_NTS), 0) << describe(dbc);
    g_seen.clear();
    {
        odbc_stmt_call call(handle);  // the statement is in a call
        ASSERT_EQ(call.result(), SQL_SUCCESS);
        g_cancel = handle;
        const int32_t code = odbc_req_prepare(stmt, "INSERT INTO c VALUES(1)", SQL_NTS, true, nullptr, nullptr);
        g_cancel = nullptr;
        EXPECT_EQ(code, -299);
        EXPECT_STREQ(dbc->status.state_odbc3, "HY008");
        EXPECT_STREQ(dbc->status.state_odbc2, "S1008");
    }
    ASSERT_GE(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].text, "about to run");
    EXPECT_EQ(g_seen[0].connection, dbc);
    // The connection stays usable.
    EXPECT_NE(dbc->client_connection, nullptr);
    EXPECT_EQ(value(dbc, "SELECT 42"), "42");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, handle), SQL_SUCCESS);
}

}  // namespace
