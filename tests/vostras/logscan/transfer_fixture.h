// The log-transfer tests' fixture over fixture logs: the items table and
// its rows, a connection's prologue (connect, define, replicate), blocks
// over the log file the fixture writes, the agent opened and run forward,
// the commands' bodies; the clock fixed at 2025-12-12 16:52 UTC.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/fixed_clock.h"
#include "tests/vostras/logscan/scan_rig.h"
#include "tests/vostras/logscan/transfer_rig.h"
#include "vostras/logscan/log_transfer_agent.h"

namespace transfer_test {

using namespace txlog;
using scan_test::callback_texts;
using txlog_fixture::OpStream;
using txlog_fixture::StreamBuilder;

constexpr int64_t kClock = 1765558320;  // 2025-12-12 16:52 UTC
constexpr char kOriginTime[] = "2025-12-12 16:52";

const a_column kItemColumns[] = {
    {"id", false, kInt, kAnyLength, false},
    {"name", false, kVarChar, 20, true},
    {"qty", false, kInt, kAnyLength, false},
};
const uint32_t kItemKey[] = {0};

inline a_table items_table(int32_t id = 1, const char* name = "items") {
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

}  // namespace transfer_test
