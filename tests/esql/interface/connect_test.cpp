// Connecting and disconnecting through the real libtamso9.so, the way an
// application calls it (the public header and the exports alone): refused
// logins and unparsable strings, a connection name used twice, the separate
// texts of dbpp_connect_40 with characters that mean something in a
// connection string, commit and rollback that release, the commit's count in
// counters[1], the string ping, and the parameter-record exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;

// An SQLCA started for the test's length.
struct Client {
    SQLCA ca{};
    Client() { EXPECT_EQ(db_init(&ca), 1); }
    ~Client() { EXPECT_EQ(db_fini(&ca), 1); }
    std::string parms() const { return std::string(ca.message_parms, static_cast<size_t>(ca.message_length)); }
};

TEST(Connect, RefusedLoginsAndUnparsableStringsReportTheirCodes) {
    Sandbox sandbox;
    // A data-source file without the source the string names.
    testing_util::write_file(sandbox.dir().file("odbc.ini"), "[other]\nUID=x\n");
    testing_util::ScopedEnv odbcini("ODBCINI", sandbox.dir().file("odbc.ini").c_str());
    Server server("refuse");
    ASSERT_TRUE(server.started());
    Client c;
    struct Case {
        std::string text;
        int32_t code;
        const char* state;
        const char* text_in_parms;  // a piece of the parser's message, or NULL
    } cases[] = {
        {server.dba("PWD=wrong"), -103, "28000", nullptr},
        {"UID=DBA;PWD=sql;NoSuchKeyword=1", -95, "08W49", "NoSuchKeyword"},
        {"UID=DBA;PWD='sql", -95, "08W49", nullptr},
        {"UID=DBA;DSN=no_such_source", -754, "08W54", "no_such_source"},
        {server.dba() + ";CON=fine", 0, "00000", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        const int made = db_string_connect(&c.ca, k.text.c_str());
        EXPECT_EQ(made, k.code == 0 ? 1 : 0);
        EXPECT_EQ(c.ca.code, k.code);
        EXPECT_STREQ(c.ca.state, k.state);
        if (k.code == -95 || k.code == -754) {
            // The parser's text, NUL included, cut to the area.
            EXPECT_GT(c.ca.message_length, 1);
            EXPECT_LE(c.ca.message_length, 70);
            EXPECT_EQ(c.ca.message_parms[c.ca.message_length - 1] == '\0' || c.ca.message_length == 70, true);
            if (k.text_in_parms != nullptr) {
                EXPECT_NE(c.parms().find(k.text_in_parms), std::string::npos) << c.parms();
            }
        }
    }
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, 0);
    dbpp_disconnect(&c.ca, "FINE");
    EXPECT_EQ(c.ca.code, 0);
}

// The same name twice: the first connection is ended (the server logs its
// disconnect), one record remains, and it holds the second connection.
TEST(Connect, TheSameNameTwiceKeepsOneRecordWithTheSecondConnection) {
    Sandbox sandbox;
    Server server("twice");
    ASSERT_TRUE(server.started());
    Client c;
    ASSERT_EQ(db_string_connect(&c.ca, server.dba("CON=dup").c_str()), 1);
    c.ca.counters[1] = 12;
    ASSERT_EQ(db_string_connect(&c.ca, server.dba("CON=Dup").c_str()), 1);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_STREQ(c.ca.state, "00000");
    EXPECT_EQ(c.ca.counters[1], 0);  // the SQLCA was cleared around the replacement
    EXPECT_TRUE(server.process().wait_for_log("c1 disconnect"));
    EXPECT_EQ(server.count_log("c2 disconnect"), 0);
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, 0);
    dbpp_disconnect(&c.ca, "dup");
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_TRUE(server.process().wait_for_log("c2 disconnect"));
    dbpp_disconnect(&c.ca, "dup");
    EXPECT_EQ(c.ca.code, -108);
    EXPECT_STREQ(c.ca.state, "08W02");
}

// A warning of the second connect is what the SQLCA shows after the first
// connection of the name was ended quietly.
TEST(Connect, TheReplacedConnectionDoesNotDisturbTheOutcome) {
    Sandbox sandbox;
    Server first("first");
    Server warned("warned", {"-zr-reply", "connect.error=200,01000"});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(warned.started());
    Client c;
    ASSERT_EQ(db_string_connect(&c.ca, first.dba("CON=x").c_str()), 1);
    // Through dbpp_connect_40 the warning is mapped into the SQLCA.
    testing_util::ScopedEnv reach("SQLCONNECT", esqltest::links(warned.port()).c_str());
    dbpp_connect_40(&c.ca, "DBA", "sql", "warned", "x", nullptr);
    EXPECT_EQ(c.ca.code, 200);
    EXPECT_STREQ(c.ca.state, "01000");
    EXPECT_TRUE(first.process().wait_for_log("c1 disconnect"));
    dbpp_setconnect(&c.ca, "X");
    EXPECT_EQ(c.ca.code, 0);
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, 0);
}

// dbpp_connect_40's texts are values, whatever they hold: a ";" or "=" in
// a password stays in the password and names no other keyword.
TEST(Connect, SeparateTextsAreQuotedAsValues) {
    Sandbox sandbox;
    const std::string tricky = "p;ENG=elsewhere;x='y\"";
    Server server("quoted", {"-zr-reply", "user.bob=" + tricky});
    ASSERT_TRUE(server.started());
    testing_util::ScopedEnv reach("SQLCONNECT", esqltest::links(server.port()).c_str());
    Client c;
    const struct {
        const char* user;
        std::string password;
        const char* name;
        int32_t code;
    } cases[] = {
        {"bob", tricky, "q1", 0},
        {"bob", "p", "q2", -103},  // the part before the ";" is not the password
        {"bob", " p;ENG=elsewhere;x='y\"", "q3", -103},
        {"bob", tricky, "name with; and =", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.password);
        dbpp_connect_40(&c.ca, k.user, k.password.c_str(), "quoted", k.name, nullptr);
        EXPECT_EQ(c.ca.code, k.code);
    }
    dbpp_setconnect(&c.ca, "name with; and =");
    EXPECT_EQ(c.ca.code, 0);
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, 0);
    dbpp_disconnect(&c.ca, "all");
    EXPECT_EQ(c.ca.code, 0);
    dbpp_setconnect(&c.ca, "q1");
    EXPECT_EQ(c.ca.code, -108);
}

// A connect that fails leaves the connection that was current in place:
// the lost link it reports (a server that ends the new connection in the
// middle of the connect's reply) is the new connection's.
TEST(Connect, AFailedConnectLeavesTheCurrentConnection) {
    Sandbox sandbox;
    Server good("good");
    Server closing("closing", {"-zr-reply", "connect.end=0"});
    ASSERT_TRUE(good.started());
    ASSERT_TRUE(closing.started());
    Client c;
    ASSERT_EQ(db_string_connect(&c.ca, good.dba("CON=main").c_str()), 1);
    const std::string failing[] = {closing.dba("CON=other"), "UID=DBA;PWD=sql;ENG=nowhere;" + esqltest::links(good.port())};
    for (const std::string& text : failing) {
        SCOPED_TRACE(text);
        EXPECT_EQ(db_string_connect(&c.ca, text.c_str()), 0);
        EXPECT_LT(c.ca.code, 0);
        db_ping_server(&c.ca);
        EXPECT_EQ(c.ca.code, 0) << "the current connection still answers";
    }
}

TEST(Transactions, CommitAndRollbackReleaseWhenAskedAndCountRows) {
    Sandbox sandbox;
    // Commits answered with row counts 5 and 7 (slot 1), then a disconnect.
    const std::string script = sandbox.dir().file("commit.script");
    testing_util::write_file(script, std::string(esqltest::kConnectReplyScript) +
                                         "tag 66\nitem 67 0500000001\ntag 0\nsend\n"
                                         "tag 66\nitem 67 0700000001\ntag 0\nsend\n");
    Server counting("counting", {"-zr-script", script});
    Server plain("plain");
    ASSERT_TRUE(counting.started());
    ASSERT_TRUE(plain.started());
    Client c;
    ASSERT_EQ(db_string_connect(&c.ca, counting.dba().c_str()), 1);
    dbpp_commit(&c.ca, DB_COMMIT);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(c.ca.counters[1], 5);
    dbpp_commit(&c.ca, DB_COMMIT_RELEASE);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(c.ca.counters[1], 12);
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, -101) << "commit mode 1 ended the connection";
    EXPECT_STREQ(c.ca.state, "08003");

    ASSERT_EQ(db_string_connect(&c.ca, plain.dba("CON=r").c_str()), 1);
    dbpp_commit(&c.ca, DB_COMMIT_2);
    EXPECT_EQ(c.ca.code, 0);
    dbpp_rollback(&c.ca, 0);
    EXPECT_EQ(c.ca.code, 0);
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, 0);
    dbpp_rollback(&c.ca, 1);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_TRUE(plain.process().wait_for_log("disconnect"));
    EXPECT_EQ(plain.count_log("commit"), 1);
    EXPECT_EQ(plain.count_log("rollback"), 2);
    dbpp_commit(&c.ca, DB_COMMIT);
    EXPECT_EQ(c.ca.code, -101);
    dbpp_rollback(&c.ca, 0);
    EXPECT_EQ(c.ca.code, -101);
}

TEST(Disconnect, ByStringByRecordAndUnparsable) {
    Sandbox sandbox;
    Server server("bystring");
    ASSERT_TRUE(server.started());
    Client c;
    ASSERT_EQ(db_string_connect(&c.ca, server.dba("CON=a").c_str()), 1);
    ASSERT_EQ(db_string_connect(&c.ca, server.dba("CON=b").c_str()), 1);
    ASSERT_EQ(db_string_connect(&c.ca, server.dba().c_str()), 1);  // the unnamed one, current

    // A string that does not parse: 0, and the SQLCA as the guard left it.
    c.ca.code = -1;
    EXPECT_EQ(db_string_disconnect(&c.ca, "CON=a;Bogus=1"), 0);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_STREQ(c.ca.state, "00000");
    EXPECT_EQ(db_string_disconnect(&c.ca, "UID=x;CON=A"), 1);
    EXPECT_EQ(db_string_disconnect(&c.ca, "CON=a"), 0);
    EXPECT_EQ(c.ca.code, -108);

    a_db_string_parms parms{};
    ASSERT_EQ(db_parse_string_parms("CON=b", &parms), 1);
    EXPECT_EQ(db_string_parms_disconnect(&c.ca, &parms), 1);
    EXPECT_EQ(db_string_parms_disconnect(&c.ca, &parms), 0);
    EXPECT_EQ(c.ca.code, -108);
    EXPECT_EQ(db_free_string_parms(&parms), 1);

    // Without a name: the current connection, the unnamed one.
    EXPECT_EQ(db_string_disconnect(&c.ca, "UID=DBA"), 1);
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, -101);
    EXPECT_EQ(db_string_disconnect(&c.ca, ""), 1);  // nothing current: nothing to do
    EXPECT_EQ(server.count_log(" disconnect"), 3);
}

TEST(Connect, ParametersRecordsConnectAndPing) {
    Sandbox sandbox;
    Server server("parmrec");
    ASSERT_TRUE(server.started());
    Client c;
    a_db_string_parms parms{};
    ASSERT_EQ(db_parse_string_parms(server.dba("CON=fromparms;PWD='s;q'").c_str(), &parms), 1);
    // The record's password differs from the server's: the whole value
    // "s;q" reaches the server.
    EXPECT_EQ(db_string_parms_connect(&c.ca, &parms), 0);
    EXPECT_EQ(c.ca.code, -103);
    EXPECT_EQ(db_free_string_parms(&parms), 1);
    EXPECT_EQ(parms.values, nullptr);
    ASSERT_EQ(db_parse_string_parms(server.dba("CON=fromparms").c_str(), &parms), 1);
    EXPECT_EQ(db_string_parms_connect(&c.ca, &parms), 1);
    EXPECT_EQ(c.ca.code, 0);
    db_free_string_parms(&parms);

    EXPECT_EQ(db_string_ping_server(&c.ca, server.dba().c_str(), 0), 1);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(db_string_ping_server(&c.ca, server.dba().c_str(), 1), 1);
    EXPECT_EQ(db_string_ping_server(&c.ca, ("UID=DBA;PWD=sql;ENG=nowhere;" + esqltest::links(server.port())).c_str(), 0), 0);
    EXPECT_EQ(c.ca.code, -100);
    // The failed ping leaves the current connection.
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, 0);
}

TEST(ParameterRecords, ParseResultsOfBothExports) {
    const struct {
        const char* text;
        int parsed;
        int code;
    } cases[] = {
        {"UID=a;PWD=b", 1, 0},
        {"", 1, 0},
        {"UID=a;Nonsense=b", 0, 4},
        {"UID='open", 0, 3},
        {"UID=a;LINKS=tcpip{x=1", 0, 5},
        {"UID=a;PWD", 0, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        a_db_string_parms parms{};
        EXPECT_EQ(db_parse_string_parms(k.text, &parms), k.parsed);
        EXPECT_EQ(db_free_string_parms(&parms), 1);
        EXPECT_EQ(db_parse_string_parms_ex(k.text, &parms), k.code);
        db_free_string_parms(&parms);
        EXPECT_EQ(db_parse_string_parms_ex(k.text, nullptr), k.code);
    }
    a_db_string_parms parms{};
    ASSERT_EQ(db_parse_string_parms("UID=a;PWD=b", &parms), 1);
    ASSERT_GE(parms.count, 37);
    EXPECT_STREQ(parms.values[0], "a");
    EXPECT_STREQ(parms.values[1], "b");
    db_free_string_parms(&parms);
    EXPECT_EQ(db_free_string_parms(nullptr), 1);
}

}  // namespace
