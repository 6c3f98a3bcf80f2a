// The value output streams.
#include "vostras/logscan/store_out_stream.h"

#include <cstring>

#include "utils/ut_alloc.h"

// Being noexcept, it lets a new expression yield null, without running the constructor, when
// ut_try_alloc returns null, so the result must be tested before use.
void* StoreOutStream::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void StoreOutStream::operator delete(void* block) { ut_free(block); }

StoreStrOutStream::~StoreStrOutStream() {
    if (!caller_owned_) ut_free(buffer_);
}

void StoreStrOutStream::write(const void* bytes, uint32_t length) {
    if (failed_ || length == 0) return;
    // Tested by subtraction so that nothing wraps: length_ never exceeds UINT32_MAX - 5, and
    // prefix, bytes and final zero together stay within 32 bits.
    if (length > UINT32_MAX - 5 - length_) {
        failed_ = true;
        return;
    }
    // A first write of 3 bytes needs 8 and allocates 8; 2 more need 10, so the capacity doubles to
    // 16.
    const size_t need = (size_t)length_ + length + 5;  // the prefix and a spare byte
    if (need > capacity_) {
        // Geometric growth: a value written in many small pieces stays linear.
        size_t size = capacity_ * 2 > need ? capacity_ * 2 : need;
        auto* grown = static_cast<uint8_t*>(ut_malloc(size));
        if (grown == nullptr) {
            failed_ = true;
            return;
        }
        if (buffer_ != nullptr) {
            // The old final zero is not copied, because every successful write sets a new one
            // after its bytes.
            memcpy(grown, buffer_, (size_t)length_ + 4);
            ut_free(buffer_);
        }
        buffer_ = grown;
        capacity_ = size;
    }
    memcpy(buffer_ + 4 + length_, bytes, length);
    length_ += length;
    const uint32_t n = length_;
    buffer_[0] = (uint8_t)n;
    buffer_[1] = (uint8_t)(n >> 8);
    buffer_[2] = (uint8_t)(n >> 16);
    buffer_[3] = (uint8_t)(n >> 24);
    // This zero is not counted in the length prefix.
    buffer_[4 + length_] = 0;
}

void VStoreOutStream::write(const void* bytes, uint32_t length) {
    if (length > 0) (void)stream_->appendBytes(bytes, length);
}

int StoreOutStreamReplay(void* context, void*, TempRecordInfo* record) {
    static_cast<StoreOutStream*>(context)->write(record->data, record->length);
    return (int)record->length;
}
