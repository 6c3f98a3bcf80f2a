// Values at their extremes and at full precision, in every column type the
// stand-in takes, through both roads DBUnload gives a database's rows: the
// data files that the reload script's INPUT statements read back (run by
// zrv_scriptrun), and a rebuild's internal copy into another database. Each
// road gives back each value as the source holds it, compared exactly: the
// server's text of every value, and every value's storage class and bits in
// the stores themselves. The source is checked against the literals too, so
// that a loss on the way in cannot pass as agreement (a decimal of more
// digits than a double holds, and one at its column's scale).
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/code_objects_rig.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"

namespace rebuild_values_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;

constexpr const char* kTable =
    "CREATE TABLE \"DBA\".\"extremes\" (\"k\" integer NOT NULL PRIMARY KEY, \"i\" integer, \"si\" smallint, "
    "\"bi\" bigint, \"ti\" tinyint, \"ui\" unsigned int, \"us\" unsigned smallint, \"ub\" unsigned bigint, "
    "\"bt\" bit, \"d\" double, \"r\" real, \"dc\" decimal(18,4), \"nm\" numeric(30,6), \"n0\" numeric(15,0), "
    "\"nb\" numeric(30,2), \"ch\" char(10), \"vc\" varchar(40), \"lvc\" long varchar, \"bn\" binary(8), "
    "\"vb\" varbinary(20), \"lb\" long binary, \"dt\" date, \"tm\" time, \"ts\" timestamp, \"g\" uniqueidentifier)";

constexpr const char* kColumns =
    "\"k\", \"i\", \"si\", \"bi\", \"ti\", \"ui\", \"us\", \"ub\", \"bt\", \"d\", \"r\", \"dc\", \"nm\", \"n0\", "
    "\"nb\", \"ch\", \"vc\", \"lvc\", \"bn\", \"vb\", \"lb\", \"dt\", \"tm\", \"ts\", \"g\"";

struct Row {
    std::string values;  // the INSERT's list
    // Column and the server's text of its value, for the values whose every
    // digit is the point of the row.
    std::vector<std::pair<std::string, std::string>> texts;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> kRows = {
        {"1, 2147483647, 32767, 9223372036854775807, 255, 4294967295, 65535, 9223372036854775807, 1, "
         "1.7976931348623157e308, 3.4028235e38, '99999999999.9999', '999999999.999999', '999999999999999', "
         "'123456789012345678.25', 'abcdefghij', '" + std::string(40, 'z') + "', '" + std::string(70000, 'l') +
             "', 0xFFFFFFFFFFFFFFFF, 0x" + std::string(40, 'F') +
             ", 0x00FF00FF, '9999-12-31', '23:59:59.999999', '9999-12-31 23:59:59.999999', "
             "0xFFEEDDCCBBAA99887766554433221100",
         {{"tm", "23:59:59.999999"}, {"ts", "9999-12-31 23:59:59.999999"}, {"dc", "99999999999.9999"},
          {"nb", "123456789012345678.25"}}},
        {"2, -2147483648, -32768, -9223372036854775808, 0, 0, 0, 0, 0, -1.7976931348623157e308, "
         "-3.4028235e38, '-12345678901234.5678', '-0.000001', '-999999999999999', "
         "'-1e25', ' ', '', '', 0x00, 0x, 0x, "
         "'0001-01-01', '00:00:00.000001', '0001-01-01 00:00:00.000001', 0x00000000000000000000000000000000",
         {{"tm", "00:00:00.000001"}, {"ts", "0001-01-01 00:00:00.000001"}, {"dc", "-12345678901234.5678"},
          {"nm", "-0.000001"}, {"nb", "-10000000000000000000000000.00"}}},
        {"3, 7, 1, 1, 1, 1, 1, 1, 1, 5e-324, 1.17549435e-38, '0.0001', '123456789.123456', '0', '0.5', 'x', 'it''s', "
         "'a', 0x01, 0x02, 0x03, '2024-02-29', '09:07:30.123450', '2024-02-29 09:07:30.123450', "
         "0x00112233445566778899AABBCCDDEEFF",
         {{"tm", "09:07:30.123450"}, {"dc", "0.0001"}, {"nm", "123456789.123456"}, {"nb", "0.50"}}},
        {"4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
         "NULL, NULL, NULL, NULL, NULL, NULL, NULL",
         {}},
    };
    return kRows;
}

// Every value of the table as its store holds it.
std::vector<std::string> stored(const std::string& database_file) {
    return db_dump::StoredCells(wire::database_store(database_file),
                                std::string("SELECT ") + kColumns + " FROM extremes ORDER BY k");
}

class RebuildValues : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        start();
    }
    std::vector<std::string> texts(const std::string& connection) {
        std::string error;
        std::vector<std::string> out =
            db_dump::QueryLines(connection, std::string("SELECT ") + kColumns + " FROM \"DBA\".\"extremes\" ORDER BY 1",
                                &error);
        EXPECT_EQ(error, "");
        return out;
    }
};

TEST_F(RebuildValues, ExtremesKeepEveryDigitThroughDataFilesAndTheRebuild) {
    std::string source_file;
    const std::string source = fresh_database(server(), sandbox_.dir(), "xsrc", &source_file);
    std::vector<std::string> statements = {kTable};
    for (const Row& r : rows()) statements.push_back("INSERT INTO \"DBA\".\"extremes\" VALUES (" + r.values + ")");
    run_all(source, statements);
    const std::vector<std::string> source_texts = texts(source);
    const std::vector<std::string> source_store = stored(source_file);
    ASSERT_EQ(source_texts.size(), rows().size());
    // The source holds what the literals say.
    {
        esqltest::ConnectedClient c(source);
        for (const Row& r : rows()) {
            const std::string k = r.values.substr(0, r.values.find(','));
            for (const auto& [column, text] : r.texts)
                EXPECT_EQ(c.value(("SELECT \"" + column + "\" FROM \"DBA\".\"extremes\" WHERE k = " + k).c_str()),
                          text)
                    << "row " << k << " column " << column;
        }
    }

    // The data files, read back by the reload script's statements.
    const std::string script_file = sandbox_.dir().file("extremes.sql"), data = sandbox_.dir().file("extremes_data");
    UnloadParms block = unload_test::unload_block(source, script_file, data);
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    const std::string reload = sandbox_.dir().file("extremes_reload.sql");
    testing_util::write_file(reload, code_objects_rig::sections(testing_util::read_file(script_file),
                                                                code_objects_rig::reload_titles()));
    std::string files_file;
    const std::string files = fresh_database(server(), sandbox_.dir(), "xfiles", &files_file);
    const scriptrun_rig::RunOutput ran = run_scriptrun(files, reload, sandbox_.dir());
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(db_dump::CellDifferences(source_texts, texts(files)), std::vector<std::string>{});
    EXPECT_EQ(db_dump::CellDifferences(source_store, stored(files_file)), std::vector<std::string>{});

    // The rebuild into a database a second connection string names.
    std::string copy_file;
    const std::string copy = fresh_database(server(), sandbox_.dir(), "xcopy", &copy_file);
    block = unload_test::unload_block(source, script_file, data);
    block.reload_file_name = nullptr;
    block.data_directory = nullptr;
    block.reload_connection_string = copy.c_str();
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(db_dump::CellDifferences(source_texts, texts(copy)), std::vector<std::string>{});
    EXPECT_EQ(db_dump::CellDifferences(source_store, stored(copy_file)), std::vector<std::string>{});
}

}  // namespace
}  // namespace rebuild_values_test
