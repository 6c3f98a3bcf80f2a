// The log-transfer writer and agent over fixture logs (the stand-in's op
// encoder, written as log files the agent reads from disk): the commands
// of committed transactions with their queue ids and transaction ids, row
// commands by image and flag kind, writetext chunks, procedure calls and
// their held texts, undo, and the replay's limits and placeholders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/vostras/db_files.h"
#include "tests/vostras/logscan/transfer_fixture.h"
#include "vostras/logscan/log_transfer.h"
#include "vostras/logscan/log_transfer_agent.h"
#include "vostras/logscan/origin_queue_id.h"

namespace {

using namespace txlog;
using namespace transfer_test;
using scan_test::callback_texts;
using txlog_fixture::OpStream;
using txlog_fixture::StreamBuilder;

// One insert with no begin op: at the commit, after message 6187, the
// begin, the insert and the commit, in order, with one transaction id,
// the commit's offset as commit position and each op's start in its queue
// id.
TEST_F(LogTransferTest, AnInsertWithoutBeginGivesBeginInsertAndCommit) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    const Row row(1, "one", 10);
    b.op(kInsert).insert(items_table(), 1, row.v);
    b.op(kCommit).simple(kCommit, 1);
    const OpStream s = b.finish();
    ASSERT_EQ(forward(s, block()), 0) << callback_texts();
    ASSERT_EQ(out.commands.size(), 3u) << callback_texts();
    const uint64_t insert_at = at(s, 3), commit_at = at(s, 4), commit_end = end_of(s);
    const std::string t = tran(commit_end);
    const std::vector<Command> expect = {
        {LTL_COMMAND_BEGIN,
         "distribute @origin_time='" + std::string(kOriginTime) + "', @origin_qid=0x" + qid1(commit_end, insert_at, 0, 0, 0) +
             ", @tran_id=0x" + t + " begin transaction\n",
         commit_end},
        {LTL_COMMAND_DATA,
         "distribute @origin_time='" + std::string(kOriginTime) + "', @origin_qid=0x" +
             qid1(commit_end, insert_at, 0, 0, 100) + ", @tran_id=0x" + t +
             " applied \"items\".mw_insert yielding after @\"id\"=1,@\"name\"='one',@\"qty\"=10\n",
         commit_end},
        {LTL_COMMAND_COMMIT,
         "distribute @origin_time='" + std::string(kOriginTime) + "', @origin_qid=0x" +
             qid1(commit_end, commit_at, 0, 0, 200) + ", @tran_id=0x" + t + " commit transaction \n",
         commit_end},
    };
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(out.commands[i].kind, expect[i].kind) << i;
        EXPECT_EQ(out.commands[i].text, expect[i].text) << i;
        EXPECT_EQ(out.commands[i].commit, expect[i].commit) << i;
    }
    EXPECT_EQ(out.bad_lengths, 0u);
    EXPECT_NE(callback_texts().find("E ID 6187:"), std::string::npos) << callback_texts();
}


// The origin time follows the time zone from one transaction to the next,
// also within one minute of the wall clock: here the output callback moves TZ
// on after the first commit, and the second transaction is two hours later.
TEST_F(LogTransferTest, TheOriginTimeFollowsTheTimeZoneWithinAMinute) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    const Row one(1, "one", 10), two(2, "two", 20);
    b.op(kInsert).insert(items_table(), 1, one.v);
    b.op(kCommit).simple(kCommit, 1);
    b.op(kInsert).insert(items_table(), 1, two.v);
    b.op(kCommit).simple(kCommit, 1);
    const OpStream s = b.finish();
    Block moving = block();
    moving.set(DBTKVQ_POSITION_OUTPUT, +[](void* context, const LtlOutputRecord* r, uint32_t low, uint32_t high) {
        const int answer = position_output(context, r, low, high);
        if (r->kind == LTL_COMMAND_COMMIT) {
            setenv("TZ", "UTC-2", 1);
            tzset();
        }
        return answer;
    });
    const int ran = forward(s, moving);
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(ran, 0) << callback_texts();
    ASSERT_EQ(out.commands.size(), 6u) << callback_texts();
    const std::string first = "distribute @origin_time='" + std::string(kOriginTime) + "'";
    const std::string later = "distribute @origin_time='2025-12-12 18:52'";
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(out.commands[i].text.compare(0, (i < 3 ? first : later).size(), i < 3 ? first : later), 0)
            << i << ": " << out.commands[i].text;
    }
}

// Row commands as each image gives them: an update's changed columns, then
// (below language 101) the old values of the columns it left alone, then
// its old values; a delete's old values; NULL; tables the log does not
// replicate, excluded users, rolled-back work and transactions of markers
// only give nothing.
TEST_F(LogTransferTest, RowCommandsByImageAndLanguage) {
    auto transactions = [](StreamBuilder& b) {
        prologue(b);
        const a_table plain = items_table(2, "plain");
        b.op(kDefineTable).define_table(plain, 1);
        const Row one(1, nullptr, 10), two(2, "it's", 20);
        b.op(kInsert).insert(items_table(), 1, one.v);
        b.op(kInsert).insert(items_table(), 1, two.v);
        b.op(kCommit).simple(kCommit, 1);
        a_value key[1] = {int_value(1)};
        a_column_entry set[1] = {{2, int_value(11)}};
        b.op(kUpdate).update(items_table(), 1, key, set, 1);
        a_value key2[1] = {int_value(2)};
        b.op(kDelete).delete_row(items_table(), 1, key2);
        b.op(kCommit).simple(kCommit, 1);
        // Rolled back; only markers; a plain table's row.
        b.op(kInsert).insert(items_table(), 1, Row(3, "three", 30).v);
        b.op(kRollback).simple(kRollback, 1);
        b.op(kInsert).insert(plain, 1, Row(4, "four", 40).v);
        b.op(kCommit).simple(kCommit, 1);
        b.op(kBeginTransaction).simple(kBeginTransaction, 1);
        b.op(kCommit).simple(kCommit, 1);
    };
    for (uint32_t language : {100u, 101u}) {
        SCOPED_TRACE(language);
        out.commands.clear();
        StreamBuilder b(txlog_fixture::format_of(41, true));
        transactions(b);
        Block k = block();
        k.option(DBTKVQ_OPTION_LANGUAGE).set(DBTKVQ_LANGUAGE, language);
        ASSERT_EQ(forward(b.finish(), k), 0) << callback_texts();
        const std::string update = language < 101
                                       ? "applied \"items\".mw_update yielding after @\"qty\"=11,@\"id\"=1 before @\"id\"=1\n"
                                       : "applied \"items\".mw_update yielding after @\"qty\"=11 before @\"id\"=1\n";
        EXPECT_EQ(bodies(), (std::vector<std::string>{
                                "begin transaction\n",
                                "applied \"items\".mw_insert yielding after @\"id\"=1,@\"name\"=NULL,@\"qty\"=10\n",
                                "applied \"items\".mw_insert yielding after @\"id\"=2,@\"name\"='it''s',@\"qty\"=20\n",
                                "commit transaction \n",
                                "begin transaction\n",
                                update,
                                "applied \"items\".mw_delete yielding before @\"id\"=2\n",
                                "commit transaction \n",
                            }));
        DBTKVQFini(handle);
        handle = nullptr;
    }
}

// The table name qualified by its owner (block level 8, word 40), and the
// begin command with the agent's user and password.
TEST_F(LogTransferTest, OwnerQualifiedNamesAndTheBeginsUser) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    b.op(kBeginTransaction).simple(kBeginTransaction, 1);
    b.op(kInsert).insert(items_table(), 1, Row(1, "a", 1).v);
    b.op(kCommit).simple(kCommit, 1);
    Block k = block();
    k.set(DBTKVQ_OWNER_NAMES, 0x101).option(DBTKVQ_OPTION_USER).set(DBTKVQ_USER, "rs_user").set(DBTKVQ_PASSWORD, "pw");
    ASSERT_EQ(forward(b.finish(), k), 0) << callback_texts();
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            "begin transaction for 'rs_user'/'pw'\n",
                            "applied \"DBA.items\".mw_insert yielding after @\"id\"=1,@\"name\"='a',@\"qty\"=1\n",
                            "commit transaction \n",
                        }));
    EXPECT_EQ(callback_texts().find("ID 6187:"), std::string::npos) << "the log began the transaction";
}


// Undo removes the last units: a marker record (a plain table's row) as
// well as a command; a transaction's first row undone keeps its begin, so
// the later rows still go out after one; Undo with a negative count writes
// markers that a later undo takes back.
TEST_F(LogTransferTest, UndoTakesBackUnitsMarkersIncluded) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    const a_table plain = items_table(2, "plain");
    b.op(kDefineTable).define_table(plain, 1);
    b.op(kInsert).insert(items_table(), 1, Row(1, "first", 1).v);
    b.op(kUndo).undo(1, 1);
    b.op(kInsert).insert(items_table(), 1, Row(2, "kept", 2).v);
    b.op(kInsert).insert(plain, 1, Row(3, "marker", 3).v);
    b.op(kUndo).undo(1, 1);  // the marker
    b.op(kInsert).insert(items_table(), 1, Row(4, "gone", 4).v);
    b.op(kUndo).undo(1, -2);  // two markers
    b.op(kUndo).undo(1, 3);   // the two markers and row 4
    b.op(kCommit).simple(kCommit, 1);
    ASSERT_EQ(forward(b.finish(), block()), 0) << callback_texts();
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            "begin transaction\n",
                            "applied \"items\".mw_insert yielding after @\"id\"=2,@\"name\"='kept',@\"qty\"=2\n",
                            "commit transaction \n",
                        }));
}

// A Move sends nothing but is a row the log's undo counts: undoing it
// leaves the row before it alone.
TEST_F(LogTransferTest, AMoveIsAUnitOfItsOwn) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    b.op(kInsert).insert(items_table(), 1, Row(1, "kept", 1).v);
    a_value key[1] = {int_value(1)};
    c_ops& o = b.op(kMove);
    o.header(kMove, 1, 1);
    o.key_image(items_table(), key, false);
    b.op(kUndo).undo(1, 1);
    b.op(kCommit).simple(kCommit, 1);
    ASSERT_EQ(forward(b.finish(), block()), 0) << callback_texts();
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            "begin transaction\n",
                            "applied \"items\".mw_insert yielding after @\"id\"=1,@\"name\"='kept',@\"qty\"=1\n",
                            "commit transaction \n",
                        }));
}

// Queue ids by the log's format version: layout 0 (28 '0', the position
// plus A and B) below 39 and for the newer layout's 1000 to 1004, layout 1
// ("01" at 8-9, the kind last) from 39 on; below 35 a command names the
// offset its op handed on (the op's end), from 35 on the op's start.
TEST_F(LogTransferTest, QueueIdLayoutsByFormatVersion) {
    vostras_test::place_provider(resources_.install_dir());
    struct Case {
        uint16_t version;
        bool newer;
        int layout;
    } cases[] = {{34, false, 0}, {38, false, 0}, {39, false, 1}, {41, false, 1}, {1002, true, 0}, {1005, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        out.commands.clear();
        const a_format f = c.newer ? txlog_fixture::newer_format(c.version) : txlog_fixture::format_of(c.version, true);
        options = txlog_fixture::options_of(f, 1024);
        StreamBuilder b(f);
        prologue(b);
        b.op(kInsert).insert(items_table(), 1, Row(1, "a", 1).v);
        b.op(kCommit).simple(kCommit, 1);
        const OpStream s = b.finish();
        ASSERT_EQ(forward(s, block()), 0) << callback_texts();
        ASSERT_EQ(out.commands.size(), 3u);
        const uint64_t end = end_of(s);
        const uint64_t insert = c.version >= 35 ? at(s, 3) : at(s, 4);
        const uint64_t commit = c.version >= 35 ? at(s, 4) : end;
        const std::vector<std::string> qids =
            c.layout == 1 ? std::vector<std::string>{qid1(end, insert, 0, 0, 0), qid1(end, insert, 0, 0, 100),
                                                     qid1(end, commit, 0, 0, 200)}
                          : std::vector<std::string>{qid0(end, insert), qid0(end, insert), qid0(end, commit)};
        for (size_t i = 0; i < 3; ++i) {
            const transfer_test::Parts p = parts_of(out.commands[i].text);
            ASSERT_TRUE(p.ok) << out.commands[i].text;
            EXPECT_EQ(p.qid, qids[i]) << i;
            uint64_t back = 0;
            ASSERT_EQ(ParseOriginQueueId(scan_test::error_cb, p.qid.c_str(), &back), 1);
            EXPECT_EQ(back, i < 2 ? insert : commit) << "the id reads back as its op's position";
        }
        DBTKVQFini(handle);
        handle = nullptr;
    }
}

// The origin names are the connection string's server and database names,
// two digits a character: server "ab" is 56 '0' and 6162. A string that
// does not parse gives zeros.
TEST_F(LogTransferTest, OriginNamesFromTheConnectionString) {
    struct Case {
        const char* connection;
        std::string server, database;
    } cases[] = {{"ENG=ab", "ab", ""},
                 {"UID=dba;ENG=server_one;DBN=the_database", "server_one", "the_database"},
                 {"ENG=abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123", ""},
                 {"this is no connection string", "", ""},
                 {nullptr, "", ""}};
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    b.op(kInsert).insert(items_table(), 1, Row(1, "a", 1).v);
    b.op(kCommit).simple(kCommit, 1);
    const OpStream s = b.finish();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection ? c.connection : "(none)");
        out.commands.clear();
        Block k = block();
        k.set(DBTKVQ_CONNECTION, c.connection);
        ASSERT_EQ(forward(s, k), 0) << callback_texts();
        ASSERT_EQ(out.commands.size(), 3u);
        for (const Command& cmd : out.commands)
            EXPECT_EQ(parts_of(cmd.text).tran, tran(end_of(s), c.server, c.database));
        DBTKVQFini(handle);
        handle = nullptr;
    }
    EXPECT_EQ(transfer_test::origin_name("ab"), std::string(56, '0') + "6162");
}


// ---- Long values ----

const a_column kDocColumns[] = {
    {"id", false, kInt, kAnyLength, false},
    {"note", false, kVarChar, 200, true},
    {"body", false, kTextType, kAnyLength, true},
    {"data", false, kLongBinary, kAnyLength, true},
};

a_table docs_table(bool keyed = true) {
    a_table t = txlog_fixture::keyed_on_first(5, "DBA", keyed ? "docs" : "notes", kDocColumns, 4);
    if (!keyed) {
        t.keys = nullptr;
        t.key_count = 0;
    }
    return t;
}

// A block that spills long values: a threshold and language 101.
Block spilling(Block k, uint32_t threshold = 100) {
    k.option(DBTKVQ_OPTION_THRESHOLD | DBTKVQ_OPTION_LANGUAGE)
        .set(DBTKVQ_THRESHOLD, threshold)
        .set(DBTKVQ_LANGUAGE, 101);
    return k;
}

std::string pattern(size_t n) {
    std::string v(n, ' ');
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>('a' + i % 26);
    return v;
}

// Values of long columns go to the temporary store and out as writetext
// commands: a 4000-byte piece as 3072 bytes ("first", the length, B = 2)
// and 928 ("last", B 3072 higher), an empty one as one chunk of 0 bytes
// ("!!!"); the row command carries their flag words. Bytes that look like
// placeholders ("@origin_time" and sixteen 0xB0, sixteen 0x7F) arrive as
// they were, in a value kept in memory and in a chunk alike.
TEST_F(LogTransferTest, LongValuesGoOutInWritetextChunks) {
    const std::string look_alike = "@origin_time" + std::string(16, '\xB0') + std::string(16, '\x7F');
    const std::string body = pattern(4000 - look_alike.size()) + look_alike;
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b, 1, true, docs_table());
    a_value row[4] = {int_value(1), text_value(look_alike.c_str()),
                      bytes_value(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                      bytes_value(reinterpret_cast<const uint8_t*>(""), 0)};
    b.op(kInsert).insert(docs_table(), 1, row);
    b.op(kCommit).simple(kCommit, 1);
    const OpStream s = b.finish();
    ASSERT_EQ(forward(s, spilling(block())), 0) << callback_texts();
    const std::vector<std::string> got = bodies();
    ASSERT_EQ(got.size(), 6u) << callback_texts();
    EXPECT_EQ(got[1], "applied \"docs\".mw_insert yielding after @\"id\"=1,@\"note\"='" + look_alike +
                          "',@\"body\"=hastext always_rep,@\"data\"=hastext always_rep\n");
    EXPECT_EQ(got[2], "applied 'docs'.mw_writetext append first changed with log textlen = 4000 @\"body\"=~.!Q!" +
                          body.substr(0, 3072) + "\n");
    EXPECT_EQ(got[3], "applied 'docs'.mw_writetext append last changed @\"body\"=~.!/A" + body.substr(3072) + "\n");
    EXPECT_EQ(got[4], "applied 'docs'.mw_writetext append first last changed with log textlen = 0 @\"data\"=~/!!!\n");
    const uint64_t insert = at(s, 3), end = end_of(s);
    EXPECT_EQ(parts_of(out.commands[2].text).qid, qid1(end, insert, 3, 2, 100));
    EXPECT_EQ(parts_of(out.commands[3].text).qid, qid1(end, insert, 3, 3074, 100));
    EXPECT_EQ(parts_of(out.commands[4].text).qid, qid1(end, insert, 4, 2, 100));
    for (const Command& c : out.commands) EXPECT_EQ(parts_of(c.text).time, kOriginTime);
}

// An update of a table whose key image is the whole old row: the old
// long value is written by the new one's flag word (nullable: "tpinit"),
// by "notrep" when the update left it alone; only a changed long value
// goes out as writetext.
TEST_F(LogTransferTest, UpdatesOfLongValuesByFlagKind) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table notes = docs_table(false);
    prologue(b, 1, true, notes);
    const uint8_t old_body[] = "old body", no_data[] = "";
    a_value old_row[4] = {int_value(1), text_value("n"), bytes_value(old_body, 8), bytes_value(no_data, 0)};
    a_column_entry body_set[1] = {{2, bytes_value(reinterpret_cast<const uint8_t*>("new"), 3)}};
    b.op(kUpdate).update(notes, 1, old_row, body_set, 1);
    a_column_entry id_set[1] = {{0, int_value(2)}};
    b.op(kUpdate).update(notes, 1, old_row, id_set, 1);
    b.op(kCommit).simple(kCommit, 1);
    ASSERT_EQ(forward(b.finish(), spilling(block())), 0) << callback_texts();
    const std::string before = "before @\"id\"=1,@\"note\"='n',@\"body\"=";
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            "begin transaction\n",
                            "applied \"notes\".mw_update yielding after @\"body\"=hastext always_rep " + before +
                                "tpinit always_rep,@\"data\"=notrep always_rep\n",
                            "applied 'notes'.mw_writetext append first last changed with log textlen = 3 "
                            "@\"body\"=~.!!$new\n",
                            "applied \"notes\".mw_update yielding after @\"id\"=2 " + before +
                                "notrep always_rep,@\"data\"=notrep always_rep\n",
                            "commit transaction \n",
                        }));
}

// A command longer than 16,384 bytes fails the run with message 6126; the
// rest of that transaction never goes out, and the connection's next
// transaction goes out whole and alone. An output callback that refuses a
// command fails the run as well.
TEST_F(LogTransferTest, TooLongCommandsAndRefusedOutputFailTheRun) {
    const a_column columns[] = {{"id", false, kInt, kAnyLength, false}, {"text", false, kTextType, kAnyLength, true}};
    a_table wide = items_table(7, "wide");
    wide.columns = columns;
    wide.column_count = 2;
    const std::string big(17 * 1024, 'x');
    a_value first[2] = {int_value(1), text_value(big.c_str())};
    StreamBuilder c(txlog_fixture::format_of(41, true));
    prologue(c, 1, true, wide);
    c.op(kInsert).insert(wide, 1, first);
    c.op(kCommit).simple(kCommit, 1);
    a_value second[2] = {int_value(2), text_value("small")};
    c.op(kInsert).insert(wide, 1, second);
    c.op(kCommit).simple(kCommit, 1);
    ASSERT_EQ(forward(c.finish(), block()), LOG_SCAN_FAILED) << callback_texts();
    EXPECT_NE(callback_texts().find("E ID 6126:"), std::string::npos) << callback_texts();
    EXPECT_EQ(bodies(), std::vector<std::string>{"begin transaction\n"});
    out.commands.clear();
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0) << callback_texts();
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            "begin transaction\n",
                            "applied \"wide\".mw_insert yielding after @\"id\"=2,@\"text\"='small'\n",
                            "commit transaction \n",
                        }));
    for (const Command& cmd : out.commands) EXPECT_LE(cmd.text.size(), 16384u);

    // Refused at the second command.
    DBTKVQFini(handle);
    handle = nullptr;
    out.commands.clear();
    StreamBuilder d(txlog_fixture::format_of(41, true));
    prologue(d);
    d.op(kInsert).insert(items_table(), 1, Row(1, "a", 1).v);
    d.op(kCommit).simple(kCommit, 1);
    d.op(kInsert).insert(items_table(), 1, Row(2, "b", 2).v);
    d.op(kCommit).simple(kCommit, 1);
    write(d.finish());
    ASSERT_EQ(open(block()), 0);
    out.answer = 0;
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), LOG_SCAN_FAILED);
    EXPECT_EQ(out.commands.size(), 1u);
    out.answer = 1;
    out.commands.clear();
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), 0);
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            "begin transaction\n",
                            "applied \"items\".mw_insert yielding after @\"id\"=2,@\"name\"='b',@\"qty\"=2\n",
                            "commit transaction \n",
                        }));
}


// ---- Procedure calls ----

using txlog_fixture::ProcParam;

void define_proc(StreamBuilder& b, int32_t id, const char* name, const std::vector<ProcParam>& params) {
    txlog_fixture::define_proc(b, id, "DBA", name, params, 1);
}
void call(StreamBuilder& b, int32_t id, const std::vector<ProcParam>& params, const std::vector<a_value>& args) {
    txlog_fixture::call_proc(b, id, params, args, 1);
}
void call_end(StreamBuilder& b) { b.op(kCallEnd).simple(kCallEnd, 1); }

const std::vector<ProcParam> kP = {{"@a", kInt}, {"b", kVarChar}};

// Held "execute" commands: a call that changed no replicated row sends its
// own text when it ends (if its transaction has a command); an update
// inside it takes the text as its function name, an insert drops it; a
// call ending before any command of its transaction sends nothing; nested
// calls each send their own text; a long argument grows the held text.
TEST_F(LogTransferTest, HeldCallsTakenDroppedNestedAndSent) {
    const std::string long_b = pattern(1000);
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    define_proc(b, 7, "P", kP);
    define_proc(b, 8, "Q", kP);
    a_value key[1] = {int_value(1)};
    a_column_entry set[1] = {{2, int_value(7)}};
    // 1: a command first, then a call with nothing inside.
    b.op(kInsert).insert(items_table(), 1, Row(1, "a", 1).v);
    call(b, 7, kP, {int_value(5), text_value("x")});
    call_end(b);
    b.op(kCommit).simple(kCommit, 1);
    // 2: an update inside takes the call's text.
    call(b, 7, kP, {int_value(6), null_value()});
    b.op(kUpdate).update(items_table(), 1, key, set, 1);
    b.op(kInsert).insert(items_table(), 1, Row(9, "in", 9).v);  // a marker: the call carries it
    call_end(b);
    b.op(kCommit).simple(kCommit, 1);
    // 3: an insert inside drops it; the rows go as rows.
    call(b, 7, kP, {int_value(7), text_value("y")});
    b.op(kInsert).insert(items_table(), 1, Row(2, "b", 2).v);
    b.op(kUpdate).update(items_table(), 1, key, set, 1);
    call_end(b);
    b.op(kCommit).simple(kCommit, 1);
    // 4: a call before any command sends nothing; its text does not carry
    // over into the next call.
    call(b, 7, kP, {int_value(8), text_value("lost")});
    call_end(b);
    b.op(kInsert).insert(items_table(), 1, Row(3, "c", 3).v);
    call(b, 8, kP, {int_value(9), text_value(long_b.c_str())});
    call_end(b);
    b.op(kCommit).simple(kCommit, 1);
    // 5: nested calls, each with its own text.
    b.op(kInsert).insert(items_table(), 1, Row(4, "d", 4).v);
    call(b, 7, kP, {int_value(10), text_value("outer")});
    call(b, 8, kP, {int_value(11), text_value("inner")});
    call_end(b);
    call_end(b);
    b.op(kCommit).simple(kCommit, 1);
    // 6: an update in the inner call takes the inner text only.
    b.op(kInsert).insert(items_table(), 1, Row(5, "e", 5).v);
    call(b, 7, kP, {int_value(12), text_value("outer")});
    call(b, 8, kP, {int_value(13), text_value("inner")});
    b.op(kUpdate).update(items_table(), 1, key, set, 1);
    call_end(b);
    call_end(b);
    b.op(kCommit).simple(kCommit, 1);
    ASSERT_EQ(forward(b.finish(), block()), 0) << callback_texts();
    const std::string begin = "begin transaction\n", commit = "commit transaction \n";
    auto insert = [](int id, const char* name) {
        return "applied \"items\".mw_insert yielding after @\"id\"=" + std::to_string(id) + ",@\"name\"='" + name +
               "',@\"qty\"=" + std::to_string(id) + "\n";
    };
    const std::string update_tail = " yielding after @\"qty\"=7,@\"id\"=1 before @\"id\"=1\n";
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            // 1
                            begin, insert(1, "a"), "execute \"P\" @\"a\"=5,\"b\"='x'\n", commit,
                            // 2
                            begin, "applied \"items\".\"P\" @\"a\"=6,\"b\"=" + update_tail, commit,
                            // 3
                            begin, insert(2, "b"), "applied \"items\".mw_update" + update_tail, commit,
                            // 4
                            begin, insert(3, "c"), "execute \"Q\" @\"a\"=9,\"b\"='" + long_b + "'\n", commit,
                            // 5
                            begin, insert(4, "d"), "execute \"Q\" @\"a\"=11,\"b\"='inner'\n",
                            "execute \"P\" @\"a\"=10,\"b\"='outer'\n", commit,
                            // 6
                            begin, insert(5, "e"), "applied \"items\".\"Q\" @\"a\"=13,\"b\"='inner'" + update_tail,
                            "execute \"P\" @\"a\"=12,\"b\"='outer'\n", commit,
                        }));
}

// A replicated function (procedure option word, language above 102) is
// sent at once as "execute repfunc", and the rows inside it stay markers.
// Below language 103 the option word is not read.
TEST_F(LogTransferTest, ReplicatedFunctionsAreSentAtOnce) {
    StreamBuilder b(txlog_fixture::format_of(41, true));
    prologue(b);
    define_proc(b, 7, "F", kP);
    call(b, 7, kP, {int_value(5), text_value("it's")});
    b.op(kInsert).insert(items_table(), 1, Row(1, "in", 1).v);
    call_end(b);
    b.op(kCommit).simple(kCommit, 1);
    const OpStream s = b.finish();
    Block k = block();
    k.option(DBTKVQ_OPTION_LANGUAGE).set(DBTKVQ_LANGUAGE, 103).set(DBTKVQ_PROCEDURE_OPTION, 1);
    ASSERT_EQ(forward(s, k), 0) << callback_texts();
    EXPECT_EQ(bodies(), (std::vector<std::string>{"begin transaction\n",
                                                  "execute repfunc \"F\" @\"a\"=5,\"b\"='it''s'\n",
                                                  "commit transaction \n"}));
    DBTKVQFini(handle);
    handle = nullptr;
    out.commands.clear();
    k.set(DBTKVQ_LANGUAGE, 102);
    ASSERT_EQ(forward(s, k), 0) << callback_texts();
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            "begin transaction\n",
                            "applied \"items\".mw_insert yielding after @\"id\"=1,@\"name\"='in',@\"qty\"=1\n",
                            "commit transaction \n"}));
}

// "mw_marker" sends its one character argument as the command. On an
// excluded connection it fails with 6136 (status 1); without exactly one
// non-NULL character argument with 6116 (status 2).
TEST_F(LogTransferTest, MarkerCalls) {
    {
        StreamBuilder b(txlog_fixture::format_of(41, true));
        prologue(b);
        define_proc(b, 3, "mw_marker", {{"text", kVarChar}});
        call(b, 3, {{"text", kVarChar}}, {text_value("rs_marker 42")});
        call_end(b);
        b.op(kCommit).simple(kCommit, 1);
        ASSERT_EQ(forward(b.finish(), block()), 0) << callback_texts();
        EXPECT_EQ(bodies(),
                  (std::vector<std::string>{"begin transaction\n", "rs_marker 42\n", "commit transaction \n"}));
        DBTKVQFini(handle);
        handle = nullptr;
    }
    struct Case {
        const char* what;
        std::vector<ProcParam> params;
        std::vector<a_value> args;
        bool excluded;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"excluded", {{"text", kVarChar}}, {text_value("m")}, true, 1, "E ID 6136:"},
        {"two", {{"text", kVarChar}, {"more", kVarChar}}, {text_value("m"), text_value("n")}, false, 2, "E ID 6116:"},
        {"int", {{"n", kInt}}, {int_value(4)}, false, 2, "E ID 6116:"},
        {"null", {{"text", kVarChar}}, {null_value()}, false, 2, "E ID 6116:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.commands.clear();
        StreamBuilder b(txlog_fixture::format_of(41, true));
        prologue(b);
        define_proc(b, 3, "mw_marker", c.params);
        call(b, 3, c.params, c.args);
        call_end(b);
        b.op(kCommit).simple(kCommit, 1);
        DBTKVQUser dba{nullptr, "dba"};
        Block k = block();
        if (c.excluded) k.set(DBTKVQ_EXCLUDED_USERS, &dba);
        EXPECT_EQ(forward(b.finish(), k), c.status) << callback_texts();
        EXPECT_NE(callback_texts().find(c.message), std::string::npos) << callback_texts();
        EXPECT_TRUE(out.commands.empty());
        DBTKVQFini(handle);
        handle = nullptr;
    }
}

}  // namespace
