// Reading the subscriptions and the article tables from the catalogue of
// real fenro9 servers.
#include <string>

#include "tests/vostras/sync/db/sync_db_rig.h"

namespace sync_db_test {
namespace {

TEST_F(SyncDbTest, Explore) {
    start();
    sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY, a VARCHAR(20), b SMALLINT NOT NULL)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t1").sync_site(1, 1, "site1");
    setup(s);
    connected();
    EXPECT_EQ(ReadDatabaseCharset(db_), 1) << db_->ca.code << " " << db_->first_error;
    EXPECT_EQ(ReadTimestampPrecision(db_), 1) << db_->ca.code;
    EXPECT_EQ(ReadSyncSites(db_), 1) << db_->state << " " << db_->first_error;
    for (auto& r : reports()) printf("%s\n", r.c_str());
    for (auto& r : server().process().statement_texts()) printf("S: %s\n", r.c_str());
    for (auto& l : server().process().log_lines()) if (l.find("error") != std::string::npos) printf("L: %s\n", l.c_str());
}

}  // namespace
}  // namespace sync_db_test
