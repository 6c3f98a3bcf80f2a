// The table writer on real fenro9 processes: whole DBUnload runs whose
// tables section is read back, for a database holding the table
// definitions' edge cases (alignment, defaults, computed columns, the
// server's constraint names, temporary endings, dbspaces, PCTFREE, a proxy
// table, names holding double quotes), for an older catalogue (no remarks,
// no named constraints, no scale or attributes), and for catalogue answers
// the writer must not trust (NULL texts, names of 128 characters).
#include <cstring>
#include <string>
#include <vector>

#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/table_list_nodes.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_tables.h"
#include "vostras/unload/unload_writers.h"

namespace table_defs_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;

// The text of one section of an assembled script: from its title to the
// next title.
std::string section(const std::string& script, int title) {
    const std::string head = "--   ID " + std::to_string(title) + ":\n-------------------------------------------------\n";
    const size_t start = script.find(head);
    if (start == std::string::npos) return "<no section " + std::to_string(title) + ">";
    const size_t from = start + head.size();
    const size_t end = script.find("\n-------------------------------------------------\n--   ID ", from);
    return script.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The "owner"."table" names after each occurrence of `head`, in order.
std::string names_after(const std::string& text, const std::string& head) {
    std::string out;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const size_t from = at + head.size();
        const size_t end = text.find('\n', from);
        out += (out.empty() ? "" : " ") + text.substr(from, end - from);
    }
    return out;
}

class TableDefs : public unload_test::UnloadTest {
protected:
    // The reload script of a DBUnload of the database.
    std::string unload(const std::string& connection, const std::string& name, uint8_t type = DB_UNLOAD_ALL) {
        const std::string data = sandbox_.dir().file(name + "_data");
        const std::string script = sandbox_.dir().file(name + ".sql");
        UnloadParms block = unload_test::unload_block(connection, script, data);
        block.unload_type = type;
        block.options |= options_;
        block.table_list = list_;
        block.more_options = more_;
        status_ = DBUnload(&block);
        (void)unload_test::release_converted(&block, list_);
        return testing_util::read_file(script);
    }
    uint8_t options_ = 0, more_ = 0;
    DBUnloadTableName* list_ = nullptr;
    int status_ = -1;
};

// The edge cases of a CREATE TABLE as section 6 holds them.
TEST_F(TableDefs, GoldenTablesSection) {
    start("", {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
    const std::string db = fresh_database(server(), sandbox_.dir(), "edges");
    run_all(db, {
        "CREATE TABLE \"DBA\".\"edges\" (\"id\" integer NOT NULL, \"amount\" numeric(10,2) DEFAULT 0, "
        "\"doubled\" integer COMPUTE (\"id\" * 2), CONSTRAINT \"ZRV12\" CHECK (\"id\" > 0), "
        "CONSTRAINT \"ZRV0\" CHECK (\"id\" < 100000), CONSTRAINT \"ZRVabc\" CHECK (\"amount\" >= 0), "
        "PRIMARY KEY CLUSTERED (\"id\"))",
        "INSERT INTO \"DBA\".\"edges\" (\"id\", \"amount\") VALUES (1, 2.5)",
        "CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"gone\" (\"k\" int) ON COMMIT DELETE ROWS",
        "CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"odd end\" (\"k\" int)",
        "UPDATE zr_table_defs SET last_page = 2 WHERE table_name = 'odd end'",
        "CREATE TABLE \"DBA\".\"spaced\" (\"a\" int, PCTFREE 20) IN \"sp\"",
        "INSERT INTO SYS.SYSSERVERS VALUES (7, 'far', 'ZRVODBC', 'dsn', 'N')",
        "CREATE EXISTING TABLE \"ann\".\"proxy\" (\"a\" int) AT 'far;db;dbo;it''s'",
        "CREATE TABLE \"ann\".\"odd \"\"q\"\" name\" (\"a \"\"b\" char(3) NULL CONSTRAINT \"c \"\"1\"\"\" CHECK "
        "(\"a \"\"b\" <> 'x'), CONSTRAINT \"pk \"\"x\"\"\" PRIMARY KEY (\"a \"\"b\"))",
        "COMMENT ON COLUMN \"ann\".\"odd \"\"q\"\" name\".\"a \"\"b\" IS 'it''s'",
    });
    const std::string script = unload(db, "edges");
    EXPECT_EQ(status_, TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(section(script, 9295),
        "\n"
        "CREATE TABLE \"DBA\".\"edges\"\n"
        "(\n"
        "\t\"id\"    \t\t\tinteger NOT NULL,\n"
        "\t\"amount\"        \t\tnumeric(10,2) NULL DEFAULT 0,\n"
        "\t\"doubled\"       \t\tinteger NULL COMPUTE (\"id\" * 2), \n"
        "\t PRIMARY KEY CLUSTERED (\"id\"),\n"
        "\t CONSTRAINT \"ZRV0\" check (\"id\" < 100000), \n"
        "\tcheck (\"id\" > 0), \n"
        "\t CONSTRAINT \"ZRVabc\" check (\"amount\" >= 0)\n"
        ")\n"
        "go\n"
        "CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"gone\"\n"
        "(\n"
        "\t\"k\"     \t\t\tinteger NULL\n"
        ") ON COMMIT DELETE ROWS\n"
        "go\n"
        "CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"odd end\"\n"
        "(\n"
        "\t\"k\"     \t\t\tinteger NULL\n"
        ") ON COMMIT PRESERVE ROWS\n"
        "go\n"
        "CREATE TABLE \"DBA\".\"spaced\"\n"
        "(\n"
        "\t\"a\"     \t\t\tinteger NULL,\n"
        "\t PCTFREE 20\n"
        ") IN \"sp\"\n"
        "go\n"
        "CREATE EXISTING TABLE \"ann\".\"proxy\"\n"
        "(\n"
        "\t\"a\"     \t\t\tinteger NULL\n"
        ") AT 'far;db;dbo;it''s'\n"
        "go\n"
        "CREATE TABLE \"ann\".\"odd \"\"q\"\" name\"\n"
        "(\n"
        "\t\"a \"\"b\"  \t\t\tchar(3) NOT NULL  CONSTRAINT \"c \"\"1\"\"\" check (\"a \"\"b\" <> 'x'), \n"
        "\t CONSTRAINT \"pk \"\"x\"\"\"  PRIMARY KEY (\"a \"\"b\")\n"
        ")\n"
        "go\n"
        "COMMENT ON COLUMN \"ann\".\"odd \"\"q\"\" name\".\"a \"\"b\" IS\n"
        "\t'it''s'\n"
        "go\n"
        "commit work\n"
        "go\n"
        "\n");
    // Neither temporary table nor the proxy has data.
    EXPECT_EQ(names_after(section(script, 9296), "INPUT INTO "),
              "\"DBA\".\"edges\" \"DBA\".\"spaced\" \"ann\".\"odd \"\"q\"\" name\"");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// An older catalogue: no SYSGROUP (no remarks), no named constraints (the
// column's check column and the table's view_def), no scale column (the
// domain's precision read in its place), no attributes, hash limits,
// capabilities or user types.
TEST_F(TableDefs, OlderCatalogue) {
    start("", {"-zr-reply", "catalog.hide=SYSGROUP,SYSCOLUMN.scale,SYSATTRIBUTE,SYSINDEX.hash_limit,SYSCAPABILITY,"
                        "SYSUSERTYPE,SYSREMOTETYPE"});
    const std::string db = server().dba();
    run_all(db, {
        "CREATE TABLE \"DBA\".\"old\" (\"id\" integer NOT NULL, \"amount\" numeric(10,2) DEFAULT 0 "
        "CONSTRAINT \"small\" CHECK (\"amount\" < 100), CONSTRAINT \"named\" CHECK (\"id\" > 0), "
        "CHECK (\"id\" < 50), PRIMARY KEY CLUSTERED (\"id\"))",
        "COMMENT ON TABLE \"DBA\".\"old\" IS 'not kept'",
        "COMMENT ON COLUMN \"DBA\".\"old\".\"id\" IS 'not kept'",
        "ALTER TABLE \"DBA\".\"old\" REPLICATE ON",
    });
    // The stand-in's constraints always keep their names: the run is told
    // otherwise as the table writer starts.
    SetUnloadWriterObserver(
        [](void*, UnloadContext* context, const char* writer) {
            if (strcmp(writer, "WriteTables") == 0) context->namedConstraints = 0;
        },
        nullptr);
    const std::string text = section(unload(db, "old"), 9295);
    SetUnloadWriterObserver(nullptr, nullptr);
    EXPECT_EQ(status_, TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(text,
              "\n"
              "CREATE TABLE \"DBA\".\"old\"\n"
              "(\n"
              "\t\"id\"    \t\t\tinteger NOT NULL,\n"
              "\t\"amount\"        \t\tnumeric(10,0) NULL DEFAULT 0 check (\"amount\" < 100), \n"
              "\t PRIMARY KEY (\"id\"),\n"
              "\tcheck (\"id\" > 0), check (\"id\" < 50)\n"
              ")\n"
              "go\n"
              "commit work\n"
              "go\n"
              "\n");
}

// Catalogue answers the writer must not trust: a table row without an
// owner is passed over, a column whose texts are all NULL still makes a
// statement, and names of 128 characters go through whole.
TEST_F(TableDefs, CatalogueAnswersNotTrusted) {
    const std::string answers =
        "match SELECT column_name, domain_name, width, * table_id = 2 *\n"
        "rows=SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL\n"
        "match SELECT table_id, table_name, user_name, user_id, view_def,*\n"
        "rows=SELECT 1, 'ownerless', NULL, 1, NULL, 0, 'SYSTEM', 'BASE', 0, NULL, 'N', NULL, NULL, NULL, '', '' "
        "UNION ALL SELECT 2, 'nulls', 'DBA', 1, NULL, 0, 'SYSTEM', 'BASE', 0, NULL, NULL, NULL, NULL, 'x', NULL, NULL\n";
    start(answers);
    const std::string script = unload(server().dba(), "nulls", DB_UNLOAD_NO_DATA);
    EXPECT_EQ(status_, TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(section(script, 9295), "\nCREATE TABLE \"DBA\".\"nulls\"\n(\n\t\"\"      \t\t\t\n)\ngo\ncommit work\ngo\n\n");
}

// Owner, table, column and constraint names of 128 characters, each with
// a double quote, come back whole and quoted.
TEST_F(TableDefs, NamesOf128Characters) {
    start();
    const auto quoted = [](const std::string& name) {
        std::string out = "\"";
        for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    const std::string owner = std::string(127, 'o') + "\"", table = std::string(127, 't') + "\"",
                      column = "\"" + std::string(127, 'c'), check = std::string(64, 'k') + "\"" + std::string(63, 'k');
    run_all(fresh_database(server(), sandbox_.dir(), "long"),
            {"CREATE TABLE " + quoted(owner) + "." + quoted(table) + " (" + quoted(column) + " int NOT NULL CONSTRAINT " +
                 quoted(check) + " CHECK (" + quoted(column) + " > 0), PRIMARY KEY (" + quoted(column) + "))",
             "COMMENT ON COLUMN " + quoted(owner) + "." + quoted(table) + "." + quoted(column) + " IS 'long'"});
    const std::string text = section(unload("UID=DBA;PWD=sql;" + server().reach() + ";DBN=long", "long"), 9295);
    EXPECT_EQ(status_, TOOL_OK) << ::testing::PrintToString(reports());
    // A name of 29 characters or more gets the one blank alone.
    EXPECT_EQ(text, "\nCREATE TABLE " + quoted(owner) + "." + quoted(table) + "\n(\n\t" + quoted(column) +
                        " integer NOT NULL  CONSTRAINT " + quoted(check) + " check (" + quoted(column) + " > 0), \n\t" +
                        " PRIMARY KEY (" + quoted(column) + ")\n)\ngo\nCOMMENT ON COLUMN " + quoted(owner) + "." +
                        quoted(table) + "." + quoted(column) + " IS\n\t'long'\ngo\ncommit work\ngo\n\n");
}

// The table cursor: full, every kind of table with its slots filled from
// the catalogue; reduced (a rebuild's copy), base tables that live here.
TEST_F(TableDefs, FullAndReducedTableCursor) {
    start();
    sql("CREATE TABLE \"DBA\".\"base\" (\"a\" int, PRIMARY KEY CLUSTERED (\"a\"), PCTFREE 30)");
    sql("ALTER TABLE \"DBA\".\"base\" REPLICATE ON");
    sql("CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"temp\" (\"a\" int) ON COMMIT DELETE ROWS");
    sql("INSERT INTO SYS.SYSSERVERS VALUES (7, 'far', 'ZRVODBC', 'dsn', 'N')");
    sql("CREATE EXISTING TABLE \"DBA\".\"proxy\" (\"a\" int) AT 'far;db;dbo;p'");
    ASSERT_NE(connect(), nullptr);
    UnloadParms parms{};
    parms.version = VOSTRAS_INTERFACE_VERSION;
    parms.error_callback = vostras_test::record_text;
    UnloadContext context{};
    context.parms = &parms;
    context.source = c_;
    context.hasRemoteTypes = context.hasCapabilities = context.hasHashLimit = context.hasAttributes = 1;
    const auto rows = [&](int full) {
        std::string out;
        EXPECT_EQ(unload_test::trapped([&] {
                      EXPECT_EQ(OpenTableCursor(&context, full), 1);
                      while (c_->fetch(UNLOAD_CURSOR_TABLES) == 1) {
                          for (int column = 1; column < 16; ++column) {
                              if (column == 3 || column == 4 || column == 6) continue;
                              const char* v = c_->columnTextOrNull(UNLOAD_CURSOR_TABLES, column);
                              out += std::string(column > 1 ? "|" : "") + (v != nullptr ? v : "NULL");
                          }
                          out += "\n";
                      }
                      c_->closeCursor(UNLOAD_CURSOR_TABLES);
                  }),
                  0);
        return out;
    };
    // name|owner|file|type|last_page|remarks|replicate|server|location|hash|clustered|pctfree
    const std::string full = rows(1);
    EXPECT_NE(full.find("base|DBA|0|BASE|"), std::string::npos) << full;
    EXPECT_NE(full.find("|NULL|Y|NULL|NULL|"), std::string::npos) << full;
    EXPECT_NE(full.find("|0|30\n"), std::string::npos) << full;
    EXPECT_NE(full.find("temp|DBA|0|GBL TEMP|1|NULL|N|NULL|NULL|"), std::string::npos) << full;
    EXPECT_NE(full.find("proxy|DBA|0|BASE|0|NULL|N|far|far;db;dbo;p|"), std::string::npos) << full;
    const std::string reduced = rows(0);
    EXPECT_NE(reduced.find("base|DBA|0|BASE|"), std::string::npos) << reduced;
    EXPECT_EQ(reduced.find("temp|"), std::string::npos) << reduced;
    EXPECT_EQ(reduced.find("proxy|"), std::string::npos) << reduced;
    EXPECT_EQ(reduced, "base|DBA|0|BASE|0|NULL|N|NULL|NULL|NULL||\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace table_defs_test
