// The database-wide writers against a real fenro9 server: golden sections
// of dbspaces, remote servers, capabilities and external logins, and options
// from catalogue rows the answer file gives (any shape a catalogue may
// hold); the synchronisation server's properties and the messaging
// repository in both layouts from tables made by plain SQL. Golden sections, with the
// values that must stay literals (quotes, backslashes, control bytes); and
// the sections run by zrv_scriptrun into a fresh database, which then holds
// the same servers, options, properties and repository rows.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_writers.h"

namespace unload_test {
namespace {

class UnloadDatabase : public SectionsTest {
protected:
    // A fresh connection for the context (each options run makes its own
    // temporary table of defaults).
    void attach() {
        // The old connection goes before the new one is made, and c_ is cleared at once so that it
        // does not point at a destroyed object while connect() runs. Until context_.source is set
        // again it may still hold the old address, so no writer may run between these lines.
        UnloadConnection::destroy(c_);
        c_ = nullptr;
        context_.source = connect();
    }
    // The writer under a trap frame: the status it raised (0 when none).
    int run(void (*writer)(UnloadContext*)) {
        // A writer that raises comes back here as a number instead of ending the test, so the test
        // can still look at the section text and the reports afterwards.
        return trapped([&] { writer(&context_); });
    }
};

// A dbspace file with a backslash, a read-only server, capabilities on and
// off, an external login with and without a remote login and password;
// names with quotes, connection information with a quote and a backslash.
TEST_F(UnloadDatabase, DbspacesAndRemoteServers) {
    // Each match line names a catalogue query and the rows line below it gives the SELECT whose
    // result stands in for the catalogue. Backslashes in these rows are plain characters once C++
    // has read the literal, so the file name is c:\dir\data.db. The flags come in mixed case on
    // purpose of coverage: 'Y' and 'n' for read-only, 't' and 'F' for capabilities.
    start(
        "match select dbspace_name, file_name from sys.sysfile f where file_id <> 0*\n"
        "rows=SELECT 'data' AS dbspace_name, 'c:\\dir\\data.db' AS file_name UNION ALL SELECT 'odd\"one', "
        "'it''s.db'\n"
        "match select srvname, srvclass, srvinfo, srvreadonly from sys.sysservers\n"
        "rows=SELECT 'rs1' AS srvname, 'ODBC' AS srvclass, 'DSN=a;PWD=it''s\\x' AS srvinfo, 'Y' AS srvreadonly "
        "UNION ALL SELECT 'rs\"2', 'SAJDBC', 'host:2638', 'n'\n"
        "match select srvname, capname, capvalue from sys.sysservers *\n"
        "rows=SELECT 'rs1' AS srvname, 'order by' AS capname, 't' AS capvalue UNION ALL SELECT 'rs1', 'joins', 'F'\n"
        "match select user_name, srvname, remote_login, remote_password from *\n"
        "rows=SELECT 'u1' AS user_name, 'rs1' AS srvname, NULL AS remote_login, NULL AS remote_password UNION ALL "
        "SELECT 'u2', 'rs1', 'remote', X'00410A' UNION ALL SELECT 'u3', 'rs\"2', 'r3', NULL\n");
    attach();
    EXPECT_EQ(run(WriteDbspaces), 0);
    // The dbspace statements are collected from the tables section; they have no section of their
    // own here. The writer doubles quotes in the name, and apostrophes and backslashes in the file
    // name: odd"one becomes "odd""one" and c:\dir becomes 'c:\\dir'.
    EXPECT_EQ(take(UNLOAD_SECTION_TABLES),
              "CREATE DBSPACE \"data\" AS 'c:\\\\dir\\\\data.db'\ngo\n"
              "CREATE DBSPACE \"odd\"\"one\" AS 'it''s.db'\ngo\n");
    EXPECT_EQ(run(WriteRemoteServers), 0);
    // Servers come first because the ALTER SERVER and CREATE EXTERNLOGIN statements name them. The
    // password bytes 00 41 0A are each written as \x and two hex digits, even the printable 41. u1
    // has no remote login, so the clause is left out whole; u3 has a login but no password, so
    // only IDENTIFIED BY is missing. The server that is not read-only keeps the blank before the
    // line end.
    EXPECT_EQ(take(UNLOAD_SECTION_REMOTE_SERVERS),
              "CREATE SERVER \"rs1\" CLASS 'ODBC' USING 'DSN=a;PWD=it''s\\\\x' READ ONLY\ngo\n"
              "CREATE SERVER \"rs\"\"2\" CLASS 'SAJDBC' USING 'host:2638' \ngo\n"
              "ALTER SERVER \"rs1\" CAPABILITY 'order by' ON\ngo\n"
              "ALTER SERVER \"rs1\" CAPABILITY 'joins' OFF\ngo\n"
              "CREATE EXTERNLOGIN \"u1\" TO \"rs1\"\ngo\n"
              "CREATE EXTERNLOGIN \"u2\" TO \"rs1\" REMOTE LOGIN \"remote\" IDENTIFIED BY ENCRYPTED "
              "'\\x00\\x41\\x0A'\ngo\n"
              "CREATE EXTERNLOGIN \"u3\" TO \"rs\"\"2\" REMOTE LOGIN \"r3\"\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// PUBLIC first, a comment block per user, the never-written options left
// out, settings with an apostrophe and a backslash escaped (ISQL_quote's
// one apostrophe written twice, not four times).
TEST_F(UnloadDatabase, OptionsGroupedByUser) {
    // The rows arrive user by user with PUBLIC in front. Note that is_public is 0 on PUBLIC's rows
    // and 1 on the others, the reverse of what the name suggests. The row for u"2 is that user's
    // only one and holds an option that is never written, which tests a user with nothing left to
    // write.
    start(
        "match select u.user_id, u.user_name, \"option\", setting *\n"
        "rows=SELECT 2 AS user_id, 'PUBLIC' AS user_name, 'Date_format' AS option, 'YYYY/MM/DD' AS setting, 0 AS "
        "is_public UNION ALL SELECT 2, 'PUBLIC', 'Global_database_id', '7', 0 UNION ALL SELECT 2, 'PUBLIC', "
        "'Login_mode', 'Integrated', 0 UNION ALL SELECT 2, 'PUBLIC', 'Return_date_time_as_string', 'On', 0 UNION "
        "ALL SELECT 101, 'u1', 'ISQL_escape_character', '\\', 1 UNION ALL SELECT 101, 'u1', 'ISQL_quote', '''', 1 "
        "UNION ALL SELECT 102, 'u\"2', 'Dedicated_task', 'On', 1 UNION ALL SELECT 103, 'u3', 'Blocking', 'Off', "
        "1\n");
    // Verbosity 2 brings the progress message checked at the end of the test. The comment blocks
    // in the section do not depend on it: the extraction test leaves verbosity alone and still
    // expects them.
    parms_.verbosity = 2;
    attach();
    EXPECT_EQ(run(WriteOptions), 0);
    // The expected block takes its wording from message 5525 with the user's name filled in, so a
    // changed message text does not break the golden section, while the blank lines and dashes
    // around it are fixed here.
    const auto comment = [](const char* user) { return "\n\n--\n--" + id_text(5525, {user}) + "\n--\n\n"; };
    // Return_date_time_as_string and Dedicated_task are the two options left out. Dedicated_task
    // was all that u"2 had, so no comment block appears for that user either: a block belongs to a
    // user with at least one written option. ISQL_quote holds one apostrophe, written as an
    // opening quote, the doubled apostrophe and a closing quote, four characters in all.
    EXPECT_EQ(take(UNLOAD_SECTION_OPTIONS),
              comment("PUBLIC") +
                        "SET OPTION \"PUBLIC\".\"Date_format\" = 'YYYY/MM/DD'\ngo\n"
                        "SET OPTION \"PUBLIC\".\"Global_database_id\" = '7'\ngo\n"
                        "SET OPTION \"PUBLIC\".\"Login_mode\" = 'Integrated'\ngo\n" +
                  comment("u1") +
                            "SET OPTION \"u1\".\"ISQL_escape_character\" = '\\\\'\ngo\n"
                            "SET OPTION \"u1\".\"ISQL_quote\" = ''''\ngo\n" +
                  comment("u3") +
                            "SET OPTION \"u3\".\"Blocking\" = 'Off'\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(5614, {})});

}

// In an extraction PUBLIC's Login_mode becomes Standard and its
// Global_database_id the extracted database's; a user's stay as they are.
// The users are those the extraction's set-up listed: nothing is written
// before it has made its tables.
TEST_F(UnloadDatabase, OptionsOfAnExtraction) {
    // PUBLIC and u1 hold the same two options with different values, so the expected text shows
    // that the replacement depends on the user as well as on the option name.
    start(
        "match select u.user_id, u.user_name, \"option\", setting *\n"
        "rows=SELECT 2 AS user_id, 'PUBLIC' AS user_name, 'Global_database_id' AS option, '7' AS setting, 0 AS "
        "is_public UNION ALL SELECT 2, 'PUBLIC', 'Login_mode', 'Integrated', 0 UNION ALL SELECT 101, 'u1', "
        "'Global_database_id', '9', 1 UNION ALL SELECT 101, 'u1', 'Login_mode', 'Mixed', 1\n");
    parms_.options = DB_UNLOAD_EXTRACT;
    attach();
    // With the extract option set but extractionTablesReady not yet set, the writer must return
    // normally with an empty section; it is not an error to call it too early.
    EXPECT_EQ(run(WriteOptions), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_OPTIONS), "");
    context_.extractionTablesReady = 1;
    // The id is held as text in a fixed array inside the context. snprintf with the array's own
    // size cuts a longer value and still ends it with a zero byte.
    snprintf(context_.extractedGlobalId, sizeof context_.extractedGlobalId, "%s", "42");
    attach();
    EXPECT_EQ(run(WriteOptions), 0);
    const auto comment = [](const char* user) { return "\n\n--\n--" + id_text(5525, {user}) + "\n--\n\n"; };
    // PUBLIC's 7 becomes 42, the id put in the context above, and Integrated becomes Standard. u1
    // keeps 9 and Mixed, so a change that replaces these options for every user fails here.
    EXPECT_EQ(take(UNLOAD_SECTION_OPTIONS),
              comment("PUBLIC") +
                  "SET OPTION \"PUBLIC\".\"Global_database_id\" = '42'\ngo\n"
                  "SET OPTION \"PUBLIC\".\"Login_mode\" = 'Standard'\ngo\n" +
                  comment("u1") +
                  "SET OPTION \"u1\".\"Global_database_id\" = '9'\ngo\n"
                  "SET OPTION \"u1\".\"Login_mode\" = 'Mixed'\ngo\n");
    // The rows come from the answer file whatever the query's conditions are, so the output cannot
    // show that the users were limited to the extraction's list. The server's log can: a logged
    // line must mention extract_users.
    EXPECT_FALSE(log_lines("extract_users").empty());
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// cv_add_property calls with every value a literal, then a commit; nothing
// when the synchronisation tables are all empty or in an extraction.
TEST_F(UnloadDatabase, SyncServerProperties) {
    // No answers are given, so the writer reads real tables. cv_user, cv_script and
    // cv_subscription decide whether anything is written, and cv_property holds what is written.
    // The inserted value is c:\dir, a tab and x once the server has read the escapes.
    start();
    for (const char* t : {"CREATE TABLE dbo.cv_user (user_id INT PRIMARY KEY, name VARCHAR(128))",
                          "CREATE TABLE dbo.cv_script (script_id INT PRIMARY KEY, script LONG VARCHAR)",
                          "CREATE TABLE dbo.cv_subscription (user_id INT, subscription_id VARCHAR(128))",
                          "CREATE TABLE dbo.cv_property (component_name VARCHAR(128), property_set_name "
                          "VARCHAR(128), property_name VARCHAR(128), property_value LONG VARCHAR)",
                          "INSERT INTO dbo.cv_property VALUES ('ML', 'set''1', 'path', 'c:\\\\dir\\x09x')"})
        sql(t);
    attach();
    // cv_property already has a row here, but the three deciding tables are empty, so the section
    // must stay empty. Property rows alone are not enough.
    EXPECT_EQ(run(WriteSyncServerProperties), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_SYNC_PROPERTIES), "");

    // One row in one of the three tables is enough to turn writing on. The extract option is set
    // for the first run after it, so that only the option can explain the empty section.
    sql("INSERT INTO dbo.cv_script VALUES (1, 'x')");
    parms_.options = DB_UNLOAD_EXTRACT;
    EXPECT_EQ(run(WriteSyncServerProperties), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_SYNC_PROPERTIES), "");

    parms_.options = 0;
    EXPECT_EQ(run(WriteSyncServerProperties), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_SYNC_PROPERTIES),
              "CALL dbo.cv_add_property( 'ML', 'set''1', 'path', 'c:\\\\dir\\x09x' )\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});

    // A table missing counts as empty: the others still decide, and the
    // unload goes on.
    sql("DROP TABLE dbo.cv_user");
    // Only cv_script still has a row, and it alone keeps the call in the output. Deleting that row
    // below leaves one table missing and two empty, and the section goes empty again without a
    // raised status.
    EXPECT_EQ(run(WriteSyncServerProperties), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_SYNC_PROPERTIES),
              "CALL dbo.cv_add_property( 'ML', 'set''1', 'path', 'c:\\\\dir\\x09x' )\ngo\n");
    sql("DELETE FROM dbo.cv_script");
    EXPECT_EQ(run(WriteSyncServerProperties), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_SYNC_PROPERTIES), "");
    sql("DROP TABLE dbo.cv_subscription");
    sql("DROP TABLE dbo.cv_script");
    // All three deciding tables are now gone while cv_property still has its row. The run must end
    // with status 0, an empty section and, by the check below, no report about the missing tables.
    EXPECT_EQ(run(WriteSyncServerProperties), 0);
    EXPECT_EQ(take(UNLOAD_SECTION_SYNC_PROPERTIES), "");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// The current layout: props and content through the two variables (2,500
// content bytes in three statements), null rows, the delivery and property
// rows with every value a literal.
TEST_F(UnloadDatabase, MessagingRepositoryCurrentLayout) {
    start();
    // The literal is 0x followed by two digits a byte, 5,000 digits for 2,500 bytes, which is long
    // enough to need two full pieces of 1,000 bytes and a shorter last one.
    std::string content = "0x";
    for (int i = 0; i < 2500; ++i) content += "AB";
    for (const std::string& t :
         {std::string("CREATE TABLE dbo.cv_ym_repository (seqno INT PRIMARY KEY, msgid VARCHAR(128), originator "
                      "VARCHAR(128), priority INT, expires TIMESTAMP, props LONG BINARY, kind INT, content LONG "
                      "BINARY, contentsize INT)"),
          std::string("CREATE TABLE dbo.cv_ym_delivery (msgid VARCHAR(128), address VARCHAR(255), client "
                      "VARCHAR(128), status INT, statustime TIMESTAMP, syncstatus INT, last_modified TIMESTAMP)"),
          std::string("CREATE TABLE dbo.cv_ym_repository_props (msgid VARCHAR(128), name VARCHAR(128), value LONG "
                      "VARCHAR)"),
          "INSERT INTO dbo.cv_ym_repository VALUES (1, 'm''1', 'orig\\\\in', 5, '2026-01-02 03:04:05', 0x0102, 3, " +
              content + ", 2500)",
          std::string("INSERT INTO dbo.cv_ym_repository VALUES (2, 'm2', NULL, 1, NULL, NULL, 0, NULL, 0)"),
          std::string("INSERT INTO dbo.cv_ym_delivery VALUES ('m''1', 'a\\\\b', 'b', 1, '2026-01-02 03:04:05', "
                      "NULL, '2026-01-02 03:04:06')"),
          std::string("INSERT INTO dbo.cv_ym_repository_props VALUES ('m2', 'k', 'v'), ('m2', 'nothing', NULL)")})
        sql(t);
    parms_.verbosity = 2;
    // The writer is told by this flag which layout to read. The test calls the writer directly, so
    // it must set the flag to agree with the tables it has just made.
    context_.hasYmDelivery = 1;
    attach();
    EXPECT_EQ(run(WriteMessagingRepository), 0);
    const std::string s = take(UNLOAD_SECTION_MESSAGING);
    std::string hex1000;
    for (int i = 0; i < 1000; ++i) hex1000 += "AB";
    std::string hex500;
    for (int i = 0; i < 500; ++i) hex500 += "AB";
    // The variables are created once, set before each message's insert and dropped at the end. The
    // second message sets both to null first; without that it would be inserted with the first
    // message's props and content. Numbers and timestamps are quoted like strings, while a null is
    // the bare word. A property whose value is null is inserted without the value column instead.
    EXPECT_EQ(s,
              "create variable @msg_props long binary\ngo\ncreate variable @msg_content long binary\ngo\n"
              "\nset @msg_props = 0x0102\ngo\n"
              "\nset @msg_content = 0x" +
                  hex1000 + "\ngo\nset @msg_content = @msg_content || 0x" + hex1000 +
                  "\ngo\nset @msg_content = @msg_content || 0x" + hex500 +
                  "\ngo\n"
                  "insert into dbo.cv_ym_repository (seqno, msgid, originator,\npriority, expires, props, kind, "
                  "content, contentsize) values(\n'1','m''1','orig\\\\in','5','2026-01-02 03:04:05',@msg_props,"
                  "'3',@msg_content,'2500')\ngo\n"
                  "set @msg_props = null\ngo\nset @msg_content = null\ngo\n"
                  "insert into dbo.cv_ym_repository (seqno, msgid, originator,\npriority, expires, props, kind, "
                  "content, contentsize) values(\n'2','m2',null,\n'1',null,\n@msg_props,'0',@msg_content,'0')\ngo\n"
                  "insert into dbo.cv_ym_delivery ( msgid, address, client, status, statustime,\nsyncstatus, "
                  "last_modified ) values(\n'm''1','a\\\\b','b','1','2026-01-02 03:04:05',null,'2026-01-02 "
                  "03:04:06')\ngo\n"
                  "insert into dbo.cv_ym_repository_props( msgid,\n name, value) values('m2','k','v')\ngo\n"
                  "insert into dbo.cv_ym_repository_props( msgid,\n name) values('m2','nothing')\ngo\n"
                  "drop variable @msg_props\ngo\ndrop variable @msg_content\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(14698, {})});
}

// The older layout: each message's delivery columns become a delivery row
// (the client cut from the destination, the status by name: "expired" 30),
// properties by stringval, and the global properties.
TEST_F(UnloadDatabase, MessagingRepositoryOlderLayout) {
    start();
    // In this layout the destination, status, status time and uploaded flag are columns of the
    // message row itself, there is no delivery table, and property values are in stringval.
    for (const char* t :
         {"CREATE TABLE dbo.cv_ym_repository (seqno INT PRIMARY KEY, msgid VARCHAR(128), originator VARCHAR(128), "
          "priority INT, expires TIMESTAMP, props LONG BINARY, kind INT, content LONG BINARY, contentsize INT, "
          "destination VARCHAR(255), status VARCHAR(20), statustime TIMESTAMP, uploaded INT)",
          "CREATE TABLE dbo.cv_ym_repository_props (msgid VARCHAR(128), name VARCHAR(128), stringval LONG VARCHAR)",
          "CREATE TABLE dbo.cv_ym_global_props (name VARCHAR(128), stringval LONG VARCHAR)",
          "INSERT INTO dbo.cv_ym_repository VALUES (1, 'm1', 'o', 2, NULL, NULL, 1, 0x41, 1, '\\\\client\\\\queue', "
          "'expired', '2026-01-02 03:04:05', 0)",
          "INSERT INTO dbo.cv_ym_repository_props VALUES ('m1', 'p', 'it''s')",
          "INSERT INTO dbo.cv_ym_global_props VALUES ('g1', 'v1'), ('g2', NULL)"})
        sql(t);
    context_.hasYmDelivery = 0;
    attach();
    EXPECT_EQ(run(WriteMessagingRepository), 0);
    // The writer does not work out the client or the status number. It writes the substr and case
    // expressions into the script, and the server that runs the script evaluates them. The
    // uploaded value goes into syncstatus, and last_modified is not in the column list. Each
    // delivery row follows its own message, and the global properties come after the message
    // properties.
    EXPECT_EQ(take(UNLOAD_SECTION_MESSAGING),
              "create variable @msg_props long binary\ngo\ncreate variable @msg_content long binary\ngo\n"
              "set @msg_props = null\ngo\n"
              "\nset @msg_content = 0x41\ngo\n"
              "insert into dbo.cv_ym_repository (seqno, msgid, originator,\npriority, expires, props, kind, "
              "content, contentsize) values(\n'1','m1','o','2',null,\n@msg_props,'1',@msg_content,'1')\ngo\n"
              "insert into dbo.cv_ym_delivery ( msgid, address, client, status, statustime,\n syncstatus) "
              "values(\n'm1','\\\\client\\\\queue',substr('\\\\client\\\\queue', 2, locate('\\\\client\\\\queue', "
              "'\\\\' ) - 2 ),\ncase 'expired'\nwhen 'pending' then 1\nwhen 'receiving' then 10\nwhen 'expired' "
              "then 30\nwhen 'cancelled' then 40\nwhen 'unreceivable' then 50\nwhen 'received' then 60\nelse 1 "
              "end,\n'2026-01-02 03:04:05','0')\ngo\n"
              "insert into dbo.cv_ym_repository_props( msgid,\n name, value) values('m1','p','it''s')\ngo\n"
              "insert into dbo.cv_ym_global_props(\n name, value) values('g1','v1')\ngo\n"
              "insert into dbo.cv_ym_global_props(\n name) values('g2')\ngo\n"
              "drop variable @msg_props\ngo\ndrop variable @msg_content\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Dbspaces, remote servers, options, synchronisation-server properties and
// the repository's rows made by their statements in one database, unloaded,
// and the sections run into a fresh one in another folder: the same
// catalogue rows and table rows, awkward texts included.
TEST_F(UnloadDatabase, ReloadedIntoAFreshDatabase) {
    start();
    std::string content = "0x";
    // The bytes repeat as 00 5C 5C. Zero bytes would cut the value short if it were handled as a C
    // string, and 5C is the backslash, which would be taken for an escape if it were ever written
    // as text.
    for (int i = 0; i < 2500; ++i) content += i % 3 == 0 ? "00" : "5C";
    // Both databases get these tables, because the writers run here write rows for them but no
    // CREATE TABLE. The cv_user row also makes one deciding table non-empty, without which the
    // property writer would write nothing.
    const std::vector<std::string> tables = {
        "CREATE TABLE dbo.cv_user (user_id INT PRIMARY KEY, name VARCHAR(128))",
        "CREATE TABLE dbo.cv_script (script_id INT PRIMARY KEY, script LONG VARCHAR)",
        "CREATE TABLE dbo.cv_subscription (user_id INT, subscription_id VARCHAR(128))",
        "CREATE TABLE dbo.cv_property (component_name VARCHAR(128), property_set_name VARCHAR(128), property_name "
        "VARCHAR(128), property_value LONG VARCHAR)",
        "CREATE TABLE dbo.cv_ym_repository (seqno INT PRIMARY KEY, msgid VARCHAR(128), originator VARCHAR(128), "
        "priority INT, expires TIMESTAMP, props LONG BINARY, kind INT, content LONG BINARY, contentsize INT)",
        "CREATE TABLE dbo.cv_ym_delivery (msgid VARCHAR(128), address VARCHAR(255), client VARCHAR(128), status INT, "
        "statustime TIMESTAMP, syncstatus INT, last_modified TIMESTAMP)",
        "CREATE TABLE dbo.cv_ym_repository_props (msgid VARCHAR(128), name VARCHAR(128), value LONG VARCHAR)",
        // The table writer's rows, on both sides.
        "INSERT INTO dbo.cv_user VALUES (1, 'u')"};
    const std::string source = scriptrun_rig::fresh_database(server(), sandbox_.dir(), "dbwsource");
    scriptrun_rig::run_all(source, tables);
    // These statements run on the source only, so whatever the target has of them later must have
    // come through the script. The test creates no cv_add_property, in the source or for the
    // script, and so relies on a fresh database having it.
    scriptrun_rig::run_all(
        source,
        {"CREATE DBSPACE \"space\" AS 'it''s a\\\\b.db'", "CREATE DBSPACE \"d\"\"2\" AS 'plain.db'",
         "CALL dbo.cv_add_property( 'ML', 'set''1', 'it''s', 'c:\\\\dir\\x09x' )",
         "CALL dbo.cv_add_property( 'ML', 'set2', 'n', '' )",
         "CALL dbo.cv_add_property( 'ML', 'caf\\xC3\\xA9', '\\x01\\x1F', 'two\\nlines' )",
         "INSERT INTO dbo.cv_ym_repository VALUES (1, 'm''1', 'orig\\\\in', 5, '2026-01-02 03:04:05', 0x01025C27, 3, " +
             content + ", 2500)",
         "INSERT INTO dbo.cv_ym_repository VALUES (2, 'm2', NULL, 1, NULL, NULL, 0, NULL, 0)",
         "INSERT INTO dbo.cv_ym_delivery VALUES ('m''1', 'a\\\\b', 'b', 1, '2026-01-02 03:04:05', NULL, "
         "'2026-01-02 03:04:06')",
         "INSERT INTO dbo.cv_ym_repository_props VALUES ('m2', 'k', 'v''\\\\'), ('m2', 'nothing', NULL)",
         "CREATE SERVER \"rs\" CLASS 'ODBC' USING 'DSN=x;PWD=it''s\\\\' READ ONLY",
         "CREATE SERVER rw CLASS 'ASAJDBC' USING 'host:2638'",
         "ALTER SERVER \"rs\" CAPABILITY 'Subquery' ON", "ALTER SERVER rw CAPABILITY 'Subquery' OFF",
         "CREATE EXTERNLOGIN \"DBA\" TO \"rs\" REMOTE LOGIN \"far\" IDENTIFIED BY ENCRYPTED '\\x01\\x00\\xff'",
         "CREATE EXTERNLOGIN DBA TO rw", "SET OPTION \"PUBLIC\".\"Date_order\" = 'DMY'",
         "SET OPTION \"DBA\".\"Isql_escape_character\" = '\\\\'", "SET OPTION \"DBA\".\"Isql_quote\" = ''''",
         "SET OPTION \"PUBLIC\".\"Isql_plan\" = 'tab\\x09caf\\xC3\\xA9'"});

    // attach() is not used because the writers must read the database made above, so the
    // connection is built from that database's own connection string.
    c_ = UnloadConnection::create(vostras_test::record_text, record_echo, 0, source.c_str(), 1);
    ASSERT_NE(c_, nullptr);
    context_.source = c_;
    context_.hasYmDelivery = 1;
    // Each writer fills its own section, so the order of these runs does not set the order of the
    // script; the joining of the sections below does.
    for (void (*writer)(UnloadContext*) :
         {WriteDbspaces, WriteRemoteServers, WriteSyncServerProperties, WriteMessagingRepository, WriteOptions})
        EXPECT_EQ(run(writer), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    const std::string script = take(UNLOAD_SECTION_REMOTE_SERVERS) + take(UNLOAD_SECTION_TABLES) +
                               take(UNLOAD_SECTION_SYNC_PROPERTIES) +
                               take(UNLOAD_SECTION_MESSAGING) + take(UNLOAD_SECTION_OPTIONS);
    const std::string script_file = sandbox_.dir().file("database.sql");
    testing_util::write_file(script_file, script);

    // The dbspaces' files lie in each database's folder.
    const testing_util::TempDir elsewhere;
    const std::string target = scriptrun_rig::fresh_database(server(), elsewhere, "dbwtarget");
    scriptrun_rig::run_all(target, tables);
    const scriptrun_rig::RunOutput ran = scriptrun_rig::run_scriptrun(target, script_file, sandbox_.dir());
    // This stops the test, since comparing the databases after a failed script would only add
    // noise. The error output and the whole script are printed to show which statement went wrong.
    ASSERT_EQ(ran.status, 0) << ran.err << script;

    // Compare returns a list of differences, so an empty list means that the two dumps agree, the
    // 2,500 content bytes put together from several statements included.
    EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(target)),
              std::vector<std::string>{});
    // Turns catalogue rows into one text, a line per query. Server and user ids serve only to join
    // and sort and are not printed, so different numbering in the target does no harm by itself.
    // The encrypted password is shown in hex so that its zero byte can be compared, and a missing
    // login or password shows as a dash.
    const auto catalogue = [](const std::string& db) {
        esqltest::ConnectedClient client(db);
        std::string all;
        for (const char* q :
             {"SELECT group_concat(dbspace_name || '|' || file_name, ' ') FROM (SELECT * FROM SYS.SYSFILE WHERE "
              "file_id <> 0 ORDER BY file_id)",
              "SELECT group_concat(srvname || '|' || srvclass || '|' || srvinfo || '|' || srvreadonly, ' ') FROM "
              "(SELECT * FROM SYS.SYSSERVERS ORDER BY srvname)",
              "SELECT group_concat(s.srvname || '|' || n.capname || '|' || c.capvalue, ' ') FROM SYS.SYSSERVERS s, "
              "SYS.SYSCAPABILITY c, SYS.SYSCAPABILITYNAME n WHERE s.srvid = c.srvid AND c.capid = n.capid",
              "SELECT group_concat(s.srvname || '|' || ifnull(l.remote_login, '-') || '|' || "
              "ifnull(nullif(hex(l.remote_password), ''), '-'), ' ') FROM SYS.SYSEXTERNLOGINS l, SYS.SYSSERVERS s "
              "WHERE l.srvid = s.srvid",
              "SELECT group_concat(u.user_name || '|' || o.\"option\" || '|' || o.setting, ' ') FROM (SELECT * FROM "
              "SYS.SYSOPTION ORDER BY user_id, \"option\") o, SYS.SYSUSERPERM u WHERE u.user_id = o.user_id"})
            all += client.value(q) + "\n";
        return all;
    };
    const std::string before = catalogue(source);
    EXPECT_EQ(catalogue(target), before);
    // Equality alone would also hold if both databases had lost or mangled a value in the same
    // way. These searches pin what the source really holds: for example the password given as
    // \x01\x00\xff must read 0100FF.
    EXPECT_NE(before.find("rs|ODBC|DSN=x;PWD=it's\\|"), std::string::npos) << before;
    EXPECT_NE(before.find("rs|far|0100FF"), std::string::npos) << before;
    EXPECT_NE(before.find("space|it's a\\b.db"), std::string::npos) << before;
    struct stat st {};
    // The catalogue row shows only the name, so this checks that the target's dbspace file was
    // really created in its own folder. The name holds one backslash, which is an ordinary
    // character in a POSIX file name.
    EXPECT_EQ(stat(elsewhere.file("it's a\\b.db").c_str(), &st), 0);
    EXPECT_NE(before.find("DBA|Isql_quote|'"), std::string::npos) << before;
}

// The older repository layout unloaded and reloaded into a database of the
// current one: each message's delivery columns arrive as a delivery row
// (the client cut from the destination, "expired" as 30), the properties'
// and global properties' stringval as their value.
TEST_F(UnloadDatabase, OlderRepositoryArrivesInTheCurrentLayout) {
    start();
    const std::string source = scriptrun_rig::fresh_database(server(), sandbox_.dir(), "oldsource");
    // Each destination is one letter, the client, a backslash and the queue. m1 has props with a
    // zero byte and an uploaded value of 7; m2 has null originator, props and content, to catch
    // values carried over from m1.
    scriptrun_rig::run_all(
        source,
        {"CREATE TABLE dbo.cv_ym_repository (seqno INT PRIMARY KEY, msgid VARCHAR(128), originator VARCHAR(128), "
         "priority INT, expires TIMESTAMP, props LONG BINARY, kind INT, content LONG BINARY, contentsize INT, "
         "destination VARCHAR(255), status VARCHAR(20), statustime TIMESTAMP, uploaded INT)",
         "CREATE TABLE dbo.cv_ym_repository_props (msgid VARCHAR(128), name VARCHAR(128), stringval LONG VARCHAR)",
         "CREATE TABLE dbo.cv_ym_global_props (name VARCHAR(128), stringval LONG VARCHAR)",
         "INSERT INTO dbo.cv_ym_repository VALUES (1, 'm1', 'o', 2, NULL, 0x00FF, 1, 0x41, 1, 'Rclient\\\\q1', "
         "'expired', '2026-01-02 03:04:05', 7)",
         "INSERT INTO dbo.cv_ym_repository VALUES (2, 'm2', NULL, 1, NULL, NULL, 0, NULL, 0, 'Sother\\\\q2', "
         "'received', '2026-01-02 03:04:06', 0)",
         "INSERT INTO dbo.cv_ym_repository_props VALUES ('m1', 'p', 'it''s')",
         "INSERT INTO dbo.cv_ym_global_props VALUES ('g1', 'v\\\\1'), ('g2', NULL)"});
    c_ = UnloadConnection::create(vostras_test::record_text, record_echo, 0, source.c_str(), 1);
    ASSERT_NE(c_, nullptr);
    context_.source = c_;
    // The flag describes the source being read. The target made below does have a delivery table,
    // but the writer never sees it.
    context_.hasYmDelivery = 0;
    EXPECT_EQ(run(WriteMessagingRepository), 0);
    const std::string script = take(UNLOAD_SECTION_MESSAGING);
    const std::string script_file = sandbox_.dir().file("repository.sql");
    testing_util::write_file(script_file, script);

    const std::string target = scriptrun_rig::fresh_database(server(), sandbox_.dir(), "newtarget");
    // The message table here has no destination, status, statustime or uploaded column, and the
    // property tables have value where the source has stringval, so the script only runs if it
    // already uses the current names.
    scriptrun_rig::run_all(
        target,
        {"CREATE TABLE dbo.cv_ym_repository (seqno INT PRIMARY KEY, msgid VARCHAR(128), originator VARCHAR(128), "
         "priority INT, expires TIMESTAMP, props LONG BINARY, kind INT, content LONG BINARY, contentsize INT)",
         "CREATE TABLE dbo.cv_ym_delivery (msgid VARCHAR(128), address VARCHAR(255), client VARCHAR(128), status "
         "INT, statustime TIMESTAMP, syncstatus INT, last_modified TIMESTAMP)",
         "CREATE TABLE dbo.cv_ym_repository_props (msgid VARCHAR(128), name VARCHAR(128), value LONG VARCHAR)",
         "CREATE TABLE dbo.cv_ym_global_props (name VARCHAR(128), value LONG VARCHAR)"});
    const scriptrun_rig::RunOutput ran = scriptrun_rig::run_scriptrun(target, script_file, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err << script;
    esqltest::ConnectedClient client(target);
    // Nulls are shown as dashes. The three on m2 prove that the variables were reset between the
    // messages, and 00FF on m1 that the leading zero byte was kept.
    EXPECT_EQ(client.value("SELECT group_concat(seqno || '|' || msgid || '|' || ifnull(originator, '-') || '|' || "
                           "CASE WHEN props IS NULL THEN '-' ELSE hex(props) END || '|' || CASE WHEN content IS NULL THEN '-' ELSE "
                           "hex(content) END, ' ') FROM (SELECT * FROM "
                           "dbo.cv_ym_repository ORDER BY seqno)"),
              "1|m1|o|00FF|41 2|m2|-|-|-");
    // In Rclient\q1 the backslash is at position 8, so substr from 2 with length 8 - 2 = 6 gives
    // client. In Sother\q2 it is at 7, and length 5 gives other. The statuses expired and received
    // become 30 and 60, and the uploaded values 7 and 0 arrive as syncstatus.
    EXPECT_EQ(client.value("SELECT group_concat(msgid || '|' || address || '|' || client || '|' || status || '|' || "
                           "syncstatus, ' ') FROM (SELECT * FROM dbo.cv_ym_delivery ORDER BY msgid)"),
              "m1|Rclient\\q1|client|30|7 m2|Sother\\q2|other|60|0");
    EXPECT_EQ(client.value("SELECT group_concat(msgid || '|' || name || '|' || value, ' ') FROM "
                           "dbo.cv_ym_repository_props"),
              "m1|p|it's");
    // g2 was inserted by name only, so its value is null in the target, shown as a dash. The
    // single backslash in v\1 shows that the doubling in the script was undone exactly once.
    EXPECT_EQ(client.value("SELECT group_concat(name || '|' || ifnull(value, '-'), ' ') FROM (SELECT * FROM "
                           "dbo.cv_ym_global_props ORDER BY name)"),
              "g1|v\\1 g2|-");
}

}  // namespace
}  // namespace unload_test
