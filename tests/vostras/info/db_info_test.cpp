// DBInfo, DBInfoDump and DBInfoFree through the real libvostra9.so against
// real fenro9 processes on loopback: the record field by field for every
// block version that brings in fields (and fields a version lacks left
// alone), names cut to their buffers, the page-usage list from the
// server's own count and from fixed answer-file rows (bytes used, the
// totals, a missing procedure, rows no server should send), the dump's
// lines exactly, and the record's list after DBInfoFree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vostras/info/info_rig.h"

namespace {

using info_test::answers;
using info_test::id_text;
using info_test::InfoServer;
using info_test::received;

// Values a field holds before DBInfo runs, chosen so that a written field is told from one left
// alone. The byte serves the checksum field, where DBInfo writes 0 or 1.
constexpr int32_t kUntouched = 7777;
constexpr uint8_t kUntouchedByte = 0xEE;
// Recognised by its address, not its contents: a record whose list pointer still equals it was not
// given a list by DBInfo.
DBInfoPageUsage g_untouched_list{};

// A record with buffers of the test's sizes; every field DBInfo may leave
// alone holds a value of the test's first.
struct Record {
    // The block holds pointers into this same Record, so a Record must not be copied: the copy
    // would write into the first one's buffers, and both would free the same list.
    DBInfoParms p{};
    char file[256], log[256], note[32], mirror[256], collation_name[130], classes[16];
    // connection_string points into this string, so it has to live as long as the block does.
    std::string connection;

    Record(uint16_t version, const std::string& text, uint16_t name_size = 256) : connection(text) {
        // The smallest buffer has 16 bytes, and the word needs 10 with its terminator.
        for (char* b : {file, log, note, mirror, collation_name, classes}) strcpy(b, "untouched");
        p.version = version;
        p.error_callback = info_test::on_error;
        p.message_callback = info_test::on_message;
        // One size serves the file, log and mirror names. It may be smaller than the real buffers,
        // which lets a test force a cut without risking the memory behind them.
        p.file_name_size = name_size;
        p.file_name = file;
        p.log_name_size = name_size;
        p.log_name = log;
        p.note_size = sizeof note;
        p.note = note;
        p.connection_string = connection.c_str();
        p.page_usage = DB_INFO_PAGE_USAGE;
        p.page_usage_list = &g_untouched_list;
        p.total_pages = p.free_pages = p.other_pages = kUntouched;
        p.mirror_name_size = name_size;
        p.mirror_name = mirror;
        p.collation_name = collation_name;
        p.collation_name_size = sizeof collation_name;
        p.classes_version = classes;
        p.classes_version_size = sizeof classes;
        p.checksum = kUntouchedByte;
    }
    ~Record() {
        // The static node did not come from DBInfo and must not be freed; any other pointer, null
        // included, goes to DBInfoFree.
        if (p.page_usage_list != &g_untouched_list) DBInfoFree(&p);
    }
    std::vector<const DBInfoPageUsage*> nodes() const {
        std::vector<const DBInfoPageUsage*> out;
        // A list DBInfo left alone counts as no nodes, the same as an empty one; tests that care
        // about the difference compare the pointer.
        if (p.page_usage_list == &g_untouched_list) return out;
        for (const DBInfoPageUsage* n = p.page_usage_list; n != nullptr; n = n->next) out.push_back(n);
        return out;
    }
};

// Runs a statement as DBA on the server's database.
void run(const InfoServer& server, const std::vector<std::string>& sql) {
    // DBInfo reads over a connection of its own, so the changes are committed before the test
    // calls it.
    esqltest::ConnectedClient c(server.dba());
    for (const std::string& s : sql) c.run(s.c_str());
    c.commit();
}

class DbInfo : public info_test::StartedInfoTools {};

TEST_F(DbInfo, EveryVersionFillsItsFieldsAndLeavesTheOthers) {
    // Declared before the server, so the directory is removed after the server that writes its
    // logs there is gone.
    testing_util::TempDir logs;
    InfoServer server("info_all", {"-gp", "2048", "-zr-log", logs.file("info.log"), "-zr-log-mirror",
                                   logs.file("info.mlg"), "-zr-reply", "property.Checksum=ON", "-zr-reply",
                                   "property.Encryption=AES", "-zr-reply", "property.BlankPadding=ON", "-zr-reply",
                                   "property.CaseSensitive=ON", "-zr-reply", "property.Collation=850LATIN1"});
    ASSERT_TRUE(server.started());
    // The collation row supplies the long name expected below. The Java class row is needed as
    // well: without a class the version '1.1.3' is not reported, as the plain database further
    // down shows.
    run(server, {"INSERT INTO SYS.SYSCOLLATION VALUES (2, '850LATIN1', 'Code Page 850, Multilingual', x'00')",
                 "UPDATE SYS.SYSINFO SET classes_version = '1.1.3'",
                 "INSERT INTO SYS.SYSJAVACLASS(class_id, class_name) VALUES (1, 'demo.Hello')",
                 "CREATE TABLE parts(id INT PRIMARY KEY, name VARCHAR(40))", "CREATE INDEX parts_name ON parts(name)",
                 "INSERT INTO parts VALUES (1, 'bolt'), (2, 'nut')"});

    // The versions stand on both sides of each step: 7999 and 8000 for the collation name, 8019
    // and 8020 for the classes version, 9019 and 9020 for the checksum. usage covers the mirror
    // name too, which arrives together with the page-usage fields.
    struct Case {
        uint16_t version;
        bool usage, collation_name, classes, checksum;
    } const cases[] = {
        {2, false, false, false, false},    {7999, true, false, false, false}, {8000, true, true, false, false},
        {8019, true, true, false, false},   {8020, true, true, true, false},   {9019, true, true, true, false},
        {9020, true, true, true, true},     {9022, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        received() = {};
        Record r(c.version, server.dba());
        // The server and its log serve all the cases, so the calls of one case are a difference,
        // not the total.
        const int calls_before = server.count_log("qv_table_page_usage");
        ASSERT_EQ(DBInfo(&r.p), TOOL_OK);
        // errors[0] is evaluated only when the expectation fails, that is when there is an error,
        // so the empty vector is never indexed.
        EXPECT_TRUE(received().errors.empty()) << received().errors[0];
        EXPECT_EQ(std::string(r.file), server.file());
        EXPECT_EQ(std::string(r.log), logs.file("info.log"));
        // The note is emptied although the database has none to give; a failed call leaves it
        // alone, as a later test checks.
        EXPECT_EQ(std::string(r.note), "");
        // The flags are compared whole, so a bit set without cause fails as well.
        EXPECT_EQ(r.p.info_flags,
                  DB_INFO_FILLED | DB_INFO_BLANK_PADDING | DB_INFO_CASE_SENSITIVE | DB_INFO_ENCRYPTED);
        EXPECT_EQ(std::string(r.p.collation_label), "850LATIN1");
        EXPECT_EQ(r.p.page_size, 2048);
        EXPECT_EQ(r.p.compression, 0);
        EXPECT_EQ(std::string(r.mirror), c.usage ? logs.file("info.mlg") : "untouched");
        EXPECT_EQ(std::string(r.collation_name), c.collation_name ? "Code Page 850, Multilingual" : "untouched");
        EXPECT_EQ(std::string(r.classes), c.classes ? "1.1.3" : "untouched");
        EXPECT_EQ(r.p.checksum, c.checksum ? 1 : kUntouchedByte);
        EXPECT_EQ(server.count_log("qv_table_page_usage") - calls_before, c.usage ? 1 : 0);
        if (!c.usage) {
            EXPECT_EQ(r.p.page_usage_list, &g_untouched_list);
            EXPECT_EQ(r.p.total_pages, kUntouched);
            EXPECT_EQ(r.p.free_pages, kUntouched);
            EXPECT_EQ(r.p.other_pages, kUntouched);
            // Nor does the dump read them: no free pages, no table, no mirror.
            r.p.flags = DB_INFO_DUMP_MIRROR;
            // The dump's messages are collected afresh; the mirror was asked for through the
            // flags, yet a record of this version has no such field to show.
            received() = {};
            ASSERT_EQ(DBInfoDump(&r.p), TOOL_OK);
            for (const std::string& m : received().messages)
                for (const char* id : {"ID 5450", "ID 5384", "ID 5465", "ID 5516", "ID 10284", "ID 10286"})
                    EXPECT_EQ(m.rfind(id, 0), std::string::npos) << m;
            continue;
        }
        // The server's own count: the table and its index, and the file's
        // pages in three rows that add up.
        const auto nodes = r.nodes();
        // The one table made by the test is the one node: system tables get none.
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(std::string(nodes[0]->table_name), "parts");
        EXPECT_GE(nodes[0]->table_pages, 1);
        EXPECT_GE(nodes[0]->index_pages, 1);
        EXPECT_GT(nodes[0]->table_use_percent, 0);
        EXPECT_LE(nodes[0]->table_use_percent, 100);
        EXPECT_GE(r.p.free_pages, 0);
        EXPECT_GT(r.p.other_pages, 0);
        // The total must be the sum of its parts. This holds for the server's own count; the
        // answer-file tests below give totals that need not add up.
        EXPECT_EQ(r.p.total_pages,
                  r.p.free_pages + r.p.other_pages + nodes[0]->table_pages + nodes[0]->index_pages);
    }
}

// Databases made on a server's utility_db with CREATE DATABASE, each then
// served by a server of its own: what DBInfo reads comes from the file.
TEST_F(DbInfo, DatabasesOfEveryKindAsTheirFilesRecordThem) {
    testing_util::TempDir dir;
    // This server only creates the files. It stays up for the whole loop because the utility
    // connection below is used in every round.
    wire::StandInServer maker({"-n", "info_maker", "-zr-lifetime", "120"});
    ASSERT_TRUE(maker.started());
    struct Case {
        const char* name;
        std::string clauses;
        // Null when the server needs no key to open the file. That does not mean a plain database:
        // k_simple is encrypted and has none.
        const char* key;
        uint16_t page_size;
        bool log, mirror, checksum;
        uint8_t flags;  // besides DB_INFO_FILLED
        const char* collation;
        const char* classes;
    } const cases[] = {
        {"k_small", "PAGE SIZE 1024 LOG OFF", nullptr, 1024, false, false, false, 0, "1252LATIN1", ""},
        {"k_mirror",
         "PAGE SIZE 8192 LOG ON '" + dir.file("k_mirror.log") + "' MIRROR '" + dir.file("k_mirror.mlg") +
             "' CHECKSUM ON",
         nullptr, 8192, true, true, true, 0, "1252LATIN1", ""},
        {"k_aes", "PAGE SIZE 4096 ENCRYPTED ON KEY 'zebra' ALGORITHM 'AES256' CASE RESPECT BLANK PADDING ON CHECKSUM ON",
         "zebra", 4096, true, false, true, DB_INFO_ENCRYPTED | DB_INFO_CASE_SENSITIVE | DB_INFO_BLANK_PADDING,
         "1252LATIN1", ""},
        {"k_simple", "PAGE SIZE 2048 ENCRYPTED ON", nullptr, 2048, true, false, false, DB_INFO_ENCRYPTED,
         "1252LATIN1", ""},
        {"k_java", "PAGE SIZE 32768 COLLATION '850LATIN1' JAVA JDK '1.3'", nullptr, 32768, true, false, false, 0,
         "850LATIN1", "1.3"},
    };
    // Made after the maker and so closed before it, since locals are destroyed in reverse order.
    esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;ENG=info_maker;DBN=utility_db;" +
                                      esqltest::links(maker.port()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".db");
        utility.run(("CREATE DATABASE '" + file + "' " + c.clauses).c_str());
        std::vector<std::string> args = {"-n", c.name, file, "-zr-lifetime", "120"};
        // A database encrypted with a key of its own is opened by handing the same key to the
        // server that is to serve it.
        if (c.key != nullptr) args.insert(args.end(), {"-ek", c.key});
        wire::StandInServer server(args);
        ASSERT_TRUE(server.started()) << server.start_status();
        const std::string connection =
            "UID=DBA;PWD=sql;ENG=" + std::string(c.name) + ";" + esqltest::links(server.port());
        {
            // The client has a block of its own, so that its connection is closed before DBInfo
            // makes another.
            esqltest::ConnectedClient client(connection);
            client.run("CREATE TABLE t(a INT PRIMARY KEY, b VARCHAR(100))");
            client.commit();
        }
        received() = {};
        Record r(VOSTRAS_INTERFACE_VERSION, connection);
        ASSERT_EQ(DBInfo(&r.p), TOOL_OK);
        EXPECT_TRUE(received().errors.empty()) << received().errors[0];
        EXPECT_EQ(std::string(r.file), file);
        EXPECT_EQ(r.p.page_size, c.page_size);
        // Without a LOG clause the log is the database's name with .log in the same directory; LOG
        // OFF must give an empty name rather than leave the buffer alone.
        EXPECT_EQ(std::string(r.log), c.log ? (c.mirror ? dir.file("k_mirror.log") : dir.file(std::string(c.name) + ".log")) : "")
            << r.log;
        EXPECT_EQ(std::string(r.mirror), c.mirror ? dir.file("k_mirror.mlg") : "");
        EXPECT_EQ(r.p.checksum, c.checksum ? 1 : 0);
        EXPECT_EQ(r.p.info_flags, DB_INFO_FILLED | c.flags);
        EXPECT_EQ(r.p.compression, 0);
        EXPECT_EQ(std::string(r.p.collation_label), c.collation);
        // Here the collation 850LATIN1 has no long name on record, so its label is expected in its
        // place; the first test inserts a row for it and gets the long name. The std::string makes
        // this a comparison of text, not of pointers.
        EXPECT_EQ(std::string(r.collation_name), c.collation == std::string("1252LATIN1")
                                                     ? "Code Page 1252, Western European"
                                                     : c.collation);
        // k_java reports its version without any class inserted by the test: the JAVA JDK clause
        // is enough.
        EXPECT_EQ(std::string(r.classes), c.classes);
        // The file's six pages (one on its free list) and the store's.
        const auto nodes = r.nodes();
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(std::string(nodes[0]->table_name), "t");
        EXPECT_GE(r.p.free_pages, 1);
        // More than the six pages of the file as created, because the table made above is counted
        // too.
        EXPECT_GT(r.p.total_pages, 6);
        EXPECT_EQ(r.p.total_pages,
                  r.p.free_pages + r.p.other_pages + nodes[0]->table_pages + nodes[0]->index_pages);
    }
}

TEST_F(DbInfo, PlainDatabaseNamesCutToTheirBuffersAndNoLog) {
    InfoServer server("info_plain_database_with_a_long_name", {"-zr-no-log"});
    ASSERT_TRUE(server.started());
    run(server, {"UPDATE SYS.SYSINFO SET classes_version = '1.1.3'"});
    // Twelve bytes hold 11 characters and the terminator, so the file name must come back cut to
    // 11 and still be terminated.
    Record r(VOSTRAS_INTERFACE_VERSION, server.dba(), 12);
    // A current version that does not ask for page usage. In contrast to an old version, whose
    // fields stay as they were, the list is set to null, the free pages to the unknown mark and
    // the total to 0, and the procedure is not called.
    r.p.page_usage = 0;
    ASSERT_EQ(DBInfo(&r.p), TOOL_OK);
    EXPECT_EQ(std::string(r.file), server.file().substr(0, 11));
    EXPECT_EQ(std::string(r.log), "");
    EXPECT_EQ(std::string(r.mirror), "");
    EXPECT_EQ(r.p.info_flags, DB_INFO_FILLED);
    EXPECT_EQ(std::string(r.p.collation_label), "1252LATIN1");
    EXPECT_EQ(std::string(r.collation_name), "Code Page 1252, Western European");
    EXPECT_EQ(r.p.page_size, 4096);
    // "1.1.3" without Java classes is no classes version.
    EXPECT_EQ(std::string(r.classes), "");
    EXPECT_EQ(r.p.checksum, 0);
    EXPECT_EQ(r.p.page_usage_list, nullptr);
    EXPECT_EQ(r.p.free_pages, DB_INFO_FREE_PAGES_UNKNOWN);
    EXPECT_EQ(r.p.total_pages, 0);
    EXPECT_EQ(server.count_log("qv_table_page_usage"), 0);

    // The dump of a record without page usage and without a log.
    received() = {};
    ASSERT_EQ(DBInfoDump(&r.p), TOOL_OK);
    // The whole output in order. Where a value is a yes or no or is missing, the argument is
    // itself a message, as "ID 5501:" is, so the dump looks up two texts for one line. The name is
    // printed as the record holds it, cut, and nothing about free pages or tables appears.
    EXPECT_EQ(received().messages,
              (std::vector<std::string>{id_text(5410, {server.file().substr(0, 11)}), id_text(5515),
                                        id_text(5400, {"ID 5501:"}), id_text(5529, {"4096"}),
                                        id_text(5432, {"ID 5501:"}), id_text(5528, {"ID 5501:"}),
                                        id_text(5385, {"ID 5517:"}),
                                        id_text(5391, {"1252LATIN1", "Code Page 1252, Western European"}),
                                        id_text(10632, {"ID 5501:"}), id_text(14559, {"ID 5501:"})}));
}

TEST_F(DbInfo, PropertiesThatCannotBeReadEndAfterRollbackAndDisconnect) {
    testing_util::TempDir dir;
    // The star makes the match cover any statement beginning with this text, so reading the
    // properties fails at the server while connecting still works.
    InfoServer server("info_fail", {"-zr-answers", answers(dir, "match SELECT db_property( 'File' )*\n"
                                                                "error=-131,42W04,Syntax error near property\n")});
    ASSERT_TRUE(server.started());
    Record r(VOSTRAS_INTERFACE_VERSION, server.dba());
    EXPECT_EQ(DBInfo(&r.p), TOOL_FAILED);
    EXPECT_EQ(received().errors, (std::vector<std::string>{id_text(5451, {"Syntax error near property"})}));
    // The bit is the caller's sign that the record can be used; after a failure it must be clear
    // even though some fields were already changed.
    EXPECT_EQ(r.p.info_flags & DB_INFO_FILLED, 0);
    // The note is still the test's own, so it is emptied only once the properties have been read.
    EXPECT_EQ(std::string(r.note), "untouched");
    // The failure must not leave the connection behind: one rollback, one disconnect, and no
    // page-usage call after the error.
    EXPECT_EQ(server.count_log(" rollback"), 1);
    EXPECT_EQ(server.count_log(" disconnect"), 1);
    EXPECT_EQ(server.count_log("qv_table_page_usage"), 0);
    // The list was emptied before anything was read.
    EXPECT_EQ(r.p.page_usage_list, nullptr);

    received() = {};
    // A dump of a record that was never filled still succeeds and prints what there is. Since page
    // usage was asked for, it ends with the line of sums even though the list is empty.
    ASSERT_EQ(DBInfoDump(&r.p), TOOL_OK);
    ASSERT_FALSE(received().messages.empty());
    EXPECT_EQ(received().messages.back().rfind("ID 10286:", 0), 0u) << "the table of a record asked for it";
    EXPECT_NE(std::find(received().messages.begin(), received().messages.end(), id_text(5520)),
              received().messages.end());
    EXPECT_NE(std::find(received().messages.begin(), received().messages.end(), id_text(5384)),
              received().messages.end());
}

TEST_F(DbInfo, FailuresBeforeAnyStatement) {
    {
        // One version above the newest is refused before anything is done: no connection is
        // reported as failed, and the list pointer is still the test's own.
        Record r(VOSTRAS_INTERFACE_VERSION + 1, "UID=DBA;PWD=sql");
        EXPECT_EQ(DBInfo(&r.p), TOOL_FAILED);
        EXPECT_EQ(received().errors, (std::vector<std::string>{id_text(5521, {"9023"})}));
        EXPECT_EQ(r.p.page_usage_list, &g_untouched_list);
    }
    InfoServer server("info_conn");
    ASSERT_TRUE(server.started());
    received() = {};
    Record r(VOSTRAS_INTERFACE_VERSION, "UID=DBA;PWD=wrong;" + server.reach());
    // A failed connection has a result of its own, apart from TOOL_FAILED, so a caller can tell it
    // from a failure in reading.
    EXPECT_EQ(DBInfo(&r.p), TOOL_CONNECT_FAILED);
    ASSERT_EQ(received().errors.size(), 1u);
    // Only the message and its place are fixed; the reason that follows is left open.
    EXPECT_EQ(received().errors[0].rfind("ID 5451: ", 0), 0u) << received().errors[0];
}

// Page-usage rows as the answer file gives them, the Total row included
// unless the test leaves it out.
std::string usage_rows(const std::string& rows) {
    // rows is a SELECT, with UNION ALL for further rows. Its columns are table id, table pages,
    // table use in percent, index pages, index use in percent, one that is 0 throughout these
    // tests, and the name. 'Free pages', 'Other pages' and 'Total pages' carry their count in the
    // second column.
    return "match CALL dbo.qv_table_page_usage()\nrows=" + rows + "\n";
}

TEST_F(DbInfo, PageUsageRowsBecomeTheListAndTheDumpsTable) {
    testing_util::TempDir dir;
    // A name of 128 characters has to reach its node whole.
    const std::string name128(128, 'n');
    InfoServer server(
        "info_rows",
        {"-gp", "4096", "-zr-answers",
         answers(dir, usage_rows("SELECT 7, 10, 50, 4, 25, 0, 'parts'"
                                 " UNION ALL SELECT 9, 0, 0, 2, 100, 0, 'empty%1'"
                                 " UNION ALL SELECT 4294967295, -5, 10, 3, 33, 0, '" + name128 + "'"
                                 " UNION ALL SELECT 0, 3, 0, 0, 0, 0, 'Free pages'"
                                 " UNION ALL SELECT 0, 11, 0, 0, 0, 0, 'Other pages'"
                                 " UNION ALL SELECT 0, 40, 0, 0, 0, 0, 'Total pages'"))});
    ASSERT_TRUE(server.started());
    Record r(VOSTRAS_INTERFACE_VERSION, server.dba());
    ASSERT_EQ(DBInfo(&r.p), TOOL_OK);
    EXPECT_TRUE(received().errors.empty());
    const auto nodes = r.nodes();
    // Six rows, three nodes: the three named totals go into the record's own fields.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->table_id, 7u);
    EXPECT_EQ(nodes[0]->table_pages, 10);
    EXPECT_EQ(nodes[0]->table_use_percent, 50);
    // Bytes used are pages times page size times percent: 10 * 4096 * 50 / 100 = 20480. The index
    // gives 4 * 4096 * 25 / 100 = 4096.
    EXPECT_EQ(nodes[0]->table_bytes_used, 20480);
    EXPECT_EQ(nodes[0]->index_pages, 4);
    EXPECT_EQ(nodes[0]->index_use_percent, 25);
    EXPECT_EQ(nodes[0]->index_bytes_used, 4096);
    // The placeholder in the name must be kept as plain text.
    EXPECT_EQ(std::string(nodes[1]->table_name), "empty%1");
    EXPECT_EQ(nodes[1]->index_bytes_used, 8192);
    EXPECT_EQ(nodes[2]->table_id, 4294967295u);
    EXPECT_EQ(std::string(nodes[2]->table_name), name128);
    // A negative count is calculated like any other: -5 * 4096 * 10 / 100 = -2048.
    EXPECT_EQ(nodes[2]->table_bytes_used, -2048);
    // 33 % of 3 pages of 4096 bytes: 4055.04 rounds to 4055.
    EXPECT_EQ(nodes[2]->index_bytes_used, 4055);
    EXPECT_EQ(r.p.free_pages, 3);
    EXPECT_EQ(r.p.other_pages, 11);
    EXPECT_EQ(r.p.total_pages, 40);

    received() = {};
    r.p.flags = DB_INFO_DUMP_MIRROR;
    strcpy(r.note, "a note");
    ASSERT_EQ(DBInfoDump(&r.p), TOOL_OK);
    // The share of parts is (10 + 4) * 100 / 40 = 35 percent. The sums take in the rows that have
    // no line: table pages 10 + 0 - 5 = 5, index pages 4 + 2 + 3 = 9.
    const std::vector<std::string> table = {
        "",
        "",
        id_text(10284),
        id_text(10285),
        "     -----  --------  -----  --------  -----  -------  ----",
        "         7        10  ( 50)         4  ( 25)     35    parts",
        // Table pages of 0 or below are no line, but count in the sums.
        "            ========         ========",
        id_text(10286, {"        5", "        9", "3", "11", "40"}),
    };
    const auto& m = received().messages;
    // Makes sure the first five messages and the table do not overlap, and that the iterator
    // arithmetic below stays within the vector.
    ASSERT_GE(m.size(), table.size() + 5);
    EXPECT_EQ(m[0], id_text(5602, {"a note"}));
    EXPECT_EQ(m[1], id_text(5410, {server.file()}));
    EXPECT_EQ(m[2].rfind("ID 5464: /", 0), 0u) << m[2];
    EXPECT_EQ(m[3], id_text(5516));
    EXPECT_EQ(m[4], id_text(5450, {"3"}));
    // The table is compared from the end, so the property lines between it and the first five
    // messages are left to other tests.
    EXPECT_EQ(std::vector<std::string>(m.end() - static_cast<long>(table.size()), m.end()), table);
}

TEST_F(DbInfo, NegativeTablePagesCountInTheSumsOnly) {
    testing_util::TempDir dir;
    InfoServer server("info_neg", {"-zr-answers", answers(dir, usage_rows("SELECT 4294967295, 2, 10, 3, 33, 0, 'big'"
                                                                          " UNION ALL SELECT 5, -7, 0, 0, 0, 0, 'neg'"
                                                                          " UNION ALL SELECT 0, 8, 0, 0, 0, 0, "
                                                                          "'Total pages'"))});
    ASSERT_TRUE(server.started());
    Record r(VOSTRAS_INTERFACE_VERSION, server.dba());
    ASSERT_EQ(DBInfo(&r.p), TOOL_OK);
    received() = {};
    ASSERT_EQ(DBInfoDump(&r.p), TOOL_OK);
    const auto& m = received().messages;
    // Keeps the indexes counted back from the end from wrapping below zero.
    ASSERT_GE(m.size(), 4u);
    // A table id past 31 bits prints as the line's signed number.
    EXPECT_EQ(m[m.size() - 3], "        -1         2  ( 10)         3  ( 33)     63    big");
    // The sums are 2 - 7 = -5 and 3 + 0 = 3. Without a 'Free pages' row the free count stays at
    // its unknown mark, printed as -1, whereas the missing 'Other pages' row leaves 0.
    EXPECT_EQ(m[m.size() - 1], id_text(10286, {"       -5", "        3", "-1", "0", "8"}));
}

TEST_F(DbInfo, WithoutATotalRowTheSharesAreZero) {
    testing_util::TempDir dir;
    InfoServer server("info_nototal", {"-zr-answers", answers(dir, usage_rows("SELECT 7, 10, 50, 4, 25, 0, 'parts'"
                                                                              " UNION ALL SELECT 0, 3, 0, 0, 0, 0, "
                                                                              "'Free pages'"))});
    ASSERT_TRUE(server.started());
    Record r(VOSTRAS_INTERFACE_VERSION, server.dba());
    ASSERT_EQ(DBInfo(&r.p), TOOL_OK);
    // The total comes from its row alone and is not added up from the tables.
    EXPECT_EQ(r.p.total_pages, 0);
    received() = {};
    ASSERT_EQ(DBInfoDump(&r.p), TOOL_OK);
    const auto& m = received().messages;
    ASSERT_GE(m.size(), 3u);
    // With a total of 0 the share cannot be worked out by division, so the 14 pages of the table
    // show 0 percent.
    EXPECT_EQ(m[m.size() - 3], "         7        10  ( 50)         4  ( 25)      0    parts");
}

TEST_F(DbInfo, HugeCountsStayWithinTheirFields) {
    testing_util::TempDir dir;
    // The byte counts far exceed 64 bits: 2147483647 pages of 32768 bytes at 2147483647 percent is
    // about 2 to the power 70. They must stop at the ends of the int64_t range instead of
    // wrapping, the negative index pages at the lower end.
    InfoServer server("info_huge", {"-gp", "32768", "-zr-answers",
                                    answers(dir, usage_rows("SELECT 1, 2147483647, 2147483647, -2147483648, "
                                                            "2147483647, 0, 'huge' UNION ALL SELECT 0, 1, 0, 0, 0, "
                                                            "0, 'Total pages'"))});
    ASSERT_TRUE(server.started());
    Record r(VOSTRAS_INTERFACE_VERSION, server.dba());
    ASSERT_EQ(DBInfo(&r.p), TOOL_OK);
    const auto nodes = r.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->table_bytes_used, INT64_MAX);
    EXPECT_EQ(nodes[0]->index_bytes_used, INT64_MIN);
    received() = {};
    ASSERT_EQ(DBInfoDump(&r.p), TOOL_OK);
    ASSERT_GE(received().messages.size(), 3u);
    // The two page counts add up to -1, and against a total of 1 page that is -100 percent. Adding
    // them must not go wrong at the limits of 32 bits, and numbers wider than their column
    // lengthen the line rather than being cut.
    EXPECT_EQ(received().messages[received().messages.size() - 3],
              "         1 2147483647  (2147483647) -2147483648  (2147483647)    -100    huge");
}

TEST_F(DbInfo, AMissingProcedureLeavesTheUsageOut) {
    testing_util::TempDir dir;
    // The error stands for a database that lacks the procedure; the properties are still answered
    // as usual.
    InfoServer server("info_noproc", {"-zr-answers", answers(dir, "match CALL dbo.qv_table_page_usage()\n"
                                                                  "error=-265,42W11,Procedure 'qv_table_page_usage' "
                                                                  "not found\n")});
    ASSERT_TRUE(server.started());
    Record r(VOSTRAS_INTERFACE_VERSION, server.dba());
    // Unlike unreadable properties, this does not fail the call: the server's error and a second
    // message are reported, the record counts as filled, and the usage fields read as empty and
    // unknown.
    EXPECT_EQ(DBInfo(&r.p), TOOL_OK);
    EXPECT_EQ(received().errors,
              (std::vector<std::string>{id_text(5451, {"Procedure 'qv_table_page_usage' not found"}),
                                        id_text(7821)}));
    EXPECT_EQ(r.p.info_flags & DB_INFO_FILLED, DB_INFO_FILLED);
    EXPECT_EQ(r.p.page_usage_list, nullptr);
    EXPECT_EQ(r.p.free_pages, DB_INFO_FREE_PAGES_UNKNOWN);
    // The transaction is rolled back once, on this path too.
    EXPECT_EQ(server.count_log(" rollback"), 1);
}

TEST_F(DbInfo, FreeEmptiesTheListSoLaterCallsFindNothing) {
    testing_util::TempDir dir;
    InfoServer server("info_free", {"-zr-answers", answers(dir, usage_rows("SELECT 7, 10, 50, 4, 25, 0, 'parts'"
                                                                           " UNION ALL SELECT 0, 40, 0, 0, 0, 0, "
                                                                           "'Total pages'"))});
    ASSERT_TRUE(server.started());
    Record r(VOSTRAS_INTERFACE_VERSION, server.dba());
    ASSERT_EQ(DBInfo(&r.p), TOOL_OK);
    ASSERT_NE(r.p.page_usage_list, nullptr);
    EXPECT_EQ(DBInfoFree(&r.p), TOOL_OK);
    EXPECT_EQ(r.p.page_usage_list, nullptr);
    // The first call set the pointer to null, so a second one finds nothing to free and still
    // succeeds.
    EXPECT_EQ(DBInfoFree(&r.p), TOOL_OK);
    received() = {};
    ASSERT_EQ(DBInfoDump(&r.p), TOOL_OK);
    const auto& m = received().messages;
    ASSERT_GE(m.size(), 2u);
    // With the list gone the rule follows the headings at once, without a table line.
    EXPECT_EQ(m[m.size() - 2], "            ========         ========");
    // The sums are added up from the list and so are 0, while the total of 40 is kept in the
    // record and survives DBInfoFree. No 'Free pages' row was sent, hence -1.
    EXPECT_EQ(m.back(), id_text(10286, {"        0", "        0", "-1", "0", "40"}));

    // Flag bit 0: nothing at all.
    received() = {};
    // The flag wins over everything else in the record, which is still filled and would otherwise
    // print.
    r.p.flags = DB_INFO_DUMP_NOTHING;
    EXPECT_EQ(DBInfoDump(&r.p), TOOL_OK);
    EXPECT_TRUE(received().messages.empty());
    // A version-2 record has no list to free: DBInfoFree does not touch it.
    Record old(2, server.dba());
    EXPECT_EQ(DBInfoFree(&old.p), TOOL_OK);
    EXPECT_EQ(old.p.page_usage_list, &g_untouched_list);
}

}  // namespace
