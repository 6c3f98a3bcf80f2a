// Reading op bytes through the scan's page reader.
#include "vostras/logscan/scan_source.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/logscan/log_scan.h"

namespace {

// Most reads are one field of an op, a few bytes long: copied here, they
// cost no library call each.
inline void copy_field(uint8_t* out, const uint8_t* in, size_t n) {
    switch (n) {
        case 1: *out = *in; return;
        case 2: memcpy(out, in, 2); return;
        case 4: memcpy(out, in, 4); return;
        case 8: memcpy(out, in, 8); return;
        default: memcpy(out, in, n);
    }
}

}  // namespace

void* LogScanSource::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void LogScanSource::operator delete(void* block) { ut_free(block); }

LogReadResult LogScanSource::read(uint8_t* out, size_t n) {
    if (n == 0) return LOG_READ_OK;
    LogPageCursor& r = scan_->reader;
    // Within the loaded page: the page reader would copy the same bytes and
    // count them the same way.
    if (base_valid_ && r.loaded && r.counter == base_counter_ && r.position <= r.data_end &&
        n <= r.data_end - r.position) {
        if (op_start_) {
            // An op's first byte starts its count and its dump; no page is
            // loaded for it, so nothing else differs.
            op_start_ = false;
            r.op_length = 0;
            r.dump_used = 0;
        }
        if (out != nullptr) copy_field(out, r.page + r.position, n);
        if (r.dump != nullptr && r.dump_used < r.dump_length) {
            const size_t keep = n < r.dump_length - r.dump_used ? n : r.dump_length - r.dump_used;
            memcpy(r.dump + r.dump_used, r.page + r.position, keep);
            r.dump_used += static_cast<uint32_t>(keep);
        }
        r.op_length += n;
        r.position += static_cast<uint32_t>(n);
        r.last_end = base_ + r.position;
        return LOG_READ_OK;
    }
    const bool first = op_start_;
    op_start_ = false;
    base_valid_ = false;
    if (!LogReadBytes(scan_, out, n, first)) return LOG_READ_SHORT;
    if (r.loaded) {
        // last_end is the offset of this page's position.
        base_ = r.last_end - r.position;
        base_counter_ = r.counter;
        base_valid_ = true;
    }
    return LOG_READ_OK;
}

// Skipped bytes are counted, checked page by page and dumped as read
// ones are; only the copy is left out (a long value passed by is most of
// a busy log's bytes).
LogReadResult LogScanSource::skip(uint64_t n) {
    while (n > 0) {
        const size_t take = n < (size_t{1} << 30) ? static_cast<size_t>(n) : size_t{1} << 30;
        const LogReadResult r = read(nullptr, take);
        if (r != LOG_READ_OK) return r;
        n -= take;
    }
    return LOG_READ_OK;
}

uint64_t LogScanSource::offset() const {
    const LogPageCursor& r = scan_->reader;
    if (base_valid_ && r.loaded && r.counter == base_counter_) return base_ + r.position;
    return LogCurrentOffset(scan_);
}

uint64_t LogScanSource::left() const {
    const uint64_t at = offset();
    if (end_ == 0 || at > end_) end_ = LogSetCurrentEnd(scan_);
    if (end_ == UINT64_MAX || end_ < at) return UINT64_MAX - at;
    return end_ - at;
}

bool LogScanSource::seek(uint64_t offset) {
    base_valid_ = false;
    if (!LogSeek(scan_, offset)) return false;
    scan_->reader.last_end = offset;
    return true;
}
