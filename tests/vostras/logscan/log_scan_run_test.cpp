// A scan's runs: where a run starts (the positioning pass up to its start,
// a start inside an op, beyond the log, equal to its end), stopping it with
// the abort callback, the end bound, and positioning by the log's
// checkpoint chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "tests/vostras/logscan/scan_rig.h"
#include "utils/ut_message_ids.h"

namespace {

using namespace scan_test;
using namespace txlog;

const uint32_t kWhen = c_ops::stored_time(2026, 12, 12, 16, 52);
const uint8_t kPlain[4] = {0, 1, 0, 0};

// Connection 5 and four statements, each committed.
OpStream statements() {
    // Nine ops: the connect is 0, the statements are 1, 3, 5 and 7, and their commits 2, 4, 6 and
    // 8. So at(s, 3) is both the end of the first commit and the start of s2, and at(s, 9) is the
    // end of the log.
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    for (const char* sql : {"s1", "s2", "s3", "s4"}) {
        b.op(kText).text(5, "dba", sql, kPlain);
        b.op(kCommit).simple(kCommit, 5);
    }
    return b.finish();
}

class LogScanRunTest : public ScanFixture {};

// The calls between the handler's begin and its end, without beforeOp.
std::string run_part(const std::string& trace) {
    // The beforeOp lines go first, since there is one for each op and they would hide the order of
    // the other calls.
    std::string t = without_before_ops(trace);
    const size_t from = t.find("begin start=");
    // Starts at the line after begin. If there is no begin line, npos plus one wraps to 0 and the
    // trace is kept from its start.
    t = t.substr(t.find('\n', from) + 1);
    // What the close does to open connections comes before the end line and so is still included;
    // tests that do not want it cut it off themselves. Without an end line the rest is kept whole.
    return t.substr(0, t.find("end offset="));
}

TEST_F(LogScanRunTest, WhereARunStarts) {
    const OpStream s = statements();
    write(s);
    const uint64_t end = end_of(s);
    // What connection 5 does up to the first commit. The endTransaction line is left out because
    // it differs: a positioning pass reports outcome 0 there, the main pass outcome 2.
    const std::string opening =
        "tempStoreParms\nenterConnection connection=5 stream kept=0\nconnect time=2026-12-12 16:52 user=\"dba\"\n"
        "sqlStatement flags=0100 user=\"dba\" text=s1\ncommit offset=C2\n";
    const std::string rest =
        "sqlStatement flags=0100 user=\"dba\" text=s2\ncommit offset=C4\nendTransaction outcome=2 offset=C4 final=1\n"
        "sqlStatement flags=0100 user=\"dba\" text=s3\ncommit offset=C6\nendTransaction outcome=2 offset=C6 final=1\n"
        "sqlStatement flags=0100 user=\"dba\" text=s4\ncommit offset=C8\nendTransaction outcome=2 offset=C8 final=1\n";
    // A start above 0 gives two passes, this one up to the start and then the main one. The main
    // pass does not enter the connection again, as its state carries over from the positioning.
    const std::string positioning = "passKind positioning=1\npassStart offline=0 version=41\n";
    const std::string main = "passKind positioning=0\npassStart offline=0 version=41\n";
    struct Case {
        const char* name;
        // A start of 0 needs no positioning pass, and an end of all ones sets no bound. With an
        // end of at(s, 4) statement s2 is still delivered but its commit, which starts there, is
        // not.
        uint64_t start, end;
        int status;
        // Empty means that the trace is not compared, as for the start beyond the log, where the
        // whole log is read just for positioning.
        std::string expected;  // Ck: the offset after op k
        const char* message;   // what the error callback shows (the start's offset follows)
    } cases[] = {
        {"from an op's start", at(s, 3), UINT64_MAX, 0,
         positioning + opening + "endTransaction outcome=0 offset=C2 final=1\n" + main + rest, nullptr},
        {"start equal to the end: the positioning pass alone", at(s, 3), at(s, 3), 0,
         positioning + opening + "endTransaction outcome=0 offset=C2 final=1\npassKind positioning=0\n", nullptr},
        {"inside an op", at(s, 3) + 1, UINT64_MAX, 256,
         positioning + opening + "endTransaction outcome=0 offset=C2 final=1\nsqlStatement flags=0100 user=\"dba\" "
                                 "text=s2\n",
         "E ID 9733: "},
        {"beyond the log", end + 100, UINT64_MAX, 256, "", "E ID 10937: "},  // the whole log positions
        {"an end inside the log", 0, at(s, 4), 0,
         main + opening + "endTransaction outcome=2 offset=C2 final=1\nsqlStatement flags=0100 user=\"dba\" text=s2\n",
         nullptr},
        {"start 0, end all ones", 0, UINT64_MAX, 0,
         main + opening + "endTransaction outcome=2 offset=C2 final=1\n" + rest, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = scan(parms(), {}, &c.start, &c.end);
        EXPECT_EQ(r.run, c.status) << r.texts;
        std::string expected = c.expected;
        // The commits are the even ops. C4 becomes at(s, 5), the start of the op after commit 4
        // and so that commit's end, which is the offset the handler is given. For k of 8 that is
        // the end of the log.
        for (int k = 2; k <= 8; k += 2) {
            const std::string mark = "C" + std::to_string(k);
            for (size_t i; (i = expected.find(mark)) != std::string::npos;)
                expected.replace(i, 2, std::to_string(at(s, static_cast<size_t>(k) + 1)));
        }
        // Up to the close, which ends connection 5 where the run stopped.
        std::string got = run_part(r.trace);
        // If connection 5 was not ended by the close, the text is not found and the trace stays
        // whole.
        got = got.substr(0, got.find("leaveConnection connection=5 keeps=105\nenterConnection connection=5"));
        if (!expected.empty()) {
            EXPECT_EQ(got, expected);
        }
        if (c.message != nullptr) {
            // The message shows the offset with ten digits, so an offset of 523 is looked for as
            // 0000000523. A start inside an op is noticed when that op has been read, which is why
            // s2 is still in the trace of that case.
            const std::string offset = std::to_string(c.start);
            EXPECT_NE(r.texts.find(c.message + std::string(10 - offset.size(), '0') + offset), std::string::npos)
                << r.texts;
        }
    }
}

// Counts its calls and asks to stop at the first. The count, checked below, shows that it is not
// called again once it has said so.
int abort_after_first(void* data) { return ++*static_cast<int*>(data) >= 1; }

TEST_F(LogScanRunTest, TheAbortCallbackStopsTheRunAndTheCloseEndsNothing) {
    const OpStream s = statements();
    write(s);
    LogScanParms p = parms();
    int ops = 0;
    p.abort_callback = abort_after_first;
    p.abort_data = &ops;
    // The -101 is returned by the run and again by the close, so a caller can tell an aborted scan
    // from a failed one.
    const Result r = scan(p);
    EXPECT_EQ(r.run, -101);
    EXPECT_EQ(r.close, -101);
    EXPECT_EQ(ops, 1);
    // The connect was the only op; connection 5 is dropped, not ended.
    EXPECT_EQ(run_part(r.trace), "passKind positioning=0\npassStart offline=0 version=41\ntempStoreParms\n"
                                 "enterConnection connection=5 stream kept=0\n"
                                 "connect time=2026-12-12 16:52 user=\"dba\"\n");
    // The end is reported at the start of op 1, which is where the connect ended, and as no
    // success.
    EXPECT_NE(r.trace.find("end offset=" + std::to_string(at(s, 1)) + " success=0\nclose\n"), std::string::npos);
}

// Records each call as phase:offset:end, so that the order of the calls and their arguments can be
// compared as one list.
void progress(void* data, uint32_t phase, uint64_t offset, uint64_t end) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::to_string(phase) + ":" + std::to_string(offset) + ":" +
                                                            std::to_string(end));
}

TEST_F(LogScanRunTest, ProgressAndBeforeOpSeeEveryOpsStart) {
    const OpStream s = statements();
    write(s);
    LogScanParms p = parms();
    std::vector<std::string> seen;
    p.progress_callback = progress;
    p.progress_data = &seen;
    const Result r = scan(p);
    ASSERT_EQ(r.run, 0);
    // One call in phase 0 gives the range of the log; the calls in phase 1 give 0 for the end. The
    // first offset comes twice in phase 1, once as the pass starts and once for the first op.
    std::vector<std::string> expected = {"0:" + std::to_string(at(s, 0)) + ":" + std::to_string(end_of(s)),
                                         "1:" + std::to_string(at(s, 0)) + ":0"};
    std::string before;
    for (size_t i = 0; i < s.ops.size(); ++i) {
        // Both callbacks get the offset at which an op starts, while the row and commit calls in
        // the trace carry the one at which it ends.
        expected.push_back("1:" + std::to_string(at(s, i)) + ":0");
        before += "beforeOp start=" + std::to_string(at(s, i)) + " scan\n";
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lines_with(r.trace, "beforeOp"), before);
}

// A transaction open across two checkpoints:
//   0 Connect 5   1 Checkpoint A   2 Define_Table   3 Insert 1   4 Checkpoint B
//   5 Insert 2    6 Checkpoint C   7 Commit         8 Insert 3   9 Commit
// B and C name the define as the start of the oldest open transaction.
OpStream checkpointed(const uint64_t* offsets) {
    // Takes the offsets of an earlier build. With zeros the stream has the same layout but its
    // checkpoints point nowhere useful, so a caller builds once, fills the array and builds again.
    static const a_column columns[] = {{"k", false, kInt, kAnyLength, false}};
    a_table t;
    t.id = 10;
    t.owner = "dba";
    t.name = "t1";
    t.columns = columns;
    t.column_count = 1;
    const uint32_t a = c_ops::stored_time(2026, 1, 1, 10, 0), b = c_ops::stored_time(2026, 1, 1, 11, 0),
                   c = c_ops::stored_time(2026, 1, 1, 12, 0);
    txlog_fixture::StreamBuilder s(txlog_fixture::format_of(41, true));
    s.op(kConnect).connect(5, "dba", kWhen);
    // The first checkpoint: 0 for the one before it, and all ones because no transaction is open.
    // B names A, and C names B, so the chain is walked from the newest to the oldest.
    s.op(kCheckpoint).checkpoint(0, a, 0, UINT64_MAX);
    s.op(kDefineTable).define_table(t, 5);
    a_value one[1] = {int_value(1)}, two[1] = {int_value(2)}, three[1] = {int_value(3)};
    s.op(kInsert).insert(t, 5, one);
    s.op(kCheckpoint).checkpoint(0, b, offsets[1], offsets[2]);
    s.op(kInsert).insert(t, 5, two);
    // C takes its previous checkpoint from offsets[4]. The test of a broken chain changes just
    // this entry to lead the walk astray.
    s.op(kCheckpoint).checkpoint(0, c, offsets[4], offsets[2]);
    s.op(kCommit).simple(kCommit, 5);
    s.op(kInsert).insert(t, 5, three);
    s.op(kCommit).simple(kCommit, 5);
    return s.finish();
}

TEST_F(LogScanRunTest, PositioningWalksBackToTheCheckpointBeforeAnOpenTransaction) {
    // Built twice: the second time with the offsets the first one gave.
    uint64_t offsets[11] = {};
    OpStream s = checkpointed(offsets);
    // Ten ops and the end of the stream fill the eleven entries; offsets[10] is the end of the
    // last commit.
    for (size_t i = 0; i <= s.ops.size(); ++i) offsets[i] = at(s, i);
    s = checkpointed(offsets);
    // The header names C, the last checkpoint, and the walk begins there.
    write_with_checkpoint(s, offsets[6]);

    vostras_test::callback_record().texts.clear();
    RecordingLogHandler rec;
    LogScanParms p = parms();
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr) << callback_texts();
    // Just after checkpoint B: the walk goes back past B to A, before the
    // transaction began; A's time goes to the handler.
    uint64_t target = offsets[5];
    // C lies after the target, so the walk goes on to B. B lies before it, but its oldest open
    // transaction began at offsets[2], ahead of B, so the walk goes on to A at offsets[1], which
    // is before both.
    EXPECT_EQ(LogScanSetPosition(scan, &target), 0) << callback_texts();
    // The position asked for is left as it was; where reading starts is kept inside the scan, and
    // the run is given the same target.
    EXPECT_EQ(target, offsets[5]);
    // The run reads from A to the target as a positioning pass and then goes on in the main pass.
    // Insert 1 falls into the first and insert 2 into the second, though both belong to one
    // transaction.
    EXPECT_EQ(LogScanRun(scan, 0, &target, nullptr), 0) << callback_texts();
    EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
    const std::string trace = run_part(rec.trace());
    // A checkpoint's time reaches the handler as the stored value plus 841518720. A's is told by
    // the positioning, before the first pass; those of B and C come as their ops are read.
    const std::string a = std::to_string(c_ops::stored_time(2026, 1, 1, 10, 0) + 841518720u);
    const std::string b = std::to_string(c_ops::stored_time(2026, 1, 1, 11, 0) + 841518720u);
    const std::string c = std::to_string(c_ops::stored_time(2026, 1, 1, 12, 0) + 841518720u);
    const std::string t1 = " table=10 \"dba\".\"t1\" flags=08 cols=k:k\n";
    // Every insert of the transaction reaches the handler, the first while
    // positioning, and its commit counts.
    EXPECT_EQ(trace, "tempStoreParms\ntimestamp value=" + a + "\npassKind positioning=1\n"
                     "passStart offline=0 version=41\nenterConnection connection=5 stream kept=0\n"
                     "insertRow included=1 offset=" + std::to_string(offsets[4]) + " new[c0=1]" + t1 +
                     "timestamp value=" + b + "\ncheckpoint time=2026-01-01 11:00 value=" + b +
                     " offset=" + std::to_string(offsets[5]) + "\n"
                     "passKind positioning=0\npassStart offline=0 version=41\n"
                     "insertRow included=1 offset=" + std::to_string(offsets[6]) + " new[c0=2]" + t1 +
                     "timestamp value=" + c + "\ncheckpoint time=2026-01-01 12:00 value=" + c +
                     " offset=" + std::to_string(offsets[7]) + "\n"
                     "commit offset=" + std::to_string(offsets[8]) + "\nendTransaction outcome=2 offset=" +
                     std::to_string(offsets[8]) + " final=1\n"
                     "insertRow included=1 offset=" + std::to_string(offsets[9]) + " new[c0=3]" + t1 +
                     "commit offset=" + std::to_string(offsets[10]) + "\nendTransaction outcome=2 offset=" +
                     std::to_string(offsets[10]) + " final=1\n"
                     "leaveConnection connection=5 keeps=105\nenterConnection connection=5 stream kept=105\n"
                     "rollback\nendTransaction outcome=2 offset=" + std::to_string(offsets[10]) + " final=0\n"
                     "disconnect included=1 offset=" + std::to_string(offsets[10]) + "\n");
}

TEST_F(LogScanRunTest, PositioningAtAllOnesStartsAtTheFirstOp) {
    // Eleven entries for ten ops and the end of the stream.
    uint64_t offsets[11] = {};
    OpStream s = checkpointed(offsets);
    for (size_t i = 0; i <= s.ops.size(); ++i) offsets[i] = at(s, i);
    s = checkpointed(offsets);
    write_with_checkpoint(s, offsets[6]);
    RecordingLogHandler rec;
    LogScanParms p = parms();
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr);
    uint64_t target = UINT64_MAX;
    EXPECT_EQ(LogScanSetPosition(scan, &target), 0);
    // All ones is replaced by 0, so the caller sees that the run will begin with the first op,
    // although the header does name a checkpoint.
    EXPECT_EQ(target, 0u);
    // Given no start of its own, the run uses the position set above, and so there is no
    // positioning pass.
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), 0);
    EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
    // No timestamp from the positioning; every op from the first.
    const std::string trace = run_part(rec.trace());
    const std::string opening = "passKind positioning=0\npassStart offline=0 version=41\ntempStoreParms\n"
                                "enterConnection connection=5";
    EXPECT_EQ(trace.substr(0, opening.size()), opening);
    const std::string inserts = lines_with(trace, "insertRow");
    // Inserts 1 and 2 of the long transaction and insert 3 after it, each delivered once.
    EXPECT_EQ(std::count(inserts.begin(), inserts.end(), '\n'), 3);
}

// The chain leads astray or is not there: a positioning that read no
// checkpoint tells the handler the minute 999218880; one that meets an op
// other than a checkpoint where the chain points says so (9357, then 8558
// with the last byte read) and fails, the handler still hearing the time
// of the last checkpoint it read.
TEST_F(LogScanRunTest, PositioningByAChainThatNamesNoCheckpoint) {
    uint64_t offsets[11] = {};
    OpStream s = checkpointed(offsets);
    for (size_t i = 0; i <= s.ops.size(); ++i) offsets[i] = at(s, i);
    const std::string none = "999218880";
    const std::string c_time = std::to_string(c_ops::stored_time(2026, 1, 1, 12, 0) + 841518720u);
    struct Case {
        const char* name;
        uint64_t header_checkpoint;  // all ones: none
        // Leaves the header's own checkpoint good, so the walk reads C before it goes wrong. That
        // is why this case hears C's time and the one with a bad header hears the 999218880.
        bool c_names_the_insert;     // checkpoint C's previous one is the first insert
        int status;
        std::string errors;          // I: the first insert's offset
        std::string time;
    } cases[] = {
        {"no checkpoint in the header", UINT64_MAX, false, 0, "", none},
        {"a header checkpoint of 0", 0, false, 0, "", none},
        {"the header names an insert", offsets[3], false, 256, "E ID 9357:\nE ID 8558: I\n", none},
        {"a checkpoint's previous one is an insert", offsets[6], true, 256, "E ID 9357:\nE ID 8558: I\n", c_time},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t built[11];
        std::copy(std::begin(offsets), std::end(offsets), built);
        // Changes the copy, since the true offsets are needed again for the other cases and for
        // the target. The layout stays the same, so C now names the first insert as the checkpoint
        // before it.
        if (c.c_names_the_insert) built[4] = offsets[3];
        write_with_checkpoint(checkpointed(built), c.header_checkpoint);
        vostras_test::callback_record().texts.clear();
        RecordingLogHandler rec;
        LogScanParms p = parms();
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        ASSERT_NE(scan, nullptr) << callback_texts();
        // Lies before C, so a walk that starts at C has to follow its link to the previous
        // checkpoint; a target after C would not test that link.
        uint64_t target = offsets[5];
        EXPECT_EQ(LogScanSetPosition(scan, &target), c.status);
        // The target is left alone by a positioning that fails, too.
        EXPECT_EQ(target, offsets[5]);
        std::string errors = c.errors;
        for (size_t i; (i = errors.find(": I")) != std::string::npos;) errors.replace(i + 2, 1, std::to_string(offsets[3]));
        EXPECT_EQ(lines_with(callback_texts(), "E "), errors);
        // Exactly one timestamp line in each case, whether the positioning succeeded or not.
        EXPECT_EQ(lines_with(rec.trace(), "timestamp"), "timestamp value=" + c.time + "\n");
        LogScanClose(scan, LOG_SCAN_NOT_CLOSED, 0);
    }
}

// An all-ones offset in a message reads as 6185's text: a run from all
// ones (its start message and the log ending before it), and a pass that
// is corrupt before any op began.
TEST_F(LogScanRunTest, AnAllOnesOffsetReadsAsTheEndOfTheLog) {
    const OpStream s = statements();
    write(s);
    const std::string first = std::to_string(at(s, 0));
    const std::string end_text = "ID 6185:";
    struct Case {
        const char* name;
        // As 0 stands for no start here, the call below passes a null pointer for it and not a
        // pointer to 0.
        uint64_t start;  // 0: none
        Options options;
        int status;
        std::string lines;
    } cases[] = {
        {"a run from all ones", UINT64_MAX, {}, 256,
         "M ID " + std::to_string(LTL_MSG_POSITION_QUEUE_ID) + ": " + end_text + "\nE ID 10937: " + end_text + "\n"},
        // Call 4: the first passStart, before the pass's first op.
        {"a pass corrupt before its first op", 0, [] { Options o; o.raise_at = 4; o.raise_status = 2; return o; }(), 2,
         "E ID 8628: " + std::string(10 - first.size(), '0') + first + "|" + end_text + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vostras_test::callback_record().texts.clear();
        RecordingLogHandler rec(c.options);
        LogScanParms p = parms();
        // The run's start message, an M line, is among the expected ones, so the scan must not be
        // quiet.
        p.quiet = 0;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        ASSERT_NE(scan, nullptr) << callback_texts();
        EXPECT_EQ(LogScanRun(scan, LTL_MSG_POSITION_QUEUE_ID, c.start ? &c.start : nullptr, nullptr), c.status);
        // Keeps the lines that contain 6185's text. In the second case 8628 shows two offsets: the
        // log's first one in ten digits, and all ones for the last op, because none had begun.
        EXPECT_EQ(lines_with(callback_texts(), end_text), c.lines);
        LogScanClose(scan, c.status, 1);
    }
}

TEST_F(LogScanRunTest, WithTheEndBoundARunStopsAtTheRecordedEndAndSaysTheLogGrew) {
    const OpStream s = statements();
    write(s);
    RecordingLogHandler rec;
    LogScanParms p = parms();
    // Bounds a run by the end the log had when it was recorded, which is what turns the log's
    // growth into a -102.
    p.flags2 = 0x02;
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr);
    // The log grows by two statements after the scan recorded its end.
    txlog_fixture::StreamBuilder more(txlog_fixture::format_of(41, true));
    // A second copy of the same statements, so that s keeps its size while this one grows by s5
    // and its commit.
    OpStream grown = statements();
    more.op(kText).text(5, "dba", "s5", kPlain);
    more.op(kCommit).simple(kCommit, 5);
    const OpStream tail = more.finish();
    // The bytes are joined directly: the added ops rely on connection 5 from the first part and
    // need no connect of their own.
    grown.bytes.insert(grown.bytes.end(), tail.bytes.begin() + 0, tail.bytes.end());
    // Has to come after the open, which recorded the shorter end. Written earlier, the longer log
    // would be the recorded one and the run would end with 0.
    write(grown);
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), -102);
    EXPECT_EQ(lines_with(rec.trace(), "text=s5"), "");
    // The next run goes on to the new end.
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), 0) << callback_texts();
    EXPECT_EQ(lines_with(rec.trace(), "text=s5"), "sqlStatement flags=0100 user=\"dba\" text=s5\n");
    EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
    // The end reported is the grown log's, so the second run has moved the scan's position on past
    // the end it first recorded.
    EXPECT_NE(rec.trace().find("end offset=" + std::to_string(end_of(grown)) + " success=1"), std::string::npos);
}

}  // namespace

namespace {

// An offline log and the online log that goes on from its end: a pass
// starts again in the online log (passStart once per log), and the armed
// log-change note tells of the offline log's end (8042) and of reaching the
// online log (8043), once.
TEST_F(LogScanRunTest, APassGoesOnFromAnOfflineLogIntoTheOnlineLog) {
    txlog_fixture::StreamBuilder first(txlog_fixture::format_of(41, true));
    first.op(kConnect).connect(5, "dba", kWhen);
    first.op(kText).text(5, "dba", "s1", kPlain);
    first.op(kCommit).simple(kCommit, 5);
    const OpStream a = first.finish();
    write(a);
    const uint64_t a_end = end_of(a);
    txlog_fixture::StreamBuilder second(txlog_fixture::format_of(41, true));
    second.op(kText).text(5, "dba", "s2", kPlain);
    second.op(kCommit).simple(kCommit, 5);
    const OpStream b = second.finish();
    txlog::a_options online_options = options;
    // Makes the online log begin at the offset where the offline one ends. The offsets therefore
    // run on across the two: the last commit ends at a_end plus the length of b.
    online_options.start_offset = a_end;
    auto* online = new MemoryOnline(txlog_fixture::log_file(online_options, b.bytes), 1024);

    vostras_test::callback_record().texts.clear();
    RecordingLogHandler rec;
    LogScanParms p = parms();
    p.log_source_mode = LOG_SOURCE_SERVER;
    p.database_file = nullptr;
    // The folder where write has put the offline log. With the server as the source, the scan
    // reads this log first and then goes over to the online one.
    p.offline_log_directory = dir.path().c_str();
    uint16_t status = 0;
    LogScan* scan = LogScanOpenWith(&p, &status, online);
    ASSERT_NE(scan, nullptr) << callback_texts();
    // Set on the scan itself after the open, since it is the armed note that makes the two
    // messages appear.
    scan->log_change_note = true;
    uint64_t from = 0;
    // A position of 0 means the first op of the offline log, so no positioning pass comes before
    // the main one.
    ASSERT_EQ(LogScanSetPosition(scan, &from), 0) << callback_texts();
    // The result is -100, as for an online log read up to where the server has written, and the
    // close is given it without making it a failure.
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), -100) << callback_texts();
    EXPECT_EQ(LogScanClose(scan, -100, 1), 0);
    const std::string trace = run_part(rec.trace());
    // Connection 5 is entered once, in the offline log. The statement in the online log has no
    // connect before it there, so the pass must carry its connections over from one log to the
    // next.
    EXPECT_EQ(trace.substr(0, trace.find("leaveConnection")),
              "passKind positioning=0\npassStart offline=1 version=41\ntempStoreParms\n"
              "enterConnection connection=5 stream kept=0\nconnect time=2026-12-12 16:52 user=\"dba\"\n"
              "sqlStatement flags=0100 user=\"dba\" text=s1\ncommit offset=" + std::to_string(a_end) +
                  "\nendTransaction outcome=2 offset=" + std::to_string(a_end) + " final=1\n"
                  "passStart offline=0 version=41\nsqlStatement flags=0100 user=\"dba\" text=s2\n"
                  "commit offset=" + std::to_string(a_end + at(b, 2)) + "\n"
                  "endTransaction outcome=2 offset=" + std::to_string(a_end + at(b, 2)) + " final=1\n");
    const std::string texts = callback_texts();
    // The whole text is compared, so a second note of either kind would fail the test.
    EXPECT_EQ(lines_with(texts, "ID 8042"), "I ID 8042: " + path + "\n");
    EXPECT_EQ(lines_with(texts, "ID 8043"), "I ID 8043:\n");
}

}  // namespace

namespace {

TEST_F(LogScanRunTest, TheListingShowsTheUserFilterTheHeadingAndTheEndOfPositioning) {
    const OpStream s = statements();
    write(s);
    // Declared ahead of a because a links to it; the list starts at a and is shown in that order.
    // The const_cast is there for the member's type.
    LogUserNode b{nullptr, const_cast<char*>("b")};
    LogUserNode a{&b, const_cast<char*>("a")};
    struct Case {
        LogUserNode* users;
        // With mode 0 there is no list and the message says that all users are logged; 1 includes
        // the users listed and 2 excludes them.
        uint8_t mode;
        const char* lines;
    } cases[] = {
        {nullptr, 0, "M Logging for all users\n"},
        {&a, 1, "M include users:\nM a\nM b\n"},
        {&a, 2, "M exclude users:\nM a\nM b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        LogScanParms p = parms();
        p.flags = 0x01;
        p.quiet = 0;
        p.user_list = c.users;
        p.user_list_mode = c.mode;
        // A start inside the log is needed to get a positioning pass, whose end the line "Moving
        // complete" tells.
        const uint64_t start = at(s, 3);
        const Result r = scan(p, {}, &start);
        ASSERT_EQ(r.run, 0) << r.texts;
        EXPECT_EQ(lines_with(r.texts, "M "), std::string(c.lines) + "M Moving complete\n");
        // The two heading lines are picked out separately and joined, so whatever else the listing
        // shows between or after them does not matter.
        EXPECT_EQ(lines_with(r.texts, "I Position") + lines_with(r.texts, "I ====="),
                  "I Position   Operation\t\t Len CID TID\nI ========   =========\t\t === === ===\n");
    }
}

TEST_F(LogScanRunTest, EndReportsAndResolvingTablesGoToTheHandler) {
    const OpStream s = statements();
    write(s);
    // Just the number of entries is compared in the trace, so the ids can be any.
    const LogResolveTable entries[2] = {{3, nullptr, nullptr, 0}, {9, nullptr, nullptr, 0}};
    const LogResolveTables resolve{entries, 2};
    // The handler gives the same answer to both questions, 1 to agree and then 0 to refuse.
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        Options o;
        o.end_result = answer;
        o.resolve_result = answer;
        RecordingLogHandler rec(o);
        LogScanParms p = parms();
        p.resolve_object = const_cast<LogResolveTables*>(&resolve);
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        ASSERT_NE(scan, nullptr);
        // The start of the first commit, so the run stops after s1 and the end reported to the
        // handler is this bound, not the end of the log.
        const uint64_t end = at(s, 2);
        EXPECT_EQ(LogScanRun(scan, 0, nullptr, &end), 0);
        EXPECT_EQ(LogScanReportEnd(scan, 0), answer ? 0 : 1);
        // The 5 passed in comes back when the handler agrees, and a refusal makes it 1. The end
        // report above does the same with its 0.
        EXPECT_EQ(LogScanResolveTables(scan, 5), answer ? 5 : 1);
        LogScanClose(scan, LOG_SCAN_NOT_CLOSED, 0);
        // There are two end calls: the first is the report asked for above, with the offset and
        // success, and the second comes from the close, which was given no finished status and so
        // tells no offset and no success. Joining the picked lines groups them by kind, not by the
        // order of the calls.
        EXPECT_EQ(lines_with(rec.trace(), "end offset=") + lines_with(rec.trace(), "resolveTables"),
                  "end offset=" + std::to_string(end) + " success=1\n"
                  "end offset=none success=0\n"
                  "resolveTables entries=2\n");
    }
}

}  // namespace
