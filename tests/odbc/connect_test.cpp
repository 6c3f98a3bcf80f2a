// Connecting and disconnecting through the driver's cores against a real
// stand-in server: the three connect calls with their argument checks,
// completions, prompts and browsing; what the set-up makes of the server's
// answers (version and flags, the session batch with the isolation digit,
// the two option reads, InitString, the character set); and SQLDisconnect
// with lazy work pending and after the server went away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::ServerEnv;

// These tests mostly call the driver's cores, not the exported functions, so odbc_dbc_enter has to
// run on the handle before each core call. The two connect helpers here do that themselves, and
// the tests do it by hand before odbc_driver_connect, odbc_browse_connect and odbc_disconnect.
// Results are checked on the handle (state, client connection, keyword slots), in its diagnostics
// and in the server's log.
class Connect : public ServerEnv {
protected:
    // Only the password's length can be chosen, for the case with a bad length. The other two
    // strings are passed as null-terminated.
    SQLRETURN sql_connect(odbc_dbc* dbc, const char* dsn, const char* user, const char* password,
                          SQLSMALLINT password_length = SQL_NTS) {
        (void)odbc_dbc_enter(dbc);
        return odbc_sql_connect(dbc, reinterpret_cast<const SQLCHAR*>(dsn), SQL_NTS,
                                reinterpret_cast<const SQLCHAR*>(user), SQL_NTS,
                                reinterpret_cast<const SQLCHAR*>(password), password_length);
    }
    // One step of a browse. The caller repeats it on the same handle with the items asked for, and
    // out receives the driver's next request or, at the end, the complete connection string.
    SQLRETURN browse(odbc_dbc* dbc, const std::string& text, std::string* out) {
        (void)odbc_dbc_enter(dbc);
        // Zeroed, so that a call which writes nothing gives an empty string and not leftover
        // bytes.
        SQLCHAR buffer[512] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN r = odbc_browse_connect(dbc, reinterpret_cast<const SQLCHAR*>(text.c_str()), SQL_NTS,
                                                buffer, sizeof buffer, &length);
        *out = reinterpret_cast<char*>(buffer);
        return r;
    }
    // True when no keyword slot holds a value. A slot left over from a failed or closed connection
    // would slip into the next connect on the same handle.
    static bool no_slot_set(odbc_dbc* dbc) {
        for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row)
            if (odbc_slot_set(dbc, row)) return false;
        return true;
    }
};

TEST_F(Connect, ByConnectionStringAndDisconnect) {
    start();
    odbc_dbc* dbc = connection();
    SQLCHAR out[512] = {};
    SQLSMALLINT length = 0;
    const std::string in = connection_string();
    (void)odbc_dbc_enter(dbc);
    // The core is called directly here because the test needs the output string and its length.
    ASSERT_EQ(odbc_driver_connect(dbc, nullptr, reinterpret_cast<const SQLCHAR*>(in.c_str()), SQL_NTS, out,
                                  sizeof out, &length, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << describe(dbc);
    EXPECT_EQ(dbc->state, ODBC_DBC_CONNECTED);
    const std::string output = reinterpret_cast<char*>(out);
    EXPECT_NE(output.find("UID=DBA"), std::string::npos) << output;
    // The output string carries the password in clear, so that it can be used to connect again,
    // while the handle's own slot is masked.
    EXPECT_NE(output.find("PWD=sql"), std::string::npos) << output;
    // The length counts the characters without the terminator. It equals the size of the string
    // because 512 bytes are enough to hold it uncut.
    EXPECT_EQ(static_cast<size_t>(length), output.size());
    // The password is not kept in clear.
    EXPECT_STREQ(odbc_slot_text(dbc, ODBC_KW_PWD), "***");
    // The driver's client environment is of API kind 2 (ODBC), whose
    // app-connect record carries API word 0 where embedded SQL sends 2.
    EXPECT_EQ(log_count(" api=0 "), 1u) << testing::PrintToString(server->log_lines());
    (void)odbc_dbc_enter(dbc);
    EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS) << describe(dbc);
    EXPECT_EQ(dbc->state, ODBC_DBC_ALLOCATED);
    EXPECT_EQ(dbc->client_connection, nullptr);
    EXPECT_TRUE(no_slot_set(dbc));
    // The server may log the disconnect a little after the client's call has returned, so the test
    // waits for the line and does not count it at once.
    EXPECT_TRUE(server->wait_for_log(" disconnect"));
}

TEST_F(Connect, ArgumentsAndStates) {
    start();
    odbc_dbc* dbc = connected();
    struct Case {
        const char* what;
        SQLRETURN result;
        const char* state;
    };
    SQLCHAR out[8];
    const SQLCHAR in[] = "UID=DBA";
    (void)odbc_dbc_enter(dbc);
    const Case connected_cases[] = {
        {"SQLConnect when connected", sql_connect(dbc, "x", "DBA", "sql"), "08002"},
        {"SQLDriverConnect when connected", driver_connect(dbc, "UID=DBA"), "08002"},
    };
    for (const Case& c : connected_cases) {
        EXPECT_EQ(c.result, SQL_ERROR) << c.what;
        EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{c.state}) << c.what;
    }
    std::string request;
    EXPECT_EQ(browse(dbc, "UID=DBA", &request), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"08002"});
    // None of the refused calls may disturb the connection that is already there.
    EXPECT_EQ(dbc->state, ODBC_DBC_CONNECTED);

    odbc_dbc* other = connection();
    (void)odbc_dbc_enter(other);
    EXPECT_EQ(odbc_driver_connect(other, nullptr, nullptr, SQL_NTS, out, sizeof out, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(other), std::vector<std::string>{"HY009"});
    (void)odbc_dbc_enter(other);
    // SQL_NTS is -3 and the only negative length with a meaning, so -5 is refused.
    EXPECT_EQ(odbc_driver_connect(other, nullptr, in, -5, out, sizeof out, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(other), std::vector<std::string>{"HY090"});
    (void)odbc_dbc_enter(other);
    // The size of the output buffer is checked as well: a negative one gives the same HY090 as a
    // bad input length.
    EXPECT_EQ(odbc_driver_connect(other, nullptr, in, SQL_NTS, out, -1, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(other), std::vector<std::string>{"HY090"});
    (void)odbc_dbc_enter(other);
    EXPECT_EQ(odbc_browse_connect(other, nullptr, SQL_NTS, out, sizeof out, nullptr), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(other), std::vector<std::string>{"HY009"});
    // ODBC defines the completions 0 to 3, so 9 is refused although the connection string itself
    // is good.
    EXPECT_EQ(driver_connect(other, connection_string(), 9), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(other), std::vector<std::string>{"HY110"});
    EXPECT_EQ(other->state, ODBC_DBC_ALLOCATED);
    // The good connection string of the last call left nothing in the slots either.
    EXPECT_TRUE(no_slot_set(other));
    // A bad length posts HY090 for that argument; the connect goes on with
    // the others and fails for want of a password.
    EXPECT_EQ(sql_connect(other, "", "DBA", "sql", -7), SQL_ERROR);
    // Only the first record is compared, since the failure of the connect itself may add its own
    // after it.
    EXPECT_EQ(odbc_test::states(other).front(), "HY090");
    (void)odbc_dbc_enter(other);
    // With neither a connection nor a browse under way, there is nothing to disconnect.
    EXPECT_EQ(odbc_disconnect(other), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(other), std::vector<std::string>{"08003"});
}

// The same refusal by the server ends differently by completion. SQL_DRIVER_NOPROMPT passes it on
// to the application as an error. The three that may ask the user end in SQL_NO_DATA without a
// record, which is the code ODBC has for a cancelled dialog.
TEST_F(Connect, AWrongPasswordByCompletion) {
    start();
    struct Case {
        SQLUSMALLINT completion;
        SQLRETURN result;
        bool posted;  // the server's refusal is in the diagnostics
    };
    const Case cases[] = {
        {SQL_DRIVER_NOPROMPT, SQL_ERROR, true},
        {SQL_DRIVER_COMPLETE, SQL_NO_DATA, false},
        {SQL_DRIVER_COMPLETE_REQUIRED, SQL_NO_DATA, false},
        {SQL_DRIVER_PROMPT, SQL_NO_DATA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.completion);
        odbc_dbc* dbc = connection();
        EXPECT_EQ(driver_connect(dbc, connection_string("wrong"), c.completion), c.result);
        const auto records = odbc_test::records(dbc);
        if (c.posted) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].state, "28000");
            EXPECT_EQ(records[0].native, -103);
            // The server's own text behind the driver's prefixes.
            EXPECT_EQ(records[0].text.find('['), 0u) << records[0].text;
            EXPECT_NE(records[0].text.find("password"), std::string::npos) << records[0].text;
        } else {
            EXPECT_TRUE(records.empty()) << describe(dbc);
        }
        // However the attempt ended, the handle must be idle again, with no client connection and
        // no keywords, so that the next connect starts from nothing.
        EXPECT_EQ(dbc->state, ODBC_DBC_ALLOCATED);
        EXPECT_EQ(dbc->client_connection, nullptr);
        EXPECT_TRUE(no_slot_set(dbc));
    }
    // SQLConnect with a wrong password.
    odbc_dbc* dbc = connection();
    (void)odbc_dbc_enter(dbc);
    const std::string more = "ENG=odbcs;" + links();
    // SQLConnect takes no connection string, so the way to the server is put into the slots
    // beforehand. The first 10 characters of links() are passed over, and the length has to shrink
    // by the same 10.
    ASSERT_EQ(odbc_slot_store(dbc, ODBC_KW_COMM_LINKS, links().c_str() + 10, links().size() - 10, 1), 0);
    ASSERT_EQ(odbc_slot_store(dbc, ODBC_KW_ENGINE_NAME, "odbcs", 5, 1), 0);
    EXPECT_EQ(sql_connect(dbc, "", "DBA", "nope"), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"28000"});
    // The slots filled by hand before the call are cleared too, not only those that came from its
    // arguments.
    EXPECT_TRUE(no_slot_set(dbc));
}

// The slots carry a browse from one call to the next. The first call says where the server is, the
// later ones bring only the user and password, and the last can connect only because the earlier
// answers were kept. While the driver still asks, the handle stays in ODBC_DBC_CONNECTING.
TEST_F(Connect, BrowsingAsksThenConnects) {
    start();
    odbc_dbc* dbc = connection();
    std::string out;
    const std::string where = "ENG=odbcs;" + links();
    EXPECT_EQ(browse(dbc, where, &out), SQL_NEED_DATA) << describe(dbc);
    EXPECT_EQ(dbc->state, ODBC_DBC_CONNECTING);
    EXPECT_NE(out.find("UID"), std::string::npos) << out;
    EXPECT_NE(out.find("PWD"), std::string::npos) << out;
    // A wrong password: asked again, the user and password forgotten.
    EXPECT_EQ(browse(dbc, "UID=DBA;PWD=wrong", &out), SQL_NEED_DATA) << describe(dbc);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"28000"});
    EXPECT_FALSE(odbc_slot_set(dbc, ODBC_KW_UID));
    EXPECT_FALSE(odbc_slot_set(dbc, ODBC_KW_PWD));
    // Only the refused user and password are dropped. The links stay, or the application would
    // have to name the server again.
    EXPECT_TRUE(odbc_slot_set(dbc, ODBC_KW_COMM_LINKS));
    EXPECT_EQ(dbc->state, ODBC_DBC_CONNECTING);
    // An item the driver does not know: asked again too.
    EXPECT_EQ(browse(dbc, "Bogus=1;UID=DBA", &out), SQL_NEED_DATA);
    // The unknown item spoils the whole string: the UID that came with it is not kept either.
    EXPECT_FALSE(odbc_slot_set(dbc, ODBC_KW_UID));
    EXPECT_EQ(browse(dbc, "UID=DBA;PWD=sql", &out), SQL_SUCCESS) << describe(dbc);
    EXPECT_EQ(dbc->state, ODBC_DBC_CONNECTED);
    EXPECT_NE(out.find("UID=DBA"), std::string::npos) << out;
    EXPECT_STREQ(odbc_slot_text(dbc, ODBC_KW_PWD), "***");
    // A browse left unfinished disconnects by forgetting its slots.
    odbc_dbc* half = connection();
    EXPECT_EQ(browse(half, where, &out), SQL_NEED_DATA);
    (void)odbc_dbc_enter(half);
    // An idle handle would answer 08003 here, but an unfinished browse counts as something to end,
    // so the call succeeds.
    EXPECT_EQ(odbc_disconnect(half), SQL_SUCCESS);
    EXPECT_EQ(half->state, ODBC_DBC_ALLOCATED);
    EXPECT_TRUE(no_slot_set(half));
}

// The version becomes first * 1000 + second * 100 + third, so 9.0.2.3648 gives 9002 with its
// fourth part ignored, and 12.1 gives 12100. Text before the first digit is skipped, and a text
// without digits gives 0. Each part is capped at 999999, which makes the largest result 1100998899
// and keeps it within 32 bits.
TEST_F(Connect, SetUpFromTheServersAnswers) {
    struct Case {
        const char* version;  // the set-up's version text
        uint32_t server_version;
        uint8_t flags;   // of 0x01, 0x02 and 0x04
        uint8_t flags2;
    };
    // The flags follow from the number. Bits 0x02 and 0x04 are absent at 7004 and present at 8000.
    // The bit in flags2 is absent at 9001 and present at 9002.
    const Case cases[] = {
        {"9.0.2.3648", 9002, 0x07, 0x01},
        {"9.0.1", 9001, 0x07, 0x00},
        {"8.0.0", 8000, 0x07, 0x00},
        {"Version 7.0.4 (build 12)", 7004, 0x01, 0x00},
        {"no digits", 0, 0x01, 0x00},
        {"12.1", 12100, 0x07, 0x01},
        {"99999999999.99999999999.99999999999", 999999 * 1000 + 999999 * 100 + 999999, 0x07, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The answer is fixed when the server starts, so each case needs a server of its own.
        start({std::string("fixed.setup=") + c.version});
        odbc_dbc* dbc = connected();
        EXPECT_EQ(dbc->server_version, c.server_version);
        // Only three bits are compared, because the same field also holds other marks of the
        // connection.
        EXPECT_EQ(dbc->flags & 0x07, c.flags);
        EXPECT_EQ(dbc->flags2, c.flags2);
        // The stand-in compares case-insensitively and is no analytic server.
        EXPECT_EQ(dbc->flags & (ODBC_DBC_CASE_SENSITIVE | ODBC_DBC_ANALYTIC_SERVER), 0);
        (void)odbc_dbc_enter(dbc);
        EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS);
    }
}

TEST_F(Connect, TheSessionBatchCarriesTheIsolationDigit) {
    start({"option.ODBC_distinguish_char_and_varchar=On"});
    struct Case {
        const char* keyword;  // IsolationLevel
        SQLULEN attribute;
        const char* digit;
    };
    // A value outside 0 to 3, or one that is no number, does not fail the connect: 7 and x both
    // end at level 0.
    const Case cases[] = {
        {"", SQL_TXN_READ_UNCOMMITTED, "0"},
        {"IsolationLevel=1", SQL_TXN_READ_COMMITTED, "1"},
        {"IsolationLevel=2", SQL_TXN_REPEATABLE_READ, "2"},
        {"IsolationLevel=3", SQL_TXN_SERIALIZABLE, "3"},
        {"IsolationLevel=7", SQL_TXN_READ_UNCOMMITTED, "0"},
        {"IsolationLevel=x", SQL_TXN_READ_UNCOMMITTED, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        odbc_dbc* dbc = connected(c.keyword);
        EXPECT_EQ(odbc_attr_value(dbc, SQL_ATTR_TXN_ISOLATION), c.attribute);
        char option[20] = "";
        // The attribute above is the driver's own record. This asks the server, so the two must
        // agree on the level.
        EXPECT_EQ(odbc_req_get_option(dbc, "Isolation_level", option, sizeof option), 0);
        EXPECT_STREQ(option, c.digit);
        EXPECT_EQ(odbc_req_get_option(dbc, "Date_format", option, sizeof option), 0);
        EXPECT_STREQ(option, "yyyy-mm-dd");
        // One option the server holds "On", the other it lacks.
        EXPECT_EQ(dbc->flags & (ODBC_DBC_CHAR_NOT_VARCHAR | ODBC_DBC_BINARY_AS_VARBINARY), ODBC_DBC_CHAR_NOT_VARCHAR);
    }
}

TEST_F(Connect, DriverOptionsFromTheSlots) {
    start();
    struct Case {
        const char* keywords;
        uint32_t options;
    };
    // A yes or a number other than 0 turns AutoPreCommit on, as 2 does here. DescribeCursor has
    // one bit for each of its settings: never is 0x40, yes or 1 is 0x80, always or 2 is 0x100. The
    // unknown number 5 is taken like 1. Without the keyword none of the three bits is set.
    const Case cases[] = {
        {"", 0},
        {"AutoPreCommit=yes", 0x400},
        {"AutoPreCommit=2", 0x400},
        {"AutoPreCommit=0;PrefetchOnOpen=Y", 0x1000},
        {"DescribeCursor=never", 0x40},
        {"DescribeCursor=always", 0x100},
        {"DescribeCursor=Yes", 0x80},
        {"DescribeCursor=1", 0x80},
        {"DescribeCursor=2", 0x100},
        {"DescribeCursor=5", 0x80},
    };
    for (const Case& c : cases) {
        odbc_dbc* dbc = connected(c.keywords);
        // The whole word is compared, so a bit set by mistake fails the case just as a missing one
        // does.
        EXPECT_EQ(dbc->driver_options, c.options) << c.keywords;
    }
}

TEST_F(Connect, InitStringAndCharacterSet) {
    start();
    // The braces quote the value, so the statement with its spaces and parentheses arrives as one
    // item.
    odbc_dbc* dbc = connected("InitString={CREATE TABLE from_init(a int)}");
    EXPECT_EQ(odbc_table_exists(dbc, "from_init"), 1);
    // The app-connect reply's charset, and its code page.
    EXPECT_NE(dbc->client_code_page, 0u);
    EXPECT_GE(dbc->client_char_size, 1u);
    char name[32] = "";
    EXPECT_EQ(odbc_query_charset(dbc, name, sizeof name), 0);
    EXPECT_STRNE(name, "");

    odbc_dbc* failing = connection();
    // A statement that fails does not undo the connect. The call returns a warning, the handle
    // stays connected, and the server's error is left in the diagnostics.
    EXPECT_EQ(driver_connect(failing, connection_string("sql", "InitString=SELEKT 1")), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(failing->state, ODBC_DBC_CONNECTED);
    const auto records = odbc_test::records(failing);
    ASSERT_EQ(records.size(), 1u);
    // Only the sign is checked, since any negative code means that the server refused the
    // statement.
    EXPECT_LT(records[0].native, 0);
}

// What happens to pending work depends on autocommit. When it is on, the disconnect sends the
// commit that is still owed. When it is off, the transaction belongs to the application, and
// whatever it did not commit is lost.
TEST_F(Connect, DisconnectCommitsLazyWorkFirst) {
    start();
    odbc_dbc* dbc = connected();
    ASSERT_GE(odbc_req_run_text(dbc, nullptr, "CREATE TABLE lazy(a int)", SQL_NTS), 0);
    ASSERT_GE(odbc_req_run_text(dbc, nullptr, "INSERT INTO lazy VALUES(1)", SQL_NTS), 0);
    // Work an autocommit has not committed yet.
    dbc->flags |= ODBC_DBC_UNCOMMITTED;
    // Counted after the two statements, so that a commit of theirs is not taken for the one the
    // disconnect sends.
    const size_t commits = log_count(" commit");
    (void)odbc_dbc_enter(dbc);
    EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS) << describe(dbc);
    EXPECT_EQ(log_count(" commit") - commits, 1u);
    odbc_dbc* other = connected();
    // A second connection sees the row, which shows that it was committed and not merely visible
    // to the session that wrote it.
    EXPECT_EQ(value(other, "SELECT COUNT(*) FROM lazy"), "1");

    // With autocommit off the work is rolled back.
    odbc_dbc* manual = connected();
    ASSERT_EQ(odbc_attr_set(manual, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), 0);
    ASSERT_GE(odbc_req_run_text(manual, nullptr, "INSERT INTO lazy VALUES(2)", SQL_NTS), 0);
    manual->flags |= ODBC_DBC_UNCOMMITTED;
    (void)odbc_dbc_enter(manual);
    EXPECT_EQ(odbc_disconnect(manual), SQL_SUCCESS);
    // The count is still 1 and not 2, so the second row went with the rollback.
    EXPECT_EQ(value(other, "SELECT COUNT(*) FROM lazy"), "1");
}

TEST_F(Connect, DisconnectAfterTheServerWentAway) {
    start();
    odbc_dbc* dbc = connected();
    // The mark gives the disconnect a commit to send over a link that no longer exists.
    dbc->flags |= ODBC_DBC_UNCOMMITTED;
    ASSERT_EQ(server->stop(), 0);
    (void)odbc_dbc_enter(dbc);
    // The lost link is reported as a warning, not an error, because the handle does end up
    // disconnected. An error would leave the application with a handle that it could neither use
    // nor close.
    EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(odbc_test::states(dbc), std::vector<std::string>{"01002"});
    EXPECT_EQ(dbc->state, ODBC_DBC_ALLOCATED);
    EXPECT_EQ(dbc->client_connection, nullptr);
    // The handle connects again to a new server.
    start();
    // The same handle is used again, so the broken connection must have left nothing on it that
    // stops a new one.
    EXPECT_EQ(driver_connect(dbc, connection_string()), SQL_SUCCESS) << describe(dbc);
}

TEST_F(Connect, SaveFileLeavesTheDataSourceOutOfTheOutputString) {
    start();
    odbc_dbc* dbc = connection();
    const std::string in = connection_string() + ";SAVEFILE=x.dsn;DSN=nowhere";
    SQLCHAR out[512] = {};
    (void)odbc_dbc_enter(dbc);
    // A DSN that names no data source still connects by the string's keywords.
    const SQLRETURN r = odbc_driver_connect(dbc, nullptr, reinterpret_cast<const SQLCHAR*>(in.c_str()), SQL_NTS,
                                            out, sizeof out, nullptr, SQL_DRIVER_NOPROMPT);
    // A warning is accepted as well as plain success; the test is about the output string.
    ASSERT_TRUE(r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) << describe(dbc);
    const std::string output = reinterpret_cast<char*>(out);
    // The search is case-sensitive and includes the "=", so the file name x.dsn could not be
    // mistaken for the keyword.
    EXPECT_EQ(output.find("DSN="), std::string::npos) << output;
    EXPECT_NE(output.find("UID=DBA"), std::string::npos) << output;
}

// A start line starts a local stand-in (over shared memory) when no server
// answers; it stops again with its last connection.
TEST_F(Connect, AStartLineStartsTheServer) {
    // This test does not call start(), so the server has to come from this line. The database file
    // lies in the fixture's directory.
    const std::string line = wire::fenro9_path() + " -x sharedmemory -zr-create " + settings.dir.file("autos.db") +
                             " -zr-lifetime 60";
    odbc_dbc* dbc = connection();
    EXPECT_EQ(driver_connect(dbc, "UID=DBA;PWD=sql;ENG=autos;Start=" + line), SQL_SUCCESS) << describe(dbc);
    // A query with a known answer shows that the started server really works and did not merely
    // accept the link.
    EXPECT_EQ(value(dbc, "SELECT 6 * 7"), "42");
    (void)odbc_dbc_enter(dbc);
    EXPECT_EQ(odbc_disconnect(dbc), SQL_SUCCESS) << describe(dbc);
}

}  // namespace
