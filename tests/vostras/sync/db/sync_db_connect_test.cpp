// The object's set-up and main connection on real fenro9 servers, and the
// state reports.
#include <string>

#include "tests/vostras/sync/db/sync_db_rig.h"

namespace sync_db_test {
namespace {

TEST_F(SyncDbTest, ConnectsAsTheMainConnectionWithItsOptions) {
    start();
    verbose_ = SYNC_VERBOSE_MIN;
    ASSERT_EQ(init(server().dba(), "secretkey"), 1);
    const std::string text = db_->main_connection;
    EXPECT_NE(text.find("Morvetta_main"), std::string::npos) << text;
    EXPECT_NE(text.find("secretkey"), std::string::npos) << text;
    // The suffix ;cs=unknown is 11 characters long, so this compares the tail of the text and
    // shows that nothing follows it.
    EXPECT_EQ(text.substr(text.size() - 11), ";cs=unknown");
    ASSERT_EQ(ConnectMainConnection(db_), 1) << db_->ca.code;
    // A second call on an open connection succeeds as well; the single 8914 expected below shows
    // that it adds no message.
    EXPECT_EQ(ConnectMainConnection(db_), 1);
    EXPECT_EQ(db_->state, SYNC_DB_OK);
    EXPECT_EQ(messages(), std::vector<std::string>{id_text(8914)});
    const auto requests = server().process().requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "set Quoted_identifier=ON"), requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(), "get Chained"), requests.end());
    ASSERT_NE(db_->main_parms.values, nullptr);
    EXPECT_STREQ(db_->main_parms.values[CS_CONN_CONNECTION_NAME], "Morvetta_main");
    DestroySyncDatabase(db_, 1);
    db_ = nullptr;
    EXPECT_EQ(messages().back(), id_text(8933));
}

TEST_F(SyncDbTest, AGivenDatabaseKeyStays) {
    start();
    ASSERT_EQ(init(server().dba("DBKEY=own"), "other"), 1);
    const std::string text = db_->main_connection;
    EXPECT_NE(text.find("own"), std::string::npos) << text;
    EXPECT_EQ(text.find("other"), std::string::npos) << text;
}

TEST_F(SyncDbTest, AFailedConnectKeepsItsCode) {
    start();
    // init only builds the string, so the wrong password passes here and fails in
    // ConnectMainConnection, which keeps -103 in first_error for the report to quote.
    ASSERT_EQ(init("UID=DBA;PWD=wrong;" + server().reach()), 1);
    EXPECT_EQ(ConnectMainConnection(db_), 0);
    EXPECT_EQ(db_->state, SYNC_DB_CONNECT_FAILED);
    EXPECT_EQ(db_->first_error, -103);
    EXPECT_EQ(ReportSyncDbState(db_), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(10295, {"-103"})});
}

TEST_F(SyncDbTest, TheConnectionStringFitsIn512Bytes) {
    start();
    // The rebuilt string's length without the password, then a password
    // that brings it to 500 and to 501 characters.
    ASSERT_EQ(init("UID=DBA;PWD=x;" + server().reach()), 1);
    // Takes off the 11 characters of ;cs=unknown and the one-character password, leaving the fixed
    // part. Were that 60, fits would hold 440 characters: 500 with the fixed part, 511 with the
    // suffix, 512 bytes with the terminating zero.
    const size_t base = std::string(db_->main_connection).size() - 11 - 1;
    const std::string fits(500 - base, 'p');
    ASSERT_EQ(init("UID=DBA;PWD=" + fits + ";" + server().reach()), 1);
    EXPECT_EQ(std::string(db_->main_connection).size(), 511u);
    // One more p needs 501 + 11 + 1 = 513 bytes. init then returns 0 and leaves an empty string,
    // not a cut one.
    EXPECT_EQ(init("UID=DBA;PWD=" + fits + "p;" + server().reach()), 0);
    EXPECT_EQ(db_->state, SYNC_DB_CONNECTION_STRING_TOO_LONG);
    EXPECT_STREQ(db_->main_connection, "");
    EXPECT_EQ(ReportSyncDbState(db_), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(8817)});
}

TEST_F(SyncDbTest, EveryStateHasItsReport) {
    start();
    ASSERT_EQ(init(), 1);
    // State 0 reports nothing and returns 0, state 1 returns 4, the other rows return 1. States
    // can share a text: 5, 6 and 16 give 8817, 11 and 14 give 10058.
    const struct {
        uint16_t state;
        int result;
        int32_t id;
    } kCases[] = {{0, 0, 0},      {1, 4, 8813},   {3, 1, 8815},   {4, 1, 8816},   {5, 1, 8817},
                  {6, 1, 8817},   {7, 1, 10054},  {8, 1, 10055},  {9, 1, 10056},  {10, 1, 10057},
                  {11, 1, 10058}, {12, 1, 10059}, {13, 1, 10060}, {14, 1, 10058}, {15, 1, 11200},
                  {16, 1, 8817}};
    for (const auto& c : kCases) {
        db_->state = c.state;
        EXPECT_EQ(ReportSyncDbState(db_), c.result) << c.state;
        // The one-element comparison below holds only if this returns the current round's report
        // without those of earlier states.
        const auto r = reports();
        if (c.id == 0) EXPECT_TRUE(r.empty());
        else EXPECT_EQ(r, std::vector<std::string>{id_text(c.id)}) << c.state;
    }
    db_->state = 0;
}

}  // namespace
}  // namespace sync_db_test
