// The stand-in server's code objects, through the real libtamso9.so against
// real fenro9 processes: views with their text as given and their owner,
// procedures and functions with their parameters, grants, REPLICATE and
// bodies the runner cannot run, triggers that fire and triggers only kept,
// messages, events with their schedules, web services, Java classes made by
// javac and installed from a connection variable, comments and preserved
// sources, each read back through the catalogue queries the unload runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/test_util.h"

namespace {

using esqltest::ConnectedClient;
using esqltest::cursor_rows;
using esqltest::one;
using esqltest::rows_text;
using esqltest::Server;

// Each byte becomes two uppercase digits, high half first, so the byte 202 gives "CA". Reading the
// bytes as unsigned keeps values above 127 from turning into negative indexes. The result serves
// both as a literal in set_variable and as the text compared with the server's hex(contents), so
// the digits' case matters.
std::string hex_of(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The statements a reload script sets a binary variable with: a first piece
// and continuations of at most 1,000 bytes each.
std::vector<std::string> set_variable(const std::string& name, const std::string& bytes) {
    std::vector<std::string> out;
    // The test for position 0 lets an empty value through once, which yields the single statement
    // "set name = 0x" and so can empty a variable. For 2,500 bytes the pieces start at 0, 1000 and
    // 2000, the last one holding 500 bytes.
    for (size_t at = 0; at < bytes.size() || at == 0; at += 1000) {
        const std::string piece = hex_of(bytes.substr(at, 1000));
        // The first statement assigns and so discards whatever the variable held; the later ones
        // append to it. The list must therefore run whole, in order and on one connection, or the
        // value comes out mixed or short.
        out.push_back("set " + name + " = " + (at == 0 ? "" : name + " || ") + "0x" + piece);
        if (bytes.empty()) break;
    }
    return out;
}

// A string literal cannot be a template argument, so the server's name needs an array of its own
// to be passed to the suite.
constexpr char kStandInObjectsServer[] = "objects";
// Each test opens its own client on server_ and puts its objects under owners of its own, such as
// vo, po or ta. Some checks read a whole catalogue list, for instance all views not made by user 0
// or all events, so an object added elsewhere on the same server would change their expected rows.
class StandInObjects : public esqltest::SharedServerSuite<kStandInObjectsServer> {};

// Two views are made while Force_view_creation is on, then recompiled and read through, before
// their stored text, remarks and sources are compared. The texts stay in variables because the
// very strings sent are the ones expected back, with their case and spacing.
TEST_F(StandInObjects, ViewsKeepTheirTextOwnerCommentAndSource) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    c.run("create table \"vo\".items(id integer primary key, name varchar(20), price numeric(8,2))");
    c.run("insert into \"vo\".items values (1, 'pen', 1.50), (2, 'ink', 7.25), (3, 'pad', 3.00)");
    c.run("SET TEMPORARY OPTION Force_view_creation='ON'");
    const std::string cheap =
        "create view \"vo\".\"cheap\" as select id, name from \"vo\".items where price < 5";
    c.run(cheap);
    // A view over a view, its name holding a blank, owned by the connection's user.
    const std::string over = "CREATE VIEW \"my view\"( n ) AS SELECT name FROM \"vo\".\"cheap\"";
    c.run(over);
    c.run("SET TEMPORARY OPTION Force_view_creation='OFF'");
    c.run("call dbo.qv_recompile_views(1)");
    c.commit();
    // The inner view drops ink at 7.25 and keeps pen at 1.50 and pad at 3.00; the outer one
    // renames the column to n. Sorting by name puts pad first, so the result also proves that a
    // view over a view answers.
    EXPECT_EQ(rows_text(&c.ca, "select n as c0 from \"my view\" order by n", 1), "pad;pen");
    // The unload's view query, with the remarks and the source.
    const char* kViews =
        "SELECT table_name AS c0, user_name AS c1, view_def AS c2 FROM SYS.SYSUSERPERM, SYS.SYSTABLE, SYS.SYSFILE"
        " WHERE SYS.SYSUSERPERM.user_id = SYS.SYSTABLE.creator AND SYS.SYSTABLE.file_id = SYS.SYSFILE.file_id"
        " AND table_type = 'VIEW' AND user_id <> 0 ORDER BY table_id";
    // rows_text joins columns with a bar and rows with a semicolon, and the order by table_id
    // gives the order of creation. The second view was made without an owner in its name and so is
    // listed under DBA.
    EXPECT_EQ(rows_text(&c.ca, kViews, 3), "cheap|vo|" + cheap + ";my view|DBA|" + over);

    c.run("comment on view \"vo\".\"cheap\" is 'under five'");
    // Between braces the text is taken as it stands: the lone apostrophe in "it's" needs no
    // doubling and the line breaks stay. The braces themselves are not part of the source.
    c.run("COMMENT TO PRESERVE FORMAT ON VIEW \"vo\".\"cheap\" IS \n{create view cheap as\n  select id, name -- it's\n"
          "  from items where price < 5}");
    // In the quoted form a doubled quote stands for one and a doubled backslash for one, while
    // braces are plain characters. The C++ literal doubles the backslashes once more, so four here
    // are two on the wire and one in the catalogue.
    c.run("COMMENT TO PRESERVE FORMAT ON VIEW \"DBA\".\"my view\" IS \n'braces {} and ''quotes'' \\\\ kept'");
    c.commit();
    // locate shows where a closing brace was kept: 0 for the braced source, whose delimiter was
    // stripped, and 9 for the quoted one, where the brace is the ninth character of "braces {}".
    // The second view has no plain comment, so its remarks are null.
    EXPECT_EQ(rows_text(&c.ca,
                   "select remarks as c0, source as c1, locate(source, '}') as c2 from SYS.SYSTABLE"
                   " where table_type = 'VIEW' and creator <> 0 order by table_id",
                   3),
              "under five|create view cheap as\n  select id, name -- it's\n  from items where price < 5|0;"
              "<null>|braces {} and 'quotes' \\ kept|9");
    // Refusals: a name the catalogue lacks, a brace that never closes.
    EXPECT_EQ(c.code("COMMENT TO PRESERVE FORMAT ON VIEW nowhere IS {x}"), -141);
    EXPECT_EQ(c.code("COMMENT TO PRESERVE FORMAT ON VIEW \"my view\" IS {x"), -131);
}

// Three routines of one owner cover a procedure with a result set, a function and a Java body.
// They are read back first, then one is replaced and finally dropped, each time checking what
// happens to the rows that hang on its id.
TEST_F(StandInObjects, ProceduresAndFunctionsWithParametersGrantsAndReplicate) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    c.run("create domain money_t numeric(12,2)");
    c.run("grant connect to pu identified by 'x'");
    // The parameters cover IN, INOUT and OUT, a user domain, a default and a RESULT column. The
    // RESULT column r is listed after the parameters as a row of type 1, and total appears as
    // numeric, the base of money_t.
    const std::string add =
        "/* a leading comment longer than the name */\n"
        "create procedure \"po\".add_item( IN n varchar(30), INOUT total money_t, OUT said long varchar,"
        " IN k integer DEFAULT 5 )\nresult( r integer )\nbegin\n  set said = n;\nend";
    c.run(add);
    // RETURNS adds a parameter row of type 4 that bears the function's own name,
    // "twice|4NY|integer". The unload's query below counts these rows to tell functions from
    // procedures.
    c.run("create function \"po\".twice( IN x integer ) returns integer\nbegin\n  return x * 2\nend");
    // A body the runner cannot run is kept; only a call of it fails.
    c.run("create procedure \"po\".jproc( IN o java.lang.Object ) EXTERNAL NAME 'pkg.Greeter.run (Ljava/lang/Object;)V'"
          " LANGUAGE JAVA");
    c.run("grant execute on \"po\".add_item to pu");
    // pu is granted the same right a second time, in a list with DBA. The repeat must succeed
    // without adding a row, which is why two grantees and not three are found later.
    c.run("grant execute on \"po\".add_item to pu, DBA");
    c.run("alter procedure \"po\".add_item replicate on");
    c.run("comment on procedure \"po\".add_item is 'adds'");
    c.run("COMMENT TO PRESERVE FORMAT ON PROCEDURE \"po\".\"twice\" IS \n{create function twice(x int) returns int\n"
          "begin return x*2 end}");
    c.commit();
    EXPECT_EQ(c.code("call \"po\".jproc(NULL)"), -131);
    // The existing twice is a function, yet a procedure of that name and owner is refused as a
    // duplicate: both kinds share one set of names.
    EXPECT_EQ(c.code("create procedure \"po\".twice() begin select 1 end"), -110);
    // A function must say what it returns. Without RETURNS the statement is refused, unlike the
    // Java body above, which is kept although it cannot run.
    EXPECT_EQ(c.code("create function \"po\".noreturn( IN x integer ) begin select 1 end"), -131);
    EXPECT_EQ(c.code("grant execute on \"po\".missing to pu"), -265);
    EXPECT_EQ(c.code("grant execute on \"po\".add_item to nobody_here"), -140);

    // The unload's procedure query: one return value makes a function.
    c.run("CREATE TABLE #yes_no ( i int not null, answer char(1) not null ) ");
    c.run("INSERT INTO #yes_no values( 0, 'N' ) ");
    c.run("INSERT INTO #yes_no values( 1, 'Y' ) ");
    // The count of type 4 rows is looked up in #yes_no: 0 gives N for add_item and jproc, 1 gives
    // Y for twice. The filter on the owner keeps other procedures in the catalogue out of the
    // result.
    const std::string procs =
        "SELECT proc_name AS c0, answer AS c1, replicate AS c2, coalesce(remarks, '-') || '/' ||"
        " coalesce(source, '-') AS c3 FROM SYS.SYSPROCEDURE p, #yes_no WHERE i =(SELECT count(*) FROM"
        " SYS.SYSPROCPARM where proc_id = p.proc_id and parm_type = 4) AND creator=(SELECT user_id FROM"
        " SYS.SYSUSERPERM WHERE user_name = 'po') ORDER BY proc_id";
    EXPECT_EQ(rows_text(&c.ca, procs, 4),
              "add_item|N|Y|adds/-;twice|Y|N|-/create function twice(x int) returns int\nbegin return x*2 end;"
              "jproc|N|N|-/-");
    c.run("DROP TABLE #yes_no ");
    // The definition as given, leading comment and all.
    EXPECT_EQ(one(&c.ca, "SELECT proc_defn FROM SYS.SYSPROCEDURE, SYS.SYSUSERPERM WHERE SYS.SYSUSERPERM.user_id ="
                         " SYS.SYSPROCEDURE.creator  AND proc_name = 'add_item'"),
              add);
    // Parameters: kinds, directions, domains (a user domain by its base), defaults.
    EXPECT_EQ(rows_text(&c.ca,
                   "SELECT parm_name AS c0, parm_type || parm_mode_in || parm_mode_out AS c1, d.domain_name AS c2,"
                   " coalesce(\"default\", '-') AS c3 FROM SYS.SYSPROCPARM c, SYS.SYSDOMAIN d, SYS.SYSPROCEDURE p"
                   " WHERE c.domain_id = d.domain_id AND p.proc_id = c.proc_id AND p.proc_name IN ('add_item',"
                   " 'twice', 'jproc') ORDER BY p.proc_id, parm_id",
                   4),
              "n|0YN|varchar|-;total|0YY|numeric|-;said|0NY|long varchar|-;k|0YN|integer|5;r|1NY|integer|-;"
              "x|0YN|integer|-;twice|4NY|integer|-;o|0YN|java.lang.Object|-");
    // The unload's probe for Java parameters.
    EXPECT_EQ(one(&c.ca, "SELECT count(*) from SYS.SYSPROCPARM c, SYS.SYSDOMAIN d, SYS.SYSPROCEDURE p"
                         " WHERE c.proc_id = p.proc_id AND p.proc_name = 'jproc' AND c.domain_id = d.domain_id"
                         " AND d.domain_name = 'java.lang.Object'"),
              "1");
    EXPECT_EQ(rows_text(&c.ca,
                   "SELECT (SELECT user_name FROM SYS.SYSUSERPERM WHERE user_id = SYS.SYSPROCPERM.grantee) AS c0"
                   " FROM SYS.SYSPROCPERM WHERE proc_id=(SELECT proc_id FROM SYS.SYSPROCEDURE WHERE proc_name ="
                   " 'add_item') ORDER BY grantee",
                   1),
              "DBA;pu");

    // OR REPLACE keeps the id, the grants and REPLICATE; the parameters follow the new text.
    const std::string before = one(&c.ca, "select proc_id from SYS.SYSPROCEDURE where proc_name = 'add_item'");
    // The new text has one parameter where the old one had four and a result column, so stale
    // parameter rows would show up in the list below.
    c.run("create or replace procedure \"po\".add_item( IN only_one integer ) begin select 1 end");
    c.commit();
    // Three facts are joined into one text: the id, the REPLICATE flag and the number of grants.
    // If the id were 12, the expected value would be "12Y2".
    EXPECT_EQ(one(&c.ca, "select proc_id || replicate || (select count(*) from SYS.SYSPROCPERM g where g.proc_id ="
                         " p.proc_id) from SYS.SYSPROCEDURE p where proc_name = 'add_item'"),
              before + "Y2");
    EXPECT_EQ(rows_text(&c.ca,
                   "select parm_name as c0 from SYS.SYSPROCPARM where proc_id = " + before + " order by parm_id", 1),
              "only_one");
    // A dropped procedure's parameters and grants go with it.
    c.run("drop procedure \"po\".add_item");
    c.commit();
    // The id saved earlier is needed here, since the procedure's own row can no longer be found by
    // name after the drop.
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSPROCPERM where proc_id = " + before), "0");
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSPROCPARM where proc_id = " + before), "0");
}

// One trigger is plain enough for SQLite to run, the other uses ORDER, REFERENCING and an
// assignment to the new row, which it does not take. Both must look alike in the catalogue, while
// only the first has any effect on data.
TEST_F(StandInObjects, TriggersFireWhenSqliteTakesThemAndAreKeptOtherwise) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    c.run("create table \"ta\".orders(id integer primary key, qty integer)");
    c.run("create table \"tb\".audit_t(id integer, what varchar(10))");
    // The trigger belongs to ta but writes to a table of tb, which it names without an owner.
    const std::string runs =
        "create trigger \"ta\".orders_ins after insert on \"ta\".orders for each row\n"
        "begin insert into audit_t values (new.id, 'ins'); end";
    // Had this one run, it would have overwritten the column with 'upd', which makes its silence
    // visible in the table.
    const std::string kept =
        "create trigger \"tb\".audit_upd before update order 2 on \"tb\".audit_t\n"
        "referencing old as o new as n for each row\nbegin\n  set n.what = 'upd'\nend";
    c.run(runs);
    c.run(kept);
    c.run("comment on trigger \"ta\".orders.orders_ins is 'logs inserts'");
    c.run("COMMENT TO PRESERVE FORMAT ON TRIGGER \"tb\".\"audit_t\".\"audit_upd\" IS \n'a } brace'");
    c.commit();
    c.run("insert into \"ta\".orders values (7, 1)");
    // This update is the event the kept trigger names. It changes the 'ins' written by the first
    // trigger to 'x', so the final "7x" shows both results: the row exists because the first
    // fired, and it does not read 'upd' because the second did not.
    c.run("update \"tb\".audit_t set what = 'x'");
    c.commit();
    // The first fired; the second never does.
    EXPECT_EQ(rows_text(&c.ca, "select id || what as c0 from \"tb\".audit_t", 1), "7x");
    const char* kTriggers =
        "SELECT trigger_name AS c0, table_name || '/' || u.user_name AS c1, coalesce(trig.remarks, '-') || '/' ||"
        " coalesce(trig.source, '-') AS c2, event || trigger_time AS c3 FROM SYS.SYSTRIGGER trig, SYS.SYSTABLE,"
        " SYS.SYSUSERPERM u WHERE trig.table_id = SYS.SYSTABLE.table_id AND foreign_table_id is NULL AND"
        " u.user_id = creator ORDER BY trigger_id";
    // The last column joins event and time: IA for the trigger after insert, UB for the one before
    // update. One trigger carries a plain comment and the other a preserved source, so each shows
    // a dash where it has none.
    EXPECT_EQ(rows_text(&c.ca, kTriggers, 4), "orders_ins|orders/ta|logs inserts/-|IA;audit_upd|audit_t/tb|-/a } brace|UB");
    EXPECT_EQ(one(&c.ca, "SELECT trigger_defn FROM SYS.SYSTRIGGER WHERE trigger_name = 'audit_upd'"), kept);
    EXPECT_EQ(c.code(runs.c_str()), -110);
    // Dropped: the kept one and SQLite's.
    c.run("drop trigger \"tb\".audit_upd");
    c.run("drop trigger orders_ins");
    c.commit();
    // With the trigger gone, order 8 leaves no audit row, and the count stays at the 1 made by
    // order 7.
    c.run("insert into \"ta\".orders values (8, 1)");
    c.commit();
    EXPECT_EQ(one(&c.ca, "select count(*) from \"tb\".audit_t"), "1");
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSTRIGGER where foreign_table_id is null"), "0");
}

// Objects are made under two users and with as many clauses given or left out as possible, so that
// the queries show both the stored values and the defaults.
TEST_F(StandInObjects, MessagesEventsAndServices) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    c.run("grant connect to mu identified by 'x'");
    // Until the plain setuser below, new objects belong to mu. The message and the event nightly
    // are therefore expected under mu, and on_connect under DBA.
    c.run("setuser \"mu\"");
    c.run("CREATE MESSAGE 20001 AS\n'it''s \\\\ done'");
    // No place and no state are given, so the event is expected as enabled and AT ALL. Its action
    // is the text after the word handler, from begin to end, with its line breaks.
    c.run("create event \"nightly\" schedule \"at_two\" start time '02:00' every 24 hours\n"
          "handler\nbegin\n  message 'ran'\nend");
    c.run("setuser");
    // An external handler fills external_action and leaves action null, which the query below
    // reports as 0. The condition is kept as written, without the word WHERE.
    c.run("CREATE EVENT \"on_connect\" TYPE \"Connect\" WHERE event_condition('ConnectFailures') > 3 DISABLE"
          " AT REMOTE HANDLER EXTERNAL 'notify' ");
    // The added schedule is read back without the blanks and line break around it: the text starts
    // at BETWEEN and stops at HOURS.
    c.run("ALTER EVENT \"on_connect\" \n    ADD SCHEDULE \"sched_b\" \n        BETWEEN '08:00' AND '18:00' EVERY 1"
          " HOURS ");
    c.run("comment on event \"on_connect\" is 'watch'");
    c.run("COMMENT TO PRESERVE FORMAT ON EVENT \"nightly\" IS \n{create event nightly ...}");
    c.run("CREATE SERVICE \"rows_svc\"\n  TYPE 'RAW' AUTHORIZATION OFF SECURE ON URL PATH ELEMENTS USER \"mu\""
          " USING \"p1\"\nAS select 1");
    // Only the type is given here. The expected row shows the defaults: authorization on, secure
    // off, URL path off, and no user, parameter or statement.
    c.run("create service \"bare\" type 'HTML'");
    c.run("comment on service \"bare\" is 'nothing'");
    c.commit();
    EXPECT_EQ(c.code("CREATE MESSAGE 20001 AS 'again'"), -110);
    // The schedule itself can be read, so the answer is about the event that does not exist. An
    // empty schedule on an unknown event gives -131 instead, as the table of refusals in the last
    // test shows.
    EXPECT_EQ(c.code("ALTER EVENT \"nobody\" ADD SCHEDULE s EVERY 1 HOURS"), -141);
    EXPECT_EQ(c.code("CREATE EVENT \"bad\" AT NOWHERE"), -131);
    // A literal the text ends in would take the handler into the schedule
    // or the condition: no such event is made.
    EXPECT_EQ(c.code("CREATE EVENT \"open_s\" SCHEDULE \"s\" START TIME '01:00' EVERY 24 HOURS ON ('it's')"
                     " HANDLER BEGIN MESSAGE 'x' END"),
              -131);
    EXPECT_EQ(c.code("CREATE EVENT \"open_c\" TYPE \"Connect\" WHERE event_condition('Interval') > 'a"), -131);

    EXPECT_EQ(rows_text(&c.ca,
                   "SELECT error AS c0, description AS c1, (SELECT user_name FROM SYS.SYSUSERPERM WHERE user_id ="
                   " uid) AS c2 FROM SYS.SYSUSERMESSAGES",
                   3),
              "20001|it's \\ done|mu");
    // The unload's event query as it stands.
    EXPECT_EQ(rows_text(&c.ca,
                   "SELECT    event_name AS c0, (select user_name from SYS.SYSUSERPERMS    where user_id=e.creator)"
                   " AS c1, if enabled = 'Y' then 'ENABLE ' else 'DISABLE ' endif || case location     when 'C'"
                   " then 'AT CONSOLIDATED '     when 'R' then 'AT REMOTE '     when 'A' then 'AT ALL '   end ||"
                   " if event_type_id is null then '' else      (select 'TYPE \"' || name || '\" ' from"
                   " SYS.SYSEVENTTYPE       where event_type_id = e.event_type_id) endif || if condition is null"
                   " then '' else 'WHERE ' || condition || ' ' endif || if external_action is null then ''     else"
                   " 'HANDLER EXTERNAL ''' || external_action || ''' ' endif AS c2, (if action is null then 0 else 1"
                   " endif) || '/' || coalesce(remarks, '-') || '/' || coalesce(source, '-') AS c3"
                   "  FROM SYS.SYSEVENT e   ORDER BY event_id",
                   4),
              "nightly|mu|ENABLE AT ALL |1/-/create event nightly ...;"
              "on_connect|DBA|DISABLE AT REMOTE TYPE \"Connect\" WHERE event_condition('ConnectFailures') > 3"
              " HANDLER EXTERNAL 'notify' |0/watch/-");
    EXPECT_EQ(one(&c.ca, "SELECT action FROM SYS.SYSEVENT WHERE event_name = 'nightly'"),
              "begin\n  message 'ran'\nend");
    // The schedules are fetched by event id, not by name, so both ids are looked up first.
    const std::string nightly = one(&c.ca, "select event_id from SYS.SYSEVENT where event_name = 'nightly'");
    const std::string watch = one(&c.ca, "select event_id from SYS.SYSEVENT where event_name = 'on_connect'");
    EXPECT_EQ(cursor_rows(&c.ca, ("CALL dbo.qv_event_schedules( " + nightly + " )").c_str()),
              "at_two|start time '02:00' every 24 hours;");
    EXPECT_EQ(cursor_rows(&c.ca, ("CALL dbo.qv_event_schedules( " + watch + " )").c_str()),
              "sched_b|BETWEEN '08:00' AND '18:00' EVERY 1 HOURS;");
    // An id that no event has gives no rows.
    EXPECT_EQ(cursor_rows(&c.ca, "CALL dbo.qv_event_schedules( 9999 )"), "");

    // The two services differ in each column: PATH ELEMENTS is stored as E and printed as
    // ELEMENTS, and the dashes and the 0 stand for the nulls of the service made with a type
    // alone.
    EXPECT_EQ(rows_text(&c.ca,
                   "SELECT    service_name AS c0, service_type || ' ' || if auth_required = 'Y' then 'ON' else 'OFF'"
                   " endif || ' ' || if secure_required = 'Y' then 'ON' else 'OFF' endif || ' ' || case url_path"
                   "   when 'Y' then 'ON'   when 'N' then 'OFF'   when 'E' then 'ELEMENTS'   end AS c1,"
                   " coalesce((select user_name from SYS.SYSUSERPERMS    where user_id=s.user_id), '-') || '/' ||"
                   " coalesce(parameter, '-') AS c2, (if statement is null then 0 else 1 endif) || '/' ||"
                   " coalesce(remarks, '-') AS c3 FROM SYS.SYSWEBSERVICE s ORDER BY service_id",
                   4),
              "rows_svc|RAW OFF ON ELEMENTS|mu/p1|1/-;bare|HTML ON OFF OFF|-/-|0/nothing");
    EXPECT_EQ(one(&c.ca, "SELECT statement FROM SYS.SYSWEBSERVICE WHERE service_name = 'rows_svc'"), "select 1");
}

// Class files made by the JDK's compiler in a folder of the test's.
struct Classes {
    testing_util::TempDir dir;
    // Stays false unless the compiler ran and ended with 0, so it has to be checked before tiny()
    // or big() is read.
    bool made = false;
    Classes() {
        testing_util::write_file(dir.file("Tiny.java"), "public class Tiny { }\n");
        // Enough constants for a class of more than 2,000 bytes.
        std::string big = "package pkg.deep;\npublic class Big {\n";
        // Each method adds its own name and its own string to the constant pool. The count is tied
        // to the size limits the test asserts, so changing it or the text can move the class out
        // of the three-piece range.
        for (int i = 0; i < 38; ++i)
            big += "  public static String s" + std::to_string(i) + "() { return \"constant text number " +
                   std::to_string(i) + "\"; }\n";
        big += "}\n";
        testing_util::write_file(dir.file("Big.java"), big);
        // Leaving out debug information keeps the class files small, and -d puts Big.class in
        // folders named after its package. The single quotes hold a path with blanks together as
        // one word for the shell.
        const std::string command = "javac -g:none -d '" + dir.path() + "' '" + dir.file("Tiny.java") + "' '" +
                                    dir.file("Big.java") + "' >/dev/null 2>&1";
        // system returns a wait status, not the exit code: -1 means no child could be made, and
        // the exit code may be read only once WIFEXITED says the child ended by itself.
        const int status = system(command.c_str());
        made = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string tiny() const { return testing_util::read_file(dir.file("Tiny.class")); }
    std::string big() const { return testing_util::read_file(dir.file("pkg/deep/Big.class")); }
};

bool have_javac() { return system("command -v javac >/dev/null 2>&1") == 0; }

// A class travels as hex statements into a connection variable and is installed from there. The
// test installs one class without a jar and one into a jar, replaces the latter, and then compares
// the stored bytes with the files.
TEST_F(StandInObjects, JavaClassesInstalledFromAVariable) {
    ASSERT_TRUE(server_->started());
    // A machine without the compiler skips the test, whereas a compiler that is present but fails
    // to build the classes makes it fail.
    if (!have_javac()) GTEST_SKIP() << "no javac (scripts/setup installs the JDK)";
    Classes classes;
    ASSERT_TRUE(classes.made);
    const std::string tiny = classes.tiny(), big = classes.big();
    // Pieces hold 1,000 bytes, so only sizes from 2,001 to 3,000 give exactly three. At 2,400
    // bytes they would hold 1,000, 1,000 and 400.
    ASSERT_GT(big.size(), 2000u);
    ASSERT_LE(big.size(), 3000u);
    ConnectedClient c(*server_);
    c.run("grant connect to ju identified by 'x'");
    c.run("create variable @byte_code long binary");
    for (const std::string& s : set_variable("@byte_code", tiny)) c.run(s);
    c.run("install java from @byte_code");
    // Three pieces: a set and two continuations.
    const std::vector<std::string> pieces = set_variable("@byte_code", big);
    ASSERT_EQ(pieces.size(), 3u);
    for (const std::string& s : pieces) c.run(s);
    // The first install of the big class is made as ju and the second as DBA. The row that stays
    // current must then name DBA, which tells it apart from the replaced one.
    c.run("setuser \"ju\"");
    c.run("install java update jar 'tools.jar' component from @byte_code");
    c.run("setuser");
    // Installed again under UPDATE: the first row is replaced.
    c.run("install java update jar 'tools.jar' component from @byte_code");
    c.commit();
    // The variable still holds the big class, which is already installed. Without UPDATE that is a
    // duplicate and is refused.
    EXPECT_EQ(c.code("install java from @byte_code"), -110);
    for (const std::string& s : set_variable("@byte_code", "")) c.run(s);
    EXPECT_EQ(c.code("install java from @byte_code"), -131);
    // These eight bytes begin as a class file does but end before any class is described, so a
    // check of the opening bytes alone would not refuse them.
    c.run("set @byte_code = 0xCAFEBABE00000034");
    EXPECT_EQ(c.code("install java from @byte_code"), -131);
    EXPECT_EQ(c.code("install java from @no_such_variable"), -260);

    // The unload's query, written without the comma before WHERE.
    const std::string query =
        "SELECT class.class_name AS c0,  length(jarcomp.contents) AS c1, (SELECT jar_name FROM SYS.SYSJAR WHERE"
        " class.jar_id=jar_id ) AS c2,  userperm.user_name AS c3 FROM SYS.SYSJAVACLASS class,"
        " SYS.SYSJARCOMPONENT jarcomp, SYS.SYSUSERPERM userperm WHERE class.component_id = jarcomp.component_id"
        " AND userperm.user_id = class.creator AND class.creator > 0  AND class.replaced_by IS NULL AND"
        " jarcomp.contents IS NOT NULL ORDER BY class.class_id";
    // The small class was installed without a jar, so its jar name is null. The replaced row of
    // the big class is left out by the replaced_by condition, hence one row for it and not two.
    EXPECT_EQ(rows_text(&c.ca, query, 4), "Tiny|" + std::to_string(tiny.size()) + "|<null>|DBA;pkg.deep.Big|" +
                                         std::to_string(big.size()) + "|tools.jar|DBA");
    // The bytes as they came, pieces joined (the big class twice: as installed and as replaced).
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSJARCOMPONENT where hex(contents) = '" + hex_of(tiny) + "'"), "1");
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSJARCOMPONENT where hex(contents) = '" + hex_of(big) + "'"), "2");
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSJAVACLASS where replaced_by is not null"), "1");
    // The same query with the comma is refused, as SQL refuses it.
    std::string comma = query;
    comma.replace(comma.find(" WHERE class."), 1, ", ");
    EXPECT_LT(c.code(comma.c_str()), 0);
}

}  // namespace

namespace {

// Texts the catalogue must keep whole whatever they hold: a name after a
// long leading comment keeps its owner, a definition of 1 MiB is kept to its
// last byte, and readings that cannot succeed are refused with -131.
TEST_F(StandInObjects, LongAndAwkwardDefinitions) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    // The comment is 607 characters long, so the name and owner can be found only by a reader that
    // skips comments of any such length and does not stop within a short prefix.
    const std::string comment = "/* " + std::string(600, '*') + " */\n";
    const std::string after = comment + "create procedure \"lo\".after_comment() begin select 1 end";
    c.run(after);
    c.run(comment + "create view \"lo\".v_after_comment as select 1 as one");
    // Whole lines are added until the body reaches 1,048,576 bytes, so the definition with its
    // first and last lines is longer than that. It is stored and measured but not called.
    std::string body;
    while (body.size() < (1u << 20)) body += "  select 'a body line of some length' from dummy;\n";
    const std::string huge = "create procedure \"lo\".huge()\nbegin\n" + body + "end";
    c.run(huge);
    c.commit();
    // The texts are plain ASCII, so the server's length in characters equals the size in bytes,
    // and a definition cut anywhere would give a smaller number.
    EXPECT_EQ(rows_text(&c.ca,
                   "select p.proc_name as c0, u.user_name as c1, length(p.proc_defn) as c2 from SYS.SYSPROCEDURE p,"
                   " SYS.SYSUSERPERM u where u.user_id = p.creator and u.user_name = 'lo' order by p.proc_id",
                   3),
              "after_comment|lo|" + std::to_string(after.size()) + ";huge|lo|" + std::to_string(huge.size()));
    // The first three characters show that the leading comment is stored with the view and was
    // only skipped to find the name.
    EXPECT_EQ(one(&c.ca, "select u.user_name || ':' || substr(view_def, 1, 3) from SYS.SYSTABLE t, SYS.SYSUSERPERM u"
                         " where u.user_id = t.creator and table_name = 'v_after_comment'"),
              "lo:/* ");
    // Most of these are refused for their text alone, and the few with -265 or -141 can be read
    // but name something that is not there. The procedure huge exists, so its two cases can fail
    // only on what follows the name.
    const struct {
        const char* sql;
        int32_t code;
    } cases[] = {
        {"create event \"empty_schedule\" schedule \"s\" handler begin message 'x' end", -131},
        {"ALTER EVENT \"e\" ADD SCHEDULE \"s\"", -131},
        {"create service \"no_type\" authorization off", -131},
        {"create message 12x as 'x'", -131},
        {"create message 12 as", -131},
        {"COMMENT TO PRESERVE FORMAT ON PROCEDURE \"lo\".\"huge\" IS {x} trailing", -131},
        {"COMMENT TO PRESERVE FORMAT ON PROCEDURE \"lo\".\"huge\" IS 'unclosed", -131},
        {"comment on procedure \"lo\".nothing_here is 'x'", -265},
        {"comment on trigger nothing_here is 'x'", -141},
        {"grant execute on a.b.c to DBA", -131},
        {"install java from file '/etc/passwd'", -131},
        {"call dbo.qv_event_schedules( 'x' )", -131},
        {"alter procedure \"lo\".nothing_here replicate on", -265},
    };
    // The statement is printed with a mismatch, since the loop's line number would not tell which
    // case failed.
    for (const auto& k : cases) EXPECT_EQ(c.code(k.sql), k.code) << k.sql;
    // Braces inside a quoted source, and quotes inside a braced one.
    c.run("COMMENT TO PRESERVE FORMAT ON PROCEDURE \"lo\".\"huge\" IS \n'} and '' and \\\\'");
    EXPECT_EQ(one(&c.ca, "select source from SYS.SYSPROCEDURE where proc_name = 'huge'"), "} and ' and \\");
    c.run("COMMENT TO PRESERVE FORMAT ON PROCEDURE \"lo\".\"huge\" IS \n{it's \"quoted\"\n}");
    // The line break just before the closing brace is not part of the source, while the quotes of
    // both kinds come back as written.
    EXPECT_EQ(one(&c.ca, "select source from SYS.SYSPROCEDURE where proc_name = 'huge'"), "it's \"quoted\"");
    c.commit();
}

}  // namespace
