// Replication and synchronisation definitions there and back on a real
// fenro9 server: a consolidated database made by the server's own
// statements (remote types, the publisher, remote users with counters,
// publications with column lists, WHERE, SUBSCRIBE BY and an id gap,
// subscriptions with subscribe-by values and offsets, remote options,
// synchronisation definitions, templates, sites, users and subscriptions
// with options and progress), unloaded whole by DBUnload and reloaded by
// zrv_scriptrun into a fresh database: both hold the same definitions
// (db_dump::Replication), ids and counters included, and the same rows.
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"

namespace replication_roundtrip_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;
using scriptrun_rig::script_section;

// The statements run in order, so a line may use only what stands above it: users and remote types
// come before the grants that name them, publications before their subscriptions. Neighbouring
// literals without a comma form one statement. Both dropped publications go only after pub_items
// exists, so pub_items keeps an id beyond them and the reload has to reproduce the gap. The
// qv_sync_sub calls at the end address pub_orders by the number 1, so it has to stay the first
// publication created.
const std::vector<std::string> kConsolidated = {
    "CREATE TABLE DBA.orders (id INTEGER PRIMARY KEY, region VARCHAR(20), amount INTEGER)",
    "CREATE TABLE DBA.items (id INTEGER PRIMARY KEY, name VARCHAR(20))",
    "INSERT INTO DBA.orders VALUES (1, 'west', 10), (2, 'east', 0)",
    "INSERT INTO DBA.items VALUES (1, 'bolt')",
    "GRANT CONNECT TO field_p IDENTIFIED BY 'p1'",
    "GRANT CONNECT TO \"field'd\" IDENTIFIED BY 'p2'",
    "GRANT CONNECT TO field_a IDENTIFIED BY 'p3'",
    "CREATE REMOTE TYPE \"FILE\" ADDRESS 'pub''dir\\\\in'",
    "COMMENT ON REMOTE TYPE \"FILE\" IS 'the file link'",
    "CREATE REMOTE TYPE \"SMTP\" ADDRESS 'pub@example'",
    "GRANT PUBLISH TO DBA",
    "GRANT REMOTE TO field_p TYPE \"FILE\" ADDRESS 'p''dir' SEND EVERY '01:30:00'",
    "GRANT REMOTE TO \"field'd\" TYPE \"SMTP\" ADDRESS 'd@example' SEND AT '02:00:00'",
    "GRANT REMOTE TO field_a TYPE \"FILE\" ADDRESS 'adir'",
    "UPDATE SYS.SYSREMOTEUSER SET log_sent = 100, confirm_sent = 90, send_count = 3, resend_count = 1, "
    "log_received = 200, confirm_received = 150, receive_count = 4, rereceive_count = 2 WHERE user_id = "
    "user_id('field_p')",
    "CREATE PUBLICATION DBA.pub_orders (TABLE DBA.orders (id, region) WHERE amount > 0 SUBSCRIBE BY region, "
    "TABLE DBA.items)",
    "CREATE PUBLICATION DBA.gone_2 (TABLE DBA.items)",
    "CREATE PUBLICATION DBA.gone_3 (TABLE DBA.items)",
    "CREATE PUBLICATION DBA.pub_items (TABLE DBA.items)",
    "COMMENT ON PUBLICATION DBA.pub_items IS 'all items'",
    "DROP PUBLICATION DBA.gone_2",
    "DROP PUBLICATION DBA.gone_3",
    "CREATE SUBSCRIPTION TO DBA.pub_orders('west') FOR field_p",
    "CREATE SUBSCRIPTION TO DBA.pub_orders('it''s') FOR field_p",
    "CREATE SUBSCRIPTION TO DBA.pub_items FOR \"field'd\"",
    "UPDATE SYS.SYSSUBSCRIPTION SET created = 11, started = 12 WHERE subscribe_by = 'west'",
    "SET REMOTE \"FILE\" OPTION DBA.directory = 'c:\\\\msgs\\\\''x'''",
    "SET REMOTE \"SMTP\" OPTION \"field'd\".smtp_host = 'mail'",
    "CREATE SYNCHRONIZATION DEFINITION DBA.def_s SITE 'site1' TYPE 'tcpip' ADDRESS 'host=d' OPTION x='1' "
    "(TABLE DBA.items)",
    "CREATE SYNCHRONIZATION TEMPLATE DBA.tmpl TYPE 'http' OPTION t='2' (TABLE DBA.orders)",
    "CREATE SYNCHRONIZATION SITE site2 USING DBA.tmpl TYPE 'http' ADDRESS 'host=s2'",
    "CREATE SYNCHRONIZATION USER \"mob'1\" TYPE 'tcpip' ADDRESS 'host=u''1' OPTION k='v'",
    "CREATE SYNCHRONIZATION SUBSCRIPTION TO DBA.pub_orders FOR \"mob'1\" TYPE 'tcpip' OPTION a='1', b='it''s'",
    "CREATE SYNCHRONIZATION SUBSCRIPTION TO DBA.pub_items ADDRESS 'host=pub'",
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set progress', 500 )",
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set log_sent', 400 )",
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set lastdownloadtime', '2026-01-02 03:04:05' )",
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set generation_number', '7' )",
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set extended_state', 'st''x' )",
};

// The base fixture starts no server by itself, and server() dereferences a pointer that only
// start() fills, so the start belongs in the set-up.
class ReplicationRoundTrip : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start();
    }
};

// The source database is filled, unloaded to a script, and chosen sections of that script are
// replayed into an empty target. Both databases are then read back through the same dump
// functions, so the check does not depend on the wording of the script.
TEST_F(ReplicationRoundTrip, DefinitionsIdsAndCountersIntoAFreshDatabase) {
    // Source and target each get a directory of their own, declared before the database that lives
    // in it.
    const testing_util::TempDir here;
    const std::string source = fresh_database(server(), here, "rep_src");
    run_all(source, kConsolidated);

    const std::string script_name = sandbox_.dir().file("rep_unload.sql");
    const std::string data = sandbox_.dir().file("rep_data");
    // The block keeps bare pointers into source, script_name and data, so these have to be named
    // strings that live until DBUnload returns.
    UnloadParms block = unload_test::unload_block(source, script_name, data);
    // The counters and offsets go along (CALL SYS.qv_setremoteuser).
    block.replication_state = DB_UNLOAD_KEEP_REPLICATION;
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    const std::string script = testing_util::read_file(script_name);
    std::string body;
    // The sections are joined in the order of this list, which is not numeric: 10226 stands before
    // 9296, and 9309 comes last. Only what is listed here reaches the target, so a definition
    // written under another title would show up as a difference below.
    for (int title : {9289, 9290, 9293, 9294, 9295, 10226, 9296, 9297, 9298, 9301, 9303, 9307, 9310, 9309})
        body += script_section(script, title);
    const std::string reload = sandbox_.dir().file("rep_reload.sql");
    testing_util::write_file(reload, body);

    const testing_util::TempDir elsewhere;
    const std::string target = fresh_database(server(), elsewhere, "rep_dst");
    // The target is a second database on the same server, so the unloaded one stays as it was for
    // the comparison.
    const scriptrun_rig::RunOutput ran = run_scriptrun(target, reload, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err << script_section(script, 9303);

    // Both dumps report through this one string, so it is checked after each of them.
    std::string error;
    const std::vector<std::string> before = db_dump::Replication(source, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Replication(target, &error), before) << script_section(script, 9303);
    EXPECT_EQ(error, "");
    // Two empty dumps would also be equal; the lower bound makes sure that the comparison had
    // definitions to compare.
    EXPECT_GE(before.size(), 20u) << ::testing::PrintToString(before);
    // Compare gives back a list of differences, so the empty vector means that the two databases
    // agree.
    EXPECT_EQ(db_dump::Compare(db_dump::ThroughServer(source), db_dump::ThroughServer(target)),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace replication_roundtrip_test
