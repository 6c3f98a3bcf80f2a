// The stand-in server's stored procedures and "#name" tables, through the
// real libtamso9.so against real fenro9 processes: CREATE and DROP
// PROCEDURE kept in SYSPROCEDURE, calls by CALL (literals, NULL, numbers,
// markers with their directions) and by EXECUTE, parameters as the call's
// connection variables, a failing or answered body statement, compound
// statements with EXECUTE IMMEDIATE, and tables that belong to one
// connection, outside its transaction's commits and the transaction log.
#include <gtest/gtest.h>

#include <string>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/test_util.h"

namespace {

using esqltest::ConnectedClient;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

using esqltest::one;

void commit(ConnectedClient& c) {
    dbpp_commit(&c.ca, DB_COMMIT);
    EXPECT_EQ(c.ca.code, 0);
}
void rollback(ConnectedClient& c) {
    dbpp_rollback(&c.ca, 0);
    EXPECT_EQ(c.ca.code, 0);
}

// The rows of a two-column query as "a|b;" texts.
std::string rows(SQLCA* ca, const std::string& sql) {
    return one(ca, "select coalesce(group_concat(coalesce(x, '<null>') || '|' || coalesce(y, '<null>'), ';'), '')"
                   " from (" + sql + ")");
}

constexpr const char* kCopyArgs =
    "create procedure DBA.copy_args( IN a varchar(50), INOUT c integer, OUT b varchar(50) )\n"
    "begin\n"
    "  insert into seen values( a, c );\n"
    "  set b = a || '!';\n"
    "  set c = c + 1;\n"
    "end";

struct StandInProcedures : ::testing::Test {
    esqltest::Sandbox sandbox;
};

TEST_F(StandInProcedures, CallsRunTheBodyWithTheirArgumentsAsVariables) {
    Server server("proc_call");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    c.run("create table seen(x varchar(50), y integer)");
    c.run(kCopyArgs);
    commit(c);
    // Kept in SYSPROCEDURE under its owner's id, with its text.
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSPROCEDURE p, SYS.SYSUSERPERM u where u.user_id = p.creator"
                         " and u.user_name = 'DBA' and p.proc_name = 'copy_args'"
                         " and p.proc_defn like 'create procedure%'"),
              "1");

    // Literals by the server's rules, NULL and numbers.
    c.run("call DBA.copy_args( 'it\\'s', 41, NULL )");
    c.run("CALL copy_args('plain')");
    c.run("execute \"DBA\".copy_args");
    EXPECT_EQ(rows(&c.ca, "select x, y from seen order by rowid"), "it's|41;plain|<null>;<null>|<null>");

    // Markers: inputs in order, the outputs (INOUT c, OUT b) sent back.
    int16_t n = 0;
    dbpp_prepare(&c.ca, nullptr, nullptr, &n, "call dba.COPY_ARGS( ?, ?, ? )", nullptr, 0);
    ASSERT_EQ(c.ca.code, 0);
    char a[] = "marked";
    int32_t in_c = 7, out_c = 0;
    char out_b[64] = "";
    Sqlda in = sqlda(2);
    set_var(in.get(), 0, SQLDA_TEXT, sizeof a, a);
    set_var(in.get(), 1, SQLDA_INT, 4, &in_c);
    Sqlda out = sqlda(2);
    set_var(out.get(), 0, SQLDA_INT, 4, &out_c);
    set_var(out.get(), 1, SQLDA_TEXT, sizeof out_b, out_b);
    dbpp_execute_into(&c.ca, nullptr, nullptr, &n, in.get(), out.get());
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(out_c, 8);
    EXPECT_STREQ(out_b, "marked!");
    dbpp_dropstmt(&c.ca, nullptr, nullptr, &n);
    EXPECT_EQ(one(&c.ca, "select y from seen where x = 'marked'"), "7");
    // The call's variables went with it; each call and body statement is logged.
    c.run("create variable a integer");
    c.run("drop variable a");
    EXPECT_EQ(server.count_log("call procedure=DBA.copy_args"), 4);
    EXPECT_EQ(server.count_log("statement text=set%20b%20=%20a%20||%20'!'"), 4);

    // Another connection sees the committed procedure.
    commit(c);
    ConnectedClient other(server);
    other.run("call dba.copy_args('other', 1)");
    EXPECT_EQ(one(&other.ca, "select y from seen where x = 'other'"), "1");
}

TEST_F(StandInProcedures, DefinitionsTheirFaultsAndFailingBodies) {
    const std::string answers = sandbox.dir().file("answers.txt");
    testing_util::write_file(answers, "match insert into log_t values( 'refused' )\nerror=-193,23W01,refused here\n");
    Server server("proc_faults", {"-zr-answers", answers});
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    c.run("create table log_t(v varchar(20))");
    c.run("create procedure two_steps() begin insert into log_t values( 'first' ); insert into missing_t values(1);"
          " insert into log_t values( 'never' ) end");
    c.run("create procedure answered() begin insert into log_t values( 'refused' ) end");
    // An owner the catalogue lacks is made a user without DBA authority.
    c.run("create procedure newowner.p( IN x integer ) begin insert into log_t values( 'p' ) end");
    EXPECT_EQ(one(&c.ca, "select dbaauth from SYS.SYSUSERPERM where user_name = 'newowner'"), "N");
    EXPECT_EQ(one(&c.ca, "select u.user_name from SYS.SYSPROCEDURE p, SYS.SYSUSERPERM u where u.user_id = p.creator"
                         " and p.proc_name = 'two_steps'"),
              "DBA");
    const struct {
        const char* sql;
        int32_t code;
    } cases[] = {
        {"create procedure two_steps() begin select 1 end", -110},
        {"create procedure broken( IN ) begin select 1 end", -131},
        // Kept although the runner cannot run it: a call of it fails.
        {"create procedure no_begin() select 1", 0},
        {"call no_begin()", -131},
        {"drop procedure nobody_made_it", -265},
        // The body's second statement fails: the call ends with its error.
        {"call two_steps()", -141},
        // The answers file answers a body statement.
        {"call answered", -193},
        {"call newowner.p(1, 2)", -131},
        {"call newowner.p('unclosed)", -131},
    };
    for (const auto& k : cases) EXPECT_EQ(c.code(k.sql), k.code) << k.sql;
    EXPECT_EQ(one(&c.ca, "select group_concat(v, ',') from log_t"), "first");
    c.run("call newowner.p(5)");
    c.run("drop procedure newowner.p");
    // Gone: the text is no call of a stored procedure any more.
    EXPECT_EQ(c.code("call newowner.p(5)"), -131);
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSPROCEDURE where proc_name = 'p'"), "0");
}

TEST_F(StandInProcedures, HashTablesBelongToTheirConnectionOutsideCommitsAndTheLog) {
    Server server("hash_tables");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    ConnectedClient d(server);
    c.run("create table kept(v integer)");
    commit(c);
    const int ops = server.count_log("log op=");
    c.run("create table #hook_dict( name varchar(128) not null unique, value varchar(255) not null )");
    c.run("insert into #hook_dict values( 'a', 'one' )");
    c.run("insert into #hook_dict values( 'b', 'two' )");
    c.run("update #hook_dict set value = 'ONE' where name = 'a'");
    c.run("delete from #hook_dict where name = 'b'");
    EXPECT_EQ(rows(&c.ca, "select name as x, value as y from #hook_dict"), "a|ONE");
    EXPECT_EQ(c.code("insert into #hook_dict values( 'a', 'again' )"), -193);
    // The other connection has none of its own, and may make one.
    EXPECT_EQ(d.code("select * from #hook_dict"), -141);
    d.run("create table #hook_dict( name varchar(128), value varchar(255) )");
    d.run("drop table #hook_dict");
    EXPECT_EQ(rows(&c.ca, "select name as x, value as y from #hook_dict"), "a|ONE");
    c.run("drop table #hook_dict");
    commit(c);
    // None of it reached the transaction log.
    EXPECT_EQ(server.count_log("log op="), ops);

    // Neither creating nor dropping one commits the transaction.
    c.run("insert into kept values( 1 )");
    c.run("create table #t( v integer )");
    c.run("insert into #t values( 2 )");
    c.run("drop table #t");
    rollback(c);
    EXPECT_EQ(one(&c.ca, "select count(*) from kept"), "0");
    EXPECT_GT(server.count_log("log op="), ops);
    // The rollback does not bring the dropped one back; one that was there
    // before the transaction stays.
    EXPECT_EQ(c.code("select * from #t"), -141);
    c.run("create table #t( v integer )");
    c.run("create table #u( v integer )");
    commit(c);
    c.run("insert into kept values( 1 )");
    c.run("drop table #t");
    rollback(c);
    EXPECT_EQ(c.code("select * from #t"), -141);
    EXPECT_EQ(c.code("select * from #u"), 0);
}

TEST_F(StandInProcedures, ProceduresUseHashTablesAndTheCaseFunctions) {
    Server server("proc_hash");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    c.run("create table copied(name varchar(128), value varchar(255))");
    c.run("create procedure dba.sp_copy() begin insert into copied select name, ucase(value) from #hook_dict;"
          " update #hook_dict set value = lcase(value) where name = 'shutdown' end");
    c.run("create table #hook_dict( name varchar(128) not null unique, value varchar(255) not null )");
    c.run("insert into #hook_dict values( 'shutdown', 'TRUE' ); insert into #hook_dict values( 'send', 'false' ); ");
    c.run("execute \"dba\".sp_copy");
    EXPECT_EQ(rows(&c.ca, "select name as x, value as y from copied order by name"), "send|FALSE;shutdown|TRUE");
    EXPECT_EQ(one(&c.ca, "select value from #hook_dict where name = 'shutdown'"), "true");
    c.run("drop table #hook_dict");
}

// A compound statement runs as a body without parameters; EXECUTE
// IMMEDIATE in it runs the statements of a quoted text or of a connection
// variable's value, a procedure's parameter included.
TEST_F(StandInProcedures, CompoundStatementsAndExecuteImmediate) {
    Server server("proc_compound");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    c.run("create table seen(x varchar(50), y integer)");
    c.run("create variable script long varchar");
    c.run("set script = 'insert into seen values( ''var'', 2 ); update seen set y = y + 10 where x = ''var'''");
    c.run("begin insert into seen values( 'plain', 1 ); execute immediate 'insert into seen values( ''quoted'', 3 )';"
          " execute immediate script; end;");
    EXPECT_EQ(rows(&c.ca, "select x, y from seen order by rowid"), "plain|1;quoted|3;var|12");
    EXPECT_EQ(server.count_log("call procedure=begin"), 1);
    EXPECT_EQ(server.count_log("execute immediate text=insert%20into%20seen%20values(%20'var',%202%20);"), 1);
    c.run("create procedure run_it( IN s long varchar ) begin execute immediate s end");
    c.run("call run_it( 'insert into seen values( ''called'', 4 )' )");
    EXPECT_EQ(one(&c.ca, "select y from seen where x = 'called'"), "4");
    // Prepared, it runs at each execute with the variable's value then.
    int16_t n = 0;
    dbpp_prepare(&c.ca, nullptr, nullptr, &n, "begin execute immediate script end", nullptr, 0);
    ASSERT_EQ(c.ca.code, 0);
    c.run("set script = 'delete from seen where y > 3'");
    dbpp_execute_into(&c.ca, nullptr, nullptr, &n, nullptr, nullptr);
    EXPECT_EQ(c.ca.code, 0);
    dbpp_dropstmt(&c.ca, nullptr, nullptr, &n);
    EXPECT_EQ(rows(&c.ca, "select x, y from seen order by rowid"), "plain|1;quoted|3");
    // No such variable, an empty value, a failing statement (what ran
    // before it stays).
    EXPECT_EQ(c.code("begin execute immediate nosuch end"), -260);
    c.run("set script = NULL");
    EXPECT_EQ(c.code("begin execute immediate script end"), -131);
    c.run("set script = 'insert into seen values( ''late'', 5 ); insert into missing_t values( 1 )'");
    EXPECT_LT(c.code("begin execute immediate script end"), 0);
    EXPECT_EQ(one(&c.ca, "select count(*) from seen where x = 'late'"), "1");
}

}  // namespace
