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

const uint8_t kDdl[4] = {1, 1, 0, 0};

a_table table_t(int32_t id = 10, const char* name = "t") { return txlog_fixture::keyed_table(40, id, "dba", name); }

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

// A replication agent's connection: a published table (publication 7 with
// every column and a subscribe-by value, 8 with k alone), a filtered user's
// insert, a subscription that deletes and sends, a pass-subscription, a
// remote offset, a marker, a call, the generic op, an audit record, a
// continued transaction, a class, synchronisation, an update and a move.
const int32_t kJustK[] = {0};
const a_article kArticles[] = {{7, "k > 0", "v", nullptr, 0}, {8, nullptr, nullptr, kJustK, 1}};

a_table published() {
    a_table t = table_t(20, "pub");
    t.articles = kArticles;
    t.article_count = 2;
    return t;
}

OpStream replication() {
    const uint32_t when = c_ops::stored_time(2026, 3, 4, 5, 6);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    c_ops& o = b.ops();
    const a_table t = published();
    b.op(kConnect).connect(3, "agent", when);                  // 0
    b.op(kDefineTable).define_table(t, 3);                     // 1
    b.op(kFilterUser).header(kFilterUser, 20, 3);              // 2
    o.object_id(4);
    a_article_value art[2];
    art[0].kind = 1;
    art[0].new_value = reinterpret_cast<const uint8_t*>("ann");
    art[0].new_length = 3;
    art[1].kind = 1;
    a_value r1[2] = {int_value(1), text_value("one")};
    b.op(kInsert).insert(t, 3, r1, art);                       // 3
    b.op(kSubscription).header(kSubscription, 20, 3);          // 4
    o.object_id(7);
    o.text_value("ann");
    o.u8(1);  // delete rows
    o.u8(1);  // send rows
    o.object_id(5);
    o.object_id(-1);
    b.op(kPassSub).header(kPassSub, 20, 3);                    // 5
    o.object_id(7);
    o.text_value("bob");
    b.op(kRemote).header(kRemote, 20, 3);                      // 6
    o.object_id(6);
    o.u8(0x14);
    o.u64(0x4444);
    b.op(kMarker).header(kMarker, 20, 3);                      // 7
    o.object_id(9);
    b.op(kGeneric).header(kGeneric, 20, 3);                    // 8
    o.u8(1);
    o.u32(7);
    for (const char* text : {"", "a'b", "c"}) {
        o.u8(static_cast<uint8_t>(strlen(text)));
        o.raw(text, strlen(text));
    }
    b.op(kSynchronization).header(kSynchronization, 20, 3);    // 9
    o.object_id(2);
    o.u8(1);
    a_value key[2] = {int_value(1), text_value("one")};
    a_column_entry set[1] = {{1, text_value("uno")}};
    art[0].kind = 2;
    art[0].new_value = reinterpret_cast<const uint8_t*>("cy");
    art[0].new_length = 2;
    art[1].kind = 0;
    b.op(kUpdate).update(t, 3, key, set, 1, art);              // 10
    b.op(kCommit).simple(kCommit, 3);                          // 11
    return b.finish();
}

TEST_F(TranslatorScan, ReplicationModeOverAnAgentsLog) {
    stream = replication();
    write(stream);
    LogScanParms p = translator_parms();
    p.translator_flags2 = 0x01;
    // The fixture's log starts at offset 0.
    const std::string start = "2 -1 --STARTING_LOG_OFFSET-1000-0000000000\\n\n";
    EXPECT_EQ(translate(p),
              start + "0 0 \n38 0 \n"
              "2 -1 --CONNECT-1003-" + off(0) + "-\"agent\"-2026-03-04 05:06\\n\n"
              // The filtered user's insert: 7 takes the whole row, 8 (k
              // alone) a group of its own, and the filtered DELETE after.
              "2 -1 --PUBLICATION-1003-" + off(3) + "-0007-SUBSCRIBE_BY-\n"
              "12 7 ann\n"
              "2 -1 [--INSERT-1003-" + off(3) + "\\n\n"
              "3 0 ]INSERT INTO pub(k,v)\\nVALUES (1,'one')\n"
              "33 0 \n"
              "2 -1 --PUBLICATION-1003-" + off(3) + "-0008-SUBSCRIBE\n"
              "16 8 \n"
              "2 -1 [--PUBLISHED_SQL-1003-" + off(3) + "\\n--\n"
              "4 0 ]INSERT INTO pub(k)\\n--VALUES (1)\n"
              "33 0 \n"
              "7 1 DELETE FROM pub\\n-- WHERE k=1\n"
              "2 -1 --DISTRIBUTE-1003-" + off(4) + "-0005-USER\\n\n"
              "20 5 \n"
              "2 -1 --SUBSCRIPTION-1003-" + off(4) + "-0007-ACTION-ann\\n\n"
              "25 7 ann\n"
              "22 -1 DELETE FROM pub WHERE k > 0 AND ( 'ann' = v )\n"
              "46 -1 LOCK TABLE pub IN SHARE MODE; \n"
              "23 -1 SELECT k, v FROM pub\n"
              "24 -1 SELECT k, v FROM pub WHERE k > 0 AND ( 'ann' = v )\n"
              "26 7 ann\n"
              "20 -1 \n"
              "15 7 bob\n"
              "34 0 0000000000004444\n"
              "2 6 --REMOTE-1003-" + off(6) + "-0006-RECEIVED-NA-0000017476\\n\n"
              "2 -1 --DISTRIBUTE-1003-" + off(7) + "-0009-PASSTHROUGH\\n\n"
              "21 9 \n"
              "2 -1 --INTERNAL STORED PROCEDURE-1003-" + off(8) + "\\n\n"
              "9 3 call qv_sync( 7, 'a''b', 'c' )\n"
              "2 -1 [--START SYNCHRONIZATION DELETE-1003-" + off(9) + "\\n\n"
              "43 2 ]START SYNCHRONIZATION DELETE\n"
              // The update gains subscribers of 7 (the new row as kind 6,
              // commented out); 8 is untouched (an end record only).
              "2 -1 --PUBLICATION-1003-" + off(10) + "-0007-NEW_SUBSCRIBE_BY-\n"
              "14 7 cy\n"
              "2 -1 [--NEW-1003-" + off(10) + "\\n--\n"
              "6 0 ]INSERT INTO pub(k,v)\\n--VALUES (1,'uno')\n"
              "2 -1 [--UPDATE-1003-" + off(10) + "\\n\n"
              "41 0 +\n"
              "3 0 ]UPDATE pub\\n   SET v='uno'\\nVERIFY (v)\\nVALUES ('one')\\n WHERE k=1\n"
              "33 0 \n"
              "33 0 \n"
              "2 -1 [--COMMIT-1003-" + off(11) + "\\n\n"
              "11 -1 ]COMMIT WORK\n"
              "2 -1 --ROLLBACK-1003-" + off(11) + "\\n\n9 3 ROLLBACK WORK\n37 0 \n1 0 \n");
}

// Reverse mode through the data handler: the row changes of published
// tables as their inverses, newest first, handed over when the scan closes.
TEST_F(TranslatorScan, ReverseModeThroughTheDataHandler) {
    const uint32_t when = c_ops::stored_time(2026, 3, 4, 5, 6);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = published();
    const a_table bare = table_t(21, "bare");
    b.op(kConnect).connect(3, "dba", when);                    // 0
    b.op(kDefineTable).define_table(t, 3);                     // 1
    b.op(kDefineTable).define_table(bare, 3);                  // 2
    a_article_value art[2];
    a_value r1[2] = {int_value(1), text_value("one")};
    b.op(kInsert).insert(t, 3, r1, art);                       // 3
    b.op(kInsert).insert(bare, 3, r1);                         // 4
    a_value key[2] = {int_value(1), text_value("one")};
    a_column_entry set[1] = {{1, text_value("uno")}};
    b.op(kUpdate).update(t, 3, key, set, 1, art);              // 5
    b.op(kCommit).simple(kCommit, 3);                          // 6
    a_value key2[2] = {int_value(1), text_value("uno")};
    b.op(kDelete).delete_row(t, 3, key2, art);                 // 7
    b.op(kCommit).simple(kCommit, 3);                          // 8
    stream = b.finish();
    write(stream);
    LogScanParms p = translator_parms();
    p.data_handler = 1;
    p.translator_flags = 0x40;
    // Newest first: the close's implicit rollback (its comment line and
    // statement are not a group, so they come reversed), the second
    // transaction's BEGIN and the delete's INSERT, then the first's BEGIN,
    // the update's two groups (the UPDATE with the old value back) and the
    // insert's DELETEs, one per article group; the table without articles
    // gives nothing.
    EXPECT_EQ(translate(p),
              "9 3 ROLLBACK WORK\n"
              "2 -1 --ROLLBACK-1003-" + off(8) + "\\n\n"
              "2 -1 [--BEGIN TRANSACTION-1003-" + off(8) + "\\n\n"
              "9 0 ]BEGIN TRANSACTION\n"
              "33 0 \n"
              "2 -1 [--INSERT-1003-" + off(7) + "\\n\n"
              "3 0 ]INSERT INTO pub(k,v)\\nVALUES (1,'uno')\n"
              "2 -1 [--BEGIN TRANSACTION-1003-" + off(6) + "\\n\n"
              "9 0 ]BEGIN TRANSACTION\n"
              "33 0 \n"
              "33 0 \n"
              "2 -1 [--UPDATE-1003-" + off(5) + "\\n\n"
              "41 0 +\n"
              "3 0 ]UPDATE pub\\n   SET v='one'\\n WHERE k=1\n"
              "4 0 DELETE FROM pub\\n WHERE k=1\n"
              "16 8 \n"
              "4 0 DELETE FROM pub\\n WHERE k=1\n"
              "16 7 \n"
              "33 0 \n"
              "2 -1 [--DELETE-1003-" + off(3) + "\\n\n"
              "3 0 ]DELETE FROM pub\\n WHERE k=1\n");
}

// A table list: the table handler writes the chosen table's rows and the
// transaction frame it keeps (no COMMIT WORK, no begin and end records).
TEST_F(TranslatorScan, TableListThroughTheTableHandler) {
    const uint32_t when = c_ops::stored_time(2026, 3, 4, 5, 6);
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = table_t();
    const a_table u = table_t(11, "u");
    b.op(kConnect).connect(3, "dba", when);                    // 0
    b.op(kDefineTable).define_table(t, 3);                     // 1
    b.op(kDefineTable).define_table(u, 3);                     // 2
    a_value r1[2] = {int_value(1), text_value("one")};
    b.op(kInsert).insert(t, 3, r1);                            // 3
    b.op(kInsert).insert(u, 3, r1);                            // 4
    static const uint8_t ddl[4] = {1, 1, 0, 0};
    b.op(kText).text(3, "dba", "create table w (a int)", ddl);  // 5
    b.op(kCommit).simple(kCommit, 3);                          // 6
    stream = b.finish();
    write(stream);
    LogScanParms p = translator_parms();
    char tables[] = "dba.t";
    p.table_list = tables;
    EXPECT_EQ(translate(p),
              "2 -1 [--INSERT-1003-" + off(3) + "\\n\n"
              "3 0 ]INSERT INTO t(k,v)\\nVALUES (1,'one')\n"
              "33 0 \n"
              "2 -1 --ROLLBACK-1003-" + off(6) + "\\n\n"
              "9 3 ROLLBACK WORK\n");
    EXPECT_STREQ(tables, "dba.t");
}

}  // namespace
