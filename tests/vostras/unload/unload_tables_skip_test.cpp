// Which tables an unload writes, on a real fenro9 server: a database
// holding the RowGenerator owner's system tables (excluded, data-only and
// kept ones), the messaging repository, the built-in DBA tables,
// mw_systabgroup's tables with and without rows, and user tables, unloaded
// by DBUnload under each table-list mode; and the Java rule through
// SkipTable with the server answering the column query.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/table_list_nodes.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_message_ids.h"
#include "vostras/name_list.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_tables.h"

namespace tables_skip_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;

// The "owner"."table" names after each occurrence of `head`, in order.
std::string names_after(const std::string& script, const std::string& head) {
    std::string out;
    for (size_t at = script.find(head); at != std::string::npos; at = script.find(head, at + 1)) {
        const size_t from = at + head.size();
        const size_t end = script.find_first_of("\n ", script.find("\".\"", from) + 3);
        out += (out.empty() ? "" : " ") + script.substr(from, end - from);
    }
    return out;
}

class TablesSkip : public unload_test::UnloadTest {};

TEST_F(TablesSkip, TablesWrittenByCatalogueAndTableList) {
    start("", {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
    const std::string db = fresh_database(server(), sandbox_.dir(), "skips");
    run_all(db, {
        "CREATE TABLE \"dbo\".\"RowGenerator\" (\"row_num\" int)",
        "CREATE TABLE \"dbo\".\"mw_lastcommit\" (\"a\" int)",
        "CREATE TABLE \"dbo\".\"ixtun_log\" (\"a\" int)",
        "CREATE TABLE \"dbo\".\"cv_ym_repository\" (\"a\" int)",
        "CREATE TABLE \"dbo\".\"cv_ym_repository_props\" (\"a\" int)",
        "CREATE TABLE \"dbo\".\"cv_ym_global_props\" (\"a\" int)",
        "CREATE TABLE \"dbo\".\"cv_user\" (\"a\" int)",
        "INSERT INTO \"dbo\".\"cv_user\" VALUES (1)",
        "CREATE TABLE \"dbo\".\"zt_file\" (\"a\" int)",
        "CREATE TABLE \"DBA\".\"jdbc_columnprivileges\" (\"a\" int)",
        "CREATE TABLE \"DBA\".\"t1\" (\"a\" int)",
        "CREATE TABLE \"ann\".\"T2\" (\"a\" int)",
        "CREATE TABLE \"mw_systabgroup\".\"empty one\" (\"a\" int)",
        "CREATE TABLE \"mw_systabgroup\".\"full\" (\"a\" int)",
        "INSERT INTO \"mw_systabgroup\".\"full\" VALUES (1)",
        "CREATE TABLE \"mw_systabgroup\".\"ixtun_master\" (\"a\" int)",
        "INSERT INTO \"mw_systabgroup\".\"ixtun_master\" VALUES (1)",
    });
    unload_test::TableList t2{"ANN.t2", "T1"};
    unload_test::TableList dotted{"t1", "dba.t2"};
    struct Case {
        const char* name;
        uint8_t mode;
        DBUnloadTableName* list;
        const char* created;  // CREATE TABLE in section 6
        const char* data;     // INPUT in section 8: every base table written, and the data-only ones
    };
    const Case cases[] = {
        {"no list", 0, nullptr, "\"dbo\".\"mw_lastcommit\" \"DBA\".\"t1\" \"ann\".\"T2\" \"mw_systabgroup\".\"full\"",
         "\"dbo\".\"mw_lastcommit\" \"dbo\".\"cv_user\" \"DBA\".\"t1\" \"ann\".\"T2\" \"mw_systabgroup\".\"full\""},
        {"include", DB_UNLOAD_TABLES_INCLUDE, t2.head(), "\"DBA\".\"t1\" \"ann\".\"T2\"", "\"DBA\".\"t1\" \"ann\".\"T2\""},
        {"exclude, another owner", DB_UNLOAD_TABLES_EXCLUDE, dotted.head(),
         "\"dbo\".\"mw_lastcommit\" \"ann\".\"T2\" \"mw_systabgroup\".\"full\"",
         "\"dbo\".\"mw_lastcommit\" \"dbo\".\"cv_user\" \"ann\".\"T2\" \"mw_systabgroup\".\"full\""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = sandbox_.dir().file("skip" + std::to_string(++n) + ".sql");
        const std::string data = sandbox_.dir().file("skip" + std::to_string(n) + "_data");
        UnloadParms block{};
        block.version = VOSTRAS_INTERFACE_VERSION;
        block.connection_string = db.c_str();
        block.error_callback = vostras_test::record_text;
        block.message_callback = vostras_test::record_text;
        block.reload_file_name = script.c_str();
        block.data_directory = data.c_str();
        block.options = DB_UNLOAD_NO_CONFIRM | c.mode;
        block.table_list = c.list;
        ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
        (void)unload_test::release_converted(&block, c.list);
        const std::string text = testing_util::read_file(script);
        EXPECT_EQ(names_after(text, "CREATE TABLE "), c.created);
        EXPECT_EQ(names_after(text, "INPUT INTO "), c.data);
    }
}

// A tool program's table list as ParseNameList makes it (the names in the
// nodes) handed straight to DBUnload, run after run in one process: owners,
// quotes, mixed case, blanks around the names and a table that does not
// exist, in include and exclude mode. The include list the run converted
// stays in the block, in reverse order; the caller's list is as it was.
TEST_F(TablesSkip, ParsedNameListStraightToDBUnload) {
    start("", {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
    const std::string db = fresh_database(server(), sandbox_.dir(), "parsed");
    run_all(db, {
        "GRANT CONNECT TO \"ann\" IDENTIFIED BY 'pw'",
        "GRANT RESOURCE TO \"ann\"",
        "CREATE TABLE \"DBA\".\"t1\" (\"a\" int)",
        "CREATE TABLE \"ann\".\"It's\" (\"a\" int)",
        "CREATE TABLE \"ann\".\"MixedCase\" (\"a\" int)",
        "CREATE TABLE \"ann\".\"q\"\"uote\" (\"a\" int)",
    });
    struct Free {
        void operator()(NameList* l) const { FreeNameList(l); }
    };
    struct Case {
        const char* text;
        uint8_t mode;
        const char* created;
    };
    const Case cases[] = {
        {"dba.T1, ANN.it's ,nosuch", DB_UNLOAD_TABLES_INCLUDE, "\"DBA\".\"t1\" \"ann\".\"It's\""},
        {"mixedcase,ann.Q\"UOTE", DB_UNLOAD_TABLES_INCLUDE, "\"ann\".\"MixedCase\" \"ann\".\"q\"\"uote\""},
        {"nosuch", DB_UNLOAD_TABLES_INCLUDE, ""},
        {"dba.T1, ANN.it's ,nosuch", DB_UNLOAD_TABLES_EXCLUDE,
         "\"ann\".\"MixedCase\" \"ann\".\"q\"\"uote\""},
        {"joe.t1,It's", DB_UNLOAD_TABLES_EXCLUDE, "\"DBA\".\"t1\" \"ann\".\"MixedCase\" \"ann\".\"q\"\"uote\""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::unique_ptr<NameList, Free> parsed(ParseNameList(c.text, vostras_test::record_text));
        ASSERT_NE(parsed, nullptr);
        auto* list = reinterpret_cast<DBUnloadTableName*>(parsed.get());
        const std::vector<std::string> names = unload_test::names_of(list);
        const std::string script = sandbox_.dir().file("parsed" + std::to_string(++n) + ".sql");
        const std::string data = sandbox_.dir().file("parsed" + std::to_string(n) + "_data");
        UnloadParms block = unload_test::unload_block(db, script, data);
        block.options |= c.mode;
        block.table_list = list;
        ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
        // An include list is converted (an exclude list is read as it is).
        const bool converted = c.mode == DB_UNLOAD_TABLES_INCLUDE;
        EXPECT_EQ(block.table_list != list, converted);
        const std::vector<std::string> left = unload_test::release_converted(&block, list);
        EXPECT_EQ(left, converted ? std::vector<std::string>(names.rbegin(), names.rend()) : names);
        EXPECT_EQ(unload_test::names_of(list), names);
        const std::string text = testing_util::read_file(script);
        EXPECT_EQ(names_after(text, "CREATE TABLE "), c.created);
        EXPECT_EQ(names_after(text, "INPUT INTO "), c.created);
    }
}

// The Java rule: a table the server says has a java.lang.Object column, and
// the RowGenerator owner's JAVAUSERSECURITY, are left out while the
// database holds Java classes, reported unless the block asks for no Java.
TEST_F(TablesSkip, JavaTablesLeftOutAndReported) {
    start("match SELECT 1 from SYS.SYSCOLUMN c, SYS.SYSDOMAIN d WHERE c.table_id = 77 *\nrows=SELECT 1\n");
    ASSERT_NE(connect(), nullptr);
    UnloadParms parms{};
    parms.version = VOSTRAS_INTERFACE_VERSION;
    parms.error_callback = vostras_test::record_text;
    parms.message_callback = vostras_test::record_text;
    UnloadContext context{};
    context.parms = &parms;
    context.source = c_;
    char owner[] = "dbo";
    context.rowGeneratorOwner = owner;
    ASSERT_EQ(LoadExclusionLists(&context), TOOL_OK);
    struct Case {
        const char* id;
        const char* owner;
        const char* table;
        bool java_classes, no_java;
        int skipped;
        bool reported;
    };
    const Case cases[] = {
        {"77", "DBA", "jt", true, false, 1, true},   {"77", "DBA", "jt", true, true, 1, false},
        {"77", "DBA", "jt", false, false, 0, false}, {"78", "DBA", "plain", true, false, 0, false},
        {"78", "DBO", "javausersecurity", true, false, 1, true},
        {"78", "DBA", "JAVAUSERSECURITY", true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + "." + c.table);
        context.hasJavaClasses = c.java_classes ? 1 : 0;
        parms.more_options = c.no_java ? DB_UNLOAD_NO_JAVA : 0;
        int skipped = -1;
        EXPECT_EQ(unload_test::trapped([&] { skipped = SkipTable(&context, c.id, c.owner, c.table, 0); }), 0);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(reports(), c.reported ? std::vector<std::string>{vostras_test::id_text(
                                              UNLOAD_MSG_JAVA_TABLE_SKIPPED, {c.owner, c.table})}
                                        : std::vector<std::string>{});
    }
    FreeExclusionLists(&context);
}

}  // namespace
}  // namespace tables_skip_test
