// The op decoder's byte source over a scan's page reader (log_scan.h): the
// bytes of the log the scan reads, across pages and from log to log, at the
// scan's 64-bit offsets. A read that finds no more bytes in the online log
// is a short read (the log ends there for now); what the page reader raises
// (a log switch, corruption, a failed page) passes through. Reads that lie
// within the page already loaded are copied here, without the page
// reader's call per field.
#pragma once
#include <cstdint>

#include "vostras/logscan/log_format.h"

struct LogScan;

class LogScanSource final : public LogByteSource {
public:
    explicit LogScanSource(LogScan* scan) : scan_(scan) {}

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

    // The next read is an op's first byte.
    void beginOp() { op_start_ = true; }
    // The reader may have moved (a pass restarted, a log opened): forget
    // the loaded page's offset and the log's end.
    void invalidate() {
        base_valid_ = false;
        end_ = 0;
    }

    LogReadResult read(uint8_t* out, size_t n) override;
    LogReadResult skip(uint64_t n) override;
    uint64_t offset() const override;
    // Up to the log's current end; without a known end (an online log that
    // may grow) no bound but the 64 bits.
    uint64_t left() const override;
    // Moves the reader and takes the offset as where the last read ended.
    bool seek(uint64_t offset) override;

private:
    LogScan* scan_;
    bool op_start_ = false;
    bool base_valid_ = false;
    uint32_t base_counter_ = 0;
    uint64_t base_ = 0;  // the loaded page's offset less its first byte's position
    mutable uint64_t end_ = 0;
};
