// The database properties the object reads: charset, case sensitivity and
// the timestamp precision, on real fenro9 servers.
#include <string>

#include "tests/vostras/sync/db/sync_db_rig.h"
#include "utils/ut_charset.h"
#include "vostras/tool_sql.h"

namespace sync_db_test {
namespace {

TEST(SyncTimestampPrecision, KeptWithinZeroToSix) {
    // With truncation on, the precision is 6 less the zeros of the smallest power of ten that is
    // not below the increment: 10 gives 5, 11 rounds up to 100 and gives 4, 999999 rounds up to
    // 1000000 and gives 0. 5000000 would fall below zero and is held at 0; 0 and -5 give 6. Off
    // gives 6 even with an increment of 1000.
    const struct {
        const char* truncate;
        int64_t increment;
        uint16_t precision;
    } kCases[] = {
        {"Off", 1000, 6}, {"OFF", 1, 6},      {"On", 1, 6},        {"On", 10, 5},       {"On", 11, 4},
        {"On", 1000, 3},  {"on", 999999, 0},  {"On", 1000000, 0},  {"On", 5000000, 0},  {"On", 0, 6},
        {"On", -5, 6},    {"yes", 100, 4},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(SyncTimestampPrecision(c.truncate, c.increment), c.precision) << c.truncate << " " << c.increment;
}

TEST_F(SyncDbTest, PrecisionFollowsTheConnectionsOptions) {
    start();
    connected();
    ASSERT_EQ(ReadTimestampPrecision(db_), 1) << db_->ca.code;
    EXPECT_EQ(db_->timestamp_precision, 6);
    ASSERT_EQ(ToolSqlSetOption(&db_->ca, nullptr, "truncate_timestamp_values", "On", 1), 1);
    ASSERT_EQ(ToolSqlSetOption(&db_->ca, nullptr, "default_timestamp_increment", "1000", 1), 1);
    ASSERT_EQ(ReadTimestampPrecision(db_), 1);
    EXPECT_EQ(db_->timestamp_precision, 3);
    // Truncation is still On from above, so the 6 read next comes from the increment of 1 alone.
    ASSERT_EQ(ToolSqlSetOption(&db_->ca, nullptr, "default_timestamp_increment", "1", 1), 1);
    ASSERT_EQ(ReadTimestampPrecision(db_), 1);
    EXPECT_EQ(db_->timestamp_precision, 6);
}

// Permanent settings count as a get-option request reads them: the user's
// before PUBLIC's, a temporary one before both.
TEST_F(SyncDbTest, PrecisionFollowsPermanentOptionsToo) {
    start();
    connected();
    ASSERT_EQ(ToolSqlSetOption(&db_->ca, "PUBLIC", "truncate_timestamp_values", "On", 0), 1);
    ASSERT_EQ(ToolSqlSetOption(&db_->ca, "PUBLIC", "default_timestamp_increment", "100", 0), 1);
    ASSERT_EQ(ReadTimestampPrecision(db_), 1) << db_->ca.code;
    EXPECT_EQ(db_->timestamp_precision, 4);
    // Each setting is added on top of the earlier ones, and each has its own increment, so the
    // result tells which one won: PUBLIC's 100 gave 4, the user's 10000 gives 2, the temporary 10
    // gives 5.
    ASSERT_EQ(ToolSqlSetOption(&db_->ca, "DBA", "default_timestamp_increment", "10000", 0), 1);
    ASSERT_EQ(ReadTimestampPrecision(db_), 1);
    EXPECT_EQ(db_->timestamp_precision, 2);
    ASSERT_EQ(ToolSqlSetOption(&db_->ca, nullptr, "default_timestamp_increment", "10", 1), 1);
    ASSERT_EQ(ReadTimestampPrecision(db_), 1);
    EXPECT_EQ(db_->timestamp_precision, 5);
}

TEST_F(SyncDbTest, CharsetAndCaseSensitivity) {
    start();
    connected();
    ASSERT_EQ(ReadDatabaseCharset(db_), 1) << db_->ca.code;
    // The charset of the database's collation (1252LATIN1) is a known one.
    EXPECT_GE(db_->charset, 0);
    EXPECT_FALSE(db_->update_bits & SYNC_DB_UPDATE_CASE_SENSITIVE);
}

TEST_F(SyncDbTest, AFailedPropertyQueryIsState3) {
    // The rule fails only statements that match the pattern, so connecting still works and the
    // first property query gets -141. The read returns 0 and keeps that code in first_error, but
    // the report for this state, unlike the one for a failed connect, carries no code.
    start("match SELECT connection_property*\nerror=-141,42W33,Table not found\n");
    connected();
    EXPECT_EQ(ReadTimestampPrecision(db_), 0);
    EXPECT_EQ(db_->state, SYNC_DB_PROPERTY_FAILED);
    EXPECT_EQ(db_->first_error, -141);
    EXPECT_EQ(ReportSyncDbState(db_), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(8815)});
}

}  // namespace
}  // namespace sync_db_test
