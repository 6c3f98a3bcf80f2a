// The log scanner's tests' rig: an op stream from the stand-in's encoder
// written as a log file (or served from memory as an online log that grows
// when told), a scan opened over it with the recording handler, run and
// closed, and what came back - the statuses, the handler's trace and the
// texts of the error ("E "), message ("M ") and information ("I ")
// callbacks, each "ID <n>: arguments" from the test resource file.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/recording_log_handler.h"
#include "tests/support/test_util.h"
#include "tests/support/txlog_fixture.h"
#include "tests/vostras/started_tools.h"
#include "vostras/db_file.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scanner.h"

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
    uint64_t endOffset(LogScan*) override { return UINT64_MAX; }
    int logDirectory(LogScan*, char*) override { return 0; }
    int mirrorDirectory(LogScan*, char*) override { return 0; }
    int deleteOldLogsOn(LogScan*) override { return 0; }
    int deleteOldLogsDelayed(LogScan*) override { return 0; }
    int keepOldMirrorLogsOff(LogScan*) override { return 0; }
    int control(LogScan*, uint32_t, uint64_t) override { return 1; }

private:
    Bytes image_;
    uint32_t page_size_;
    Bytes header_;
    DBFileState state_{};
    bool open_ = false;
};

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
