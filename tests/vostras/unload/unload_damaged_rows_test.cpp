// The data unload over rows of a prefetched batch damaged on their way from
// a real fenro9 (the damaging proxy of tests/support), through every case of
// row_damage_cases.h: DBUnload reads the table with its own connection
// (PrefetchRows 1000), showing its progress, so that from the 100th row on
// the batch waits in the row cache. Each run ends with the data file as the
// undamaged unload writes it, or fails with a message, the file then holding
// the rows before the damaged one as they are and nothing of that row or any
// later one: never a row of values the server did not send, a row twice or
// a row left out. One server and table serve every case.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"
#include "tests/support/row_damage_cases.h"
#include "tests/vostras/unload/unload_rig.h"

namespace unload_damaged_rows_test {
namespace {

using unload_test::data_lines;
using wire::DamagingProxy;

constexpr int kRows = 1200;
constexpr size_t kBatch = 1000;

class DamagedRows : public unload_test::UnloadTest {
protected:
    // One unload of the data through `links` into a folder of its own: its
    // result, and the data file's lines.
    int unload(const std::string& links, std::vector<std::string>* lines) {
        const std::string text = "UID=DBA;PWD=sql;ENG=" + server().name() + ";" + links;
        const std::string n = std::to_string(++runs_);
        const std::string script = sandbox_.dir().file("damaged" + n + ".sql");
        const std::string data = sandbox_.dir().file("damaged" + n + "_data");
        UnloadParms block = unload_test::unload_block(text, script, data);
        block.unload_type = DB_UNLOAD_DATA_ONLY;
        // Progress as a user would see it: the table's name for it is
        // converted by a request on the unload's connection, which takes the
        // batch still arriving into the row cache.
        block.verbosity = 1;
        block.message_callback = unload_test::ignore_text;
        block.status_callback = unload_test::ignore_text;
        const int result = DBUnload(&block);
        *lines = data_lines(data);
        return result;
    }
    int runs_ = 0;
};

TEST_F(DamagedRows, TheDataFileOrAFailureAtTheDamagedRow) {
    start();
    sql("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(40))");
    sql("INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(kRows) + ") SELECT x, 'row ' || x || ' of the table' FROM n");
    std::vector<std::string> whole;
    ASSERT_EQ(unload(esqltest::links(server().port()), &whole), TOOL_OK);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    ASSERT_EQ(whole.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(whole[772], "'773','row 773 of the table'");

    for (const row_damage::Case& k : row_damage::cases({1})) {
        SCOPED_TRACE(k.name);
        const DamagingProxy proxy(server().port(), k.target(kBatch));
        std::vector<std::string> lines;
        const int result = unload(esqltest::links(proxy.port()), &lines);
        const std::vector<std::string> r = reports();
        EXPECT_FALSE(proxy.saw_compressed());
        EXPECT_TRUE(row_damage::damaged_once(proxy.damaged()));
        if (!row_damage::told(k.damage, proxy.damaged_list_short())) {
            std::printf("not told: %s: a row twice in a list shorter than asked\n", k.name.c_str());
            continue;
        }
        row_damage::Outcome o;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i < whole.size() && lines[i] == whole[i]) o.ids.push_back(static_cast<int64_t>(i) + 1);
            else ++o.wrong;
        }
        o.failed = result != TOOL_OK;
        if (o.failed) o.message = r.empty() ? "" : r[0];
        else EXPECT_EQ(r, std::vector<std::string>{});
        EXPECT_TRUE(row_damage::judge(o, kRows, proxy.damaged_row(), 1, k.damage)) << ::testing::PrintToString(r);
    }
}

}  // namespace
}  // namespace unload_damaged_rows_test
