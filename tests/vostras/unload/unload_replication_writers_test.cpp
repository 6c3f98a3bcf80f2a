// The replication and synchronisation definitions of the reload script as
// the writers give them, byte for byte, over catalogues a real fenro9
// server holds (filled by the replication set-up): remote types, the
// publisher, remote users of each frequency with their counters,
// publications with an id gap, articles, subscriptions with subscribe-by
// values, remote options, and in an extraction the consolidated user and
// the subscriptions without conditions; the extraction's refusals; and the
// option-list conversion as a table. One server serves the suite; each
// test has a fresh database of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/replication_setup.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_writers.h"

namespace unload_test {
namespace {

using replication_setup::ReplicationSetup;

// The list belongs to the caller and goes back through ut_free, so it is copied into a string
// first. A null result becomes "(none)", which no real list can look like because a list has
// name='value' pairs; a table row can thus tell no list from an empty one.
std::string converted(const char* options) {
    char* list = ConvertSyncOptions(options);
    if (list == nullptr) return "(none)";
    std::string out = list;
    ut_free(list);
    return out;
}

// The section as each test expects it.
constexpr char kConsolidated[] =
    "CREATE REMOTE TYPE \"FILE\" ADDRESS 'pub''dir\\\\in'\n"
    "go\n"
    "COMMENT ON REMOTE TYPE \"FILE\" IS \n"
    "\t'the file link'\n"
    "go\n"
    "CREATE REMOTE TYPE \"SMTP\" ADDRESS 'pub@example'\n"
    "go\n"
    "GRANT PUBLISH TO \"DBA\"\n"
    "go\n"
    "GRANT REMOTE TO \"field_p\" TYPE \"FILE\" ADDRESS 'p''dir' SEND EVERY '01:30:00'\n"
    "go\n"
    "CALL SYS.qv_setremoteuser( 6, 100, 90, 3, 1, 200, NULL, 4, 2 )\n"
    "go\n"
    "GRANT REMOTE TO \"field\"\"d\" TYPE \"SMTP\" ADDRESS 'd@example' SEND AT '01:30:00'\n"
    "go\n"
    "CALL SYS.qv_setremoteuser( 7, 0, 0, 0, 0, 0, NULL, 0, 0 )\n"
    "go\n"
    "GRANT REMOTE TO \"field_a\" TYPE \"FILE\" ADDRESS 'adir'\n"
    "go\n"
    "CALL SYS.qv_setremoteuser( 8, 0, 0, 0, 0, 0, 150, 0, 0 )\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_orders\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"orders\"( \"id\", \"region\" ) WHERE amount > 0 SUBSCRIBE BY region,\n"
    "\tTABLE \"DBA\".\"items\"\n"
    ")\n"
    "go\n"
    "CREATE PUBLICATION dbo.dummy_pub_2\n"
    "(\n"
    "\tTABLE dbo.RowGenerator\n"
    ")\n"
    "go\n"
    "DROP PUBLICATION dbo.dummy_pub_2\n"
    "go\n"
    "CREATE PUBLICATION dbo.dummy_pub_3\n"
    "(\n"
    "\tTABLE dbo.RowGenerator\n"
    ")\n"
    "go\n"
    "DROP PUBLICATION dbo.dummy_pub_3\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_items\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"items\"\n"
    ")\n"
    "go\n"
    "COMMENT ON PUBLICATION \"DBA\".\"pub_items\" IS \n"
    "\t'all items'\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_q\"\"uote\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"orders\"\n"
    ")\n"
    "go\n"
    "CREATE SUBSCRIPTION TO \"DBA\".\"pub_orders\"('it''s')  FOR \"field_p\"\n"
    "go\n"
    "CALL SYS.qv_setsubscription ( 1, 6, 'it''s', 13, NULL )\n"
    "go\n"
    "CREATE SUBSCRIPTION TO \"DBA\".\"pub_orders\"('west')  FOR \"field_p\"\n"
    "go\n"
    "CALL SYS.qv_setsubscription ( 1, 6, 'west', 11, 12 )\n"
    "go\n"
    "CREATE SUBSCRIPTION TO \"DBA\".\"pub_items\" FOR \"field\"\"d\"\n"
    "go\n"
    "CALL SYS.qv_setsubscription ( 4, 7, '', 21, 22 )\n"
    "go\n"
    "SET REMOTE \"FILE\" OPTION \"DBA\".\"directory\" = 'c:\\\\msgs\\\\''x''' \n"
    "go\n"
    "SET REMOTE \"SMTP\" OPTION \"field_a\".\"host\" = 'mail' \n"
    "go\n";

// What field_p gets without options. Only its own type FILE appears, with its address p'dir, while
// DBA is reached at the type's publisher address. The articles lose WHERE and SUBSCRIBE BY, so the
// subscriptions for 'west' and 'it's' fall together into one without a value. Publication 5 is not
// in #extract_pubs and is absent, yet the dummies for 2 and 3 remain, so that pub_items still
// becomes number 4.
constexpr char kExtractPeriodic[] =
    "CREATE REMOTE TYPE \"FILE\" ADDRESS 'p''dir'\n"
    "go\n"
    "COMMENT ON REMOTE TYPE \"FILE\" IS \n"
    "\t'the file link'\n"
    "go\n"
    "GRANT PUBLISH TO \"field_p\"\n"
    "go\n"
    "GRANT CONSOLIDATE TO \"DBA\" TYPE \"FILE\" ADDRESS 'pub''dir\\\\in' SEND EVERY '01:30:00'\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_orders\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"orders\"( \"id\", \"region\" ),\n"
    "\tTABLE \"DBA\".\"items\"\n"
    ")\n"
    "go\n"
    "CREATE PUBLICATION dbo.dummy_pub_2\n"
    "(\n"
    "\tTABLE dbo.RowGenerator\n"
    ")\n"
    "go\n"
    "DROP PUBLICATION dbo.dummy_pub_2\n"
    "go\n"
    "CREATE PUBLICATION dbo.dummy_pub_3\n"
    "(\n"
    "\tTABLE dbo.RowGenerator\n"
    ")\n"
    "go\n"
    "DROP PUBLICATION dbo.dummy_pub_3\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_items\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"items\"\n"
    ")\n"
    "go\n"
    "COMMENT ON PUBLICATION \"DBA\".\"pub_items\" IS \n"
    "\t'all items'\n"
    "go\n"
    "CREATE SUBSCRIPTION TO \"DBA\".\"pub_orders\" FOR \"DBA\"\n"
    "go\n"
    "START SUBSCRIPTION TO \"DBA\".\"pub_orders\" FOR \"DBA\"\n"
    "go\n";

// The same user with the article conditions kept. Two things differ from kExtractPeriodic: the
// orders article has its WHERE and SUBSCRIBE BY again, and each subscribe-by value has a
// subscription of its own, with its START directly behind it. The value 'it's' comes before 'west'
// although the set-up adds 'west' first.
constexpr char kExtractKeepConditions[] =
    "CREATE REMOTE TYPE \"FILE\" ADDRESS 'p''dir'\n"
    "go\n"
    "COMMENT ON REMOTE TYPE \"FILE\" IS \n"
    "\t'the file link'\n"
    "go\n"
    "GRANT PUBLISH TO \"field_p\"\n"
    "go\n"
    "GRANT CONSOLIDATE TO \"DBA\" TYPE \"FILE\" ADDRESS 'pub''dir\\\\in' SEND EVERY '01:30:00'\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_orders\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"orders\"( \"id\", \"region\" ) WHERE amount > 0 SUBSCRIBE BY region,\n"
    "\tTABLE \"DBA\".\"items\"\n"
    ")\n"
    "go\n"
    "CREATE PUBLICATION dbo.dummy_pub_2\n"
    "(\n"
    "\tTABLE dbo.RowGenerator\n"
    ")\n"
    "go\n"
    "DROP PUBLICATION dbo.dummy_pub_2\n"
    "go\n"
    "CREATE PUBLICATION dbo.dummy_pub_3\n"
    "(\n"
    "\tTABLE dbo.RowGenerator\n"
    ")\n"
    "go\n"
    "DROP PUBLICATION dbo.dummy_pub_3\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_items\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"items\"\n"
    ")\n"
    "go\n"
    "COMMENT ON PUBLICATION \"DBA\".\"pub_items\" IS \n"
    "\t'all items'\n"
    "go\n"
    "CREATE SUBSCRIPTION TO \"DBA\".\"pub_orders\"('it''s')  FOR \"DBA\"\n"
    "go\n"
    "START SUBSCRIPTION TO \"DBA\".\"pub_orders\"('it''s')  FOR \"DBA\"\n"
    "go\n"
    "CREATE SUBSCRIPTION TO \"DBA\".\"pub_orders\"('west')  FOR \"DBA\"\n"
    "go\n"
    "START SUBSCRIPTION TO \"DBA\".\"pub_orders\"('west')  FOR \"DBA\"\n"
    "go\n";

// The daily user field"d is on SMTP, which has no remarks, so no COMMENT ON REMOTE TYPE follows.
// Its one subscription is to publication 4 with an empty subscribe-by value, and that is written
// without parentheses. The publications are the same as for field_p, since they come from
// #extract_pubs and not from the user's subscriptions.
constexpr char kExtractDaily[] =
    "CREATE REMOTE TYPE \"SMTP\" ADDRESS 'd@example'\n"
    "go\n"
    "GRANT PUBLISH TO \"field\"\"d\"\n"
    "go\n"
    "GRANT CONSOLIDATE TO \"DBA\" TYPE \"SMTP\" ADDRESS 'pub@example'\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_orders\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"orders\"( \"id\", \"region\" ),\n"
    "\tTABLE \"DBA\".\"items\"\n"
    ")\n"
    "go\n"
    "CREATE PUBLICATION dbo.dummy_pub_2\n"
    "(\n"
    "\tTABLE dbo.RowGenerator\n"
    ")\n"
    "go\n"
    "DROP PUBLICATION dbo.dummy_pub_2\n"
    "go\n"
    "CREATE PUBLICATION dbo.dummy_pub_3\n"
    "(\n"
    "\tTABLE dbo.RowGenerator\n"
    ")\n"
    "go\n"
    "DROP PUBLICATION dbo.dummy_pub_3\n"
    "go\n"
    "CREATE PUBLICATION \"DBA\".\"pub_items\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"items\"\n"
    ")\n"
    "go\n"
    "COMMENT ON PUBLICATION \"DBA\".\"pub_items\" IS \n"
    "\t'all items'\n"
    "go\n"
    "CREATE SUBSCRIPTION TO \"DBA\".\"pub_items\" FOR \"DBA\"\n"
    "go\n"
    "START SUBSCRIPTION TO \"DBA\".\"pub_items\" FOR \"DBA\"\n"
    "go\n";

// The rows come in the order of sync_id, each behind a call that sets the next id: 10, 11, 12 and
// 14. Row 13, the definition's own, leaves no statement, which is why the number is skipped. The
// last call resets the counter. Progress calls appear for values that the row holds: row 10 has
// seven of them, row 14 only its progress of 20. Progress, log_sent and created are written as
// bare numbers, while generation_number is quoted.
constexpr char kSynchronised[] =
    "CALL dbo.qv_sync( 10 , 'SET NEXTSYNCID', '' )\n"
    "go\n"
    "CREATE SYNCHRONIZATION SUBSCRIPTION TO \"DBA\".\"pub_orders\"\n"
    "        FOR \"mob'1\" \n"
    "        TYPE 'tcpip' \n"
    "        ADDRESS 'host=x''y' \n"
    "        OPTION a='1',b='it''s' \n"
    "go\n"
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set progress', 500 )\n"
    "go\n"
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set log_sent', 400 )\n"
    "go\n"
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set created', 300 )\n"
    "go\n"
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set lastdownloadtime', '2026-01-02 03:04:05' )\n"
    "go\n"
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set lastuploadtime', '2026-01-02 04:05:06' )\n"
    "go\n"
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set generation_number', '7' )\n"
    "go\n"
    "CALL dbo.qv_sync_sub( 1, 'mob''1', 'set extended_state', 'st''x' )\n"
    "go\n"
    "CALL dbo.qv_sync( 11 , 'SET NEXTSYNCID', '' )\n"
    "go\n"
    "CREATE SYNCHRONIZATION USER \"mob'1\"\n"
    "        TYPE 'http' \n"
    "        OPTION k='v' \n"
    "go\n"
    "CALL dbo.qv_sync( 12 , 'SET NEXTSYNCID', '' )\n"
    "go\n"
    "CREATE SYNCHRONIZATION SUBSCRIPTION TO \"DBA\".\"pub_orders\"\n"
    "        ADDRESS 'host=pub' \n"
    "go\n"
    "CALL dbo.qv_sync( 14 , 'SET NEXTSYNCID', '' )\n"
    "go\n"
    "CREATE SYNCHRONIZATION SITE \"site1\" USING \"DBA\".\"def_s\"\n"
    "go\n"
    "CALL dbo.qv_sync_sub( 2, 'site1', 'set progress', 20 )\n"
    "go\n"
    "CALL dbo.qv_sync( 0 , 'RESET NEXTSYNCID', '' )\n"
    "go\n";

// The site's user is created bare, and its settings move into the subscription. The option k='v'
// from row 11 comes first, then a and b from row 10, and the subscription's type tcpip wins over
// the user's http. No ids or progress values are carried over, and the subscription without a
// site, row 12, is left out.
constexpr char kSiteUsers[] =
    "CREATE PUBLICATION \"DBA\".\"pub_orders\"\n"
    "(\n"
    "\tTABLE \"DBA\".\"orders\"\n"
    ")\n"
    "go\n"
    "CREATE SYNCHRONIZATION USER \"mob'1\"\n"
    "go\n"
    "CREATE SYNCHRONIZATION SUBSCRIPTION TO \"DBA\".\"pub_orders\"\n"
    "        FOR \"mob'1\" \n"
    "        TYPE 'tcpip' \n"
    "        ADDRESS 'host=x''y' \n"
    "        OPTION k='v',a='1',b='it''s' \n"
    "go\n";

// As a definition, row 10 and the publication's table become one statement, with the site as a
// quoted string and not as an identifier. The user row's option k='v' and its type http do not
// appear here.
constexpr char kSiteDefinitions[] =
    "CREATE SYNCHRONIZATION DEFINITION \"DBA\".\"pub_orders\"\n"
    "        SITE 'mob''1' \n"
    "        TYPE 'tcpip' \n"
    "        ADDRESS 'host=x''y' \n"
    "        OPTION a='1',b='it''s' \n"
    "(\n"
    "\tTABLE \"DBA\".\"orders\"\n"
    ")\n"
    "go\n";

// Each row is an input and the whole list expected for it. A pair without a name is dropped, so
// "=orphan;k=v;" leaves only k='v', while a name without a value gets an empty one. Blanks around
// a name go, but those in a value stay: " sp = 1 " gives sp=' 1 '. A name with other characters is
// put in double quotes and its own double quotes are doubled, so q" becomes "q""".
TEST(ConvertSyncOptions, PairsBecomeOneBalancedList) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {nullptr, "(none)"},
        {"", "(none)"},
        {";;", "(none)"},
        {"a=1;b=x;", "a='1',b='x'"},
        {"a=1;b=it's;", "a='1',b='it''s'"},
        // Only the first "=" opens the value.
        {"a=b=c;", "a='b=c'"},
        // A last pair without its ";" is closed all the same.
        {"a=1;b=2", "a='1',b='2'"},
        // A backslash stays a backslash when read back.
        {"dir=c:\\tmp\\x;", "dir='c:\\\\tmp\\\\x'"},
        {"flag;v=;", "flag='',v=''"},
        {"=orphan;k=v;", "k='v'"},
        {"t=a\tb;", "t='a\\x09b'"},
        // A name that is no plain word cannot end the list or its value.
        {" sp = 1 ;it's=2;a,b=3;q\"=4", "sp=' 1 ',\"it's\"='2',\"a,b\"='3',\"q\"\"\"='4'"},
    };
    // The null input is spelled out for the message, so that a failing row can still be
    // recognised.
    for (const auto& c : cases) EXPECT_EQ(converted(c.in), c.out) << (c.in != nullptr ? c.in : "(null)");
}

// The fixture calls the writers directly, without DBUnload, so it builds by hand the context that
// they read. It never calls start(), so the base's server_ stays null: server(), connect(), sql()
// and log_lines() must not be used here. Tests reach their database through database_ and
// open_source() instead.
class ReplicationWriters : public UnloadTest {
protected:
    static void SetUpTestSuite() {
        box_ = new esqltest::Sandbox;
        // The release hands the server over to a plain pointer, which TearDownTestSuite has to
        // delete.
        server_shared_ = box_->server("rpl").release();
    }
    // The server goes before the sandbox that made it, the reverse of the set-up.
    static void TearDownTestSuite() {
        delete server_shared_;
        server_shared_ = nullptr;
        delete box_;
        box_ = nullptr;
    }

    void SetUp() override {
        UnloadTest::SetUp();
        // The shared server was started once for the suite; a failed start stops each test here,
        // before it tries to make a database.
        ASSERT_TRUE(server_shared_->started());
        // The counter lives across the tests of the run, so the databases are named rw1, rw2 and
        // so on and do not collide on the shared server.
        static int n = 0;
        database_ = scriptrun_rig::fresh_database(*server_shared_, dir_, "rw" + std::to_string(++n));
        parms_.version = VOSTRAS_INTERFACE_VERSION;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        parms_.unload_type = DB_UNLOAD_ALL;
        // The context points at the fixture's parms_ and holds no copy, so what a test or
        // extract_for() changes later is seen by the next writer.
        context_.parms = &parms_;
        // With the backslash as escape character the address pub'dir\in is expected as
        // 'pub''dir\\in', which is the form in the constants above.
        context_.escapeChar = '\\';
        context_.hasGroups = 1;
        context_.hasRemoteOptionTypes = 1;
        // The writers print into these streams, and take() reads them back. A temporary file
        // vanishes when it is closed.
        for (auto& s : context_.sections) s.stream = tmpfile();
    }
    void TearDown() override {
        for (auto& s : context_.sections)
            if (s.stream != nullptr) fclose(s.stream);
        // The buffer is freed while the tools are still initialised; the base's TearDown then
        // destroys the connection and ends them.
        context_.formatBuffer.release();
        UnloadTest::TearDown();
    }

    // Tables for the articles, then the set-up's statements.
    void fill(const ReplicationSetup& setup) {
        // This client is separate from the connection under test and ends with the function. Tests
        // call fill() before open_source(), so that the writers find the rows in place.
        esqltest::ConnectedClient client(database_);
        client.run("CREATE TABLE DBA.orders (id INTEGER PRIMARY KEY, region VARCHAR(20), amount INTEGER)");
        client.run("CREATE TABLE DBA.items (id INTEGER PRIMARY KEY, name VARCHAR(20))");
        client.commit();
        // The set-up gives back its error text, so an empty string means that its statements went
        // through.
        EXPECT_EQ(setup.run(&client.ca), "");
    }
    // The connection is stored in c_ as well as in the context. The base's TearDown destroys it
    // through c_, so the context only borrows it.
    void open_source() {
        c_ = UnloadConnection::create(vostras_test::record_text, record_echo, 0, database_.c_str(), 1);
        ASSERT_NE(c_, nullptr) << ::testing::PrintToString(reports());
        context_.source = c_;
    }
    void extract_for(const char* user, uint8_t options = 0) {
        // The extract bit is added to the options and stays set for the rest of the test, while
        // the user and the extract options are replaced by each call. The name is kept as a
        // pointer, so it has to outlive the writer; the tests pass literals.
        parms_.options |= DB_UNLOAD_EXTRACT;
        parms_.remote_user_name = user;
        parms_.extract_options = options;
    }
    // The writer under the test's trap frame: its trap status.
    int run(void (*writer)(UnloadContext*)) {
        // Zero means only that the writer returned without raising the trap. A refusal also
        // returns normally and leaves its result in context_.status, so tests check both.
        return trapped([&] { writer(&context_); });
    }
    std::string take(int section) {
        // A reference, because the stream is replaced below and the context must hold the new one.
        FILE*& f = context_.sections[section].stream;
        // A stream that was written to has to be flushed or repositioned before it is read, and
        // the text is wanted from its start.
        fflush(f);
        rewind(f);
        std::string out;
        char block[4096];
        for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) out.append(block, n);
        fclose(f);
        // A new temporary file makes the section empty again, so that a test can run several
        // writers in a row and see each one's text alone. TearDown closes the last one.
        f = tmpfile();
        return out;
    }

    // Two message types, a publisher, remote users of each frequency (one
    // name holding a double quote and an apostrophe), publications 1, 4
    // and 5 with articles, subscriptions and remote options.
    static ReplicationSetup consolidated() {
        // Rows are added before the updates that look them up by name or id. The counters are set
        // unevenly: field_p has all but confirm_received, which only field_a gets. The expected
        // calls therefore show NULL in that place for user 6 and 150 for user 8, so swapped users
        // or columns would be noticed. Ids 2 and 3 are never used, which makes the gap. The last
        // two texts of a subscription are its created and started values, where "NULL" stands for
        // no value.
        ReplicationSetup s;
        s.user("DBA", true)
            .remote_type(1, "FILE", "pub'dir\\in")
            .remote_type(2, "SMTP", "pub@example")
            .statement("UPDATE SYS.SYSREMOTETYPE SET remarks = 'the file link' WHERE type_id = 1")
            .remote_user("field_p", 1, "p'dir", false, "P")
            .remote_user("field\"d", 2, "d@example", false, "D")
            .remote_user("field_a", 1, "adir", false, "A")
            .statement("UPDATE SYS.SYSREMOTEUSER SET send_time = '01:30:00' WHERE frequency IN ('P', 'D')")
            .statement("UPDATE SYS.SYSREMOTEUSER SET log_sent = 100, confirm_sent = 90, send_count = 3, "
                       "resend_count = 1, log_received = 200, receive_count = 4, rereceive_count = 2 WHERE user_id = "
                       "(SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'field_p')")
            .statement("UPDATE SYS.SYSREMOTEUSER SET confirm_received = 150 WHERE user_id = "
                       "(SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'field_a')")
            .publication(1, "pub_orders")
            .article(1, "orders", "amount > 0", "region")
            .article_column(1, "orders", "id")
            .article_column(1, "orders", "region")
            .article(1, "items")
            .publication(4, "pub_items")
            .article(4, "items")
            .publication(5, "pub_q\"uote")
            .article(5, "orders")
            .statement("UPDATE SYS.SYSPUBLICATION SET remarks = 'all items' WHERE publication_id = 4")
            .subscription(1, "field_p", "west", "11", "12")
            .subscription(1, "field_p", "it's", "13", "NULL")
            .subscription(4, "field\"d", "", "21", "22")
            .remote_option_type(1, 1, "directory")
            .remote_option_type(2, 2, "host")
            .remote_option(1, "DBA", "c:\\msgs\\'x'")
            .remote_option(2, "field_a", "mail");
        return s;
    }

    static esqltest::Sandbox* box_;
    static esqltest::Server* server_shared_;
    // The directory of this test's database; unlike the server it is new for each test.
    testing_util::TempDir dir_;
    // The connection string of the test's database, used by the filling client and by the
    // connection under test.
    std::string database_;
    // Value-initialised, so options, remote_user_name and the other fields that SetUp leaves alone
    // start as zero or null.
    UnloadParms parms_{};
    UnloadContext context_{};
};

esqltest::Sandbox* ReplicationWriters::box_ = nullptr;
esqltest::Server* ReplicationWriters::server_shared_ = nullptr;

TEST_F(ReplicationWriters, ConsolidatedDatabaseDefinitions) {
    fill(consolidated());
    open_source();
    // This asks for the counters and offsets, which kConsolidated shows as qv_setremoteuser and
    // qv_setsubscription calls. The extraction tests leave it at zero, and their texts hold
    // neither.
    context_.replicationState = 1;
    // With the synchronisation catalogue but no row in it the publications
    // come from the compound query's ELSE branch.
    context_.hasSyncTable = 1;
    // The trap status comes first: if the writer was raised out of, the section would be cut off
    // and comparing it would say little.
    ASSERT_EQ(run(WriteRemoteDefinitions), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(context_.status, 0);
    EXPECT_EQ(take(UNLOAD_SECTION_REPLICATION), kConsolidated);
}

// The extracted database's side: the remote user's type with its own
// address, the remote user as publisher, the consolidated database's
// publisher as the CONSOLIDATE user, the extracted publications, and the
// remote user's subscriptions (one per publication without conditions).
TEST_F(ReplicationWriters, ExtractionOfRemoteUsers) {
    fill(consolidated());
    open_source();
    // A table named with # belongs to the connection that made it, so it is created through c_ and
    // not through a client of its own. The statements can raise the error trap, hence the frame.
    // Publications 1 and 4 are listed, and 5 is left out on purpose of the check that it does not
    // appear.
    ASSERT_EQ(trapped([&] {
                  (void)c_->execute("CREATE TABLE #extract_pubs (publication_id INTEGER)");
                  (void)c_->execute("INSERT INTO #extract_pubs VALUES (1)");
                  (void)c_->execute("INSERT INTO #extract_pubs VALUES (4)");
              }),
              0);
    const struct {
        const char* user;
        uint8_t options;
        const char* expected;
    } cases[] = {
        {"field_p", 0, kExtractPeriodic},
        {"field_p", DB_EXTRACT_KEEP_ARTICLE_CONDITIONS, kExtractKeepConditions},
        // A daily sender's publisher sends always: no SEND clause.
        {"field\"d", 0, kExtractDaily},
    };
    // The cases share one connection and database. That works because take() empties the section
    // after each run and extract_for() overwrites the user and options of the case before.
    for (const auto& t : cases) {
        extract_for(t.user, t.options);
        ASSERT_EQ(run(WriteRemoteDefinitions), 0) << ::testing::PrintToString(reports());
        EXPECT_EQ(context_.status, 0);
        EXPECT_EQ(take(UNLOAD_SECTION_REPLICATION), t.expected) << t.user << " " << int(t.options);
    }
}

// An extraction stops when the publisher cannot be the consolidated user:
// no address on the remote user's message type (5519 with the type), or
// no publisher at all (5518); nothing after the remote users is written.
TEST_F(ReplicationWriters, ExtractionRefusals) {
    // The extra user gets a message type with an empty publisher address, which leads to the first
    // refusal; the other users keep usable types. No #extract_pubs is made, as the writer is
    // expected to stop before the publications.
    ReplicationSetup s = consolidated();
    s.remote_type(3, "EMPTY", "").remote_user("field_e", 3, "edir", false, "P");
    fill(s);
    open_source();
    extract_for("field_e");
    // The refusal is no trap: the writer returns normally, and the failure is found in the
    // context's status.
    ASSERT_EQ(run(WriteRemoteDefinitions), 0);
    EXPECT_EQ(context_.status, TOOL_FAILED);
    // Reading the reports also empties them, so the second half of the test sees only its own
    // message.
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(UNLOAD_MSG_NO_PUBLISHER_ADDRESS, {"EMPTY"})});
    EXPECT_EQ(take(UNLOAD_SECTION_REPLICATION).find("PUBLICATION"), std::string::npos);

    // The failure of the first run would otherwise still stand in the context and could pass for
    // that of the second.
    context_.status = 0;
    // After this no user is a publisher. The extraction then changes to field_p, whose type FILE
    // has an address, so the missing publisher is the only reason left to refuse.
    scriptrun_rig::run_all(database_, {"UPDATE SYS.SYSUSERPERM SET publishauth = 'N'"});
    extract_for("field_p");
    ASSERT_EQ(run(WriteRemoteDefinitions), 0);
    EXPECT_EQ(context_.status, TOOL_FAILED);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(UNLOAD_MSG_NO_PUBLISHER)});
    EXPECT_EQ(take(UNLOAD_SECTION_REPLICATION).find("PUBLICATION"), std::string::npos);
}

// Synchronisation rows: a subscription of a site with every progress
// value, a publication-level subscription, a site's user row, a
// definition's own row (written with the publications, so only its
// progress here) and a site of the definition.
ReplicationSetup synchronised() {
    // The sync ids 10 to 14 lie apart from the publication ids 1 and 2, so a mix-up of the two
    // would show in the expected calls. Publication 2 is turned into type S by an update. Rows 10
    // and 11 share the site mob'1: the one with a publication is its subscription, the one with a
    // NULL publication is its user. Row 12 has a publication but no site, and row 14 ties site1 to
    // publication 2.
    ReplicationSetup s;
    s.user("DBA", true)
        .publication(1, "pub_orders")
        .article(1, "orders")
        .publication(2, "def_s")
        .statement("UPDATE SYS.SYSPUBLICATION SET type = 'S' WHERE publication_id = 2")
        .article(2, "items")
        .statement("INSERT INTO SYS.SYSSYNC (sync_id, type, publication_id, progress, site_name, \"option\", "
                   "server_connect, server_conn_type, last_download_time, last_upload_time, created, log_sent, "
                   "generation_number, extended_state) VALUES (10, 'D', 1, 500, 'mob''1', 'a=1;b=it''s;', "
                   "'host=x''y', 'tcpip', '2026-01-02 03:04:05', '2026-01-02 04:05:06', 300, 400, 7, 'st''x')")
        .statement("INSERT INTO SYS.SYSSYNC (sync_id, type, publication_id, site_name, \"option\", "
                   "server_conn_type) VALUES (11, 'D', NULL, 'mob''1', 'k=v', 'http')")
        .statement("INSERT INTO SYS.SYSSYNC (sync_id, type, publication_id, server_connect) VALUES (12, 'D', 1, "
                   "'host=pub')")
        .statement("INSERT INTO SYS.SYSSYNC (sync_id, type, publication_id, server_conn_type, server_connect, "
                   "\"option\", progress) VALUES (13, 'D', 2, 'tcpip', 'host=def', 'x=1', 9)")
        .statement("INSERT INTO SYS.SYSSYNC (sync_id, type, publication_id, site_name, progress) VALUES (14, 'S', 2, "
                   "'site1', 20)");
    return s;
}

// The progress calls are expected although replicationState stays zero here, so they do not depend
// on the switch that governs the remote users' counters.
TEST_F(ReplicationWriters, SynchronisationDefinitions) {
    fill(synchronised());
    open_source();
    context_.hasSyncTable = 1;
    ASSERT_EQ(run(WriteSyncDefinitions), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(context_.status, 0);
    EXPECT_EQ(take(UNLOAD_SECTION_REPLICATION), kSynchronised);
}

// A synchronisation site's share: its publications and its user and
// subscriptions, or with syncDefinitions its synchronisation as
// definitions of type S and nothing more.
TEST_F(ReplicationWriters, ExtractionOfSynchronisationSite) {
    fill(synchronised());
    open_source();
    // Only publication 1 is extracted, so the definition def_s and its site1 are expected in
    // neither result.
    ASSERT_EQ(trapped([&] {
                  (void)c_->execute("CREATE TABLE #extract_pubs (publication_id INTEGER)");
                  (void)c_->execute("INSERT INTO #extract_pubs VALUES (1)");
              }),
              0);
    context_.hasSyncTable = 1;
    // The site is chosen by sync_site_name together with this flag; remote_user_name stays null,
    // unlike in the extraction of a remote user.
    context_.syncSite = 1;
    parms_.options |= DB_UNLOAD_EXTRACT;
    parms_.sync_site_name = "mob'1";
    // Both forms are written from the same rows over the same connection, so the difference
    // between the two texts comes from syncDefinitions alone.
    for (uint8_t definitions : {0, 1}) {
        context_.syncDefinitions = definitions;
        ASSERT_EQ(run(WriteSyncDefinitions), 0) << ::testing::PrintToString(reports());
        EXPECT_EQ(context_.status, 0);
        EXPECT_EQ(take(UNLOAD_SECTION_REPLICATION), definitions != 0 ? kSiteDefinitions : kSiteUsers)
            << int(definitions);
    }
}

}  // namespace
}  // namespace unload_test
