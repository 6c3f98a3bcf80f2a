// The log-transfer agent's entry points over fixture logs read from disk:
// the output callbacks and pictures of each block level, level 0's long
// values, the abort flag and callback, positioning by a queue id taken
// from an earlier command, the message each way of positioning gives, the
// offset range in place of queue ids, queue ids that cannot be read,
// the progress texts, the open retried while the log changes, a finish
// with a transaction still open, and every allocation failing in turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/vostras/logscan/transfer_fixture.h"
#include "tests/vostras/nth_alloc.h"
#include "vostras/logscan/log_transfer_agent.h"
#include "vostras/logscan/origin_queue_id.h"

namespace {

using namespace txlog;
using namespace transfer_test;
using scan_test::callback_texts;
using txlog_fixture::OpStream;
using txlog_fixture::StreamBuilder;

class LogTransferAgent : public LogTransferTest {
protected:
    // Three transactions of connection 1: inserts of rows 1, 2 and 3.
    OpStream three() {
        StreamBuilder b(txlog_fixture::format_of(41, true));
        prologue(b);
        for (int id = 1; id <= 3; ++id) {
            b.op(kInsert).insert(items_table(), 1, Row(id, "r", id).v);
            b.op(kCommit).simple(kCommit, 1);
        }
        return b.finish();
    }
    std::vector<std::string> texts_from(const std::vector<Command>& commands, size_t from) {
        std::vector<std::string> v;
        for (size_t i = from; i < commands.size(); ++i) v.push_back(commands[i].text);
        return v;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> v;
        for (const Command& c : out.commands) v.push_back(c.text);
        return v;
    }
};

Output plain_output;
int plain(const LtlOutputRecord* r) {
    take(&plain_output, r, UINT64_MAX);
    return 1;
}

// Each level's output callback gets every command (the commit position
// only from level 10); the pictures are the defaults below level 4 and
// the block's from there, a missing timestamp picture made of the date and
// time pictures.
TEST_F(LogTransferAgent, OutputCallbacksAndPicturesByLevel) {
    const a_column columns[] = {{"id", false, kInt, kAnyLength, false},
                                {"d", false, kDate, kAnyLength, true},
                                {"t", false, kTime, kAnyLength, true},
                                {"ts", false, kTimestamp, kAnyLength, true}};
    a_table dated = items_table(4, "dated");
    dated.columns = columns;
    dated.column_count = 4;
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b, 1, true, dated);
    a_value row[4] = {int_value(1), {}, {}, {}};
    row[1].time = c_ops::stored_date(2024, 2, 29);
    row[2].time = 13 * 60 + 45;  // a time of day alone
    row[2].micro = 6123000;
    row[3].time = c_ops::stored_time(2024, 2, 29, 13, 45);
    row[3].micro = 6123000;
    b.op(kInsert).insert(dated, 1, row);
    b.op(kCommit).simple(kCommit, 1);
    const OpStream s = b.finish();
    write(s);
    const std::string defaults = "@\"d\"='2024-02-29',@\"t\"='13:45:06.123',@\"ts\"='2024-02-29 13:45:06.123'";
    struct Case {
        int level;
        const char* date;
        const char* time;
        std::string values;
    } cases[] = {{1, nullptr, nullptr, defaults},
                 {4, nullptr, nullptr, defaults},
                 {4, "dd/mm/yyyy", "hh.nn", "@\"d\"='29/02/2024',@\"t\"='13.45',@\"ts\"='29/02/2024 13.45'"},
                 {5, nullptr, nullptr, defaults},
                 {9, nullptr, nullptr, defaults},
                 {10, nullptr, nullptr, defaults}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        out.commands.clear();
        plain_output.commands.clear();
        Block k(c.level);
        k.set(DBTKVQ_ERROR_CALLBACK, scan_test::error_cb).set(DBTKVQ_LOG_FILE, path.c_str());
        k.set(DBTKVQ_DATE_PICTURE, c.date).set(DBTKVQ_TIME_PICTURE, c.time);
        if (c.level < 5) k.set(DBTKVQ_OUTPUT, &plain);
        else if (c.level < 10) k.set(DBTKVQ_CONTEXT_OUTPUT, &context_output).set(DBTKVQ_OUTPUT_CONTEXT, &out);
        else k.set(DBTKVQ_POSITION_OUTPUT, &position_output).set(DBTKVQ_OUTPUT_CONTEXT, &out);
        ASSERT_EQ(open(k), 0) << callback_texts();
        ASSERT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0) << callback_texts();
        const std::vector<Command>& got = c.level < 5 ? plain_output.commands : out.commands;
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(parts_of(got[1].text).body,
                  "applied \"dated\".mw_insert yielding after @\"id\"=1," + c.values + "\n");
        EXPECT_EQ(got[2].commit, c.level == 10 ? end_of(s) : UINT64_MAX);
        DBTKVQFini(handle);
        handle = nullptr;
    }
}

LogScanParms level0_parms;
std::string level0_log;
// Level 0 has no log-file word: the open keeps the parameters the block
// gave, then reads the fixture's log file.
LogScan* open_level0_file(LogScanParms* p, uint16_t* status) {
    level0_parms = *p;
    p->database_file = level0_log.c_str();
    p->log_source_mode = LOG_SOURCE_FILE;
    return LogScanOpen(p, status);
}

// A level-0 block with option byte 0 has the default threshold 0x200000
// and keeps long values in memory whatever their length: a value a byte
// under it and one a byte over both stay whole in their command - neither
// discarded nor sent as writetext - so that command, past 16,384 bytes,
// fails the run with 6126 either way. The next transaction then reaches
// word 2's callback.
TEST_F(LogTransferAgent, LevelZeroKeepsValuesEitherSideOfTheDefaultThreshold) {
    const a_column columns[] = {{"id", false, kInt, kAnyLength, false}, {"text", false, kTextType, kAnyLength, true}};
    a_table wide = items_table(7, "wide");
    wide.columns = columns;
    wide.column_count = 2;
    level0_log = path;
    for (const size_t length : {size_t{0x200000 - 1}, size_t{0x200000 + 1}}) {
        SCOPED_TRACE(length);
        const std::string big(length, 'x');
        StreamBuilder b(txlog_fixture::format_of(41, true));
        prologue(b, 1, true, wide);
        a_value first[2] = {int_value(1), text_value(big.c_str())};
        b.op(kInsert).insert(wide, 1, first);
        b.op(kCommit).simple(kCommit, 1);
        a_value second[2] = {int_value(2), text_value("small")};
        b.op(kInsert).insert(wide, 1, second);
        b.op(kCommit).simple(kCommit, 1);
        write(b.finish());
        plain_output.commands.clear();
        level0_parms = LogScanParms{};
        Block k(0);
        k.set(DBTKVQ_OPTIONS, 0)
            .set(DBTKVQ_ERROR_CALLBACK, scan_test::error_cb)
            .set(DBTKVQ_MESSAGE_CALLBACK, scan_test::message_cb)
            .set(DBTKVQ_OUTPUT, &plain);
        vostras_test::callback_record().texts.clear();
        ASSERT_EQ(KvqInit(&handle, k.data(), open_level0_file), 0) << callback_texts();
        EXPECT_EQ(level0_parms.long_value_threshold, 0x200000u);
        EXPECT_EQ(int{level0_parms.spill_flag}, 0);
        EXPECT_EQ(int{level0_parms.keep_long_flag}, 1);
        EXPECT_EQ(level0_parms.keep_threshold, 100u) << "the language version";
        EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), LOG_SCAN_FAILED);
        const std::string seen = callback_texts();
        EXPECT_NE(seen.find("E ID 6126:"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("discarded"), std::string::npos) << seen;
        ASSERT_EQ(plain_output.commands.size(), 1u);
        EXPECT_EQ(parts_of(plain_output.commands[0].text).body, "begin transaction\n");
        plain_output.commands.clear();
        EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0) << callback_texts();
        std::vector<std::string> bodies;
        for (const Command& c : plain_output.commands) bodies.push_back(parts_of(c.text).body);
        EXPECT_EQ(bodies, (std::vector<std::string>{
                              "begin transaction\n",
                              "applied \"wide\".mw_insert yielding after @\"id\"=2,@\"text\"='small'\n",
                              "commit transaction \n",
                          }));
        DBTKVQFini(handle);
        handle = nullptr;
    }
}

int hook_calls = 0;
void hook() { ++hook_calls; }
int abort_after_three(void* data) { return ++*static_cast<int*>(data) >= 3; }

// Below level 5 the hook of word 8 runs before the flag of word 7 is read;
// from level 5 the callback of word 27 decides: either stops the run with
// -101. A block without either runs to the end.
TEST_F(LogTransferAgent, AbortFlagAndAbortCallbackStopTheRun) {
    write(three());
    int flag = 1;
    hook_calls = 0;
    Block low(1);
    low.set(DBTKVQ_LOG_FILE, path.c_str()).set(DBTKVQ_ABORT_FLAG, &flag).set(DBTKVQ_ABORT_HOOK, &hook);
    ASSERT_EQ(open(low), 0);
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), -101);
    EXPECT_EQ(hook_calls, 1);
    flag = 0;
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0) << "the flag cleared, the run goes on";
    EXPECT_GT(hook_calls, 1);
    DBTKVQFini(handle);
    handle = nullptr;

    int calls = 0;
    Block k = block();
    k.set(DBTKVQ_ABORT_CALLBACK, &abort_after_three).set(DBTKVQ_ABORT_DATA, &calls);
    ASSERT_EQ(open(k), 0);
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), -101);
    EXPECT_EQ(calls, 3);
    DBTKVQFini(handle);
    handle = nullptr;

    Block none(1);
    none.set(DBTKVQ_LOG_FILE, path.c_str());
    ASSERT_EQ(open(none), 0);
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0);
}

// Positioning by the queue id of an earlier command, then forward: the
// commands from that one on. At the second transaction's begin that is the
// rest exactly; at the first transaction's commit the commands it had sent
// before are left out (the replication server has them) unless the block
// keeps the open transaction, which sends it whole again. The position
// call itself sends nothing.
TEST_F(LogTransferAgent, PositioningByAQueueIdFromAnEarlierCommand) {
    const OpStream s = three();
    ASSERT_EQ(forward(s, block()), 0) << callback_texts();
    const std::vector<Command> all = out.commands;
    ASSERT_EQ(all.size(), 9u);
    DBTKVQFini(handle);
    handle = nullptr;
    struct Case {
        size_t command;
        bool keep_open;
        size_t first_expected;
    } cases[] = {{3, false, 3}, {2, false, 2}, {2, true, 0}, {8, false, 8}, {0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + (c.keep_open ? " keeping" : ""));
        out.commands.clear();
        Block k = block();
        k.set(DBTKVQ_KEEP_OPEN, c.keep_open ? 1 : 0);
        ASSERT_EQ(open(k), 0);
        const std::string qid = parts_of(all[c.command].text).qid;
        EXPECT_EQ(DBTKVQProcessLog(handle, qid.c_str(), 1), 0) << callback_texts();
        EXPECT_TRUE(out.commands.empty());
        EXPECT_NE(callback_texts().find("M ID 5635:"), std::string::npos) << callback_texts();
        EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0) << callback_texts();
        EXPECT_EQ(texts(), texts_from(all, c.first_expected));
        DBTKVQFini(handle);
        handle = nullptr;
    }
}

// Each way of positioning names itself once, with the offset it stands
// at: the log's end as it stands when no queue id is given (5633), the
// truncation offset SetTrunc recorded for a queue id of zeros (5634), a
// queue id's offset (5635), the range's start (5636). A truncation offset
// of 0 leaves the scan at the first op with no message. Forward from there
// the commands follow the position; from the end of the last log file
// there is nothing to send, and the run ends as that log did (253).
TEST_F(LogTransferAgent, PositioningMessagesNameTheirTargets) {
    const OpStream s = three();
    ASSERT_EQ(forward(s, block()), 0) << callback_texts();
    const std::vector<Command> all = out.commands;
    ASSERT_EQ(all.size(), 9u);
    DBTKVQFini(handle);
    handle = nullptr;
    // Command 3 begins the second transaction, whose insert is op 5.
    const std::string second = parts_of(all[3].text).qid;
    const std::string zeros(64, '0');
    const std::string range = std::to_string(at(s, 5)) + ",";
    struct Case {
        const char* how;
        const char* qid;
        const char* truncation;  // a queue id for SetTrunc first
        const char* range;
        const char* message;  // "" for none
        uint64_t offset;
        int forward;
        size_t first_expected;
    } cases[] = {
        {"end", nullptr, nullptr, nullptr, "5633", end_of(s), LOG_SCAN_LOG_ENDED, 9},
        {"truncation", zeros.c_str(), second.c_str(), nullptr, "5634", at(s, 5), 0, 3},
        {"no truncation", zeros.c_str(), nullptr, nullptr, "", 0, 0, 0},
        {"queue id", second.c_str(), nullptr, nullptr, "5635", at(s, 5), 0, 3},
        {"range", "ignored", nullptr, range.c_str(), "5636", at(s, 5), 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        out.commands.clear();
        Block k = block();
        k.set(DBTKVQ_RANGE, c.range);
        ASSERT_EQ(open(k), 0) << callback_texts();
        if (c.truncation != nullptr) {
            ASSERT_EQ(DBTKVQSetTrunc(handle, c.truncation), 1);
        }
        vostras_test::callback_record().texts.clear();
        EXPECT_EQ(DBTKVQProcessLog(handle, c.qid, 1), 0) << callback_texts();
        std::string positioning;
        for (const auto& t : vostras_test::callback_record().texts)
            if (t && t->rfind("M ID 563", 0) == 0) positioning += *t + "\n";
        char offset[32];
        snprintf(offset, sizeof offset, "%010llu", static_cast<unsigned long long>(c.offset));
        EXPECT_EQ(positioning, *c.message ? "M ID " + std::string(c.message) + ": " + offset + "\n" : "");
        EXPECT_TRUE(out.commands.empty());
        EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), c.forward) << callback_texts();
        EXPECT_EQ(texts(), texts_from(all, c.first_expected));
        DBTKVQFini(handle);
        handle = nullptr;
    }
}

// The offset range of word 36 replaces every queue id: the scan goes
// from its start; transactions committed before it stay behind.
TEST_F(LogTransferAgent, TheOffsetRangeReplacesQueueIds) {
    const OpStream s = three();
    write(s);
    const std::string range = std::to_string(at(s, 5)) + ",";  // the second insert's start
    Block k = block();
    k.set(DBTKVQ_RANGE, range.c_str()).set(DBTKVQ_MESSAGE_CALLBACK, scan_test::message_cb);
    ASSERT_EQ(open(k), 0) << callback_texts();
    EXPECT_NE(callback_texts().find("M ID 6180:"), std::string::npos) << callback_texts();
    EXPECT_EQ(DBTKVQProcessLog(handle, "not a queue id", 0), 0) << callback_texts();
    EXPECT_EQ(callback_texts().find("ID 8022:"), std::string::npos);
    ASSERT_EQ(out.commands.size(), 6u);
    EXPECT_EQ(parts_of(out.commands[1].text).body,
              "applied \"items\".mw_insert yielding after @\"id\"=2,@\"name\"='r',@\"qty\"=2\n");
}

// Queue ids that cannot be read: another layout number, fewer than 64
// digits, a character that is no digit in the fields read; ProcessLog
// answers 2 after message 8022, SetTrunc 0. Zeros and "" are the
// truncation offset to ProcessLog and nothing to SetTrunc.
TEST_F(LogTransferAgent, QueueIdsThatCannotBeRead) {
    write(three());
    ASSERT_EQ(open(block()), 0);
    const std::string good = qid1(0, 0x1234, 0, 0, 100);
    struct Case {
        std::string qid;
        const char* shown;
    } cases[] = {
        {good.substr(0, 8) + "02" + good.substr(10), "02"},
        {good.substr(0, 63), "01"},
        {"0001a", ""},
        {good.substr(0, 30) + "g" + good.substr(31), "01"},
        {good.substr(0, 8) + "0x" + good.substr(10), "0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qid);
        vostras_test::callback_record().texts.clear();
        EXPECT_EQ(DBTKVQProcessLog(handle, c.qid.c_str(), 0), 2);
        EXPECT_EQ(DBTKVQSetTrunc(handle, c.qid.c_str()), 0);
        EXPECT_EQ(callback_texts(), "E ID 8022: " + std::string(c.shown) + "\nE ID 8022: " + c.shown + "\n");
    }
    EXPECT_TRUE(out.commands.empty());
    EXPECT_EQ(DBTKVQSetTrunc(handle, ""), 1);
    EXPECT_EQ(DBTKVQSetTrunc(handle, std::string(64, '0').c_str()), 1);
    // No truncation offset yet: the position is the first op.
    EXPECT_EQ(DBTKVQProcessLog(handle, std::string(64, '0').c_str(), 1), 0) << callback_texts();
    EXPECT_TRUE(out.commands.empty());
    EXPECT_EQ(DBTKVQSetTrunc(handle, good.c_str()), 1) << "a log file has nothing to release";
}

TEST(OriginQueueId, ReadsTheLayoutsFields) {
    struct Case {
        std::string qid;
        int ok;
        uint64_t offset;
    } cases[] = {
        {qid1(0x7F7F, 0x123456789A, 7, 9, 200), 1, 0x123456789A},
        {qid0(0x7F7F, 0x123456789A, 7, 9), 1, 0x123456789A + 16},
        {"0x" + qid1(1, 42, 0, 0, 0), 1, 42},
        {qid1(1, 0xFFFFFFFFFFFFFFFFull, 0, 0, 0), 1, UINT64_MAX},
        {"", 0, 0},
        {std::string(64, 'f'), 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t offset = 0;
        EXPECT_EQ(ParseOriginQueueId(nullptr, c.qid.c_str(), &offset), c.ok) << c.qid;
        if (c.ok) {
            EXPECT_EQ(offset, c.offset) << c.qid;
        }
    }
    uint64_t offset = 0;
    EXPECT_EQ(ParseOriginQueueId(nullptr, nullptr, &offset), 0);
}

struct Progress {
    std::vector<std::string> lines;
};
void progress(void* data, uint32_t phase, uint64_t offset, uint64_t end, const char* text) {
    if (phase == 1) return;
    static_cast<Progress*>(data)->lines.push_back(std::to_string(phase) + " " + std::to_string(offset) + " " +
                                                  std::to_string(end) + " " + (text ? text : "(null)"));
}

// A forward run tells the progress callback phase 2 with its text, then
// the scan's phases with no text.
TEST_F(LogTransferAgent, ProgressOfAForwardRun) {
    const OpStream s = three();
    write(s);
    Progress seen;
    Block k = block();
    k.set(DBTKVQ_PROGRESS, &progress).set(DBTKVQ_PROGRESS_DATA, &seen);
    ASSERT_EQ(open(k), 0);
    ASSERT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0);
    ASSERT_GE(seen.lines.size(), 2u);
    EXPECT_EQ(seen.lines[0], "2 0 0 ID 9387:");
    EXPECT_EQ(seen.lines[1].substr(0, 2), "0 ");
    EXPECT_NE(seen.lines[1].find("(null)"), std::string::npos);
}

// Level 7's key opens an enciphered log; a block without the key cannot
// open it.
TEST_F(LogTransferAgent, TheKeyOfAnEncipheredLog) {
    options = txlog_fixture::options_of(txlog_fixture::format_of(41, true), 1024, false, e_dbfile_cipher::aes);
    write(three());
    Block k = block();
    k.set(DBTKVQ_KEY, dbfile_fixture::kKey);
    ASSERT_EQ(open(k), 0) << callback_texts();
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0) << callback_texts();
    EXPECT_EQ(out.commands.size(), 9u);
    DBTKVQFini(handle);
    handle = nullptr;
    Block without(6);
    without.set(DBTKVQ_ERROR_CALLBACK, scan_test::error_cb).set(DBTKVQ_LOG_FILE, path.c_str());
    EXPECT_EQ(open(without), 1);
    EXPECT_EQ(handle, nullptr);
}

// A finish while a transaction is open sends nothing of it.
TEST_F(LogTransferAgent, FinishingWithAnOpenTransactionSendsNothingOfIt) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    b.op(kInsert).insert(items_table(), 1, Row(1, "open", 1).v);
    ASSERT_EQ(forward(b.finish(), block()), 0) << callback_texts();
    DBTKVQFini(handle);
    handle = nullptr;
    EXPECT_TRUE(out.commands.empty());
    DBTKVQFini(nullptr);
}

int opens = 0;
int gone_before = 0;
LogScan* gone_then_open(LogScanParms* p, uint16_t* status) {
    ++opens;
    if (opens <= gone_before) {
        *status = static_cast<uint16_t>(LOG_SCAN_LOG_GONE);
        return nullptr;
    }
    return LogScanOpen(p, status);
}

// An open the log changes under is made again, a bounded number of times.
TEST_F(LogTransferAgent, TheOpenIsRetriedWhileTheLogChangesButNotForever) {
    write(three());
    opens = 0;
    gone_before = 3;
    EXPECT_EQ(KvqInit(&handle, block().data(), gone_then_open), 0);
    EXPECT_EQ(opens, 4);
    DBTKVQFini(handle);
    handle = nullptr;
    opens = 0;
    gone_before = 1000;
    EXPECT_EQ(KvqInit(&handle, block().data(), gone_then_open), -102);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(opens, 10);
    // A file that is no log: 1, and no handle.
    Block k = block();
    k.set(DBTKVQ_LOG_FILE, "/nonexistent/x.log");
    EXPECT_EQ(open(k), 1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(DBTKVQInit(nullptr, k.data()), 1);
    EXPECT_EQ(DBTKVQInit(&handle, nullptr), 1);
}

// Init, a forward run and the finish with each allocation failing in turn:
// a clean status every time, nothing left behind, and once nothing fails
// the commands of a log with a long value and a held call.
TEST_F(LogTransferAgent, EveryAllocationFailingInTurn) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    txlog_fixture::define_proc(b, 7, "DBA", "P", {{"a", kInt}}, 1);
    b.op(kInsert).insert(items_table(), 1, Row(1, "a", 1).v);
    txlog_fixture::call_proc(b, 7, {{"a", kInt}}, {int_value(3)}, 1);
    b.op(kCallEnd).simple(kCallEnd, 1);
    b.op(kCommit).simple(kCommit, 1);
    write(b.finish());
    int failures = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        out.commands.clear();
        int init = 0, run = 0;
        bool reached = false;
        {
            vostras_test::NthAllocation fail(n);
            DBTKVQHandle* h = nullptr;
            init = DBTKVQInit(&h, block().data());
            if (init == 0) run = DBTKVQProcessLog(h, nullptr, 0);
            DBTKVQFini(h);
            reached = fail.reached();
        }
        if (!reached) {
            EXPECT_EQ(init, 0);
            EXPECT_EQ(run, 0);
            EXPECT_EQ(out.commands.size(), 4u);
            break;
        }
        ++failures;
        const int status = init != 0 ? init : run;
        EXPECT_TRUE(status == 0 || status == 1 || status == 4) << init << " " << run;
        ASSERT_LT(n, 3000);
    }
    EXPECT_GT(failures, 20);
}

}  // namespace
