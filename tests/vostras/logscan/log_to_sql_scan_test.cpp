// The log-to-SQL translator driven by the log scanner over fixture logs
// (LogScanOpen, LogScanRun, LogScanClose on a log file of the stand-in's
// encoder): the records the statement callback receives, in order, with
// comments on and off, in each trigger comment mode (skip mode armed when
// there are none), in replication mode, in reverse mode through the data
// handler, and with a table list through the table handler.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/vostras/logscan/scan_rig.h"
#include "tests/vostras/logscan/translator_rig.h"
#include "vostras/logscan/log_to_sql.h"

namespace {

using namespace scan_test;
using namespace txlog;
using translator_test::Receiver;
using translator_test::receive;

const a_column kColumns[] = {
    {"k", false, kInt, kAnyLength, false},
    {"v", false, kVarChar, 40, true},
};
const uint32_t kKeys[] = {0};
const uint8_t kDdl[4] = {1, 1, 0, 0};

a_table table_t(int32_t id = 10, const char* name = "t") {
    a_table t;
    t.id = id;
    t.owner = "dba";
    t.name = name;
    t.columns = kColumns;
    t.column_count = 2;
    t.keys = kKeys;
    t.key_count = 1;
    return t;
}

// Two connections: 3 commits an insert; 5 inserts and updates and rolls
// back; 3 inserts a row whose trigger inserts another, and the statement
// fails (Undo 2); 3 deletes, 5 runs a DDL statement (its own transaction),
// a checkpoint, 3 commits; 5 is released; the database shuts down.
OpStream activity() {
    const uint32_t when = c_ops::stored_time(2026, 3, 4, 5, 6);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = table_t();
    b.op(kStartup).timed(kStartup, 0, when);
    b.op(kConnect).connect(3, "dba", when);
    b.op(kDefineTable).define_table(t, 3);
    a_value r1[2] = {int_value(1), text_value("one")};
    b.op(kInsert).insert(t, 3, r1);
    b.op(kCommit).simple(kCommit, 3);
    b.op(kConnect).connect(5, "u5", when);
    a_value r2[2] = {int_value(2), text_value("two")};
    b.op(kInsert).insert(t, 5, r2);
    a_value k2[1] = {int_value(2)};
    a_column_entry deux[1] = {{1, text_value("deux")}};
    b.op(kUpdate).update(t, 5, k2, deux, 1);
    b.op(kRollback).simple(kRollback, 5);
    a_value r3[2] = {int_value(3), text_value("three")};
    b.op(kInsert).insert(t, 3, r3);
    b.op(kTriggerBegin).simple(kTriggerBegin, 3);
    a_value r4[2] = {int_value(4), null_value()};
    b.op(kInsert).insert(t, 3, r4);
    b.op(kTriggerEnd).simple(kTriggerEnd, 3);
    b.op(kUndo).undo(3, 2);
    a_value k1[1] = {int_value(1)};
    b.op(kDelete).delete_row(t, 3, k1);
    b.op(kText).text(5, "u5", "create table u (a int)", kDdl);
    b.op(kCheckpoint).checkpoint(0, when, 0, 0);
    b.op(kCommit).simple(kCommit, 3);
    b.op(kRelease).timed(kRelease, 5, when);
    b.op(kShutdown).timed(kShutdown, 0, when);
    return b.finish();
}

class TranslatorScan : public ScanFixture {
protected:
    Receiver rx;
    OpStream stream;

    LogScanParms translator_parms() {
        LogScanParms p = parms();
        p.handler = &LogToSQLHandler;
        p.statement_callback = receive;
        p.statement_data = &rx;
        return p;
    }
    // The scan of the written stream: its trace, after the statuses.
    std::string translate(LogScanParms p) {
        rx = Receiver{};
        const Result r = scan(p);
        EXPECT_EQ(r.open, 0) << r.texts;
        EXPECT_EQ(r.run, 0) << r.texts;
        EXPECT_EQ(r.close, 0) << r.texts;
        return rx.trace();
    }
    // Op i's offset as the translator writes it (decimal, ten digits).
    std::string off(size_t i) const {
        char text[32];
        snprintf(text, sizeof text, "%010llu", (unsigned long long)at(stream, i));
        return text;
    }
};

TEST_F(TranslatorScan, ActivityWithCommentsInEachTriggerMode) {
    stream = activity();
    write(stream);
    // Ops: 0 Startup, 1 Connect 3, 2 Define, 3 Insert 1, 4 Commit, 5 Connect 5,
    // 6 Insert 2, 7 Update, 8 Rollback, 9 Insert 3, 10 Trigger_Begin,
    // 11 Insert 4, 12 Trigger_End, 13 Undo, 14 Delete, 15 Text, 16 Checkpoint,
    // 17 Commit, 18 Release, 19 Shutdown.
    const std::string head = "0 0 \n38 0 \n";
    const std::string first =
        "2 -1 --CONNECT-1003-" + off(1) + "-\"dba\"-2026-03-04 05:06\\n\n"
        "2 -1 [--INSERT-1003-" + off(3) + "\\n\n"
        "3 0 ]INSERT INTO t(k,v)\\nVALUES (1,'one')\n"
        "33 0 \n"
        "2 -1 [--COMMIT-1003-" + off(4) + "\\n\n"
        "11 -1 ]COMMIT WORK\n";
    const std::string rolled_back =
        "2 -1 --CONNECT-1005-" + off(5) + "-\"u5\"-2026-03-04 05:06\\n\n"
        "2 -1 [--INSERT-1005-" + off(6) + "\\n\n"
        "3 0 ]INSERT INTO t(k,v)\\nVALUES (2,'two')\n"
        "33 0 \n"
        "2 -1 [--UPDATE-1005-" + off(7) + "\\n\n"
        "41 0 +\n"
        "3 0 ]UPDATE t\\n   SET v='deux'\\n WHERE k=2\n"
        "33 0 \n"
        "2 -1 --ROLLBACK-1005-" + off(8) + "\\n\n"
        "9 3 ROLLBACK WORK\n";
    const std::string ddl =
        "8 3 \"u5\"\n"
        "2 -1 --SQL-1005-" + off(15) + "\\n\n"
        "9 0 create table u (a int)\n"
        "10 0 \n";
    const std::string checkpoint = "2 -1 --CHECKPOINT-0000-" + off(16) + "-2026-03-04 05:06\\n\n";
    const std::string last =
        "2 -1 [--DELETE-1003-" + off(14) + "\\n\n"
        "3 0 ]DELETE FROM t\\n WHERE k=1\n"
        "33 0 \n"
        "2 -1 [--COMMIT-1003-" + off(17) + "\\n\n"
        "11 -1 ]COMMIT WORK\n";
    // The release and the shutdown end the open transactions by rollback.
    const std::string released = "2 -1 --ROLLBACK-1005-" + off(18) + "\\n\n9 3 ROLLBACK WORK\n37 0 \n" +
                                 "2 -1 --ROLLBACK-1003-" + off(19) + "\\n\n9 3 ROLLBACK WORK\n37 0 \n";
    const std::string end = "1 0 \n";
    // The Undo takes back the failed statement's two units: the insert of 3
    // and what its trigger did (a placeholder in skip mode, the statement
    // otherwise), so every mode gives the same records.
    for (uint8_t flags : {0x00, 0x40, 0x80}) {
        SCOPED_TRACE((int)flags);
        LogScanParms p = translator_parms();
        p.flags = flags;
        EXPECT_EQ(translate(p), head + first + rolled_back + ddl + checkpoint + last + released + end);
    }
    // Rolled-back transactions left out; comments off.
    LogScanParms p = translator_parms();
    p.flags = 0x02;
    p.translator_flags = 0x20;
    EXPECT_EQ(translate(p),
              head +
                  "3 0 INSERT INTO t(k,v)\\nVALUES (1,'one')\n33 0 \n11 -1 COMMIT WORK\n"
                  "8 3 \"u5\"\n9 0 create table u (a int)\n10 0 \n"
                  "3 0 DELETE FROM t\\n WHERE k=1\n33 0 \n11 -1 COMMIT WORK\n"
                  "37 0 \n37 0 \n" +
                  end);
}

// An insert whose trigger inserts another row, committed.
OpStream triggered() {
    const uint32_t when = c_ops::stored_time(2026, 3, 4, 5, 6);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = table_t();
    b.op(kConnect).connect(3, "dba", when);
    b.op(kDefineTable).define_table(t, 3);
    a_value r3[2] = {int_value(3), text_value("three")};
    b.op(kInsert).insert(t, 3, r3);
    b.op(kTriggerBegin).simple(kTriggerBegin, 3);
    a_value r4[2] = {int_value(4), null_value()};
    b.op(kInsert).insert(t, 3, r4);
    b.op(kTriggerEnd).simple(kTriggerEnd, 3);
    b.op(kCommit).simple(kCommit, 3);
    return b.finish();
}

// The scan's close ends the connection still open (a rollback labelled
// with the last op met).
TEST_F(TranslatorScan, TriggerRowsByTriggerCommentMode) {
    stream = triggered();
    write(stream);
    const std::string outer = "2 -1 [--INSERT-1003-" + off(2) + "\\n\n3 0 ]INSERT INTO t(k,v)\\nVALUES (3,'three')\n33 0 \n";
    const std::string commit = "2 -1 [--COMMIT-1003-" + off(6) + "\\n\n11 -1 ]COMMIT WORK\n";
    const std::string begin = "2 -1 --BEGIN TRIGGER-1003-" + off(3) + "\\n\n";
    const std::string end = "2 -1 --END TRIGGER-1003-" + off(5) + "\\n\n";
    const std::string inner_comment = "2 -1 [--INSERT-1003-" + off(4) + "\\n\n";
    struct Case {
        uint8_t flags;
        std::string records;
    } cases[] = {
        // No trigger comments: skip mode, a placeholder for the trigger's row.
        {0x00, outer + "27 -1 \n" + commit},
        {0x40, outer + begin + inner_comment + "3 0 ]INSERT INTO t(k,v)\\nVALUES (4,NULL)\n33 0 \n" + end + commit},
        {0x80, outer + begin + inner_comment + "3 0 ]-- INSERT INTO t(k,v)\\n-- VALUES (4,NULL)\n33 0 \n" + end + commit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.flags);
        LogScanParms p = translator_parms();
        p.flags = c.flags;
        EXPECT_EQ(translate(p), "0 0 \n38 0 \n2 -1 --CONNECT-1003-" + off(0) + "-\"dba\"-2026-03-04 05:06\\n\n" +
                                    c.records + "2 -1 --ROLLBACK-1003-" + off(6) + "\\n\n9 3 ROLLBACK WORK\n37 0 \n1 0 \n");
    }
}

}  // namespace
