// DBSynchronizeLog around the driver: its lines in order, the refusal of a
// newer block, the echo's condition, the default sleep, the output log's
// start, the start event, and what the driver's run leaves behind (its
// exit code, the stop message).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/sync_entry/sync_rig.h"

namespace sync_test {
namespace {

using Lines = std::vector<std::string>;
using SyncEntry = SyncEntryTest;

Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SyncEntry, LinesEventAndResultOfARun) {
    SyncParms b = plain_block();
    driver().code = 0x12345;  // only the low 16 bits are the exit code
    EXPECT_EQ(DBSynchronizeLog(&b), 0x2345);
    EXPECT_EQ(calls().messages, concat({id_text(8964)}, banner()));
    EXPECT_TRUE(calls().errors.empty());
    ASSERT_EQ(calls().events.size(), 1u);
    EXPECT_EQ(calls().events[0].code, 100);
    EXPECT_EQ(calls().events[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(driver().preset, 1);
    EXPECT_EQ(driver().block_address, &b);
    EXPECT_TRUE(driver().status_matches_block);
    // The empty line after the notices is the last message shown.
    EXPECT_EQ(ToolLastMessageId(), 13949);

    calls() = Callbacks{};
    driver().code = 5;
    EXPECT_EQ(DBSyncronizeLog(&b), 5);
    EXPECT_EQ(calls().messages, concat({id_text(8964)}, banner()));
}

TEST_F(SyncEntry, NewerBlockIsRefusedBeforeAnythingElse) {
    SyncParms b = plain_block();
    b.version = 9023;
    b.sleep_callback = nullptr;
    EXPECT_EQ(DBSynchronizeLog(&b), 1);
    EXPECT_EQ(calls().messages, Lines{id_text(8964)});
    EXPECT_EQ(calls().errors, Lines{id_text(5521, {"9023"})});
    EXPECT_FALSE(driver().called);
    EXPECT_TRUE(calls().events.empty());
    // The default sleep went in before the version was looked at.
    EXPECT_EQ(b.sleep_callback, SyncDefaultSleep);
    EXPECT_EQ(DBSynchronizeLog(nullptr), 1);
}

TEST_F(SyncEntry, DefaultSleepIsWrittenIntoTheCallersBlock) {
    SyncParms b = plain_block();
    b.sleep_callback = nullptr;
    b.version = 8000;
    EXPECT_EQ(DBSynchronizeLog(&b), 0);
    EXPECT_EQ(b.sleep_callback, SyncDefaultSleep);
    EXPECT_EQ(driver().block.sleep_callback, SyncDefaultSleep);
    EXPECT_EQ(SyncDefaultSleep(0), 1);
    EXPECT_EQ(SyncDefaultSleep(1), 1);
}

TEST_F(SyncEntry, EchoRunsByVersionAndFlags) {
    char* const argv[] = {const_cast<char*>("prog"), const_cast<char*>("-x"), nullptr};
    struct Case {
        uint16_t version;
        uint8_t scan_flags, verbose_flags;
        bool echoed;
    };
    const Case cases[] = {
        {7009, SYNC_SCAN_VERBOSE, 0, false},
        {7010, SYNC_SCAN_VERBOSE, 0, true},
        {8019, 0, SYNC_VERBOSE_OPTIONS, false},
        {8020, 0, SYNC_VERBOSE_OPTIONS, true},
        {9022, 0, SYNC_VERBOSE_OPTIONS, true},
        {9022, 0, 0x0F, false},
        {9022, SYNC_SCAN_VERBOSE, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SyncParms b = plain_block();
        b.version = c.version;
        b.scan_flags = c.scan_flags;
        b.verbose_flags = c.verbose_flags;
        b.old_arguments = argv;
        calls().messages.clear();
        EXPECT_EQ(DBSynchronizeLog(&b), 0);
        // The echo comes before the banner.
        Lines want{id_text(8964)};
        if (c.echoed) want.push_back(id_text(8958, {"1", "-x"}));
        EXPECT_EQ(calls().messages, concat(want, banner()));
    }
}

TEST_F(SyncEntry, OutputLogStartIsItsSizeWhenTheRunBegins) {
    testing_util::TempDir dir;
    const std::string log = dir.file("out.log");
    testing_util::write_file(log, std::string(1234, 'x'));
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        uint16_t version;
        std::string file;
        uint64_t start;
    };
    const Case cases[] = {
        {8000, log, 1234},
        {9022, log, 1234},
        // Blocks before 8000 have no output log.
        {7999, log, 0},
        {9022, dir.file("missing.log"), 0},
        {9022, dir.path(), 0},
        // A pipe is no file with a size, and opening it does not wait.
        {9022, fifo, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SyncParms b = plain_block();
        b.version = c.version;
        b.output_log_file = c.file.c_str();
        EXPECT_EQ(DBSynchronizeLog(&b), 0);
        EXPECT_EQ(driver().output_log_start, c.start);
    }
}

// A stop asked for through the sleep callback's first cancel check: every
// later report is silent and the run ends with the stop message.
TEST_F(SyncEntry, CancelledRunEndsWithTheStopMessage) {
    SyncParms b = plain_block();
    calls().sleep_answers = {0};
    driver().action = [](SyncDriverContext* c) {
        EXPECT_EQ(SyncReportStatus(c->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr), 0);
        EXPECT_EQ(*c->cancel, 1);
        SyncReportStatus(c->status, SYNC_STATUS_PROGRESS_START, 0, 10, nullptr);
        SyncReportStatus(c->status, SYNC_STATUS_PROGRESS, 5, 0, nullptr);
        SyncReportStatus(c->status, SYNC_STATUS_TEXT, 0, 0, "text");
        SyncReportStatus(c->status, SYNC_STATUS_LINE, 0, 0, "line");
    };
    EXPECT_EQ(DBSynchronizeLog(&b), 0);
    EXPECT_EQ(calls().sleeps, std::vector<uint32_t>{0});
    EXPECT_TRUE(calls().progress.empty());
    EXPECT_TRUE(calls().progress_texts.empty());
    EXPECT_TRUE(calls().statuses.empty());
    EXPECT_EQ(calls().messages, concat(concat({id_text(8964)}, banner()), {id_text(9392)}));

    // Without a stop there is no stop message, and the reports get through.
    calls() = Callbacks{};
    driver().action = [](SyncDriverContext* c) {
        EXPECT_EQ(SyncReportStatus(c->status, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr), 1);
        EXPECT_EQ(SyncReportStatus(c->status, SYNC_STATUS_LINE, 0, 0, "line "), 1);
    };
    EXPECT_EQ(DBSynchronizeLog(&b), 0);
    EXPECT_EQ(calls().statuses, Lines{"line - title - 9.0.2.3648"});
    EXPECT_EQ(calls().messages, concat({id_text(8964)}, banner()));
}

}  // namespace
}  // namespace sync_test
