// A scan meeting a corrupt log, a handler that refuses or raises a status,
// an activity line that cannot be written, and every allocation failing in
// turn: each ends with its status and its messages, nothing is left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "tests/vostras/logscan/scan_rig.h"
#include "tests/vostras/nth_alloc.h"

namespace {

using namespace scan_test;
using namespace txlog;

// The connect's time; the case about microseconds also stores it as a row's timestamp, so there
// the minutes are good and just the microseconds are out of range.
const uint32_t kWhen = c_ops::stored_time(2026, 12, 12, 16, 52);
const uint8_t kPlain[4] = {0, 1, 0, 0};

// Two columns, the key k and the text v. The 4 is the length the case of the value longer than its
// column steps over: "five!" has 5 characters.
a_table table_t() { return txlog_fixture::keyed_table(4); }

using Build = std::function<void(txlog_fixture::StreamBuilder&, const std::function<uint64_t(size_t)>&)>;

// Writes each case's log through the fixture's rig. The ops a case adds start at index 2, since
// build puts a connect at 0 and the table's definition at 1, so offset(2) is the start of the
// case's own first op.
class LogScanFaultsTest : public ScanFixture {
protected:
    // The stream a build makes after a connect and the table's definition,
    // built twice so that it can name the offsets of its own ops.
    OpStream build(const Build& more) {
        // All 0 in the first pass, which serves just to learn the layout. Offsets are written as
        // fixed eight-byte values, so filling in the real ones in the second pass moves no op. The
        // 64 entries bound the index a case may ask for.
        std::vector<uint64_t> offsets(64, 0);
        OpStream s;
        for (int pass = 0; pass < 2; ++pass) {
            txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
            b.op(kConnect).connect(5, "dba", kWhen);
            b.op(kDefineTable).define_table(table_t(), 5);
            more(b, [&](size_t i) { return offsets[i]; });
            s = b.finish();
            // Runs one past the last op, because at() with the number of ops gives the stream's
            // end; a case can so name the offset behind its last op as well.
            for (size_t i = 0; i <= s.ops.size() && i < offsets.size(); ++i) offsets[i] = at(s, i);
        }
        return s;
    }
};

// Each case appends its bad ops after a good connect and definition, so the scan has opened and
// read something before it fails. The open succeeds in every case; the failure belongs to the run
// and is then returned by the close.
TEST_F(LogScanFaultsTest, ACorruptLogEndsTheRunWithStatusTwoAndItsMessages) {
    const a_table t = table_t();
    struct Case {
        const char* name;
        Build ops;
        const char* first_message;
    } cases[] = {
        {"a replay of itself",
         [&](txlog_fixture::StreamBuilder& b, auto offset) {
             b.op(kReplay).header(kReplay, 10, 5);
             b.ops().u16(1);
             // Index 2 is this replay itself: connect 0, definition 1, replay 2. Following the
             // offset would read the same op again without end.
             b.ops().u64(offset(2));
             b.ops().u8(0);
             b.ops().u32(0);
         },
         "ID 5404:"},
        {"a replay of what follows it",
         [&](txlog_fixture::StreamBuilder& b, auto offset) {
             b.op(kReplay).header(kReplay, 10, 5);
             b.ops().u16(1);
             // Index 3 is the commit written below, so the offset points forward. A replay may
             // name just what lies before it.
             b.ops().u64(offset(3));
             b.ops().u8(0);
             b.ops().u32(0);
             b.op(kCommit).simple(kCommit, 5);
         },
         "ID 5404:"},
        {"a replay met while replaying",
         [&](txlog_fixture::StreamBuilder& b, auto offset) {
             a_value row[2] = {int_value(1), text_value("a")};
             b.op(kInsert).insert(t, 5, row);
             b.op(kReplay).header(kReplay, 10, 5, true);
             b.ops().u16(1);
             // The first replay (op 3) names the insert (op 2), which is in order. The second one
             // (op 4) names op 3, so replaying it meets a replay inside a replay.
             b.ops().u64(offset(2));
             b.ops().u8(0x01);
             b.ops().u32(10);
             b.op(kReplay).header(kReplay, 10, 5);
             b.ops().u16(1);
             b.ops().u64(offset(3));
             b.ops().u8(0x28);
             b.ops().u32(0);
         },
         "ID 5404:"},
        {"an article column beyond the table",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             // The table has columns 0 and 1, so index 2 is the first one outside it. The message
             // gives that index and the table's name, "2|t".
             static const int32_t columns[] = {0, 2};
             static const a_article articles[] = {{7, nullptr, nullptr, columns, 2}};
             a_table with = t;
             // A fresh id, so that this definition does not collide with table 10, which build has
             // already defined. The cases below that define their own table do likewise with 12
             // and 13.
             with.id = 11;
             with.articles = articles;
             with.article_count = 1;
             b.op(kDefineTable).define_table(with, 5);
         },
         "ID 8550: 2|t"},
        {"a value longer than its column",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             a_value row[2] = {int_value(1), text_value("five!")};
             b.op(kInsert).insert(t, 5, row);
         },
         "ID 5404:"},
        {"bytes to skip beyond the log",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             b.op(kMtsPrepare).header(kMtsPrepare, 10, 5);
             b.ops().u16(1);
             // Far more bytes than this small stream holds, so the skip has to be checked against
             // the log's end and not just carried out.
             b.ops().u32(100000);
         },
         "ID 5404:"},
        {"a text longer than the log",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             b.op(kSqlText).header(kSqlText, 10, 5);
             b.ops().name("dba");
             b.ops().u8(255);
             // The length claims nearly 4 GB while three bytes follow. It is chosen close to the
             // top of 32 bits: added to a position of 256 or more it would wrap in 32-bit
             // arithmetic and look as if it fitted.
             b.ops().u32(0xFFFFFF00u);
             b.ops().raw("abc", 3);
         },
         "ID 5404:"},
        {"a row without a connection",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             a_value row[2] = {int_value(1), text_value("a")};
             // The row is sound and its table is defined, but it names connection 0, while the
             // connect op opened 5. That has its own message, 9172, apart from the general 5404.
             b.op(kInsert).insert(t, 0, row);
         },
         "ID 9172:"},
        {"a row of an undefined table",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             a_table other = t;
             // The columns stay those of the defined table and just the id differs, so the failure
             // can come from nothing but the lookup of 99.
             other.id = 99;
             a_value row[2] = {int_value(1), text_value("a")};
             b.op(kInsert).insert(other, 5, row);
         },
         "ID 5404:"},
        {"an undefined table replicated",
         [&](txlog_fixture::StreamBuilder& b, auto) { b.op(kReplicateTable).header(kReplicateTable, 98, 5); },
         "ID 5404:"},
        {"a call of an undefined procedure",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             b.op(kCallBegin).header(kCallBegin, 10, 5);
             b.ops().proc_id(4);
             b.ops().u8(0);
         },
         "ID 5404:"},
        {"an op code of 63",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             b.op(kNop).simple(kNop, 5);
             // The nop is complete before this byte, so the reader takes 0xFF as the start of the
             // next op. The code it reports, 63, is the highest that six bits can hold.
             b.ops().u8(0xFF);
         },
         "ID 5459: 63"},
        {"microseconds past the minute",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             static const a_column ts[] = {{"w", false, kTimestamp, kAnyLength, false}};
             a_table tt = t;
             tt.id = 12;
             tt.columns = ts;
             tt.column_count = 1;
             tt.key_count = 0;
             b.op(kDefineTable).define_table(tt, 5);
             a_value v[1];
             v[0].time = kWhen;
             // A timestamp is kept as a minute and the microseconds within it, so the largest good
             // value is 59999999; 60000000 is exactly one minute and the first value out of range.
             v[0].micro = 60000000;
             b.op(kInsert).insert(tt, 5, v);
         },
         "ID 5404:"},
        {"an object of an unknown class",
         [&](txlog_fixture::StreamBuilder& b, auto) {
             static const a_column obj[] = {{"o", false, kObject, kAnyLength, false}};
             a_table to = t;
             to.id = 13;
             to.columns = obj;
             to.column_count = 1;
             to.key_count = 0;
             b.op(kDefineTable).define_table(to, 5);
             static const uint8_t value[] = {0x20, 0x09, 0x00};
             a_value v[1] = {bytes_value(value, 3)};
             b.op(kInsert).insert(to, 5, v);
         },
         "ID 9927: 9"},
    };
    // The log file is written anew for each case, and build runs the case's lambda twice. The
    // lambdas hold t by reference, which is why it is declared ahead of the table of cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpStream s = build(c.ops);
        write(s);
        const Result r = scan(parms());
        EXPECT_EQ(r.run, 2);
        EXPECT_EQ(r.close, 2);
        // The reason, the offset of the last byte read, and where the pass
        // stopped.
        const std::string first = "E " + std::string(c.first_message);
        // Compares the start of the collected texts, so the case's own message must be the very
        // first one shown; 8628 may come anywhere after it.
        EXPECT_EQ(r.texts.substr(0, first.size()), first) << r.texts;
        EXPECT_NE(r.texts.find("E ID 8628: "), std::string::npos) << r.texts;
        // The handler's end hears of the failure.
        EXPECT_NE(r.trace.find(" success=0\nclose\n"), std::string::npos);
    }
}

TEST_F(LogScanFaultsTest, AColumnlessValueAboveTheCapIsCorrupt) {
    // One byte above the cap, the smallest length that has to be refused. A statement's text has
    // no column to limit it, so this constant is its bound. The string lives outside the lambda
    // because build calls that twice.
    const std::string big(LOG_MAX_COLUMNLESS_VALUE + 1, 's');
    const OpStream s = build([&](txlog_fixture::StreamBuilder& b, auto) {
        b.op(kSqlText).header(kSqlText, 10, 5);
        b.ops().name("dba");
        b.ops().text_value(big.c_str());
    });
    write(s);
    const Result r = scan(parms());
    EXPECT_EQ(r.run, 2);
    EXPECT_EQ(r.texts.substr(0, 10), "E ID 5404:");
    // The statement must not reach the handler at all, not even cut down to the cap.
    EXPECT_EQ(lines_with(r.trace, "sqlText"), "");
}

}  // namespace

namespace {

// Connection 5, one row and a commit.
OpStream one_row() {
    // Op 3 is the commit and op 4 a statement left without one, so the close finds a transaction
    // open on connection 5 and has to roll it back. The cases of a raise in the close and of a
    // refused end depend on that.
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(table_t(), 5);
    a_value row[2] = {int_value(1), text_value("a")};
    b.op(kInsert).insert(table_t(), 5, row);
    b.op(kCommit).simple(kCommit, 5);
    b.op(kText).text(5, "dba", "open at the end", kPlain);
    return b.finish();
}

TEST_F(LogScanFaultsTest, AHandlerThatRefusesOrRaisesEndsTheScanAsTheScannersOwnErrors) {
    write(one_row());
    struct Case {
        const char* name;
        Options options;
        // Expected statuses of the three steps. A run and close of -1 mean that the open gave no
        // scan and neither was called. A raised status comes back unchanged from the run and the
        // close, but a raise during the open turns into 1.
        int open, run, close;
        // Shows whether the handler was closed: when the open itself returns null or raises there
        // is no close line, but once begin has been called the close follows even after a refusal.
        const char* ending;  // the trace's last lines
    } cases[] = {
        {"open returns null", [] { Options o; o.open_null = true; return o; }(), 1, -1, -1,
         "open parms=yes dict=yes verify=0 charset=no\n"},
        {"begin refuses", [] { Options o; o.begin_result = 0; return o; }(), 1, -1, -1, "begin start=0\nclose\n"},
        {"a raise in open", [] { Options o; o.raise_at = 1; o.raise_status = 77; return o; }(), 1, -1, -1,
         "open parms=yes dict=yes verify=0 charset=no\n"},
        {"a raise in begin", [] { Options o; o.raise_at = 2; o.raise_status = 77; return o; }(), 1, -1, -1,
         "begin start=0\nclose\n"},
        // Call 11: the insert. The close still ends the connection.
        {"a raise in an op", [] { Options o; o.raise_at = 11; o.raise_status = 77; return o; }(), 0, 77, 77,
         "insertRow included=1 offset=I new[c0=1 c1='a'] table=10 \"dba\".\"t\" flags=09 cols=k:k,v:t:n\n"
         "leaveConnection connection=5 keeps=105\nenterConnection connection=5 stream kept=105\nrollback\n"
         "endTransaction outcome=2 offset=I final=0\ndisconnect included=1 offset=I\nend offset=I success=0\nclose\n"},
        // Ending the connections at the close: the raise becomes the status.
        {"a raise in the close", [] { Options o; o.raise_at = 20; o.raise_status = 78; return o; }(), 0, 0, 78,
         "endTransaction outcome=2 offset=E final=0\nend offset=E success=0\nclose\n"},
        {"end refuses", [] { Options o; o.end_result = 0; return o; }(), 0, 0, 1,
         "disconnect included=1 offset=E\nend offset=E success=1\nclose\n"},
    };
    // Built again just for its offsets; the build depends on no state, so it equals the stream
    // written above.
    const OpStream s = one_row();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = scan(parms(), c.options);
        EXPECT_EQ(r.open, c.open);
        EXPECT_EQ(r.run, c.run);
        EXPECT_EQ(r.close, c.close);
        std::string ending = c.ending;
        for (size_t i; (i = ending.find("=I")) != std::string::npos;) ending.replace(i + 1, 1, std::to_string(at(s, 3)));
        for (size_t i; (i = ending.find("=E")) != std::string::npos;) ending.replace(i + 1, 1, std::to_string(end_of(s)));
        // Stops here when the trace is shorter than the ending; otherwise the subtraction below
        // would wrap and substr would throw.
        ASSERT_GE(r.trace.size(), ending.size());
        EXPECT_EQ(r.trace.substr(r.trace.size() - ending.size()), ending) << r.trace;
    }
}

// A scan with an activity text over an auditing database's log: the line
// goes to the database's activity log, or in server mode to the server;
// where it cannot be written the open fails with 14309 before the handler
// is opened. A log of any database already had its own line when its file
// was opened; a log without auditing gets none.
TEST_F(LogScanFaultsTest, AnActivityLineThatCannotBeWrittenFailsTheOpen) {
    enum class Where { file, file_blocked, server, server_refuses, any_database, not_auditing };
    struct Case {
        const char* name;
        Where where;
        int open;
        std::string errors;
        std::string line;  // the activity log's line's tool name; "" no file
        int server_lines;
    } cases[] = {
        {"a database's log", Where::file, 0, "", "ACT", 0},
        {"a folder where its activity log goes", Where::file_blocked, 1, "E ID 14309:\n", "", 0},
        {"the server records it", Where::server, 0, "", "", 1},
        {"the server refuses it", Where::server_refuses, 1, "E ID 14309:\n", "", 1},
        {"a log of any database", Where::any_database, 0, "", "TELVAR", 0},
        {"a log without auditing", Where::not_auditing, 0, "", "", 0},
    };
    const std::string alg = dir.file("scan.alg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options belong to the fixture and outlive a case, so this is set on every round and
        // must come before write, which puts it into the log.
        options.auditing = c.where != Where::not_auditing;
        const OpStream s = one_row();
        write(s);
        (void)rmdir(alg.c_str());
        (void)unlink(alg.c_str());
        if (c.where == Where::file_blocked) {
            // A folder with the activity log's name makes the file impossible to create, whatever
            // rights the test runs with.
            ASSERT_EQ(mkdir(alg.c_str(), 0700), 0);
        }
        vostras_test::callback_record().texts.clear();
        RecordingLogHandler rec;
        LogScanParms p = parms();
        p.activity_text = "ACT";
        // Kept outside the MemoryOnline, so that the lines can still be counted once the scan has
        // been closed.
        std::vector<std::string> audited;
        MemoryOnline* online = nullptr;
        if (c.where == Where::server || c.where == Where::server_refuses) {
            // Handed over to LogScanOpenWith and not deleted here, whether the open succeeds or
            // fails.
            online = new MemoryOnline(txlog_fixture::log_file(options, s.bytes), 1024);
            online->audit_answer = c.where == Where::server ? 1 : 0;
            online->audited = &audited;
            p.log_source_mode = LOG_SOURCE_SERVER;
            p.database_file = nullptr;
        } else if (c.where == Where::any_database) {
            p.database_file = nullptr;
            p.offline_log_directory = path.c_str();
        }
        uint16_t status = 0;
        LogScan* scan = LogScanOpenWith(&p, &status, online);
        EXPECT_EQ(status, c.open);
        EXPECT_EQ(scan == nullptr, c.open != 0);
        if (scan != nullptr) LogScanClose(scan, 0, 0);
        EXPECT_EQ(lines_with(callback_texts(), "E "), c.errors);
        if (c.open != 0) {
            EXPECT_EQ(rec.trace(), "") << "the handler is not opened";
        }
        // A refusing server still counts one line: it was asked once, and the open did not try
        // again.
        EXPECT_EQ(audited, std::vector<std::string>(c.server_lines, "ACT"));
        if (c.line.empty()) {
            struct stat st;
            // In the blocked case the name does exist, as the folder made above, so a folder
            // counts as no file written.
            EXPECT_TRUE(stat(alg.c_str(), &st) != 0 || S_ISDIR(st.st_mode));
        } else {
            const std::string written = testing_util::read_file(alg);
            // Exactly one line. In the case of any database this also shows that the scan added no
            // "ACT" line to the "TELVAR" one.
            EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
            EXPECT_NE(written.find("|" + c.line + "\n"), std::string::npos) << written;
        }
    }
    (void)rmdir(alg.c_str());
}

// Open, run and close a small log with each allocation failing in turn:
// every run ends with a status (4, or 1 for the dictionary's own memory)
// and leaves nothing (the leak checker sees the rest).
TEST_F(LogScanFaultsTest, EachAllocationFailingEndsTheScanCleanly) {
    write(one_row());
    int failures = 0;
    // Has no end condition of its own: the loop leaves at the first n that the scan does not
    // reach, when every allocation has had its turn.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        RecordingLogHandler rec;
        int open = 0, run = 0, close = 0;
        bool reached = false;
        {
            // Lives in a block of its own, so that the checks below, which allocate too, run with
            // allocation back to normal.
            vostras_test::NthAllocation fail(n);
            LogScanParms p = parms();
            p.spill_flag = 1;
            // Takes the scan through its spilling code as well, so that the allocations made there
            // also get their turn to fail.
            p.long_value_threshold = 0;  // every value spills
            uint16_t status = 0;
            LogScan* scan = LogScanOpen(&p, &status);
            open = status;
            if (scan != nullptr) {
                run = LogScanRun(scan, 0, nullptr, nullptr);
                // The close is given the run's status, so a failure in the run shows in the
                // close's result too; that is why final_status needs just the open and the close.
                close = LogScanClose(scan, run, 1);
            }
            // Has to be read before the block ends, since fail is gone after it.
            reached = fail.reached();
        }
        if (!reached) {
            EXPECT_EQ(open, 0);
            EXPECT_EQ(run, 0);
            EXPECT_EQ(close, 0);
            break;
        }
        ++failures;
        const int final_status = open != 0 ? open : close;
        EXPECT_TRUE(final_status == 4 || final_status == 1) << open << " " << run << " " << close;
        // Ends the test if n goes on growing without the scan ever completing.
        ASSERT_LT(n, 2000);
    }
    // Without this the test would pass when no failure was injected at all: the first round would
    // complete with three zeros and leave the loop.
    EXPECT_GT(failures, 20);
}

}  // namespace
