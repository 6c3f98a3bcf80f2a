// The stand-in server's tool side, through the real libtamso9.so against
// real fenro9 processes on loopback: utility_db and its password, the -gp
// and -c switches, the catalogue (views that follow the store, side tables
// every connection shares), the dialect (if ... endif, SYS., DUMMY,
// markers, db_property), CALL qv_audit_string, DROP CONNECTION, the
// statement-answer file and the item log's statement lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

// Owns one SQLCA and the connection made over it, so a test can hold several clients at once. A
// refused login is not a failure here: tests read connected and ca.code themselves, which lets
// them expect a refusal.
struct Client {
    SQLCA ca{};
    bool connected = false;
    explicit Client(const std::string& text) {
        // EXPECT and not ASSERT, because a fatal gtest assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(db_init(&ca), 1);
        connected = db_string_connect(&ca, text.c_str()) == 1;
    }
    ~Client() {
        // Disconnects only what is still connected. A test whose server has already ended the
        // connection clears connected first. db_fini comes last, since the disconnect still needs
        // the SQLCA.
        if (connected) dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
    int32_t commit() {
        // The result is the code left in ca: 0 for success, negative for an error, positive for a
        // condition such as 100, no row.
        dbpp_commit(&ca, DB_COMMIT);
        return ca.code;
    }
    // Returns the code and does not assert, so callers can expect failures too. Nothing is
    // committed here; a test calls commit() itself where it wants the work ended.
    int32_t run(const std::string& sql) {
        dbpp_execute_imm(&ca, sql.c_str());
        return ca.code;
    }
    // The first column of the statement's one row as text ("<null>" for
    // NULL, "<code N>" for a failure).
    std::string one(const std::string& sql) {
        // The prepare fills in the statement number; the execute and the drop below find the
        // statement by it.
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, sql.c_str(), nullptr, 0);
        // Only a negative code stops here, before there is a statement to drop. A positive one is
        // a warning and the text goes on to run.
        if (ca.code < 0) return "<code " + std::to_string(ca.code) + ">";
        char value[2048] = "";
        Sqlda out = sqlda(1);
        // Every result is fetched as text, whatever its type, so tests compare numbers as strings
        // such as "3". The nullable flag gives the variable an indicator, which tells NULL from an
        // empty string.
        set_var(out.get(), 0, SQLDA_TEXT | SQLDA_NULLABLE, sizeof value, value);
        dbpp_execute_into(&ca, nullptr, nullptr, &n, nullptr, out.get());
        // Code and indicator are copied before the drop, because dbpp_dropstmt reports through the
        // same ca and would overwrite the code.
        const int32_t code = ca.code;
        const int16_t ind = *out->var[0].indicator;
        dbpp_dropstmt(&ca, nullptr, nullptr, &n);
        // Any code but 0 counts as a failure here, so a query without a row gives "<code 100>" and
        // not an empty string.
        if (code != 0) return "<code " + std::to_string(code) + ">";
        return ind < 0 ? "<null>" : value;
    }
};

// gtest builds a new fixture for each test, so every test gets its own sandbox, made before its
// body runs and destroyed after it.
struct ToolSide : ::testing::Test {
    Sandbox sandbox;
};

TEST_F(ToolSide, UtilityDatabaseTakesDbaWithItsPasswordOnAServerWithoutFiles) {
    // No database file is named on this command line, so utility_db is what there is to connect
    // to.
    wire::StandInServer server({"-n", "util_side", "-gp", "2048", "-c", "10M", "-zr-lifetime", "120"});
    ASSERT_TRUE(server.started()) << server.start_status();
    const std::string reach = "ENG=util_side;" + esqltest::links(server.port()) + ";DBN=utility_db";
    // The user name matches in either case, the password only in its exact case, and the right
    // password does not help another user.
    const struct {
        const char* credentials;
        bool connects;
    } cases[] = {
        {"UID=DBA;PWD=KWT", true},
        {"UID=dba;PWD=KWT", true},
        {"UID=DBA;PWD=kwt", false},
        {"UID=someone;PWD=KWT", false},
    };
    for (const auto& c : cases) {
        // A client for each case, disconnected at the end of its round. The first text becomes
        // "UID=DBA;PWD=KWT;ENG=util_side;..." with the links and DBN after it.
        Client client(std::string(c.credentials) + ";" + reach);
        EXPECT_EQ(client.connected, c.connects) << c.credentials << " code " << client.ca.code;
        if (!c.connects) {
            EXPECT_LT(client.ca.code, 0);
            continue;
        }
        // 2048 is the value given with -gp; a server started without the switch answers 4096, as
        // the dialect test expects.
        EXPECT_EQ(client.one("select db_property('PageSize')"), "2048");
        // No file behind it.
        EXPECT_EQ(client.one("select db_property('File')"), "<null>");
    }
    // The in-memory store is one for every connection of the server.
    Client a("UID=DBA;PWD=KWT;" + reach);
    // Both clients are connected before the table exists, so b can read the 5 only if the two
    // share one store. The commit by a comes before that read.
    Client b("UID=DBA;PWD=KWT;" + reach);
    ASSERT_EQ(a.run("create table shared_t(x int)"), 0);
    ASSERT_EQ(a.run("insert into shared_t values (5)"), 0);
    ASSERT_EQ(a.commit(), 0);
    EXPECT_EQ(b.one("select x from shared_t"), "5");
}

TEST_F(ToolSide, BadPageSizeIsABadCommandLine) {
    // 100 is no power of two, 65536 is one but is still refused, and x is no number at all.
    for (const char* size : {"100", "65536", "x"}) {
        const wire::FinishedRun run = wire::run_fenro9({"-n", "gp_bad", "-gp", size, "-zr-lifetime", "5"});
        // The server must end with status 255 instead of starting. The size is added to the
        // message because the loop shares one assertion.
        EXPECT_EQ(run.start_status, 255) << size;
    }
}

TEST_F(ToolSide, CatalogueFollowsTheStoreAndSideTablesAreShared) {
    // The user.NAME=password replies set up the two logins: DBA, and ann, who is needed below as a
    // second creator.
    Server server("cat_side", {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
    ASSERT_TRUE(server.started());
    Client c(server.dba());
    ASSERT_TRUE(c.connected) << c.ca.code;
    // Three columns, one of them not null and in second place: the counts, the column_id and the
    // nulls flag expected below come from this definition.
    ASSERT_EQ(c.run("create table parts(id int primary key, name varchar(20) not null, note text)"), 0);
    // Columns are numbered from 1, so column_id 2 is name. SYS. is written in both cases on
    // purpose, and the catalogue must list its own tables, such as SYSCOLLATIONMAPPINGS, beside
    // the user's.
    const struct {
        const char* sql;
        const char* value;
    } cases[] = {
        {"select count(*) from SYS.SYSTABLE where table_name = 'parts'", "1"},
        {"select count(*) from SYS.SYSCOLUMN c, SYS.SYSTABLE t where c.table_id = t.table_id and t.table_name = 'parts'",
         "3"},
        {"select column_name from sys.syscolumn c join sys.systable t on c.table_id = t.table_id"
         " where t.table_name = 'parts' and c.column_id = 2", "name"},
        {"select nulls from SYS.SYSCOLUMNS where tname = 'parts' and cname = 'name'", "N"},
        {"select ncols from SYS.SYSCATALOG where tname = 'parts'", "3"},
        {"select count(*) from SYS.SYSCATALOG where tname = 'SYSCOLLATIONMAPPINGS'", "1"},
        {"select collation_label from SYS.SYSCOLLATION", "1252LATIN1"},
        {"select length(collation_order) from SYS.SYSCOLLATION", "1280"},
        {"select default_collation from SYS.SYSINFO", "1252LATIN1"},
        {"select count(*) from SYS.SYSUSERPERMS where user_name in ('DBA', 'PUBLIC', 'SYS')", "3"},
        {"select dummy_col from SYS.DUMMY", "0"},
        // The store's own tables never show the catalogue's.
        {"select count(*) from sqlite_master where name like 'SYS%'", "0"},
    };
    for (const auto& k : cases) EXPECT_EQ(c.one(k.sql), k.value) << k.sql;

    // What one connection puts into a side table, the next one reads.
    ASSERT_EQ(c.run("INSERT INTO SYS.SYSOPTIONS VALUES ('PUBLIC', 'sql_flagger_error_level', 'W')"), 0);
    ASSERT_EQ(c.commit(), 0);
    // Connects only after the commit, so the option row it reads must come from shared storage and
    // not from anything c keeps for itself.
    Client other(server.dba());
    EXPECT_EQ(other.one("SELECT 1 FROM SYS.SYSOPTIONS WHERE lower(\"option\") = 'sql_flagger_error_level'"
                        " and user_name = 'PUBLIC'"),
              "1");
    // A dropped side table leaves the catalogue.
    ASSERT_EQ(other.run("DROP TABLE SYS.SYSCOLLATION"), 0);
    ASSERT_EQ(other.commit(), 0);
    EXPECT_EQ(other.one("SELECT count(*) FROM SYS.SYSTABLE WHERE table_name = 'SYSCOLLATION'"), "0");
    // The control for the drop: SYSINFO is still listed, so only the dropped table has left.
    EXPECT_EQ(other.one("SELECT count(*) FROM SYS.SYSTABLE WHERE table_name = 'SYSINFO'"), "1");
    // The creator is the user who made the table, once it is committed;
    // one made again by someone else is theirs.
    Client ann("UID=ann;PWD=pw;" + server.reach());
    ASSERT_TRUE(ann.connected) << ann.ca.code;
    ASSERT_EQ(ann.run("create table ann_t(a int)"), 0);
    ASSERT_EQ(ann.commit(), 0);
    // c commits as well, which ends its own transaction before it reads what ann has made.
    ASSERT_EQ(c.commit(), 0);
    // SYSTABLE has the creator's user id (a new user gets one), SYSCATALOG
    // its name.
    EXPECT_EQ(c.one("select user_name from SYS.SYSTABLE == SYS.SYSUSERPERMS where table_name = 'ann_t'"), "ann");
    // Compared with SYSUSERPERM and not with a fixed number, because the id of a new user is given
    // out by the server.
    EXPECT_EQ(c.one("select creator from SYS.SYSTABLE where table_name = 'ann_t'"),
              c.one("select user_id from SYS.SYSUSERPERM where user_name = 'ann'"));
    // Owning a table must not list ann a second time.
    EXPECT_EQ(c.one("select count(*) from SYS.SYSUSERPERMS where user_name = 'ann'"), "1");
    EXPECT_EQ(c.one("select creator from SYS.SYSCATALOG where tname = 'ann_t'"), "ann");
    EXPECT_EQ(c.one("select creator from SYS.SYSCATALOG where tname = 'parts'"), "DBA");
    // DBA's id is 1, and the catalogue's own tables belong to id 0.
    EXPECT_EQ(c.one("select creator from SYS.SYSTABLE where table_name = 'parts'"), "1");
    EXPECT_EQ(c.one("select creator from SYS.SYSTABLE where table_name = 'SYSINFO'"), "0");
    // The same name is dropped by ann and made again by DBA. A creator remembered by table name
    // alone would still say ann at the end.
    ASSERT_EQ(ann.run("drop table ann_t"), 0);
    ASSERT_EQ(ann.commit(), 0);
    ASSERT_EQ(c.run("create table ann_t(b int)"), 0);
    ASSERT_EQ(c.commit(), 0);
    EXPECT_EQ(ann.one("select user_name from SYS.SYSTABLE == SYS.SYSUSERPERMS where table_name = 'ann_t'"), "DBA");
    // A table created later shows at once.
    ASSERT_EQ(c.run("create view v_parts as select id from parts"), 0);
    // There is no commit between the create and this read on another connection, and a view is
    // listed in SYSTABLE with its own type.
    EXPECT_EQ(other.one("select table_type from SYS.SYSTABLE where table_name = 'v_parts'"), "VIEW");
}

TEST_F(ToolSide, DialectTextsRunAsSQLite) {
    // FileVersion and Checksum are handed to the server here; the other properties asked for below
    // are answered without a reply being set.
    Server server("dia_side", {"-zr-reply", "property.FileVersion=1004", "-zr-reply", "property.Checksum=ON"});
    ASSERT_TRUE(server.started());
    Client c(server.dba());
    ASSERT_TRUE(c.connected) << c.ca.code;
    // Both endif and end if close the expression, and a missing else gives NULL. In the nested
    // case the inner if yields 2, so the outer test is 2 = 2 and the result is 'nested'.
    const struct {
        const char* sql;
        const char* value;
    } cases[] = {
        {"select if 1 = 1 then 'yes' else 'no' endif from SYS.DUMMY", "yes"},
        {"select if 1 = 2 then 'yes' else 'no' endif", "no"},
        {"select if 1 = 2 then 'a' elseif 2 = 2 then 'b' else 'c' end if", "b"},
        {"select if 1 = 2 then 'a' endif", "<null>"},
        {"select if (if 1 = 1 then 2 else 3 endif) = 2 then 'nested' endif", "nested"},
        // A condition on a subquery, against "IF [NOT] EXISTS <name>" of a definition.
        {"select if exists (select * from SYS.DUMMY) then 1 else 0 endif", "1"},
        {"select if not exists(select * from SYS.DUMMY) then 1 else 0 endif", "0"},
        // Words inside quotes stay.
        {"select 'if x then y endif SYS.DUMMY'", "if x then y endif SYS.DUMMY"},
        {"select db_property('FileVersion')", "1004"},
        {"select db_property('Checksum')", "ON"},
        {"select db_property('PageSize')", "4096"},
        {"select db_property('Collation')", "1252LATIN1"},
        {"select db_property('CaseSensitive')", "OFF"},
        {"select db_property('NoSuchProperty')", "<null>"},
    };
    for (const auto& k : cases) EXPECT_EQ(c.one(k.sql), k.value) << k.sql;
    // Each statement runs twice: the second create meets an existing table and the second drop a
    // missing one, and both still give 0. This also shows that the IF of a definition is not taken
    // for an if expression.
    EXPECT_EQ(c.run("create table if not exists kept(a int)"), 0);
    EXPECT_EQ(c.run("create table if not exists kept(a int)"), 0);
    EXPECT_EQ(c.run("drop table if exists kept"), 0);
    EXPECT_EQ(c.run("drop table if exists kept"), 0);
    // The file names itself.
    EXPECT_NE(c.one("select db_property('File')").find("dia_side.db"), std::string::npos);

    // A :name marker takes the input variable.
    int16_t n = 0;
    dbpp_prepare(&c.ca, nullptr, nullptr, &n, "select :first || '-' || :second", nullptr, 0);
    ASSERT_EQ(c.ca.code, 0);
    char first[] = "left", second[] = "right", value[64] = "";
    // Input variables go by position: 0 for :first and 1 for :second. Had they been swapped, the
    // result would read right-left.
    Sqlda in = sqlda(2);
    set_var(in.get(), 0, SQLDA_TEXT, sizeof first, first);
    set_var(in.get(), 1, SQLDA_TEXT, sizeof second, second);
    Sqlda out = sqlda(1);
    set_var(out.get(), 0, SQLDA_TEXT, sizeof value, value);
    dbpp_execute_into(&c.ca, nullptr, nullptr, &n, in.get(), out.get());
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_STREQ(value, "left-right");
}

TEST_F(ToolSide, ValidateStatementsFindTheStoresObjects) {
    // ann is a known user who owns no table, so ann.parts below fails for the owner and not for an
    // unknown login.
    Server server("val_side", {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
    ASSERT_TRUE(server.started());
    Client c(server.dba());
    ASSERT_TRUE(c.connected) << c.ca.code;
    ASSERT_EQ(c.run("create table parts(id int primary key, name varchar(20))"), 0);
    ASSERT_EQ(c.run("create index parts_name on parts(name)"), 0);
    ASSERT_EQ(c.run("create view v_parts as select id from parts"), 0);
    ASSERT_EQ(c.commit(), 0);
    // -141 means the text was understood but no such object was found: wrong owner, a view or an
    // index where a table is wanted. -131 means the text itself is wrong. Names match in either
    // case even when quoted, and the one qualifier before an index name may be its table or its
    // owner.
    const struct {
        const char* sql;
        int32_t code;
    } cases[] = {
        {"VALIDATE TABLE parts", 0},
        {"validate table \"DBA\".\"PARTS\" with data check", 0},
        {"VALIDATE TABLE dba.parts WITH EXPRESS CHECK;", 0},
        {"VALIDATE TABLE SYS.SYSINFO WITH FULL CHECK", 0},
        {"VALIDATE TABLE ann.parts", -141},
        {"VALIDATE TABLE v_parts", -141},
        {"VALIDATE TABLE nothing", -141},
        {"VALIDATE INDEX parts_name WITH INDEX CHECK", 0},
        {"VALIDATE INDEX parts.parts_name", 0},
        {"VALIDATE INDEX DBA.parts_name", 0},
        {"VALIDATE INDEX \"DBA\".\"parts\".\"parts_name\"", 0},
        {"VALIDATE INDEX ann.parts.parts_name", -141},
        {"VALIDATE INDEX parts", -141},
        {"VALIDATE CHECKSUM", 0},
        {"VALIDATE TABLE a.b.c", -131},
        {"VALIDATE TABLE parts WITH CHECK", -131},
        {"VALIDATE TABLE parts WITH DATA", -131},
        {"VALIDATE TABLE \"parts", -131},
        {"VALIDATE TABLE", -131},
        {"VALIDATE VIEW parts", -131},
        {"VALIDATE CHECKSUM parts", -131},
    };
    for (const auto& k : cases) EXPECT_EQ(c.run(k.sql), k.code) << k.sql;
    // A name part longer than any name is refused, not cut.
    EXPECT_EQ(c.run("VALIDATE TABLE " + std::string(129, 'p')), -131);
    // 128 characters is the longest name accepted, so this one is looked up and not found, while
    // one character more is already a syntax error.
    EXPECT_EQ(c.run("VALIDATE TABLE " + std::string(128, 'p')), -141);
}

TEST_F(ToolSide, PageUsageRowsCountTheStoreAndItsFile) {
    Server server("pages_side");
    ASSERT_TRUE(server.started());
    Client c(server.dba());
    ASSERT_TRUE(c.connected) << c.ca.code;
    ASSERT_EQ(c.run("create table big(id integer primary key, t varchar(200))"), 0);
    ASSERT_EQ(c.run("create index big_t on big(t)"), 0);
    ASSERT_EQ(c.run("create table small(a int)"), 0);
    // Makes rows 1 to 400, each with a number padded to 200 characters. That is 80000 bytes of
    // text, about 19.5 pages of 4096 before any overhead, and the index on t has to hold the same
    // text again.
    ASSERT_EQ(c.run("with recursive n(i) as (select 1 union all select i + 1 from n where i < 400) "
                    "insert into big select i, printf('%0200d', i) from n"),
              0);
    // Committed before the pages are counted, so that the rows belong to the store the call looks
    // at.
    ASSERT_EQ(c.commit(), 0);
    int16_t n = 0;
    dbpp_prepare(&c.ca, nullptr, nullptr, &n, "CALL dbo.qv_table_page_usage()", nullptr, 0);
    ASSERT_EQ(c.ca.code, 0);
    // The call returns several rows, so it is read through a cursor opened on the prepared
    // statement.
    dbpp_open(&c.ca, "C_USAGE", nullptr, nullptr, &n, nullptr, 0, 0, 0);
    ASSERT_EQ(c.ca.code, 0);
    // One set of buffers serves every row: six numbers and then the name, which has room for 128
    // characters and the closing null.
    int32_t v[6] = {};
    char name[129] = "";
    Sqlda row = sqlda(7);
    // Binds result column i straight to v[i], so each fetch refreshes the whole array.
    for (int i = 0; i < 6; ++i) set_var(row.get(), i, SQLDA_INT, 4, &v[i]);
    set_var(row.get(), 6, SQLDA_TEXT, sizeof name, name);
    std::vector<std::string> names;
    std::vector<std::vector<int32_t>> values;
    for (;;) {
        dbpp_fetch(&c.ca, "C_USAGE", DB_FETCH_RELATIVE, 1, row.get(), 0, 0);
        // Leaves the loop at the end of the rows and on an error alike; the check for 100 after it
        // tells the two apart.
        if (c.ca.code != 0) break;
        names.push_back(name);
        // The numbers are copied out because the next fetch overwrites v.
        values.emplace_back(v, v + 6);
    }
    EXPECT_EQ(c.ca.code, 100);
    dbpp_close(&c.ca, "C_USAGE");
    // Tables come first and the three summary rows last. The indexes below rely on this order (0
    // big, 1 small, 2 free, 3 other, 4 total), so a mismatch has to stop the test here.
    ASSERT_EQ(names, (std::vector<std::string>{"big", "small", "Free pages", "Other pages", "Total pages"}));
    // 400 rows of over 200 bytes fill many pages, nearly all of each.
    EXPECT_GT(values[0][1], 20);
    // Column 2 is how full the table's pages are, in percent; column 1 counts those pages and
    // column 3 the index pages.
    EXPECT_GT(values[0][2], 50);
    EXPECT_LE(values[0][2], 100);
    EXPECT_GT(values[0][3], 20);
    // An empty table still takes one page, and without an index it has no index pages.
    EXPECT_EQ(values[1][1], 1);
    EXPECT_EQ(values[1][3], 0);
    // The total is free and other pages, big's table and index pages, and small's table page.
    // Small's index pages can be left out because they were just shown to be 0.
    EXPECT_EQ(values[4][1], values[2][1] + values[3][1] + values[0][1] + values[0][3] + values[1][1]);
    EXPECT_GT(values[3][1], 0);
    // Column 0 is the table's id in the catalogue. If the query failed, stoi would throw on the
    // "<code ...>" text, and gtest would report that as a failure.
    EXPECT_EQ(values[0][0], std::stoi(c.one("select table_id from SYS.SYSTABLE where table_name = 'big'")));
}

TEST_F(ToolSide, AuditCallAndDropConnectionAreLoggedAndStatementsNamed) {
    Server server("aud_side");
    ASSERT_TRUE(server.started());
    Client a(server.dba());
    // Connected after a, which the search for its number in the log depends on.
    Client b(server.dba());
    ASSERT_TRUE(a.connected && b.connected);

    int16_t n = 0;
    dbpp_prepare(&a.ca, nullptr, nullptr, &n, "CALL qv_audit_string( :string )", nullptr, DB_PREPARE_ONE_SHOT);
    ASSERT_EQ(a.ca.code, 0);
    // Holds blanks, a semicolon and a percent sign to show the log's escaping: a blank becomes %20
    // and % becomes %25, while the semicolon stays.
    char text[1024] = "tester changed the database with ulvane; 100% sure";
    Sqlda in = sqlda(1);
    set_var(in.get(), 0, SQLDA_TEXT, sizeof text, text);
    dbpp_execute_into(&a.ca, nullptr, nullptr, &n, in.get(), nullptr);
    EXPECT_EQ(a.ca.code, 0);
    EXPECT_TRUE(server.process().wait_for_log("audit text=tester%20changed%20the%20database%20with%20ulvane;%20100%25%20sure"))
        << "audit line";
    // The statement is logged with its marker and not with the value, and only once although it
    // was prepared and executed in two calls.
    EXPECT_EQ(server.count_log("statement text=CALL%20qv_audit_string(%20:string%20)"), 1);

    // b's number from the log: the second connection.
    std::string number;
    int seen = 0;
    for (const std::string& line : server.process().log_lines()) {
        const size_t at = line.find("connected number=");
        // seen goes up only on lines that hold the mark, because the first test cuts the second
        // short. Just the second such line gets through; later ones make seen 3 or more and are
        // skipped.
        if (at == std::string::npos || ++seen != 2) continue;
        // "connected number=" is 17 characters long, so the number starts at at + 17 and runs to
        // the next blank.
        number = line.substr(at + 17, line.find(' ', at + 17) - at - 17);
    }
    ASSERT_FALSE(number.empty());
    EXPECT_EQ(a.run("DROP CONNECTION " + number), 0);
    EXPECT_EQ(server.count_log("drop connection=" + number), 1);
    // The dropped connection ends at its next request; the other goes on.
    EXPECT_LT(b.run("select 1"), 0);
    // Looked for only after b's failed request, since that request is what ends the connection.
    EXPECT_EQ(server.count_log("closed by=drop"), 1);
    // Keeps b's destructor from disconnecting a connection the server has already closed.
    b.connected = false;
    EXPECT_EQ(a.one("select 2"), "2");
    // A number no connection has: the server's "connection not found".
    EXPECT_EQ(a.run("DROP CONNECTION 9999"), -108);
    // A statement that fails is logged all the same.
    EXPECT_EQ(server.count_log("statement text=DROP%20CONNECTION%209999"), 1);
}

TEST_F(ToolSide, AnswerFileAnswersMatchingStatementsFirst) {
    testing_util::TempDir dir;
    const std::string file = dir.file("answers.txt");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server reads it. Each match line opens an entry, the lines after it say what to answer, and
    // * stands for any further text.
    std::ofstream(file) << "# answers of the test\n"
                           "match select   COUNT(*) from sys.systable *\n"
                           "rows=SELECT CAST(77 AS INTEGER)\n"
                           "match create table later_t*\n"
                           "error=-134,42W21,Not now\n"
                           "first=2\n"
                           "match drop table gone_t\n"
                           "error=100,02000,Row not found\n"
                           "match update parts set *\n"
                           "ok\n"
                           "delay=50\n"
                           "message=1,0,hello from the answers\n";
    Server server("ans_side", {"-zr-answers", file});
    ASSERT_TRUE(server.started());
    Client c(server.dba());
    ASSERT_TRUE(c.connected);
    // Case, line breaks and the number of blanks do not matter for the match. The entry's own
    // SELECT is run in place of the statement, which gives 77.
    EXPECT_EQ(c.one("SELECT count(*)\n FROM SYS.SYSTABLE\n WHERE table_name = 'x'"), "77");
    // The pattern wants more after the table name: the ordinary path.
    const std::string plain = c.one("select count(*) from sys.systable");
    EXPECT_NE(plain, "77");
    EXPECT_EQ(plain.find("<code"), std::string::npos) << plain;
    EXPECT_EQ(c.run("CREATE TABLE later_t (a int)"), -134);
    // Spaced differently but matched by the same entry, so it uses up the second of the two
    // answers.
    EXPECT_EQ(c.run("create   table later_t(a int)"), -134);
    EXPECT_EQ(c.run("create table later_t(a int)"), 0);  // past first=2: the ordinary path
    // The third create really made the table, and it could do so only because the two answered
    // ones had made nothing.
    EXPECT_EQ(c.one("select count(*) from later_t"), "0");
    // An answer may carry a positive code as well: 100 comes back as given and not as an error.
    EXPECT_EQ(c.run("drop table gone_t"), 100);
    // No such table, but the answer comes first.
    EXPECT_EQ(c.run("update parts set a = 1"), 0);
    // Statements answered from the file still reach the log, with the text the client sent.
    EXPECT_EQ(server.count_log("statement text=update%20parts%20set%20a%20=%201"), 1);
}

TEST_F(ToolSide, BrokenAnswerFilesAreBadCommandLines) {
    testing_util::TempDir dir;
    // Each text breaks one rule, so a status other than 255 points to the one check that let it
    // through.
    const char* texts[] = {
        "ok\n",                                  // an action before any match
        "match x\nerror=-1\n",                   // no state
        "match x\nerror=-1,4200,short state\n",  // a state of four
        "match x\nerror=0,42000,zero\n",         // no code
        "match x\nfirst=-3\n",
        "match x\nfly=1\n",
        "match x\ndelay=soon\n",
        "match x\nparameters=in,sideways\n",   // a direction that is none
    };
    for (const char* text : texts) {
        const std::string file = dir.file("bad.txt");
        // Opening the stream empties the file, so every round leaves just its own text under the
        // same name.
        std::ofstream(file) << text;
        const wire::FinishedRun run = wire::run_fenro9({"-n", "ans_bad", "-zr-answers", file, "-zr-lifetime", "5"});
        EXPECT_EQ(run.start_status, 255) << text;
    }
    // A file that was not written at all is refused with the same status as one with bad contents.
    const wire::FinishedRun missing =
        wire::run_fenro9({"-n", "ans_bad", "-zr-answers", dir.file("none.txt"), "-zr-lifetime", "5"});
    EXPECT_EQ(missing.start_status, 255);
}

}  // namespace
