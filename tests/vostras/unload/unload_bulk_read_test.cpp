// The unload's bulk read: the text its connections are made with (the
// caller's parameters kept, from the string, SQLCONNECT or neither), and
// whole DBUnload runs in one process on a real fenro9 server, with the bulk
// read and with a caller's string that asks for 3 rows per request, giving
// the same reload script, data files and messages byte for byte: over long
// values read in pieces, NULLs, quotes and binary values, and with a row
// that fails or warns in the middle of a table.
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_conn_merge.h"
#include "utils/ut_connstr.h"

namespace unload_bulk_test {
namespace {

using unload_test::UnloadTest;

// The text a connection would be made with, parsed back: each row's value
// ("" when absent), or nothing when the caller's text is used as it is.
struct Made {
    bool changed = false;
    std::map<uint16_t, std::string> values;
};

Made made_of(const char* text) {
    Made m;
    char* bulk = UnloadBulkReadString(text);
    if (bulk == nullptr) return m;
    m.changed = true;
    a_cs_parms set{};
    EXPECT_EQ(i_cs_ParseConnParmsStart(bulk, &set), CS_PARSE_OK) << bulk;
    for (uint16_t row = 0; set.values != nullptr && row < set.count; ++row)
        m.values[row] = set.values[row] != nullptr ? set.values[row] : "";
    i_cs_FreeParms(&set);
    i_cs_FreeConnString(bulk);
    return m;
}

TEST(UnloadBulkReadString, AddsOnlyWhatTheCallerLeavesOpen) {
    testing_util::ScopedEnv no_env("SQLCONNECT", nullptr);
    struct Case {
        const char* text;
        bool changed;
        const char* rows;
        const char* buffer;
    };
    const Case cases[] = {
        {"UID=DBA;PWD=sql;ENG=x", true, "1000", "1024"},
        {"", true, "1000", "1024"},
        {"UID=DBA;PrefetchRows=20", true, "20", "1024"},
        {"UID=DBA;PBUF=64", true, "1000", "64"},
        {"UID=DBA;PROWS=20;PrefetchBuffer=64", false, "", ""},
        // The positional form cannot take a keyword; a string the client
        // refuses keeps the client's own report.
        {"dba,sql", false, "", ""},
        {"UID=DBA;PWD='open", false, "", ""},
        {"UID=DBA;Bogus=1", false, "", ""},
    };
    for (const Case& c : cases) {
        const Made m = made_of(c.text);
        EXPECT_EQ(m.changed, c.changed) << c.text;
        if (!c.changed) continue;
        EXPECT_EQ(m.values.at(CS_CONN_PREFETCH_ROWS), c.rows) << c.text;
        EXPECT_EQ(m.values.at(CS_CONN_PREFETCH_BUFFER), c.buffer) << c.text;
    }
}

TEST(UnloadBulkReadString, KeepsEveryOtherValueWhole) {
    testing_util::ScopedEnv no_env("SQLCONNECT", nullptr);
    const char* text = "UID=DBA;PWD='a;b\"c';ENG=srv;START=fenro9 -x tcpip -n srv;LINKS=tcpip{host=127.0.0.1:2638}";
    a_cs_parms given{};
    ASSERT_EQ(i_cs_ParseConnParmsStart(text, &given), CS_PARSE_OK);
    const Made m = made_of(text);
    ASSERT_TRUE(m.changed);
    for (uint16_t row = 0; row < given.count; ++row) {
        if (row == CS_CONN_PREFETCH_ROWS || row == CS_CONN_PREFETCH_BUFFER) continue;
        EXPECT_EQ(m.values.at(row), given.values[row] != nullptr ? given.values[row] : "") << "row " << row;
    }
    i_cs_FreeParms(&given);
}

TEST(UnloadBulkReadString, KeepsWhatSqlconnectGives) {
    testing_util::ScopedEnv env("SQLCONNECT", "PROWS=7");
    const Made m = made_of("UID=DBA;PWD=sql");
    ASSERT_TRUE(m.changed);
    EXPECT_EQ(m.values.at(CS_CONN_PREFETCH_ROWS), "") << "SQLCONNECT's value is the one the client takes";
    EXPECT_EQ(m.values.at(CS_CONN_PREFETCH_BUFFER), "1024");
    // A string that shuts SQLCONNECT out leaves the rows open again.
    const Made ignored = made_of("UID=DBA;PWD=sql;IgnoreSQLCONNECT=YES");
    ASSERT_TRUE(ignored.changed);
    EXPECT_EQ(ignored.values.at(CS_CONN_PREFETCH_ROWS), "1000");
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out[e->d_name] = testing_util::read_file(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

class UnloadBulkTest : public UnloadTest {
protected:
    static constexpr int kRows = 2500;

    void fill() {
        sql("CREATE TABLE wide(k INT PRIMARY KEY, t VARCHAR(2000), n INT, b BINARY(4))");
        // Texts 2000 and 2400 are longer than a column block and come in
        // pieces (from the first such piece on, the client fetches that
        // cursor a row per request); every 7th number is NULL.
        sql("INSERT INTO wide WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < " +
            std::to_string(kRows) +
            ") SELECT x, CASE WHEN x IN (2000, 2400) THEN replace(hex(zeroblob(750)), '0', 'w') || x ELSE 'it''s ' || x END, "
            "CASE WHEN mod(x, 7) = 0 THEN NULL ELSE x * 3 END, x'0A2C5C27' FROM r");
        sql("CREATE TABLE small(k INT PRIMARY KEY, v VARCHAR(10))");
        sql("INSERT INTO small VALUES (1, 'one'), (2, NULL)");
    }

    struct Run {
        int result = -1;
        std::map<std::string, std::string> files;
        std::vector<std::string> texts;
    };
    // One DBUnload with `extra` after the DBA string; its script and data
    // files, and every text its callbacks received (the paths made alike).
    Run unload(const std::string& extra) {
        const std::string data = sandbox_.dir().file("data");
        const std::string script = data + "/reload.sql";
        mkdir(data.c_str(), 0700);
        const std::string connection = server().dba(extra);
        UnloadParms block = unload_test::unload_block(connection, script, data);
        block.status_callback = vostras_test::record_text;
        block.verbosity = 1;
        (void)reports();
        Run run;
        run.result = DBUnload(&block);
        run.texts = reports();
        run.files = files_of(data);
        for (const auto& [name, bytes] : run.files) unlink((data + "/" + name).c_str());
        return run;
    }
    // Prefetch requests in the item log so far that asked for `rows` rows.
    int prefetches_of(int rows) {
        return static_cast<int>(log_lines(" rows=" + std::to_string(rows) + " sent=").size());
    }
};

TEST_F(UnloadBulkTest, SameOutputWithAndWithoutTheBulkReadAndTheCallersRowsKept) {
    start();
    fill();
    const Run bulk = unload("");
    const int bulk_requests = prefetches_of(1000);
    const Run few = unload("PrefetchRows=3");
    const int few_requests = prefetches_of(3);
    const Run again = unload("");
    ASSERT_EQ(bulk.result, TOOL_OK) << ::testing::PrintToString(bulk.texts);
    EXPECT_EQ(few.result, TOOL_OK);
    EXPECT_EQ(again.result, TOOL_OK);
    ASSERT_GE(bulk.files.size(), 3u);  // the script and the two data files
    EXPECT_TRUE(bulk.files == few.files) << "the output depends on the rows per request";
    EXPECT_TRUE(bulk.files == again.files);
    EXPECT_EQ(bulk.texts, few.texts);
    EXPECT_EQ(bulk.texts, again.texts);
    // The bulk read asked for 1000 rows at a time; the caller's 3 were kept.
    EXPECT_GE(bulk_requests, 2);
    EXPECT_GE(few_requests, 1500 / 3);
    EXPECT_EQ(prefetches_of(1000), 2 * bulk_requests);
}

// A row in the middle of the big table that carries a code instead of its
// values: the run ends, or goes on, at that row alike, with the same
// messages and the same rows in the data file.
TEST_F(UnloadBulkTest, RowCodeMidTableComesAtTheSameRow) {
    for (const char* code : {"-300", "-197"}) {
        SCOPED_TRACE(code);
        start("", {"-zr-fetch-fault", std::string("row=700:") + code});
        fill();
        const Run bulk = unload("");
        const Run few = unload("PrefetchRows=3");
        EXPECT_EQ(bulk.result, few.result);
        EXPECT_EQ(bulk.texts, few.texts);
        EXPECT_TRUE(bulk.files == few.files);
        if (code[0] == '-') {
            EXPECT_EQ(bulk.result, TOOL_FAILED);
        }
    }
}

}  // namespace
}  // namespace unload_bulk_test
