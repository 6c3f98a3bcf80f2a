// The stand-in server's replication and synchronisation definitions, through
// the real libtamso9.so against a real fenro9 process: each statement a
// reload script writes and what the replication catalogue then holds
// (remote types and their option types, the publisher, remote users and
// their counters, publications with articles, columns, conditions and
// never reused ids, subscriptions, synchronisation rows with their ids,
// options and progress), the refusals, and the compound query opened as a
// cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"

namespace {

using esqltest::ConnectedClient;
using esqltest::cursor_rows;
using esqltest::one;
using esqltest::rows_text;

// Plays SQL statements against a server shared by the three tests and compares each statement's
// result code, and often a catalogue query's rows, with fixed text. run_cases takes a list of
// a_case entries in order on one connection, so a list is a script: a later entry relies on the
// users, types and publications that earlier ones left. The tests also share the server's
// catalogue and commit at their end, so they use different object names, and the publication ids
// expected in the second test count from the first publication made on that server.
struct a_case {
    const char* statement;
    int32_t code;       // what the statement gives
    // A null query checks the code alone; columns and expected are then not read, which is why
    // such entries carry 0 and nullptr.
    const char* query;  // then this query's rows (c0..c3), when given
    int columns;
    // Rows are joined by ";" and columns by "|", with NULL as "<null>" and an empty text as
    // nothing. "FILE|c:\pub's|<null>;odd||<null>" is two rows of three columns, the second with an
    // empty address.
    const char* expected;
};

// The checks are non-fatal, so a failing entry does not stop the list. Because the entries build
// on one another, the first failure reported is the one to look at; those after it may only follow
// from it.
void run_cases(ConnectedClient* c, const std::vector<a_case>& cases) {
    for (const a_case& k : cases) {
        SCOPED_TRACE(k.statement);
        EXPECT_EQ(c->code(k.statement), k.code);
        // The query goes over the same connection as the statement, so it sees changes that are
        // not committed yet. It runs even when the code was not the expected one.
        if (k.query != nullptr) { EXPECT_EQ(rows_text(&c->ca, k.query, k.columns), k.expected); }
    }
}

// A string literal cannot be a template argument, so the server's name needs an array of its own
// with static storage.
constexpr char kStandInPublicationsServer[] = "pubdefs";
class StandInPublications : public esqltest::SharedServerSuite<kStandInPublicationsServer> {};

TEST_F(StandInPublications, RemoteTypesPublisherAndRemoteUsers) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    c.run("GRANT CONNECT TO \"rem one\" IDENTIFIED BY 'a'");
    c.run("GRANT CONNECT TO rtwo IDENTIFIED BY 'b'");
    c.run("GRANT CONNECT TO cons IDENTIFIED BY 'c'");
    // Ordering by type_id keeps the types in the order they were made, so FILE stays before odd in
    // every expected text.
    const char* kTypes = "select type_name as c0, publisher_address as c1, remarks as c2 from SYS.SYSREMOTETYPE"
                         " order by type_id";
    // Seven catalogue columns are packed into four. A NULL operand would make a whole || text
    // NULL, and send_time is NULL for a user without a SEND clause, so it is shown as "-". The
    // frequency letter follows the clause: P for SEND EVERY, D for SEND AT, A for neither, as in
    // "cons|Y odd|hq A|-".
    const char* kUsers =
        "select user_name as c0, consolidate || ' ' || type_name as c1, address || ' ' || frequency as c2,"
        " coalesce(send_time, '-') as c3 from SYS.SYSREMOTEUSER r, SYS.SYSUSERPERM u, SYS.SYSREMOTETYPE t"
        " where r.user_id = u.user_id and r.type_id = t.type_id order by u.user_name";
    // confirm_received is the one counter the test sets to NULL; without its coalesce the whole of
    // c1 would be NULL and hide the other three.
    const char* kCounters =
        "select log_sent || ',' || confirm_sent || ',' || send_count || ',' || resend_count as c0,"
        " log_received || ',' || coalesce(confirm_received, 'null') || ',' || receive_count || ',' ||"
        " rereceive_count as c1 from SYS.SYSREMOTEUSER r, SYS.SYSUSERPERM u where r.user_id = u.user_id"
        " and u.user_name = 'rtwo'";
    // The procedure takes the user's number, not its name, and that number depends on the users
    // made before, so it is read and not written down.
    const std::string rtwo = c.value("select user_id from SYS.SYSUSERPERM where user_name = 'rtwo'");
    // The values after the id are log_sent 120, confirm_sent 110, send_count 7, resend_count 2,
    // log_received 95, confirm_received NULL, receive_count 5 and rereceive_count 1, which
    // kCounters shows as "120,110,7,2|95,null,5,1". The string is a named variable because the
    // case list holds only its c_str() pointer and it must live until run_cases returns.
    const std::string set_counters = "CALL SYS.qv_setremoteuser( " + rtwo + ", 120, 110, 7, 2, 95, NULL, 5, 1 )";
    // REMOTE RESET comes before the call that sets the counters because it puts them back to zero;
    // the second GRANT REMOTE to rtwo comes after the call to show that they survive. Among the
    // refusals, -140 is an unknown user (the id 9999 too), -141 an unknown type, and -131 a
    // statement that cannot be read or a call with too few arguments.
    run_cases(&c, {
        // The address by the literal rule: a doubled apostrophe, an escaped backslash.
        {"CREATE REMOTE TYPE \"FILE\" ADDRESS 'c:\\\\pub''s'", 0, kTypes, 3, "FILE|c:\\pub's|<null>"},
        {"CREATE REMOTE TYPE \"odd\" ADDRESS ''", 0, kTypes, 3, "FILE|c:\\pub's|<null>;odd||<null>"},
        {"COMMENT ON REMOTE TYPE \"FILE\" IS 'files'", 0, kTypes, 3, "FILE|c:\\pub's|files;odd||<null>"},
        // The option types come with the type: a fixed list for FILE, none for another.
        {"COMMENT ON REMOTE TYPE odd IS NULL", 0,
         "select t.type_name as c0, count(*) as c1 from SYS.SYSREMOTEOPTIONTYPE o, SYS.SYSREMOTETYPE t"
         " where o.type_id = t.type_id group by t.type_name",
         2, "FILE|3"},
        {"GRANT PUBLISH TO cons", 0, "select user_name as c0 from SYS.SYSUSERPERM where publishauth = 'Y'", 1,
         "cons"},
        // One publisher at a time.
        {"GRANT PUBLISH TO \"DBA\"", 0, "select user_name as c0 from SYS.SYSUSERPERM where publishauth = 'Y'", 1,
         "DBA"},
        {"GRANT REMOTE TO \"rem one\" TYPE \"FILE\" ADDRESS 'r1' SEND EVERY '01:30:00'", 0, kUsers, 4,
         "rem one|N FILE|r1 P|01:30:00"},
        {"GRANT REMOTE TO rtwo TYPE \"FILE\" ADDRESS 'r\\\\2' SEND AT '23:15'", 0, kUsers, 4,
         "rem one|N FILE|r1 P|01:30:00;rtwo|N FILE|r\\2 D|23:15"},
        {"GRANT CONSOLIDATE TO cons TYPE odd ADDRESS 'hq'", 0, kUsers, 4,
         "cons|Y odd|hq A|-;rem one|N FILE|r1 P|01:30:00;rtwo|N FILE|r\\2 D|23:15"},
        // The call sets every counter.
        // A reset starts sending at the log's end.
        {"REMOTE RESET rtwo", 0,
         "select log_sent = confirm_sent and log_sent = log_send and log_sent > 0 as c0,"
         " send_count || ',' || receive_count || ',' || log_received as c1 from SYS.SYSREMOTEUSER r,"
         " SYS.SYSUSERPERM u where r.user_id = u.user_id and u.user_name = 'rtwo'",
         2, "1|0,0,0"},
        {set_counters.c_str(), 0, kCounters, 2, "120,110,7,2|95,null,5,1"},
        // Granting again changes the link, not the counters.
        {"GRANT REMOTE TO rtwo TYPE odd ADDRESS 'r2b'", 0, kCounters, 2, "120,110,7,2|95,null,5,1"},
        {"REVOKE REMOTE FROM \"rem one\"", 0,
         "select count(*) as c0 from SYS.SYSREMOTEUSER r, SYS.SYSUSERPERM u where r.user_id = u.user_id"
         " and u.user_name = 'rem one'",
         1, "0"},
        // Refusals: unknown users and types, a malformed statement.
        {"GRANT REMOTE TO nobody TYPE \"FILE\" ADDRESS 'x'", -140, nullptr, 0, nullptr},
        {"GRANT REMOTE TO rtwo TYPE \"NONE\" ADDRESS 'x'", -141, nullptr, 0, nullptr},
        {"GRANT REMOTE TO rtwo TYPE \"FILE\" ADDRESS", -131, nullptr, 0, nullptr},
        {"GRANT PUBLISH TO nobody", -140, nullptr, 0, nullptr},
        {"CREATE REMOTE TYPE \"x\" ADDRESS 'unclosed", -131, nullptr, 0, nullptr},
        {"COMMENT ON REMOTE TYPE nowhere IS 'x'", -141, nullptr, 0, nullptr},
        {"REMOTE RESET cons2", -140, nullptr, 0, nullptr},
        {"CALL SYS.qv_setremoteuser( 9999, 1, 1, 1, 1, 1, 1, 1, 1 )", -140, nullptr, 0, nullptr},
        {"CALL SYS.qv_setremoteuser( 1, 2 )", -131, nullptr, 0, nullptr},
    });
    // GRANT REMOTE DBA stays an authority.
    c.run("GRANT REMOTE DBA TO cons");
    // The statement begins with the same two words as GRANT REMOTE TO, so this checks that it sets
    // the authority column and is not taken for a remote user's definition.
    EXPECT_EQ(c.value("select remotedbaauth from SYS.SYSUSERPERM where user_name = 'cons'"), "Y");
    c.commit();
}

// Follows one publication with two articles, then the ids of later ones, then subscriptions. It
// counts on the exact ids 1, 3 and 4, so a publication added before these statements shifts the
// expected texts.
TEST_F(StandInPublications, PublicationsArticlesAndSubscriptions) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    // The column numbers are id 1, region 2, amount 3 and note 4. The article leaves note out,
    // hence its column list "1,2,3".
    c.run("create table \"DBA\".orders(id integer primary key, region varchar(10), amount integer, note varchar(20))");
    c.run("create table \"DBA\".regions(code varchar(10) primary key, name varchar(20))");
    c.run("GRANT CONNECT TO sub1 IDENTIFIED BY 'a'");
    c.run("CREATE REMOTE TYPE \"SMTP\" ADDRESS 'hq@x'");
    c.run("GRANT REMOTE TO sub1 TYPE \"SMTP\" ADDRESS 's1@x'");
    // In LIKE the "_" stands for any one character, so 'p_%' takes every name of two or more
    // characters starting with p. The 'dummy%' branch is there so that a placeholder which
    // outlived its DROP would show up as an extra row.
    const char* kPubs =
        "select publication_id as c0, publication_name as c1, type as c2, coalesce(remarks, '-') as c3"
        " from SYS.SYSPUBLICATION where publication_name like 'p_%' or publication_name like 'dummy%'"
        " order by publication_id";
    // An article without a column list has no SYSARTICLECOL rows; group_concat over no rows is
    // NULL, and the coalesce turns that into "all", as for regions.
    const char* kArticles =
        "select t.table_name as c0, coalesce(a.where_expr, '-') as c1, coalesce(a.subscribe_by_expr, '-') as c2,"
        " coalesce((select group_concat(column_id, ',') from SYS.SYSARTICLECOL k where k.publication_id ="
        " a.publication_id and k.table_id = a.table_id), 'all') as c3 from SYS.SYSARTICLE a, SYS.SYSTABLE t,"
        " SYS.SYSPUBLICATION p where a.table_id = t.table_id and a.publication_id = p.publication_id and"
        " p.publication_name = 'p_orders' order by t.table_name";
    // p_orders takes id 1, the placeholder 2, p_regions 3 and, after p_regions is dropped, p_again
    // 4. The refusals give -141 for a missing table or publication, -143 for a missing column,
    // -110 for a name in use, and -131 for an empty WHERE or a missing parenthesis.
    run_cases(&c, {
        // Columns, a condition with commas and parentheses inside, a subscribe-by value.
        {"CREATE PUBLICATION \"DBA\".\"p_orders\"\n(\n\tTABLE \"DBA\".\"orders\"( \"id\", \"region\", \"amount\" )"
         " WHERE region IN ('n', 's') AND (amount > 0) SUBSCRIBE BY region,\n\tTABLE \"DBA\".\"regions\"\n)",
         0, kArticles, 4, "orders|region IN ('n', 's') AND (amount > 0)|region|1,2,3;regions|-|-|all"},
        // A placeholder over the one-row system table, dropped at once: its id is kept from then on.
        {"CREATE PUBLICATION dbo.dummy_pub_2\n(\n\tTABLE dbo.RowGenerator\n)", 0, nullptr, 0, nullptr},
        {"DROP PUBLICATION dbo.dummy_pub_2", 0, nullptr, 0, nullptr},
        {"CREATE PUBLICATION p_regions ( TABLE regions )", 0, kPubs, 4, "1|p_orders|R|-;3|p_regions|R|-"},
        {"COMMENT ON PUBLICATION \"DBA\".\"p_regions\" IS 'the regions'", 0, kPubs, 4,
         "1|p_orders|R|-;3|p_regions|R|the regions"},
        // A dropped last publication's id is not used again either.
        {"DROP PUBLICATION p_regions", 0, nullptr, 0, nullptr},
        {"CREATE PUBLICATION p_again ( TABLE regions )", 0, kPubs, 4, "1|p_orders|R|-;4|p_again|R|-"},
        {"CREATE SUBSCRIPTION TO \"DBA\".\"p_orders\"('n') FOR \"sub1\"", 0,
         "select subscribe_by as c0, coalesce(started, 'null') as c1 from SYS.SYSSUBSCRIPTION where"
         " publication_id = 1",
         2, "n|null"},
        // Refusals.
        {"CREATE PUBLICATION p_bad ( TABLE nowhere )", -141, nullptr, 0, nullptr},
        {"CREATE PUBLICATION p_bad ( TABLE orders ( nocolumn ) )", -143, nullptr, 0, nullptr},
        {"CREATE PUBLICATION p_orders ( TABLE orders )", -110, nullptr, 0, nullptr},
        {"CREATE PUBLICATION p_bad ( TABLE orders WHERE )", -131, nullptr, 0, nullptr},
        {"CREATE PUBLICATION p_bad TABLE orders", -131, nullptr, 0, nullptr},
        {"DROP PUBLICATION nowhere", -141, nullptr, 0, nullptr},
    });
    const std::string sub1 = c.value("select user_id from SYS.SYSUSERPERM where user_name = 'sub1'");
    // The last two arguments are the created and started values. The 'n' subscription exists
    // already from CREATE SUBSCRIPTION, so this call changes that row, while the next one, for
    // 's', adds a row. Two rows in the query below, not three, show the difference.
    c.run("CALL SYS.qv_setsubscription ( 1, " + sub1 + ", 'n', 300, 400 )");
    c.run("CALL SYS.qv_setsubscription ( 1, " + sub1 + ", 's', 310, NULL )");
    EXPECT_EQ(rows_text(&c.ca,
                           "select subscribe_by as c0, created as c1, coalesce(started, 'null') as c2 from"
                           " SYS.SYSSUBSCRIPTION where publication_id = 1 order by subscribe_by",
                           3),
              "n|300|400;s|310|null");
    c.commit();
}

// Relies on no synchronisation row having been made on the shared server before it, since the
// compound query must take its "none" branch first and its "some" branch at the end.
TEST_F(StandInPublications, SynchronisationRowsIdsOptionsAndProgress) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    c.run("create table \"DBA\".items(id integer primary key, label varchar(20))");
    // c1 packs the type, the publication's name and the site, and c2 the connection type and
    // address, with "-" for what is NULL. The template asked for under id 20 thus reads "20|T
    // s_tmpl -|tcpip host=hq|a=1;b=it's;".
    const char* kSync =
        "select sync_id as c0, type || ' ' || coalesce((select publication_name from SYS.SYSPUBLICATION p where"
        " p.publication_id = s.publication_id), '-') || ' ' || coalesce(site_name, '-')"
        " as c1, coalesce(server_conn_type, '-') || ' ' || coalesce(server_connect, '-') as c2,"
        " coalesce(\"option\", '-') as c3 from SYS.SYSSYNC s where sync_id = 20";
    // The compound query's branches: no synchronisation rows yet.
    const char* kCompound =
        "BEGIN DECLARE @cnt INTEGER; SELECT COUNT(*) INTO @cnt FROM SYS.SYSSYNC ;IF @cnt <> 0 THEN SELECT"
        " 'some', if 1 = 1 then 'x' else 'y' endif ELSE SELECT 'none', count(*) FROM SYS.SYSPUBLICATION p,"
        " SYS.SYSUSERPERM u WHERE p.creator = u.user_id END IF;END";
    // Only the first five characters are compared: the second column counts publications, and that
    // number depends on what the other tests left on the server.
    EXPECT_EQ(cursor_rows(&c.ca, kCompound).substr(0, 5), "none|");
    // SET NEXTSYNCID must come right before the CREATE that is to get the id: 20 for the template,
    // 30 for the definition. After the reset the site gets 31, one above the highest in use.
    // Options are kept as name=value pairs each ended by ";", and a comma inside quotes does not
    // split a pair, so x='a,b' becomes "x=a,b;".
    run_cases(&c, {
        {"CALL dbo.qv_sync( 20 , 'SET NEXTSYNCID', '' )", 0, nullptr, 0, nullptr},
        {"CREATE SYNCHRONIZATION TEMPLATE \"DBA\".\"s_tmpl\"\n        TYPE 'tcpip' \n        ADDRESS 'host=hq' \n"
         "        OPTION a='1',b='it''s' \n(\n\tTABLE \"DBA\".\"items\"\n)",
         0, kSync, 4, "20|T s_tmpl -|tcpip host=hq|a=1;b=it's;"},
        {"CALL dbo.qv_sync( 30 , 'SET NEXTSYNCID', '' )", 0, nullptr, 0, nullptr},
        {"CREATE SYNCHRONIZATION DEFINITION \"DBA\".\"s_def\"\n        SITE 'east' \n        TYPE 'http' \n(\n"
         "\tTABLE \"DBA\".\"items\"( \"id\" )\n)",
         0, "select p.type as c0, sync_id as c1 from SYS.SYSPUBLICATION p, SYS.SYSSYNC s where p.publication_id ="
            " s.publication_id and p.publication_name = 's_def'",
         2, "S|30"},
        {"CALL dbo.qv_sync( 0 , 'RESET NEXTSYNCID', '' )", 0, nullptr, 0, nullptr},
        // Without an asked id the next free one.
        {"CREATE SYNCHRONIZATION SITE \"west\" USING \"DBA\".\"s_tmpl\"\n        OPTION c=3 ", 0,
         "select sync_id as c0, type as c1, site_name as c2, \"option\" as c3 from SYS.SYSSYNC where site_name ="
         " 'west'",
         4, "31|S|west|c=3;"},
        {"CREATE SYNCHRONIZATION USER \"west\"\n        TYPE 'tcpip' \n        ADDRESS 'port=1' ", 0,
         "select type as c0, coalesce(publication_id, 'null') as c1, server_connect as c2 from SYS.SYSSYNC where"
         " site_name = 'west' and type = 'D'",
         3, "D|null|port=1"},
        {"CREATE SYNCHRONIZATION SUBSCRIPTION TO \"DBA\".\"s_def\"\n        FOR \"west\" \n        OPTION x='a,b' ",
         0,
         "select \"option\" as c0 from SYS.SYSSYNC where site_name = 'west' and type = 'D' and publication_id"
         " is not null",
         1, "x=a,b;"},
        {"CREATE SYNCHRONIZATION SUBSCRIPTION TO nowhere", -141, nullptr, 0, nullptr},
        {"CREATE SYNCHRONIZATION SITE \"x\"", -131, nullptr, 0, nullptr},
    });
    // The progress a reload script restores, with literal arguments.
    const std::string def = c.value("select publication_id from SYS.SYSPUBLICATION where publication_name = 's_def'");
    // The common start of the calls; each one below appends its verb, its value and the closing
    // parenthesis. Publication and site together name the row to change.
    const std::string sub = "CALL dbo.qv_sync_sub( " + def + ", 'west', ";
    c.run(sub + "'set progress', 4711 )");
    c.run(sub + "'set created', 17 )");
    c.run(sub + "'set lastdownloadtime', '2026-01-02 03:04:05.000000' )");
    // The site name alone would not do here, as west also has a user row without a publication and
    // a site row made from the template.
    EXPECT_EQ(rows_text(&c.ca,
                           "select progress as c0, created as c1, last_download_time as c2 from SYS.SYSSYNC where"
                           " site_name = 'west' and publication_id = " + def,
                           3),
              "4711|17|2026-01-02 03:04:05.000000");
    // A verb of no reload script's is not taken here.
    EXPECT_LT(c.code((sub + "'set nothing', 1 )").c_str()), 0);
    // Synchronisation rows exist now, so the same text takes the THEN branch, and 1 = 1 gives 'x'.
    // The ";" at the end belongs to cursor_rows, which ends each row with it, unlike rows_text.
    EXPECT_EQ(cursor_rows(&c.ca, kCompound), "some|x;");
    c.commit();
}

}  // namespace
