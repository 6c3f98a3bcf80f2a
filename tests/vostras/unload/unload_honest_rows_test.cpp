// The data unload over replies an honest server may send, through the
// choices of honest_rows_cases.h: reply value 1 of 0, far above the rows and
// of the largest count in every reply (a proxy that changes nothing else),
// and servers drawing what the protocol leaves them (prefetch replies
// shorter than asked, replies cut into packets anywhere), over a table
// whose last list of rows is shorter than the others. DBUnload reads the
// table with its own connection, showing its progress as a user would see
// it; every run succeeds with no report and its data file is the table,
// row by row.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"
#include "tests/support/honest_rows_cases.h"
#include "tests/support/test_util.h"
#include "tests/vostras/unload/unload_rig.h"

namespace unload_honest_rows_test {
namespace {

using unload_test::data_lines;
using wire::DamagingProxy;

// Not a multiple of any prefetch size: the last list is short.
constexpr int64_t kRows = 1234;

// The id of a data line that is a row of the table whole, else 0.
int64_t row_id(const std::string& line) {
    if (line.size() < 3 || line[0] != '\'') return 0;
    const size_t close = line.find('\'', 1);
    if (close == std::string::npos || close == 1 || close > 12) return 0;
    const std::string digits = line.substr(1, close - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return line == "'" + digits + "','row " + digits + " of the table'" ? std::stoll(digits) : 0;
}

class HonestRows : public unload_test::UnloadTest {
protected:
    // A server with the table, drawing its choices from `seed` (0: its
    // fixed ones).
    void start_seeded(uint64_t seed) {
        const std::string value = std::to_string(seed);
        testing_util::ScopedEnv seeded("ZRV_STANDIN_SEED", seed != 0 ? value.c_str() : nullptr);
        start();
        sql("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(40))");
        sql("INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
            std::to_string(kRows) + ") SELECT x, 'row ' || x || ' of the table' FROM n");
    }

    // One unload of the data through `links` into a folder of its own: its
    // result, and the data file's lines.
    int unload(const std::string& links, std::vector<std::string>* lines) {
        const std::string text = "UID=DBA;PWD=sql;ENG=" + server().name() + ";" + links;
        const std::string n = std::to_string(++runs_);
        const std::string script = sandbox_.dir().file("honest" + n + ".sql");
        const std::string data = sandbox_.dir().file("honest" + n + "_data");
        UnloadParms block = unload_test::unload_block(text, script, data);
        block.unload_type = DB_UNLOAD_DATA_ONLY;
        block.verbosity = 1;
        block.message_callback = unload_test::ignore_text;
        block.status_callback = unload_test::ignore_text;
        const int result = DBUnload(&block);
        *lines = data_lines(data);
        return result;
    }
    int runs_ = 0;
};

TEST_F(HonestRows, EveryChoiceOfTheServerGivesTheTableWhole) {
    uint64_t started = ~uint64_t{0};
    for (const honest_rows::Case& k : honest_rows::choices()) {
        SCOPED_TRACE(k.name);
        if (k.seed != started) {
            start_seeded(k.seed);
            started = k.seed;
        }
        std::unique_ptr<DamagingProxy> proxy;
        if (k.recount) proxy = std::make_unique<DamagingProxy>(server().port(), k.count);
        std::vector<std::string> lines;
        const int result = unload(esqltest::links(proxy != nullptr ? proxy->port() : server().port()), &lines);
        EXPECT_EQ(result, TOOL_OK);
        EXPECT_EQ(reports(), std::vector<std::string>{});
        if (proxy != nullptr) {
            EXPECT_FALSE(proxy->saw_compressed());
            EXPECT_GT(proxy->damaged(), 0);
        }
        honest_rows::Outcome o;
        for (const std::string& line : lines) {
            const int64_t id = row_id(line);
            if (id > 0) o.ids.push_back(id);
            else ++o.wrong;
        }
        EXPECT_TRUE(honest_rows::judge(o, kRows, {}));
    }
}

}  // namespace
}  // namespace unload_honest_rows_test
