// Arbitrary bytes read as a download through the input stream's row
// window: the leading bytes choose the buffer size, the piece sizes and a
// small schema; every row is decoded through the typed reads with refills
// forced by the small buffer, and the stream must end failed or at its
// end without reading past its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vostras/sync/sync_download_stream.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint32_t seed;
};

uint16_t SourceRead(void* connection, void* buffer, uint16_t count) {
    auto* s = (Source*)connection;
    s->seed = s->seed * 1103515245u + 12345u;
    if ((s->seed >> 16) % 61 == 0) return 0xFFFF;
    const size_t left = s->size - s->at;
    const size_t n = left < count ? left : count;
    memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return (uint16_t)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    Source source{data + 3, size - 3, 0, data[0]};
    const uint8_t schema = data[2];
    DirectReadSyncStream s(&SourceRead, &source, 1);
    s.setBufferLimitForTest(16u + (uint32_t)data[1] * 37u);
    if (s.open(nullptr, nullptr) != 0) return 0;
    char text[64];
    uint8_t bytes[256];
    for (int row = 0; row < 4096 && !s.failed() && s.available() > 0; ++row) {
        if (!s.beginRow((row & 1) != 0)) break;
        for (int c = 0; c < 4; ++c) {
            uint32_t length = 0;
            int32_t i32;
            int64_t i64;
            switch ((schema >> (c * 2)) & 3) {
                case 0: s.getInt32Null(&i32); break;
                case 1: s.getInt64(&i64); break;
                case 2: s.getStringNull(text, sizeof text, &length); break;
                default: s.getBinary(bytes, sizeof bytes, &length); break;
            }
        }
        uint32_t n = 0;
        s.rowBytes(&n);
        s.endRow();
    }
    return 0;
}
