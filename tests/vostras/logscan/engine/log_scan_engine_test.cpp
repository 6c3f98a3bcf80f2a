// Scans of logs that real fenro9 processes wrote while clients worked
// through the real libtamso9.so on loopback, with the recording handler:
// online through the server and from the log file alike, positioned into a
// transaction open across a checkpoint, stopped by the end bound while
// another client commits, across a server killed mid-transaction and
// started again, and a 10 MB value spilled or read past.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/recording_log_handler.h"
#include "tests/vostras/logscan/engine/logged_ops.h"
#include "tests/vostras/started_tools.h"
#include "vostras/logscan/log_file_pages.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/row_images.h"
#include "vostras/tools_start.h"

namespace {

using log_recorder::Options;
using log_recorder::RecordingLogHandler;

// A client logged in as DBA that keeps its connection string reachable: a test builds the same
// string with connection() to point an online scan at the server its clients work on.
struct Client : esqltest::ConnectedClient {
    Client(uint16_t port, const std::string& name) : ConnectedClient(connection(port, name)) {}
    static std::string connection(uint16_t port, const std::string& name) {
        return "UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(port);
    }
    // Asks the server where the next op will go, that is, the position past the last op at the
    // moment of asking. Releases written later by the clients' disconnects lie beyond it, so it
    // serves as an end bound for scans.
    uint64_t redo() { return std::stoull(value("SELECT db_property('CurrentRedoPos')")); }
};

// Collects what the callbacks recorded, for failure messages; a null text shows as "(null)"
// instead of being dereferenced.
std::string texts() {
    std::string s;
    for (const auto& t : vostras_test::callback_record().texts) s += (t ? *t : "(null)") + "\n";
    return s;
}

// The lines of a trace that contain `part`.
std::string lines_with(const std::string& trace, const std::string& part) {
    std::string out;
    for (size_t from = 0; from < trace.size();) {
        size_t end = trace.find('\n', from);
        // A last line without a newline still counts: it runs to the end of the trace, and from =
        // end + 1 then ends the loop. Every line copied gets its newline, so results compare
        // exactly with expected text.
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(from, end - from);
        if (line.find(part) != std::string::npos) out += line + "\n";
        from = end + 1;
    }
    return out;
}

std::string without_before_ops(const std::string& trace) {
    std::string out;
    for (size_t from = 0; from < trace.size();) {
        size_t end = trace.find('\n', from);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(from, end - from);
        // rfind with position 0 matches only at the line's start, so a line that merely mentions
        // beforeOp further on is kept.
        if (line.rfind("beforeOp", 0) != 0) out += line + "\n";
        from = end + 1;
    }
    return out;
}

using logged_ops::ops_of;

class LogScanEngine : public vostras_test::StartedTools {
protected:
    esqltest::Sandbox sandbox;
    // Must stay above db_path and log_path, whose initialisers call dir.file(); members are
    // initialised in the order they are declared.
    testing_util::TempDir dir;
    std::string db_path = dir.file("scanned.db");
    std::string log_path = dir.file("scanned.log");

    // Each call uses the same database and log paths, so a second start in one test continues the
    // first server's log. The fixed clock gives the connect time 2025-12-12 16:52 that the traces
    // expect, and the fixed page size belongs to the exact offsets they name.
    std::unique_ptr<wire::StandInServer> start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"-n", "scanned", "-zr-create", db_path, "-zr-lifetime", "120",
                                         "-zr-log-clock", "1765558320", "-zr-log-page", "1024", "-zr-log-online"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto server = std::make_unique<wire::StandInServer>(args);
        // An EXPECT because the gtest ASSERT macros return without a value and cannot be used
        // here. A server that did not start is still returned and the test runs on.
        EXPECT_TRUE(server->started());
        return server;
    }

    // The base for every scan here; other variants change single fields of it. database_file
    // points into log_path, so the parameters must not outlive the fixture. All four callbacks
    // feed one record, which texts() prints.
    LogScanParms file_parms() {
        LogScanParms p{};
        p.version = 9022;
        p.log_source_mode = LOG_SOURCE_FILE;
        p.database_file = log_path.c_str();
        p.handler = &RecordingLogHandler::table();
        p.error_callback = vostras_test::record_text;
        p.message_callback = vostras_test::record_text;
        p.information_callback = vostras_test::record_text;
        p.warning_callback = vostras_test::record_text;
        p.quiet = 1;
        // 1u << 20 is 1048576 bytes, far above the short values most tests write; the spill test
        // lowers it to 256.
        p.long_value_threshold = 1u << 20;
        return p;
    }
    // Keeps only a pointer into `connection`, so the caller must hold the string in a variable
    // that lives until the scan is closed. A temporary would be gone before LogScanOpen reads it.
    LogScanParms online_parms(const std::string& connection) {
        LogScanParms p = file_parms();
        p.log_source_mode = LOG_SOURCE_SERVER;
        p.database_file = nullptr;
        p.connection_string = connection.c_str();
        p.no_directory = 1;
        return p;
    }

    // A whole scan: its statuses and the trace from the first passKind on.
    struct Scan {
        // run and close stay -1 when LogScanOpen gives no scan, so a test expecting 0 fails
        // instead of passing on a scan that never ran.
        int open = -1, run = -1, close = -1;
        std::string trace;
    };
    // Runs open, run and close in one go, with `p` taken by value so that its address holds for
    // the whole scan. The recorder is created before the open and read after the close, because
    // the close adds trace lines too. Null bounds are passed on as they are.
    Scan scan(LogScanParms p, const uint64_t* start = nullptr, const uint64_t* end = nullptr, Options o = {}) {
        RecordingLogHandler rec(o);
        Scan s;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        s.open = status;
        if (scan != nullptr) {
            s.run = LogScanRun(scan, 0, start, end);
            s.close = LogScanClose(scan, s.run, 1);
        }
        s.trace = rec.trace();
        // Drops whatever was traced before the first pass, so online and file scans compare from
        // the same point. A trace without passKind becomes empty; substr(npos) would throw.
        const size_t from = s.trace.find("passKind");
        s.trace = from == std::string::npos ? "" : s.trace.substr(from);
        return s;
    }
};

TEST_F(LogScanEngine, TwoConnectionsScannedOnlineAndFromTheFileGiveOneTrace) {
    auto server = start();
    uint64_t end = 0;
    {
        Client a(server->port(), "scanned");
        Client b(server->port(), "scanned");
        a.run("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL)");
        a.run("INSERT INTO items VALUES (1, 'one', 10)");
        a.run("INSERT INTO items VALUES (2, 'two', 20)");
        a.commit();
        b.run("UPDATE items SET qty = 11 WHERE id = 1");
        b.commit();
        a.run("DELETE FROM items WHERE id = 2");
        a.rollback();
        b.run("INSERT INTO items VALUES (3, 'three', 30)");
        b.commit();
        // Taken while both clients are connected, after b's last commit: 1299 in the trace below.
        // Their Releases fall past it, which is why the scan itself has to end both connections at
        // 1299.
        end = a.redo();
    }
    const std::string connection = Client::connection(server->port(), "scanned");
    // The online scan's own connection is logged as well, so without the shared end bound the file
    // scan, which runs second, would see more ops than this one.
    const Scan online = scan(online_parms(connection), nullptr, &end);
    const Scan file = scan(file_parms(), nullptr, &end);
    EXPECT_EQ(online.open, 0) << texts();
    EXPECT_EQ(online.run, 0) << texts();
    EXPECT_EQ(file.run, 0) << texts();
    EXPECT_EQ(online.trace, file.trace);
    // Both connections' work in log order, each transaction ended as it
    // was; the close ends the two connections still open.
    const std::string t = " table=1 \"main\".\"items\" flags=09 cols=id:k,name:t:n,qty\n";
    // An offset here is the position just past the op: the second insert ends at 1257, and the
    // one-byte Commit after it gives 1258. What leaveConnection keeps is 100 plus the connection
    // number, and the next enterConnection of that connection must get the same value back, 101
    // for connection 1.
    EXPECT_EQ(without_before_ops(file.trace),
              "passKind positioning=0\npassStart offline=0 version=41\ntimestamp value=1065461332\ntempStoreParms\n"
              "enterConnection connection=1 stream kept=0\nconnect time=2025-12-12 16:52 user=\"DBA\"\n"
              "leaveConnection connection=1 keeps=101\n"
              "enterConnection connection=2 stream kept=0\nconnect time=2025-12-12 16:52 user=\"DBA\"\n"
              "leaveConnection connection=2 keeps=102\nenterConnection connection=1 stream kept=101\n"
              "sqlStatement flags=1100 user=\"DBA\" text=CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), "
              "qty INT NOT NULL)\nendTransaction outcome=2 offset=1164 final=0\n"
              "insertRow included=1 offset=1243 new[c0=1 c1='one' c2=10]" + t +
              "insertRow included=1 offset=1257 new[c0=2 c1='two' c2=20]" + t +
              "commit offset=1258\nendTransaction outcome=2 offset=1258 final=1\n"
              "leaveConnection connection=1 keeps=101\nenterConnection connection=2 stream kept=102\n"
              "updateRow move=0 resolve=0 included=1 offset=1271 new[c2=11] key[c0=1]" + t +
              "commit offset=1272\nendTransaction outcome=2 offset=1272 final=1\n"
              "leaveConnection connection=2 keeps=102\nenterConnection connection=1 stream kept=101\n"
              "deleteRow included=1 offset=1279 key[c0=2]" + t +
              "rollback\nendTransaction outcome=2 offset=1280 final=1\n"
              "leaveConnection connection=1 keeps=101\nenterConnection connection=2 stream kept=102\n"
              "insertRow included=1 offset=1298 new[c0=3 c1='three' c2=30]" + t +
              "commit offset=1299\nendTransaction outcome=2 offset=1299 final=1\n"
              "leaveConnection connection=2 keeps=102\nenterConnection connection=1 stream kept=101\n"
              "rollback\nendTransaction outcome=2 offset=1299 final=0\ndisconnect included=1 offset=1299\n"
              "enterConnection connection=2 stream kept=102\n"
              "rollback\nendTransaction outcome=2 offset=1299 final=0\ndisconnect included=1 offset=1299\n"
              "end offset=1299 success=1\nclose\n");
}

// A transaction open across a checkpoint: positioned just after it, the
// scan goes back to the checkpoint before the transaction began, and every
// row of it reaches the handler, the commit counting.
TEST_F(LogScanEngine, PositionedIntoATransactionOpenAcrossACheckpoint) {
    auto server = start();
    {
        Client a(server->port(), "scanned");
        a.run("CREATE TABLE t (k INT PRIMARY KEY)");
        a.run("CHECKPOINT");
        a.run("INSERT INTO t VALUES (1)");
        a.run("CHECKPOINT");
        a.run("INSERT INTO t VALUES (2)");
        a.commit();
    }
    // The server is still running, so the test waits until the Release is logged before reading
    // the file. The lookup of ops[commit + 1] below depends on that op being there.
    EXPECT_TRUE(server->wait_for_log("log op=Release"));
    const auto ops = ops_of(log_path);
    size_t second = 0;
    // Finds the index of the second Checkpoint. Zero can mean "not found", since index 0 cannot
    // hold a second one.
    for (size_t i = 0, n = 0; i < ops.size(); ++i)
        if (ops[i].first == "Checkpoint" && ++n == 2) second = i;
    ASSERT_NE(second, 0u);
    // The start of the op after the second checkpoint, so the first insert lies before the target
    // and the second one after it.
    uint64_t target = ops[second + 1].second;

    // The steps are written out instead of calling scan(), because LogScanSetPosition must come
    // between open and run, and because scan() does not separate the passes.
    RecordingLogHandler rec;
    LogScanParms p = file_parms();
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr) << texts();
    EXPECT_EQ(LogScanSetPosition(scan, &target), 0) << texts();
    EXPECT_EQ(LogScanRun(scan, 0, &target, nullptr), 0) << texts();
    EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
    const std::string trace = rec.trace();
    // Splits the trace at the main pass: row 1 must show up only in the part before it, row 2 only
    // from there on.
    const std::string main_pass = trace.substr(trace.find("passKind positioning=0"));
    const std::string positioning = trace.substr(0, trace.find("passKind positioning=0"));
    const std::string row = " table=1 \"main\".\"t\" flags=09 cols=k:k\n";
    // The insert of row 1 stands directly before the second checkpoint, so the position past it is
    // that checkpoint's own offset.
    EXPECT_EQ(lines_with(positioning, "insertRow"),
              "insertRow included=1 offset=" + std::to_string(ops[second].second) + " new[c0=1]" + row);
    size_t commit = second;
    while (ops[commit].first != "Commit") ++commit;
    // The offset past the Commit, read as the start of the op that follows it, the Release.
    const std::string committed = std::to_string(ops[commit + 1].second);
    EXPECT_EQ(lines_with(main_pass, "insertRow"),
              "insertRow included=1 offset=" + std::to_string(ops[commit].second) + " new[c0=2]" + row);
    // Comparing all matching lines also proves that the transaction is finally ended exactly once
    // in the main pass.
    EXPECT_EQ(lines_with(main_pass, "final=1"), "endTransaction outcome=2 offset=" + committed + " final=1\n");
}

}  // namespace

namespace {

// Online, with the end bound: the run stops at the log's end as the scan
// found it when it opened the log and says the log grew meanwhile; the
// next run takes what came.
TEST_F(LogScanEngine, TheEndBoundSeesAnotherClientCommit) {
    auto server = start();
    Client a(server->port(), "scanned");
    a.run("CREATE TABLE t (k INT PRIMARY KEY)");
    a.run("INSERT INTO t VALUES (1)");
    a.commit();
    const std::string connection = Client::connection(server->port(), "scanned");
    LogScanParms p = online_parms(connection);
    p.flags2 = 0x02;
    RecordingLogHandler rec;
    uint16_t status = 0;
    // Must be opened before b commits: the bound is the log's end as found here. Opened later, the
    // first run would already deliver row 2 and have no growth to report.
    LogScan* scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr) << texts();
    {
        Client b(server->port(), "scanned");
        b.run("INSERT INTO t VALUES (2)");
        b.commit();
    }
    // -102 is the result when the run stopped at its bound and the log has grown since; row 1 is
    // delivered by then, row 2 is not.
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), -102) << texts();
    EXPECT_NE(rec.trace().find("new[c0=1]"), std::string::npos);
    EXPECT_EQ(rec.trace().find("new[c0=2]"), std::string::npos);
    // The scan's own reconnect, to see the log's new end, is logged too:
    // the log may have grown again.
    const int again = LogScanRun(scan, 0, nullptr, nullptr);
    EXPECT_TRUE(again == 0 || again == -102) << again << texts();
    // The recorder lives across both runs and its trace accumulates, so row 2 can only have come
    // from the second run.
    EXPECT_NE(rec.trace().find("new[c0=2]"), std::string::npos) << rec.trace();
    EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
}

// A server killed in the middle of a transaction and started again: its
// Startup ends the connection the log left open - rollback, the implicit
// end of its transaction and the disconnect - before the new work.
TEST_F(LogScanEngine, AStartupEndsTheConnectionsAKilledServerLeftOpen) {
    {
        auto server = start();
        Client a(server->port(), "scanned");
        a.run("CREATE TABLE t (k INT PRIMARY KEY, v VARCHAR(10))");
        a.run("INSERT INTO t VALUES (1, 'kept')");
        a.commit();
        // Left uncommitted, so that the kill leaves connection 1 open in the log with its
        // transaction unfinished.
        a.run("INSERT INTO t VALUES (2, 'lost')");
        // A process ended by a signal reports 128 plus its number, 137 for SIGKILL.
        EXPECT_EQ(server->stop(SIGKILL), 128 + SIGKILL);
        dbpp_disconnect(&a.ca, nullptr);
    }
    {
        auto server = start();
        {
            Client a(server->port(), "scanned");
            a.run("INSERT INTO t VALUES (3, 'after')");
            a.commit();
        }
        EXPECT_TRUE(server->wait_for_log("log op=Release"));
        EXPECT_EQ(server->stop(SIGTERM), 0);
    }
    const Scan s = scan(file_parms());
    EXPECT_EQ(s.run, 0) << texts();
    const std::string trace = without_before_ops(s.trace);
    // Searching from row 1 onwards skips the first Startup's timestamp and finds that of the
    // restart. If row 1 is missing, the search starts at npos and fails too, which the assertion
    // catches.
    const size_t restart = trace.find("timestamp", trace.find("new[c0=1"));
    ASSERT_NE(restart, std::string::npos) << trace;
    const std::string after = trace.substr(restart);
    // The ends are at the Startup's end.
    const auto ops = ops_of(log_path);
    size_t startup = 0;
    for (size_t i = 0, n = 0; i < ops.size(); ++i)
        if (ops[i].first == "Startup" && ++n == 2) startup = i;
    ASSERT_NE(startup, 0u);
    // Startup's end is the start of the op after it; both the implicit transaction end and the
    // disconnect carry this offset.
    const std::string at = std::to_string(ops[startup + 1].second);
    // The new client is connection 1 again. The old one is entered with its kept 101 and ended;
    // the new one must then start with kept=0, not inherit the dead connection's state.
    EXPECT_EQ(after.substr(0, after.find("connect time")),
              "timestamp value=1065461332\nleaveConnection connection=1 keeps=101\n"
              "enterConnection connection=1 stream kept=101\n"
              "rollback\nendTransaction outcome=2 offset=" + at + " final=0\ndisconnect included=1 offset=" + at +
                  "\ntempStoreParms\nenterConnection connection=1 stream kept=0\n");
    EXPECT_NE(after.find("new[c0=3 c1='after']"), std::string::npos);
}

}  // namespace

namespace {

// Handler entries are plain functions, so the test tells insert_measuring_spills through this
// global that a store is in use. Only its being null is checked; the values themselves come from
// the recorder's dictionary.
TempStore* g_store = nullptr;

// The recorder's insertRow, then each spilled value's leading record and
// the length of what its replay hands over.
void insert_measuring_spills(LogHandlerState state, int included, uint64_t at) {
    // Goes first so that the row's own line precedes its "spilled" lines. The cast below relies on
    // the handler state being the recorder itself.
    RecordingLogHandler::table().insertRow(state, included, at);
    auto* r = static_cast<RecordingLogHandler*>(state);
    const SchemaImage& image = r->dict()->image(SCHEMA_IMAGE_NEW);
    for (const SchemaValueEntry* e = image.first; e != nullptr; e = e->next) {
        if (!e->stored || g_store == nullptr) continue;
        TempStream* values = r->dict()->storedValues();
        uint32_t length = 0;
        int32_t kind = 0;
        // A value whose head cannot be read leaves no "spilled" line, which the test then notices
        // as a missing one.
        if (!LogStoredValueHead(values, e->stream_position, &length, &kind)) continue;
        uint64_t replayed = 0;
        // The lambda captures nothing, as a plain callback must; the running total travels through
        // the context pointer. The sum over all records should equal the length in the head.
        LogReplayStoredValue(
            values, e->stream_position,
            [](void* context, void*, TempRecordInfo* record) {
                *static_cast<uint64_t*>(context) += record->length;
                return static_cast<int>(record->length);
            },
            &replayed, nullptr);
        r->record("spilled length=" + std::to_string(length) + " kind=" + std::to_string(kind) +
                  " replayed=" + std::to_string(replayed));
    }
}
// A copy of the recorder's table with only insertRow replaced, so all other ops are traced as
// usual.
const LogOpHandler kSpillMeter = [] {
    LogOpHandler h = RecordingLogHandler::table();
    h.insertRow = insert_measuring_spills;
    return h;
}();

TEST_F(LogScanEngine, ATenMegabyteValueIsSpilledOrReadPastWithTheWarning) {
    // 10485760 bytes, the number the "spilled" line is expected to show twice. The content is
    // random, so the test compares lengths only.
    constexpr int kSize = 10 * 1024 * 1024;
    {
        auto server = start();
        Client a(server->port(), "scanned");
        a.run("CREATE TABLE big (k INT PRIMARY KEY, b BLOB)");
        a.run(("INSERT INTO big VALUES (1, randomblob(" + std::to_string(kSize) + "))").c_str());
        a.commit();
        EXPECT_EQ(server->stop(SIGTERM), 0);
    }
    for (bool spill : {true, false}) {
        SCOPED_TRACE(spill);
        TempStore store{};
        ASSERT_EQ(store.open(ToolMessages(), nullptr, vostras_test::record_text, vostras_test::record_text, nullptr,
                             nullptr, 0, 0, 0, 1u << 20, nullptr),
                  1);
        g_store = &store;
        // The record is shared by both rounds; clearing it makes the warning count belong to this
        // round alone.
        vostras_test::callback_record().texts.clear();
        RecordingLogHandler rec;
        LogScanParms p = file_parms();
        p.handler = &kSpillMeter;
        p.long_value_threshold = 256;
        p.spill_flag = spill ? 1 : 0;
        // file_parms() sets quiet to 1; this test has to count a warning, so it turns that off.
        p.quiet = 0;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        ASSERT_NE(scan, nullptr) << texts();
        // The test's own store is put in between open and run, and store_supplied marks it as the
        // caller's; the test closes it itself, after LogScanClose.
        scan->store = &store;
        scan->store_supplied = true;
        EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), 0) << texts();
        EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
        // The store is a local of this round, so the global must not keep pointing at it.
        g_store = nullptr;
        const std::string insert = lines_with(rec.trace(), "insertRow");
        const std::string warning = "Warning: Blob data discarded";
        size_t warned = 0;
        // Adds 1 for each text that equals the warning exactly; null texts are skipped before they
        // are dereferenced.
        for (const auto& t : vostras_test::callback_record().texts) warned += t && *t == warning;
        if (spill) {
            EXPECT_NE(insert.find("new[c0=1 c1=stored@"), std::string::npos) << insert;
            EXPECT_EQ(lines_with(rec.trace(), "spilled"),
                      "spilled length=10485760 kind=2 replayed=10485760\n");
            EXPECT_EQ(warned, 0u);
        } else {
            // When read past, the value is replaced in the row by the warning text itself, and the
            // warning is reported once.
            EXPECT_NE(insert.find("new[c0=1 c1='" + warning + "']"), std::string::npos) << insert;
            EXPECT_EQ(warned, 1u);
        }
        store.close();
    }
}

}  // namespace
