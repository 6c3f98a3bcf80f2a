// The scanner's corruption check and op listing over fixture logs with the
// recording handler: damaged bytes between ops are searched past (the
// patch suggestion names them, the handler sees every good op and nothing
// of the trials), a damaged tail ends, the check's own state goes back, and
// the listing and dump lines show each op.
#include <gtest/gtest.h>

#include <string>

#include "tests/vostras/logscan/scan_rig.h"

namespace {

using namespace scan_test;
using namespace txlog;

const uint32_t kWhen = c_ops::stored_time(2026, 12, 12, 16, 52);
constexpr uint8_t kListing = 0x01;
constexpr uint8_t kCheck = 0x08;

const a_column kColumns[] = {
    {"k", false, kInt, kAnyLength, false},
    {"v", false, kVarChar, 8, true},
};

a_table table_t() {
    a_table t;
    t.id = 10;
    t.owner = "dba";
    t.name = "t";
    t.columns = kColumns;
    t.column_count = 2;
    static const uint32_t keys[] = {0};
    t.keys = keys;
    t.key_count = 1;
    return t;
}

class CorruptionCheckTest : public ScanFixture {
protected:
    // Connection 5 defines t and inserts rows 1..n, committing after each
    // `per_commit` rows.
    OpStream rows(uint16_t version, int n, int per_commit = 2) {
        txlog_fixture::StreamBuilder b(txlog_fixture::format_of(version, true));
        const a_table t = table_t();
        b.op(kConnect).connect(5, "dba", kWhen);
        b.op(kDefineTable).define_table(t, 5);
        for (int i = 1; i <= n; ++i) {
            const std::string v = "v" + std::to_string(i);
            a_value row[2] = {int_value(i), text_value(v.c_str())};
            b.op(kInsert).insert(t, 5, row);
            if (i % per_commit == 0) b.op(kCommit).simple(kCommit, 5);
        }
        return b.finish();
    }
    // The stream with `garbage` in front of op `index` (the end for the
    // number of ops), written as the log file.
    void write_damaged(OpStream s, size_t index, const Bytes& garbage) {
        const size_t at = index < s.ops.size() ? s.ops[index].start : s.bytes.size();
        s.bytes.insert(s.bytes.begin() + static_cast<std::ptrdiff_t>(at), garbage.begin(), garbage.end());
        for (size_t i = index; i < s.ops.size(); ++i) s.ops[i].start += garbage.size();
        write(s);
        damage_at = txlog_fixture::offset_in_file(options, at);
    }
    LogScanParms checked() {
        LogScanParms p = parms();
        p.flags = kCheck;
        p.check_op_limit = 3;
        p.check_byte_limit = 20;
        return p;
    }
    uint64_t damage_at = 0;
};

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(CorruptionCheckTest, GarbageBetweenOpsIsPatchedAndEveryLaterOpReachesTheHandler) {
    const OpStream clean = rows(41, 8);
    write(clean);
    const Result whole = scan(checked());
    ASSERT_EQ(whole.run, 0) << whole.texts;

    // Three bytes that begin no op, in front of the fourth row's insert.
    write_damaged(clean, 5, {0xFF, 0xFE, 0xFD});
    const Result r = scan(checked());
    EXPECT_EQ(r.run, 0) << r.texts;
    EXPECT_EQ(r.close, 0);
    EXPECT_NE(r.texts.find("E Corruption in log file was detected\n"), std::string::npos) << r.texts;
    char line[128];
    snprintf(line, sizeof line, "E Patch from %010llu to %010llu using NOP\n", (unsigned long long)damage_at,
             (unsigned long long)(damage_at + 2));
    EXPECT_NE(r.texts.find(line), std::string::npos) << r.texts;
    // Every op but the damage reaches the handler, each once: the same
    // calls as the clean log's, the offsets after it moved by three.
    EXPECT_EQ(count(r.trace, "insertRow"), 8);
    EXPECT_EQ(count(r.trace, "commit"), 4);
    EXPECT_EQ(lines_with(r.trace, "enterConnection"), lines_with(whole.trace, "enterConnection"));
    // The corrupt op is reported once, where it was met; the trials are
    // silent, and the pass did not end there.
    EXPECT_EQ(r.texts.substr(0, r.texts.find("E Corruption")), "E ID 5459: 63\nE ID 8558: " + std::to_string(damage_at) + "\n");
    EXPECT_EQ(r.texts.find("ID 8628"), std::string::npos) << r.texts;
}

TEST_F(CorruptionCheckTest, WithoutTheCheckTheDamageEndsThePass) {
    write_damaged(rows(41, 8), 5, {0xFF, 0xFE, 0xFD});
    const Result r = scan(parms());
    EXPECT_EQ(r.run, 2);
    EXPECT_NE(r.texts.find("E ID 8628: "), std::string::npos) << r.texts;
    EXPECT_EQ(count(r.trace, "insertRow"), 2);
}

TEST_F(CorruptionCheckTest, ADamagedTailEndsTheCheckAndTheScanAtTheLogsEnd) {
    const OpStream s = rows(41, 4);
    write_damaged(s, s.ops.size(), Bytes(200, 0xFF));
    const Result r = scan(checked());
    EXPECT_EQ(r.run, 253) << r.texts;
    EXPECT_EQ(r.close, 0);
    char line[160];
    snprintf(line, sizeof line, "E Entire log after %010llu (or possibly %010llu) seems corrupt\n",
             (unsigned long long)damage_at, (unsigned long long)damage_at);
    EXPECT_NE(r.texts.find(line), std::string::npos) << r.texts;
    EXPECT_EQ(r.texts.find("Patch from"), std::string::npos) << r.texts;
    EXPECT_EQ(count(r.trace, "insertRow"), 4);
}

TEST_F(CorruptionCheckTest, GoodOpsTooFewForTheLimitsBeforeTheEndAreReportedAndRead) {
    const OpStream s = rows(41, 4, 1);
    // Damage before the last insert and its commit: two ops, fewer than
    // the limit of three.
    write_damaged(s, s.ops.size() - 2, {0xFF});
    const Result r = scan(checked());
    EXPECT_EQ(r.close, 0) << r.texts;
    EXPECT_NE(r.texts.find("E Warning: Only 2 ops and "), std::string::npos) << r.texts;
    EXPECT_NE(r.texts.find(" bytes were recognized before the log ended\n"), std::string::npos) << r.texts;
    EXPECT_NE(r.texts.find("using NOP"), std::string::npos) << r.texts;
    EXPECT_EQ(count(r.trace, "insertRow"), 4);
    EXPECT_EQ(count(r.trace, "commit"), 4);
}

TEST_F(CorruptionCheckTest, TrialsLeaveNoDefinitionOrConnectionBehind) {
    // The damage decodes as ops for a while: a Connect of connection 9 and
    // a definition of table 40, then bytes that begin nothing. Neither
    // reaches the handler, and the ops after the damage are read as the
    // log wrote them.
    txlog_fixture::StreamBuilder junk(txlog_fixture::format_of(41, true));
    a_table other = table_t();
    other.id = 40;
    other.name = "junk";
    junk.op(kConnect).connect(9, "x", kWhen);
    junk.op(kDefineTable).define_table(other, 9);
    Bytes garbage = junk.finish().bytes;
    garbage.insert(garbage.begin(), 0xFF);
    garbage.push_back(0xFF);
    write_damaged(rows(41, 8), 5, garbage);
    LogScanParms p = checked();
    p.check_op_limit = 4;
    const Result r = scan(p);
    EXPECT_EQ(r.run, 0) << r.texts;
    EXPECT_EQ(r.trace.find("junk"), std::string::npos) << r.trace;
    EXPECT_EQ(r.trace.find("connection=9"), std::string::npos) << r.trace;
    EXPECT_EQ(count(r.trace, "insertRow"), 8);
}

TEST_F(CorruptionCheckTest, AnOpDamagedInsideIsNamedAsTheSuspect) {
    // A Subscrition op of an undefined table whose user list lacks its end:
    // the list runs on into the ops after it, and the damage shows only
    // there, past where the good ops begin again. The patch then runs from
    // the op's start, which is named as the suspect - its table as
    // "unknown", with the handler back in place for every op after it.
    txlog_fixture::StreamBuilder fake(txlog_fixture::format_of(41, true));
    fake.op(kSubscription).header(kSubscription, 99, 5, true);
    fake.ops().object_id(7);
    fake.ops().text_value("x");
    fake.ops().u8(0);
    fake.ops().u8(0);
    const Bytes op = fake.finish().bytes;
    const OpStream s = rows(41, 8);
    write_damaged(s, 5, op);
    const Result r = scan(checked());
    EXPECT_EQ(r.run, 0) << r.texts;
    EXPECT_EQ(r.close, 0);
    char patch[128], suspect[96];
    snprintf(patch, sizeof patch, "E Patch from %010llu to %010llu using NOP\n", (unsigned long long)damage_at,
             (unsigned long long)(damage_at + op.size() - 1));
    snprintf(suspect, sizeof suspect, "E Suspect op starts at offset\t%010llu\n", (unsigned long long)damage_at);
    EXPECT_NE(r.texts.find(patch), std::string::npos) << r.texts;
    EXPECT_NE(r.texts.find(std::string(suspect) +
                           "E Suspect op type is\t\tSubscrition\n"
                           "E Suspect op on table\t\tunknown\n"
                           "E Suspect op on connection\t5\n"),
              std::string::npos)
        << r.texts;
    EXPECT_EQ(count(r.trace, "insertRow"), 8);
    EXPECT_NE(r.trace.find(" success=1\nclose\n"), std::string::npos);
}

TEST_F(CorruptionCheckTest, DamageAtTheEndOfTheOnlineLogEnds) {
    // The server has written damage after the last op and nothing more:
    // every trial ends where the online log ends for now, which is no
    // place to go on from - the check ends as for a damaged tail.
    OpStream s = rows(41, 4);
    const size_t damage = s.bytes.size();
    s.bytes.insert(s.bytes.end(), 30, 0xFF);
    options.format = s.format;
    auto* online = new MemoryOnline(txlog_fixture::log_file(options, s.bytes), 1024);
    vostras_test::callback_record().texts.clear();
    RecordingLogHandler rec;
    LogScanParms p = checked();
    p.log_source_mode = LOG_SOURCE_SERVER;
    p.database_file = nullptr;
    uint16_t status = 0;
    LogScan* scan = LogScanOpenWith(&p, &status, online);
    ASSERT_NE(scan, nullptr) << callback_texts();
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), -100) << callback_texts();
    EXPECT_EQ(LogScanClose(scan, -100, 1), 0);
    char line[160];
    const uint64_t at_damage = txlog_fixture::offset_in_file(options, damage);
    snprintf(line, sizeof line, "E Entire log after %010llu (or possibly %010llu) seems corrupt\n",
             (unsigned long long)at_damage, (unsigned long long)at_damage);
    EXPECT_NE(callback_texts().find(line), std::string::npos) << callback_texts();
    EXPECT_EQ(count(rec.trace(), "insertRow"), 4);
}

TEST_F(CorruptionCheckTest, TheListingSaysWhenConnectionsMayBeWrong) {
    // After the damage the ops carry their connection over from the op
    // before it: they may be another connection's, until an op names its
    // own again.
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = table_t();
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kConnect).connect(6, "bo", kWhen);
    b.op(kDefineTable).define_table(t, 6);
    for (int i = 1; i <= 6; ++i) {
        a_value row[2] = {int_value(i), text_value("v")};
        b.op(kInsert).insert(t, i <= 5 ? 6 : 5, row);
    }
    b.op(kCommit).simple(kCommit, 5);
    write_damaged(b.finish(), 4, {0xFF});
    LogScanParms p = checked();
    p.flags |= kListing;
    const Result r = scan(p);
    EXPECT_EQ(r.run, 0) << r.texts;
    const size_t wrong = r.texts.find("M The following ops may be reported on the incorrect connection\n");
    const size_t right = r.texts.find("M The following ops ARE associated with the correct connection\n");
    ASSERT_NE(wrong, std::string::npos) << r.texts;
    ASSERT_NE(right, std::string::npos) << r.texts;
    EXPECT_LT(wrong, right);
    EXPECT_EQ(count(r.trace, "insertRow"), 6);
}

TEST_F(CorruptionCheckTest, AMegabyteOfGarbageEnds) {
    const OpStream s = rows(41, 4);
    Bytes garbage(1 << 20);
    uint32_t x = 12345;
    for (uint8_t& b : garbage) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    write_damaged(s, 3, garbage);
    const Result r = scan(checked());
    EXPECT_EQ(r.close, 0) << r.texts.substr(0, 2000);
    EXPECT_GE(count(r.trace, "insertRow"), 1);
}

TEST_F(CorruptionCheckTest, ListingLinesAndDumps) {
    // A Commit_With_Zenda of no extra bytes that carries its table and
    // connection is an op of two bytes; the Connect before it is ten.
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, false));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kCommitWithZenda).header(kCommitWithZenda, 0, 5);
    b.ops().u8(0);
    const OpStream s = b.finish();
    write(s);
    const int connect_bytes = static_cast<int>(s.ops[1].start - s.ops[0].start);
    ASSERT_GT(connect_bytes, 4);
    struct Case {
        uint32_t dump_length;
        bool connect_cut;  // its dump ends in " ..."
    } cases[] = {{16, false}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump_length);
        LogScanParms p = parms();
        p.quiet = 0;
        p.flags = kListing;
        p.dump_length = c.dump_length;
        p.hex_dump = 1;
        p.char_dump = 1;
        const Result r = scan(p);
        ASSERT_EQ(r.run, 0) << r.texts;
        EXPECT_NE(r.texts.find("I Position   Operation\t\t Len CID TID\nI ========   =========\t\t === === ===\n"),
                  std::string::npos)
            << r.texts;
        // The name's column: a blank where the offset and name pass the
        // first tab stop, two where they pass the second.
        char connect[96], zenda[96];
        snprintf(connect, sizeof connect, "I %010llu Connect \t\t%4d   5   0\n", (unsigned long long)at(s, 0),
                 connect_bytes);
        snprintf(zenda, sizeof zenda, "I %010llu Commit_With_Zenda  \t   2   5   0\n", (unsigned long long)at(s, 1));
        const size_t connect_line = r.texts.find(connect);
        const size_t zenda_line = r.texts.find(zenda);
        ASSERT_NE(connect_line, std::string::npos) << r.texts;
        ASSERT_NE(zenda_line, std::string::npos) << r.texts;
        // The Connect's dump: its first bytes (op byte 8, table 0, ...).
        const std::string connect_dump = r.texts.substr(connect_line + strlen(connect), zenda_line - connect_line - strlen(connect));
        EXPECT_EQ(connect_dump.substr(0, 20), "M Hex:  08 00 00 05 ") << connect_dump;
        EXPECT_EQ(connect_dump.find(" ...\n") != std::string::npos, c.connect_cut) << connect_dump;
        // The two-byte op: both bytes, never " ...".
        const std::string zenda_dump = r.texts.substr(zenda_line + strlen(zenda));
        EXPECT_EQ(zenda_dump.substr(0, zenda_dump.find("\n") + 1), "M Hex:  E1 00 \n") << zenda_dump;
        EXPECT_NE(zenda_dump.find("M Char:  .  . \n"), std::string::npos) << zenda_dump;
        EXPECT_EQ(zenda_dump.find(" ..."), std::string::npos);
    }
}

}  // namespace
