// The log scanner's tests' rig: an op stream from the stand-in's encoder
// written as a log file (or served from memory as an online log that grows
// when told), a scan opened over it with the recording handler, run and
// closed, and what came back - the statuses, the handler's trace and the
// texts of the error ("E "), message ("M ") and information ("I ")
// callbacks, each "ID <n>: arguments" from the test resource file.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/txlog/txlog_file.h"
#include "tests/support/recording_log_handler.h"
#include "tests/support/test_util.h"
#include "tests/support/txlog_fixture.h"
#include "tests/vostras/started_tools.h"
#include "vostras/db_file.h"
#include "vostras/logscan/log_format.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/schema_dict.h"

namespace scan_test {

using log_recorder::Options;
using log_recorder::RecordingLogHandler;
using txlog_fixture::Bytes;
using txlog_fixture::OpStream;

inline std::string tagged(const char* tag, const char* text) { return std::string(tag) + (text ? text : "(null)"); }
inline int error_cb(const char* t) { return vostras_test::record_text(tagged("E ", t).c_str()); }
inline int message_cb(const char* t) { return vostras_test::record_text(tagged("M ", t).c_str()); }
inline int info_cb(const char* t) { return vostras_test::record_text(tagged("I ", t).c_str()); }

inline std::string callback_texts() {
    std::string s;
    for (const auto& t : vostras_test::callback_record().texts) s += (t ? *t : "(null)") + "\n";
    return s;
}

// A log image's pages served as the online log: pages past `visible_pages`
// are not there yet, and the last visible page holds only `last_page_bytes`
// of op bytes when set (the server has not written the rest).
class MemoryOnline final : public LogOnlineSide {
public:
    MemoryOnline(Bytes image, uint32_t page_size) : image_(std::move(image)), page_size_(page_size) {}
    ~MemoryOnline() override { close(nullptr); }
    uint32_t visible_pages = UINT32_MAX;
    uint32_t last_page_bytes = 0;  // 0: as written
    uint64_t end = UINT64_MAX;     // the end the server reports (all ones: none)
    int audit_answer = 1;          // what the server answers an activity line
    std::vector<std::string>* audited = nullptr;  // the lines it was given, when set

    int open(LogScan*) override {
        close(nullptr);
        header_ = Bytes(image_.begin(), image_.begin() + page_size_);
        state_ = DBFileState{};
        state_.fd = -1;
        int32_t code = 0;
        open_ = AttachDBFileHeader(header_.data(), page_size_, &code, &state_, nullptr, DB_OPEN_STRICT) != 0;
        return open_ ? 0 : 1;
    }
    void close(LogScan*) override {
        if (open_) CloseDBFile(&state_);
        open_ = false;
    }
    const DBFileState* state(LogScan*) override { return open_ ? &state_ : nullptr; }
    int readPage(LogScan*, uint8_t* page, uint32_t n, uint32_t length) override {
        const uint64_t at = static_cast<uint64_t>(n) * page_size_;
        if (n >= visible_pages || at + length > image_.size()) return 3;
        memcpy(page, image_.data() + at, length);
        if (n + 1 == visible_pages && last_page_bytes != 0) {
            // The page's used-bytes field says how far it is written.
            page[8] = static_cast<uint8_t>(last_page_bytes);
            page[9] = static_cast<uint8_t>(last_page_bytes >> 8);
        }
        return 1;
    }
    uint64_t endOffset(LogScan*) override { return end; }
    int logDirectory(LogScan*, char*) override { return 0; }
    int mirrorDirectory(LogScan*, char*) override { return 0; }
    int deleteOldLogsOn(LogScan*) override { return 0; }
    int deleteOldLogsDelayed(LogScan*) override { return 0; }
    int keepOldMirrorLogsOff(LogScan*) override { return 0; }
    int control(LogScan*, uint32_t, uint64_t) override { return 1; }
    int writeAudit(LogScan*, const char* text) override {
        if (audited != nullptr) audited->push_back(text);
        return audit_answer;
    }

private:
    Bytes image_;
    uint32_t page_size_;
    Bytes header_;
    DBFileState state_{};
    bool open_ = false;
};

// A Define_Class of class 5 (its header written by the caller, op begun),
// then table 11 "DBA"."all_types" with a column of every value type, and a
// row of it from the connection.
inline void add_all_types(txlog_fixture::StreamBuilder& b, uint16_t connection) {
    using namespace txlog;
    static const a_column columns[] = {
        {"c1", false, kSmallInt, kAnyLength, false}, {"c2", false, kInteger, kAnyLength, false},
        {"c3", false, kReal, kAnyLength, false},     {"c4", false, kDouble, kAnyLength, false},
        {"c5", false, kDate, kAnyLength, false},     {"c6", false, kTime, kAnyLength, false},
        {"c7", false, kTinyInt, kAnyLength, false},  {"c8", false, kBigInt, kAnyLength, false},
        {"c9", false, kUInt, kAnyLength, false},     {"c10", false, kUSmallInt, kAnyLength, false},
        {"c11", false, kUBigInt, kAnyLength, false}, {"c12", false, kBit, kAnyLength, false},
        {"c13", false, kObject, kAnyLength, false},  {"c14", false, kUnique, kAnyLength, false},
        {"c15", false, kChar, kAnyLength, false},    {"c16", false, kNumeric, kAnyLength, false},
        {"c17", false, kTimestamp, kAnyLength, true}, {"c18", true, kLongBinary, kAnyLength, true},
    };
    a_table all;
    all.id = 11;
    all.owner = "DBA";
    all.name = "all_types";
    all.columns = columns;
    all.column_count = 18;
    static const uint8_t class1[] = {0xC1, 0xA5};
    c_ops& o = b.ops();
    o.u32(5);
    o.value(class1, 2);
    b.op(kDefineTable).define_table(all, connection);
    c_engine_buf object;
    c_ops obj(&object, o.format());
    obj.u8(0x23);  // class numbers follow
    obj.compact(5);
    obj.compact(0);
    obj.raw("rest", 4);
    static const uint8_t numeric[] = {1, 0xC1, 0x0C};  // 12 x 100
    static const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const uint8_t blob[] = {0xDE, 0xAD};
    a_value v[18];
    v[0] = int_value(-2);
    v[1] = int_value(-70000);
    v[2].d = 1.5;
    v[3].d = -0.25;
    v[4].time = c_ops::stored_date(2000, 2, 29);
    v[5].time = c_ops::stored_time(1990, 1, 1, 23, 59);
    v[5].micro = 5000005;
    v[6] = int_value(255);
    v[7] = int_value(-(1ll << 40));
    v[8] = int_value(4000000000ll);
    v[9] = int_value(65535);
    v[10] = int_value(-1);
    v[11] = int_value(1);
    v[12] = bytes_value(object.data(), object.size());
    v[13] = bytes_value(guid, 16);
    v[14] = text_value("it's");
    v[15] = bytes_value(numeric, 3);
    v[16] = null_value();
    v[17] = bytes_value(blob, 2);
    b.op(kInsert).insert(all, connection, v);
}

class ScanFixture : public vostras_test::StartedTools {
protected:
    testing_util::TempDir dir;
    txlog::a_options options = txlog_fixture::options_of(txlog_fixture::format_of(41, true), 1024);
    std::string path = dir.file("scan.log");

    // The stream as a log file at `path`.
    void write(const OpStream& stream) {
        options.format = stream.format;
        const Bytes image = txlog_fixture::log_file(options, stream.bytes);
        testing_util::write_file(path, std::string(image.begin(), image.end()));
    }
    // The stream through the stand-in's log writer, whose header names the
    // last checkpoint (all ones: none).
    void write_with_checkpoint(const OpStream& stream, uint64_t last_checkpoint) {
        options.format = stream.format;
        unlink(path.c_str());
        txlog::c_file f;
        char error[256] = {};
        ASSERT_TRUE(f.open(path.c_str(), nullptr, options, error, sizeof error)) << error;
        ASSERT_TRUE(f.append(stream.bytes.data(), stream.bytes.size()));
        f.set_last_checkpoint(last_checkpoint);
        ASSERT_TRUE(f.flush());
        f.close();
    }
    // The stream's op i as a log offset.
    uint64_t at(const OpStream& stream, size_t i) const {
        return txlog_fixture::offset_in_file(options, i < stream.ops.size() ? stream.ops[i].start : stream.bytes.size());
    }
    uint64_t end_of(const OpStream& stream) const { return txlog_fixture::offset_in_file(options, stream.bytes.size()); }

    // A scan of the file at `path` with the recording handler.
    LogScanParms parms() {
        LogScanParms p{};
        p.version = 9022;
        p.log_source_mode = LOG_SOURCE_FILE;
        p.database_file = path.c_str();
        p.handler = &RecordingLogHandler::table();
        p.error_callback = error_cb;
        p.message_callback = message_cb;
        p.information_callback = info_cb;
        p.warning_callback = info_cb;
        p.quiet = 1;
        p.long_value_threshold = 1u << 20;
        return p;
    }

    struct Result {
        int open = -1, run = -1, close = -1;
        std::string trace;
        std::string texts;
    };
    // Open, one run from start to end (null: none given), close reporting
    // the position.
    Result scan(LogScanParms p, Options options = {}, const uint64_t* start = nullptr, const uint64_t* end = nullptr) {
        vostras_test::callback_record().texts.clear();
        RecordingLogHandler rec(options);
        Result r;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        r.open = status;
        if (scan != nullptr) {
            r.run = LogScanRun(scan, 0, start, end);
            r.close = LogScanClose(scan, r.run, 1);
        }
        r.trace = rec.trace();
        r.texts = callback_texts();
        return r;
    }
};

// The lines of a trace that contain `part`.
inline std::string lines_with(const std::string& trace, const std::string& part) {
    std::string out;
    size_t from = 0;
    while (from < trace.size()) {
        size_t end = trace.find('\n', from);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(from, end - from);
        if (line.find(part) != std::string::npos) out += line + "\n";
        from = end + 1;
    }
    return out;
}

// The trace without beforeOp lines (most tests look at the ops' calls).
inline std::string without_before_ops(const std::string& trace) {
    std::string out;
    size_t from = 0;
    while (from < trace.size()) {
        size_t end = trace.find('\n', from);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(from, end - from);
        if (line.rfind("beforeOp", 0) != 0) out += line + "\n";
        from = end + 1;
    }
    return out;
}

}  // namespace scan_test
