// A scan's byte sources: log files opened and checked, the set of offline
// logs a directory holds, moving from log to log by offset, the page
// reader's statuses, and deleting old logs. Logs are written by the
// stand-in's log writer; the online side here reads the newest log as a
// file, standing for the server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "outside/txlog/txlog_file.h"
#include "tests/support/dbfile_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/txlog_fixture.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "vostras/db_file.h"
#include "vostras/db_header.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/error_trap.h"
#include "vostras/tool_common.h"
#include "vostras/logscan/log_scan.h"

namespace {

using testing_util::TempDir;
using txlog_fixture::Bytes;

// The leading letter tells which of the four callbacks a text came through, so a test that expects
// "E ID 5508" also checks that it was reported as an error. A null text is recorded as "(null)"
// and does not break the string.
std::string tagged(const char* tag, const char* text) { return std::string(tag) + (text ? text : "(null)"); }
int error_cb(const char* t) { return vostras_test::record_text(tagged("E ", t).c_str()); }
int message_cb(const char* t) { return vostras_test::record_text(tagged("M ", t).c_str()); }
int info_cb(const char* t) { return vostras_test::record_text(tagged("I ", t).c_str()); }
int warning_cb(const char* t) { return vostras_test::record_text(tagged("W ", t).c_str()); }

// Copies the record into plain strings, in the order the callbacks ran. A null entry turns into
// "(null)", so has() and all_texts() need no null check of their own.
std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& t : vostras_test::callback_record().texts) out.push_back(t ? *t : "(null)");
    return out;
}
// Matches from the start of a text, so "I ID 5541: " plus a path checks letter, number and file,
// while a bare "I ID 5542" accepts whatever follows the number. Other texts in the record do not
// matter here; where they do, the tests compare all_texts() as a whole.
bool has(const std::string& prefix) {
    for (const auto& t : texts())
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}
// Ends each text with a newline, so one comparison checks the number, the order and the full
// wording of the messages together. An empty result means that nothing was reported.
std::string all_texts() {
    std::string s;
    for (const auto& t : texts()) s += t + "\n";
    return s;
}

// The scan owns its path: the old one is freed and the new one is a heap copy, so the caller's
// string may go out of scope. An empty path leaves null, which is how tests with a local scan
// release the copy at their end.
void set_file(LogScan* scan, const std::string& path) {
    ut_free(scan->current_file);
    scan->current_file = path.empty() ? nullptr : ToolStrdup(path.c_str(), nullptr);
}

// The trap takes a plain function and a void pointer, so the callable travels by address and is
// called through the captureless lambda. The result is the status the callable was stopped with,
// or 0 if it ran to its end; whatever it computes must leave through captured references, as r
// does in read_ops.
int trapped(const std::function<void()>& f) {
    return RunUnderErrorTrap([](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                             const_cast<std::function<void()>*>(&f));
}

// One format for the writer and for the offset calculations: a test that maps a stream position to
// a file offset must use the same format and page size as write_log, or it would point into the
// middle of an op.
txlog::a_format kFormat = txlog_fixture::format_of(41, true);

// What a test needs to check a log after writing it: start and end are log offsets, not file
// positions, and the end of one log serves as the start of the next. The stream keeps the bytes as
// they were before paging, for comparison with what the scan reads.
struct Written {
    std::string path;
    uint64_t start = 0, end = 0;
    txlog_fixture::OpStream stream;
};

// A log of every op, starting at `start`, as the stand-in's writer makes it.
Written write_log(const std::string& path, uint64_t start, uint32_t page_size = 1024) {
    // The checks below are EXPECTs because a fatal gtest assertion needs a function that returns
    // void. A failed write therefore lets the caller go on with a Written whose offsets may be of
    // no use, and the first failure reported is the one to look at.
    Written w;
    w.path = path;
    w.start = start;
    w.stream = txlog_fixture::every_op(kFormat);
    txlog::a_options o = txlog_fixture::options_of(kFormat, page_size);
    o.start_offset = start;
    txlog::c_file f;
    char error[256] = {};
    EXPECT_TRUE(f.open(path.c_str(), nullptr, o, error, sizeof error)) << error;
    EXPECT_TRUE(f.append(w.stream.bytes.data(), w.stream.bytes.size()));
    EXPECT_TRUE(f.flush());
    // Taken after the flush and while the file is still open. Chained logs depend on this value: a
    // gap or an overlap between two logs is made by starting the second one somewhere other than
    // here.
    w.end = f.end_offset();
    f.close();
    return w;
}

// Overwrites bytes in place: the file is opened without O_CREAT or O_TRUNC, so its length and all
// other bytes stay, and a wrong path fails and creates nothing. A fatal failure here leaves this
// function but not the test that called it.
void patch(const std::string& path, size_t at, const void* bytes, size_t n) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    close(fd);
}
void patch_u16(const std::string& path, size_t at, uint16_t v) { patch(path, at, &v, 2); }
void patch_u32(const std::string& path, size_t at, uint32_t v) { patch(path, at, &v, 4); }
void patch_u64(const std::string& path, size_t at, uint64_t v) { patch(path, at, &v, 8); }
// Used with patch_u32 to change single bits of a header word and keep the others. The caller must
// name a position with four bytes left in the file, as the copy does no range check.
uint32_t read_u32(const std::string& path, size_t at) {
    const std::string s = testing_util::read_file(path);
    uint32_t v = 0;
    memcpy(&v, s.data() + at, 4);
    return v;
}

// The online side over the newest log file, with the options a database
// would answer.
class FileOnline final : public LogOnlineSide {
public:
    std::string path, log_dir, mirror_dir;
    // The option texts are compared without regard to case by the methods below, so the tests can
    // pass "ON" or "Delay" as a database might answer them.
    std::string delete_option = "off", mirror_option;  // empty: cannot be read
    // When false, logDirectory() still fills the buffer but answers 0, which stands for a database
    // that names no folder for its offline logs.
    bool names_log_dir = true;
    // Runs when the set asks whether old logs go: between the folder's scan
    // and the deletions, as another process would act.
    std::function<void()> before_delete;
    // Each request that reached control(), as its operation number and offset, in order. Tests
    // clear it before a call to see just what that call sent.
    std::vector<std::pair<uint32_t, uint64_t>> controls;

    ~FileOnline() override { CloseDBFile(&state_); }
    // Starts from a fresh state on each open, as one object serves several scans in turn. The
    // descriptor is set to -1 first because a zeroed state would name descriptor 0, which is a
    // valid one. The return value is the opposite of open_: 0 for success, 1 for failure.
    int open(LogScan*) override {
        uint8_t header[1024];
        int32_t code = 0;
        state_ = DBFileState{};
        state_.fd = -1;
        open_ = OpenDBFile(path.c_str(), nullptr, DB_OPEN_STRICT, header, &code, &state_, nullptr, 1, O_RDONLY);
        return open_ ? 0 : 1;
    }
    // The flag makes a second close harmless and turns state() back to null, so nobody is given
    // the state of a closed file.
    void close(LogScan*) override {
        if (open_) CloseDBFile(&state_);
        open_ = false;
    }
    const DBFileState* state(LogScan*) override { return open_ ? &state_ : nullptr; }
    // Answers 1 for a page read, 0 for a failure and 3 for a page past the last one. The last page
    // is looked up on each call and not remembered, so the answer follows the file as it is now.
    // An online log that has no more yet is thus told apart from one that cannot be read.
    int readPage(LogScan*, uint8_t* page, uint32_t n, uint32_t) override {
        uint64_t end = 0;
        uint32_t count = 0, last = 0, used = 0;
        if (!GetLogEndOffset(&state_, &end, &count, &last, &used)) return 0;
        if (n > last) return 3;
        return ReadDBFilePage(&state_, page, n, nullptr) ? 1 : 0;
    }
    // UINT64_MAX stands for an end that cannot be found, the same value GetScanLogEndOffset gives
    // when no file is open. It cannot be taken for a real end, while 0 could.
    uint64_t endOffset(LogScan*) override {
        uint64_t end = 0;
        uint32_t count = 0, last = 0, used = 0;
        return GetLogEndOffset(&state_, &end, &count, &last, &used) ? end : UINT64_MAX;
    }
    // A path too long for the buffer is cut by snprintf and still terminated. The return value
    // alone says whether the folder counts.
    int logDirectory(LogScan*, char* out) override {
        snprintf(out, LOG_DIRECTORY_SIZE, "%s", log_dir.c_str());
        return names_log_dir ? 1 : 0;
    }
    int mirrorDirectory(LogScan*, char* out) override {
        snprintf(out, LOG_DIRECTORY_SIZE, "%s", mirror_dir.c_str());
        return !mirror_dir.empty();
    }
    // The hook runs before the option is looked at, so a test can change the folder even if the
    // answer is no. What does not begin with "off" counts as on, so "delay" answers 1 here as
    // well, and deleteOldLogsDelayed() then tells it apart from a plain "on".
    int deleteOldLogsOn(LogScan*) override {
        if (before_delete) before_delete();
        return strncasecmp(delete_option.c_str(), "off", 3) != 0;
    }
    int deleteOldLogsDelayed(LogScan*) override { return strcasecmp(delete_option.c_str(), "delay") == 0; }
    // Answers 1 just for an option that could be read and is not "on": "off" gives 1, while "on"
    // and the empty text both give 0. An unreadable option is therefore not taken for "off".
    int keepOldMirrorLogsOff(LogScan*) override {
        return !mirror_option.empty() && strcasecmp(mirror_option.c_str(), "on") != 0;
    }
    // Records the request and reports success; nothing is released in the file. The 0 is also what
    // LogScanReleaseLogs is expected to hand back in the release test.
    int control(LogScan*, uint32_t op, uint64_t offset) override {
        controls.emplace_back(op, offset);
        return 0;
    }

private:
    DBFileState state_{};
    bool open_ = false;
};

// Holds one scan and one online side for the tests. Tests that need a fresh scan for each case
// make a local one and copy scan_.parms into it, so that the callbacks and the default offset
// bound set up here apply to it too.
class LogSources : public vostras_test::StartedTools {
protected:
    // The tools are started first. With earliest_offset at its highest value the caller sets no
    // bound of its own on which old logs may be deleted; a lower value keeps logs, as the 0x10
    // case of DeletingOldLogs shows.
    void SetUp() override {
        StartedTools::SetUp();
        scan_.parms.error_callback = error_cb;
        scan_.parms.message_callback = message_cb;
        scan_.parms.information_callback = info_cb;
        scan_.parms.warning_callback = warning_cb;
        scan_.parms.earliest_offset = UINT64_MAX;
    }
    // The set is closed while the tools are still up. This also runs after tests that opened no
    // set on scan_, and a test that swapped a local scan into scan_ must have swapped it back by
    // now, or the wrong one is closed here.
    void TearDown() override {
        LogSetClose(&scan_);
        StartedTools::TearDown();
    }
    // Reads the ops of a stream one by one: the status each read ended
    // with (0 read whole).
    std::vector<int> read_ops(const Written& w) {
        std::vector<int> statuses;
        const auto& ops = w.stream.ops;
        for (size_t i = 0; i < ops.size(); ++i) {
            // An op reaches up to the start of the next one, and the last op up to the end of the
            // stream, so the reads cover the stream without a gap and each starts where the one
            // before stopped.
            const size_t end = i + 1 < ops.size() ? ops[i + 1].start : w.stream.bytes.size();
            std::vector<uint8_t> buf(end - ops[i].start);
            int r = 0;
            const int st = trapped([&] { r = LogReadBytes(&scan_, buf.data(), buf.size(), true); });
            // Three outcomes in one number: a positive status is what the trap caught, 0 is a full
            // read, and -1 is a read that returned 0 without raising a status. The loop goes on
            // after a failure, so the result has one entry for each op.
            statuses.push_back(st ? st : (r ? 0 : -1));
            if (st == 0 && r) {
                EXPECT_TRUE(std::equal(buf.begin(), buf.end(), w.stream.bytes.begin() + ops[i].start))
                    << w.path << " op " << i;
            }
        }
        return statuses;
    }
    // Asks for a single byte to see what lies behind the last op, with the same status rule as
    // read_ops. After LOG_SCAN_PASS_RESTART the byte has not been used up: the tests call read_ops
    // for the next log straight afterwards and find its first op whole.
    int read_one_more() {
        uint8_t b = 0;
        int r = 0;
        const int st = trapped([&] { r = LogReadBytes(&scan_, &b, 1, true); });
        return st ? st : (r ? 0 : -1);
    }

    LogScan scan_{};
    FileOnline online_;
};

// A -1 counts as a failure just like a status does. An empty list passes, so the check is worth
// something only for a stream that has ops.
bool all_zero(const std::vector<int>& v) {
    for (int s : v)
        if (s) return false;
    return true;
}

// Each case writes a good log, changes its header words in place and opens it. Accepted headers
// must report nothing at all; refused ones must report exactly one message, name the offending
// capability bit or the file, and leave no log file behind in the scan.
TEST_F(LogSources, HeaderChecksOfALogFile) {
    TempDir dir;
    // The two block words form one row of bits, the second word starting at 32: 0x20 in block1 is
    // bit 5 of that word and is reported as 32 + 5 = 37. In the same way 0x02000000 in block0 is
    // bit 25, and 0x1D in block1 sets bits 32, 34, 35 and 36.
    struct Case {
        const char* name;
        uint16_t version;
        bool block;
        uint32_t block0, block1;
        uint32_t extra_caps;
        uint32_t refuse_zenda;
        std::string expect;  // "" opened
    } cases[] = {
        {"bits 0-4", 41, true, 0x1F, 0, 0, 0, ""},
        {"bit 5", 41, true, 0x20, 0, 0, 0, "E ID 9722: 5"},
        {"bit 25", 41, true, 0x02000000, 0, 0, 0, "E ID 9722: 25"},
        {"bit 37", 41, true, 0, 0x20, 0, 0, "E ID 9722: 37"},
        {"bits 0-4 and 26-36", 41, true, 0xFC00001F, 0x1D, 0, 0, ""},
        {"version 41 no block", 41, false, 0, 0, 0, 0, ""},
        // The page access refuses these before a log is looked at.
        {"version 42 no block", 42, false, 0, 0, 0, 0, "E ID 5412: @|ID 5312:"},
        {"zenda refused", 41, true, 0, 0, 0x100, 1, "E ID 5412: @|ID 5307:"},
    };
    for (const Case& c : cases) {
        vostras_test::CallbackLog log;
        const std::string path = dir.path() + "/h.log";
        // The path is used again by each case. Removing the file makes the writer start anew and
        // not meet the patched header of the case before.
        unlink(path.c_str());
        write_log(path, 0x4000);
        const uint32_t caps = read_u32(path, db_offset::kCapabilities);
        // The capability word says whether a block is there at all. Without DbCapBlock the block
        // words written below carry no meaning and the version number alone decides.
        patch_u32(path, db_offset::kCapabilities, (c.block ? caps : caps & ~DbCapBlock) | c.extra_caps);
        patch_u16(path, db_offset::kVersion, c.version);
        patch_u32(path, db_offset::kCapabilityBlock, c.block0);
        patch_u32(path, db_offset::kCapabilityBlock + 4, c.block1);
        LogScan scan{};
        scan.parms.error_callback = error_cb;
        scan.parms.information_callback = info_cb;
        scan.parms.refuse_zenda = c.refuse_zenda;
        // Quiet drops the information line a successful open would show, which lets the accepted
        // cases demand zero callback calls. Errors are still reported.
        scan.parms.quiet = 1;
        set_file(&scan, path);
        const int r = OpenScanLogFile(&scan);
        if (c.expect.empty()) {
            EXPECT_EQ(r, 0) << c.name << ": " << all_texts();
            EXPECT_NE(GetScanLogFile(&scan), nullptr) << c.name;
            EXPECT_EQ(log.calls(), 0u) << c.name << ": " << all_texts();
        } else {
            EXPECT_EQ(r, 1) << c.name;
            EXPECT_EQ(GetScanLogFile(&scan), nullptr) << c.name;
            std::string expect = c.expect;
            // The table cannot hold the path, as the temporary folder is known only at run time,
            // so an @ marks its place.
            if (expect.find('@') != std::string::npos) expect.replace(expect.find('@'), 1, path);
            EXPECT_EQ(all_texts(), expect + "\n") << c.name;
        }
        // The fixture's TearDown knows nothing of this local scan, so the file and the path copy
        // are released here. The close also runs after a refused open, when there is no log file
        // to close.
        CloseScanLogFile(&scan);
        set_file(&scan, "");
    }
}

// Checks the header rule alone, on a state built in memory. Without a capability block the samples
// show two accepted ranges, with 10 and 41 inside the first and 1000 and 1007 inside the second,
// while 42, 999 and 1008 fall outside. With a block that holds known bits, the same versions all
// pass.
TEST_F(LogSources, VersionRangesWithoutABlock) {
    struct Case {
        uint16_t version;
        bool accepted;
    } cases[] = {{10, true}, {41, true}, {42, false}, {999, false}, {1000, true}, {1007, true}, {1008, false}};
    for (const Case& c : cases) {
        DBFileState s{};
        s.version = c.version;
        int bit = 0;
        EXPECT_EQ(CheckLogHeaderFormat(s, &bit), c.accepted ? 0 : LOG_MSG_UNSUPPORTED_VERSION) << c.version;
        EXPECT_EQ(bit, -1) << c.version << ": a refused version names no capability bit";
        s.capabilities = DbCapBlock;
        s.capability_block[0] = 0x1F;
        EXPECT_EQ(CheckLogHeaderFormat(s, &bit), 0) << c.version << " with bits 0-4";
    }
}

// The start is shown in decimal with ten digits: 0x12345 is 74565 and appears as 0000074565. The
// end the scan finds must be the one the writer reported, and after the close it is UINT64_MAX
// again.
TEST_F(LogSources, OpeningShowsTheStartAndFindsTheEnd) {
    TempDir dir;
    const Written w = write_log(dir.path() + "/a.log", 0x12345);
    set_file(&scan_, w.path);
    EXPECT_EQ(OpenScanLogFile(&scan_), 0);
    EXPECT_EQ(all_texts(), "I ID 5509: " + w.path + "|0000074565\n");
    EXPECT_EQ(GetScanLogEndOffset(&scan_), w.end);
    ScanLogFile* f = GetScanLogFile(&scan_);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> page(f->state.page_size);
    // Page numbers start at 0, so page_count - 1 is the last page that can be read and page_count
    // itself is refused with 0.
    EXPECT_EQ(ReadScanLogPage(&scan_, page.data(), f->page_count - 1), 1);
    EXPECT_EQ(ReadScanLogPage(&scan_, page.data(), f->page_count), 0);
    CloseScanLogFile(&scan_);
    EXPECT_EQ(GetScanLogEndOffset(&scan_), UINT64_MAX);

    vostras_test::CallbackLog log;
    set_file(&scan_, (dir.path() + "/none.log"));
    EXPECT_EQ(OpenScanLogFile(&scan_), 1);
    EXPECT_EQ(GetScanLogFile(&scan_), nullptr);
    EXPECT_TRUE(has("E ID 5417") || has("E ID 5412")) << all_texts();

    // Page 0 of a database's main file.
    const std::string not_log = write_log(dir.path() + "/db.db", 0).path;
    // Clearing the first four bytes of the header is enough for the file to be refused as no log.
    // The comparison is exact, so 5508 must be the single message and the failed open adds nothing
    // to it.
    patch_u32(not_log, 0, 0);
    set_file(&scan_, not_log);
    vostras_test::CallbackLog log2;
    EXPECT_EQ(OpenScanLogFile(&scan_), 1);
    EXPECT_EQ(all_texts(), "E ID 5508: " + not_log + "\n");
}

// Opens the same auditing log twice with one scan and counts the lines of the activity file that
// lies beside it under the same base name. The second open must not add a line, because the scan
// remembers that it wrote one.
TEST_F(LogSources, AuditingLogOfAnyDatabaseWritesOneActivityLine) {
    TempDir dir;
    const Written w = write_log(dir.path() + "/aud.log", 0);
    patch_u32(w.path, db_offset::kCapabilities, read_u32(w.path, db_offset::kCapabilities) | DbCapAuditing);
    scan_.accept_any_database = true;
    scan_.parms.quiet = 1;
    set_file(&scan_, w.path);
    EXPECT_EQ(OpenScanLogFile(&scan_), 0) << all_texts();
    EXPECT_EQ(OpenScanLogFile(&scan_), 0) << all_texts();
    const std::string alg = testing_util::read_file(dir.path() + "/aud.alg");
    EXPECT_EQ(std::count(alg.begin(), alg.end(), '\n'), 1) << alg;
    EXPECT_NE(alg.find("TELVAR"), std::string::npos) << alg;
}

// The line cannot be written (a folder holds its name): the log is refused
// with 14309 and nothing is marked written, so the next open tries again.
// A scan of one database's own log leaves the line to the scan's open.
TEST_F(LogSources, AnActivityLineThatCannotBeWrittenRefusesTheLog) {
    TempDir dir;
    const Written w = write_log(dir.path() + "/aud.log", 0);
    patch_u32(w.path, db_offset::kCapabilities, read_u32(w.path, db_offset::kCapabilities) | DbCapAuditing);
    const std::string alg = dir.path() + "/aud.alg";
    // A folder under that name makes the write fail even for root, for whom removing write
    // permission would have no effect.
    ASSERT_EQ(mkdir(alg.c_str(), 0700), 0);
    scan_.accept_any_database = true;
    scan_.parms.quiet = 1;
    set_file(&scan_, w.path);
    {
        vostras_test::CallbackLog log;
        EXPECT_EQ(OpenScanLogFile(&scan_), 1);
        EXPECT_EQ(all_texts(), "E ID 14309:\n");
        EXPECT_EQ(GetScanLogFile(&scan_), nullptr);
        EXPECT_FALSE(scan_.activity_written);
    }
    // The same scan is used again once the obstacle is gone. That it now succeeds and writes one
    // line shows that the refused open left no mark that would have suppressed the line.
    ASSERT_EQ(rmdir(alg.c_str()), 0);
    EXPECT_EQ(OpenScanLogFile(&scan_), 0) << all_texts();
    EXPECT_TRUE(scan_.activity_written);
    const std::string line = testing_util::read_file(alg);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    CloseScanLogFile(&scan_);

    ASSERT_EQ(unlink(alg.c_str()), 0);
    // Copies the parameters only. accept_any_database is a member of the scan and not of its
    // parameters, so it stays false here, and the open must then succeed without making an
    // activity file.
    LogScan own{};
    own.parms = scan_.parms;
    set_file(&own, w.path);
    EXPECT_EQ(OpenScanLogFile(&own), 0) << all_texts();
    EXPECT_NE(access(alg.c_str(), F_OK), 0);
    CloseScanLogFile(&own);
    set_file(&own, "");
}

// Three logs, each starting where the one before ended, as restarts leave
// them: the oldest two offline in one folder, the newest the online log.
struct Restarted {
    TempDir dir;
    std::string logs;
    Written a, b, c;
    // The order of the writes matters, as each log needs the end of the one before for its start.
    // The online log is put outside the logs folder, so a scan of that folder lists two logs and
    // reaches the third through the online side alone.
    Restarted() {
        logs = dir.path() + "/logs";
        mkdir(logs.c_str(), 0700);
        a = write_log(logs + "/261201AA.log", 0x2000);
        b = write_log(logs + "/261201AB.log", a.end);
        c = write_log(dir.path() + "/db.log", b.end);
    }
};

// With a single file as the source, reading can begin right after the set is opened. The end is
// judged by where it is met: between two ops it is LOG_SCAN_LOG_ENDED, inside a read that already
// has bytes it is corruption.
TEST_F(LogSources, LogFileModeReadsOneLogToItsEnd) {
    TempDir dir;
    const Written w = write_log(dir.path() + "/one.log", 0x8000);
    scan_.parms.log_source_mode = LOG_SOURCE_FILE;
    scan_.parms.database_file = w.path.c_str();
    scan_.parms.quiet = 1;
    ASSERT_EQ(LogSetOpen(&scan_), LOG_SCAN_OK) << all_texts();
    EXPECT_TRUE(all_zero(read_ops(w)));
    EXPECT_EQ(LogCurrentOffset(&scan_), w.end);
    EXPECT_EQ(read_one_more(), LOG_SCAN_LOG_ENDED);
    EXPECT_EQ(LogSetCurrentEnd(&scan_), w.end);

    // Inside an op the end is corruption; a seek goes back to any op.
    uint64_t at = 0;
    ASSERT_EQ(LogSetOpenForOffset(&scan_, &at, nullptr), 1);
    const size_t last = w.stream.ops.back().start;
    // LogSeek wants a log offset. The position in the op stream is first turned into a position in
    // the file, which accounts for the page layout, and then moved by the log's start 0x8000. The
    // page size 1024 must be the one write_log used by default.
    ASSERT_EQ(LogSeek(&scan_, txlog_fixture::offset_in_file(txlog_fixture::options_of(kFormat, 1024), last) +
                                  0x8000),
              1);
    // Five bytes more than the last op has: the read gets the whole op and then runs out of log
    // before the buffer is full.
    std::vector<uint8_t> buf(w.stream.bytes.size() - last + 5);
    int r = 0;
    EXPECT_EQ(trapped([&] { r = LogReadBytes(&scan_, buf.data(), buf.size(), true); }), LOG_SCAN_CORRUPT);
    EXPECT_EQ(LogSeek(&scan_, UINT64_MAX), 0);
}

// The parameter names a file in the folder, not the folder itself, yet both logs there are read,
// beginning with the older one that was not named. The third log lies outside the folder, so after
// the second one there is nothing more.
TEST_F(LogSources, AnyDatabaseReadsEveryLogOfTheFolderInOrder) {
    Restarted r;
    const std::string named = r.logs + "/261201AB.log";
    scan_.parms.log_source_mode = LOG_SOURCE_FILE;
    scan_.parms.offline_log_directory = named.c_str();
    scan_.accept_any_database = true;
    scan_.parms.quiet = 1;
    ASSERT_EQ(LogSetOpen(&scan_), LOG_SCAN_OK) << all_texts();
    EXPECT_EQ(LogSetCurrentEnd(&scan_), r.b.end);
    uint64_t at = 0;
    // Offset 0 stands for the beginning of what there is to read, though the first log starts at
    // 0x2000. Another offset before the first log is refused, as the 0x100 case of
    // FindingTheLogOfAnOffset shows.
    ASSERT_EQ(LogSetOpenForOffset(&scan_, &at, nullptr), 1);
    EXPECT_TRUE(all_zero(read_ops(r.a)));
    // The first op of the next log: the pass restarts there.
    EXPECT_EQ(read_one_more(), LOG_SCAN_PASS_RESTART);
    // Stream position 0 does not fall on file position 0, since the header comes first. The
    // restart must leave the scan at the first op of the second log, not at that log's bare start.
    EXPECT_EQ(LogCurrentOffset(&scan_), txlog_fixture::offset_in_file(txlog_fixture::options_of(kFormat, 1024), 0) +
                                            r.b.start);
    EXPECT_TRUE(all_zero(read_ops(r.b)));
    EXPECT_EQ(read_one_more(), LOG_SCAN_NO_MORE);
}

TEST_F(LogSources, ServerModeReadsOfflineLogsThenTheOnlineLog) {
    // With the online flag set the set still lists both offline logs, but reading from offset 0
    // begins in the online log. Without it the scan passes through a, b and c and restarts the
    // pass at each change of log, the change to the online log included.
    for (bool online_flag : {false, true}) {
        Restarted r;
        online_.path = r.c.path;
        online_.log_dir = r.logs + "/";
        LogScan scan{};
        scan.parms = scan_.parms;
        scan.parms.online_log_flag = online_flag;
        scan.online = &online_;
        vostras_test::CallbackLog log;
        ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK) << all_texts();
        EXPECT_EQ(scan.set->log_count, 2u);
        EXPECT_TRUE(has("I ID 5543: " + r.logs + "/")) << all_texts();
        uint64_t at = 0;
        ASSERT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), 1);
        // read_ops and read_one_more work on scan_, so the local scan trades places with it for
        // the reading. It is swapped back before the close, which must come before this round's
        // log files and folder go away.
        std::swap(scan, scan_);
        if (!online_flag) {
            EXPECT_TRUE(has("I ID 5541: " + r.a.path)) << all_texts();
            EXPECT_TRUE(all_zero(read_ops(r.a)));
            EXPECT_EQ(read_one_more(), LOG_SCAN_PASS_RESTART);
            EXPECT_TRUE(all_zero(read_ops(r.b)));
            EXPECT_EQ(read_one_more(), LOG_SCAN_PASS_RESTART);
            EXPECT_TRUE(has("I ID 5542")) << all_texts();
        }
        EXPECT_TRUE(all_zero(read_ops(r.c)));
        // The online log has no more yet: the read ends without a status.
        EXPECT_EQ(read_one_more(), -1);
        std::swap(scan, scan_);
        LogSetClose(&scan);
    }
}

// The log is chosen by its start: an offset 1500 past a start lies in that log, and the online
// log's start already belongs to the online log. An offset that belongs to no log gives an error
// about the gap and then 8054.
TEST_F(LogSources, FindingTheLogOfAnOffset) {
    Restarted r;
    online_.path = r.c.path;
    online_.log_dir = r.logs;
    scan_.online = &online_;
    ASSERT_EQ(LogSetOpen(&scan_), LOG_SCAN_OK) << all_texts();
    struct Case {
        const char* name;
        uint64_t offset;
        int result;
        std::string message;
    } cases[] = {
        {"inside the first", r.a.start + 1500, 1, "I ID 5541: " + r.a.path},
        {"inside the second", r.b.start + 1500, 1, "I ID 5541: " + r.b.path},
        {"the online start", r.c.start, 1, "I ID 5542"},
        {"before every log", 0x100, 0, "E ID 8051: " + r.a.path},
    };
    for (const Case& c : cases) {
        // Opening a log for an offset marks it used, and a used log is not opened again. Clearing
        // the marks lets the cases stand on their own, whatever their order.
        for (uint32_t i = 0; i < scan_.set->log_count; ++i) scan_.set->logs[i].used = false;
        vostras_test::CallbackLog log;
        uint64_t at = c.offset;
        EXPECT_EQ(LogSetOpenForOffset(&scan_, &at, nullptr), c.result) << c.name;
        EXPECT_TRUE(has(c.message)) << c.name << ": " << all_texts();
        if (!c.result) {
            EXPECT_TRUE(has("I ID 8054")) << c.name;
        }
    }
}

// No offline log at all (an empty folder, or none the database names):
// an offset before the online log's start has no log, which 7981 says with
// that start; the online start itself is the online log's.
TEST_F(LogSources, NoOfflineLogBeforeTheOnlineStart) {
    TempDir dir;
    const std::string logs = dir.path() + "/logs";
    mkdir(logs.c_str(), 0700);
    // The start 0x8000 is 32768, which is the number 7981 must show in the cases below. The offset
    // asked for, 0x100 or 256, shows up in 8054.
    const Written on = write_log(dir.path() + "/db.log", 0x8000);
    struct Case {
        const char* name;
        bool names_folder;
        bool quiet;
        uint64_t offset;
        int result;
        std::string texts;
    } cases[] = {
        {"an empty folder", true, false, 0x100, 0, "E ID 7981: 0000032768\nI ID 8054: 0000000256\n"},
        {"one byte before the online start", true, true, 0x7FFF, 0, "E ID 7981: 0000032768\n"},
        {"no folder named", false, false, 0x100, 0, "E ID 7981: 0000032768\nI ID 8054: 0000000256\n"},
        {"the online start", true, true, 0x8000, 1, ""},
    };
    for (const Case& c : cases) {
        FileOnline online;
        online.path = on.path;
        online.log_dir = logs;
        online.names_log_dir = c.names_folder;
        LogScan scan{};
        scan.parms = scan_.parms;
        // The open is kept quiet and the case's own setting is put in place afterwards, so it
        // governs the search for the offset alone. In the quiet case 7981 is still told, as an
        // error, and 8054, as information, is not.
        scan.parms.quiet = 1;
        scan.online = &online;
        ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK) << c.name << ": " << all_texts();
        EXPECT_EQ(scan.set->log_count, 0u) << c.name;
        scan.parms.quiet = c.quiet;
        vostras_test::CallbackLog log;
        uint64_t at = c.offset;
        EXPECT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), c.result) << c.name;
        EXPECT_EQ(all_texts(), c.texts) << c.name;
        LogSetClose(&scan);
    }
}

// The log that holds the offset was listed by the folder's scan but does not
// open now: the open's own message, 5539 with the file and the open's
// status, and the gap it leaves. The log is not marked used: once it opens
// again it is read.
TEST_F(LogSources, ALogThatNoLongerOpensIsReported) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        std::string first;  // the open's message; @ stands for the file
    } cases[] = {
        {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, "E ID 5417: @"},
        {"no longer a log", [](const std::string& path) { patch_u32(path, 0, 0); }, "E ID 5508: @"},
        {"a capability bit this reader lacks",
         [](const std::string& path) {
             // Bit 5 means something only together with the flag that says a block is present, so
             // both are set. The other bits of the two words are kept, which makes bit 5 the one
             // cause of the refusal.
             patch_u32(path, db_offset::kCapabilities, read_u32(path, db_offset::kCapabilities) | DbCapBlock);
             patch_u32(path, db_offset::kCapabilityBlock, read_u32(path, db_offset::kCapabilityBlock) | 0x20);
         },
         "E ID 9722: 5"},
    };
    for (const Case& c : cases) {
        Restarted r;
        FileOnline online;
        online.path = r.c.path;
        online.log_dir = r.logs;
        LogScan scan{};
        scan.parms = scan_.parms;
        scan.parms.quiet = 1;
        scan.online = &online;
        // The set must be opened before the damage is done, so that the folder's scan finds a good
        // log and lists it. The failure then comes from the later open, which is the case under
        // test.
        ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK) << c.name << ": " << all_texts();
        ASSERT_EQ(scan.set->log_count, 2u) << c.name;
        const std::string kept = testing_util::read_file(r.a.path);
        c.damage(r.a.path);
        scan.parms.quiet = 0;
        // The first log starts at 0x2000, or 8192, so this offset is 9692 and appears in the
        // messages as 0000009692.
        const uint64_t t = r.a.start + 1500;
        {
            vostras_test::CallbackLog log;
            uint64_t at = t;
            EXPECT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), 0) << c.name;
            std::string first = c.first;
            if (first.find('@') != std::string::npos) first.replace(first.find('@'), 1, r.a.path);
            char t_text[16], b_text[16];
            snprintf(t_text, sizeof t_text, "%010llu", static_cast<unsigned long long>(t));
            snprintf(b_text, sizeof b_text, "%010llu", static_cast<unsigned long long>(r.b.start));
            // The order is part of the check: the open's own message, then 5539 with status 1,
            // then the gap from the failed log and the offset asked for to the next log and its
            // start, and 8054 last.
            EXPECT_EQ(all_texts(), first + "\nE ID 5539: " + r.a.path + "|1\nE ID 8053: " + r.a.path + "|" + t_text +
                                       "|" + r.b.path + "|" + b_text + "\nI ID 8054: " + t_text + "\n")
                << c.name;
            EXPECT_EQ(GetScanLogFile(&scan), nullptr) << c.name;
            EXPECT_FALSE(scan.set->logs[0].used) << c.name;
        }
        // Puts the old bytes back under the same name, which also brings back a removed file. The
        // same set, not opened anew, must now find the log for the same offset.
        testing_util::write_file(r.a.path, kept);
        vostras_test::CallbackLog log;
        uint64_t at = t;
        EXPECT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), 1) << c.name << ": " << all_texts();
        EXPECT_TRUE(has("I ID 5541: " + r.a.path)) << c.name << ": " << all_texts();
        LogSetClose(&scan);
    }
}

TEST_F(LogSources, AMissingMiddleLogEndsTheScan) {
    Restarted r;
    // Removed before the set is opened, so the folder's scan does not list it. The hole shows when
    // the first log is read to its end and no log starts there.
    ASSERT_EQ(unlink(r.b.path.c_str()), 0);
    online_.path = r.c.path;
    online_.log_dir = r.logs;
    scan_.online = &online_;
    scan_.parms.quiet = 1;
    ASSERT_EQ(LogSetOpen(&scan_), LOG_SCAN_OK) << all_texts();
    uint64_t at = 0;
    ASSERT_EQ(LogSetOpenForOffset(&scan_, &at, nullptr), 1);
    EXPECT_TRUE(all_zero(read_ops(r.a)));
    vostras_test::CallbackLog log;
    EXPECT_EQ(read_one_more(), LOG_SCAN_FAILED);
    // The earlier log is used up, the later one is online.
    EXPECT_TRUE(has("E ID 8052: " + r.a.path)) << all_texts();

    // With a later offline log, the gap lies between two of them.
    Restarted r2;
    ASSERT_EQ(unlink(r2.b.path.c_str()), 0);
    const Written d = write_log(r2.logs + "/261201AC.log", r2.b.end);
    const Written e = write_log(r2.dir.path() + "/db2.log", d.end);
    LogScan scan{};
    scan.parms = scan_.parms;
    FileOnline online;
    online.path = e.path;
    online.log_dir = r2.logs;
    scan.online = &online;
    ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK);
    // This offset lies past the end of the first log, in the hole the removed one left. The search
    // takes the last log that starts at or before it, so the first call succeeds with the earlier
    // log. That log is then used, and the second call with the same offset reports the gap.
    uint64_t in_gap = r2.b.start + 100;
    vostras_test::CallbackLog log2;
    scan.parms.quiet = 0;
    EXPECT_EQ(LogSetOpenForOffset(&scan, &in_gap, nullptr), 1) << "the earlier log holds it by start";
    at = r2.b.start + 100;
    EXPECT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), 0) << "a used log is not opened again";
    EXPECT_TRUE(has("E ID 8053: " + r2.a.path)) << all_texts();
    EXPECT_TRUE(has("I ID 8054")) << all_texts();
    LogSetClose(&scan);
}

TEST_F(LogSources, DirectoryScanRules) {
    Restarted r;
    // A copy of a log: the same start twice.
    testing_util::write_file(r.logs + "/copy.log", testing_util::read_file(r.a.path));
    // A log starting where the online one starts, and files that are no logs.
    testing_util::write_file(r.logs + "/same.log", testing_util::read_file(r.c.path));
    testing_util::write_file(r.logs + "/.hidden", "x");
    testing_util::write_file(r.logs + "/notes.txt", "not a log");
    online_.path = r.c.path;
    online_.log_dir = r.logs;
    scan_.online = &online_;
    EXPECT_EQ(LogSetOpen(&scan_), LOG_SCAN_FAILED);
    EXPECT_TRUE(has("E ID 5625: ")) << all_texts();

    // With the duplicate gone the same folder is accepted, though same.log, .hidden and notes.txt
    // are still in it. The count of 2 shows that the log sharing the online log's start and the
    // files that are no logs were passed over without an error.
    unlink((r.logs + "/copy.log").c_str());
    LogSetClose(&scan_);
    vostras_test::CallbackLog log;
    ASSERT_EQ(LogSetOpen(&scan_), LOG_SCAN_OK) << all_texts();
    EXPECT_EQ(scan_.set->log_count, 2u);

    LogSetClose(&scan_);
    online_.log_dir = r.dir.path() + "/missing";
    EXPECT_EQ(LogSetOpen(&scan_), LOG_SCAN_FAILED);
    EXPECT_TRUE(has("E ID 5538: " + online_.log_dir)) << all_texts();
}

TEST_F(LogSources, DeletingOldLogs) {
    // Old logs go while the set is being opened, and each row says what must be left. The
    // truncation offset in the online log and the caller's earliest offset both hold logs back,
    // and the lower one decides. mirror_a_kept is looked at only in rows with a mirror option, as
    // the others name no mirror folder.
    struct Case {
        const char* name;
        std::string option, mirror_option;
        bool today_names;
        uint64_t earliest;       // the caller's
        bool needed_in_second;   // else past every offline log
        bool a_kept, b_kept;
        bool mirror_a_kept;
    } cases[] = {
        {"off", "off", "", false, UINT64_MAX, false, true, true, true},
        {"on, all", "on", "", false, UINT64_MAX, false, false, false, false},
        {"on, second still needed", "ON", "", false, UINT64_MAX, true, false, true, false},
        {"needed past the caller's", "on", "", false, 0x10, false, true, true, true},
        {"delay keeps today's", "Delay", "", true, UINT64_MAX, false, true, true, true},
        {"delay deletes older", "delay", "", false, UINT64_MAX, false, false, false, false},
        {"mirrors kept when off", "on", "off", false, UINT64_MAX, false, false, false, true},
        {"mirrors deleted when on", "on", "on", false, UINT64_MAX, false, false, false, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string logs = dir.path() + "/logs", mirrors = dir.path() + "/mirrors";
        mkdir(logs.c_str(), 0700);
        mkdir(mirrors.c_str(), 0700);
        // Six digits for year, month and day, and the terminator. A delayed deletion goes by the
        // date in a log's name, so today's prefix makes both logs too young to delete and 010101
        // makes them old enough.
        char today[8];
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        strftime(today, sizeof today, "%y%m%d", &local);
        const std::string prefix = c.today_names ? today : "010101";
        const Written a = write_log(logs + "/" + prefix + "AA.log", 0x2000);
        const Written b = write_log(logs + "/" + prefix + "AB.log", a.end);
        const Written on = write_log(dir.path() + "/db.log", b.end);
        for (const Written* w : {&a, &b}) {
            const std::string base = w->path.substr(w->path.rfind('/') + 1);
            // A mirror has the base name of its log with the last four characters replaced:
            // 010101AA.log goes with 010101AA.mlg.
            testing_util::write_file(mirrors + "/" + base.substr(0, base.size() - 4) + ".mlg", "m");
        }
        // If the second log is still needed, the offset lies 10 bytes into it: the first log ends
        // before that and may go, the second must stay. Otherwise the offset lies in the online
        // log, and neither offline log is needed.
        patch_u64(on.path, db_offset::kTransferTruncation, c.needed_in_second ? b.start + 10 : on.start + 10);
        FileOnline online;
        online.path = on.path;
        online.log_dir = logs;
        online.mirror_dir = c.mirror_option.empty() ? "" : mirrors;
        online.delete_option = c.option;
        online.mirror_option = c.mirror_option;
        LogScan scan{};
        scan.parms = scan_.parms;
        scan.parms.earliest_offset = c.earliest;
        scan.online = &online;
        vostras_test::CallbackLog log;
        ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK) << c.name << ": " << all_texts();
        EXPECT_EQ(access(a.path.c_str(), F_OK) == 0, c.a_kept) << c.name << ": " << all_texts();
        EXPECT_EQ(access(b.path.c_str(), F_OK) == 0, c.b_kept) << c.name;
        if (!c.a_kept) {
            EXPECT_TRUE(has("I ID 5623: " + a.path)) << c.name;
        }
        if (c.earliest != UINT64_MAX) {
            EXPECT_TRUE(has("W ID 14136")) << c.name << ": " << all_texts();
        }
        if (!c.mirror_option.empty()) {
            const std::string mirror_a = mirrors + "/" + prefix + "AA.mlg";
            struct stat st;
            const bool kept = stat(mirror_a.c_str(), &st) == 0;
            EXPECT_EQ(kept, c.mirror_a_kept) << c.name;
            // Tests run as root, which ignores modes: the mode itself shows it.
            if (kept && !c.a_kept) {
                EXPECT_EQ(st.st_mode & 0777, 0200u) << c.name;
            }
        }
        LogSetClose(&scan);
    }
}

// Between the folder's scan and the deletions a log or its mirror went, or
// a folder took a log's name: each that cannot be deleted is told with 5622
// (quiet: nothing), and the rest are still deleted.
TEST_F(LogSources, LogsThatCannotBeDeleted) {
    // What happens to the first log or its mirror at the moment the hook runs. The second log is
    // left alone in every case and shows whether the deletions go on after a failure.
    enum class Change { log_gone, folder_in_place, mirror_missing };
    struct Case {
        const char* name;
        Change change;
        bool quiet;
        const char* lines;  // A, B the logs, MA, MB their mirrors
    } cases[] = {
        {"the log is gone", Change::log_gone, false, "5622 A\n5623 MA\n5623 B\n5623 MB\n"},
        {"a folder in the log's place", Change::folder_in_place, false, "5622 A\n5623 MA\n5623 B\n5623 MB\n"},
        {"the mirror is missing", Change::mirror_missing, false, "5623 A\n5622 MA\n5623 B\n5623 MB\n"},
        {"the log is gone, quietly", Change::log_gone, true, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string logs = dir.path() + "/logs", mirrors = dir.path() + "/mirrors";
        mkdir(logs.c_str(), 0700);
        mkdir(mirrors.c_str(), 0700);
        const Written a = write_log(logs + "/010101AA.log", 0x2000);
        const Written b = write_log(logs + "/010101AB.log", a.end);
        const Written on = write_log(dir.path() + "/db.log", b.end);
        const std::string mirror_a = mirrors + "/010101AA.mlg", mirror_b = mirrors + "/010101AB.mlg";
        testing_util::write_file(mirror_a, "m");
        testing_util::write_file(mirror_b, "m");
        // Ten bytes into the online log, so both offline logs are ready to be deleted and only the
        // change made by the hook can stand in the way.
        patch_u64(on.path, db_offset::kTransferTruncation, on.start + 10);
        FileOnline online;
        online.path = on.path;
        online.log_dir = logs;
        online.mirror_dir = mirrors;
        online.delete_option = "on";
        online.mirror_option = "on";
        // Called from deleteOldLogsOn(), when the set already has its list of logs. The set
        // therefore tries to delete names that are no longer what it found, and unlink cannot
        // remove the folder put in a log's place.
        online.before_delete = [&] {
            if (c.change == Change::mirror_missing) {
                ASSERT_EQ(unlink(mirror_a.c_str()), 0);
                return;
            }
            ASSERT_EQ(unlink(a.path.c_str()), 0);
            if (c.change == Change::folder_in_place) {
                ASSERT_EQ(mkdir(a.path.c_str(), 0700), 0);
            }
        };
        LogScan scan{};
        scan.parms = scan_.parms;
        scan.parms.quiet = c.quiet;
        scan.online = &online;
        vostras_test::CallbackLog log;
        ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK) << c.name << ": " << all_texts();
        std::string lines;
        for (const std::string& t : texts()) {
            // Leaves just the deletion messages and drops the others an open shows. Positions 5 to
            // 8 of "I ID 5622: path" are the number, and the name begins two characters after the
            // colon.
            if (t.rfind("I ID 562", 0) != 0) continue;
            std::string name = t.substr(t.find(": ") + 2);
            name = name == a.path ? "A" : name == b.path ? "B" : name == mirror_a ? "MA" : name == mirror_b ? "MB" : name;
            lines += t.substr(5, 4) + " " + name + "\n";
        }
        // The order shows the path of the deletions: a log, its mirror, then the next log. A log
        // that could not be deleted does not spare its mirror, nor does a failed mirror stop the
        // next log.
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_NE(access(b.path.c_str(), F_OK), 0) << c.name;
        EXPECT_NE(access(mirror_b.c_str(), F_OK), 0) << c.name;
        if (c.change == Change::folder_in_place) {
            struct stat st;
            EXPECT_TRUE(stat(a.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.name;
        }
        LogSetClose(&scan);
    }
}

TEST_F(LogSources, ReleaseAndSnapFollowTheFirstOpOffsets) {
    Restarted r;
    // The online log: second offsets in its flag word, a first op and bound.
    const uint32_t block0 = read_u32(r.c.path, db_offset::kCapabilityBlock);
    // Sets bit 16 and keeps the rest. With it in place the truncation offset comes from the second
    // field, patched below to 7 bytes past the start, and that is what LogSetTruncationOffset must
    // answer.
    patch_u32(r.c.path, db_offset::kCapabilityBlock, block0 | 0x10000);
    patch_u64(r.c.path, db_offset::kH9, r.c.start + 1100);
    patch_u64(r.c.path, db_offset::kH10, r.c.start + 3000);
    patch_u64(r.c.path, db_offset::kTransferTruncation2, r.c.start + 7);
    patch_u64(r.a.path, db_offset::kH9, r.a.start + 1200);
    patch_u64(r.a.path, db_offset::kH10, r.a.start + 2000);
    online_.path = r.c.path;
    online_.log_dir = r.logs;
    scan_.online = &online_;
    scan_.parms.quiet = 1;
    ASSERT_EQ(LogSetOpen(&scan_), LOG_SCAN_OK) << all_texts();
    EXPECT_EQ(LogSetTruncationOffset(&scan_), r.c.start + 7);
    // In the first log the first op is at 1200 and the bound at 2000. Offset 10 lies before the
    // first op, so it snaps to 1200 and 1200 is released. Offset 2500 lies past the bound, so it
    // stays as it is, and the release falls back to the log's start. The online log behaves the
    // same with 1100 and 3000.
    struct Case {
        uint64_t offset, snapped, released;
    } cases[] = {
        {r.a.start + 10, r.a.start + 1200, r.a.start + 1200},
        {r.a.start + 2500, r.a.start + 2500, r.a.start},
        {r.c.start + 5, r.c.start + 1100, r.c.start + 1100},
        {r.c.start + 3500, r.c.start + 3500, r.c.start},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogSetSnapOffset(&scan_, c.offset), c.snapped) << c.offset;
        // Emptied so that the single entry expected below belongs to this release. The operation
        // number 102 must come through unchanged, while the offset is the one worked out from the
        // log's header.
        online_.controls.clear();
        EXPECT_EQ(LogScanReleaseLogs(&scan_, 102, c.offset), 0);
        ASSERT_EQ(online_.controls.size(), 1u);
        EXPECT_EQ(online_.controls[0].first, 102u);
        EXPECT_EQ(online_.controls[0].second, c.released) << c.offset;
    }
    vostras_test::CallbackLog log;
    scan_.parms.quiet = 0;
    // Opening for an offset before the first op applies the same snap, hands the new offset back
    // through the third argument and says so with 8349. The other tests pass null there, as they
    // do not need it.
    uint64_t at = r.a.start + 10, snapped = 0;
    EXPECT_EQ(LogSetOpenForOffset(&scan_, &at, &snapped), 1);
    EXPECT_EQ(snapped, r.a.start + 1200);
    EXPECT_TRUE(has("M ID 8349")) << all_texts();
}

TEST_F(LogSources, DamagedPageIsCorruption) {
    TempDir dir;
    const txlog_fixture::OpStream s = txlog_fixture::every_op(kFormat);
    // Small pages of 512 bytes spread the ops over more pages. The set still opens on the damaged
    // file; the damage comes to light when the page is read.
    const txlog::a_options o = txlog_fixture::options_of(kFormat, 512);
    const std::string path = dir.path() + "/bad.log";
    dbfile_fixture::write_bytes(path, txlog_fixture::damaged_log_file(o, s.bytes, txlog_fixture::Damage::page_word, 0));
    scan_.parms.log_source_mode = LOG_SOURCE_FILE;
    scan_.parms.database_file = path.c_str();
    scan_.parms.quiet = 1;
    ASSERT_EQ(LogSetOpen(&scan_), LOG_SCAN_OK) << all_texts();
    // One read for the whole stream, so it is bound to meet the damaged page. The status must be
    // corruption and not the end of the log, and the reader must note that it skipped something.
    std::vector<uint8_t> buf(s.bytes.size());
    int r = 0;
    vostras_test::CallbackLog log;
    EXPECT_EQ(trapped([&] { r = LogReadBytes(&scan_, buf.data(), buf.size(), true); }), LOG_SCAN_CORRUPT);
    EXPECT_TRUE(has("E ID 5404")) << all_texts();
    EXPECT_TRUE(has("E ID 8558")) << all_texts();
    EXPECT_TRUE(scan_.reader.skipped);
}

// Every allocation of opening the set, finding offset 0 and reading across
// the logs fails in turn: a status or a failed open, never a crash, and
// nothing left behind (the sanitizer's leak check).
TEST_F(LogSources, EachAllocationFailingInTurn) {
    Restarted r;
    online_.path = r.c.path;
    online_.log_dir = r.logs;
    int n = 1;
    // Raises n until a run makes fewer than n allocations, which means each of them has failed
    // once. The limit of 10000 ends the test if that point is not reached, and the check after the
    // loop guards against a walk that ended almost at once.
    for (;; ++n) {
        bool reached = false;
        {
            // The failing allocation covers the close as well, so cleanup is tested under the same
            // condition. The inner block ends it before gtest's own checks allocate memory again,
            // which is why reached is declared outside.
            vostras_test::NthAllocation fail(n);
            LogScan scan{};
            scan.parms = scan_.parms;
            scan.parms.quiet = 1;
            scan.online = &online_;
            if (LogSetOpen(&scan) == LOG_SCAN_OK) {
                uint64_t at = 0;
                if (LogSetOpenForOffset(&scan, &at, nullptr)) {
                    int st = 0;
                    do {
                        uint8_t buf[64];
                        int got = 0;
                        st = trapped([&] { got = LogReadBytes(&scan, buf, sizeof buf, true); });
                        // No status and no bytes means the online log has nothing more for now,
                        // and the walk is done. A pass restart is a normal change of log and goes
                        // on; any other status ends the walk, which is a proper outcome when
                        // memory ran out.
                        if (st == 0 && !got) break;
                    } while (st == 0 || st == LOG_SCAN_PASS_RESTART);
                }
            }
            LogSetClose(&scan);
            reached = fail.reached();
        }
        if (!reached) break;
        ASSERT_LT(n, 10000);
    }
    EXPECT_GT(n, 10) << "the walk went through the allocations";
}

// Logs that overlap instead of following one another: moving on from an
// offline log finds a log that does not start where the last one ended
// (7980), or the online log starting before that end (10938).
TEST_F(LogSources, OverlappingLogsStopTheMoveOn) {
    // The overlap is 100 bytes, placed either between the two offline logs or between the last of
    // them and the online log. The set opens in both cases: the overlap is noticed only when the
    // reader moves on from the log that ends too late.
    struct Case {
        const char* name;
        bool overlap_offline;  // else the online log overlaps the last offline one
        std::string message;
    } cases[] = {{"offline overlap", true, "E ID 7980: "}, {"online overlap", false, "E ID 10938: "}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string logs = dir.path() + "/logs";
        mkdir(logs.c_str(), 0700);
        const Written a = write_log(logs + "/a.log", 0x2000);
        const Written b = write_log(logs + "/b.log", c.overlap_offline ? a.end - 100 : a.end);
        const Written on = write_log(dir.path() + "/db.log", c.overlap_offline ? b.end : b.end - 100);
        FileOnline online;
        online.path = on.path;
        online.log_dir = logs;
        LogScan scan{};
        scan.parms = scan_.parms;
        scan.parms.quiet = 1;
        scan.online = &online;
        ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK) << c.name;
        uint64_t at = 0;
        ASSERT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), 1) << c.name;
        std::swap(scan, scan_);
        vostras_test::CallbackLog log;
        EXPECT_TRUE(all_zero(read_ops(a))) << c.name;
        // In the offline case this first move already fails. In the online case it must succeed,
        // and the failure is expected one log later.
        int status = read_one_more();
        if (!c.overlap_offline) {
            // b follows a; the online log is what overlaps.
            EXPECT_EQ(status, LOG_SCAN_PASS_RESTART) << c.name;
            EXPECT_TRUE(all_zero(read_ops(b))) << c.name;
            status = read_one_more();
        }
        EXPECT_EQ(status, LOG_SCAN_FAILED) << c.name;
        EXPECT_TRUE(has(c.message)) << c.name << ": " << all_texts();
        // The logs' folder is removed at the end of this round, so the local scan is taken back
        // and closed here and not left to TearDown.
        std::swap(scan, scan_);
        LogSetClose(&scan);
    }
}

}  // namespace
