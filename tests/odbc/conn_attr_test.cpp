// Connection attributes through the exported calls with the driver linked
// in: every attribute's refusals and read-back on an idle connection, the
// server-side effects on a connected one (the isolation digit, the commit of
// an autocommit switch and a failed one), and the count of connections
// holding a message callback.
#include <gtest/gtest.h>

#include <string>

#include "cmdseq/cs_env.h"
#include "odbc/odbc_conn_attr.h"
#include "odbc/odbc_driver.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::ServerEnv;

class ConnectionAttributes : public ServerEnv {
protected:
    // The value of the last set-option request for the name in the item
    // log ("none" when there was none).
    std::string last_option_set(const std::string& name) const {
        // Each match overwrites the one before, so the last request wins. "none" cannot be
        // mistaken for an isolation digit, so a request that was never sent fails the comparison.
        std::string value = "none";
        // The 5 counts "set " and "=": for Isolation_level the prefix is 20 characters, so "set
        // Isolation_level=3" gives "3". With the "=" in the comparison, an option whose name
        // merely begins the same way does not match.
        for (const std::string& r : server->requests())
            if (r.compare(0, name.size() + 5, "set " + name + "=") == 0) value = r.substr(name.size() + 5);
        return value;
    }
};

// It shares the read column with real values, so no case may expect to read back 1000.
constexpr SQLRETURN kNoRead = 1000;  // the read-back is not checked

// Returns the value and hands the return code back through rc. The value starts at zero, so a read
// that stores only 32 bits leaves no stray upper bits in the comparison.
SQLULEN read_back(odbc_dbc* dbc, SQLINTEGER attribute, SQLRETURN* rc) {
    SQLULEN value = 0;
    *rc = SQLGetConnectAttr(dbc, attribute, &value, sizeof value, nullptr);
    return value;
}

// The rows run in order on one handle and build on each other. SQL_ATTR_NOSCAN set to 2 is refused
// and still reads 1 because the row before it stored 1. Where the first row for an attribute is a
// refusal, the value read is the default, such as 1 for SQL_ATTR_CONCURRENCY and 2 for
// SQL_ATTR_SIMULATE_CURSOR. Moving a row can therefore change what its neighbours must expect.
TEST_F(ConnectionAttributes, EveryAttributeOnAnIdleConnection) {
    start();
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
        SQLRETURN result;
        const char* state;  // "" none
        // SQL_NO_DATA here stands for the return code of the read, not for a value, so no case can
        // expect to read the number 100.
        SQLULEN read;       // what is read afterwards
    };
    // With every bit set this turns into -1 when narrowed to a signed type, and a check of the
    // upper bound alone would then let it pass.
    const SQLULEN huge = ~SQLULEN{0};
    // Some rows mark the edges of a range. A maximum length of 0 is stored as 262144. A rowset
    // size may be 1 to 65535, so 0 and 65536 are refused. An isolation level must be exactly one
    // bit: 3 holds two and 0 none, which gives HY024, while 16 is one bit but no supported level,
    // which gives HYC00.
    const Case cases[] = {
        {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "", 30},
        {SQL_ATTR_MAX_ROWS, 7, SQL_SUCCESS, "", 7},
        {SQL_ATTR_NOSCAN, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_NOSCAN, 2, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_MAX_LENGTH, 0, SQL_SUCCESS, "", 262144},
        {SQL_ATTR_MAX_LENGTH, 99, SQL_SUCCESS, "", 99},
        {SQL_ATTR_ASYNC_ENABLE, 1, SQL_ERROR, "HYC00", 0},
        {SQL_ATTR_ASYNC_ENABLE, 2, SQL_ERROR, "HY024", 0},
        {SQL_ATTR_ASYNC_ENABLE, 0, SQL_SUCCESS, "", 0},
        {SQL_ATTR_ROW_BIND_TYPE, 24, SQL_SUCCESS, "", 24},
        {SQL_ATTR_CURSOR_TYPE, 3, SQL_SUCCESS, "", 3},
        {SQL_ATTR_CURSOR_TYPE, 4, SQL_ERROR, "HY024", 3},
        {SQL_ATTR_CURSOR_TYPE, huge, SQL_ERROR, "HY024", 3},
        {SQL_ATTR_CONCURRENCY, 0, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_CONCURRENCY, 5, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_CONCURRENCY, 4, SQL_SUCCESS, "", 4},
        {SQL_ATTR_KEYSET_SIZE, 50, SQL_SUCCESS, "", 50},
        {SQL_ROWSET_SIZE, 0, SQL_ERROR, "HY024", 1},
        {SQL_ROWSET_SIZE, 65536, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_ROW_ARRAY_SIZE, 65535, SQL_SUCCESS, "", kNoRead},
        {SQL_ROWSET_SIZE, 1, SQL_SUCCESS, "", 1},  // both share one entry
        {SQL_ATTR_SIMULATE_CURSOR, 3, SQL_ERROR, "HY024", 2},
        {SQL_ATTR_SIMULATE_CURSOR, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_RETRIEVE_DATA, 2, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_USE_BOOKMARKS, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_USE_BOOKMARKS, 2, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_ACCESS_MODE, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_ACCESS_MODE, 2, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_AUTOCOMMIT, 2, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_AUTOCOMMIT, 0, SQL_SUCCESS, "", 0},
        {SQL_ATTR_LOGIN_TIMEOUT, 5, SQL_SUCCESS, "", 5},
        {SQL_ATTR_TRACE, 2, SQL_ERROR, "HY024", 0},
        {SQL_ATTR_TRACEFILE, 0, SQL_ERROR, "HY009", kNoRead},
        {SQL_ATTR_TRANSLATE_LIB, 0, SQL_ERROR, "08003", kNoRead},
        {SQL_ATTR_TRANSLATE_OPTION, 3, SQL_ERROR, "08003", SQL_NO_DATA},
        {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, "", SQL_TXN_SERIALIZABLE},
        {SQL_ATTR_TXN_ISOLATION, 16, SQL_ERROR, "HYC00", SQL_TXN_SERIALIZABLE},
        {SQL_ATTR_TXN_ISOLATION, 3, SQL_ERROR, "HY024", SQL_TXN_SERIALIZABLE},
        {SQL_ATTR_TXN_ISOLATION, 0, SQL_ERROR, "HY024", SQL_TXN_SERIALIZABLE},
        {SQL_ATTR_QUIET_MODE, 0x1234, SQL_SUCCESS, "", 0x1234},
        {SQL_ATTR_ANSI_APP, 1, SQL_SUCCESS, "", 1},
        {ODBC_ATTR_ISOLATION_ON_OPEN, 1, SQL_SUCCESS, "", 1},
        {ODBC_ATTR_ISOLATION_ON_OPEN, 2, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_ODBC_CURSORS, 0, SQL_ERROR, "HYC00", SQL_NO_DATA},
        {SQL_ATTR_CURRENT_CATALOG, 0, SQL_ERROR, "HYC00", SQL_NO_DATA},
        {SQL_ATTR_PACKET_SIZE, 512, SQL_ERROR, "HYC00", SQL_NO_DATA},
        {SQL_ATTR_AUTO_IPD, 1, SQL_ERROR, "HYC00", SQL_NO_DATA},
        {SQL_ATTR_METADATA_ID, 1, SQL_ERROR, "HYC00", 0},
        {4242, 1, SQL_ERROR, "HYC00", SQL_NO_DATA},
    };
    odbc_dbc* dbc = connection();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attribute << "=" << c.value);
        // The value travels in the pointer argument itself, not behind it. For the string
        // attributes a 0 is therefore a null pointer, which is how SQL_ATTR_TRACEFILE comes to
        // HY009.
        EXPECT_EQ(SQLSetConnectAttr(dbc, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), SQL_IS_UINTEGER),
                  c.result);
        // An accepted row expects no state at all, even right after a refused one, so the
        // diagnostics of the earlier call must be gone by now.
        const auto states = odbc_test::states(dbc);
        EXPECT_EQ(states.empty() ? "" : states[0], std::string(c.state));
        if (c.read == kNoRead) continue;
        SQLRETURN rc = SQL_ERROR;
        const SQLULEN got = read_back(dbc, c.attribute, &rc);
        // Without data the output is left unspecified, so only the return code is compared.
        if (c.read == SQL_NO_DATA) {
            EXPECT_EQ(rc, SQL_NO_DATA);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(got, c.read);
        }
    }
}

TEST_F(ConnectionAttributes, ReadsOfTheDriversOwnAndStringsCutToTheBuffer) {
    start();
    odbc_dbc* dbc = connection();
    // A start value other than zero shows that the read of ODBC_ATTR_ALWAYS_ZERO really stores
    // something.
    SQLULEN word = 99;
    EXPECT_EQ(SQLGetConnectAttr(dbc, ODBC_ATTR_ALWAYS_ZERO, &word, 0, nullptr), SQL_SUCCESS);
    // Only the low 32 bits are compared, since a 32-bit attribute need not fill the upper half of
    // the word.
    EXPECT_EQ(word & 0xffffffffu, 0u);
    // A handle that has not connected yet reports its connection as dead.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &word, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(word & 0xffffffffu, SQLULEN{SQL_CD_TRUE});
    SQLPOINTER pointer = nullptr;
    EXPECT_EQ(SQLGetConnectAttr(dbc, ODBC_ATTR_SELF, &pointer, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(pointer, static_cast<SQLPOINTER>(dbc));
    // The pointer still holds the handle from the read before, so finding null proves that this
    // call wrote it.
    EXPECT_EQ(SQLGetConnectAttr(dbc, ODBC_ATTR_CURRENT_STMT, &pointer, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"HY009"});
    // A 64-bit value is kept whole in the store, a statement reads it whole.
    const SQLULEN wide = SQLULEN{0x1234567890};
    // The number needs 37 bits. Cut to 32 it would come back as 0x34567890.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_QUIET_MODE, wide), SQL_SUCCESS);
    EXPECT_EQ(odbc_attr_value(dbc, SQL_ATTR_QUIET_MODE), wide);

    // Owned strings: kept after the caller's buffer goes, cut to the buffer.
    {
        std::string name = "/tmp/trace-file.log";
        // The length 10 ends the name after "/tmp/trace", in the middle of the buffer, so the copy
        // has to go by the length and not by the terminator.
        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRACEFILE, name.data(), 10), SQL_SUCCESS);
        // Overwriting the characters in place would show up as a row of x in the read below if the
        // driver had kept only the caller's pointer.
        name.assign(name.size(), 'x');
    }
    char text[32] = "";
    SQLINTEGER length = -1;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRACEFILE, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, "/tmp/trace");
    EXPECT_EQ(length, 10);
    // Cut with a warning and the whole length.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRACEFILE, text, 5, &length), SQL_SUCCESS_WITH_INFO);
    // A buffer of 5 takes four characters and the terminator.
    EXPECT_STREQ(text, "/tmp");
    EXPECT_EQ(length, 10);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"01004"});
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_OPT_TRACEFILE, reinterpret_cast<SQLULEN>("other")), SQL_SUCCESS);
    // SQLGetConnectOption has no argument for the buffer size, so the caller must bring enough
    // room for whatever is stored.
    char option[256] = "";
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_OPT_TRACEFILE, option), SQL_SUCCESS);
    EXPECT_STREQ(option, "other");

    // A browse connect under way refuses both.
    dbc->state = ODBC_DBC_CONNECTING;
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"HY010"});
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_QUERY_TIMEOUT, &word, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"HY010"});
    // The handle never really began to connect, and the fixture still holds it after the test, so
    // it gets its true state back.
    dbc->state = ODBC_DBC_ALLOCATED;
}

// The ODBC levels are the bits 1, 2, 4 and 8, and the server's digit is the position of the bit:
// SQL_TXN_SERIALIZABLE is 8 and becomes 3. The cases begin with 3 because a new connection is
// already at 0, so a first case of 0 would pass without any change.
TEST_F(ConnectionAttributes, IsolationGoesToTheServerAsItsDigit) {
    start();
    odbc_dbc* dbc = connected();
    odbc_dbc* other = connected();
    const struct {
        SQLULEN level;
        const char* digit;
    } cases[] = {{SQL_TXN_SERIALIZABLE, "3"},
                 {SQL_TXN_READ_COMMITTED, "1"},
                 {SQL_TXN_REPEATABLE_READ, "2"},
                 {SQL_TXN_READ_UNCOMMITTED, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digit);
        EXPECT_EQ(SQLSetConnectOption(dbc, SQL_TXN_ISOLATION, c.level), SQL_SUCCESS) << describe(dbc);
        char option[20] = "";
        // Asking the server on the same connection shows the level in force there, while the item
        // log below shows the request that carried it.
        EXPECT_EQ(odbc_req_get_option(dbc, "Isolation_level", option, sizeof option), 0);
        EXPECT_STREQ(option, c.digit);
        EXPECT_EQ(last_option_set("Isolation_level"), c.digit);
        // The connection's own setting: the other keeps its level.
        EXPECT_EQ(odbc_req_get_option(other, "Isolation_level", option, sizeof option), 0);
        EXPECT_STREQ(option, "0");
    }
    // Of several bits the highest decides: 8 and 2 together give 3, 4 and 1 give 2. No bit at all
    // gives 0.
    EXPECT_EQ(odbc_isolation_level(SQL_TXN_SERIALIZABLE | SQL_TXN_READ_COMMITTED), 3);
    EXPECT_EQ(odbc_isolation_level(SQL_TXN_REPEATABLE_READ | SQL_TXN_READ_UNCOMMITTED), 2);
    EXPECT_EQ(odbc_isolation_level(0), 0);
}

TEST_F(ConnectionAttributes, AFailedIsolationOptionLeavesTheAttribute) {
    // The server answers a set-option request with -200, yet connected() has to succeed under the
    // same setting.
    start({"setoption.error=-200,42000"});
    odbc_dbc* dbc = connected();
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);
    EXPECT_EQ(odbc_test::records(dbc).at(0).native, -200);
    // The attribute still has its default, so the stored value changes only once the server has
    // accepted the level. Otherwise the two would disagree after a refusal.
    EXPECT_EQ(odbc_attr_value(dbc, SQL_ATTR_TXN_ISOLATION), SQLULEN{SQL_TXN_READ_UNCOMMITTED});
}

TEST_F(ConnectionAttributes, SwitchingAutocommitCommitsFirst) {
    start();
    odbc_dbc* dbc = connected();
    struct Case {
        SQLULEN from, to;
        size_t commits;
    };
    // Only a real change commits: 1 to 0 and 0 to 1 send one commit each, while setting the value
    // already in force sends none and leaves the work pending.
    const Case cases[] = {{1, 0, 1}, {0, 0, 0}, {0, 1, 1}, {1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
        ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_AUTOCOMMIT, c.from), 0);
        // The mark is set by hand in every round, because a round that commits clears it.
        dbc->flags |= ODBC_DBC_UNCOMMITTED;
        // The log grows over all the rounds, so the commits are counted as a difference. The count
        // is taken after the starting value is set, so that step cannot add to it.
        const size_t before = log_count(" commit");
        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(c.to), 0), SQL_SUCCESS);
        EXPECT_EQ(log_count(" commit") - before, c.commits);
        EXPECT_EQ((dbc->flags & ODBC_DBC_UNCOMMITTED) != 0, c.commits == 0);
        EXPECT_EQ(odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT), c.to);
    }
}

// The commit of the switch fails: the pending work keeps its mark and the
// attribute its value.
TEST_F(ConnectionAttributes, AFailedCommitKeepsThePendingWork) {
    // Only the first commit fails, which lets the same call go through when it is tried again
    // below.
    start({"commit.error=-210,42W18", "commit.count=1"});
    odbc_dbc* dbc = connected();
    dbc->flags |= ODBC_DBC_UNCOMMITTED;
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_ERROR);
    EXPECT_EQ(odbc_test::records(dbc).at(0).native, -210);
    EXPECT_NE(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT), SQLULEN{SQL_AUTOCOMMIT_ON});
    // The next try commits and switches.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    EXPECT_EQ(dbc->flags & ODBC_DBC_UNCOMMITTED, 0);
    EXPECT_EQ(odbc_attr_value(dbc, SQL_ATTR_AUTOCOMMIT), SQLULEN{SQL_AUTOCOMMIT_OFF});
}

TEST_F(ConnectionAttributes, TranslationAttributesOnAConnectedHandle) {
    start();
    odbc_dbc* dbc = connected();
    // An idle handle refuses the same null name with 08003, so the check for a connection comes
    // before the check of the argument.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, nullptr, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"HY009"});
    char missing[] = "/nonexistent/libnothing.so";
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, missing, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"IM009"});
    EXPECT_EQ(dbc->translation_library, nullptr);
    char name[64] = "?";
    SQLINTEGER length = -1;
    // A failed load leaves no name behind, so the read finds no data.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, name, sizeof name, &length), SQL_NO_DATA);
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_TRANSLATE_OPTION, 17), SQL_SUCCESS);
    EXPECT_EQ(dbc->translation_option, 17u);
    // A library that loads; a failing name then gives it back.
    const std::string good = std::string(ZRV_LIB_DIR) + "/libzrv_translate_test.so";
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(good.c_str())), SQL_SUCCESS)
        << describe(dbc);
    EXPECT_NE(dbc->translation_library, nullptr);
    // This library is refused with the same IM009 as a missing file. The one already loaded must
    // stay in place together with its name, so it may be let go only after its successor has been
    // accepted.
    const std::string half = std::string(ZRV_LIB_DIR) + "/libzrv_translate_half.so";
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<char*>(half.c_str()), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"IM009"});
    EXPECT_NE(dbc->translation_library, nullptr);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(name, good.substr(0, sizeof name - 1));
}

// Only the addresses matter. Two different functions are needed to tell a replaced callback from
// one that was merely set again.
void callback_a(SQLHDBC, uint8_t, int32_t, uint16_t, const char*) {}
void callback_b(SQLHDBC, uint8_t, int32_t, uint16_t, const char*) {}

// The hook stays while any connection has a callback: a connection that
// never set one and sets 0 takes nothing away, one that sets it twice gives
// it back once, and a freed connection gives its share back.
TEST_F(ConnectionAttributes, TheHookFollowsTheConnectionsWithACallback) {
    start();
    odbc_dbc* a = connection();
    odbc_dbc* b = connection();
    // The hook is read afresh from the client environment at each call, so each check sees its
    // current value.
    const auto hook = [] { return odbc_client_env()->message_hook; };
    const auto set = [](odbc_dbc* dbc, void (*f)(SQLHDBC, uint8_t, int32_t, uint16_t, const char*)) {
        return SQLSetConnectAttr(dbc, ODBC_ATTR_MESSAGE_CALLBACK, reinterpret_cast<SQLPOINTER>(f), 0);
    };
    EXPECT_EQ(set(a, callback_a), SQL_SUCCESS);
    EXPECT_EQ(hook(), &odbc_message_trampoline);
    EXPECT_EQ(set(b, nullptr), SQL_SUCCESS);  // b never had one
    EXPECT_EQ(hook(), &odbc_message_trampoline);
    EXPECT_EQ(set(a, callback_b), SQL_SUCCESS);  // a replaces its own
    EXPECT_EQ(set(a, callback_a), SQL_SUCCESS);
    // The count is of connections, not of calls: a has set a callback three times and still counts
    // once.
    EXPECT_EQ(odbc_message_callback_count(), 1u);
    SQLPOINTER read = nullptr;
    EXPECT_EQ(SQLGetConnectAttr(a, ODBC_ATTR_MESSAGE_CALLBACK, &read, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(read, reinterpret_cast<SQLPOINTER>(&callback_a));
    EXPECT_EQ(set(b, callback_b), SQL_SUCCESS);
    EXPECT_EQ(set(a, nullptr), SQL_SUCCESS);
    EXPECT_EQ(hook(), &odbc_message_trampoline);  // b still relies on it
    // Clearing a second time must not take away the share that b holds, so the count stays at 1.
    EXPECT_EQ(set(a, nullptr), SQL_SUCCESS);
    EXPECT_EQ(odbc_message_callback_count(), 1u);
    // b freed with its callback set gives its count back.
    connections.pop_back();
    // b is the handle made last, so pop_back took exactly this one off the fixture's list. Left
    // there, it would be a pointer to a freed handle.
    EXPECT_EQ(odbc_dbc_free(b), SQL_SUCCESS);
    EXPECT_EQ(odbc_message_callback_count(), 0u);
    EXPECT_EQ(hook(), nullptr);
    // A message for a connection without a callback, or for no connection,
    // goes nowhere.
    odbc_message_trampoline(a, 1, 2, 3, "abc");
    // Neither call has a result to compare. The test passes if both simply return.
    odbc_message_trampoline(nullptr, 1, 2, 3, "abc");
}

}  // namespace
