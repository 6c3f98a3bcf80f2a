// A download input stream over bytes in memory, for the fuzz targets that
// feed arbitrary bytes to the synchronisation client's download readers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vostras/sync/sync_download_stream.h"

class MemorySyncStream : public RPInputSyncStream {
public:
    MemorySyncStream(const uint8_t* data, size_t size, uint16_t bits = 0)
        : RPInputSyncStream(bits), data_(data), size_(size) {}

protected:
    uint32_t readRaw(uint8_t* to, uint32_t count) override {
        const size_t n = count < size_ - at_ ? count : size_ - at_;
        if (n > 0) memcpy(to, data_ + at_, n);
        at_ += n;
        return static_cast<uint32_t>(n);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
