// What the stand-in server does for the replication agent, through the
// real libtamso9.so: the replication catalogue's tables (transactional,
// seen by every connection, never in the transaction log, key joins),
// REMOTE USER, connection variables of any type (SET forms, CURRENT
// TIMESTAMP, binary appends byte for byte, a name read as its value), get
// option of a known option nobody set, and the registration procedures
// (live holders, the answers file overriding them, the calls' inputs in
// the item log).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/esql/rig/esql_rig.h"
#include "tests/support/replication_setup.h"
#include "vostras/tool_sql.h"

namespace {

using esqltest::ConnectedClient;
using esqltest::Sandbox;
using esqltest::Server;

// Each test starts its own server under a name of its own and talks to it through one or more
// client connections. Effects are checked from three sides: what the same connection reads back,
// what a second connection sees, and how many lines of a kind the server's log holds. Failures are
// checked by the exact SQL code a statement gives.
struct StandInReplication : ::testing::Test {
    Sandbox sandbox;
};

TEST_F(StandInReplication, TheCatalogueCommitsAndRollsBackWithTheTransaction) {
    Server server("repcat");
    ASSERT_TRUE(server.started());
    ConnectedClient a(server), b(server);
    a.run("INSERT INTO SYS.SYSREMOTETYPE (type_id, type_name, publisher_address) VALUES (1, 'FILE', 'pub')");
    // The implied commit splits the inserts into two transactions: FILE is kept by it, while SMTP
    // and the row of t after it are still open when the rollback comes.
    a.run("create table t(id int primary key)");  // data definition commits
    a.run("INSERT INTO SYS.SYSREMOTETYPE (type_id, type_name) VALUES (2, 'SMTP')");
    a.run("insert into t values (1)");
    a.rollback();
    // Read on b, so it counts committed rows: FILE alone is left, SMTP went with the rollback.
    EXPECT_EQ(b.value("SELECT count(*) FROM SYS.SYSREMOTETYPE"), "1");
    a.run("INSERT INTO SYS.SYSREMOTETYPE (type_id, type_name) VALUES (3, 'FTP')");
    // Still 1, because FTP is uncommitted on a and b must not see it before the commit below.
    EXPECT_EQ(b.value("SELECT count(*) FROM SYS.SYSREMOTETYPE"), "1");
    a.commit();
    // The inner ORDER BY fixes the order in which group_concat meets the names, so the text can be
    // compared whole.
    EXPECT_EQ(b.value("SELECT group_concat(type_name) FROM (SELECT type_name FROM SYS.SYSREMOTETYPE ORDER BY"
                      " type_id)"),
              "FILE,FTP");
    // The log has the table's rows (the one rolled back among them), none
    // of the catalogue's.
    EXPECT_EQ(server.count_log("server log op=Insert"), 1);
    // The count runs over the whole log, so going from 1 to exactly 2 also shows that the
    // committed FTP row added no line of its own.
    a.run("insert into t values (2)");
    a.commit();
    EXPECT_EQ(server.count_log("server log op=Insert"), 2);
}

// The setup goes in through the same client that queries it. An empty string from run means that
// no statement of the setup failed, and the joins below rely on those rows.
TEST_F(StandInReplication, ANewRemoteUserAndTheKeyJoins) {
    Server server("repjoin");
    ASSERT_TRUE(server.started());
    ConnectedClient a(server);
    replication_setup::ReplicationSetup s;
    s.remote_type(4, "FILE", "pub_dir").user("pub", true).remote_user("field", 4, "field_dir");
    ASSERT_EQ(s.run(&a.ca), "");
    EXPECT_EQ(a.value("SELECT send_count || ',' || resend_count || ',' || log_sent || ',' || confirm_sent || ',' ||"
                      " log_received || ',' || receive_count || ',' || rereceive_count || ',' ||"
                      " ifnull(confirm_received, 'null') || ',' || ifnull(time_sent, 'null') || ',' ||"
                      " ifnull(time_received, 'null') FROM SYS.SYSREMOTEUSER"),
              "0,0,0,0,0,0,0,null,null,null");
    // A join without ON between the catalogue's tables joins on their keys.
    EXPECT_EQ(a.value("SELECT user_name || ':' || type_name FROM SYS.SYSREMOTEUSER JOIN SYS.SYSUSERPERM"
                      " JOIN SYS.SYSREMOTETYPE"),
              "field:FILE");
    // The flag comes from the `true` given to user("pub", true) in the setup.
    EXPECT_EQ(a.value("SELECT publishauth FROM SYS.SYSUSERPERM WHERE user_name = 'pub'"), "Y");
    // The tables are the catalogue's: in SYSTABLE, owned by SYS.
    EXPECT_EQ(a.value("SELECT count(*) FROM SYS.SYSTABLE WHERE table_name IN ('SYSREMOTEUSER', 'SYSREMOTETYPE',"
                      " 'SYSREMOTEOPTION', 'SYSREMOTEOPTIONTYPE', 'SYSPUBLICATION', 'SYSARTICLE', 'SYSARTICLECOL',"
                      " 'SYSSUBSCRIPTION', 'SYSSYNC')"),
              "9");
}

TEST_F(StandInReplication, RemoteUserNamesARemoteUserOnly) {
    Server server("repuser");
    ASSERT_TRUE(server.started());
    ConnectedClient a(server);
    replication_setup::ReplicationSetup s;
    // The name holds a space, quotes and capitals, to exercise quoting and case at once. The user
    // "plain" exists but has no remote row.
    s.remote_type(1, "FILE").remote_user("Field \"One\"", 1, "x").user("plain");
    ASSERT_EQ(s.run(&a.ca), "");
    // The server gets "field ""one""" in quotes: each doubled quote stands for one, and the name
    // finds Field "One" although the case differs.
    a.run("REMOTE USER \"field \"\"one\"\"\"");
    // The log has the name as the statement spelled it, in lower case, with the space written as
    // %20.
    EXPECT_EQ(server.count_log("remote user=field%20\"one\""), 1);
    // An existing user who is not a remote one gives the same code as a name nobody has.
    EXPECT_EQ(a.code("REMOTE USER \"plain\""), -140);
    EXPECT_EQ(a.code("REMOTE USER nobody"), -140);
    // With no name at all the statement fails as a syntax error, before there is a user to look
    // up.
    EXPECT_EQ(a.code("REMOTE USER"), -131);
}

TEST_F(StandInReplication, ConnectionVariables) {
    Server server("repvars");
    ASSERT_TRUE(server.started());
    ConnectedClient a(server);
    a.run("CREATE VARIABLE CurrentTime TIMESTAMP");
    // A new variable starts as NULL; ifnull turns that into a word that value can return and the
    // test can compare.
    EXPECT_EQ(a.value("SELECT ifnull(CurrentTime, 'null')"), "null");
    a.run("SET CurrentTime = CURRENT TIMESTAMP");
    const std::string now = a.value("SELECT CurrentTime");
    // 26 characters are a date of 10, a space, a time of 8, a point and 6 digits of fraction.
    EXPECT_EQ(now.size(), 26u) << now;
    // The one-row subquery gives the WHERE clause something to filter, so the count is 1 exactly
    // when the comparison holds.
    EXPECT_EQ(a.value("SELECT count(*) FROM (SELECT 1) WHERE CurrentTime > '2000-01-01'"), "1");
    a.run("SET CurrentTime = '2024-05-06 07:08:09.000000'");
    EXPECT_EQ(a.value("SELECT currenttime"), "2024-05-06 07:08:09.000000");
    a.run("SET CurrentTime = NULL");
    EXPECT_EQ(a.value("SELECT ifnull(CurrentTime, 'null')"), "null");
    // A number, an expression, and text appended to text.
    a.run("create variable n integer");
    a.run("set n = 40 + 2");
    EXPECT_EQ(a.value("select n * 2"), "84");
    a.run("create variable t long varchar");
    // t is still NULL here, yet the result below is "abcd": appending to a variable without a
    // value starts from empty text.
    a.run("set t = t || 'ab'");
    a.run("set t = t || 'cd'");
    EXPECT_EQ(a.value("select t"), "abcd");
    // Binary appends keep every byte, zero bytes among them.
    a.run("create variable b long binary");
    int16_t n = 0;
    // The prepare stores the statement's number in n, and the three executes below reuse it with a
    // new part each time.
    dbpp_prepare(&a.ca, nullptr, nullptr, &n, "set b = b || ?", nullptr, 0);
    ASSERT_EQ(a.ca.code, 0);
    std::string bytes;
    // The values 0 to 255 repeat, so zero bytes stand at 0, 256 and 512: one in each part of 200.
    // An append that stopped at a zero byte would shorten every part.
    for (int i = 0; i < 600; ++i) bytes += static_cast<char>(i % 256);
    for (int part = 0; part < 3; ++part) {
        // The layout of a varying binary host variable: a 16-bit length, then the data. The size
        // given to set_var is that of the whole struct, the length included.
        struct {
            uint16_t length;
            char data[200];
        } value{};
        value.length = 200;
        memcpy(value.data, bytes.data() + part * 200, 200);
        esqltest::Sqlda in = esqltest::sqlda(1);
        esqltest::set_var(in.get(), 0, SQLDA_VARBINARY, sizeof value, &value);
        dbpp_execute_into(&a.ca, nullptr, nullptr, &n, in.get(), nullptr);
        ASSERT_EQ(a.ca.code, 0);
    }
    EXPECT_EQ(a.value("select length(b)"), "600");
    std::string h;
    // The loop variable is unsigned so that bytes from 128 up give an index of 0 to 15 after the
    // shift, not a negative one.
    for (unsigned char c : bytes) {
        static const char d[] = "0123456789ABCDEF";
        h += d[c >> 4];
        h += d[c & 15];
    }
    // The comparison is made in the server, so the 1200 digits travel in the statement and only
    // its verdict comes back.
    EXPECT_EQ(a.value(("select hex(b) = '" + h + "'").c_str()), "1");
    // None of it committed or logged.
    EXPECT_EQ(server.count_log("server log op=Commit"), 0);
    // Setting a variable that was not created and creating one that exists are told apart by their
    // codes.
    EXPECT_EQ(a.code("set missing = 1"), -260);
    EXPECT_EQ(a.code("create variable n integer"), -261);
    // Another connection has none of them.
    ConnectedClient b(server);
    // On b the name is no variable, so it is looked up as a column, and the code is that of an
    // unknown column.
    EXPECT_EQ(b.code("select n"), -143);
}

TEST_F(StandInReplication, AKnownOptionNobodySetHasNoValue) {
    Server server("repopt");
    ASSERT_TRUE(server.started());
    ConnectedClient a(server);
    char value[64] = "";
    static const ToolSqlVarDesc kVar[] = {{SQLDA_TEXT | SQLDA_NULLABLE, 64}};
    for (const char* known : {"Replication_error", "DT_timestamp_format", "delayed_commits", "Compression"}) {
        ToolStaticSqlda<1> out(kVar);
        int16_t ind = 0;
        out.bind(0, value, &ind);
        dbpp_getoption(&a.ca, nullptr, nullptr, known, out.get());
        // Code 100 is the warning for no row, not an error: the option is known but has no value,
        // which the negative indicator says as well.
        EXPECT_EQ(a.ca.code, 100) << known;
        EXPECT_LT(ind, 0) << known;
    }
    // No indicator is bound this time. The same descriptor serves the unknown option, which is an
    // error, and then the option once it is set.
    ToolStaticSqlda<1> out(kVar);
    out.bind(0, value);
    dbpp_getoption(&a.ca, nullptr, nullptr, "no_such_option", out.get());
    EXPECT_EQ(a.ca.code, -200);
    // Once set, it has its value.
    ASSERT_TRUE(ToolSqlSetOption(&a.ca, nullptr, "Replication_error", "dba.x", 1));
    dbpp_getoption(&a.ca, nullptr, nullptr, "Replication_error", out.get());
    EXPECT_EQ(a.ca.code, 0);
    EXPECT_STREQ(value, "dba.x");
}

TEST_F(StandInReplication, TheRegistrationProceduresAndTheAnswersThatOverrideThem) {
    const std::string answers = sandbox.dir().file("answers.txt");
    // The file has to be there before the server starts with its path. first=1 limits the prepared
    // answer to one matching call, so only the first status call gets 7 and 0.
    testing_util::write_file(answers,
                             "match call dbo.qv_app_get_status( *\nparameters=in,out,out\nrows=SELECT 7, 0, ?2, ?3\n"
                             "first=1\n");
    Server server("repreg", {"-zr-answers", answers});
    ASSERT_TRUE(server.started());
    // The three parameter marks are split over two descriptors: the name goes in through one, the
    // two results come back through the other in their order in the call.
    auto status = [&](ConnectedClient& c, const char* name, int32_t* holders, int32_t* free_bit) {
        int16_t n = 0;
        dbpp_prepare(&c.ca, nullptr, nullptr, &n, "CALL dbo.qv_app_get_status( ?, ?, ? )", nullptr, 0);
        EXPECT_EQ(c.ca.code, 0);
        esqltest::Sqlda in = esqltest::sqlda(1);
        esqltest::set_var(in.get(), 0, SQLDA_TEXT, 64, const_cast<char*>(name));
        esqltest::Sqlda out = esqltest::sqlda(2);
        esqltest::set_var(out.get(), 0, SQLDA_INT, 4, holders);
        esqltest::set_var(out.get(), 1, SQLDA_INT, 4, free_bit);
        dbpp_execute_into(&c.ca, nullptr, nullptr, &n, in.get(), out.get());
        EXPECT_EQ(c.ca.code, 0);
        dbpp_dropstmt(&c.ca, nullptr, nullptr, &n);
    };
    auto enrol = [&](ConnectedClient& c, const char* name) {
        int16_t n = 0;
        dbpp_prepare(&c.ca, nullptr, nullptr, &n, "CALL dbo.qv_app_register( ?, ?, ?, ?, 'N', 'Y', 'MAIN' )", nullptr,
                     0);
        EXPECT_EQ(c.ca.code, 0);
        int32_t handle = 0, kind = 2;
        esqltest::Sqlda in = esqltest::sqlda(4);
        // handle is bound twice: it goes in as 0 here, and the output descriptor below writes the
        // new number over it, which is what the lambda returns.
        esqltest::set_var(in.get(), 0, SQLDA_INT, 4, &handle);
        esqltest::set_var(in.get(), 1, SQLDA_TEXT, 64, const_cast<char*>(name));
        esqltest::set_var(in.get(), 2, SQLDA_TEXT, 64, const_cast<char*>("uid=x;"));
        esqltest::set_var(in.get(), 3, SQLDA_INT, 4, &kind);
        esqltest::Sqlda out = esqltest::sqlda(1);
        esqltest::set_var(out.get(), 0, SQLDA_INT, 4, &handle);
        dbpp_execute_into(&c.ca, nullptr, nullptr, &n, in.get(), out.get());
        EXPECT_EQ(c.ca.code, 0);
        return handle;
    };
    // -1 is a value no answer here gives, so a call that left its outputs alone would fail the
    // checks.
    int32_t holders = -1, free_bit = -1;
    ConnectedClient a(server);
    // The answers file's first answer comes before the procedure.
    status(a, "app.one", &holders, &free_bit);
    EXPECT_EQ(holders, 7);
    EXPECT_EQ(free_bit, 0);
    status(a, "app.one", &holders, &free_bit);
    EXPECT_EQ(holders, 0);
    EXPECT_EQ(free_bit, 1);
    {
        // The inner block exists to end b's connection at its closing brace, while a stays
        // connected to ask about it.
        ConnectedClient b(server);
        EXPECT_EQ(enrol(b, "app.one"), 1);
        // A second registration from the same connection gets the next number, yet the status
        // below still counts one holder. The name asked for there differs in case and is found all
        // the same.
        EXPECT_EQ(enrol(b, "app.one"), 2);
        status(a, "APP.ONE", &holders, &free_bit);
        EXPECT_EQ(holders, 1);
        EXPECT_EQ(free_bit, 0);
    }
    // The holder's connection ended: free again.
    status(a, "app.one", &holders, &free_bit);
    EXPECT_EQ(holders, 0);
    EXPECT_EQ(free_bit, 1);
    a.run("CALL dbo.qv_app_registration_unlock()");
    EXPECT_EQ(server.count_log(" app unlock"), 1);
    // Every call is in the log with its inputs.
    EXPECT_EQ(server.count_log(" call procedure=call%20dbo.qv_app_register(* in=0x00000000 in=app.one in=uid=x;"
                               " in=0x02000000"),
              2);
}

}  // namespace
