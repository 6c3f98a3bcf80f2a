// Fuzz target for a log's header checks and the scan's page reader: the
// input is a log file's image. Page 0 is attached as a log header (page
// size exponent, version, capability block) and checked as a scan checks
// it; when it passes, the image's pages are served from memory as the
// online log's and read through in pieces whose sizes the image's last
// bytes give, with every page check the reader makes.
#include <cstdint>
#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/db_file.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_scan.h"

#include "fuzz/fuzz_entry.h"

namespace log_source_fuzz {

namespace {

class MemoryLog final : public LogOnlineSide {
public:
    MemoryLog(const uint8_t* image, size_t size, DBFileState* state) : image_(image), size_(size), state_(state) {}
    int open(LogScan*) override { return 0; }
    void close(LogScan*) override {}
    const DBFileState* state(LogScan*) override { return state_; }
    int readPage(LogScan*, uint8_t* page, uint32_t n, uint32_t length) override {
        const uint64_t at = static_cast<uint64_t>(n) * state_->page_size;
        if (length != state_->page_size || at + length > size_) return 3;
        memcpy(page, image_ + at, length);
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
    const uint8_t* image_;
    size_t size_;
    DBFileState* state_;
};

struct Run {
    LogScan* scan;
    const uint8_t* sizes;
    size_t size_count;
};

void read_through(void* argument) {
    Run* run = static_cast<Run*>(argument);
    uint8_t buffer[300];
    uint64_t last = LogCurrentOffset(run->scan);
    for (size_t i = 0; i < 4096; ++i) {
        const size_t n = run->size_count ? run->sizes[i % run->size_count] : 7;
        if (!LogReadBytes(run->scan, buffer, n, true)) return;
        const uint64_t now = LogCurrentOffset(run->scan);
        // Bytes were read: the offset went forward.
        if (n && now <= last) __builtin_trap();
        last = now;
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(log_source)(const uint8_t* data, size_t size) {
    if (size < QVHeaderMinLength) return 0;
    // The image in a block of its own, so a read past it is seen.
    uint8_t* image = new uint8_t[size];
    memcpy(image, data, size);
    const size_t header_length = size < 1024 ? size : 1024;
    uint8_t* header = new uint8_t[header_length];
    memcpy(header, image, header_length);
    DBFileState state{};
    state.fd = -1;
    int32_t code = 0;
    if (AttachDBFileHeader(header, header_length, &code, &state, nullptr, DB_OPEN_STRICT)) {
        int bit = 0;
        const int32_t refused = CheckLogHeaderFormat(state, &bit);
        if (refused == 0 && ((state.capabilities & 0x400) == 0 || bit == -1) && state.page_size >= 512 &&
            state.page_size <= 65536) {
            MemoryLog log(image, size, &state);
            LogFileSet set;
            set.mode = LOG_SOURCE_SERVER;
            LogScan scan{};
            scan.parms.quiet = 1;
            scan.set = &set;
            scan.online = &log;
            LogRestartReader(&scan);
            Run run{&scan, image + size - 8, 8};
            (void)RunUnderErrorTrap(read_through, &run);
            ut_free(scan.reader.page);
            scan.reader.page = nullptr;
        }
        CloseDBFile(&state);
    }
    delete[] header;
    delete[] image;
    return 0;
}

}  // namespace log_source_fuzz
