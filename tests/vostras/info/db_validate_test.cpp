// DBValidate through the real libvostra9.so against real fenro9 processes on
// loopback: every base table of the catalogue in owner and table order
// (with and without the server_type column), listed tables and indexes
// under every name form, the WITH clauses of each kind with and without
// separate foreign keys, the checksum kind, refusals with -720, commits
// and the store flag, and the exit code of a connection that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dbfile_fixture.h"
#include "tests/vostras/info/info_rig.h"

namespace {

using info_test::answers;
using info_test::id_text;
using info_test::InfoServer;
using info_test::received;

// A name list in the form the block takes, built from texts.
class Names {
public:
    // Builds the list in the order of the vector: tail points at the link to fill next, first
    // head_ itself and then each node's next. Order matters because the tests compare the
    // statements sent one by one. An empty vector leaves head_ null, which get() hands out as no
    // list.
    explicit Names(const std::vector<std::string>& names) {
        DBNameNode** tail = &head_;
        for (const std::string& n : names) {
            // Node and text share one allocation, so a single free per node releases both. The
            // extra byte is for the terminating null, and malloc is needed because the destructor
            // uses free.
            auto* node = static_cast<DBNameNode*>(malloc(sizeof(DBNameNode) + n.size() + 1));
            node->next = nullptr;
            memcpy(node->name, n.c_str(), n.size() + 1);
            *tail = node;
            tail = &node->next;
        }
    }
    ~Names() {
        // The next pointer is read before the node is freed, as it lies in the memory being
        // released.
        while (head_ != nullptr) {
            DBNameNode* next = head_->next;
            free(head_);
            head_ = next;
        }
    }
    // A copy would share the nodes, and both destructors would free them.
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;
    const DBNameNode* get() const { return head_; }

private:
    DBNameNode* head_ = nullptr;
};

// A parameter block ready for DBValidate, with the connection text it points to. The block borrows
// everything: p.connection_string points into the member connection, so a copied Block would still
// point at the text of its source, and a Names passed as objects must live until the call has
// returned.
struct Block {
    // Value-initialised, so fields the constructor doesn't set are zero or null.
    DBValidateParms p{};
    std::string connection;
    // With the defaults, a null list and the default kind, the call validates every base table; a
    // list narrows it to the names given.
    Block(const std::string& text, const DBNameNode* objects = nullptr, int32_t kind = DB_VALIDATE_DEFAULT,
          uint8_t flags = 0)
        : connection(text) {
        // A test that plays an older or newer caller overwrites this after construction and before
        // the call.
        p.version = VOSTRAS_INTERFACE_VERSION;
        p.connection_string = connection.c_str();
        p.objects = objects;
        p.error_callback = info_test::on_error;
        p.message_callback = info_test::on_message;
        p.status_callback = info_test::on_status;
        p.flags = flags;
        p.kind = kind;
    }
};

// The base starts the library and clears the received texts before each test. Those texts live in
// one static object, so a test that calls DBValidate several times must reset received() itself
// between calls.
class DbValidate : public info_test::StartedInfoTools {};

// A server with tables of two owners: DBA's parts and orders, ann's notes.
struct TwoOwners {
    InfoServer server;
    // with_users is static because it runs in the initialiser list, before the server member
    // exists.
    explicit TwoOwners(const std::string& name, std::vector<std::string> extra = {})
        : server(name, with_users(std::move(extra))) {
        // ASSERT macros return from the function and can't be used in a constructor, so a failed
        // start just leaves the tables out. Each test must therefore assert server.started()
        // first.
        if (!server.started()) return;
        {
            // The inner block ends DBA's connection, with its work committed, before ann connects.
            esqltest::ConnectedClient dba(server.dba());
            dba.run("CREATE TABLE parts(id INT PRIMARY KEY, name VARCHAR(20))");
            dba.run("CREATE INDEX parts_name ON parts(name)");
            dba.run("CREATE TABLE orders(id INT)");
            // The view is there to be left out: the listing asks for table_type 'BASE', and
            // v_parts is missing from kAllTables.
            dba.run("CREATE VIEW v_parts AS SELECT id FROM parts");
            dba.commit();
        }
        esqltest::ConnectedClient ann("UID=ann;PWD=pw;" + server.reach());
        // Created over ann's own connection, so the table belongs to ann and gives the listing a
        // second owner to sort.
        ann.run("CREATE TABLE notes(t VARCHAR(10))");
        ann.commit();
    }
    static std::vector<std::string> with_users(std::vector<std::string> extra) {
        // Sets the passwords of both users to those the connection strings carry. The caller's
        // extra arguments stay in front.
        extra.insert(extra.end(), {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
        return extra;
    }
};

// What validating every base table sends: the catalogue's side tables (SYS)
// come with the users' own.
// The catalogue's own base tables are SYS's tables too.
const std::vector<std::string> kAllTables = {
    "VALIDATE TABLE \"ann\".\"notes\"",
    "VALIDATE TABLE \"DBA\".\"orders\"",
    "VALIDATE TABLE \"DBA\".\"parts\"",
    "VALIDATE TABLE \"SYS\".\"SYSARTICLE\"",
    "VALIDATE TABLE \"SYS\".\"SYSARTICLECOL\"",
    "VALIDATE TABLE \"SYS\".\"SYSATTRIBUTE\"",
    "VALIDATE TABLE \"SYS\".\"SYSATTRIBUTENAME\"",
    "VALIDATE TABLE \"SYS\".\"SYSCAPABILITY\"",
    "VALIDATE TABLE \"SYS\".\"SYSCAPABILITYNAME\"",
    "VALIDATE TABLE \"SYS\".\"SYSCHECK\"",
    "VALIDATE TABLE \"SYS\".\"SYSCOLLATION\"",
    "VALIDATE TABLE \"SYS\".\"SYSCOLLATIONMAPPINGS\"",
    "VALIDATE TABLE \"SYS\".\"SYSCOLPERM\"",
    "VALIDATE TABLE \"SYS\".\"SYSCOLSTAT\"",
    "VALIDATE TABLE \"SYS\".\"SYSCOLUMN\"",
    "VALIDATE TABLE \"SYS\".\"SYSCONSTRAINT\"",
    "VALIDATE TABLE \"SYS\".\"SYSDOMAIN\"",
    "VALIDATE TABLE \"SYS\".\"SYSEVENT\"",
    "VALIDATE TABLE \"SYS\".\"SYSEVENTTYPE\"",
    "VALIDATE TABLE \"SYS\".\"SYSEXTERNLOGINS\"",
    "VALIDATE TABLE \"SYS\".\"SYSFILE\"",
    "VALIDATE TABLE \"SYS\".\"SYSFKCOL\"",
    "VALIDATE TABLE \"SYS\".\"SYSFOREIGNKEY\"",
    "VALIDATE TABLE \"SYS\".\"SYSGROUP\"",
    "VALIDATE TABLE \"SYS\".\"SYSINDEX\"",
    "VALIDATE TABLE \"SYS\".\"SYSINFO\"",
    "VALIDATE TABLE \"SYS\".\"SYSIXCOL\"",
    "VALIDATE TABLE \"SYS\".\"SYSJAR\"",
    "VALIDATE TABLE \"SYS\".\"SYSJARCOMPONENT\"",
    "VALIDATE TABLE \"SYS\".\"SYSJAVACLASS\"",
    "VALIDATE TABLE \"SYS\".\"SYSLOGIN\"",
    "VALIDATE TABLE \"SYS\".\"SYSPROCEDURE\"",
    "VALIDATE TABLE \"SYS\".\"SYSPROCPARM\"",
    "VALIDATE TABLE \"SYS\".\"SYSPROCPERM\"",
    "VALIDATE TABLE \"SYS\".\"SYSPUBLICATION\"",
    "VALIDATE TABLE \"SYS\".\"SYSREMOTEOPTION\"",
    "VALIDATE TABLE \"SYS\".\"SYSREMOTEOPTIONTYPE\"",
    "VALIDATE TABLE \"SYS\".\"SYSREMOTETYPE\"",
    "VALIDATE TABLE \"SYS\".\"SYSREMOTEUSER\"",
    "VALIDATE TABLE \"SYS\".\"SYSSCHEDULE\"",
    "VALIDATE TABLE \"SYS\".\"SYSSERVERS\"",
    "VALIDATE TABLE \"SYS\".\"SYSSUBSCRIPTION\"",
    "VALIDATE TABLE \"SYS\".\"SYSSYNC\"",
    "VALIDATE TABLE \"SYS\".\"SYSTABLE\"",
    "VALIDATE TABLE \"SYS\".\"SYSTABLEPERM\"",
    "VALIDATE TABLE \"SYS\".\"SYSTRIGGER\"",
    "VALIDATE TABLE \"SYS\".\"SYSUSERMESSAGES\"",
    "VALIDATE TABLE \"SYS\".\"SYSUSERPERM\"",
    "VALIDATE TABLE \"SYS\".\"SYSUSERPERMS\"",
    "VALIDATE TABLE \"SYS\".\"SYSUSERTYPE\"",
    "VALIDATE TABLE \"SYS\".\"SYSWEBSERVICE\"",
};

TEST_F(DbValidate, EveryBaseTableInOwnerAndTableOrder) {
    TwoOwners db("val_all");
    ASSERT_TRUE(db.server.started());
    // The setup connections have committed too, so the commits of the call are counted as a
    // difference from here.
    const int commits_before = db.server.count_log(" commit");
    Block b(db.server.dba());
    EXPECT_EQ(DBValidate(&b.p), TOOL_OK);
    // The streamed errors[0] is evaluated when the expectation fails, and then the list has an
    // element; on success the empty list isn't indexed.
    EXPECT_TRUE(received().errors.empty()) << received().errors[0];
    // An exact comparison, so it checks order as well as content. Owners sort without regard to
    // case: ann comes before DBA, though a capital D is lower than a small a in ASCII.
    EXPECT_EQ(db.server.statements_from("VALIDATE"), kAllTables);
    // Without the column the listing asks for no server type.
    const auto listing = db.server.statements_from("SELECT table_name, user_name");
    ASSERT_EQ(listing.size(), 1u);
    // Compared whole, with its double blanks. With the server type column, a further condition
    // stands between 'BASE' and ORDER BY, as TheServerTypeColumnNarrowsTheListing checks.
    EXPECT_EQ(listing[0],
              "SELECT table_name, user_name FROM SYS.SYSTABLE == SYS.SYSUSERPERMS WHERE table_type = 'BASE'  "
              "ORDER BY user_name, table_name");
    // One message 5598 for each table, with owner and name as separate arguments, and the closing
    // 5514.
    ASSERT_EQ(received().messages.size(), kAllTables.size() + 1);
    EXPECT_EQ(received().messages[0], id_text(5598, {"ann", "notes"}));
    EXPECT_EQ(received().messages.back(), id_text(5514));
    // The status callback is called once with a null pointer, which on_status records as "(null)".
    EXPECT_EQ(received().statuses, (std::vector<std::string>{"(null)"}));
    // Each success is committed.
    EXPECT_EQ(db.server.count_log(" commit") - commits_before, static_cast<int>(kAllTables.size()));
    // Counted over the whole log and not as a difference, so the setup connections must add no
    // rollback of their own.
    EXPECT_EQ(db.server.count_log(" rollback"), 1);
    EXPECT_EQ(db.server.statements_from("SET TEMPORARY OPTION").size(), 0u);
    EXPECT_EQ(db.server.count_log("Quoted_identifier"), 0) << "an option request, not a statement";
}

TEST_F(DbValidate, ACatalogueNameWithAQuoteGoesQuotedWhole) {
    InfoServer server("val_quote");
    ASSERT_TRUE(server.started());
    {
        esqltest::ConnectedClient c(server.dba());
        // After the C++ escapes the server reads "we""ird", which in SQL is the name we"ird with a
        // single quote inside.
        c.run("CREATE TABLE \"we\"\"ird\"(x INT)");
        c.commit();
    }
    Block b(server.dba());
    EXPECT_EQ(DBValidate(&b.p), TOOL_OK);
    EXPECT_TRUE(received().errors.empty()) << received().errors[0];
    const auto sent = server.statements_from("VALIDATE");
    ASSERT_FALSE(sent.empty());
    // The first statement, because DBA sorts before SYS and this is DBA's one table. The inner
    // quote is doubled again in the statement, while the message below shows the bare name.
    EXPECT_EQ(sent[0], "VALIDATE TABLE \"DBA\".\"we\"\"ird\"");
    EXPECT_EQ(received().messages[0], id_text(5598, {"DBA", "we\"ird"}));
}

TEST_F(DbValidate, TheServerTypeColumnNarrowsTheListing) {
    for (const char* type : {"QV", "RM"}) {
        SCOPED_TRACE(type);
        // Texts of the previous round would otherwise fail the checks for empty messages and
        // statuses.
        received() = {};
        // The reply makes the catalogue show a server_type column and gives its tables this type.
        TwoOwners db(std::string("val_st_") + type, {"-zr-reply", std::string("catalog.server_type=") + type});
        ASSERT_TRUE(db.server.started());
        Block b(db.server.dba(), nullptr, DB_VALIDATE_DEFAULT, DB_VALIDATE_QUIET);
        // For RM the listing yields no table, and validating nothing is still TOOL_OK.
        EXPECT_EQ(DBValidate(&b.p), TOOL_OK);
        const auto listing = db.server.statements_from("SELECT table_name, user_name");
        ASSERT_EQ(listing.size(), 1u);
        EXPECT_NE(listing[0].find("WHERE table_type = 'BASE'  AND server_type = 'QV'  ORDER BY"), std::string::npos)
            << listing[0];
        // Tables of another server type are left out.
        EXPECT_EQ(db.server.statements_from("VALIDATE"),
                  std::string(type) == "QV" ? kAllTables : std::vector<std::string>{});
        // The quiet flag holds back even the closing 5514 and the null status seen in the unquiet
        // run.
        EXPECT_TRUE(received().messages.empty());
        EXPECT_TRUE(received().statuses.empty());
    }
}

TEST_F(DbValidate, ListedNamesInEveryForm) {
    TwoOwners db("val_listed");
    ASSERT_TRUE(db.server.started());
    // One call with its list of names, the statements it must send, the messages it must show and
    // its result. A one-part name is sent as it stands, parts stays parts; with more parts each is
    // quoted, so DBA.orders becomes "DBA"."orders", and parts already in quotes aren't quoted
    // twice. An empty shown means that the messages aren't compared as a whole.
    struct Case {
        std::vector<std::string> names;
        uint8_t flags;
        std::vector<std::string> sent;
        std::vector<std::string> shown;
        int result;
    } const cases[] = {
        {{"parts", "DBA.orders", "ann.notes", "\"DBA\".\"parts\""},
         0,
         {"VALIDATE TABLE parts", "VALIDATE TABLE \"DBA\".\"orders\"", "VALIDATE TABLE \"ann\".\"notes\"",
          "VALIDATE TABLE \"DBA\".\"parts\""},
         {id_text(5599, {"parts", "parts"}), id_text(5599, {"DBA.orders", "\"DBA\".\"orders\""}),
          id_text(5599, {"ann.notes", "\"ann\".\"notes\""}),
          id_text(5599, {"\"DBA\".\"parts\"", "\"DBA\".\"parts\""}), id_text(5514)},
         TOOL_OK},
        {{"parts_name", "parts.parts_name", "DBA.parts.parts_name", "DBA.parts_name"},
         DB_VALIDATE_INDEXES,
         {"VALIDATE INDEX parts_name", "VALIDATE INDEX \"parts\".\"parts_name\"",
          "VALIDATE INDEX \"DBA\".\"parts\".\"parts_name\"", "VALIDATE INDEX \"DBA\".\"parts_name\""},
         {},
         TOOL_OK},
        // Unknown objects: the server's text for each, counted.
        {{"nothing", "ann.parts", "DBA.parts.nothing"},
         DB_VALIDATE_INDEXES,
         {"VALIDATE INDEX nothing", "VALIDATE INDEX \"ann\".\"parts\"", "VALIDATE INDEX \"DBA\".\"parts\".\"nothing\""},
         {},
         TOOL_PARTIAL},
        // The third part keeps its dots.
        {{"a.b.c.d"}, 0, {"VALIDATE TABLE \"a\".\"b\".\"c.d\""}, {}, TOOL_PARTIAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent[0]);
        received() = {};
        // All cases share one server whose log keeps growing, so the statements of this call are
        // those after this count.
        const size_t before = db.server.statements_from("VALIDATE").size();
        // Declared before the Block so that the nodes outlive the pointer to them.
        Names names(c.names);
        Block b(db.server.dba(), names.get(), DB_VALIDATE_DEFAULT, c.flags);
        EXPECT_EQ(DBValidate(&b.p), c.result);
        const auto sent = db.server.statements_from("VALIDATE");
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()), c.sent);
        if (!c.shown.empty()) {
            EXPECT_EQ(received().messages, c.shown);
        }
        if (c.result == TOOL_OK) {
            EXPECT_TRUE(received().errors.empty()) << received().errors[0];
        } else {
            // Every name in the partial cases is unknown, so there is one error for each name, and
            // each starts with the text of 5451.
            EXPECT_EQ(received().errors.size(), c.result == TOOL_PARTIAL ? c.names.size() : 0u);
            for (const std::string& e : received().errors) EXPECT_EQ(e.rfind("ID 5451: ", 0), 0u) << e;
            const std::string count = std::to_string(c.names.size());
            // The closing message depends on the number of failures: the single name a.b.c.d gives
            // 5368 with 1, the three unknown indexes give 5619 with 3.
            EXPECT_EQ(received().messages.back(), id_text(c.names.size() == 1 ? 5368 : 5619, {count}));
        }
    }
}

// Database files made on a server's utility_db, one of them spoilt while
// no server runs: the checksum kind finds the page.
TEST_F(DbValidate, TheChecksumKindFindsADamagedPage) {
    // Declared first, so the folder outlives the servers that hold files in it.
    testing_util::TempDir dir;
    {
        // The inner block ends this server before the files are edited and before other servers
        // open them.
        wire::StandInServer maker({"-n", "val_maker", "-zr-lifetime", "120"});
        ASSERT_TRUE(maker.started());
        esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;ENG=val_maker;DBN=utility_db;" +
                                          esqltest::links(maker.port()));
        for (const char* name : {"sound", "spoilt", "spoilt_aes", "plain"}) {
            // plain gets no checksums, sound and spoilt get them on 2048-byte pages, and
            // spoilt_aes is encrypted as well, with no page size named.
            const std::string clauses = std::string(name) == "plain"        ? "PAGE SIZE 2048"
                                        : std::string(name) == "spoilt_aes" ? "CHECKSUM ON ENCRYPTED ON KEY 'zebra'"
                                                                            : "PAGE SIZE 2048 CHECKSUM ON";
            utility.run(("CREATE DATABASE '" + dir.file(std::string(name) + ".db") + "' " + clauses).c_str());
        }
    }
    for (const char* name : {"spoilt", "spoilt_aes"}) {
        const std::string file = dir.file(std::string(name) + ".db");
        const std::string text = testing_util::read_file(file);
        dbfile_fixture::Bytes image(text.begin(), text.end());
        // The offset must follow the page size of each file, 2048 as created for spoilt and 4096
        // for the encrypted one. The 4 is the page that the expected error names.
        dbfile_fixture::break_checksum(&image, std::string(name) == "spoilt" ? 2048 : 4096, 4);
        dbfile_fixture::write_bytes(file, image);
    }
    // plain belongs to the good results: a database made without checksums passes the checksum
    // kind.
    const struct {
        const char* name;
        int result;
    } cases[] = {{"sound", TOOL_OK}, {"plain", TOOL_OK}, {"spoilt", TOOL_PARTIAL}, {"spoilt_aes", TOOL_PARTIAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received() = {};
        std::vector<std::string> args = {"-n", c.name, dir.file(std::string(c.name) + ".db"), "-zr-lifetime", "120"};
        // The encrypted file needs its key when the server opens it, so it goes on the command
        // line and not into the connection string.
        if (std::string(c.name) == "spoilt_aes") args.insert(args.end(), {"-ek", "zebra"});
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started()) << server.start_status();
        // No list of objects is needed, as this kind sends one statement for the whole database.
        Block b("UID=DBA;PWD=sql;ENG=" + std::string(c.name) + ";" + esqltest::links(server.port()), nullptr,
                DB_VALIDATE_CHECKSUM);
        EXPECT_EQ(DBValidate(&b.p), c.result);
        if (c.result == TOOL_OK) {
            EXPECT_TRUE(received().errors.empty()) << received().errors[0];
            // The closing message alone: this kind shows no message for single tables.
            EXPECT_EQ(received().messages, (std::vector<std::string>{id_text(5514)}));
        } else {
            EXPECT_EQ(received().errors,
                      (std::vector<std::string>{id_text(5451, {"Page 4 of the database file has a bad checksum"})}));
            EXPECT_EQ(received().messages, (std::vector<std::string>{id_text(5368, {"1"})}));
        }
    }
}

TEST_F(DbValidate, KindsAndTheirWithClauses) {
    // One block and the statement it must send. separate_keys is the server property under which
    // an express case applies; the other kinds ignore it and run under both settings. Express is
    // the kind that depends on it: WITH EXPRESS CHECK is sent when the property is ON, and no
    // clause when it is OFF.
    struct Case {
        int32_t kind;
        uint16_t version;
        bool separate_keys;
        const char* sent;
    } const cases[] = {
        {DB_VALIDATE_DEFAULT, VOSTRAS_INTERFACE_VERSION, false, "VALIDATE TABLE parts"},
        {DB_VALIDATE_DATA, VOSTRAS_INTERFACE_VERSION, false, "VALIDATE TABLE parts WITH DATA CHECK"},
        {DB_VALIDATE_INDEX, VOSTRAS_INTERFACE_VERSION, false, "VALIDATE TABLE parts WITH INDEX CHECK"},
        {DB_VALIDATE_EXPRESS, VOSTRAS_INTERFACE_VERSION, false, "VALIDATE TABLE parts"},
        {DB_VALIDATE_EXPRESS, VOSTRAS_INTERFACE_VERSION, true, "VALIDATE TABLE parts WITH EXPRESS CHECK"},
        {DB_VALIDATE_FULL, VOSTRAS_INTERFACE_VERSION, true, "VALIDATE TABLE parts WITH FULL CHECK"},
        {DB_VALIDATE_CHECKSUM, VOSTRAS_INTERFACE_VERSION, false, "VALIDATE CHECKSUM"},
        // Blocks before the kind existed: a table and no clause.
        {DB_VALIDATE_FULL, 6999, true, "VALIDATE TABLE parts"},
        {DB_VALIDATE_CHECKSUM, 6999, false, "VALIDATE TABLE parts"},
    };
    for (const bool separate : {false, true}) {
        InfoServer server(separate ? "val_kinds_fk" : "val_kinds",
                          {"-zr-reply", std::string("property.SeparateForeignKeys=") + (separate ? "ON" : "OFF")});
        ASSERT_TRUE(server.started());
        {
            esqltest::ConnectedClient c(server.dba());
            c.run("CREATE TABLE parts(id INT)");
            c.commit();
        }
        for (const Case& c : cases) {
            // Skips the express case meant for the other setting. The remaining cases run in both
            // rounds, which shows that their text doesn't change with the property.
            if (c.separate_keys != separate && c.kind == DB_VALIDATE_EXPRESS) continue;
            SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.version));
            received() = {};
            const size_t before = server.statements_from("VALIDATE").size();
            // The list is passed for the checksum kind too, whose expected VALIDATE CHECKSUM
            // doesn't mention it.
            Names names({"parts"});
            // The index flag only counts with the kind.
            Block b(server.dba(), names.get(), c.kind, c.version > 6999 ? 0 : DB_VALIDATE_INDEXES);
            // Must follow the constructor, which fills in the current version.
            b.p.version = c.version;
            EXPECT_EQ(DBValidate(&b.p), TOOL_OK);
            const auto sent = server.statements_from("VALIDATE");
            EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
                      std::vector<std::string>{c.sent});
            EXPECT_TRUE(received().errors.empty()) << received().errors[0];
        }
    }
}

TEST_F(DbValidate, RefusalsWith720AreNoErrorsOfAWholeDatabase) {
    testing_util::TempDir dir;
    const std::string refuse = "error=-720,WW000,Table in use\n";
    // Each of a, b and c needs two rules: the run over the whole database sends the quoted name
    // with its owner, the listed run sends the bare name. Table d has no rule and is validated.
    InfoServer server("val_720", {"-zr-answers", answers(dir, "match VALIDATE TABLE \"DBA\".\"a\"\n" + refuse +
                                                                  "match VALIDATE TABLE a\n" + refuse +
                                                                  "match VALIDATE TABLE \"DBA\".\"b\"\n" + refuse +
                                                                  "match VALIDATE TABLE b\n" + refuse +
                                                                  "match VALIDATE TABLE \"DBA\".\"c\"\n" + refuse +
                                                                  "match VALIDATE TABLE c\n" + refuse)});
    ASSERT_TRUE(server.started());
    {
        esqltest::ConnectedClient c(server.dba());
        for (const char* t : {"a", "b", "c", "d"}) c.run((std::string("CREATE TABLE ") + t + "(x INT)").c_str());
        c.commit();
    }
    Block all(server.dba());
    // Three tables are refused here, yet the result is TOOL_OK with no error, the usual closing
    // message and no 7931 count.
    EXPECT_EQ(DBValidate(&all.p), TOOL_OK);
    EXPECT_TRUE(received().errors.empty());
    EXPECT_EQ(received().messages.back(), id_text(5514));
    for (const std::string& m : received().messages) EXPECT_EQ(m.rfind("ID 7931", 0), std::string::npos);

    // The second run repeats the same refusals with the tables named, and they now count as
    // failures.
    received() = {};
    Names names({"a", "b", "c", "d"});
    Block listed(server.dba(), names.get());
    EXPECT_EQ(DBValidate(&listed.p), TOOL_PARTIAL);
    EXPECT_TRUE(received().errors.empty()) << "refusals show nothing";
    const auto& m = received().messages;
    // Guards the index below: with fewer than two messages, size() - 2 would wrap round to a huge
    // number.
    ASSERT_GE(m.size(), 2u);
    // Three of the four names were refused. The count of refusals comes first and the general
    // count of failures, also 3, closes the run.
    EXPECT_EQ(m[m.size() - 2], id_text(7931, {"3"}));
    EXPECT_EQ(m.back(), id_text(5619, {"3"}));
}

TEST_F(DbValidate, TheStoreFlagLeavesOutTheCommits) {
    for (const bool store : {false, true}) {
        received() = {};
        InfoServer server(store ? "val_store" : "val_nostore",
                          {"-zr-reply", std::string("property.ZendaStore=") + (store ? "ON" : "OFF")});
        ASSERT_TRUE(server.started());
        // Two tables that exist and one that doesn't, so a run has two successes and one failure.
        Names names({"SYS.SYSINFO", "SYS.SYSDOMAIN", "SYS.nothing"});
        Block b(server.dba(), names.get());
        EXPECT_EQ(DBValidate(&b.p), TOOL_PARTIAL);
        // Two commits for the two successes when the property is OFF, none when it is ON; the
        // failed name adds none. No setup client has connected to this server, so the whole log
        // can be counted.
        EXPECT_EQ(server.count_log(" commit"), store ? 0 : 2);
        EXPECT_EQ(received().messages.back(), id_text(5368, {"1"}));
    }
}

TEST_F(DbValidate, PropertyAndOptionFailuresAreCountedAndReadAsOff) {
    testing_util::TempDir dir;
    // Two separate failures are set up: setting an option is refused, and the query for
    // SeparateForeignKeys gets an error.
    InfoServer server("val_props", {"-zr-reply", "setoption.error=-200,42000", "-zr-answers",
                                    answers(dir, "match SELECT if db_property('SeparateForeignKeys')*\n"
                                                 "error=-131,42W04,No such property\n")});
    ASSERT_TRUE(server.started());
    Names names({"SYS.SYSINFO"});
    Block b(server.dba(), names.get(), DB_VALIDATE_EXPRESS);
    // Neither failure stops the run: the table is still validated, but both count, so the result
    // is partial.
    EXPECT_EQ(DBValidate(&b.p), TOOL_PARTIAL);
    EXPECT_EQ(received().errors.size(), 2u);
    // The property's error is the second one; the refused option was reported before it.
    EXPECT_EQ(received().errors[1], id_text(5451, {"No such property"}));
    // Express with an unreadable property sends no clause, just as when the property is OFF.
    EXPECT_EQ(server.statements_from("VALIDATE"), (std::vector<std::string>{"VALIDATE TABLE \"SYS\".\"SYSINFO\""}));
    EXPECT_EQ(received().messages.back(), id_text(5619, {"2"}));
}

TEST_F(DbValidate, AFailedConnectionGivesItsExitCode) {
    InfoServer server("val_conn");
    ASSERT_TRUE(server.started());
    // An AES database the server starts for a connection that names its
    // file: the wrong key is -840.
    const std::string aes = server.dir().file("keyed.db");
    {
        esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;DBN=utility_db;" + server.reach());
        utility.run(("CREATE DATABASE '" + aes + "' ENCRYPTED ON KEY 'zebra'").c_str());
    }
    // Each connection fails for a different reason and has its own exit code: a wrong database key
    // gives 12, a server name nobody answers to 11, an unknown database 7 and a wrong password 9.
    const struct {
        std::string connection;
        int result;
    } cases[] = {
        {"UID=DBA;PWD=sql;DBF=" + aes + ";DBKEY=horse;" + server.reach(), 12},
        {"UID=DBA;PWD=sql;ENG=another;" + esqltest::links(server.process().port()), 11},
        {"UID=DBA;PWD=sql;DBN=nowhere;" + server.reach(), 7},
        {"UID=DBA;PWD=wrong;" + server.reach(), 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        received() = {};
        Block b(c.connection);
        EXPECT_EQ(DBValidate(&b.p), c.result);
        // Asserted and not just expected, because the next line reads errors[0].
        ASSERT_EQ(received().errors.size(), 1u);
        EXPECT_EQ(received().errors[0].rfind("ID 5451: ", 0), 0u) << received().errors[0];
        // No closing message and no count of failures either: the call ends with the connection
        // error.
        EXPECT_TRUE(received().messages.empty());
    }
    received() = {};
    // The connection string is a good one, so the refusal comes from the version alone, with one
    // error and TOOL_FAILED in place of a connection's exit code.
    Block newer(server.dba());
    newer.p.version = VOSTRAS_INTERFACE_VERSION + 1;
    EXPECT_EQ(DBValidate(&newer.p), TOOL_FAILED);
    EXPECT_EQ(received().errors, (std::vector<std::string>{id_text(5521, {"9023"})}));
}

}  // namespace
