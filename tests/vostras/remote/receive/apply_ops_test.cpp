// The applier's rules over a recording SQL side: where applying starts in a
// partly applied message, gathered commits and the retry one transaction
// per commit, statement errors, the insert cursor's rows, resend requests,
// bad bodies and the stop poll.
#include "vostras/remote/apply_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/started_tools.h"
#include "vostras/remote/text_buffer.h"

namespace apply_ops_test {

// Upper-case hexadecimal, padded with zeros on the left to the given number of digits: hex(10, 8)
// gives 0000000A.
std::string hex(uint64_t value, int digits) {
    char text[40];
    snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}
// The offset goes out as two halves of 8 digits, high 32 bits first, so R(10) is
// R000000000000000A? with the 16 digits a RECEIVED body needs.
std::string R(uint64_t offset) { return "R" + hex(offset >> 32, 8) + hex(offset & 0xFFFFFFFFu, 8) + "?"; }
// Count first, then the offset split as in R: T(2, 100) is T, 00000002, 00000000, 00000064 and the
// closing '?', 24 digits in all.
std::string T(uint32_t count, uint64_t offset) {
    return "T" + hex(count, 8) + hex(offset >> 32, 8) + hex(offset & 0xFFFFFFFFu, 8) + "?";
}
// The text is not escaped. A '?' ends an operation, so callers must pass text without one or
// double it themselves.
std::string S(const std::string& text) { return "S" + text + "?"; }
const std::string M = "M?";
const std::string U = "Usite1?";

// Records every call as a line; answers from a script by call kind.
class Recorder : public ApplySql {
public:
    int execute(char* statement) override { return answer("exec " + std::string(statement)); }
    // The column count is handed out even when the scripted answer is an error, so a test has to
    // set columns_ before it applies a cursor body.
    int openCursor(const char* text, int* columns) override {
        *columns = columns_;
        return answer("open " + std::string(text));
    }
    // The long column is turned away before anything is recorded, so no "set" line appears for it
    // and tests see only its pieces. For a NULL the data pointer is not read.
    int setColumn(int column, const AgentColumnValue& v) override {
        if (column == long_column) return AGENT_LONG_COLUMN;
        return answer("set " + std::to_string(column) + "=" +
                      (v.is_null ? "NULL" : std::string(reinterpret_cast<const char*>(v.data), v.length)));
    }
    int appendPiece(int column, const AgentColumnValue& v) override {
        return answer("piece " + std::to_string(column) + "=" + std::string(reinterpret_cast<const char*>(v.data), v.length));
    }
    int putRow() override { return answer("put"); }
    int closeCursor() override { return answer("close"); }
    int commit() override { return answer("commit"); }
    int rollback() override { return answer("rollback"); }
    // UINT64_MAX shows as "-". The fixture's apply() puts that value in each header, which is why
    // the expected lists read "confirm site1 -".
    int recordConfirm(const char* user, uint64_t confirm) override {
        return answer("confirm " + std::string(user) + " " + (confirm == UINT64_MAX ? "-" : std::to_string(confirm)));
    }
    int recordReceived(const char* user, uint64_t offset) override {
        return answer("received " + std::string(user) + " " + std::to_string(offset));
    }
    int recordResend(const char* user, int32_t count, uint64_t offset) override {
        return answer("resend " + std::string(user) + " " + std::to_string(count) + " " + std::to_string(offset));
    }

    std::vector<std::string> calls;
    // Answers for the n-th call starting with the prefix (from 1), in order.
    struct Answer {
        // Matched against the start of the recorded line: "commit" catches commits, "exec bad"
        // just that statement.
        std::string prefix;
        int nth;
        int result;
        // Runs on for the life of the recorder. Clearing calls does not reset it, so an answer
        // fires once even when a test applies twice.
        int seen = 0;
    };
    std::vector<Answer> answers;
    int columns_ = 0;
    int long_column = -1;

private:
    // The call is recorded before its result is chosen, so failed calls show in the list too. An
    // entry that fires returns at once, and entries after it do not count that call. Without a
    // firing entry the call succeeds.
    int answer(const std::string& call) {
        calls.push_back(call);
        for (Answer& a : answers) {
            if (call.rfind(a.prefix, 0) != 0) continue;
            if (++a.seen == a.nth) return a.result;
        }
        return AGENT_OK;
    }
};

class ApplyOps : public vostras_test::StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        body_ = TextBuffer::create();
        ASSERT_NE(body_, nullptr);
        settings_.apply = true;
        // High enough that the short messages here are gathered into one commit; tests that want a
        // commit per transaction lower it to 1.
        settings_.operations_per_commit = 20;
        settings_.log_callback = log_text;
        settings_.message_callback = log_text;
        settings_.error_callback = log_text;
        sender_.user = "site1";
        // The list is static and outlives each test, so lines left by an earlier one must go
        // before the first check.
        logged().clear();
    }
    void TearDown() override {
        TextBuffer::destroy(body_);
        StartedTools::TearDown();
    }
    // Static because the callbacks are plain functions that get no pointer to the fixture.
    static std::vector<std::string>& logged() {
        static std::vector<std::string> l;
        return l;
    }
    static int log_text(const char* t) {
        logged().push_back(t != nullptr ? t : "(null)");
        return 0;
    }

    // Runs one message through the applier. sender_ and sql_ keep their state between calls, so a
    // second call in the same test goes on from the applied offset and retry mode the first one
    // left. The received value is dropped; tests read progress from sender_.applied.
    int apply(const std::string& content, uint64_t previous = 0, uint8_t type = MSG_TYPE_WITH_COMMIT,
              bool resend_scan = false) {
        MsgHeader h;
        h.type = type;
        h.previous = previous;
        h.confirm = UINT64_MAX;
        uint64_t received = 0;
        return ApplyMessage(settings_, &sender_, &sql_, h, reinterpret_cast<const uint8_t*>(content.data()),
                            content.size(), resend_scan, body_, &received);
    }

    ApplySettings settings_;
    ApplySenderState sender_;
    Recorder sql_;
    TextBuffer* body_ = nullptr;
};

using Calls = std::vector<std::string>;

TEST_F(ApplyOps, FiveTransactionsUnderTheLimitCommitOnceAtTheEnd) {
    std::string content = U;
    for (int i = 1; i <= 5; ++i) content += S("s" + std::to_string(i)) + R(i * 10) + M;
    EXPECT_EQ(apply(content), APPLY_OK);
    // Only the last offset, 50, is recorded, and before the commit, so the data and the offset
    // that covers it become permanent together.
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "exec s1", "exec s2", "exec s3", "exec s4", "exec s5",
                                 "received site1 50", "commit"}));
    EXPECT_EQ(sender_.applied, 50u);
    EXPECT_FALSE(sender_.retry_mode);
}

TEST_F(ApplyOps, FailedGatheredCommitAsksForTheRunAgainOneTransactionPerCommit) {
    std::string content = U;
    for (int i = 1; i <= 3; ++i) content += S("s" + std::to_string(i)) + R(i * 10) + M;
    // Fires on the first commit only. In the second pass the count goes on to 2, 3 and 4, so those
    // commits succeed.
    sql_.answers.push_back({"commit", 1, AGENT_ERROR});
    EXPECT_EQ(apply(content), APPLY_RETRY_BY_TRANSACTION);
    EXPECT_TRUE(sender_.retry_mode);
    // The rollback undid all three transactions, so the applied offset must stay at 0; otherwise
    // the second pass would skip them as already applied.
    EXPECT_EQ(sender_.applied, 0u);
    EXPECT_EQ(sql_.calls.back(), "rollback");
    // Again in retry mode: a commit after every transaction.
    sql_.calls.clear();
    EXPECT_EQ(apply(content), APPLY_OK);
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "exec s1", "received site1 10", "commit", "exec s2",
                                 "received site1 20", "commit", "exec s3", "received site1 30", "commit"}));
    EXPECT_FALSE(sender_.retry_mode);
    EXPECT_EQ(sender_.applied, 30u);
}

TEST_F(ApplyOps, LimitOfOneRollsBackAndRecordsTheOffsetAgainWithoutRetry) {
    settings_.operations_per_commit = 1;
    sql_.answers.push_back({"commit", 1, AGENT_ERROR});
    EXPECT_EQ(apply(U + S("s1") + R(10) + M + S("s2") + R(20) + M), APPLY_OK);
    // With one transaction per commit there is nothing smaller to retry. The failed transaction is
    // rolled back, its offset 10 is recorded again because the rollback took that away too, and
    // applying goes on with s2.
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "exec s1", "received site1 10", "commit", "rollback",
                                 "received site1 10", "commit", "exec s2", "received site1 20", "commit"}));
    EXPECT_FALSE(sender_.retry_mode);
    EXPECT_EQ(sender_.applied, 20u);
}

TEST_F(ApplyOps, StatementErrorRollsBackItsTransactionAtItsCommit) {
    settings_.operations_per_commit = 1;
    sql_.answers.push_back({"exec bad", 1, APPLY_STATEMENT_ERROR});
    EXPECT_EQ(apply(U + S("bad") + S("good") + R(10) + M), APPLY_OK);
    // The error does not end the transaction at once: the next statement still runs, and the
    // rollback comes where the commit would have been. It undoes "good" as well, then offset 10 is
    // recorded and committed alone.
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "exec bad", "exec good", "received site1 10", "rollback",
                                 "received site1 10", "commit"}));
}

TEST_F(ApplyOps, FailingStatementReportedByTheSqlSideLeavesTheRestOfItsTransaction) {
    sql_.answers.push_back({"exec bad", 1, AGENT_ERROR});
    EXPECT_EQ(apply(U + S("bad") + S("good") + R(10) + M), APPLY_OK);
    // Unlike APPLY_STATEMENT_ERROR, a plain AGENT_ERROR costs only the failing statement; what
    // else the transaction did is committed.
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "exec bad", "exec good", "received site1 10", "commit"}));
}

TEST_F(ApplyOps, StatementEndingsAreStrippedAndVerbosePrintsWhatIsApplied) {
    settings_.verbose = true;
    EXPECT_EQ(apply(U + S("insert into t values( 1 );\r\n") + R(10) + M), APPLY_OK);
    EXPECT_EQ(sql_.calls[1], "exec insert into t values( 1 )");
    // The log gets the statement as it arrived, with its ending, while the SQL side gets it
    // stripped.
    EXPECT_EQ(logged(), (std::vector<std::string>{"insert into t values( 1 );\r\n", "COMMIT"}));
}

TEST_F(ApplyOps, RepeatedOperationsAreAppliedFromTheAppliedOffset) {
    sender_.applied = 20;
    // The message starts at 0; what lies up to 20 was applied before: no
    // confirm is recorded and nothing before RECEIVED 20 runs.
    EXPECT_EQ(apply(U + S("s1") + R(10) + M + S("s2") + R(20) + M + S("s3") + R(30) + M), APPLY_OK);
    EXPECT_EQ(sql_.calls, (Calls{"exec s3", "received site1 30", "commit"}));
    EXPECT_EQ(sender_.applied, 30u);
}

TEST_F(ApplyOps, AJumpPastTheAppliedOffsetIsAPartialMessage) {
    // 15 lies between the offsets 10 and 20, so no transaction boundary matches it, and starting
    // at either would repeat or skip work.
    sender_.applied = 15;
    EXPECT_EQ(apply(U + S("s1") + R(10) + M + S("s2") + R(20) + M), APPLY_STOPPED);
    EXPECT_EQ(logged().back(), "Applying partial message failed");
    for (const std::string& c : sql_.calls) EXPECT_EQ(c.rfind("exec", 0), std::string::npos) << c;
    EXPECT_EQ(sender_.applied, 15u);
}

// Where applying starts in a message applied in part before: a COMMIT
// with no RECEIVED in front has no offset, which counts as past the applied
// one, so what follows it is not taken for the next transaction to apply.
TEST_F(ApplyOps, ACommitWithoutReceivedInAPartlyAppliedMessageIsAPartialMessage) {
    // The message does hold offset 20, at its second commit, but the first commit already ends the
    // search.
    sender_.applied = 20;
    EXPECT_EQ(apply(U + S("s1") + M + S("s2") + R(20) + M + S("s3") + R(30) + M), APPLY_STOPPED);
    EXPECT_EQ(logged(), std::vector<std::string>{"Applying partial message failed"});
    for (const std::string& c : sql_.calls) EXPECT_EQ(c.rfind("exec", 0), std::string::npos) << c;
    EXPECT_EQ(sender_.applied, 20u);
}

TEST_F(ApplyOps, ThreeColumnsAndSixValuesPutTwoRows) {
    sql_.columns_ = 3;
    settings_.verbose = true;
    EXPECT_EQ(apply(U + "Oselect a, b, c from t?V1?Ex??y?N?V2?Vb?N?C?" + R(10) + M), APPLY_OK);
    // No operation marks the end of a row: the third value fills it and triggers the put, so six
    // values make two rows. The doubled '?' arrives as one.
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "open select a, b, c from t", "set 0=1", "set 1=x?y", "set 2=NULL",
                                 "put", "set 0=2", "set 1=b", "set 2=NULL", "put", "close", "received site1 10",
                                 "commit"}));
    EXPECT_EQ(logged()[0], "select a, b, c from t");
    EXPECT_EQ(logged()[1], "ID 6672: 2");
}

TEST_F(ApplyOps, LongValuesArePiecesAndDone) {
    sql_.columns_ = 2;
    sql_.long_column = 1;
    EXPECT_EQ(apply(U + "Oselect id, b from t?V7?Pab??c?Pde?D?C?" + R(10) + M), APPLY_OK);
    // The D ends the long value and leaves no call of its own. As column 1 is the last, the row is
    // put right then.
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "open select id, b from t", "set 0=7", "piece 1=ab?c",
                                 "piece 1=de", "put", "close", "received site1 10", "commit"}));
}

TEST_F(ApplyOps, ResendScanOnlyRecordsTheResendRequest) {
    sender_.confirm_sent = 500;
    EXPECT_EQ(apply(U + T(2, 100) + S("s1") + R(10) + M + T(3, 900), 0, MSG_TYPE_WITH_COMMIT, true), APPLY_OK);
    // The offset below confirm_sent is raised to it.
    EXPECT_EQ(sql_.calls, (Calls{"resend site1 2 500", "resend site1 3 900", "commit"}));
}

TEST_F(ApplyOps, BadBodiesMakeTheMessageBadAndRecordNoOffset) {
    const std::vector<std::string> bad = {
        U + S("s1") + "R123?" + M,                                      // RECEIVED not 16 digits
        U + S("s1") + "R00000000000000XY?" + M,                         // not hexadecimal
        U + "T0000000100000000000000?" + S("s1") + R(10) + M,           // RESEND of 23 digits
        U + "V1?" + R(10) + M,                                          // a value without a cursor
        U + "Pabc?" + R(10) + M,                                        // a piece without a cursor
        U + S("s1") + R(10) + "M",                                      // cut inside an operation
    };
    for (const std::string& content : bad) {
        SCOPED_TRACE(content);
        sql_.calls.clear();
        // A fresh state for each body, so that nothing an earlier one left in it decides where
        // applying starts.
        sender_ = ApplySenderState{};
        sender_.user = "site1";
        EXPECT_EQ(apply(content), APPLY_STOPPED);
        // Statements ahead of the bad operation may have run; what must not happen is an offset or
        // a commit that makes them count.
        for (const std::string& c : sql_.calls) {
            EXPECT_EQ(c.rfind("received", 0), std::string::npos) << c;
            EXPECT_EQ(c.rfind("commit", 0), std::string::npos) << c;
        }
    }
}

TEST_F(ApplyOps, ATypeTwoMessageCommitsAtEveryCommitAndNotAtItsEnd) {
    EXPECT_EQ(apply(U + S("s1") + R(10) + M + S("s2"), 0, MSG_TYPE_NO_COMMIT), APPLY_OK);
    // The commit comes at the M although the limit is 20, and s2 is left uncommitted when the
    // message ends.
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "exec s1", "received site1 10", "commit", "exec s2"}));
}

TEST_F(ApplyOps, AUserOnlyMessageCommitsItsConfirm) {
    EXPECT_EQ(apply(U), APPLY_OK);
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "commit"}));
}

TEST_F(ApplyOps, StopPollEndsTheApply) {
    int32_t stop = 0;
    AgentStatusRecord record;
    record.stop_flag = &stop;
    settings_.status_record = &record;
    static int polls;
    // Set apart from the declaration, since a static is initialised only once and the test may be
    // repeated in one process.
    polls = 0;
    settings_.status_callback = [](AgentStatusRecord* r, int code, int64_t, int64_t, const char*) {
        if (code == AGENT_STATUS_POLL && ++polls == 3) *r->stop_flag = 1;
        return AgentStopRequested(r) ? 0 : 1;
    };
    EXPECT_EQ(apply(U + S("s1") + S("s2") + S("s3") + R(10) + M), APPLY_STOPPED);
    // The third poll falls between s1 and s2. No commit follows, so s1 is not made permanent here.
    EXPECT_EQ(sql_.calls, (Calls{"confirm site1 -", "exec s1"}));
}

}  // namespace apply_ops_test
