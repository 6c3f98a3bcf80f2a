// The recording statements read back from SYS.SYSSYNC of real fenro9
// servers: their fallbacks, their reports, and the saved download kept in
// a site's extended state.
#include <string>

#include "tests/vostras/sync/db/sync_db_rig.h"
#include "vostras/tool_sql.h"

namespace sync_db_test {
namespace {

// Stores progress, log-sent offsets, upload and download times and the saved download, then reads
// the SYSSYNC row back with column() on a connection other than the one that wrote it.
// subscribed() must come first in a test: it starts the server, makes the rows that the later
// queries name, connects and loads them into db_. The records in memory and the object's state,
// bits and first error are checked beside the stored text. Server settings take a built-in
// procedure away or put a warning on the commit, to reach the fallback and failure paths.
class SyncRecordingTest : public SyncDbTest {
protected:
    // A publication with a subscription of site1, its publication-level row
    // and site1's site-level row with the state given.
    void subscribed(const std::string& state = "", const std::string& settings = "") {
        std::vector<std::string> extra;
        // The settings must be on disk before start(), which gets only the file's path in its
        // extra arguments.
        if (!settings.empty()) {
            const std::string file = sandbox_.dir().file("settings.txt");
            testing_util::write_file(file, settings);
            extra = {"-zr-settings", file};
        }
        start("", extra);
        sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
        replication_setup::ReplicationSetup s;
        // The first argument is the sync_id the tests' WHERE clauses use: 1 for the subscription,
        // 2 for the row with the empty site, 3 for the row of publication 0 with the extended
        // state.
        s.publication(1, "p1").article(1, "t1").sync_row(1, 1, "site1").sync_row(2, 1, "").sync_row(3, 0, "site1",
                                                                                                   state);
        setup(s);
        connected();
        ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    }
    // One column of a SYSSYNC row, as text ("NULL" for NULL).
    std::string column(const std::string& name, const std::string& where) {
        esqltest::ConnectedClient client(server());
        static char value[2100];
        // The buffer is static and still holds the last call's text, so it is emptied first.
        value[0] = '\0';
        int16_t indicator = 0;
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, sizeof value}};
        ToolStaticSqlda<1> out(kOut);
        out.bind(0, value, &indicator);
        const std::string text = "SELECT " + name + " FROM SYS.SYSSYNC WHERE " + where;
        ToolSqlSelectRow(&client.ca, text.c_str(), nullptr, out.get());
        EXPECT_EQ(client.ca.code, 0) << text;
        // A negative indicator marks NULL, which keeps a column never written apart from one
        // holding an empty string. The text is copied into the returned string, so the next call
        // may reuse the buffer.
        return indicator < 0 ? "NULL" : value;
    }
};

TEST_F(SyncRecordingTest, EachStatementIsReadBack) {
    subscribed();
    EXPECT_EQ(StoreProgress(db_, 1, "site1", 12345), 1);
    EXPECT_EQ(column("progress", "sync_id = 1"), "12345");
    EXPECT_EQ(StoreLogSent(db_, 1, "site1", 999), 1);
    EXPECT_EQ(column("log_sent", "sync_id = 1"), "999");
    ut_dt_record t{};
    t.year = 2024;
    t.month = 2;  // March
    t.day = 5;
    t.hour = 6;
    t.minute = 7;
    t.second = 8;
    t.microseconds = 90;
    EXPECT_EQ(StoreUploadTime(db_, 1, "site1", &t, 7), 1);
    // Months count from 0, so 2 is printed as 03, and the 90 microseconds are padded to six
    // digits.
    EXPECT_EQ(column("last_upload_time", "sync_id = 1"), "2024-03-05 06:07:08.000090");
    EXPECT_EQ(column("generation_number", "sync_id = 1"), "7");
    EXPECT_EQ(StoreUploadTime(db_, 1, "site1", nullptr, 8), 1);
    EXPECT_EQ(column("generation_number", "sync_id = 1"), "8");
    t.year = 2025;
    EXPECT_EQ(StoreDownloadTime(db_, 1, "site1", &t), 1);
    EXPECT_EQ(column("last_download_time", "sync_id = 1"), "2025-03-05 06:07:08.000090");
    // The new time is held in last_download_time while saved_last_download_time keeps its 1900
    // start value; the bit marks that the two have not been settled yet.
    EXPECT_TRUE(db_->update_bits & SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED);
    EXPECT_EQ(db_->subscriptions->records[0].last_download_time.year, 2025);
    EXPECT_EQ(db_->subscriptions->records[0].saved_last_download_time.year, 1900);
    EXPECT_EQ(db_->state, SYNC_DB_OK);
    EXPECT_TRUE(reports().empty());

    // The saved download: stored, read back, the saved download times renewed.
    ASSERT_EQ(SaveDownloadState(db_, "site1", "/tmp/part", 0x1F), 1);
    // Pairs are joined by semicolons; di is the number in upper-case hexadecimal without a prefix,
    // so 0x1F becomes 1F and reads back as 31.
    EXPECT_EQ(column("extended_state", "sync_id = 3"), "df=/tmp/part;di=1F");
    EXPECT_EQ(warnings(), std::vector<std::string>{id_text(8907)});
    // Saving settles the pending time: the saved copy takes 2025 and the bit goes.
    EXPECT_EQ(db_->subscriptions->records[0].saved_last_download_time.year, 2025);
    EXPECT_FALSE(db_->update_bits & SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED);
    char path[64];
    uint32_t kept = 0;
    ASSERT_EQ(GetSavedDownload(db_, "site1", path, sizeof path, &kept), 1);
    EXPECT_STREQ(path, "/tmp/part");
    EXPECT_EQ(kept, 31u);
    ASSERT_EQ(ClearSavedDownload(db_, "site1"), 1);
    EXPECT_EQ(column("extended_state", "sync_id = 3"), "");
    EXPECT_EQ(GetSavedDownload(db_, "site1", path, sizeof path, &kept), 0);
}

TEST_F(SyncRecordingTest, OtherPairsOfTheStateStay) {
    subscribed("x=1;df=/old;di=2");
    ASSERT_EQ(ClearSavedDownload(db_, "site1"), 1);
    // Clearing takes out both df and di and leaves no trailing semicolon; the next save appends
    // its pairs after x=1, with 255 written as FF.
    EXPECT_EQ(column("extended_state", "sync_id = 3"), "x=1");
    ASSERT_EQ(SaveDownloadState(db_, "site1", "/new", 255), 1);
    EXPECT_EQ(column("extended_state", "sync_id = 3"), "x=1;df=/new;di=FF");
}

TEST_F(SyncRecordingTest, APathAloneIsNoSavedDownload) {
    subscribed("df=/only");
    char path[64] = "unchanged";
    uint32_t kept = 7;
    EXPECT_EQ(GetSavedDownload(db_, "site1", path, sizeof path, &kept), 0);
    // Both df and di are needed. Without di the call returns 0 and leaves the caller's number at
    // 7.
    EXPECT_EQ(kept, 7u);
}

TEST_F(SyncRecordingTest, WithoutTheSiteProcedureTheFallbackRuns) {
    subscribed("", "builtin.qv_sync_sub = off\n");
    EXPECT_EQ(StoreProgress(db_, 1, "site1", 77), 1);
    // qv_sync sets the publication-level row.
    EXPECT_EQ(column("progress", "sync_id = 2"), "77");
    EXPECT_EQ(column("progress", "sync_id = 1"), "NULL");
    ut_dt_record t{};
    t.year = 2023;
    t.day = 9;
    EXPECT_EQ(StoreDownloadTime(db_, 1, "site1", &t), 1);
    EXPECT_EQ(column("substr(last_download_time, 1, 10)", "sync_id = 2"), "2023-01-09");
    // No fallback for the log-sent offset: the failure is reported.
    EXPECT_EQ(StoreLogSent(db_, 1, "site1", 5), 0);
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    // Reports read "ID 8888: ...", so 13 characters cover exactly "ID 8888: -265"; the rest of the
    // message is left free.
    EXPECT_EQ(r[0].rfind(id_text(8888, {"-265"}).substr(0, 13), 0) , 0u) << r[0];
    EXPECT_EQ(db_->first_error, -265);
}

// A warning on the commit after a recording statement: the row is stored
// (the commit went through), the warning is reported, the call fails and the
// statement's state is set.
TEST_F(SyncRecordingTest, AWarningOnTheCommitSetsTheStatementsState) {
    subscribed("", "commit.error=200,01W99\ncommit.text=held back\n");
    (void)reports();
    ut_dt_record t{};
    t.year = 2022;
    t.day = 3;
    struct Case {
        const char* name;
        // Plain function pointers, so the lambdas below can capture nothing and get the database
        // as an argument.
        int (*store)(SyncDatabase*, const ut_dt_record*);
        const char* column;
        const char* value;
        uint16_t state;
    };
    static const Case kCases[] = {
        {"progress", [](SyncDatabase* d, const ut_dt_record*) { return StoreProgress(d, 1, "site1", 4321); },
         "progress", "4321", SYNC_DB_PROGRESS_NOT_STORED},
        {"log sent", [](SyncDatabase* d, const ut_dt_record*) { return StoreLogSent(d, 1, "site1", 88); },
         "log_sent", "88", SYNC_DB_LOG_SENT_NOT_STORED},
        {"download time", [](SyncDatabase* d, const ut_dt_record* time) { return StoreDownloadTime(d, 1, "site1", time); },
         "substr(last_download_time, 1, 10)", "2022-01-03", SYNC_DB_DOWNLOAD_TIME_NOT_STORED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Reset for each case; otherwise the state left by the case before could pass for this
        // one's.
        db_->state = SYNC_DB_OK;
        EXPECT_EQ(c.store(db_, &t), 0);
        EXPECT_EQ(db_->state, c.state);
        EXPECT_EQ(column(c.column, "sync_id = 1"), c.value);
        const auto r = reports();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].rfind(id_text(8888, {"200"}).substr(0, 13), 0), 0u) << r[0];
    }
    // A warning is no error: the first error stays unset.
    EXPECT_EQ(db_->first_error, 0);
}

}  // namespace
}  // namespace sync_db_test
