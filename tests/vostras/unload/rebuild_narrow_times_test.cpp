// Times and timestamps from a server that describes them narrower than their
// values (TIME 8 characters wide, TIMESTAMP 19: fenro9's "-zr-narrow-times"),
// through both roads DBUnload gives a database's rows: the data files and a
// rebuild's internal copy in batches, one row at a time and with a long value
// in the same row. Each road stores every digit of the fraction as the
// source holds it (compared in the stores themselves, which no describe
// narrows), or the unload fails with a report; never a shortened value and
// success.
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/code_objects_rig.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"

namespace rebuild_narrow_times_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;

constexpr const char* kTable =
    "CREATE TABLE \"DBA\".\"moments\" (\"k\" integer NOT NULL PRIMARY KEY, \"tm\" time, \"ts\" timestamp, "
    "\"dt\" date, \"v\" varchar(10), \"lv\" long varchar)";

// The rows; every fraction a digit the narrow width would drop. Row 3
// carries a value longer than a batch piece, so its row goes alone through
// connection variables.
std::vector<std::string> inserts() {
    const std::string lv = std::string(30000, 'q');
    std::vector<std::string> out = {
        "INSERT INTO \"DBA\".\"moments\" VALUES (1, '09:07:30.123450', '2024-02-29 09:07:30.123456', "
        "'2024-02-29', 'a', 'x')",
        "INSERT INTO \"DBA\".\"moments\" VALUES (2, '23:59:59.999999', '9999-12-31 23:59:59.999999', "
        "'9999-12-31', NULL, NULL)",
        "INSERT INTO \"DBA\".\"moments\" VALUES (3, '00:00:00.000001', '0001-01-01 00:00:00.000001', "
        "'0001-01-01', 'c', '" + lv + "')",
        "INSERT INTO \"DBA\".\"moments\" VALUES (4, NULL, NULL, NULL, 'd', 'y')",
        "INSERT INTO \"DBA\".\"moments\" VALUES (5, '12:00:00', '2000-01-01 12:00:00', '2000-01-01', 'e', 'z')",
    };
    // Enough rows for several batches.
    for (int k = 6; k <= 60; ++k)
        out.push_back("INSERT INTO \"DBA\".\"moments\" VALUES (" + std::to_string(k) + ", '10:11:12." +
                      std::to_string(100000 + k) + "', '2020-05-06 07:08:09." + std::to_string(200000 + k) +
                      "', '2020-05-06', 'n', 'm')");
    return out;
}

std::vector<std::string> stored(const std::string& database_file) {
    return db_dump::StoredCells(wire::database_store(database_file),
                                "SELECT k, tm, ts, dt, v, lv FROM moments ORDER BY k");
}

class NarrowTimes : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start("", {"-zr-narrow-times"});
    }
};

TEST_F(NarrowTimes, EveryFractionDigitThroughDataFilesAndTheRebuildCopy) {
    std::string source_file;
    const std::string source = fresh_database(server(), sandbox_.dir(), "nsrc", &source_file);
    std::vector<std::string> statements = {kTable};
    for (const std::string& s : inserts()) statements.push_back(s);
    run_all(source, statements);
    const std::vector<std::string> source_store = stored(source_file);
    ASSERT_EQ(source_store.size(), 60u * 6u);
    // The store holds the fractions (the narrow describe is no loss on the
    // way in).
    EXPECT_NE(source_store[1].find("09:07:30.123450"), std::string::npos) << source_store[1];
    EXPECT_NE(source_store[2].find("09:07:30.123456"), std::string::npos) << source_store[2];
    // The server describes the columns narrowly, as the test means it to.
    {
        esqltest::ConnectedClient c(source);
        SQLDA* d = alloc_sqlda(6);
        int16_t statement = 0;
        dbpp_prepare_describe(&c.ca, nullptr, nullptr, &statement, "SELECT tm, ts FROM \"DBA\".\"moments\"",
                              nullptr, d, DB_PREPARE_KIND(0, DB_DESCRIBE_OUTPUT), 0);
        EXPECT_EQ(c.ca.code, 0);
        EXPECT_EQ(d->count, 2);
        EXPECT_LE(d->var[0].length, 9);
        EXPECT_LE(d->var[1].length, 20);
        dbpp_dropstmt(&c.ca, nullptr, nullptr, &statement);
        free_sqlda(d);
    }

    // The data files, read back by the reload script's statements.
    const std::string script_file = sandbox_.dir().file("moments.sql"), data = sandbox_.dir().file("moments_data");
    UnloadParms block = unload_test::unload_block(source, script_file, data);
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    const std::string reload = sandbox_.dir().file("moments_reload.sql");
    testing_util::write_file(reload, code_objects_rig::sections(testing_util::read_file(script_file),
                                                                code_objects_rig::reload_titles()));
    std::string files_file;
    const std::string files = fresh_database(server(), sandbox_.dir(), "nfiles", &files_file);
    const scriptrun_rig::RunOutput ran = scriptrun_rig::run_scriptrun(files, reload, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(db_dump::CellDifferences(source_store, stored(files_file)), std::vector<std::string>{});

    // The rebuild's copy into a database a second connection string names.
    std::string copy_file;
    const std::string copy = fresh_database(server(), sandbox_.dir(), "ncopy", &copy_file);
    block = unload_test::unload_block(source, script_file, data);
    block.reload_file_name = nullptr;
    block.data_directory = nullptr;
    block.reload_connection_string = copy.c_str();
    const int result = DBUnload(&block);
    const std::vector<std::string> r = reports();
    ASSERT_EQ(result, TOOL_OK) << ::testing::PrintToString(r);
    EXPECT_EQ(db_dump::CellDifferences(source_store, stored(copy_file)), std::vector<std::string>{});
}

}  // namespace
}  // namespace rebuild_narrow_times_test
