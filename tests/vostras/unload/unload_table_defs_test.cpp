// The table writer on real fenro9 processes: a whole DBUnload of a database
// holding the table definitions' edge cases, its section 6 read back.
#include <string>
#include <vector>

#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_tables.h"

namespace table_defs_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;

class TableDefs : public unload_test::UnloadTest {
protected:
    // The reload script of a DBUnload of the database.
    std::string unload(const std::string& connection, const std::string& name, uint8_t type = DB_UNLOAD_ALL) {
        const std::string data = sandbox_.dir().file(name + "_data");
        const std::string script = sandbox_.dir().file(name + ".sql");
        UnloadParms block{};
        block.version = VOSTRAS_INTERFACE_VERSION;
        block.connection_string = connection.c_str();
        block.error_callback = vostras_test::record_text;
        block.message_callback = vostras_test::record_text;
        block.reload_file_name = script.c_str();
        block.data_directory = data.c_str();
        block.unload_type = type;
        block.options = DB_UNLOAD_NO_CONFIRM | options_;
        block.table_list = list_;
        block.more_options = more_;
        status_ = DBUnload(&block);
        return testing_util::read_file(script);
    }
    uint8_t options_ = 0, more_ = 0;
    DBUnloadTableName* list_ = nullptr;
    int status_ = -1;
};

TEST_F(TableDefs, Scratch) {
    start();
    const std::string db = fresh_database(server(), sandbox_.dir(), "edges");
    run_all(db, {
        "CREATE TABLE t1 (id INTEGER NOT NULL, amount NUMERIC(10,2) DEFAULT 0, doubled COMPUTE (id * 2), "
        "CONSTRAINT ZRV12 CHECK (id > 0), CONSTRAINT ZRV0 CHECK (id < 100000), CONSTRAINT ZRVabc CHECK (amount >= 0), PRIMARY KEY CLUSTERED (id))",
        "INSERT INTO t1 (id, amount) VALUES (1, 2.5)",
        "CREATE GLOBAL TEMPORARY TABLE gt (k INT PRIMARY KEY, v VARCHAR(10)) ON COMMIT DELETE ROWS",
        "CREATE TABLE \"odd \"\"q\"\" name\" (\"a \"\"b\" CHAR(3) NULL, CHECK (\"a \"\"b\" <> 'x'))",
        "COMMENT ON TABLE t1 IS 'the ''first'' table'",
        "COMMENT ON COLUMN t1.amount IS 'money'",
        "ALTER TABLE t1 REPLICATE ON",
    });
    const std::string script = unload(db, "edges");
    EXPECT_EQ(status_, TOOL_OK) << ::testing::PrintToString(reports());
    printf("%s\n", script.c_str());
}

}  // namespace
}  // namespace table_defs_test
