// The synchronisation client's conversions and lookups (sync_sql.h) on real
// fenro9 servers: the statement texts in the item log, the answers file
// standing in for failures and for answers the client cannot trust.
#include <cstring>
#include <string>

#include "tests/vostras/sync/db/sync_sql_rig.h"

namespace sync_db_test {
namespace {

// The tests fill a real server's catalogue with publications, subscriptions and remote users, then
// check what the client's lookups return, store and report. Some lookups query the server on each
// call. Others search the records that LoadSyncDefinitions put into db_, so those tests load first
// and would not see later catalogue changes. Failures show up in different places: the return
// value, db_->state for an answer that was not found, db_->first_error for an SQL error, and the
// reports. Several tests check more than one of these to keep the cases apart.
class SyncSqlLookups : public SyncSqlTest {
protected:
    // Expects a result of 1 on every call, even where the server's conversion fails, because the
    // function then falls back to copying. The '#' filling makes a missing terminator visible, as
    // the returned text would run on to the end of the buffer.
    std::string convert(const char* text, size_t size) {
        std::string out(size, '#');
        EXPECT_EQ(ConvertToDbCharset(db_, text, out.data(), size), 1);
        return out.c_str();
    }
};

TEST_F(SyncSqlLookups, ConversionIntoTheDatabaseCharset) {
    start();
    connected();
    // No client charset: copied as it is, cut to the buffer.
    db_->client_charset[0] = '\0';
    EXPECT_EQ(convert("caf\xC3\xA9", 16), "caf\xC3\xA9");
    // A buffer of 4 holds three characters and the terminator, so "abcdef" ends as "abc".
    EXPECT_EQ(convert("abcdef", 4), "abc");
    snprintf(db_->client_charset, sizeof db_->client_charset, "utf8");
    EXPECT_EQ(convert("caf\xC3\xA9", 16), "caf\xE9");
    // One statement for three conversions: the two made without a client charset never reached the
    // server.
    EXPECT_EQ(sent("SELECT CSCONVERT( :src, 'db_charset', :charset ) "), 1);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(db_->first_error, 0);
}

TEST_F(SyncSqlLookups, ConversionFailuresCopyTheText) {
    start("match SELECT CSCONVERT(*\nerror=-131,42W04,no such charset\n");
    connected();
    snprintf(db_->client_charset, sizeof db_->client_charset, "no-such");
    // Seven-bit text: silently; other text with 14123.
    EXPECT_EQ(convert("plain", 16), "plain");
    EXPECT_TRUE(reports().empty());
    // The bytes above 0x7F may mean something else in the database's charset, so this copy is
    // reported while the plain one was not.
    EXPECT_EQ(convert("caf\xC3\xA9", 16), "caf\xC3\xA9");
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(14123, {"caf\xC3\xA9", "no-such"})});
}

TEST_F(SyncSqlLookups, AnAnswerLongerThanTheBufferIsCutAndReported) {
    // The server answers 40 characters for a buffer of 10.
    start("match SELECT CSCONVERT(*\nrows=SELECT '0123456789012345678901234567890123456789'\n");
    connected();
    snprintf(db_->client_charset, sizeof db_->client_charset, "utf8");
    // The function is told of 10 bytes, and "guard" lies directly behind them. A write past the
    // limit would damage it.
    std::string buffer(10, '#');
    buffer += "guard";
    EXPECT_EQ(ConvertToDbCharset(db_, "x", buffer.data(), 10), 1);
    // Nine characters and the terminator fill the 10 bytes.
    EXPECT_STREQ(buffer.c_str(), "012345678");
    EXPECT_EQ(buffer.substr(10), "guard");
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    // A search from position 0 that returns 0 means "starts with". Only the code 101 is pinned,
    // not the wording after it.
    EXPECT_EQ(r[0].rfind("ID 8888: 101|", 0), 0u) << r[0];
}

TEST_F(SyncSqlLookups, SyncIdAndPublicationsByTheCaseRule) {
    start();
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    // The sync id 7 comes first and the publication id 1 second. They differ so that a lookup
    // returning the wrong column is noticed.
    s.publication(1, "PubOne").article(1, "t1").sync_row(7, 1, "Site1");
    setup(s);
    connected();
    int32_t id = 0;
    ASSERT_EQ(GetSyncId(db_, "Site1", 1, &id), 1);
    EXPECT_EQ(id, 7);
    uint32_t pid = 0;
    ASSERT_EQ(GetPublicationId(db_, "PubOne", &pid), 1);
    EXPECT_EQ(pid, 1u);
    char name[SYNC_NAME_CAPACITY];
    ASSERT_EQ(GetPublicationName(db_, 1, name, sizeof name), 1);
    EXPECT_STREQ(name, "PubOne");
    EXPECT_EQ(sent("SELECT sync_id\n FROM syssync\n WHERE site_name = :userName\n AND publication_id = :pubId"), 1);
    // Without the case-sensitive bit the names are compared directly, and no statement with LCASE
    // may appear.
    EXPECT_EQ(server().count_log("LCASE"), 0);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncSqlLookups, ACaseSensitiveDatabaseUsesTheLcaseForms) {
    // The switch makes the server answer ON for this property, which is what leads the client to
    // the LCASE statements.
    start("", {"-zr-reply", "property.CaseSensitive=ON"});
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "PubOne").article(1, "t1").sync_row(7, 1, "Site1");
    setup(s);
    ASSERT_EQ(init(), 1);
    ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
    // The lookups below choose their statement text by this bit, so the test stops here if it is
    // not set.
    ASSERT_TRUE(db_->update_bits & SYNC_DB_UPDATE_CASE_SENSITIVE);
    int32_t id = 0;
    uint32_t pid = 0;
    // The catalogue holds "Site1" and "PubOne". The lower-case spellings match only because both
    // sides go through LCASE.
    ASSERT_EQ(GetSyncId(db_, "site1", 1, &id), 1);
    EXPECT_EQ(id, 7);
    ASSERT_EQ(GetPublicationId(db_, "pubone", &pid), 1);
    EXPECT_EQ(sent("SELECT sync_id\n FROM syssync\n WHERE LCASE( site_name ) = LCASE( :userName )\n AND "
                   "publication_id = :pubId"),
              1);
    EXPECT_EQ(sent("SELECT publication_id\n FROM SYS.SYSPUBLICATION\n WHERE LCASE( publication_name ) = LCASE( "
                   ":gpiPubName )"),
              1);
    site("SITE1");
    char name[SYNC_NAME_CAPACITY];
    ASSERT_EQ(FindSitePublication(db_, &pid, name, sizeof name), 1);
    EXPECT_EQ(sent("SELECT count(*) FROM SYS.SYSSYNC\n WHERE type = 'D' AND publication_id IS NOT NULL\n AND "
                   "LCASE( site_name ) = LCASE( :site )"),
              1);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncSqlLookups, LookupsThatFindNothing) {
    start();
    connected();
    int32_t id = 0;
    char name[SYNC_NAME_CAPACITY];
    // None found: -1 and state 14; an unknown publication: state 11.
    EXPECT_EQ(GetSyncId(db_, "other", 1, &id), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(db_->state, SYNC_DB_STATE_14);
    // Reset so that the next check sees the state set by its own lookup and not the one left from
    // above.
    db_->state = SYNC_DB_OK;
    EXPECT_EQ(GetPublicationName(db_, 9, name, sizeof name), 0);
    EXPECT_EQ(db_->state, SYNC_DB_STATE_11);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncSqlLookups, ASqlFailureOfALookupIsKeptAndReported) {
    start("match SELECT sync_id*\nerror=-141,42W33,Table 'syssync' not found\n");
    connected();
    int32_t id = 0;
    EXPECT_EQ(GetSyncId(db_, "s", 1, &id), 0);
    // The same -1 as for a missing row. Only first_error and the report tell a failed statement
    // from an empty answer.
    EXPECT_EQ(id, -1);
    EXPECT_EQ(db_->first_error, -141);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(8888, {"-141", "Table 'syssync' not found"})});
}

TEST_F(SyncSqlLookups, SitePublicationByCountOfDownloadSubscriptions) {
    start();
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t1").publication(2, "p2").article(2, "t1");
    // Site "one" has one subscription and "two" has two, one for each publication, which gives the
    // unique and the ambiguous case.
    s.sync_row(1, 1, "one").sync_row(2, 1, "two").sync_row(3, 2, "two");
    setup(s);
    connected();
    const struct {
        const char* site;
        int result;
        uint32_t publication;
        std::string report;
    } cases[] = {
        {"one", 1, 1, ""},
        {"none", 0, 0, id_text(9894, {"none"})},
        {"two", 0, 0, id_text(9895, {"two"})},
        // Without a site: all sites, three subscriptions.
        {nullptr, 0, 0, id_text(9893)},
    };
    for (const auto& c : cases) {
        site(c.site);
        db_->state = SYNC_DB_OK;
        // Starts at 0 each round, so a failing case also proves that no publication id was handed
        // out.
        uint32_t pid = 0;
        char name[SYNC_NAME_CAPACITY] = "";
        EXPECT_EQ(FindSitePublication(db_, &pid, name, sizeof name), c.result) << (c.site ? c.site : "(none)");
        EXPECT_EQ(pid, c.publication);
        if (c.result == 1) EXPECT_STREQ(name, "p1");
        else EXPECT_EQ(db_->state, SYNC_DB_STATE_11);
        const auto r = reports();
        // An empty text in the table stands for no report at all, not for an empty one.
        EXPECT_EQ(r, c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report});
    }
    // Removes rows 2 and 3. With one subscription left, the lookup without a site becomes unique
    // and succeeds.
    sql("DELETE FROM SYS.SYSSYNC WHERE sync_id > 1");
    site(nullptr);
    uint32_t pid = 0;
    char name[SYNC_NAME_CAPACITY];
    EXPECT_EQ(FindSitePublication(db_, &pid, name, sizeof name), 1);
    EXPECT_STREQ(name, "p1");
    // With no rows at all the report is 9892, whereas too many rows without a site gave 9893.
    sql("DELETE FROM SYS.SYSSYNC");
    EXPECT_EQ(FindSitePublication(db_, &pid, name, sizeof name), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(9892)});
}

TEST_F(SyncSqlLookups, SubscriptionsOfTheLoadedRecords) {
    start();
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t1").publication(2, "p2").article(2, "t1").publication(3, "p3");
    s.sync_row(1, 1, "one").sync_row(2, 2, "one").sync_row(3, 2, "two");
    setup(s);
    connected();
    ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
    // Without a site: exactly one record of the publication.
    SyncSubscription* sub = FindSubscription(db_, 1);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->site_name, "one");
    EXPECT_EQ(FindSubscription(db_, 2), nullptr);
    EXPECT_EQ(FindSubscription(db_, 3), nullptr);
    EXPECT_EQ(FindSubscription(db_, 99), nullptr);
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(9896, {"p2"}), id_text(10736, {"p3"}),
                                                   id_text(10736, {"????"})}));
    // With a site: its record, names without regard to case.
    site("TWO");
    sub = FindSubscription(db_, 2);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->site_name, "two");
    // Publication 1 has a record, but for site "one", so the report names both the site asked for
    // and the publication.
    EXPECT_EQ(FindSubscription(db_, 1), nullptr);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(10629, {"TWO", "p1"})});
}

TEST_F(SyncSqlLookups, ReleasableOffsetIsTheSmallerOfProgressAndConfirmed) {
    start();
    connected();
    EXPECT_EQ(MinReleasableOffset(db_), SYNC_NO_OFFSET);
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t1").sync_site(1, 1, "one").remote_type(1, "FILE");
    s.remote_user("rem", 1, "rem").subscription(1, "rem", "", "0", "10");
    s.statement("UPDATE SYS.SYSSYNC SET progress = 500");
    s.statement("UPDATE SYS.SYSREMOTEUSER SET confirm_sent = 300");
    setup(s);
    EXPECT_EQ(MinProgress(db_), 500u);
    EXPECT_EQ(SyncMinConfirmSent(db_), 300u);
    // min(500, 300) = 300: the log is still needed from the lower of the two offsets on.
    EXPECT_EQ(MinReleasableOffset(db_), 300u);
    // Raising the confirmed offset above the progress swaps the roles: min(500, 900) = 500.
    sql("UPDATE SYS.SYSREMOTEUSER SET confirm_sent = 900");
    EXPECT_EQ(MinReleasableOffset(db_), 500u);
    // No started subscription: every remote user's.
    sql("UPDATE SYS.SYSSUBSCRIPTION SET started = NULL");
    // A new value, so that the result below can't be a leftover of the 900 from before.
    sql("UPDATE SYS.SYSREMOTEUSER SET confirm_sent = 200");
    EXPECT_EQ(SyncMinConfirmSent(db_), 200u);
    // The fallback ran for the empty catalogue and after the started ones went.
    EXPECT_EQ(sent("SELECT min(confirm_sent)\n FROM SYS.SYSREMOTEUSER"), 2);
}

TEST_F(SyncSqlLookups, TableNamesOptionsAndServerConnects) {
    start();
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t1");
    // The three rows are the three levels: site and publication together make the subscription, an
    // empty site the publication's defaults, and publication 0 the site's defaults.
    s.sync_row(1, 1, "one", "", "sub-opt");
    s.sync_row(2, 1, "", "", "pub-opt");
    s.sync_row(3, 0, "one", "", "site-opt");
    s.statement("UPDATE SYS.SYSSYNC SET server_connect = 'host=pub', server_conn_type = 'tcpip' WHERE sync_id = 2");
    s.statement("UPDATE SYS.SYSSYNC SET server_connect = 'host=site' WHERE sync_id = 3");
    setup(s);
    connected();
    ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
    ASSERT_EQ(db_->table_count, 1u);
    char name[SYNC_NAME_CAPACITY], owner[SYNC_OWNER_CAPACITY];
    ASSERT_EQ(GetTableName(db_, db_->tables[0]->table.table_id, name, sizeof name, owner, sizeof owner), 1);
    EXPECT_STREQ(name, "t1");
    EXPECT_STREQ(owner, "DBA");
    // The row with the empty site also belongs to publication 1, but the name has to come from the
    // subscription's row.
    EXPECT_STREQ(SiteNameForPublication(db_, 1), "one");
    const char *sub = nullptr, *pub = nullptr, *site_level = nullptr;
    GetSubscriptionOptions(db_, 1, &sub, &pub, &site_level);
    EXPECT_STREQ(sub, "sub-opt");
    EXPECT_STREQ(pub, "pub-opt");
    EXPECT_STREQ(site_level, "site-opt");
    // The connect text from the site level (3) before the publication's;
    // the type only the publication level has.
    const char *connect = nullptr, *type = nullptr;
    // The subscription's own row sets neither field, so both are taken from other levels. The
    // result names the level of the connect text, not that of the type.
    EXPECT_EQ(GetServerConnect(db_, 1, &connect, &type), 3);
    EXPECT_STREQ(connect, "host=site");
    EXPECT_STREQ(type, "tcpip");
}

TEST_F(SyncSqlLookups, SubscriptionRecordUpdates) {
    start();
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t1").sync_row(1, 1, "one");
    setup(s);
    connected();
    ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
    // A reference into the loaded records: the checks below show that each setter changes the
    // client's copy as well, with no second load.
    SyncSubscription& sub = db_->subscriptions->records[0];
    // Catalogue updates off: nothing runs, the record stays.
    db_->update_bits |= SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
    // Suppressed updates still count as success, so a caller can't tell from the result that
    // nothing was stored.
    EXPECT_EQ(SetSubscriptionProgress(db_, 1, 77), 1);
    EXPECT_EQ(sub.progress, SYNC_NO_OFFSET);
    EXPECT_EQ(server().count_log("SET PROGRESS"), 0);
    // The complement is computed as an int, and the cast brings it back to the width of the bits.
    db_->update_bits &= static_cast<uint8_t>(~SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE);
    EXPECT_EQ(SetSubscriptionProgress(db_, 1, 77), 1);
    EXPECT_EQ(sub.progress, 77u);
    EXPECT_EQ(SetSubscriptionLogSent(db_, 1, 88), 1);
    EXPECT_EQ(sub.log_sent, 88u);
    EXPECT_EQ(sub.saved_log_sent, 88u);
    ut_dt_record first{}, second{};
    first.year = 2020;
    first.month = 1;
    first.day = 2;
    second = first;
    second.day = 3;
    ASSERT_EQ(SetSubscriptionDownloadTime(db_, 1, &first), 1);
    // The second call moves the earlier time into the saved field: day 3 becomes the last download
    // and day 2 is kept.
    ASSERT_EQ(SetSubscriptionDownloadTime(db_, 1, &second), 1);
    EXPECT_EQ(sub.last_download_time.day, 3);
    EXPECT_EQ(sub.saved_last_download_time.day, 2);
    EXPECT_TRUE(db_->update_bits & SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED);
    EXPECT_EQ(SetSubscriptionUploadTime(db_, 1, &second, 5), 1);
    EXPECT_EQ(sub.generation_number, 5u);
    esqltest::ConnectedClient c(server());
    // Read over a separate connection, so 77, 88 and 5 come from the catalogue and not from the
    // client's records.
    EXPECT_EQ(c.value("SELECT progress || ',' || log_sent || ',' || generation_number FROM SYS.SYSSYNC"), "77,88,5");
}

}  // namespace
}  // namespace sync_db_test
