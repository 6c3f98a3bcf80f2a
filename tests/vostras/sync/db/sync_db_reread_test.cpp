// Reading the catalogue again: shared tables, foreign keys, tables that
// left every publication, and rows the catalogue answers badly.
#include <string>

#include "tests/vostras/sync/db/sync_db_rig.h"

namespace sync_db_test {
namespace {

const SyncDbTable* table_named(SyncDatabase* db, const std::string& name) {
    for (uint32_t i = 0; i < db->table_count; ++i)
        if (name == db->tables[i]->table.name) return db->tables[i];
    return nullptr;
}

TEST_F(SyncDbTest, SharedTablesAndTablesThatLeave) {
    start();
    sql("CREATE TABLE parent (p1 INTEGER NOT NULL, p2 INTEGER NOT NULL, PRIMARY KEY (p1, p2))");
    sql("CREATE TABLE child (c INTEGER PRIMARY KEY, r1 INTEGER, r2 INTEGER,"
        " FOREIGN KEY (r1, r2) REFERENCES parent (p1, p2))");
    sql("CREATE TABLE single (s INTEGER PRIMARY KEY, c INTEGER REFERENCES child (c))");
    replication_setup::ReplicationSetup s;
    s.publication(1, "one").article(1, "parent").article(1, "child").article(1, "single");
    s.publication(2, "two").article(2, "parent").article(2, "child").article_column(2, "child", "c");
    s.article_column(2, "child", "r1");
    s.sync_row(1, 1, "site1").sync_row(2, 2, "site1");
    setup(s);
    connected();
    // Equal column sets (all of parent in both) are shared; child differs.
    ASSERT_EQ(ReadSyncSites(db_), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(10708, {"child", "two"})});
    // Made equal: both list every column of child.
    sql("DELETE FROM SYS.SYSARTICLECOL WHERE publication_id = 2");
    db_->state = 0;
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    const SyncDbTable* parent = table_named(db_, "parent");
    const SyncDbTable* child = table_named(db_, "child");
    const SyncDbTable* single = table_named(db_, "single");
    ASSERT_TRUE(parent && child && single);
    EXPECT_EQ(parent->publication_count, 2u);
    EXPECT_EQ(child->publication_count, 2u);
    EXPECT_EQ(single->publication_count, 1u);
    ASSERT_EQ(child->key_count, 1u);
    EXPECT_EQ(child->keys[0].primary_table_id, parent->table.table_id);
    ASSERT_EQ(child->keys[0].pair_count, 2u);
    EXPECT_EQ(child->keys[0].pairs[0].primary_column_id, 1u);
    EXPECT_EQ(child->keys[0].pairs[0].foreign_column_id, 2u);
    EXPECT_EQ(child->keys[0].pairs[1].primary_column_id, 2u);
    EXPECT_EQ(child->keys[0].pairs[1].foreign_column_id, 3u);
    ASSERT_EQ(single->key_count, 1u);
    EXPECT_EQ(single->keys[0].pair_count, 1u);
    EXPECT_EQ(parent->key_count, 0u);

    // After a first read, other column lists are allowed and marked.
    sql("INSERT INTO SYS.SYSARTICLECOL (publication_id, table_id, column_id) SELECT 2, table_id, 1"
        " FROM SYS.SYSTABLE WHERE table_name = 'child'");
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
    EXPECT_TRUE(table_named(db_, "child")->table.flags & SYNC_TABLE_COLUMNS_DIFFER);
    EXPECT_TRUE(reports().empty());

    // A table no publication names goes at the next read.
    sql("DELETE FROM SYS.SYSARTICLE WHERE table_id = (SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 'single')");
    ASSERT_EQ(ReadSyncSites(db_), 1);
    EXPECT_EQ(table_named(db_, "single"), nullptr);
    EXPECT_EQ(db_->table_count, 2u);
}

TEST_F(SyncDbTest, BadRowsFromTheCatalogue) {
    // NULL maxima (an empty catalogue), then rows with NULL everywhere and a
    // value longer than the sizing query said.
    start("match SELECT MAX( IF site_name*\nrows=SELECT NULL, NULL, NULL, 2, NULL\n"
          "match SELECT publication_id, progress, site_name*\n"
          "rows=SELECT NULL, NULL, NULL, NULL, NULL, 'a much longer type', NULL, NULL, NULL, NULL, NULL,"
          " 'df=' || printf('%.3000c', 'x') UNION ALL SELECT 7, 'x', 'site', NULL, NULL, NULL, NULL, NULL,"
          " NULL, 5, 'g', NULL\n"
          "match SELECT SYS.SYSARTICLE.table_id*\nrows=SELECT NULL, NULL, NULL WHERE 0\n");
    connected();
    ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state << " " << db_->first_error;
    ASSERT_EQ(db_->site_rows->count, 1u);
    const SyncSubscription& site = db_->site_rows->records[0];
    EXPECT_EQ(site.progress, SYNC_NO_OFFSET);
    EXPECT_EQ(site.created, SYNC_NO_OFFSET);
    EXPECT_EQ(site.log_sent, SYNC_NO_OFFSET);
    // Fetched within the sizes the first query gave.
    EXPECT_STREQ(site.site_name, "");
    EXPECT_STREQ(site.server_conn_type, "a ");
    EXPECT_EQ(site.extended_state, nullptr);
    ASSERT_EQ(db_->subscriptions->count, 1u);
    EXPECT_EQ(db_->subscriptions->records[0].log_sent, 5u);
}

}  // namespace
}  // namespace sync_db_test
