// The log-transfer writer and agent over fixture logs (the stand-in's op
// encoder, written as log files the agent reads from disk): the commands
// of committed transactions with their queue ids and transaction ids, row
// commands by image and flag kind, writetext chunks, procedure calls and
// their held texts, undo, the replay's limits and placeholders, and the
// agent's block levels and positioning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/fixed_clock.h"
#include "tests/vostras/logscan/scan_rig.h"
#include "tests/vostras/logscan/transfer_rig.h"
#include "vostras/logscan/log_transfer.h"
#include "vostras/logscan/log_transfer_agent.h"
#include "vostras/logscan/origin_queue_id.h"

namespace {

using namespace txlog;
using scan_test::callback_texts;
using transfer_test::Block;
using transfer_test::Command;
using transfer_test::Output;
using transfer_test::parts_of;
using transfer_test::qid0;
using transfer_test::qid1;
using transfer_test::tran;
using txlog_fixture::OpStream;
using txlog_fixture::StreamBuilder;

constexpr int64_t kClock = 1765558320;  // 2025-12-12 16:52 UTC
constexpr char kTime[] = "2025-12-12 16:52";

const a_column kItemColumns[] = {
    {"id", false, kInt, kAnyLength, false},
    {"name", false, kVarChar, 20, true},
    {"qty", false, kInt, kAnyLength, false},
};
const uint32_t kItemKey[] = {0};

a_table items_table(int32_t id = 1, const char* name = "items") {
    a_table t;
    t.id = id;
    t.owner = "DBA";
    t.name = name;
    t.columns = kItemColumns;
    t.column_count = 3;
    t.keys = kItemKey;
    t.key_count = 1;
    return t;
}

struct Row {
    a_value v[3];
    Row(int64_t id, const char* name, int64_t qty) {
        v[0] = int_value(id);
        v[1] = name != nullptr ? text_value(name) : null_value();
        v[2] = int_value(qty);
    }
};

class LogTransferTest : public scan_test::ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (handle != nullptr) DBTKVQFini(handle);
        handle = nullptr;
        ScanFixture::TearDown();
    }

    testing_util::FixedClock clock{kClock};
    Output out;
    DBTKVQHandle* handle = nullptr;

    // A level-10 block over the log file at `path`.
    Block block() {
        Block b = transfer_test::level10(&out);
        b.set(DBTKVQ_ERROR_CALLBACK, scan_test::error_cb)
            .set(DBTKVQ_MESSAGE_CALLBACK, scan_test::message_cb)
            .set(DBTKVQ_INFO_CALLBACK, scan_test::info_cb)
            .set(DBTKVQ_LOG_FILE, path.c_str());
        return b;
    }
    int open(const Block& b) {
        vostras_test::callback_record().texts.clear();
        return DBTKVQInit(&handle, b.data());
    }
    // Init over the stream, one forward run: its status.
    int forward(const OpStream& stream, const Block& b) {
        write(stream);
        const int opened = open(b);
        if (opened != 0) return 1000 + opened;
        return DBTKVQProcessLog(handle, nullptr, 0);
    }

    // A connection of user DBA, the items table defined and replicated.
    static void prologue(StreamBuilder& b, uint16_t connection = 1, bool replicated = true,
                         const a_table& t = items_table()) {
        b.op(kConnect).connect(connection, "DBA", c_ops::stored_time(2025, 12, 12, 16, 52));
        b.op(kDefineTable).define_table(t, connection);
        if (replicated) b.op(kReplicateTable).simple(kReplicateTable, connection);
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> v;
        for (const Command& c : out.commands) v.push_back(parts_of(c.text).body);
        return v;
    }
};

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
         "distribute @origin_time='" + std::string(kTime) + "', @origin_qid=0x" + qid1(commit_end, insert_at, 0, 0, 0) +
             ", @tran_id=0x" + t + " begin transaction\n",
         commit_end},
        {LTL_COMMAND_DATA,
         "distribute @origin_time='" + std::string(kTime) + "', @origin_qid=0x" +
             qid1(commit_end, insert_at, 0, 0, 100) + ", @tran_id=0x" + t +
             " applied \"items\".mw_insert yielding after @\"id\"=1,@\"name\"='one',@\"qty\"=10\n",
         commit_end},
        {LTL_COMMAND_COMMIT,
         "distribute @origin_time='" + std::string(kTime) + "', @origin_qid=0x" +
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

}  // namespace
