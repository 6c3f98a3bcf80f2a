// The log-to-SQL translator's transaction frame and its operations other
// than the row ops, driven slot by slot over a real temporary store: what
// reaches the statement callback and when (whole transactions at commit,
// nothing of a discarded one), the records handed directly, comment lines
// on and off, undo both ways, the statements of SQL texts, calls, classes,
// checkpoints, remote ops and the generic op, and the comment and literal
// texts that come from the log written so they cannot end their comment or
// literal.
#include <gtest/gtest.h>

#include "tests/vostras/logscan/translator_rig.h"

namespace {

using namespace translator_test;

// Each test calls the handler's slots through h on the state in state_. enter(n) picks the
// connection, at(offset) sets the offset that comment lines print, and run() must return 0. A
// trace line is the record's kind, a number and its text, with line breaks shown as \n. Where a
// comment line belongs to a statement, [ marks the comment and ] the statement.
class TranslatorFrame : public TranslatorTest {
protected:
    SchemaTable* t = nullptr;
    void SetUp() override {
        TranslatorTest::SetUp();
        t = table(10, "dba", "t", {{"a", true}, {"b"}});
    }
    // An insert of (a, 'b') into t.
    void insert(const char* a, const std::string& b, uint64_t offset) {
        const ColumnValue va = num(a), vb = lit(b);
        // The offset stays in force after the helper returns, so a commit without its own at() is
        // labelled with the last insert's offset.
        at(offset);
        // The new image of both columns must be in place before insertRow, which gets only the
        // state, a flag and an offset and so takes the row from these images.
        value(t, SCHEMA_IMAGE_NEW, 0, va);
        value(t, SCHEMA_IMAGE_NEW, 1, vb);
        h->insertRow(state_, 1, offset + 10);
        // Emptied so that the next insert does not start with this row's values.
        clear_images();
    }
};

TEST_F(TranslatorFrame, TransactionReachesTheCallbackOnlyAtItsCommit) {
    open();
    ASSERT_EQ(run([&] {
                  enter(3);
                  insert("1", "a", 100);
                  // Nothing may have been delivered yet: the insert waits in its connection's
                  // stream until commit.
                  EXPECT_EQ(trace(), "");
                  at(200);
                  commit(210);
              }),
              0);
    // The two offsets differ on purpose. The COMMIT comment prints 200, set by at(), while the
    // delivered records carry 210, the argument of commit().
    EXPECT_EQ(trace(),
              "2 -1 [--INSERT-1003-0000000100\\n\n"
              "3 0 ]INSERT INTO t(a,b)\\nVALUES (1,'a')\n"
              "33 0 \n"
              "2 -1 [--COMMIT-1003-0000000200\\n\n"
              "11 -1 ]COMMIT WORK\n");
    // Every record of the transaction carries its commit offset.
    for (const Delivered& d : rx.records) EXPECT_EQ(d.offset, 210u);
}

// Connection 7 starts first but 2 commits first, so the records of 2 arrive at offset 120 and
// those of 7 at 130. Switching connections with enter() must not mix their streams.
TEST_F(TranslatorFrame, HandedOverRecordsCarryTheirConnectionAndMarkATransactionsFirst) {
    open();
    ASSERT_EQ(run([&] {
                  enter(7);
                  insert("1", "a", 100);
                  enter(2);
                  insert("2", "b", 110);
                  commit(120);
                  enter(7);
                  commit(130);
              }),
              0);
    ASSERT_GE(rx.records.size(), 4u);
    size_t firsts = 0;
    for (size_t i = 0; i < rx.records.size(); ++i) {
        const Delivered& d = rx.records[i];
        // The commit offset identifies the transaction here: 120 belongs to connection 2, and the
        // other offset, 130, to connection 7.
        EXPECT_EQ(d.connection, d.offset == 120 ? 2 : 7) << i;
        firsts += d.new_transaction;
        // A flagged record must be the very first one or follow a record with another commit
        // offset. With the count of two below, this ties the flag to the start of each of the two
        // transactions.
        if (d.new_transaction) { EXPECT_TRUE(i == 0 || rx.records[i - 1].offset != d.offset) << i; }
    }
    EXPECT_EQ(firsts, 2u);
}

TEST_F(TranslatorFrame, DiscardedTransactionGivesNothingAndTheNextStartsClean) {
    open();
    ASSERT_EQ(run([&] {
                  enter(4);
                  insert("1", "a", 100);
                  h->rollback(state_);
                  // The second argument decides what becomes of the stream: 0 drops it, 1 leaves
                  // it alone, and 2 hands it over, as the next test shows.
                  h->endTransaction(state_, 0, 150, 1);
                  h->endTransaction(state_, 1, 150, 1);  // neither handed over nor emptied
                  EXPECT_EQ(trace(), "");
                  // Connection 4 is still current, so the new transaction is labelled 1004 without
                  // another enter(). Any leftover of the first insert would show up ahead of this
                  // one in the trace.
                  insert("2", "b", 200);
                  commit(300);
              }),
              0);
    EXPECT_EQ(trace(),
              "2 -1 [--INSERT-1004-0000000200\\n\n"
              "3 0 ]INSERT INTO t(a,b)\\nVALUES (2,'b')\n"
              "33 0 \n"
              "2 -1 [--COMMIT-1004-0000000200\\n\n"
              "11 -1 ]COMMIT WORK\n");
}

TEST_F(TranslatorFrame, RollbackHandedOverWhenItCounts) {
    open();
    ASSERT_EQ(run([&] {
                  enter(2);
                  insert("1", "a", 100);
                  at(120);
                  h->rollback(state_);
                  // With 2 the rolled-back work is delivered too: rollback() only adds its comment
                  // and ROLLBACK WORK behind the insert and removes nothing from the stream.
                  h->endTransaction(state_, 2, 130, 1);
              }),
              0);
    EXPECT_EQ(trace(),
              "2 -1 [--INSERT-1002-0000000100\\n\n"
              "3 0 ]INSERT INTO t(a,b)\\nVALUES (1,'a')\n"
              "33 0 \n"
              "2 -1 --ROLLBACK-1002-0000000120\\n\n"
              "9 3 ROLLBACK WORK\n");
}

TEST_F(TranslatorFrame, CommentsOffLeaveEveryStatement) {
    // This flag turns the comment lines off. The statements then come without the [ and ] marks,
    // as there is no comment to pair them with.
    parms.translator_flags = 0x20;
    open();
    ASSERT_EQ(run([&] {
                  enter(5);
                  ColumnValue when = txt("2026-01-02 03:04"), user = ident("dba");
                  h->connect(state_, &when, &user);
                  h->beginTransaction(state_, 1);
                  insert("1", "a", 100);
                  ColumnValue sql = txt("create table x(a int)"), who = ident("dba");
                  h->sqlStatement(state_, 1, 1, 1, 0, &who, &sql);
                  // A count of 0 takes back no unit, so the insert and the SQL text before it
                  // stay. Like connect, audit and remote here, it leaves no record with comments
                  // off.
                  h->undo(state_, 0);
                  ColumnValue audit = txt("something");
                  h->audit(state_, &audit);
                  h->remote(state_, 3, 1, 5, UINT64_MAX);
                  commit(300);
              }),
              0);
    EXPECT_EQ(trace(),
              "9 0 BEGIN TRANSACTION\n"
              "3 0 INSERT INTO t(a,b)\\nVALUES (1,'a')\n"
              "33 0 \n"
              "8 3 \"dba\"\n"
              "9 3 create table x(a int)\n"
              "10 0 \n"
              "11 -1 COMMIT WORK\n");
}

TEST_F(TranslatorFrame, UndoDiscardsTheLastUnitsOrComments) {
    open();
    ASSERT_EQ(run([&] {
                  enter(1);
                  insert("1", "a", 100);
                  insert("2", "b", 200);
                  insert("3", "c", 300);
                  at(400);
                  // An insert is one unit although it gives several records, so 2 removes the
                  // second and third inserts whole, comments and end records included. The first
                  // one remains for the commit.
                  h->undo(state_, 2);
                  commit(500);
              }),
              0);
    EXPECT_EQ(trace(),
              "2 -1 [--INSERT-1001-0000000100\\n\n"
              "3 0 ]INSERT INTO t(a,b)\\nVALUES (1,'a')\n"
              "33 0 \n"
              "2 -1 [--COMMIT-1001-0000000400\\n\n"
              "11 -1 ]COMMIT WORK\n");
    // Placeholders count as units: an undo takes them first.
    forget();
    ASSERT_EQ(run([&] {
                  insert("4", "d", 600);
                  // Adds two placeholders behind the insert. The undo of 2 uses itself up on them;
                  // if they did not count as units, it would take the insert away as well.
                  h->undoCount(state_, 2);
                  h->undo(state_, 2);
                  commit(700);
              }),
              0);
    EXPECT_EQ(trace(),
              "2 -1 [--INSERT-1001-0000000600\\n\n"
              "3 0 ]INSERT INTO t(a,b)\\nVALUES (4,'d')\n"
              "33 0 \n"
              "2 -1 [--COMMIT-1001-0000000600\\n\n"
              "11 -1 ]COMMIT WORK\n");
    close();
    parms.undo_as_comment = 1;
    forget();
    // The state is opened again after undo_as_comment is set, so that the new state works with it.
    // The 1000 is the base of the labels: connection 1 prints as 1001.
    state_ = h->open(&parms, dict_, 1000, nullptr);
    ASSERT_EQ(run([&] {
                  enter(1);
                  insert("5", "e", 800);
                  at(810);
                  // Now the undo only writes a comment naming its count, 2, and the insert stays.
                  // The undoCount after it still gives a real placeholder, the record of kind 27.
                  h->undo(state_, 2);
                  h->undoCount(state_, 1);
                  h->endTransaction(state_, 2, 900, 1);
              }),
              0);
    EXPECT_EQ(trace(),
              "2 -1 [--INSERT-1001-0000000800\\n\n"
              "3 0 ]INSERT INTO t(a,b)\\nVALUES (5,'e')\n"
              "33 0 \n"
              "2 -1 --UNDO-1001-0000000810-2\\n\n"
              "27 0 \n");
}

// An undo count comes from the log: a negative one asks for nothing, and
// one op gives at most 65536 placeholders.
TEST_F(TranslatorFrame, PlaceholderCountsFromTheLogAreBounded) {
    open();
    ASSERT_EQ(run([&] {
                  enter(1);
                  // This is -2 as a signed 32-bit number. Read as unsigned it would be 4294967294
                  // and reach the limit by itself, and the total below would be 131072 instead of
                  // 65536.
                  h->undoCount(state_, 0xFFFFFFFEu);
                  h->undoCount(state_, 100000);
                  h->endTransaction(state_, 2, 10, 1);
              }),
              0);
    EXPECT_EQ(rx.records.size(), 65536u);
    for (const Delivered& d : rx.records) {
        // An ASSERT stops at the first wrong record, where an EXPECT could print up to 65536
        // failures.
        ASSERT_EQ(d.kind, LOG_SQL_UNDO_PLACEHOLDER);
    }
}

// begin, passStart and end deliver their records at once, without an endTransaction, and begin and
// end report by 1 or 0 whether the callback took them.
TEST_F(TranslatorFrame, DirectRecordsAndTheirResults) {
    struct Case {
        uint8_t replication;
        const char* begin_trace;
    } cases[] = {
        {0, "0 0 \n"},
        {1, "2 -1 --STARTING_LOG_OFFSET-1000-0000004096\\n\n0 0 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replication);
        parms.translator_flags2 = c.replication;
        // The first case opens the state; the second closes and reopens it, so that the changed
        // replication flag applies.
        if (state_ == nullptr) open();
        else {
            close();
            state_ = h->open(&parms, dict_, 1000, nullptr);
        }
        forget();
        EXPECT_EQ(h->begin(state_, 4096), 1);
        EXPECT_EQ(trace(), c.begin_trace);
        // The records of begin belong to no commit, which UINT64_MAX stands for, even though begin
        // was given 4096.
        for (const Delivered& d : rx.records) EXPECT_EQ(d.offset, UINT64_MAX);
        forget();
        h->passStart(state_, 1, 41);
        h->passStart(state_, 0, 41);
        // The record's number is the reverse of the last argument: 1 gives "1 0" and 0 gives "1
        // 1".
        EXPECT_EQ(h->end(state_, 777, 1), 1);
        EXPECT_EQ(h->end(state_, 778, 0), 1);
        EXPECT_EQ(trace(), "38 1 \n38 0 \n1 0 \n1 1 \n");
        // Indexes 0 and 1 are the two passStart records, since forget() cleared the list just
        // before them.
        EXPECT_EQ(rx.records[2].offset, 777u);
        EXPECT_EQ(rx.records[3].offset, 778u);
    }
    // A callback that takes fewer bytes than a record holds fails begin.
    rx.short_from = 0;
    // The last case left replication mode on, so the record cut short here is the starting offset
    // comment. After the reopening below, without replication, it is the begin record itself.
    EXPECT_EQ(h->begin(state_, 4096), 0);
    parms.translator_flags2 = 0;
    close();
    state_ = h->open(&parms, dict_, 1000, nullptr);
    EXPECT_EQ(h->begin(state_, 4096), 0);
    EXPECT_EQ(h->end(state_, 1, 1), 0);
}

TEST_F(TranslatorFrame, StatementsOfTextsUsersAndCalls) {
    parms.flags2 = 0x20;  // owner qualification
    open();
    SchemaProc* proc = nullptr;
    {
        ColumnValue owner = ident("dba"), pn = ident("p");
        proc = dict_->addProc(3, owner, pn, 3, 0);
        ASSERT_NE(proc, nullptr);
        ColumnValue a = ident("x"), b = ident("y"), c = ident("z z");
        ASSERT_EQ(dict_->setParam(proc, 0, a, 2), 1);
        ASSERT_EQ(dict_->setParam(proc, 1, b, 7), 1);
        ASSERT_EQ(dict_->setParam(proc, 2, c, 7), 1);
    }
    const ColumnValue arg_a = num("7"), arg_c = lit("it's");
    // Arguments are attached before callBegin, which writes the whole CALL line. The second
    // parameter gets none and comes out as y=NULL; the name with a blank is quoted, and the quote
    // in it's is doubled.
    ASSERT_EQ(dict_->addArgument(&proc->params[0], 0, &arg_a), 1);
    ASSERT_EQ(dict_->addArgument(&proc->params[2], 2, &arg_c), 1);
    ASSERT_EQ(run([&] {
                  enter(6);
                  at(10);
                  // Both the \r\n and the lone \r must come out as a single line break, and the
                  // quote inside the user name is doubled to "u""1".
                  ColumnValue sql = txt("update t\r\nset b = 1\rwhere a = 2"), who = ident("u\"1");
                  struct Flags {
                      int f1, f2, f3, f4;
                  } flags[] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 1}};
                  // The flags choose the number of the kind 9 record: in order 0, 1, 2, 3 and 3.
                  // Only the last case sets f1, which puts the user record (8) before the
                  // statement and the closing record (10) after it.
                  for (const Flags& f : flags) h->sqlStatement(state_, f.f1, f.f2, f.f3, f.f4, &who, &sql);
                  at(20);
                  h->sqlText(state_, &sql);
                  at(30);
                  h->callBegin(state_, proc, 1, 40);
                  h->callEnd(state_);
                  h->resolveBegin(state_);
                  h->resolveEnd(state_);
                  // Written as sixteen hexadecimal digits padded with zeros, unlike the decimal
                  // offsets of the comment lines.
                  h->remoteOffset(state_, 0x1234ABCDull);
                  // The last argument selects START (1) or STOP (0), and the first becomes the
                  // record's number, 12 and then 13.
                  h->synchronization(state_, 12, 1);
                  h->synchronization(state_, 13, 0);
                  h->endTransaction(state_, 2, 99, 0);
              }),
              0);
    EXPECT_EQ(trace(),
              "2 -1 --SQL-1006-0000000010\\n\n"
              "9 0 update t\\nset b = 1\\nwhere a = 2\n"
              "2 -1 --SQL-1006-0000000010\\n\n"
              "9 1 update t\\nset b = 1\\nwhere a = 2\n"
              "2 -1 --SQL-1006-0000000010\\n\n"
              "9 2 update t\\nset b = 1\\nwhere a = 2\n"
              "2 -1 --SQL-1006-0000000010\\n\n"
              "9 3 update t\\nset b = 1\\nwhere a = 2\n"
              "8 3 \"u\"\"1\"\n"
              "2 -1 --SQL-1006-0000000010\\n\n"
              "9 3 update t\\nset b = 1\\nwhere a = 2\n"
              "10 0 \n"
              "2 -1 --SQL-1006-0000000020\\n\n"
              "9 3 update t\\nset b = 1\\nwhere a = 2\n"
              "31 0 CALL dba.p( x=7,y=NULL,\"z z\"='it''s' )\\n\n"
              "32 0 \n"
              "29 0 \n"
              "30 0 \n"
              "34 0 000000001234ABCD\n"
              "2 -1 [--START SYNCHRONIZATION DELETE-1006-0000000030\\n\n"
              "43 12 ]START SYNCHRONIZATION DELETE\n"
              "2 -1 [--STOP SYNCHRONIZATION DELETE-1006-0000000030\\n\n"
              "44 13 ]STOP SYNCHRONIZATION DELETE\n");
}

TEST_F(TranslatorFrame, ConnectCommentOfConnectionFive) {
    open();
    ASSERT_EQ(run([&] {
                  enter(5);
                  at(4242);
                  ColumnValue when = txt("2026-01-02 03:04"), user = ident("dba");
                  h->connect(state_, &when, &user);
                  h->connect(state_, nullptr, nullptr);  // cut by the end of the log: nothing
                  // The CONNECT comment was still waiting in the stream, so the disconnect drops
                  // it and only its own record arrives.
                  h->disconnect(state_, 1, 5000);
              }),
              0);
    EXPECT_EQ(trace(),
              "37 0 \n");  // the disconnect empties the stream first
    // The scanner frees a disconnected connection's stream: ops that come
    // before a connection is entered again have nowhere to write.
    forget();
    ASSERT_EQ(run([&] {
                  // No connection is entered here, so both calls must pass without writing, and
                  // inTrigger must answer 0.
                  h->rollback(state_);
                  h->endTransaction(state_, 2, 5000, 1);
                  EXPECT_EQ(h->inTrigger(state_), 0);
                  // Entering the connection again gives it a stream to write to. The offset 4242
                  // set in the first run is still in force and labels the new comment.
                  enter(5);
                  ColumnValue when = txt("2026-01-02 03:04"), user = ident("dba");
                  h->connect(state_, &when, &user);
                  h->endTransaction(state_, 2, 5000, 0);
              }),
              0);
    EXPECT_EQ(trace(), "2 -1 --CONNECT-1005-0000004242-\"dba\"-2026-01-02 03:04\\n\n");
}

TEST_F(TranslatorFrame, GenericOpQvSyncTextsAreLiterals) {
    open();
    ASSERT_EQ(run([&] {
                  enter(1);
                  at(64);
                  ColumnValue empty = txt(""), second = txt("s2"), third = txt("s3");
                  // The empty first text is left out of this call, which becomes qv_sync with the
                  // number and two texts. The next one has a first text and the number -2, and
                  // becomes qv_sync_sub with all three texts.
                  h->genericOp(state_, 1, 7, &empty, &second, &third);
                  // The quote after x is doubled, so the rest, including the semicolons and the
                  // dashes, remains part of one literal.
                  ColumnValue sub = txt("sub"), hostile = txt("x'); drop table t; --");
                  h->genericOp(state_, 1, -2, &sub, &hostile, &third);
                  h->genericOp(state_, 5, 0, &sub, &sub, &sub);  // an unknown kind writes nothing
                  h->endTransaction(state_, 2, 99, 0);
              }),
              0);
    EXPECT_EQ(trace(),
              "2 -1 --INTERNAL STORED PROCEDURE-1001-0000000064\\n\n"
              "9 3 call qv_sync( 7, 's2', 's3' )\n"
              "2 -1 --INTERNAL STORED PROCEDURE-1001-0000000064\\n\n"
              "9 3 call qv_sync_sub( -2, 'sub', 'x''); drop table t; --', 's3' )\n");
}

TEST_F(TranslatorFrame, TextsFromTheLogStayInsideTheirCommentLines) {
    parms.translator_flags = 0x80;  // audit comments
    parms.translator_flags2 = 0x01;  // replication: subscription comments
    open();
    ASSERT_EQ(run([&] {
                  enter(2);
                  at(8);
                  ColumnValue name = txt("app\nDROP TABLE t"), info = txt("i\r\nj"), label = txt("l\rk");
                  // The three texts cover the three kinds of line break: \n, \r\n and a lone \r.
                  // Each must come out as one break followed by --.
                  h->genericOp(state_, 0, 0x1F, &name, &info, &label);
                  // The second line already begins with -- and must not get a second pair; the
                  // third, after a lone \r, must get one.
                  ColumnValue audit = txt("line one\n--  line two\rDELETE FROM t");
                  h->audit(state_, &audit);
                  ColumnValue user = txt("u\nGRANT DBA TO x");
                  // The offset is printed in decimal with ten digits: 0x55 gives 0000000085.
                  h->continueTransaction(state_, &user, 0x55);
                  ColumnValue value = txt("v\nDELETE FROM t");
                  h->subscription(state_, 4, 0, 0, &value);
                  h->endTransaction(state_, 2, 99, 0);
              }),
              0);
    EXPECT_EQ(trace(),
              "2 -1 --APPLICATION CONNECTION REGISTRATION STAMP:-1002-0000000008\\n"
              "--\\tapp_Name = app\\n--DROP TABLE t\\n--\\tapp_info_str = i\\n--j\\n--\\tconn_label = l\\n--k\\n"
              "--\\tstatus = 0x1f\\n\n"
              "2 -1 --AUDIT-1002-0000000008\n"
              "39 0  -- line one\\n--  line two\\n--DELETE FROM t\\n\n"
              "2 -1 --CONTINUE TRANSACTION-1002-0000000008-u\\n--GRANT DBA TO x-0000000085\\n\n"
              "2 -1 --SUBSCRIPTION-1002-0000000008-0004-ACTION-v\\n--DELETE FROM t\\n\n"
              "25 -1 \n"
              "20 -1 \n");
    // Checks the rule itself apart from the exact trace: each line of a comment or audit text that
    // is not blank must begin with --.
    for (const Delivered& d : rx.records) {
        if (d.kind != LOG_SQL_COMMENT && d.kind != LOG_SQL_AUDIT) continue;
        size_t from = 0;
        while (from < d.text.size()) {
            size_t end = d.text.find('\n', from);
            // The last line may have no line break; it then runs to the end of the text, and from
            // = end + 1 ends the loop.
            if (end == std::string::npos) end = d.text.size();
            const std::string line = d.text.substr(from, end - from);
            // Leading blanks are allowed, as the audit text starts with one before its dashes. A
            // line of blanks alone gives npos and is skipped.
            const size_t first = line.find_first_not_of(' ');
            if (first != std::string::npos) {
                EXPECT_EQ(line.compare(first, 2, "--"), 0) << shown(d.text);
            }
            from = end + 1;
        }
    }
}

}  // namespace
