// What the synchronisation client's statements need of the stand-in server,
// through a real client on fenro9: owner-qualified table names and
// CSCONVERT through iconv.
#include "tests/vostras/sync/db/sync_db_rig.h"

namespace sync_db_test {
namespace {

TEST_F(SyncDbTest, OwnerQualifiedNamesNameTheDatabasesTables) {
    start();
    esqltest::ConnectedClient c(server());
    c.run("CREATE TABLE t (id INTEGER PRIMARY KEY, a VARCHAR(20))");
    c.commit();
    c.run("INSERT INTO \"DBA\".\"t\" VALUES (1, 'x')");
    c.run("INSERT INTO dba.t VALUES (2, 'y')");
    c.commit();
    EXPECT_EQ(c.value("SELECT count(*) FROM \"DBA\".\"t\" WHERE DBA.t.id > 0"), "2");
    // The owner the log records, and a qualifier that is no user.
    EXPECT_EQ(c.value("SELECT count(*) FROM main.t"), "2");
    EXPECT_EQ(c.code("SELECT count(*) FROM nobody.t"), -141);
}

TEST_F(SyncDbTest, CsconvertThroughIconv) {
    start();
    esqltest::ConnectedClient c(server());
    // 'é' in UTF-8 to the database's windows-1252 is one byte; back again.
    EXPECT_EQ(c.value("SELECT CSCONVERT( '\xC3\xA9t\xC3\xA9', 'db_charset', 'utf8' )"), "\xE9t\xE9");
    EXPECT_EQ(c.value("SELECT CSCONVERT( CSCONVERT( '\xC3\xA9', 'db_charset', 'utf8' ), 'utf8', 'db_charset' )"),
              "\xC3\xA9");
    // The same charset twice: unchanged, even bytes that are no UTF-8.
    EXPECT_EQ(c.value("SELECT CSCONVERT( 'a\xE9', 'windows-1252', 'db_charset' )"), "a\xE9");
    EXPECT_EQ(c.value("SELECT ifnull( CSCONVERT( NULL, 'db_charset', 'utf8' ), 'null' )"), "null");
    EXPECT_LT(c.code("SELECT CSCONVERT( 'a', 'db_charset', 'no-such-charset' )"), 0);
    // Bytes the source charset does not have.
    EXPECT_LT(c.code("SELECT CSCONVERT( 'a\xFF', 'db_charset', 'utf8' )"), 0);
    EXPECT_EQ(c.value("SELECT connection_property( 'number' ) - connection_property( 'number' )"), "0");
}

}  // namespace
}  // namespace sync_db_test
