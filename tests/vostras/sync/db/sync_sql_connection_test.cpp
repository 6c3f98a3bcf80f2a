// Loading the definitions, registration and connection status, hook
// statements and cursors, and the error connection (sync_sql.h) on real
// fenro9 servers.
#include <string>

#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "vostras/remote/hook_procedures.h"

namespace sync_db_test {
namespace {

// Each test starts its own server, drives the client state db_ through the functions under test,
// and then compares three traces: the fields left in db_, the reports and messages gathered on the
// client, and the statements counted in the server's log. The two helpers query the server over
// db_->ca, so they speak for whichever connection is current at that moment. That is how the error
// connection tests tell the second connection from the main one. Where a failure is needed, the
// start text makes the server answer with an error, or the server is stopped.
class SyncSqlConnection : public SyncSqlTest {
protected:
    // The number of the client's current connection.
    std::string own_number() {
        static const ToolSqlVarDesc kOut[] = {{SQLDA_INT, 4}};
        ToolStaticSqlda<1> out(kOut);
        int32_t n = -1;
        out.bind(0, &n);
        (void)ToolSqlSelectRow(&db_->ca, "select connection_property( 'number' )", nullptr, out.get());
        // A failure comes back as text holding the code, so a failed comparison shows the reason
        // instead of a stale number.
        return db_->ca.code == 0 ? std::to_string(n) : "code " + std::to_string(db_->ca.code);
    }
    // Gives "-" both for an error and for a null value, so callers can't tell the two apart. A
    // positive code still yields the value.
    std::string option(const char* name) {
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, 32}};
        ToolStaticSqlda<1> out(kOut);
        // The size has to match the 32 in the descriptor, which is the length the server is told
        // it may fill.
        char value[32] = "";
        int16_t indicator = 0;
        out.bind(0, value, &indicator);
        dbpp_getoption(&db_->ca, nullptr, nullptr, name, out.get());
        return db_->ca.code < 0 || indicator < 0 ? "-" : value;
    }
};

TEST_F(SyncSqlConnection, DefinitionsLoadOnceAndAgainAfterARelease) {
    start();
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t1").sync_row(1, 1, "caf\xC3\xA9");
    setup(s);
    ASSERT_EQ(init(), 1);
    verbose_ = SYNC_VERBOSE_MIN;
    site("caf\xC3\xA9");
    // The load converts the site name, so both the site and its charset are set beforehand. The
    // two bytes C3 A9 must arrive as the single byte E9.
    snprintf(db_->client_charset, sizeof db_->client_charset, "utf8");
    ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state << " " << db_->first_error;
    EXPECT_TRUE(db_->bits & SYNC_DB_BIT_DEFINITIONS_LOADED);
    EXPECT_STREQ(db_->db_site, "caf\xE9");
    // Room for three bytes per source byte and a terminator: the name has 5 bytes, so 3 * 5 + 1 =
    // 16.
    EXPECT_EQ(db_->db_site_capacity, 3 * strlen("caf\xC3\xA9") + 1);
    char* buffer = db_->db_site;
    ASSERT_EQ(db_->subscriptions->count, 1u);
    EXPECT_EQ(messages(), (std::vector<std::string>{id_text(8914), id_text(8915)}));
    // Loaded: nothing runs again; without the release bit a release keeps them.
    const int reads = server().count_log("SYSSYNC");
    EXPECT_EQ(LoadSyncDefinitions(db_), 1);
    EXPECT_EQ(ReleaseSyncDefinitions(db_), 1);
    EXPECT_EQ(LoadSyncDefinitions(db_), 1);
    EXPECT_EQ(server().count_log("SYSSYNC"), reads);
    // The release returns 1 with or without this bit, so only the loaded bit, the pointer and the
    // later catalogue reads show that something was freed.
    db_->bits |= SYNC_DB_BIT_RELEASE_DEFINITIONS;
    EXPECT_EQ(ReleaseSyncDefinitions(db_), 1);
    EXPECT_FALSE(db_->bits & SYNC_DB_BIT_DEFINITIONS_LOADED);
    EXPECT_EQ(db_->subscriptions, nullptr);
    ASSERT_EQ(LoadSyncDefinitions(db_), 1);
    EXPECT_GT(server().count_log("SYSSYNC"), reads);
    // The site's buffer is reused.
    EXPECT_EQ(db_->db_site, buffer);
    EXPECT_EQ(db_->subscriptions->count, 1u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncSqlConnection, ApplicationRegistersOnceAndStatusGoesBack) {
    start();
    connected();
    int32_t handle = 0;
    ASSERT_EQ(RegisterApplication(db_, "extra", &handle), 1);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(db_->application_status, 3);
    // The repeated call succeeds from the stored status. The log still holds a single
    // registration.
    EXPECT_EQ(RegisterApplication(db_, "extra", &handle), 1);
    EXPECT_EQ(server().count_log("app register name="), 1);
    // Numbers as their bytes, little-endian.
    EXPECT_EQ(server().count_log("in=uid=DBA; in=0x02000000"), 1);
    EXPECT_EQ(sent("CALL dbo.qv_app_register( ?, ?, ?, ?, 'Y', 'N', ? )"), 1);
    // Bit 24 while the download is applied, then the saved status.
    EXPECT_EQ(SetConnectionSyncStatus(db_, 1), 1);
    EXPECT_EQ(db_->application_status, 3 | 0x01000000);
    EXPECT_EQ(RestoreConnectionStatus(db_), 1);
    EXPECT_EQ(db_->application_status, 3);
    EXPECT_EQ(sent("call dbo.qv_conn_set_status( :newStatus, 'Y' )"), 2);
    // 3 | 0x01000000 is 0x01000003, logged low byte first as 03 00 00 01. The restored 3 appears
    // as 03 00 00 00.
    EXPECT_EQ(server().count_log("qv_conn_set_status(* in=0x03000001"), 1);
    EXPECT_EQ(server().count_log("qv_conn_set_status(* in=0x03000000"), 1);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncSqlConnection, AFailedRegistrationIsMinusTwo) {
    // Only statements matching the pattern get this error. The rest reach the server as usual, so
    // connecting still works.
    start("match CALL dbo.qv_app_register(*\nerror=-265,42W20,Procedure 'qv_app_register' not found\n");
    connected();
    int32_t handle = 0;
    EXPECT_EQ(RegisterApplication(db_, "", &handle), 0);
    EXPECT_EQ(db_->application_status, -2);
    EXPECT_EQ(db_->first_error, -265);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(8888, {"-265", "Procedure 'qv_app_register' not found"})});
    // The status call's result is not checked.
    EXPECT_EQ(SetConnectionSyncStatus(db_, 1), 1);
}

TEST_F(SyncSqlConnection, HookStatementsAndCursors) {
    start();
    {
        esqltest::ConnectedClient c(server());
        c.run("create procedure DBA.sp_hook_morvetta_begin() begin select 1 end");
        // This name lacks the hook prefix. The second fetch returning 0 proves that it was left
        // out of the list.
        c.run("create procedure DBA.other_proc() begin select 1 end");
        c.commit();
    }
    connected();
    HookProcList list{};
    list.init(vostras_test::record_text, record_message, 0, "morvetta");
    ASSERT_EQ(OpenHookList(db_, &list), 1);
    EXPECT_NE(db_->hook_cursors[0], 0);
    char owner[129], name[129];
    ASSERT_EQ(FetchHookList(db_, owner, sizeof owner, name, sizeof name), 1);
    EXPECT_STREQ(owner, "DBA");
    EXPECT_STREQ(name, "sp_hook_morvetta_begin");
    EXPECT_EQ(FetchHookList(db_, owner, sizeof owner, name, sizeof name), 0);
    EXPECT_EQ(CloseHookList(db_), 1);
    EXPECT_EQ(db_->hook_cursors[0], 0);
    // The list owns the probe text that the open call ran, so the comparison has to come before
    // destroy.
    EXPECT_EQ(sent(list.getProbeSQL()), 1);
    list.destroy(0);

    ASSERT_EQ(ExecuteHookStatement(
                  db_, "create table #hook_dict( name varchar(128) not null unique, value varchar(255) not null )"),
              1);
    // Both inserts travel in one string and run as one batch. The rows read back below show that
    // the second was not dropped.
    ASSERT_EQ(ExecuteHookStatement(db_, "insert into #hook_dict values( 'a','1' ); insert into #hook_dict values( "
                                        "'b','2' ); "),
              1);
    ASSERT_EQ(OpenHookDictionary(db_), 1);
    char value[256];
    std::string rows;
    while (FetchHookDictionary(db_, name, sizeof name, value, sizeof value)) rows += std::string(name) + "=" + value + ";";
    EXPECT_EQ(rows, "a=1;b=2;");
    EXPECT_EQ(CloseHookDictionary(db_), 1);
    EXPECT_TRUE(reports().empty());
    // A failure is kept and reported; a warning is reported only.
    EXPECT_EQ(ExecuteHookStatement(db_, "delete from #hook_dict where name = 'none'"), 0);
    EXPECT_EQ(db_->first_error, 0);
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(ExecuteHookStatement(db_, "call no_such_hook()"), 0);
    EXPECT_LT(db_->first_error, 0);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(SyncSqlConnection, TheErrorConnectionIsCurrentUntilItCloses) {
    start();
    connected();
    verbose_ = SYNC_VERBOSE_MIN;
    // Kept to prove that closing the error connection makes this one current again.
    const std::string main = own_number();
    // Two rounds on the same state also show that a closed error connection can be opened again.
    for (const int isolation : {0, 1}) {
        ASSERT_EQ(OpenErrorConnection(db_, isolation), 1) << db_->first_error;
        ASSERT_NE(db_->error_connection, nullptr);
        EXPECT_NE(std::string(db_->error_connection).find("Morvetta_error"), std::string::npos);
        const std::string error = own_number();
        EXPECT_NE(error, main);
        // The argument works as a switch, not as a level: 1 sets the option to 0, while 0 leaves
        // it unset, which option() shows as "-".
        EXPECT_EQ(option("Isolation_level"), isolation ? "0" : "-");
        EXPECT_EQ(option("Quoted_identifier"), "ON");
        EXPECT_EQ(CloseErrorConnection(db_), 1);
        EXPECT_EQ(db_->error_connection, nullptr);
        EXPECT_EQ(own_number(), main);
        EXPECT_EQ(server().count_log("c" + error + " disconnect"), 1);
    }
    EXPECT_EQ(messages(), (std::vector<std::string>{id_text(9462), id_text(9463), id_text(9462), id_text(9463)}));
    // Nothing open: nothing to do.
    EXPECT_EQ(CloseErrorConnection(db_), 1);
    CloseMainConnection(db_);
    EXPECT_EQ(db_->connected, 0);
    EXPECT_EQ(db_->application_status, 0);
    EXPECT_EQ(messages().back(), id_text(8933));
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncSqlConnection, AFailedErrorConnectionForgetsItsString) {
    start();
    connected();
    // The server is gone: the connect fails.
    server().process().stop();
    EXPECT_EQ(OpenErrorConnection(db_, 0), 0);
    EXPECT_EQ(db_->error_connection, nullptr);
    EXPECT_LT(db_->first_error, 0);
    EXPECT_EQ(reports().size(), 1u);
    // The failed open left no string behind, so this close finds nothing open and still returns 1.
    EXPECT_EQ(CloseErrorConnection(db_), 1);
}

}  // namespace
}  // namespace sync_db_test
