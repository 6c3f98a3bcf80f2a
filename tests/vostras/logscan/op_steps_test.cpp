// Decoded ops acted on: fixture op streams from the stand-in's encoder read
// through a memory source, each op's connection switch and steps delivered
// to the recording handler, compared with golden traces.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/recording_log_handler.h"
#include "tests/support/txlog_fixture.h"
#include "tests/vostras/started_tools.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/op_steps.h"

namespace {

using log_recorder::Options;
using log_recorder::RecordingLogHandler;
using namespace txlog;

// Flags of a statement op. The recorder prints the four bytes as digits, so these appear as
// flags=0100.
const uint8_t kPlain[4] = {0, 1, 0, 0};
// Differs from kPlain in the first byte and shows as flags=1100. A statement carrying it is
// followed at once by an endTransaction in the trace, without a commit op.
const uint8_t kEnds[4] = {1, 1, 0, 0};

// What one scan leaves to compare. The status is the error trap's result, 0 when the work ran to
// its end, and not the decoder's own return value.
struct Scanned {
    int status = 0;
    std::string trace;
    // Counted before the remaining connections are ended, so it tells what the stream itself left
    // open.
    uint32_t open_after = 0;
};

// Fixture for the op step tests. Its scan wires a decoder, a connection tracker and the op steps
// to a recording handler, runs the whole stream under the error trap, then ends what is still
// open. The tests compare the recorded calls line by line.
class OpSteps : public vostras_test::StartedTools {
protected:
    // Decodes the stream op by op and acts on each, as the op loop does.
    Scanned scan(const txlog_fixture::OpStream& stream, LogTrackerSetup setup, Options options = {}) {
        // Declared ahead of the tracker and the steps, which are given its address as their state,
        // so it is destroyed after them.
        RecordingLogHandler rec(options);
        // The setup is a copy, and its handler, state, callbacks and quiet flag are overwritten
        // here. A caller's choice counts only for the other fields, such as the user list and
        // single_stream.
        setup.handler = &RecordingLogHandler::table();
        setup.state = &rec;
        setup.error = vostras_test::record_text;
        setup.info = vostras_test::record_text;
        setup.quiet = true;
        LogConnectionTracker tracker(setup);
        LogOpSteps steps(&tracker, setup.handler, setup.state, setup.error, setup.single_stream);
        // Only the version goes through LogFormatOf; the three widths are then copied from the
        // stream. They must match what the builder wrote, or ids and counts would be read at the
        // wrong size.
        LogFormat format = LogFormatOf(stream.format.version, 0, 0);
        format.wide_ids = stream.format.wide_ids;
        format.wide_counts = stream.format.wide_counts;
        format.wide_procs = stream.format.wide_procs;
        LogDecoder decoder(format, vostras_test::record_text, nullptr);
        // The stream is placed at log offset 1000, so an op starting at byte 40 has offset 1040.
        // Expected offsets therefore add 1000 to positions in the bytes.
        LogMemorySource source(stream.bytes.data(), stream.bytes.size(), 1000);
        std::function<void()> work = [&] {
            LogOpInfo op;
            while (decoder.next(&source, &op) == LOG_STATUS_OK) {
                // The connection switch has to come before the op's own steps: the traces expect
                // enterConnection ahead of the statement or commit that belongs to it.
                steps.beforeOp(op);
                steps.apply(op);
            }
        };
        Scanned out;
        // The trap takes a plain function and a void pointer, so a lambda without captures unpacks
        // the std::function that holds them. The function object is a local that outlives the
        // call.
        out.status = RunUnderErrorTrap([](void* w) { (*static_cast<std::function<void()>*>(w))(); }, &work);
        out.open_after = tracker.openConnections();
        // Connections are ended only after a clean run. After a trapped error the trace stays as
        // the failing op left it, which the corrupt case relies on when it expects an empty trace.
        if (out.status == 0) {
            std::function<void()> close = [&] { steps.endAll(); };
            out.status = RunUnderErrorTrap([](void* w) { (*static_cast<std::function<void()>*>(w))(); }, &close);
        }
        tracker.dropAll();
        out.trace = rec.trace();
        return out;
    }
};

// Two interleaved connections show how kept streams travel: leaving connection 5 yields 105, and
// the next entry hands 105 back, while a first entry has 0. Offsets in the trace are the end of
// the acting op, written as the start of the next: the commit is ops[5] and reports ops[6].start.
// A commit or rollback op gives final=1; an end caused by a statement, connect, release or
// shutdown gives final=0.
TEST_F(OpSteps, ConnectionsTransactionsAndReusedConnectOverAFixtureLog) {
    const a_format format{};
    // The trace shows this time as minutes: 1065986932 is 740268 days of 1440 minutes plus 1012,
    // and 1012 minutes is 16:52.
    const uint32_t when = c_ops::stored_time(2026, 12, 12, 16, 52);
    txlog_fixture::StreamBuilder b(format);
    b.op(kStartup).timed(kStartup, 0, when);
    b.op(kConnect).connect(5, "DBA", when);
    b.op(kConnect).connect(7, "dbo", when);
    b.op(kText).text(5, "DBA", "insert into t values (1)", kPlain);
    b.op(kText).text(7, "dbo", "create table u (a int)", kEnds);
    b.op(kCommit).simple(kCommit, 5);
    // The same count with both signs. The trace expects undo count=5 and then undoCount count=5,
    // so no negative number reaches the handler.
    b.op(kUndo).undo(5, 5);
    b.op(kUndo).undo(5, -5);
    // The reconnected number starts over: its entry shows kept=0 rather than 105, and the user
    // becomes Sales.
    b.op(kConnect).connect(5, "Sales", when);  // never released
    b.op(kRollback).simple(kRollback, 7);
    b.op(kRelease).timed(kRelease, 7, when);
    b.op(kShutdown).timed(kShutdown, 0, when);
    const txlog_fixture::OpStream stream = b.finish();

    // Upper case here against "dbo" in the stream: the match must ignore case for connection 7 to
    // end with outcome=0 and included=0. Connection 5 is not listed and gets outcome=2.
    const char* exclude[] = {"DBO"};
    LogTrackerSetup setup;
    setup.users = exclude;
    setup.user_count = 1;
    setup.include_users = false;
    const Scanned s = scan(stream, setup);
    ASSERT_EQ(s.status, 0) << s.trace;
    const std::string at = "2026-12-12 16:52";
    EXPECT_EQ(s.trace,
              "timestamp value=1065986932\n"  // the decoder's minute number of `when`
                  "tempStoreParms\n"
                  "enterConnection connection=5 stream kept=0\n"
                  "connect time=" + at + " user=\"DBA\"\n"
                  "leaveConnection connection=5 keeps=105\n"
                  "enterConnection connection=7 stream kept=0\n"
                  "connect time=" + at + " user=\"dbo\"\n"
                  "leaveConnection connection=7 keeps=107\n"
                  "enterConnection connection=5 stream kept=105\n"
                  "sqlStatement flags=0100 user=\"DBA\" text=insert into t values (1)\n"
                  "leaveConnection connection=5 keeps=105\n"
                  "enterConnection connection=7 stream kept=107\n"
                  "sqlStatement flags=1100 user=\"dbo\" text=create table u (a int)\n"
                  // dbo is excluded: its work does not count.
                  "endTransaction outcome=0 offset=" + std::to_string(1000 + stream.ops[5].start) +
                  " final=0\n"
                  "leaveConnection connection=7 keeps=107\n"
                  "enterConnection connection=5 stream kept=105\n"
                  "commit offset=" + std::to_string(1000 + stream.ops[6].start) +
                  "\n"
                  "endTransaction outcome=2 offset=" + std::to_string(1000 + stream.ops[6].start) +
                  " final=1\n"
                  "undo count=5\n"
                  "undoCount count=5\n"
                  // A connect on an open connection ends it as a release.
                  "rollback\n"
                  "endTransaction outcome=2 offset=" + std::to_string(1000 + stream.ops[9].start) +
                  " final=0\n"
                  "disconnect included=1 offset=" + std::to_string(1000 + stream.ops[9].start) +
                  "\n"
                  "enterConnection connection=5 stream kept=0\n"
                  "connect time=" + at + " user=\"Sales\"\n"
                  "leaveConnection connection=5 keeps=105\n"
                  "enterConnection connection=7 stream kept=107\n"
                  "rollback\n"
                  "endTransaction outcome=0 offset=" + std::to_string(1000 + stream.ops[10].start) +
                  " final=1\n"
                  "rollback\n"
                  "endTransaction outcome=0 offset=" + std::to_string(1000 + stream.ops[11].start) +
                  " final=0\n"
                  "disconnect included=0 offset=" + std::to_string(1000 + stream.ops[11].start) +
                  "\n"
                  // The shutdown ends the connections still open.
                  "enterConnection connection=5 stream kept=105\n"
                  "rollback\n"
                  "endTransaction outcome=2 offset=" + std::to_string(1000 + stream.bytes.size()) +
                  " final=0\n"
                  "disconnect included=1 offset=" + std::to_string(1000 + stream.bytes.size()) + "\n");
    // Since the count is taken before endAll, zero means the shutdown op closed connection 5.
    EXPECT_EQ(s.open_after, 0u);
}

// A "--" text produces no sqlStatement call, yet its user still decides the outcome of the commit
// that follows. Connection 0 means none: dash text is accepted there and the commit counts, but a
// real statement stops the scan with status 2.
TEST_F(OpSteps, DashTextOnlyNamesTheUserAndAnOpWithoutConnectionIsCorrupt) {
    const a_format format{};
    struct Case {
        const char* name;
        uint16_t connection;
        const char* sql;
        int status;
        // Each '*' stands for the offset at the end of the stream, known only once the ops are
        // built.
        const char* trace;
    };
    const Case cases[] = {
        {"dash text names the excluded user", 3, "--", 0,
         "tempStoreParms\nenterConnection connection=3 stream kept=0\n"
         "commit offset=*\nendTransaction outcome=0 offset=* final=1\n"},
        {"dash text without a connection", 0, "--", 0, "commit offset=*\nendTransaction outcome=2 offset=* final=1\n"},
        {"statement without a connection", 0, "update t set a = 1", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded texts outlast one pass of the loop, so they are emptied for each case to
        // see its own messages.
        vostras_test::callback_record().texts.clear();
        txlog_fixture::StreamBuilder b(format);
        b.op(kText).text(c.connection, "dbo", c.sql, kPlain);
        b.op(kCommit).simple(kCommit, c.connection);
        const txlog_fixture::OpStream stream = b.finish();
        const char* exclude[] = {"dbo"};
        LogTrackerSetup setup;
        setup.users = exclude;
        setup.user_count = 1;
        setup.include_users = false;
        const Scanned s = scan(stream, setup);
        EXPECT_EQ(s.status, c.status);
        std::string expected = c.trace;
        const std::string end = std::to_string(1000 + stream.bytes.size());
        // The commit is the last op, so its end is the end of the stream. The loop stops because
        // the inserted digits contain no '*'.
        for (size_t p; (p = expected.find('*')) != std::string::npos;) expected.replace(p, 1, end);
        if (c.connection != 0 && c.status == 0) {
            // Ending all switches to each connection, the current one too.
            expected += "leaveConnection connection=3 keeps=103\nenterConnection connection=3 stream kept=103\n"
                        "rollback\nendTransaction outcome=0 offset=" + end + " final=0\ndisconnect included=0 offset=" +
                        end + "\n";
        }
        EXPECT_EQ(s.trace, expected);
        if (c.status == 2) {
            // An assertion, not an expectation, because the next line reads the first text.
            ASSERT_EQ(log_.calls(), 2u);
            EXPECT_EQ(*log_.texts()[0], "ID 9172:");
        }
    }
}

// Follows the tracker's confirm limit through five ops. The first commit comes before the limit is
// reached and gets outcome=0; the remote op then carries 5000 against a limit of 4000, so the next
// commit gets outcome=2 and the scan stops with status 253. The parts are set up by hand because
// scan offers no way to set the limit.
TEST_F(OpSteps, RemoteOffsetReachingTheConfirmLimitEndsTheScanAfterTheCommit) {
    const a_format format{};
    txlog_fixture::StreamBuilder b(format);
    b.op(kText).text(4, "dba", "insert into t values (2)", kPlain);
    b.op(kCommit).simple(kCommit, 4);  // before the limit: not counted
    b.op(kRemote).header(kRemote, 0, 4);
    b.ops().object_id(9);
    // High digit 1 gives kind 2, and low digit 4 says that one offset, a, follows.
    b.ops().u8(0x14);  // kind 2, offset A
    b.ops().u64(5000);
    b.op(kCommit).simple(kCommit, 4);
    b.op(kCommit).simple(kCommit, 4);  // never reached
    const txlog_fixture::OpStream stream = b.finish();
    LogTrackerSetup setup;
    RecordingLogHandler rec;
    setup.handler = &RecordingLogHandler::table();
    setup.state = &rec;
    setup.quiet = true;
    LogConnectionTracker tracker(setup);
    // Set before the first op, as the remote op is compared with it during the loop.
    tracker.setConfirmLimit(4000);
    LogOpSteps steps(&tracker, setup.handler, setup.state, nullptr, false);
    LogFormat wide = LogFormatOf(format.version, 0, 0);
    wide.wide_ids = wide.wide_counts = wide.wide_procs = true;
    LogDecoder wide_decoder(wide, nullptr, nullptr);
    // Starts at 0, so the offsets expected below are plain positions in the bytes.
    LogMemorySource source(stream.bytes.data(), stream.bytes.size(), 0);
    std::function<void()> work = [&] {
        LogOpInfo op;
        while (wide_decoder.next(&source, &op) == LOG_STATUS_OK) {
            steps.beforeOp(op);
            steps.apply(op);
        }
    };
    const int status = RunUnderErrorTrap([](void* w) { (*static_cast<std::function<void()>*>(w))(); }, &work);
    tracker.dropAll();
    EXPECT_EQ(status, 253);
    const std::string trace = rec.trace();
    EXPECT_NE(trace.find("endTransaction outcome=0 offset=" + std::to_string(stream.ops[2].start) + " final=1\n"),
              std::string::npos)
        << trace;
    // One unbroken piece of trace, so it also fixes the order: the offset arrives first, then the
    // commit that counts.
    EXPECT_NE(trace.find("remoteOffset a=5000\nremote user=9 kind=2 a=5000 b=none\ncommit offset=" +
                         std::to_string(stream.ops[4].start) + "\nendTransaction outcome=2"),
              std::string::npos)
        << trace;
    // The third commit would report the end of the stream, being the last op; the absence of that
    // offset shows it was not acted on.
    EXPECT_EQ(trace.find("commit offset=" + std::to_string(stream.bytes.size())), std::string::npos) << trace;
}

// One stream is scanned in both modes. Without single stream, the startup leaves and re-enters
// connection 4 with its kept 104 and rolls back. With it, connection 1 is entered instead, kept
// stays 0 and no rollback is expected. No user list is set, so the work counts in both.
TEST_F(OpSteps, CheckpointsStartupsAndContinuedTransactionsWithAndWithoutSingleStream) {
    const a_format format{};
    const uint32_t when = c_ops::stored_time(2026, 12, 12, 16, 52);
    txlog_fixture::StreamBuilder b(format);
    b.op(kCheckpoint).checkpoint(0, when, 10, 20);
    b.op(kConnect).connect(4, "dba", when);
    b.op(kBeginTransaction).simple(kBeginTransaction, 4);
    b.op(kMarker).header(kMarker, 0, 4);
    b.ops().object_id(3);
    b.op(kContTrans).header(kContTrans, 0, 4);
    b.ops().name("u6");
    // Eight bytes, lowest first, which the trace shows as transaction=1.
    const uint8_t transaction[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    b.ops().raw(transaction, 8);
    b.op(kStartup).timed(kStartup, 0, when);
    const txlog_fixture::OpStream stream = b.finish();
    const std::string at = "2026-12-12 16:52", minutes = "1065986932";
    // The checkpoint reports its own end, which is where the connect op starts.
    const std::string after_checkpoint = std::to_string(1000 + stream.ops[1].start);
    const std::string end = std::to_string(1000 + stream.bytes.size());
    for (bool single : {false, true}) {
        SCOPED_TRACE(single);
        LogTrackerSetup setup;
        setup.single_stream = single;
        const Scanned s = scan(stream, setup);
        ASSERT_EQ(s.status, 0) << s.trace;
        // Single-stream: connection 1 takes the checkpoint, and its record
        // serves every connection after it.
        const std::string expected =
            "timestamp value=" + minutes + "\n" +
            (single ? "tempStoreParms\nenterConnection connection=1 stream kept=0\n" : "") + "checkpoint time=" +
            at + " value=" + minutes + " offset=" + after_checkpoint + "\n" +
            (single ? "" : "tempStoreParms\n") +
            "enterConnection connection=4 stream kept=0\n"
            "connect time=" + at + " user=\"dba\"\n"
            "beginTransaction current=1\n"
            "marker number=3\n"
            "continueTransaction user=\"u6\" transaction=1\n"
            "timestamp value=" + minutes + "\n" +
            // The startup ends what is open and starts the records afresh.
            (single ? "enterConnection connection=1 stream kept=0\n"
                      "endTransaction outcome=2 offset=" + end + " final=0\n"
                    : "leaveConnection connection=4 keeps=104\n"
                      "enterConnection connection=4 stream kept=104\n"
                      "rollback\n"
                      "endTransaction outcome=2 offset=" + end + " final=0\n") +
            "disconnect included=1 offset=" + end + "\n"
            "tempStoreParms\n";
        EXPECT_EQ(s.trace, expected);
        EXPECT_EQ(s.open_after, 0u);
    }
}

// The high digit of the kind byte chooses the kind, one more than the digit: 0x25 gives 3 and 0x6F
// gives 7, while 0x70 and 0x80 fall to 0. The low digit chooses the offsets: 4 brings a, 5 brings
// a and b. It is compared whole, not bit by bit, since F brings neither. Only kind 2 with an
// offset adds a remoteOffset call, and kind 5 adds a subscription call.
TEST_F(OpSteps, RemoteKindBytesChooseTheirCalls) {
    const a_format format{};
    struct Case {
        uint8_t kind;
        // Which offsets the test writes. They must agree with the low digit of the kind, or the
        // decoder would read a different number of bytes than the op holds.
        bool has_a, has_b;
        const char* trace;
    };
    const Case cases[] = {
        {0x14, true, false, "remoteOffset a=77\nremote user=9 kind=2 a=77 b=none\n"},
        {0x10, false, false, "remote user=9 kind=2 a=none b=none\n"},
        {0x44, true, false,
         "subscription publication=-1 send=0 delete=0 value=none\nremote user=9 kind=5 a=77 b=none\n"},
        {0x25, true, true, "remote user=9 kind=3 a=77 b=88\n"},
        {0x6F, false, false, "remote user=9 kind=7 a=none b=none\n"},
        {0x70, false, false, "remote user=9 kind=0 a=none b=none\n"},  // past the known kinds
        {0x80, false, false, "remote user=9 kind=0 a=none b=none\n"},
    };
    for (const Case& c : cases) {
        // Cast so that a failure prints a number, 20 for 0x14, instead of a character.
        SCOPED_TRACE(static_cast<int>(c.kind));
        txlog_fixture::StreamBuilder b(format);
        // Connection 0, so no enterConnection or closing lines surround the calls.
        b.op(kRemote).header(kRemote, 0, 0);
        b.ops().object_id(9);
        b.ops().u8(c.kind);
        if (c.has_a) b.ops().u64(77);
        if (c.has_b) b.ops().u64(88);
        const Scanned s = scan(b.finish(), LogTrackerSetup{});
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.trace, c.trace);
    }
}

}  // namespace
