// The agent's error reporting (ReportAgentSqlError, through the statements
// that fail) against real fenro9 processes: codes and results without a
// remote user; with one, the ERROR connection's statements, the
// Replication_error procedures whole and in pieces, their failure, and the
// ERROR connection closed on every path; a connection another client
// drops; commit and rollback failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/wire_peer.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "vostras/tool_sql.h"

namespace {

using agent_test::AgentTest;
using agent_test::Connection;
using agent_test::id_text;

// Statements that fail with the code given, and the procedures a test may
// name; a failing call of the procedure named "broken".
std::string answers(const std::string& more = "") {
    std::string text;
    for (int code : {-131, -308, -101, -288, -306, -307, -210, -193})
        text += "match fail " + std::to_string(code) + "\nerror=" + std::to_string(code) +
                ",42W04,failed with " + std::to_string(code) + "\n";
    text += "match warn 100\nerror=100,02000,no row\n";
    text += "match fail percent\nerror=-131,42W04,100% sure %1 %s\n";
    text += "match call dba.rep_err ( ? )\nparameters=in\nrows=SELECT ?1\n";
    text += "match call dba.rep_err_piece ( ? )\nparameters=in\nrows=SELECT ?1\n";
    text += "match call dba.broken ( ? )\nerror=-265,42W20,procedure not found\n";
    return text + more;
}

void set_options(esqltest::Server& server, const std::vector<std::pair<const char*, const char*>>& options) {
    esqltest::ConnectedClient client(server);
    for (const auto& [name, value] : options)
        EXPECT_TRUE(ToolSqlSetOption(&client.ca, nullptr, name, value, 0)) << name;
}

class AgentErrors : public AgentTest {
protected:
    // The server, a remote user "rem", the procedures named as options
    // (none when empty), and an apply connection that has read them.
    Connection* prepare(const char* error_procedure, const char* piece_procedure, std::vector<std::string> extra = {},
                        const std::string& more = "") {
        start(answers(more), extra);
        replication_setup::ReplicationSetup s;
        s.remote_type(1, "FILE").remote_user("rem", 1, "rem_dir");
        setup(s);
        std::vector<std::pair<const char*, const char*>> options;
        if (error_procedure != nullptr) options.push_back({"Replication_error", error_procedure});
        if (piece_procedure != nullptr) options.push_back({"Replication_error_piece", piece_procedure});
        set_options(server(), options);
        connection_ = std::make_unique<Connection>(OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply", 0));
        EXPECT_TRUE(*connection_);
        EXPECT_EQ(ReadAgentOptions(connection_->c), AGENT_OK);
        return connection_.get();
    }
    AgentConnection* c() { return connection_->c; }

    // The inputs each procedure call received, in order.
    std::vector<std::string> calls() { return log_after(" call procedure="); }
    // ERROR connections opened so far.
    int error_connects() { return static_cast<int>(error_ids().size()); }
    // Whether every ERROR connection has ended.
    bool error_connections_ended() {
        for (const std::string& id : error_ids())
            if (!server().process().wait_for_log(id + " disconnect")) return false;
        return true;
    }
    std::vector<std::string> error_ids() {
        std::vector<std::string> ids;
        const std::string mark = wire::hex(wire::bytes_of(";CON=ERROR;"));
        for (const std::string& line : server().process().log_lines())
            if (line.find(mark) != std::string::npos) ids.push_back(line.substr(0, line.find(' ')));
        return ids;
    }

    std::unique_ptr<Connection> connection_;
};

TEST_F(AgentErrors, CodesAndResultsWithoutARemoteUser) {
    prepare(nullptr, nullptr);
    const struct {
        const char* statement;
        int result;
        std::vector<std::string> reports;
        bool retry;
    } cases[] = {
        {"fail -131", AGENT_ERROR, {id_text(6678, {"-131", "failed with -131"}), "failed with -131 (-131)"}, false},
        {"fail -193", AGENT_ERROR, {id_text(6678, {"-193", "failed with -193"}), "failed with -193 (-193)"}, false},
        {"fail -308", AGENT_CONNECTION_LOST, {id_text(6678, {"-308", "failed with -308"})}, false},
        {"fail -101", AGENT_CONNECTION_LOST, {id_text(6678, {"-101", "failed with -101"})}, false},
        {"fail -288", AGENT_OK, {}, false},
        {"warn 100", AGENT_OK, {}, false},
        {"select 1", AGENT_OK, {}, false},
        // Deadlock-type: the retry flag, 6671, a rollback, then as any other.
        {"fail -306", AGENT_ERROR,
         {id_text(6678, {"-306", "failed with -306"}), id_text(6671), "failed with -306 (-306)"}, true},
        {"fail -307", AGENT_ERROR,
         {id_text(6678, {"-307", "failed with -307"}), id_text(6671), "failed with -307 (-307)"}, true},
        {"fail -210", AGENT_ERROR,
         {id_text(6678, {"-210", "failed with -210"}), id_text(6671), "failed with -210 (-210)"}, true},
        // The server's text goes as plain text: no placeholder in it is one
        // (the message's own second pass shows one that came in with an
        // argument as "???").
        {"fail percent", AGENT_ERROR, {id_text(6678, {"-131", "100% sure ??? %s"}), "100% sure %1 %s (-131)"}, false},
    };
    for (const auto& k : cases) {
        const int rollbacks = server().count_log(" rollback");
        std::string statement = k.statement;
        // The tracked form clears the retry flag first.
        EXPECT_EQ(ExecuteTrackedStatement(c(), statement.data()), k.result) << k.statement;
        EXPECT_EQ(reports(), k.reports) << k.statement;
        EXPECT_EQ(AgentRetryFlag(c()), k.retry ? 1 : 0) << k.statement;
        EXPECT_EQ(server().count_log(" rollback"), rollbacks + (k.retry ? 1 : 0)) << k.statement;
    }
    // No remote user: no ERROR connection at any time.
    EXPECT_EQ(error_connects(), 0);
}

TEST_F(AgentErrors, WithARemoteUserTheProceduresGetTheErrorAndTheStatement) {
    prepare("dba.rep_err", nullptr);
    AgentSetRemoteUserName(c(), "rem");
    EXPECT_EQ(ExecuteAgentStatement(c(), "fail -131"), AGENT_ERROR);
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(6678, {"-131", "failed with -131"}), id_text(8674),
                                                   "fail -131"}));
    // On the ERROR connection: the remote user, the error text, the
    // statement, a commit; then it ends.
    EXPECT_EQ(error_connects(), 1);
    EXPECT_EQ(log_after(" remote user="), (std::vector<std::string>{"rem"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"call dba.rep_err ( ? ) in=failed with -131 (-131)",
                                                 "call dba.rep_err ( ? ) in=fail -131"}));
    const std::vector<std::string> texts = server().process().statement_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "REMOTE USER \"rem\""), texts.end());
    // A deadlock-type error: rolled back, 8673, result 2.
    EXPECT_EQ(ExecuteAgentStatement(c(), "fail -210"), AGENT_RETRY);
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(6678, {"-210", "failed with -210"}), id_text(6671),
                                                   id_text(8673), "fail -210"}));
    EXPECT_EQ(AgentRetryFlag(c()), 1);
    // Without a statement (a commit that fails): the error text alone.
    EXPECT_EQ(ReportAgentSqlError(c(), nullptr), AGENT_OK);  // the last call succeeded
    EXPECT_EQ(error_connects(), 2);
    EXPECT_TRUE(error_connections_ended());
}

TEST_F(AgentErrors, LongTextsGoInPiecesWhenThereIsAPieceProcedure) {
    const std::string statement = "fail -131 " + std::string(590, 's');
    ASSERT_EQ(statement.size(), 600u);
    for (const char* piece : {"dba.rep_err_piece", static_cast<const char*>(nullptr)}) {
        // The statement is no SQL: it fails (-131) with SQLite's text.
        prepare("dba.rep_err", piece);
        AgentSetRemoteUserName(c(), "rem");
        EXPECT_EQ(ExecuteAgentStatement(c(), statement.c_str()), AGENT_ERROR);
        reports();
        const std::vector<std::string> got = calls();
        if (piece != nullptr) {
            ASSERT_EQ(got.size(), 4u);
            EXPECT_EQ(got[1], "call dba.rep_err ( ? ) in=" + statement.substr(0, 255));
            EXPECT_EQ(got[2], "call dba.rep_err_piece ( ? ) in=" + statement.substr(255, 255));
            EXPECT_EQ(got[3], "call dba.rep_err_piece ( ? ) in=" + statement.substr(510));
            EXPECT_EQ(statement.substr(510).size(), 90u);
        } else {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1], "call dba.rep_err ( ? ) in=" + statement);
        }
    }
}

TEST_F(AgentErrors, TheErrorConnectionEndsOnEveryPath) {
    const struct {
        const char* procedure;
        const char* user;
        std::vector<std::string> extra;
        int result;
        std::vector<std::string> reports;  // after 6678 of the statement's own error
    } cases[] = {
        // The remote user is not one: reported, 1.
        {"dba.rep_err", "nobody", {}, AGENT_ERROR,
         {id_text(6678, {"-140", "User 'nobody' is not a remote user"})}},
        // The procedure fails: reported, 3.
        {"dba.broken", "rem", {}, AGENT_REPLICATION_ERROR, {id_text(6678, {"-265", "procedure not found"})}},
        // No procedure: nothing is called, the connection commits, 1.
        {nullptr, "rem", {}, AGENT_ERROR, {id_text(8674), "fail -131"}},
        // The commit fails: reported, 1 (the replication set-up's commit,
        // then those that end the apply and ERROR connections' set-ups).
        {"dba.rep_err", "rem", {"-zr-reply", "commit.error=-131", "-zr-reply", "commit.from=4"}, AGENT_ERROR,
         {id_text(8674), "fail -131", id_text(6678, {"-131", ""})}},
    };
    for (const auto& k : cases) {
        prepare(k.procedure, nullptr, k.extra);
        AgentSetRemoteUserName(c(), k.user);
        EXPECT_EQ(ExecuteAgentStatement(c(), "fail -131"), k.result) << k.user;
        std::vector<std::string> r = reports();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0], id_text(6678, {"-131", "failed with -131"}));
        r.erase(r.begin());
        // A report ending in "|" is one whose text is the client's own.
        ASSERT_EQ(r.size(), k.reports.size()) << k.user;
        for (size_t i = 0; i < r.size(); ++i) {
            if (k.reports[i].back() == '|') EXPECT_EQ(r[i].rfind(k.reports[i], 0), 0u) << r[i];
            else EXPECT_EQ(r[i], k.reports[i]);
        }
        EXPECT_EQ(error_connects(), 1);
        EXPECT_TRUE(error_connections_ended()) << k.user;
    }
    // -288 on the remote user's statement: 0, nothing more said.
    prepare("dba.rep_err", nullptr, {}, "match remote user *\nerror=-288,WW288,quiet\n");
    AgentSetRemoteUserName(c(), "rem");
    EXPECT_EQ(ExecuteAgentStatement(c(), "fail -131"), AGENT_OK);
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(6678, {"-131", "failed with -131"})}));
    EXPECT_EQ(error_connects(), 1);
    EXPECT_TRUE(error_connections_ended());
}

TEST_F(AgentErrors, AnErrorConnectionThatCannotOpenIsReported) {
    // The fourth connection is refused: the set-up's two clients, the
    // apply connection, then the ERROR one.
    prepare("dba.rep_err", nullptr, {"-zr-reply", "connect.error=-103", "-zr-reply", "connect.from=4"});
    AgentSetRemoteUserName(c(), "rem");
    EXPECT_EQ(ExecuteAgentStatement(c(), "fail -131"), AGENT_ERROR);
    const std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], id_text(6678, {"-131", "failed with -131"}));
    EXPECT_EQ(r[1].rfind(id_text(6678, {"-103", ""}), 0), 0u) << r[1];
    EXPECT_EQ(r[2], id_text(6667));
}

TEST_F(AgentErrors, AConnectionAnotherClientDropsIsLost) {
    prepare(nullptr, nullptr);
    // The apply connection is the server's last.
    const std::vector<std::string> numbers = log_after(" connected number=");
    ASSERT_FALSE(numbers.empty());
    const std::string number = numbers.back().substr(0, numbers.back().find(' '));
    {
        esqltest::ConnectedClient other(server());
        other.run("DROP CONNECTION " + number);
    }
    EXPECT_EQ(ExecuteAgentStatement(c(), "select 1"), AGENT_CONNECTION_LOST);
    const std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("ID 6678: -308|", 0), 0u) << r[0];
    // And so is every later call.
    EXPECT_EQ(CommitAgentConnection(c()), AGENT_CONNECTION_LOST);
}

TEST_F(AgentErrors, CommitAndRollbackFailuresAreReported) {
    // Commits 1 and 2 are the replication set-up's and the one that ends
    // the apply connection's set-up.
    prepare(nullptr, nullptr, {"-zr-reply", "commit.error=-210", "-zr-reply", "commit.from=3", "-zr-reply",
                               "rollback.error=-131", "-zr-reply", "rollback.count=1"});
    // A deadlock-type commit: reported, its rollback fails in turn (1).
    EXPECT_EQ(CommitAgentConnection(c()), AGENT_ERROR);
    std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].rfind(id_text(6678, {"-210", ""}), 0), 0u) << r[0];
    EXPECT_EQ(r[1], id_text(6671));
    EXPECT_EQ(r[2].rfind(id_text(6678, {"-131", ""}), 0), 0u) << r[2];
    EXPECT_EQ(AgentRetryFlag(c()), 1);
    EXPECT_EQ(RollbackAgentConnection(c()), AGENT_OK);
}

}  // namespace
