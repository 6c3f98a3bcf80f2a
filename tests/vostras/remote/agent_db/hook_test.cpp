// Hook procedures against real fenro9 processes through the real
// libtamso9.so: the agent's probe over procedures of owners with and
// without DBA authority, every agent call reaching a procedure that copies
// its #hook_dict into a table, the synchronisation client's rows through
// the same objects, the reading back of what a procedure changed, failing
// steps of a call, and names and values with quotes (a remote user named
// O'Brien) reaching the procedure as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/esql/rig/esql_sqlda.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "utils/ut_message_ids.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"

namespace {

using agent_test::AgentTest;
using agent_test::Connection;
using agent_test::id_text;

// The hook list's own callbacks.
std::vector<std::string>& hook_errors() {
    // The callbacks are plain functions without a context argument, so what they collect has to be
    // static. It survives from one test to the next, and SetUp clears it.
    static std::vector<std::string> v;
    return v;
}
std::vector<std::string>& hook_messages() {
    static std::vector<std::string> v;
    return v;
}
std::vector<std::string>& hook_log_lines() {
    static std::vector<std::string> v;
    return v;
}
int on_error(const char* text) {
    // A null text is recorded as "(null)", since a std::string may not be made from a null
    // pointer.
    hook_errors().push_back(text != nullptr ? text : "(null)");
    return 0;
}
int on_message(const char* text) {
    hook_messages().push_back(text != nullptr ? text : "(null)");
    return 0;
}
int on_log(const char* text) {
    hook_log_lines().push_back(text != nullptr ? text : "(null)");
    return 0;
}

// A procedure of the owner that copies #hook_dict into hook_log under the
// event's name, then runs `more`.
std::string copier(const std::string& owner, const std::string& procedure, const std::string& event,
                   const std::string& more = "") {
    // `more` is joined with a semicolon and goes after the copy, so hook_log shows the dictionary
    // as it was passed in, before the procedure changes anything. The event is put between quotes
    // as it is and may not contain one itself.
    return "create procedure " + owner + "." + procedure + "() begin insert into hook_log( event, name, value )"
           " select '" + event + "', name, value from #hook_dict order by rowid" + (more.empty() ? "" : "; " + more) +
           " end";
}

struct ListDeleter {
    void operator()(HookProcList* list) const {
        if (list != nullptr) list->destroy(1);
    }
};
using List = std::unique_ptr<HookProcList, ListDeleter>;

class Hooks : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        hook_errors().clear();
        hook_messages().clear();
        hook_log_lines().clear();
    }

    // A server with hook_log and the statements given (on a client of the
    // test's), and an agent connection to it.
    AgentConnection* prepare(const std::vector<std::string>& statements, const std::string& answers = "") {
        // `answers` scripts the server: a "match" line names a statement by its beginning, and the
        // "error" line after it is the failure to return in place of running it.
        start(answers);
        {
            esqltest::ConnectedClient client(server());
            client.run("create table hook_log( event varchar(64), name varchar(128), value varchar(255) )");
            for (const std::string& s : statements) client.run(s);
            dbpp_commit(&client.ca, DB_COMMIT);
            EXPECT_EQ(client.ca.code, 0);
        }
        // The agent connects only after the commit, so the probe of a later load finds the
        // procedures. The connection is held by pointer because there is no server to connect to
        // before start.
        connection_ = std::make_unique<Connection>(OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply", 0));
        EXPECT_TRUE(*connection_);
        return connection_->c;
    }
    AgentConnection* c() { return connection_->c; }

    // The version decides which callback takes notices: a block of version 9000 has them sent to
    // the log callback, one of version 16 to the message callback.
    AgentParms parms(uint16_t flags = 0, uint16_t version = 9000) {
        AgentParms p{};
        p.version = version;
        p.error_callback = on_error;
        p.message_callback = on_message;
        p.log_callback = on_log;
        p.flags = flags;
        return p;
    }
    // The parameter block is gone when this returns, while the list goes on reporting through its
    // callbacks. It therefore has to take them from the block during the load.
    List load(uint16_t flags = 0) {
        const AgentParms p = parms(flags);
        return List(LoadHookProcList(c(), &p));
    }

    // hook_log's rows as "event|name|value", in the order written.
    std::vector<std::string> logged() {
        std::vector<std::string> out;
        int columns = 0;
        static const char kRows[] = "select event || '|' || name || '|' || value from hook_log order by rowid";
        // The cursor runs on the agent's connection, where the hooks run too, so their rows count
        // without a commit.
        EXPECT_EQ(OpenAgentCursor(c(), "Check", kRows, &columns, 0, 0), AGENT_OK);
        while (FetchAgentCursor(c(), "Check") == AGENT_OK) {
            AgentColumnValue v;
            EXPECT_EQ(GetAgentColumn(c(), 0, &v), AGENT_OK);
            out.emplace_back(reinterpret_cast<const char*>(v.data), v.length);
        }
        EXPECT_EQ(CloseAgentCursor(c(), "Check"), AGENT_OK);
        // Emptying the table makes each check see only the rows written since the previous one.
        EXPECT_EQ(ExecuteAgentStatement(c(), "delete from hook_log"), AGENT_OK);
        return out;
    }
    // Counts the statements the server has received so far; the difference between two readings
    // shows whether a step sent any.
    int statements() { return static_cast<int>(server().process().statement_texts().size()); }

    std::unique_ptr<Connection> connection_;
};

TEST_F(Hooks, TheProbeFindsTheHooksOfOwnersWithDbaAuthority) {
    // The five procedures differ in one point each: a name in upper case, a look-alike name, an
    // owner without DBA authority, another prefix, and an owner given DBA authority by the update
    // at the end.
    prepare({copier("DBA", "SP_HOOK_QUARNVIL_BEGIN", "begin"), copier("DBA", "sp_hookxquarnvil_x", "x"),
             copier("plain", "sp_hook_quarnvil_end", "end"), copier("DBA", "sp_hook_morvetta_begin", "other"),
             copier("ops", "sp_hook_quarnvil_shutdown", "shutdown"),
             "update SYS.SYSUSERPERM set dbaauth = 'Y' where user_name = 'ops'"});
    List list = load(AGENT_FLAG_VERBOSE);
    ASSERT_NE(list, nullptr);
    // The query returns three names, begin, the look-alike and shutdown. The refused look-alike is
    // not counted, which leaves two.
    EXPECT_EQ(list->count, 2);
    // The pattern's underscores match any character: the look-alike is
    // found and refused.
    EXPECT_EQ(hook_log_lines(), (std::vector<std::string>{id_text(9181, {"sp_hookxquarnvil_x"}), id_text(9182),
                                                          "sp_hook_quarnvil_begin", "sp_hook_quarnvil_shutdown"}));
    EXPECT_EQ(ToolLastMessageId(), HOOK_MSG_FOUND_HOOK);
    EXPECT_TRUE(hook_messages().empty());
    EXPECT_TRUE(hook_errors().empty());
    const std::vector<std::string> texts = server().process().statement_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "select sup.user_name, proc_name from sys.sysprocedure sp,sys.sysuserperm sup where "
                        "sup.user_id = sp.creator and sup.dbaauth = 'Y' and lcase( sp.proc_name ) like "
                        "'sp_hook_quarnvil%' "),
              texts.end());

    // A call is looked up by the hook's name and belongs to the caller, who has to destroy it. A
    // null result means that the list has no such procedure.
    HookCall* begin = list->newCall("sp_hook_quarnvil_begin");
    ASSERT_NE(begin, nullptr);
    EXPECT_STREQ(begin->procOwner(), "DBA");
    EXPECT_STREQ(begin->procName(), "sp_hook_quarnvil_begin");
    hook_log_lines().clear();
    // Named as the definition spells it, in lower case, in verbose mode shown.
    EXPECT_STREQ(begin->getExecuteSQL(), "execute \"DBA\".sp_hook_quarnvil_begin");
    EXPECT_EQ(hook_log_lines(), (std::vector<std::string>{"execute \"DBA\".sp_hook_quarnvil_begin"}));
    EXPECT_EQ(ToolLastMessageId(), HOOK_MSG_EXECUTE_STATEMENT);
    begin->destroy(1);
    // The list holds the name in lower case, and the lookup ignores case, so this spelling finds
    // the procedure of "ops".
    HookCall* shutdown = list->newCall("SP_HOOK_QUARNVIL_SHUTDOWN");
    ASSERT_NE(shutdown, nullptr);
    EXPECT_STREQ(shutdown->procOwner(), "ops");
    shutdown->destroy(1);
    // The owner without DBA authority is not asked.
    EXPECT_EQ(list->newCall("sp_hook_quarnvil_end"), nullptr);
    // This procedure exists and its owner has DBA authority, but the probe's pattern asks only for
    // names with the quarnvil prefix.
    EXPECT_EQ(list->newCall("sp_hook_morvetta_begin"), nullptr);

    // Not verbose: only the refusal, through the message callback of an
    // older block, whose log callback does not serve yet.
    hook_log_lines().clear();
    AgentParms old = parms(0, 16);
    List quiet(LoadHookProcList(c(), &old));
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(hook_messages(), (std::vector<std::string>{id_text(9181, {"sp_hookxquarnvil_x"})}));
    EXPECT_TRUE(hook_log_lines().empty());
}

TEST_F(Hooks, AFailingProbeGivesNoList) {
    prepare({}, "match select sup.user_name, proc_name from sys.sysprocedure*\nerror=-141,42W33,no such table\n");
    // A failed probe gives null, so a caller can tell it from a database without hooks. The
    // failure is reported twice: as message 6678 with code and text, and as the database's own
    // text.
    EXPECT_EQ(load(), nullptr);
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(6678, {"-141", "no such table"}),
                                                   "no such table (-141)"}));
}

TEST_F(Hooks, EveryAgentCallReachesItsProcedure) {
    // The answer table lets the test steer the shutdown procedure. The exists condition matters:
    // with an empty table the subselect would give null and overwrite the value, where the
    // procedure is meant to leave it alone.
    std::vector<std::string> setup = {
        "create table answer( v varchar(20) )",
        copier("DBA", "sp_hook_quarnvil_shutdown", "shutdown",
               "update #hook_dict set value = (select v from answer) where name = 'shutdown' and"
               " exists (select 1 from answer)"),
    };
    for (const char* event : {"begin", "end", "receive_begin", "receive_end", "send_begin", "send_end",
                              "message_sent", "message_apply_begin", "message_apply_end"})
        setup.push_back(copier("DBA", std::string("sp_hook_quarnvil_") + event, event));
    prepare(setup);
    List list = load();
    ASSERT_NE(list, nullptr);
    // Nine plain events and shutdown make ten.
    EXPECT_EQ(list->count, 10);

    // The arguments are two lists, each closed by a null: first name and value pairs for the
    // inputs, then the outputs, each with its kind and the place for the result. A call without
    // outputs still needs the second null, or the reading of the arguments would run on.
    EXPECT_EQ(CallHookProcedure(c(), list.get(), "sp_hook_quarnvil_begin", "send", "TRUE", "receive", "FALSE",
                                nullptr, nullptr),
              AGENT_OK);
    EXPECT_EQ(CallHookProcedure(c(), list.get(), "sp_hook_quarnvil_end", "exit code", "0", "send", "TRUE", "receive",
                                "FALSE", nullptr, nullptr),
              AGENT_OK);
    // The rows arrive in the hook's own order and not in the caller's: the end call passes "exit
    // code" first, yet it is logged last.
    EXPECT_EQ(logged(), (std::vector<std::string>{"begin|send|TRUE", "begin|receive|FALSE", "end|send|TRUE",
                                                  "end|receive|FALSE", "end|exit code|0"}));

    // The shutdown hook's answer: "TRUE" in any case asks for the stop.
    const struct {
        const char* answer;  // null: the procedure leaves the value alone
        int shutdown;
    } answers[] = {{"TRUE", 1}, {"true", 1}, {"FALSE", 0}, {nullptr, 0}, {"yes", 0}};
    for (const auto& a : answers) {
        EXPECT_EQ(ExecuteAgentStatement(c(), "delete from answer"), AGENT_OK);
        if (a.answer != nullptr) {
            const std::string insert = std::string("insert into answer values( '") + a.answer + "' )";
            EXPECT_EQ(ExecuteAgentStatement(c(), insert.c_str()), AGENT_OK);
        }
        // Starting at -1 shows that the call stores 0 when the answer is no, and does not merely
        // leave the variable alone.
        int shutdown = -1;
        EXPECT_EQ(CallHookProcedure(c(), list.get(), "sp_hook_quarnvil_shutdown", "send", "TRUE", "receive", "TRUE",
                                    nullptr, "shutdown", HOOK_OUTPUT_FLAG, &shutdown, nullptr),
                  AGENT_OK);
        EXPECT_EQ(shutdown, a.shutdown) << (a.answer ? a.answer : "(none)");
        // The copy is made before the update, so "FALSE", the value passed in for the output, is
        // logged whatever the answer is. It also explains the case without an answer: the value
        // read back is still "FALSE" and gives 0.
        EXPECT_EQ(logged(), (std::vector<std::string>{"shutdown|send|TRUE", "shutdown|receive|TRUE",
                                                      "shutdown|shutdown|FALSE"}));
    }

    for (const char* event : {"receive_begin", "receive_end", "send_begin", "send_end"})
        EXPECT_EQ(CallHookProcedure(c(), list.get(), (std::string("sp_hook_quarnvil_") + event).c_str(), nullptr,
                                    nullptr),
                  AGENT_OK);
    // These hooks take no entries, so their dictionary is empty and the copying procedure inserts
    // nothing. That they ran can be seen only in the server's log.
    EXPECT_EQ(logged(), std::vector<std::string>{});
    EXPECT_EQ(server().count_log("call procedure=DBA.sp_hook_quarnvil_receive_begin"), 1);
    EXPECT_EQ(server().count_log("call procedure=DBA.sp_hook_quarnvil_send_end"), 1);

    // A remote user whose name would end a literal the Part's way reaches the
    // procedure as it is.
    const std::string users[] = {"rem", "O'Brien", "x'); drop table hook_log; --", "back\\slash"};
    // The third name, pasted in without doubling its quote, would close the literal and drop
    // hook_log. Reading the table after each user shows that the name arrived whole as data, and
    // the backslash comes through single.
    for (const std::string& user : users) {
        for (const char* event : {"message_sent", "message_apply_begin", "message_apply_end"})
            EXPECT_EQ(CallHookProcedure(c(), list.get(), (std::string("sp_hook_quarnvil_") + event).c_str(),
                                        "remote user", user.c_str(), nullptr, nullptr),
                      AGENT_OK);
        EXPECT_EQ(logged(), (std::vector<std::string>{"message_sent|remote user|" + user,
                                                      "message_apply_begin|remote user|" + user,
                                                      "message_apply_end|remote user|" + user}));
    }
    // A hook without a procedure costs no statement at all.
    const int before = statements();
    // A missing procedure is no error: the list made at load time already tells that there is
    // nothing to run, so the call returns AGENT_OK without asking the server.
    EXPECT_EQ(CallHookProcedure(c(), list.get(), "sp_hook_quarnvil_message_missing", "remote user", "rem", nullptr,
                                nullptr),
              AGENT_OK);
    EXPECT_EQ(statements(), before);
    EXPECT_TRUE(hook_errors().empty());
    EXPECT_TRUE(reports().empty());
}

// The synchronisation client's hooks, run through the same objects.
TEST_F(Hooks, SynchronisationRowsThroughTheSameObjects) {
    prepare({copier("DBA", "sp_hook_morvetta_begin", "begin"),
             copier("DBA", "sp_hook_morvetta_set_extended_options", "options")});
    // This list is set up by hand, without a probe: init gives it the callbacks, verbose mode and
    // the prefix of its hooks, and each procedure is then added by owner and name.
    HookProcList list{};
    list.init(on_error, on_message, 1, "morvetta");
    ASSERT_EQ(list.add("DBA", "sp_hook_morvetta_begin"), 1);
    ASSERT_EQ(list.add("DBA", "sp_hook_morvetta_set_extended_options"), 1);

    HookCall* call = list.newCall("sp_hook_morvetta_begin");
    ASSERT_NE(call, nullptr);
    const std::string long_value(300, 'v');
    // The order of setting does not matter. The call fills the dictionary in the hook's own order,
    // "Corrivox user" and "script version" before the publications, as the log below shows.
    EXPECT_EQ(call->setInputDictEntry("publication_0", "p0"), 1);
    EXPECT_EQ(call->setInputDictEntry("publication_1", "p'1"), 1);
    EXPECT_EQ(call->setInputDictEntry("Corrivox user", long_value.c_str()), 1);
    // "script version" stays unset: reported, passed empty.
    EXPECT_EQ(RunHookCall(c(), call, 1), AGENT_OK);
    // The value of 300 characters arrives as its first 255. The cut is made when the fill
    // statement is built, which the first message below shows, and not by the column of hook_log.
    EXPECT_EQ(logged(), (std::vector<std::string>{"begin|Corrivox user|" + long_value.substr(0, 255),
                                                  "begin|script version|", "begin|publication_0|p0",
                                                  "begin|publication_1|p'1"}));
    EXPECT_EQ(hook_errors(),
              (std::vector<std::string>{"Internal Error: getFillDictEntrySQL() An input entry has not been set."}));
    // The fill statements were shown one by one (verbose), the dump after
    // the read-back.
    ASSERT_GE(hook_messages().size(), 4u);
    // With one statement for each of the four entries, index 0 is "Corrivox user" and index 3 is
    // "publication_1".
    EXPECT_EQ(hook_messages()[0], "insert into #hook_dict values( 'Corrivox user','" + long_value.substr(0, 255) +
                                      "' ); ");
    // The quote in p'1 is doubled in the statement only. The log above and the dump below have the
    // value with its single quote.
    EXPECT_EQ(hook_messages()[3], "insert into #hook_dict values( 'publication_1','p''1' ); ");
    EXPECT_EQ(hook_messages().back(), "publication_1 = 'p'1'");
    call->destroy(1);

    // An output-only entry without default is passed empty.
    hook_errors().clear();
    call = list.newCall("sp_hook_morvetta_set_extended_options");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->setInputDictEntry("Corrivox user", "u"), 1);
    EXPECT_EQ(RunHookCall(c(), call, 0), AGENT_OK);
    // "extended options" was not set either, but as an output it causes no error, unlike the unset
    // input of the call before.
    EXPECT_EQ(logged(), (std::vector<std::string>{"options|Corrivox user|u", "options|extended options|"}));
    EXPECT_TRUE(hook_errors().empty());
    call->destroy(1);
    // The list is a local variable, so destroy gets 0: it releases what the list holds but must
    // not free the object itself. The deleter passes 1 for lists that LoadHookProcList made.
    list.destroy(0);
}

TEST_F(Hooks, ReadingBackWhatTheProcedureChanged) {
    // The procedure does four things to the dictionary: it answers the output, overwrites an
    // input, and adds two names that the hook does not have.
    prepare({"create procedure DBA.sp_hook_quarnvil_shutdown() begin"
             " update #hook_dict set value = 'TRUE' where name = 'shutdown';"
             " update #hook_dict set value = 'changed' where name = 'send';"
             " insert into #hook_dict values( 'stranger', '1' );"
             " insert into #hook_dict values( 'shutdown_0', '2' ) end"});
    List list = load();
    ASSERT_NE(list, nullptr);
    HookCall* call = list->newCall("sp_hook_quarnvil_shutdown");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->setInputDictEntry("send", "TRUE"), 1);
    EXPECT_EQ(call->setInputDictEntry("receive", "FALSE"), 1);
    // Neither the changed input nor the unknown names make the call fail.
    EXPECT_EQ(RunHookCall(c(), call, 1), AGENT_OK);
    EXPECT_STREQ(call->getValue("shutdown"), "TRUE");
    // A changed input is reported and kept all the same.
    EXPECT_STREQ(call->getValue("send"), "changed");
    EXPECT_STREQ(call->getValue("receive"), "FALSE");
    // An unknown name is reported and dropped, so asking for it gives null.
    EXPECT_EQ(call->getValue("stranger"), nullptr);
    // Through the block's log callback, which serves its newer versions.
    EXPECT_EQ(hook_log_lines(), (std::vector<std::string>{id_text(9180, {"send"})}));
    // "shutdown_0" is refused like "stranger": a number after an entry's name does not make it
    // that entry. Unknown names go to the error callback, the changed input only to the log.
    EXPECT_EQ(hook_errors(), (std::vector<std::string>{id_text(9179, {"stranger"}), id_text(9179, {"shutdown_0"})}));
    call->destroy(1);
}

TEST_F(Hooks, FailingStepsAreReportedAndTheRestStillRuns) {
    // The first rule has first=1 and refuses just the first create, so later calls get their
    // table. The second matches only a fill that sends "REFUSE", which lets the test choose the
    // failing step by the value it passes.
    const char* answers =
        "match create table #hook_dict*\nerror=-110,52W07,create refused\nfirst=1\n"
        "match insert into #hook_dict values( 'send','REFUSE'*\nerror=-193,23W01,fill refused\n";
    // The insert into hook_log comes before the failing one, so its row proves that the procedure
    // was started even though it ended in an error.
    prepare({"create procedure DBA.sp_hook_quarnvil_begin() begin insert into hook_log values( 'begin', 'ran', '' );"
             " insert into missing_table values( 1 ) end"},
            answers);
    List list = load();
    ASSERT_NE(list, nullptr);
    // A call object serves one run: it is made from the list, given its values, run and destroyed.
    // The result is saved first because the call is gone by the time it is returned.
    auto run = [&](const char* send) {
        HookCall* call = list->newCall("sp_hook_quarnvil_begin");
        EXPECT_NE(call, nullptr);
        call->setInputDictEntry("send", send);
        call->setInputDictEntry("receive", "TRUE");
        const int result = RunHookCall(c(), call, 1);
        call->destroy(1);
        return result;
    };
    // The create fails: the fill finds no table, the procedure fails, and
    // the read-back and the drop fail too; each is reported.
    EXPECT_EQ(run("TRUE"), AGENT_ERROR);
    std::vector<std::string> r = reports();
    // A failure also leaves the database's own text among the reports, so only those of message
    // 6678 are counted. The five are create, fill, procedure, read-back and drop; the fill counts
    // once although two entries are set.
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const std::string& t) { return t.rfind("ID 6678:", 0) == 0; }), 5)
        << ::testing::PrintToString(r);
    // The fill fails, the procedure still runs (and fails), the drop works.
    EXPECT_EQ(run("REFUSE"), AGENT_OK);
    r = reports();
    // The size is checked first so that a missing report fails the comparison instead of reading
    // past the end of an empty vector.
    EXPECT_EQ(r.size() >= 2 ? r[0] : "", id_text(6678, {"-193", "fill refused"}));
    const std::vector<std::string> texts = server().process().statement_texts();
    // One drop for each of the two runs: it is sent even when the create was refused, so a table
    // cannot be left over to disturb the next call.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "drop table #hook_dict"), 2);
    // Nothing is left behind: a third call runs whole.
    EXPECT_EQ(run("TRUE"), AGENT_OK);
    // One row for each run: the failing second insert of the procedure does not take back the
    // first.
    EXPECT_EQ(logged(), (std::vector<std::string>{"begin|ran|", "begin|ran|", "begin|ran|"}));
}

TEST_F(Hooks, EachConnectionHasItsOwnHookDictionary) {
    prepare({});
    // The second connection goes to the same server, so only the connection separates the two
    // dictionaries.
    Connection other(OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply2", 0));
    ASSERT_TRUE(other);
    EXPECT_EQ(ExecuteAgentStatement(c(), HOOK_DICT_CREATE), AGENT_OK);
    EXPECT_EQ(ExecuteAgentStatement(c(), "insert into #hook_dict values( 'mine', 'x' )"), AGENT_OK);
    int columns = 0;
    // The first connection's table exists by now, but a table named with # belongs to the
    // connection that made it, so the select finds none here.
    EXPECT_EQ(OpenAgentCursor(other.c, "DictEntries", HOOK_DICT_SELECT, &columns, 0, 0), AGENT_ERROR);
    // Reading the reports also empties them. The expected failure is taken out here, so that the
    // last check covers only the statements that follow.
    reports();
    // The same name can be created here while the first connection still holds its own table, and
    // each side then drops its own.
    EXPECT_EQ(ExecuteAgentStatement(other.c, HOOK_DICT_CREATE), AGENT_OK);
    EXPECT_EQ(ExecuteAgentStatement(other.c, HOOK_DICT_DROP), AGENT_OK);
    EXPECT_EQ(ExecuteAgentStatement(c(), HOOK_DICT_DROP), AGENT_OK);
    EXPECT_TRUE(reports().empty());
}

// The database layer's Replication_error calls reach a stored procedure.
TEST_F(Hooks, ReplicationErrorReachesAStoredProcedure) {
    // The procedure stores the text it is given, so the rows of errs show both how often it was
    // called and with what.
    prepare({"create table errs( t varchar(255) )",
             "create procedure dba.rep_err( IN message varchar(255) ) begin insert into errs values( message ) end"});
    {
        esqltest::ConnectedClient client(server());
        EXPECT_TRUE(ToolSqlSetOption(&client.ca, nullptr, "Replication_error", "dba.rep_err", 0));
    }
    replication_setup::ReplicationSetup s;
    s.remote_type(1, "FILE").remote_user("rem", 1, "rem_dir");
    setup(s);
    // The options are read after the option and the remote user have been stored, so that this
    // connection knows the procedure by the time a statement fails.
    EXPECT_EQ(ReadAgentOptions(c()), AGENT_OK);
    AgentSetRemoteUserName(c(), "rem");
    // The table does not exist, so the insert fails on the server, and this failure is what makes
    // the database layer call the procedure.
    EXPECT_EQ(ExecuteAgentStatement(c(), "insert into no_such_table values( 1 )"), AGENT_ERROR);
    reports();
    esqltest::ConnectedClient client(server());
    int16_t n = 0;
    dbpp_prepare(&client.ca, nullptr, nullptr, &n, "select count(*) from errs where t like '%no_such_table%'", nullptr,
                 0);
    ASSERT_EQ(client.ca.code, 0);
    int32_t count = -1;
    esqltest::Sqlda out = esqltest::sqlda(1);
    // The single output column is bound to count as a four-byte integer. It starts at -1, so a
    // result that was not stored cannot pass for a count.
    esqltest::set_var(out.get(), 0, SQLDA_INT, 4, &count);
    dbpp_execute_into(&client.ca, nullptr, nullptr, &n, nullptr, out.get());
    EXPECT_EQ(client.ca.code, 0);
    // The error's text and the failing statement.
    EXPECT_EQ(count, 2);
    // The server's log confirms that the rows came from two separate calls, one for each text.
    EXPECT_EQ(server().count_log("call procedure=DBA.rep_err"), 2);
}

}  // namespace
