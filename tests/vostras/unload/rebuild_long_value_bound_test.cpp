// A rebuild's copy of values longer than its batch piece, which go to the
// target through a connection variable piece by piece, from a real fenro9
// behind the damaging proxy (tests/support/damaging_proxy.h): every get-data
// answered as the server sent it, with a piece cut at the variable's length
// that says it goes on, with an empty piece, or with NULL. The row gave the
// value's length, so a piece that would take the value past it, or an end
// short of it, fails the copy with 10907 after the first get-data; nothing
// of the row reaches the target. Undamaged, the value arrives whole. A text
// and a binary value, each in a table of its own.
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"
#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_message_ids.h"

namespace rebuild_long_value_bound_test {
namespace {

using wire::DamagingProxy;

class LongValueBound : public unload_test::UnloadTest {};

TEST_F(LongValueBound, APieceBeyondTheRowsLengthOrAnEndShortOfItFailsTheCopy) {
    start();
    struct Column {
        const char* type;
        std::string literal;  // 30000 bytes, past one batch piece
    };
    std::string hex;
    for (int i = 0; i < 30000; ++i) {
        static const char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[(i % 251) >> 4];
        hex += kDigits[(i % 251) & 15];
    }
    const std::vector<Column> columns = {
        {"LONG VARCHAR", "'" + std::string(30000, 'b') + "'"},
        {"LONG BINARY", "x'" + hex + "'"},
    };
    struct Case {
        const char* what;
        DamagingProxy::Damage damage;
        int result;
    };
    const Case cases[] = {
        {"undamaged", DamagingProxy::Damage::none, TOOL_OK},
        {"cut piece", DamagingProxy::Damage::cut_piece, TOOL_FAILED},
        {"empty piece", DamagingProxy::Damage::empty_piece, TOOL_FAILED},
        {"null piece", DamagingProxy::Damage::null_piece, TOOL_FAILED},
    };
    const auto cells = [](const std::string& file) {
        return db_dump::StoredCells(wire::database_store(file), "SELECT k, v FROM t ORDER BY k");
    };
    int n = 0;
    for (const Column& column : columns) {
        const std::string table = std::string("CREATE TABLE t (k INT PRIMARY KEY, v ") + column.type + ")";
        const std::string name = "bsrc" + std::to_string(n);
        std::string source_file;
        const std::string source = scriptrun_rig::fresh_database(server(), sandbox_.dir(), name, &source_file);
        scriptrun_rig::run_all(source, {table, "INSERT INTO t VALUES (1, " + column.literal + ")"});
        const std::vector<std::string> whole = cells(source_file);
        ASSERT_EQ(whole.size(), 2u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(column.type) + ", " + c.what);
            std::string target_file;
            const std::string target = scriptrun_rig::fresh_database(server(), sandbox_.dir(),
                                                                     "bound" + std::to_string(++n), &target_file);
            scriptrun_rig::run_all(target, {table});
            const DamagingProxy proxy(server().port(), c.damage, 50);
            const std::string through =
                "UID=DBA;PWD=sql;ENG=" + server().name() + ";DBN=" + name + ";" + esqltest::links(proxy.port());
            UnloadParms block = unload_test::unload_block(through, "", "");
            block.reload_file_name = nullptr;
            block.data_directory = nullptr;
            block.unload_type = DB_UNLOAD_DATA_ONLY;
            block.reload_connection_string = target.c_str();
            EXPECT_EQ(DBUnload(&block), c.result);
            const std::vector<std::string> r = reports();
            EXPECT_FALSE(proxy.saw_compressed());
            // The fetched piece and one get-data make the whole value.
            EXPECT_EQ(proxy.get_data_requests(), 1);
            const std::vector<std::string> stored = cells(target_file);
            if (c.result == TOOL_OK) {
                EXPECT_EQ(r, std::vector<std::string>{});
                EXPECT_EQ(stored, whole);
                continue;
            }
            EXPECT_EQ(proxy.damaged(), 1);
            EXPECT_FALSE(r.empty());
            if (!r.empty()) {
                EXPECT_EQ(r[0].rfind("ID " + std::to_string(UNLOAD_MSG_BAD_LONG_VALUE) + ": 2|TABLEDATA", 0), 0u)
                    << ::testing::PrintToString(r);
            }
            EXPECT_EQ(stored, std::vector<std::string>{}) << "a row of a value not read whole was stored";
        }
    }
}

}  // namespace
}  // namespace rebuild_long_value_bound_test
