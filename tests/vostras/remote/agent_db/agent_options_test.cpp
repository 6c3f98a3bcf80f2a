// ReadAgentOptions (vostras/remote/agent_database.h) against real fenro9
// processes: every option absent, on and off; the procedure call texts; the
// DT formats' trailing blanks; External_remote_options without
// SYSREMOTEOPTION; the consolidated user, none, or one the database gives
// as NULLs; case sensitivity; the mirror log's folder; the database name;
// -288 at the steps (what was read stays, the rest keeps what it had); a
// step that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "vostras/tool_sql.h"

namespace {

using agent_test::AgentTest;
using agent_test::Connection;
using agent_test::id_text;

// Permanent options for everyone, set through a client of the test's.
void set_options(esqltest::Server& server, const std::vector<std::pair<const char*, const char*>>& options) {
    esqltest::ConnectedClient client(server);
    for (const auto& [name, value] : options)
        EXPECT_TRUE(ToolSqlSetOption(&client.ca, nullptr, name, value, 0)) << name;
}

std::string text(const char* t) { return t != nullptr ? t : "(none)"; }

// Every option the reading keeps, as text, in the order it reads them.
std::vector<std::string> values(const AgentConnection* c) {
    return {std::to_string(AgentCompression(c)),
            std::to_string(AgentVerifyAllColumns(c)),
            std::to_string(AgentSend5002(c)),
            std::to_string(AgentBouncingDeletes(c)),
            std::to_string(AgentBouncingUpdates(c)),
            std::to_string(AgentQualifyOwners(c)),
            std::to_string(AgentQuoteAllIdentifiers(c)),
            std::to_string(AgentSubscribeByRemote(c)),
            std::to_string(AgentExternalRemoteOptions(c)),
            std::to_string(AgentSaveRemotePasswords(c)),
            text(AgentReplicationErrorCall(c)),
            text(AgentReplicationErrorPieceCall(c)),
            text(AgentTimeFormat(c)),
            text(AgentDateFormat(c)),
            text(AgentTimestampFormat(c))};
}

const std::vector<std::string> kDefaults = {"-1", "0", "0", "1", "0", "1", "0", "0", "1", "1",
                                            "(none)", "(none)", "(none)", "(none)", "(none)"};

// Every option set against its default.
const std::vector<std::pair<const char*, const char*>> kOpposite = {
    {"Compression", "7"},
    {"Verify_all_columns", "On"},
    {"Send_5002", "on"},
    {"Bouncing_deletes", "OFF"},
    {"Bouncing_updates", "ON"},
    {"Qualify_owners", "Off"},
    {"Quote_all_identifiers", "oN"},
    {"Subscribe_by_remote", "ON"},
    {"External_remote_options", "OFF"},
    {"Save_remote_passwords", "off"},
    {"Replication_error", "dba.rep_err"},
    {"Replication_error_piece", "dba.rep_err_piece"},
    {"DT_time_format", "HH:NN:SS   "},
    {"DT_date_format", "YYYY-MM-DD"},
    {"DT_timestamp_format", "YYYY-MM-DD HH:NN  "},
};
const std::vector<std::string> kOppositeValues = {"7",
                                                  "1",
                                                  "1",
                                                  "0",
                                                  "1",
                                                  "0",
                                                  "1",
                                                  "1",
                                                  "0",
                                                  "0",
                                                  "CALL dba.rep_err ( ? )",
                                                  "CALL dba.rep_err_piece ( ? )",
                                                  "HH:NN:SS",
                                                  "YYYY-MM-DD",
                                                  "YYYY-MM-DD HH:NN"};

class AgentOptions : public AgentTest {
protected:
    // A connection that reads no option itself, then the reading.
    int read(AgentConnection** out) {
        *out = OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply", 0);
        EXPECT_NE(*out, nullptr);
        return *out != nullptr ? ReadAgentOptions(*out) : -1;
    }
};

TEST_F(AgentOptions, EachOptionAbsentOnAndOff) {
    // Absent: the defaults.
    start();
    AgentConnection* c = nullptr;
    EXPECT_EQ(read(&c), AGENT_OK);
    Connection absent(c);
    EXPECT_EQ(values(c), kDefaults);
    // Each set against its default (in any case; trailing blanks go).
    start();
    set_options(server(), kOpposite);
    EXPECT_EQ(read(&c), AGENT_OK);
    Connection opposite(c);
    // SYSREMOTEOPTION is there, so External_remote_options stays off.
    EXPECT_EQ(values(c), kOppositeValues);
    // Each set to its default's value, and texts of blanks alone.
    start();
    set_options(server(), {{"Compression", "-1"}, {"Verify_all_columns", "OFF"}, {"Send_5002", "no"},
                           {"Bouncing_deletes", "ON"}, {"Bouncing_updates", "yes"}, {"Qualify_owners", "on"},
                           {"Quote_all_identifiers", "1"}, {"Subscribe_by_remote", "off"},
                           {"External_remote_options", "ON"}, {"Save_remote_passwords", "ON"},
                           {"Replication_error", ""}, {"Replication_error_piece", "   "},
                           {"DT_time_format", "  "}, {"DT_date_format", ""}, {"DT_timestamp_format", " "}});
    EXPECT_EQ(read(&c), AGENT_OK);
    Connection same(c);
    EXPECT_EQ(values(c), kDefaults);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentOptions, RemoteOptionsAreExternalWithoutTheirTable) {
    start();
    set_options(server(), {{"External_remote_options", "OFF"}});
    {
        esqltest::ConnectedClient client(server());
        client.run("DROP TABLE SYS.SYSREMOTEOPTION");
    }
    AgentConnection* c = nullptr;
    EXPECT_EQ(read(&c), AGENT_OK);
    Connection held(c);
    EXPECT_TRUE(AgentExternalRemoteOptions(c));
    const std::vector<std::string> texts = server().process().statement_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "SELECT min( table_id )\n FROM SYS.SYSTABLE\n WHERE table_name = 'SYSREMOTEOPTION'"),
              texts.end());
    // On: the table is not asked about.
    start();
    EXPECT_EQ(read(&c), AGENT_OK);
    Connection on(c);
    EXPECT_EQ(server().count_log("SYSREMOTEOPTION"), 0);
}

TEST_F(AgentOptions, TheConsolidatedUser) {
    start();
    AgentConnection* c = nullptr;
    // None.
    EXPECT_EQ(read(&c), AGENT_OK);
    Connection none(c);
    EXPECT_STREQ(AgentConsolidatedUser(c), "");
    EXPECT_STREQ(AgentConsolidatedLinkType(c), "");
    EXPECT_EQ(AgentConsolidatedAddress(c), nullptr);
    // One, beside a user that is not consolidated; trailing blanks go.
    replication_setup::ReplicationSetup s;
    s.remote_type(1, "FILE   ", "pub_dir")
        .remote_type(2, "SMTP", "pub@example")
        .remote_user("field", 2, "field@example")
        .remote_user("cons", 1, "cons_dir/in   ", true);
    setup(s);
    EXPECT_EQ(ReadAgentOptions(c), AGENT_OK);
    EXPECT_STREQ(AgentConsolidatedUser(c), "cons");
    EXPECT_STREQ(AgentConsolidatedLinkType(c), "FILE");
    ASSERT_NE(AgentConsolidatedAddress(c), nullptr);
    EXPECT_STREQ(AgentConsolidatedAddress(c), "cons_dir/in");
    // None again: what was there goes.
    {
        esqltest::ConnectedClient client(server());
        client.run("UPDATE SYS.SYSREMOTEUSER SET consolidate = 'N'");
        client.commit();
    }
    EXPECT_EQ(ReadAgentOptions(c), AGENT_OK);
    EXPECT_STREQ(AgentConsolidatedUser(c), "");
    EXPECT_EQ(AgentConsolidatedAddress(c), nullptr);
    // A row of NULLs is a user without a name, type or address.
    start("match select user_name, type_name, address from sys.sysremoteuser*\n"
          "rows=SELECT CAST(NULL AS VARCHAR(128)), CAST(NULL AS VARCHAR(64)), CAST(NULL AS VARCHAR(10))\n");
    EXPECT_EQ(read(&c), AGENT_OK);
    Connection nulls(c);
    EXPECT_STREQ(AgentConsolidatedUser(c), "");
    ASSERT_NE(AgentConsolidatedAddress(c), nullptr);
    EXPECT_STREQ(AgentConsolidatedAddress(c), "");
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentOptions, TheDatabasesOwnProperties) {
    // Case sensitivity, the mirror log's folder and the name, as the
    // database gives them.
    const struct {
        std::vector<std::string> extra;
        const char* answers;
        const char* case_sensitivity;  // SYSINFO's value, set by a client
        int case_sensitive;
        const char* mirror;  // the folder, "(none)" for none
        const char* name;
    } cases[] = {
        {{}, "", "N", 0, "(none)", "agent"},
        {{"-zr-reply", "property.LogMirrorName=/var/logs/mirror/db.mlg"}, "", "Y", 1, "/var/logs/mirror/", "agent"},
        {{"-zr-reply", "property.LogMirrorName=db.mlg"}, "", "y", 0, "", "agent"},
        {{"-zr-reply", "property.LogMirrorName=/db.mlg"}, "", "YES", 0, "/", "agent"},
        {{}, "match select db_name()\nrows=SELECT ''\n", "N", 0, "(none)", "(none)"},
        {{}, "match select db_name()\nrows=SELECT 'other name'\n", "N", 0, "(none)", "other name"},
    };
    for (const auto& k : cases) {
        start(k.answers, k.extra);
        {
            esqltest::ConnectedClient client(server());
            client.run(std::string("UPDATE SYS.SYSINFO SET case_sensitivity = '") + k.case_sensitivity + "'");
            client.commit();
        }
        AgentConnection* c = nullptr;
        EXPECT_EQ(read(&c), AGENT_OK);
        Connection held(c);
        EXPECT_EQ(AgentCaseSensitive(c), k.case_sensitive) << k.case_sensitivity;
        EXPECT_EQ(text(AgentLogMirrorDirectory(c)), k.mirror);
        const std::string name = text(AgentDatabaseName(c));
        EXPECT_EQ(name, std::string(k.name) == "agent" ? server().name() : k.name);
        EXPECT_TRUE(reports().empty());
    }
}

TEST_F(AgentOptions, MinusTwoEightyEightEndsTheReadingSilently) {
    // At a get-option step: the options before it read, the rest as they
    // were (the defaults of a new run).
    for (int step : {1, 5, 11, 15}) {
        start("", {"-zr-reply", "getoption.error=-288", "-zr-reply", "getoption.from=" + std::to_string(step + 3),
                   "-zr-reply", "getoption.count=1"});
        set_options(server(), kOpposite);
        // The connection's own set-up reads three options first.
        AgentConnection* c = nullptr;
        EXPECT_EQ(read(&c), AGENT_OK) << step;
        Connection held(c);
        std::vector<std::string> want(kOppositeValues.begin(), kOppositeValues.begin() + step - 1);
        want.insert(want.end(), kDefaults.begin() + step - 1, kDefaults.end());
        EXPECT_EQ(values(c), want) << step;
        EXPECT_TRUE(reports().empty()) << step;
    }
    // At each statement: one server whose answers fail each once, in the
    // order the reading meets them.
    start("match select user_name, type_name, address from sys.sysremoteuser*\nerror=-288,WW288,stop\nfirst=1\n"
          "match select case_sensitivity from sys.sysinfo\nerror=-288,WW288,stop\nfirst=1\n"
          "match select db_property( 'LogMirrorName' ) from sys.sysinfo\nerror=-288,WW288,stop\nfirst=1\n"
          "match select db_name()\nerror=-288,WW288,stop\nfirst=1\n"
          "match select min( table_id ) from sys.systable*\nerror=-288,WW288,stop\nfirst=1\n",
          {"-zr-reply", "property.LogMirrorName=/m/db.mlg"});
    set_options(server(), {{"External_remote_options", "OFF"}});
    replication_setup::ReplicationSetup s;
    s.remote_type(1, "FILE").remote_user("cons", 1, "there", true);
    setup(s);
    {
        esqltest::ConnectedClient client(server());
        client.run("UPDATE SYS.SYSINFO SET case_sensitivity = 'Y'");
        client.commit();
        client.run("DROP TABLE SYS.SYSREMOTEOPTION");
    }
    AgentConnection* c = nullptr;
    EXPECT_EQ(read(&c), AGENT_OK);
    Connection held(c);
    // Each further reading goes one step further.
    const std::vector<std::function<bool()>> read_so_far = {
        [&] { return AgentExternalRemoteOptions(c) == 1; },
        [&] { return std::string(AgentConsolidatedUser(c)) == "cons"; },
        [&] { return AgentCaseSensitive(c) == 1; },
        [&] { return text(AgentLogMirrorDirectory(c)) == "/m/"; },
        [&] { return text(AgentDatabaseName(c)) == server().name(); },
    };
    for (size_t round = 0; round < read_so_far.size(); ++round) {
        for (size_t k = 0; k < read_so_far.size(); ++k)
            EXPECT_EQ(read_so_far[k](), k < round) << round << " " << k;
        EXPECT_EQ(ReadAgentOptions(c), AGENT_OK);
    }
    for (size_t k = 0; k < read_so_far.size(); ++k) EXPECT_TRUE(read_so_far[k]()) << k;
    EXPECT_TRUE(reports().empty());
}

TEST_F(AgentOptions, AFailingStepIsReportedAndEndsTheReading) {
    start("match select case_sensitivity from sys.sysinfo\nerror=-131,42W04,no such thing\n",
          {"-zr-reply", "getoption.error=-200", "-zr-reply", "getoption.from=10", "-zr-reply", "getoption.count=1"});
    set_options(server(), kOpposite);
    AgentConnection* c = nullptr;
    // The seventh option's read (after the connection's own three) fails:
    // reported, 1, the rest not read.
    EXPECT_EQ(read(&c), AGENT_ERROR);
    Connection held(c);
    std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind(id_text(6678, {"-200", ""}), 0), 0u) << r[0];
    EXPECT_EQ(AgentQualifyOwners(c), 0);
    EXPECT_EQ(AgentQuoteAllIdentifiers(c), 0);
    EXPECT_EQ(text(AgentReplicationErrorCall(c)), "(none)");
    // The statement's failure ends the reading the same way.
    EXPECT_EQ(ReadAgentOptions(c), AGENT_ERROR);
    r = reports();
    EXPECT_EQ(r, (std::vector<std::string>{id_text(6678, {"-131", "no such thing"})}));
    EXPECT_EQ(text(AgentLogMirrorDirectory(c)), "(none)");
}

}  // namespace
