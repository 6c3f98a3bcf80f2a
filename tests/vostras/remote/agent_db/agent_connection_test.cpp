// The agent's connections (vostras/remote/agent_database.h) against real
// fenro9 processes: the main set-up's requests in the item log for each
// run mode, the registration by file version, a live registration that
// refuses a run, the secondary set-up's options by what the database
// answers, the tracked CREATE and DROP VARIABLE, failures at each step, and
// every allocation of the open failed in turn.
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "tests/support/wire_peer.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"

namespace {

using agent_test::AgentTest;
using agent_test::Connection;
using agent_test::id_text;

// The requests after the connect, without the describes and drops the
// client sends on its own.
std::vector<std::string> requests_of(esqltest::Server& server) { return server.process().requests(); }

// The handle of the statement prepared from the (escaped) text.
std::string prepared_handle(esqltest::Server& server, const std::string& text) {
    bool seen = false;
    for (const std::string& line : server.process().log_lines()) {
        if (line.find("statement text=" + text) != std::string::npos) seen = true;
        const size_t at = line.find(" prepare statement=");
        if (seen && at != std::string::npos) return line.substr(at + 19);
    }
    return "";
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    for (const std::string& s : list)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(AgentTest, MainSetUpSendsItsStatementsInOrderForEachMode) {
    const struct {
        int32_t mode;
        const char* registered;
        std::vector<std::string> asked;
    } cases[] = {
        {AGENT_RUN_RECEIVE | AGENT_RUN_SEND, "palvex.zrv.quarnvil.both",
         {"palvex.zrv.quarnvil.send", "palvex.zrv.quarnvil.receive"}},
        {0, "palvex.zrv.quarnvil.both", {"palvex.zrv.quarnvil.send", "palvex.zrv.quarnvil.receive"}},
        {AGENT_RUN_RECEIVE, "palvex.zrv.quarnvil.receive", {"palvex.zrv.quarnvil.both"}},
        {AGENT_RUN_SEND, "palvex.zrv.quarnvil.send", {"palvex.zrv.quarnvil.both"}},
    };
    for (const auto& k : cases) {
        start();
        Connection c(OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", k.mode));
        ASSERT_TRUE(c) << k.mode;
        EXPECT_TRUE(reports().empty());
        const std::vector<std::string> r = requests_of(server());
        const std::vector<std::string> head(r.begin(), r.begin() + std::min<size_t>(r.size(), 6));
        EXPECT_EQ(head, (std::vector<std::string>{"statement CREATE VARIABLE RESENDREQUESTEDTIME TIMESTAMP",
                                                  "statement CREATE VARIABLE CURRENTTIME TIMESTAMP",
                                                  "get Delayed_commits", "set Quoted_identifier=on",
                                                  "get Compression", "get Verify_all_columns"}))
            << k.mode;
        // The options, then the database's own reads, then the registration.
        size_t at = 0;
        for (const char* want : {"get Save_remote_passwords", "get DT_timestamp_format",
                                 "statement select user_name, type_name, address from SYS.SYSREMOTEUSER",
                                 "statement select case_sensitivity from SYS.SYSINFO",
                                 "statement SELECT db_property( 'LogMirrorName' )", "statement select db_name()",
                                 "statement SELECT\n db_property( 'FileVersion' )\n FROM SYS.SYSINFO",
                                 "statement CALL dbo.qv_app_register( ?, ?, ?, ?, 'N', 'Y', 'MAIN' )",
                                 "statement CALL dbo.qv_app_get_status( ?, ?, ? )",
                                 "statement CALL dbo.qv_app_registration_unlock()"}) {
            while (at < r.size() && r[at].rfind(want, 0) != 0) ++at;
            EXPECT_LT(at, r.size()) << k.mode << " " << want;
        }
        // Delayed_commits has no value here: it is left alone.
        EXPECT_FALSE(contains(r, "set Delayed_commits")) << k.mode;
        EXPECT_EQ(log_after(" app register name="),
                  (std::vector<std::string>{std::string(k.registered) + " handle=1"}))
            << k.mode;
        std::vector<std::string> asked;
        for (const std::string& line : log_after(" app status name=")) asked.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(asked, k.asked) << k.mode;
        EXPECT_EQ(server().count_log(" app unlock"), 1) << k.mode;
        // The registration's inputs: the handle, the name, the user's text, 2.
        const std::vector<std::string> calls = log_after(" call procedure=call%20dbo.qv_app_register(*");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], std::string(" in=0x00000000 in=") + k.registered + " in=uid=DBA; in=0x02000000");
        EXPECT_TRUE(AgentNewerDatabase(c.c));
        // Both prepared statements are dropped (the drops go with the next
        // request).
        EXPECT_EQ(ExecuteAgentStatement(c.c, "select 1"), AGENT_OK);
        for (const char* call : {"CALL%20dbo.qv_app_register", "CALL%20dbo.qv_app_get_status"}) {
            const std::string handle = prepared_handle(server(), call);
            EXPECT_NE(handle, "") << call;
            EXPECT_EQ(server().count_log(" drop statement=" + handle), 1) << call;
        }
    }
}

TEST_F(AgentTest, RegistrationFollowsTheFileVersion) {
    const struct {
        const char* version;  // "" the stand-in's own (41)
        bool registered;
    } cases[] = {
        {"", true}, {"40", false}, {"1000", false}, {"1003", false}, {"1006", false}, {"1007", true}, {"1010", true},
    };
    for (const auto& k : cases) {
        std::vector<std::string> extra;
        if (k.version[0] != '\0') extra = {"-zr-reply", std::string("property.FileVersion=") + k.version};
        start("", extra);
        Connection c(OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND));
        ASSERT_TRUE(c) << k.version;
        EXPECT_EQ(AgentNewerDatabase(c.c) != 0, k.registered) << k.version;
        EXPECT_EQ(server().count_log(" app register name="), k.registered ? 1 : 0) << k.version;
        EXPECT_EQ(server().count_log("qv_app_registration_unlock"), k.registered ? 1 : 0) << k.version;
        EXPECT_TRUE(reports().empty()) << k.version;
    }
}

TEST_F(AgentTest, AVersionTheDatabaseDoesNotTellIsAnOldOne) {
    // NULL, and no row at all.
    for (const char* rows : {"rows=SELECT CAST(NULL AS SMALLINT)\n", "rows=SELECT 1 WHERE 0\n"}) {
        start(std::string("match select db_property( 'FileVersion' ) from sys.sysinfo\n") + rows);
        Connection c(OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND));
        ASSERT_TRUE(c) << rows;
        EXPECT_FALSE(AgentNewerDatabase(c.c));
        EXPECT_EQ(server().count_log(" app register name="), 0);
        EXPECT_TRUE(reports().empty());
    }
}

TEST_F(AgentTest, ALiveRegistrationRefusesARunItExcludes) {
    start();
    Connection receiving(OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_RECEIVE));
    ASSERT_TRUE(receiving);
    // A two-way run finds the receiving run's registration: refused, with
    // no report of its own.
    EXPECT_EQ(OpenAgentConnection(info_, AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_RECEIVE | AGENT_RUN_SEND),
              nullptr);
    EXPECT_TRUE(reports().empty());
    // The lock was let go and the refused connection ended.
    EXPECT_EQ(server().count_log(" app unlock"), 2);
    // A sending run asks about the two-way registration only, which the
    // refused run gave up with its connection.
    Connection sending(OpenAgentConnection(info_, AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND));
    EXPECT_TRUE(sending);
    // Once the receiving run has ended, a two-way run is refused by the
    // sending one.
    CloseAgentConnection(receiving.c);
    receiving.c = nullptr;
    EXPECT_EQ(OpenAgentConnection(info_, AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_RECEIVE | AGENT_RUN_SEND),
              nullptr);
    CloseAgentConnection(sending.c);
    sending.c = nullptr;
    Connection both(
        OpenAgentConnection(info_, AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_RECEIVE | AGENT_RUN_SEND));
    EXPECT_TRUE(both);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentTest, DelayedCommitsIsTurnedOffWhenTheDatabaseHasItOn) {
    const struct {
        const char* value;  // "" none
        bool set;
    } cases[] = {{"", false}, {"ON", true}, {"Off", false}, {"OFF", false}, {"yes", true}};
    for (const auto& k : cases) {
        std::vector<std::string> extra;
        if (k.value[0] != '\0') extra = {"-zr-reply", std::string("option.Delayed_commits=") + k.value};
        start("", extra);
        Connection c(OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND));
        ASSERT_TRUE(c) << k.value;
        EXPECT_EQ(contains(requests_of(server()), "set Delayed_commits=off"), k.set) << k.value;
    }
}

TEST_F(AgentTest, SecondarySetUpConnectsUnderItsNameAndSetsWhatTheDatabaseHasOff) {
    const struct {
        std::vector<std::string> options;  // option.<name>=<value> settings
        std::vector<std::string> sets;     // the set-option requests expected
    } cases[] = {
        {{}, {"set Wait_for_commit=on", "set Quoted_identifier=on"}},
        {{"option.Chained=OFF", "option.Delayed_commits=off", "option.Tsql_hex_constant=Off"},
         {"set Wait_for_commit=on", "set Quoted_identifier=on", "set Chained=on", "set Delayed_commits=on",
          "set Delayed_commit_timeout=500", "set Tsql_hex_constant=on"}},
        {{"option.Chained=ON", "option.Delayed_commits=ON", "option.Tsql_hex_constant=on"},
         {"set Wait_for_commit=on", "set Quoted_identifier=on"}},
        {{"option.Delayed_commits=OFF"},
         {"set Wait_for_commit=on", "set Quoted_identifier=on", "set Delayed_commits=on",
          "set Delayed_commit_timeout=500"}},
    };
    for (const auto& k : cases) {
        std::vector<std::string> extra;
        for (const std::string& o : k.options) extra.insert(extra.end(), {"-zr-reply", o});
        start("", extra);
        info();
        size_t seen = 0;
        for (int kind = AGENT_CONNECTION_APPLY; kind <= AGENT_CONNECTION_REMOTE_OPTION; ++kind) {
            const std::string name = "Secondary" + std::to_string(kind);
            Connection c(OpenAgentConnection(info_, kind, name.c_str(), 0));
            ASSERT_TRUE(c) << kind;
            // This connection's requests: no statement (no variables, no
            // registration), the options set.
            const std::vector<std::string> r = requests_of(server());
            std::vector<std::string> sets;
            for (size_t i = seen; i < r.size(); ++i) {
                EXPECT_EQ(r[i].rfind("statement ", 0), std::string::npos) << r[i];
                if (r[i].rfind("set ", 0) == 0) sets.push_back(r[i]);
            }
            seen = r.size();
            EXPECT_EQ(sets, k.sets) << kind;
            // The connect carried the connection's name.
            EXPECT_EQ(server().count_log(wire::hex(wire::bytes_of(";CON=" + name + ";"))), 1) << kind;
            EXPECT_TRUE(reports().empty());
        }
    }
    // Any other kind opens nothing.
    start();
    EXPECT_EQ(OpenAgentConnection(info(), 5, "x", 0), nullptr);
    EXPECT_EQ(OpenAgentConnection(info_, -1, "x", 0), nullptr);
}

TEST_F(AgentTest, AFailedConnectIsReportedAndGivesNoConnection) {
    start();
    // A wrong password: the server's -103, with its text.
    FreeAgentDatabaseInfo(info_);
    info_ = CreateAgentDatabaseInfo(vostras_test::record_text, agent_test::no_text, agent_test::no_text,
                                    vostras_test::record_text,
                                    ("UID=DBA;PWD=wrong;" + server().reach()).c_str());
    ASSERT_NE(info_, nullptr);
    for (int kind : {AGENT_CONNECTION_MAIN, AGENT_CONNECTION_APPLY, AGENT_CONNECTION_ERROR}) {
        EXPECT_EQ(OpenAgentConnection(info_, kind, "c", 0), nullptr);
        const std::vector<std::string> r = reports();
        ASSERT_EQ(r.size(), 1u) << kind;
        EXPECT_EQ(r[0].rfind(id_text(6678, {"-103", ""}), 0), 0u) << r[0];
    }
    // A connect that fails with -288 gives no connection either, silently.
    start("", {"-zr-reply", "connect.error=-288"});
    EXPECT_EQ(OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND), nullptr);
    EXPECT_EQ(OpenAgentConnection(info_, AGENT_CONNECTION_APPLY, "Apply", 0), nullptr);
    EXPECT_TRUE(reports().empty());
    // A string that does not parse gives no information at all.
    EXPECT_EQ(CreateAgentDatabaseInfo(vostras_test::record_text, agent_test::no_text, agent_test::no_text,
                                      vostras_test::record_text, "UID=DBA;PWD"),
              nullptr);
}

TEST_F(AgentTest, AStepThatFailsIsReportedAndEndsTheConnection) {
    // Each statement of the set-up failing in turn: one report of the
    // server's error (6678, then the plain text with its code), no
    // connection. -288 ends it without a report.
    const struct {
        const char* pattern;
        int32_t code;
        size_t reports;
    } cases[] = {
        {"create variable currenttime timestamp", -131, 2},
        {"select db_property( 'FileVersion' ) from sys.sysinfo", -141, 2},
        {"call dbo.qv_app_register(*", -265, 2},
        {"call dbo.qv_app_get_status(*", -265, 2},
        {"call dbo.qv_app_registration_unlock()", -265, 2},
        {"create variable currenttime timestamp", -288, 0},
        {"call dbo.qv_app_get_status(*", -288, 0},
    };
    for (const auto& k : cases) {
        start(std::string("match ") + k.pattern + "\nerror=" + std::to_string(k.code) + ",42W04,refused here\n");
        EXPECT_EQ(OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND), nullptr)
            << k.pattern;
        const std::vector<std::string> r = reports();
        ASSERT_EQ(r.size(), k.reports) << k.pattern;
        if (k.reports != 0) {
            EXPECT_EQ(r[0], id_text(6678, {std::to_string(k.code), "refused here"})) << k.pattern;
            EXPECT_EQ(r[1], "refused here (" + std::to_string(k.code) + ")") << k.pattern;
        }
        // The registration's lock is let go whatever failed after it began.
        if (std::string(k.pattern).find("get_status") != std::string::npos) {
            EXPECT_EQ(server().count_log(" app unlock"), 1) << k.pattern;
        }
    }
}

// A new connection holds no lock: another client's commit goes through
// while the agent's connections of every kind are open and idle.
TEST_F(AgentTest, ASetUpLeavesNoTransactionOpen) {
    start();
    Connection main(OpenAgentConnection(info(), AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND));
    ASSERT_TRUE(main);
    std::vector<std::unique_ptr<Connection>> others;
    for (int kind = AGENT_CONNECTION_APPLY; kind <= AGENT_CONNECTION_REMOTE_OPTION; ++kind) {
        others.push_back(std::make_unique<Connection>(
            OpenAgentConnection(info_, kind, ("Secondary" + std::to_string(kind)).c_str(), 0)));
        ASSERT_TRUE(*others.back()) << kind;
    }
    esqltest::ConnectedClient client(server());
    client.run("CREATE TABLE after_set_up (k INT PRIMARY KEY)");
    client.run("INSERT INTO after_set_up VALUES (1)");
    client.commit();
    EXPECT_EQ(client.ca.code, 0);
}

TEST_F(AgentTest, ASecondCreateOfAVariableIsNotSent) {
    start();
    Connection c(OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply", 0));
    ASSERT_TRUE(c);
    auto run = [&](const char* text) {
        std::string s = text;
        return ExecuteTrackedStatement(c.c, s.data());
    };
    EXPECT_EQ(run("create variable Tracked integer"), AGENT_OK);
    EXPECT_EQ(run("CREATE VARIABLE tracked INTEGER"), AGENT_OK);
    EXPECT_EQ(run("  Create   Variable TRACKED integer"), AGENT_OK);
    EXPECT_EQ(run("drop variable tracked"), AGENT_OK);
    EXPECT_EQ(run("create variable tracked integer"), AGENT_OK);
    EXPECT_EQ(run("set tracked = 5"), AGENT_OK);
    const std::vector<std::string> texts = server().process().statement_texts();
    EXPECT_EQ(texts, (std::vector<std::string>{"CREATE VARIABLE TRACKED INTEGER", "drop variable tracked",
                                               "CREATE VARIABLE TRACKED INTEGER", "set tracked = 5"}));
    EXPECT_EQ(server().count_log(" variable create name=TRACKED kind=integer null"), 2);
    EXPECT_EQ(server().count_log(" variable set name=TRACKED kind=integer size=1"), 1);
    // A create the server refuses is sent again next time.
    EXPECT_EQ(run("create variable other"), AGENT_ERROR);
    reports();
    EXPECT_EQ(run("create variable other"), AGENT_ERROR);
    EXPECT_EQ(server().count_log("statement text=CREATE%20VARIABLE%20OTHER"), 2);
    reports();
    // A variable that exists already stays known.
    EXPECT_EQ(ExecuteAgentStatement(c.c, "create variable made long varchar"), AGENT_OK);
    EXPECT_EQ(run("create variable made long varchar"), AGENT_ERROR);
    EXPECT_EQ(run("create variable made long varchar"), AGENT_OK);
    EXPECT_EQ(server().count_log("statement text=CREATE%20VARIABLE%20MADE"), 1);
}

TEST_F(AgentTest, EveryAllocationOfTheOpenFailedInTurn) {
    start();
    info();
    for (int n = 1;; ++n) {
        AgentConnection* c = nullptr;
        bool reached = false;
        {
            vostras_test::NthAllocation fail(n);
            c = OpenAgentConnection(info_, AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_SEND);
            reached = fail.reached();
        }
        reports();
        if (!reached) {
            ASSERT_NE(c, nullptr) << n;
            CloseAgentConnection(c);
            break;
        }
        // Null, or a connection that works all the same.
        if (c != nullptr) {
            EXPECT_EQ(ExecuteAgentStatement(c, "select 1"), AGENT_OK);
            CloseAgentConnection(c);
        }
        ASSERT_LT(n, 200);
    }
    // Every connection the attempts made has ended (the registrations with
    // them): a two-way run is not refused.
    Connection both(
        OpenAgentConnection(info_, AGENT_CONNECTION_MAIN, "quarnvil_main", AGENT_RUN_RECEIVE | AGENT_RUN_SEND));
    EXPECT_TRUE(both);
}

}  // namespace
