// A scan of an online log that the server is still writing (pages served
// from memory, the last one partly written): an op the log holds only part
// of waits for the rest, and the next run reads it whole, once.
#include <gtest/gtest.h>

#include "tests/vostras/logscan/scan_rig.h"

namespace {

using namespace scan_test;
using namespace txlog;

const uint32_t kWhen = c_ops::stored_time(2026, 12, 12, 16, 52);

a_table table_t() { return txlog_fixture::keyed_table(40); }

OpStream rows() {
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(table_t(), 5);
    a_value row[2] = {int_value(1), text_value("one")};
    b.op(kInsert).insert(table_t(), 5, row);
    // Explicit ids: a header of 7 bytes, then the key's 4.
    a_value key[1] = {int_value(1)};
    b.op(kDelete).header(kDelete, 10, 5, true);
    b.ops().key_image(table_t(), key, false);
    b.op(kCommit).simple(kCommit, 5);
    return b.finish();
}

class LogScanOnlineTest : public ScanFixture {};

TEST_F(LogScanOnlineTest, AnOpCutByTheLogsEndWaitsForTheRestOfIt) {
    const OpStream s = rows();
    options.format = s.format;
    const Bytes image = txlog_fixture::log_file(options, s.bytes);
    struct Case {
        const char* name;
        size_t cut;  // bytes of the stream written so far
    } cases[] = {
        {"a delete cut inside its key", s.ops[3].start + 9},
        {"a delete cut inside its header", s.ops[3].start + 3},
        {"a delete not written yet", s.ops[3].start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* online = new MemoryOnline(image, 1024);
        online->visible_pages = 2;
        online->last_page_bytes = static_cast<uint32_t>(LOG_PAGE_HEADER_SIZE + c.cut);
        RecordingLogHandler rec;
        LogScanParms p = parms();
        p.log_source_mode = LOG_SOURCE_SERVER;
        p.database_file = nullptr;
        uint16_t status = 0;
        LogScan* scan = LogScanOpenWith(&p, &status, online);
        ASSERT_NE(scan, nullptr) << callback_texts();
        // The read ends where the server has written to: no further op yet.
        EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), -100);
        EXPECT_EQ(lines_with(rec.trace(), "deleteRow"), "");
        EXPECT_EQ(lines_with(rec.trace(), "insertRow").empty(), false);
        // The server writes the rest: the next run reads the op whole.
        online->last_page_bytes = 0;
        EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), -100);
        EXPECT_EQ(lines_with(rec.trace(), "deleteRow"),
                  "deleteRow included=1 offset=" + std::to_string(at(s, 4)) +
                      " key[c0=1] table=10 \"dba\".\"t\" flags=09 cols=k:k,v:t:n\n");
        EXPECT_EQ(lines_with(rec.trace(), "commit"), "commit offset=" + std::to_string(end_of(s)) + "\n");
        EXPECT_EQ(LogScanClose(scan, -100, 1), 0);
        EXPECT_NE(rec.trace().find("end offset=" + std::to_string(end_of(s)) + " success=1"), std::string::npos);
    }
}

}  // namespace

namespace {

// The server said where the log ended when the scan opened it; the log has
// grown since: a run from there goes on to the log's end as it stands.
TEST_F(LogScanOnlineTest, ARunGoesOnPastTheEndTheLogHadWhenOpened) {
    const OpStream s = rows();
    options.format = s.format;
    auto* online = new MemoryOnline(txlog_fixture::log_file(options, s.bytes), 1024);
    online->end = at(s, 3);
    RecordingLogHandler rec;
    LogScanParms p = parms();
    p.log_source_mode = LOG_SOURCE_SERVER;
    p.database_file = nullptr;
    uint16_t status = 0;
    LogScan* scan = LogScanOpenWith(&p, &status, online);
    ASSERT_NE(scan, nullptr) << callback_texts();
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), 0) << callback_texts();
    EXPECT_EQ(lines_with(rec.trace(), "deleteRow"), "");
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), -100) << callback_texts();
    EXPECT_EQ(lines_with(rec.trace(), "deleteRow").empty(), false);
    EXPECT_EQ(lines_with(rec.trace(), "commit offset"), "commit offset=" + std::to_string(end_of(s)) + "\n");
    EXPECT_EQ(LogScanClose(scan, -100, 1), 0);
}

}  // namespace
