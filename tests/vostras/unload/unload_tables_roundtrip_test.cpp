// Table definitions there and back on real fenro9 processes: a database of
// tables of every column form (defaults, computed columns, named and
// unnamed checks, keys, temporary tables of each commit action, comments,
// REPLICATE ON, a user type with its default reset, names holding blanks
// and double quotes, an owner other than DBA, indexes and unique
// constraints of every kind, foreign keys with each action, a
// self-reference and a cycle of two tables) and rows, unloaded whole by
// DBUnload and reloaded by zrv_scriptrun into a fresh database: both hold
// the same definitions (the catalogue dump by names) and rows, and the
// reloaded database unloads into the same tables section. The same with
// LOAD TABLE and with a table list.
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/table_list_nodes.h"
#include "tests/vostras/unload/unload_rig.h"

namespace tables_roundtrip_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;

// What the reload script needs before it and the unload does not write
// yet: the user type (the domains section comes with its own writer).
const std::vector<std::string> kPrelude = {
    "CREATE DOMAIN \"dollars\" numeric(12,2) NOT NULL DEFAULT 0 CHECK (@v >= 0)",
    "CREATE DOMAIN \"short \"\"code\"\"\" char(4) NULL CHECK (@v <> '')",
};

const std::vector<std::string> kSchema = {
    "CREATE TABLE \"DBA\".\"every form\" (\"id\" integer NOT NULL, \"amount\" numeric(10,2) DEFAULT 0, "
    "\"doubled\" integer COMPUTE (\"id\" * 2), \"name\" varchar(40) NULL DEFAULT 'none' CHECK (\"name\" <> ''), "
    "\"stamp\" timestamp DEFAULT current timestamp, \"bits\" binary(8) NULL, \"big\" bigint NOT NULL DEFAULT 7, "
    "\"note\" long varchar, \"day\" date, \"ratio\" double, "
    "CONSTRAINT \"positive id\" CHECK (\"id\" > 0), CHECK (\"amount\" < 1000000), PRIMARY KEY (\"id\"))",
    "CREATE TABLE \"ann\".\"a \"\"quoted\"\" table\" (\"col one\" integer NOT NULL, \"b\"\"c\" char(5) NOT NULL, "
    "\"v\" varchar(10), PRIMARY KEY (\"col one\", \"b\"\"c\"))",
    "CREATE TABLE \"DBA\".\"parts\" (\"id\" integer NOT NULL, \"cost\" \"dollars\", \"price\" \"dollars\" NULL, "
    "\"code\" \"short \"\"code\"\"\", PRIMARY KEY (\"id\"))",
    "ALTER TABLE \"DBA\".\"parts\" MODIFY \"price\" DEFAULT NULL",
    "CREATE TABLE \"DBA\".\"clustered\" (\"k\" integer NOT NULL, \"v\" varchar(5), PRIMARY KEY CLUSTERED (\"k\"))",
    "CREATE TABLE \"DBA\".\"no key\" (\"x\" integer, \"y\" varchar(5))",
    "CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"kept\" (\"a\" integer) ON COMMIT PRESERVE ROWS",
    "CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"gone\" (\"a\" integer NOT NULL, PRIMARY KEY (\"a\")) ON COMMIT DELETE ROWS",
    "CREATE GLOBAL TEMPORARY TABLE \"ann\".\"plain\" (\"a\" integer) NOT TRANSACTIONAL",
    "COMMENT ON TABLE \"DBA\".\"every form\" IS 'all the ''forms'' \\\\ here'",
    "COMMENT ON COLUMN \"DBA\".\"every form\".\"amount\" IS 'money'",
    "COMMENT ON COLUMN \"ann\".\"a \"\"quoted\"\" table\".\"b\"\"c\" IS 'odd'",
    "ALTER TABLE \"DBA\".\"parts\" REPLICATE ON",
    // Indexes and unique constraints of every kind, foreign keys with each
    // action, a self-reference and a cycle of two tables.
    "ALTER TABLE \"DBA\".\"every form\" ADD CONSTRAINT \"one name\" UNIQUE (\"name\", \"day\") WITH HASH SIZE 16",
    "ALTER TABLE \"DBA\".\"every form\" ADD UNIQUE (\"bits\") WITH COMPARISONS, HASH SIZE 20",
    "CREATE UNIQUE INDEX \"by \"\"stamp\"\"\" ON \"DBA\".\"every form\" (\"stamp\" DESC, \"id\" ASC) WITH TRIES",
    "CREATE CLUSTERED INDEX \"by v\" ON \"ann\".\"a \"\"quoted\"\" table\" (\"v\") IN \"extra\"",
    "CREATE INDEX \"by ratio\" ON \"DBA\".\"every form\" (\"ratio\") IN \"system\"",
    "COMMENT ON INDEX \"DBA\".\"every form\".\"by ratio\" IS 'ratio''s index'",
    "ALTER TABLE \"DBA\".\"every form\" ADD FOREIGN KEY \"to parts\" (\"big\") REFERENCES \"DBA\".\"parts\" "
    "(\"id\") ON DELETE CASCADE ON UPDATE SET NULL CHECK ON COMMIT WITH HASH SIZE 3",
    "ALTER TABLE \"DBA\".\"parts\" ADD CONSTRAINT \"parts back\" FOREIGN KEY \"back\" (\"id\") REFERENCES "
    "\"DBA\".\"every form\" (\"id\") ON UPDATE SET DEFAULT ON DELETE SET NULL",
    "ALTER TABLE \"DBA\".\"clustered\" ADD FOREIGN KEY \"self\" (\"k\") REFERENCES \"DBA\".\"clustered\" (\"k\")",
    "ALTER TABLE \"DBA\".\"no key\" ADD FOREIGN KEY \"odd \"\"role\"\"\" (\"x\") REFERENCES \"DBA\".\"clustered\" "
    "CLUSTERED",
    "COMMENT ON FOREIGN KEY \"DBA\".\"parts\".\"back\" IS 'the cycle'",
};

const std::vector<std::string> kRows = {
    "INSERT INTO \"DBA\".\"every form\" (\"id\", \"amount\", \"name\", \"stamp\", \"bits\", \"note\", \"day\", "
    "\"ratio\") VALUES (1, 12.5, 'one''s', '2024-02-29 10:11:12', 0x0001FF, 'long\\ntext', '2024-01-01', 0.25)",
    "INSERT INTO \"DBA\".\"every form\" (\"id\") VALUES (2)",
    "INSERT INTO \"ann\".\"a \"\"quoted\"\" table\" VALUES (1, 'a\"b', NULL)",
    "INSERT INTO \"ann\".\"a \"\"quoted\"\" table\" VALUES (1, 'x', 'y,z')",
    "INSERT INTO \"DBA\".\"parts\" VALUES (1, 2.50, NULL, 'ab')",
    "INSERT INTO \"DBA\".\"clustered\" VALUES (3, 'c')",
    "INSERT INTO \"DBA\".\"no key\" VALUES (NULL, 'n')",
    "INSERT INTO \"DBA\".\"no key\" VALUES (NULL, 'n')",
};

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

// Every occurrence of `from` replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

class TablesRoundTrip : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start("", {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
    }

    // A DBUnload of the database: its script, the data files in `data`.
    std::string unload(const std::string& connection, const std::string& name, std::string* data = nullptr) {
        const std::string directory = sandbox_.dir().file(name + "_data");
        const std::string script = sandbox_.dir().file(name + ".sql");
        UnloadParms block = unload_test::unload_block(connection, script, directory);
        block.options |= options_;
        block.reload_options = reload_options_;
        block.table_list = list_;
        EXPECT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
        (void)unload_test::release_converted(&block, list_);
        if (data != nullptr) *data = directory;
        return testing_util::read_file(script);
    }

    // The source made, unloaded, reloaded into a fresh database: the two
    // connection strings and the scripts of both unloads.
    struct Trip {
        std::string source, target, first, second;
    };
    Trip trip(const std::string& name) {
        Trip t;
        t.source = fresh_database(server(), sandbox_.dir(), name + "_src");
        run_all(t.source, kPrelude);
        run_all(t.source, kSchema);
        run_all(t.source, kRows);
        std::string data;
        t.first = unload(t.source, name + "_first", &data);
        // The test's message catalogue makes the script's header no
        // comment: the runner gets the sections of the tables.
        const std::string script_file = sandbox_.dir().file(name + "_tables.sql");
        testing_util::write_file(script_file, section(t.first, 9295) + section(t.first, 10226) +
                                                  section(t.first, 9296) + section(t.first, 9297));
        t.target = fresh_database(server(), sandbox_.dir(), name + "_dst");
        run_all(t.target, kPrelude);
        const scriptrun_rig::RunOutput run = run_scriptrun(t.target, script_file, sandbox_.dir());
        EXPECT_EQ(run.status, 0) << run.err << "\n" << t.first.substr(0, 600);
        std::string second_data;
        t.second = unload(t.target, name + "_second", &second_data);
        t.second = replaced(t.second, second_data, data);
        return t;
    }

    uint8_t options_ = 0, reload_options_ = 0;
    DBUnloadTableName* list_ = nullptr;
};

TEST_F(TablesRoundTrip, EveryTableFormIntoAFreshDatabase) {
    const Trip t = trip("all");
    std::string error;
    const std::vector<std::string> before = db_dump::Catalogue(t.source, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Catalogue(t.target, &error), before);
    EXPECT_EQ(error, "");
    EXPECT_GE(before.size(), 30u) << ::testing::PrintToString(before);
    const db_dump::Dump rows = db_dump::ThroughServer(t.source);
    EXPECT_EQ(rows.error, "");
    EXPECT_EQ(rows.tables.size(), 5u);
    EXPECT_EQ(db_dump::Compare(rows, db_dump::ThroughServer(t.target)), std::vector<std::string>{});
    for (int title : {9295, 10226, 9297}) EXPECT_EQ(section(t.second, title), section(t.first, title)) << title;
    // A user type the column matches exactly (its check among it) is named
    // alone: bare when it is a plain word, quoted when not.
    const std::string tables = section(t.first, 9295);
    EXPECT_NE(tables.find("\t\"cost\"  \t\t\tdollars,\n"), std::string::npos) << tables;
    EXPECT_NE(tables.find("\t\"code\"  \t\t\t\"short \"\"code\"\"\", \n"), std::string::npos) << tables;
    // Every index and key came back, each written once.
    const std::string indexes = section(t.first, 9297);
    for (const char* made : {"CREATE UNIQUE INDEX \"by \"\"stamp\"\"\"", "CREATE CLUSTERED INDEX \"by v\"",
                             "CREATE INDEX \"by ratio\"", "ADD FOREIGN KEY \"to parts\"",
                             "ADD CONSTRAINT \"parts back\"  FOREIGN KEY \"back\"", "ADD FOREIGN KEY \"self\"",
                             "ADD FOREIGN KEY \"odd \"\"role\"\"\""})
        EXPECT_EQ(indexes.find(made), indexes.rfind(made)) << made;
}

// The data through LOAD TABLE on the server, and an unload of two tables
// named in a table list (one owner-qualified, one in another case): the
// fresh database holds those two alone, as they were.
TEST_F(TablesRoundTrip, LoadTableAndTableList) {
    struct Case {
        const char* name;
        bool load_table;
        bool listed;
    };
    unload_test::TableList listed{"ann.a \"quoted\" table", "PARTS"};
    for (const Case& c : {Case{"load", true, false}, Case{"list", false, true}}) {
        SCOPED_TRACE(c.name);
        options_ = (c.load_table ? DB_UNLOAD_RELOAD_OPTIONS_VALID : 0) | (c.listed ? DB_UNLOAD_TABLES_INCLUDE : 0);
        reload_options_ = c.load_table ? DB_RELOAD_SERVER_SIDE : 0;
        list_ = c.listed ? listed.head() : nullptr;
        const Trip t = trip(c.name);
        EXPECT_EQ(section(t.first, 9296).find("LOAD TABLE ") != std::string::npos, c.load_table);
        std::string error;
        std::vector<std::string> before = db_dump::Catalogue(t.source, &error);
        db_dump::Dump rows = db_dump::ThroughServer(t.source);
        if (c.listed) {
            std::erase_if(before, [](const std::string& line) {
                return line.find("\"DBA\".\"parts\"") == std::string::npos &&
                       line.find("\"ann\".\"a \"\"quoted\"\" table\"") == std::string::npos;
            });
            // The key to a table the list leaves out stays behind with it.
            std::erase_if(before, [](const std::string& line) {
                return line.find("\"every form\"") != std::string::npos || line.find("'back'") != std::string::npos;
            });
            std::erase_if(rows.tables, [](const db_dump::Table& table) {
                return table.name != "parts" && table.name != "a \"quoted\" table";
            });
            EXPECT_EQ(rows.tables.size(), 2u);
        }
        EXPECT_EQ(db_dump::Catalogue(t.target, &error), before);
        EXPECT_EQ(error, "");
        EXPECT_EQ(db_dump::Compare(rows, db_dump::ThroughServer(t.target)), std::vector<std::string>{});
        EXPECT_EQ(section(t.second, 9295), section(t.first, 9295));
    }
}

}  // namespace
}  // namespace tables_roundtrip_test
