// Fuzz target for reading a transaction log's pages: the page walk (page
// words, used-bytes fields, ops running on from page to page, the 64-bit
// offsets) under the op decoder. Input: byte 0 the page size (bits 0-1:
// 512 << n), bit 2 a 24-byte page header (the newer layout), bit 3 wide ids
// and counts; bytes 1-2 the format version; then the log's bytes from page
// 0, each page as stored but for the exchange of its ends.
#include <cstdint>
#include <cstring>

#include "vostras/logscan/log_format.h"

#include "fuzz/fuzz_entry.h"

namespace log_pages_fuzz {

namespace {

class Pages final : public LogPageReader {
public:
    Pages(const uint8_t* image, size_t size, uint32_t page_size) : image_(image), size_(size), page_size_(page_size) {}
    bool readPage(uint32_t index, uint8_t* page) override {
        const uint64_t at = static_cast<uint64_t>(index) * page_size_;
        if (at + page_size_ > size_) return false;
        memcpy(page, image_ + at, page_size_);
        return true;
    }
    uint32_t pageCount() const override { return static_cast<uint32_t>(size_ / page_size_); }

private:
    const uint8_t* image_;
    size_t size_;
    uint32_t page_size_;
};

}  // namespace

ZRV_FUZZ_ENTRY(log_pages)(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t log2 = 9 + (data[0] & 3);
    LogPageLayout layout;
    layout.page_size_log2 = log2;
    layout.page_header_size = (data[0] & 4) ? LOG_NEWER_PAGE_HEADER_SIZE : LOG_PAGE_HEADER_SIZE;
    layout.start_offset = 0x30000;
    LogFormat format;
    format.wide_ids = format.wide_counts = (data[0] & 8) != 0;
    format.version = static_cast<uint16_t>(data[1] | data[2] << 8);
    // The image in a block of its own, so a read past it is seen.
    const size_t n = size - 3;
    uint8_t* image = new uint8_t[n ? n : 1];
    if (n) memcpy(image, data + 3, n);
    {
        Pages pages(image, n, 1u << log2);
        LogPageSource source(&pages, layout);
        LogDecoder decoder(format, nullptr, nullptr);
        LogOpInfo info;
        uint64_t last = 0;
        while (decoder.next(&source, &info) == LOG_STATUS_OK) {
            // Ops follow one another: offsets only grow.
            if (info.offset < last || info.end <= info.offset) __builtin_trap();
            last = info.end;
        }
    }
    delete[] image;
    return 0;
}

}  // namespace log_pages_fuzz
