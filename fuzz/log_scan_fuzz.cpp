// Fuzz target for the log scanner: a log file's image served as the online
// log from memory and scanned with the recording handler, from open to
// close, under options the input chooses. Input: byte 0 the options (bit 0
// single-stream, bit 1 raw values, bit 2 spill, bit 3 keep long values, bit
// 4 rolled-back work discarded, bit 5 positioned at the start below, bit 6
// the simple end check, bit 7 the end below), bytes 1-8 a start offset and
// bytes 9-16 an end offset (little-endian), then the image.
#include <cstdint>
#include <cstring>

#include "tests/support/recording_log_handler.h"
#include "utils/ut_alloc.h"
#include "vostras/db_file.h"
#include "vostras/logscan/log_scan.h"

#include "fuzz/fuzz_entry.h"

namespace log_scan_fuzz {

namespace {

constexpr size_t kPrefix = 17;

class MemoryLog final : public LogOnlineSide {
public:
    MemoryLog(const uint8_t* image, size_t size) : image_(image), size_(size) {}
    ~MemoryLog() override { close(nullptr); }
    int open(LogScan*) override {
        close(nullptr);
        const size_t n = size_ < 1024 ? size_ : 1024;
        header_ = static_cast<uint8_t*>(ut_try_alloc(n ? n : 1));
        if (header_ == nullptr) return 4;
        memcpy(header_, image_, n);
        state_ = DBFileState{};
        state_.fd = -1;
        int32_t code = 0;
        if (!AttachDBFileHeader(header_, n, &code, &state_, nullptr, DB_OPEN_STRICT)) return 1;
        open_ = true;
        if (CheckLogHeaderFormat(state_, &bit_) == 0) return 0;
        close(nullptr);
        return 1;
    }
    void close(LogScan*) override {
        if (open_) CloseDBFile(&state_);
        open_ = false;
        ut_free(header_);
        header_ = nullptr;
    }
    const DBFileState* state(LogScan*) override { return open_ ? &state_ : nullptr; }
    int readPage(LogScan*, uint8_t* page, uint32_t n, uint32_t length) override {
        const uint64_t at = static_cast<uint64_t>(n) * state_.page_size;
        if (length != state_.page_size || at + length > size_) return 3;
        memcpy(page, image_ + at, length);
        return 1;
    }
    // The end of the image: a length in the log bounds what it may allocate.
    uint64_t endOffset(LogScan*) override {
        return open_ ? state_.log_start + size_ : UINT64_MAX;
    }
    int logDirectory(LogScan*, char*) override { return 0; }
    int mirrorDirectory(LogScan*, char*) override { return 0; }
    int deleteOldLogsOn(LogScan*) override { return 0; }
    int deleteOldLogsDelayed(LogScan*) override { return 0; }
    int keepOldMirrorLogsOff(LogScan*) override { return 0; }
    int control(LogScan*, uint32_t, uint64_t) override { return 1; }

private:
    const uint8_t* image_;
    size_t size_;
    uint8_t* header_ = nullptr;
    DBFileState state_{};
    bool open_ = false;
    int bit_ = -1;
};

uint64_t u64_at(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

ZRV_FUZZ_ENTRY(log_scan)(const uint8_t* data, size_t size) {
    if (size < kPrefix + 64) return 0;
    const uint8_t options = data[0];
    uint64_t start = u64_at(data + 1);
    const uint64_t end = u64_at(data + 9);
    // The image in a block of its own, so a read past it is seen.
    const size_t n = size - kPrefix;
    uint8_t* image = new uint8_t[n];
    memcpy(image, data + kPrefix, n);
    {
        log_recorder::RecordingLogHandler recorder;
        LogUserNode excluded{nullptr, const_cast<char*>("dbo")};
        LogScanParms p{};
        p.version = 9022;
        p.log_source_mode = LOG_SOURCE_SERVER;
        p.handler = &log_recorder::RecordingLogHandler::table();
        p.quiet = 1;
        p.user_list = &excluded;
        p.user_list_mode = 2;
        p.long_value_threshold = 64;
        p.flags = static_cast<uint8_t>(((options & 0x01) ? 0x04 : 0) | ((options & 0x10) ? 0x02 : 0));
        p.raw_values = (options & 0x02) ? 1 : 0;
        p.spill_flag = (options & 0x04) ? 1 : 0;
        p.keep_long_flag = (options & 0x08) ? 1 : 0;
        p.positioning_mode = (options & 0x40) ? 1 : 0;
        uint16_t status = 0;
        LogScan* scan = LogScanOpenWith(&p, &status, new MemoryLog(image, n));
        if (scan == nullptr && status != 1 && status != 4) __builtin_trap();
        if (scan != nullptr) {
            int run = 0;
            if (options & 0x20) {
                run = LogScanSetPosition(scan, &start);
                if (run != 0 && run != 256) __builtin_trap();
            }
            run = LogScanRun(scan, 0, (options & 0x20) ? &start : nullptr, (options & 0x80) ? &end : nullptr);
            // Once more from where it stopped: nothing is read twice.
            if (run == 0 || run == -100) run = LogScanRun(scan, 0, nullptr, nullptr);
            (void)LogScanClose(scan, run, 1);
        }
    }
    delete[] image;
    return 0;
}

}  // namespace log_scan_fuzz
