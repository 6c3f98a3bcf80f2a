// The data unload when the replies that tell its table's result shape are
// damaged on their way from a real fenro9 (the damaging proxy of
// tests/support, aimed at the data query alone): a description of one
// column more, one fewer or 32,767 columns over rows of three values, and
// an open that says 0 columns. DBUnload opens the query, describes it,
// sizes a block per column and writes each fetched row. Each run ends with
// the data file as the undamaged unload writes it, or fails with a
// message, the file holding only rows as they are: never a value that no
// fetch wrote, nor a length word read past its block.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"
#include "tests/support/shape_damage_cases.h"
#include "tests/vostras/unload/unload_rig.h"

namespace unload_damaged_shape_test {
namespace {

using wire::DamagingProxy;

constexpr int kRows = 3000;

class DamagedShape : public unload_test::UnloadTest {
protected:
    // One data unload through `links` into a folder of its own: its result,
    // and the data file's text.
    int unload(const std::string& links, std::string* text) {
        const std::string connection = "UID=DBA;PWD=sql;ENG=" + server().name() + ";" + links;
        const std::string n = std::to_string(++runs_);
        const std::string script = sandbox_.dir().file("shaped" + n + ".sql");
        const std::string data = sandbox_.dir().file("shaped" + n + "_data");
        UnloadParms block = unload_test::unload_block(connection, script, data);
        block.unload_type = DB_UNLOAD_DATA_ONLY;
        block.status_callback = unload_test::ignore_text;
        const int result = DBUnload(&block);
        text->clear();
        if (std::filesystem::exists(data))
            for (const auto& e : std::filesystem::directory_iterator(data)) *text += testing_util::read_file(e.path());
        return result;
    }
    int runs_ = 0;
};

TEST_F(DamagedShape, TheDataFileOrAFailureWithAMessage) {
    start();
    sql("CREATE TABLE shaped_t (id INT PRIMARY KEY, name VARCHAR(40), score INT)");
    sql("INSERT INTO shaped_t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(kRows) + ") SELECT x, 'row ' || x || ' of the table', x * 10 FROM n");
    std::string whole;
    ASSERT_EQ(unload(esqltest::links(server().port()), &whole), TOOL_OK);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    ASSERT_NE(whole.find("'773','row 773 of the table','7730'\n"), std::string::npos);

    for (const shape_damage::Case& s : shape_damage::kCases) {
        SCOPED_TRACE(s.name);
        const DamagingProxy proxy(server().port(), s.shape, "\"shaped_t\"");
        std::string text;
        const int result = unload(esqltest::links(proxy.port()), &text);
        const std::vector<std::string> r = reports();
        EXPECT_GE(proxy.damaged(), 1);
        if (result == TOOL_OK) {
            EXPECT_EQ(text, whole);
            EXPECT_EQ(r, std::vector<std::string>{});
        } else {
            // Whole rows of the table, from its first, and a message.
            EXPECT_EQ(whole.compare(0, text.size(), text), 0);
            EXPECT_TRUE(text.empty() || text.back() == '\n');
            EXPECT_FALSE(r.empty());
        }
    }
}

}  // namespace
}  // namespace unload_damaged_shape_test
