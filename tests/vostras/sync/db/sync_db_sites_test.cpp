// Reading the subscriptions and the article tables from the catalogue of
// real fenro9 servers: the three row kinds, the column sets and their bit
// vectors, tables shared by publications, foreign keys, tables leaving.
#include <string>

#include "tests/vostras/sync/db/sync_db_rig.h"

namespace sync_db_test {
namespace {

// Compares the lists and tables that ReadSyncSites builds with catalogue rows written beforehand.
// Each test creates its tables, writes publications, articles and subscription rows in one setup,
// and only then connects and reads, because the read takes the catalogue as it finds it. Which
// publications a subscription row names decides which tables are loaded and whether two column
// lists for one table can clash. column_ids puts a table's column ids in stored order into one
// list, so that a whole column set is compared at once.
std::vector<uint32_t> column_ids(const SyncDbTable* t) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < t->table.column_count; ++i) ids.push_back(t->table.columns[i].column_id);
    return ids;
}

TEST_F(SyncDbTest, ReadsTheThreeRowKinds) {
    start();
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY, a VARCHAR(20))");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1")
        .article(1, "t1")
        .sync_row(1, 1, "site1")
        .sync_row(2, 1, "", "", "pub-opt")
        .sync_row(3, 0, "site1", "df=/tmp/dl;di=1F");
    setup(s);
    connected();
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state << " " << db_->first_error;
    // The rows are sorted into three lists by what they name: publication and site, publication
    // alone, or site alone.
    ASSERT_EQ(db_->subscriptions->count, 1u);
    ASSERT_EQ(db_->publication_rows->count, 1u);
    ASSERT_EQ(db_->site_rows->count, 1u);
    const SyncSubscription& sub = db_->subscriptions->records[0];
    EXPECT_EQ(sub.publication_id, 1u);
    EXPECT_STREQ(sub.site_name, "site1");
    EXPECT_EQ(sub.progress, SYNC_NO_OFFSET);
    EXPECT_NE(sub.created, SYNC_NO_OFFSET);
    // The set-up gives no log-sent offset, so log_sent and its saved copy start at created, not at
    // SYNC_NO_OFFSET.
    EXPECT_EQ(sub.log_sent, sub.created);
    EXPECT_EQ(sub.saved_log_sent, sub.created);
    // The start value is 1 January 1900: months count from 0, days from 1.
    EXPECT_EQ(sub.last_download_time.year, 1900);
    EXPECT_EQ(sub.last_download_time.month, 0);
    EXPECT_EQ(sub.last_download_time.day, 1);
    EXPECT_EQ(sub.retry_offset, SYNC_NO_OFFSET);
    // The site's state belongs to the site-level row and is not copied into the subscription.
    EXPECT_EQ(sub.extended_state, nullptr);
    ASSERT_EQ(sub.table_count, 1u);
    EXPECT_STREQ(sub.tables[0]->table.name, "t1");
    EXPECT_STREQ(sub.tables[0]->table.owner, "DBA");
    EXPECT_STREQ(db_->publication_rows->records[0].option, "pub-opt");
    EXPECT_STREQ(db_->publication_rows->records[0].site_name, "");
    EXPECT_STREQ(db_->site_rows->records[0].extended_state, "df=/tmp/dl;di=1F");

    char path[64];
    uint32_t kept = 0;
    ASSERT_EQ(GetSavedDownload(db_, "site1", path, sizeof path, &kept), 1);
    EXPECT_STREQ(path, "/tmp/dl");
    // di is hexadecimal, so 1F gives 31.
    EXPECT_EQ(kept, 31u);
    EXPECT_EQ(GetSavedDownload(db_, "other", path, sizeof path, &kept), 0);
}

TEST_F(SyncDbTest, ASharedTableWithOtherColumnsFailsTheFirstRead) {
    start();
    // Bits: nullable smallint 2, int key 1, nullable bigint 2, bit 1,
    // nullable varchar 1, char 0, nullable date 1: 8 bits, one byte; with
    // a nullable tinyint 9 bits, two bytes.
    sql("CREATE TABLE wide (a SMALLINT, k INTEGER NOT NULL PRIMARY KEY, b BIGINT, c BIT NOT NULL,"
        " d VARCHAR(10), e CHAR(4) NOT NULL, f DATE, g TINYINT)");
    sql("CREATE TABLE narrow (k2 SMALLINT NOT NULL, k1 BIGINT NOT NULL, v LONG VARCHAR, PRIMARY KEY (k1, k2))");
    replication_setup::ReplicationSetup s;
    s.publication(1, "all").article(1, "wide").article(1, "narrow");
    s.publication(2, "some").article(2, "wide").article_column(2, "wide", "k").article_column(2, "wide", "a");
    // Both publications need a subscription here: one that no row names would not be read, and its
    // shorter list for wide would raise no conflict.
    s.sync_row(1, 1, "site1").sync_row(2, 2, "site2");
    setup(s);
    connected();
    // The second publication lists other columns of a shared table.
    ASSERT_EQ(ReadSyncSites(db_), 0);
    EXPECT_EQ(db_->state, SYNC_DB_SUBSCRIPTIONS_NOT_READ);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(10708, {"wide", "some"})});
}

TEST_F(SyncDbTest, BitVectorSizesByDomain) {
    start();
    sql("CREATE TABLE wide (a SMALLINT, k INTEGER NOT NULL PRIMARY KEY, b BIGINT, c BIT NOT NULL,"
        " d VARCHAR(10), e CHAR(4) NOT NULL, f DATE, g TINYINT)");
    sql("CREATE TABLE narrow (k2 SMALLINT NOT NULL, k1 BIGINT NOT NULL, v LONG VARCHAR, PRIMARY KEY (k1, k2))");
    replication_setup::ReplicationSetup s;
    s.publication(1, "all").article(1, "wide").article(1, "narrow");
    s.publication(2, "some").article(2, "wide").article_column(2, "wide", "k").article_column(2, "wide", "a");
    sql("CREATE TABLE third (x INTEGER NOT NULL PRIMARY KEY, y BIGINT NOT NULL, z SMALLINT)");
    s.publication(3, "few").article(3, "third").article_column(3, "third", "y").article_column(3, "third", "z");
    // Publication 2 lists wide with other columns, but no row names it, so this read succeeds.
    s.sync_row(1, 1, "site1").sync_row(2, 3, "site1");
    setup(s);
    connected();
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state << " " << db_->first_error;
    ASSERT_EQ(db_->table_count, 3u);
    const SyncDbTable* wide = nullptr;
    const SyncDbTable* narrow = nullptr;
    const SyncDbTable* third = nullptr;
    for (uint32_t i = 0; i < db_->table_count; ++i) {
        // Any name but wide and narrow lands in third, so the count of three is checked first.
        const std::string name = db_->tables[i]->table.name;
        (name == "wide" ? wide : name == "narrow" ? narrow : third) = db_->tables[i];
        if (i > 0) { EXPECT_LT(db_->tables[i - 1]->table.table_id, db_->tables[i]->table.table_id); }
    }
    ASSERT_TRUE(wide && narrow && third);
    EXPECT_EQ(FindSyncTable(db_, wide->table.table_id), wide);
    EXPECT_EQ(column_ids(wide), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(wide->table.flags & SYNC_TABLE_ALL_COLUMNS);
    // One entry per column in table order: a, k, b, c, d, e, f, g.
    const struct {
        uint16_t domain;
        bool nullable;
        bool key;
    } kWide[] = {{1, true, false}, {2, false, true}, {20, true, false}, {24, false, false},
                 {8, true, false}, {7, false, false}, {6, true, false}, {19, true, false}};
    for (uint32_t i = 0; i < 8; ++i) {
        const SyncColumn& c = wide->table.columns[i];
        EXPECT_EQ(c.domain, kWide[i].domain) << c.name;
        EXPECT_EQ(c.nullable(), kWide[i].nullable) << c.name;
        EXPECT_EQ(c.key(), kWide[i].key) << c.name;
    }
    EXPECT_STREQ(wide->table.columns[3].name, "c");
    // Bits: 2 + 1 + 2 + 1 + 1 + 0 + 1 + 1 = 9, rounded up to 2 bytes. The key part counts k alone,
    // 1 bit.
    EXPECT_EQ(wide->table.row_bytes, 2);
    EXPECT_EQ(wide->table.key_bits, 1);
    EXPECT_EQ(wide->table.key_count, 1u);
    // Two key columns: smallint and bigint, not nullable; the long varchar
    // takes its NULL bit.
    EXPECT_EQ(narrow->table.key_count, 2u);
    EXPECT_EQ(narrow->table.key_bits, 2);
    // Two key bits and the NULL bit of v make 3, which fit one byte.
    EXPECT_EQ(narrow->table.row_bytes, 1);
    // The article's columns alone: bigint 1 bit, nullable smallint 2.
    EXPECT_FALSE(third->table.flags & SYNC_TABLE_ALL_COLUMNS);
    EXPECT_EQ(column_ids(third), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(third->table.row_bytes, 1);
    // The article leaves out x, the primary key, so no key column is counted.
    EXPECT_EQ(third->table.key_count, 0u);
    ASSERT_EQ(db_->subscriptions->count, 2u);
    EXPECT_EQ(db_->subscriptions->records[0].table_count, 2u);
    EXPECT_EQ(db_->subscriptions->records[1].table_count, 1u);
}

}  // namespace
}  // namespace sync_db_test
