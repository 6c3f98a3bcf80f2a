// The stand-in server's users, rights and database-wide definitions through
// the real libtamso9.so against real fenro9 processes: GRANT CONNECT with
// plain, hashed and no passwords (and the connects they then allow), AT,
// REVOKE CONNECT; authorities, groups and memberships; table and column
// grants with grantors and grant options; integrated logins and comments;
// dbspaces, remote servers, capabilities and external logins; setuser as
// the owner of what a connection creates; SYSOPTION, locate and the
// system-user script call. Each statement is checked by what the
// catalogue shows afterwards, and refusals by their codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/test_util.h"

// A namespace of its own: the folder's files are compiled a few to a unit.
namespace standin_user_test {

using esqltest::ConnectedClient;
using esqltest::Server;
using esqltest::one;

// The code a connect as this user with this password gets (0: connected).
int32_t connect_code(const Server& server, const std::string& user, const std::string& password) {
    // The check runs on a SQLCA of its own, so the connection the calling test holds open keeps
    // its state while a second user logs in and out.
    SQLCA ca{};
    EXPECT_EQ(db_init(&ca), 1);
    // User and password are joined into the connection string as they stand, without quoting, so a
    // semicolon in either would be read as the start of the next setting. Callers pass values
    // without one.
    const std::string text = "UID=" + user + ";PWD=" + password + ";" + server.reach();
    db_string_connect(&ca, text.c_str());
    // The code is saved before the query and the disconnect below use the same SQLCA, since either
    // may overwrite it and the result of the connect would be lost.
    const int32_t code = ca.code;
    std::string who;
    if (code == 0) {
        who = one(&ca, "select user_name()");
        // The comparison respects case. For the row that logs in as PLAIN it expects user_name()
        // to answer PLAIN, the spelling of the connection string, although the user was created as
        // plain.
        EXPECT_EQ(who, user);
        dbpp_disconnect(&ca, nullptr);
    }
    // This runs after a refused connect as well, so that each db_init that succeeded is matched by
    // one db_fini. Only the disconnect depends on having been connected.
    EXPECT_EQ(db_fini(&ca), 1);
    return code;
}

// One server for the suite: each test names its own users and tables.
constexpr char kStandInUsersServer[] = "users";
class StandInUsers : public esqltest::SharedServerSuite<kStandInUsersServer> {};

TEST_F(StandInUsers, GrantConnectStoresUsersAndTheirPasswords) {
    ASSERT_TRUE(server_->started());
    ConnectedClient c(*server_);
    c.run("GRANT CONNECT TO \"plain\" IDENTIFIED BY \"Pw.1\"");
    c.run("GRANT CONNECT TO quoted IDENTIFIED BY 'it''s \\\\ secret'");
    c.run("GRANT CONNECT TO \"nopass\"");
    // The explicit id 40 is what the two AT refusals at the end of this test collide with: one
    // asks for 40 under a new name, the other asks for 41 for this user.
    c.run("GRANT CONNECT TO \"kept\" AT 40 IDENTIFIED BY \"first\"");
    // Each hash is 36 bytes with a salt of its own: the same password twice
    // is stored differently.
    c.run("GRANT CONNECT TO \"twin\" IDENTIFIED BY \"Pw.1\"");
    EXPECT_EQ(one(&c.ca, "select length(password) from SYS.SYSUSERPERM where user_name = 'plain'"), "36");
    EXPECT_EQ(one(&c.ca, "select password is null from SYS.SYSUSERPERM where user_name = 'nopass'"), "1");
    EXPECT_EQ(one(&c.ca, "select user_id from SYS.SYSUSERPERM where user_name = 'kept'"), "40");
    EXPECT_EQ(one(&c.ca, "select user_id from SYS.SYSUSERPERMS where user_name = 'kept'"), "40");
    EXPECT_EQ(one(&c.ca, "select count(distinct password) from SYS.SYSUSERPERM where user_name in ('plain', 'twin')"),
              "2");

    // ENCRYPTED takes the stored bytes as they are: the copy of kept's hash
    // lets its password in.
    const std::string hash = one(&c.ca, "select hex(password) from SYS.SYSUSERPERM where user_name = 'kept'");
    // The 36 bytes read as hex give 72 digits. The test stops here on any other size, because the
    // loop below cuts the text into pairs and would build a meaningless literal.
    ASSERT_EQ(hash.size(), 72u);
    std::string escaped;
    // Each pair of digits becomes one escape of the SQL literal: a hash starting 0A1B gives
    // \x0A\x1B, and 72 digits give 36 escapes.
    for (size_t i = 0; i < hash.size(); i += 2) escaped += "\\x" + hash.substr(i, 2);
    c.run("GRANT CONNECT TO \"copy\" IDENTIFIED BY ENCRYPTED '" + escaped + "'");
    EXPECT_EQ(one(&c.ca, "select hex(password) from SYS.SYSUSERPERM where user_name = 'copy'"), hash);

    // User names match whatever their case, passwords do not. A user created without a password
    // cannot connect at all, not even with an empty one, and gets the same -103 as a wrong
    // password or an unknown user.
    const struct {
        const char* user;
        const char* password;
        int32_t code;
    } connects[] = {
        {"plain", "Pw.1", 0}, {"PLAIN", "Pw.1", 0},   {"plain", "pw.1", -103},   {"quoted", "it's \\ secret", 0},
        {"kept", "first", 0}, {"copy", "first", 0},   {"nopass", "", -103},      {"nopass", "x", -103},
        {"nobody", "x", -103}, {"DBA", "sql", 0},
    };
    for (const auto& t : connects) {
        SCOPED_TRACE(std::string(t.user) + "/" + t.password);
        EXPECT_EQ(connect_code(*server_, t.user, t.password), t.code);
    }

    // A new password replaces the old; REVOKE CONNECT takes the user away.
    c.run("GRANT CONNECT TO kept IDENTIFIED BY \"second\"");
    EXPECT_EQ(connect_code(*server_, "kept", "first"), -103);
    EXPECT_EQ(connect_code(*server_, "kept", "second"), 0);
    c.run("REVOKE CONNECT FROM \"copy\", twin");
    // This same login succeeded in the table above, and the change of kept's password does not
    // touch the copied hash, so the refusal here shows the effect of the revoke.
    EXPECT_EQ(connect_code(*server_, "copy", "first"), -103);
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSUSERPERMS where user_name in ('copy', 'twin')"), "0");

    // Code -131 covers statements that do not parse as well as ids and password lists that do not
    // fit, while -140 stands for a user that does not exist.
    const struct {
        const char* sql;
        int32_t code;
    } refused[] = {
        {"GRANT CONNECT TO \"other\" AT 40", -131},         // the id is kept's
        {"GRANT CONNECT TO \"kept\" AT 41", -131},          // kept has another
        {"GRANT CONNECT TO a, b IDENTIFIED BY x", -131},    // a password for each
        {"GRANT CONNECT TO a AT", -131},
        {"GRANT CONNECT TO \"unended IDENTIFIED BY x", -131},
        {"REVOKE CONNECT FROM \"nobody\"", -140},
    };
    for (const auto& t : refused) EXPECT_EQ(c.code(t.sql), t.code) << t.sql;
    EXPECT_GE(server_->count_log("grant connect user=plain"), 1);
}

TEST_F(StandInUsers, AuthoritiesGroupsAndMemberships) {
    ConnectedClient c(*server_);
    c.run("GRANT CONNECT TO \"staff\"");
    c.run("GRANT CONNECT TO \"ann\"");
    c.run("GRANT CONNECT TO \"bob\"");
    c.run("GRANT GROUP TO \"staff\"");
    c.run("GRANT RESOURCE, DBA TO \"ann\"");
    // REMOTE DBA is one authority written as two words. Bob's flags below are NNYYN, so the DBA in
    // it must not set the second flag, which belongs to the plain DBA authority.
    c.run("GRANT SCHEDULE, REMOTE DBA TO \"bob\"");
    c.run("GRANT MEMBERSHIP IN GROUP \"staff\" TO \"ann\", bob");
    c.run("COMMENT ON USER \"ann\" IS 'the ''first'' one'");
    // The text is a printf format with one place for the table and one for the user. It yields
    // five letters, for resource, DBA, schedule, remote DBA and group in that order, followed by
    // the remark or a dash when the remark is null.
    const std::string row =
        "select resourceauth || dbaauth || scheduleauth || remotedbaauth || user_group || ifnull(remarks, '-') from"
        " SYS.%s where user_name = '%s'";
    // The format is filled in by snprintf, which cuts off anything beyond 511 characters, so a
    // longer query needs a larger buffer. A percent sign added to the row text would have to be
    // doubled.
    auto flags = [&](const char* table, const char* user) {
        char sql[512];
        snprintf(sql, sizeof sql, row.c_str(), table, user);
        return one(&c.ca, sql);
    };
    for (const char* table : {"SYSUSERPERM", "SYSUSERPERMS"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(flags(table, "staff"), "NNNNY-");
        EXPECT_EQ(flags(table, "ann"), "YYNNNthe 'first' one");
        EXPECT_EQ(flags(table, "bob"), "NNYYN-");
    }
    // SYSUSERPERM is joined twice, as s for the group and as m for the member. The inner query
    // sorts the names before group_concat joins them, so that the expected list does not depend on
    // the order of the grants.
    const std::string members =
        "select group_concat(m.user_name, ',') from (select m.user_name from SYS.SYSGROUP g join SYS.SYSUSERPERM s"
        " on s.user_id = g.group_id join SYS.SYSUSERPERM m on m.user_id = g.group_member where s.user_name ="
        " 'staff' order by m.user_name) m";
    EXPECT_EQ(one(&c.ca, members), "ann,bob");

    c.run("REVOKE MEMBERSHIP IN GROUP staff FROM bob");
    // Only the DBA authority goes, so ann's flags change from YYNNN to YNNNN. RESOURCE, given in
    // the same GRANT, must survive, and the null comment after it turns her remark back into the
    // dash.
    c.run("REVOKE DBA FROM ann");
    c.run("COMMENT ON USER ann IS NULL");
    EXPECT_EQ(one(&c.ca, members), "ann");
    EXPECT_EQ(flags("SYSUSERPERM", "ann"), "YNNNN-");

    // The -131 rows fail on their form or because the named group is none, the -140 rows because a
    // user is unknown.
    const struct {
        const char* sql;
        int32_t code;
    } refused[] = {
        {"GRANT RESOURCE TO \"nobody\"", -140},
        {"GRANT MEMBERSHIP IN GROUP \"bob\" TO ann", -131},  // bob is no group
        {"GRANT MEMBERSHIP IN GROUP staff TO nobody", -140},
        {"GRANT MEMBERSHIP IN staff TO ann", -131},
        {"COMMENT ON USER nobody IS 'x'", -140},
        {"COMMENT ON USER ann IS", -131},
    };
    for (const auto& t : refused) EXPECT_EQ(c.code(t.sql), t.code) << t.sql;
}

TEST_F(StandInUsers, TableAndColumnGrantsWithGrantorsAndOptions) {
    ConnectedClient c(*server_);
    // The column name with a space is there for the column grant further down, which has to read a
    // quoted name inside the parentheses.
    c.run("create table gt (a integer primary key, b integer, \"c d\" varchar(10))");
    c.commit();
    c.run("GRANT CONNECT TO \"reader\"");
    c.run("GRANT CONNECT TO \"giver\"");
    c.run("GRANT SELECT, INSERT ON \"DBA\".\"gt\" TO \"reader\" FROM \"DBA\"");
    // Without a FROM clause the grantor is the connected user, here DBA. These rights therefore
    // join the row of the grant before, and the grant option turns their letters into G: YYGG for
    // select, insert, delete and update.
    c.run("GRANT DELETE, UPDATE ON gt TO reader WITH GRANT OPTION");
    // Another grantor makes a row of its own, which is why the same grantee shows up twice in the
    // expected text.
    c.run("GRANT ALTER ON gt TO reader FROM giver");
    // Rights on single columns are recorded in SYSCOLPERM and leave the select and reference
    // letters of the table row at N. Only the column update of the next statement marks the table
    // row, through updatecols.
    c.run("GRANT SELECT(\"a\", \"c d\"), REFERENCE(b) ON \"DBA\".\"gt\" TO giver WITH GRANT OPTION FROM \"DBA\"");
    c.run("GRANT UPDATE(b) ON gt TO giver");

    // One entry is built for each pair of grantee and grantor, written as grantee<grantor. Its
    // seven letters stand for select, insert, delete, update, updatecols, alter and reference,
    // with Y for granted, G for granted with the option and N for neither.
    const std::string perms =
        "select group_concat(x, ' ') from (select g.user_name || '<' || r.user_name || ':' || selectauth ||"
        " insertauth || deleteauth || updateauth || updatecols || alterauth || referenceauth as x from"
        " SYS.SYSTABLEPERM p join SYS.SYSTABLE t on t.table_id = p.stable_id join SYS.SYSUSERPERM g on g.user_id ="
        " p.grantee join SYS.SYSUSERPERM r on r.user_id = p.grantor where t.table_name = 'gt' order by x)";
    EXPECT_EQ(one(&c.ca, perms), "giver<DBA:NNNNYNN reader<DBA:YYGGNNN reader<giver:NNNNNYN");
    // Going by the grants above, type 1 is select, 8 is update and 16 is reference. The entries
    // are sorted as text, so b:16 comes before b:8.
    const std::string columns =
        "select group_concat(x, ' ') from (select c.column_name || ':' || p.privilege_type || ':' || p.is_grantable"
        " as x from SYS.SYSCOLPERM p join SYS.SYSTABLE t on t.table_id = p.table_id join SYS.SYSCOLUMN c on"
        " c.table_id = p.table_id and c.column_id = p.column_id where t.table_name = 'gt' order by x)";
    EXPECT_EQ(one(&c.ca, columns), "a:1:Y b:16:Y b:8:N c d:1:Y");

    // A REVOKE without FROM takes back what the connected user granted. DBA's row for reader
    // disappears once its last right is gone, while the ALTER given by giver stays.
    c.run("REVOKE DELETE, UPDATE, SELECT, INSERT ON gt FROM reader");
    // Column b also carries an update right for giver, so only the b:16 entry may go and b:8 has
    // to remain.
    c.run("REVOKE REFERENCE(b) ON gt FROM giver");
    EXPECT_EQ(one(&c.ca, perms), "giver<DBA:NNNNYNN reader<giver:NNNNNYN");
    EXPECT_EQ(one(&c.ca, columns), "a:1:Y b:8:N c d:1:Y");

    // The codes tell the missing part: -141 for the table, -143 for the column, -140 for grantee
    // or grantor, and -131 for a statement that breaks off.
    const struct {
        const char* sql;
        int32_t code;
    } refused[] = {
        {"GRANT SELECT ON nothere TO reader", -141},
        {"GRANT SELECT ON \"giver\".gt TO reader", -141},  // not giver's table
        {"GRANT SELECT(zz) ON gt TO reader", -143},
        {"GRANT SELECT ON gt TO nobody", -140},
        {"GRANT SELECT ON gt TO reader FROM nobody", -140},
        {"GRANT SELECT(a ON gt TO reader", -131},
        {"GRANT SELECT ON gt TO reader WITH GRANT", -131},
    };
    for (const auto& t : refused) EXPECT_EQ(c.code(t.sql), t.code) << t.sql;
}

TEST_F(StandInUsers, LoginsDbspacesServersAndExternalLogins) {
    ConnectedClient c(*server_);
    c.run("GRANT CONNECT TO \"remote_user\"");
    // Inside a quoted identifier a backslash is an ordinary character. The statement carries two
    // of them and the catalogue is expected to return both, unlike a string literal, where a pair
    // stands for one.
    c.run("GRANT INTEGRATED LOGIN TO \"dom\\\\it's\" AS USER \"remote_user\"");
    c.run("COMMENT ON LOGIN \"dom\\\\it's\" IS 'from the domain'");
    EXPECT_EQ(one(&c.ca, "select l.integrated_login_id || '|' || u.user_name || '|' || l.remarks from SYS.SYSLOGIN l,"
                         " SYS.SYSUSERPERM u where l.login_uid = u.user_id"),
              "dom\\\\it's|remote_user|from the domain");

    // A dbspace named without a folder lies in the database's.
    const std::string file = one(&c.ca, "select db_property('File')");
    // The slash stays in the folder, so /db/a.db gives /db/. If the path has no slash, npos plus
    // one wraps to zero and the folder is empty, which leaves the file name relative.
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    c.run("CREATE DBSPACE \"extra\" AS 'extra_space.db'");
    struct stat info;
    // The size below is only meaningful if stat filled the structure, so a missing file ends the
    // test here.
    ASSERT_EQ(stat((folder + "extra_space.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 4096);
    EXPECT_EQ(one(&c.ca, "select file_id || ':' || file_name || ':' || dbspace_name from SYS.SYSFILE where"
                         " dbspace_name = 'extra'"),
              "1:extra_space.db:extra");
    // A table in it carries its file id; its rows stay in the store.
    c.run("create table in_extra (a integer) in \"extra\"");
    c.run("insert into in_extra values (7)");
    c.commit();
    EXPECT_EQ(one(&c.ca, "select file_id from SYS.SYSTABLE where table_name = 'in_extra'"), "1");
    EXPECT_EQ(one(&c.ca, "select a from in_extra"), "7");
    // The two refusals keep the causes apart: a known dbspace name with a new file gives -110, a
    // new name with a file already in use gives -602.
    EXPECT_EQ(c.code("CREATE DBSPACE \"extra\" AS 'other.db'"), -110);
    EXPECT_EQ(c.code("CREATE DBSPACE \"again\" AS 'extra_space.db'"), -602);

    // The text holds a semicolon, a doubled quote and a closing backslash, which is itself doubled
    // so that it does not escape the final quote. It is stored ending in it's and one backslash,
    // and READ ONLY shows as Y.
    c.run("CREATE SERVER \"rs\" CLASS 'ODBC' USING 'DSN=x;PWD=it''s\\\\' READ ONLY");
    c.run("CREATE SERVER rw CLASS 'ASAJDBC' USING 'host:2638'");
    // Setting the same capability again overwrites its value, so rs ends with a single entry, F.
    // The server rw uses the same capability name and keeps its own value, T.
    c.run("ALTER SERVER \"rs\" CAPABILITY 'Subquery' ON");
    c.run("ALTER SERVER rs CAPABILITY 'Subquery' OFF");
    c.run("ALTER SERVER rw CAPABILITY 'Subquery' ON");
    // A zero byte sits in the middle of the password to show that it is kept by length and not cut
    // at the zero; the catalogue has to return all three bytes as 0100FF.
    c.run("CREATE EXTERNLOGIN \"remote_user\" TO \"rs\" REMOTE LOGIN \"far\" IDENTIFIED BY ENCRYPTED '\\x01\\x00\\xff'");
    c.run("CREATE EXTERNLOGIN remote_user TO rw");
    // This query and the two after it have no filter, so they expect rs and rw to be the only
    // servers in the catalogue at this point. A test that adds servers to the shared database must
    // not run before this one.
    EXPECT_EQ(one(&c.ca, "select group_concat(srvname || ':' || srvclass || ':' || srvinfo || ':' || srvreadonly, ' ')"
                         " from SYS.SYSSERVERS"),
              "rs:ODBC:DSN=x;PWD=it's\\:Y rw:ASAJDBC:host:2638:N");
    EXPECT_EQ(one(&c.ca, "select group_concat(s.srvname || ':' || n.capname || ':' || c.capvalue, ' ') from"
                         " SYS.SYSSERVERS s, SYS.SYSCAPABILITY c, SYS.SYSCAPABILITYNAME n where s.srvid = c.srvid and"
                         " c.capid = n.capid"),
              "rs:Subquery:F rw:Subquery:T");
    // The login without REMOTE LOGIN has no remote name. Its password shows as a dash whether the
    // column is null or empty, because nullif folds the empty text into null first.
    EXPECT_EQ(one(&c.ca, "select group_concat(s.srvname || ':' || ifnull(l.remote_login, '-') || ':' ||"
                         " ifnull(nullif(hex(l.remote_password), ''), '-'), ' ') from SYS.SYSEXTERNLOGINS l, SYS.SYSSERVERS s"
                         " where s.srvid = l.srvid"),
              "rs:far:0100FF rw:-:-");

    const struct {
        const char* sql;
        int32_t code;
    } refused[] = {
        {"CREATE SERVER rs CLASS 'ODBC' USING ''", -110},
        {"ALTER SERVER nothere CAPABILITY 'x' ON", -141},
        {"ALTER SERVER rs CAPABILITY 'x' MAYBE", -131},
        {"CREATE EXTERNLOGIN nobody TO rs", -140},
        {"CREATE EXTERNLOGIN remote_user TO nothere", -141},
        {"GRANT INTEGRATED LOGIN TO x AS USER nobody", -140},
        {"COMMENT ON LOGIN nothere IS 'x'", -140},
        {"CREATE DBSPACE d AS ''", -131},
    };
    for (const auto& t : refused) EXPECT_EQ(c.code(t.sql), t.code) << t.sql;
}

TEST_F(StandInUsers, SetuserOwnsWhatTheConnectionCreates) {
    ConnectedClient c(*server_);
    c.run("GRANT CONNECT TO \"owner1\"");
    c.run("setuser \"owner1\" ");
    c.run("create table owned_t (a integer)");
    c.commit();
    // A bare setuser returns to the user who connected. Without it the next table would belong to
    // owner1 too, and the second check would fail.
    c.run("setuser");
    c.run("create table dba_t (a integer)");
    c.commit();
    EXPECT_EQ(one(&c.ca, "select u.user_name from SYS.SYSTABLE t join SYS.SYSUSERPERM u on u.user_id = t.creator"
                         " where t.table_name = 'owned_t'"),
              "owner1");
    EXPECT_EQ(one(&c.ca, "select u.user_name from SYS.SYSTABLE t join SYS.SYSUSERPERM u on u.user_id = t.creator"
                         " where t.table_name = 'dba_t'"),
              "DBA");
}

TEST_F(StandInUsers, OptionsLocateAndTheSystemUserScripts) {
    ConnectedClient c(*server_);
    c.run("GRANT CONNECT TO \"opt_user\"");
    c.run("SET OPTION \"opt_user\".\"Date_order\" = 'DMY'");
    // The SQL literal holds two backslashes, which stand for one, and the setting is read back as
    // that single character. PUBLIC is the user with id 2, the number the query for it uses.
    c.run("SET OPTION \"PUBLIC\".\"Isql_escape_character\" = '\\\\'");
    EXPECT_EQ(one(&c.ca, "select o.setting from SYS.SYSOPTION o join SYS.SYSUSERPERM u on u.user_id = o.user_id"
                         " where u.user_name = 'opt_user' and o.\"option\" = 'Date_order'"),
              "DMY");
    EXPECT_EQ(one(&c.ca, "select setting from SYS.SYSOPTION where user_id = 2 and \"option\" ="
                         " 'Isql_escape_character'"),
              "\\");
    // Positions count from 1 and 0 means not found. In a}b}c the brace is first at 2, the search
    // for z gives 0, starting at 3 finds the brace at 4, and -1 searches from the end and finds 4
    // too, which together read 2044.
    EXPECT_EQ(one(&c.ca, "select locate('a}b}c', '}') || locate('abc', 'z') || locate('a}b}c', '}', 3) ||"
                         " locate('a}b}c', '}', -1)"),
              "2044");
    // The reload's synchronisation-server properties, messaging rows and
    // the section-22 drops of the system group's objects.
    c.run("create table cv_property (component_name varchar(128), property_set_name varchar(128),"
          " property_name varchar(128), property_value long varchar)");
    c.run("CALL dbo.cv_add_property( 'comp', 'set', 'it''s', 'back\\slash' )");
    // Component, set and property name are those of the call before, so the value is replaced and
    // no second row is added; the expected text holds only the later value.
    c.run("CALL dbo.cv_add_property( 'comp', 'set', 'it''s', 'again' )");
    // The call also works without the owner's name. The null set name shows as a dash, and the
    // empty value leaves nothing after the last bar in the expected text.
    c.run("call cv_add_property('c2', NULL, 'n', '')");
    c.commit();
    EXPECT_EQ(one(&c.ca, "select group_concat(component_name || '|' || ifnull(property_set_name, '-') || '|' ||"
                         " property_name || '|' || property_value, ' ') from (select * from cv_property order by 1)"),
              "c2|-|n| comp|set|it's|again");
    EXPECT_EQ(c.code("CALL dbo.cv_add_property( 'a', 'b' )"), -131);
    c.run("create table msg (k integer, props long binary)");
    c.run("create variable @msg_props long binary");
    c.run("set @msg_props = 0x0001ff");
    // The value is built up in pieces on the connection: 0001ff joined with 41 must arrive in the
    // table as 0001FF41, including the leading zero byte.
    c.run("set @msg_props = @msg_props || 0x41");
    c.run("insert into msg (k, props) values (1, @msg_props)");
    c.run("drop variable @msg_props");
    EXPECT_EQ(one(&c.ca, "select hex(props) from msg where k = 1"), "0001FF41");
    // Creator 1 is DBA, the user of this connection and so the owner of msg. The condition is
    // therefore true and the drop inside the block has to run, which the count of zero below
    // confirms.
    c.run("if exists( select * from SYS.SYSTABLE where table_name = 'msg' and creator=1) then \n"
          "    drop table msg \nend if");
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSTABLE where table_name = 'msg'"), "0");
    c.run("qv_exec_script( 'mwtab.sql' ) ");
    c.run("call dbo.qv_exec_script('qvdebug.sql')");
    // The log is what shows that both spellings of the call were accepted. The counts are exact,
    // so another test running one of these scripts on the shared server would break them.
    EXPECT_EQ(server_->count_log("exec script name=mwtab.sql"), 1);
    EXPECT_EQ(server_->count_log("exec script name=qvdebug.sql"), 1);
    c.run("call dbo.qv_recompile_views(0)");
    EXPECT_EQ(server_->count_log("recompile views"), 1);
}

// Names, passwords, remarks and server texts with quotes, backslashes,
// control bytes and bytes above 127 are stored as they were written, and a
// user of such a name connects with such a password.
TEST_F(StandInUsers, AwkwardTextsComeBackUnchanged) {
    ConnectedClient c(*server_);
    const struct {
        const char* quoted;  // the name as a quoted identifier
        const char* name;    // as stored
        const char* password_literal;
        const char* password;  // as a connection string gives it ("" : no connect)
        const char* remarks_literal;
        const char* remarks;
    } cases[] = {
        {"\"it\"\"s\"", "it\"s", "'a''b'", "a'b", "'back\\\\slash'", "back\\slash"},
        {"\"sp ace\\x\"", "sp ace\\x", "'\\\\'", "\\", "'tab\\tbell\\x07'", "tab\tbell\x07"},
        {"\"\xC3\xA9l\xC3\xA8ve\"", "\xC3\xA9l\xC3\xA8ve", "'p\xC3\xA4ss'", "p\xC3\xA4ss", "'\xE6\x97\xA5\xE6\x9C\xAC'",
         "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"\"ctl\"", "ctl", "'nul\\x01x'", "", "'line\\nfeed'", "line\nfeed"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        c.run(std::string("GRANT CONNECT TO ") + t.quoted + " IDENTIFIED BY " + t.password_literal);
        c.run(std::string("COMMENT ON USER ") + t.quoted + " IS " + t.remarks_literal);
        c.run(std::string("CREATE SERVER ") + t.quoted + " CLASS 'ODBC' USING " + t.remarks_literal);
        const std::string where = std::string(" where user_name = '") + t.name + "'";
        // The loop runs over the whole condition, including the quotes around the name, so it can
        // only double backslashes: sp ace\x becomes sp ace\\x. A name with an apostrophe would
        // need it doubled before those quotes are added.
        std::string escaped_where;
        for (char ch : where) {
            if (ch == '\\') escaped_where += '\\';
            escaped_where += ch;
        }
        EXPECT_EQ(one(&c.ca, "select remarks from SYS.SYSUSERPERM" + escaped_where), t.remarks);
        EXPECT_EQ(one(&c.ca, "select remarks from SYS.SYSUSERPERMS" + escaped_where), t.remarks);
        EXPECT_EQ(one(&c.ca, "select length(password) from SYS.SYSUSERPERM" + escaped_where), "36");
        // Here the name is escaped alone and the quotes are put around it afterwards, so
        // apostrophes can be doubled along with backslashes.
        std::string server_where;
        for (char ch : std::string(t.name)) {
            if (ch == '\\' || ch == '\'') server_where += ch;
            server_where += ch;
        }
        EXPECT_EQ(one(&c.ca, "select srvinfo from SYS.SYSSERVERS where srvname = '" + server_where + "'"),
                  t.remarks);
        if (t.password[0] != '\0') { EXPECT_EQ(connect_code(*server_, t.name, t.password), 0); }
    }
}

// Every new database starts with the system users under their fixed ids;
// one CREATE DATABASE makes lets DBA in with the reload's password even on
// a server whose settings name other users only.
TEST_F(StandInUsers, NewDatabasesHaveTheSystemUsersAndMadeOnesDbaKwt) {
    ConnectedClient c(*server_);
    EXPECT_EQ(one(&c.ca, "select group_concat(user_id || ':' || user_name || ':' || user_group, ' ') from"
                         " (select * from SYS.SYSUSERPERM where user_id < 6 order by user_id)"),
              "0:SYS:Y 1:DBA:N 2:PUBLIC:Y 3:dbo:N 4:mw_systabgroup:Y 5:QV_DEBUG:N");
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSUSERPERMS where user_id < 6"), "6");

    // The file is made by the suite's server but opened by a second one below, which gets only
    // this path and its own settings.
    const std::string db = sandbox_->dir().file("made_users.db");
    c.run("CREATE DATABASE '" + db + "'");
    wire::StandInServer made({"-n", "made_users", db, "-zr-lifetime", "60", "-zr-reply", "user.other=pw"});
    ASSERT_TRUE(made.started());
    // The text starts with a semicolon because it is appended to the login part. ENG must match
    // the name given to the second server with -n.
    const std::string reach = ";ENG=made_users;" + esqltest::links(made.port());
    // DBA's password on the suite's server is refused here, which shows that the new database
    // brings its own. The third login is the one from the second server's settings, and it has to
    // work beside DBA.
    for (const auto& [login, code] : std::vector<std::pair<std::string, int32_t>>{
             {"UID=DBA;PWD=KWT", 0}, {"UID=DBA;PWD=sql", -103}, {"UID=other;PWD=pw", 0}}) {
        SCOPED_TRACE(login);
        SQLCA ca{};
        ASSERT_EQ(db_init(&ca), 1);
        db_string_connect(&ca, (login + reach).c_str());
        EXPECT_EQ(ca.code, code);
        if (ca.code == 0) {
            // The fixed id read over this connection shows that the login reached a database with
            // the system users in it, and not merely that the connect returned 0.
            EXPECT_EQ(one(&ca, "select user_id from SYS.SYSUSERPERM where user_name = 'QV_DEBUG'"), "5");
            dbpp_disconnect(&ca, nullptr);
        }
        EXPECT_EQ(db_fini(&ca), 1);
    }
}

}  // namespace standin_user_test
